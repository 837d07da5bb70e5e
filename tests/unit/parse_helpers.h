#pragma once
// Runs the parser of the native syntax over module text held in memory.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/hashtable.h"
#include "core/syntax.h"
#include "parser/parse_original.h"

namespace ovc::test {

struct ParseRun {
  bool ok = false;
  std::string errors;              // the error file's text
  std::vector<std::string> defs;   // dumpDef of each definition
  std::string name;                // the module name
  int kind = -1;                   // the ModuleKind's place
};

// Parses text as the module file "<module>.ovi" (or ".ovd").
ParseRun parseText(const std::string& text, bool implementation = true, const std::string& module = "M",
                   bool generics = true);

// One module body with the definitions it must parse to and its error file.
struct EndCase {
  const char* text;    // the module body after the header
  const char* defs;    // dumpDef of each definition, one per line
  const char* errors;  // the error file
};

// Parses each case's text after the header and checks its definitions, its
// errors and that it parses exactly when it has no errors.
void expectParses(std::span<const EndCase> cases, const char* header = "implementation module M\n");

}  // namespace ovc::test
