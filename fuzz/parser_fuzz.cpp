// Fuzz target for the whole reader: the bytes are a module file, read by the
// scanner and the parser into a Module, as an implementation or a definition
// module, with or without generics, and a module that parsed goes on
// through definition collection (whose imports find no module file).
//
// Whatever the input, the parse must end, and its ok flag must agree with the
// error file: a module that parsed without error wrote no parse error, and a
// module that failed wrote why.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "altsyntax/parse.h"
#include "core/hashtable.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "parser/parse_original.h"
#include "parser/postparse.h"

namespace {

using namespace ovc;

void check(bool ok) {
  if (!ok) std::abort();
}

void parseOnce(const std::string& text, bool implementation, bool generics) {
  const PredefinedIdents predefined;
  HashTable table = newHashTable(SymbolHeap());
  Arena arena;
  File errors = File::memory();
  const std::string file_name = implementation ? "M.ovi" : "M.ovd";
  OpenedScanner opened{scanner_from_text(file_name, text), std::string()};
  Ident module = putIdentInHashTable("M", IC_Module{}, table).boxed_ident;
  ParseModuleResult r =
      parse_opened_module(std::move(opened), module, implementation, table, generics, errors, arena, predefined);
  const std::string& written = errors.contents();
  if (r.ok) {
    check(written.find("Parse error") == std::string::npos);
    check(written.find("Error [") == std::string::npos);
  } else {
    check(!written.empty());
  }
  // Every definition is there to be read.
  for (const ParsedDefinition* d : r.module.mod_defs) check(d != nullptr);
  if (!r.ok) return;
  Arena ovd_arena;
  const FileTimeFunction no_time = [](const std::string&) { return std::string(); };
  scan_module(r.module, {}, table, SearchPaths{}, no_time, errors, generics, false, arena, ovd_arena, predefined,
              read_module);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the kind of module and the header, so that the
  // fuzzer reaches the definitions without having to find a header first.
  const uint8_t mode = data[0];
  const bool implementation = (mode & 1) == 0;
  const bool generics = (mode & 2) == 0;
  std::string text;
  switch ((mode >> 2) & 3) {
    case 0: text = implementation ? "implementation module M\n" : "definition module M\n"; break;
    case 1: text = implementation ? "module M;\n" : "definition module M;\n"; break;
    default: break;  // the bytes bring their own header
  }
  text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  parseOnce(text, implementation, generics);
  return 0;
}
