#include "typing/type.h"

#include <algorithm>
#include <utility>

#include "check/check_definitions.h"
#include "core/general.h"
#include "platform/heap_top.h"
#include "platform/memory.h"
#include "transform/partition.h"
#include "typing/refmark.h"
#include "typing/type_records.h"
#include "typing/type_special_instances.h"

namespace ovc {

// Note [The components the driver hands over]
// The components are typed in the order the driver hands them over: the
// groups of module checking, then those generic specialisation appended,
// in the order it made them (the descriptors of a type in one group, then
// a group for each information function, the conversions and the iso
// function, then for each case its function and the member that calls
// it). That order has every callee before its callers: the only calls
// between the two sets go from generated functions to the module's own
// ones and to functions generated before them, and a generic is applied
// through its class, never by name. Three kinds of members are left out.
// The special functions are typed after the components, one by one, so a
// component that holds one of them gives it up here. The function of a
// written generic case is grouped twice, by module checking and again by
// generic specialisation, which gave it the generic's type at its kind: it
// is typed once, in the later group. A derived case whose body was not
// made (the front end ran without generic specialisation) is left untyped.
// A component left without members is dropped.
namespace {

bool in_range(int32_t f, const IndexRange& r) { return r.ir_from <= f && f < r.ir_to; }

}  // namespace

InferModuleTypesResult infer_module_types(const std::vector<Group>& components, const TypePassContext& context) {
  const std::vector<FunDef>& fun_defs = context.fun_defs;
  const IndexRange& special_functions = context.special_functions;
  const std::vector<IndexRange>& generic_ranges = context.generic_ranges;
  // See Note [The components the driver hands over].
  std::vector<size_t> last_group(fun_defs.size(), components.size());
  for (size_t g = 0; g < components.size(); ++g)
    for (int32_t f : components[g].gr_members)
      if (f >= 0 && static_cast<size_t>(f) < fun_defs.size()) last_group[static_cast<size_t>(f)] = g;
  auto typed_here = [&](int32_t f, size_t g) {
    if (in_range(f, special_functions) || at(last_group, f) != g) return false;
    return !in_ranges(f, generic_ranges) || std::holds_alternative<TransformedBody>(at(fun_defs, f).fun_body);
  };
  std::vector<Group> typed_components;
  typed_components.reserve(components.size());
  for (size_t g = 0; g < components.size(); ++g) {
    Group kept;
    for (int32_t f : components[g].gr_members)
      if (typed_here(f, g)) kept.gr_members.push_back(f);
    if (!kept.gr_members.empty()) typed_components.push_back(std::move(kept));
  }
  TypeModuleResult typed = type_module(typed_components, context);
  InferModuleTypesResult result;
  result.ok = typed.ok && context.error.ea_ok;
  result.array_and_list_instances = std::move(typed.array_and_list_instances);
  result.type_code_constructors = std::move(typed.type_code_constructors);
  result.imported_instances = std::move(typed.imported_instances);
  return result;
}

// ---------------------------------------------------------------------------
// The pass over a module

void extend_fun_defs(std::vector<FunDef>& fun_defs, int32_t k) {
  for (int32_t i = 0; i < k; ++i) {
    FunDef placeholder;
    placeholder.fun_priority = Priority(NoPrio{});
    placeholder.fun_body = FunctionBody(NoBody{});
    placeholder.fun_pos = Position(NoPos{});
    placeholder.fun_kind = FunKind(FK_Unknown{});
    placeholder.fun_info.fi_group_index = 0;
    placeholder.fun_info.fi_def_level = -1;
    fun_defs.push_back(std::move(placeholder));
  }
}

void clear_declared_type_infos(const std::vector<OvdModule>& ovd_modules, VarHeap& var_heap) {
  for (const OvdModule& m : ovd_modules)
    for (const FunType& ft : m.ovd_functions)
      if (!isNilPtr(ft.ft_ptr)) var_heap.writePtr(ft.ft_ptr, VarInfo(VI_Empty{}));
}

std::vector<int32_t> first_member_indices(const std::vector<ArrayInstance>& instances) {
  std::vector<int32_t> firsts;
  for (const ArrayInstance& ai : instances) {
    if (ai.arin_members.empty()) index_out_of_range();
    firsts.push_back(ai.arin_members.front().ds_index);
  }
  return firsts;
}

namespace {

// Note [The definitions the type pass takes over]
// The pass reads every module's definitions through its TypeInput. The
// driver's array of them, one entry per module with the implementation
// module's at the main module's index, is moved in for the run and back
// out at its end instead of copied: a compile server caches definition
// modules far larger than the module it compiles, and a copy of all of
// them per command cost more than typing the module.
TypeInput make_type_input(std::vector<CommonDefs>& common_defs, const std::vector<OvdModule>& ovd_modules,
                          int32_t main_module_index) {
  if (common_defs.size() != ovd_modules.size() || main_module_index < 0 ||
      static_cast<size_t>(main_module_index) >= common_defs.size())
    internal_error("type, type_module: the definitions of every module expected");
  TypeInput ti;
  ti.ti_common_defs = std::move(common_defs);
  ti.ti_ovd_functions.reserve(ovd_modules.size());
  for (const OvdModule& m : ovd_modules) ti.ti_ovd_functions.push_back(&m.ovd_functions);
  ti.ti_main_module_index = main_module_index;
  return ti;
}

}  // namespace

// Note [What the type pass owns while it runs]
// The pass takes the heaps, the function definitions and the error file
// over into its TypeState for the whole of its run and hands them back at
// the end: every step changes them in place through the state. Components
// are typed in order without a test between them; a component that fails
// sets type_error and hands the next one an ok flag set back to True, so
// an error in one component never hides those of the next.
TypeModuleResult type_module(const std::vector<Group>& components, const TypePassContext& context) {
  std::vector<FunDef>& fun_defs = context.fun_defs;
  const std::vector<OvdModule>& ovd_modules = context.ovd_modules;
  TypeDefInfos& td_infos = context.td_infos;
  Heaps& heaps = context.heaps;
  PredefinedSymbols& predef_symbols = context.predef_symbols;
  const int32_t main_module_index = context.main_module_index;
  ErrorAdmin& error = context.error;
  const PredefinedIdents& predefined_idents = context.predefined_idents;
  Arena& arena = context.arena;
  const auto n = static_cast<int32_t>(fun_defs.size());
  TypeModuleResult result;
  // Note [Free memory given back before typing]
  // The phases before typing leave large holes in the heap, backed and
  // free: the checked bodies' arena goes just before the analyses, 17 MB at
  // 100,000 lines. The pass's own records, which it makes and keeps to its
  // end (the table of function types, the copies of instances, the final
  // types), would fill those holes only in part, and the rest stayed under
  // typing's highest resident memory, the run's peak. So their whole pages
  // go back to the system before the pass makes anything, as after typing
  // (Note [Free memory given back after typing] in driver/frontend.cpp).
  // The pass grows the heap at once: see Note [Free memory given back with
  // the heap's top kept] in platform/heap_top.h.
  give_back_free_pages_keeping_top();
  // See Note [The definitions the type pass takes over].
  result.type_input = make_type_input(context.common_defs, ovd_modules, main_module_index);
  const TypeInput& ti = result.type_input;

  ErrorAdmin pass_error{std::move(error.ea_file), {}, true};
  InstanceTable class_instances = class_instance_trees(ti.ti_common_defs);
  result.imported_instances = collect_and_check_instances(ti.ti_common_defs, context.imported, main_module_index,
                                                          class_instances, pass_error, heaps.hp_type_heaps.th_vars,
                                                          td_infos, context.kept_instances);

  // See Note [The copies of an instance go with typing] in type_fresh.cpp
  // and Note [A written type's attributed copy goes with typing] in
  // type_component.cpp: both outlive the state that names them.
  InstanceCopies instance_copies;
  Arena typing_arena;
  TypeState ts;
  ts.use_instance_copies(&instance_copies);
  ts.ts_typing_arena = &typing_arena;
  ts.ts_fun_types.assign(static_cast<size_t>(n));
  ts.ts_var_heap = std::move(heaps.hp_var_heap);
  ts.ts_type_heaps = std::move(heaps.hp_type_heaps);
  ts.ts_expr_heap = std::move(heaps.hp_expression_heap);
  ts.ts_generic_heap = std::move(heaps.hp_generic_heap);
  ts.ts_td_infos = std::move(td_infos);
  ts.ts_error = std::move(pass_error);
  ts.ts_fun_defs = std::move(fun_defs);
  SpecialInstances special_instances;
  special_instances.spi_next_function_index = n;

  const ComponentInput input{ovd_modules, main_module_index, context.list_option, class_instances,
                             ti,          predefined_idents};
  RefMarkState refmark_state;
  CoercionWorkLists coercion_lists;
  ComponentState state{false, predef_symbols, special_instances, context.out_file, ts, refmark_state, coercion_lists};
  type_all_components(0, components, input, state, arena);
  type_new_functions(context.special_functions.ir_from, context.special_functions.ir_to, input, state, arena);
  // Note [The derived types stored last]
  // A derived type went into its function's definition as a copy, beside
  // the table's, which the special functions read as they are typed, and
  // the two stood side by side to typing's end. Typing a component reads
  // the definitions' written types of its own members alone, so a derived
  // type is moved into its definition at the end of its component instead,
  // and the table reads it there (Note [A checked type is read where it
  // lies] in typesupport/typesupport.h). The special functions are in no
  // component, and their derived types stay in the table. What the table
  // still holds of the components' members, the checked types that differ
  // from the written ones, widens those once the special functions are
  // typed too.
  for (const Group& component : components) store_component_types(component.gr_members, ts.ts_fun_types, ts.ts_fun_defs);

  // The special instances become functions.
  SpecialMemberContext special_members{ti.ti_common_defs, predef_symbols, predefined_idents,
                                       ts.ts_type_heaps,  ts.ts_error,    arena};
  result.array_and_list_instances = convert_special_instances(special_instances, n, ts.ts_fun_defs, special_members);

  result.type_code_constructors.assign(
      static_cast<size_t>(std::max(special_instances.spi_next_type_code_index, 0)),
      TypeCodeConstructor(GTT_Function{}));
  for (const GlobalTCInstance& gi : special_instances.spi_type_code_instances) {
    at(result.type_code_constructors, gi.gtci_index) = gi.gtci_constructor;
  }

  clear_declared_type_infos(ovd_modules, ts.ts_var_heap);
  // The members' types keep their propagation types in cells as well, made
  // in this module's arena: a later compilation must not find them.
  for (const CommonDefs& defs : ti.ti_common_defs)
    for (const MemberDef& md : defs.com_member_defs)
      if (!isNilPtr(md.me_type_ptr)) ts.ts_var_heap.writePtr(md.me_type_ptr, VarInfo(VI_Empty{}));
  heaps.hp_var_heap = std::move(ts.ts_var_heap);
  heaps.hp_type_heaps = std::move(ts.ts_type_heaps);
  heaps.hp_expression_heap = std::move(ts.ts_expr_heap);
  heaps.hp_generic_heap = std::move(ts.ts_generic_heap);
  td_infos = std::move(ts.ts_td_infos);
  fun_defs = std::move(ts.ts_fun_defs);
  error.ea_file = std::move(ts.ts_error.ea_file);
  context.common_defs = std::move(result.type_input.ti_common_defs);
  result.ok = !state.type_error;
  error.ea_ok = error.ea_ok && result.ok;
  return result;
}

}  // namespace ovc
