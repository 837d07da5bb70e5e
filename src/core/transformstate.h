#pragma once
// The states that grouping and macro expansion thread through their walks
// over function bodies and that fusion uses as well: the three predefined
// symbols the counting of variables rewrites with and the state of that
// count, and the state and mode of the expression copier with the
// bookkeeping of the local functions it copies with a macro.

#include <cstdint>
#include <vector>

#include "core/erroradmin.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Counting the variables of a body

// _dummyForStrictAlias, which a strict alias binding is rewritten to, and
// the boolean and- and or-operators, whose applications become cases.
struct PredefSymbolsForTransform {
  PredefinedSymbol pst_alias_dummy;
  PredefinedSymbol pst_and;
  PredefinedSymbol pst_or;
};

// The three symbols as the table of predefined symbols has them.
inline PredefSymbolsForTransform predefSymbolsForTransform(const PredefinedSymbols& predef_symbols) {
  return PredefSymbolsForTransform{predef_symbols[PD_dummyForStrictAlias], predef_symbols[PD_AndOp],
                                   predef_symbols[PD_OrOp]};
}

// Note [What the walks over bodies carry besides their state]
// The rules thread a heap, the error administration and a few read-only
// records through the walks; here the threaded parts are references to the
// caller's, as everywhere in the phases. Two things ride along that the
// rules take from elsewhere: the table of predefined identifiers, which the
// rules read as a constant (the identifier of _dummyForStrictAlias, those of
// the list constructors), and the arena that the nodes a walk builds are
// made in, which must live as long as the bodies that hold them.

// The state of determineVariablesAndRefCounts. See Note [What the walks over
// bodies carry besides their state].
struct CollectState {
  VarHeap& cos_var_heap;
  ExpressionHeap& cos_symbol_heap;
  ErrorAdmin& cos_error;
  const PredefSymbolsForTransform& cos_predef_symbols_for_transform;
  const PredefinedIdents& cos_predefined_idents;
  Arena& cos_arena;
  // Where the count makes the types its cases need, which outlive the
  // bodies; null for cos_arena. See Note [The counted bodies in an arena of
  // their own] in driver/frontend.cpp.
  Arena* cos_type_arena = nullptr;
};

// ---------------------------------------------------------------------------
// The expression copier

// What the copier does with the free variables that the information of a
// case in active position records: keep them, drop them, or replace each by
// the variable its cell names (VI_Expression of a Var).
enum class FreeVarMode { LeaveThem, RemoveThem, SubstituteThem };

struct UnfoldInfo {
  FreeVarMode ui_free_var_mode = FreeVarMode::RemoveThem;
};

// One local function copied with a macro: the function copied and the index
// of its copy in the module's function array.
struct CopiedLocalFunction {
  FunctionOrMacroIndex cf_old_index;
  int32_t cf_new_index = -1;
};

// The bookkeeping of one copy operation: the functions already copied, those
// the code being copied calls (most recently first used first), those given
// an index but not yet copied (in the order of registration), and the index
// the next one gets.
struct CopiedLocalFunctions {
  std::vector<CopiedLocalFunction> clf_copied;
  std::vector<CopiedLocalFunction> clf_used;
  std::vector<CopiedLocalFunction> clf_to_copy;
  int32_t clf_next_index = 0;
};

// The state of the copier. us_type_heaps is null for No: the types in the
// information of copied lets, cases and dictionaries are then copied as they
// are. us_extended_case_infos lists the new cells of copied cases whose
// information was extended, the latest first. See Note [What the walks over
// bodies carry besides their state].
struct UnfoldState {
  VarHeap& us_var_heap;
  ExpressionHeap& us_symbol_heap;
  const TypeHeaps* us_type_heaps;
  std::vector<ExprInfoPtr> us_extended_case_infos;
  Optional<CopiedLocalFunctions> us_local_functions;
  Arena& us_arena;
};

}  // namespace ovc
