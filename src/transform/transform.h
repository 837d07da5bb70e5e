#pragma once
// Macro expansion and the preparation of function bodies: the variables and
// reference counts of a body.

#include <cstdint>
#include <vector>

#include "core/erroradmin.h"
#include "core/syntax.h"
#include "core/transformstate.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Local variables and reference counts

struct DetermineVariablesResult {
  const Expression* rhs = nullptr;
  std::vector<FreeVar> args;
  std::vector<FreeVar> local_vars;
  std::vector<ExprInfoPtr> dynamics;
};

// Counts the uses of every variable of the body (the counts go into the
// FreeVars returned and stay behind in the variable heap as VI_Count), lists
// the local variables (in the reverse order of their first use) and the
// dynamics, drops let bindings nobody uses and lazy aliases (their uses
// become uses of the aliased variable), rewrites strict aliases through
// _dummyForStrictAlias and applications of the boolean and- and or-operators
// to two arguments into cases on Bool, and reports "cyclic let definition"
// for a let whose aliases form a cycle.
DetermineVariablesResult determineVariablesAndRefCounts(const std::vector<FreeVar>& args, const Expression* rhs,
                                                        CollectState& cos);

// The count a variable's cell holds after the counting; a cell that holds no
// count is an internal inconsistency.
int32_t retrieve_ref_count(VarInfoPtr var, const VarHeap& var_heap);

// ---------------------------------------------------------------------------
// The expression copier

// A copy of an expression that can stand in another place: the variables
// it defines get new cells (the old cells hold VI_Variable naming the new
// ones), the uses of variables are replaced as their cells say
// (VI_Expression, VI_Variable, VI_Body, VI_Dictionary; anything else keeps
// the use), applications, lets, cases and selections get new information
// cells (their types substituted when the state has type heaps), and calls of
// local macro functions are renumbered when the state has the bookkeeping of
// a macro copy.
const Expression* unfold_expression(const Expression* expr, const UnfoldInfo& info, UnfoldState& us);
CasePatterns unfold(const CasePatterns& patterns, const UnfoldInfo& info, UnfoldState& us);
// A defining variable renewed: a new cell, which the old one names.
FreeVar unfold(const FreeVar& var, UnfoldState& us);

// The information of a copied let or case with its types substituted; with
// no type heaps, the information as it is.
ExprInfo substitute_let_or_case_type(const ExprInfo& info, const TypeHeaps* type_heaps, Arena& arena);

// The index of the copy of a local function called by the code being copied:
// the one it already has in this copy operation, or a new one, under which
// it is registered to be copied.
int32_t lookup_or_register_local_function(const FunctionOrMacroIndex& function, CopiedLocalFunctions& copied);

}  // namespace ovc
