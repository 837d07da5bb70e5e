/*
 * Parses one module from a string, with its error file, symbol table and arena all held in memory,
 * and reduces the result to plain strings and numbers. parseText copies out what a test compares
 * before its arena and table go out of scope, so a ParseRun can outlive them. expectParses runs it
 * on each case and compares definitions, errors and success.
 */
#include "parse_helpers.h"

#include <gtest/gtest.h>

#include "parse_dump.h"

namespace ovc::test {

ParseRun parseText(const std::string& text, bool implementation, const std::string& module, bool generics) {
  const PredefinedIdents predefined;
  HashTable table = newHashTable(SymbolHeap());
  Arena arena;
  File errors = File::memory();
  const std::string file_name = module + (implementation ? ".ovi" : ".ovd");
  OpenedScanner opened{scanner_from_text(file_name, text), "time"};
  Ident module_ident = putIdentInHashTable(module, IC_Module{}, table).boxed_ident;
  ParseModuleResult r = parse_opened_module(std::move(opened), module_ident, implementation, table, generics, errors,
                                            arena, predefined);
  ParseRun run;
  run.ok = r.ok;
  run.errors = errors.contents();
  run.name = r.module.mod_name.id_name.str();
  run.kind = static_cast<int>(r.module.mod_kind);
  for (const ParsedDefinition* d : r.module.mod_defs) run.defs.push_back(dumpDef(d));
  return run;
}

void expectParses(std::span<const EndCase> cases, const char* header) {
  for (const EndCase& c : cases) {
    ParseRun r = parseText(std::string(header) + c.text);
    std::string defs;
    // A newline follows each dump, so a module without definitions gives an empty string.
    for (const std::string& d : r.defs) defs += d + "\n";
    EXPECT_EQ(defs, c.defs) << c.text;
    EXPECT_EQ(r.errors, c.errors) << c.text;
    EXPECT_EQ(r.ok, std::string(c.errors).empty()) << c.text;
  }
}

}  // namespace ovc::test
