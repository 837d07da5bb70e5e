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
#include "generated_modules.h"
#include "core/syntax.h"
#include "parser/parse_original.h"

namespace {

void parseModuleText(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  const std::string text = ovc::bench::parserModule(bytes);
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
