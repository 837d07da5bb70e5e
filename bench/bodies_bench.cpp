// Function body checking on a generated module that imports nothing, so
// that module checking checks every body: the front end is run up to the
// end of module checking, and, on the same text, only up to the end of
// definition collection; the difference is module checking, which for a
// module of functions alone is almost all the check of their bodies.
// Reported for 5,000 and 10,000 functions as functions per second, with the
// bytes of nodes made and of memory in use per function; both should stay
// flat.
//
// Every function has two alternatives over constructor patterns, a node
// definition, a guard, an operator sequence of three priorities, a case
// with a default, a record construction, selection and update in a local
// definition, and calls its neighbour.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "altsyntax/parse.h"
#include "core/predef.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"
#include "parser/parse_original.h"
#include "parser/postparse.h"

namespace {

using namespace ovc;

std::string generated_module(int32_t n) {
  std::string s =
      "module Bodies\n\n"
      ":: T = A | B T | C T T\n"
      ":: R = { rf :: T, rg :: T }\n\n"
      "(+++) infixl 6 :: T T -> T\n(+++) x y = C x y\n"
      "(***) infixl 7 :: T T -> T\n(***) x y = C x y\n"
      "(^^^) infixr 5 :: T T -> T\n(^^^) x y = C x y\n\n"
      "isB (B _) = True\nisB _ = False\n\n";
  for (int32_t i = 0; i < n; ++i) {
    const std::string f = "f" + std::to_string(i);
    const std::string next = "f" + std::to_string((i + 1) % n);
    s += f + " (B x) y\n"
         "  # z = C x y\n"
         "  | isB z = z +++ y *** x ^^^ y\n"
         "  = case y of\n"
         "      A -> r.rf\n"
         "      C a b -> {r & rg = a}.rg\n"
         "      w -> " + next + " w x\n"
         "  where\n"
         "    r = {R | rf = x, rg = y}\n" +
         f + " (C a (B b)) y = " + next + " (B a) (C b y)\n" +
         f + " _ y = y\n\n";
  }
  return s + "Start = f0 (B A) A\n";
}

struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/ovc-bodies-bench-XXXXXX";
    path = mkdtemp(name) != nullptr ? name : "";
  }
  ~Folder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
};

size_t heap_in_use() { return mallinfo2().uordblks; }

// Up to the end of module checking when `check` is set, else up to the end
// of definition collection.
void frontEnd(benchmark::State& state, bool check) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  Folder folder;
  std::ofstream(folder.path + "/Bodies.ovi") << generated_module(n);
  SearchPaths search;
  search.sp_paths = {folder.path + "/"};
  double node_bytes = 0;
  double heap_bytes = 0;
  std::string failure;
  for (auto _ : state) {
    state.PauseTiming();
    PredefinedIdents predefined;
    SymbolHeap symbols;
    init_identifiers(predefined, symbols);
    std::optional<OvdCache> cache;
    cache.emplace(empty_cache(std::move(symbols), predefined));
    File errors = File::memory();
    const size_t heap_before = heap_in_use();
    state.ResumeTiming();

    const Ident module = putIdentInHashTable("Bodies", IC_Module{}, cache->oc_hash_table).boxed_ident;
    if (check) {
      const FrontEndOptions options{.module_ident = module,
                                    .search_paths = search,
                                    .file_time = FileTimeFunction(fmodificationtime),
                                    .list_inferred_types = No,
                                    .fusion = false,
                                    .generics = true,
                                    .strip = false,
                                    .predefined_idents = predefined};
      File out = File::memory();
      std::optional<File> type_info;
      FrontEndResult r = frontEndInterface(FrontEndPhaseCheck, options, *cache, FrontEndFiles{errors, out, type_info});
      state.PauseTiming();
      if (!r.tree.has_value()) failure = errors.contents().substr(0, 300);
      node_bytes = static_cast<double>(r.module_arena.bytesUsed());
    } else {
      Arena main_arena;
      Arena ovd_arena;
      const FileTimeFunction file_time(fmodificationtime);
      ReaderContext rc{cache->oc_hash_table, search, file_time, true, errors, main_arena, predefined};
      ParseModuleResult main = parse_module(module, NoPos{}, true, rc);
      ScanModuleResult scanned =
          scan_module(std::move(main.module), CollectContext{.cached_ovd_names = {},
                                                             .hash_table = cache->oc_hash_table,
                                                             .search_paths = search,
                                                             .file_time = FileTimeFunction(fmodificationtime),
                                                             .error_file = errors,
                                                             .support_generics = true,
                                                             .type_info = false,
                                                             .main_arena = main_arena,
                                                             .ovd_arena = ovd_arena,
                                                             .predefined_idents = predefined,
                                                             .read_module = read_module});
      state.PauseTiming();
      if (!scanned.ok) failure = errors.contents().substr(0, 300);
      node_bytes = static_cast<double>(main_arena.bytesUsed() + ovd_arena.bytesUsed());
    }
    heap_bytes = static_cast<double>(heap_in_use() - heap_before);
    cache.reset();
    state.ResumeTiming();
  }
  if (!failure.empty()) state.SkipWithError(failure.c_str());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
  state.counters["functions"] = n;
  state.counters["node_bytes_per_function"] = node_bytes / n;
  state.counters["heap_bytes_per_function"] = heap_bytes / n;
}

void toCollection(benchmark::State& state) { frontEnd(state, false); }
void toModuleCheck(benchmark::State& state) { frontEnd(state, true); }

BENCHMARK(toCollection)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(toModuleCheck)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
