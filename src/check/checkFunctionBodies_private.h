#pragma once
// What the parts of function body checking call in one another. Only the
// parts include this header.

#include <cstdint>
#include <string_view>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "check/checkFunctionBodies.h"
#include "check/check_definitions.h"
#include "check/check_helpers.h"

namespace ovc::cfb {

inline constexpr std::string_view kModuleName = "checkFunctionBodies";

// ---------------------------------------------------------------------------
// Small builders (checkFunctionBodies_cases.cpp)

// The node is built in its place in the arena from the constructor given,
// not built first and then moved there: a move of an Expression visits its
// alternative and copies the whole node.
// See Note [Bodies the expansion passes over].
inline bool needs_expansion(const SymbKind& k) {
  return std::holds_alternative<SK_OviMacro>(k) || std::holds_alternative<SK_OvdMacro>(k);
}
inline bool needs_expansion(const App& a) { return needs_expansion(a.app_symbol.symb_kind); }
inline bool needs_expansion(const Case& c) { return c.case_explicit(); }
inline bool needs_expansion(const Expression& e) {
  if (const auto* a = std::get_if<App>(&e)) return needs_expansion(*a);
  if (const auto* c = get_boxed_if<CaseExpr>(&e)) return needs_expansion(*c);
  return false;
}

// Note [Checked nodes that own nothing]
// The arena records a finalizer for every node whose type has a destructor
// (Note [Finalizers in blocks]), and an Expression has one because a few
// of its constructors own memory: the literal and dynamic alternatives of
// a case, selection paths, code blocks. Most nodes of a body own nothing (variables, applications of
// ordinary symbols, constructor and list cases, lets), and running their
// destructor does nothing. Those are made without a finalizer, which saves
// two words per node and a call when the arena is released. That is sound
// because a checked node is never changed in place: a phase that changes
// one makes a new node, so a node that owned nothing when it was made owns
// nothing when the arena goes. owns_nothing says which are such nodes; the
// assertions beside it keep it true when a record gains a field.
template <class Alternative, class... Owning>
inline constexpr bool owns_nothing_unless_listed =
    std::is_trivially_destructible_v<Alternative> || (std::is_same_v<Alternative, Owning> || ...);
template <class Variant, class... Owning>
inline constexpr bool only_listed_alternatives_own = false;
template <class... Alternatives, class... Owning>
inline constexpr bool only_listed_alternatives_own<std::variant<Alternatives...>, Owning...> =
    (owns_nothing_unless_listed<Alternatives, Owning...> && ...);

// A symbol is plain bytes, a generic's kind lying in the arena, and so are
// the applications and constants of one.
static_assert(std::is_trivially_copyable_v<SymbIdent> && std::is_trivially_destructible_v<SymbIdent>);
static_assert(std::is_trivially_destructible_v<App> && std::is_trivially_destructible_v<Constant>);
template <class Kind>
bool owns_nothing(const Kind& e) {
  if constexpr (std::is_trivially_destructible_v<Kind>) {
    return true;
  } else if constexpr (std::is_same_v<Kind, Expression>) {
    return std::visit([](const auto& alternative) { return owns_nothing(alternative); }, e);
  } else {
    return false;
  }
}

// A node made from the arguments, with a finalizer only if it owns
// something. See Note [Checked nodes that own nothing].
template <class... A>
const Expression* make_node(BodyCheck& bc, bool owns, A&&... args) {
  if (owns) return bc.arena.make<Expression>(std::forward<A>(args)...);
  return bc.arena.make_without_finalizer<Expression>(std::forward<A>(args)...);
}

template <class Alternative>
const Expression* mk(BodyCheck& bc, Alternative&& e) {
  using Kind = std::remove_cvref_t<Alternative>;
  if constexpr (std::is_same_v<Kind, App> || std::is_same_v<Kind, Expression>)
    if (needs_expansion(e)) bc.es.es_needs_expansion = true;
  const bool owns = !owns_nothing(e);
  return make_node(bc, owns, std::forward<Alternative>(e));
}
// Note [Applications made in place]
// Applications are the most numerous nodes of a body. mk_app makes the
// node with the App's constructor in its place in the arena, so the symbol
// is copied once, straight into the node, rather than into an App that is
// then copied into the node; whether the body needs expansion is read from
// the symbol before, as mk reads it from the App. An App owns nothing, so
// the node never needs a finalizer.
inline const Expression* mk_app(BodyCheck& bc, const SymbIdent& symbol, ExprArgs args, ExprInfoPtr info) {
  if (needs_expansion(symbol.symb_kind)) bc.es.es_needs_expansion = true;
  return make_node(bc, false, std::in_place_type<App>, symbol, args, info);
}
// A case node, its fields boxed in the arena (see Note [Checked nodes of
// one small size] in core/syntax_checked.h); the node itself owns nothing.
inline const Expression* mk_case(BodyCheck& bc, Case&& c) {
  if (needs_expansion(c)) bc.es.es_needs_expansion = true;
  return make_node(bc, false, CaseExpr(bc.arena, std::move(c)));
}
inline ExprInfoPtr new_expr_ptr(BodyCheck& bc) { return bc.es.es_expr_heap.newPtr(EI_Empty{}); }
// The cell of an application or a variable use, which nothing reads after
// the transformations: see Note [The cells of uses made apart] in
// driver/frontend.cpp.
inline ExprInfoPtr new_use_ptr(BodyCheck& bc) { return bc.es.es_expr_heap.newPtrApart(EI_Empty{}); }
inline VarInfoPtr new_var_ptr(BodyCheck& bc) { return bc.es.es_var_heap.newPtr(VI_Empty{}); }

// A pattern variable joins those to take out of the symbol table again.
// The first takes a spare list (see Note [Lists the body checks hand on]),
// or makes room for a few: most patterns that bind variables bind several,
// and growing one by one would allocate for each.
inline void add_pattern_variable(PatternAccu& accu, const Ident& ident, BodyCheck& bc) {
  if (accu.pa_vars.capacity() == 0) {
    accu.pa_vars = bc.functions.fc_room.br_idents.take();
    if (accu.pa_vars.capacity() == 0) accu.pa_vars.reserve(4);
  }
  accu.pa_vars.push_back(ident);
}
// The variables of a scope that has been left, given back as a spare list.
inline void give_back_pattern_variables(std::vector<Ident>&& vars, BodyCheck& bc) {
  bc.functions.fc_room.br_idents.give(std::move(vars));
}

// A variable in defining position with a new cell holding VI_Empty, level
// -1 and count 0.
FreeVar fresh_free_var(const Ident& name, BodyCheck& bc);
// A use of the variable, with a new expression cell holding EI_Empty.
// Inline: the check makes one for every use of a variable.
inline BoundVar new_bound_var(const Ident& ident, VarInfoPtr var, BodyCheck& bc) {
  return BoundVar{ident, var, new_use_ptr(bc)};
}
BoundVar bound_var_of_free_var(const FreeVar& fv, BodyCheck& bc);
const Expression* var_expr(const FreeVar& fv, BodyCheck& bc);
// The expression itself when both lists are empty, else a Let around it
// with a new cell and the bindings copied into the arena.
const Expression* make_let_expression(LetBindsView strict, LetBindsView lazy, const Expression* body,
                                      const Position& pos, BodyCheck& bc);

// The symbol of a predefined module (one of the table of predefined
// identifiers): the definition found by its predefined number, as a Global;
// "not imported" for the module or "undefined" for the symbol otherwise.
Global<DefinedSymbol> lookup_predefined_global(int32_t symbol_index, int32_t module_index,
                                               const STE_Kind& required_kind, int32_t arity, BodyCheck& bc);
// A glob_module of -1 stands for the module being checked. Inline: every
// selector candidate a record's field or a selection reads goes through it.
inline Global<int32_t> adjust_mod_index(int32_t module, Global<int32_t> g) {
  if (g.glob_module == -1) g.glob_module = module;
  return g;
}
bool is_tuple_constructor(bool same_module, const Global<DefinedSymbol>& first_tuple, int32_t index);
// The predefined constructor of the tuples of n components, looked up as
// lookup_predefined_global looks it up. See Note [Tuples of more components
// than the predefined ones].
Global<DefinedSymbol> lookup_tuple_constructor(int32_t n, BodyCheck& bc);

// The list kinds of overloaded-list cases: the kind record and the
// expression that deconstructs a list of that kind; the module needs the
// strict-lists module.
enum class ListKind { Unboxed, UnboxedTailStrict, Overloaded };
std::pair<OverloadedListType, const Expression*> make_overloaded_list_type(ListKind kind,
                                                                           const Global<int32_t>& list_type,
                                                                           BodyCheck& bc);
// AlgebraicPatterns of the constructor's type, or OverloadedListPatterns for
// the unboxed and overloaded list constructors of the predefined module.
CasePatterns case_patterns_of_constructor(const DefinedSymbol& cons, int32_t type_index, int32_t module,
                                          AlgebraicAlternatives alternatives, BodyCheck& bc);
// The type of a literal pattern.
BasicType basic_value_type(const BasicValue& value, BodyCheck& bc);

// ---------------------------------------------------------------------------
// Patterns into cases (checkFunctionBodies_cases.cpp)

// One formal argument per checked pattern of the first alternative.
std::vector<FreeVar> make_argument_variables(const std::vector<CheckedPattern>& patterns, BodyCheck& bc);
// The alternative's patterns as cases and lets over the formal arguments
// around its expression; the position goes into the innermost case made
// (NoPos comes back then), the dynamics list becomes that of the patterns.
struct CasesOfAlternative {
  const Expression* expr = nullptr;
  Position position;
};
CasesOfAlternative transform_patterns_into_cases(const std::vector<CheckedPattern>& patterns,
                                                 const std::vector<FreeVar>& args, const Expression* expr,
                                                 const Position& pos, std::vector<ExprInfoPtr>& dynamics,
                                                 BodyCheck& bc);

// The state of merging the alternatives of a case expression into one case,
// alternative by alternative from the last to the first. The alternatives
// of `collected` are kept in the order merged, the last first (each earlier
// one is appended, so that a case of many alternatives is merged in linear
// time); collected_in_source_order turns them round for the case built.
// The constructor alternatives of an AlgebraicPatterns or
// OverloadedListPatterns `collected` are kept in `alternatives` until then,
// its own list empty: see Note [Case alternatives made in an arena].
struct CaseMerge {
  CasePatterns collected;
  std::vector<AlgebraicPattern> alternatives;
  // The literal alternatives of collected, newest last, gathered here as the
  // constructor ones are (the list made once at the end).
  std::vector<BasicPattern> basic_alternatives;
  CasePatterns case_shape;
  std::vector<Bind<Ident, VarInfoPtr>> bound_pattern_vars;  // newest first
  Optional<std::pair<Optional<FreeVar>, const Expression*>> fall_through;
};
// The collected alternatives of m, taken out of it (which leaves NoPattern),
// in source order.
CasePatterns collected_in_source_order(CaseMerge& m, BodyCheck& bc);
void transform_pattern(const CheckedPattern& pattern, CaseMerge& merge, const Expression* rhs,
                       const IdentName& case_name, std::vector<ExprInfoPtr>& dynamics, BodyCheck& bc);
// The variables that name the examined value, bound in turn: the case is to
// examine the last one.
std::pair<const Expression*, std::vector<LetBind>> bind_case_variables(
    const std::vector<Bind<Ident, VarInfoPtr>>& vars, const Expression* scrutinee, BodyCheck& bc);
// The Case made and its scrutinee shared through "_case_var" when it is no
// variable.
const Expression* make_and_share_case(const CasePatterns& patterns,
                                      const Optional<std::pair<Optional<FreeVar>, const Expression*>>& fall_through,
                                      const Expression* scrutinee, const Ident& case_ident, bool explicit_case,
                                      BodyCheck& bc);

// The bindings that give a node pattern's variables their parts of the
// value, added at the end of binds.
void convertNodePattern(const CheckedPattern& pattern, const Expression* expr, const Position& pos, int32_t level,
                        int32_t module, std::vector<LetBind>& binds, BodyCheck& bc);

// The bindings that select the elements of array patterns (the alias of an
// array among the strict ones), added to the two lists.
void build_array_pattern_selections(const ArrayPattern& ap, const ExpressionInput& ei, std::vector<LetBind>& strict,
                                    std::vector<LetBind>& lazy, FreeVars& free_vars, BodyCheck& bc);
// The expression under a Let of those bindings; unchanged without array
// patterns. See Note [Scopes with nothing of their own].
const Expression* wrap_in_array_selections_of(const std::vector<ArrayPattern>& patterns, const Expression* expr,
                                              FreeVars& free_vars, const ExpressionInput& ei, BodyCheck& bc);
inline const Expression* wrap_in_array_selections(const std::vector<ArrayPattern>& patterns, const Expression* expr,
                                                  FreeVars& free_vars, const ExpressionInput& ei, BodyCheck& bc) {
  if (patterns.empty()) return expr;
  return wrap_in_array_selections_of(patterns, expr, free_vars, ei, bc);
}

// ---------------------------------------------------------------------------
// Expressions (checkFunctionBodies_expressions.cpp)

// An identifier used as an expression; in a sequence a symbol comes back as
// a Constant.
const Expression* resolve_identifier_in_expression(bool is_in_sequence, FreeVars& free_vars, const Ident& ident,
                                                   const ExpressionInput& ei, BodyCheck& bc);
std::vector<const Expression*> check_expression_list(FreeVars& free_vars, std::span<const ParsedExpr* const> exprs,
                                                     const ExpressionInput& ei, BodyCheck& bc);

// The record a record pattern or expression means: its constructor, its
// type index, and per field of the record, in the record's order, the
// assignment (PE_WildCard where none is written). The fields are a spare
// list that the user gives back (see Note [Lists the body checks hand on]).
struct RecordFields {
  Global<DefinedSymbol> constructor;
  int32_t type_index = -1;
  std::vector<Bind<const ParsedExpr*, Global<FieldSymbol>>> fields;
};
Optional<RecordFields> check_record_fields(const ArenaList<Bind<const ParsedExpr*, Ident>>& assignments,
                                           const Optional<Ident>& type_name, int32_t module, BodyCheck& bc);
// The selectors a field name stands for, read where its entry keeps them
// (a glob_module of -1 read as the module's), not copied: the entry does not
// change while a record or a selection is checked.
class SelectorCandidates {
 public:
  SelectorCandidates(int32_t module, const SymbolTableEntry& entry)
      : selector_(std::get_if<STE_Selector>(&entry.ste_kind)), module_(module) {}
  size_t size() const { return selector_ == nullptr ? 0 : selector_->selectors.size(); }
  bool empty() const { return size() == 0; }
  Global<int32_t> operator[](size_t i) const { return adjust_mod_index(module_, selector_->selectors[i]); }

 private:
  const STE_Selector* selector_;
  int32_t module_;
};

// The position context of a guard or of an expression with local
// definitions (the enclosing one again for NoPos).
void pushErrorAdmin2(const Ident& name, const Position& pos, BodyCheck& bc);

// ---------------------------------------------------------------------------
// Patterns (checkFunctionBodies_patterns.cpp)

// The pattern variable entered at the level, hiding the identifier's entry;
// "(pattern variable) already defined" when it has one of that level or a
// deeper one.
void define_pattern_variable(int32_t level, const Ident& ident, VarInfoPtr var, BodyCheck& bc);

// The left-hand sides of a scope's node definitions checked and their
// variables entered, and the scope's local functions entered, at the level.
struct CheckedLocalLhss {
  std::vector<CheckedLocalNodeDef> node_defs;
  PatternAccu accu;
};
CheckedLocalLhss checkLhssOfLocalDefs(int32_t level, int32_t module, const LocalDefs& locals, int32_t offset,
                                      BodyCheck& bc);

inline const SymbolTableEntry& entry_of(const Ident& ident, BodyCheck& bc) {
  return bc.cs.cs_symbol_table.readPtr(ident.id_info);
}

inline std::vector<FunDef>& macro_table(int32_t module, BodyCheck& bc) {
  if (bc.info.ef_macro_defs == nullptr) internal_error("checkFunctionBodies: no macro tables");
  return at(*bc.info.ef_macro_defs, module);
}

// ---------------------------------------------------------------------------
// Scopes (checkFunctionBodies.cpp)

// The identifiers' entries of the level or deeper get back what they hid,
// the newest first.
void restore_pattern_variables(int32_t level, const std::vector<Ident>& vars, SymbolTable& symbols);

// Note [Scopes with nothing of their own]
// Every right-hand side, case alternative, lambda and let is a scope whose
// array patterns, node definitions and local functions are looked at, and
// nearly every one has none. The test for that is made where the scope is
// checked: as calls, the tests cost more than they test (a call and the
// registers saved for the work that a scope with definitions does, some
// twenty instructions each time).
//
// The right-hand sides of a scope's node definitions checked, each under
// its own context, and the expression put under the lazy bindings they
// make.
const Expression* check_nonempty_local_node_defs(FreeVars& free_vars,
                                                 const std::vector<CheckedLocalNodeDef>& node_defs,
                                                 const Expression* expr, const ExpressionInput& ei, BodyCheck& bc);
inline const Expression* check_local_node_defs(FreeVars& free_vars, const std::vector<CheckedLocalNodeDef>& node_defs,
                                               const Expression* expr, const ExpressionInput& ei, BodyCheck& bc) {
  if (node_defs.empty()) return expr;
  return check_nonempty_local_node_defs(free_vars, node_defs, expr, ei, bc);
}
// The local functions of a scope checked through the per-function check.
void check_local_functions_of(const CollectedLocalDefsFields& collected, int32_t level, int32_t module, int32_t offset,
                              BodyCheck& bc);
inline void checkLocalFunctions(const LocalDefs& locals, int32_t level, int32_t module, int32_t offset,
                                BodyCheck& bc) {
  const CollectedLocalDefsFields* collected = locals.collected();
  if (collected == nullptr) rule_does_not_match("checkLocalFunctions", kModuleName);
  // See Note [Scopes with nothing of their own].
  const IndexRange& range = collected->cld_functions();
  if (range.ir_from == range.ir_to) return;
  check_local_functions_of(*collected, level, module, offset, bc);
}
// The scope's variables and local functions leave the symbol table; the
// lists of its checked left-hand sides are given back as spare lists.
void removeLocalsFromSymbolTable(CheckedLocalLhss&& lhss, const LocalDefs& locals, int32_t level, int32_t module,
                                 int32_t offset, BodyCheck& bc);

}  // namespace ovc::cfb
