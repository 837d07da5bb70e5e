// Type inference: the solved substitution of a component applied to
// types, type instances and contexts, and to the case, let and overloaded
// call types kept in the expression heap.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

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
//
// Most lists the substitution meets do not change (the arguments of Int
// lists, of a constructor's record), so inside this file a list, a context,
// an instance or a case type is substituted by a form that gives back
// nothing at all when nothing changed: handing the unchanged value back by
// value would copy its vectors only for the caller to drop them. The forms
// declared in type_records.h, which promise a value, are made from these.
namespace {

std::pair<bool, const Type*> arraySubst_at_level(const Type* t, const Substitution& subst, Arena& arena);

std::optional<AType> changed_by(const AType& t, const Substitution& subst, Arena& arena) {
  auto [c, type] = arraySubst(t.at_type, subst, arena);
  if (!c) return std::nullopt;
  return AType{t.at_attribute, type};
}

std::optional<const Type*> changed_by(const Type* t, const Substitution& subst, Arena& arena) {
  auto [c, type] = arraySubst(t, subst, arena);
  if (!c) return std::nullopt;
  return type;
}

template <class T>
std::optional<std::vector<T>> changed_by(const std::vector<T>& xs, const Substitution& subst, Arena& arena);

std::optional<TypeContext> changed_by(const TypeContext& tc, const Substitution& subst, Arena& arena) {
  std::optional<std::vector<const Type*>> types = changed_by(tc.tc_types, subst, arena);
  if (!types) return std::nullopt;
  TypeContext r{tc.tc_class, {}, tc.tc_var};
  r.tc_types = std::move(*types);
  return r;
}

// The list is copied only from its first changed entry on.
template <class T>
std::optional<std::vector<T>> changed_by(const std::vector<T>& xs, const Substitution& subst, Arena& arena) {
  return map_changed(xs, [&](const T& x) { return changed_by(x, subst, arena); });
}

std::optional<TempSymbolType> changed_by(const TempSymbolType& tst, const Substitution& subst, Arena& arena) {
  std::optional<std::vector<AType>> args = changed_by(tst.tst_args, subst, arena);
  std::optional<AType> result = changed_by(tst.tst_result, subst, arena);
  std::optional<std::vector<TypeContext>> context = changed_by(tst.tst_context, subst, arena);
  if (!args && !result && !context) return std::nullopt;
  return TempSymbolType{args ? std::move(*args) : tst.tst_args,
                        tst.tst_arity,
                        tst.tst_lifted,
                        result ? std::move(*result) : tst.tst_result,
                        context ? std::move(*context) : tst.tst_context,
                        tst.tst_attr_env};
}

std::optional<CaseType> changed_by(const CaseType& ct, const Substitution& subst, Arena& arena) {
  std::optional<AType> pattern = changed_by(ct.ct_pattern_type, subst, arena);
  std::optional<AType> result = changed_by(ct.ct_result_type, subst, arena);
  std::optional<std::vector<std::vector<AType>>> cons = changed_by(ct.ct_cons_types, subst, arena);
  if (!pattern && !result && !cons) return std::nullopt;
  return CaseType{pattern ? std::move(*pattern) : ct.ct_pattern_type, result ? std::move(*result) : ct.ct_result_type,
                  cons ? std::move(*cons) : ct.ct_cons_types};
}

}  // namespace

// A type nests as its program makes it (a function applied to 50,000
// arguments has a type of as many arrows), so each level may go on on a new
// stack segment; see with_stack_room.
std::pair<bool, const Type*> arraySubst(const Type* t, const Substitution& subst, Arena& arena) {
  // A basic type, the commonest part of a type, holds no variable, and an
  // unbound variable stands for itself: neither takes the walk's frame.
  if (t == nullptr || std::holds_alternative<TB>(*t)) return {false, t};
  if (const auto* v = std::get_if<TempV>(t))
    if (v->number >= 0 && static_cast<size_t>(v->number) < subst.size()) {
      const Type* u = subst[static_cast<size_t>(v->number)];
      if (u == nullptr || std::holds_alternative<TE>(*u)) return {false, t};
    }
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
    std::optional<std::vector<AType>> args = changed_by(ta->type_args, subst, arena);
    if (!args) return {false, t};
    return {true, arena.make<Type>(TA{ta->type_symb, std::move(*args)})};
  }
  if (const auto* tas = std::get_if<TAS>(t)) {
    std::optional<std::vector<AType>> args = changed_by(tas->type_args, subst, arena);
    if (!args) return {false, t};
    return {true, arena.make<Type>(TAS{tas->type_symb, std::move(*args), tas->type_strictness})};
  }
  if (const auto* cv = std::get_if<TConsVarApp>(t)) {
    const auto* temp = std::get_if<TempCV>(&cv->cons_var);
    if (temp == nullptr) return {false, t};
    const Type* u = at(subst, temp->number);
    if (u == nullptr || std::holds_alternative<TE>(*u)) {
      std::optional<std::vector<AType>> args = changed_by(cv->type_args, subst, arena);
      if (!args) return {false, t};
      return {true, arena.make<Type>(TConsVarApp{cv->cons_var, std::move(*args)})};
    }
    const Type* u1 = arraySubst(u, subst, arena).second;
    std::optional<std::vector<AType>> args = changed_by(cv->type_args, subst, arena);
    auto [ok, applied] = apply_type_to_args(u1, args ? *args : cv->type_args, arena);
    if (!ok) return {false, t};
    return {true, applied};
  }
  if (const auto* a1 = std::get_if<TArrow1>(t)) {
    std::optional<AType> a = changed_by(static_cast<const AType&>(*a1), subst, arena);
    if (!a) return {false, t};
    return {true, arena.make<Type>(TArrow1{std::move(*a)})};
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
  std::optional<AType> r = changed_by(t, subst, arena);
  if (!r) return {false, t};
  return {true, std::move(*r)};
}

std::pair<bool, TypeContext> arraySubst(const TypeContext& tc, const Substitution& subst, Arena& arena) {
  std::optional<TypeContext> r = changed_by(tc, subst, arena);
  if (!r) return {false, tc};
  return {true, std::move(*r)};
}

std::pair<bool, TempSymbolType> arraySubst(const TempSymbolType& tst, const Substitution& subst, Arena& arena) {
  std::optional<TempSymbolType> r = changed_by(tst, subst, arena);
  if (!r) return {false, tst};
  return {true, std::move(*r)};
}

bool subst_in_place(TempSymbolType& tst, const Substitution& subst, Arena& arena) {
  std::optional<TempSymbolType> r = changed_by(tst, subst, arena);
  if (!r) return false;
  tst = std::move(*r);
  return true;
}

std::pair<bool, CaseType> arraySubst(const CaseType& ct, const Substitution& subst, Arena& arena) {
  std::optional<CaseType> r = changed_by(ct, subst, arena);
  if (!r) return {false, ct};
  return {true, std::move(*r)};
}

void subst_overloaded_call_contexts(const std::vector<ExprInfoPtr>& ptrs, const Substitution& subst,
                                    ExpressionHeap& heap, Arena& arena) {
  for (ExprInfoPtr p : ptrs) {
    const auto* oc = std::get_if<EI_Overloaded>(&heap.readPtr(p));
    if (oc == nullptr) selector_does_not_match();
    std::optional<std::vector<TypeContext>> context = changed_by(oc->call->oc_context(), subst, arena);
    if (!context) continue;
    // See Note [A changed cell is changed in place].
    std::get<EI_Overloaded>(heap.editPtr(p)).call.edit().oc_context() = std::move(*context);
  }
}

// Note [A changed cell is changed in place]
// A case's, a let's or an overloaded call's types that the substitution
// changes are written into the cell that holds them, and only the parts
// that changed: the record behind a Shared is changed where it stands when
// the cell is its only holder (see Note [A Shared changed by its only
// holder] in core/syntax_names.h), so that the parts that did not change
// are not copied and no new record is made only for the old one to be
// freed. The substitution reads no expression cell.
void subst_case_and_let_types(const FrontList<ExprInfoPtr>& ptrs, const Substitution& subst, ExpressionHeap& heap,
                              Arena& arena) {
  for (ExprInfoPtr p : ptrs) {
    ExprInfo& info = heap.editPtr(p);
    if (auto* ct = std::get_if<EI_CaseType>(&info)) {
      const CaseType& was = *ct->type;
      std::optional<AType> pattern = changed_by(was.ct_pattern_type, subst, arena);
      std::optional<AType> result = changed_by(was.ct_result_type, subst, arena);
      std::optional<std::vector<std::vector<AType>>> cons = changed_by(was.ct_cons_types, subst, arena);
      if (!pattern && !result && !cons) continue;
      // See Note [A changed cell is changed in place].
      CaseType& updated = ct->type.edit();
      if (pattern) updated.ct_pattern_type = std::move(*pattern);
      if (result) updated.ct_result_type = std::move(*result);
      if (cons) updated.ct_cons_types = std::move(*cons);
    } else if (auto* lt = std::get_if<EI_LetType>(&info)) {
      std::optional<std::vector<AType>> types = changed_by(lt->types, subst, arena);
      if (types) lt->types = std::move(*types);
    } else {
      rule_does_not_match("<case expression> [line: 0];257111;752", "type");
    }
  }
}

}  // namespace ovc
