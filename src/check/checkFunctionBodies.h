#pragma once
// Function body checking: every function's parsed body becomes a checked
// body. Identifiers are resolved through the symbol table, operator
// sequences are grouped by priority, selections, records, updates, patterns
// and local definitions are checked, guards become cases, node definitions
// lets, and the argument patterns of each alternative become nested cases
// over one set of formal arguments.
//
// The module is split by area: this file's .cpp holds the entry,
// right-hand sides, local definitions, node definitions and guards; checkFunctionBodies_expressions
// the expressions; checkFunctionBodies_patterns the patterns;
// checkFunctionBodies_cases what turns patterns into cases and lets.

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/checksupport.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// Module checking's per-function check (check_definitions.h).
struct FunctionCheck;

// Bits of fi_flags the per-function check sets: the function is a macro or
// a local function of one, and the function has a written type. (Bit 4 is
// grouping's, kNonRecursiveFunction.)
inline constexpr int32_t kFunIsMacroFun = 1;
inline constexpr int32_t kFunHasTypeSpec = 2;
// Bit 8, kFunBodyWithoutExpansion, is set here too (transform/transform.h).

// The read-only context of the expression checker.
struct ExpressionInput {
  // The definition level of the expressions being checked.
  int32_t ei_expr_level = 0;
  // The function or macro whose body is checked.
  FunctionOrMacroIndex ei_function_index = FunctionOrOviMacroIndex{};
  // The level of that function's body: a variable of a lower level belongs
  // to an enclosing function.
  int32_t ei_function_level = 0;
  // The number of the module whose bodies are checked.
  int32_t ei_module = 0;
  // Added to the ranges of local functions.
  int32_t ei_local_function_offset = 0;
};

// What the expression checker threads besides the check state. The heaps
// (the fields of es_heaps, which the checks of local functions are handed
// whole) and the function array are the caller's; the lists belong to the
// function being checked. Its calls are kept newest last and turned when
// the body is done (see Note [The calls of a body, newest last]).
struct ExpressionState {
  ExpressionState(Heaps& heaps, std::vector<FunDef>& functions)
      : es_expr_heap(heaps.hp_expression_heap),
        es_var_heap(heaps.hp_var_heap),
        es_type_heaps(heaps.hp_type_heaps),
        es_generic_heap(heaps.hp_generic_heap),
        es_functions(functions),
        es_heaps(heaps) {}

  ExpressionHeap& es_expr_heap;
  VarHeap& es_var_heap;
  TypeHeaps& es_type_heaps;
  GenericHeap& es_generic_heap;
  std::vector<FunctionCall> es_function_calls;
  // The definition-module functions among es_function_calls, by module and
  // index. See Note [Definition-module calls of a macro function]. Made at
  // the first such call: only a macro function's body makes one, and an
  // empty set made and cleared for every function's check cost more than
  // the check of a small body's calls.
  std::optional<std::unordered_set<uint64_t>> es_ovd_calls;
  // The dynamic expressions and dynamic patterns met at the current nesting.
  std::vector<ExprInfoPtr> es_dynamic_ptrs;
  // An application of a macro or an explicit case was made. See Note
  // [Bodies the expansion passes over].
  bool es_needs_expansion = false;
  std::vector<FunDef>& es_functions;
  Heaps& es_heaps;
};

// The context of the pattern checker: the level at which pattern variables
// are entered, the module being checked, and whether the left-hand side of
// a node definition is being checked.
struct PatternInput {
  int32_t pi_level = 0;
  int32_t pi_module = 0;
  bool pi_node_pattern = false;
};

// One array pattern met in a pattern: the variable written for the whole
// array (if any), the variable that stands for the array, and per element
// its variable and its index expressions, in the order written.
struct ArrayPattern {
  OptionalPatternVar ap_bound_var;
  FreeVar ap_variable;
  std::vector<Bind<FreeVar, std::vector<const ParsedExpr*>>> ap_elements;
};

// What the pattern checks of one scope collect: the identifiers of the
// pattern variables they entered and the array patterns they met, both in
// the order met.
struct PatternAccu {
  std::vector<Ident> pa_vars;
  std::vector<ArrayPattern> pa_array_patterns;
};

// The records the body check keeps only while one construct is checked,
// kept here so that the lists of them can be handed on from one function's
// check to the next (see Note [Lists the body checks hand on]).

// A strict and a lazy list of bindings.
using BindPair = std::pair<std::vector<LetBind>, std::vector<LetBind>>;

// The left-hand side of a node definition among a scope's local
// definitions, checked, and its parsed definition.
struct CheckedLocalNodeDef {
  CheckedPattern nd_dst;
  const NodeDef* parsed = nullptr;
};

// One checked guarded alternative: the bindings of the node definitions
// before it, its guard and its right-hand side.
struct CheckedGuard {
  std::vector<BindPair> lets;
  const Expression* guard = nullptr;
  const Expression* rhs = nullptr;
  Position rhs_position;
  Ident ident;
};

// An alternative of a function after the first, checked and waiting to be
// turned into cases: its argument patterns, its right-hand side, its
// dynamics and its position.
struct LaterAlternative {
  std::vector<CheckedPattern> patterns;
  const Expression* expr = nullptr;
  std::vector<ExprInfoPtr> dynamics;
  Position position;
};

// What a record expression does: build a new record (every field given) or
// update one (fields not given keep their value).
enum class RecordExprKind { RK_Constructor, RK_Update };

// The names the checker gives to what it makes itself, each with the null
// cell; made once per check in the arena the checked nodes go into.
struct GeneratedNames {
  Ident x;          // "_x"
  Ident wc;         // "wc"
  Ident a;          // "_a"
  Ident case_var;   // "_case_var"
  Ident erroneous;  // "** ERRONEOUS **"
  // The names of the position contexts of the scopes a body opens, made
  // once instead of for every scope.
  Ident no_name;          // ""
  Ident guard;            // "guard"
  Ident node_definition;  // "node definition"
  explicit GeneratedNames(Arena& arena);
};

// Note [The context of a body check]
// The operations of the body checker thread the same five things: the
// expression state, the definitions they read (ExpressionInfo), the check
// state, the table of predefined identifiers and the arena the checked
// nodes are made in. They take them as one BodyCheck of references, so that
// a signature names only what the operation is about (the free variables,
// the parsed construct, the ExpressionInput). A local function's check makes
// a BodyCheck of its own around a fresh ExpressionState, since its calls and
// dynamics are its own; the heaps, tables and arena stay the same. Local
// functions are checked by module checking's per-function check (written
// type, body, dynamics' types, the rule of macro bodies), the FunctionCheck
// the body check was started from, so that a local function is checked like
// a global one.
struct BodyCheck {
  ExpressionState& es;
  ExpressionInfo& info;
  CheckState& cs;
  const PredefinedIdents& idents;
  Arena& arena;
  const GeneratedNames& names;
  FunctionCheck& functions;
};

// The free variables a body uses, kept by newFreeVariable.
using FreeVars = std::vector<FreeVar>;

// See Note [A checked body goes into its function's body once].
struct CheckedFunctionBody {
  CheckedBody body;
  FreeVars free_vars;
  bool generated = false;
};

// The check of one function body: a GeneratedBody stays (generated is set
// and body is empty); a ParsedBody with at least one alternative becomes a
// CheckedBody (the formal arguments made from the first alternative, and
// per alternative its patterns turned into cases and lets around its
// checked right-hand side, in source order); any other body stops with
// "checkFunctionBodies " and the function's name.
CheckedFunctionBody check_body_of_function(const FunctionBody& body, const Ident& fun_ident,
                                           const ExpressionInput& ei, BodyCheck& bc);

// ---------------------------------------------------------------------------
// The operations the tests reach one by one

// One parsed expression; an expression that cannot be checked becomes EE
// after a message.
const Expression* checkExpression(FreeVars& free_vars, const ParsedExpr* expr, const ExpressionInput& ei,
                                  BodyCheck& bc);

// One parsed pattern with the variable an enclosing bound pattern binds it
// to; its variables are entered at pi_level and collected in the accu.
CheckedPattern checkPattern(const ParsedExpr* pattern, const OptionalPatternVar& opt_var, const PatternInput& pi,
                            PatternAccu& accu, BodyCheck& bc);

// A right-hand side with its local definitions, checked one level above
// ei_expr_level.
const Expression* check_right_hand_side(FreeVars& free_vars, const RhsAlts& alts, const LocalDefs& locals,
                                        const ExpressionInput& ei, BodyCheck& bc);

}  // namespace ovc
