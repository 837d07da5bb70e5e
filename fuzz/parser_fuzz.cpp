// libFuzzer target over the whole reader: the bytes are a module file, read
// by the scanner and the parser into a Module, as an implementation module
// and as a definition module, with and without generics.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/hashtable.h"
#include "core/syntax.h"
#include "parser/parse_original.h"

// Note [Coverage counters without clang]
// The library is compiled by g++, which cannot emit the edge counters
// libFuzzer reads. It is compiled with -finstrument-functions instead: every
// function entry calls the hook below, which folds the entered function and
// its call site into a table of 8-bit counters that libFuzzer is told about
// once. The comparisons are traced by g++ itself (trace-cmp), which libFuzzer
// reads directly. This file is not instrumented.
namespace {
constexpr size_t kCounters = 1 << 16;
uint8_t coverage_counters[kCounters];
}  // namespace

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void* site) {
  const auto a = reinterpret_cast<uintptr_t>(fn), b = reinterpret_cast<uintptr_t>(site);
  const uintptr_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
  uint8_t& c = coverage_counters[(h >> 40) & (kCounters - 1)];
  if (c != 255) ++c;
}

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_cov_8bit_counters_init(coverage_counters, coverage_counters + kCounters);
  return 0;
}

namespace {

struct Predefined {
  ovc::Arena arena;
  std::vector<ovc::Ident> idents;
  Predefined() {
    idents.reserve(260);
    for (int i = 0; i < 260; ++i) idents.push_back(arena.ident("_p" + std::to_string(i)));
  }
};

void parseOnce(const std::string& text, bool implementation, bool generics, const Predefined& predefined) {
  ovc::HashTable table = ovc::newHashTable(ovc::SymbolHeap());
  ovc::Arena arena;
  ovc::File errors = ovc::File::memory();
  const std::string file_name = implementation ? "M.ovi" : "M.ovd";
  ovc::OpenedScanner opened{ovc::scanner_from_text(file_name, text), std::string()};
  ovc::Ident module = ovc::putIdentInHashTable("M", ovc::IC_Module{}, table).boxed_ident;
  ovc::ParseModuleResult r = ovc::parse_opened_module(std::move(opened), module, implementation, table, generics,
                                                      errors, arena, predefined.idents);
  // A module that parsed without error wrote no parse error.
  if (r.ok && errors.contents().find("Parse error") != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Predefined predefined;
  if (size == 0) return 0;
  // The first byte chooses the header and the kind of module, so that the
  // fuzzer reaches the definitions without having to find a header first.
  const uint8_t mode = data[0];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool implementation = (mode & 1) == 0;
  const bool generics = (mode & 2) == 0;
  std::string header;
  switch ((mode >> 2) & 3) {
    case 0: header = implementation ? "implementation module M\n" : "definition module M\n"; break;
    case 1: header = implementation ? "module M;\n" : "definition module M;\n"; break;
    default: break;  // the bytes bring their own header
  }
  parseOnce(header + body, implementation, generics, predefined);
  return 0;
}
