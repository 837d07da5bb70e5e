// Interning identifiers: one million names of which nine in ten are already in
// the table, met in random order; and the names of a large generated module in
// their order. Every allocation of the process is counted through a replaced
// global operator new, and each one made during a lookup of the first kind is
// charged to a found name or to a new one.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/hashtable.h"

namespace {
std::atomic<size_t> allocations{0};
}

// These are the replacements of the library's operators, so malloc and free
// do belong together here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// The names in the order they are interned: a new name one time in ten,
// otherwise one met before.
std::vector<std::string> workload(size_t total) {
  std::mt19937 rng(42);
  std::vector<std::string> names;
  names.reserve(total);
  size_t distinct = 0;
  for (size_t i = 0; i < total; ++i) {
    if (distinct == 0 || rng() % 10 == 0) {
      names.push_back("ident_" + std::to_string(distinct++));
    } else {
      names.push_back("ident_" + std::to_string(rng() % distinct));
    }
  }
  return names;
}

void BM_InternMillionNinetyPercentPresent(benchmark::State& state) {
  const std::vector<std::string> names = workload(1'000'000);
  size_t found = 0, made = 0, found_allocs = 0, made_allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ovc::HashTable table = ovc::newHashTable(ovc::SymbolHeap());
    state.ResumeTiming();
    for (const std::string& name : names) {
      size_t cells = table.hte_symbol_heap.cellCount();
      size_t before = allocations.load(std::memory_order_relaxed);
      ovc::BoxedIdent id = ovc::putIdentInHashTable(name, ovc::IC_Expression{}, table);
      size_t spent = allocations.load(std::memory_order_relaxed) - before;
      benchmark::DoNotOptimize(id);
      if (table.hte_symbol_heap.cellCount() == cells) {
        ++found;
        found_allocs += spent;
      } else {
        ++made;
        made_allocs += spent;
      }
    }
    state.PauseTiming();
    table = ovc::HashTable();
    state.ResumeTiming();
  }
  state.counters["found"] = benchmark::Counter(double(found) / double(state.iterations()));
  state.counters["new"] = benchmark::Counter(double(made) / double(state.iterations()));
  state.counters["allocs_per_found"] = double(found_allocs) / double(found);
  state.counters["allocs_per_new"] = double(made_allocs) / double(made);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}
BENCHMARK(BM_InternMillionNinetyPercentPresent)->Unit(benchmark::kMillisecond);

// The identifiers of a generated module in the order they occur: blocks of
// definitions, each naming a few identifiers of its own several times and a
// few shared ones. Large modules have hundreds of thousands of distinct
// names this way, and most lookups of a name come soon after its first one.
std::vector<std::string> moduleNames(size_t blocks) {
  std::vector<std::string> names;
  for (size_t i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i);
    const std::string block = "Tree" + n + " a Leaf" + n + " Node" + n + " Tree" + n + " a a Tree" + n + " a Point" +
                              n + " px" + n + " Int py" + n + " Real insert" + n + " a Tree" + n + " a Tree" + n +
                              " a a insert" + n + " x Leaf" + n + " Node" + n + " Leaf" + n + " x Leaf" + n +
                              " insert" + n + " x t Node" + n + " l y r x y Node" + n + " insert" + n +
                              " x l y r x y Node" + n + " l y insert" + n + " x r otherwise t sum" + n +
                              " Int Int sum" + n + " xs go xs go acc acc go y ys acc go ys acc y describe" + n +
                              " p p px" + n + " k k toString k move" + n + " p px" + n + " py" + n + " p px" + n +
                              " px" + n + " py" + n + " py" + n + " squares" + n + " x x x isEven x";
    size_t start = 0;
    for (size_t j = 0; j <= block.size(); ++j) {
      if (j == block.size() || block[j] == ' ') {
        names.push_back(block.substr(start, j - start));
        start = j + 1;
      }
    }
  }
  return names;
}

void BM_InternGeneratedModule(benchmark::State& state) {
  // About as many distinct names as a 20 MB generated module has.
  const std::vector<std::string> names = moduleNames(36'000);
  for (auto _ : state) {
    state.PauseTiming();
    ovc::HashTable table = ovc::newHashTable(ovc::SymbolHeap());
    state.ResumeTiming();
    for (const std::string& name : names)
      benchmark::DoNotOptimize(ovc::putIdentInHashTable(name, ovc::IC_Expression{}, table));
    state.PauseTiming();
    table = ovc::HashTable();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(names.size()));
}
BENCHMARK(BM_InternGeneratedModule)->Unit(benchmark::kMillisecond);

}  // namespace
