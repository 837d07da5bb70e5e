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

}  // namespace ovc
