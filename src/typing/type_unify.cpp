// Type inference: unification of attributed types under the substitution of
// a component, with constructor-variable applications and the expansion of
// type synonyms.

#include <algorithm>
#include <utility>

#include "core/deepstack.h"
#include "core/general.h"
#include "typing/type_records.h"
#include "typing/variable_chains.h"

namespace ovc {

namespace {

const Type* binding_at(const Substitution& subst, int32_t n) {
  const Type* t = at(subst, n);
  if (t != nullptr && std::holds_alternative<TE>(*t)) return nullptr;
  return t;
}

// Called by its qualified name: the substitution is a std::vector, so an
// unqualified call with a Type* argument would find std::bind through the
// argument's namespace and prefer it, binding nothing.
void bind(Substitution& subst, int32_t n, const Type* t) {
  at(subst, n) = t;
}

const TypeAttribute& multi() {
  static const TypeAttribute attr{TA_Multi{}};
  return attr;
}

bool same_type_constructor(const TypeSymbIdent& a, const TypeSymbIdent& b) {
  return a.type_index.glob_module == b.type_index.glob_module && a.type_index.glob_object == b.type_index.glob_object;
}


template <class T>
std::vector<T> take(const std::vector<T>& xs, size_t n) {
  return std::vector<T>(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(std::min(n, xs.size())));
}
template <class T>
std::vector<T> drop(const std::vector<T>& xs, size_t n) {
  return std::vector<T>(xs.begin() + static_cast<std::ptrdiff_t>(std::min(n, xs.size())), xs.end());
}

// Binds element n to t (see Note [Binding a temporary variable]).
bool bind_variable(int32_t n, const Type* t, Substitution& subst) {
  t = follow_bound_variables(t, subst);
  if (const auto* v = std::get_if<TempV>(t)) {
    if (v->number != n) bind(subst, n, t);
    return true;
  }
  if (occurs_in_type(n, t, subst)) return false;
  ovc::bind(subst, n, t);
  return true;
}

}  // namespace

// Note [Following chains of variables]
// A variable is bound to the end of the chain its type starts, but that end
// may be bound in turn later: a list of 50,000 elements leaves a chain of
// 50,000 variables, and every walk along it from its start would make the
// typing of the list take time in the square of its length. A walk
// therefore leaves each variable it passed a shortcut to the node it ended
// in, and the next walk from there jumps to that node and goes on from
// it; the substitution itself is left as unification made it, so that
// everything that reads it sees the same bindings. A shortcut stays right
// while its variable keeps the binding it was taken with: within one
// component a bound variable is never bound again and a chain only grows
// at its end. The shortcuts are the substitution's own, so a substitution
// made anew starts with none, and they are forgotten once it is lifted.
// The walk goes twice along a chain of more than one step, the second time
// to leave the shortcuts, rather than keep a list of the variables passed.
const Type* follow_bound_variable_chain(const Type* t, const Substitution& subst) {
  std::vector<ChainShortcut>& shortcuts = subst.sub_shortcuts;
  // The next node of the walk from variable n bound to u.
  auto step = [&](size_t n, const Type* u) {
    if (n < shortcuts.size() && shortcuts[n].binding == u && shortcuts[n].end != nullptr) return shortcuts[n].end;
    return u;
  };
  const Type* const start = t;
  size_t steps = 0;
  while (const auto* v = std::get_if<TempV>(t)) {
    const Type* u = binding_at(subst, v->number);
    if (u == nullptr) break;
    ++steps;
    t = step(static_cast<size_t>(v->number), u);
  }
  if (steps > 1) {
    const Type* w = start;
    for (size_t i = 0; i < steps; ++i) {
      const auto n = static_cast<size_t>(std::get<TempV>(*w).number);
      const Type* u = subst[n];
      w = step(n, u);
      if (n >= shortcuts.size()) shortcuts.resize(std::max(n + 1, 2 * shortcuts.size()));
      shortcuts[n] = ChainShortcut{u, t};
    }
  }
  return t;
}

void forget_variable_chains(const Substitution& subst) { std::vector<ChainShortcut>().swap(subst.sub_shortcuts); }

// Note [Binding a temporary variable]
// A variable is bound to the end of a chain of bound variables rather than
// to its start, and a variable met again at the end of its own chain is
// left unbound, so the substitution never holds a cycle. Any other type is
// bound only when the variable does not occur in it; the occurs check sees
// through bound variables and bound constructor variables.
bool occurs_in_type(int32_t n, const Type* t, const Substitution& subst) {
  if (t == nullptr) return false;
  auto any = [&](const std::vector<AType>& args) {
    for (const AType& a : args)
      if (occurs_in_type(n, a.at_type, subst)) return true;
    return false;
  };
  if (const auto* v = std::get_if<TempV>(t)) {
    const Type* u = follow_bound_variables(t, subst);
    if (u == t) return v->number == n;
    return occurs_in_type(n, u, subst);
  }
  if (const auto* f = std::get_if<TFun>(t))
    return occurs_in_type(n, f->arg_type.at_type, subst) || occurs_in_type(n, f->res_type.at_type, subst);
  if (const auto* a1 = std::get_if<TArrow1>(t)) return occurs_in_type(n, a1->at_type, subst);
  if (const Application app = application_of(t); app.args != nullptr) return any(*app.args);
  if (const auto* cv = std::get_if<TConsVarApp>(t)) {
    if (const auto* temp = std::get_if<TempCV>(&cv->cons_var)) {
      const Type* u = binding_at(subst, temp->number);
      if (u == nullptr ? temp->number == n : occurs_in_type(n, u, subst)) return true;
    }
    return any(cv->type_args);
  }
  return false;
}

std::pair<bool, const Type*> tryToExpand(const Type* type, const TypeAttribute& attr,
                                         const std::vector<CommonDefs>& common_defs, TypeHeaps& heaps, Arena& arena) {
  const Application app = application_of(type);
  if (app.symb == nullptr) return {false, type};
  const Global<int32_t>& index = app.symb->type_index;
  const CheckedTypeDef& td = type_def_of(common_defs, index);
  const auto* syn = std::get_if<SynType>(&td.td_rhs);
  if (syn == nullptr) return {false, type};
  auto [ok, expanded] = substituteType(td.td_attribute, attr, td.td_args, *app.args, syn->at_type, heaps, arena);
  (void)ok;
  return {true, expanded};
}

bool unify_types(const AType& a, const AType& b, const TypeInput& ti, Substitution& subst, TypeHeaps& heaps,
                 Arena& arena) {
  return unify_type_terms(a.at_type, a.at_attribute, b.at_type, b.at_attribute, ti, subst, heaps, arena);
}

// Note [Unification unpacks a coercion's attributes only for a synonym]
// Unification carries the attributes along only for the expansion of a
// synonym, and a coercion keeps its types' attributes packed in a word
// (Note [A coercion's attributes in one word] in type_records.h). Nearly
// every coercion of a body meets a variable or two basic types at its top,
// where unify_type_terms_at_level reads no attribute: a bound variable is
// followed, an unbound one is bound to the other side (whichever side it
// is on), two basic types are compared. Those steps are taken on the held
// types as they stand; anything else goes to unify_types with both
// attributes unpacked, from the top again, and meets the same bindings
// (following a chain binds nothing).
namespace {

const Type* empty_type() {
  static const Type te{TE{}};
  return &te;
}

// The steps of unify_type_terms_at_level before the first that reads an
// attribute, in its order; nothing when it reaches such a step.
Optional<bool> unify_top_without_attributes(const Type* t1, const Type* t2, Substitution& subst) {
  if (t1 == nullptr) t1 = empty_type();
  if (t2 == nullptr) t2 = empty_type();
  for (;;) {
    if (const auto* v = std::get_if<TempV>(t1)) {
      if (binding_at(subst, v->number) == nullptr) return bind_variable(v->number, t2, subst);
      t1 = follow_bound_variables(t1, subst);
      continue;
    }
    if (std::holds_alternative<TempV>(*t2)) {
      std::swap(t1, t2);
      continue;
    }
    if (const auto* b2 = std::get_if<TB>(t2))
      if (const auto* b1 = std::get_if<TB>(t1)) return b1->basic_type.index() == b2->basic_type.index();
    return No;
  }
}

}  // namespace

bool unify_held_types(const TypeCoercion& c, const TypeInput& ti, Substitution& subst, TypeHeaps& heaps,
                      Arena& arena) {
  if (const Optional<bool> done = unify_top_without_attributes(c.tco_demanded_type, c.tco_offered_type, subst))
    return *done;
  return unify_types(c.tco_demanded(), c.tco_offered(), ti, subst, heaps, arena);
}

bool unify_type_lists(const std::vector<AType>& l1, const std::vector<AType>& l2, const TypeInput& ti,
                      Substitution& subst, TypeHeaps& heaps, Arena& arena) {
  // The tails first: the elements meet from the last to the first, and
  // lists of different lengths fail before any element is unified.
  if (l1.size() != l2.size()) return false;
  for (size_t i = l1.size(); i-- > 0;)
    if (!unify_types(l1[i], l2[i], ti, subst, heaps, arena)) return false;
  return true;
}

bool unify_after_expansion(const Type* t1, const TypeAttribute& a1, const Type* t2, const TypeAttribute& a2,
                           const TypeInput& ti, Substitution& subst, TypeHeaps& heaps, Arena& arena) {
  auto [s1, e1] = tryToExpand(t1, a1, ti.ti_common_defs, heaps, arena);
  auto [s2, e2] = tryToExpand(t2, a2, ti.ti_common_defs, heaps, arena);
  if (!s1 && !s2) return false;
  return unify_type_terms(e1, a1, e2, a2, ti, subst, heaps, arena);
}

namespace {

bool unify_type_terms_at_level(const Type* t1, const TypeAttribute& a1, const Type* t2, const TypeAttribute& a2,
                               const TypeInput& ti, Substitution& subst, TypeHeaps& heaps, Arena& arena);

}  // namespace

// Types nest as deeply as their programs make them, and a chain of synonyms
// is expanded one synonym a level; see with_stack_room.
bool unify_type_terms(const Type* t1, const TypeAttribute& a1, const Type* t2, const TypeAttribute& a2,
                      const TypeInput& ti, Substitution& subst, TypeHeaps& heaps, Arena& arena) {
  return with_stack_room([&] { return unify_type_terms_at_level(t1, a1, t2, a2, ti, subst, heaps, arena); });
}

namespace {

bool unify_type_terms_at_level(const Type* t1, const TypeAttribute& a1, const Type* t2, const TypeAttribute& a2,
                               const TypeInput& ti, Substitution& subst, TypeHeaps& heaps, Arena& arena) {
  if (t1 == nullptr) t1 = empty_type();
  if (t2 == nullptr) t2 = empty_type();
  if (const auto* v = std::get_if<TempV>(t1)) {
    if (binding_at(subst, v->number) != nullptr)
      return unify_type_terms(follow_bound_variables(t1, subst), a1, t2, a2, ti, subst, heaps, arena);
    return bind_variable(v->number, t2, subst);
  }
  if (std::holds_alternative<TempV>(*t2)) return unify_type_terms(t2, a2, t1, a1, ti, subst, heaps, arena);

  if (const auto* b2 = std::get_if<TB>(t2)) {
    if (const auto* b1 = std::get_if<TB>(t1)) return b1->basic_type.index() == b2->basic_type.index();
  } else if (const Application app2 = application_of(t2); app2.symb != nullptr) {
    if (const Application app1 = application_of(t1); app1.symb != nullptr) {
      if (same_type_constructor(*app1.symb, *app2.symb))
        return unify_type_lists(*app1.args, *app2.args, ti, subst, heaps, arena);
      return unify_after_expansion(t1, a1, t2, a2, ti, subst, heaps, arena);
    }
  } else if (const auto* f2 = std::get_if<TFun>(t2)) {
    if (const auto* f1 = std::get_if<TFun>(t1))
      return unify_types(f1->res_type, f2->res_type, ti, subst, heaps, arena) &&
             unify_types(f1->arg_type, f2->arg_type, ti, subst, heaps, arena);
  } else if (std::holds_alternative<TArrow>(*t2)) {
    if (std::holds_alternative<TArrow>(*t1)) return true;
  } else if (const auto* x2 = std::get_if<TArrow1>(t2)) {
    if (const auto* x1 = std::get_if<TArrow1>(t1)) return unify_types(*x1, *x2, ti, subst, heaps, arena);
  }

  if (const auto* cv = std::get_if<TConsVarApp>(t1)) {
    const Type* e2 = tryToExpand(t2, a2, ti.ti_common_defs, heaps, arena).second;
    ConsVarUnification u{ti, subst, heaps, arena};
    return unifyTypeApplications(cv->cons_var, a1, cv->type_args, e2, a2, u);
  }
  if (const auto* cv = std::get_if<TConsVarApp>(t2)) {
    const Type* e1 = tryToExpand(t1, a1, ti.ti_common_defs, heaps, arena).second;
    ConsVarUnification u{ti, subst, heaps, arena};
    return unifyTypeApplications(cv->cons_var, a2, cv->type_args, e1, a1, u);
  }
  if (const auto* q2 = std::get_if<TempQV>(t2)) {
    const auto* q1 = std::get_if<TempQV>(t1);
    return q1 != nullptr && q1->number == q2->number;
  }
  if (std::holds_alternative<TempQV>(*t1)) return false;
  return unify_after_expansion(t1, a1, t2, a2, ti, subst, heaps, arena);
}

}  // namespace

// ---------------------------------------------------------------------------
// Constructor-variable applications

std::pair<bool, const Type*> apply_type_to_args(const Type* t, const std::vector<AType>& args, Arena& arena) {
  auto joined = [&](const std::vector<AType>& front) {
    std::vector<AType> all = front;
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  auto with_arity = [&](const TypeSymbIdent& s) {
    TypeSymbIdent r = s;
    r.type_arity = s.type_arity + static_cast<int32_t>(args.size());
    return r;
  };
  if (t == nullptr) return {false, t};
  if (const auto* ta = std::get_if<TA>(t)) return {true, arena.make<Type>(TA{with_arity(ta->type_symb), joined(ta->type_args)})};
  if (const auto* tas = std::get_if<TAS>(t))
    return {true, arena.make<Type>(TAS{with_arity(tas->type_symb), joined(tas->type_args), tas->type_strictness})};
  if (const auto* cv = std::get_if<TConsVarApp>(t))
    return {true, arena.make<Type>(TConsVarApp{cv->cons_var, joined(cv->type_args)})};
  if (const auto* v = std::get_if<TempV>(t))
    return {true, arena.make<Type>(TConsVarApp{ConsVariable(TempCV{v->number}), args})};
  if (const auto* q = std::get_if<TempQV>(t))
    return {true, arena.make<Type>(TConsVarApp{ConsVariable(TempQCV{q->number}), args})};
  if (std::holds_alternative<TArrow>(*t)) {
    if (args.size() == 2) return {true, arena.make<Type>(TFun{args[0], args[1]})};
    if (args.size() == 1) return {true, arena.make<Type>(TArrow1{args[0]})};
    return {false, t};
  }
  if (const auto* a1 = std::get_if<TArrow1>(t)) {
    if (args.size() == 1) return {true, arena.make<Type>(TFun{*a1, args[0]})};
    return {false, t};
  }
  return {false, t};
}

namespace {

const Type* temp_var(bool quantified, int32_t n, Arena& arena) {
  return quantified ? arena.make<Type>(TempQV{n}) : arena.make<Type>(TempV{n});
}

}  // namespace

bool unify_cons_var_applications(bool p, int32_t i, const std::vector<AType>& args1, bool q, int32_t j,
                                 const std::vector<AType>& args2, ConsVarUnification& u) {
  const TypeInput& ti = u.ti;
  Substitution& subst = u.subst;
  TypeHeaps& heaps = u.heaps;
  Arena& arena = u.arena;
  const size_t l1 = args1.size();
  const size_t l2 = args2.size();
  if (l1 == l2) {
    if (i != j) {
      if (p && q) return false;
      if (p) {
        ovc::bind(subst, j, arena.make<Type>(TempQV{i}));
      } else if (q) {
        ovc::bind(subst, i, arena.make<Type>(TempQV{j}));
      } else {
        ovc::bind(subst, i, arena.make<Type>(TempV{j}));
      }
    }
    return unify_type_lists(args1, args2, ti, subst, heaps, arena);
  }
  if (l1 < l2) {
    const size_t d = l2 - l1;
    const ConsVariable cj = q ? ConsVariable(TempQCV{j}) : ConsVariable(TempCV{j});
    const Type* head = arena.make<Type>(TConsVarApp{cj, take(args2, d)});
    return unify_type_terms(temp_var(p, i, arena), multi(), head, multi(), ti, subst, heaps, arena) &&
           unify_type_lists(args1, drop(args2, d), ti, subst, heaps, arena);
  }
  const size_t d = l1 - l2;
  const ConsVariable ci = p ? ConsVariable(TempQCV{i}) : ConsVariable(TempCV{i});
  const Type* head = arena.make<Type>(TConsVarApp{ci, take(args1, d)});
  return unify_type_terms(head, multi(), temp_var(q, j, arena), multi(), ti, subst, heaps, arena) &&
         unify_type_lists(drop(args1, d), args2, ti, subst, heaps, arena);
}

bool unify_cons_var_application(bool quantified, int32_t n, const std::vector<AType>& args1, const Type* t2,
                                ConsVarUnification& u) {
  const TypeInput& ti = u.ti;
  Substitution& subst = u.subst;
  TypeHeaps& heaps = u.heaps;
  Arena& arena = u.arena;
  auto unify_var = [&](const Type* x) {
    return unify_type_terms(temp_var(quantified, n, arena), multi(), x, multi(), ti, subst, heaps, arena);
  };
  for (;;) {
    if (t2 == nullptr) return false;
    if (const auto* cv2 = std::get_if<TConsVarApp>(t2)) {
      if (const auto* temp = std::get_if<TempCV>(&cv2->cons_var)) {
        if (const Type* bound = binding_at(subst, temp->number)) {
          auto [ok, applied] = apply_type_to_args(bound, cv2->type_args, arena);
          if (!ok) return false;
          t2 = applied;
          continue;
        }
        return unify_cons_var_applications(quantified, n, args1, false, temp->number, cv2->type_args, u);
      }
      if (const auto* q = std::get_if<TempQCV>(&cv2->cons_var))
        return unify_cons_var_applications(quantified, n, args1, true, q->number, cv2->type_args, u);
      rule_does_not_match("<case expression> [line: 0];4337;728", "type");
    }
    if (const Application app = application_of(t2); app.symb != nullptr) {
      const int32_t d = app.symb->type_arity - static_cast<int32_t>(args1.size());
      if (d < 0) return false;
      if (!unify_type_lists(args1, drop(*app.args, static_cast<size_t>(d)), ti, subst, heaps, arena)) return false;
      TypeSymbIdent symb = *app.symb;
      symb.type_arity = d;
      std::vector<AType> front = take(*app.args, static_cast<size_t>(d));
      const auto* tas = std::get_if<TAS>(t2);
      const Type* partial = tas != nullptr ? arena.make<Type>(TAS{symb, std::move(front), tas->type_strictness})
                                           : arena.make<Type>(TA{symb, std::move(front)});
      return unify_var(partial);
    }
    if (const auto* f = std::get_if<TFun>(t2)) {
      if (args1.size() == 2)
        return unify_types(args1[1], f->res_type, ti, subst, heaps, arena) &&
               unify_types(args1[0], f->arg_type, ti, subst, heaps, arena) && unify_var(arena.make<Type>(TArrow{}));
      if (args1.size() == 1)
        return unify_types(args1[0], f->res_type, ti, subst, heaps, arena) &&
               unify_var(arena.make<Type>(TArrow1{f->arg_type}));
      if (args1.empty()) return unify_var(t2);
      return false;
    }
    if (const auto* a1 = std::get_if<TArrow1>(t2)) {
      if (args1.size() == 1)
        return unify_types(args1[0], *a1, ti, subst, heaps, arena) && unify_var(arena.make<Type>(TArrow{}));
      if (args1.empty()) return unify_var(t2);
      return false;
    }
    if (std::holds_alternative<TArrow>(*t2)) return args1.empty() && unify_var(t2);
    return false;
  }
}

bool unifyTypeApplications(const ConsVariable& cv, const TypeAttribute& a1, const std::vector<AType>& args1,
                           const Type* t2, const TypeAttribute& a2, ConsVarUnification& u) {
  if (const auto* temp = std::get_if<TempCV>(&cv)) {
    if (const Type* bound = binding_at(u.subst, temp->number)) {
      auto [ok, applied] = apply_type_to_args(bound, args1, u.arena);
      return ok && unify_type_terms(applied, a1, t2, a2, u.ti, u.subst, u.heaps, u.arena);
    }
    return unify_cons_var_application(false, temp->number, args1, t2, u);
  }
  if (const auto* q = std::get_if<TempQCV>(&cv)) return unify_cons_var_application(true, q->number, args1, t2, u);
  rule_does_not_match("unifyTypeApplications", "type");
}

}  // namespace ovc
