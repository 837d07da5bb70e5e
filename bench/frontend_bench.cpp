// The front end on a generated program, phase by phase, as a user runs it:
// every run is a process of its own that reads the module files from disk,
// so that it pays for fresh memory as ovc does. The program is about
// 100,000 and about 1,000,000 lines of ordinary definitions (types,
// records, a class and an instance, functions with patterns, guards, cases,
// local functions, updates and lets), an implementation module with its
// definition module that imports three more definition modules.
//
// Reported per size, best of three runs: each phase's time, lines and
// megabytes per second, and the peak memory after it; reading, parsing and
// collection together; the whole command line through ovcmain; and the
// peak memory per source byte. A plain report, not Google Benchmark: the
// runs are child processes, and the figures of one run belong together.
//
//   frontend_bench [--runs N] [--lines L ...] [--collection] [--fusion] [--pause S]
//   frontend_bench --alt [--runs N] [--groups G ...]
//   frontend_bench --server [--runs N] [--commands C] [--kb K]
//   frontend_bench --write FOLDER [--lines L]   (the program alone)
//   frontend_bench --phases FOLDER [PHASES]     (one run, as the report's)
//
// With --collection only reading, parsing and collection run, and ovc not
// at all: the later phases of the 1,000,000-line program take gigabytes,
// more than a machine shared with other work may have to spare.
//
// With --fusion the phases and ovc run with "-fusion". Each run waits S
// seconds first (6 by default, 0 for runs back to back): see Note [Each run
// after a pause].
//
// With --alt the program is one module of the alternative syntax, G groups
// of a data type deriving the seven derivable classes, a class with a
// default member, its instance and a function with a do block, compiled
// against the project's prelude by the whole command line; reported per
// size: the lines, the seconds, lines per second and the peak memory.
//
// With --server a compile server, a child process served through the IDE
// link, compiles a 34-byte module importing one definition module of K KB
// (94 by default) C times (100), best of N runs, against the same module
// compiled by a process of its own; reported: the time of a command, the
// warm recompile (a command less one that compiles a module importing
// nothing) and the server's memory after 10 and after 1,000 commands. See
// Note [Measuring the warm recompile].
//
// The last two are for profiling one run, with valgrind for instance.
//
// Adding a phase: one entry in phases(), after the phase it follows; the
// state it reads and makes goes into Run.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "altsyntax/parse.h"
#include "backend/backend_type_expansion.h"
#include "backend/backendinterface.h"
#include "check/analtypes.h"
#include "check/check.h"
#include "check/checktypes.h"
#include "core/hashtable.h"
#include "core/predef.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"
#include "driver/ovcmain.h"
#include "parser/postparse.h"
#include "platform/idelink.h"
#include "platform/memory.h"
#include "transform/classify.h"
#include "transform/convertcases.h"
#include "transform/partition.h"
#include "transform/trans.h"
#include "typing/convertDynamics.h"
#include "typing/generics1.h"
#include "typing/type.h"

namespace {

using namespace ovc;

// ---------------------------------------------------------------------------
// The program

struct Program {
  std::string folder;
  std::string module = "Bench";
  size_t lines = 0;
  size_t bytes = 0;  // of every module file
};

size_t count_lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// One block of the main module; every name in it is numbered by the block.
void append_block(std::string& text, int i) {
  const std::string n = std::to_string(i);
  text += ":: Tree" + n + " a = Leaf" + n + " | Node" + n + " !(Tree" + n + " a) a !(Tree" + n + " a)\n";
  text += ":: Point" + n + " = { px" + n + " :: !Int, py" + n + " :: Int, label" + n + " :: String }\n\n";
  text += "class Measure" + n + " a where\n";
  text += "    measure" + n + " :: a -> Int\n\n";
  text += "instance Measure" + n + " Point" + n + " where\n";
  text += "    measure" + n + " p = p.px" + n + " * p.py" + n + "\n\n";
  text += "depthOfTree" + n + " :: (Tree" + n + " a) -> Int\n";
  text += "depthOfTree" + n + " Leaf" + n + " = 0\n";
  text += "depthOfTree" + n + " (Node" + n + " left _ right)\n";
  text += "    | dl > dr   = dl + 1\n";
  text += "    | otherwise = dr + 1\n";
  text += "where\n";
  text += "    dl = depthOfTree" + n + " left\n";
  text += "    dr = depthOfTree" + n + " right\n\n";
  text += "classify" + n + " :: !Int -> Int\n";
  text += "classify" + n + " k = case k of\n";
  text += "    0 -> limitB\n";
  text += "    1 -> twiceC k\n";
  text += "    m | m > 10 -> m * 2\n";
  text += "      | otherwise -> m + 1\n\n";
  text += "movePoint" + n + " :: !Point" + n + " -> Point" + n + "\n";
  text += "movePoint" + n + " p=:{px" + n + ", py" + n + "} = { p & px" + n + " = px" + n + " + 1, py" + n + " = py" +
          n + " * 2 }\n\n";
  text += "sumScaled" + n + " :: [Int] -> Int\n";
  text += "sumScaled" + n + " xs = go xs 0\n";
  text += "where\n";
  text += "    go [] acc = acc\n";
  text += "    go [y:ys] acc = go ys (acc + y * 2 - 1)\n\n";
  text += "combine" + n + " :: Int Int -> Int\n";
  text += "combine" + n + " a b\n";
  text += "    = let c = a * b\n";
  text += "          d = c + a\n";
  text += "      in c + d\n\n";
}

// The definition modules: the main module's own, and three it imports.
std::vector<std::pair<std::string, std::string>> definition_modules(const std::string& main) {
  return {
      {main, "definition module " + main +
                 "\n\nimport BenchTypes, BenchClasses, BenchUtil\n\n"
                 "classify0 :: !Int -> Int\nsumScaled0 :: [Int] -> Int\n"},
      {"BenchTypes",
       "definition module BenchTypes\n\n"
       ":: Colour = Red | Green | Blue\n"
       ":: Shape = Circle !Int | Rect !Int !Int\n"
       ":: Named a = { name :: String, value :: a }\n\n"
       "area :: !Shape -> Int\n"},
      {"BenchClasses",
       "definition module BenchClasses\n\nimport BenchTypes\n\n"
       "class Show a where\n    show :: a -> String\n\n"
       "class Eq a where\n    (==) infix 4 :: a a -> Bool\n\n"
       "instance Show Colour\ninstance Eq Colour\n"},
      {"BenchUtil",
       "definition module BenchUtil\n\nimport BenchClasses\n\n"
       "limitB :: Int\n"
       "twiceC :: !Int -> Int\n"
       "mapU :: (a -> b) [a] -> [b]\n"
       "twiceM x :== x + x\n"
       // The program's operators, declared here since no standard module
       // is imported.
       "(+) infixl 6 :: !Int !Int -> Int\n"
       "(-) infixl 6 :: !Int !Int -> Int\n"
       "(*) infixl 7 :: !Int !Int -> Int\n"
       "(>) infix 4 :: !Int !Int -> Bool\n"},
  };
}

Program write_program(size_t target_lines, const std::string& folder) {
  Program p;
  p.folder = folder;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name) << text;
    p.lines += count_lines(text);
    p.bytes += text.size();
  };
  for (const auto& [name, text] : definition_modules(p.module)) write(name + ".ovd", text);
  std::string text = "implementation module " + p.module + "\n\nimport BenchTypes, BenchClasses, BenchUtil\n\n";
  text.reserve(target_lines * 32);
  for (int i = 0, lines = 0; static_cast<size_t>(lines) < target_lines; ++i) {
    const size_t before = text.size();
    append_block(text, i);
    lines += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(before), text.end(), '\n'));
  }
  write(p.module + ".ovi", text);
  return p;
}

// ---------------------------------------------------------------------------
// Memory of this process, from the kernel's account

size_t status_kilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, n, field) == 0) return std::stoul(line.substr(n + 1));
  return 0;
}

// ---------------------------------------------------------------------------
// The phases, in the front end's order

// What one run of the phases makes, in the order the front end makes it.
struct Run {
  Run(PredefinedIdents& p, OvdCache& c, FrontEndOptions o) : predefined(p), cache(c), options(std::move(o)) {}

  PredefinedIdents& predefined;
  OvdCache& cache;
  FrontEndOptions options;
  File error_file = File::memory();
  File out_file = File::memory();
  std::optional<File> type_info;
  Arena module_arena;
  ReadModuleResult read;
  ScanModuleResult scanned;
  ErrorAdmin error{File::memory(), {}, true};
  int32_t cached = 0;  // definition modules in the cache before the run
  CheckModuleResult checked;
  std::vector<CommonDefs> common_defs;
  CommonDefs main_common_defs;
  TypeDefInfos td_infos;
  std::vector<IndexRange> function_ranges;
  std::vector<IndexRange> generated_ranges;
  InferModuleTypesResult typed;
  std::vector<Group> groups;
  ConsumerAnalysisResult classified;
  std::vector<Global<int32_t>> ovd_functions;
  // The main module's definition module's own definitions, and the state
  // of the back end's type expansion.
  CommonDefs main_ovd_common;
  std::optional<ExpandTypeState> expansion;
  Optional<FrontEndSyntaxTree> tree;

  int32_t main() const { return checked.main_module_index; }
  OviModule& ovi() { return checked.ovi_module; }
  TypeExpansionInput expansion_input() {
    return TypeExpansionInput{main(), common_defs, checked.ovd_modules, main_ovd_common, module_arena};
  }
};

struct Phase {
  const char* name;
  // False when the phase failed; the run then stops.
  std::function<bool(Run&)> run;
};

// Note [The phases of the benchmark]
// The steps are those of frontEndInterface (driver/frontend.cpp), one entry
// each, so that each is timed apart; a phase that is still a stand-in is
// timed all the same. A change of the front end's steps is made here too,
// and the last row, the whole command line through ovcmain, shows whether
// the steps here still add up to what ovc does.
std::vector<Phase> phases() {
  return {
      {"read and parse",
       [](Run& r) {
         ReaderContext rc{r.cache.oc_hash_table, r.options.search_paths, r.options.file_time, r.options.generics,
                          r.error_file,          r.module_arena,         r.predefined};
         r.read = read_module(r.options.module_ident, NoPos{}, true, rc);
         return r.read.ok;
       }},
      {"collect",
       [](Run& r) {
         std::vector<Ident> cached;
         for (const OvdModule& m : r.cache.oc_ovd_modules) cached.push_back(m.ovd_name);
         r.scanned = scan_module(std::move(r.read.module),
                                 CollectContext{.cached_ovd_names = cached,
                                                .hash_table = r.cache.oc_hash_table,
                                                .search_paths = r.options.search_paths,
                                                .file_time = r.options.file_time,
                                                .error_file = r.error_file,
                                                .support_generics = r.options.generics,
                                                .type_info = false,
                                                .main_arena = r.module_arena,
                                                .ovd_arena = r.cache.oc_arena,
                                                .predefined_idents = r.predefined,
                                                .read_module = read_module,
                                                .main_global_definitions = r.read.global_definitions});
         return r.scanned.ok;
       }},
      {"remove names",
       [](Run& r) {
         remove_marked_identifiers(r.cache.oc_hash_table);
         return true;
       }},
      {"check",
       [](Run& r) {
         grow_heap_in_huge_pages();
         r.cached = static_cast<int32_t>(r.cache.oc_ovd_modules.size());
         r.checked = check_module(CheckContext{.scanned = std::move(r.scanned),
                                               .cached_modules = std::exchange(r.cache.oc_ovd_modules, {}),
                                               .check_array = r.cache.oc_check_array,
                                               .predef_symbols = r.cache.oc_predef_symbols,
                                               .predefined_idents = r.predefined,
                                               .symbol_heap = r.cache.oc_hash_table.hte_symbol_heap,
                                               .heaps = r.cache.oc_heaps,
                                               .error = r.error,
                                               .module_arena = r.module_arena,
                                               .cache_arena = r.cache.oc_arena});
         r.groups = std::move(r.checked.groups);
         if (r.checked.ok) r.main_ovd_common = r.checked.ovd_modules.at(static_cast<size_t>(r.main())).ovd_common;
         return r.checked.ok;
       }},
      {"type definitions",
       [](Run& r) {
         Heaps& heaps = r.cache.oc_heaps;
         OviModule& ovi = r.ovi();
         const Numbers analysed = analysed_modules_of(ovi, r.checked.ovd_modules);
         GroupAndExpandResult expanded =
             group_and_expand_type_defs(analysed, std::move(ovi.ovi_common), r.main(), r.checked.ovd_modules,
                                        heaps.hp_type_heaps, r.cache.oc_arena, r.error);
         r.common_defs = std::move(expanded.common_defs);
         r.common_defs.at(static_cast<size_t>(r.main())) = std::move(expanded.main_common_defs);
         r.td_infos = std::move(expanded.td_infos);
         compute_type_definition_properties(
             r.common_defs, expanded.groups,
             r.checked.ovd_modules.at(static_cast<size_t>(r.main())).ovd_common.com_type_defs, r.td_infos,
             heaps.hp_type_heaps.th_vars, r.error, r.main());
         ClassKinds class_kinds =
             infer_kinds_of_classes(analysed, r.common_defs, r.td_infos, heaps.hp_type_heaps.th_vars, r.error);
         infer_kinds_of_all_definitions(InferKindsContext{.main_module_index = r.main(),
                                                          .module_bound = r.cached,
                                                          .used_modules = analysed,
                                                          .function_ranges = ovi.ovi_global_function_ranges,
                                                          .common_defs = r.common_defs,
                                                          .fun_defs = ovi.ovi_functions,
                                                          .ovd_modules = r.checked.ovd_modules,
                                                          .td_infos = r.td_infos,
                                                          .class_kinds = class_kinds,
                                                          .th_vars = heaps.hp_type_heaps.th_vars,
                                                          .expr_heap = heaps.hp_expression_heap,
                                                          .generic_heap = heaps.hp_generic_heap,
                                                          .error = r.error});
         r.main_common_defs = std::move(r.common_defs.at(static_cast<size_t>(r.main())));
         return r.error.ea_ok;
       }},
      {"generics",
       [](Run& r) {
         OviModule& ovi = r.ovi();
         r.function_ranges = ovi.ovi_global_function_ranges;
         SpecialiseGenericsResult s =
             specialise_generics(SpecialiseGenericsContext{.ovd_modules = std::move(r.checked.ovd_modules),
                                                           .common_defs = std::move(r.common_defs),
                                                           .main_common_defs = std::move(r.main_common_defs),
                                                           .fun_defs = ovi.ovi_functions,
                                                           .function_ranges = r.function_ranges,
                                                           .groups = r.groups,
                                                           .td_infos = r.td_infos,
                                                           .used_modules = ovi.ovi_used_modules,
                                                           .hash_table = r.cache.oc_hash_table,
                                                           .predef_symbols = r.cache.oc_predef_symbols,
                                                           .predefined_idents = r.predefined,
                                                           .heaps = r.cache.oc_heaps,
                                                           .main_module_index = r.main(),
                                                           .error = r.error,
                                                           .arena = r.module_arena});
         r.common_defs = std::move(s.common_defs);
         r.main_common_defs = std::move(s.main_common_defs);
         r.function_ranges = std::move(s.function_ranges);
         r.generated_ranges = std::move(s.generated_ranges);
         r.checked.ovd_modules = std::move(s.ovd_modules);
         r.groups = std::move(s.groups);
         // The array holds the main module's definitions until case
         // conversion, as the driver's does, and like the driver's the
         // entry among the definition modules gets a copy only where the
         // type-information file is written (Note [One copy of the main
         // module's definitions for the phases] in driver/frontend.cpp): the
         // copy, made into fresh pages at 1,000,000 lines, was most of this
         // phase's time there.
         if (r.type_info) r.checked.ovd_modules.at(static_cast<size_t>(r.main())).ovd_common = r.main_common_defs;
         r.common_defs.at(static_cast<size_t>(r.main())) = std::move(r.main_common_defs);
         return s.ok;
       }},
      {"types",
       [](Run& r) {
         OviModule& ovi = r.ovi();
         std::vector<IndexRange> generic_ranges = ovi.ovi_gencase_function_ranges;
         generic_ranges.insert(generic_ranges.end(), r.generated_ranges.begin(), r.generated_ranges.end());
         r.typed = infer_module_types(r.groups, TypePassContext{.fun_defs = ovi.ovi_functions,
                                                                .list_option = r.options.list_inferred_types,
                                                                .common_defs = r.common_defs,
                                                                .imported = ovi.ovi_import_array,
                                                                .ovd_modules = r.checked.ovd_modules,
                                                                .td_infos = r.td_infos,
                                                                .heaps = r.cache.oc_heaps,
                                                                .predef_symbols = r.cache.oc_predef_symbols,
                                                                .main_module_index = r.main(),
                                                                .special_functions = ovi.ovi_specials_range,
                                                                .generic_ranges = generic_ranges,
                                                                .error = r.error,
                                                                .out_file = r.out_file,
                                                                .predefined_idents = r.predefined,
                                                                .arena = r.module_arena});
         if (!r.typed.ok) return false;
         std::vector<IndexRange> all = r.function_ranges;
         all.insert(all.end(), ovi.ovi_instance_function_ranges.begin(), ovi.ovi_instance_function_ranges.end());
         all.push_back(ovi.ovi_specials_range);
         all.insert(all.end(), ovi.ovi_gencase_function_ranges.begin(), ovi.ovi_gencase_function_ranges.end());
         all.insert(all.end(), r.generated_ranges.begin(), r.generated_ranges.end());
         r.groups = partition_functions(ovi.ovi_functions, all);
         return true;
       }},
      {"dynamics",
       [](Run& r) {
         convertDynamicPatternsIntoUnifyAppls(
             ConvertDynamicsContext{.type_code_constructors = r.typed.type_code_constructors,
                                    .common_defs = r.common_defs,
                                    .module_number = r.main(),
                                    .groups = r.groups,
                                    .fun_defs = r.ovi().ovi_functions,
                                    .predef_symbols = r.cache.oc_predef_symbols,
                                    .predefined_idents = r.predefined,
                                    .heaps = r.cache.oc_heaps,
                                    .type_info_file = r.type_info,
                                    .ovd_modules = r.checked.ovd_modules,
                                    .ovi_module = r.ovi(),
                                    .arena = r.module_arena});
         return true;
       }},
      {"consumer analysis",
       [](Run& r) {
         OviModule& ovi = r.ovi();
         ConsumerAnalysisContext analysis{r.common_defs,
                                          r.checked.ovd_modules,
                                          IndexRange{0, 0},
                                          r.main(),
                                          r.cache.oc_predef_symbols[PD_SystemStrictLists].pds_def,
                                          r.groups,
                                          ovi.ovi_functions,
                                          r.cache.oc_heaps.hp_var_heap,
                                          r.cache.oc_heaps.hp_expression_heap};
         // As the driver asks for it.
         analysis.ca_marks_read = r.options.fusion;
         r.classified = analyseGroups(analysis);
         return true;
       }},
      {"fusion",
       [](Run& r) {
         OviModule& ovi = r.ovi();
         TransformGroupsContext fusion{std::move(r.classified.marked_cases),
                                       r.groups,
                                       ovi.ovi_functions,
                                       r.classified.cons_classes,
                                       r.common_defs,
                                       r.checked.ovd_modules,
                                       r.main(),
                                       r.cache.oc_predef_symbols[PD_SystemStrictLists].pds_def,
                                       r.options.fusion,
                                       r.cache.oc_predef_symbols,
                                       r.predefined,
                                       r.cache.oc_heaps,
                                       r.error,
                                       r.module_arena,
                                       &r.td_infos};
         transformGroups(fusion);
         return true;
       }},
      {"regrouping",
       [](Run& r) {
         OviModule& ovi = r.ovi();
         // The front end's path without "-strip".
         determine_variables_of_all_functions(RegroupContext{.fun_defs = ovi.ovi_functions,
                                                             .predef_symbols = r.cache.oc_predef_symbols,
                                                             .var_heap = r.cache.oc_heaps.hp_var_heap,
                                                             .expression_heap = r.cache.oc_heaps.hp_expression_heap,
                                                             .error = r.error,
                                                             .predefined_idents = r.predefined,
                                                             .arena = r.module_arena});
         return r.error.ea_ok;
       }},
      {"type expansion",
       [](Run& r) {
         forget_expanded_types(r.expansion_input(), r.cache.oc_heaps.hp_var_heap);
         r.expansion.emplace(initial_expand_type_state(r.common_defs, r.cache.oc_heaps));
         expand_common_def_types(r.expansion_input(), *r.expansion);
         expand_ovd_module_types(r.expansion_input(), *r.expansion);
         return true;
       }},
      {"case conversion",
       [](Run& r) {
         ConvertCasesContext context{r.groups,
                                     r.checked.ovd_modules,
                                     r.common_defs,
                                     r.ovi().ovi_functions,
                                     *r.expansion,
                                     r.cache.oc_heaps.hp_var_heap,
                                     r.cache.oc_heaps.hp_expression_heap,
                                     r.main(),
                                     r.module_arena};
         r.ovd_functions = convert_function_cases(context);
         clear_abstract_type_properties(r.expansion_input(), *r.expansion, r.ovd_functions);
         r.expansion.reset();
         // The tree as the front end hands it on: the definition modules
         // get their definitions back from the array.
         for (size_t m = 0; m < r.checked.ovd_modules.size() && m < r.common_defs.size(); ++m)
           if (static_cast<int32_t>(m) != r.main())
             r.checked.ovd_modules[m].ovd_common = std::move(r.common_defs[m]);
         r.ovi().ovi_common = std::move(r.common_defs.at(static_cast<size_t>(r.main())));
         r.tree = FrontEndSyntaxTree{std::move(r.checked.ovi_module), std::move(r.checked.ovd_modules),
                                     std::move(r.groups), std::move(r.typed.array_and_list_instances)};
         return true;
       }},
      // As the driver calls it after the front end: the module argument
      // names the module in its folder, so the compiled module is written
      // beside it.
      {"back end",
       [](Run& r) {
         CodeGenerator library;
         const std::string name = r.options.module_ident.id_name.str();
         const std::vector<std::string> arguments{r.options.search_paths.sp_paths.at(0) + name};
         const ListTypesOption listing;
         const std::string out_path = "_stderr_";
         File errors = File::memory();
         const bool ok = run_back_end(BackEndContext{.library = library,
                                            .arguments = arguments,
                                            .output_name = name,
                                            .error_file = errors,
                                            .tree = *r.tree,
                                            .main_dcl_module_n = r.main(),
                                            .predefs = r.cache.oc_predef_symbols,
                                            .predefined_idents = r.predefined,
                                            .heaps = r.cache.oc_heaps,
                                            .list_types = listing,
                                            .out_path = out_path})
                             .ber_compiled;
         // The cache takes the tree's definition modules.
         r.cache.oc_ovd_modules = std::move(r.tree->fe_ovd_modules);
         return ok;
       }},
      // What a compile server gives up after each command line.
      {"release the module",
       [](Run& r) {
         r.tree.reset();
         r.read = ReadModuleResult{};
         Arena gone = std::move(r.module_arena);
         return true;
       }},
  };
}

// How many of the phases, from the first, are reading, parsing and
// collection (the names are removed as part of collection).
constexpr size_t kCollectionPhases = 3;

// ---------------------------------------------------------------------------
// The child processes

struct PhaseFigures {
  double seconds = 0;
  size_t peak_kb = 0;
};

// Runs the first phase_count phases on the program and writes "seconds
// peak_kb" per phase and the memory the process had before the first, one
// line each; exits without tearing anything down, as ovc does.
[[noreturn]] void run_phases_child(const Program& program, size_t phase_count, bool fusion) {
  PredefinedIdents predefined;
  SymbolHeap symbol_heap;
  init_identifiers(predefined, symbol_heap);
  OvdCache cache = empty_cache(std::move(symbol_heap), predefined);
  const Ident module = putIdentInHashTable(program.module, IC_Module{}, cache.oc_hash_table).boxed_ident;
  SearchPaths search_paths;
  search_paths.sp_paths = {program.folder + "/"};
  Run run(predefined, cache,
          FrontEndOptions{.module_ident = module,
                          .search_paths = search_paths,
                          .file_time = FileTimeFunction(fmodificationtime),
                          .list_inferred_types = std::nullopt,
                          .fusion = fusion,
                          .predefined_idents = predefined});
  std::ostringstream out;
  out << status_kilobytes("VmRSS:") << "\n";
  const std::vector<Phase> table = phases();
  for (size_t i = 0; i < std::min(phase_count, table.size()); ++i) {
    const Phase& phase = table[i];
    const auto start = std::chrono::steady_clock::now();
    const bool ok = phase.run(run);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!ok) {
      std::fprintf(stderr, "phase %s failed:\n%s%s", phase.name, run.error_file.contents().c_str(),
                   run.error.ea_file.contents().c_str());
      std::fflush(stderr);
      _exit(2);
    }
    out << took.count() << " " << status_kilobytes("VmHWM:") << "\n";
  }
  const std::string text = out.str();
  if (write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
  _exit(0);
}

// The output of a child, its wall-clock time and its peak memory.
struct ChildResult {
  std::string output;
  double seconds = 0;
  // User and system time together.
  double processor_seconds = 0;
  size_t max_rss_kb = 0;
  int status = -1;
};

ChildResult run_child(const std::vector<std::string>& arguments) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  std::vector<char*> argv;
  std::string self = "/proc/self/exe";
  argv.push_back(self.data());
  std::vector<std::string> args = arguments;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  ChildResult result;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  result.seconds = took.count();
  result.max_rss_kb = static_cast<size_t>(usage.ru_maxrss);
  auto seconds_of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  result.processor_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// ---------------------------------------------------------------------------
// The report

// What the summary compares between the sizes.
struct Summary {
  size_t lines = 0;
  double collection_seconds = 0;
  double ovc_seconds = 0;
};

// Note [Each run after a pause]
// On a virtual machine the host takes back the memory of the guest's free
// blocks of 2 MB a few seconds after they are freed, and a process that
// starts while the huge pages another has just freed are still backed gets
// them for a fiftieth of their price (Note [Huge pages the host backs
// first] in platform/huge_page_cost.h). Run back to back, the runs of the
// 100,000-line program found the 40 or so huge pages the run before them
// had freed, and the runs of the 1,000,000-line program, which would need
// 360, never found them, as nothing before them had freed that many in huge
// pages: the ratio of the two sizes measured the host as much as the
// compiler (up to 12 or 13 times back to back, about 10 wherever both found
// the same memory). A user's compile after an edit starts after such a
// pause, so each run waits for one first, 6 s by default, after which this
// machine's host has taken back every free block; on a machine whose memory
// nobody takes back the pause changes nothing but the bench's time.
constexpr int kDefaultPauseSeconds = 6;

void pause_for(int seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

Summary report(size_t target_lines, int runs, bool collection_only, bool fusion, int pause_seconds) {
  char folder_template[] = "/tmp/frontend_bench_XXXXXX";
  const char* folder = mkdtemp(folder_template);
  if (folder == nullptr) std::exit(1);
  const Program program = write_program(target_lines, folder);
  std::vector<Phase> table = phases();
  if (collection_only) table.resize(kCollectionPhases);

  std::vector<PhaseFigures> best(table.size(), PhaseFigures{std::numeric_limits<double>::max(), 0});
  size_t start_kb = 0;
  double best_collection = std::numeric_limits<double>::max();
  size_t collection_peak_kb = 0;
  for (int k = 0; k < runs; ++k) {
    std::vector<std::string> phase_args{"--phases", program.folder, std::to_string(table.size())};
    if (fusion) phase_args.emplace_back("--fusion");
    pause_for(pause_seconds);
    ChildResult child = run_child(phase_args);
    if (child.status != 0) {
      std::fprintf(stderr, "the phases did not run (status %d)\n", child.status);
      std::filesystem::remove_all(program.folder);
      std::exit(1);
    }
    std::istringstream in(child.output);
    in >> start_kb;
    double collection = 0;
    for (size_t i = 0; i < table.size(); ++i) {
      PhaseFigures f;
      in >> f.seconds >> f.peak_kb;
      best[i].seconds = std::min(best[i].seconds, f.seconds);
      best[i].peak_kb = std::max(best[i].peak_kb, f.peak_kb);
      if (i < kCollectionPhases) collection += f.seconds;
    }
    best_collection = std::min(best_collection, collection);
    collection_peak_kb = std::max(collection_peak_kb, best[kCollectionPhases - 1].peak_kb);
  }
  double best_ovc = std::numeric_limits<double>::max();
  size_t ovc_kb = 0;
  for (int k = 0; k < (collection_only ? 0 : runs); ++k) {
    std::vector<std::string> ovc_args{"--ovc", "-P", program.folder, "-RE", program.folder + "/errors.txt"};
    if (fusion) ovc_args.emplace_back("-fusion");
    ovc_args.push_back(program.folder + "/" + program.module);
    pause_for(pause_seconds);
    ChildResult child = run_child(ovc_args);
    if (child.status != 0) {
      std::fprintf(stderr, "ovc failed (status %d)\n", child.status);
      std::filesystem::remove_all(program.folder);
      std::exit(1);
    }
    best_ovc = std::min(best_ovc, child.seconds);
    ovc_kb = std::max(ovc_kb, child.max_rss_kb);
  }

  const double lines = static_cast<double>(program.lines);
  const double mb = static_cast<double>(program.bytes) / 1e6;
  auto per_byte = [&](size_t kb) {
    return static_cast<double>(kb > start_kb ? kb - start_kb : 0) * 1024.0 / static_cast<double>(program.bytes);
  };
  std::printf("\n%zu lines, %.1f MB in 5 modules (best of %d runs%s, each after %d s)\n", program.lines, mb, runs,
              fusion ? ", with -fusion" : "", pause_seconds);
  std::printf("  %-24s %9s %13s %9s %10s\n", "phase", "seconds", "lines/s", "MB/s", "peak MB");
  auto row = [&](const char* name, double seconds, size_t peak_kb) {
    // A phase that takes no measurable time (a stand-in) has no rate.
    if (seconds < 1e-4)
      std::printf("  %-24s %9.4f %13s %9s %10.1f\n", name, seconds, "-", "-", static_cast<double>(peak_kb) / 1024.0);
    else
      std::printf("  %-24s %9.4f %13.0f %9.1f %10.1f\n", name, seconds, lines / seconds, mb / seconds,
                  static_cast<double>(peak_kb) / 1024.0);
  };
  for (size_t i = 0; i < table.size(); ++i) row(table[i].name, best[i].seconds, best[i].peak_kb);
  row("reading to collection", best_collection, collection_peak_kb);
  if (collection_only) {
    std::printf("  peak memory per source byte: %.1f after collection\n", per_byte(collection_peak_kb));
  } else {
    row("ovc, whole command line", best_ovc, ovc_kb);
    std::printf("  peak memory per source byte: %.1f after collection, %.1f for the command line\n",
                per_byte(collection_peak_kb), per_byte(ovc_kb));
  }
  std::fflush(stdout);
  std::filesystem::remove_all(program.folder);
  return Summary{program.lines, best_collection, best_ovc};
}

// ---------------------------------------------------------------------------
// The alternative-syntax program

std::string alt_program(int groups) {
  std::string text = "module M where\n\nreturn :: a -> Maybe a\nreturn x = Just x\n\n";
  for (int i = 0; i < groups; ++i) {
    const std::string k = std::to_string(i);
    text += "data T" + k + " = A" + k + " | B" + k + " | C" + k +
            " deriving (Eq, Ord, Bounded, Enum, Read, Show, Ix)\n\n";
    text += "class K" + k + " a where\n  key" + k + " :: a -> Int\n  same" + k + " :: a -> a -> Bool\n  same" + k +
            " x y = key" + k + " x == key" + k + " y\n\n";
    text += "instance K" + k + " T" + k + " where\n  key" + k + " c = fromEnum c\n\n";
    text += "f" + k + " :: Maybe Int -> Maybe Int\nf" + k + " m = do\n  x <- m\n  Just y <- return m\n  return (x + y)\n\n";
  }
  text += "Start = same0 A0 B0\n";
  return text;
}

Summary report_alt(int groups, int runs) {
  char folder_template[] = "/tmp/frontend_bench_XXXXXX";
  const char* folder_name = mkdtemp(folder_template);
  if (folder_name == nullptr) std::exit(1);
  const std::string folder = folder_name;
  const std::string text = alt_program(groups);
  std::ofstream(folder + "/M_.ovd") << text;
  const size_t lines = count_lines(text);
  double best = std::numeric_limits<double>::max();
  size_t peak_kb = 0;
  for (int k = 0; k < runs; ++k) {
    ChildResult child =
        run_child({"--ovc", "-P", folder + ";" + OVC_LIB_DIR, "-RE", folder + "/errors.txt", folder + "/M_"});
    if (child.status != 0) {
      std::fprintf(stderr, "ovc failed on the alternative-syntax program (status %d)\n", child.status);
      std::filesystem::remove_all(folder);
      std::exit(1);
    }
    best = std::min(best, child.seconds);
    peak_kb = std::max(peak_kb, child.max_rss_kb);
  }
  std::printf("\nalternative syntax: %d groups, %zu lines, %.1f MB (best of %d runs)\n", groups, lines,
              static_cast<double>(text.size()) / 1e6, runs);
  std::printf("  ovc, whole command line %9.4f s %13.0f lines/s %10.1f peak MB\n", best,
              static_cast<double>(lines) / best, static_cast<double>(peak_kb) / 1024.0);
  std::fflush(stdout);
  std::filesystem::remove_all(folder);
  return Summary{lines, 0, best};
}

// ---------------------------------------------------------------------------
// The compile server's warm recompile

// A definition module of at least the size in bytes: types, records,
// classes with their instances, specifications and macros, numbered by
// block.
std::string server_definition_module(size_t bytes) {
  std::string s =
      "definition module Big\n\n(+) infixl 6 :: !Int !Int -> Int\n\nclass Size a where\n    size :: a -> Int\n\n";
  for (int i = 0; s.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    s += ":: Tree" + n + " a = Leaf" + n + " | Node" + n + " !(Tree" + n + " a) a !(Tree" + n + " a)\n";
    s += ":: Point" + n + " = { px" + n + " :: !Int, py" + n + " :: Int }\n";
    s += "class Measure" + n + " a where\n    measure" + n + " :: a -> Int\n";
    s += "instance Measure" + n + " Point" + n + "\ninstance Size (Tree" + n + " a)\n";
    s += "depth" + n + " :: (Tree" + n + " a) -> Int\n";
    s += "insert" + n + " :: a (Tree" + n + " a) -> Tree" + n + " a | Size a\n";
    s += "twice" + n + " x :== x + x\n\n";
  }
  return s;
}

// The IDE's side of the link for the benchmark: our queue, the blocks of
// the requests, and the server, a child process of ours.
class BenchIde {
 public:
  explicit BenchIde(const std::string& folder) : folder_(folder), message_(register_window_message("TovalCompiler")) {
    char id[16];
    std::snprintf(id, sizeof id, "%X", static_cast<unsigned>(queue_.thread_id()));
    const std::string self = "/proc/self/exe";
    server_ = fork();
    if (server_ == 0) {
      if (chdir(folder_.c_str()) != 0) _exit(126);
      execl(self.c_str(), self.c_str(), "--ovc", "-ide", id, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  BenchIde(const BenchIde&) = delete;
  BenchIde& operator=(const BenchIde&) = delete;
  ~BenchIde() {
    if (server_ > 0) {
      command("exit", false);
      int status = 0;
      waitpid(server_, &status, 0);
    }
  }

  // Sends the command line and, but for "exit", waits for the reply; false
  // when the command did not compile.
  bool command(const std::string& line, bool wait = true) {
    const std::string bytes = line + '\0';
    BlockHandle handle = 0;
    for (;; ++next_handle_) {
      handle = (static_cast<uint32_t>(getpid()) << 12) + next_handle_;
      const int fd = shm_open(shared_block_name(handle).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
      if (fd < 0) continue;
      ++next_handle_;
      const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      close(fd);
      if (!written) std::exit(1);
      break;
    }
    while (!post_thread_message(static_cast<ThreadId>(server_), message_, static_cast<uint32_t>(bytes.size()),
                                handle))
      usleep(1000);
    if (!wait) return true;
    ThreadMessage reply;
    if (queue_.get_message(reply, message_, message_) == 0) std::exit(1);
    return reply.lParam == 0;
  }

  // The server's user and system time so far.
  double processor_seconds() const {
    std::ifstream stat("/proc/" + std::to_string(server_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses: utime
    // and stime are the 12th and 13th of them.
    std::istringstream rest(text.substr(std::min(text.size(), text.rfind(')') + 1)));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i)
      if (i >= 12) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  // The server's resident memory in kilobytes.
  size_t resident_kb() const {
    std::ifstream status("/proc/" + std::to_string(server_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
  }

 private:
  std::string folder_;
  ThreadMessageQueue queue_;
  MessageId message_;
  pid_t server_ = -1;
  uint32_t next_handle_ = 0;
};

// Note [Measuring the warm recompile]
// A warm recompile is a server command that compiles a module whose
// imported definition modules the server has cached: a small module that
// imports one large definition module. What the server spends on the
// command line and the link is measured apart, as a command that compiles a
// module importing nothing in a server of its own, and taken off, and what
// is left is compared with the same module compiled by a process of its
// own. On a loaded machine the wall clock mostly measures the waits for the
// processor (a command is two wake-ups), so processor time is reported
// beside it: the server's from the kernel's account of it, a process's from
// its resource usage.
void report_server(size_t ovd_bytes, int commands, int runs) {
  char folder_template[] = "/tmp/frontend_bench_XXXXXX";
  const char* folder_name = mkdtemp(folder_template);
  if (folder_name == nullptr) std::exit(1);
  const std::string folder = folder_name;
  std::filesystem::create_directory(folder + "/mods");
  const std::string big = server_definition_module(ovd_bytes);
  const std::string main_module = "module Main\nimport Big\nStart = 42\n";
  std::ofstream(folder + "/mods/Big.ovd") << big;
  std::ofstream(folder + "/mods/Main.ovi") << main_module;
  std::ofstream(folder + "/mods/Trivial.ovi") << "module Trivial\nStart = 42\n";

  // Per command: the best wall-clock time and the best processor time of
  // the runs, each its own best (a loaded machine moves the two apart).
  struct Cost {
    double seconds = std::numeric_limits<double>::max();
    double processor_seconds = std::numeric_limits<double>::max();
  };
  auto one_shot = [&](const std::string& module) {
    Cost best;
    for (int k = 0; k < runs; ++k) {
      // By its path, so that its .ovb goes beside it, into the folder
      // removed at the end, and not into the benchmark's current folder.
      ChildResult child =
          run_child({"--ovc", "-P", folder + "/mods", "-RE", folder + "/errors.txt", folder + "/mods/" + module});
      if (child.status != 0) {
        std::fprintf(stderr, "ovc failed on %s (status %d)\n", module.c_str(), child.status);
        std::exit(1);
      }
      best.seconds = std::min(best.seconds, child.seconds);
      best.processor_seconds = std::min(best.processor_seconds, child.processor_seconds);
    }
    return best;
  };
  const Cost one_shot_main = one_shot("Main");
  const Cost one_shot_trivial = one_shot("Trivial");

  auto line = [](const char* module) { return std::string("ovc -P mods -RE errors.txt ") + module; };
  auto per_command = [&](BenchIde& ide, const char* module) {
    Cost best;
    for (int k = 0; k < runs; ++k) {
      const auto start = std::chrono::steady_clock::now();
      const double processor_start = ide.processor_seconds();
      for (int i = 0; i < commands; ++i)
        if (!ide.command(line(module))) {
          std::fprintf(stderr, "the server did not compile %s\n", module);
          std::exit(1);
        }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best.seconds = std::min(best.seconds, took.count() / commands);
      best.processor_seconds = std::min(best.processor_seconds, (ide.processor_seconds() - processor_start) / commands);
    }
    return best;
  };
  // What a command costs the server apart from compiling: a server of its
  // own, whose cache never holds the large module.
  Cost server_trivial;
  {
    BenchIde ide(folder);
    ide.command(line("Trivial"));
    server_trivial = per_command(ide, "Trivial");
  }
  BenchIde ide(folder);
  // The first command reads the definition module.
  if (!ide.command(line("Main"))) std::exit(1);
  for (int i = 1; i < 10; ++i) ide.command(line("Main"));
  const size_t after_10_kb = ide.resident_kb();
  const Cost server_main = per_command(ide, "Main");
  // A module that imports nothing, compiled while the cache holds the
  // large module.
  const Cost server_trivial_beside = per_command(ide, "Trivial");
  int sent = 10 + 2 * commands * runs;
  for (; sent < 1000; ++sent) ide.command(line("Main"));
  const size_t after_all_kb = ide.resident_kb();

  std::printf("\ncompile server: a %zu-byte module importing one %.1f KB definition module (best of %d runs)\n",
              main_module.size(), static_cast<double>(big.size()) / 1024.0, runs);
  std::printf("  %-34s %12s %16s\n", "ms", "wall clock", "processor time");
  auto row = [](const char* what, double wall, double processor) {
    std::printf("  %-34s %12.2f %16.2f\n", what, wall * 1e3, processor * 1e3);
  };
  row("one-shot process", one_shot_main.seconds, one_shot_main.processor_seconds);
  row("one-shot, a module importing nothing", one_shot_trivial.seconds, one_shot_trivial.processor_seconds);
  row("server command", server_main.seconds, server_main.processor_seconds);
  row("server, a module importing nothing", server_trivial.seconds, server_trivial.processor_seconds);
  row("  the same, the large module cached", server_trivial_beside.seconds, server_trivial_beside.processor_seconds);
  const double warm = server_main.seconds - server_trivial.seconds;
  const double warm_processor = server_main.processor_seconds - server_trivial.processor_seconds;
  row("warm recompile", warm, warm_processor);
  std::printf("  warm recompile: 1/%.1f of the one-shot process by the wall clock, 1/%.1f in processor time\n",
              one_shot_main.seconds / std::max(warm, 1e-6),
              one_shot_main.processor_seconds / std::max(warm_processor, 1e-6));
  std::printf("  server memory: %.1f MB after 10 commands, %.1f MB after %d\n",
              static_cast<double>(after_10_kb) / 1024.0, static_cast<double>(after_all_kb) / 1024.0, sent);
  std::fflush(stdout);
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args.size() <= 4 && args[0] == "--phases") {
    Program program;
    program.folder = args[1];
    const bool fusion = args.back() == "--fusion";
    const size_t counted = args.size() - (fusion ? 1 : 0);
    run_phases_child(program, counted == 3 ? std::stoul(args[2]) : std::numeric_limits<size_t>::max(), fusion);
  }
  if ((args.size() == 2 || args.size() == 4) && args[0] == "--write") {
    const size_t lines = args.size() == 4 && args[2] == "--lines" ? std::stoul(args[3]) : 100000;
    std::filesystem::create_directories(args[1]);
    const Program program = write_program(lines, args[1]);
    std::printf("%zu lines, %zu bytes\n", program.lines, program.bytes);
    return 0;
  }
  if (!args.empty() && args[0] == "--ovc") return ovc::ovcmain(std::vector<std::string>(args.begin() + 1, args.end()));

  if (!args.empty() && args[0] == "--server") {
    int runs = 3;
    int commands = 100;
    size_t kilobytes = 94;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--runs" && i + 1 < args.size()) {
        runs = std::max(1, std::stoi(args[++i]));
      } else if (args[i] == "--commands" && i + 1 < args.size()) {
        commands = std::max(1, std::stoi(args[++i]));
      } else if (args[i] == "--kb" && i + 1 < args.size()) {
        kilobytes = std::stoul(args[++i]);
      } else {
        std::fprintf(stderr, "usage: frontend_bench --server [--runs N] [--commands C] [--kb K]\n");
        return 1;
      }
    }
    report_server(kilobytes * 1024, commands, runs);
    return 0;
  }
  if (!args.empty() && args[0] == "--alt") {
    int runs = 3;
    std::vector<int> groups;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--runs" && i + 1 < args.size()) {
        runs = std::max(1, std::stoi(args[++i]));
      } else if (args[i] == "--groups") {
        while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) groups.push_back(std::stoi(args[++i]));
      } else {
        std::fprintf(stderr, "usage: frontend_bench --alt [--runs N] [--groups G ...]\n");
        return 1;
      }
    }
    if (groups.empty()) groups = {250, 1000};
    std::vector<Summary> summaries;
    for (int g : groups) summaries.push_back(report_alt(g, runs));
    for (size_t i = 1; i < summaries.size(); ++i)
      std::printf("\n%zu lines take %.1f times as long as %zu lines with ovc\n", summaries[i].lines,
                  summaries[i].ovc_seconds / summaries[i - 1].ovc_seconds, summaries[i - 1].lines);
    return 0;
  }

  int runs = 3;
  bool collection_only = false;
  bool fusion = false;
  int pause_seconds = kDefaultPauseSeconds;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size()) {
      runs = std::max(1, std::stoi(args[++i]));
    } else if (args[i] == "--lines") {
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) sizes.push_back(std::stoul(args[++i]));
    } else if (args[i] == "--collection") {
      collection_only = true;
    } else if (args[i] == "--fusion") {
      fusion = true;
    } else if (args[i] == "--pause" && i + 1 < args.size()) {
      pause_seconds = std::max(0, std::stoi(args[++i]));
    } else {
      std::fprintf(stderr, "usage: frontend_bench [--runs N] [--lines L ...] [--collection] [--fusion] [--pause S]\n");
      return 1;
    }
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  std::vector<Summary> summaries;
  for (size_t lines : sizes) summaries.push_back(report(lines, runs, collection_only, fusion, pause_seconds));
  for (size_t i = 1; i < summaries.size(); ++i) {
    const Summary& a = summaries[i - 1];
    const Summary& b = summaries[i];
    std::printf("\n%zu lines take %.1f times as long as %zu lines from reading to collection", b.lines,
                b.collection_seconds / a.collection_seconds, a.lines);
    if (collection_only)
      std::printf("\n");
    else
      std::printf(", %.1f times with ovc\n", b.ovc_seconds / a.ovc_seconds);
  }
  return 0;
}
