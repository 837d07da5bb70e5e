// Type inference: the typing of one component of mutually recursive
// functions, step by step, and the steps of it that are not requirement
// rules or coercion solving of their own.

#include <algorithm>
#include <utility>

#include "core/general.h"
#include "typing/refmark.h"
#include "typing/type_records.h"
#include "typing/unitype.h"

namespace ovc {

int32_t start_function_index(const PredefinedSymbols& predef_symbols, int32_t main_module_index) {
  const PredefinedSymbol& start = predef_symbols[PD_Start];
  return start.pds_def != -1 && start.pds_module == main_module_index ? start.pds_def : -1;
}

Coercions component_coercions(int32_t n) {
  Coercions c;
  c.coer_demanded.assign(static_cast<size_t>(std::max(n, 2)), CoercionTree(CT_Empty{}));
  c.coer_offered.assign(static_cast<size_t>(std::max(n, 2)), CoercionTree(CT_Empty{}));
  c.coer_offered[1] = CoercionTree(CT_NonUnique{});
  c.coer_demanded[0] = CoercionTree(CT_Unique{});
  return c;
}

BitVector new_marking_bit_set(int32_t n) { return BitVector(static_cast<size_t>(n / 32 + 1), 0); }

namespace {

void reset_component_state(TypeState& ts) {
  ts.ts_next_type_var = 0;
  ts.ts_next_attr_var = 3;
  ts.ts_type_vars_to_check.clear();
  ts.ts_quantification_checks.clear();
  ts.ts_error.ea_ok = true;
}

FunDef& fun_def_at(TypeState& ts, int32_t fi) {
  if (fi < 0 || static_cast<size_t>(fi) >= ts.ts_fun_defs.size()) index_out_of_range();
  return ts.ts_fun_defs[static_cast<size_t>(fi)];
}

FunctionType& fun_type_at(std::vector<FunctionType>& fun_types, int32_t fi) {
  if (fi < 0 || static_cast<size_t>(fi) >= fun_types.size()) index_out_of_range();
  return fun_types[static_cast<size_t>(fi)];
}

}  // namespace

// Note [The four tests of a component]
// The steps of a component run in a fixed order and the ok flag is tested
// after four of them only: the initial function types, unification,
// overloading resolution and the tidy-up. What the other steps report is
// caught by the next test, so reference marking, the coercion of the
// requirement groups and the quantification check all run, and report,
// before the component ends in its exit after the tidy-up. Every exit hands
// the next component counters from 0 and from 3, empty lists of variables
// to check and an ok flag set back to True; a failure is carried by
// type_error alone. A component that ends early still gives every member a
// checked type, so that the types can be stored whatever happened.
void type_component(const std::vector<int32_t>& members, const ComponentInput& input, ComponentState& state,
                    Arena& arena) {
  TypeState& ts = state.type_state;
  const TypeInput& ti = input.type_input;
  const std::vector<CommonDefs>& common_defs = ti.ti_common_defs;
  const int32_t start = start_function_index(state.predef_symbols, input.main_module_index);
  auto fail = [&] {
    to_checked_function_types(members, ts, arena);
    state.type_error = true;
    reset_component_state(ts);
  };

  create_initial_function_types(members, start, state.predef_symbols, common_defs, ts, arena);
  if (!ts.ts_error.ea_ok) return fail();

  const std::vector<FunctionRequirements> reqs = collect_component_requirements(ti, members, ts, arena);
  Substitution subst(static_cast<size_t>(ts.ts_next_type_var), nullptr);
  unify_requirements(ti, reqs, subst, ts.ts_type_heaps, ts.ts_error, arena);
  if (!ts.ts_error.ea_ok) return fail();

  BitVector coercible_vars = new_marking_bit_set(ts.ts_next_type_var);
  mark_type_vars_to_check(ts.ts_type_vars_to_check, coercible_vars, subst);
  const int32_t n =
      liftSubstitution(coercible_vars, common_defs, subst, ts.ts_type_heaps, ts.ts_td_infos, ts.ts_next_attr_var);
  ts.ts_next_attr_var = n;
  const std::vector<OverloadingRecord> records = prepare_overloading_records(reqs, subst, ts.ts_expr_heap, arena);
  Coercions coercions = component_coercions(n);
  add_requirement_attribute_coercions(reqs, coercions);
  const ResolvedOverloading resolved = resolve_overloading(
      common_defs, records, input.main_module_index, input.class_instances, coercions, ts.ts_type_heaps,
      ts.ts_var_heap, ts.ts_expr_heap, ts.ts_generic_heap, state.predef_symbols, state.special_instances,
      ts.ts_error, input.ovd_modules);
  if (!ts.ts_error.ea_ok) return fail();

  // See Note [The four tests of a component].
  refmark_component(members, ts.ts_fun_defs, coercions, subst, ts.ts_td_infos, ts.ts_var_heap, ts.ts_expr_heap,
                    ts.ts_error);
  coerce_requirement_groups(reqs, subst, coercions, common_defs, coercible_vars, ts.ts_type_heaps, ts.ts_td_infos,
                            ts.ts_error, arena);
  substitute_function_types(members, subst, ts.ts_fun_types, arena);
  unique_attributes_of_derived_types(common_defs, members, ts.ts_fun_types, coercions);
  AttributePartition partition = partitionateAttributes(coercions.coer_offered, coercions.coer_demanded);
  check_quantification(ts.ts_quantification_checks, partition, ts.ts_error);
  std::fill(subst.begin(), subst.end(), nullptr);
  tidyUpAndCheckFunctionTypes(members, reqs, start, input.list_inferred_types, common_defs, partition, coercions,
                              subst, state.out_file, ts, arena);
  if (!ts.ts_error.ea_ok) return fail();

  const OverloadingTypeCodeInfo tci = rewrite_overloaded_bodies(
      members, resolved, input.main_module_index, ts.ts_fun_defs, ts.ts_var_heap, ts.ts_expr_heap,
      ts.ts_type_heaps, state.special_instances, input.ovd_modules, common_defs, ts.ts_error, state.predef_symbols);
  state.special_instances.spi_next_type_code_index = tci.tci_next_index;
  state.special_instances.spi_type_code_instances = tci.tci_instances;
  state.special_instances.spi_type_constructors_in_patterns = tci.tci_type_constructors_in_patterns;
  if (!ts.ts_error.ea_ok) state.type_error = true;
  reset_component_state(ts);
}

// ---------------------------------------------------------------------------
// Steps of a component

void create_initial_function_types(const std::vector<int32_t>& members, int32_t, PredefinedSymbols&,
                                   const std::vector<CommonDefs>&, TypeState& ts, Arena&) {
  for (int32_t fi : members) {
    const FunDef& def = fun_def_at(ts, fi);
    set_error_admin(newPosition(def.fun_symb, def.fun_pos), ts.ts_error);
    TempSymbolType temp;
    temp.tst_arity = def.fun_arity;
    if (def.fun_type) {
      fun_type_at(ts.ts_fun_types, fi) = SpecifiedType{*def.fun_type, {}, std::move(temp)};
    } else {
      fun_type_at(ts.ts_fun_types, fi) = UncheckedType{std::move(temp)};
    }
  }
}

std::vector<FunctionRequirements> collect_component_requirements(const TypeInput&, const std::vector<int32_t>& members,
                                                                 TypeState& ts, Arena&) {
  std::vector<FunctionRequirements> reqs;
  for (int32_t fi : members) {
    const FunDef& def = fun_def_at(ts, fi);
    FunctionRequirements fr;
    if (def.fun_type) fr.fr_context = def.fun_type->st_context;
    fr.fr_fun_index = fi;
    fr.fr_location = newPosition(def.fun_symb, def.fun_pos);
    reqs.push_back(std::move(fr));
  }
  return reqs;
}

void mark_type_vars_to_check(const std::vector<int32_t>& vars, BitVector& bits, const Substitution& subst) {
  for (int32_t n : vars) {
    if (n < 0 || static_cast<size_t>(n) >= subst.size()) index_out_of_range();
    const Type* bound = subst[static_cast<size_t>(n)];
    if (bound == nullptr || std::holds_alternative<TE>(*bound)) {
      bitvectSet(n, bits);
    } else if (const auto* v = std::get_if<TempV>(bound)) {
      bitvectSet(v->number, bits);
    }
  }
}

void add_requirement_attribute_coercions(const std::vector<FunctionRequirements>& reqs, Coercions& coercions) {
  for (const FunctionRequirements& fr : reqs)
    for (const AttrCoercion& ac : fr.fr_requirements.req_attr_coercions)
      add_attribute_coercion(ac.ac_offered, ac.ac_demanded, coercions);
}

void substitute_function_types(const std::vector<int32_t>& members, const Substitution& subst,
                               std::vector<FunctionType>& fun_types, Arena& arena) {
  for (int32_t fi : members) {
    FunctionType& ft = fun_type_at(fun_types, fi);
    if (auto* spec = std::get_if<SpecifiedType>(&ft)) {
      TempSymbolType substituted = arraySubst(spec->instance, subst, arena).second;
      ft = ExpandedType{spec->symbol_type, std::move(substituted), spec->instance};
    } else if (auto* unchecked = std::get_if<UncheckedType>(&ft)) {
      auto [changed, substituted] = arraySubst(unchecked->temp_type, subst, arena);
      if (changed) unchecked->temp_type = std::move(substituted);
    }
  }
}

void unique_attributes_of_derived_types(const std::vector<CommonDefs>& common_defs,
                                        const std::vector<int32_t>& members,
                                        const std::vector<FunctionType>& fun_types, Coercions& coercions) {
  for (int32_t fi : members) {
    if (fi < 0 || static_cast<size_t>(fi) >= fun_types.size()) index_out_of_range();
    const FunctionType& ft = fun_types[static_cast<size_t>(fi)];
    if (std::holds_alternative<ExpandedType>(ft)) continue;
    const auto* unchecked = std::get_if<UncheckedType>(&ft);
    if (unchecked == nullptr) rule_does_not_match("unique_attributes_of_derived_types", "type");
    std::vector<AType> types{unchecked->temp_type.tst_result};
    types.insert(types.end(), unchecked->temp_type.tst_args.begin(), unchecked->temp_type.tst_args.end());
    require_unique_type_attributes(common_defs, types, coercions);
  }
}

void check_quantification(const std::vector<QuantificationCheck>& checks, AttributePartition& partition,
                          ErrorAdmin& error) {
  for (const auto& [position, attrs] : checks)
    if (!markExistentialAttributes(attrs, partition.ap_groups, partition.ap_group_coercions))
      existentialError(position, error);
}

void tidyUpAndCheckFunctionTypes(const std::vector<int32_t>& members, const std::vector<FunctionRequirements>&,
                                 int32_t, Optional<bool>, const std::vector<CommonDefs>&, const AttributePartition&,
                                 const Coercions&, Substitution&, File&, TypeState& ts, Arena& arena) {
  to_checked_function_types(members, ts, arena);
}

void to_checked_function_types(const std::vector<int32_t>& members, TypeState& ts, Arena& arena) {
  for (int32_t fi : members) {
    FunctionType& ft = fun_type_at(ts.ts_fun_types, fi);
    std::visit(
        [&](const auto& entry) {
          using E = std::decay_t<decltype(entry)>;
          if constexpr (std::is_same_v<E, ExpandedType>) {
            SymbolType st = entry.symbol_type;
            name_type_variables(st, ts.ts_type_heaps, entry.instance.tst_lifted, arena);
            ft = CheckedType{std::move(st)};
          } else if constexpr (std::is_same_v<E, SpecifiedType>) {
            SymbolType st = entry.symbol_type;
            name_type_variables(st, ts.ts_type_heaps, entry.instance.tst_lifted, arena);
            ft = CheckedType{std::move(st)};
          } else if constexpr (std::is_same_v<E, UncheckedType>) {
            ft = CheckedType{name_symbol_type_variables(entry.temp_type.tst_arity, ts.ts_type_heaps, arena)};
          } else if constexpr (std::is_same_v<E, EmptyFunctionType>) {
            rule_does_not_match("to_checked_function_types", "type");
          }
        },
        FunctionType(ft));
  }
}

}  // namespace ovc
