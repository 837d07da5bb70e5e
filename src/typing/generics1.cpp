// The entry of generic specialisation, its reset of what earlier modules
// left, and the last step: the classes of generic contexts.

#include "typing/generics1.h"

#include <utility>

#include "core/general.h"
#include "core/utilities.h"
#include "typing/genericsupport.h"

namespace ovc {

// ===========================================================================
// The entry

void clear_generic_defs(std::vector<CommonDefs>& modules, GenericHeap& generic_heap) {
  for (CommonDefs& module : modules) {
    for (const GenericDef& def : module.com_generic_defs) {
      GenericInfo info = generic_heap.readPtr(def.gen_info_ptr());
      info.gen_classes = empty_generic_class_table();
      info.gen_info_list.clear();
      generic_heap.writePtr(def.gen_info_ptr(), std::move(info));
    }
  }
}

void clear_type_def_representations(TypeDefInfos& td_infos) {
  for (std::vector<TypeDefInfo>& module : td_infos)
    for (TypeDefInfo& info : module) info.tdi_gen_rep = No;
}

// Note [What generic specialisation copies]
// The phase is handed the arrays by value and changes them in place, so
// the caller's copies are the "private copies" the steps work on; the table
// of predefined symbols is only read, which leaves the caller's unchanged
// as well. The main module's definitions come apart from the array and are
// put into it for the steps, then taken out again for the result.
SpecialiseGenericsResult specialise_generics(std::vector<OvdModule> ovd_modules, std::vector<CommonDefs> common_defs,
                                             CommonDefs main_common_defs, std::vector<FunDef>& fun_defs,
                                             const std::vector<IndexRange>& function_ranges,
                                             std::vector<Group> groups, TypeDefInfos& td_infos,
                                             const Numbers& used_modules, HashTable& hash_table,
                                             const PredefinedSymbols& predef_symbols,
                                             const PredefinedIdents& predefined_idents, Heaps& heaps,
                                             int32_t main_module_index, ErrorAdmin& error, Arena& arena) {
  if (main_module_index < 0 || static_cast<size_t>(main_module_index) >= common_defs.size())
    internal_error("generics1, specialise_generics: main module index out of range");
  common_defs[static_cast<size_t>(main_module_index)] = std::move(main_common_defs);
  clear_generic_defs(common_defs, heaps.hp_generic_heap);
  clear_type_def_representations(td_infos);

  GenericState gs{common_defs, heaps,     error,           ovd_modules,      td_infos,          fun_defs, groups,
                  predef_symbols, predefined_idents, main_module_index, used_modules, arena, hash_table.hte_symbol_heap};
  SpecialiseGenericsResult result;
  result.function_ranges = function_ranges;
  [&] {
    const IndexRange representations = derive_generic_representations(gs);
    if (!error.ea_ok) return;
    build_generic_classes(gs);
    if (!error.ea_ok) return;
    const IndexRange cases = convert_generic_cases(gs);
    if (!error.ea_ok) return;
    convert_generic_contexts(gs);
    result.generated_ranges = {representations, cases};
  }();
  result.ok = error.ea_ok;
  result.main_common_defs = common_defs[static_cast<size_t>(main_module_index)];
  result.common_defs = std::move(common_defs);
  result.ovd_modules = std::move(ovd_modules);
  result.groups = std::move(groups);
  return result;
}

Optional<Global<int32_t>> generic_class_for_kind(const Global<int32_t>& generic, const Kind& kind,
                                                 const std::vector<CommonDefs>& common_defs,
                                                 const GenericHeap& generic_heap) {
  const GenericDef& def = at(at(common_defs, generic.glob_module).com_generic_defs, generic.glob_object);
  const Optional<GenericClassInfo> info =
      lookupGenericClassInfo(kind, generic_heap.readPtr(def.gen_info_ptr()).gen_classes);
  if (!info) return No;
  return Yes(Global<int32_t>{info->gci_member, info->gci_module});
}

// ===========================================================================
// Generic contexts

namespace {

// The generic contexts of the list converted in order; the others are left
// as they are.
void convert_contexts(std::vector<TypeContext>& contexts, const Ident& ident, const Position& pos, GenericState& gs) {
  for (TypeContext& tc : contexts)
    if (std::holds_alternative<TCGeneric>(tc.tc_class)) tc = convert_generic_context(ident, pos, tc, gs);
}

}  // namespace

void convert_generic_contexts(GenericState& gs) {
  for (FunDef& f : gs.gs_funs)
    if (f.fun_type) convert_contexts(f.fun_type->st_context, f.fun_symb, f.fun_pos, gs);
  for (size_t m = 0; m < gs.gs_modules.size(); ++m) {
    if (!in_number_set(static_cast<int32_t>(m), gs.gs_used_modules)) continue;
    CommonDefs& common = gs.gs_modules[m];
    for (ClassDef& c : common.com_class_defs) convert_contexts(c.class_list, c.class_name, c.class_pos, gs);
    for (MemberDef& me : common.com_member_defs) convert_contexts(me.me_type.st_context, me.me_symb, me.me_pos, gs);
    for (ClassInstance& ci : common.com_instance_defs)
      convert_contexts(ci.ins_type.it_context, ci.ins_ident, ci.ins_pos, gs);
    // The definition module's own definitions are those of common_defs,
    // which the front end copies back into it: converting them again would
    // report each context twice.
    if (m < gs.gs_ovd_modules.size())
      for (FunType& ft : gs.gs_ovd_modules[m].ovd_functions)
        convert_contexts(ft.ft_type.st_context, ft.ft_symb, ft.ft_pos, gs);
  }
}

}  // namespace ovc
