#pragma once
// Runs the parser of the native syntax over module text held in memory.

#include <memory>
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

}  // namespace ovc::test
