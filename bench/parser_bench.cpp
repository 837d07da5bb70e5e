// Scanning and parsing a generated module of ordinary definitions: type
// definitions, type specifications, functions with guards, local
// definitions, case expressions, lists and records. Reported as bytes per
// second for modules of 20 MB and 40 MB; the second should take at most a
// little more than twice the first.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/hashtable.h"
#include "core/syntax.h"
#include "parser/parse_original.h"

namespace {

std::string generateModule(size_t bytes) {
  std::string text = "implementation module Bench\n\nimport StdEnv, StdList\n\n";
  text.reserve(bytes + 4096);
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += ":: Tree" + n + " a = Leaf" + n + " | Node" + n + " !(Tree" + n + " a) a !(Tree" + n + " a)\n\n";
    text += ":: Point" + n + " = { px" + n + " :: !Int, py" + n + " :: Real }\n\n";
    text += "insert" + n + " :: !a !(Tree" + n + " a) -> Tree" + n + " a | < a\n";
    text += "insert" + n + " x Leaf" + n + " = Node" + n + " Leaf" + n + " x Leaf" + n + "\n";
    text += "insert" + n + " x t=:(Node" + n + " l y r)\n";
    text += "    | x < y     = Node" + n + " (insert" + n + " x l) y r\n";
    text += "    | x > y     = Node" + n + " l y (insert" + n + " x r)\n";
    text += "    | otherwise = t\n\n";
    text += "sum" + n + " :: [Int] -> Int\n";
    text += "sum" + n + " xs = go xs 0\n";
    text += "where\n";
    text += "    go [] acc = acc\n";
    text += "    go [y:ys] acc = go ys (acc + y * 2 - 1)\n\n";
    text += "describe" + n + " p = case p.px" + n + " of\n";
    text += "    0 -> \"origin\"\n";
    text += "    k | k > 10 -> \"far\"\n";
    text += "      | otherwise -> toString k\n\n";
    text += "move" + n + " p=:{px" + n + ", py" + n + "} = { p & px" + n + " = px" + n + " + 1, py" + n +
            " = py" + n + " * 2.0 }\n\n";
    text += "squares" + n + " = [x * x \\\\ x <- [1 .. 100] | isEven x]\n\n";
  }
  return text;
}

void parseModuleText(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  const std::string text = generateModule(bytes);
  const ovc::PredefinedIdents predefined;
  for (auto _ : state) {
    state.PauseTiming();
    // Everything made for one parse is also given up while the clock stands:
    // the figure is the cost of scanning and parsing, not of tearing down.
    auto table = std::make_unique<ovc::HashTable>(ovc::newHashTable(ovc::SymbolHeap()));
    ovc::File errors = ovc::File::memory();
    ovc::Ident module = ovc::putIdentInHashTable("Bench", ovc::IC_Module{}, *table).boxed_ident;
    ovc::OpenedScanner opened{ovc::scanner_from_text("Bench.ovi", text), std::string()};
    auto arena = std::make_unique<ovc::Arena>();
    state.ResumeTiming();
    auto r = std::make_unique<ovc::ParseModuleResult>(
        ovc::parse_opened_module(std::move(opened), module, true, *table, true, errors, *arena, predefined));
    benchmark::DoNotOptimize(r->module.mod_defs.data());
    state.PauseTiming();
    if (!r->ok) state.SkipWithError(errors.contents().substr(0, 300).c_str());
    r.reset();
    table.reset();
    arena.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}

BENCHMARK(parseModuleText)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
