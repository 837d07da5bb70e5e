#pragma once
// The program representation, fifth stage: parsed expressions and patterns,
// right-hand sides and local definitions as the parsers deliver them and
// definition collection rewrites them. See Note [Order of the definitions]
// in syntax.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/general.h"
#include "core/syntax_heaps.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Parsed expressions, right-hand sides and local definitions


// A stretch of an array of definitions: ir_to is one past the last index.
struct IndexRange {
  int32_t ir_from = 0;
  int32_t ir_to = 0;
};

// A position inside a line.
struct LineAndColumn {
  int32_t lc_line = 0;
  int32_t lc_column = 0;
};

struct NodeDef;

// Note [Compact right-hand sides]
// Every function alternative holds a right-hand side, and there are about as
// many of them as there are definitions, so their size is most of the size
// of a parsed definition. The common right-hand side is one expression,
// with or without local definitions; guards and collected local definitions
// are rare. So the lists these nodes keep are ArenaLists (see Note [Lists
// made in an arena]), copied once into the module's arena at their final
// size, and the rare, large alternatives (GuardedAlts, CollectedLocalDefs,
// PD_Type) are boxed (see Note [Large constructors held through one
// pointer]). A pass that rewrites them (postparse) builds new lists and new
// boxes in its own arena. The static_asserts below hold the sizes.

// The local definitions of a right-hand side after definition collection: the
// range of the local functions in the function array, the node definitions,
// and a flag that function body checking branches on (True when the local
// functions lie in the module's function table, False when they are local
// functions of a macro). Boxed: see Note [Compact right-hand sides].
struct CollectedLocalDefsFields;
struct CollectedLocalDefs : Boxed<CollectedLocalDefsFields> {
  using Boxed::Boxed;
};
struct LocalParsedDefs {
  ArenaList<const ParsedDefinition*> defs;
};

// Note [Local definitions in one word]
// Every right-hand side holds two sets of local definitions (those of its
// alternative and those of the whole right-hand side), and most are empty.
// As a variant of its two constructors a set took two words, the second
// for the constructor's index alone. Both constructors are one pointer, and
// the pointers are at least 8-aligned, so the set is one word: the parsed
// list as it is, or the collected record's address with its lowest bit set.
// parsed() and collected() give the constructor back (null when the set is
// the other one).
class LocalDefs {
 public:
  LocalDefs() : parsed_{} {}
  LocalDefs(LocalParsedDefs parsed) : parsed_(parsed) {}  // NOLINT(google-explicit-constructor)
  LocalDefs(CollectedLocalDefs collected)                 // NOLINT(google-explicit-constructor)
      : word_(reinterpret_cast<uintptr_t>(&collected.get()) | kCollected) {}

  bool is_collected() const { return (word_ & kCollected) != 0; }
  const LocalParsedDefs* parsed() const { return is_collected() ? nullptr : &parsed_; }
  const CollectedLocalDefsFields* collected() const {
    return is_collected() ? reinterpret_cast<const CollectedLocalDefsFields*>(word_ & ~kCollected) : nullptr;
  }
  // The constructor's place in Base, as a union's index gives it; Base and
  // constructor_list name the constructors as a union's do (see Note [One
  // macro per union]).
  size_t index() const { return is_collected() ? 1 : 0; }
  using Base = std::variant<LocalParsedDefs, CollectedLocalDefs>;
  static constexpr std::string_view constructor_list = "LocalParsedDefs, CollectedLocalDefs";

  // The set's word, whose bit kSpareBit is always clear, for a holder that
  // keeps the set in a word of its own and marks that word with the bit
  // (see Note [The rare parts of an expression in the word of its local
  // definitions]); from_word gives the set back from a word without the bit.
  static constexpr uintptr_t kSpareBit = 2;
  uintptr_t word() const { return word_; }
  static LocalDefs from_word(uintptr_t word) {
    LocalDefs defs;
    defs.word_ = word;
    return defs;
  }

 private:
  static constexpr uintptr_t kCollected = 1;
  union {
    LocalParsedDefs parsed_;
    uintptr_t word_;
  };
};

// A node definition written before a guard or an expression: True for "#!",
// False for "#"; the bind holds the defining expression as bind_src and the
// pattern as bind_dst.
struct NodeDefWithLocals {
  bool ndl_strict = false;
  Bind<const ParsedExpr*, const ParsedExpr*> ndl_bind{};
  LocalDefs ndl_locals;
  Position ndl_position;

  OVC_FIELD_ALIAS(ndl_is_strict, ndl_strict)
  OVC_FIELD_ALIAS(ndl_local_defs, ndl_locals)
};

// Note [The rare parts of an expression in the word of its local definitions]
// Every right-hand side, case alternative, guard and local node definition
// holds an expression with its local definitions, and nearly all of them
// have no node definitions ("#") in front of the expression: the list of
// them was a word of each, zero. So the node definitions and the local
// definitions share one word. Without node definitions it is the local
// definitions' own word as LocalDefs keeps it; with some, it is the address
// of an ExprLocalsBox in the arena that holds both, with LocalDefs's spare
// bit set. node_defs() and locals() read them, set_locals() and
// set_node_defs() change them, making a new box when there is one (a box
// may be shared by copies of the record, so it is never changed).
struct ExprLocalsBox;

// An expression with the definitions local to it.
class ExprWithLocalDefs {
 public:
  ExprWithLocalDefs() = default;
  ExprWithLocalDefs(const ParsedExpr* expr, LocalDefs locals, Position position)
      : ewd_expr(expr), more_(locals), ewd_position(position) {}

  const ArenaList<NodeDefWithLocals>& node_defs() const;
  const LocalDefs& locals() const;
  void set_locals(Arena& arena, LocalDefs locals) { set(arena, node_defs(), locals); }
  void set_node_defs(Arena& arena, ArenaList<NodeDefWithLocals> node_defs) { set(arena, node_defs, locals()); }
  // Both at once, for a maker or a rewriter that has both.
  void set(Arena& arena, ArenaList<NodeDefWithLocals> node_defs, LocalDefs locals);

  const ParsedExpr* ewd_expr = nullptr;

 private:
  bool boxed() const { return (more_.word() & LocalDefs::kSpareBit) != 0; }
  const ExprLocalsBox* box() const {
    return reinterpret_cast<const ExprLocalsBox*>(more_.word() & ~LocalDefs::kSpareBit);
  }
  LocalDefs more_;

 public:
  Position ewd_position;

  OVC_FIELD_ALIAS(ewld_expr, ewd_expr)
  OVC_FIELD_ALIAS(ewld_position, ewd_position)
};

// The alternatives of a right-hand side: guarded alternatives in source order
// and the alternative without a guard that follows them, or no guards.
// GuardedAlts is boxed: see Note [Compact right-hand sides].
struct GuardedAltsFields;
struct GuardedAlts : Boxed<GuardedAltsFields> {
  using Boxed::Boxed;
};
struct UnGuardedExpr : ExprWithLocalDefs {};

// Note [The alternatives of a right-hand side without an index]
// Every function alternative, case alternative, guarded expression and node
// definition holds the alternatives of a right-hand side, and nearly all of
// them are one expression without guards. As a variant of the expression
// and the boxed guards they took a word more than the expression, for the
// constructor's index alone. The expression of an unguarded right-hand side
// is the address of a node, which is at least 8-aligned, so guards are kept
// in that word instead: the address of their box with its lowest bit set,
// and the rest of the record empty. unguarded() and guarded() give the
// constructor back (null when it is the other one). A right-hand side not
// yet filled in is an unguarded expression, since guarded alternatives
// cannot be made without an arena.
class RhsAlts {
 public:
  RhsAlts() = default;
  RhsAlts(const UnGuardedExpr& unguarded) : unguarded_(unguarded) {}  // NOLINT(google-explicit-constructor)
  RhsAlts(GuardedAlts guarded)                                        // NOLINT(google-explicit-constructor)
      : unguarded_{} {
    unguarded_.ewd_expr = reinterpret_cast<const ParsedExpr*>(reinterpret_cast<uintptr_t>(&guarded.get()) | kGuarded);
  }

  bool is_guarded() const { return (reinterpret_cast<uintptr_t>(unguarded_.ewd_expr) & kGuarded) != 0; }
  const UnGuardedExpr* unguarded() const { return is_guarded() ? nullptr : &unguarded_; }
  UnGuardedExpr* unguarded() { return is_guarded() ? nullptr : &unguarded_; }
  const GuardedAltsFields* guarded() const {
    return is_guarded() ? reinterpret_cast<const GuardedAltsFields*>(reinterpret_cast<uintptr_t>(unguarded_.ewd_expr) &
                                                                     ~kGuarded)
                        : nullptr;
  }
  // The constructor's place in Base, as a union's index gives it; Base and
  // constructor_list name the constructors as a union's do (see Note [One
  // macro per union]).
  size_t index() const { return is_guarded() ? 1 : 0; }
  using Base = std::variant<UnGuardedExpr, GuardedAlts>;
  static constexpr std::string_view constructor_list = "UnGuardedExpr, GuardedAlts";

 private:
  static constexpr uintptr_t kGuarded = 1;
  UnGuardedExpr unguarded_;
};

struct GuardedExpr {
  ArenaList<NodeDefWithLocals> ge_node_defs;
  const ParsedExpr* ge_guard = nullptr;
  RhsAlts ge_alts;
  Ident ge_ident;
  Position ge_position;
};

struct ExprLocalsBox {
  ArenaList<NodeDefWithLocals> node_defs;
  LocalDefs locals;
};
inline const ArenaList<NodeDefWithLocals>& ExprWithLocalDefs::node_defs() const {
  static constexpr ArenaList<NodeDefWithLocals> kNone{};
  return boxed() ? box()->node_defs : kNone;
}
inline const LocalDefs& ExprWithLocalDefs::locals() const { return boxed() ? box()->locals : more_; }
inline void ExprWithLocalDefs::set(Arena& arena, ArenaList<NodeDefWithLocals> node_defs, LocalDefs locals) {
  if (node_defs.empty()) {
    more_ = locals;
    return;
  }
  const ExprLocalsBox* made = arena.make<ExprLocalsBox>(ExprLocalsBox{node_defs, locals});
  more_ = LocalDefs::from_word(reinterpret_cast<uintptr_t>(made) | LocalDefs::kSpareBit);
}

struct GuardedAltsFields {
  ArenaList<GuardedExpr> alts;
  Optional<ExprWithLocalDefs> default_alt;
};

// One local node definition after collection.
struct NodeDef {
  const ParsedExpr* nd_dst = nullptr;
  RhsAlts nd_alts;
  LocalDefs nd_locals;
  Position nd_position;

  OVC_FIELD_ALIAS(nd_rhs_alts, nd_alts)
  OVC_FIELD_ALIAS(nd_rhs_locals, nd_locals)
  OVC_FIELD_ALIAS(nd_pos, nd_position)
};

// Note [Node definitions collected where they were parsed]
// A local node definition is parsed into a PD_NodeDef, whose record holds
// the fields of a NodeDef, and the block of local definitions it is in is
// dead once collected. Where those definitions are collection's own,
// collection keeps the parsed record as the collected node and rewrites it
// in place, and the collected block lists its nodes by pointer: a copy of
// each node definition in a list of the block's own took 80 bytes a
// definition (0.7 MB of the module's arena at 100,000 lines). Elsewhere, and
// for the node definitions that collection makes out of alternatives, the
// node is made anew in the arena.
struct CollectedLocalDefsFields {
  IndexRange loc_functions;
  ArenaList<const NodeDef*> loc_nodes;
  bool loc_flag = false;

  OVC_FIELD_ALIAS(cld_functions, loc_functions)
  OVC_FIELD_ALIAS(cld_node_defs, loc_nodes)
  OVC_FIELD_ALIAS(cld_in_function_table, loc_flag)
};

struct Rhs {
  RhsAlts rhs_alts;
  LocalDefs rhs_locals;
};
// See Note [Compact right-hand sides].
static_assert(std::is_trivially_copyable_v<Rhs> && std::is_trivially_destructible_v<Rhs>);
static_assert(std::is_trivially_copyable_v<ExprWithLocalDefs> && alignof(ExprLocalsBox) > LocalDefs::kSpareBit);
static_assert(sizeof(LocalDefs) == sizeof(void*) && sizeof(ExprWithLocalDefs) <= 32 &&
              sizeof(RhsAlts) == sizeof(ExprWithLocalDefs) && sizeof(Rhs) <= 40);

// One alternative of a parsed case; PE_WildCard is the default's pattern.
struct CaseAlt {
  const ParsedExpr* case_alt_pattern = nullptr;
  Rhs case_alt_rhs;
};

enum class GeneratorKind { IsListGenerator, IsOverloadedListGenerator, IsArrayGenerator };

struct Generator {
  GeneratorKind generator_kind = GeneratorKind::IsListGenerator;
  const ParsedExpr* generator_pattern = nullptr;
  const ParsedExpr* generator_source = nullptr;
  LineAndColumn generator_position;
};

// The generators of a qualifier, and the qualifiers of the comprehensions
// below: see Note [Lists made in an arena].
struct Qualifier {
  ArenaList<Generator> qual_generators;
  Optional<const ParsedExpr*> qual_filter;
  LineAndColumn qual_position;
  IdentName qual_filename;  // See Note [Names in positions]
};

// A dot-dot expression; index is the predefined index of the enumeration
// function that computes it.
struct SQ_FromThen {
  int32_t index = 0;
  const ParsedExpr* first = nullptr;
  const ParsedExpr* second = nullptr;
};
struct SQ_FromThenTo {
  int32_t index = 0;
  const ParsedExpr* first = nullptr;
  const ParsedExpr* second = nullptr;
  const ParsedExpr* last = nullptr;
};
struct SQ_From {
  int32_t index = 0;
  const ParsedExpr* first = nullptr;
};
struct SQ_FromTo {
  int32_t index = 0;
  const ParsedExpr* first = nullptr;
  const ParsedExpr* last = nullptr;
};
OVC_UNION(Sequence, SQ_FromThen, SQ_FromThenTo, SQ_From, SQ_FromTo);

// "." selects; "!" (False) and "!*" (True) select uniquely.
struct ParsedNormalSelector {};
struct ParsedUniqueSelector {
  bool unique_element = false;
};
OVC_UNION(ParsedSelectorKind, ParsedNormalSelector, ParsedUniqueSelector);

// Note [The record type of a selection held through one pointer]
// A selection names the record type of its field only now and then, and a
// selection is an element of an arena list, one per field selected or
// updated. So the type's name is an identifier in the arena, through one
// pointer that is null when there is none, instead of an Optional<Ident>
// of three words in every selection.
class OptionalIdentInArena {
 public:
  OptionalIdentInArena() = default;
  OptionalIdentInArena(Arena& arena, const Optional<Ident>& ident)
      : ident_(ident ? arena.make<Ident>(*ident) : nullptr) {}

  explicit operator bool() const { return ident_ != nullptr; }
  const Ident& operator*() const { return *ident_; }
  Optional<Ident> value() const { return ident_ != nullptr ? Optional<Ident>(*ident_) : Optional<Ident>(); }

 private:
  const Ident* ident_ = nullptr;
};

// A record field (the record type when the source names it), an array
// element, or a selection that did not parse.
struct PS_Record {
  Ident field;
  OptionalIdentInArena type_name;  // See Note [The record type of a selection held through one pointer]
};
struct PS_Array {
  const ParsedExpr* index = nullptr;
};
struct PS_Erroneous {};
OVC_UNION(ParsedSelection, PS_Record, PS_Array, PS_Erroneous);
static_assert(sizeof(ParsedSelection) == sizeof(PS_Record) + alignof(ParsedSelection));

// Expressions written side by side, whose grouping function body checking
// settles by the operators' priorities.
// See Note [Lists made in an arena].
// Note [The last expression of a list in its node]
// An expression written side by side is a PE_List node with its list of
// parts, and there are about as many of them as there are lines. The node
// is as large as an identifier's, twice the word the list takes, so the
// other word held nothing. PE_List::make puts the last part in that word
// and the others just in front of the node, in one block of the arena: the
// list reads them all, the last one in the node included, as one array, as
// any ArenaList reads its elements (see Note [Lists made in an arena]). A
// copy of the node reads the same elements, where they are; nodes never
// change once made. A list made elsewhere (a test's, an empty one, one too
// long for the count in its word) stays a list of its own, the word
// unused.
struct PE_List {
  PE_List() = default;
  explicit PE_List(ArenaList<const ParsedExpr*> list) : exprs(list) {}
  // The node of the n expressions from first on, made in the arena.
  static const ParsedExpr* make(Arena& arena, const ParsedExpr* const* first, size_t n);

  const ParsedExpr* last_in_node = nullptr;
  ArenaList<const ParsedExpr*> exprs;
};
struct PE_Ident : Ident {};
namespace syntax_detail {
// The place of the alternative T in the variant V.
template <class V, class T, size_t i = 0>
constexpr uint8_t alternative_index() {
  if constexpr (std::is_same_v<std::variant_alternative_t<i, V>, T>)
    return static_cast<uint8_t>(i);
  else
    return alternative_index<V, T, i + 1>();
}
}  // namespace syntax_detail

// Note [Denotations in sixteen bytes]
// A denotation is one of the most frequent nodes. A BasicValue is plain
// bytes (see Note [Literals as plain bytes]) but takes sixteen of them plus
// its variant's index, so the node keeps which BasicValue constructor it is,
// an integer's or a boolean's value inline, and the text of the others (big
// integers, characters, reals, strings) as the name the value holds, made by
// the parser in the module's arena; value() gives the BasicValue back, equal
// to the one made.
struct PE_Basic {
  PE_Basic(BVInt v) : int_value_(v.value), constructor_(index_of<BVInt>) {}
  PE_Basic(BVB v) : int_value_(v.value ? 1 : 0), constructor_(index_of<BVB>) {}
  explicit PE_Basic(const BasicValue& v);

  // An integer's inline, the others' out of line: most denotations of a
  // body are integers, and the call cost as much as the value.
  BasicValue value() const {
    if (constructor_ == index_of<BVInt>) return BVInt{int_value_};
    return value_of_other();
  }
  // The constructor of the value, as BasicValue::index() gives it.
  size_t index() const { return constructor_; }
  template <class BV>
  bool holds() const {
    return constructor_ == index_of<BV>;
  }

 private:
  template <class BV>
  static constexpr uint8_t index_of = syntax_detail::alternative_index<BasicValue::Base, BV>();
  BasicValue value_of_other() const;
  IdentName text_;
  int32_t int_value_ = 0;
  uint8_t constructor_ = 0;
};
// A pattern (bind_src) whose value is also bound to the identifier.
struct PE_BoundFields : Bind<const ParsedExpr*, Ident> {};
struct PE_Bound : Boxed<PE_BoundFields> {
  using Boxed::Boxed;
};
struct PE_LambdaFields {
  Ident name;
  std::vector<const ParsedExpr*> args;
  const ParsedExpr* body = nullptr;
  Position pos;
};
struct PE_Lambda : Boxed<PE_LambdaFields> {
  using Boxed::Boxed;
};
// See Note [Lists made in an arena].
struct PE_Tuple {
  ArenaList<const ParsedExpr*> elems;
};
// The record copied (PE_Empty for a new one), the record type when named, and
// the field assignments (value or pattern, field).
struct PE_RecordFields {
  const ParsedExpr* record = nullptr;
  Optional<Ident> type_name;
  ArenaList<Bind<const ParsedExpr*, Ident>> fields;  // See Note [Lists made in an arena]
};
struct PE_Record : Boxed<PE_RecordFields> {
  using Boxed::Boxed;
};
// The element patterns, each with its index expressions.
struct PE_ArrayPatternFields {
  std::vector<Bind<const ParsedExpr*, std::vector<const ParsedExpr*>>> elems;
};
struct PE_ArrayPattern : Boxed<PE_ArrayPatternFields> {
  using Boxed::Boxed;
};
// The array updated, the update of the comprehension's variable, the
// variable, and the qualifiers (at least one).
struct PE_UpdateComprehensionFields {
  const ParsedExpr* array = nullptr;
  const ParsedExpr* update = nullptr;
  const ParsedExpr* var = nullptr;
  ArenaList<Qualifier> qualifiers;
};
struct PE_UpdateComprehension : Boxed<PE_UpdateComprehensionFields> {
  using Boxed::Boxed;
};
struct PE_ArrayDenotFields {
  std::vector<const ParsedExpr*> elems;
};
struct PE_ArrayDenot : Boxed<PE_ArrayDenotFields> {
  using Boxed::Boxed;
};
// The selections of a selection and an update: see Note [Lists made in an
// arena].
struct PE_SelectionFields {
  ParsedSelectorKind kind;
  const ParsedExpr* expr = nullptr;
  ArenaList<ParsedSelection> selections;
};
struct PE_Selection : Boxed<PE_SelectionFields> {
  using Boxed::Boxed;
};
struct PE_UpdateFields {
  const ParsedExpr* expr = nullptr;
  ArenaList<ParsedSelection> selections;
  const ParsedExpr* value = nullptr;
};
struct PE_Update : Boxed<PE_UpdateFields> {
  using Boxed::Boxed;
};
struct PE_CaseFields {
  Ident name;
  const ParsedExpr* expr = nullptr;
  ArenaList<CaseAlt> alts;
};
struct PE_Case : Boxed<PE_CaseFields> {
  using Boxed::Boxed;
};
struct PE_IfFields {
  Ident name;
  const ParsedExpr* cond = nullptr;
  const ParsedExpr* then_expr = nullptr;
  const ParsedExpr* else_expr = nullptr;
};
struct PE_If : Boxed<PE_IfFields> {
  using Boxed::Boxed;
};
// False in the lets the parser builds for updates of a named record, True in
// those definition collection builds around a generated local function.
struct PE_LetFields {
  bool flag = false;
  LocalDefs defs;
  const ParsedExpr* body = nullptr;
};
struct PE_Let : Boxed<PE_LetFields> {
  using Boxed::Boxed;
};
// The predefined indexes of the cons and nil of the list kind built.
struct PE_ListComprFields {
  int32_t cons_index = 0;
  int32_t nil_index = 0;
  const ParsedExpr* elem = nullptr;
  ArenaList<Qualifier> qualifiers;
};
struct PE_ListCompr : Boxed<PE_ListComprFields> {
  using Boxed::Boxed;
};
struct PE_ArrayCompr {
  const ParsedExpr* elem = nullptr;
  ArenaList<Qualifier> qualifiers;
};
struct PE_SequFields {
  Sequence sequence;
};
struct PE_Sequ : Boxed<PE_SequFields> {
  using Boxed::Boxed;
};
struct PE_WildCard {};
struct PE_ABC_CodeFields {
  std::vector<std::string> lines;
  bool inline_flag = false;
};
struct PE_ABC_Code : Boxed<PE_ABC_CodeFields> {
  using Boxed::Boxed;
};
// Input and output bindings (code-side name, variable) and the lines.
struct PE_Any_CodeFields {
  std::vector<Bind<std::string, Ident>> inputs;
  std::vector<Bind<std::string, Ident>> outputs;
  std::vector<std::string> lines;
};
struct PE_Any_Code : Boxed<PE_Any_CodeFields> {
  using Boxed::Boxed;
};
struct PE_DynamicPatternFields {
  const ParsedExpr* pattern = nullptr;
  DynamicType type;
};
struct PE_DynamicPattern : Boxed<PE_DynamicPatternFields> {
  using Boxed::Boxed;
};
struct PE_DynamicFields {
  const ParsedExpr* expr = nullptr;
  Optional<DynamicType> type;
};
struct PE_Dynamic : Boxed<PE_DynamicFields> {
  using Boxed::Boxed;
};
struct PE_GenericFields {
  Ident ident;
  Kind kind;
};
struct PE_Generic : Boxed<PE_GenericFields> {
  using Boxed::Boxed;
};
struct PE_Empty {};

// A parsed expression or pattern, the constructors in declaration order;
// nodes live in an Arena.
OVC_UNION(ParsedExpr, PE_List, PE_Ident, PE_Basic, PE_Bound, PE_Lambda, PE_Tuple, PE_Record, PE_ArrayPattern,
          PE_UpdateComprehension, PE_ArrayDenot, PE_Selection, PE_Update, PE_Case, PE_If, PE_Let,
          PE_ListCompr, PE_ArrayCompr, PE_Sequ, PE_WildCard, PE_ABC_Code, PE_Any_Code, PE_DynamicPattern,
          PE_Dynamic, PE_Generic, PE_Empty);
using ParsedExprBase = ParsedExpr::Base;
inline constexpr const auto& parsed_expr_kind_names = constructor_names<ParsedExpr>;

// The constructors larger than an identifier are boxed, so that a node takes
// 24 bytes and needs no destructor run: see Note [Large constructors held
// through one pointer] and Note [Denotations in sixteen bytes].
static_assert(sizeof(ParsedExpr) == sizeof(PE_Ident) + alignof(ParsedExpr));
static_assert(std::is_trivially_destructible_v<ParsedExpr>);

// See Note [The last expression of a list in its node].
static_assert(std::is_standard_layout_v<PE_List> && offsetof(PE_List, last_in_node) == 0 &&
              offsetof(PE_List, exprs) == sizeof(const ParsedExpr*));
inline const ParsedExpr* PE_List::make(Arena& arena, const ParsedExpr* const* first, size_t n) {
  using List = ArenaList<const ParsedExpr*>;
  if (n == 0 || n >= List::kLongList) return arena.make<ParsedExpr>(PE_List(List(arena, first, n)));
  const size_t in_front = (n - 1) * sizeof(const ParsedExpr*);
  char* block = static_cast<char*>(arena.allocate(in_front + sizeof(ParsedExpr), alignof(ParsedExpr)));
  auto* node = new (block + in_front) ParsedExpr(std::in_place_type<PE_List>);
  PE_List& list = std::get<PE_List>(*node);
  // The variant keeps its constructor at its own address, so the node's
  // word follows the parts in front of it.
  if (reinterpret_cast<char*>(&list.last_in_node) != block + in_front)
    internal_error("PE_List: the node's word is not where its list goes on");
  std::memcpy(block, first, in_front);
  list.last_in_node = first[n - 1];
  list.exprs = List::in_place(reinterpret_cast<const ParsedExpr* const*>(block), n);
  return node;
}

}  // namespace ovc
