// The cost of a cell access: readPtr and writePtr over many cells of one
// heap, beside the same loop over a plain array. Each access should be the
// owner compare and the value load (or store), with no allocation; the
// "allocs" counter counts operator new calls made inside the timed loops,
// and "setup_allocs" those made while the cells were created (a chunk of 1024
// cells at a time, and the handle array), which shows the count is live.
//
// The access time is the "access" counter (seconds per access, so "1.2n"
// means 1.2 ns).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/Heap.h"

// The replacement operator delete below frees with free(), which is right for
// the replacement operator new; GCC cannot see the pair and warns where the
// two meet after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts every allocation of the process; read around the timed loops.
std::atomic<int64_t> allocations{0};

int64_t allocation_count() { return allocations.load(std::memory_order_relaxed); }

}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ovc {
namespace {

struct Cells {
  Heap<int32_t> heap;
  std::vector<Ptr<int32_t>> ptrs;
  explicit Cells(int64_t n) {
    ptrs.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) ptrs.push_back(heap.newPtr(static_cast<int32_t>(i)));
  }
};

void report(benchmark::State& state, int64_t cells, int64_t setup_allocs, int64_t allocs) {
  state.SetItemsProcessed(state.iterations() * cells);
  state.counters["access"] =
      benchmark::Counter(static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs));
  state.counters["setup_allocs"] = benchmark::Counter(static_cast<double>(setup_allocs));
}

void BM_readPtr(benchmark::State& state) {
  int64_t start = allocation_count();
  Cells c(state.range(0));
  int64_t before = allocation_count();
  for (auto _ : state) {
    int32_t sum = 0;
    for (Ptr<int32_t> p : c.ptrs) sum += c.heap.readPtr(p);
    benchmark::DoNotOptimize(sum);
  }
  report(state, state.range(0), before - start, allocation_count() - before);
}

void BM_writePtr(benchmark::State& state) {
  int64_t start = allocation_count();
  Cells c(state.range(0));
  int64_t before = allocation_count();
  int32_t round = 0;
  for (auto _ : state) {
    for (Ptr<int32_t> p : c.ptrs) c.heap.writePtr(p, round);
    ++round;
    benchmark::ClobberMemory();
  }
  report(state, state.range(0), before - start, allocation_count() - before);
}

// The same read through a call that cannot be inlined, so that its code can
// be looked at on its own (objdump of readOne).
[[gnu::noinline]] int32_t readOne(const Heap<int32_t>& h, Ptr<int32_t> p) { return h.readPtr(p); }

void BM_readPtr_call(benchmark::State& state) {
  int64_t start = allocation_count();
  Cells c(state.range(0));
  int64_t before = allocation_count();
  for (auto _ : state) {
    int32_t sum = 0;
    for (Ptr<int32_t> p : c.ptrs) sum += readOne(c.heap, p);
    benchmark::DoNotOptimize(sum);
  }
  report(state, state.range(0), before - start, allocation_count() - before);
}

// The baseline: the values in a plain array reached through their addresses,
// a load with no owner compare.
void BM_plain_read(benchmark::State& state) {
  int64_t start = allocation_count();
  std::vector<int32_t> values(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i);
  std::vector<const int32_t*> ptrs;
  for (const int32_t& v : values) ptrs.push_back(&v);
  int64_t before = allocation_count();
  for (auto _ : state) {
    int32_t sum = 0;
    for (const int32_t* p : ptrs) sum += *p;
    benchmark::DoNotOptimize(sum);
  }
  report(state, state.range(0), before - start, allocation_count() - before);
}

BENCHMARK(BM_readPtr)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_writePtr)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);
BENCHMARK(BM_readPtr_call)->Arg(1 << 16);
BENCHMARK(BM_plain_read)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

}  // namespace
}  // namespace ovc
