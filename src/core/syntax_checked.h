#pragma once
// The program representation, seventh stage: the expressions of checked and
// transformed bodies with their case patterns, and the records fusion builds
// of them. See Note [Order of the definitions] in syntax.h.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/general.h"
#include "core/syntax_definitions.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Expressions and case patterns


// How a Selection expression selects: ".", "!*" and "!".
enum class SelectionKind { NormalSelector, NormalSelectorUniqueElementResult, UniqueSelector };

struct LetBind {
  FreeVar lb_dst;
  const Expression* lb_src = nullptr;
  Position lb_position;
};
// Copied as plain bytes: see Note [Let bindings made in an arena].
static_assert(std::is_trivially_copyable_v<LetBind>);

// Note [Let bindings made in an arena]
// Every local definition and every strict or lazy binding a phase makes is a
// Let, and several phases make each of them anew. With the bindings in two
// vectors, each made or copied Let was one or two allocations of its own; as
// ArenaLists in the arena of the nodes (see Note [Arguments made in an
// arena]) they are made once at their final length and copied as plain
// bytes. A phase that changes a binding makes a new list in its arena
// (with_binding_sources makes one only when a source changes); the old list
// stays as it was for whoever still holds the Let. A walk that only reads
// the bindings takes a LetBindsView, so that a vector gathered elsewhere
// (the strict bindings followed by the lazy ones) is read the same way.
using LetBinds = ArenaList<LetBind>;
using LetBindsView = std::span<const LetBind>;

// Note [Pattern variables made in an arena]
// A case is made anew by every phase that changes one of its alternatives,
// and the count does it for nearly every case, to write the counts of its
// pattern variables. With the variables in a vector, each copy of an
// alternative was an allocation and a copy of its own; as an ArenaList in
// the arena of the nodes (see Note [Arguments made in an arena]) the
// alternative is copied as plain bytes, and a phase that changes a variable
// makes a new list in its arena, leaving the old one as it was for whoever
// still holds the case.
using PatternVars = ArenaList<FreeVar>;
struct AlgebraicPattern {
  Global<DefinedSymbol> ap_symbol;
  PatternVars ap_vars;  // See Note [Pattern variables made in an arena]
  const Expression* ap_expr = nullptr;
  Position ap_position;
};
// Copied as plain bytes when a case is made anew.
static_assert(std::is_trivially_copyable_v<AlgebraicPattern>);

struct BasicPattern {
  BasicValue bp_value;
  const Expression* bp_expr = nullptr;
  Position bp_position;
};
// Plain bytes as well, its literal among them (Note [Literals as plain bytes]).
static_assert(std::is_trivially_copyable_v<BasicPattern>);

struct DynamicPattern {
  FreeVar dp_var;
  ExprInfoPtr dp_type_info_ptr;
  std::vector<VarInfoPtr> dp_type_pattern_vars;
  TypeCodeExpression dp_type_code;
  const Expression* dp_rhs = nullptr;
  Position dp_position;
};

// The kind of list of an OverloadedListPatterns case, each with the list
// type, the module number of the strict-lists module, and the indexes of the
// list kind's decons and nil members there.
struct OverloadedListInfo {
  Global<int32_t> list_type;
  int32_t strict_lists_module = -1;
  int32_t decons_index = -1;
  int32_t nil_index = -1;
};
struct UnboxedList : OverloadedListInfo {};
struct UnboxedTailStrictList : OverloadedListInfo {};
struct OverloadedList : OverloadedListInfo {};
OVC_UNION(OverloadedListType, UnboxedList, UnboxedTailStrictList, OverloadedList);

// Note [Case alternatives made in an arena]
// Every case of a checked body holds its alternatives in a list, and the
// body check, the count, the expansion and the unfolding each make cases
// anew. With the constructor alternatives in a vector, each case made or
// copied was an allocation of its own; as an ArenaList in the arena of the
// nodes (see Note [Arguments made in an arena]) a case is copied as plain
// bytes and its list shared. A phase that changes an alternative makes a
// new list in its arena (with_changed_items makes one only when an
// alternative changes); the old list stays as it was for whoever still
// holds the case. The body check and the case merge gather the
// alternatives of a case in a vector first, as their count is not known
// until the last is seen, and make the list once at the end. A walk that
// only reads the alternatives takes an AlgebraicAlternativesView.
using AlgebraicAlternatives = ArenaList<AlgebraicPattern>;
using AlgebraicAlternativesView = std::span<const AlgebraicPattern>;
// The literal alternatives likewise; a guard is a case of one of them.
using BasicAlternatives = ArenaList<BasicPattern>;

struct AlgebraicPatterns {
  Global<int32_t> type;
  AlgebraicAlternatives patterns;  // See Note [Case alternatives made in an arena]
};
struct BasicPatterns {
  BasicType type;
  BasicAlternatives patterns;  // See Note [Case alternatives made in an arena]
};
struct DynamicPatterns {
  std::vector<DynamicPattern> patterns;
};
// The list kind, the expression that deconstructs (an application of an
// overloaded function), and the alternatives.
struct OverloadedListPatterns {
  OverloadedListType type;
  const Expression* decons = nullptr;
  AlgebraicAlternatives patterns;  // See Note [Case alternatives made in an arena]
};
struct NoPattern {};
OVC_UNION_WITH_DEFAULT(CasePatterns, NoPattern, AlgebraicPatterns, BasicPatterns, DynamicPatterns,
                       OverloadedListPatterns, NoPattern);

struct Var : BoundVar {};
// Note [Arguments made in an arena]
// Nearly every node of a checked body is an application or sits in the
// argument list of one, so the argument lists are the most numerous lists
// of a body. They are ArenaLists in the arena of their nodes (see Note
// [Lists made in an arena] in syntax_names.h), made once at their final
// length: no allocation of their own and a third of a vector's size in the
// node. A phase that rewrites an argument, grows a list or cuts it makes a
// new list in its arena; the old one stays as it was for whoever still
// holds the node.
using ExprArgs = ArenaList<const Expression*>;
// What a walk that only reads an argument list takes: such a list, or a
// vector of expressions made elsewhere.
using ExprArgsView = std::span<const Expression* const>;
// The constructors let an Expression make its App in place (Note
// [Applications made in place] in check/checkFunctionBodies_private.h);
// they take the fields in order, as the aggregate did.
struct App {
  App() = default;
  App(const SymbIdent& symbol, ExprArgs args, ExprInfoPtr info = {})
      : app_symbol(symbol), app_args(args), app_info_ptr(info) {}
  App(SymbIdent&& symbol, ExprArgs args, ExprInfoPtr info = {})
      : app_symbol(std::move(symbol)), app_args(args), app_info_ptr(info) {}

  SymbIdent app_symbol;
  ExprArgs app_args;  // See Note [Arguments made in an arena]
  ExprInfoPtr app_info_ptr;
};
// "@": an expression applied to arguments.
struct ExprApp {
  const Expression* fun = nullptr;
  ExprArgs args;  // See Note [Arguments made in an arena]
};
struct Let {
  LetBinds let_strict_binds;  // See Note [Let bindings made in an arena]
  LetBinds let_lazy_binds;
  const Expression* let_expr = nullptr;
  ExprInfoPtr let_info_ptr;
  Position let_position;
};
// Two list pointers, the body, the cell and a position.
static_assert(sizeof(Let) == 48);

// The bindings with every source s replaced by source(s), asked for in
// order: the same list when no source changes, otherwise a new one in the
// arena. See Note [Let bindings made in an arena].
// The items of a list with the expression each holds at member replaced by
// source(expression), asked for in order: the same list when none changes,
// otherwise a new one in the arena.
template <class T, class F>
ArenaList<T> with_changed_expressions(Arena& arena, const ArenaList<T>& items, const Expression* T::*member,
                                      F&& source) {
  return with_changed_items(arena, items, [&](T& item) {
    const Expression* changed = source(item.*member);
    if (changed == item.*member) return false;
    item.*member = changed;
    return true;
  });
}
template <class F>
LetBinds with_binding_sources(Arena& arena, const LetBinds& binds, F&& source) {
  return with_changed_expressions(arena, binds, &LetBind::lb_src, std::forward<F>(source));
}
// Note [A case's default held as a plain pointer]
// Every case node has room for a default, and as an
// Optional<const Expression*> the default took sixteen bytes, which made a
// Case one word larger than the next largest constructor and so every
// Expression, whatever it holds. A case's default is never a null
// expression, so the null pointer serves for "no default": OptionalExpr is
// the pointer alone, read and written as the Optional it stands for (tested
// as a bool, read and walked in place through *, set from an expression, an
// Optional or No, and handed to whatever takes an Optional).
class OptionalExpr {
 public:
  OptionalExpr() = default;
  OptionalExpr(std::nullopt_t) {}                        // NOLINT(google-explicit-constructor)
  OptionalExpr(const Expression* e) : expr_(e) {}        // NOLINT(google-explicit-constructor)
  OptionalExpr(const Optional<const Expression*>& e)     // NOLINT(google-explicit-constructor)
      : expr_(e ? *e : nullptr) {}
  explicit operator bool() const { return expr_ != nullptr; }
  const Expression*& operator*() { return expr_; }
  const Expression* const& operator*() const { return expr_; }
  operator Optional<const Expression*>() const {  // NOLINT(google-explicit-constructor)
    if (expr_ == nullptr) return std::nullopt;
    return expr_;
  }

 private:
  const Expression* expr_ = nullptr;
};
static_assert(std::is_trivially_copyable_v<OptionalExpr> && sizeof(OptionalExpr) == sizeof(const Expression*));

// case_from_dynamic is True for the cases over dynamic patterns that function
// body checking builds; macro expansion reads it as the explicit-case flag.
// A Case is held in an Expression as a CaseExpr, behind one pointer: see
// Note [Checked nodes of one small size].
struct Case {
  const Expression* case_expr = nullptr;
  CasePatterns case_guards;
  OptionalExpr case_default;  // See Note [A case's default held as a plain pointer]
  Optional<Ident> case_ident;
  ExprInfoPtr case_info_ptr;
  bool case_from_dynamic = false;
  Position case_position;

  OVC_FIELD_ALIAS(case_explicit, case_from_dynamic)

  // Whether destroying the case would do nothing: constructor and literal
  // alternatives lie in the arena, the others are held in vectors.
  bool owns_nothing() const {
    static_assert(std::is_trivially_destructible_v<Optional<Ident>> && std::is_trivially_destructible_v<Position>);
    return std::visit(
        [](const auto& patterns) { return std::is_trivially_destructible_v<std::remove_cvref_t<decltype(patterns)>>; },
        case_guards);
  }
};
// The node of a case: its fields made in the arena of the node, with a
// finalizer only when they own something. Read through the pointer
// (k->case_expr, or get_boxed_if<CaseExpr>(e) for the fields).
struct CaseExpr : Boxed<Case> {
  CaseExpr(Arena& arena, Case&& fields)
      : Boxed(MadeInArena{fields.owns_nothing() ? arena.make_without_finalizer<Case>(std::move(fields))
                                                : arena.make<Case>(std::move(fields))}) {}
  CaseExpr(Arena& arena, const Case& fields) : CaseExpr(arena, Case(fields)) {}
  // Fields its maker copied into the arena and changed there, with the
  // finalizer the constructor above would give them.
  explicit CaseExpr(MadeInArena made) : Boxed(made) {}
};

// "Selection": a chain of selections from an expression.
struct ExprSelection {
  SelectionKind kind = SelectionKind::NormalSelector;
  const Expression* expr = nullptr;
  std::vector<Selection> selections;
};
struct Update {
  const Expression* expr = nullptr;
  std::vector<Selection> selections;
  const Expression* value = nullptr;
};
// Note [Record update fields made in an arena]
// A record update was the largest constructor of an Expression while its
// fields were a vector, and so set the size of every node of a checked
// body. As an ArenaList in the arena of the nodes (see Note [Arguments made
// in an arena]) the list is one word, and a record update is copied as
// plain bytes; a phase that changes a field's value makes a new list in its
// arena (with_field_values makes one only when a value changes).
using FieldUpdate = Bind<const Expression*, Global<FieldSymbol>>;
using FieldUpdates = ArenaList<FieldUpdate>;

// The record constructor, the record, and per replaced field the new value
// and the field.
struct RecordUpdate {
  Global<DefinedSymbol> constructor;
  const Expression* expr = nullptr;
  FieldUpdates fields;  // See Note [Record update fields made in an arena]
};
static_assert(std::is_trivially_copyable_v<RecordUpdate> && sizeof(RecordUpdate) == 48);

// The fields with every value v replaced by value(v), asked for in order:
// the same list when no value changes, otherwise a new one in the arena.
template <class F>
FieldUpdates with_field_values(Arena& arena, const FieldUpdates& fields, F&& value) {
  return with_changed_expressions(arena, fields, &FieldUpdate::bind_src, std::forward<F>(value));
}
// The element at index (0 for the first) of a tuple of tuple.ds_arity.
struct TupleSelect {
  DefinedSymbol tuple;
  int32_t index = 0;
  const Expression* expr = nullptr;
};
struct BasicExpr {
  BasicValue value;
};
struct WildCard {};
struct Conditional {
  const Expression* if_cond = nullptr;
  const Expression* if_then = nullptr;
  Optional<const Expression*> if_else;
};
// Rare and large: held behind one pointer (see Note [Checked nodes of one
// small size]).
struct AnyCodeExprFields {
  std::vector<Bind<std::string, BoundVar>> inputs;
  std::vector<Bind<std::string, FreeVar>> outputs;
  std::vector<std::string> lines;
};
struct AnyCodeExpr : Boxed<AnyCodeExprFields> {
  using Boxed::Boxed;
};
struct ABCCodeExpr {
  std::vector<std::string> lines;
  bool inline_flag = false;
};
// The expression's value matched against the constructor (" =: ").
struct MatchExpr {
  Global<DefinedSymbol> constructor;
  const Expression* expr = nullptr;
};
// A symbol in an operand list until the list is rebuilt: its formal arity
// and its priority. Whether it is a function (or a data constructor) is
// read from the symbol's kind, which leaves a Constant no larger than an
// App.
struct Constant {
  SymbIdent symb;
  int32_t arity = 0;
  Priority priority;

  bool is_function() const { return !std::holds_alternative<SK_Constructor>(symb.symb_kind); }
};
struct ClassVariable {
  VarInfoPtr var;
};
// The wrapped expression, the type written with it (No when none is), its
// expression cell, and the type code that overloading fills in. Boxed: see
// Note [Checked nodes of one small size].
struct DynamicExprFields {
  const Expression* dyn_expr = nullptr;
  Optional<DynamicType> dyn_opt_type;
  ExprInfoPtr dyn_info_ptr;
  TypeCodeExpression dyn_type_code;
};
struct DynamicExpr {
  Shared<DynamicExprFields> fields;
};
struct EE {};
struct NoBind {
  ExprInfoPtr info_ptr;
};
// A failing alternative of the case the identifier names.
struct FailExpr {
  Ident ident;
};

// An expression of a checked or transformed body, the constructors in
// declaration order (comparison and ordering use this order); nodes live in
// an Arena. Two are named as the language's definition writes them: ExprApp
// is "@" (an expression applied to arguments), and ExprSelection is
// "Selection", whose name the steps of a selection path (struct Selection)
// carry here.
OVC_UNION(Expression, Var, App, ExprApp OVC_TEXT("@"), Let, CaseExpr OVC_TEXT("Case"), ExprSelection OVC_TEXT("Selection"),
          Update, RecordUpdate, TupleSelect, BasicExpr, WildCard, Conditional, AnyCodeExpr, ABCCodeExpr,
          MatchExpr, FreeVar, Constant, ClassVariable, DynamicExpr, TypeCodeExpression, EE, NoBind, FailExpr);
using ExpressionBase = Expression::Base;
inline constexpr const auto& expression_kind_names = constructor_names<Expression>;

// Note [Expression nodes that own nothing]
// An Expression has a destructor because a few of its constructors own
// memory (selection paths, code blocks, dynamics, type codes), so every node
// made with Arena::make had a finalizer: two words per node and a call when
// the arena goes, for nodes of which nearly all are variables, applications,
// lets and cases that own nothing. Every phase after the check makes its
// nodes so (case conversion alone about two hundred thousand at 100,000
// lines). A node is never changed in place to hold another constructor (a
// phase that changes one makes a new node; the case merge changes only the
// fields of nodes it made), so a node whose constructor owns nothing when
// it is made owns nothing when the arena goes, and Arena::make leaves out
// its finalizer, as it does for type nodes (see Note [Type nodes that own
// nothing] in syntax_types.h). A case's fields are a record of their own
// with a finalizer where they need one (see CaseExpr).
namespace expression_detail {
template <size_t... i>
constexpr uint64_t kinds_owning_nothing(std::index_sequence<i...>) {
  return ((uint64_t{std::is_trivially_destructible_v<std::variant_alternative_t<i, ExpressionBase>>} << i) | ...);
}
inline constexpr uint64_t kKindsOwningNothing =
    kinds_owning_nothing(std::make_index_sequence<std::variant_size_v<ExpressionBase>>{});
static_assert(std::variant_size_v<ExpressionBase> <= 64);
static_assert(std::is_trivially_destructible_v<CaseExpr> && std::is_trivially_destructible_v<App> &&
              std::is_trivially_destructible_v<Var> && std::is_trivially_destructible_v<Let>);
}  // namespace expression_detail
inline bool node_owns_nothing(const Expression& e) {
  const size_t kind = e.index();
  return kind < std::variant_size_v<ExpressionBase> && ((expression_detail::kKindsOwningNothing >> kind) & 1u) != 0;
}

// A case node made in the arena from its fields; the node itself owns
// nothing (the fields have a finalizer of their own when they need one).
inline const Expression* case_node(Arena& arena, Case&& c) {
  return arena.make_without_finalizer<Expression>(CaseExpr(arena, std::move(c)));
}
inline const Expression* case_node(Arena& arena, const Case& c) { return case_node(arena, Case(c)); }
inline const Expression* make(Arena& arena, Expression e) { return arena.make<Expression>(std::move(e)); }
inline const Expression* make(Arena& arena, Case c) { return case_node(arena, std::move(c)); }

// Note [Checked nodes of one small size]
// Every variable use, literal, application and case of a checked body is
// an Expression, all of the size of the largest constructor, and the check
// makes them by the hundred thousand: uses of variables and literals, which
// need 32 and 40 bytes, are nearly half of them, and each took 128 bytes,
// the room of a Case. So the constructors larger than the common ones keep
// their fields in a record of their own behind one pointer (see Note
// [Large constructors held through one pointer] in syntax_names.h): a case
// (CaseExpr, whose fields are a Case) and a code block (AnyCodeExpr) in
// the arena of the node, read through the pointer (get_boxed_if<CaseExpr>,
// code->inputs); a dynamic behind a Shared pointer (d.fields->dyn_expr),
// like the expression cells of the dynamics (see Note [Expression cells of
// one small size] in syntax_heaps.h). A case is changed by making a new
// record; its node and record take 72 and 120 bytes where the node took
// 128, and there are few cases beside the variables, literals and
// applications. A type code's constructor is held in a box, so that a
// TypeCodeExpression is no larger than an App, a Constant reads whether it
// is a function from its symbol's kind, and a record update holds its
// fields as a list in the arena (see Note [Record update fields made in an
// arena]), and a symbol's kind is one word with its index (see Note [Symbol
// kinds of one word] in syntax_heaps.h). What is left is set by an App, a
// Constant, a Let, a type code and a record update (48 bytes each); the
// bounds below hold it.
static_assert(sizeof(App) == 48 && sizeof(Constant) == 48);
static_assert(sizeof(Expression) <= sizeof(App) + alignof(Expression));
static_assert(sizeof(Expression) == 56);

// ---------------------------------------------------------------------------
// Records private to fusion

// What stands at one argument position of a consumer application. See Note
// [Constructors whose phase is not built yet] in core/syntax_heaps.h.
struct PR_Empty {};
// The symbol, the number of arguments of the producer application, the
// function index.
struct PR_Function {
  SymbIdent symb;
  int32_t arity = 0;
  int32_t index = -1;
};
// The class application, the bound variables with their types, the class
// type.
struct PR_Class {
  App app;
  std::vector<std::pair<BoundVar, const Type*>> vars;
  const Type* class_type = nullptr;
};
struct PR_Constructor {
  SymbIdent symb;
  int32_t arity = 0;
  std::vector<const Expression*> args;
};
struct PR_GeneratedFunction {
  SymbIdent symb;
  int32_t arity = 0;
  int32_t index = -1;
};
struct PR_Curried {
  SymbIdent symb;
  int32_t arity = 0;
};
struct PR_Unused {};
OVC_UNION(Producer, PR_Empty, PR_Function, PR_Class, PR_Constructor, PR_GeneratedFunction, PR_Curried,
          PR_Unused);
using ProducerKind = Producer;

// The instances fusion has generated from one consumer: a balanced search
// tree keyed by producer vectors, each node with the cell of its function
// (see Note [Constructors whose phase is not built yet] in
// core/syntax_heaps.h) and the height of its subtree (see Note [The memo
// kept balanced] in transform/trans_memo.cpp).
struct InstanceInfo;
struct II_Empty {};
struct II_Node {
  std::vector<Producer> producers;
  FunctionInfoPtr fun_ptr;
  Shared<InstanceInfo> left;
  Shared<InstanceInfo> right;
  int32_t height = 1;
};
OVC_UNION(InstanceInfo, II_Empty, II_Node);

struct GeneratedFunction {
  FunDef gf_fun_def;
  InstanceInfo gf_instance_tree;
  ConsClasses gf_cons_args;
  int32_t gf_number = -1;

  OVC_FIELD_ALIAS(gf_instances, gf_instance_tree)
  OVC_FIELD_ALIAS(gf_fun_number, gf_number)
};

struct FI_Empty {};
struct FI_Function : GeneratedFunction {};
OVC_UNION(FunctionInfo, FI_Empty, FI_Function);
using FunctionHeap = Heap<FunctionInfo>;

// The generated function a cell holds, to be changed where it lies: a
// change of one field of a copy written back would copy its body, its
// type and its instance tree twice.
inline GeneratedFunction& generated_function_in_place(FunctionHeap& heap, FunctionInfoPtr p) {
  auto* gf = std::get_if<FI_Function>(&heap.editPtr(p));
  if (gf == nullptr) selector_does_not_match();
  return *gf;
}

// Note [A generated function found by its number]
// Fusion numbers the functions it generates on from the module's, in the
// order in which it makes them, and puts each in front of its list as it
// makes it; so the function numbered n lies n - b places from the back of
// the list, b the number of the oldest. That place is tried first, and
// the list searched from the front only where it holds another function,
// so a look-up costs the same however many functions were generated.
// The cell of the generated function numbered n, or the null cell.
inline FunctionInfoPtr generated_function_numbered(const std::vector<FunctionInfoPtr>& newest_first, int32_t n,
                                                   const FunctionHeap& heap) {
  auto number_of = [&](FunctionInfoPtr p) {
    const auto* gf = std::get_if<FI_Function>(&heap.readPtr(p));
    if (gf == nullptr) selector_does_not_match();
    return gf->gf_number;
  };
  if (newest_first.empty()) return FunctionInfoPtr();
  const int64_t from_back = static_cast<int64_t>(n) - number_of(newest_first.back());
  if (from_back >= 0 && from_back < static_cast<int64_t>(newest_first.size())) {
    const FunctionInfoPtr guess = newest_first[newest_first.size() - 1 - static_cast<size_t>(from_back)];
    if (number_of(guess) == n) return guess;
  }
  for (FunctionInfoPtr p : newest_first)
    if (number_of(p) == n) return p;
  return FunctionInfoPtr();
}

}  // namespace ovc
