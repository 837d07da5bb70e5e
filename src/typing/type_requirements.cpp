// Type inference: the requirements of the expressions of a function body
// (the type coercions, attribute coercions and overloaded calls that
// unification, overloading resolution and the coercion solver settle), and
// the requirements of whole function bodies.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "check/check_helpers.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "core/syntax_print.h"
#include "typing/type_records.h"

namespace ovc {

// Note [The requirements walk]
// One walk per function body gives every expression its attributed type
// and files what must hold for it: a coercion from the type an expression
// offers to the type its context demands (at a position to report), the
// attribute coercions of every type instance, the overloaded applications
// and the cases and lets whose types receive the substitution. Every list
// grows at its front (in constant time, see FrontList), and the requirements of a part come before the
// requirement that uses its type, so the lists hold the latest first. Where
// an expression has a cell of its own (a variable occurrence), the walk
// hands it back, and the caller stores there the attribute it demands.

namespace {

TypeAttribute fresh_attribute_variable(TypeState& ts) { return TypeAttribute(TA_TempVar{ts.ts_next_attr_var++}); }

TypeSymbIdent tuple_type_symbol(int32_t n, const PredefinedIdents& idents) {
  TypeSymbIdent s;
  s.type_ident = idents[tupleTypeIndex(n)];
  s.type_arity = n;
  s.type_index = Global<int32_t>{n + 6, 1};
  return s;
}

// The requirements of a variable occurrence, a literal and the other
// leaves.

RequirementsResult requirements_in(RequirementsWalk& w, const Expression* e);
RequirementsResult requirements_of_known_type(RequirementsWalk& w, const Expression* e, const AType& known);

std::vector<std::pair<Optional<ExprInfoPtr>, AType>> collect_argument_types(RequirementsWalk& w, ExprArgsView args) {
  std::vector<std::pair<Optional<ExprInfoPtr>, AType>> acc;
  acc.reserve(args.size());
  for (const Expression* a : args) {
    RequirementsResult r = requirements_in(w, a);
    acc.emplace_back(r.rr_ptr, r.rr_type);
  }
  // The last argument's first.
  std::reverse(acc.begin(), acc.end());
  return acc;
}

AType applied_function_type(RequirementsWalk& w, const std::vector<std::pair<Optional<ExprInfoPtr>, AType>>& pairs,
                            AType result, const Expression* applied) {
  for (const auto& [p, t] : pairs) {
    AType d = demanded_argument_type(p, t, applied, w.ts, w.reqs.req_type_coercions, w.arena);
    TypeAttribute u = fresh_attribute_variable(w.ts);
    result = AType{std::move(u), w.arena.make<Type>(TFun{std::move(d), std::move(result)})};
  }
  return result;
}

void coercion_step(RequirementsWalk& w, const RequirementsResult& operand, const AType& demanded,
                   CoercionPosition pos) {
  store_attribute(operand.rr_ptr, demanded.at_attribute, w.ts.ts_expr_heap);
  add_coercion(w.reqs, demanded, operand.rr_type, std::move(pos));
}

RequirementsResult requirements_of_expression_application(RequirementsWalk& w, const ExprApp& app) {
  const RequirementsResult f = requirements_in(w, app.fun);
  const auto pairs = collect_argument_types(w, app.args);
  const AType result = fresh_attributed_variable(w.ts, w.arena);
  const AType fun_type = applied_function_type(w, pairs, result, app.fun);
  coercion_step(w, f, fun_type, CoercionPosition(CP_Expression{app.fun}));
  return {result, No};
}

RequirementsResult requirements_of_tuple_select(RequirementsWalk& w, const TupleSelect& sel) {
  const CoercionPosition pos = coercion_position_of_expression(sel.expr, w.ts.ts_var_heap);
  const TempSymbolType inst = tuple_select_type(sel.tuple.ds_index, sel.index, pos, w.ti.ti_common_defs, w.ts, w.arena);
  prepend(w.reqs.req_attr_coercions, inst.tst_attr_env);
  const RequirementsResult tuple = requirements_in(w, sel.expr);
  if (inst.tst_args.size() != 1) rule_does_not_match("requirements_of_tuple_select", "type");
  coercion_step(w, tuple, inst.tst_args[0], pos);
  return {inst.tst_result, No};
}

RequirementsResult requirements_of_match(RequirementsWalk& w, const MatchExpr& m) {
  const int32_t number = m.constructor.glob_object.ds_index + 43;
  if (m.constructor.glob_module == 1 && (number == 45 || number == 48 || number == 49)) return requirements_in(w, m.expr);
  const CoercionPosition pos(CP_Expression{m.expr});
  const TempSymbolType inst = fresh_constructor_type(m.constructor.glob_module, m.constructor.glob_object.ds_index,
                                                     pos, w.ti.ti_common_defs, w.ts, w.arena);
  const RequirementsResult e = requirements_in(w, m.expr);
  store_attribute(e.rr_ptr, inst.tst_result.at_attribute, w.ts.ts_expr_heap);
  prepend(w.reqs.req_attr_coercions, inst.tst_attr_env);
  add_coercion(w.reqs, inst.tst_result, e.rr_type, pos);
  if (m.constructor.glob_object.ds_arity == 1) {
    if (inst.tst_args.empty()) index_out_of_range();
    return {inst.tst_args[0], No};
  }
  return {AType{TypeAttribute(TA_Unique{}),
                w.arena.make<Type>(TA{tuple_type_symbol(m.constructor.glob_object.ds_arity, w.idents), inst.tst_args})},
          No};
}

// ---------------------------------------------------------------------------
// Applications

// The requirements of the arguments before `upto`; the sizes of the
// argument list and of the instance's argument types must agree over all of
// them, also those after.
void requirements_of_args(RequirementsWalk& w, const SymbIdent& symb, int32_t k, std::span<const FreeVar> vars,
                          ExprArgsView args, const std::vector<AType>& types, size_t upto) {
  size_t v = 0;
  size_t i = 0;
  for (; k <= 0; ++k, ++v, ++i) {
    if (v >= vars.size() || i >= args.size() || i >= types.size())
      rule_does_not_match("requirements_of_lifted_and_normal_args;238", "type");
    if (i >= upto) continue;
    const RequirementsResult r = requirements_in(w, args[i]);
    store_attribute(r.rr_ptr, types[i].at_attribute, w.ts.ts_expr_heap);
    add_coercion(w.reqs, types[i], r.rr_type, CoercionPosition(CP_LiftedFunArg{symb.symb_name, vars[v].fv_name}));
  }
  for (; i < args.size() || i < types.size(); ++k, ++i) {
    if (i >= args.size() || i >= types.size()) rule_does_not_match("requirements_of_args;239", "type");
    if (i >= upto) continue;
    const RequirementsResult r = requirements_in(w, args[i]);
    store_attribute(r.rr_ptr, types[i].at_attribute, w.ts.ts_expr_heap);
    // See Note [An argument of the plain basic type it is demanded as] and
    // Note [A literal argument of the plain basic type it is demanded as],
    // both in type_records.h.
    if (holds_without_coercion(types[i], r.rr_type) || literal_holds_without_coercion(types[i], args[i], r.rr_type))
      continue;
    add_coercion(w.reqs, types[i], r.rr_type, HeldCoercionPosition::function_argument(symb.symb_name, k));
  }
}

// Note [A chain of applications walked in a loop]
// A list denotation is a chain of Cons applications, each the last
// argument of the one before, a million deep for a list of a million
// elements; walked by recursion, each level took a frame of about 900
// bytes. An application whose last argument is itself an application is
// therefore not left through a call: the walk does its other arguments,
// keeps what the last argument's coercion and the application's own
// overloaded call need (a few dozen bytes), and goes on with the last
// argument in the same loop. Once the innermost application's type is
// known, the kept levels are finished from the innermost outwards, exactly
// as the returns of the recursion would have finished them, so every
// requirement is filed in the same order and every fresh variable gets the
// same number.
struct PendingApplication {
  const App* app;
  AType demanded;
  AType result;
  int32_t arg_number;
  // An index into the overloaded calls kept beside, or -1.
  int32_t overloaded;
};

struct PendingOverloadedCall {
  std::vector<TypeContext> context;
  std::vector<Special> specials;
};

void record_overloaded_application(RequirementsWalk& w, const App& app, std::vector<TypeContext> context,
                                   std::vector<Special> specials) {
  OverloadedCall oc;
  oc.oc_symbol() = app.app_symbol;
  oc.oc_context() = std::move(context);
  oc.oc_third = std::move(specials);
  w.ts.ts_expr_heap.editPtr(app.app_info_ptr).emplace<EI_Overloaded>(EI_Overloaded{std::move(oc)});
  w.reqs.req_overloaded_calls.push_front(app.app_info_ptr);
}

// Note [An instance of a type without variables is the type itself]
// Most applications of a program are of the arithmetic and comparison
// operators of another module, whose types have no variables: no type or
// attribute variable, no inequality, no context, and every argument and the
// result a basic type with a plain attribute. A fresh instance of such a
// type binds nothing, counts no variable and makes no node: it is the
// type's own list of arguments and its result, each attribute as it is
// written. So once the symbol's type with its propagation attributes is
// made (and kept at the symbol's cell), an application given all its
// arguments reads that type in place instead of filling an instance's
// lists to give them back at once. The type is read through the verdict
// kept for the symbol (Note [Whether a type is its own instance, decided
// once per function]), which holds it to typing's end: the heap cell it
// came from is written by the walk.
bool is_its_own_instance(const AType& type) {
  return type.at_type != nullptr && std::holds_alternative<TB>(*type.at_type) &&
         (std::holds_alternative<TA_Multi>(type.at_attribute) || std::holds_alternative<TA_Unique>(type.at_attribute));
}

// Note [Whether a type is its own instance, decided once per function]
// Every application of another module's function asks whether the
// function's type is its own instance, and the looks at a body's shape ask
// again. The answer depends on the function's entry, which typing does not
// change, and on its type with propagation attributes, which is made at
// the function's first instance and kept at its cell from then on: until
// then the answer is no, after it it stays what it was. So once that type
// is made, the verdict is kept per function of each module, the type with
// it, and a later test reads it and compares the number of arguments
// alone. Before the type is made nothing is kept, so that the verdict of a
// later test sees it.
const Shared<SymbolType>* decide_own_instance_type(const FunType& ft, const VarHeap& var_heap,
                                                   OwnInstanceVerdict& verdict) {
  if (!std::holds_alternative<SP_None>(ft.ft_specials)) {
    verdict.known = true;
    return nullptr;
  }
  const auto* cached = std::get_if<VI_PropagationType>(&var_heap.readPtr(ft.ft_ptr));
  if (cached == nullptr) return nullptr;
  verdict.known = true;
  const SymbolType& st = *cached->type;
  if (!st.st_vars.empty() || !st.st_attr_vars.empty() || !st.st_attr_env.empty() || !st.st_context.empty() ||
      !is_its_own_instance(st.st_result))
    return nullptr;
  for (const AType& a : st.st_args)
    if (!is_its_own_instance(a)) return nullptr;
  verdict.type = cached->type;
  return &*verdict.type;
}

// The handle of the symbol's type when it is its own instance for n
// arguments, or null: the verdict's, which stays where it is while typing
// goes on. Inlined in every caller, so that the walk's is laid out as it
// was before the tests came.
[[gnu::always_inline]] inline const Shared<SymbolType>* own_instance_type(const RequirementsWalk& w,
                                                                         const SymbIdent& symb, int32_t n) {
  const auto* f = std::get_if<SK_Function>(&symb.symb_kind);
  if (f == nullptr) return nullptr;
  const int32_t m = f->global.glob_module;
  const int32_t i = f->global.glob_object;
  const auto& modules = w.ti.ti_ovd_functions;
  if (m == w.ti.ti_main_module_index || m < 0 || static_cast<size_t>(m) >= modules.size() ||
      modules[static_cast<size_t>(m)] == nullptr || i < 0 ||
      static_cast<size_t>(i) >= modules[static_cast<size_t>(m)]->size())
    return nullptr;
  // See Note [Whether a type is its own instance, decided once per
  // function].
  OwnInstanceVerdicts& verdicts = w.ts.ts_own_instance_verdicts;
  if (verdicts.size() <= static_cast<size_t>(m)) verdicts.resize(modules.size());
  std::vector<OwnInstanceVerdict>& row = verdicts[static_cast<size_t>(m)];
  // Sized once: typing adds no function to another module.
  if (row.empty()) row.resize(modules[static_cast<size_t>(m)]->size());
  OwnInstanceVerdict& verdict = row[static_cast<size_t>(i)];
  const Shared<SymbolType>* own = nullptr;
  if (verdict.known) {
    if (!verdict.type) return nullptr;
    own = &*verdict.type;
  } else {
    own = decide_own_instance_type((*modules[static_cast<size_t>(m)])[static_cast<size_t>(i)], w.ts.ts_var_heap,
                                   verdict);
    if (own == nullptr) return nullptr;
  }
  return (*own)->st_arity == n ? own : nullptr;
}

// Note [A case whose every value is of the plain basic type it is demanded as]
// A function written to give a plain basic type (an Int, non-unique) most
// often gives it by a case, or by guards, which are cases too, whose every
// value is an application of an operator of the kind of Note [An instance
// of a type without variables is the type itself], a literal of that type,
// or again such a case, maybe under a let. The case's goal is a fresh
// variable a^u: the body's coercion binds a to the written type and fixes
// nothing of u (a non-unique demand asks nothing of what is offered), and
// every value's coercion unifies a type equal to it and coerces u with the
// value's attribute, which is plain or a literal's own variable, named
// nowhere else. Nothing but those coercions and the case's recorded type
// names a or u, so none of them can fail, and what they fix is seen by no
// one: the recorded type tidies to the written type (a case's attributes
// tidy to non-unique), and the variables they tie make a few groups of the
// partition linked to no other, so every other group keeps its place in
// the order. So when the body is found to be such a case before it is
// walked, the case's goal is the written type itself, and neither the
// body's coercion nor its values' are filed (Note [An argument of the plain
// basic type it is demanded as] and Note [A literal argument of the plain
// basic type it is demanded as] in type_records.h); the fresh variables are
// still counted, so every other one keeps its number. The test looks at the
// shape alone and is as strict as the walk: a value of any other kind (a
// variable, a function of this module, a string, a case on dynamics or an
// overloaded list) leaves the whole body to the walk as before, and so does
// a body of more values waiting to be looked at than the test holds, which
// it leaves without a block of its own.
constexpr size_t kValuesLookedAt = 16;

bool offers_known_type(const RequirementsWalk& w, const Expression* body, const AType& known) {
  std::array<const Expression*, kValuesLookedAt> todo;
  size_t waiting = 0;
  // Each value is asked for as it is put aside: the values of a case lie
  // apart and, at 1,000,000 lines, away from the cache, and the look at the
  // first of them waited for memory once for each.
  auto wait = [&](const Expression* e) {
    if (waiting == todo.size()) return false;
    fetch_ahead(e);
    todo[waiting++] = e;
    return true;
  };
  wait(body);
  while (waiting != 0) {
    const Expression* e = todo[--waiting];
    if (e == nullptr) return false;
    if (const auto* c = get_boxed_if<CaseExpr>(e)) {
      if (const auto* alg = std::get_if<AlgebraicPatterns>(&c->case_guards)) {
        for (const AlgebraicPattern& alt : alg->patterns)
          if (!wait(alt.ap_expr)) return false;
      } else if (const auto* basic = std::get_if<BasicPatterns>(&c->case_guards)) {
        for (const BasicPattern& alt : basic->patterns)
          if (!wait(alt.bp_expr)) return false;
      } else {
        return false;
      }
      if (c->case_default && !wait(*c->case_default)) return false;
    } else if (const auto* l = std::get_if<Let>(e)) {
      if (!wait(l->let_expr)) return false;
    } else if (const auto* a = std::get_if<App>(e)) {
      const Shared<SymbolType>* own = own_instance_type(w, a->app_symbol, static_cast<int32_t>(a->app_args.size()));
      if (own == nullptr || !holds_without_coercion(known, (*own)->st_result)) return false;
    } else if (const auto* b = std::get_if<BasicExpr>(e)) {
      if (std::holds_alternative<BVS>(b->value)) return false;
      const AType offered{TypeAttribute(TA_Multi{}), type_of_basic_value(b->value, w.idents, w.arena)};
      if (!literal_holds_without_coercion(known, e, offered)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Note [A let variable of a plain basic value used only as such an argument]
// A let variable is given a fresh a^u, which its binding's coercion binds
// to what the right-hand side offers and every use's coercion to what the
// use demands. When the right-hand side offers a plain non-unique basic
// type (an application whose result is such) and every use of the
// variable, in the bindings after its own and in the let's body, is an
// argument of an application of the kind of Note [An instance of a type
// without variables is the type itself] demanded as that same type, all
// those coercions unify equal basic types, and the attribute ones fix u
// alone (non-unique, from the binding; a use asks nothing of it), which
// nothing else names: the cell of every use keeps the attribute its
// argument demands, and the let's recorded type tidies to the basic type (a
// let's attributes tidy to non-unique). So once such a right-hand side is
// walked, the variable is given the type it offers, before any use of it is
// walked, and neither its binding's coercion nor its uses' are filed (Note
// [An argument of the plain basic type it is demanded as] in
// type_records.h); its fresh variables are still counted, and the group of
// its line is filed even when it is left empty, so that every group before
// and after is met in the same order. The uses are told by one look at the
// let's shape before its bindings are walked: a use of any other kind, one
// in its own binding or one before it, or a part of the let the look does
// not know, leaves the variable to the walk.
struct LetVariableUses {
  VarInfoPtr var;
  // The type of its first use, null before one is met.
  const AType* demanded = nullptr;
  // The first part of the let that uses it: a binding's place among them,
  // or their number for the body.
  size_t first_part = SIZE_MAX;
  bool plain = true;
};

// A few variables of each let are looked at.
constexpr size_t kLetVariablesLookedAt = 4;

// See Note [A let variable of a plain basic value used only as such an
// argument]. False when the let is not looked at.
bool look_at_uses_of_let_variables(const RequirementsWalk& w, LetBindsView strict, LetBindsView lazy,
                                   const Expression* body, std::span<LetVariableUses> vars) {
  struct Waiting {
    const Expression* e;
    size_t part;
  };
  std::array<Waiting, kValuesLookedAt> todo;
  size_t waiting = 0;
  auto wait = [&](const Expression* e, size_t part) {
    if (waiting == todo.size()) return false;
    todo[waiting++] = Waiting{e, part};
    return true;
  };
  auto of = [&](const Expression* e) -> LetVariableUses* {
    const auto* v = e != nullptr ? std::get_if<Var>(e) : nullptr;
    if (v == nullptr) return nullptr;
    for (LetVariableUses& u : vars)
      if (u.var == v->var_info_ptr) return &u;
    return nullptr;
  };
  auto wait_for_let = [&](LetBindsView first, LetBindsView second, const Expression* let_body, bool outermost,
                          size_t part) {
    size_t k = 0;
    for (const LetBindsView binds : {first, second})
      for (const LetBind& b : binds)
        if (!wait(b.lb_src, outermost ? k++ : part)) return false;
    return wait(let_body, outermost ? k : part);
  };
  if (!wait_for_let(strict, lazy, body, true, 0)) return false;
  while (waiting != 0) {
    const auto [e, part] = todo[--waiting];
    if (e == nullptr) return false;
    if (LetVariableUses* u = of(e)) {
      u->plain = false;
    } else if (std::holds_alternative<Var>(*e) || std::holds_alternative<BasicExpr>(*e)) {
    } else if (const auto* a = std::get_if<App>(e)) {
      const Shared<SymbolType>* own = nullptr;
      for (size_t i = 0; i < a->app_args.size(); ++i) {
        const Expression* arg = a->app_args[i];
        LetVariableUses* u = of(arg);
        if (u == nullptr) {
          // Another variable or a literal holds no use: it is not waited for.
          if (arg != nullptr && (std::holds_alternative<Var>(*arg) || std::holds_alternative<BasicExpr>(*arg)))
            continue;
          if (!wait(arg, part)) return false;
          continue;
        }
        u->first_part = std::min(u->first_part, part);
        if (own == nullptr) own = own_instance_type(w, a->app_symbol, static_cast<int32_t>(a->app_args.size()));
        const AType* demanded = own != nullptr && i < (*own)->st_args.size() ? &(*own)->st_args[i] : nullptr;
        if (demanded == nullptr || !std::holds_alternative<TA_Multi>(demanded->at_attribute) ||
            !is_plain_basic(*demanded) || (u->demanded != nullptr && !holds_without_coercion(*u->demanded, *demanded)))
          u->plain = false;
        else
          u->demanded = demanded;
      }
    } else if (const auto* c = get_boxed_if<CaseExpr>(e)) {
      if (!wait(c->case_expr, part)) return false;
      if (const auto* alg = std::get_if<AlgebraicPatterns>(&c->case_guards)) {
        for (const AlgebraicPattern& alt : alg->patterns)
          if (!wait(alt.ap_expr, part)) return false;
      } else if (const auto* basic = std::get_if<BasicPatterns>(&c->case_guards)) {
        for (const BasicPattern& alt : basic->patterns)
          if (!wait(alt.bp_expr, part)) return false;
      } else {
        return false;
      }
      if (c->case_default && !wait(*c->case_default, part)) return false;
    } else if (const auto* l = std::get_if<Let>(e)) {
      const LetBindsView inner_strict(l->let_strict_binds.begin(), l->let_strict_binds.end());
      const LetBindsView inner_lazy(l->let_lazy_binds.begin(), l->let_lazy_binds.end());
      if (!wait_for_let(inner_strict, inner_lazy, l->let_expr, false, part)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Whether the variable of the binding at place k, whose right-hand side
// offered offered, is given that type at once. See Note [A let variable of
// a plain basic value used only as such an argument].
bool plain_let_variable(std::span<const LetVariableUses> vars, const LetBind& b, size_t k,
                        const RequirementsResult& offered) {
  if (offered.rr_ptr || !std::holds_alternative<TA_Multi>(offered.rr_type.at_attribute) ||
      !is_plain_basic(offered.rr_type))
    return false;
  for (const LetVariableUses& u : vars)
    if (u.var == b.lb_dst.fv_info_ptr)
      return u.plain && u.first_part > k &&
             (u.demanded == nullptr || holds_without_coercion(*u.demanded, offered.rr_type));
  return false;
}

// Note [The cells of an application's variables asked for ahead]
// Every variable occurrence has a cell of its own in the expression heap,
// and the walk writes the attribute its context demands there, right after
// the variable's type is read: at 1,000,000 lines those cells are out of
// the cache, each write a wait for memory. An application asks for the
// cells of its variable arguments before it makes its symbol's instance,
// so that the waits overlap with that work and with one another.

// The instance of an applied symbol off the in-place path, made in its
// place: a holder that moved it in would move its lists. Not an optional:
// g++ makes an empty optional of it by clearing all of its room (a string
// instruction over 136 bytes for every application walked), and nearly
// every application needs no instance made.
class FreshApplicationType {
 public:
  FreshApplicationType() {}
  FreshApplicationType(const FreshApplicationType&) = delete;
  FreshApplicationType& operator=(const FreshApplicationType&) = delete;
  ~FreshApplicationType() {
    if (made_) type_.~SymbolTypeOfApplication();
  }

  template <class F>
  SymbolTypeOfApplication* make(F&& make) {
    new (&type_) SymbolTypeOfApplication(make());
    made_ = true;
    return &type_;
  }

 private:
  union {
    SymbolTypeOfApplication type_;
  };
  bool made_ = false;
};

// See Note [A chain of applications walked in a loop].
RequirementsResult requirements_of_application(RequirementsWalk& w, const App& outermost, const Expression* whole) {
  std::vector<PendingApplication> pending;
  std::vector<PendingOverloadedCall> overloaded;
  const App* app = &outermost;
  RequirementsResult r;
  for (;;) {
    const auto given = static_cast<int32_t>(app->app_args.size());
    // See Note [The cells of an application's variables asked for ahead].
    for (const Expression* a : app->app_args)
      if (const auto* v = a != nullptr ? std::get_if<Var>(a) : nullptr) v->var_expr_ptr.prefetch();
    // See Note [An instance of a type without variables is the type
    // itself]: such an instance has no inequalities and no context, and no
    // instance is made for it, not even an empty one.
    const Shared<SymbolType>* const own = own_instance_type(w, app->app_symbol, given);
    FreshApplicationType fresh;
    SymbolTypeOfApplication* const inst = own ? nullptr : fresh.make([&] {
      return getSymbolType(CoercionPosition(CP_Expression{whole}), w.ti, app->app_symbol, given, w.ts, w.arena);
    });
    // Another module's function has no lifted arguments.
    const auto [lifted, vars] =
        own ? std::pair<int32_t, std::span<const FreeVar>>{0, {}}
            : get_lifted_arguments(app->app_symbol.symb_kind, w.ts.ts_fun_defs, w.ti.ti_main_module_index);
    if (inst != nullptr) prepend(w.reqs.req_attr_coercions, inst->sta_type.tst_attr_env);
    const ExprArgsView args = app->app_args;
    const std::vector<AType>& types = own ? (*own)->st_args : inst->sta_type.tst_args;
    const AType& result = own ? (*own)->st_result : inst->sta_type.tst_result;
    const size_t n = args.size();
    const bool chained = n > 0 && n == types.size() && static_cast<int32_t>(n) > lifted &&
                         std::holds_alternative<App>(*args[n - 1]);
    requirements_of_args(w, app->app_symbol, 1 - lifted, vars, args, types, chained ? n - 1 : n);
    const bool overloaded_call = inst != nullptr && !inst->sta_type.tst_context.empty();
    if (!chained) {
      if (overloaded_call)
        record_overloaded_application(w, *app, std::move(inst->sta_type.tst_context), std::move(inst->sta_specials));
      r = {result, No};
      // See Note [An instance's argument list is used again].
      if (inst != nullptr) give_back_arg_list(std::move(inst->sta_type.tst_args), w.ts);
      break;
    }
    int32_t call = -1;
    if (overloaded_call) {
      call = static_cast<int32_t>(overloaded.size());
      overloaded.push_back({std::move(inst->sta_type.tst_context), std::move(inst->sta_specials)});
    }
    pending.push_back({app, types[n - 1], result, static_cast<int32_t>(n) - lifted, call});
    if (inst != nullptr) give_back_arg_list(std::move(inst->sta_type.tst_args), w.ts);
    whole = args[n - 1];
    app = &std::get<App>(*whole);
  }
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    store_attribute(r.rr_ptr, it->demanded.at_attribute, w.ts.ts_expr_heap);
    // See Note [An argument of the plain basic type it is demanded as] in
    // type_records.h.
    if (!holds_without_coercion(it->demanded, r.rr_type))
      add_coercion(w.reqs, it->demanded, r.rr_type,
                   HeldCoercionPosition::function_argument(it->app->app_symbol.symb_name, it->arg_number));
    if (it->overloaded >= 0) {
      PendingOverloadedCall& c = overloaded[static_cast<size_t>(it->overloaded)];
      record_overloaded_application(w, *it->app, std::move(c.context), std::move(c.specials));
    }
    r = {it->result, No};
  }
  return r;
}

// ---------------------------------------------------------------------------
// Dynamics

void record_overloaded_call(RequirementsWalk& w, ExprInfoPtr ptr, const SymbIdent& symbol,
                            const std::vector<TypeContext>& context);

// The wrapped value must fit the dynamic's temporary type; the dynamic
// itself is a non-unique Dynamic.
RequirementsResult requirements_of_dynamic(RequirementsWalk& w, const DynamicExpr& d) {
  const auto* info = std::get_if<EI_TempDynamicType>(&w.ts.ts_expr_heap.readPtr(d.fields->dyn_info_ptr));
  if (info == nullptr) selector_does_not_match();
  const EI_TempDynamicTypeFields typed = *info->fields;
  const RequirementsResult r = requirements_in(w, d.fields->dyn_expr);
  store_attribute(r.rr_ptr, r.rr_type.at_attribute, w.ts.ts_expr_heap);
  add_coercion(w.reqs, typed.temp_type, r.rr_type, CoercionPosition(CP_Expression{d.fields->dyn_expr}));
  if (!typed.context.empty()) record_overloaded_call(w, typed.call_ptr, typed.type_code_symb, typed.context);
  return {AType{TypeAttribute(TA_Multi{}), w.arena.make<Type>(TB{BasicType(BT_Dynamic{})})}, No};
}

// ---------------------------------------------------------------------------
// Cases

// Note [What a case stores at its right-hand sides]
// An alternative's right-hand side keeps its own attribute at its cell: the
// case hands its value on to whatever demands the case, and the coercion to
// the goal carries the demand. A default is required against the goal like
// an argument, so it gets the goal's attribute.
enum class StoredAttribute { Own, Goal };

// The requirements of one alternative's right-hand side against the goal,
// in a group of its own when the alternative has a position. See Note
// [What a case stores at its right-hand sides].
void requirements_of_alternative(RequirementsWalk& w, const Expression* rhs, const Position& pos, const AType& goal,
                                 bool known, StoredAttribute stored = StoredAttribute::Own) {
  const bool grouped = !pos.is_no_pos();
  TypeCoercions outer;
  if (grouped) outer = std::exchange(w.reqs.req_type_coercions, {});
  // See Note [A case whose every value is of the plain basic type it is
  // demanded as].
  const RequirementsResult r = known ? requirements_of_known_type(w, rhs, goal) : requirements_in(w, rhs);
  store_attribute(r.rr_ptr, stored == StoredAttribute::Own ? r.rr_type.at_attribute : goal.at_attribute,
                  w.ts.ts_expr_heap);
  if (!known || !(holds_without_coercion(goal, r.rr_type) || literal_holds_without_coercion(goal, rhs, r.rr_type)))
    add_coercion(w.reqs, goal, r.rr_type, CoercionPosition(CP_Expression{rhs}));
  if (grouped) {
    w.reqs.req_type_coercion_groups.push_front(TypeCoercionGroup{std::move(w.reqs.req_type_coercions), pos});
    w.reqs.req_type_coercions = std::move(outer);
  }
}

void record_overloaded_call(RequirementsWalk& w, ExprInfoPtr ptr, const SymbIdent& symbol,
                            const std::vector<TypeContext>& context) {
  OverloadedCall oc;
  oc.oc_symbol() = symbol;
  oc.oc_context() = context;
  w.ts.ts_expr_heap.editPtr(ptr).emplace<EI_Overloaded>(EI_Overloaded{std::move(oc)});
  w.reqs.req_overloaded_calls.push_front(ptr);
}

// The variable of a dynamic pattern has the pattern's temporary type; the
// alternative's right-hand side keeps its own attribute, and the type-code
// context of the pattern's open variables is settled by overloading
// resolution like any overloaded application.
void requirements_of_dynamic_alternative(RequirementsWalk& w, const AType& goal, const DynamicPattern& alt,
                                         const EI_TempDynamicPatternFields& typed) {
  const bool grouped = !alt.dp_position.is_no_pos();
  TypeCoercions outer;
  if (grouped) outer = std::exchange(w.reqs.req_type_coercions, {});
  set_variable_type(alt.dp_var.fv_info_ptr, typed.temp_type.at_attribute, typed.temp_type.at_type,
                    VarTypeInfo(VITI_Empty{}), w.ts.ts_var_heap);
  const RequirementsResult r = requirements_in(w, alt.dp_rhs);
  store_attribute(r.rr_ptr, r.rr_type.at_attribute, w.ts.ts_expr_heap);
  add_coercion(w.reqs, goal, r.rr_type, CoercionPosition(CP_Expression{alt.dp_rhs}));
  if (grouped) {
    w.reqs.req_type_coercion_groups.push_front(
        TypeCoercionGroup{std::move(w.reqs.req_type_coercions), alt.dp_position});
    w.reqs.req_type_coercions = std::move(outer);
  }
  if (!typed.context.empty()) record_overloaded_call(w, typed.call_ptr, typed.type_code_symb, typed.context);
}

// Note [A case on an overloaded list]
// A case on a list of an overloaded kind (a list written [| ], or an
// unboxed one) takes the list apart with the decons member of the kind's
// class, applied to the inspected list: the fresh type of that member gives
// the list's type and the class context that overloading resolution settles
// at the decons application. The cons alternative binds the list's element
// and its tail, which has the list's own type; the nil alternative binds
// nothing.
struct ListConstructorNumbers {
  int32_t cons;
  int32_t nil;
};

ListConstructorNumbers list_constructors_of(const OverloadedListType& type) {
  if (std::holds_alternative<UnboxedList>(type)) return {PD_UnboxedConsSymbol, PD_UnboxedNilSymbol};
  if (std::holds_alternative<UnboxedTailStrictList>(type))
    return {PD_UnboxedTailStrictConsSymbol, PD_UnboxedTailStrictNilSymbol};
  return {PD_OverloadedConsSymbol, PD_OverloadedNilSymbol};
}

// The predefined module holds the list constructors; a constructor's index
// there is its predefined number less that of the first constructor, _Cons.
constexpr int32_t kPredefinedModule = 1;

bool is_predefined_constructor(const Global<DefinedSymbol>& symbol, int32_t predefined) {
  return symbol.glob_module == kPredefinedModule && symbol.glob_object.ds_index == predefined - PD_ConsSymbol;
}

bool applies_predefined_constructor(const App& app, int32_t predefined) {
  const auto* c = std::get_if<SK_Constructor>(&app.app_symbol.symb_kind);
  return c != nullptr && c->global.glob_module == kPredefinedModule &&
         c->global.glob_object == predefined - PD_ConsSymbol;
}

// The argument types of the alternatives, in their order: the element and
// the list for the kind's cons, none for its nil. The constructors are
// told apart by their place among the predefined ones, not by name: a
// module may define constructors of the same names.
std::vector<std::vector<AType>> fresh_overloaded_list_type(AlgebraicAlternativesView alts,
                                                           ListConstructorNumbers constructors, const AType& list) {
  const std::vector<AType>* list_args = nullptr;
  if (const auto* app = std::get_if<TConsVarApp>(list.at_type)) list_args = &app->type_args;
  if (const auto* ta = std::get_if<TA>(list.at_type)) list_args = &ta->type_args;
  if (const auto* tas = std::get_if<TAS>(list.at_type)) list_args = &tas->type_args;
  if (list_args == nullptr || list_args->empty())
    rule_does_not_match("<case expression> [line: 0];75715;711", "type");
  if (alts.empty() || alts.front().ap_symbol.glob_module != kPredefinedModule)
    rule_does_not_match("fresh_overloaded_list_type;508", "type");
  std::vector<std::vector<AType>> types;
  types.reserve(alts.size());
  for (const AlgebraicPattern& alt : alts) {
    if (is_predefined_constructor(alt.ap_symbol, constructors.cons)) {
      types.push_back({list_args->back(), list});
    } else {
      // Only the cons binds variables.
      if (!is_predefined_constructor(alt.ap_symbol, constructors.nil) || !alt.ap_vars.empty())
        internal_error_on_stderr("fresh_overloaded_list_type");
      types.emplace_back();
    }
  }
  return types;
}

// Note [A basic case on a value of its plain basic type]
// A case on a basic value demands the value as its basic type with an
// attribute variable of its own, which only the coercion of the value
// names when the value has no cell of its own to store it at (a guard, an
// application): the case's type keeps the value's type. When the value
// offers that basic type with a plain unique or non-unique attribute, the
// coercion binds nothing and only fixes that variable, and cannot fail,
// as in Note [A literal argument of the plain basic type it is demanded
// as] in type_records.h: it is not filed, and the variable is still
// counted.
std::vector<std::vector<AType>> requirements_of_case_alternatives(RequirementsWalk& w, const Case& kase,
                                                                  const RequirementsResult& pattern,
                                                                  const AType& goal, bool known) {
  if (const auto* alg = std::get_if<AlgebraicPatterns>(&kase.case_guards)) {
    if (alg->patterns.empty()) rule_does_not_match("fresh_symbol_types;506", "type");
    FreshConsTypes fresh = algebraic_case_type(alg->patterns, alg->type, w.ti.ti_common_defs, w.ts, w.arena);
    update_case_variable(kase.case_expr, fresh.fct_arg_types, w.ts.ts_var_heap);
    for (size_t i = 0; i < alg->patterns.size(); ++i) {
      const AlgebraicPattern& alt = alg->patterns[i];
      if (i >= fresh.fct_arg_types.size()) rule_does_not_match("requirements_of_algebraic_patterns;241", "type");
      makeBase(alt.ap_symbol.glob_object.ds_ident, 1, alt.ap_vars, fresh.fct_arg_types[i], w.ts.ts_var_heap);
      requirements_of_alternative(w, alt.ap_expr, alt.ap_position, goal, known);
    }
    const CoercionPosition pos = coercion_position_of_expression(kase.case_expr, w.ts.ts_var_heap);
    store_attribute(pattern.rr_ptr, fresh.fct_result.at_attribute, w.ts.ts_expr_heap);
    prepend(w.reqs.req_attr_coercions, fresh.fct_attr_env);
    add_coercion(w.reqs, fresh.fct_result, pattern.rr_type, pos);
    return std::move(fresh.fct_arg_types);
  }
  if (const auto* basic = std::get_if<BasicPatterns>(&kase.case_guards)) {
    const TypeAttribute attr = fresh_attribute_variable(w.ts);
    // See Note [A basic case on a value of its plain basic type].
    if (!pattern.rr_ptr && is_plain_basic(pattern.rr_type) &&
        std::get<TB>(*pattern.rr_type.at_type).basic_type.index() == basic->type.index()) {
      for (const BasicPattern& alt : basic->patterns)
        requirements_of_alternative(w, alt.bp_expr, alt.bp_position, goal, known);
      return {};
    }
    const Type* type = nullptr;
    if (const auto* s = std::get_if<BT_String>(&basic->type)) {
      type = s->type;
    } else {
      type = w.arena.make<Type>(TB{basic->type});
    }
    const AType basic_type{attr, type};
    for (const BasicPattern& alt : basic->patterns)
      requirements_of_alternative(w, alt.bp_expr, alt.bp_position, goal, known);
    store_attribute(pattern.rr_ptr, basic_type.at_attribute, w.ts.ts_expr_heap);
    add_coercion(w.reqs, basic_type, pattern.rr_type, CoercionPosition(CP_Expression{kase.case_expr}));
    return {};
  }
  // See Note [A case on an overloaded list].
  if (const auto* ol = std::get_if<OverloadedListPatterns>(&kase.case_guards)) {
    const auto* decons = std::get_if<App>(ol->decons);
    if (decons == nullptr) rule_does_not_match("requirements_of_guarded_expressions;240", "type");
    const CoercionPosition pos = coercion_position_of_expression(kase.case_expr, w.ts.ts_var_heap);
    const TempSymbolType fresh = getSymbolType(pos, w.ti, decons->app_symbol, 1, w.ts, w.arena).sta_type;
    const std::vector<std::vector<AType>> arg_types =
        fresh_overloaded_list_type(ol->patterns, list_constructors_of(ol->type), fresh.tst_result);
    for (size_t i = 0; i < ol->patterns.size(); ++i) {
      const AlgebraicPattern& alt = ol->patterns[i];
      makeBase(alt.ap_symbol.glob_object.ds_ident, 1, alt.ap_vars, arg_types[i], w.ts.ts_var_heap);
      requirements_of_alternative(w, alt.ap_expr, alt.ap_position, goal, known);
    }
    store_attribute(pattern.rr_ptr, fresh.tst_result.at_attribute, w.ts.ts_expr_heap);
    record_overloaded_call(w, decons->app_info_ptr, decons->app_symbol, fresh.tst_context);
    prepend(w.reqs.req_attr_coercions, fresh.tst_attr_env);
    add_coercion(w.reqs, fresh.tst_result, pattern.rr_type, pos);
    return arg_types;
  }
  if (const auto* dyn = std::get_if<DynamicPatterns>(&kase.case_guards)) {
    std::vector<std::vector<AType>> used;
    for (const DynamicPattern& alt : dyn->patterns) {
      const auto* info = std::get_if<EI_TempDynamicPattern>(&w.ts.ts_expr_heap.readPtr(alt.dp_type_info_ptr));
      if (info == nullptr) selector_does_not_match();
      const EI_TempDynamicPatternFields typed = *info->fields;
      requirements_of_dynamic_alternative(w, goal, alt, typed);
      used.push_back({typed.temp_type});
    }
    const AType dynamic{TypeAttribute(TA_Multi{}), w.arena.make<Type>(TB{BasicType(BT_Dynamic{})})};
    store_attribute(pattern.rr_ptr, dynamic.at_attribute, w.ts.ts_expr_heap);
    add_coercion(w.reqs, dynamic, pattern.rr_type, CoercionPosition(CP_Expression{kase.case_expr}));
    return used;
  }
  rule_does_not_match("requirements_of_guarded_expressions;240", "type");
}

// The goal is a fresh variable, or, see Note [A case whose every value is
// of the plain basic type it is demanded as], the type the case is known
// to be demanded as; its variables are counted all the same. Inlined in
// both its callers, as it was in the dispatcher before the second came: a
// frame of its own on top of the dispatcher's made every level of nested
// cases take more stack.
[[gnu::always_inline]] inline RequirementsResult requirements_of_case(RequirementsWalk& w, const Case& kase,
                                                                     const AType* known = nullptr) {
  const RequirementsResult pattern = requirements_in(w, kase.case_expr);
  const AType fresh = fresh_attributed_variable(w.ts, w.arena);
  const AType& goal = known != nullptr ? *known : fresh;
  std::vector<std::vector<AType>> cons_types =
      requirements_of_case_alternatives(w, kase, pattern, goal, known != nullptr);
  if (kase.case_default)
    requirements_of_alternative(w, *kase.case_default, kase.case_position, goal, known != nullptr,
                                StoredAttribute::Goal);
  w.ts.ts_expr_heap.editPtr(kase.case_info_ptr)
      .emplace<EI_CaseType>(EI_CaseType{CaseType{pattern.rr_type, goal, std::move(cons_types)}});
  w.reqs.req_case_and_let_infos.push_front(kase.case_info_ptr);
  return {goal, No};
}

// ---------------------------------------------------------------------------
// Lets

// See Note [Bindings of one line share a coercion group].
// The strict bindings come first, then the lazy ones, both read where the
// let holds them.
void requirements_of_binds(RequirementsWalk& w, LetBindsView strict, LetBindsView lazy, std::vector<AType>& types,
                           std::span<const LetVariableUses> looked_at) {
  const size_t n = strict.size() + lazy.size();
  if (types.size() < n) rule_does_not_match("requirements_of_binds;255", "type");
  Position previous = NoPos{};
  TypeCoercions current;
  // Every binding files a coercion but one of Note [A let variable of a
  // plain basic value used only as such an argument], whose group is filed
  // all the same: a group is filed when it holds a binding.
  bool bound = false;
  auto close = [&] {
    if (!bound) return;
    w.reqs.req_type_coercion_groups.push_front(TypeCoercionGroup{std::move(current), previous});
    current = TypeCoercions();
    bound = false;
  };
  for (size_t i = 0; i < n; ++i) {
    const LetBind& b = i < strict.size() ? strict[i] : lazy[i - strict.size()];
    if (!same_position_line(b.lb_position, previous)) close();
    previous = b.lb_position;
    bound = true;
    TypeCoercions outer = std::exchange(w.reqs.req_type_coercions, std::move(current));
    const RequirementsResult r = requirements_in(w, b.lb_src);
    if (!looked_at.empty() && plain_let_variable(looked_at, b, i, r))
      if (auto* cell = std::get_if<VI_Type>(&w.ts.ts_var_heap.editPtr(b.lb_dst.fv_info_ptr))) {
        types[i] = r.rr_type;
        cell->type = r.rr_type;
      }
    store_attribute(r.rr_ptr, types[i].at_attribute, w.ts.ts_expr_heap);
    // A fresh variable is never a plain basic type.
    if (!holds_without_coercion(types[i], r.rr_type))
      add_coercion(w.reqs, types[i], r.rr_type, CoercionPosition(CP_Expression{b.lb_src}));
    current = std::exchange(w.reqs.req_type_coercions, std::move(outer));
  }
  close();
}

RequirementsResult requirements_at_position(RequirementsWalk& w, const Position& pos, const Expression* e,
                                            const AType* known = nullptr) {
  if (pos.is_no_pos()) return known != nullptr ? requirements_of_known_type(w, e, *known) : requirements_in(w, e);
  TypeCoercions outer = std::exchange(w.reqs.req_type_coercions, {});
  RequirementsResult r = known != nullptr ? requirements_of_known_type(w, e, *known) : requirements_in(w, e);
  w.reqs.req_type_coercion_groups.push_front(TypeCoercionGroup{std::move(w.reqs.req_type_coercions), pos});
  w.reqs.req_type_coercions = std::move(outer);
  return r;
}

RequirementsResult requirements_of_let(RequirementsWalk& w, const Let& let, const AType* known = nullptr) {
  const LetBindsView strict(let.let_strict_binds.begin(), let.let_strict_binds.end());
  const LetBindsView lazy(let.let_lazy_binds.begin(), let.let_lazy_binds.end());
  std::vector<AType> types;
  types.reserve(strict.size() + lazy.size());
  // See Note [A let variable of a plain basic value used only as such an
  // argument].
  std::array<LetVariableUses, kLetVariablesLookedAt> uses;
  size_t looked_at = 0;
  for (const LetBindsView binds : {strict, lazy})
    for (const LetBind& b : binds) {
      AType v = fresh_attributed_variable(w.ts, w.arena);
      if (looked_at < uses.size()) uses[looked_at++].var = b.lb_dst.fv_info_ptr;
      w.ts.ts_var_heap.editPtr(b.lb_dst.fv_info_ptr)
          .emplace<VI_Type>(VI_Type{v, generated_variable_info(b.lb_dst.fv_name, b.lb_src)});
      types.push_back(std::move(v));
    }
  if (!look_at_uses_of_let_variables(w, strict, lazy, let.let_expr, std::span(uses.data(), looked_at)))
    looked_at = 0;
  requirements_of_binds(w, strict, lazy, types, std::span<const LetVariableUses>(uses.data(), looked_at));
  RequirementsResult body = requirements_at_position(w, let.let_position, let.let_expr, known);
  w.ts.ts_expr_heap.editPtr(let.let_info_ptr).emplace<EI_LetType>(EI_LetType{std::move(types)});
  w.reqs.req_case_and_let_infos.push_front(let.let_info_ptr);
  return body;
}

// ---------------------------------------------------------------------------
// The dispatcher

RequirementsResult requirements_of_node(RequirementsWalk& w, const Expression* e);

// Bodies nest as deeply as their data (a list denotation of 50,000
// elements is a chain of 50,000 applications), so the walk goes on on a new
// stack segment when this one runs low. A variable occurrence, the most
// frequent node, and a literal are leaves that walk nothing below them: they
// take neither the question nor the dispatcher's frame.
RequirementsResult requirements_in(RequirementsWalk& w, const Expression* e) {
  if (const auto* v = e != nullptr ? std::get_if<Var>(e) : nullptr) {
    // Nearly every variable has a type without quantifiers, read in place.
    if (const auto* t = std::get_if<VI_Type>(&w.ts.ts_var_heap.readPtr(v->var_info_ptr)))
      return {t->type, v->var_expr_ptr};
    return {requirements_of_bound_variable(*v, w.ts, w.arena), v->var_expr_ptr};
  }
  if (const auto* b = e != nullptr ? std::get_if<BasicExpr>(e) : nullptr)
    return {AType{fresh_attribute_variable(w.ts), type_of_basic_value(b->value, w.idents, w.arena)}, No};
  return with_stack_room([&] { return requirements_of_node(w, e); });
}

RequirementsResult requirements_of_node(RequirementsWalk& w, const Expression* e) {
  if (e == nullptr) internal_error_on_stderr("Error in requirements\n");
  if (const auto* v = std::get_if<Var>(e)) return {requirements_of_bound_variable(*v, w.ts, w.arena), v->var_expr_ptr};
  if (const auto* a = std::get_if<App>(e)) return requirements_of_application(w, *a, e);
  if (const auto* a = std::get_if<ExprApp>(e)) return requirements_of_expression_application(w, *a);
  if (const auto* c = get_boxed_if<CaseExpr>(e)) return requirements_of_case(w, *c);
  if (const auto* l = std::get_if<Let>(e)) return requirements_of_let(w, *l);
  if (const auto* s = std::get_if<ExprSelection>(e))
    return requirements_of_selection(w, s->kind, s->expr, s->selections);
  if (const auto* u = std::get_if<Update>(e)) return requirements_of_element_update(w, *u);
  if (const auto* u = std::get_if<RecordUpdate>(e)) return requirements_of_record_update(w, *u);
  if (const auto* d = std::get_if<DynamicExpr>(e)) return requirements_of_dynamic(w, *d);
  if (const auto* t = std::get_if<TupleSelect>(e)) return requirements_of_tuple_select(w, *t);
  if (const auto* b = std::get_if<BasicExpr>(e))
    return {AType{fresh_attribute_variable(w.ts), type_of_basic_value(b->value, w.idents, w.arena)}, No};
  if (const auto* m = std::get_if<MatchExpr>(e)) return requirements_of_match(w, *m);
  if (std::holds_alternative<AnyCodeExpr>(*e) || std::holds_alternative<ABCCodeExpr>(*e))
    return {fresh_attributed_variable(w.ts, w.arena), No};
  File f = File::memory();
  f << e << "\n" << "Error in requirements\n";
  internal_error_on_stderr(f.contents());
}

// See Note [A case whose every value is of the plain basic type it is
// demanded as]: e has been found to offer the plain basic type known, so a
// case or a let on the way to its values takes known as its goal.
RequirementsResult requirements_of_known_type(RequirementsWalk& w, const Expression* e, const AType& known) {
  if (const auto* c = get_boxed_if<CaseExpr>(e))
    return with_stack_room([&] { return requirements_of_case(w, *c, &known); });
  if (const auto* l = std::get_if<Let>(e)) return with_stack_room([&] { return requirements_of_let(w, *l, &known); });
  return requirements_in(w, e);
}

// The requirements of a function's body, demanded as the function's
// result. See Note [A case whose every value is of the plain basic type it
// is demanded as].
RequirementsResult requirements_of_body(const TypeInput& ti, const PredefinedIdents& idents, const Expression* rhs,
                                        const AType& result, Requirements& reqs, TypeState& ts, Arena& arena) {
  RequirementsWalk w{ti, idents, reqs, ts, arena};
  const bool cased = rhs != nullptr && (std::holds_alternative<CaseExpr>(*rhs) || std::holds_alternative<Let>(*rhs));
  if (cased && std::holds_alternative<TA_Multi>(result.at_attribute) && is_plain_basic(result) &&
      offers_known_type(w, rhs, result))
    return requirements_of_known_type(w, rhs, result);
  return requirements_in(w, rhs);
}

}  // namespace

RequirementsResult requirements(const TypeInput& ti, const PredefinedIdents& idents, const Expression* e,
                                Requirements& reqs, TypeState& ts, Arena& arena) {
  RequirementsWalk w{ti, idents, reqs, ts, arena};
  return requirements_in(w, e);
}

// ---------------------------------------------------------------------------
// Positions, argument bases and case variables

CoercionPosition coercion_position_of_expression(const Expression* e, const VarHeap& var_heap) {
  if (const auto* v = std::get_if<Var>(e)) {
    const VarInfo& info = var_heap.readPtr(v->var_info_ptr);
    const VarTypeInfo* viti = nullptr;
    if (const auto* t = std::get_if<VI_Type>(&info)) {
      viti = &*t->type_info;
    } else if (const auto* fa = std::get_if<VI_FAType>(&info)) {
      viti = &fa->fields->type_info;
    } else {
      internal_error_on_stderr("getTypeInfoOfVariable");
    }
    if (const auto* c = std::get_if<VITI_Coercion>(viti)) return *c->position;
    if (const auto* p = std::get_if<VITI_PatternType>(viti))
      if (const auto* c = std::get_if<VITI_Coercion>(&p->fields->previous.get())) return *c->position;
  }
  return CoercionPosition(CP_Expression{e});
}

// The cell's new constructor is made in place: a whole value assigned
// would be made, moved over the old one and destroyed, once for every
// argument and pattern variable. No caller's attribute or type lives in the
// cell it writes.
void set_variable_type(VarInfoPtr p, const TypeAttribute& attr, const Type* type, VarTypeInfo viti, VarHeap& heap) {
  VarInfo& cell = heap.editPtr(p);
  if (const auto* fa = type != nullptr ? std::get_if<TFA>(type) : nullptr) {
    cell.emplace<VI_FAType>(VI_FAType{VI_FATypeFields{fa->vars, AType{attr, fa->type}, std::move(viti)}});
  } else {
    cell.emplace<VI_Type>(VI_Type{AType{attr, type}, std::move(viti)});
  }
}

void makeBase(const Ident& fun, int32_t n, std::span<const FreeVar> vars, const std::vector<AType>& types,
              VarHeap& heap) {
  if (vars.size() != types.size()) rule_does_not_match("makeBase", "type");
  for (size_t i = 0; i < vars.size(); ++i, ++n) {
    VarTypeInfo viti = name_is_generated(vars[i].fv_name.id_name.view())
                           ? VarTypeInfo(VITI_Coercion{CoercionPosition(CP_FunArg{fun, n})})
                           : VarTypeInfo(VITI_Empty{});
    set_variable_type(vars[i].fv_info_ptr, types[i].at_attribute, types[i].at_type, std::move(viti), heap);
  }
}

void update_case_variable(const Expression* e, const std::vector<std::vector<AType>>& types, VarHeap& heap) {
  const auto* v = std::get_if<Var>(e);
  if (v == nullptr || types.size() != 1) return;
  const VarInfo& info = heap.readPtr(v->var_info_ptr);
  if (const auto* t = std::get_if<VI_Type>(&info)) {
    VI_Type updated{t->type, VarTypeInfo(VITI_PatternType{VITI_PatternTypeFields{types[0], Shared<VarTypeInfo>(*t->type_info)}})};
    heap.editPtr(v->var_info_ptr).emplace<VI_Type>(std::move(updated));
  } else if (const auto* fa = std::get_if<VI_FAType>(&info)) {
    const VI_FATypeFields& old = *fa->fields;
    VI_FAType updated{VI_FATypeFields{old.vars, old.type, VarTypeInfo(VITI_PatternType{VITI_PatternTypeFields{types[0], Shared<VarTypeInfo>(old.type_info)}})}};
    heap.editPtr(v->var_info_ptr).emplace<VI_FAType>(std::move(updated));
  } else {
    internal_error_on_stderr("update_case_variable");
  }
}

FreshConsTypes algebraic_case_type(AlgebraicAlternativesView alts, const Global<int32_t>& type,
                                   const std::vector<CommonDefs>& defs, TypeState& ts, Arena& arena) {
  const CommonDefs& module = at(defs, type.glob_module);
  const CheckedTypeDef& td = type_def_of(defs, type);
  bind_fresh_type_vars(td.td_args, ts.ts_next_type_var, ts.ts_type_heaps.th_vars);
  bind_fresh_attr_vars(td.td_attrs, ts.ts_next_attr_var, ts.ts_type_heaps.th_attrs);
  // See Note [The patterns' copies go with typing] in type_patterns.cpp.
  return fresh_symbol_types(alts, module.com_cons_defs, ts.ts_next_type_var, ts.ts_next_attr_var, ts.ts_type_heaps,
                            ts.ts_quantification_checks, arena, ts.ts_instance_copies);
}

// Note [Bindings of one line share a coercion group]
// Local definitions that start on one source line are reported as one
// place: their coercions form one group at the first one's position, and a
// definition on another line (or without a line) closes the group before
// it. A group without coercions is not filed.
bool same_position_line(const Position& a, const Position& b) {
  if (const auto x = a.line_pos())
    if (const auto y = b.line_pos()) return x->line == y->line;
  if (const auto x = a.fun_pos())
    if (const auto y = b.fun_pos()) return x->line == y->line;
  return false;
}

// ---------------------------------------------------------------------------
// Function bodies

// Note [The elements of a list of literals share their type]
// Every Cons and the Nil of a list denotation make an instance of their
// type with a fresh variable for the element: a type node for every
// element of a long list (80 bytes each, kept to the end of the process),
// which unification then binds, one Cons to the next and each to the type
// of the literal at its head. When the list is the whole body of a function
// without a written type that is alone in its component, and its heads are
// literals of one basic type, all those bindings are known before
// unification: nothing but the list reaches the function's fresh result,
// so no coercion of another type meets the elements, and every element is
// the literals' type. So the instances of the list's constructors bind
// their element to that type at once (ts_literal_list_element), and still
// count its number, so that every other variable is numbered as before.
// The coercions then differ only in bindings that could not fail and in
// the chain of variables that unification would have made through the
// list; the solution is the same, and so is what is made of it: the
// lifting meets the one binding that holds the list, the function's
// result, with the same types once the chain is followed, and every
// attribute coercion is read off the substituted types, which are equal.
// A list of strings is left out (a string's type names a type of its own,
// made per literal), and so is a list of one element, which gains nothing.
namespace {

// The type of the literals of a list denotation that `rhs` is and the
// number of its elements, or a null type. Every Cons must name the same
// identifier, which the positions of its coercions name (Note [The
// coercions of a list of literals are kept by number] in
// type_literal_lists.cpp). Apart, as the walk of a body that is one: a
// body seldom is.
[[gnu::noinline]] ListOfLiterals list_of_literals(const Expression* rhs, const PredefinedIdents& idents, Arena& arena) {
  const Type* element = nullptr;
  const Ident* cons = nullptr;
  size_t elements = 0;
  for (const Expression* e = rhs;;) {
    const auto* app = e != nullptr ? std::get_if<App>(e) : nullptr;
    if (app == nullptr) return {};
    const ExprArgsView args = app->app_args;
    if (applies_predefined_constructor(*app, PD_NilSymbol))
      return args.size() == 0 && elements >= 2 ? ListOfLiterals{element, elements} : ListOfLiterals{};
    if (!applies_predefined_constructor(*app, PD_ConsSymbol) || args.size() != 2) return {};
    const Ident& name = app->app_symbol.symb_name;
    if (cons != nullptr && (name.id_info != cons->id_info || name.id_name.view() != cons->id_name.view())) return {};
    cons = &name;
    const auto* head = args[0] != nullptr ? std::get_if<BasicExpr>(args[0]) : nullptr;
    if (head == nullptr || std::holds_alternative<BVS>(head->value)) return {};
    const Type* type = type_of_basic_value(head->value, idents, arena);
    if (element != nullptr && type != element) return {};
    element = type;
    ++elements;
    e = args[1];
  }
}

// The requirements of f's body, made in fr, an empty record: see
// requirements_of_component.
void requirements_of_function_body_in(FunctionRequirements& fr, const TypeInput& ti, const PredefinedIdents& idents,
                                      int32_t f, TypeState& ts, Arena& arena, bool alone) {
  const FunDef& fd = at(ts.ts_fun_defs, f);
  const auto* body = std::get_if<TransformedBody>(&fd.fun_body);
  if (body == nullptr) rule_does_not_match("requirements_of_function_body", "type");
  // Read in place: the requirements read the function types and write
  // none of them.
  const TempSymbolType& tst = type_of(ts.ts_fun_types[static_cast<size_t>(f)]);
  // See Note [Error contexts made in place].
  const IdentPos ip = error_context(fd.fun_symb, fd.fun_pos);
  set_error_admin(ip, ts.ts_error);
  makeBase(fd.fun_symb, 1, body->tb_args, tst.tst_args, ts.ts_var_heap);
  // See Note [The elements of a list of literals share their type].
  const ListOfLiterals list = alone && !fd.fun_type && std::holds_alternative<App>(*body->tb_rhs)
                                  ? list_of_literals(body->tb_rhs, idents, arena)
                                  : ListOfLiterals{};
  // See Note [The coercions of a list of literals are kept by number] in
  // type_literal_lists.cpp: its walk is apart from this file's, so that
  // this one's code is laid out as it was.
  const RequirementsResult r =
      list.element != nullptr ? requirements_of_list_of_literals(ti, idents, body->tb_rhs, list, fr.fr_requirements, ts, arena)
                              : requirements_of_body(ti, idents, body->tb_rhs, tst.tst_result, fr.fr_requirements,
                                                     ts, arena);
  store_attribute(r.rr_ptr, tst.tst_result.at_attribute, ts.ts_expr_heap);
  // See Note [An argument of the plain basic type it is demanded as] and
  // Note [A literal argument of the plain basic type it is demanded as],
  // both in type_records.h.
  if (holds_without_coercion(tst.tst_result, r.rr_type) ||
      literal_holds_without_coercion(tst.tst_result, body->tb_rhs, r.rr_type))
    close_function_requirements(std::nullopt, fd.fun_pos, fr.fr_requirements);
  else
    close_function_requirements(
        TypeCoercion{tst.tst_result, r.rr_type, CoercionPosition(CP_Expression{body->tb_rhs}), true}, fd.fun_pos,
        fr.fr_requirements);
  if (fd.fun_type) fr.fr_context = tst.tst_context;
  fr.fr_fun_index = f;
  fr.fr_location = ip;
}

}  // namespace

FunctionRequirements requirements_of_function_body(const TypeInput& ti, const PredefinedIdents& idents, int32_t f,
                                                   TypeState& ts, Arena& arena, bool alone) {
  FunctionRequirements fr;
  requirements_of_function_body_in(fr, ti, idents, f, ts, arena, alone);
  return fr;
}

std::vector<FunctionRequirements> requirements_of_component(const TypeInput& ti, const PredefinedIdents& idents,
                                                            const std::vector<int32_t>& members, TypeState& ts,
                                                            Arena& arena) {
  std::vector<FunctionRequirements> reqs;
  reqs.reserve(members.size());
  const bool alone = members.size() == 1;
  // Each record is made where it stays: one made apart and moved in was a
  // move of its every list for every function.
  for (int32_t f : members) requirements_of_function_body_in(reqs.emplace_back(), ti, idents, f, ts, arena, alone);
  return reqs;
}

}  // namespace ovc
