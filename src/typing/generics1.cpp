// The entry of generic specialisation, its reset of what earlier modules
// left, and the last step: the classes of generic contexts.

#include "typing/generics1.h"

#include <algorithm>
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

// Note [What the cache keeps of generic specialisation]
// The phase writes into the definition modules: the types of the functions
// of their generic cases, and the classes of the generic contexts of their
// functions, classes, members and instances. What it writes belongs to this
// compilation alone: the nodes are in the module's arena, the variables'
// cells among the compilation's, and the classes are the main module's. The
// definition modules go on to the cache after the front end, so the phase
// notes what it will overwrite, and the driver puts it back into the
// cache's copy; the next compilation derives it all again.
namespace {

bool has_generic_context(const std::vector<TypeContext>& contexts) {
  return std::any_of(contexts.begin(), contexts.end(),
                     [](const TypeContext& tc) { return std::holds_alternative<TCGeneric>(tc.tc_class); });
}

DefinitionsBeforeGenerics definitions_before_generics(const std::vector<CommonDefs>& modules,
                                                      const std::vector<OvdModule>& ovd_modules,
                                                      const Numbers& used_modules, int32_t main) {
  DefinitionsBeforeGenerics before;
  for (size_t m = 0; m < modules.size() && m < ovd_modules.size(); ++m) {
    const auto module = static_cast<int32_t>(m);
    if (module == main || !in_number_set(module, used_modules)) continue;
    const std::vector<FunType>& functions = ovd_modules[m].ovd_functions;
    std::vector<bool> noted(functions.size(), false);
    auto note = [&](size_t f) {
      if (f >= functions.size() || noted[f]) return;
      noted[f] = true;
      before.functions.push_back({module, static_cast<int32_t>(f), functions[f]});
    };
    for (const GenericCaseDef& gc : modules[m].com_gencase_defs)
      if (const auto* body = std::get_if<GCB_FunIndex>(&gc.gc_body); body != nullptr && body->index >= 0)
        note(static_cast<size_t>(body->index));
    for (size_t f = 0; f < functions.size(); ++f)
      if (has_generic_context(functions[f].ft_type.st_context)) note(f);
    const CommonDefs& common = modules[m];
    const bool contexts =
        std::any_of(common.com_class_defs.begin(), common.com_class_defs.end(),
                    [](const ClassDef& c) { return has_generic_context(c.class_list); }) ||
        std::any_of(common.com_member_defs.begin(), common.com_member_defs.end(),
                    [](const MemberDef& me) { return has_generic_context(me.me_type.st_context); }) ||
        std::any_of(common.com_instance_defs.begin(), common.com_instance_defs.end(),
                    [](const ClassInstance& ci) { return has_generic_context(ci.ins_type.it_context); });
    if (contexts)
      before.modules.push_back({module, common.com_class_defs, common.com_member_defs, common.com_instance_defs});
  }
  return before;
}

}  // namespace

void restore_definitions_before_generics(const DefinitionsBeforeGenerics& before, int32_t main_module_index,
                                         std::vector<OvdModule>& ovd_modules) {
  for (const DefinitionsBeforeGenerics::Function& f : before.functions) {
    if (f.module == main_module_index || static_cast<size_t>(f.module) >= ovd_modules.size()) continue;
    std::vector<FunType>& functions = ovd_modules[static_cast<size_t>(f.module)].ovd_functions;
    if (static_cast<size_t>(f.index) < functions.size()) functions[static_cast<size_t>(f.index)] = f.type;
  }
  for (const DefinitionsBeforeGenerics::Module& m : before.modules) {
    if (m.module == main_module_index || static_cast<size_t>(m.module) >= ovd_modules.size()) continue;
    CommonDefs& common = ovd_modules[static_cast<size_t>(m.module)].ovd_common;
    common.com_class_defs = m.classes;
    common.com_member_defs = m.members;
    common.com_instance_defs = m.instances;
  }
}

// Note [What generic specialisation copies]
// The phase is handed the arrays by value and changes them in place, so
// the caller's copies are the "private copies" the steps work on; the table
// of predefined symbols is only read, which leaves the caller's unchanged
// as well. The main module's definitions come apart from the array and are
// put into it for the steps, then moved out again for the result: the
// array's entry of the main module comes back empty, and the caller, which
// keeps the definitions apart as well, puts a copy back. One copy of the
// module's definitions instead of two.
SpecialiseGenericsResult specialise_generics(SpecialiseGenericsContext context) {
  std::vector<OvdModule>& ovd_modules = context.ovd_modules;
  std::vector<CommonDefs>& common_defs = context.common_defs;
  std::vector<Group>& groups = context.groups;
  TypeDefInfos& td_infos = context.td_infos;
  const Numbers& used_modules = context.used_modules;
  Heaps& heaps = context.heaps;
  const int32_t main_module_index = context.main_module_index;
  ErrorAdmin& error = context.error;
  if (main_module_index < 0 || static_cast<size_t>(main_module_index) >= common_defs.size())
    internal_error("generics1, specialise_generics: main module index out of range");
  common_defs[static_cast<size_t>(main_module_index)] = std::move(context.main_common_defs);
  clear_generic_defs(common_defs, heaps.hp_generic_heap);
  clear_type_def_representations(td_infos);
  SpecialiseGenericsResult result;
  result.before = definitions_before_generics(common_defs, ovd_modules, used_modules, main_module_index);

  GenericState gs{common_defs,
                  heaps,
                  error,
                  ovd_modules,
                  td_infos,
                  context.fun_defs,
                  groups,
                  context.predef_symbols,
                  context.predefined_idents,
                  main_module_index,
                  used_modules,
                  context.arena,
                  context.hash_table.hte_symbol_heap};
  result.function_ranges = context.function_ranges;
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
  result.main_common_defs = std::move(common_defs[static_cast<size_t>(main_module_index)]);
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
void convert_contexts(std::span<TypeContext> contexts, const Ident& ident, const Position& pos, GenericState& gs) {
  for (TypeContext& tc : contexts)
    if (std::holds_alternative<TCGeneric>(tc.tc_class)) tc = convert_generic_context(ident, pos, tc, gs);
}

// Note [No generic contexts without generic definitions]
// A generic context names its generic function, and the check bound that
// name to the generic's definition in the module that defines it, which is
// where the conversion below looks it up. So where no module of the array
// defines a generic, no function, class, member or instance has a generic
// context, and there is nothing to convert. Most programs define none, and
// the walk read every function's record and its boxed type to find none:
// 0.0003 s at 100,000 lines and 0.0040 s at 1,000,000, where the records
// no longer fit in the cache.
bool defines_generics(const std::vector<CommonDefs>& modules) {
  return std::any_of(modules.begin(), modules.end(),
                     [](const CommonDefs& module) { return !module.com_generic_defs.empty(); });
}

}  // namespace

void convert_generic_contexts(GenericState& gs) {
  // See Note [No generic contexts without generic definitions].
  if (!defines_generics(gs.gs_modules)) return;
  for (FunDef& f : gs.gs_funs)
    if (f.fun_type) convert_contexts(f.fun_type->st_context.items(), f.fun_symb, f.fun_pos, gs);
  for (size_t m = 0; m < gs.gs_modules.size(); ++m) {
    if (!in_number_set(static_cast<int32_t>(m), gs.gs_used_modules)) continue;
    CommonDefs& common = gs.gs_modules[m];
    for (ClassDef& c : common.com_class_defs) convert_contexts(c.class_list, c.class_name, c.class_pos, gs);
    for (MemberDef& me : common.com_member_defs) convert_contexts(me.me_type.st_context.items(), me.me_symb, me.me_pos, gs);
    for (ClassInstance& ci : common.com_instance_defs)
      convert_contexts(ci.ins_type.it_context, ci.ins_ident, ci.ins_pos, gs);
    // The definition module's own definitions are those of common_defs,
    // which the front end copies back into it: converting them again would
    // report each context twice.
    if (m < gs.gs_ovd_modules.size())
      for (FunType& ft : gs.gs_ovd_modules[m].ovd_functions)
        convert_contexts(ft.ft_type.st_context.items(), ft.ft_symb, ft.ft_pos, gs);
  }
}

}  // namespace ovc
