#pragma once
// The state in which the unit tests call the checks of written types
// directly: a symbol table, an error file in memory and the heaps.

#include <gtest/gtest.h>

#include <string>

#include "check/checktypes.h"

namespace ovc::test {

class CheckTypesTest : public ::testing::Test {
 protected:
  CheckTypesTest() : cs{symbols, predefined, error, {}} {}

  Ident named(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }

  Arena arena;
  SymbolTable symbols;
  PredefinedSymbols predefined{};
  ErrorAdmin error{File::memory(), {}, true};
  CheckState cs;
  Heaps heaps;
};

}  // namespace ovc::test
