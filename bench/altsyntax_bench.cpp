// Reading speed of the alternative syntax beside the native one, in the
// same run, of scanning and of parsing.
//
// Scanning: the speed of the alternative-syntax scanner beside the native one,
// in the same run: generated modules of 20 and 40 MB of each syntax, read
// from memory, each to its end (the alternative syntax's token list with
// its renaming and layout tokens, the native scanner with its layout rule
// on). Reported: both rates in MB/s, the ratio of the alternative rate to
// the native one, the time of 40 MB against that of 20 MB for each, and the
// highest memory the alternative scan holds per source byte (the text it
// reads included), counted through a replaced global operator new.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "altsyntax/parse.h"
#include "generated_modules.h"
#include "parser/parse_original.h"
#include "parser/scanner.h"

namespace {
std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};
}  // namespace

// These are the replacements of the library's operators, so malloc and free
// do belong together here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const size_t now = live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  size_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

using namespace ovc;
using Clock = std::chrono::steady_clock;

const std::string& altText(int mb) {
  static const std::string t20 = bench::altModule(20u << 20);
  static const std::string t40 = bench::altModule(40u << 20);
  return mb == 20 ? t20 : t40;
}
const std::string& nativeText(int mb) {
  static const std::string t20 = bench::nativeModule(20u << 20);
  static const std::string t40 = bench::nativeModule(40u << 20);
  return mb == 20 ? t20 : t40;
}

// Seconds to scan the alternative-syntax text to its end.
double scanAlt(const std::string& text, size_t& tokens) {
  AltTokenList list = AltTokenList::of_module_text(text, true);
  const auto start = Clock::now();
  tokens = 0;
  for (;;) {
    const AltTokenCell& c = list.next();
    ++tokens;
    benchmark::DoNotOptimize(&c);
    if (c.token.kind == AltTokenKind::End_Of_File) break;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double scanNative(const std::string& text, size_t& tokens) {
  ScanState s = scanner_from_text("Generated.ovi", text);
  set_use_layout(true, s);
  const auto start = Clock::now();
  tokens = 0;
  for (;;) {
    Token t = scan_next_token(ScanContext::FunctionContext, s);
    ++tokens;
    benchmark::DoNotOptimize(t);
    if (t.kind == TokenKind::EndOfFileToken) break;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The highest memory held while the alternative text is scanned, less what
// was held before, per byte of the text.
double altBytesPerSourceByte(const std::string& text) {
  const size_t before = live_bytes.load();
  peak_bytes.store(before);
  size_t tokens = 0;
  scanAlt(text, tokens);
  return static_cast<double>(peak_bytes.load() - before) / static_cast<double>(text.size());
}

void BM_AltBesideNative(benchmark::State& state) {
  double alt20 = 1e9, alt40 = 1e9, native20 = 1e9, native40 = 1e9;
  size_t alt_tokens = 0, native_tokens = 0;
  for (auto _ : state) {
    alt20 = std::min(alt20, scanAlt(altText(20), alt_tokens));
    native20 = std::min(native20, scanNative(nativeText(20), native_tokens));
    alt40 = std::min(alt40, scanAlt(altText(40), alt_tokens));
    native40 = std::min(native40, scanNative(nativeText(40), native_tokens));
  }
  auto mbps = [](const std::string& text, double s) { return static_cast<double>(text.size()) / (1 << 20) / s; };
  state.counters["alt_20MB_MBps"] = mbps(altText(20), alt20);
  state.counters["native_20MB_MBps"] = mbps(nativeText(20), native20);
  state.counters["alt_40MB_MBps"] = mbps(altText(40), alt40);
  state.counters["native_40MB_MBps"] = mbps(nativeText(40), native40);
  state.counters["alt_over_native_20MB"] = mbps(altText(20), alt20) / mbps(nativeText(20), native20);
  state.counters["alt_40MB_over_20MB_time"] = alt40 / alt20;
  state.counters["native_40MB_over_20MB_time"] = native40 / native20;
  state.counters["alt_tokens_40MB"] = static_cast<double>(alt_tokens);
  state.counters["native_tokens_40MB"] = static_cast<double>(native_tokens);
  state.counters["alt_bytes_per_source_byte"] = altBytesPerSourceByte(altText(40));
}
BENCHMARK(BM_AltBesideNative)->Iterations(3)->Unit(benchmark::kMillisecond);

// Parsing whole modules.

const std::string& altParseText(int mb) {
  static const std::string t20 = bench::altParserModule(20u << 20);
  static const std::string t40 = bench::altParserModule(40u << 20);
  return mb == 20 ? t20 : t40;
}
const std::string& nativeParseText(int mb) {
  static const std::string t20 = bench::parserModule(20u << 20);
  static const std::string t40 = bench::parserModule(40u << 20);
  return mb == 20 ? t20 : t40;
}

const PredefinedIdents& predefined() {
  static const PredefinedIdents table;
  return table;
}

// Seconds to read the alternative module into its parsed definitions; the
// highest memory held meanwhile, per source byte, into bytes_per_byte.
double parseAlt(const std::string& text, double& bytes_per_byte) {
  std::string copy = text;
  const size_t before = live_bytes.load();
  peak_bytes.store(before);
  double seconds = 0;
  {
    auto table = std::make_unique<HashTable>(newHashTable(SymbolHeap()));
    File errors = File::memory();
    auto arena = std::make_unique<Arena>();
    const auto start = Clock::now();
    ReadModuleResult r = read_alt_module_text("Bench_", std::move(copy), "t", true, *table, errors, *arena,
                                              predefined());
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(r.module.mod_defs.data());
    bytes_per_byte = static_cast<double>(peak_bytes.load() - before) / static_cast<double>(text.size());
    if (!r.ok) {
      std::fprintf(stderr, "%s", errors.contents().substr(0, 300).c_str());
      std::exit(1);
    }
  }
  return seconds;
}

double parseNative(const std::string& text) {
  auto table = std::make_unique<HashTable>(newHashTable(SymbolHeap()));
  File errors = File::memory();
  const Ident module = putIdentInHashTable("Bench", IC_Module{}, *table).boxed_ident;
  OpenedScanner opened{scanner_from_text("Bench.ovi", text), std::string()};
  auto arena = std::make_unique<Arena>();
  const auto start = Clock::now();
  auto r = std::make_unique<ParseModuleResult>(
      parse_opened_module(std::move(opened), module, true, *table, true, errors, *arena, predefined()));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  benchmark::DoNotOptimize(r->module.mod_defs.data());
  if (!r->ok) {
    std::fprintf(stderr, "%s", errors.contents().substr(0, 300).c_str());
    std::exit(1);
  }
  return seconds;
}

void BM_AltParseBesideNativeParse(benchmark::State& state) {
  double alt20 = 1e9, alt40 = 1e9, native20 = 1e9, native40 = 1e9, bytes20 = 0, bytes40 = 0;
  for (auto _ : state) {
    alt20 = std::min(alt20, parseAlt(altParseText(20), bytes20));
    native20 = std::min(native20, parseNative(nativeParseText(20)));
    alt40 = std::min(alt40, parseAlt(altParseText(40), bytes40));
    native40 = std::min(native40, parseNative(nativeParseText(40)));
  }
  auto mbps = [](const std::string& text, double s) { return static_cast<double>(text.size()) / (1 << 20) / s; };
  state.counters["alt_20MB_MBps"] = mbps(altParseText(20), alt20);
  state.counters["native_20MB_MBps"] = mbps(nativeParseText(20), native20);
  state.counters["alt_40MB_MBps"] = mbps(altParseText(40), alt40);
  state.counters["native_40MB_MBps"] = mbps(nativeParseText(40), native40);
  state.counters["alt_over_native_40MB"] = mbps(altParseText(40), alt40) / mbps(nativeParseText(40), native40);
  state.counters["alt_40MB_over_20MB_time"] = alt40 / alt20;
  state.counters["native_40MB_over_20MB_time"] = native40 / native20;
  state.counters["alt_bytes_per_source_byte_20MB"] = bytes20;
  state.counters["alt_bytes_per_source_byte_40MB"] = bytes40;
}
BENCHMARK(BM_AltParseBesideNativeParse)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
