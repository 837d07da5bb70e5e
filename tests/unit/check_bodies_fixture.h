#pragma once
// Function body checking over small modules written as text, with a symbol
// table set up by hand, so that the tests reach what a body takes from other
// modules (the predefined module's list and tuple constructors, the array
// members, the strict-list functions, a generic's "NoGenericInfo") without
// reading those modules; and the text of a checked
// body as the core's printers write it, every heap cell named by the order
// in which it first appears.

#include <string>
#include <string_view>
#include <vector>

#include "check/checkFunctionBodies.h"
#include "collect_helpers.h"
#include "core/erroradmin.h"

namespace ovc::test {

// The printed expression with every cell number replaced by "#k" (k in
// order of first appearance), the expression cells of variable uses
// dropped (each use has a fresh one), and every run of white space one
// blank.
std::string normalised(const std::string& text);
// "f a b | alt | alt" of a checked body, "f a b = rhs" of a transformed one;
// "<not checked>" for another body.
std::string body_text(const FunDef& def);

// The module is "module M" followed by the text; it is module 0. The
// predefined module is module 1 and visible as imported; the standard
// modules the flags name are modules 2 (_SystemArray, its members), 3
// (_SystemStrictLists) and 4 (StdGeneric), found through the table of
// predefined symbols.
class BodyFixture {
 public:
  static constexpr int32_t kModule = 0;
  static constexpr int32_t kPredefined = 1;
  static constexpr int32_t kSystemArray = 2;
  static constexpr int32_t kStrictLists = 3;
  static constexpr int32_t kStdGeneric = 4;

  BodyFixture();

  bool with_system_array = true;
  bool with_predefined_module = true;
  // Functions of module 2 visible as imported, with their arities.
  std::vector<std::pair<std::string, int32_t>> imported_functions;

  // Collects and checks the module; the errors written by the check.
  std::string check(const std::string& text);

  // The symbol-table entry of an identifier of the expression name space.
  const SymbolTableEntry& entry(const std::string& name);

  const FunDef& function(std::string_view name) const;
  std::string body(std::string_view name) const { return body_text(function(name)); }
  std::string errors() const { return error.ea_file.contents(); }
  int32_t needed_modules() const { return needed; }

  CollectFixture collect;
  Heaps heaps;
  PredefinedSymbols predefined_symbols{};
  ErrorAdmin error;
  std::vector<OvdModule> modules;
  std::vector<std::vector<FunDef>> macro_defs;
  CommonDefs common;
  std::vector<FunDef> fun_defs;
  int32_t needed = 0;

 private:
  void enter(const Ident& ident, STE_Kind kind, int32_t index, int32_t level);
  void set_up_predefined_module();
};

}  // namespace ovc::test
