#pragma once
// Builders of checked and transformed function bodies for the tests of
// grouping and macro expansion, and a compact printer of expressions that
// names every variable by its name and the order in which its cell first
// appears, so that expected texts do not depend on addresses.

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/erroradmin.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "transform/transform.h"

namespace ovc::test {

class BodyBuilder {
 public:
  Arena arena;
  SymbolHeap symbols;
  VarHeap vars;
  ExpressionHeap exprs;
  TypeHeaps type_heaps;

  // An identifier with a cell of its own holding the empty entry.
  Ident ident(std::string_view name);
  // A variable in defining position with a fresh cell holding VI_Empty.
  FreeVar var(std::string_view name, int32_t level = -1);
  // A use of the variable with a fresh occurrence cell.
  const Expression* use(const FreeVar& v);
  BoundVar bound(const FreeVar& v);

  const Expression* expr(Expression e) { return arena.make<Expression>(std::move(e)); }
  const Expression* expr(Case c) { return case_node(arena, std::move(c)); }
  const Expression* integer(int32_t value) { return expr(BasicExpr{BasicValue(BVInt{value})}); }
  const Expression* boolean(bool value) { return expr(BasicExpr{BasicValue(BVB{value})}); }

  // Applied symbols.
  SymbIdent function(std::string_view name, int32_t index, int32_t module = kMainModule);
  SymbIdent constructor(std::string_view name, int32_t index = 0, int32_t module = kMainModule);
  SymbIdent ovi_macro(std::string_view name, int32_t index);
  SymbIdent ovd_macro(std::string_view name, int32_t module, int32_t index);
  SymbIdent local_macro_function(std::string_view name, int32_t index);
  SymbIdent symbol(std::string_view name, SymbKind kind);

  // An application with a fresh info cell (nilPtr for constructors).
  const Expression* app(const SymbIdent& symbol, std::vector<const Expression*> args = {});

  // A constructor of an algebraic type of the main module.
  Global<DefinedSymbol> cons(std::string_view name, int32_t arity, int32_t index = 0, int32_t module = kMainModule);
  AlgebraicPattern alt(const Global<DefinedSymbol>& c, std::vector<FreeVar> vars, const Expression* rhs);
  BasicPattern alt(BasicValue value, const Expression* rhs);

  // A case with a fresh info cell holding EI_Empty.
  Case case_of(const Expression* scrutinee, CasePatterns guards, Optional<const Expression*> fallback = No);
  const Expression* algebraic_case(const Expression* scrutinee, std::vector<AlgebraicPattern> alts,
                                   Optional<const Expression*> fallback = No, int32_t type_index = 0,
                                   int32_t type_module = kMainModule);
  const Expression* int_case(const Expression* scrutinee, std::vector<BasicPattern> alts,
                             Optional<const Expression*> fallback = No);

  LetBind bind(const FreeVar& v, const Expression* src) { return LetBind{v, src, NoPos{}}; }
  // A let with a fresh info cell holding EI_Empty.
  const Expression* let(std::vector<LetBind> strict, std::vector<LetBind> lazy, const Expression* body);

  // A function with a checked body of the given alternatives.
  FunDef checked_function(std::string_view name, std::vector<FreeVar> args, std::vector<const Expression*> alternatives,
                          std::vector<FunctionCall> calls = {});
  FunDef transformed_function(std::string_view name, std::vector<FreeVar> args, const Expression* rhs,
                              std::vector<FunctionCall> calls = {});

  static constexpr int32_t kMainModule = 3;
};

// One node of every kind that has children, made around the children given
// in the order of its fields (an application takes two, a tuple selection
// one), for the tests that a walk over bodies reaches every child. Each is
// named by its kind; the cases stand for "case e of C -> r; _ -> d" and an
// overloaded list case "case e of |{C -> r}" with its deconstructor.
struct NodeWithChildren {
  const char* kind;
  size_t children;
  std::function<const Expression*(BodyBuilder&, const std::vector<const Expression*>&)> make;

  // The children in the order of the fields, "0 1 2" for three.
  std::string field_order() const;
};
const std::vector<NodeWithChildren>& nodes_with_children();

// The compact text of an expression, described in body_builders.cpp. One
// printer names the variables of everything it prints, so the texts of a
// function's arguments and of its body agree.
class BodyPrinter {
 public:
  explicit BodyPrinter(const VarHeap* vars = nullptr) : vars_(vars) {}
  std::string expr(const Expression* e);
  std::string var(const FreeVar& v);
  std::string vars(std::span<const FreeVar> vs);
  std::string vars(std::initializer_list<FreeVar> vs) { return vars(std::span<const FreeVar>(vs.begin(), vs.size())); }
  // A defining variable with its count: "x#1:2".
  std::string counted(const FreeVar& v);
  std::string counted(std::span<const FreeVar> vs);
  std::string counted(std::initializer_list<FreeVar> vs) {
    return counted(std::span<const FreeVar>(vs.begin(), vs.size()));
  }
  std::string body(const FunctionBody& body);

  std::string cell_name(std::string_view name, VarInfoPtr p);

 private:
  void write(std::string& out, const Expression* e, bool atomic);
  std::vector<std::pair<uintptr_t, int>> cells_;
  const VarHeap* vars_;
};

std::string print(const Expression* e);

// What an error administration writing to memory has written.
ErrorAdmin memory_error_admin();
std::string written(ErrorAdmin& error);

// The symbols the count and the expansion look for (the alias dummy, "&&"
// and "||"), at indices of their own.
inline constexpr PredefSymbolsForTransform kPredefs{{1, 20}, {1, 21}, {1, 22}};

// A builder with what grouping and macro expansion take besides its heaps:
// the module's function array, the macros of the definition modules, the
// predefined identifiers, an error administration writing to memory, and
// the expansion state over them.
struct ModuleBuilder : BodyBuilder {
  std::vector<FunDef> fun_defs;
  std::vector<std::vector<FunDef>> macro_defs;
  PredefinedIdents idents;
  ErrorAdmin error = memory_error_admin();
  ExpansionState es{fun_defs, macro_defs, {}, symbols, vars, exprs, error, {}, idents, arena};

  // A global function (a macro when asked) of the main module with these
  // checked alternatives, positioned at line (its index + 1) of "m.ovi";
  // its index.
  int32_t define(std::string_view name, std::vector<FreeVar> args, std::vector<const Expression*> alternatives,
                 std::vector<FunctionCall> calls, bool macro = false);
};

// The calls as "f3.-1" (FunCall 3 of level -1), "m2.7" (MacroCall of
// module 2, index 7) and "o2.7" (OvdFunCall of module 2, index 7).
std::string calls_text(const std::vector<FunctionCall>& calls);

}  // namespace ovc::test
