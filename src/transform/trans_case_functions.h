#pragma once
// Cases in an active position that is not the root of the body being
// transformed, lifted into generated "_case" functions of their free
// variables, so that their root case can be simplified and folded into a
// loop. Private to trans.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/syntax.h"
#include "transform/trans_private.h"

namespace ovc {

// Every occurrence of a variable in the expression back to VI_Empty (the
// wrapper of fusion's extension kept), so that the free-variable collection
// can mark them. Only the marks fusion itself leaves are accepted; any
// other info there is an internal inconsistency. Gives the number of
// occurrences cleared, each dictionary of a selection counted as one.
size_t clearVariables(const Expression* e, VarHeap& var_heap);
size_t clearVariables(const CasePatterns& guards, VarHeap& var_heap);

// What the free-variable collection threads. The collected variables are
// the newest first; every let and case met is listed in infos.
struct FreeVarCollection {
  VarHeap& fvc_var_heap;
  ExpressionHeap& fvc_expr_heap;
  std::vector<BoundVar> fvc_collected;
  std::vector<ExprInfoPtr>& fvc_infos;
};

// The variables the expression uses that it does not bind are added to the
// collection, each once; every case met gets the free variables of its
// alternatives and default as its active-case information's free
// variables. The infos must have been reset by clearVariables.
void collect_free_vars(const Expression* e, FreeVarCollection& s);
void free_variables_of_guards(const CasePatterns& guards, FreeVarCollection& s);

// The free variables of the whole expression, the newest first, from an
// empty collection.
std::vector<BoundVar> collect_free_variables(const Expression* e, VarHeap& var_heap, ExpressionHeap& expr_heap,
                                             std::vector<ExprInfoPtr>& infos);

// The arguments of a case function: the free variables that are no formal
// argument of the root function (as new FreeVars, in free-variable order),
// then the formal arguments that are free in the case (in their order);
// and, per formal argument, whether it is free in the case.
struct CaseFunctionArguments {
  std::vector<FreeVar> cfa_args;
  std::vector<bool> cfa_used;
};
CaseFunctionArguments case_function_arguments(std::span<const BoundVar> free_vars, std::span<const FreeVar> formals);

// Makes the case function numbered fun_nr whose body is the transformed
// case, over the arguments ro.ro_fun_args, in the cell of ro.ro_fun_case,
// listed in ti_new_functions; returns its call, which passes the
// variables of ro.ro_fun_args themselves.
const Expression* generate_case_function(int32_t fun_nr, ExprInfoPtr case_info_ptr, const Expression* case_expr,
                                         const FunDef& outer_fun_def, const ConsClasses& outer_cons_args,
                                         const std::vector<bool>& used_mask, const ReadOnlyTI& ro, TransformInfo& ti);

// How the caller's walk transforms a case: in place, its parts in
// NotRootCase; and as the root of a body under the context given.
struct CaseTransforms {
  std::function<const Expression*()> ct_in_place;
  std::function<const Expression*(const ReadOnlyTI&)> ct_as_root;
};

// Whether the case, transformed as the root of a case function under the
// active-case information given, can reach a call of that function: only
// a root case on an application of the function the information records
// as unfolded folds, and root position runs on only through the
// alternatives of a case on a case and the body of a let. See Note [A case
// function tried that cannot fold].
bool may_fold_at_root(const Case& c, const ActiveCaseInfo& aci);

// What replaces an active case whose scrutinee is no variable, met in
// NotRootCase: the call of a case function when transforming the case as
// that function's root introduced a call of it; otherwise the case
// transformed (in place when case functions are not allowed for it or it
// would take more than 32 arguments). node, when given, is the case's own
// node; one is made for the free variables' walk otherwise.
const Expression* try_case_function(const Case& c, const ActiveCaseInfo& aci, const ReadOnlyTI& ro,
                                    TransformInfo& ti, const CaseTransforms& transforms,
                                    const Expression* node = nullptr);

}  // namespace ovc
