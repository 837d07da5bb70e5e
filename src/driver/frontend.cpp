#include "driver/frontend.h"

#include <algorithm>
#include <span>
#include <utility>

#include "altsyntax/parse.h"
#include "backend/backend_type_expansion.h"
#include "check/analtypes.h"
#include "parser/postparse.h"
#include "transform/classify.h"
#include "transform/convertcases.h"
#include "transform/partition.h"
#include "transform/trans.h"
#include "typing/convertDynamics.h"
#include "typing/generics1.h"
#include "typing/type.h"

namespace ovc {

bool equal_front_end_phase(FrontEndPhase a, FrontEndPhase b) { return a == b; }

namespace {

// The element of a per-module array at the main module's index, which module
// checking always gives within the array.
template <class T>
T& at_main_module(std::vector<T>& modules, int32_t main_module_index) {
  if (main_module_index < 0 || static_cast<size_t>(main_module_index) >= modules.size())
    internal_error("frontend, frontEndInterface: main module index out of range");
  return modules[static_cast<size_t>(main_module_index)];
}

// Everything the phases after definition collection need besides the
// records they thread.
struct CheckedPhasesInput {
  FrontEndPhase phase;
  const std::vector<OvdModule>& cached_ovd_modules;
  Optional<bool> list_inferred_types;
  bool fusion;
  bool generics;
  bool strip;
};

// Steps 3 to 18, from module checking on; the error administration holds the
// error file meanwhile.
FrontEndResult checked_phases(const CheckedPhasesInput& in, ScanModuleResult scanned, CheckArray& check_array,
                              PredefinedSymbols& predef_symbols, HashTable& hash_table,
                              std::optional<File>& type_info_file, Heaps& heaps, ErrorAdmin& error,
                              File& out_file, const PredefinedIdents& predefined_idents, Arena& module_arena,
                              Arena& cache_arena) {
  FrontEndResult result;
  result.fun_counter = scanned.fun_counter;

  CheckModuleResult checked = check_module(std::move(scanned), in.cached_ovd_modules, check_array, predef_symbols,
                                           predefined_idents, hash_table.hte_symbol_heap, heaps, error,
                                           module_arena, cache_arena);
  result.main_module_index = checked.main_module_index;
  if (!checked.ok) {
    // See Note [What a failed front end keeps].
    result.ovd_modules = std::move(checked.ovd_modules);
    if (!result.ovd_modules.empty()) result.check_array = std::move(check_array);
    return result;
  }
  const int32_t main = checked.main_module_index;
  OviModule& ovi = checked.ovi_module;
  std::vector<OvdModule> ovd_modules = std::move(checked.ovd_modules);
  std::vector<Group> groups = std::move(checked.groups);

  // The tree of a stop, with everything the result gives back on success.
  auto stop = [&](ArrayAndListInstances instances) {
    result.ovd_modules = ovd_modules;
    result.check_array = std::move(check_array);
    result.tree = FrontEndSyntaxTree{std::move(ovi), std::move(ovd_modules), std::move(groups), std::move(instances)};
    return std::move(result);
  };

  if (equal_front_end_phase(in.phase, FrontEndPhaseCheck)) return stop(ArrayAndListInstances{});

  // The analyses of the type definitions work on the array of definition
  // modules; generic specialisation gets a copy of it.
  std::vector<OvdModule> ovd_copy = ovd_modules;
  ExpandTypeSynonymsResult expanded = expand_type_synonyms(ovi.ovi_common, ovd_modules, ovi.ovi_used_modules, main,
                                                           heaps.hp_type_heaps, error);
  std::vector<CommonDefs> common_defs = std::move(expanded.common_defs);
  at_main_module(common_defs, main) = std::move(expanded.main_common_defs);
  TypeDefInfos td_infos = std::move(expanded.td_infos);
  compute_type_definition_properties(common_defs, td_infos, heaps, error);
  infer_kinds_of_classes(ovi.ovi_used_modules, common_defs, td_infos, heaps, error);
  infer_kinds_of_all_definitions(main, ovi.ovi_used_modules, ovi.ovi_global_function_ranges, common_defs,
                                 ovi.ovi_functions, ovd_modules, td_infos, heaps, error);
  CommonDefs main_common_defs = at_main_module(common_defs, main);

  // Without generics every value passes on unchanged, and the test sees the
  // error administration as the analyses left it.
  std::vector<IndexRange> function_ranges = ovi.ovi_global_function_ranges;
  std::vector<IndexRange> generated_ranges;
  bool ok = error.ea_ok;
  if (in.generics) {
    SpecialiseGenericsResult specialised =
        specialise_generics(std::move(ovd_copy), common_defs, main_common_defs, ovi.ovi_functions, function_ranges,
                            hash_table, predef_symbols, predefined_idents, heaps, main, error);
    ok = specialised.ok;
    common_defs = std::move(specialised.common_defs);
    main_common_defs = std::move(specialised.main_common_defs);
    function_ranges = std::move(specialised.function_ranges);
    generated_ranges = std::move(specialised.generated_ranges);
    ovd_modules = std::move(specialised.ovd_modules);
  }
  if (!ok) return result;

  // Every definition module and the main module carry their definitions as
  // the analyses and generic specialisation left them.
  at_main_module(common_defs, main) = main_common_defs;
  const size_t updated = std::min(ovd_modules.size(), common_defs.size());
  for (size_t i = 0; i < updated; ++i) ovd_modules[i].ovd_common = common_defs[i];
  ovi.ovi_common = main_common_defs;

  InferModuleTypesResult typed =
      infer_module_types(ovi.ovi_functions, generated_ranges, in.list_inferred_types, main_common_defs, ovd_modules,
                         heaps, predef_symbols, main, error, out_file);
  if (!typed.ok) return result;

  // All functions of the module: those of generic specialisation's ranges,
  // the module's own other ranges, and the ones generic specialisation made.
  std::vector<IndexRange> all_ranges = function_ranges;
  all_ranges.insert(all_ranges.end(), ovi.ovi_instance_function_ranges.begin(), ovi.ovi_instance_function_ranges.end());
  all_ranges.push_back(ovi.ovi_specials_range);
  all_ranges.insert(all_ranges.end(), ovi.ovi_gencase_function_ranges.begin(), ovi.ovi_gencase_function_ranges.end());
  all_ranges.insert(all_ranges.end(), generated_ranges.begin(), generated_ranges.end());
  groups = partition_functions(ovi.ovi_functions, all_ranges);
  if (equal_front_end_phase(in.phase, FrontEndPhaseTypeCheck)) return stop(std::move(typed.array_and_list_instances));

  convertDynamicPatternsIntoUnifyAppls(groups, ovi.ovi_functions, ovd_modules, ovi, main, predef_symbols,
                                       predefined_idents, heaps, type_info_file);
  if (equal_front_end_phase(in.phase, FrontEndPhaseConvertDynamics)) {
    heaps.hp_generic_heap = GenericHeap();
    return stop(std::move(typed.array_and_list_instances));
  }

  std::vector<ConsClasses> cons_classes = analyseGroups(common_defs, ovd_modules, predef_symbols[PD_SystemStrictLists],
                                                        main, groups, ovi.ovi_functions, heaps);
  transformGroups(cons_classes, groups, ovi.ovi_functions, common_defs, ovd_modules, in.fusion, main, predef_symbols,
                  predefined_idents, heaps, error);

  bool regrouped = false;
  if (in.strip) {
    // The roots: the Start rule when the main module defines it, the first
    // range of the module's functions (an empty list gives none), and the
    // instances, specialisations and generic cases of the module's own
    // definition module.
    std::vector<IndexRange> roots;
    const PredefinedSymbol& start = predef_symbols[PD_Start];
    if (start.pds_module == main) roots.push_back(IndexRange{start.pds_def, start.pds_def + 1});
    if (!function_ranges.empty()) roots.push_back(function_ranges.front());
    const OvdModule& own = at_main_module(ovd_modules, main);
    roots.push_back(own.ovd_instances);
    roots.push_back(own.ovd_specials);
    roots.push_back(own.ovd_gencases);
    regrouped = partition_functions_and_macros(roots, groups, ovi.ovi_functions, heaps, error);
  } else {
    regrouped = partition_functions_and_macros(groups, ovi.ovi_functions, heaps, error);
  }
  // Fusion reports its errors on the error administration; one test covers
  // it and the regrouping.
  if (!regrouped || !error.ea_ok) return result;
  if (equal_front_end_phase(in.phase, FrontEndPhaseTransformGroups))
    return stop(std::move(typed.array_and_list_instances));

  expand_common_def_types(main, common_defs, heaps);
  expand_ovd_module_types(main, ovd_modules, heaps);
  if (equal_front_end_phase(in.phase, FrontEndPhaseConvertModules))
    return stop(std::move(typed.array_and_list_instances));

  std::vector<Global<int32_t>> ovd_functions =
      convert_function_cases(groups, ovi.ovi_functions, common_defs, ovd_modules, predef_symbols, heaps, main);
  clear_abstract_type_properties(ovd_functions, main, ovd_modules, heaps);
  return stop(std::move(typed.array_and_list_instances));
}

}  // namespace

FrontEndResult frontEndInterface(FrontEndPhase phase, const Ident& mod_ident, const SearchPaths& search_paths,
                                 const std::vector<OvdModule>& cached_ovd_modules, CheckArray check_array,
                                 Optional<bool> list_inferred_types, PredefinedSymbols& predef_symbols,
                                 HashTable& hash_table, const FileTimeFunction& modification_time,
                                 std::optional<File>& type_info_file, Heaps& heaps, bool fusion, bool generics,
                                 bool dump, bool strip, File& error_file, File& console_file, File& out_file,
                                 const PredefinedIdents& predefined_idents, Arena& module_arena,
                                 Arena& cache_arena) {
  // No phase reads these.
  (void)dump;
  (void)console_file;
  ReadModuleResult read = read_module(mod_ident, NoPos{}, true, hash_table, search_paths, modification_time, generics,
                                      error_file, module_arena, predefined_idents);
  if (!read.ok) return FrontEndResult{};

  std::vector<Ident> cached_ovd_names;
  cached_ovd_names.reserve(cached_ovd_modules.size());
  for (const OvdModule& m : cached_ovd_modules) cached_ovd_names.push_back(m.ovd_name);
  ScanModuleResult scanned =
      scan_module(read.module, cached_ovd_names, hash_table, search_paths, modification_time, error_file, generics,
                  type_info_file.has_value(), module_arena, cache_arena, predefined_idents);
  // Whatever the outcome, only the identifiers of definition modules and the
  // predefined ones stay in the table.
  remove_marked_identifiers(hash_table);
  if (!scanned.ok) return FrontEndResult{};

  // The error administration holds the error file while the checking and
  // typing phases run, and gives it back at the end.
  ErrorAdmin error{std::move(error_file), {}, true};
  const CheckedPhasesInput in{phase, cached_ovd_modules, list_inferred_types, fusion, generics, strip};
  FrontEndResult result = checked_phases(in, std::move(scanned), check_array, predef_symbols, hash_table,
                                         type_info_file, heaps, error, out_file, predefined_idents, module_arena,
                                         cache_arena);
  error_file = std::move(error.ea_file);
  return result;
}

}  // namespace ovc
