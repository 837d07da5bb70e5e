// Scanning speed of the native-syntax scanner over a generated module of
// about 20 MB, from memory and from a file, with the layout rule on.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "generated_modules.h"
#include "parser/scanner.h"

namespace {

using namespace ovc;

// Built once, on the first call, and shared by both benchmarks. They call it before their timed
// loops, so generating the text is not measured.
const std::string& generatedModule() {
  static const std::string text = bench::nativeModule(20u << 20);
  return text;
}

// Uses up the state it is given. The count includes the end-of-file token, which is the only way
// out of the loop.
size_t scanToEnd(ScanState& s) {
  set_use_layout(true, s);
  size_t tokens = 0;
  for (;;) {
    Token t = scan_next_token(ScanContext::FunctionContext, s);
    ++tokens;
    if (t.kind == TokenKind::EndOfFileToken) return tokens;
    benchmark::DoNotOptimize(t);
  }
}

void BM_ScanFromMemory(benchmark::State& state) {
  const std::string& text = generatedModule();
  size_t tokens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A scan leaves its state at the end of the text, so each iteration needs a new one.
    ScanState s = scanner_from_text("Generated.ovi", text);
    state.ResumeTiming();
    tokens = scanToEnd(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_ScanFromMemory)->Unit(benchmark::kMillisecond);

void BM_ScanFromFile(benchmark::State& state) {
  const std::string& text = generatedModule();
  // A path prefix, not a directory: with process id 123 the file is
  // /tmp/ovc_scanner_bench_123_Generated.ovi. The id keeps processes running at once apart.
  std::string folder = "/tmp/ovc_scanner_bench_" + std::to_string(::getpid()) + "_";
  {
    // The enclosing block closes the stream, so the text is written out before the first open.
    std::ofstream out(folder + "Generated.ovi", std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  SearchPaths paths{{}, {folder}};
  for (auto _ : state) {
    // Opening and closing are timed here, unlike the set-up in BM_ScanFromMemory.
    std::optional<OpenedScanner> opened = open_scanner("Generated.ovi", paths, nullptr);
    if (!opened) {
      state.SkipWithError("cannot open the generated module");
      // Leaves the loop instead of returning, so the file is still removed below.
      break;
    }
    scanToEnd(opened->scan_state);
    close_scanner(opened->scan_state);
  }
  std::remove((folder + "Generated.ovi").c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ScanFromFile)->Unit(benchmark::kMillisecond);

}  // namespace
