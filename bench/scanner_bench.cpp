// Scanning speed of the native-syntax scanner over a generated module of
// about 20 MB, from memory and from a file, with the layout rule on.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "parser/scanner.h"

namespace {

using namespace ovc;

// One definition of a typical shape: a type, guarded alternatives, a local
// group, literals of every kind and both kinds of comment.
void appendDefinition(std::string& out, int n) {
  std::string f = "function_" + std::to_string(n);
  std::string g = "function_" + std::to_string(n > 0 ? n - 1 : 0);
  out += "/* " + f + " walks the list and keeps a running total;\n   see the notes above. */\n";
  out += f + " :: !Int [Int] -> (Int, String)\n";
  out += f + " acc [x:xs]\n";
  out += "\t| x > 10 && acc < 0x1F = " + g + " (acc - 1) xs\n";
  out += "\t| otherwise\n";
  out += "\t\t# acc2 = acc * 2 + 017\n";
  out += "\t\t= let total = helper acc2 x in (total, \"partial result\\n\")\n";
  out += "  where\n";
  out += "    helper a b = a + b * 3.25E-2  // the weighting\n";
  out += "    sep = ['a', 'b', '\\t']\n";
  out += f + " acc [] = (acc, \"\")\n\n";
}

const std::string& generatedModule() {
  static const std::string text = [] {
    std::string s = "implementation module Generated\n\nimport StdEnv, StdList\n\n";
    for (int n = 0; s.size() < (20u << 20); ++n) appendDefinition(s, n);
    return s;
  }();
  return text;
}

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
  std::string folder = "/tmp/ovc_scanner_bench_" + std::to_string(::getpid()) + "_";
  {
    std::ofstream out(folder + "Generated.ovi", std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  SearchPaths paths{{}, {folder}};
  for (auto _ : state) {
    std::optional<OpenedScanner> opened = open_scanner("Generated.ovi", paths, nullptr);
    if (!opened) {
      state.SkipWithError("cannot open the generated module");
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
