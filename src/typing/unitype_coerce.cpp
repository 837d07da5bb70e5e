// Uniqueness in type inference: the expansion of types before they are
// coerced, the coercion of an offered type to a demanded one under a sign,
// the report of a coercion that fails, and the lifting of the substitution.

#include <algorithm>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/Heap.h"
#include "core/StdCompare.h"
#include "core/deepstack.h"
#include "core/general.h"
#include "typesupport/analunitypes.h"
#include "typesupport/typesupport.h"
#include "typing/refmark.h"
#include "typing/type_records.h"
#include "typing/unitype.h"
#include "typing/variable_chains.h"

namespace ovc {

namespace {

const Type* make_type(Arena& arena, Type t) { return arena.make<Type>(std::move(t)); }

const Type* binding_in(const std::vector<const Type*>& subst, int32_t n) {
  const Type* t = at(subst, n);
  return t == nullptr || std::holds_alternative<TE>(*t) ? nullptr : t;
}

const TypeDefInfo& type_def_info(const TypeDefInfos& td_infos, const Global<int32_t>& index) {
  const auto& infos = at(td_infos, index.glob_module);
  return at(infos, index.glob_object);
}

// Note [The kinds of the next definitions asked for ahead]
// The lifting reads the kinds of every definition it meets applied, in the
// order of the functions, which lie near the definitions of the types they
// use (as in Note [The next definitions asked for ahead] in
// typesupport/analunitypes.cpp): at 1,000,000 lines each definition's
// first read waited for its record, and then for its list of kinds. The
// list is asked for as soon as its place is known, and the kinds of the
// two definitions after it in their module's array with it, so that their
// reads find them come.
const std::vector<Kind>& kinds_of_applied(const TypeDefInfos& td_infos, const Global<int32_t>& index) {
  const auto& infos = at(td_infos, index.glob_module);
  const std::vector<Kind>& kinds = at(infos, index.glob_object).tdi_kinds;
  if (!kinds.empty()) fetch_ahead(kinds.data());
  constexpr size_t kAhead = 2;
  const auto object = static_cast<size_t>(index.glob_object);
  for (size_t next = object + 1; next <= object + kAhead && next < infos.size(); ++next)
    fetch_ahead(&infos[next].tdi_kinds);
  return kinds;
}

bool equal_properties(const TypeSymbProperties& a, const TypeSymbProperties& b) {
  return a.tsp_sign.sc_pos_vect == b.tsp_sign.sc_pos_vect && a.tsp_sign.sc_neg_vect == b.tsp_sign.sc_neg_vect &&
         a.tsp_int == b.tsp_int && a.tsp_flag == b.tsp_flag;
}


// The same kind of application as t, of the symbol and arguments given.
const Type* rebuilt_application(const Type* t, TypeSymbIdent symb, std::vector<AType> args, Arena& arena) {
  if (const auto* tas = std::get_if<TAS>(t))
    return make_type(arena, TAS{std::move(symb), std::move(args), tas->type_strictness});
  return make_type(arena, TA{std::move(symb), std::move(args)});
}

// Note [The classification of a higher-kinded argument]
// An argument of arrow kind is itself a type constructor, and how the
// application's own arguments occur depends on how that constructor uses
// its arguments: an application of a constructor to k arguments uses the
// rest as its classification says (shifted past the k given); a coercible
// constructor variable is taken to use them positively and propagating,
// one that is not coercible both ways and not propagating, and anything
// else both ways and propagating. Expansion and lifting classify alike.
std::pair<SignClassification, int32_t> higher_kind_argument_classification(const Type* t,
                                                                           const BitVector& coercible_vars) {
  if (const Application app = application_of(t); app.symb != nullptr) {
    const TypeSymbProperties& p = app.symb->type_prop;
    const int32_t k = static_cast<int32_t>(app.args->size());
    const int32_t shift = k >= 31 ? 31 : k;
    return {SignClassification{p.tsp_sign.sc_pos_vect >> shift, p.tsp_sign.sc_neg_vect >> shift},
            p.tsp_int >> shift};
  }
  if (const auto* v = std::get_if<TempV>(t)) {
    if (bit_is_set(v->number, coercible_vars)) return {SignClassification{-1, 0}, -1};
    return {SignClassification{-1, -1}, 0};
  }
  return {SignClassification{-1, -1}, -1};
}


// The properties of an application of the definition index whose arguments
// give the classifications signs and props, one for each argument of arrow
// kind. See Note [Applications of first order classified once].
TypeSymbProperties application_classification(const Global<int32_t>& index, const std::vector<SignClassification>& signs,
                                              const std::vector<int32_t>& props,
                                              const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars,
                                              TypeDefInfos& td_infos, FirstOrderClassifications* first_order) {
  if (first_order != nullptr && signs.empty() && props.empty())
    return first_order->of(index, common_defs, th_vars, td_infos);
  return typeApplicationClassification(index.glob_object, index.glob_module, signs, props, common_defs, th_vars,
                                       td_infos);
}

// The entry of a definition asked for the first time: made, with room in
// the module's row for all of the module's definitions at once, so that
// the row is not grown one definition at a time. Out of line, so that a
// look-up of an entry already made costs no frame of the classification's
// size.
[[gnu::noinline]] const TypeSymbProperties& first_classification(
    std::vector<std::vector<Optional<TypeSymbProperties>>>& table, const Global<int32_t>& index,
    const std::vector<CommonDefs>& common_defs, TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  const auto module = static_cast<size_t>(index.glob_module);
  const auto object = static_cast<size_t>(index.glob_object);
  if (table.size() <= module) table.resize(module + 1);
  std::vector<Optional<TypeSymbProperties>>& entries = table[module];
  if (entries.size() <= object) {
    const size_t definitions = module < td_infos.size() ? td_infos[module].size() : 0;
    entries.resize(std::max(object + 1, definitions));
  }
  if (!entries[object])
    entries[object] = typeApplicationClassification(index.glob_object, index.glob_module, {}, {}, common_defs,
                                                    th_vars, td_infos);
  return *entries[object];
}

}  // namespace

const TypeSymbProperties& FirstOrderClassifications::first_of(const Global<int32_t>& index,
                                                              const std::vector<CommonDefs>& common_defs,
                                                              TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
  if (index.glob_module < 0 || index.glob_object < 0) index_out_of_range();
  return first_classification(table_, index, common_defs, th_vars, td_infos);
}

namespace {

// ---------------------------------------------------------------------------
// Expansion

// Note [An expansion copies only what changes]
// Most applications an expansion meets come out as they went in: nothing
// in them is bound and their classification stands. Their arguments are
// copied only from the first one that changes on, so that such an
// application costs no list made only to be dropped.

struct Expander {
  const std::vector<CommonDefs>& common_defs;
  const BitVector& coercible_vars;
  const std::vector<const Type*>& subst;
  TypeExpansionState& es;
  Arena& arena;

  std::pair<bool, TypeAttribute> attribute(const TypeAttribute& a) {
    const auto* v = std::get_if<TA_Var>(&a);
    if (v == nullptr) return {false, a};
    const AttrVarInfo& info = es.es_type_heaps.th_attrs.readPtr(v->var().av_info_ptr);
    const auto* bound = std::get_if<AVI_Attr>(&info);
    if (bound == nullptr) internal_error_on_stderr("expand_attribute (unitype)");
    return {true, bound->attribute};
  }

  std::pair<bool, AType> atype(const AType& t) {
    auto [ac, attr] = attribute(t.at_attribute);
    auto [tc, type] = plain(t.at_type);
    if (!ac && !tc) return {false, t};
    return {true, AType{std::move(attr), type}};
  }

  // A type nests as its program makes it (the type of a function of 20,000
  // arguments is a chain of as many arrows), so each level may go on on a
  // new stack segment; see with_stack_room.
  std::pair<bool, const Type*> plain(const Type* t) {
    return with_stack_room([&] { return plain_at_level(t); });
  }

  std::pair<bool, const Type*> plain_at_level(const Type* t) {
    if (const auto* v = std::get_if<TempV>(t)) {
      const Type* u = binding_in(subst, v->number);
      return u == nullptr ? std::pair{false, t} : std::pair{true, u};
    }
    if (const auto* v = std::get_if<TV>(t)) {
      const auto* bound = std::get_if<TVI_Type>(&es.es_type_heaps.th_vars.readPtr(v->tv_info_ptr));
      if (bound == nullptr) selector_does_not_match();
      return {true, bound->type};
    }
    if (const auto* f = std::get_if<TFun>(t)) {
      auto [ac, a] = atype(f->arg_type);
      auto [rc, r] = atype(f->res_type);
      if (!ac && !rc) return {false, t};
      return {true, make_type(arena, TFun{std::move(a), std::move(r)})};
    }
    if (const auto* a1 = std::get_if<TArrow1>(t)) {
      auto [ac, a] = atype(*a1);
      if (!ac) return {false, t};
      return {true, make_type(arena, TArrow1{std::move(a)})};
    }
    if (const Application app = application_of(t); app.symb != nullptr) return application(t, app);
    if (const auto* cva = std::get_if<TConsVarApp>(t)) {
      const auto* cv = std::get_if<TempCV>(&cva->cons_var);
      if (cv == nullptr) return {false, t};
      const Type* bound = binding_in(subst, cv->number);
      // See Note [An expansion copies only what changes].
      std::optional<std::vector<AType>> args = map_changed(cva->type_args, [&](const AType& a) {
        auto [c, e] = atype(a);
        return c ? std::optional<AType>(std::move(e)) : std::nullopt;
      });
      if (bound == nullptr && !args) return {false, t};
      const Type* head = bound != nullptr ? bound : make_type(arena, TempV{cv->number});
      return apply_substituted_head(t, head, args ? std::move(*args) : cva->type_args);
    }
    return {false, t};
  }

  std::pair<bool, const Type*> application(const Type* t, const Application& app) {
    const std::vector<Kind>& kinds = type_def_info(es.es_td_infos, app.symb->type_index).tdi_kinds;
    if (kinds.size() < app.args->size()) rule_does_not_match("expand_type_list", "unitype");
    std::vector<SignClassification> signs;
    std::vector<int32_t> props;
    size_t i = 0;
    // See Note [An expansion copies only what changes].
    std::optional<std::vector<AType>> args = map_changed(*app.args, [&](const AType& a) {
      auto [c, e] = atype(a);
      if (is_arrow_kind(kinds[i++])) {
        const auto [sc, prop] = higher_kind_argument_classification(e.at_type, coercible_vars);
        signs.push_back(sc);
        props.push_back(prop);
      }
      return c ? std::optional<AType>(std::move(e)) : std::nullopt;
    });
    const TypeSymbProperties props_now = application_classification(
        app.symb->type_index, signs, props, common_defs, es.es_type_heaps.th_vars, es.es_td_infos, es.es_first_order);
    const bool same = equal_properties(props_now, app.symb->type_prop);
    if (!args && same) return {false, t};
    TypeSymbIdent symb = *app.symb;
    if (!same) symb.type_prop = props_now;
    return {true, rebuilt_application(t, std::move(symb), args ? std::move(*args) : *app.args, arena)};
  }

  std::pair<bool, const Type*> apply_substituted_head(const Type* t, const Type* head, std::vector<AType> args) {
    if (const Application app = application_of(head); app.symb != nullptr) {
      TypeSymbIdent symb = *app.symb;
      symb.type_arity += static_cast<int32_t>(args.size());
      std::vector<AType> all = *app.args;
      all.insert(all.end(), args.begin(), args.end());
      return {true, rebuilt_application(head, std::move(symb), std::move(all), arena)};
    }
    if (const auto* v = std::get_if<TempV>(head))
      return {true, make_type(arena, TConsVarApp{ConsVariable(TempCV{v->number}), std::move(args)})};
    if (const auto* v = std::get_if<TempQV>(head))
      return {true, make_type(arena, TConsVarApp{ConsVariable(TempQCV{v->number}), std::move(args)})};
    if (const auto* cva = std::get_if<TConsVarApp>(head)) {
      std::vector<AType> all = cva->type_args;
      all.insert(all.end(), args.begin(), args.end());
      return {true, make_type(arena, TConsVarApp{cva->cons_var, std::move(all)})};
    }
    if (std::holds_alternative<TArrow>(*head)) {
      if (args.size() == 1) return {true, make_type(arena, TArrow1{args[0]})};
      if (args.size() == 2) return {true, make_type(arena, TFun{args[0], args[1]})};
      return {false, t};
    }
    if (const auto* a1 = std::get_if<TArrow1>(head)) {
      if (args.size() == 1) return {true, make_type(arena, TFun{*a1, args[0]})};
      return {false, t};
    }
    rule_does_not_match("<case expression> [line: 0];51515;139", "unitype");
  }
};

}  // namespace

std::pair<bool, AType> expand_synonyms_in_type(const std::vector<CommonDefs>& common_defs,
                                               const BitVector& coercible_vars, const AType& type,
                                               const std::vector<const Type*>& subst, TypeExpansionState& es,
                                               Arena& arena) {
  Expander e{common_defs, coercible_vars, subst, es, arena};
  return e.atype(type);
}

std::pair<bool, const Type*> try_expand_type_synonym(const std::vector<CommonDefs>& common_defs,
                                                     const BitVector& coercible_vars, const Type* type,
                                                     const TypeAttribute& attr, TypeHeaps& heaps,
                                                     TypeDefInfos& td_infos, Arena& arena) {
  const Application app = application_of(type);
  if (app.symb == nullptr) return {false, type};
  const Global<int32_t>& index = app.symb->type_index;
  const CheckedTypeDef& td = type_def_of(common_defs, index);
  const auto* syn = std::get_if<SynType>(&td.td_rhs);
  if (syn == nullptr) return {false, type};
  fold_st2(td.td_attribute, attr, td.td_args, *app.args, heaps);
  // A synonym's right-hand side holds no temporary variables.
  const std::vector<const Type*> no_subst;
  TypeExpansionState es{heaps, td_infos};
  Expander e{common_defs, coercible_vars, no_subst, es, arena};
  const Type* expanded = e.plain(syn->at_type).second;
  clear_type_def_arg_infos(td.td_attribute, td.td_args, heaps);
  return {true, expanded};
}

// ---------------------------------------------------------------------------
// Coercion of attributes

namespace {

bool is_unique_var(int32_t u, const Coercions& c) { return isUniqueCoercionAt(c.coer_demanded, u); }
bool is_non_unique_var(int32_t u, const Coercions& c) { return isNonUniqueCoercionAt(c.coer_offered, u); }

// Records u <= v (u offered where v is demanded). The tests before the
// insertion keep markers out of both slots.
bool new_attribute_inequality(int32_t u, int32_t v, Coercions& c) {
  if (is_non_unique_var(u, c)) {
    if (is_unique_var(v, c)) return false;
    makeNonUnique(v, c);
    return true;
  }
  if (is_unique_var(v, c)) {
    makeUnique(u, c);
    return true;
  }
  if (is_non_unique_var(v, c) || is_unique_var(u, c)) return true;
  add_attribute_coercion(u, v, c);
  return true;
}

}  // namespace

bool coerceAttributes(const TypeAttribute& off, const TypeAttribute& dem, Sign sign, Coercions& c) {
  if (std::holds_alternative<TA_PA_BUG>(off) || std::holds_alternative<TA_PA_BUG>(dem))
    internal_error_on_stderr("coerceAttributes TA_PA_BUG");
  const bool pos = sign.sign_positive, neg = sign.sign_negative;
  const bool off_unique = std::holds_alternative<TA_Unique>(off), dem_unique = std::holds_alternative<TA_Unique>(dem);
  const bool off_multi = std::holds_alternative<TA_Multi>(off), dem_multi = std::holds_alternative<TA_Multi>(dem);
  const auto* off_var = std::get_if<TA_TempVar>(&off);
  const auto* dem_var = std::get_if<TA_TempVar>(&dem);
  if (off_unique && !neg) return true;
  if (dem_unique && !pos) return true;
  if (dem_multi && !neg) return true;
  if (off_multi && !pos) return true;
  if (off_var != nullptr && !neg && is_unique_var(off_var->number, c)) return true;
  if (dem_var != nullptr && !pos && is_unique_var(dem_var->number, c)) return true;
  if (dem_var != nullptr) {
    const int32_t v = dem_var->number;
    if (off_var != nullptr) {
      const int32_t u = off_var->number;
      if (u == v) return true;
      if (pos && neg) return new_attribute_inequality(u, v, c) && new_attribute_inequality(v, u, c);
      if (pos) return new_attribute_inequality(u, v, c);
      if (neg) return new_attribute_inequality(v, u, c);
      return true;
    }
    if (off_unique) {
      if (is_non_unique_var(v, c)) return false;
      makeUnique(v, c);
      return true;
    }
    if (off_multi) {
      if (is_unique_var(v, c)) return false;
      makeNonUnique(v, c);
      return true;
    }
    return true;
  }
  if (dem_unique) {
    if (off_var != nullptr) {
      if (is_non_unique_var(off_var->number, c)) return false;
      makeUnique(off_var->number, c);
      return true;
    }
    return !off_multi;
  }
  if (dem_multi) {
    if (off_var != nullptr) {
      if (is_unique_var(off_var->number, c)) return false;
      makeNonUnique(off_var->number, c);
      return true;
    }
    return !off_unique;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Coercion of types

namespace {

// Note [The position of a failed coercion]
// A failed coercion is reported at the place where it failed, as the steps
// from that place up to the top (the innermost first). The coercer keeps
// the steps from the top down to the place it is at on one stack, pushed
// and popped as it goes down and up, and makes the position only when a
// coercion fails: a position per level, made anew from the one above it,
// would take memory and time square in the depth of the type (a function
// of 20,000 arguments, a synonym of a list of a synonym ... 20,000 deep).
struct Coercer {
  const std::vector<CommonDefs>& common_defs;
  const BitVector& coercible_vars;
  CoercionState& cs;
  Arena& arena;
  // Where the coercion of the whole types stands, the innermost step first.
  const TypePosition& top;
  // The steps from the top to the place being coerced, the outermost first;
  // empty between coercions.
  std::vector<int32_t>& steps;

  // See Note [The position of a failed coercion].
  TypePosition failed_here() const {
    TypePosition p(steps.rbegin(), steps.rend());
    p.insert(p.end(), top.begin(), top.end());
    return p;
  }

  Optional<TypePosition> types_at(int32_t n, Sign sign, const AType& off, const AType& dem) {
    steps.push_back(n);
    Optional<TypePosition> p = types(sign, off, dem);
    steps.pop_back();
    return p;
  }

  Optional<TypePosition> types(Sign sign, const AType& off, const AType& dem) {
    const Sign top_sign = top_attribute_sign(sign, off.at_type, coercible_vars);
    if (!coerceAttributes(off.at_attribute, dem.at_attribute, top_sign, cs.crc_coercions)) return failed_here();
    if (Optional<TypePosition> deeper = structures(sign, off, off.at_type, dem, dem.at_type)) return deeper;
    const bool offered_ok = propagation(off.at_attribute, off.at_type);
    const bool demanded_ok = propagation(dem.at_attribute, dem.at_type);
    if (offered_ok && demanded_ok) return No;
    return failed_here();
  }

  // Types nest as deeply as their programs make them, and a chain of
  // synonyms is expanded one synonym a level, so each level may go on on a
  // new stack segment; see with_stack_room.
  Optional<TypePosition> structures(Sign sign, const AType& off, const Type* t1, const AType& dem, const Type* t2) {
    return with_stack_room([&] { return structures_at_level(sign, off, t1, dem, t2); });
  }

  Optional<TypePosition> structures_at_level(Sign sign, const AType& off, const Type* t1, const AType& dem,
                                             const Type* t2) {
    const Application a1 = application_of(t1);
    const Application a2 = application_of(t2);
    if (a1.symb != nullptr && a2.symb != nullptr) {
      const Global<int32_t>& i1 = a1.symb->type_index;
      const Global<int32_t>& i2 = a2.symb->type_index;
      if (i1.glob_module == i2.glob_module && i1.glob_object == i2.glob_object)
        return arg_types(sign, a1.symb->type_prop.tsp_sign, *a1.args, *a2.args);
      auto [s1, e1] = synonym(t1, off.at_attribute);
      auto [s2, e2] = synonym(t2, dem.at_attribute);
      // Two different constructors neither of which is a synonym cannot
      // have been unified; nothing is coerced below them.
      if (!s1 && !s2) return No;
      return structures(sign, off, e1, dem, e2);
    }
    if (a1.symb != nullptr) {
      auto [s1, e1] = synonym(t1, off.at_attribute);
      return s1 ? structures(sign, off, e1, dem, t2) : No;
    }
    if (a2.symb != nullptr) {
      auto [s2, e2] = synonym(t2, dem.at_attribute);
      return s2 ? structures(sign, off, t1, dem, e2) : No;
    }
    if (const auto* f1 = std::get_if<TFun>(t1)) {
      const auto* f2 = std::get_if<TFun>(t2);
      if (f2 == nullptr) return No;
      if (auto p = types_at(0, multiply_signs(kNegativeSign, sign), f1->arg_type, f2->arg_type)) return p;
      return types_at(1, sign, f1->res_type, f2->res_type);
    }
    if (const auto* x1 = std::get_if<TArrow1>(t1)) {
      const auto* x2 = std::get_if<TArrow1>(t2);
      if (x2 == nullptr) return No;
      return types_at(0, multiply_signs(kNegativeSign, sign), *x1, *x2);
    }
    if (const auto* c1 = std::get_if<TConsVarApp>(t1)) {
      const auto* c2 = std::get_if<TConsVarApp>(t2);
      if (c2 == nullptr) return No;
      const auto* cv = std::get_if<TempCV>(&c1->cons_var);
      const Sign arg_sign = cv != nullptr && bit_is_set(cv->number, coercible_vars) ? sign : kBothWaysSign;
      return type_list(arg_sign, c1->type_args, c2->type_args);
    }
    return No;
  }

  std::pair<bool, const Type*> synonym(const Type* t, const TypeAttribute& attr) {
    return try_expand_type_synonym(common_defs, coercible_vars, t, attr, cs.crc_type_heaps, cs.crc_td_infos, arena);
  }

  Optional<TypePosition> arg_types(Sign sign, SignClassification sc, const std::vector<AType>& l1,
                                   const std::vector<AType>& l2) {
    if (l1.size() != l2.size()) rule_does_not_match("coercions_of_arg_types;110", "unitype");
    for (size_t n = 0; n < l1.size(); ++n) {
      const Sign arg_sign = multiply_signs(sign, sign_class_bits(static_cast<int32_t>(n), sc));
      if (auto p = types_at(static_cast<int32_t>(n), arg_sign, l1[n], l2[n])) return p;
    }
    return No;
  }

  Optional<TypePosition> type_list(Sign sign, const std::vector<AType>& l1, const std::vector<AType>& l2) {
    if (l1.size() != l2.size()) rule_does_not_match("coercions_of_type_list;111", "unitype");
    for (size_t n = 0; n < l1.size(); ++n)
      if (auto p = types_at(static_cast<int32_t>(n), sign, l1[n], l2[n])) return p;
    return No;
  }

  // The attribute of the whole must not be more unique than the attribute of
  // each argument through which uniqueness propagates.
  bool propagation(const TypeAttribute& attr, const Type* t) {
    if (const Application app = application_of(t); app.symb != nullptr) {
      int32_t bits = app.symb->type_prop.tsp_int;
      for (const AType& a : *app.args) {
        if ((bits & 1) != 0 && !coerceAttributes(attr, a.at_attribute, kPositiveSign, cs.crc_coercions))
          return false;
        bits >>= 1;
        if (bits == 0) break;
      }
      return true;
    }
    if (const auto* cva = std::get_if<TConsVarApp>(t)) {
      const auto* cv = std::get_if<TempCV>(&cva->cons_var);
      if (cv == nullptr || !bit_is_set(cv->number, coercible_vars)) return true;
      for (const AType& a : cva->type_args)
        if (!coerceAttributes(attr, a.at_attribute, kPositiveSign, cs.crc_coercions)) return false;
    }
    return true;
  }
};

}  // namespace

Optional<TypePosition> coerce_types(Sign sign, const std::vector<CommonDefs>& common_defs,
                                    const BitVector& coercible_vars, const TypePosition& pos, const AType& offered,
                                    const AType& demanded, CoercionState& cs, Arena& arena) {
  std::vector<int32_t> steps;
  Coercer c{common_defs, coercible_vars, cs, arena, pos, steps};
  return c.types(sign, offered, demanded);
}

namespace {

// Note [A coercion of two plain types]
// Most coercions of a body are between basic types and type variables (an
// Int argument, the type of a variable): their expansion changes at most
// the top type, a variable's binding, and their coercion is that of their
// top attributes alone, with no structure below and nothing propagated
// through. Such a coercion is done at once, without the expansion and the
// walk that a structured type needs; it records the same attribute
// coercions and fails, or not, as the walk would, with the same place and
// expanded type. A bound attribute variable is left to the walk.

// What the expansion makes of a type that is plain (a basic type or a type
// variable, also through its binding), or null for any other type.
const Type* plain_expansion(const Type* t, const std::vector<const Type*>& subst) {
  auto plain = [](const Type* u) {
    return std::holds_alternative<TB>(*u) || std::holds_alternative<TempV>(*u) || std::holds_alternative<TempQV>(*u);
  };
  if (const auto* v = std::get_if<TempV>(t)) {
    const Type* u = binding_in(subst, v->number);
    if (u == nullptr) return t;
    return plain(u) ? u : nullptr;
  }
  return plain(t) ? t : nullptr;
}

// Note [A coercion of two constants of one type]
// Next to the plain types, a body coerces most often an application of a
// type of no arguments to one of the same type (a record or an enumeration
// passed on). Its expansion changes nothing when the application's
// properties stand as classified, and the walk then coerces the top
// attributes alone: the two constructors are the same (a synonym is not
// expanded then), with no arguments below them and none to propagate
// through. Such a coercion is done at once, as a plain one is (see Note [A
// coercion of two plain types]), with the same attribute coercions and the
// same failure, at the top and with the offered type as it was. The
// properties are classified as the expansion classifies them, the offered
// type's first, so that the tables of classifications are filled as
// before; an application whose properties changed, or two of different
// types, are left to the walk.

// application_classification of an application without arguments of
// arrow kind, read from the table where there is one without lists of
// classifications made and dropped for the call.
TypeSymbProperties first_order_classification(const Global<int32_t>& index, AttributeCoercionContext& cc) {
  if (cc.first_order != nullptr) return cc.first_order->of(index, cc.common_defs, cc.heaps.th_vars, cc.td_infos);
  return typeApplicationClassification(index.glob_object, index.glob_module, {}, {}, cc.common_defs, cc.heaps.th_vars,
                                       cc.td_infos);
}

// The symbol of t when it is an application of no arguments whose
// properties stand as the expansion classifies them, null otherwise.
const TypeSymbIdent* constant_application(const Type* t, AttributeCoercionContext& cc) {
  const Application app = application_of(t);
  if (app.symb == nullptr || !app.args->empty()) return nullptr;
  return equal_properties(first_order_classification(app.symb->type_index, cc), app.symb->type_prop) ? app.symb
                                                                                                   : nullptr;
}

// Note [A coercion of two applications of plain arguments]
// The next most frequent coercion is of two applications of one type to
// arguments that are plain (a basic type or a type variable, also through
// its binding) with constant or temporary attributes, or to none: a tree
// of integers passed on, a record met through a variable. The walk expands both (an application with the bound
// arguments and the properties classified anew, which the written symbol
// often lacks) and goes one level down; done here, it coerces the same
// attributes in the same order under the classified properties: the top
// ones under the top sign, each argument's under its sign (a plain type
// has nothing below it and nothing to propagate), then the propagation of
// the offered and of the demanded application, both. A failure names the
// same place and the offered type as the expansion makes it, built only
// then. The classification is asked as in Note [A coercion of two
// constants of one type]; anything else (an argument of arrow kind or of
// a variable attribute, a deeper argument) is left to the walk. A type
// variable bound to such an application is coerced so too, as the walk
// meets it: its binding unexpanded.

// What the expansion makes of an argument of a plain application: the
// binding of a bound variable, the type itself otherwise.
const Type* bound_argument(const Type* t, const std::vector<const Type*>& subst) {
  if (const auto* v = std::get_if<TempV>(t))
    if (const Type* u = binding_in(subst, v->number)) return u;
  return t;
}

bool is_plain(const Type* t) {
  return t != nullptr &&
         (std::holds_alternative<TB>(*t) || std::holds_alternative<TempV>(*t) || std::holds_alternative<TempQV>(*t));
}

// A variable bound to an application expands to its binding as it stands:
// neither its arguments nor its properties are looked at again, and the
// walk reads them so.
struct PlainApplication {
  Application app;
  // As the expansion classifies them, or the binding's own.
  TypeSymbProperties props;
  // The binding of the variable t, or null for an application t.
  const Type* binding = nullptr;

  // What the walk meets as the argument's type.
  const Type* argument(const AType& a, const std::vector<const Type*>& subst) const {
    return binding != nullptr ? a.at_type : bound_argument(a.at_type, subst);
  }
};

// The application t, or the one a variable t is bound to, with its
// properties when its arguments are plain with attributes that are not
// variables, of kinds that are no arrows; nothing otherwise. The
// classification is asked last.
Optional<PlainApplication> plain_argument_application(const Type* t, AttributeCoercionContext& cc) {
  const Type* binding = nullptr;
  if (t != nullptr)
    if (const auto* v = std::get_if<TempV>(t)) binding = binding_in(cc.subst, v->number);
  const Application app = application_of(binding != nullptr ? binding : t);
  if (app.symb == nullptr) return No;
  const std::vector<Kind>& kinds = type_def_info(cc.td_infos, app.symb->type_index).tdi_kinds;
  if (kinds.size() < app.args->size()) return No;
  PlainApplication p{app, app.symb->type_prop, binding};
  for (size_t i = 0; i < app.args->size(); ++i) {
    const AType& a = (*app.args)[i];
    if (is_arrow_kind(kinds[i]) || std::holds_alternative<TA_Var>(a.at_attribute) || !is_plain(p.argument(a, cc.subst)))
      return No;
  }
  if (binding == nullptr) p.props = first_order_classification(app.symb->type_index, cc);
  return p;
}

// The expansion of a plain-argument application, as Expander::application
// makes it: t itself when no argument is bound and the properties stand;
// the binding of a variable.
const Type* expanded_plain_application(const Type* t, const PlainApplication& p, AttributeCoercionContext& cc) {
  if (p.binding != nullptr) return p.binding;
  bool bound = false;
  for (const AType& a : *p.app.args) bound = bound || bound_argument(a.at_type, cc.subst) != a.at_type;
  const bool same = equal_properties(p.props, p.app.symb->type_prop);
  if (!bound && same) return t;
  TypeSymbIdent symb = *p.app.symb;
  if (!same) symb.type_prop = p.props;
  std::vector<AType> args;
  args.reserve(p.app.args->size());
  for (const AType& a : *p.app.args) args.push_back(AType{a.at_attribute, bound_argument(a.at_type, cc.subst)});
  return rebuilt_application(t, std::move(symb), std::move(args), cc.arena);
}

// See Note [A coercion of two applications of plain arguments].
bool propagates_to_arguments(const TypeAttribute& attr, const PlainApplication& p, Coercions& coercions) {
  int32_t bits = p.props.tsp_int;
  for (const AType& a : *p.app.args) {
    if ((bits & 1) != 0 && !coerceAttributes(attr, a.at_attribute, kPositiveSign, coercions)) return false;
    bits >>= 1;
    if (bits == 0) break;
  }
  return true;
}

Optional<CoercionFailure> coerce_plain_argument_applications(const AType& offered, const PlainApplication& off,
                                                             const AType& demanded, const PlainApplication& dem,
                                                             bool coercible, AttributeCoercionContext& cc) {
  auto failure = [&](TypePosition p) {
    return CoercionFailure{std::move(p),
                           AType{offered.at_attribute, expanded_plain_application(offered.at_type, off, cc)}};
  };
  const Sign sign = coercible ? kPositiveSign : kBothWaysSign;
  // top_attribute_sign of the expanded application.
  const Sign top = off.props.tsp_coercible() ? sign : kBothWaysSign;
  if (!coerceAttributes(offered.at_attribute, demanded.at_attribute, top, cc.coercions)) return failure({});
  for (size_t n = 0; n < off.app.args->size(); ++n) {
    const auto k = static_cast<int32_t>(n);
    const AType& a = (*off.app.args)[n];
    const Sign arg_sign = multiply_signs(sign, sign_class_bits(k, off.props.tsp_sign));
    const Sign arg_top = top_attribute_sign(arg_sign, off.argument(a, cc.subst), cc.coercible_vars);
    if (!coerceAttributes(a.at_attribute, (*dem.app.args)[n].at_attribute, arg_top, cc.coercions))
      return failure({k});
  }
  const bool offered_ok = propagates_to_arguments(offered.at_attribute, off, cc.coercions);
  const bool demanded_ok = propagates_to_arguments(demanded.at_attribute, dem, cc.coercions);
  if (offered_ok && demanded_ok) return No;
  return failure({});
}

}  // namespace

Optional<CoercionFailure> determine_attribute_coercions(const AType& offered, const AType& demanded, bool coercible,
                                                        AttributeCoercionContext& cc) {
  // See Note [A coercion of two plain types].
  if (!std::holds_alternative<TA_Var>(offered.at_attribute) && !std::holds_alternative<TA_Var>(demanded.at_attribute))
    if (const Type* off_type = plain_expansion(offered.at_type, cc.subst))
      if (plain_expansion(demanded.at_type, cc.subst) != nullptr) {
        // top_attribute_sign of a plain type: a basic type keeps the sign,
        // a variable is coerced both ways.
        const Sign top = std::holds_alternative<TB>(*off_type) ? (coercible ? kPositiveSign : kBothWaysSign)
                                                                : kBothWaysSign;
        if (coerceAttributes(offered.at_attribute, demanded.at_attribute, top, cc.coercions)) return No;
        return CoercionFailure{TypePosition{}, AType{offered.at_attribute, off_type}};
      }
  // See Note [A coercion of two constants of one type].
  if (!std::holds_alternative<TA_Var>(offered.at_attribute) && !std::holds_alternative<TA_Var>(demanded.at_attribute))
    if (const TypeSymbIdent* off_symb = constant_application(offered.at_type, cc))
      if (const TypeSymbIdent* dem_symb = constant_application(demanded.at_type, cc);
          dem_symb != nullptr && *off_symb == *dem_symb) {
        const Sign top =
            top_attribute_sign(coercible ? kPositiveSign : kBothWaysSign, offered.at_type, cc.coercible_vars);
        if (coerceAttributes(offered.at_attribute, demanded.at_attribute, top, cc.coercions)) return No;
        return CoercionFailure{TypePosition{}, offered};
      }
  // See Note [A coercion of two applications of plain arguments].
  if (!std::holds_alternative<TA_Var>(offered.at_attribute) && !std::holds_alternative<TA_Var>(demanded.at_attribute))
    if (const Optional<PlainApplication> off = plain_argument_application(offered.at_type, cc))
      if (const Optional<PlainApplication> dem = plain_argument_application(demanded.at_type, cc);
          dem && *off->app.symb == *dem->app.symb && off->app.args->size() == dem->app.args->size())
        return coerce_plain_argument_applications(offered, *off, demanded, *dem, coercible, cc);
  const std::vector<CommonDefs>& common_defs = cc.common_defs;
  const BitVector& coercible_vars = cc.coercible_vars;
  TypeHeaps& heaps = cc.heaps;
  TypeDefInfos& td_infos = cc.td_infos;
  Arena& arena = cc.arena;
  TypeExpansionState es{heaps, td_infos, cc.first_order};
  const AType off = expand_synonyms_in_type(common_defs, coercible_vars, offered, cc.subst, es, arena).second;
  const AType dem = expand_synonyms_in_type(common_defs, coercible_vars, demanded, cc.subst, es, arena).second;
  CoercionState cs{heaps, cc.coercions, td_infos};
  const TypePosition top;
  Coercer c{common_defs, coercible_vars, cs, arena, top, cc.steps_room};
  Optional<TypePosition> failed = c.types(coercible ? kPositiveSign : kBothWaysSign, off, dem);
  if (!failed) return No;
  return CoercionFailure{std::move(*failed), off};
}

void report_coercion_failure(const Optional<CoercionFailure>& failure, const Coercions& coercions,
                             const CoercionPosition& position, ErrorAdmin& error) {
  if (!failure) return;
  // The message shows the attributes as they stand now. It is written
  // before typing goes on, so it reads the store itself: a copy, which
  // duplicates every set, would cost the size of the store per error.
  const Coercions& shown = coercions;
  errorHeading("Uniqueness error", error);
  write_quoted_position(position, error.ea_file);
  error.ea_file << "attribute at indicated position could not be coerced ";
  TypePosition from_top(failure->cf_position.rbegin(), failure->cf_position.rend());
  write_formatted_type(error.ea_file, Format{cMarkAttribute, FormMark{std::move(from_top), &shown}},
                       failure->cf_offered, OptionalBeautifulizer(initialTypeVarBeautifulizer()));
  error.ea_file << "\n";
}

// ---------------------------------------------------------------------------
// Lifting of the substitution

namespace {

// See the table of variable-like types in Note [Fresh attributes of lifted
// bindings].
bool variable_like(const Type* t, const BitVector& coercible_vars) {
  if (std::holds_alternative<TempV>(*t) || std::holds_alternative<TempQV>(*t) || std::holds_alternative<TFun>(*t) ||
      std::holds_alternative<TArrow>(*t) || std::holds_alternative<TArrow1>(*t))
    return true;
  if (const auto* cva = std::get_if<TConsVarApp>(t)) {
    const auto* cv = std::get_if<TempCV>(&cva->cons_var);
    return cv == nullptr || !bit_is_set(cv->number, coercible_vars);
  }
  return false;
}

// A node made in the pool: one that owns a list is one the pool destroys
// when it lets go.
template <class Term>
[[gnu::always_inline]] inline const Type* pool_node(InstanceCopies& pool, Term&& term) {
  using T = std::decay_t<Term>;
  bool owner = !std::is_trivially_destructible_v<T>;
  if constexpr (std::is_same_v<T, TA> || std::is_same_v<T, TAS>) owner = term.type_args.capacity() != 0;
  return new (pool.room(owner)) Type(std::forward<Term>(term));
}

// Note [Lifted bindings go with the component]
// A derived generic of a type of n constructors lifts about 6n^2
// attributed nodes (Note [Fresh attributes of lifted bindings]), and in the
// module's arena they stayed, with their argument lists and the arena's
// finalizers, to the end of the compilation: at 400 constructors 85 MB of
// the 103 MB still held when typing ended, and 11 MB of the peak. Their
// readers are the steps of the component, as those of the copies of
// instances are (the coercions, the partition, the tidy-up and the rewrite
// of the bodies), and the tidy-up makes anew every type the component hands on,
// keeping only basic types, TArrow and TV, none of which the lifting makes.
// So the nodes go into the pool of the copies of instances and are let go
// of with them when the component ends (Note [A component's copies of
// instances go with it] in type_fresh.cpp). The numbering is untouched:
// only where a node lies changes.
//
// Note [A large component lets go of its lifted bindings before its partition]
// The lifted nodes of a large component stayed through its partition,
// which sets the component's peak, for the tidy-up alone: the partition
// reads the store, and of the types the tidy-up reads (the members'
// substituted types and their case and let types) only a few are lifted
// bindings, most of them the parts of the members' results. So a
// component whose substitution goes before its partition (Note [Case and
// let types are tidied through the substitution] in type_component.cpp),
// which applies nothing overloaded (so that it keeps no records, contexts
// or dictionaries, Note [A component that applies nothing overloaded] in
// type_loops.cpp) and whose members hold no dynamics (whose rewriting
// would read types of their own) lifts into a pool of its own. Once its
// coercions are solved and its function types made unique, the types the
// tidy-up reads are copied into the pool of the copies of instances, and
// the lifted nodes go before the partition starts: at 400 constructors of
// a derived generic, 74 MB of the 150 that lay under it. The copy keeps
// the kinds, symbols and attributes of every node, so the tidy-up reads
// the same types; it goes with the component, as the lifted nodes would
// have (see above). Only the nodes of kinds the lifting never makes (a
// basic type, a type variable of either kind, TArrow) are shared, so no
// node of the lifting's survives.
//
// Note [Fresh attributes of lifted bindings]
// After unification a binding's attributes are those of whichever type
// happened to be bound first; they say nothing about the place the binding
// stands in. Lifting gives every attributed type inside a binding a fresh
// attribute variable, inner ones first and arguments from left to right,
// so that the coercion of the bodies' types decides each attribute. A
// variable-like type (a type variable, a function type, an application of a
// constructor variable that is not coercible) keeps its attribute: such a
// type is coerced both ways anyway, and its attribute is that of the
// variable. A part that does not change is returned as it was, so a synonym
// expanded on the way survives only where something changed above it.
struct BindingCounts;

struct Lifter {
  const BitVector& coercible_vars;
  const std::vector<CommonDefs>& common_defs;
  Substitution& subst;
  TypeHeaps& heaps;
  TypeDefInfos& td_infos;
  int32_t next_attr;
  Arena& arena;
  FirstOrderClassifications* first_order;
  // See Note [Lifted bindings go with the component].
  InstanceCopies* pool;
  // Whether an application of a bound constructor variable was met: see
  // Note [A large component lifts its bindings where they are read].
  bool bound_head_met = false;
  // When only counting: see Note [A large component lifts its bindings
  // where they are read].
  BindingCounts* counting = nullptr;

  template <class Term>
  const Type* node(Term&& term) {
    if (pool == nullptr) return arena.make<Type>(std::forward<Term>(term));
    return pool_node(*pool, std::forward<Term>(term));
  }

  // A stand-in for the lifted binding of a bound variable, its attributes
  // counted; see BindingCounts.
  const Type* counted_binding(int32_t v);

  // As rebuilt_application, into the lifting's room.
  const Type* rebuilt(const Type* t, TypeSymbIdent symb, std::vector<AType> args) {
    if (const auto* tas = std::get_if<TAS>(t)) return node(TAS{std::move(symb), std::move(args), tas->type_strictness});
    return node(TA{std::move(symb), std::move(args)});
  }

  // The lifted type and whether it changed; when it did not, the type
  // given may still be its synonym expansion. A type nests as deeply as it
  // is written (a list of lists of ... of Int), so each level may go on on
  // a new stack segment; see with_stack_room.
  std::pair<bool, const Type*> type(const Type* t) {
    // Most bindings are basic types, which lifting leaves as they are.
    if (std::holds_alternative<TB>(*t)) return {false, t};
    return with_stack_room([&] { return type_at_level(t); });
  }

  std::pair<bool, const Type*> type_at_level(const Type* t) {
    if (const auto* v = std::get_if<TempV>(t)) {
      const Type* u = binding_in(subst, v->number);
      if (u == nullptr) return {false, t};
      if (counting != nullptr) return {true, counted_binding(v->number)};
      // A chain of variables bound to variables is as long as the body
      // that made it (one per element of a long list).
      return {true, type(follow_bound_variables(u, subst)).second};
    }
    if (const auto* f = std::get_if<TFun>(t)) {
      auto [ac, a] = atype(f->arg_type);
      auto [rc, r] = atype(f->res_type);
      if (!ac && !rc) return {false, t};
      return {true, node(TFun{std::move(a), std::move(r)})};
    }
    if (const auto* a1 = std::get_if<TArrow1>(t)) {
      auto [ac, a] = atype(*a1);
      if (!ac) return {false, t};
      return {true, node(TArrow1{std::move(a)})};
    }
    if (application_of(t).symb != nullptr) {
      const Type* e = tryToExpand(t, TypeAttribute(TA_Multi{}), common_defs, heaps, arena).second;
      if (const Application app = application_of(e); app.symb != nullptr) return application(e, app);
      return type(e);
    }
    if (const auto* cva = std::get_if<TConsVarApp>(t)) {
      const auto* cv = std::get_if<TempCV>(&cva->cons_var);
      if (cv == nullptr) return {false, t};
      const Type* var = node(TempV{cv->number});
      auto [hc, head] = type(var);
      bound_head_met = bound_head_met || hc;
      // Counting stops here: the substitution is lifted at once.
      if (hc && counting != nullptr) return {true, t};
      auto [ac, args] = list(cva->type_args);
      if (!hc && !ac) return {false, t};
      return {true, combine(t, head, std::move(args))};
    }
    if (std::holds_alternative<TFA>(*t)) internal_error_on_stderr("lift (TFA) (unitype)");
    return {false, t};
  }

  std::pair<bool, AType> atype(const AType& t) {
    auto [changed, lifted] = type(t.at_type);
    const Type* result = changed ? lifted : t.at_type;
    if (variable_like(lifted, coercible_vars)) return {changed, AType{t.at_attribute, result}};
    return {true, AType{TypeAttribute(TA_TempVar{next_attr++}), result}};
  }

  std::pair<bool, std::vector<AType>> list(const std::vector<AType>& ts) {
    bool changed = false;
    std::vector<AType> out;
    out.reserve(ts.size());
    for (const AType& t : ts) {
      auto [c, l] = atype(t);
      changed = changed || c;
      out.push_back(std::move(l));
    }
    return {changed, std::move(out)};
  }

  std::pair<bool, const Type*> application(const Type* t, const Application& app) {
    // See Note [The kinds of the next definitions asked for ahead].
    const std::vector<Kind>& kinds = kinds_of_applied(td_infos, app.symb->type_index);
    if (kinds.size() < app.args->size()) rule_does_not_match("lift_list", "unitype");
    bool changed = false;
    std::vector<AType> args;
    args.reserve(app.args->size());
    std::vector<SignClassification> signs;
    std::vector<int32_t> props;
    for (size_t i = 0; i < app.args->size(); ++i) {
      auto [c, l] = atype((*app.args)[i]);
      changed = changed || c;
      if (counting == nullptr && is_arrow_kind(kinds[i])) {
        // See Note [The classification of a higher-kinded argument].
        const auto [sc, prop] = higher_kind_argument_classification(l.at_type, coercible_vars);
        signs.push_back(sc);
        props.push_back(prop);
      }
      args.push_back(std::move(l));
    }
    // Counting needs the parts, not their classification.
    if (counting != nullptr) return {true, rebuilt(t, *app.symb, std::move(args))};
    const TypeSymbProperties props_now = application_classification(app.symb->type_index, signs, props, common_defs,
                                                                    heaps.th_vars, td_infos, first_order);
    const bool same = equal_properties(props_now, app.symb->type_prop);
    if (same && !changed) return {false, t};
    TypeSymbIdent symb = *app.symb;
    if (!same) symb.type_prop = props_now;
    return {true, rebuilt(t, std::move(symb), std::move(args))};
  }

  const Type* combine(const Type* t, const Type* head, std::vector<AType> args) {
    if (const Application app = application_of(head); app.symb != nullptr) {
      TypeSymbIdent symb = *app.symb;
      symb.type_arity += static_cast<int32_t>(args.size());
      std::vector<AType> all = *app.args;
      all.insert(all.end(), args.begin(), args.end());
      return rebuilt(head, std::move(symb), std::move(all));
    }
    if (const auto* v = std::get_if<TempV>(head))
      return node(TConsVarApp{ConsVariable(TempCV{v->number}), std::move(args)});
    if (const auto* v = std::get_if<TempQV>(head))
      return node(TConsVarApp{ConsVariable(TempQCV{v->number}), std::move(args)});
    if (const auto* cva = std::get_if<TConsVarApp>(head)) {
      std::vector<AType> all = cva->type_args;
      all.insert(all.end(), args.begin(), args.end());
      return node(TConsVarApp{cva->cons_var, std::move(all)});
    }
    if (std::holds_alternative<TArrow>(*head)) {
      if (args.size() == 1) return node(TArrow1{args[0]});
      if (args.size() == 2) return node(TFun{args[0], args[1]});
      return t;
    }
    if (const auto* a1 = std::get_if<TArrow1>(head)) return args.size() == 1 ? node(TFun{*a1, args[0]}) : t;
    rule_does_not_match("<case expression> [line: 0];35815;149", "unitype");
  }
};

// See Note [A large component lets go of its lifted bindings before its
// partition]. The lifting makes no node of a kind without parts (and the
// one variable it makes as the head of an application is never kept), so
// those are shared; every other node is made anew in the pool.
struct CopierOutOfLifting {
  InstanceCopies& into;

  // A type nests as deeply as it is written; see with_stack_room.
  const Type* type(const Type* t) {
    if (std::holds_alternative<TB>(*t) || std::holds_alternative<TempV>(*t) || std::holds_alternative<TV>(*t))
      return t;
    return with_stack_room([&] { return type_at_level(t); });
  }

  AType atype(const AType& t) { return AType{t.at_attribute, type(t.at_type)}; }

  std::vector<AType> list(const std::vector<AType>& ts) {
    std::vector<AType> out;
    out.reserve(ts.size());
    for (const AType& t : ts) out.push_back(atype(t));
    return out;
  }

  const Type* type_at_level(const Type* t) {
    if (const auto* ta = std::get_if<TA>(t)) return pool_node(into, TA{ta->type_symb, list(ta->type_args)});
    if (const auto* tas = std::get_if<TAS>(t))
      return pool_node(into, TAS{tas->type_symb, list(tas->type_args), tas->type_strictness});
    if (const auto* f = std::get_if<TFun>(t)) return pool_node(into, TFun{atype(f->arg_type), atype(f->res_type)});
    if (const auto* a1 = std::get_if<TArrow1>(t)) return pool_node(into, TArrow1{atype(*a1)});
    if (const auto* cva = std::get_if<TConsVarApp>(t))
      return pool_node(into, TConsVarApp{cva->cons_var, list(cva->type_args)});
    if (const auto* fa = std::get_if<TFA>(t)) return pool_node(into, TFA{fa->vars, type(fa->type)});
    return t;
  }
};

}  // namespace

AType copy_out_of_lifting(const AType& type, InstanceCopies& into) {
  CopierOutOfLifting c{into};
  return c.atype(type);
}

const Type* copy_out_of_lifting(const Type* type, InstanceCopies& into) {
  CopierOutOfLifting c{into};
  return c.type(type);
}

// Note [A large component lifts its bindings where they are read]
// The lifting gives every copy of a binding attribute variables of its own
// (Note [Fresh attributes of lifted bindings]), and in a derived generic of
// a type of n constructors the copies hold about 6n^2 of them, nodes of 80
// bytes with their argument lists: at 400 constructors 74 MB of the 136 MB
// that lay under the peak at the end of the coercions, beside the store
// they fill. Yet the lifted substitution is read in a few places only, and
// a few bindings at a time: the coercion of two types reads the bindings of
// the variables the two types hold (the expansion puts them in as they
// are, and the walk goes no further), reference marking asks only whether
// a variable's binding is observing, and the substitution of the case, let
// and function types, which the tidy-up reads, puts in the bindings of the
// variables those types hold. So a large component (one that lets go of
// its lifted bindings before the partition, Note [A large component lets
// go of its lifted bindings before its partition]) numbers its bindings
// first, lifting one at a time and letting each go, and keeps for every
// bound variable its first number; the substitution keeps the bindings as
// unification left them. Before each coercion the bindings of the
// variables its types hold are lifted into a pool of their own, and they
// go once the coercion (and its report) is done; reference marking reads
// a stand-in for each binding that is observing or not as the lifted one
// is; the bindings the case, let and function types take are lifted for
// good into the pool of the copies of instances, so the tidy-up reads them
// as before. The store and the lifted nodes no longer lie side by side: at
// 400 constructors the peak, now the partition's, went from 138 to 72 MB,
// at 2,500 from 4.8 to 2.2 GB. The bindings a coercion lifted stay for the
// next coercions, which often read them again, until they hold more than
// a few thousand attributes.
//
// A binding lifted from the unlifted bindings is numbered and shaped as the
// one lifted in order, which reads the bindings before it already lifted:
// lifting a lifted binding again gives every part the same fresh numbers in
// the same order, keeps the same variable-like parts and classifies every
// application as before. The one exception is an application of a bound
// constructor variable, made an application of its binding's constructor
// with the binding's properties, which a second lifting classifies anew: a
// component whose bindings hold one is lifted at once, as before.

namespace {

// A component's bindings, numbered, before any is lifted.
struct NumberedBindings {
  std::vector<int32_t> firsts;
  std::vector<bool> observing;
  int32_t next_attr = 0;
  bool bound_head_met = false;
};

}  // namespace

struct DeferredLifting::State {
  const BitVector& coercible_vars;
  const std::vector<CommonDefs>& common_defs;
  // What the readers read: a binding as unification left it, or lifted.
  Substitution& subst;
  // The bindings as unification left them, which the lifting reads.
  Substitution bindings;
  TypeHeaps& heaps;
  TypeDefInfos& td_infos;
  Arena& arena;
  FirstOrderClassifications* first_order;
  // Per variable its first attribute number; -1 when it is unbound or
  // lifted for good, and -2 less the number while it is lifted for the
  // coercion at hand.
  std::vector<int32_t> firsts;
  std::vector<bool> observing;
  // The variables lifted for the coercions, and how many attributes their
  // bindings hold, up to held_most.
  std::vector<int32_t> met;
  size_t held = 0;
  size_t held_most;
  InstanceCopies for_a_coercion;

  const Type* lifted(int32_t v, InstanceCopies& pool) {
    Lifter l{coercible_vars, common_defs, bindings, heaps, td_infos, at(firsts, v), arena, first_order, &pool};
    const Type* t = l.type(at(bindings, v)).second;
    held += static_cast<size_t>(l.next_attr - at(firsts, v));
    return t;
  }

  void let_go_of_bindings_met() {
    for (int32_t v : met) {
      const auto i = static_cast<size_t>(v);
      subst[i] = bindings[i];
      firsts[i] = -2 - firsts[i];
    }
    met.clear();
    held = 0;
    for_a_coercion.let_go_of_nodes();
  }

  // Each variable the type holds, as the expansion and the substitution
  // meet them: a type variable, or the head of an application of one.
  template <class F>
  void each_variable(const Type* t, F& f) {
    if (std::holds_alternative<TB>(*t)) return;
    with_stack_room([&] { each_variable_at_level(t, f); });
  }

  template <class F>
  void each_variable(const std::vector<AType>& ts, F& f) {
    for (const AType& a : ts) each_variable(a.at_type, f);
  }

  template <class F>
  void each_variable_at_level(const Type* t, F& f) {
    if (const auto* v = std::get_if<TempV>(t)) return f(v->number);
    if (const auto* fun = std::get_if<TFun>(t)) {
      each_variable(fun->arg_type.at_type, f);
      return each_variable(fun->res_type.at_type, f);
    }
    if (const auto* a1 = std::get_if<TArrow1>(t)) return each_variable(a1->at_type, f);
    if (const auto* ta = std::get_if<TA>(t)) return each_variable(ta->type_args, f);
    if (const auto* tas = std::get_if<TAS>(t)) return each_variable(tas->type_args, f);
    if (const auto* cva = std::get_if<TConsVarApp>(t)) {
      if (const auto* cv = std::get_if<TempCV>(&cva->cons_var)) f(cv->number);
      return each_variable(cva->type_args, f);
    }
    if (const auto* fa = std::get_if<TFA>(t)) return each_variable(fa->type, f);
  }

  bool deferred(int32_t v) const { return v >= 0 && static_cast<size_t>(v) < firsts.size() && firsts[v] >= 0; }
};

namespace {

// The count of the attributes each binding's lifting makes, and a stand-in
// for the lifted binding that a lifting around it reads as it reads the
// binding: variable-like or not and observing or not, as the binding is.
// A binding is lifted alike wherever it stands (see Note [A large component
// lifts its bindings where they are read]), so each is counted once and
// the count is linear in the bindings as unification left them.
struct BindingCounts {
  const BitVector& coercible_vars;
  const std::vector<CommonDefs>& common_defs;
  Substitution& subst;
  TypeHeaps& heaps;
  TypeDefInfos& td_infos;
  Arena& arena;
  InstanceCopies& scratch;
  std::vector<int32_t> counts = std::vector<int32_t>(subst.size(), -1);
  std::vector<const Type*> stand_ins = std::vector<const Type*>(subst.size(), nullptr);
  std::vector<bool> observing = std::vector<bool>(subst.size(), false);
  bool bound_head_met = false;
  const Type* observing_part = arena.make<Type>(TB{BasicType(BT_Int{})});
  const Type* other_part = arena.make<Type>(TFA{{}, observing_part});
  const Type* variable_like_part = arena.make<Type>(TArrow{});

  // The count and stand-in of the lifting of the bound variable v.
  std::pair<int32_t, const Type*> of(int32_t v) {
    const auto i = static_cast<size_t>(v);
    if (counts[i] < 0) {
      Lifter l{coercible_vars, common_defs, subst, heaps, td_infos, 0, arena, nullptr, &scratch};
      l.counting = this;
      const Type* lifted = l.type(follow_bound_variables(subst[i], subst)).second;
      bound_head_met = bound_head_met || l.bound_head_met;
      counts[i] = l.next_attr;
      // The stand-ins of the bindings inside answer as those bindings do;
      // every other variable left is unbound.
      observing[i] = is_observing_type(lifted, td_infos, subst);
      if (variable_like(lifted, coercible_vars)) {
        // The one variable-like type that is observing is an unbound
        // variable.
        stand_ins[i] = !observing[i] ? variable_like_part : arena.make<Type>(TempV{std::get<TempV>(*lifted).number});
      } else {
        stand_ins[i] = observing[i] ? observing_part : other_part;
      }
    }
    return {counts[i], stand_ins[i]};
  }
};

const Type* Lifter::counted_binding(int32_t v) {
  const auto [count, stand_in] = counting->of(v);
  next_attr += count;
  return stand_in;
}

NumberedBindings numbered_bindings(const BitVector& coercible_vars, const std::vector<CommonDefs>& common_defs,
                                   Substitution& subst, TypeHeaps& heaps, TypeDefInfos& td_infos,
                                   int32_t next_attr_var, Arena& arena) {
  NumberedBindings nb;
  nb.firsts.assign(subst.size(), -1);
  nb.next_attr = next_attr_var;
  InstanceCopies scratch;
  BindingCounts counts{coercible_vars, common_defs, subst, heaps, td_infos, arena, scratch};
  for (size_t v = 0; v < subst.size(); ++v) {
    const Type* entry = subst[v];
    if (entry == nullptr || std::holds_alternative<TE>(*entry)) continue;
    const int32_t count = counts.of(static_cast<int32_t>(v)).first;
    if (counts.bound_head_met) [[unlikely]] {
      nb.bound_head_met = true;
      return nb;
    }
    nb.firsts[v] = nb.next_attr;
    nb.next_attr += count;
    scratch.let_go_of_nodes();
  }
  nb.observing = std::move(counts.observing);
  return nb;
}

}  // namespace

std::unique_ptr<DeferredLifting> DeferredLifting::of(const BitVector& coercible_vars,
                                                     const std::vector<CommonDefs>& common_defs, Substitution& subst,
                                                     TypeHeaps& heaps, TypeDefInfos& td_infos, int32_t next_attr_var,
                                                     Arena& arena, FirstOrderClassifications* first_order,
                                                     size_t fewest_lifted, size_t held_most) {
  // A substitution of few bindings (a list denotation of a million
  // elements binds one variable of a million) has few copies to save, and
  // its tables would cost more than its count.
  if (fewest_lifted > 0) {
    size_t bound = 0;
    for (const Type* entry : subst) bound += entry != nullptr && !std::holds_alternative<TE>(*entry) ? 1 : 0;
    if (bound * kLiftedForEachBinding < fewest_lifted) return nullptr;
  }
  NumberedBindings nb =
      numbered_bindings(coercible_vars, common_defs, subst, heaps, td_infos, next_attr_var, arena);
  if (nb.bound_head_met || static_cast<size_t>(nb.next_attr - next_attr_var) < fewest_lifted) return nullptr;
  std::unique_ptr<DeferredLifting> d(new DeferredLifting);
  d->next_attr_ = nb.next_attr;
  d->state_.reset(new State{coercible_vars, common_defs, subst, subst, heaps, td_infos, arena, first_order,
                            std::move(nb.firsts), std::move(nb.observing), {}, 0, held_most, {}});
  return d;
}

DeferredLifting::~DeferredLifting() = default;

Substitution DeferredLifting::observing_stand_ins(Arena& arena) const {
  const Type* observing = arena.make<Type>(TB{BasicType(BT_Int{})});
  const Type* not_observing = arena.make<Type>(TArrow{});
  Substitution stand_ins(state_->subst.size(), nullptr);
  for (size_t v = 0; v < stand_ins.size(); ++v) {
    const Type* entry = state_->bindings[v];
    const bool bound = entry != nullptr && !std::holds_alternative<TE>(*entry);
    stand_ins[v] = !bound ? entry : state_->observing[v] ? observing : not_observing;
  }
  return stand_ins;
}

void DeferredLifting::lift_bindings_met(const AType& offered, const AType& demanded) {
  State& s = *state_;
  auto lift = [&s](int32_t v) {
    if (!s.deferred(v)) return;
    s.subst[static_cast<size_t>(v)] = s.lifted(v, s.for_a_coercion);
    s.met.push_back(v);
    // Lifted once for the coercion; see let_go_of_bindings_met.
    s.firsts[static_cast<size_t>(v)] = -2 - s.firsts[static_cast<size_t>(v)];
  };
  s.each_variable(offered.at_type, lift);
  s.each_variable(demanded.at_type, lift);
}

void DeferredLifting::let_go_of_bindings_met() {
  State& s = *state_;
  if (s.held > s.held_most) s.let_go_of_bindings_met();
}

void DeferredLifting::lift_bindings_for_good(const Type* type, InstanceCopies& into) {
  State& s = *state_;
  // Nothing lifted for good may hold a node of the coercions' pool.
  if (!s.met.empty()) s.let_go_of_bindings_met();
  auto lift = [&s, &into](int32_t v) {
    if (!s.deferred(v)) return;
    s.subst[static_cast<size_t>(v)] = s.lifted(v, into);
    s.firsts[static_cast<size_t>(v)] = -1;
  };
  s.each_variable(type, lift);
}

// See Note [Fresh attributes of lifted bindings].
int32_t liftSubstitution(const BitVector& coercible_vars, const std::vector<CommonDefs>& common_defs,
                         Substitution& subst, TypeHeaps& heaps, TypeDefInfos& td_infos,
                         int32_t next_attr_var, Arena& arena, FirstOrderClassifications* first_order,
                         InstanceCopies* pool) {
  Lifter l{coercible_vars, common_defs, subst, heaps, td_infos, next_attr_var, arena, first_order, pool};
  for (const Type*& entry : subst) {
    if (entry == nullptr || std::holds_alternative<TE>(*entry)) continue;
    entry = l.type(entry).second;
  }
  return l.next_attr;
}

}  // namespace ovc
