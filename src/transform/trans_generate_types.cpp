// The type of a fused function, derived from its consumer's and producers'
// types over temporary variables.

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "core/coercions.h"
#include "transform/trans_generate.h"
#include "typesupport/typesupport.h"
#include "typing/unitype.h"

namespace ovc {

// Note [The type of a fused function]
// The generator numbers the type variables of the consumer's and the
// producers' types as temporaries (TempV i) and the consumer's attribute
// variables from 3 (TA_TempVar n), and the argument determination unifies
// each producer's result with the argument type it replaces. What comes out
// is a substitution over the temporaries and argument types that still
// name them. The derivation lifts the substitution (every binding in its
// final form, fresh attribute temporaries inside the bindings), collects
// the attribute coercions the consumer's inequalities and the producers'
// uniqueness requirements imply, and partitions the attributes by them.
// Each class becomes one attribute: unique, non-unique or a new variable;
// each temporary type variable a new variable "a" i. The same renaming is
// applied to the substitution, and the consumer's numbered variables are
// bound to their final types, so that the copy of the consumer's body gets
// its types in the variables of the new function's type.

namespace {

// The attribute coercions the consumer's inequalities state, over the
// temporary numbers of their variables.
void add_consumer_coercions(std::span<const AttrInequality> ineqs, const AttrVarHeap& heap, Coercions& coercions) {
  for (const AttrCoercion& c : attr_inequalities_to_coercions(ineqs, heap))
    add_attribute_coercion(c.ac_offered, c.ac_demanded, coercions);
}

// A new argument or result type through the lifted substitution: its
// synonyms expanded and the inequalities its own attributes imply added to
// the coercions, unless its type definition was never analysed.
AType expand_and_coerce_argument(const AType& a, FusedTypeInput& in, Substitution& subst,
                                 const BitVector& cons_var_bits, Coercions& coercions) {
  if (has_unset_type_def_info(a.at_type, in.fti_td_infos)) return arraySubst(a, subst, in.fti_arena).second;
  TypeExpansionState es{in.fti_type_heaps, in.fti_td_infos};
  const AType expanded =
      expand_synonyms_in_type(in.fti_common_defs, cons_var_bits, a, subst, es, in.fti_arena).second;
  CoercionState cs{in.fti_type_heaps, coercions, in.fti_td_infos};
  (void)coerce_types(Sign{false, true}, in.fti_common_defs, cons_var_bits, TypePosition(), expanded, expanded, cs,
                     in.fti_arena);
  return expanded;
}

// The inequalities between the attribute classes that are variables of the
// new type.
std::vector<AttrInequality> class_inequalities(const CoercionTrees& class_coercions,
                                               std::span<const TypeAttribute> attrs, const std::vector<bool>& used) {
  auto is_used_var = [&](int32_t k) {
    return std::holds_alternative<TA_Var>(at(attrs, k)) && static_cast<size_t>(k) < used.size() &&
           used[static_cast<size_t>(k)];
  };
  Coercions c = new_coercions(static_cast<int32_t>(class_coercions.size()));
  for (size_t i = 0; i < class_coercions.size(); ++i) {
    const auto k = static_cast<int32_t>(i);
    if (!is_used_var(k)) continue;
    for (int32_t j : flattenCoercionTree(class_coercions[i]))
      if (j != k && is_used_var(j)) add_attribute_coercion(k, j, c);
  }
  return coercions_to_attr_inequalities(c.coer_offered, attrs);
}

// Note [Type definitions without analysis]
// The dictionary types of classes are made after the type definitions were
// analysed, so they have no sign or propagation classification, which the
// lifting of a binding asks for. Their values are never unique, and a
// binding that names such a type (a dictionary a class producer passes)
// is kept out of the lifting and put back unchanged afterwards; the
// expansion of the new types takes it from the substitution as it is.
bool names_unanalysed_type(const Type* t, const TypeDefInfos& infos) {
  if (t == nullptr) return false;
  if (has_unset_type_def_info(t, infos)) return true;
  auto any = [&](const std::vector<AType>& args) {
    return std::any_of(args.begin(), args.end(), [&](const AType& a) { return names_unanalysed_type(a.at_type, infos); });
  };
  if (const auto* ta = std::get_if<TA>(t)) return any(ta->type_args);
  if (const auto* tas = std::get_if<TAS>(t)) return any(tas->type_args);
  if (const auto* f = std::get_if<TFun>(t))
    return names_unanalysed_type(f->arg_type.at_type, infos) || names_unanalysed_type(f->res_type.at_type, infos);
  if (const auto* app = std::get_if<TConsVarApp>(t)) return any(app->type_args);
  return false;
}

}  // namespace

// Note [Propagation attributes of the participants]
// A written type leaves implicit that a value holding a unique value is
// unique itself: a (Box *Handle) is a *(Box *Handle). The typing adds the
// propagation attributes where it instantiates a type; fusion adds them to
// the consumer's and the producers' types before it numbers their
// variables, so that the coercions between a producer's result and the
// consumer's argument see them too. The attribute variables the
// propagation makes join the type's own, with the inequalities that tie
// them to the arguments' attributes, and are numbered and copied as those.

AType propagation_step(const AType& a, const std::vector<CommonDefs>& defs, PropState& ps, Arena& arena) {
  if (has_unset_type_def_info(a.at_type, ps.prop_td_infos)) return a;
  return addPropagationAttributesToAType(defs, a, ps, arena).first;
}

std::vector<AType> propagate_over_types(std::span<const AType> types, const std::vector<CommonDefs>& defs, PropState& ps,
                                        Arena& arena) {
  std::vector<AType> out;
  out.reserve(types.size());
  for (const AType& a : types) out.push_back(propagation_step(a, defs, ps, arena));
  return out;
}

PropagatedFunctionType propagate_new_function_type(std::span<const AType> types, const std::vector<CommonDefs>& defs,
                                                   PropState& ps, Arena& arena) {
  if (types.empty()) selector_does_not_match();
  std::vector<AType> all = propagate_over_types(types, defs, ps, arena);
  PropagatedFunctionType out;
  out.pft_result = all.front();
  out.pft_args.assign(all.begin() + 1, all.end());
  return out;
}

SymbolType add_propagation_to_symbol_type(const SymbolType& st, const std::vector<CommonDefs>& defs,
                                          TypeHeaps& heaps, TypeDefInfos& td_infos, Arena& arena) {
  PropState ps{heaps, td_infos, std::vector<AttributeVar>(st.st_attr_vars.begin(), st.st_attr_vars.end()),
               std::vector<AttrInequality>(st.st_attr_env.begin(), st.st_attr_env.end()), nullptr};
  PropagatedFunctionType t = propagate_new_function_type(all_types_of_symbol_type(st), defs, ps, arena);
  SymbolType out = st;
  out.st_result = t.pft_result;
  out.st_args = std::move(t.pft_args);
  out.st_attr_vars = CompactVector<AttributeVar>(std::move(ps.prop_attr_vars));
  out.st_attr_env = CompactVector<AttrInequality>(std::move(ps.prop_attr_env));
  return out;
}

std::vector<Optional<SymbolType>> propagate_producer_types(std::span<const Optional<SymbolType>> types,
                                                           const std::vector<CommonDefs>& defs, TypeHeaps& heaps,
                                                           TypeDefInfos& td_infos, Arena& arena) {
  std::vector<Optional<SymbolType>> out;
  out.reserve(types.size());
  for (const Optional<SymbolType>& st : types) {
    if (!st) {
      out.emplace_back(No);
      continue;
    }
    out.emplace_back(add_propagation_to_symbol_type(*st, defs, heaps, td_infos, arena));
  }
  return out;
}

std::vector<Optional<SymbolType>> substitute_producer_types(std::span<const Optional<SymbolType>> types,
                                                            TypeHeaps& heaps, Arena& arena) {
  std::vector<Optional<SymbolType>> out;
  out.reserve(types.size());
  for (const Optional<SymbolType>& st : types) out.push_back(fresh_copy_of_symbol_type(st, heaps, arena));
  return out;
}

SymbolType fused_function_type(FusedTypeInput& in) {
  const int32_t n_type_vars = in.fti_n_type_vars;
  Substitution& subst = in.fti_subst;
  // 1. The temporaries that stand in constructor-variable positions.
  BitVector cons_var_bits(static_cast<size_t>((n_type_vars >> 5) + 1), 0);
  for (const TypeVar& v : in.fti_cons_vars) {
    const auto* bound = std::get_if<TVI_Type>(&in.fti_type_heaps.th_vars.readPtr(v.tv_info_ptr));
    const auto* temp = bound != nullptr ? std::get_if<TempV>(bound->type) : nullptr;
    if (temp == nullptr) rule_does_not_match("mark_constructor_variables", "trans");
    set_bit(temp->number, cons_var_bits);
  }
  // 2. Every binding in its final form. See Note [Type definitions without
  // analysis].
  std::vector<std::pair<size_t, const Type*>> kept_out;
  for (size_t i = 0; i < subst.size(); ++i)
    if (names_unanalysed_type(subst[i], in.fti_td_infos)) {
      kept_out.emplace_back(i, subst[i]);
      subst[i] = nullptr;
    }
  const int32_t n_attrs = liftSubstitution(cons_var_bits, in.fti_common_defs, subst, in.fti_type_heaps,
                                           in.fti_td_infos, in.fti_next_attr_nr, in.fti_arena);
  for (const auto& [i, t] : kept_out) subst[i] = t;
  // 3, 4. The coercions over the attribute numbers, the consumer's first.
  Coercions coercions = new_coercions(std::max(n_attrs, 3));
  // See Note [Working lists kept from one component to the next] in
  // typing/unitype.cpp: the propagations of one fused type share them.
  CoercionWorkLists work_lists;
  coercions.coer_work_lists = &work_lists;
  coercions.coer_demanded[0] = CoercionTree(CT_Unique{});
  coercions.coer_offered[1] = CoercionTree(CT_NonUnique{});
  add_consumer_coercions(in.fti_consumer_attr_env, in.fti_type_heaps.th_attrs, coercions);
  // The producers' own inequalities, and those their curried applications
  // take, hold in the fused function as well.
  for (const UniquenessRequirement& r : in.fti_requirements)
    for (const AttrCoercion& c : r.ur_attr_ineqs) add_attribute_coercion(c.ac_offered, c.ac_demanded, coercions);
  // 5. What the producers deliver must be coercible to what the consumer
  // takes there.
  AttributeCoercionContext cc{subst,           coercions,          in.fti_common_defs, cons_var_bits,
                              in.fti_td_infos, in.fti_type_heaps, in.fti_arena};
  for (const UniquenessRequirement& r : in.fti_requirements) {
    const Optional<CoercionFailure> failure =
        determine_attribute_coercions(r.ur_offered_type, r.ur_demanded_type, true, cc);
    if (failure) internal_error("sanity check nr 5623 failed in module trans");
  }
  // 6. The result type first, then the arguments.
  const AType result = expand_and_coerce_argument(in.fti_result, in, subst, cons_var_bits, coercions);
  std::vector<AType> args;
  for (const ATypesWithStrictness& group : in.fti_arg_types)
    for (const AType& a : group.atws_types)
      args.push_back(expand_and_coerce_argument(a, in, subst, cons_var_bits, coercions));
  // 7. The attribute classes.
  AttributePartition partition = partitionateAttributes(coercions.coer_offered, coercions.coer_demanded, work_lists);
  // 8. A new variable per temporary and an attribute per class.
  std::vector<TypeVar> type_vars(static_cast<size_t>(std::max(n_type_vars, 0)));
  for (int32_t i = 0; i < n_type_vars; ++i) fresh_type_variable(i, type_vars, in.fti_type_heaps.th_vars, in.fti_arena);
  const auto n_classes = static_cast<int32_t>(partition.ap_group_coercions.size());
  std::vector<TypeAttribute> attrs(static_cast<size_t>(n_classes), TypeAttribute(TA_None{}));
  for (int32_t i = 0; i < n_classes; ++i)
    attribute_from_coercion(i, partition.ap_group_coercions, attrs, in.fti_type_heaps.th_attrs, in.fti_arena);
  // 9. The temporaries renamed.
  const InstantiationArrays arrays{type_vars, attrs, partition.ap_groups};
  std::vector<bool> used(attrs.size(), false);
  SymbolType st;
  st.st_args = instantiate_atypes(args, arrays, used, in.fti_arena);
  st.st_result = instantiate_atype(result, arrays, used, in.fti_arena);
  st.st_arity = static_cast<int32_t>(st.st_args.size());
  // 10, 11. The variables of the new type and the inequalities of its
  // attribute variables.
  const std::pair<std::vector<AType>, AType> all{st.st_args, st.st_result};
  st.st_vars = CompactVector<TypeVar>(collect_unencountered_type_vars(all, in.fti_type_heaps.th_vars));
  st.st_attr_vars = CompactVector<AttributeVar>(collect_unencountered_attr_vars(all, in.fti_type_heaps.th_attrs));
  for (const TypeVar& v : st.st_vars) in.fti_type_heaps.th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
  for (const AttributeVar& v : st.st_attr_vars)
    in.fti_type_heaps.th_attrs.writePtr(v.av_info_ptr, AttrVarInfo(AVI_Empty{}));
  st.st_attr_env = CompactVector<AttrInequality>(class_inequalities(partition.ap_group_coercions, attrs, used));
  // 12. The strictness of the new arguments, group by group.
  st.st_args_strictness = strictness_of_arg_groups(in.fti_arg_types);
  // 13. The consumer's numbered variables bound to their final types, for
  // the copy of its body.
  for (size_t i = 0; i < in.fti_numbered_type_vars.size(); ++i) {
    const Type* entry = i < subst.size() ? subst[i] : nullptr;
    const Type* final_type = entry == nullptr || std::holds_alternative<TE>(*entry)
                                 ? in.fti_arena.make<Type>(TV{at(type_vars, static_cast<int32_t>(i))})
                                 : instantiate_type(entry, arrays, used, in.fti_arena);
    in.fti_type_heaps.th_vars.writePtr(in.fti_numbered_type_vars[i].tv_info_ptr, TypeVarInfo(TVI_Type{final_type}));
  }
  return st;
}

}  // namespace ovc
