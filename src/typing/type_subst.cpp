// Type inference: the solved substitution of a component applied to
// types, type instances and contexts, and to the case, let and overloaded
// call types kept in the expression heap.

#include <utility>

#include "core/deepstack.h"
#include "core/general.h"
#include "typing/type_records.h"
#include "typing/variable_chains.h"

namespace ovc {

// Note [The substitution keeps what did not change]
// Every form of arraySubst reports whether anything changed and hands back
// the very value it was given when nothing did, so that a type without
// bound variables is never copied and a heap cell whose types did not
// change is never written. The substitution itself is only read.
namespace {

std::pair<bool, const Type*> arraySubst_at_level(const Type* t, const Substitution& subst, Arena& arena);

}  // namespace

// A type nests as its program makes it (a function applied to 50,000
// arguments has a type of as many arrows), so each level may go on on a new
// stack segment; see with_stack_room.
std::pair<bool, const Type*> arraySubst(const Type* t, const Substitution& subst, Arena& arena) {
  if (t == nullptr) return {false, t};
  return with_stack_room([&] { return arraySubst_at_level(t, subst, arena); });
}

namespace {

std::pair<bool, const Type*> arraySubst_at_level(const Type* t, const Substitution& subst, Arena& arena) {
  if (const auto* v = std::get_if<TempV>(t)) {
    if (v->number < 0 || static_cast<size_t>(v->number) >= subst.size()) index_out_of_range();
    // A chain of bound variables is as long as the body that made it.
    const Type* u = follow_bound_variables(t, subst);
    if (u == t) return {false, t};
    return {true, arraySubst(u, subst, arena).second};
  }
  if (const auto* f = std::get_if<TFun>(t)) {
    auto [c1, a] = arraySubst(f->arg_type, subst, arena);
    auto [c2, r] = arraySubst(f->res_type, subst, arena);
    if (!c1 && !c2) return {false, t};
    return {true, arena.make<Type>(TFun{std::move(a), std::move(r)})};
  }
  if (const auto* ta = std::get_if<TA>(t)) {
    auto [c, args] = arraySubst(ta->type_args, subst, arena);
    if (!c) return {false, t};
    return {true, arena.make<Type>(TA{ta->type_symb, std::move(args)})};
  }
  if (const auto* tas = std::get_if<TAS>(t)) {
    auto [c, args] = arraySubst(tas->type_args, subst, arena);
    if (!c) return {false, t};
    return {true, arena.make<Type>(TAS{tas->type_symb, std::move(args), tas->type_strictness})};
  }
  if (const auto* cv = std::get_if<TConsVarApp>(t)) {
    const auto* temp = std::get_if<TempCV>(&cv->cons_var);
    if (temp == nullptr) return {false, t};
    const Type* u = at(subst, temp->number);
    if (u == nullptr || std::holds_alternative<TE>(*u)) {
      auto [c, args] = arraySubst(cv->type_args, subst, arena);
      if (!c) return {false, t};
      return {true, arena.make<Type>(TConsVarApp{cv->cons_var, std::move(args)})};
    }
    const Type* u1 = arraySubst(u, subst, arena).second;
    auto [c, args] = arraySubst(cv->type_args, subst, arena);
    auto [ok, applied] = apply_type_to_args(u1, args, arena);
    if (!ok) return {false, t};
    return {true, applied};
  }
  if (const auto* a1 = std::get_if<TArrow1>(t)) {
    auto [c, a] = arraySubst(static_cast<const AType&>(*a1), subst, arena);
    if (!c) return {false, t};
    return {true, arena.make<Type>(TArrow1{std::move(a)})};
  }
  if (const auto* fa = std::get_if<TFA>(t)) {
    auto [c, body] = arraySubst(fa->type, subst, arena);
    if (!c) return {false, t};
    return {true, arena.make<Type>(TFA{fa->vars, body})};
  }
  return {false, t};
}

}  // namespace

std::pair<bool, AType> arraySubst(const AType& t, const Substitution& subst, Arena& arena) {
  auto [c, type] = arraySubst(t.at_type, subst, arena);
  if (!c) return {false, t};
  return {true, AType{t.at_attribute, type}};
}

std::pair<bool, TypeContext> arraySubst(const TypeContext& tc, const Substitution& subst, Arena& arena) {
  auto [c, types] = arraySubst(tc.tc_types, subst, arena);
  if (!c) return {false, tc};
  TypeContext r = tc;
  r.tc_types = std::move(types);
  return {true, std::move(r)};
}

std::pair<bool, TempSymbolType> arraySubst(const TempSymbolType& tst, const Substitution& subst, Arena& arena) {
  auto [c1, args] = arraySubst(tst.tst_args, subst, arena);
  auto [c2, result] = arraySubst(tst.tst_result, subst, arena);
  auto [c3, context] = arraySubst(tst.tst_context, subst, arena);
  if (!c1 && !c2 && !c3) return {false, tst};
  TempSymbolType r = tst;
  r.tst_args = std::move(args);
  r.tst_result = std::move(result);
  r.tst_context = std::move(context);
  return {true, std::move(r)};
}

std::pair<bool, CaseType> arraySubst(const CaseType& ct, const Substitution& subst, Arena& arena) {
  auto [c1, pattern] = arraySubst(ct.ct_pattern_type, subst, arena);
  auto [c2, result] = arraySubst(ct.ct_result_type, subst, arena);
  auto [c3, cons] = arraySubst(ct.ct_cons_types, subst, arena);
  if (!c1 && !c2 && !c3) return {false, ct};
  return {true, CaseType{std::move(pattern), std::move(result), std::move(cons)}};
}

void subst_overloaded_call_contexts(const std::vector<ExprInfoPtr>& ptrs, const Substitution& subst,
                                    ExpressionHeap& heap, Arena& arena) {
  for (ExprInfoPtr p : ptrs) {
    const auto* oc = std::get_if<EI_Overloaded>(&heap.readPtr(p));
    if (oc == nullptr) selector_does_not_match();
    auto [changed, context] = arraySubst(oc->call->oc_context(), subst, arena);
    if (!changed) continue;
    OverloadedCall updated = *oc->call;
    updated.oc_context() = std::move(context);
    heap.writePtr(p, ExprInfo(EI_Overloaded{std::move(updated)}));
  }
}

void subst_case_and_let_types(const std::vector<ExprInfoPtr>& ptrs, const Substitution& subst, ExpressionHeap& heap,
                              Arena& arena) {
  for (ExprInfoPtr p : ptrs) {
    const ExprInfo& info = heap.readPtr(p);
    if (const auto* ct = std::get_if<EI_CaseType>(&info)) {
      auto [changed, updated] = arraySubst(*ct->type, subst, arena);
      if (changed) heap.writePtr(p, ExprInfo(EI_CaseType{std::move(updated)}));
    } else if (const auto* lt = std::get_if<EI_LetType>(&info)) {
      auto [changed, types] = arraySubst(lt->types, subst, arena);
      if (changed) heap.writePtr(p, ExprInfo(EI_LetType{std::move(types)}));
    } else {
      rule_does_not_match("<case expression> [line: 0];257111;752", "type");
    }
  }
}

}  // namespace ovc
