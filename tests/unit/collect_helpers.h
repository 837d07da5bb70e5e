#pragma once
// Runs definition collection over modules written as text, and prints what
// it makes in a form that reads like the program: every function with its
// alternatives, node definitions, guards, cases and lets, one construct a
// line, indented.
//
//   [3] c;2;9 g_l;2;14                the function with index 3 and its
//     = (case g_c1;2;14 g_l;2;14 of     argument patterns; "=" starts an
//         (_Cons g_h;2;14 g_t;2;14)     expression, "#"/"#!" a node
//           = ...                       definition before it, "|" a guard
//         _                             a case alternative is its pattern
//           = _Nil)                     with its right-hand side below it
//   let0 / let1                       PE_Let with its Bool, then its local
//                                     definitions and "in"
//   where {3..5}                      collected local definitions: the
//                                     range of their functions, then their
//                                     node definitions
// Applications are "(f a b)", literals as written, BVInt as its value.

#include <memory>
#include <string>
#include <vector>

#include "core/hashtable.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "parser/postparse.h"
#include "scan_helpers.h"

namespace ovc::test {

std::string dumpCollectedExpr(const ParsedExpr* e);
std::string dumpRhs(const Rhs& rhs);
std::string dumpFunDef(const FunDef& f, int index = -1);
// Every function, with its index from `first` on.
std::string dumpFunDefs(const std::vector<FunDef>& fs, int first = 0);

// A hash table, arenas, an error file and a folder for module files, and
// definition collection run over them.
class CollectFixture {
 public:
  CollectFixture();

  // Writes "<name>" into the folder.
  void write(const std::string& file_name, const std::string& text) { dir_.write(file_name, text); }
  // Reads the implementation module from the folder and runs the phase.
  // When the main module does not parse, the result is not ok and the
  // phase has not run.
  ScanModuleResult scan(const std::string& module_name, bool type_info = false,
                        const std::vector<Ident>& cached = {});
  // The same for a main module given as text, written as "<module>.ovi".
  ScanModuleResult scanText(const std::string& text, const std::string& module_name = "M", bool type_info = false);

  // What the error file received so far.
  std::string errors() const { return errors_.contents(); }
  // The files opened, in order, by the file-time function.
  const std::vector<std::string>& opened() const { return *opened_; }
  Ident moduleIdent(const std::string& name);
  HashTable& table() { return table_; }
  Arena& arena() { return main_arena_; }
  const PredefinedIdents& predefined() const { return predefined_; }
  File& errorFile() { return errors_; }

 private:
  TempDir dir_;
  PredefinedIdents predefined_;
  HashTable table_;
  Arena main_arena_;
  Arena ovd_arena_;
  File errors_;
  std::shared_ptr<std::vector<std::string>> opened_;
};

}  // namespace ovc::test
