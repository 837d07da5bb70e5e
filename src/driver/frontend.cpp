#include "driver/frontend.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "altsyntax/parse.h"
#include "backend/backend_type_expansion.h"
#include "check/analtypes.h"
#include "check/checktypes.h"
#include "core/arena_parts.h"
#include "parser/parse_original.h"
#include "parser/postparse.h"
#include "parser/scanner.h"
#include "platform/cell_chunk_pages.h"
#include "platform/huge_page_cost.h"
#include "platform/memory.h"
#include "transform/classify.h"
#include "transform/convertcases.h"
#include "transform/counted_bodies.h"
#include "transform/partition.h"
#include "transform/trans.h"
#include "transform/transform_copy_out.h"
#include "typing/convertDynamics.h"
#include "typing/generics1.h"
#include "typing/type.h"

namespace ovc {

bool equal_front_end_phase(FrontEndPhase a, FrontEndPhase b) { return a == b; }

Numbers analysed_modules_of(const OviModule& ovi, const std::vector<OvdModule>& ovd_modules) {
  Numbers analysed = ovi.ovi_used_modules;
  for (size_t m = 0; m < ovd_modules.size(); ++m)
    if (in_number_set(static_cast<int32_t>(m), ovi.ovi_used_modules))
      analysed = numberSetUnion(std::move(analysed), ovd_modules[m].ovd_number_set);
  return analysed;
}

namespace {

// The element of a per-module array at the main module's index, which module
// checking always gives within the array.
template <class T>
T& at_main_module(std::vector<T>& modules, int32_t main_module_index) {
  if (main_module_index < 0 || static_cast<size_t>(main_module_index) >= modules.size())
    internal_error("frontend, frontEndInterface: main module index out of range");
  return modules[static_cast<size_t>(main_module_index)];
}

// The phases after reading and collection: module checking, the analyses of
// type definitions, generic specialisation, grouping, type inference,
// dynamics, fusion and case conversion, up to the phase the caller asks for;
// the error administration holds the error file meanwhile. See Note [The front end's context].
FrontEndResult checked_phases(FrontEndPhase phase, const FrontEndOptions& options, ScanModuleResult scanned,
                              OvdCache& cache, FrontEndFiles files, ErrorAdmin& error, Arena& module_arena,
                              Arena& parsed_bodies, Arena& late_bodies) {
  HashTable& hash_table = cache.oc_hash_table;
  PredefinedSymbols& predef_symbols = cache.oc_predef_symbols;
  Heaps& heaps = cache.oc_heaps;
  const PredefinedIdents& predefined_idents = options.predefined_idents;
  FrontEndResult result;
  result.fun_counter = scanned.fun_counter;

  // Module checking takes the cache's definition modules and check array;
  // the cache holds neither until the caller puts back the result's.
  CheckArray check_array = std::exchange(cache.oc_check_array, {});
  // The definition modules cached before this compilation had their kinds
  // checked by the compilation that read them.
  const auto cached = static_cast<int32_t>(cache.oc_ovd_modules.size());
  // See Note [The counted bodies in an arena of their own].
  const bool bodies_apart = equal_front_end_phase(phase, FrontEndPhaseAll);
  Arena bodies = bodies_apart ? Arena::with_chunks_apart() : Arena{};
  // See Note [The checked bodies copied out after the grouping].
  ArenaParts checked_bodies;
  // See Note [A body counted by the macro grouping, left as it was] in
  // transform/partition.cpp.
  CountedBodies counted_bodies;
  // See Note [A block apart kept for the next] in platform/memory.h.
  if (bodies_apart) keep_a_block_apart(true);
  CheckModuleResult checked = check_module(CheckContext{.scanned = std::move(scanned),
                                                        .cached_modules = std::exchange(cache.oc_ovd_modules, {}),
                                                        .check_array = check_array,
                                                        .predef_symbols = predef_symbols,
                                                        .predefined_idents = predefined_idents,
                                                        .symbol_heap = hash_table.hte_symbol_heap,
                                                        .heaps = heaps,
                                                        .error = error,
                                                        .module_arena = module_arena,
                                                        .cache_arena = cache.oc_arena,
                                                        .body_parts = bodies_apart ? &checked_bodies : nullptr,
                                                        .grouping_arena = bodies_apart ? &bodies : nullptr,
                                                        .counted_bodies = &counted_bodies,
                                                        .parsed_bodies = bodies_apart ? &parsed_bodies : nullptr,
                                                        .late_parsed_bodies = bodies_apart ? &late_bodies : nullptr,
                                                        .uses_apart = bodies_apart});
  // See Note [The parsed bodies in an arena of their own].
  parsed_bodies = Arena{};
  late_bodies = Arena{};
  // Note [The checked bodies copied out after the grouping]
  // The checked bodies (about 17 MB at 100,000 lines) were read up to case
  // conversion, and in the arena of the counted bodies they stayed until
  // its end, the run's highest memory, beside the converted bodies; yet the
  // macro grouping at the end of module checking rebuilds most of their
  // nodes, and makes its own in the counted bodies' arena (grouping_arena),
  // which its Bool types keep out of. So the bodies are checked in an
  // arena of their own (in parts that go one by one while the grouping
  // settles their bodies: see Note [The checked bodies in parts that go one
  // by one] in core/arena_parts.h), the nodes of theirs the grouping kept
  // are copied into the counted bodies' arena (copy_bodies_out_of), and the
  // checked ones go at once: what is left of them lives as long as the counted
  // bodies, and case conversion copies what it keeps out of that arena as
  // before. With the grouping's nodes there too, the end of the back end,
  // which reads none of them, is no longer the higher of the run's two
  // peaks. Only the main module's own functions are checked there (its
  // macros and the definition modules' are checked in arenas that stay),
  // so the copy walks its function array alone. The copied leaves and
  // lists of pattern variables, which the conversion keeps, go into the
  // module's arena (Note [The leaves copied where they outlive the bodies]
  // in transform/transform_copy_out.cpp).
  if (checked.ok && bodies_apart)
    copy_bodies_out_of(checked.ovi_module.ovi_functions, checked_bodies, bodies, &counted_bodies, &module_arena);
  checked_bodies = ArenaParts{};
  keep_a_block_apart(false);
  result.main_module_index = checked.main_module_index;
  const HeapMark own_function_cells = checked.own_function_cells;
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
  // See Note [The cache keeps the main module's own definitions].
  CommonDefs main_ovd_common = at_main_module(ovd_modules, main).ovd_common;

  // See Note [What the cache keeps of generic specialisation] in
  // typing/generics1.cpp.
  DefinitionsBeforeGenerics before_generics;

  // Every module's definitions by module number, from the analyses on; the
  // definition modules' own are moved in here meanwhile (see Note [The
  // definitions move into the array] in check/analtypes.cpp).
  std::vector<CommonDefs> common_defs;
  bool definitions_in_array = false;
  // See Note [One copy of the main module's definitions for the phases].
  bool main_definitions_in_array = false;

  // The tree of a stop, with everything the result gives back on success.
  auto stop = [&](ArrayAndListInstances instances) {
    if (definitions_in_array)
      for (size_t m = 0; m < ovd_modules.size() && m < common_defs.size(); ++m)
        if (static_cast<int32_t>(m) != main) ovd_modules[m].ovd_common = std::move(common_defs[m]);
    if (main_definitions_in_array) ovi.ovi_common = std::move(at_main_module(common_defs, main));
    // See Note [The tree's definition modules go to the cache].
    result.main_ovd_common = std::move(main_ovd_common);
    result.before_generics = std::move(before_generics);
    result.check_array = std::move(check_array);
    result.tree = FrontEndSyntaxTree{std::move(ovi), std::move(ovd_modules), std::move(groups), std::move(instances)};
    return std::move(result);
  };

  if (equal_front_end_phase(phase, FrontEndPhaseCheck)) return stop(ArrayAndListInstances{});

  const Numbers analysed_modules = analysed_modules_of(ovi, ovd_modules);
  // The expanded synonyms of definition modules stay in the cache with
  // them, so their new type nodes are made in the cache's arena. The
  // module's own definitions pass through the analyses and come back into
  // ovi_common at the end (see Note [The type definitions the grouping takes
  // over] in check/analtypes.cpp).
  GroupAndExpandResult expanded = group_and_expand_type_defs(analysed_modules, std::move(ovi.ovi_common), main,
                                                             ovd_modules, heaps.hp_type_heaps, cache.oc_arena, error);
  common_defs = std::move(expanded.common_defs);
  definitions_in_array = true;
  at_main_module(common_defs, main) = std::move(expanded.main_common_defs);
  TypeDefInfos td_infos = std::move(expanded.td_infos);
  compute_type_definition_properties(common_defs, expanded.groups,
                                     at_main_module(ovd_modules, main).ovd_common.com_type_defs, td_infos,
                                     heaps.hp_type_heaps.th_vars, error, main);
  ClassKinds class_kinds =
      infer_kinds_of_classes(analysed_modules, common_defs, td_infos, heaps.hp_type_heaps.th_vars, error);
  infer_kinds_of_all_definitions(InferKindsContext{.main_module_index = main,
                                                   .module_bound = cached,
                                                   .used_modules = analysed_modules,
                                                   .function_ranges = ovi.ovi_global_function_ranges,
                                                   .common_defs = common_defs,
                                                   .fun_defs = ovi.ovi_functions,
                                                   .ovd_modules = ovd_modules,
                                                   .td_infos = td_infos,
                                                   .class_kinds = class_kinds,
                                                   .th_vars = heaps.hp_type_heaps.th_vars,
                                                   .expr_heap = heaps.hp_expression_heap,
                                                   .generic_heap = heaps.hp_generic_heap,
                                                   .error = error});
  // The main module's definitions as the analyses left them, apart from
  // the array: generic specialisation is given both and gives both back.
  // They are moved out, not copied: specialisation puts them back into the
  // array before it reads it, and without it they are put back below.
  CommonDefs main_common_defs = std::move(at_main_module(common_defs, main));

  // Without generics every value passes on unchanged, and the test sees the
  // error administration as the analyses left it. The analyses only read
  // the definition modules, so generic specialisation is given the array
  // itself, as it was before them.
  std::vector<IndexRange> function_ranges = ovi.ovi_global_function_ranges;
  std::vector<IndexRange> generated_ranges;
  bool ok = error.ea_ok;
  if (options.generics) {
    SpecialiseGenericsResult specialised =
        specialise_generics(SpecialiseGenericsContext{.ovd_modules = std::move(ovd_modules),
                                                      .common_defs = std::move(common_defs),
                                                      .main_common_defs = std::move(main_common_defs),
                                                      .fun_defs = ovi.ovi_functions,
                                                      .function_ranges = function_ranges,
                                                      .groups = groups,
                                                      .td_infos = td_infos,
                                                      .used_modules = ovi.ovi_used_modules,
                                                      .hash_table = hash_table,
                                                      .predef_symbols = predef_symbols,
                                                      .predefined_idents = predefined_idents,
                                                      .heaps = heaps,
                                                      .main_module_index = main,
                                                      .error = error,
                                                      .arena = module_arena});
    ok = specialised.ok;
    before_generics = std::move(specialised.before);
    common_defs = std::move(specialised.common_defs);
    main_common_defs = std::move(specialised.main_common_defs);
    function_ranges = std::move(specialised.function_ranges);
    generated_ranges = std::move(specialised.generated_ranges);
    ovd_modules = std::move(specialised.ovd_modules);
    groups = std::move(specialised.groups);
  }
  if (!ok) return result;

  // The later phases read the definitions of all modules from common_defs;
  // the definition modules get theirs back at the stop.
  //
  // Note [The cache keeps the main module's own definitions]
  // The implementation module's definitions, whose checked types live in
  // the module's own arena and which declare more than its definition
  // module, never go into the main module's entry among the definition
  // modules for long: the cache, which outlives that arena and hands the
  // entry to the modules that import this one, gets the definition
  // module's own checked definitions there (main_ovd_common); the analyses
  // run on every used module anew each time, so nothing they add is lost.
  //
  // Note [One copy of the main module's definitions for the phases]
  // The phases from typing to case conversion only read the main module's
  // definitions, and from the array, but for the type-information file of
  // dynamics, which is written from ovi_common and counts the main module's
  // entry among the definition modules; the back end reads them from
  // ovi_common alone (Note [The back end reads the main module's
  // definitions from the implementation module] in
  // backend/backendconvert.cpp). So the array holds them while the phases
  // run, ovi_common gets them back from the array at the stop, as the array
  // goes, and only where that file is written do ovi_common and the entry
  // get a copy each: at 100,000 lines no copy of 4.4 MB at all otherwise,
  // and the same definitions for the back end.
  if (files.type_info_file) at_main_module(ovd_modules, main).ovd_common = main_common_defs;
  at_main_module(common_defs, main) = std::move(main_common_defs);
  main_definitions_in_array = true;

  // See Note [The components the driver hands over] in typing/type.cpp:
  // the functions of generic cases and those generic specialisation made.
  std::vector<IndexRange> generic_ranges = ovi.ovi_gencase_function_ranges;
  generic_ranges.insert(generic_ranges.end(), generated_ranges.begin(), generated_ranges.end());
  const ImportedInstanceTrees* kept_instances =
      cache.oc_imported_instances ? &*cache.oc_imported_instances : nullptr;
  InferModuleTypesResult typed = infer_module_types(groups, TypePassContext{.fun_defs = ovi.ovi_functions,
                                                                            .list_option = options.list_inferred_types,
                                                                            .common_defs = common_defs,
                                                                            .imported = ovi.ovi_import_array,
                                                                            .ovd_modules = ovd_modules,
                                                                            .td_infos = td_infos,
                                                                            .heaps = heaps,
                                                                            .predef_symbols = predef_symbols,
                                                                            .main_module_index = main,
                                                                            .special_functions = ovi.ovi_specials_range,
                                                                            .generic_ranges = generic_ranges,
                                                                            .error = error,
                                                                            .out_file = files.out_file,
                                                                            .predefined_idents = predefined_idents,
                                                                            .arena = module_arena,
                                                                            .kept_instances = kept_instances});
  // See Note [The imported instances' trees kept] in typing/type.h.
  if (typed.imported_instances) cache.oc_imported_instances = std::move(typed.imported_instances);
  if (!typed.ok) return result;
  // Note [Free memory given back after typing]
  // Type inference frees about half of what it held at its end (the
  // coercions, the partition, the attribute store), in holes that the
  // later phases' small records fill only in part; backed and kept, those
  // holes lay under the highest memory of every later walk. Their whole
  // pages are given back to the system here, as in the middle of
  // collection (Note [Free memory given back in the middle of collection]).
  // Yet the walks up to fusion fill much of them again, and given back,
  // those pages were faulted in anew at once, while what none of them fills
  // goes back after fusion all the same (Note [What case conversion does
  // not read goes before it]), before the conversion's end, the run's
  // highest memory. So where huge pages are dear (Note [Huge pages the host
  // backs first] in platform/huge_page_cost.h) they are kept, merged as the
  // give-back merges them, so that the walks place their records as they
  // did: at 1,000,000 lines the consumer analysis and fusion then take
  // 1,300 faults instead of 7,800, and the highest memory is no higher
  // there or at 100,000 lines. Where huge pages pay, kept holes raised the
  // highest memory at 100,000 lines (in the back end) by about 0.13 MB, so
  // there they go as before.
  if (huge_pages_dear())
    merge_free_blocks();
  else
    give_back_free_pages();

  // All functions of the module: those of generic specialisation's ranges,
  // the module's own other ranges, and the ones generic specialisation made.
  std::vector<IndexRange> all_ranges = function_ranges;
  all_ranges.insert(all_ranges.end(), ovi.ovi_instance_function_ranges.begin(), ovi.ovi_instance_function_ranges.end());
  all_ranges.push_back(ovi.ovi_specials_range);
  all_ranges.insert(all_ranges.end(), ovi.ovi_gencase_function_ranges.begin(), ovi.ovi_gencase_function_ranges.end());
  all_ranges.insert(all_ranges.end(), generated_ranges.begin(), generated_ranges.end());
  groups = partition_functions(ovi.ovi_functions, all_ranges);
  if (equal_front_end_phase(phase, FrontEndPhaseTypeCheck)) return stop(std::move(typed.array_and_list_instances));

  // See Note [One copy of the main module's definitions for the phases].
  if (files.type_info_file) ovi.ovi_common = at_main_module(common_defs, main);
  convertDynamicPatternsIntoUnifyAppls(ConvertDynamicsContext{.type_code_constructors = typed.type_code_constructors,
                                                              .common_defs = common_defs,
                                                              .module_number = main,
                                                              .groups = groups,
                                                              .fun_defs = ovi.ovi_functions,
                                                              .predef_symbols = predef_symbols,
                                                              .predefined_idents = predefined_idents,
                                                              .heaps = heaps,
                                                              .type_info_file = files.type_info_file,
                                                              .ovd_modules = ovd_modules,
                                                              .ovi_module = ovi,
                                                              .arena = module_arena});
  if (equal_front_end_phase(phase, FrontEndPhaseConvertDynamics)) {
    heaps.hp_generic_heap = GenericHeap();
    return stop(std::move(typed.array_and_list_instances));
  }

  // Every function of the module is classified: no range is left out.
  const int32_t strict_lists = predef_symbols[PD_SystemStrictLists].pds_def;
  ConsumerAnalysisContext analysis{common_defs,  ovd_modules,          IndexRange{0, 0},        main,
                                   strict_lists, groups,               ovi.ovi_functions,       heaps.hp_var_heap,
                                   heaps.hp_expression_heap};
  analysis.ca_marks_of_groups = options.fusion;
  analysis.ca_marks_read = options.fusion;
  // Without fusion each group is analysed as the transformation reaches it:
  // see Note [Each group analysed as the transformation reaches it] in
  // transform/trans.cpp.
  ConsumerAnalysisResult classified;
  std::optional<GroupByGroupAnalysis> by_group;
  if (options.fusion)
    classified = analyseGroups(analysis);
  else
    by_group.emplace(analysis, classified);
  // Note [The counted bodies in an arena of their own]
  // The count after each group of fusion and the count of the regrouping
  // rebuild the nodes of every body whose variable counts change, and case
  // conversion rebuilds every node but the leaves once more: nothing after
  // the conversion reads the counted bodies, yet made in the module's arena
  // they stayed under the back end, where the run's peak is set. So when the
  // front end runs to its end, the counts make them in an arena of their
  // own, which goes as soon as the conversion is done, before the functions
  // it generated join the module's array, whose new block would otherwise
  // lie on top of them (3 MB at 100,000 lines). What outlives them is
  // made in the module's arena or copied out of theirs: the Bool type of the
  // cases the count makes of conjunctions (type_arena), and the leaves and
  // lists of pattern variables the conversion takes over as they are
  // (kept_node and kept_vars in transform/convertcases_root.cpp). Fusion's
  // own nodes, which may hold counted ones, stay in the module's arena; they
  // too are dead once the conversion is done. The count also reaches the
  // bodies of the module's macros, which belong to no group: the conversion
  // passes them over and nothing after it reads them, so their bodies are
  // left pointing into the arena that went. A stop before the conversion
  // leaves the bodies in the module's arena, which its result keeps.
  //
  // The bodies the macro grouping leaves go into the same arena (its own
  // nodes, and what it kept of the checked bodies, copied there: Note [The
  // checked bodies copied out after the grouping]), and for the same
  // reason: typing, dynamics, fusion and the regrouping read them, or
  // rebuild them in part around their nodes, and case conversion rebuilds
  // them all. What the body check and the grouping make that outlives them
  // is made in the module's arena (Note [What outlives a checked body] in
  // check/check_functions.cpp, and the grouping's Bool types); the macros,
  // which belong to no group, are checked there too. The arena's chunks are
  // blocks apart, which go back whole, and the grouping writes its nodes
  // over the blocks of the checked bodies' parts that go meanwhile, backed
  // already (Note [A block apart kept for the next] in platform/memory.h).
  // Where the system makes none, its chunks lie spread over the heap; the
  // back end's own records fill only part of the holes they leave, so the
  // heap's free pages are given back at once, as after typing (Note [Free
  // memory given back after typing]).
  TransformGroupsContext fusion{std::move(classified.marked_cases),
                                groups,
                                ovi.ovi_functions,
                                classified.cons_classes,
                                common_defs,
                                ovd_modules,
                                main,
                                strict_lists,
                                options.fusion,
                                predef_symbols,
                                predefined_idents,
                                heaps,
                                error,
                                module_arena,
                                &td_infos};
  fusion.tg_count_arena = bodies_apart ? &bodies : nullptr;
  fusion.tg_counted_before = &counted_bodies;
  if (options.fusion) fusion.tg_first_marks = &classified.marks_of_groups;
  if (by_group) fusion.tg_first_analysis = &*by_group;
  transformGroups(fusion);
  by_group.reset();
  // See Note [What case conversion does not read goes before it]: the
  // regrouping and the expansion of types read none of these either.
  TypeDefInfos().swap(td_infos);
  std::vector<ConsClasses>().swap(classified.cons_classes);
  counted_bodies = CountedBodies();
  give_back_free_pages();

  const RegroupContext regroup_context{.fun_defs = ovi.ovi_functions,
                                       .predef_symbols = predef_symbols,
                                       .var_heap = heaps.hp_var_heap,
                                       .expression_heap = heaps.hp_expression_heap,
                                       .error = error,
                                       .predefined_idents = predefined_idents,
                                       .arena = bodies_apart ? bodies : module_arena,
                                       .type_arena = &module_arena,
                                       .counted_bodies = fusion.tg_counted_bodies};
  if (options.strip) {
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
    // No stretch of the module's functions counts as functions of a
    // definition module.
    groups = partition_functions_and_macros(roots, main, 0, 0, regroup_context);
  } else {
    determine_variables_of_all_functions(regroup_context);
  }
  // Fusion reports its errors on the error administration; one test covers
  // it and the regrouping.
  if (!error.ea_ok) return result;
  if (equal_front_end_phase(phase, FrontEndPhaseTransformGroups))
    return stop(std::move(typed.array_and_list_instances));

  // Note [The back end's types read against the definition module's own]
  // From the analyses on, the main module's entry among the definition
  // modules carries the implementation module's definitions. The types of
  // the definition module's functions, constructors and fields are read
  // against its own, in which its abstract types are abstract, so the
  // expansion is given those; the renumbering of the implementation module
  // put every definition the definition module declares at the same index
  // in both.
  //
  // See Note [Expanded types of an earlier compilation] in
  // backend/backend_type_expansion.cpp.
  const TypeExpansionInput expansion_input{main, common_defs, ovd_modules, main_ovd_common, module_arena};
  forget_expanded_types(expansion_input, heaps.hp_var_heap);
  ExpandTypeState expansion = initial_expand_type_state(common_defs, heaps);
  expand_common_def_types(expansion_input, expansion);
  expand_ovd_module_types(expansion_input, expansion);
  if (equal_front_end_phase(phase, FrontEndPhaseConvertModules)) return stop(std::move(typed.array_and_list_instances));

  // Note [What case conversion does not read goes before it]
  // Case conversion ends with the converted bodies made beside the bodies
  // it converted, which is the run's highest memory; the tables of the
  // analyses before it (the type definitions' properties, the classes of
  // the constructors' arguments, the bodies the regrouping counted last,
  // the macro grouping's record of the bodies it counted) are read by none
  // of it nor by anything after it, yet as this function's own they stayed
  // to its end, about 4 MB at 100,000 lines. Nor are the calls each
  // function's record keeps for the groupings (another 1 MB). So they go
  // here; the definitions, the groups and the expansion of types, which it
  // reads, stay. The properties, the classes and the grouping's record,
  // which the regrouping and the expansion of types do not read either, go
  // as soon as fusion is done, or the expansion would set a point of the
  // run's highest memory on top of them. The holes they leave are filled
  // by the conversion only in part (its nodes come in chunks of a
  // megabyte), and backed they lay under its end all the same, about
  // 1.7 MB of it: their whole pages go back to the system at once, as after
  // typing (Note [Free memory given back after typing]).
  std::vector<const Expression*>().swap(fusion.tg_counted_bodies);
  for (FunDef& f : ovi.ovi_functions) f.fun_info.fi_calls = CompactVector<FunctionCall>();
  give_back_free_pages();
  // Note [The cells of uses made apart]
  // The expression cells of a body's applications and variable uses are
  // nearly all of those the module check makes (150,000 of 170,000 at
  // 100,000 lines). Typing writes them, and fusion reads the dictionaries
  // overloading left in the applications' cells; case conversion only
  // copies their handles into the nodes it makes, and nothing after it
  // reads them. Yet among the cells of the cases and lets, which the
  // conversion reads to its end, they lay under its end, about 9 MB of it.
  // So when the front end runs to its end, the check makes them apart
  // (Note [Cells made apart] in core/Heap.h), for the module's own
  // functions only (the definition modules' cells may stay in the cache),
  // and they go here, their chunks taken by the module's arena for the
  // conversion's own nodes, which are made over them in pages that stay
  // backed (Note [Spare chunks of cells taken by an arena] in
  // platform/memory.h); the pages of those it leaves go back to the system
  // once it is done. Those of a run that stops on an error before this go
  // when the front end returns. The conversion's nodes keep handles of
  // released cells, which nothing follows.
  if (bodies_apart) {
    heaps.hp_expression_heap.releaseApart();
    module_arena.take_spare_cells(true);
  }
  ConvertCasesContext case_conversion{groups,         ovd_modules,           common_defs,
                                      ovi.ovi_functions, expansion,          heaps.hp_var_heap,
                                      heaps.hp_expression_heap, main, module_arena,
                                      bodies_apart ? &bodies : nullptr};
  // See Note [The cells a function's conversion made, given back] in
  // transform/convertcases.cpp.
  case_conversion.cells_die_with_function = bodies_apart;
  // See Note [The counted bodies in an arena of their own].
  case_conversion.once_converted = [&] {
    bodies = Arena{};
    give_back_free_pages();
  };
  const std::vector<Global<int32_t>> ovd_functions = convert_function_cases(case_conversion);
  module_arena.take_spare_cells(false);
  clear_abstract_type_properties(expansion_input, expansion, ovd_functions);
  // Note [The expression cells of the module's functions go before the back end]
  // The expression heap's cells (a case's or let's types, an application's
  // overloading, 190,000 cells of 64 bytes at 100,000 lines) are read from
  // module checking up to case conversion, and by nothing after it: the back
  // end reads none. Yet they stayed to the end of the run, under the back
  // end, whose end is the run's highest memory. The cells made since module
  // checking began on the module's own functions are those of this
  // compilation alone: its functions' bodies, what the macro grouping,
  // typing, fusion and the conversion made for them. The definition modules
  // and the predefined module, whose cells the cache may keep for the next
  // compilation (a compile server's), are checked before that mark, and
  // the definition-module macros the grouping unfolded are given back their
  // own definitions. So when the front end runs to its end, those cells go
  // once the conversion is done, and their chunks' pages go back to the
  // system (Note [Spare chunks of cells given back to the system] in
  // platform/cell_chunk_pages.h). A stop before the conversion keeps them,
  // as its result still refers to them.
  if (bodies_apart) {
    heaps.hp_expression_heap.releaseSince(own_function_cells);
    give_back_spare_cell_pages();
  }
  return stop(std::move(typed.array_and_list_instances));
}

// The size of the main module's file, 0 where it cannot be told: the
// reading itself reports why.
size_t main_module_bytes(const Ident& module_ident, const SearchPaths& search_paths) {
  const std::optional<std::string> path =
      find_module_file(module_file_name(module_ident.id_name.view(), true), search_paths);
  std::error_code failed;
  const std::uintmax_t bytes = path ? std::filesystem::file_size(*path, failed) : 0;
  return failed ? 0 : static_cast<size_t>(bytes);
}

}  // namespace

FrontEndResult frontEndInterface(FrontEndPhase phase, const FrontEndOptions& options, OvdCache& cache,
                                 FrontEndFiles files) {
  Arena module_arena;
  // Note [The parsed bodies in an arena of their own]
  // The parsed expressions of the main module's bodies, their lists and
  // its alternatives are dead once module checking has made the checked
  // bodies of them, yet in the module's arena they stayed under every later
  // phase, about 9 MB at 100,000 lines. When the front end runs to its end,
  // the reader makes them in an arena of their own, which goes as soon as
  // the module is checked; what the checked forms keep of them (names,
  // denotations' texts, positions, written types, the boxes of the nodes)
  // is made in the module's arena (Note [What outlives the parsed bodies]
  // in parser/parse_private.h). Collection's rewritten nodes stay in the
  // module's arena too. A stop at an earlier phase keeps them all there, as
  // its result may show the parsed module; the definition modules are read
  // into the cache's arena, which keeps them whole. Nothing after the body
  // check reads them, and the macro grouping at the end of module checking
  // sets the run's highest memory with its own nodes on top of the checked
  // bodies: so module checking empties this arena just before the grouping,
  // and the driver's own emptying after it finds nothing left when checking
  // got that far. Most of its chunks go sooner still, one by one as the
  // global functions they hold are checked (Note [The parsed bodies going
  // while they are checked] in check/check_functions.cpp).
  Arena parsed_bodies;
  // Those of the instances' members and the generic cases, which are
  // checked last. See Note [The parsed bodies going while they are checked]
  // in check/check_functions.cpp.
  Arena late_bodies;
  // See Note [Reading a large module in huge pages] in platform/memory.h.
  const bool read_in_huge_pages =
      equal_front_end_phase(phase, FrontEndPhaseAll) &&
      grow_heap_in_huge_pages_for_reading(main_module_bytes(options.module_ident, options.search_paths));
  if (read_in_huge_pages) parsed_bodies = Arena::with_chunks_apart();
  ReaderContext reader{.hash_table = cache.oc_hash_table,
                       .search_paths = options.search_paths,
                       .file_time = options.file_time,
                       .support_generics = options.generics,
                       .error_file = files.error_file,
                       .arena = module_arena,
                       .predefined_idents = options.predefined_idents,
                       .body_arena = equal_front_end_phase(phase, FrontEndPhaseAll) ? &parsed_bodies : nullptr,
                       .late_body_arena = &late_bodies};
  ReadModuleResult read = read_module(options.module_ident, NoPos{}, true, reader);
  if (!read.ok) return FrontEndResult{};

  std::vector<Ident> cached_ovd_names;
  cached_ovd_names.reserve(cache.oc_ovd_modules.size());
  for (const OvdModule& m : cache.oc_ovd_modules) cached_ovd_names.push_back(m.ovd_name);
  ScanModuleResult scanned =
      scan_module(std::move(read.module), CollectContext{.cached_ovd_names = cached_ovd_names,
                                                         .hash_table = cache.oc_hash_table,
                                                         .search_paths = options.search_paths,
                                                         .file_time = options.file_time,
                                                         .error_file = files.error_file,
                                                         .support_generics = options.generics,
                                                         .type_info = files.type_info_file.has_value(),
                                                         .main_arena = module_arena,
                                                         .ovd_arena = cache.oc_arena,
                                                         .predefined_idents = options.predefined_idents,
                                                         .read_module = read_module,
                                                         .main_global_definitions = read.global_definitions,
                                                         .main_definition_counts = read.counts});
  // Whatever the outcome, only the identifiers of definition modules and the
  // predefined ones stay in the table.
  remove_marked_identifiers(cache.oc_hash_table);
  if (!scanned.ok) return FrontEndResult{};
  // See Note [Reading a large module in huge pages] in platform/memory.h.
  if (read_in_huge_pages)
    for (const Arena* kept : {&module_arena, &cache.oc_arena, &cache.oc_hash_table.hte_store.arena})
      kept->give_back_unwritten();
  // See Note [The heap grows in huge pages after collection] in platform/memory.h.
  grow_heap_in_huge_pages();

  // The error administration holds the error file while the checking and
  // typing phases run, and gives it back at the end.
  ErrorAdmin error{std::move(files.error_file), {}, true};
  FrontEndResult result = checked_phases(phase, options, std::move(scanned), cache, files, error, module_arena, parsed_bodies,
                                          late_bodies);
  // See Note [The cells of uses made apart].
  cache.oc_heaps.hp_expression_heap.releaseApart();
  files.error_file = std::move(error.ea_file);
  result.module_arena = std::move(module_arena);
  return result;
}

std::vector<OvdModule> ovd_modules_for_cache(FrontEndResult& result) {
  if (!result.tree) return std::move(result.ovd_modules);
  std::vector<OvdModule> modules = std::move(result.tree->fe_ovd_modules);
  at_main_module(modules, result.main_module_index).ovd_common = std::move(result.main_ovd_common);
  restore_definitions_before_generics(result.before_generics, result.main_module_index, modules);
  return modules;
}

}  // namespace ovc
