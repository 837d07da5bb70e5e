#pragma once
// The comparison of a definition module with its implementation module, and
// the correspondence of two types written in the two modules.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Correspondence of types

// A heap with the next correspondence number it hands out.
template <class H>
struct HeapWithNumber {
  H& hwn_cells;
  int32_t hwn_next_number = 0;
};

// What a correspondence of types threads: the variables' heaps with their
// counters, and whether strictness lists are passed over.
struct TypesCorrespondState {
  HeapWithNumber<TypeVarHeap> tcs_type_vars;
  HeapWithNumber<AttrVarHeap> tcs_attr_vars;
  bool tcs_ignore_strictness = false;
};

// Whether two types (the definition module's first) are the same up to a
// consistent renaming of their variables; the pairing is left in the
// variables' cells as correspondence numbers.
bool t_corresponds(const AType& x, const AType& y, TypesCorrespondState& s);
bool t_corresponds(const SymbolType& x, const SymbolType& y, TypesCorrespondState& s);

// Empties the cells of the variables of both symbol types, so that earlier
// correspondence numbers pair nothing.
void reset_symbol_type_vars(const SymbolType& st1, const SymbolType& st2, TypesCorrespondState& s);

// Which part of two symbol types differs first: -1 none, -2 the number of
// arguments, 0 the result, n >= 1 the n-th argument, -3 the contexts, -4 the
// attribute inequalities. Strictness is not compared.
int32_t compare_symbol_types(const SymbolType& st1, const SymbolType& st2, TypeHeaps& heaps);

// ---------------------------------------------------------------------------
// Correspondence of macro bodies

// The cells a comparison numbered, each with what it held before; see
// Note [The cells of a comparison are given back].
struct OverwrittenCells {
  std::vector<std::pair<VarInfoPtr, VarInfo>> oc_vars;
  std::vector<std::pair<TypeVarInfoPtr, TypeVarInfo>> oc_type_vars;
  std::vector<std::pair<AttrVarInfoPtr, AttrVarInfo>> oc_attr_vars;
};

// What the comparison of the macros of the two modules threads: the pairs
// of definition-module macros and implementation-module functions found so
// far, both ways (-1: none yet); the variables of both bodies with the next
// correspondence number; the definitions; the messages; the run of type
// correspondence for the types of dynamics; the number of the definition
// module; and the cells the run numbered.
struct ExpressionsCorrespondState {
  std::vector<int32_t> ec_ovi_partners;
  std::vector<int32_t> ec_ovd_partners;
  HeapWithNumber<VarHeap> ec_variables;
  const ExpressionHeap& ec_expr_infos;
  const std::vector<FunDef>& ec_ovi_fun_defs;
  const std::vector<std::vector<FunDef>>& ec_ovd_macro_defs;
  ErrorAdmin& ec_error_admin;
  TypesCorrespondState& ec_type_state;
  int32_t ec_ovd_module_index;
  OverwrittenCells ec_overwritten = {};
};

// Writes back what the cells the run numbered held before it, the last
// numbered first.
void give_back_overwritten_cells(ExpressionsCorrespondState& s);

// Compares macro i of definition module m with function j of the
// implementation module (nothing when j is -1): their kinds of body, their
// macro flags and priorities, then their bodies, every difference reported
// as "definition in the impl module conflicts with the def module" at the
// macro. The macros the two bodies apply are paired, and compared, as they
// are met.
void compare_macro(int32_t m, int32_t i, int32_t j, ExpressionsCorrespondState& s);

// Compares two bodies (the definition module's first): their arguments,
// then their right-hand sides, under the current error position.
void compare_bodies(const FunctionBody& d, const FunctionBody& i, ExpressionsCorrespondState& s);

// ---------------------------------------------------------------------------
// The comparison of the two modules

// Compares what the module's own definition module (number
// main_module_index) declares with the implementation module's definitions
// and functions: the type definitions and classes not copied from the
// definition module, the instances, the generic functions not copied, the
// macros (macro_defs holds every module's, by module number), then the
// exported function types. A module not combined with its definition
// module (no conversion table) is not compared.
void compare_definition_and_implementation(const OvdModule& own, int32_t main_module_index,
                                           const CopiedDefinitions& copied, const CommonDefs& icl_common,
                                           const std::vector<FunDef>& fun_defs,
                                           const std::vector<std::vector<FunDef>>& macro_defs, Heaps& heaps,
                                           ErrorAdmin& error);

}  // namespace ovc
