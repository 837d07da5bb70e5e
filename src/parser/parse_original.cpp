#include "parser/parse_original.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/general.h"
#include "core/utilities.h"

namespace ovc {

// Note [Skipping after a parse error]
// One bad definition gives one message. The first parse error of a
// definition clears pea_ok (for good: the module has failed) and turns
// skipping on. While skipping, reading a token answers ErrorToken "Skipping"
// without touching the scanner, giving a token back does nothing, and no
// error or warning is written; the parsing operations still run, take their
// error paths on these tokens (which match nothing) and return their
// defaults. The end of the definition, where the parser recovers, turns
// skipping off again and discards tokens up to the next definition.

Token parse_next_token(ScanContext context, ParseState& ps) {
  // See Note [Skipping after a parse error]
  if (ps.ps_skipping) return errorToken("Skipping");
  return scan_next_token(context, ps.ps_scan_state);
}

void parse_token_back(ParseState& ps) {
  if (ps.ps_skipping) return;
  tokenBack(ps.ps_scan_state);
}

FilePosition parse_get_position(const ParseState& ps) { return scan_get_position(ps.ps_scan_state); }

const std::string& parse_get_file_name(const ParseState& ps) { return scan_file_name(ps.ps_scan_state); }

FileAndLine parse_get_file_and_line(const ParseState& ps) {
  return FileAndLine{parse_get_file_name(ps), parse_get_position(ps).fp_line};
}

namespace {

// "Parse error [" or "Parse warning [", the file, the line and column of the
// current token, the context when there is one, and "]: ".
void writeFrameStart(std::string_view kind, std::string_view context, ParseState& ps) {
  FilePosition pos = parse_get_position(ps);
  File& f = ps.ps_error.pea_file;
  f << kind << " [" << parse_get_file_name(ps) << ",";
  write_line_and_column(f, pos.fp_line, pos.fp_col);
  if (!context.empty()) f << "," << context;
  f << "]: ";
}

void startSkipping(ParseState& ps) {
  ps.ps_error.pea_ok = false;
  ps.ps_skipping = true;
}

}  // namespace

void parse_error(std::string_view context, const std::optional<Token>& found, std::string_view what,
                 ParseState& ps) {
  // See Note [Skipping after a parse error]
  if (ps.ps_skipping) return;
  writeFrameStart("Parse error", context, ps);
  File& f = ps.ps_error.pea_file;
  f << what;
  if (found) {
    f << " expected instead of ";
    write_token(f, *found);
    f << "\n";
  } else {
    f << " expected\n";
  }
  startSkipping(ps);
}

void parse_error_message(std::string_view context, std::string_view message, ParseState& ps) {
  if (ps.ps_skipping) return;
  writeFrameStart("Parse error", context, ps);
  ps.ps_error.pea_file << message << "\n";
  startSkipping(ps);
}

void parse_warning(std::string_view context, std::string_view message, ParseState& ps) {
  if (ps.ps_skipping) return;
  writeFrameStart("Parse warning", context, ps);
  ps.ps_error.pea_file << message << "\n";
}

void warn_strictness_ignored(const AnnotWithPosition& annot, ParseState& ps) {
  const StrictAnnotWithPosition* strict = std::get_if<StrictAnnotWithPosition>(&annot);
  if (strict == nullptr || ps.ps_skipping) return;
  File& f = ps.ps_error.pea_file;
  f << "Parse warning [" << parse_get_file_name(ps) << ",";
  write_line_and_column(f, strict->position.fp_line, strict->position.fp_col);
  f << "]: ! ignored\n";
}

void wantToken(ScanContext scan_context, std::string_view context, const Token& wanted, ParseState& ps) {
  Token t = parse_next_token(scan_context, ps);
  if (token_equal(t, wanted)) return;
  parse_error(context, t, toString(wanted), ps);
}

std::string_view wantConstructorName(std::string_view context, ParseState& ps) {
  Token t = parse_next_token(ScanContext::GeneralContext, ps);
  if (t.kind == TokenKind::IdentToken && !t.text.empty() &&
      (is_upper_case_name(t.text) || starts_with_special_char(t.text)))
    return t.text;
  parse_error(context, t, "upper case ident", ps);
  return std::string_view();
}

Ident stringToIdent(std::string_view name, const IdentClass& ident_class, ParseState& ps) {
  return putIdentInHashTable(name, ident_class, ps.ps_hash_table).boxed_ident;
}

ModuleHeader read_module_header(bool is_implementation, ScanState& s) {
  const ScanContext G = ScanContext::GeneralContext;
  Token first = scan_next_token(G, s);
  ModuleKind kind;
  bool keyword_module_follows;
  switch (first.kind) {
    case TokenKind::ModuleToken:
      if (!is_implementation) {
        tokenBack(s);
        return ModuleHeader{false, MK_None, ""};
      }
      kind = MK_Main;
      keyword_module_follows = false;
      break;
    case TokenKind::ImpModuleToken:
      if (!is_implementation) {
        tokenBack(s);
        return ModuleHeader{false, MK_None, ""};
      }
      kind = MK_Module;
      keyword_module_follows = true;
      break;
    case TokenKind::DefModuleToken:
      if (is_implementation) {
        tokenBack(s);
        return ModuleHeader{false, MK_None, ""};
      }
      kind = MK_Module;
      keyword_module_follows = true;
      break;
    case TokenKind::SysModuleToken:
      kind = MK_System;
      keyword_module_follows = true;
      break;
    default: tokenBack(s); return ModuleHeader{false, MK_None, ""};
  }
  if (keyword_module_follows) {
    Token module = scan_next_token(G, s);
    if (module.kind != TokenKind::ModuleToken) {
      tokenBack(s);
      return ModuleHeader{false, kind, ""};
    }
  }
  Token name = scan_next_token(G, s);
  if (name.kind == TokenKind::IdentToken) return ModuleHeader{true, kind, std::string(name.text)};
  if (name.kind == TokenKind::UnderscoreIdentToken) {
    set_underscore_idents(true, s);
    return ModuleHeader{true, kind, std::string(name.text)};
  }
  tokenBack(s);
  return ModuleHeader{false, kind, ""};
}

void read_header_terminator(ParseState& ps) {
  Token t = parse_next_token(ScanContext::GeneralContext, ps);
  bool layout = true;
  if (t.kind == TokenKind::SemicolonToken || t.kind == TokenKind::EndOfFileToken)
    layout = false;
  else
    parse_token_back(ps);
  set_use_layout(layout, ps.ps_scan_state);
}

int32_t initial_parse_context(bool is_implementation) { return is_implementation ? 3 : 2; }

// ===========================================================================
// The grammar

namespace {

using PExpr = const ParsedExpr*;
using PDef = const ParsedDefinition*;
using TypeP = const Type*;
using TK = TokenKind;
using SC = ScanContext;

// The parse context: which definitions may stand where.
enum ParseContextBits : int32_t {
  PC_Implementation = 1,
  PC_Global = 2,
  PC_ClassMembers = 4,
};

// Which tokens may introduce a right-hand side, and, once narrowed, the one
// that did.
struct RhsDefiningSymbol {
  enum Kind { Exact, Case, Rule, RuleOrMacro } kind = Rule;
  Token exact;  // for Exact
};

RhsDefiningSymbol exactSymbol(const Token& t) { return RhsDefiningSymbol{RhsDefiningSymbol::Exact, t}; }

bool is(const Token& t, TK k) { return t.kind == k; }

// The instance types of one head with their context.
struct InstanceHead {
  std::vector<TypeP> types;
  std::vector<TypeContext> context;
};

struct ClassVariable {
  bool dotted = false;
  TypeVar variable;
};

// ---------------------------------------------------------------------------
// The parser state and its services
// ---------------------------------------------------------------------------
// Small rules

Position definition_position(const Optional<std::pair<Ident, bool>>& lhs_name, const Position& pos) {
  if (lhs_name) {
    if (const auto* lp = std::get_if<LinePos>(&pos)) return FunPos{lp->file_name, lp->line, lhs_name->first.id_name};
  }
  return pos;
}

RhsDefiningSymbol rhs_defining_symbol(int32_t context) {
  return RhsDefiningSymbol{
      (context & (PC_Global | PC_ClassMembers)) ? RhsDefiningSymbol::RuleOrMacro : RhsDefiningSymbol::Rule, Token()};
}

FunKind function_kind(const RhsDefiningSymbol& d) {
  if (d.kind != RhsDefiningSymbol::Exact) return FK_Unknown{};
  switch (d.exact.kind) {
    case TK::ColonDefinesToken: return FK_Macro{};
    case TK::EqualToken:
    case TK::DoubleArrowToken: return FK_Function{false};
    case TK::DefinesColonToken: return FK_Caf{};
    default: return FK_Unknown{};
  }
}

Priority default_priority(bool infix) { return infix ? Priority(Prio{Assoc::LeftAssoc, 9}) : Priority(NoPrio{}); }

LineAndColumn position_line_and_column(const FilePosition& p) { return LineAndColumn{p.fp_line, p.fp_col}; }

// The generated names hold line and column numbers, written straight into
// the name's characters instead of into strings of their own.
constexpr size_t kMaxDigits = 11;  // "-2147483648"
// Plain decimal texts only: digits with an optional sign and no leading 0
// unless the number is 0; the value wraps in 32 bits.
std::pair<bool, int32_t> convert_int_denotation(std::string_view s) {
  if (s.empty()) return {false, 0};
  bool negative = false;
  size_t from = 0;
  if (s[0] == '-' || s[0] == '+') {
    if (s.size() > 2 && s[1] == '0') return {false, 0};
    negative = s[0] == '-';
    from = 1;
  } else if (s[0] == '0' && s.size() > 1) {
    return {false, 0};
  }
  uint32_t value = 0;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return {false, 0};
    value = value * 10u + static_cast<uint32_t>(s[i] - '0');
  }
  if (negative) value = 0u - value;
  return {true, static_cast<int32_t>(value)};
}

// The cons and nil of a list comprehension, as predefined indices.
std::pair<int32_t, int32_t> cons_and_nil_symbol_index(int32_t kind) {
  switch (kind) {
    case 0: return {PD_ConsSymbol, PD_NilSymbol};
    case 1: return {PD_StrictConsSymbol, PD_StrictNilSymbol};
    case 2: return {PD_cons_u, PD_nil_u};
    case 3: return {PD_cons, PD_nil};
    default: internal_error("parse_original, cons_and_nil_symbol_index: no list kind");
  }
}

std::pair<int32_t, int32_t> tail_strict_cons_and_nil_symbol_index(int32_t kind) {
  switch (kind) {
    case 0: return {PD_TailStrictConsSymbol, PD_TailStrictNilSymbol};
    case 1: return {PD_StrictTailStrictConsSymbol, PD_StrictTailStrictNilSymbol};
    case 2: return {PD_cons_uts, PD_nil_uts};
    default: internal_error("parse_original, tail_strict_cons_and_nil_symbol_index: no list kind");
  }
}

// The enumeration functions of dot-dot expressions by list kind.
int32_t from_symbol_index(bool s, int32_t k) {
  return s ? PD_from_s : k == 2 ? PD_from_u : k == 3 ? PD_from_o : PD_from;
}
int32_t from_then_symbol_index(bool s, int32_t k) {
  return s ? PD_from_then_s : k == 2 ? PD_from_then_u : k == 3 ? PD_from_then_o : PD_from_then;
}
int32_t from_to_symbol_index(bool s, int32_t k) {
  return s ? PD_from_to_s : k == 2 ? PD_from_to_u : k == 3 ? PD_from_to_o : PD_from_to;
}
int32_t from_then_to_symbol_index(bool s, int32_t k) {
  return s ? PD_from_then_to_s : k == 2 ? PD_from_then_to_u : k == 3 ? PD_from_then_to_o : PD_from_then_to;
}
int32_t tail_strict_from_symbol_index(bool s, int32_t k) { return s ? PD_from_sts : k == 2 ? PD_from_uts : PD_from_ts; }
int32_t tail_strict_from_then_symbol_index(bool s, int32_t k) {
  return s ? PD_from_then_sts : k == 2 ? PD_from_then_uts : PD_from_then_ts;
}
int32_t tail_strict_from_to_symbol_index(bool s, int32_t k) {
  return s ? PD_from_to_sts : k == 2 ? PD_from_to_uts : PD_from_to_ts;
}
int32_t tail_strict_from_then_to_symbol_index(bool s, int32_t k) {
  return s ? PD_from_then_to_sts : k == 2 ? PD_from_then_to_uts : PD_from_then_to_ts;
}

// Stands for the type constructor of a generic case or derive item that
// failed to parse; nothing reads it, because the module has failed.
TypeCons placeholder_type_cons() { return TypeConsArrow{}; }

// Note [Nesting depth]
// The parser is recursive descent, so every bracket, guard, type and group of
// local definitions that nests in another costs stack. A crafted module can
// nest without end, so the constructs that recurse count their depth; beyond
// kMaxParseNesting the construct is reported as a parse error and not
// followed. Parsing then goes on in the skipping mode like after any other
// error, and the definition is given up at its end.

// The grammar reaches the state only through these; see Note [Skipping after
// a parse error].
// next does parse_next_token's work in place, so the token is built in the
// caller's frame instead of being copied out of a call at every step.
// next, made in the caller's frame even where the compiler would call it:
// for the few places that deliver most of the tokens.
[[gnu::always_inline]] inline Token next_here(SC c, ParseState& ps) {
  // See Note [Skipping after a parse error]
  if (ps.ps_skipping) [[unlikely]] return errorToken("Skipping");
  return scan_next_token(c, ps.ps_scan_state);
}
inline Token next(SC c, ParseState& ps) { return next_here(c, ps); }
inline void back(ParseState& ps) { parse_token_back(ps); }
// next and back in one, answering only the kind; see Note [Peeking at the
// next token] in scanner.h.
inline TK peek(SC c, ParseState& ps) {
  // See Note [Skipping after a parse error]
  if (ps.ps_skipping) return TK::ErrorToken;
  return peek_token_kind(c, ps.ps_scan_state);
}
inline void error(std::string_view context, const Token& found, std::string_view what, ParseState& ps) {
  parse_error(context, found, what, ps);
}
inline void error(std::string_view context, std::string_view what, ParseState& ps) {
  parse_error(context, std::nullopt, what, ps);
}
inline void errorMessage(std::string_view context, std::string_view message, ParseState& ps) {
  parse_error_message(context, message, ps);
}
inline void warning(std::string_view context, std::string_view message, ParseState& ps) {
  parse_warning(context, message, ps);
}
inline void want(SC c, std::string_view context, TK wanted, ParseState& ps) {
  wantToken(c, context, Token(wanted), ps);
}
inline Ident ident(std::string_view name, const IdentClass& c, ParseState& ps) { return stringToIdent(name, c, ps); }
template <PlainIdentClass C>
inline Ident ident(std::string_view name, C c, ParseState& ps) {
  return putIdentInHashTable(name, c, ps.ps_hash_table).boxed_ident;
}
inline FilePosition position(ParseState& ps) { return parse_get_position(ps); }
// See Note [Names in positions]
inline IdentName fileName(ParseState& ps) {
  if (ps.ps_file_name.empty()) ps.ps_file_name = ps.ps_arena.name(parse_get_file_name(ps));
  return ps.ps_file_name;
}
inline LinePos linePos(ParseState& ps) { return LinePos{fileName(ps), parse_get_position(ps).fp_line}; }
inline bool useLayout(ParseState& ps) { return UseLayout(ps.ps_scan_state); }
inline bool skipping(ParseState& ps) { return ps.ps_skipping; }
inline Ident predef(int32_t index, ParseState& ps) { return ps.ps_predefined[index]; }

// Note [Nodes made in place]
// Nodes are made straight from the constructor's value, without a node-sized
// temporary to move from (a definition node is several hundred bytes). A node
// whose constructor holds nothing to destroy (an identifier, a type
// variable, a basic type) is never changed afterwards, so it needs no
// destructor call when the arena goes and is made without registering one.
// So is a node whose constructor could hold something to destroy but whose
// value does not: the denotation of a number or a boolean, which is most
// denotations.
template <class Alt>
bool holdsNothingToDestroy(const Alt&) {
  return false;
}
inline bool holdsNothingToDestroy(const PE_Basic& b) {
  return std::holds_alternative<BVInt>(b.value) || std::holds_alternative<BVB>(b.value);
}
template <class Node, class Alt>
const Node* makeNode(Alt&& alt, ParseState& ps) {
  if (std::is_trivially_destructible_v<std::decay_t<Alt>> || holdsNothingToDestroy(alt)) {
    void* place = ps.ps_arena.allocate(sizeof(Node), alignof(Node));
    return new (place) Node(std::forward<Alt>(alt));
  }
  return ps.ps_arena.make<Node>(std::forward<Alt>(alt));
}
template <class Alt>
PExpr mk(Alt&& alt, ParseState& ps) {
  return makeNode<ParsedExpr>(std::forward<Alt>(alt), ps);
}
template <class Alt>
TypeP mkType(Alt&& alt, ParseState& ps) {
  return makeNode<Type>(std::forward<Alt>(alt), ps);
}
template <class Alt>
PDef mkDef(Alt&& alt, ParseState& ps) {
  return makeNode<ParsedDefinition>(std::forward<Alt>(alt), ps);
}
// A definition node of the constructor Alt, made empty and then filled in
// its place by fill(Alt&), without a temporary of the constructor to move
// from: for the definitions every module has by the thousand. (The fields
// cannot be handed to the node's constructor itself: not every compiler the
// project is built with initialises an aggregate from parentheses.)
template <class Alt, class Fill>
PDef mkDefFilled(ParseState& ps, Fill&& fill) {
  ParsedDefinition* node;
  // See Note [Nodes made in place]
  if constexpr (std::is_trivially_destructible_v<Alt>) {
    void* place = ps.ps_arena.allocate(sizeof(ParsedDefinition), alignof(ParsedDefinition));
    node = new (place) ParsedDefinition(std::in_place_type<Alt>);
  } else {
    node = ps.ps_arena.make<ParsedDefinition>(std::in_place_type<Alt>);
  }
  fill(std::get<Alt>(*node));
  return node;
}
// Note [One node per identifier]
// An identifier is the most frequent node by far (about a third of all
// tokens), and a node is a value: no phase changes one or tells two equal
// nodes apart by their address (the placeholder nodes are shared the same
// way). So an identifier met again reuses the node made for it, found in a
// small table of the identifiers met last (keyed by the identifier's cell
// and its name's characters, a newer one pushing an older one out). Most
// uses of a name are close to each other, so this saves most of the nodes'
// memory and the fresh pages it costs, while the table stays in the cache
// where a table of every identifier would not.
// The node of an identifier not met lately, made and remembered: out of
// line, so that finding the node of one met lately is done inline.
[[gnu::noinline]] PExpr mkNewIdent(const Ident& id, ParseState& ps) {
  PExpr node = mk(PE_Ident{id}, ps);
  ps.ps_ident_nodes.add(id, node);
  return node;
}
inline PExpr mkIdent(const Ident& id, ParseState& ps) {
  if (PExpr known = ps.ps_ident_nodes.find(id)) return known;
  return mkNewIdent(id, ps);
}
inline PExpr mkList(const std::vector<PExpr>& es, ParseState& ps) {
  return mk(PE_List{ArenaList<PExpr>(ps.ps_arena, es)}, ps);
}
// A list of parts of type T being built; see Note [Lists built on scratch
// stacks].
template <class T>
ScratchList<T> scratchList(ParseState& ps) {
  return ScratchList<T>(ps.ps_scratch.of<T>());
}
inline PExpr mkList(const ScratchList<PExpr>& es, ParseState& ps) { return mk(PE_List{es.arenaList(ps.ps_arena)}, ps); }
// The defaults that want operations answer after an error.
inline PExpr emptyExpr(ParseState& ps) {
  if (ps.ps_empty_expr == nullptr) ps.ps_empty_expr = mk(PE_Empty{}, ps);
  return ps.ps_empty_expr;
}
inline PExpr wildcardExpr(ParseState& ps) {
  if (ps.ps_wildcard_expr == nullptr) ps.ps_wildcard_expr = mk(PE_WildCard{}, ps);
  return ps.ps_wildcard_expr;
}
inline TypeP typeError(ParseState& ps) {
  if (ps.ps_type_error == nullptr) ps.ps_type_error = mkType(TE{}, ps);
  return ps.ps_type_error;
}

// Note [One node per type value]
// Type nodes are values as well: no phase changes a Type node (every phase
// holds them as const Type* and builds new nodes where it substitutes), and
// none keys a table on a node's address or compares nodes by address (type
// equality compares structure). So the type nodes made again and again for
// the same value are shared: a basic type has one node per parse; a type
// variable met again reuses the TV node made for it, and a type constructor
// named without arguments the TA node made for it (also the node that only
// serves as the head of an application: see makeTypeApplication), each found
// in a small table of those met last in the way of Note [One node per
// identifier]. Such a node holds nothing but its identifier (a TV's info
// pointer is the null cell, a TA's symbol the template of
// newTypeSymbIdentCAF with arity 0, until a later phase makes nodes of its
// own), so the identifier is all that tells two apart. An application of a
// type constructor to arguments without attributes (Tree a) is then a value
// made of shared nodes: one node equals another exactly when their heads
// and their arguments are the same nodes, and so the applications made last
// are found by those nodes. A generic variable's GTV is rare and made anew
// each time.
template <class BT>
TypeP basicType(ParseState& ps) {
  static_assert(std::is_empty_v<BT>, "only a basic type without fields is one value");
  const BasicType b{BT{}};
  const Type*& node = ps.ps_type_nodes.basic(b);
  if (node == nullptr) node = mkType(TB{b}, ps);
  return node;
}
// See Note [One node per type value]
TypeP typeVariable(const Ident& id, ParseState& ps) {
  if (TypeP known = ps.ps_type_nodes.variables.find(id)) return known;
  TypeP node = mkType(TV{TypeVar{id, {}}}, ps);
  ps.ps_type_nodes.variables.add(id, node);
  return node;
}
// The type constructor named by id, without arguments. See Note [One node
// per type value]
TypeP typeConstructor(const Ident& id, ParseState& ps) {
  if (TypeP known = ps.ps_type_nodes.constructors.find(id)) return known;
  TypeSymbIdent symb = newTypeSymbIdentCAF();
  symb.type_ident = id;
  symb.type_arity = 0;
  TypeP node = mkType(TA{symb, {}}, ps);
  ps.ps_type_nodes.constructors.add(id, node);
  return node;
}

inline Ident dummyIdent() { return Ident{}; }

// The nesting error; see Note [Nesting depth].
inline void reportTooDeep(ParseState& ps) { errorMessage("nesting", "constructs nested too deeply", ps); }

class DepthGuard {
 public:
  explicit DepthGuard(ParseState& ps) : ps_(ps), too_deep_(++ps.ps_nesting > kMaxParseNesting) {
    if (too_deep_) reportTooDeep(ps_);
  }
  ~DepthGuard() { --ps_.ps_nesting; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool tooDeep() const { return too_deep_; }

 private:
  ParseState& ps_;
  bool too_deep_;
};

// Note [Attributes set in place]
// A TypeAttribute is a variant of which two alternatives hold a Shared, so
// every copy, move, assignment and destruction of one is a visit of its
// alternative, even when, as almost always, it holds a plain TA_None. An
// attribute is read once per simple type, and handing it up through
// temporaries (a value returned, a pair unpacked, an AType built to be moved
// from) cost a good part of the type parser's time. So the type parser sets
// an attribute in the place where it ends up (the AType being parsed), sets
// the alternative it already holds without going through the variant, and
// tests the alternative with get_if and index(). The local definitions and
// the alternatives of right-hand sides, variants too, are set the same way.
//
// Assigning an alternative to one of these variants (they derive from
// std::variant) makes a temporary variant, moves it over the old value and
// destroys it: three visits. setAlternative assigns the alternative the
// variant already holds in place, and replaces another one with emplace.
template <class Variant, class Alt>
void setAlternative(Variant& v, Alt&& alt) {
  using A = std::decay_t<Alt>;
  if (A* held = std::get_if<A>(&v))
    *held = std::forward<Alt>(alt);
  else
    v.template emplace<A>(std::forward<Alt>(alt));
}
// The type from into to, which is fresh, its attribute moved only when it
// is not the TA_None that to already holds; see Note [Attributes set in
// place].
inline void moveATypeInto(AType& to, AType& from) {
  to.at_type = from.at_type;
  if (!std::holds_alternative<TA_None>(from.at_attribute)) to.at_attribute = std::move(from.at_attribute);
}
// The alternative Alt of v, made empty; see Note [Attributes set in place].
template <class Alt, class Variant>
Alt& emptyAlternative(Variant& v) {
  if (Alt* held = std::get_if<Alt>(&v)) {
    *held = Alt{};
    return *held;
  }
  return v.template emplace<Alt>();
}

// ---------------------------------------------------------------------------
// The grammar's operations, each with the parser state last.

std::vector<PDef> parse_definitions(int32_t context, ParseState& ps);
std::vector<PDef> parse_definition_list(int32_t context, ParseState& ps);
void parse_definitions_onto(int32_t context, ScratchList<PDef>& defs, ParseState& ps);
void skip_stray_token(ParseState& ps);
bool try_definition(int32_t context, PDef& def, ParseState& ps);
bool parse_definition(const Token& token, const Position& pos, int32_t context, PDef& def, ParseState& ps);
void parse_defines_token(const Token& t, ParseState& ps);
PDef parse_definition_after_lhs(const Optional<std::pair<Ident, bool>>& lhs_name, ScratchList<PExpr>& args,
                                const Token& token, const Position& pos, int32_t context, ParseState& ps);
void check_function_kind(const Position& pos, FunKind kind, const Ident& name, bool infix, ScratchList<PExpr>& args,
                         PD_Function& f, int32_t context, ParseState& ps);
bool is_rhs_defining_token(const RhsDefiningSymbol& d, const Token& t);
std::pair<Rhs, RhsDefiningSymbol> parse_rhs(const RhsDefiningSymbol& d, bool brace, ParseState& ps);
RhsDefiningSymbol parse_rhs_into(const RhsDefiningSymbol& d, bool brace, Rhs& rhs, ParseState& ps);
Token parse_let_befores(Token t, bool brace, std::vector<NodeDefWithLocals>& defs, ParseState& ps);
Token want_end_of_let_befores(const Token& t, ParseState& ps);
void want_end_of_nested_guards(bool has_root, int32_t c0, ParseState& ps);
LocalDefs want_local_definitions(ParseState& ps);
void want_local_definitions(LocalDefs& locals, ParseState& ps);
bool parse_let_definition(bool strict, bool brace, NodeDefWithLocals& def, ParseState& ps);
bool try_default_case_alternative(const RhsDefiningSymbol& d, CaseAlt& alt, ParseState& ps);
void want_end_of_case(ParseState& ps);
void want_end_of_locals(ParseState& ps);
void want_lambda_arrow(ParseState& ps);
PExpr parse_expression(bool lhs, ParseState& ps);
// Note [One delivery of the token after a simple expression]
// After a simple expression the parser must see the next token: after an
// identifier it may make a generic ({|) or bind a pattern (=:), after any
// simple expression it may select (. or !) or type a pattern (::), and it
// may be the next argument of an application; most often it is none of
// these and ends the expression. Each of these constructs used to peek at
// that token in turn, the application then delivered it, and gave it back
// at the end. Now the first of them to look delivers it once (the
// identifier's case, or else the selection or the pattern's type) and
// passes it on in a Lookahead: each construct after it looks at the token
// there, takes it when it is its own and passes it on otherwise, and the
// application or list that ends there gives it back, so the stream is left
// as it was. A delivered Lookahead is carried only across code that
// reports nothing and reads no position, and a peek leaves the stream
// exactly as delivering and giving back do, so the messages, their
// positions and the skipping mode are those of the peeks it replaces.

// The token after a simple expression, when parsing the expression
// delivered it to look at it and has neither used it nor given it back.
// See Note [One delivery of the token after a simple expression]
struct Lookahead {
  bool delivered = false;
  Token token{};
};

// The kind of the next token: of the one in after, or peeked at.
// See Note [One delivery of the token after a simple expression]
inline TK next_kind(const Lookahead& after, ParseState& ps) {
  return after.delivered ? after.token.kind : peek(SC::FunctionContext, ps);
}
// The token in after, delivered into it first when it holds none.
inline const Token& look_at_next(Lookahead& after, ParseState& ps) {
  if (!after.delivered) after = Lookahead{true, next_here(SC::FunctionContext, ps)};
  return after.token;
}
// The next token, taken from after or delivered.
inline Token take_next(Lookahead& after, ParseState& ps) {
  if (!after.delivered) return next_here(SC::FunctionContext, ps);
  after.delivered = false;
  return after.token;
}
// The token in after, if any, back to the stream.
inline void give_back(Lookahead& after, ParseState& ps) {
  if (after.delivered) back(ps);
  after.delivered = false;
}
// take_next for a type, whose tokens are read in the type context; see Note
// [The token after a type is passed on].
inline Token take_next_type_token(Lookahead& after, ParseState& ps) {
  if (!after.delivered) return next(SC::TypeContext, ps);
  after.delivered = false;
  return after.token;
}
// want of a token of the type context, taken from after when it is there.
inline void want_type_token(Lookahead& after, std::string_view context, TK wanted, ParseState& ps) {
  const Token t = take_next_type_token(after, ps);
  if (!token_equal(t, Token(wanted))) parse_error(context, t, toString(Token(wanted)), ps);
}

// Note [The token that ends a right-hand side is passed on]
// A right-hand side ends where its root expression does, and the token
// after that expression decides what follows: the layout's end of the
// definition, "with" or "where" and their local definitions, the next
// guard, the defining symbol of a node definition. So the Lookahead in
// which the expression's last application ends is not given back there
// but handed on in turn to the end of the root expression, to the locals
// after it and up through the alternatives to the locals of the whole
// right-hand side, each taking the token when it is its own and handing it
// on otherwise; parse_rhs_into_with_token gives back what is left, so its
// callers find the stream as they did, and a case alternative hands it to
// the pattern of the next one. The same holds inside expressions: the
// token after a guard, an expression in brackets, a qualifier's pattern or
// list, an assignment, an array index, a case's subject or a list element
// goes to the part of the construct that wants it next (the defining
// symbol, the closing bracket, the comma, "<-", "of"), and the token after
// a left-hand side (the definition's defining symbol, already delivered to
// tell the kind of definition) is the first token of the right-hand side.
// As in Note [One delivery of the token after a simple expression], a
// delivered Lookahead is carried only across code that reports nothing and
// reads no position, and every construct that takes it would have asked
// for it in the function context it was delivered in (a token wanted in
// another context, like the first of the next definition, is given back
// first), so the tokens, the messages, their positions and the skipping
// mode are those of giving it back at once.

RhsDefiningSymbol parse_rhs_into_with_token(const Token& first, const RhsDefiningSymbol& d, bool brace, Rhs& rhs,
                                            ParseState& ps);
void parse_guarded_alternatives(const Token& first, bool brace, std::vector<NodeDefWithLocals>& L,
                                RhsDefiningSymbol& d, RhsAlts& alts, Lookahead& end, ParseState& ps);
void parse_guards(const Token& first, bool brace, std::vector<NodeDefWithLocals>& L, RhsDefiningSymbol& d,
                  RhsAlts& alts, Lookahead& end, ParseState& ps);
bool root_alternative(const Token& t, std::vector<NodeDefWithLocals>& L, RhsDefiningSymbol& d, bool brace,
                      ExprWithLocalDefs& root, Lookahead& end, ParseState& ps);
void build_rhs_alts(const Token& t, std::vector<NodeDefWithLocals>& L, ScratchList<GuardedExpr>& G,
                    RhsDefiningSymbol& d, bool brace, RhsAlts& alts, Lookahead& end, ParseState& ps);
void build_root_alts(const Token& t, std::vector<NodeDefWithLocals>& L, RhsDefiningSymbol& d, bool brace,
                     RhsAlts& alts, Lookahead& end, ParseState& ps);
void no_root_alternative(const Token& t, ExprWithLocalDefs& root, ParseState& ps);
void parse_root_expression(Lookahead& end, ParseState& ps);
void parse_other_root_expression_end(Lookahead& end, ParseState& ps);
void parse_optional_locals(TK introducing, bool brace, LocalDefs& locals, Lookahead& end, ParseState& ps);
void parse_present_locals(bool introduced, LocalDefs& locals, Lookahead& end, ParseState& ps);
PExpr parse_expression(bool lhs, Lookahead& end, ParseState& ps);
PExpr parse_lhs_expression_with_token(const Token& t, Lookahead& end, ParseState& ps);
RhsDefiningSymbol parse_rhs_into_to_end(const Token& first, const RhsDefiningSymbol& d, bool brace, Rhs& rhs,
                                        Lookahead& end, ParseState& ps);
void want_after(Lookahead& after, std::string_view context, TK wanted, ParseState& ps);
PExpr parse_application(PExpr f, bool lhs, Lookahead& after, ParseState& ps);
PExpr parse_rhs_expression_with_token(const Token& t, Lookahead& end, ParseState& ps);
PExpr no_rhs_expression(const Token& t, ParseState& ps);
void parse_simple_expressions(bool lhs, ScratchList<PExpr>& es, Lookahead& after, ParseState& ps);
bool parse_left_hand_side(const Token& t, Optional<std::pair<Ident, bool>>& name, ScratchList<PExpr>& args,
                          Lookahead& end, ParseState& ps);
bool parse_simple_expression_with_token(bool lhs, const Token& t, PExpr& e, Lookahead& after, ParseState& ps);
bool parse_identifier_rest(bool bound, const Ident& x, PExpr& e, Lookahead& after, ParseState& ps);
bool parse_other_simple_expression(bool lhs, const Token& t, PExpr& e, ParseState& ps);
bool parse_lambda(PExpr& e, ParseState& ps);
bool parse_let_expression(bool strict, PExpr& e, ParseState& ps);
PExpr parse_if(ParseState& ps);
PExpr parse_dynamic(ParseState& ps);
bool parse_simple_rhs_expression_with_token(const Token& t, PExpr& e, ParseState& ps);
bool parse_simple_lhs_expression_with_token(const Token& t, PExpr& e, ParseState& ps);
bool parse_simple_rhs_expression_with_token(const Token& t, PExpr& e, Lookahead& after, ParseState& ps);
bool parse_simple_lhs_expression_with_token(const Token& t, PExpr& e, Lookahead& after, ParseState& ps);
void parse_expression_list(bool lhs, ScratchList<PExpr>& es, Lookahead& end, ParseState& ps);
bool parse_case_alternative(RhsDefiningSymbol& d, CaseAlt& alt, Lookahead& after, ParseState& ps);
PDef parse_generic_case_definition(const std::string& name, const Position& pos, int32_t context, ParseState& ps);
DynamicType want_dynamic_type(ParseState& ps);
PExpr list_to_expression(const ScratchList<PExpr>& list, ParseState& ps);
PExpr parse_list_comprehension_rest(PExpr element, int32_t kind, ParseState& ps);
PExpr parse_array_comprehension_rest(PExpr element, ParseState& ps);
ArenaList<Qualifier> parse_qualifiers(ParseState& ps);
ArenaList<Qualifier> parse_optional_qualifiers(ParseState& ps);
Qualifier parse_qualifier(Lookahead& end, ParseState& ps);
PExpr parse_record_update(const Optional<Ident>& type, const Token& t, ParseState& ps);
PExpr parse_update_rest(PExpr e, const Optional<Ident>& type, const Token& t, ParseState& ps);
void parse_assignments(Token t, ScratchList<NestedUpdate>& updates, ParseState& ps);
PExpr parse_optional_selection(PExpr e, Lookahead& after, ParseState& ps);
PExpr parse_selection(TK k, PExpr e, Lookahead& after, ParseState& ps);
void parse_selectors_with_token(Token t, ScratchList<ParsedSelection>& selectors, Lookahead& after, ParseState& ps);
void parse_selection_indices(ScratchList<ParsedSelection>& indices, Lookahead& end, ParseState& ps);
Rhs parse_code_rhs(ParseState& ps);
PExpr parse_code_block(ParseState& ps);
std::vector<Bind<std::string, Ident>> parse_code_bindings(bool input, ParseState& ps);
void parse_code_rhs_end(ParseState& ps);
Ident makeInternalIdent(std::string_view prefix, ParseState& ps);
PDef node_definition(PExpr pattern, PExpr e, ParseState& ps);
PExpr build_updates(PExpr e, const Optional<Ident>& type, NestedUpdate* from, NestedUpdate* to, int32_t d,
                    ParseState& ps);
void check_record_type_name(Optional<Ident>& c, const Optional<Ident>& q, ParseState& ps);
PExpr build_record_update(PExpr e, const Optional<Ident>& type, const NestedUpdate* from, const NestedUpdate* to,
                          int32_t d, ParseState& ps);
PExpr build_array_updates(PExpr e, const NestedUpdate* from, const NestedUpdate* to, int32_t d, ParseState& ps);
PExpr build_update(PExpr e, const NestedUpdate& u, int32_t d, ParseState& ps);
Specials parse_special_statement(ParseState& ps);
bool trySubstitution(std::vector<Bind<TypeP, TypeVar>>& group, ParseState& ps);
std::vector<Bind<TypeP, TypeVar>> parse_substitution_group(TypeVar v, ParseState& ps);
TypeVar want_substitution_type_var(ParseState& ps);
void want_begin_substitutions(Token t, ParseState& ps);
void want_end_substitutions(ParseState& ps);
SymbolType parse_symbol_type(ParseState& ps);
void parse_symbol_type_into(SymbolType& st, ParseState& ps);
PDef parse_type_specification(const Position& pos, const Ident& name, const Priority& prio, bool definition_module,
                              std::string_view definition_module_end, std::string_view implementation_module_end,
                              ParseState& ps);
TypeP want_quantified_type(ParseState& ps);
std::string wantGenericName(ParseState& ps);
PDef parse_generic_definition(const Position& pos, ParseState& ps);
PDef parse_derive(const Position& pos, int32_t context, ParseState& ps);
Optional<TypeCons> derive_type_cons(TypeP t, int32_t context, ParseState& ps);
Optional<TypeCons> parse_generic_type(TypeP t, ParseState& ps);
PExpr parse_generic_info_argument(const Token& t, const Optional<TypeCons>& tc, const Ident& cons, const Ident& field,
                                  ParseState& ps);
PExpr wrap_generic_info_pattern(const Optional<TypeCons>& tc, const Ident& cons, const Ident& field, PExpr pattern,
                                ParseState& ps);
std::vector<PExpr> parse_generic_case_arguments(ParseState& ps);
std::string want_module_name(ParseState& ps);
std::string want_identifier(ParseState& ps);
std::vector<Import> parse_imports(ParseState& ps);
Import parse_from_imports(ParseState& ps);
std::vector<ImportedObject> parse_import_code(ParseState& ps);
std::string wantImportCodeString(const Token& t, ParseState& ps);
void want_end_of_definition(std::string_view context, ParseState& ps);
std::pair<bool, Token> want_optional_dot_dot(ParseState& ps);
bool want_function_dot_dot(ParseState& ps);
ImportDeclaration parse_import_item(const Token& t, ParseState& ps);
std::vector<ImportedIdent> parse_import_item_list(const IdentClass& c, int reader, TK closing, ParseState& ps);
Annotation parse_type_lhs(const Position& pos, TypeDef<ParsedTypeRhs>& td, Lookahead& after, ParseState& ps);
void check_type_lhs(Annotation a, const TypeAttribute& attr, std::string_view name, ParseState& ps);
PDef parse_type_definition(const Position& pos, int32_t context, ParseState& ps);
std::vector<ATypeVar> parse_existential_vars(ParseState& ps);
std::vector<ParsedSelector> parse_record_fields(const Ident& record_type, Lookahead& after, ParseState& ps);
std::string_view wantLowerCaseName(std::string_view context, ParseState& ps);
void parse_constructor_name(const Token& t, Ident& name, Priority& prio, Position& pos, Lookahead& after,
                            ParseState& ps);
std::vector<ParsedConstructor> wantConstructorList(std::vector<ATypeVar> exi_vars, Token t, ParseState& ps);
Priority optionalConstructorPriority(const Token& t, bool infix, Lookahead& after);
Priority optionalConstructorPriority(const Token& t, bool infix, ParseState& ps);
bool tryClassVariable(ClassVariable& v, ParseState& ps);
InstanceHead wantInstanceTypes(ParseState& ps);
bool class_member_block_follows(Token t, ParseState& ps);
PDef parse_class(const Position& pos, int32_t context, ParseState& ps);
PDef parse_instance(const Position& pos, int32_t context, ParseState& ps);
void parse_instance_body(Token t, ParseState& ps);
void want_begin_group(std::string_view context, ParseState& ps);
void want_end_of_group(std::string_view context, ParseState& ps);
bool trySimpleType(TypeP& t, ParseState& ps);
bool trySimpleTypeOfPlainToken(const Token& first, TypeP& t, ParseState& ps);
bool trySimpleTypeBefore(Lookahead& after, TypeP& t, ParseState& ps);
bool trySimpleTypeOfToken(const Token& t, TypeAttribute& a, TypeP& type, ParseState& ps);
bool parseListType(TypeP& type, ParseState& ps);
bool parseParenthesisedType(TypeAttribute& a, TypeP& type, ParseState& ps);
TypeP parseArrayType(ParseState& ps);
bool tryAttributedSimpleTypeOfToken(const Token& first, AType& t, Lookahead& after, ParseState& ps);
bool parseAttributedSimpleTypes(AType& head, ScratchList<AType>& rest, Lookahead& after, ParseState& ps);
bool parseATypeBody(std::vector<ATypeVar>* quantified, bool read_quantifier, AType& result, Lookahead& after,
                   ParseState& ps);
AType wantAType(ParseState& ps);
AType wantAType(Lookahead& after, ParseState& ps);
void wantATypeInto(AType& result, ParseState& ps);
void wantATypeInto(AType& result, Lookahead& after, ParseState& ps);
Annotation wantAnnotatedAType(AType& type, Lookahead& after, ParseState& ps);
AnnotWithPosition wantAnnotatedATypeWithPosition(AType& type, Lookahead& after, ParseState& ps);
AnnotWithPosition wantBracketedTypeFrom(const Token& first, bool annotated, AType& result, Lookahead& after,
                                        ParseState& ps);
void wantSATypeList(ScratchList<SAType>& list, Lookahead& after, ParseState& ps);
StrictnessList satypesToStrictness(const ScratchList<SAType>& l);
TypeP make_curry_type(const AType& head, const ScratchList<AType>& rest, const AType& result, ParseState& ps);
void convertAAType(AType& head, ScratchList<AType>& rest, ParseState& ps);
bool isTypeApplication(TypeP head, size_t arity);
TypeP makeTypeApplication(TypeP head, ScratchList<AType>& args, ParseState& ps);
TypeP typeVariableFromName(std::string_view name, ParseState& ps);
bool tryAttribute(const Token& t, TypeAttribute& a, ParseState& ps);
bool tryAttributeIgnoringStrictness(TypeAttribute& a, ParseState& ps);
bool strictMarkFollows(Token& u, ParseState& ps);
bool tryAttributeIgnoringStrictnessOfToken(const Token& t, TypeAttribute& a, ParseState& ps);
bool tryAttributeAndSimpleType(const Token& t, TypeAttribute& a, TypeP& type, Lookahead& after, ParseState& ps);
bool tryAnnotatedAttribute(Annotation& an, TypeAttribute& a, ParseState& ps);
bool tryStrictAnnotation(Annotation& an, ParseState& ps);
void tryStrictAnnotationBefore(Annotation& an, Lookahead& after, ParseState& ps);
bool tryStrictAnnotWithPosition(AnnotWithPosition& an, ParseState& ps);
void adjustTypeVarAttribute(TypeP type, TypeAttribute& a, ParseState& ps);
void combineAttributes(TypeAttribute& outer, TypeAttribute&& inner, TypeP type, ParseState& ps);
std::vector<ATypeVar> tryUniversalQuantifier(ParseState& ps);
bool startsUniversalQuantifier(Lookahead& after, ParseState& ps);
bool tryTypeVarToken(const Token& t, TypeVar& v, ParseState& ps);
bool tryAttributedTypeVar(ATypeVar& v, Lookahead& after, ParseState& ps);
TypeVar wantTypeVar(ParseState& ps);
Kind wantKind(ParseState& ps);
bool tryATypeVar(ATypeVar& v, ParseState& ps);
std::vector<TypeContext> optionalContext(ParseState& ps);
void optionalContextInto(std::vector<TypeContext>& contexts, Lookahead& after, ParseState& ps);
std::vector<TypeContext> wantContexts(Lookahead& after, ParseState& ps);
bool try_context_class(TypeContextClass& c, ParseState& ps);
std::vector<TypeContext> wantContextGroup(Lookahead& after, ParseState& ps);
std::vector<AttrInequality> wantAttributeInequality(const Token& first, AttributeVar& demanded, ParseState& ps);
std::vector<AttrInequality> wantAttributeInequalities(ParseState& ps);
void optionalCoercionsInto(std::vector<AttrInequality>& coercions, Lookahead& after, ParseState& ps);
void parse_symbol_type_tail(SymbolType& st, Lookahead& after, ParseState& ps);
bool trySATypeWithPosition(SATypeWithPosition& s, Lookahead& after, ParseState& ps);
bool trySAType(SAType& s, Lookahead& after, ParseState& ps);
PExpr parse_list(bool lhs, ParseState& ps);
bool is_tail_strict_exclamation(ParseState& ps);
PExpr parse_list_elements(bool lhs, Token t, int32_t kind, ParseState& ps);
PExpr parse_record_or_array(bool lhs, ParseState& ps);
Optional<Ident> parse_optional_record_type(const Token& t, ParseState& ps);
PExpr want_typed_record_denotation(const Ident& type, ParseState& ps);
PExpr want_record_or_array_denotation(const Token& t, ParseState& ps);
PExpr want_record_pattern(const Token& t, ParseState& ps);
bool try_field_assignment(const Token& t, Bind<PExpr, Ident>& b, ParseState& ps);
void want_field_assignments(Token t, bool lhs, ScratchList<Bind<PExpr, Ident>>& fields, ParseState& ps);
Bind<PExpr, Ident> parse_field_assignment(std::string_view name, bool lhs, Lookahead& end, ParseState& ps);
void parse_array_elements_rest(Token t, ScratchList<PExpr>& elems, ParseState& ps);
std::vector<PExpr> want_array_index_list(ParseState& ps);
Bind<PExpr, std::vector<PExpr>> parse_array_assignment(bool lhs, ParseState& ps);
std::vector<Bind<PExpr, std::vector<PExpr>>> want_array_assignments(bool lhs, ParseState& ps);
NestedUpdate parse_update_assignment(const Token& t, Lookahead& end, ParseState& ps);
bool try_function_name(const Token& t, Ident& name, bool& infix, ParseState& ps);
PExpr parse_case_expression(ParseState& ps);
PExpr wantSimpleRhsExpression(std::string_view context, ParseState& ps);
PExpr cons_ident_expr(int32_t kind, bool c, ParseState& ps);
PExpr tail_strict_cons_ident_expr(int32_t kind, bool c, ParseState& ps);
PExpr nil_ident_expr(int32_t kind, bool c, ParseState& ps);
PExpr tail_strict_nil_ident_expr(int32_t kind, bool c, ParseState& ps);
PExpr build_list_expr(int32_t kind, bool c, const ScratchList<PExpr>& in_order, PExpr tail, bool tail_strict,
                      ParseState& ps);
void char_list_elements(std::string_view chars, ScratchList<PExpr>& acc, ParseState& ps);
Ident generated_line_ident(int32_t line, ParseState& ps);

// Note [The token after a simple expression is peeked at]
// A list of simple expressions (the arguments of an application, the
// patterns of a left-hand side) ends at a token that starts none, and that
// token is nearly always already in the token buffer, held there by the
// peek that looked for a selection or a dynamic type after the expression
// before it. Delivering it only to find that it starts nothing, giving it
// back and letting the caller deliver it again was the most frequent
// give-back of the parser. So the kind is peeked at first, and the token is
// delivered to parse_simple_expression_with_token only when its kind starts
// a simple expression there; for any other kind that function gives the
// token back at once, so the stream, the positions and the messages are
// those of delivering it. starts_simple_expression must list exactly the
// kinds parse_simple_expression_with_token does not give back.

// See Note [The token after a simple expression is peeked at]
constexpr bool starts_simple_expression(TK kind, bool lhs) {
  switch (kind) {
    case TK::IdentToken:
    case TK::SquareOpenToken:
    case TK::OpenToken:
    case TK::CurlyOpenToken:
    case TK::IntToken:
    case TK::StringToken:
    case TK::BoolToken:
    case TK::CharToken:
    case TK::RealToken: return true;
    case TK::WildCardToken: return lhs;
    case TK::BackSlashToken:
    case TK::LetToken:
    case TK::CaseToken:
    case TK::IfToken:
    case TK::DynamicToken: return !lhs;
    default: return false;
  }
}

// See Note [The token after a simple expression is peeked at]
inline bool parse_optional_simple_rhs_expression(PExpr& e, ParseState& ps) {
  if (!starts_simple_expression(peek(SC::FunctionContext, ps), false)) {
    e = emptyExpr(ps);
    return false;
  }
  return parse_simple_rhs_expression_with_token(next(SC::FunctionContext, ps), e, ps);
}
inline bool parse_optional_simple_lhs_expression(PExpr& e, ParseState& ps) {
  if (!starts_simple_expression(peek(SC::FunctionContext, ps), true)) {
    e = emptyExpr(ps);
    return false;
  }
  return parse_simple_lhs_expression_with_token(next(SC::FunctionContext, ps), e, ps);
}
inline bool trySimpleTypeWithAttribute(TypeAttribute& a, TypeP& t, ParseState& ps) {
  return trySimpleTypeOfToken(next(SC::TypeContext, ps), a, t, ps);
}
inline bool tryTypeVar(TypeVar& v, ParseState& ps) { return tryTypeVarToken(next(SC::TypeContext, ps), v, ps); }

// ===========================================================================
// The definition loop

std::vector<PDef> parse_definitions(int32_t context, ParseState& ps) {
  std::vector<PDef> collected;
  for (;;) {
    std::vector<PDef> defs = parse_definition_list(context, ps);
    if (collected.empty())
      collected = std::move(defs);
    else
      collected.insert(collected.end(), defs.begin(), defs.end());
    skip_stray_token(ps);
    Token t = next(SC::FunctionContext, ps);
    if (is(t, TK::EndOfFileToken)) return collected;
    error("want definitions", t, "End of file", ps);
    want_end_of_definition("definitions", ps);
  }
}

std::vector<PDef> parse_definition_list(int32_t context, ParseState& ps) {
  ScratchList<PDef> defs = scratchList<PDef>(ps);
  parse_definitions_onto(context, defs, ps);
  return defs.take();
}

// The definitions from here on, pushed onto defs.
void parse_definitions_onto(int32_t context, ScratchList<PDef>& defs, ParseState& ps) {
  PDef def = nullptr;
  while (try_definition(context, def, ps)) defs.push_back(def);
}

void skip_stray_token(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::EndOfFileToken)) {
    back(ps);
    return;
  }
  if (useLayout(ps) && is(t, TK::EndGroupToken)) return;
  error("Definition", t, "Unexpected token in input: definition", ps);
}

// ===========================================================================
// Definitions

bool try_definition(int32_t context, PDef& def, ParseState& ps) {
  Token t = next(SC::GeneralContext, ps);
  LinePos pos = linePos(ps);
  return parse_definition(t, Position(std::move(pos)), context, def, ps);
}

bool parse_definition(const Token& token, const Position& pos, int32_t context, PDef& def, ParseState& ps) {
  const bool global = (context & PC_Global) != 0;
  switch (token.kind) {
    case TK::DoubleColonToken:
      if (!global) {
        back(ps);
        error("definition", "type definitions only at the global level", ps);
        return false;
      }
      def = parse_type_definition(pos, context, ps);
      return true;
    case TK::ImportToken: {
      if (!global) {
        error("definition", "imports only at the global level", ps);
        return false;
      }
      Token t = next(SC::FunctionContext, ps);
      if (is(t, TK::CodeToken) && (context & PC_Implementation)) {
        def = mkDef(PD_ImportedObjects{parse_import_code(ps)}, ps);
      } else {
        back(ps);
        def = mkDef(PD_Import{parse_imports(ps)}, ps);
      }
      return true;
    }
    case TK::FromToken:
      if (!global) {
        error("definition", "imports only at the global level", ps);
        return false;
      }
      def = mkDef(PD_Import{std::vector<Import>{parse_from_imports(ps)}}, ps);
      return true;
    case TK::ClassToken:
      if (!global) {
        error("definition", "class definitions are only at the global level", ps);
        return false;
      }
      def = parse_class(pos, context, ps);
      return true;
    case TK::GenericToken:
      if (!global) {
        error("definition", "generic definitions are only at the global level", ps);
        return false;
      }
      def = parse_generic_definition(pos, ps);
      return true;
    case TK::DeriveToken:
      if (!global) {
        error("definition", "derive declarations are only at the global level", ps);
        return false;
      }
      def = parse_derive(pos, context, ps);
      return true;
    case TK::InstanceToken:
      if (!global) {
        error("definition", "instance declarations are only at the global level", ps);
        return false;
      }
      def = parse_instance(pos, context, ps);
      return true;
    default: break;
  }
  if (!is_lhs_start_token(token)) {
    back(ps);
    return false;
  }
  // See Note [The token that ends a right-hand side is passed on]
  Lookahead end;
  if (token.kind == TK::IdentToken) {
    // A generic case is told apart by its second token: the left-hand side
    // of any other definition begins with the identifier and goes on from
    // that token, delivered here once.
    if (look_at_next(end, ps).kind == TK::GenericOpenToken) {
      end.delivered = false;
      def = parse_generic_case_definition(std::string(token.text), pos, context, ps);
      return true;
    }
  }
  Optional<std::pair<Ident, bool>> name;
  // See Note [Lists built on scratch stacks].
  ScratchList<PExpr> args = scratchList<PExpr>(ps);
  parse_left_hand_side(token, name, args, end, ps);
  // The defining symbol stays where it was delivered, in end, which nothing
  // after this changes.
  const Token& t = look_at_next(end, ps);
  end.delivered = false;
  def = parse_definition_after_lhs(name, args, t, definition_position(name, pos), context, ps);
  return true;
}

void parse_defines_token(const Token& t, ParseState& ps) {
  if (is(t, TK::EqualToken) || is(t, TK::DefinesColonToken)) return;
  error("RHS", t, "defines token (= or =:)", ps);
}

PDef parse_definition_after_lhs(const Optional<std::pair<Ident, bool>>& lhs_name, ScratchList<PExpr>& args,
                                const Token& token, const Position& pos, int32_t context, ParseState& ps) {
  // Type specifications and infix declarations.
  if (is(token, TK::DoubleColonToken) || is(token, TK::PriorityToken)) {
    const bool priority_written = is(token, TK::PriorityToken);
    Ident name;
    bool infix = false;
    if (lhs_name) {
      name = lhs_name->first;
      infix = lhs_name->second;
      if (!infix && priority_written) error("Definition", "Infix operator should be inside parentheses; no infix", ps);
    } else {
      error("Definition", "identifier", ps);
      name = dummyIdent();
    }
    const bool definition_module = (context & PC_Implementation) == 0;
    if (!priority_written)
      return parse_type_specification(pos, name, default_priority(infix), definition_module, "type definition (1)",
                                      "type definition (2)", ps);
    Priority p = token.priority;
    Token u = next(SC::TypeContext, ps);
    if (is(u, TK::DoubleColonToken))
      return parse_type_specification(pos, name, p, definition_module, "type definition (3)", "type definition (4)",
                                      ps);
    back(ps);
    want_end_of_definition("type defenition (5)", ps);
    return mkDef(PD_TypeSpec(ps.ps_arena, {pos, name, p, Optional<SymbolType>(), Specials(SP_None{})}), ps);
  }

  // Node definitions.
  if (!lhs_name) {
    parse_defines_token(token, ps);
    const bool layout = useLayout(ps);
    back(ps);
    Rhs rhs;
    parse_rhs_into(rhs_defining_symbol(context), !layout, rhs, ps);
    if (context & PC_Global) error("RHS", "<global definition>", ps);
    return mkDef(PD_NodeDef{pos, list_to_expression(args, ps), std::move(rhs)}, ps);
  }

  const Ident& name = lhs_name->first;
  const bool infix = lhs_name->second;
  const bool defines = is(token, TK::EqualToken) || is(token, TK::DefinesColonToken);
  if (!infix && args.empty() && (context & PC_Implementation) && !(context & PC_Global) &&
      !(context & PC_ClassMembers) && defines) {
    // A local definition without arguments: a node definition, unless a
    // code body or a second "=" says otherwise.
    Token token2 = next(SC::FunctionContext, ps);
    if (is(token, TK::EqualToken) && is(token2, TK::CodeToken)) {
      Rhs rhs = parse_code_rhs(ps);
      return mkDef(PD_Function{pos, name, false, {}, std::move(rhs), FunKind(FK_Function{false})}, ps);
    }
    back(ps);
    back(ps);
    Rhs rhs;
    parse_rhs_into(exactSymbol(token), false, rhs, ps);
    if (is(token2, TK::EqualToken))
      return mkDef(PD_Function{pos, name, false, {}, std::move(rhs), FunKind(FK_NodeDefOrFunction{})}, ps);
    return mkDef(PD_NodeDef{pos, mkIdent(name, ps), std::move(rhs)}, ps);
  }

  const TK kind2 = peek(SC::FunctionContext, ps);
  if ((context & PC_Implementation) && kind2 == TK::CodeToken) {
    next(SC::FunctionContext, ps);
    Rhs rhs = parse_code_rhs(ps);
    PDef def = mkDef(
        PD_Function{pos, name, infix, args.arenaList(ps.ps_arena), std::move(rhs), FunKind(FK_Function{false})},
        ps);
    if (!is(token, TK::EqualToken) && !is(token, TK::DoubleArrowToken)) error("rhs of def", "no code", ps);
    return def;
  }
  const bool layout = useLayout(ps);
  const RhsDefiningSymbol d = rhs_defining_symbol(context);
  const bool brace = !args.empty() || (context & PC_Global) || !layout;
  // The right-hand side is parsed straight into the node (see Note
  // [Right-hand sides built in place]) from token, still the newest one
  // delivered (see Note [The token that ends a right-hand side is passed
  // on]).
  return mkDefFilled<PD_Function>(ps, [&](PD_Function& f) {
    const RhsDefiningSymbol found = parse_rhs_into_with_token(token, d, brace, f.rhs, ps);
    check_function_kind(pos, function_kind(found), name, infix, args, f, context, ps);
  });
}

// The function definition f, its right-hand side parsed, completed with the
// rest and checked against the kind of definition found.
void check_function_kind(const Position& pos, FunKind kind, const Ident& name, bool infix, ScratchList<PExpr>& args,
                         PD_Function& f, int32_t context, ParseState& ps) {
  if (std::holds_alternative<FK_Function>(kind) && !(context & PC_Implementation))
    error("RHS", "<type specification>", ps);
  if (std::holds_alternative<FK_Caf>(kind) && !args.empty()) {
    error("CAF", "No arguments for a CAF", ps);
    args.clear();
  }
  f.pos = pos;
  f.name = name;
  f.is_infix = infix;
  f.args = args.arenaList(ps.ps_arena);
  f.kind = std::move(kind);
}

// ===========================================================================
// Right-hand sides and local definitions

inline bool is_rhs_defining_token(const RhsDefiningSymbol& d, const Token& t) {
  switch (d.kind) {
    case RhsDefiningSymbol::Exact: return token_equal(d.exact, t);
    case RhsDefiningSymbol::Case: return is(t, TK::EqualToken) || is(t, TK::ArrowToken);
    case RhsDefiningSymbol::Rule:
      return is(t, TK::EqualToken) || is(t, TK::DefinesColonToken) || is(t, TK::DoubleArrowToken);
    case RhsDefiningSymbol::RuleOrMacro:
      return is(t, TK::ColonDefinesToken) || is(t, TK::EqualToken) || is(t, TK::DefinesColonToken) ||
             is(t, TK::DoubleArrowToken);
  }
  return false;
}

// Note [Right-hand sides built in place]
// A right-hand side is a deep value (alternatives, guards, the root
// expression with its local definitions, positions), and handing it up the
// chain of operations that parse its parts would move and destroy it once per
// level. So the parts are parsed straight into the place where they end up:
// parse_rhs_into fills the caller's Rhs, the guarded alternatives fill the
// RhsAlts given to them, and the root alternative fills the expression inside
// it. Tokens are read, and errors reported, in the same order as building the
// values bottom-up would.
std::pair<Rhs, RhsDefiningSymbol> parse_rhs(const RhsDefiningSymbol& d, bool brace, ParseState& ps) {
  std::pair<Rhs, RhsDefiningSymbol> result;
  result.second = parse_rhs_into(d, brace, result.first, ps);
  return result;
}

// The defining symbol that was found; see Note [Right-hand sides built in place].
RhsDefiningSymbol parse_rhs_into(const RhsDefiningSymbol& d, bool brace, Rhs& rhs, ParseState& ps) {
  return parse_rhs_into_with_token(next(SC::FunctionContext, ps), d, brace, rhs, ps);
}

// parse_rhs_into, from its first token, just delivered. The token after the
// right-hand side is left in the stream. See Note [The token that ends a
// right-hand side is passed on].
RhsDefiningSymbol parse_rhs_into_with_token(const Token& first, const RhsDefiningSymbol& d, bool brace, Rhs& rhs,
                                            ParseState& ps) {
  Lookahead end;
  const RhsDefiningSymbol found = parse_rhs_into_to_end(first, d, brace, rhs, end, ps);
  give_back(end, ps);
  return found;
}

// parse_rhs_into_with_token, with the token after the right-hand side left
// in end, which is given none.
RhsDefiningSymbol parse_rhs_into_to_end(const Token& first, const RhsDefiningSymbol& d, bool brace, Rhs& rhs,
                                        Lookahead& end, ParseState& ps) {
  std::vector<NodeDefWithLocals> L;
  RhsDefiningSymbol found = d;
  if (is(first, TK::SeqLetToken)) {
    const Token t = parse_let_befores(first, brace, L, ps);
    parse_guarded_alternatives(t, brace, L, found, rhs.rhs_alts, end, ps);
  } else {
    parse_guarded_alternatives(first, brace, L, found, rhs.rhs_alts, end, ps);
  }
  parse_optional_locals(TK::WhereToken, brace, rhs.rhs_locals, end, ps);
  return found;
}

// The node definitions before a guard or an expression, appended to defs;
// the token after them.
Token parse_let_befores(Token t, bool brace, std::vector<NodeDefWithLocals>& defs, ParseState& ps) {
  while (is(t, TK::SeqLetToken)) {
    const bool strict = t.flag;
    // wantList over parse_let_definition.
    NodeDefWithLocals def;
    if (parse_let_definition(strict, brace, def, ps)) {
      defs.push_back(std::move(def));
      NodeDefWithLocals more;
      while (parse_let_definition(strict, brace, more, ps)) defs.push_back(std::move(more));
    } else {
      Token u = next(SC::GeneralContext, ps);
      error("wantList of <sequential node defs>", u, "<sequential node defs>", ps);
      defs.push_back(std::move(def));
    }
    Token u = next(SC::FunctionContext, ps);
    t = want_end_of_let_befores(u, ps);
  }
  return t;
}

// parse_let_befores from the token in after (or the next one), taken; the
// token is handed on without copies when it starts no node definition.
inline Token take_after_let_befores(Lookahead& after, bool brace, std::vector<NodeDefWithLocals>& defs,
                                    ParseState& ps) {
  Token t = take_next(after, ps);
  if (is(t, TK::SeqLetToken)) t = parse_let_befores(t, brace, defs, ps);
  return t;
}

Token want_end_of_let_befores(const Token& t, ParseState& ps) {
  if (!useLayout(ps)) return t;
  if (is(t, TK::EndGroupToken)) return next(SC::FunctionContext, ps);
  error("RHS: Let befores", t, "Generated End Group (due to layout)", ps);
  return errorToken("End group missing in let befores");
}

// The alternatives into alts, and in d the defining symbol the root
// alternative was found with; see Note [Right-hand sides built in place].
// end is given no token and receives the token after the alternatives; see
// Note [The token that ends a right-hand side is passed on].
inline void parse_guarded_alternatives(const Token& first, bool brace, std::vector<NodeDefWithLocals>& L,
                                       RhsDefiningSymbol& d, RhsAlts& alts, Lookahead& end, ParseState& ps) {
  assert(!end.delivered);
  DepthGuard guard(ps);
  if (guard.tooDeep()) {
    alts = GuardedAlts(ps.ps_arena, {});
    return;
  }
  // Most right-hand sides have no guard: their first token is not copied,
  // and they open no list of guarded alternatives. The guards are read out
  // of line.
  if (!is(first, TK::BarToken)) {
    build_root_alts(first, L, d, brace, alts, end, ps);
    return;
  }
  parse_guards(first, brace, L, d, alts, end, ps);
}

// parse_guarded_alternatives from the first guard's "|" on.
[[gnu::noinline]] void parse_guards(const Token& first, bool brace, std::vector<NodeDefWithLocals>& L,
                                    RhsDefiningSymbol& d, RhsAlts& alts, Lookahead& end, ParseState& ps) {
  ScratchList<GuardedExpr> G = scratchList<GuardedExpr>(ps);
  Token t = first;
  for (;;) {
    if (!is(t, TK::BarToken)) {
      build_rhs_alts(t, L, G, d, brace, alts, end, ps);
      return;
    }
    LinePos bar_pos = linePos(ps);
    Token u = next(SC::FunctionContext, ps);
    if (is(u, TK::OtherwiseToken)) {
      t = parse_let_befores(next(SC::FunctionContext, ps), brace, L, ps);
      continue;
    }
    if (is(u, TK::LetToken) && u.flag) {
      error("RHS", "No 'let!' in this version of Toval", ps);
      t = std::move(u);
      continue;
    }
    // See Note [The token that ends a right-hand side is passed on]
    Lookahead after_guard;
    PExpr guard_expr = parse_rhs_expression_with_token(u, after_guard, ps);
    std::vector<NodeDefWithLocals> L2;
    const Token w1 = take_after_let_befores(after_guard, brace, L2, ps);
    GuardedExpr alternative;
    Lookahead after_alternative;
    if (is(w1, TK::BarToken)) {
      const int32_t c0 = position(ps).fp_col;
      parse_guarded_alternatives(w1, brace, L2, d, alternative.ge_alts, after_alternative, ps);
      give_back(after_alternative, ps);
      const auto* ga = get_boxed_if<GuardedAlts>(&alternative.ge_alts);
      want_end_of_nested_guards(!(ga && !ga->default_alt), c0, ps);
    } else {
      build_root_alts(w1, L2, d, true, alternative.ge_alts, after_alternative, ps);
    }
    alternative.ge_node_defs = ArenaList<NodeDefWithLocals>(ps.ps_arena, L);
    L.clear();
    t = take_after_let_befores(after_alternative, brace, L, ps);
    alternative.ge_guard = guard_expr;
    alternative.ge_ident = generated_line_ident(bar_pos.line, ps);
    alternative.ge_position = Position(std::move(bar_pos));
    G.push_back(std::move(alternative));
  }
}

// Note [The root alternative in its caller's frame]
// Nearly every right-hand side is a single root alternative without guards,
// and the way down from the right-hand side to its expression was a chain
// of small functions, each saving and restoring registers for the little it
// does. So the root alternative and build_root_alts are made in the frames
// of their callers, and the rare error of a missing defining symbol is
// reported out of line.

// The root alternative at t into root, when t is a defining symbol of d; d
// becomes exactly that symbol. end is given no token and receives the token
// after the alternative; see Note [The token that ends a right-hand side is
// passed on]. See Note [The root alternative in its caller's frame].
[[gnu::always_inline]] inline bool root_alternative(const Token& t, std::vector<NodeDefWithLocals>& L,
                                                    RhsDefiningSymbol& d, bool brace, ExprWithLocalDefs& root,
                                                    Lookahead& end, ParseState& ps) {
  if (!is_rhs_defining_token(d, t)) {
    back(ps);
    return false;
  }
  LinePos pos = linePos(ps);
  root.ewd_expr = parse_expression(false, end, ps);
  parse_root_expression(end, ps);
  parse_optional_locals(TK::WithToken, brace, root.ewd_locals, end, ps);
  root.ewd_node_defs = ArenaList<NodeDefWithLocals>(ps.ps_arena, L);
  root.ewd_position = Position(std::move(pos));
  d = exactSymbol(t);
  return true;
}

// The guarded alternatives G and the root alternative at t after them into
// alts; without guards the root alternative is required. end as for
// root_alternative.
void build_rhs_alts(const Token& t, std::vector<NodeDefWithLocals>& L, ScratchList<GuardedExpr>& G,
                    RhsDefiningSymbol& d, bool brace, RhsAlts& alts, Lookahead& end, ParseState& ps) {
  if (!G.empty()) {
    GuardedAltsFields guarded{G.arenaList(ps.ps_arena), Optional<ExprWithLocalDefs>()};
    if (!root_alternative(t, L, d, brace, guarded.default_alt.emplace(), end, ps)) guarded.default_alt.reset();
    alts = GuardedAlts(ps.ps_arena, guarded);
    return;
  }
  build_root_alts(t, L, d, brace, alts, end, ps);
}

// build_rhs_alts without guarded alternatives. See Note [The root
// alternative in its caller's frame].
[[gnu::always_inline]] inline void build_root_alts(const Token& t, std::vector<NodeDefWithLocals>& L,
                                                   RhsDefiningSymbol& d, bool brace, RhsAlts& alts, Lookahead& end,
                                                   ParseState& ps) {
  ExprWithLocalDefs& root = emptyAlternative<UnGuardedExpr>(alts);
  if (!root_alternative(t, L, d, brace, root, end, ps)) no_root_alternative(t, root, ps);
}

// The root alternative that t does not start: the error, and an empty
// expression in root.
[[gnu::noinline]] void no_root_alternative(const Token& t, ExprWithLocalDefs& root, ParseState& ps) {
  LinePos pos = linePos(ps);
  error("RHS: root expression", t, "= <ExprWithLocals>", ps);
  root.ewd_expr = emptyExpr(ps);
  root.ewd_position = Position(std::move(pos));
}

void want_end_of_nested_guards(bool has_root, int32_t c0, ParseState& ps) {
  if (!has_root) {
    error("nested guards", "sorry, but for the time being there is a default alternative for nested guards", ps);
    return;
  }
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::EndOfFileToken)) {
    back(ps);
    return;
  }
  if (useLayout(ps)) {
    const int32_t c = position(ps).fp_col;
    const bool nested_guard_token =
        is(t, TK::EqualToken) || is(t, TK::BarToken) || is(t, TK::ArrowToken) || is(t, TK::SeqLetToken);
    if (c < c0 || (c == c0 && nested_guard_token))
      back(ps);
    else
      error("nested guards", t, "=, ->, | or # at offside position, or end of function definition", ps);
    return;
  }
  if (!is(t, TK::SemicolonToken)) back(ps);
}

// The end of a root expression, whose next token is in end or in the
// stream; the token after the end is left in end. See Note [The token that
// ends a right-hand side is passed on].
inline void parse_root_expression(Lookahead& end, ParseState& ps) {
  // Nearly every root expression ends at the layout's end of its
  // definition: that test is made inline, the others out of line.
  if (!skipping(ps) && look_at_next(end, ps).kind == TK::NewDefinitionToken && useLayout(ps)) {
    end.delivered = false;
    return;
  }
  parse_other_root_expression_end(end, ps);
}

// parse_root_expression for any other end; the token in end, if any, is
// looked at again where it stands.
[[gnu::noinline]] void parse_other_root_expression_end(Lookahead& end, ParseState& ps) {
  if (skipping(ps)) {
    give_back(end, ps);
    want_end_of_definition("root expression", ps);
    return;
  }
  // The token is looked at where it stands in end: one that ends the
  // expression stays there for what follows.
  const TK k = look_at_next(end, ps).kind;
  if (useLayout(ps)) {
    switch (k) {
      case TK::NewDefinitionToken: end.delivered = false; return;
      case TK::SemicolonToken: {
        end = Lookahead{true, next(SC::FunctionContext, ps)};
        if (is(end.token, TK::NewDefinitionToken)) end.delivered = false;
        return;
      }
      case TK::EndOfFileToken:
      case TK::EndGroupToken:
      case TK::EqualToken:
      case TK::ArrowToken:
      case TK::WhereToken:
      case TK::WithToken:
      case TK::BarToken:
      case TK::InToken:
      case TK::CloseToken:
      case TK::SquareCloseToken:
      case TK::CommaToken:
      case TK::ColonToken:
      case TK::SeqLetToken:
      case TK::CurlyCloseToken: return;
      default: break;
    }
  } else {
    switch (k) {
      case TK::SemicolonToken: end.delivered = false; return;
      case TK::CurlyCloseToken:
      case TK::EqualToken:
      case TK::ArrowToken:
      case TK::SeqLetToken:
      case TK::WhereToken:
      case TK::WithToken:
      case TK::BarToken:
      case TK::EndOfFileToken: return;
      default: break;
    }
  }
  end.delivered = false;
  error("root expression", end.token, "end of root expression", ps);
  want_end_of_definition("root expression", ps);
}

// The local definitions introduced by the token, or none, into locals; see
// Note [Right-hand sides built in place]. The next token is in end or in the
// stream; the token after the locals is left in end. See Note [The token
// that ends a right-hand side is passed on].
inline void parse_optional_locals(TK introducing, bool brace, LocalDefs& locals, Lookahead& end, ParseState& ps) {
  const TK k = look_at_next(end, ps).kind;
  if (k == introducing || (k == TK::CurlyOpenToken && !useLayout(ps) && brace)) {
    // Local definitions are rare after a right-hand side: reading them
    // stays out of line.
    parse_present_locals(k == introducing, locals, end, ps);
    return;
  }
  emptyAlternative<LocalParsedDefs>(locals);
}

// The local definitions that the token in end starts: the token that
// introduces them (introduced), taken, or their "{", given back.
[[gnu::noinline]] void parse_present_locals(bool introduced, LocalDefs& locals, Lookahead& end, ParseState& ps) {
  if (introduced)
    take_next(end, ps);
  else
    give_back(end, ps);
  want_local_definitions(locals, ps);
}

LocalDefs want_local_definitions(ParseState& ps) {
  LocalDefs locals;
  want_local_definitions(locals, ps);
  return locals;
}

void want_local_definitions(LocalDefs& locals, ParseState& ps) {
  DepthGuard guard(ps);
  if (guard.tooDeep()) {
    emptyAlternative<LocalParsedDefs>(locals);
    return;
  }
  want_begin_group("local definitions", ps);
  ScratchList<PDef> defs = scratchList<PDef>(ps);
  parse_definitions_onto(PC_Implementation, defs, ps);
  want_end_of_locals(ps);
  locals = LocalParsedDefs{ArenaList<PDef>(ps.ps_arena, defs.begin(), defs.size())};
}

bool parse_let_definition(bool strict, bool brace, NodeDefWithLocals& def, ParseState& ps) {
  PExpr pattern = nullptr;
  if (!parse_optional_simple_lhs_expression(pattern, ps)) {
    def = NodeDefWithLocals{strict, Bind<PExpr, PExpr>{emptyExpr(ps), emptyExpr(ps)}, LocalParsedDefs{}, Position()};
    return false;
  }
  want(SC::FunctionContext, "let definition", TK::EqualToken, ps);
  LinePos pos = linePos(ps);
  // See Note [The token that ends a right-hand side is passed on]
  Lookahead end;
  PExpr e = parse_expression(false, end, ps);
  parse_root_expression(end, ps);
  LocalDefs with;
  parse_optional_locals(TK::WithToken, brace, with, end, ps);
  give_back(end, ps);
  def = NodeDefWithLocals{strict, Bind<PExpr, PExpr>{e, pattern}, std::move(with), Position(std::move(pos))};
  return true;
}

bool try_default_case_alternative(const RhsDefiningSymbol& d, CaseAlt& alt, ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::OtherwiseToken)) {
    Token u = next(SC::FunctionContext, ps);
    back(ps);
    if (!is_rhs_defining_token(d, u)) return false;
  } else {
    back(ps);
    if (!is_rhs_defining_token(d, t)) return false;
  }
  parse_rhs_into(d, true, alt.case_alt_rhs, ps);
  alt.case_alt_pattern = wildcardExpr(ps);
  return true;
}

void want_end_of_case(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::EndOfFileToken)) {
    back(ps);
    return;
  }
  if (useLayout(ps)) {
    switch (t.kind) {
      case TK::EndGroupToken: return;
      case TK::CloseToken:
      case TK::SquareCloseToken:
      case TK::SemicolonToken:
      case TK::CommaToken:
      case TK::ColonToken:
      case TK::InToken:
      case TK::CurlyCloseToken:
        pop_offside_group(ps.ps_scan_state);
        back(ps);
        return;
      default: error("case expression", t, "end of case with layout", ps); return;
    }
  }
  if (is(t, TK::CurlyCloseToken)) return;
  error("case expression", t, "end of group without layout, },", ps);
}

void want_end_of_locals(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (useLayout(ps)) {
    if (is(t, TK::EndOfFileToken) || is(t, TK::InToken)) {
      back(ps);
      return;
    }
    if (is(t, TK::EndGroupToken)) return;
    error("local definitions", t, "end of locals with layout", ps);
    return;
  }
  if (is(t, TK::CurlyCloseToken)) {
    Token u = next(SC::FunctionContext, ps);
    if (!is(u, TK::SemicolonToken)) back(ps);
    return;
  }
  error("local definitions", t, "end of locals without layout, },", ps);
}

void want_lambda_arrow(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::ArrowToken) || is(t, TK::EqualToken) || is(t, TK::DotToken)) return;
  back(ps);
  error("lambda expression", t, "-> or =", ps);
}

// ===========================================================================
// Expressions

PExpr parse_expression(bool lhs, ParseState& ps) {
  Lookahead end;
  PExpr e = parse_expression(lhs, end, ps);
  give_back(end, ps);
  return e;
}

// An expression from here on; end is given no token and receives the token
// after it. See Note [The token that ends a right-hand side is passed on].
PExpr parse_expression(bool lhs, Lookahead& end, ParseState& ps) {
  assert(!end.delivered);
  DepthGuard guard(ps);
  if (guard.tooDeep()) return emptyExpr(ps);
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::CharListToken)) {
    error("Expression", "List brackets, [ and ], around charlist '" + std::string(t.text) + "'", ps);
    return emptyExpr(ps);
  }
  return lhs ? parse_lhs_expression_with_token(t, end, ps) : parse_rhs_expression_with_token(t, end, ps);
}

// The token in after, or the next one, wanted to be the one given.
void want_after(Lookahead& after, std::string_view context, TK wanted, ParseState& ps) {
  const Token t = take_next(after, ps);
  if (!is(t, wanted)) error(context, t, toString(Token(wanted)), ps);
}

// The next simple expression into e, when the next token starts one; the
// token after it is left in after. See Note [The token after a simple
// expression is peeked at] and Note [One delivery of the token after a
// simple expression].
// parse_next_simple_expression made in the caller's frame: for the
// application, which reads most simple expressions, from one call site.
[[gnu::always_inline]] inline bool parse_next_simple_expression_here(bool lhs, PExpr& e, Lookahead& after,
                                                                     ParseState& ps) {
  if (!starts_simple_expression(next_kind(after, ps), lhs)) return false;
  const Token t = take_next(after, ps);
  return lhs ? parse_simple_lhs_expression_with_token(t, e, after, ps)
             : parse_simple_rhs_expression_with_token(t, e, after, ps);
}
inline bool parse_next_simple_expression(bool lhs, PExpr& e, Lookahead& after, ParseState& ps) {
  return parse_next_simple_expression_here(lhs, e, after, ps);
}

// f applied to the simple expressions after it, when there are any; the
// list is built with f in front. after is the token after f, if f's parse
// delivered it, and receives the token after the application; see Note [One
// delivery of the token after a simple expression].
PExpr parse_application(PExpr f, bool lhs, Lookahead& after, ParseState& ps) {
  PExpr e = nullptr;
  // The list is begun before the first argument is looked for, so that the
  // inlined parse of an argument is there once, in the loop.
  ScratchList<PExpr> list = scratchList<PExpr>(ps);
  list.push_back(f);
  while (parse_next_simple_expression_here(lhs, e, after, ps)) list.push_back(e);
  if (list.size() == 1) return f;
  return mkList(list, ps);
}

// end is given no token and receives the token after the expression.
PExpr parse_rhs_expression_with_token(const Token& t, Lookahead& end, ParseState& ps) {
  assert(!end.delivered);
  PExpr first = nullptr;
  if (parse_simple_rhs_expression_with_token(t, first, end, ps)) return parse_application(first, false, end, ps);
  return no_rhs_expression(t, ps);
}

// The error of a right-hand side expression that t does not start, kept out
// of line so that its strings cost the parse of an expression nothing.
[[gnu::noinline]] PExpr no_rhs_expression(const Token& t, ParseState& ps) {
  if (is(t, TK::CharListToken))
    error("RHS expression", "List brackets, [ and ], around charlist '" + std::string(t.text) + "'", ps);
  else
    error("RHS expression", t, "<expression>", ps);
  return emptyExpr(ps);
}

// end is given no token and receives the token after the expression.
PExpr parse_lhs_expression_with_token(const Token& t, Lookahead& end, ParseState& ps) {
  assert(!end.delivered);
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    Ident x = ident(t.text, IC_Expression{}, ps);
    // See Note [One delivery of the token after a simple expression]
    end = Lookahead{true, next_here(SC::FunctionContext, ps)};
    const Token& u = end.token;
    if (is(u, TK::DefinesColonToken)) {
      end.delivered = false;
      Token v = next(SC::FunctionContext, ps);
      if (is(v, TK::IdentToken) && !is_lower_case_name(v.text)) {
        Ident c = ident(v.text, IC_Expression{}, ps);
        PExpr src = parse_application(mkIdent(c, ps), true, end, ps);
        return mk(PE_Bound{Bind<PExpr, Ident>{src, x}}, ps);
      }
      PExpr p = nullptr;
      if (parse_simple_lhs_expression_with_token(v, p, end, ps)) {
        return parse_application(mk(PE_Bound{Bind<PExpr, Ident>{p, x}}, ps), true, end, ps);
      }
      error("LHS expression", v, "<expression>", ps);
      return emptyExpr(ps);
    }
    if (is(u, TK::DoubleColonToken)) {
      end.delivered = false;
      DynamicType dt = want_dynamic_type(ps);
      return mk(PE_DynamicPattern(ps.ps_arena, {mkIdent(x, ps), std::move(dt)}), ps);
    }
    return parse_application(mkIdent(x, ps), true, end, ps);
  }
  PExpr first = nullptr;
  if (parse_simple_lhs_expression_with_token(t, first, end, ps)) return parse_application(first, true, end, ps);
  error("LHS expression", t, "<expression>", ps);
  return emptyExpr(ps);
}

// Note [Identifiers parsed apart]
// An identifier is the most frequent simple expression by far, and nearly
// always stands for itself. The other simple expressions (brackets,
// records, lists, case, let, ...) need lists, tokens and strings in their
// frame, and the compiler, left to itself, folds all of them into one
// function with a frame of several hundred bytes that every identifier
// would pay for on entry and exit. So the identifier is parsed by a small
// function of its own, and the rest by parse_other_simple_expression,
// which is kept out of line; the rare forms an identifier may begin (a
// bound pattern, a generic) are kept out of line too.

// The simple expression that t starts into e; after is given no token
// (delivered false) and receives the token after an identifier. See Note
// [One delivery of the token after a simple expression].
inline bool parse_simple_expression_with_token(bool lhs, const Token& t, PExpr& e, Lookahead& after,
                                               ParseState& ps) {
  assert(!after.delivered);
  // See Note [Identifiers parsed apart]
  if (t.kind == TK::IdentToken) {
    Ident x = ident(t.text, IC_Expression{}, ps);
    after = Lookahead{true, next_here(SC::FunctionContext, ps)};
    const TK u = after.token.kind;
    // A pattern variable may be bound to a pattern (=:); any other
    // identifier may make a generic ({|).
    const bool pattern_variable = lhs && is_lower_case_name(t.text);
    if (pattern_variable ? u == TK::DefinesColonToken : u == TK::GenericOpenToken)
      return parse_identifier_rest(pattern_variable, x, e, after, ps);
    e = mkIdent(x, ps);
    return true;
  }
  return parse_other_simple_expression(lhs, t, e, ps);
}

// The bound pattern (bound) or the generic that the identifier x begins,
// the token after x in after. See Note [Identifiers parsed apart].
[[gnu::noinline]] bool parse_identifier_rest(bool bound, const Ident& x, PExpr& e, Lookahead& after,
                                             ParseState& ps) {
  after.delivered = false;
  if (bound) {
    PExpr p = nullptr;
    if (parse_next_simple_expression(true, p, after, ps)) {
      e = mk(PE_Bound{Bind<PExpr, Ident>{p, x}}, ps);
    } else {
      error("simple expression", "expression", ps);
      e = emptyExpr(ps);
    }
    return true;
  }
  Kind k = wantKind(ps);
  e = mk(PE_Generic(ps.ps_arena, {x, std::move(k)}), ps);
  return true;
}

// parse_simple_expression_with_token for a token other than an identifier.
// See Note [Identifiers parsed apart].
[[gnu::noinline]] bool parse_other_simple_expression(bool lhs, const Token& t, PExpr& e, ParseState& ps) {
  switch (t.kind) {
    case TK::SquareOpenToken: e = parse_list(lhs, ps); return true;
    case TK::OpenToken: {
      ScratchList<PExpr> es = scratchList<PExpr>(ps);
      // See Note [The token that ends a right-hand side is passed on]
      Lookahead close;
      parse_expression_list(lhs, es, close, ps);
      want_after(close, "expression list", TK::CloseToken, ps);
      if (es.size() == 1) {
        e = std::holds_alternative<PE_Ident>(*es[0]) ? mkList(es, ps) : es[0];
      } else {
        e = mk(PE_Tuple{es.take()}, ps);
      }
      return true;
    }
    case TK::CurlyOpenToken: e = parse_record_or_array(lhs, ps); return true;
    case TK::IntToken: {
      auto [ok, value] = convert_int_denotation(t.text);
      e = ok ? mk(PE_Basic{BasicValue(BVInt{value})}, ps) : mk(PE_Basic{BasicValue(BVI{std::string(t.text)})}, ps);
      return true;
    }
    case TK::StringToken: e = mk(PE_Basic{BasicValue(BVS{std::string(t.text)})}, ps); return true;
    case TK::BoolToken: e = mk(PE_Basic{BasicValue(BVB{t.flag})}, ps); return true;
    case TK::CharToken: e = mk(PE_Basic{BasicValue(BVC{std::string(t.text)})}, ps); return true;
    case TK::RealToken: e = mk(PE_Basic{BasicValue(BVR{std::string(t.text)})}, ps); return true;
    default: break;
  }
  if (lhs) {
    if (is(t, TK::WildCardToken)) {
      e = wildcardExpr(ps);
      return true;
    }
    back(ps);
    e = emptyExpr(ps);
    return false;
  }
  switch (t.kind) {
    case TK::BackSlashToken: return parse_lambda(e, ps);
    case TK::LetToken: return parse_let_expression(t.flag, e, ps);
    case TK::CaseToken: e = parse_case_expression(ps); return true;
    case TK::IfToken: e = parse_if(ps); return true;
    case TK::DynamicToken: e = parse_dynamic(ps); return true;
    default:
      back(ps);
      e = emptyExpr(ps);
      return false;
  }
}

bool parse_lambda(PExpr& e, ParseState& ps) {
  Ident id = makeInternalIdent("\\", ps);
  LinePos pos = linePos(ps);
  std::vector<PExpr> args;
  PExpr a = nullptr;
  // See Note [One delivery of the token after a simple expression]
  Lookahead after;
  if (parse_next_simple_expression(true, a, after, ps)) {
    args.push_back(a);
    while (parse_next_simple_expression(true, a, after, ps)) args.push_back(a);
    give_back(after, ps);
  } else {
    give_back(after, ps);
    Token u = next(SC::GeneralContext, ps);
    error("wantList of arguments", u, "arguments", ps);
    args.push_back(emptyExpr(ps));
  }
  want_lambda_arrow(ps);
  PExpr body = parse_expression(false, ps);
  e = mk(PE_Lambda(ps.ps_arena, {id, std::move(args), body, Position(FunPos{pos.file_name, pos.line, id.id_name})}),
         ps);
  return true;
}

bool parse_let_expression(bool strict, PExpr& e, ParseState& ps) {
  if (strict) {
    error("Expression", "let! (strict let) not supported in this version of Toval, expression", ps);
    e = emptyExpr(ps);
    return false;
  }
  LocalDefs locals = want_local_definitions(ps);
  want(SC::FunctionContext, "let expression", TK::InToken, ps);
  PExpr body = parse_expression(false, ps);
  e = mk(PE_Let(ps.ps_arena, {false, std::move(locals), body}), ps);
  return true;
}

PExpr parse_if(ParseState& ps) {
  Ident id = makeInternalIdent("_if", ps);
  PExpr c = wantSimpleRhsExpression("condition of if", ps);
  PExpr th = wantSimpleRhsExpression("then-part of if", ps);
  PExpr el = wantSimpleRhsExpression("else-part of if", ps);
  return mk(PE_If{id, c, th, el}, ps);
}

PExpr parse_dynamic(ParseState& ps) {
  PExpr e = parse_expression(false, ps);
  if (peek(SC::FunctionContext, ps) == TK::DoubleColonToken) {
    next(SC::FunctionContext, ps);
    return mk(PE_Dynamic(ps.ps_arena, {e, Yes(want_dynamic_type(ps))}), ps);
  }
  return mk(PE_Dynamic(ps.ps_arena, {e, Optional<DynamicType>()}), ps);
}

// after is given no token and receives the token after the expression; see
// Note [One delivery of the token after a simple expression].
inline bool parse_simple_rhs_expression_with_token(const Token& t, PExpr& e, Lookahead& after, ParseState& ps) {
  if (!parse_simple_expression_with_token(false, t, e, after, ps)) return false;
  e = parse_optional_selection(e, after, ps);
  return true;
}

bool parse_simple_lhs_expression_with_token(const Token& t, PExpr& e, Lookahead& after, ParseState& ps) {
  if (!parse_simple_expression_with_token(true, t, e, after, ps)) return false;
  if (look_at_next(after, ps).kind == TK::DoubleColonToken) {
    take_next(after, ps);
    DynamicType dt = want_dynamic_type(ps);
    e = mk(PE_DynamicPattern(ps.ps_arena, {e, std::move(dt)}), ps);
  }
  return true;
}

bool parse_simple_rhs_expression_with_token(const Token& t, PExpr& e, ParseState& ps) {
  Lookahead after;
  const bool found = parse_simple_rhs_expression_with_token(t, e, after, ps);
  give_back(after, ps);
  return found;
}

bool parse_simple_lhs_expression_with_token(const Token& t, PExpr& e, ParseState& ps) {
  Lookahead after;
  const bool found = parse_simple_lhs_expression_with_token(t, e, after, ps);
  give_back(after, ps);
  return found;
}

// The simple expressions from here on, pushed onto es; after holds the
// next token, if it was delivered, and receives the token after them. See
// Note [One delivery of the token after a simple expression].
void parse_simple_expressions(bool lhs, ScratchList<PExpr>& es, Lookahead& after, ParseState& ps) {
  PExpr e = nullptr;
  while (parse_next_simple_expression(lhs, e, after, ps)) es.push_back(e);
}

// The expressions separated by commas, pushed onto es; end is given no
// token and receives the token after the last one.
void parse_expression_list(bool lhs, ScratchList<PExpr>& es, Lookahead& end, ParseState& ps) {
  for (;;) {
    PExpr e = parse_expression(lhs, end, ps);
    es.push_back(e);
    if (next_kind(end, ps) != TK::CommaToken) return;
    take_next(end, ps);
  }
}

// after holds the token after the alternative before, if any, and
// receives the token after this one. See Note [The token that ends a
// right-hand side is passed on].
bool parse_case_alternative(RhsDefiningSymbol& d, CaseAlt& alt, Lookahead& after, ParseState& ps) {
  PExpr first = nullptr;
  // See Note [One delivery of the token after a simple expression]
  if (!parse_next_simple_expression(true, first, after, ps)) {
    give_back(after, ps);
    return false;
  }
  PExpr pattern = first;
  PExpr second = nullptr;
  if (parse_next_simple_expression(true, second, after, ps)) {
    ScratchList<PExpr> parts = scratchList<PExpr>(ps);
    parts.push_back(first);
    parts.push_back(second);
    PExpr more = nullptr;
    while (parse_next_simple_expression(true, more, after, ps)) parts.push_back(more);
    pattern = mkList(parts, ps);
  }
  alt.case_alt_pattern = pattern;
  const Token first_of_rhs = take_next(after, ps);
  d = parse_rhs_into_to_end(first_of_rhs, d, true, alt.case_alt_rhs, after, ps);
  return true;
}

// The generic case whose name and "{|" were read.
PDef parse_generic_case_definition(const std::string& name, const Position& pos, int32_t context, ParseState& ps) {
  TypeP case_type = want_quantified_type(ps);
  Ident case_ident = ident(name, IC_GenericCase{case_type}, ps);
  Ident cons = ident("CONS", IC_Type{}, ps);
  Ident field = ident("FIELD", IC_Type{}, ps);
  Ident generic_ident = ident(name, IC_Generic{}, ps);
  Optional<TypeCons> type_cons = parse_generic_type(case_type, ps);
  Token u = next(SC::GenericContext, ps);
  PExpr info = parse_generic_info_argument(u, type_cons, cons, field, ps);
  std::vector<PExpr> args{info};
  std::vector<PExpr> rest = parse_generic_case_arguments(ps);
  args.insert(args.end(), rest.begin(), rest.end());
  auto [rhs, found] = parse_rhs(rhs_defining_symbol(context), true, ps);
  (void)found;
  const int32_t arity = static_cast<int32_t>(args.size());
  return mkDef(
      PD_GenericCase(ps.ps_arena, {GenericCaseDef{case_ident, generic_ident, GlobalIndex{-1, -1}, arity, pos, case_type,
                                                  type_cons.value_or(placeholder_type_cons()),
                                                  GenericCaseBody(GCB_ParsedBody{std::move(args), std::move(rhs)}),
                                                  Kind(KindError{})}}),
      ps);
}

DynamicType want_dynamic_type(ParseState& ps) {
  std::vector<ATypeVar> q = tryUniversalQuantifier(ps);
  AType type = wantAType(ps);
  return DynamicType{std::move(q), {}, type};
}

PExpr list_to_expression(const ScratchList<PExpr>& list, ParseState& ps) {
  if (list.size() == 1) return list[0];
  return mkList(list, ps);
}

// ===========================================================================
// Comprehensions, selections and update syntax

PExpr parse_list_comprehension_rest(PExpr element, int32_t kind, ParseState& ps) {
  const ArenaList<Qualifier> qualifiers = parse_qualifiers(ps);
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::SquareCloseToken)) {
    auto [c, n] = cons_and_nil_symbol_index(kind);
    return mk(PE_ListCompr{c, n, element, qualifiers}, ps);
  }
  if (is(t, TK::ExclamationToken) && kind != 3) {
    auto [c, n] = tail_strict_cons_and_nil_symbol_index(kind);
    want(SC::FunctionContext, "list comprehension", TK::SquareCloseToken, ps);
    return mk(PE_ListCompr{c, n, element, qualifiers}, ps);
  }
  auto [c, n] = cons_and_nil_symbol_index(kind);
  error("list", t, toString(Token(TK::SquareCloseToken)), ps);
  return mk(PE_ListCompr{c, n, element, qualifiers}, ps);
}

PExpr parse_array_comprehension_rest(PExpr element, ParseState& ps) {
  const ArenaList<Qualifier> qualifiers = parse_qualifiers(ps);
  want(SC::FunctionContext, "array comprehension", TK::CurlyCloseToken, ps);
  return mk(PE_ArrayCompr{element, qualifiers}, ps);
}

ArenaList<Qualifier> parse_qualifiers(ParseState& ps) {
  ScratchList<Qualifier> qualifiers = scratchList<Qualifier>(ps);
  for (;;) {
    // See Note [The token that ends a right-hand side is passed on]
    Lookahead end;
    Qualifier q = parse_qualifier(end, ps);
    qualifiers.push_back(std::move(q));
    Token t = take_next(end, ps);
    if (!is(t, TK::CommaToken)) {
      back(ps);
      return qualifiers.arenaList(ps.ps_arena);
    }
  }
}

ArenaList<Qualifier> parse_optional_qualifiers(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::DoubleBackSlashToken)) return parse_qualifiers(ps);
  back(ps);
  return {};
}

// end is given no token and receives the token after the qualifier.
Qualifier parse_qualifier(Lookahead& end, ParseState& ps) {
  ScratchList<Generator> generators = scratchList<Generator>(ps);
  for (;;) {
    FilePosition qpos = position(ps);
    IdentName file = fileName(ps);
    PExpr pattern = parse_expression(true, end, ps);
    Token t = take_next(end, ps);
    GeneratorKind kind;
    if (is(t, TK::LeftArrowToken))
      kind = GeneratorKind::IsListGenerator;
    else if (is(t, TK::LeftArrowColonToken))
      kind = GeneratorKind::IsArrayGenerator;
    else if (is(t, TK::LeftArrowWithBarToken))
      kind = GeneratorKind::IsOverloadedListGenerator;
    else {
      error("comprehension: qualifier", t, "qualifier(s)", ps);
      // The generators joined by "&" before this one stay; the position is
      // that of the empty qualifier.
      return Qualifier{generators.arenaList(ps.ps_arena), No, LineAndColumn{0, 0}, IdentName()};
    }
    FilePosition gpos = position(ps);
    PExpr e = parse_expression(false, end, ps);
    generators.push_back(Generator{kind, pattern, e, position_line_and_column(gpos)});
    Token u = take_next(end, ps);
    if (is(u, TK::BarToken)) {
      PExpr filter = parse_expression(false, end, ps);
      return Qualifier{generators.arenaList(ps.ps_arena), Yes(filter), position_line_and_column(qpos), std::move(file)};
    }
    if (is(u, TK::AndToken)) continue;
    end = Lookahead{true, u};
    return Qualifier{generators.arenaList(ps.ps_arena), No, position_line_and_column(qpos), std::move(file)};
  }
}

PExpr parse_record_update(const Optional<Ident>& type, const Token& t, ParseState& ps) {
  // See Note [The token that ends a right-hand side is passed on]
  Lookahead end;
  PExpr e = parse_rhs_expression_with_token(t, end, ps);
  want_after(end, "record update", TK::AndToken, ps);
  Token u = next(SC::FunctionContext, ps);
  return parse_update_rest(e, type, u, ps);
}

PExpr parse_update_rest(PExpr e, const Optional<Ident>& type, const Token& t, ParseState& ps) {
  FilePosition pos = position(ps);
  ScratchList<NestedUpdate> updates = scratchList<NestedUpdate>(ps);
  parse_assignments(t, updates, ps);
  const ArenaList<Qualifier> qualifiers = parse_optional_qualifiers(ps);
  PExpr target = e;
  if (!qualifiers.empty())
    target =
        mkIdent(ident("a;" + std::to_string(pos.fp_line) + ";" + std::to_string(pos.fp_col), IC_Expression{}, ps), ps);
  PExpr update = build_updates(target, type, updates.begin(), updates.end(), 0, ps);
  want(SC::FunctionContext, "update", TK::CurlyCloseToken, ps);
  if (qualifiers.empty()) return update;
  return mk(PE_UpdateComprehension(ps.ps_arena, {e, update, target, qualifiers}), ps);
}

// The assignments separated by commas, pushed onto updates.
void parse_assignments(Token t, ScratchList<NestedUpdate>& updates, ParseState& ps) {
  for (;;) {
    // See Note [The token that ends a right-hand side is passed on]
    Lookahead end;
    NestedUpdate u1 = parse_update_assignment(t, end, ps);
    updates.push_back(u1);
    if (next_kind(end, ps) != TK::CommaToken) {
      give_back(end, ps);
      return;
    }
    take_next(end, ps);
    t = next(SC::FunctionContext, ps);
  }
}

// Note [Selections looked for inline]
// Every simple expression on a right-hand side looks for a selection after
// it, and nearly always finds none. So the test of the token's kind is made
// where the expression was parsed, and only a selection goes on to
// parse_selection, whose lists and tokens would otherwise cost the
// frequent case a large frame.

// See Note [One delivery of the token after a simple expression] for after.
inline PExpr parse_optional_selection(PExpr e, Lookahead& after, ParseState& ps) {
  const TK k = look_at_next(after, ps).kind;
  if (k != TK::DotToken && k != TK::ExclamationToken) return e;
  return parse_selection(k, e, after, ps);
}

// The selection after e, which after's token k (a dot or "!") starts. See
// Note [Selections looked for inline].
PExpr parse_selection(TK k, PExpr e, Lookahead& after, ParseState& ps) {
  if (k == TK::DotToken) {
    take_next(after, ps);
    Token u = next(SC::FunctionContext, ps);
    ScratchList<ParsedSelection> selectors = scratchList<ParsedSelection>(ps);
    parse_selectors_with_token(u, selectors, after, ps);
    return mk(PE_Selection{ParsedSelectorKind(ParsedNormalSelector{}), e, selectors.arenaList(ps.ps_arena)}, ps);
  }
  if (k == TK::ExclamationToken) {
    take_next(after, ps);
    Token u = next(SC::FunctionContext, ps);
    if (is(u, TK::SquareCloseToken)) {
      back(ps);
      back(ps);
      return e;
    }
    ScratchList<ParsedSelection> selectors = scratchList<ParsedSelection>(ps);
    parse_selectors_with_token(u, selectors, after, ps);
    return mk(PE_Selection{ParsedSelectorKind(ParsedUniqueSelector{false}), e, selectors.arenaList(ps.ps_arena)}, ps);
  }
  return e;
}

// The selectors separated by dots, pushed onto selectors; after is given no
// token and receives the token after them. See Note [One delivery of the
// token after a simple expression].
void parse_selectors_with_token(Token t, ScratchList<ParsedSelection>& selectors, Lookahead& after, ParseState& ps) {
  assert(!after.delivered);
  for (;;) {
    if (is(t, TK::SquareOpenToken)) {
      // See Note [The token that ends a right-hand side is passed on]
      Lookahead close;
      parse_selection_indices(selectors, close, ps);
      want_after(close, "array selector", TK::SquareCloseToken, ps);
    } else if (is(t, TK::IdentToken) && is_upper_case_name(t.text)) {
      want(SC::FunctionContext, "array selector", TK::DotToken, ps);
      std::string field = want_identifier(ps);
      Ident field_ident = ident(field, IC_Selector{}, ps);
      Ident type_ident = ident(t.text, IC_Type{}, ps);
      selectors.push_back(PS_Record{field_ident, Yes(type_ident)});
    } else if (is(t, TK::IdentToken)) {
      selectors.push_back(PS_Record{ident(t.text, IC_Selector{}, ps), Optional<Ident>()});
    } else {
      error("simple RHS expression", t, "<selector>", ps);
      selectors.push_back(PS_Erroneous{});
    }
    Token u = next(SC::FunctionContext, ps);
    if (!is(u, TK::DotToken)) {
      after = Lookahead{true, u};
      return;
    }
    t = next(SC::FunctionContext, ps);
  }
}

// The array indices separated by commas, pushed onto indices; end is given
// no token and receives the token after the last one.
void parse_selection_indices(ScratchList<ParsedSelection>& indices, Lookahead& end, ParseState& ps) {
  for (;;) {
    PExpr index = parse_expression(false, end, ps);
    indices.push_back(PS_Array{index});
    if (next_kind(end, ps) != TK::CommaToken) return;
    take_next(end, ps);
  }
}

// ===========================================================================
// Code blocks

Rhs parse_code_rhs(ParseState& ps) {
  PExpr code = parse_code_block(ps);
  LinePos pos = linePos(ps);
  parse_code_rhs_end(ps);
  return Rhs{RhsAlts(UnGuardedExpr{ExprWithLocalDefs{{}, code, LocalParsedDefs{}, Position(std::move(pos))}}),
             LocalParsedDefs{}};
}

PExpr parse_code_block(ParseState& ps) {
  Token t = next(SC::CodeContext, ps);
  if (is(t, TK::CodeBlockToken)) return mk(PE_ABC_Code{codeBlockLines(t), false}, ps);
  if (is(t, TK::InlineToken)) {
    Token u = next(SC::CodeContext, ps);
    if (is(u, TK::CodeBlockToken)) return mk(PE_ABC_Code{codeBlockLines(u), true}, ps);
    error("inline code", u, "code block", ps);
    return mk(PE_ABC_Code{{}, true}, ps);
  }
  if (is(t, TK::OpenToken)) {
    std::vector<Bind<std::string, Ident>> in = parse_code_bindings(true, ps);
    want(SC::CodeContext, "input bindings of code block", TK::CloseToken, ps);
    want(SC::CodeContext, "output bindings of code block", TK::OpenToken, ps);
    std::vector<Bind<std::string, Ident>> out = parse_code_bindings(false, ps);
    want(SC::CodeContext, "output bindings of code block", TK::CloseToken, ps);
    Token u = next(SC::CodeContext, ps);
    if (is(u, TK::CodeBlockToken))
      return mk(PE_Any_Code(ps.ps_arena, {std::move(in), std::move(out), codeBlockLines(u)}), ps);
    error("code rhs (any code)", u, "code block", ps);
    return mk(PE_Any_Code(ps.ps_arena, {std::move(in), std::move(out), {}}), ps);
  }
  error("code rhs", t, "<code rhs>", ps);
  return emptyExpr(ps);
}

std::vector<Bind<std::string, Ident>> parse_code_bindings(bool input, ParseState& ps) {
  std::vector<Bind<std::string, Ident>> bindings;
  for (;;) {
    Token t = next(SC::CodeContext, ps);
    if (is(t, TK::IdentToken)) {
      Token eq = next(SC::CodeContext, ps);
      if (!is(eq, TK::EqualToken) && !is(eq, TK::DefinesColonToken)) {
        error("bindings in code block", eq, "= or =:", ps);
        return bindings;
      }
      Token value = next(SC::CodeContext, ps);
      if (!is(value, TK::IdentToken)) {
        error("bindings in code block", value, "value", ps);
        return bindings;
      }
      bindings.push_back(Bind<std::string, Ident>{std::string(value.text), ident(t.text, IC_Expression{}, ps)});
      Token u = next(SC::CodeContext, ps);
      if (!is(u, TK::CommaToken)) {
        back(ps);
        return bindings;
      }
      continue;
    }
    if (is(t, TK::CloseToken)) {
      if (input) {
        back(ps);
      } else {
        error("code bindings", t, "output bindings", ps);
      }
      return bindings;
    }
    error("bindings in code block", t, "identifier", ps);
    return bindings;
  }
}

void parse_code_rhs_end(ParseState& ps) {
  if (useLayout(ps)) {
    want_end_of_definition("code rhs", ps);
    return;
  }
  Token t = next(SC::FunctionContext, ps);
  if (!is(t, TK::SemicolonToken)) back(ps);
}

// ===========================================================================
// Update construction

namespace {

bool is_record_select(const ParsedSelection& s) { return std::holds_alternative<PS_Record>(s); }

bool starts_with_field(const NestedUpdate& u) {
  return !u.nu_selectors.empty() && is_record_select(u.nu_selectors.front());
}

std::string_view first_field_name(const NestedUpdate& u) {
  return std::get<PS_Record>(u.nu_selectors.front()).field.id_name.view();
}

// u is to come before v.
bool smaller_update(const NestedUpdate& u, const NestedUpdate& v) {
  if (!starts_with_field(u)) return false;
  if (!starts_with_field(v)) return true;
  std::string_view a = first_field_name(u), b = first_field_name(v);
  // Byte by byte as unsigned characters, a proper prefix being smaller.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

bool equal_update(const NestedUpdate& u, const NestedUpdate& v) {
  return u.nu_selectors.size() >= 2 && v.nu_selectors.size() >= 2 && starts_with_field(u) && starts_with_field(v) &&
         first_field_name(u) == first_field_name(v);
}

NestedUpdate sub_update(const NestedUpdate& u) { return NestedUpdate{u.nu_selectors.subspan(1), u.nu_update_expr}; }

// The end of the group of updates of one field that starts at from.
const NestedUpdate* group_end(const NestedUpdate* from, const NestedUpdate* to) {
  const NestedUpdate* end = from + 1;
  while (end != to && equal_update(*from, *end)) ++end;
  return end;
}

// Updates are few, so sorting them in place costs less than the buffer a
// merge sort asks for; a long list still gets the merge sort.
void stable_sort_updates(NestedUpdate* from, NestedUpdate* to) {
  if (to - from > 16) {
    std::stable_sort(from, to, smaller_update);
    return;
  }
  for (NestedUpdate* i = from + 1; i < to; ++i) {
    NestedUpdate u = *i;
    NestedUpdate* j = i;
    for (; j != from && smaller_update(u, *(j - 1)); --j) *j = *(j - 1);
    *j = u;
  }
}

}  // namespace

Ident makeInternalIdent(std::string_view prefix, ParseState& ps) {
  FilePosition pos = position(ps);
  // Every lambda, case and if makes one of these names: the usual short
  // prefix is put together on the stack rather than in a string of its own.
  constexpr size_t kShortPrefix = 16;
  char short_name[kShortPrefix + 2 * kMaxDigits + 2];
  std::string long_name;
  char* begin = short_name;
  if (prefix.size() > kShortPrefix) {
    long_name.resize(prefix.size() + 2 * kMaxDigits + 2);
    begin = long_name.data();
  }
  char* const limit = begin + prefix.size() + 2 * kMaxDigits + 2;
  char* end = std::copy(prefix.begin(), prefix.end(), begin);
  *end++ = ';';
  end = std::to_chars(end, limit, pos.fp_line).ptr;
  *end++ = ';';
  end = std::to_chars(end, limit, pos.fp_col).ptr;
  const std::string_view name(begin, static_cast<size_t>(end - begin));
  return putIdentInHashTable(name, IC_Expression{}, ps.ps_hash_table).boxed_ident;
}

PDef node_definition(PExpr pattern, PExpr e, ParseState& ps) {
  Rhs rhs{RhsAlts(UnGuardedExpr{ExprWithLocalDefs{{}, e, LocalParsedDefs{}, Position()}}), LocalParsedDefs{}};
  return mkDef(PD_NodeDef{Position(), pattern, std::move(rhs)}, ps);
}

// The updates from..to are sorted in place; the groups of updates of one field
// are the runs of them that equal_update joins.
PExpr build_updates(PExpr e, const Optional<Ident>& type, NestedUpdate* from, NestedUpdate* to, int32_t d,
                    ParseState& ps) {
  stable_sort_updates(from, to);
  if (from != to && starts_with_field(*from)) return build_record_update(e, type, from, to, d, ps);
  return build_array_updates(e, from, to, d, ps);
}

void check_record_type_name(Optional<Ident>& c, const Optional<Ident>& q, ParseState& ps) {
  if (!q) return;
  if (!c) {
    c = q;
    return;
  }
  if (c->id_info == q->id_info) return;
  error("record or array", "record type in update: " + q->id_name.str() + " where " + c->id_name.str() + " was", ps);
}

// See Note [Two walks over the field groups].
PExpr build_record_update(PExpr e, const Optional<Ident>& type, const NestedUpdate* from, const NestedUpdate* to,
                          int32_t d, ParseState& ps) {
  // Note [Two walks over the field groups]
  // The record type used inside the nested updates is known only after all
  // groups are seen. It depends on nothing but the groups (the written type,
  // else the first type a group names), so a first walk finds it without any
  // state effect, and the second walk has the effects (messages and
  // generated identifiers) in group order while it builds the assignments.
  Optional<Ident> T = type;
  for (const NestedUpdate* group = from; group != to && !T; group = group_end(group, to)) {
    if (starts_with_field(*group)) T = std::get<PS_Record>(group->nu_selectors.front()).type_name;
  }
  Optional<Ident> V;
  Optional<Ident> C = type;
  ScratchList<Bind<PExpr, Ident>> binds = scratchList<Bind<PExpr, Ident>>(ps);
  for (const NestedUpdate *group = from, *end = from; group != to; group = end) {
    end = group_end(group, to);
    const NestedUpdate& u = *group;
    if (!starts_with_field(u)) {
      error("record or array", "field assignments mixed with array assignments not", ps);
      binds.push_back(Bind<PExpr, Ident>{emptyExpr(ps), ps.ps_arena.ident("<<error>>")});
      V = No;
      continue;
    }
    const auto& first = std::get<PS_Record>(u.nu_selectors.front());
    check_record_type_name(C, first.type_name, ps);
    if (end - group == 1 && u.nu_selectors.size() == 1) {
      binds.push_back(Bind<PExpr, Ident>{u.nu_update_expr, first.field});
      continue;
    }
    Ident v = V ? *V : makeInternalIdent("s" + std::to_string(d) + ";", ps);
    V = v;
    std::vector<NestedUpdate> subs;
    subs.reserve(static_cast<size_t>(end - group));
    for (const NestedUpdate* g = group; g != end; ++g) subs.push_back(sub_update(*g));
    const ParsedSelection field = PS_Record{first.field, T};
    PExpr selected = mk(PE_Selection{ParsedSelectorKind(ParsedNormalSelector{}), mkIdent(v, ps),
                                     ArenaList<ParsedSelection>(ps.ps_arena, &field, 1)},
                        ps);
    PExpr value = build_updates(selected, No, subs.data(), subs.data() + subs.size(), d + 1, ps);
    binds.push_back(Bind<PExpr, Ident>{value, first.field});
  }
  if (!V) return mk(PE_Record(ps.ps_arena, {e, T, binds.arenaList(ps.ps_arena)}), ps);
  PExpr record = mk(PE_Record(ps.ps_arena, {mkIdent(*V, ps), T, binds.arenaList(ps.ps_arena)}), ps);
  const LocalDefs locals(LocalParsedDefs{ArenaList<PDef>(ps.ps_arena, {node_definition(mkIdent(*V, ps), e, ps)})});
  return mk(PE_Let(ps.ps_arena, {false, locals, record}), ps);
}

PExpr build_array_updates(PExpr e, const NestedUpdate* from, const NestedUpdate* to, int32_t d, ParseState& ps) {
  for (const NestedUpdate* u = from; u != to; ++u) e = build_update(e, *u, d, ps);
  return e;
}

PExpr build_update(PExpr e, const NestedUpdate& u, int32_t d, ParseState& ps) {
  const auto& path = u.nu_selectors;
  size_t split = path.size();
  while (split > 0 && is_record_select(path[split - 1])) --split;
  if (split == path.size())
    return mk(PE_Update{e, ArenaList<ParsedSelection>(ps.ps_arena, path.data(), path.size()), u.nu_update_expr}, ps);
  if (split == 0) {
    // Only field selections: not reached from build_updates, which sends
    // such paths to the field-update construction.
    return build_record_update(e, No, &u, &u + 1, d, ps);
  }
  const auto* last_index = std::get_if<PS_Array>(&path[split - 1]);
  const SelectionPath R = path.subspan(split);
  Ident i = makeInternalIdent("i" + std::to_string(d) + ";", ps);
  Ident el = makeInternalIdent("e" + std::to_string(d) + ";", ps);
  Ident a = makeInternalIdent("a" + std::to_string(d) + ";", ps);
  std::vector<ParsedSelection> path_to_i;
  path_to_i.reserve(split);
  path_to_i.insert(path_to_i.end(), path.begin(), path.begin() + static_cast<std::ptrdiff_t>(split - 1));
  path_to_i.push_back(PS_Array{mkIdent(i, ps)});
  // One copy for the selection and the update: a list in the arena is never
  // changed.
  const ArenaList<ParsedSelection> Pi(ps.ps_arena, path_to_i);
  const NestedUpdate rest{R, u.nu_update_expr};
  PExpr inner = build_record_update(mkIdent(el, ps), No, &rest, &rest + 1, d + 1, ps);
  PExpr index = last_index ? last_index->index : emptyExpr(ps);
  std::vector<PDef> defs{
      node_definition(mkIdent(i, ps), index, ps),
      node_definition(mk(PE_Tuple{std::vector<PExpr>{mkIdent(el, ps), mkIdent(a, ps)}}, ps),
                      mk(PE_Selection{ParsedSelectorKind(ParsedUniqueSelector{true}), e, Pi}, ps), ps)};
  const LocalDefs locals(LocalParsedDefs{ArenaList<PDef>(ps.ps_arena, defs)});
  return mk(PE_Let(ps.ps_arena, {false, locals, mk(PE_Update{mkIdent(a, ps), Pi, inner}, ps)}), ps);
}

// ===========================================================================
// Special statements

Specials parse_special_statement(ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (!is(t, TK::SpecialToken)) {
    back(ps);
    return SP_None{};
  }
  Token u = next(SC::GeneralContext, ps);
  want_begin_substitutions(u, ps);
  std::vector<std::vector<Bind<TypeP, TypeVar>>> groups;
  std::vector<Bind<TypeP, TypeVar>> group;
  if (trySubstitution(group, ps)) {
    groups.push_back(std::move(group));
    std::vector<Bind<TypeP, TypeVar>> more;
    while (trySubstitution(more, ps)) groups.push_back(std::move(more));
  } else {
    Token v = next(SC::GeneralContext, ps);
    error("wantList of <special statement>", v, "<special statement>", ps);
    groups.push_back({});
  }
  want_end_substitutions(ps);
  return SP_ParsedSubstitutions{std::move(groups)};
}

bool trySubstitution(std::vector<Bind<TypeP, TypeVar>>& group, ParseState& ps) {
  TypeVar v;
  group.clear();
  if (!tryTypeVar(v, ps)) return false;
  group = parse_substitution_group(v, ps);
  want_end_of_definition("substitution", ps);
  return true;
}

std::vector<Bind<TypeP, TypeVar>> parse_substitution_group(TypeVar v, ParseState& ps) {
  std::vector<Bind<TypeP, TypeVar>> group;
  for (;;) {
    want(SC::GeneralContext, "specials", TK::EqualToken, ps);
    TypeP type = want_quantified_type(ps);
    group.push_back(Bind<TypeP, TypeVar>{type, v});
    Token t = next(SC::GeneralContext, ps);
    if (!is(t, TK::CommaToken)) {
      back(ps);
      return group;
    }
    v = want_substitution_type_var(ps);
  }
}

TypeVar want_substitution_type_var(ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) return TypeVar{ident(t.text, IC_Type{}, ps), {}};
  error("Type variable", t, "<type variable>", ps);
  return TypeVar{dummyIdent(), {}};
}

void want_begin_substitutions(Token t, ParseState& ps) {
  if (is(t, TK::SemicolonToken)) t = next(SC::TypeContext, ps);
  if (useLayout(ps)) {
    if (is(t, TK::CurlyOpenToken))
      error("substitution", t, "in layout mode the keyword where is", ps);
    else
      back(ps);
    return;
  }
  if (!is(t, TK::CurlyOpenToken)) error("substitution", t, "{", ps);
}

void want_end_substitutions(ParseState& ps) {
  const bool layout = useLayout(ps);
  Token t = next(SC::FunctionContext, ps);
  if (layout) {
    if (is(t, TK::EndOfFileToken)) {
      back(ps);
      return;
    }
    if (is(t, TK::EndGroupToken)) return;
    error("substitution", t, "end of substitution with layout", ps);
    return;
  }
  if (is(t, TK::CurlyCloseToken)) return;
  error("substitution", t, "end of substitution with layout, },", ps);
}

// ===========================================================================
// Symbol types

// Note [Strictness lists of a few arguments]
// The step builder of strictness lists (add_next_strict, add_next_not_strict)
// hands its list on through a tuple at every position. The strict positions
// of up to 32 arguments, nearly every type's, fill one word, which is then
// the only cell of the list the steps would build, or there is no cell when
// the word is 0; longer argument lists take the steps.

// The strictness list of n positions, position i strict when is_strict(i).
// See Note [Strictness lists of a few arguments].
template <class IsStrict>
StrictnessList strictness_of(size_t n, IsStrict is_strict) {
  if (n <= 32) {
    uint32_t word = 0;
    for (size_t i = 0; i < n; ++i)
      if (is_strict(i)) word |= uint32_t{1} << i;
    return word != 0 ? append_strictness(static_cast<int32_t>(word), NotStrict()) : NotStrict();
  }
  int32_t w = 0, k = 0;
  StrictnessList l = NotStrict();
  for (size_t i = 0; i < n; ++i)
    std::tie(w, k, l) = is_strict(i) ? add_next_strict(w, k, std::move(l)) : add_next_not_strict(w, k, std::move(l));
  return w != 0 ? append_strictness(w, std::move(l)) : l;
}

SymbolType parse_symbol_type(ParseState& ps) {
  SymbolType st;
  parse_symbol_type_into(st, ps);
  return st;
}

// The symbol type after "::" into st, which is fresh.
void parse_symbol_type_into(SymbolType& st, ParseState& ps) {
  // See Note [The first token after a missing quantifier is passed on]
  Lookahead after;
  if (startsUniversalQuantifier(after, ps)) (void)tryUniversalQuantifier(ps);
  ScratchList<SATypeWithPosition> S = scratchList<SATypeWithPosition>(ps);
  SATypeWithPosition s;
  // See Note [The token after argument types is passed on]
  while (trySATypeWithPosition(s, after, ps)) S.push_back(std::move(s));
  Token t = take_next_type_token(after, ps);
  if (is(t, TK::ArrowToken)) {
    if (S.empty()) warning("want SymbolType", "types before -> expected", ps);
    // See Note [The token after a symbol type's result is passed on]
    wantATypeInto(st.st_result, after, ps);
    parse_symbol_type_tail(st, after, ps);
    st.st_args.resize(S.size());
    for (size_t i = 0; i < S.size(); ++i) moveATypeInto(st.st_args[i], S[i].swp_type);
    st.st_args_strictness = strictness_of(S.size(), [&S](size_t i) {
      return std::holds_alternative<StrictAnnotWithPosition>(S[i].swp_annotation);
    });
    st.st_arity = static_cast<int32_t>(S.size());
    return;
  }
  st.st_result.at_type = typeError(ps);
  if (S.empty()) {
    error("symbol type", t, "type", ps);
    return;
  }
  if (S.size() == 1) {
    warn_strictness_ignored(S[0].swp_annotation, ps);
    // See Note [The token after a symbol type's result is passed on]
    after = Lookahead{true, t};
    parse_symbol_type_tail(st, after, ps);
    st.st_result = std::move(S[0].swp_type);
    return;
  }
  const TypeP head = S[0].swp_type.at_type;
  const auto* ta = std::get_if<TA>(head);
  const auto* tv = std::get_if<TV>(head);
  if ((ta && ta->type_args.empty()) || tv) {
    warn_strictness_ignored(S[0].swp_annotation, ps);
    st.st_result.at_attribute = std::move(S[0].swp_type.at_attribute);
    std::vector<AType> rest;
    rest.reserve(S.size() - 1);
    for (size_t i = 1; i < S.size(); ++i) {
      warn_strictness_ignored(S[i].swp_annotation, ps);
      rest.push_back(std::move(S[i].swp_type));
    }
    // See Note [The token after a symbol type's result is passed on]
    after = Lookahead{true, t};
    parse_symbol_type_tail(st, after, ps);
    TypeP applied;
    if (ta) {
      TypeSymbIdent symb = ta->type_symb;
      symb.type_arity = static_cast<int32_t>(rest.size());
      applied = mkType(TA{symb, std::move(rest)}, ps);
    } else {
      applied = mkType(TConsVarApp{ConsVariable(CV{*tv}), std::move(rest)}, ps);
    }
    st.st_result.at_type = applied;
    return;
  }
  error("symbol type", t, "->", ps);
}

// A type specification after its "::", parsed into its place in the arena
// like a type definition: the symbol type is a large record, and there is
// one for nearly every function of a module. The end of the definition is
// reported as definition_module_end or implementation_module_end.
PDef parse_type_specification(const Position& pos, const Ident& name, const Priority& prio, bool definition_module,
                              std::string_view definition_module_end, std::string_view implementation_module_end,
                              ParseState& ps) {
  PD_TypeSpecFields* fields = ps.ps_arena.make<PD_TypeSpecFields>();
  fields->pos = pos;
  fields->name = name;
  fields->priority = prio;
  parse_symbol_type_into(fields->type.emplace(), ps);
  if (definition_module) {
    fields->specials = parse_special_statement(ps);
    want_end_of_definition(definition_module_end, ps);
  } else {
    setAlternative(fields->specials, SP_None{});
    want_end_of_definition(implementation_module_end, ps);
  }
  return mkDef(PD_TypeSpec(PD_TypeSpec::MadeInArena{fields}), ps);
}

TypeP want_quantified_type(ParseState& ps) {
  DepthGuard guard(ps);
  if (guard.tooDeep()) return typeError(ps);
  std::vector<ATypeVar> q = tryUniversalQuantifier(ps);
  if (!q.empty()) return mkType(TFA{std::move(q), want_quantified_type(ps)}, ps);
  AType t;
  Lookahead after;
  const bool found = parseATypeBody(nullptr, true, t, after, ps);
  give_back(after, ps);
  if (found) {
    if (!std::holds_alternative<TA_None>(t.at_attribute))
      error("simple type", "type instead of type attribute " + toString(t.at_attribute), ps);
    return t.at_type;
  }
  Token u = next(SC::TypeContext, ps);
  error("type", u, "type", ps);
  return t.at_type;
}

// ===========================================================================
// Generic definitions, derive declarations and generic cases

std::string wantGenericName(ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::IdentToken)) return std::string(t.text);
  error("Generic Definition", t, "<identifier>", ps);
  return std::string();
}

PDef parse_generic_definition(const Position& pos, ParseState& ps) {
  if (!ps.ps_support_generics) {
    errorMessage("generic definition", "to enable generics use the command line flag -generics", ps);
    return mkDef(PD_Erroneous{}, ps);
  }
  std::string name = wantGenericName(ps);
  if (name.empty()) return mkDef(PD_Erroneous{}, ps);
  Ident generic_ident = ident(name, IC_Generic{}, ps);
  Ident expr_ident = ident(name, IC_Expression{}, ps);
  std::vector<TypeVar> vars;
  TypeVar v;
  if (tryTypeVar(v, ps)) {
    vars.push_back(v);
    while (tryTypeVar(v, ps)) vars.push_back(v);
  } else {
    Token u = next(SC::GeneralContext, ps);
    error("wantList of generic variable(s)", u, "generic variable(s)", ps);
    vars.push_back(TypeVar{dummyIdent(), {}});
  }
  want(SC::TypeContext, "generic definition", TK::DoubleColonToken, ps);
  SymbolType st = parse_symbol_type(ps);
  want_end_of_definition("generic definition", ps);
  return mkDef(
      PD_Generic(ps.ps_arena, {GenericDef{generic_ident, expr_ident, pos, std::move(st), std::move(vars), {}}}), ps);
}

PDef parse_derive(const Position& pos, int32_t context, ParseState& ps) {
  if (!ps.ps_support_generics) {
    errorMessage("generic definition", "to enable generics use the command line flag -generics", ps);
    return mkDef(PD_Erroneous{}, ps);
  }
  std::string name = wantGenericName(ps);
  if (name.empty()) return mkDef(PD_Erroneous{}, ps);
  std::vector<GenericCaseDef> items;
  for (;;) {
    TypeP type = want_quantified_type(ps);
    Ident case_ident = ident(name, IC_GenericCase{type}, ps);
    Ident generic_ident = ident(name, IC_Generic{}, ps);
    Optional<TypeCons> tc = derive_type_cons(type, context, ps);
    items.push_back(GenericCaseDef{case_ident, generic_ident, GlobalIndex{-1, -1}, 0, pos, type,
                                   tc.value_or(placeholder_type_cons()), GenericCaseBody(GCB_None{}),
                                   Kind(KindError{})});
    Token t = next(SC::TypeContext, ps);
    if (!is(t, TK::CommaToken)) break;
  }
  return mkDef(PD_Derive{std::move(items)}, ps);
}

// g++ 12 takes the bytes that a small TypeCons alternative leaves unused for
// uninitialised when the variant is copied into the Optional.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Optional<TypeCons> derive_type_cons(TypeP t, int32_t context, ParseState& ps) {
  if (const auto* ta = std::get_if<TA>(t)) {
    if (ta->type_args.empty()) return TypeCons(TypeConsSymb{ta->type_symb});
  } else if (const auto* tb = std::get_if<TB>(t)) {
    return TypeCons(TypeConsBasic{tb->basic_type});
  } else if (std::holds_alternative<TArrow>(*t)) {
    return TypeCons(TypeConsArrow{});
  } else if (const auto* tv = std::get_if<TV>(t)) {
    if (!(context & PC_Implementation)) return TypeCons(TypeConsVar{*tv});
  }
  error("generic type", " type constructor", ps);
  return No;
}

Optional<TypeCons> parse_generic_type(TypeP t, ParseState& ps) {
  if (const auto* ta = std::get_if<TA>(t)) {
    if (ta->type_args.empty()) return TypeCons(TypeConsSymb{ta->type_symb});
    error("generic type, no constructor arguments allowed", " |}", ps);
    return No;
  }
  if (const auto* tb = std::get_if<TB>(t)) return TypeCons(TypeConsBasic{tb->basic_type});
  if (std::holds_alternative<TArrow>(*t)) return TypeCons(TypeConsArrow{});
  if (const auto* tv = std::get_if<TV>(t)) return TypeCons(TypeConsVar{*tv});
  error("generic type", " |}", ps);
  return No;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

PExpr parse_generic_info_argument(const Token& t, const Optional<TypeCons>& tc, const Ident& cons, const Ident& field,
                                  ParseState& ps) {
  if (is(t, TK::GenericOfToken)) {
    PExpr p = nullptr;
    if (parse_optional_simple_lhs_expression(p, ps)) return wrap_generic_info_pattern(tc, cons, field, p, ps);
    want(SC::FunctionContext, "type argument", TK::GenericCloseToken, ps);
    error("generic case", "simple lhs expression", ps);
    return emptyExpr(ps);
  }
  if (is(t, TK::GenericCloseToken)) return mkIdent(ident("geninfo", IC_Expression{}, ps), ps);
  error("generic type", t, "of or |}", ps);
  return mkIdent(ident("geninfo", IC_Expression{}, ps), ps);
}

// A type constructor that failed to parse is none of the two.
PExpr wrap_generic_info_pattern(const Optional<TypeCons>& tc, const Ident& cons, const Ident& field, PExpr pattern,
                                ParseState& ps) {
  want(SC::FunctionContext, "type argument", TK::GenericCloseToken, ps);
  const auto* symb = tc ? std::get_if<TypeConsSymb>(&*tc) : nullptr;
  if (symb && symb->symb.type_ident.id_info == cons.id_info)
    return mkList({mkIdent(ident("GenericConsInfo", IC_Expression{}, ps), ps), pattern}, ps);
  if (symb && symb->symb.type_ident.id_info == field.id_info)
    return mkList({mkIdent(ident("GenericFieldInfo", IC_Expression{}, ps), ps), pattern}, ps);
  return pattern;
}

std::vector<PExpr> parse_generic_case_arguments(ParseState& ps) {
  std::vector<PExpr> args;
  PExpr p = nullptr;
  while (parse_optional_simple_lhs_expression(p, ps)) args.push_back(p);
  return args;
}

// ===========================================================================
// Imports and the end of a definition

std::string want_module_name(ParseState& ps) {
  Token t = next(SC::GeneralContext, ps);
  if (is(t, TK::IdentToken) || is(t, TK::UnderscoreIdentToken)) return std::string(t.text);
  error("String", t, "module name", ps);
  return std::string();
}

std::string want_identifier(ParseState& ps) {
  Token t = next(SC::GeneralContext, ps);
  if (is(t, TK::IdentToken)) return std::string(t.text);
  error("String", t, "identifier", ps);
  return std::string();
}

std::vector<Import> parse_imports(ParseState& ps) {
  std::vector<Ident> modules;
  for (;;) {
    modules.push_back(ident(want_module_name(ps), IC_Module{}, ps));
    Token t = next(SC::FunctionContext, ps);
    if (!is(t, TK::CommaToken)) {
      back(ps);
      break;
    }
  }
  LinePos pos = linePos(ps);
  want_end_of_definition("imports", ps);
  std::vector<Import> imports;
  imports.reserve(modules.size());
  for (const Ident& m : modules) imports.push_back(Import{m, {}, Position(pos)});
  return imports;
}

Import parse_from_imports(ParseState& ps) {
  Ident module = ident(want_module_name(ps), IC_Module{}, ps);
  want(SC::GeneralContext, "from imports", TK::ImportToken, ps);
  LinePos pos = linePos(ps);
  std::vector<ImportDeclaration> items;
  for (;;) {
    Token t = next(SC::GeneralContext, ps);
    items.push_back(parse_import_item(t, ps));
    Token u = next(SC::GeneralContext, ps);
    if (!is(u, TK::CommaToken)) {
      back(ps);
      break;
    }
  }
  want_end_of_definition("from imports", ps);
  return Import{module, std::move(items), Position(std::move(pos))};
}

std::vector<ImportedObject> parse_import_code(ParseState& ps) {
  want(SC::GeneralContext, "import code declaration", TK::FromToken, ps);
  std::vector<ImportedObject> objects;
  for (;;) {
    Token t = next(SC::GeneralContext, ps);
    bool library = false;
    if (is(t, TK::IdentToken) && t.text == "library") {
      library = true;
      t = next(SC::GeneralContext, ps);
    }
    objects.push_back(ImportedObject{library, wantImportCodeString(t, ps)});
    Token u = next(SC::GeneralContext, ps);
    if (!is(u, TK::CommaToken)) {
      back(ps);
      break;
    }
  }
  want_end_of_definition("import code declaration", ps);
  return objects;
}

std::string wantImportCodeString(const Token& t, ParseState& ps) {
  if (is(t, TK::StringToken)) return std::string(t.text);
  error("import code declaration", t, "imported item", ps);
  return std::string();
}

// See Note [Where skipping stops].
void want_end_of_definition(std::string_view context, ParseState& ps) {
  // Note [Where skipping stops]
  // After an error the rest of the definition is skipped up to the next
  // token that can end a definition. With the layout rule these are the
  // layout tokens and the end of the file; without it the layout tokens never
  // come, so ";" and "}" (the ends of a definition there) stop the skip too,
  // and the skip does not run on to the end of the file.
  std::string_view ctx = context;
  for (;;) {
    const bool layout = useLayout(ps);
    Token t;
    if (skipping(ps)) {
      ps.ps_skipping = false;
      for (;;) {
        t = next(SC::FunctionContext, ps);
        if (is(t, TK::NewDefinitionToken) || is(t, TK::EndGroupToken) || is(t, TK::EndOfFileToken)) break;
        if (!layout && (is(t, TK::SemicolonToken) || is(t, TK::CurlyCloseToken))) break;
      }
    } else {
      t = next(SC::FunctionContext, ps);
    }
    if (layout) {
      switch (t.kind) {
        case TK::NewDefinitionToken: return;
        case TK::EndOfFileToken:
        case TK::EndGroupToken:
        case TK::InToken:
        case TK::WhereToken:
        case TK::BarToken:
        case TK::EqualToken:
        case TK::ArrowToken:
        case TK::SeqLetToken: back(ps); return;
        case TK::SemicolonToken: {
          Token u = next(SC::FunctionContext, ps);
          if (!is(u, TK::NewDefinitionToken)) back(ps);
          return;
        }
        default: break;
      }
    } else {
      if (is(t, TK::SemicolonToken)) return;
      if (is(t, TK::CurlyCloseToken) || is(t, TK::EndOfFileToken)) {
        back(ps);
        return;
      }
    }
    error(ctx, t, "end of definition", ps);
    ctx = std::string_view();
  }
}

std::pair<bool, Token> want_optional_dot_dot(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::DotDotToken)) return {true, next(SC::FunctionContext, ps)};
  return {false, std::move(t)};
}

bool want_function_dot_dot(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::DotDotToken)) return true;
  back(ps);
  return false;
}

ImportDeclaration parse_import_item(const Token& t, ParseState& ps) {
  switch (t.kind) {
    case TK::DoubleColonToken: {
      const std::string_view name = wantConstructorName("import type", ps);
      Ident type = ident(name, IC_Type{}, ps);
      auto [flag, u] = want_optional_dot_dot(ps);
      if (is(u, TK::OpenToken)) {
        auto conses = parse_import_item_list(IC_Expression{}, 0, TK::CloseToken, ps);
        return ID_Type{ImportedIdent{type, flag}, Yes(std::move(conses))};
      }
      if (is(u, TK::CurlyOpenToken)) {
        auto fields = parse_import_item_list(IC_Field{type}, 1, TK::CurlyCloseToken, ps);
        return ID_Record{ImportedIdent{type, flag}, Yes(std::move(fields))};
      }
      back(ps);
      return ID_Type{ImportedIdent{type, flag}, Optional<std::vector<ImportedIdent>>()};
    }
    case TK::ClassToken: {
      std::string name = want_identifier(ps);
      Ident cls = ident(name, IC_Class{}, ps);
      auto [flag, u] = want_optional_dot_dot(ps);
      if (is(u, TK::OpenToken)) {
        auto members = parse_import_item_list(IC_Expression{}, 2, TK::CloseToken, ps);
        return ID_Class{ImportedIdent{cls, flag}, Yes(std::move(members))};
      }
      back(ps);
      return ID_Class{ImportedIdent{cls, flag}, Optional<std::vector<ImportedIdent>>()};
    }
    case TK::InstanceToken: {
      std::string name = want_identifier(ps);
      std::vector<TypeP> types;
      TypeP type = nullptr;
      if (trySimpleType(type, ps)) {
        types.push_back(type);
        while (trySimpleType(type, ps)) types.push_back(type);
      } else {
        Token u = next(SC::GeneralContext, ps);
        error("wantList of instance types", u, "instance types", ps);
        types.push_back(type ? type : typeError(ps));
      }
      Ident cls = ident(name, IC_Class{}, ps);
      Ident instance = ident(name, IC_Instance{types}, ps);
      std::vector<TypeContext> context = optionalContext(ps);
      return ID_Instance{ImportedIdent{cls, false}, instance, std::move(types), std::move(context)};
    }
    case TK::IdentToken: {
      Ident f = ident(t.text, IC_Expression{}, ps);
      return ID_Function{ImportedIdent{f, want_function_dot_dot(ps)}};
    }
    default:
      error("from import", t, "imported item", ps);
      return ID_Function{ImportedIdent{ident("dummy", IC_Expression{}, ps), false}};
  }
}

// reader: 0 a constructor name, 1 a field name, 2 any identifier.
std::vector<ImportedIdent> parse_import_item_list(const IdentClass& c, int reader, TK closing, ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::DotDotToken)) {
    want(SC::FunctionContext, "import declaration", closing, ps);
    return {};
  }
  back(ps);
  std::vector<ImportedIdent> items;
  for (;;) {
    std::string name = reader == 0   ? std::string(wantConstructorName("import type (..)", ps))
                       : reader == 1 ? std::string(wantLowerCaseName("import record fields", ps))
                                     : want_identifier(ps);
    Ident id = ident(name, c, ps);
    auto [flag, u] = want_optional_dot_dot(ps);
    items.push_back(ImportedIdent{id, flag});
    if (is(u, TK::CommaToken)) continue;
    if (!is(u, closing)) error("ImportDeclaration", u, toString(Token(closing)), ps);
    return items;
  }
}

// ===========================================================================
// Type definitions

namespace {

// The properties of an abstract type and its attribute: 1 strict, 2 an
// attribute other than "."; "." itself becomes no attribute.
std::pair<TypeAttribute, int32_t> lhs_properties(Annotation a, const TypeAttribute& attr) {
  int32_t props = (a == AN_Strict ? 1 : 0) + (std::holds_alternative<TA_Anonymous>(attr) ? 0 : 2);
  if (std::holds_alternative<TA_Anonymous>(attr)) return {TypeAttribute(TA_None{}), props};
  return {attr, props};
}

bool abstract_attribute_allowed(const TypeAttribute& a) {
  return std::holds_alternative<TA_Anonymous>(a) || std::holds_alternative<TA_Unique>(a) ||
         std::holds_alternative<TA_None>(a);
}

Token basic_type_token_to_ident(const Token& t) {
  switch (t.kind) {
    case TK::IntTypeToken: return textToken(TK::IdentToken, "Int");
    case TK::CharTypeToken: return textToken(TK::IdentToken, "Char");
    case TK::RealTypeToken: return textToken(TK::IdentToken, "Real");
    case TK::BoolTypeToken: return textToken(TK::IdentToken, "Bool");
    case TK::StringTypeToken: return textToken(TK::IdentToken, "String");
    case TK::FileTypeToken: return textToken(TK::IdentToken, "File");
    case TK::WorldTypeToken: return textToken(TK::IdentToken, "World");
    case TK::DynamicTypeToken: return textToken(TK::IdentToken, "Dynamic");
    default: return t;
  }
}

}  // namespace

// Note [The token after a type's variables is passed on]
// The variables of a type's left-hand side end at a token that is no
// variable, mostly the "=" or "::=" of the definition; each variable
// without attribute is known by the token after it, which is not a colon.
// That token used to be peeked at, delivered again for the next variable,
// given back when it was none, peeked at for a context and delivered once
// more for the definition. Now it is delivered once and left in a
// Lookahead for the next variable, the context and the definition, all
// read in the type context. The variables with an attribute, and the ones
// that are not there after an attribute, take the old way with the tokens
// given back. Nothing between is reported, so the stream, the messages and
// their positions are as before.

// The left-hand side of a type definition into the fresh td, its attribute
// parsed in its place (see Note [Attributes set in place]); the annotation
// in front of it. The token after it is left in after, which is empty on
// entry; see Note [The token after a type's variables is passed on].
Annotation parse_type_lhs(const Position& pos, TypeDef<ParsedTypeRhs>& td, Lookahead& after, ParseState& ps) {
  Annotation an = AN_None;
  tryAnnotatedAttribute(an, td.td_attribute, ps);
  td.td_name = ident(wantConstructorName("Type name", ps), IC_Type{}, ps);
  ATypeVar v;
  // See Note [The token after a type's variables is passed on]
  while (tryAttributedTypeVar(v, after, ps)) td.td_args.push_back(v);
  optionalContextInto(td.td_aux, after, ps);
  td.td_mark = -1;
  td.td_arity = static_cast<int32_t>(td.td_args.size());
  setAlternative(td.td_rhs, ConsList{});
  td.td_pos = pos;
  return an;
}

void check_type_lhs(Annotation a, const TypeAttribute& attr, std::string_view name, ParseState& ps) {
  if (a != AN_None) {
    error("type definition", "No annotation, !, in the lhs of type " + std::string(name), ps);
    return;
  }
  if (!std::holds_alternative<TA_None>(attr) && !std::holds_alternative<TA_Unique>(attr))
    error("type definition", "No attribute, " + toString(attr) + ", in the lhs of type " + std::string(name), ps);
}

PDef parse_type_definition(const Position& pos, int32_t context, ParseState& ps) {
  // The definition is parsed into its place in the arena: a type definition
  // is a large record, and there is one for nearly every type of a module.
  PD_TypeFields* fields = ps.ps_arena.make<PD_TypeFields>();
  TypeDef<ParsedTypeRhs>& td = fields->type_def;
  const auto made = [fields, &ps] { return mkDef(PD_Type(PD_Type::MadeInArena{fields}), ps); };
  // See Note [The token after a type's variables is passed on]
  Lookahead after_lhs;
  const Annotation an = parse_type_lhs(pos, td, after_lhs, ps);
  // The name views the hash table's copy, which outlives the parse.
  const std::string_view name = td.td_name.id_name.view();
  Token t = take_next_type_token(after_lhs, ps);
  PDef result = nullptr;
  if (is(t, TK::EqualToken)) {
    check_type_lhs(an, td.td_attribute, name, ps);
    std::vector<ATypeVar> exi = parse_existential_vars(ps);
    Token u = next(SC::GeneralContext, ps);
    if (is(u, TK::CurlyOpenToken)) {
      // See Note [The token after a type is passed on]
      Lookahead after;
      std::vector<ParsedSelector> fields = parse_record_fields(td.td_name, after, ps);
      want_type_token(after, "record type def", TK::CurlyCloseToken, ps);
      Ident cons = ident(std::string("_").append(name), IC_Expression{}, ps);
      // See Note [Attributes set in place]
      setAlternative(td.td_rhs, SelectorList{cons, std::move(exi), false, std::move(fields)});
    } else {
      // parse_type_lhs left an empty ConsList there.
      emptyAlternative<ConsList>(td.td_rhs).constructors = wantConstructorList(std::move(exi), u, ps);
    }
    result = made();
  } else if (is(t, TK::ColonDefinesToken)) {
    check_type_lhs(an, td.td_attribute, name, ps);
    td.td_rhs = TypeSpec{wantAType(ps)};
    result = made();
  } else if (is(t, TK::DefinesColonToken)) {
    if (context & PC_Implementation) {
      error("type RHS", t, "type definition", ps);
      result = mkDef(PD_Erroneous{}, ps);
    } else if (an == AN_Strict) {
      AType type = wantAType(ps);
      error("Type synonym", "No lhs strictness annotation for the type synonym " + std::string(name), ps);
      auto [attr1, props] = lhs_properties(an, td.td_attribute);
      td.td_attribute = attr1;
      td.td_rhs = AbstractTypeSpec{props, type};
      result = made();
    } else {
      auto [attr1, props] = lhs_properties(an, td.td_attribute);
      const bool accepted = abstract_attribute_allowed(attr1);
      AType type = wantAType(ps);
      if (!accepted)
        error("abstract type", "type attribute " + toString(attr1) + " for abstract type " + std::string(name) + " is not",
              ps);
      td.td_attribute = attr1;
      td.td_rhs = AbstractTypeSpec{props, type};
      result = made();
    }
  } else {
    if (context & PC_Implementation) {
      error("type RHS", t, "type definition", ps);
      result = mkDef(PD_Erroneous{}, ps);
    } else {
      back(ps);
      if (abstract_attribute_allowed(td.td_attribute)) {
        auto [attr1, props] = lhs_properties(an, td.td_attribute);
        td.td_attribute = attr1;
        td.td_rhs = EmptyRhs{props};
      } else {
        error("abstract type",
              "type attribute " + toString(td.td_attribute) + " for abstract type " + std::string(name) + " is not", ps);
        td.td_rhs = EmptyRhs{0};
      }
      result = made();
    }
  }
  want_end_of_definition("type definition (6)", ps);
  return result;
}

// The variables after a quantifier keyword ("E." or "A."), up to the ":"
// that ends them; no keyword, no variables. The two quantifiers differ only
// in their keyword and in the words of their messages.
std::vector<ATypeVar> parse_quantified_vars(TK keyword, const char* what, const char* context, ParseState& ps) {
  if (peek(SC::TypeContext, ps) != keyword) return {};
  next(SC::TypeContext, ps);
  std::vector<ATypeVar> vars;
  ATypeVar v;
  if (tryATypeVar(v, ps)) {
    vars.push_back(v);
    while (tryATypeVar(v, ps)) vars.push_back(v);
  } else {
    Token u = next(SC::GeneralContext, ps);
    error("wantList of " + std::string(what), u, what, ps);
    vars.push_back(v);
  }
  want(SC::TypeContext, context, TK::ColonToken, ps);
  return vars;
}

std::vector<ATypeVar> parse_existential_vars(ParseState& ps) {
  return parse_quantified_vars(TK::ExistsToken, "existential quantified variable(s)",
                               "Existential Quantified Variables", ps);
}

// The fields of a record type; the token after the last one is left in
// after, which is empty on entry. See Note [The token after a type is
// passed on].
std::vector<ParsedSelector> parse_record_fields(const Ident& record_type, Lookahead& after, ParseState& ps) {
  ScratchList<ParsedSelector> fields = scratchList<ParsedSelector>(ps);
  for (;;) {
    const std::string_view name = wantLowerCaseName("record field", ps);
    LinePos pos = linePos(ps);
    Ident field = ident(name, IC_Field{record_type}, ps);
    Ident selector = ident(name, IC_Selector{}, ps);
    Ident expr = ident(name, IC_Expression{}, ps);
    want(SC::TypeContext, "record field", TK::DoubleColonToken, ps);
    AType type;
    // See Note [The token after a type is passed on]
    const Annotation an = wantAnnotatedAType(type, after, ps);
    // Made in its place on the scratch stack instead of moved there.
    ParsedSelector& f = fields.emplace_back();
    f.ps_field_ident = field;
    f.ps_selector_ident = selector;
    f.ps_annotation = an;
    moveATypeInto(f.ps_field_type, type);
    f.ps_extra = expr;
    f.ps_pos = std::move(pos);
    const Token t = take_next_type_token(after, ps);
    if (!is(t, TK::CommaToken)) {
      after = Lookahead{true, t};
      return fields.take();
    }
  }
}

std::string_view wantLowerCaseName(std::string_view context, ParseState& ps) {
  Token t = next(SC::GeneralContext, ps);
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) return t.text;
  error(context, t, "lower case ident", ps);
  return "dummy lowercase name";
}

// Note [The token after a constructor's name is passed on]
// A constructor's name is followed by its priority or else by its first
// argument type, or the "|" or end after it; the token read to look for
// the priority is left in a Lookahead for the argument types (see Note
// [The token after argument types is passed on]) instead of being given
// back, both read in the type context. The report of a lower case name,
// made after that token is read, gives it back first, so the messages and
// their positions are as before.

// The name and the priority of a constructor starting with t, just
// delivered; the token after them is left in after, which is empty on
// entry. See Note [The token after a constructor's name is passed on].
void parse_constructor_name(const Token& t, Ident& name, Priority& prio, Position& pos, Lookahead& after,
                            ParseState& ps) {
  if (is(t, TK::IdentToken)) {
    name = ident(t.text, IC_Expression{}, ps);
    pos = linePos(ps);
    Token u = next(SC::TypeContext, ps);
    prio = optionalConstructorPriority(u, false, after);
    if (is_lower_case_name(t.text)) {
      give_back(after, ps);
      error("Algebraic type: constructor definitions", t, "constructor name", ps);
    }
    return;
  }
  if (is(t, TK::OpenToken)) {
    const std::string_view n = wantConstructorName("infix constructor", ps);
    pos = linePos(ps);
    name = ident(n, IC_Expression{}, ps);
    want(SC::TypeContext, "type: constructor and prio", TK::CloseToken, ps);
    Token u = next(SC::TypeContext, ps);
    prio = optionalConstructorPriority(u, true, after);
    return;
  }
  if (is(t, TK::DotToken)) {
    Token u = next(SC::GeneralContext, ps);
    if (is(u, TK::IdentToken) && !u.text.empty() && starts_with_special_char(u.text)) {
      parse_constructor_name(textToken(TK::IdentToken, ps.ps_arena.name("." + std::string(u.text)).view()), name, prio,
                             pos, after, ps);
      return;
    }
    back(ps);
    error("Algebraic type: constructor list", t, "constructor name", ps);
  } else {
    error("Algebraic type: constructor list", t, "constructor name", ps);
  }
  name = dummyIdent();
  prio = NoPrio{};
  pos = NoPos{};
}

std::vector<ParsedConstructor> wantConstructorList(std::vector<ATypeVar> exi_vars, Token t, ParseState& ps) {
  ScratchList<ParsedConstructor> conses = scratchList<ParsedConstructor>(ps);
  for (;;) {
    Token first = basic_type_token_to_ident(t);
    Ident name;
    Priority prio;
    Position pos;
    // See Note [The token after a constructor's name is passed on]
    Lookahead after;
    parse_constructor_name(first, name, prio, pos, after, ps);
    ScratchList<SAType> args = scratchList<SAType>(ps);
    SAType a;
    // See Note [The token after argument types is passed on]
    while (trySAType(a, after, ps)) args.push_back(std::move(a));
    // Made in its place on the scratch stack instead of moved there.
    ParsedConstructor& pc = conses.emplace_back();
    pc.pc_cons_name = name;
    pc.pc_cons_arity = static_cast<int32_t>(args.size());
    pc.pc_exi_vars = std::move(exi_vars);
    pc.pc_arg_types.resize(args.size());
    for (size_t i = 0; i < args.size(); ++i) moveATypeInto(pc.pc_arg_types[i], args[i].s_type);
    pc.pc_args_strictness = satypesToStrictness(args);
    pc.pc_cons_prio = prio;
    pc.pc_cons_pos = pos;
    if (!is(take_next_type_token(after, ps), TK::BarToken)) {
      back(ps);
      return conses.take();
    }
    exi_vars = parse_existential_vars(ps);
    t = next(SC::GeneralContext, ps);
  }
}

// The priority t gives, or the default one, t then being left in after;
// see Note [The token after a constructor's name is passed on].
Priority optionalConstructorPriority(const Token& t, bool infix, Lookahead& after) {
  if (is(t, TK::PriorityToken)) return t.priority;
  after = Lookahead{true, t};
  return infix ? Priority(Prio{Assoc::LeftAssoc, 9}) : Priority(NoPrio{});
}

Priority optionalConstructorPriority(const Token& t, bool infix, ParseState& ps) {
  Lookahead after;
  const Priority prio = optionalConstructorPriority(t, infix, after);
  give_back(after, ps);
  return prio;
}

// ===========================================================================
// Class and instance declarations

bool tryClassVariable(ClassVariable& v, ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::DotToken)) {
    v = ClassVariable{true, wantTypeVar(ps)};
    return true;
  }
  TypeVar tv;
  if (!tryTypeVarToken(t, tv, ps)) return false;
  v = ClassVariable{false, tv};
  return true;
}

InstanceHead wantInstanceTypes(ParseState& ps) {
  InstanceHead head;
  TypeP type = nullptr;
  if (trySimpleType(type, ps)) {
    head.types.push_back(type);
    while (trySimpleType(type, ps)) head.types.push_back(type);
  } else {
    Token u = next(SC::GeneralContext, ps);
    error("wantList of instance types", u, "instance types", ps);
    head.types.push_back(type ? type : typeError(ps));
  }
  head.context = optionalContext(ps);
  return head;
}

bool class_member_block_follows(Token t, ParseState& ps) {
  if (is(t, TK::SemicolonToken)) t = next(SC::TypeContext, ps);
  if (is(t, TK::WhereToken)) {
    const bool layout = useLayout(ps);
    Token u = next(SC::TypeContext, ps);
    if (is(u, TK::CurlyOpenToken)) {
      if (layout) error("class definition", "No { in layout mode", ps);
    } else {
      back(ps);
    }
    return true;
  }
  if (is(t, TK::CurlyOpenToken)) {
    if (useLayout(ps)) error("class definition", t, "in layout mode the keyword where is", ps);
    return true;
  }
  return false;
}

PDef parse_class(const Position& pos, int32_t context, ParseState& ps) {
  // The class name: a plain identifier, or an operator in parentheses with
  // an optional priority.
  bool plain = true;
  std::string name;
  Priority prio = NoPrio{};
  {
    Token t = next(SC::GeneralContext, ps);
    if (is(t, TK::IdentToken)) {
      name = t.text;
    } else if (is(t, TK::OpenToken)) {
      name = want_identifier(ps);
      want(SC::GeneralContext, "class definition", TK::CloseToken, ps);
      Token u = next(SC::FunctionContext, ps);
      prio = optionalConstructorPriority(u, true, ps);
      plain = false;
    } else {
      error("Class Definition", t, "<identifier>", ps);
    }
  }
  std::vector<ClassVariable> vars;
  ClassVariable v;
  if (tryClassVariable(v, ps)) {
    vars.push_back(v);
    while (tryClassVariable(v, ps)) vars.push_back(v);
  } else {
    Token u = next(SC::GeneralContext, ps);
    error("wantList of class variable(s)", u, "class variable(s)", ps);
    vars.push_back(ClassVariable{false, TypeVar{dummyIdent(), {}}});
  }
  std::vector<TypeContext> class_context = optionalContext(ps);
  std::vector<TypeVar> class_vars;
  int32_t cons_vars = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    class_vars.push_back(vars[i].variable);
    if (vars[i].dotted && i < 32) cons_vars |= static_cast<int32_t>(1u << i);
  }
  const int32_t arity = static_cast<int32_t>(vars.size());
  auto make_class_def = [&](const Ident& class_ident) {
    return ClassDef{class_ident,   arity,     class_vars,
                    class_context, {},        DefinedSymbol{ps.ps_arena.ident(class_ident.id_name.view()), 0, -1},
                    pos,           cons_vars, {}};
  };
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::DoubleColonToken)) {
    // A class with a single member named like the class.
    SymbolType st = parse_symbol_type(ps);
    Ident member = ident(name, IC_Expression{}, ps);
    Ident class_ident = ident(name, IC_Class{}, ps);
    want_end_of_definition("overloaded function", ps);
    std::vector<PDef> members{
        mkDef(PD_TypeSpec(ps.ps_arena, {pos, member, prio, Yes(std::move(st)), Specials(SP_None{})}), ps)};
    return mkDef(PD_Class(ps.ps_arena, {make_class_def(class_ident), std::move(members)}), ps);
  }
  if (!plain) {
    error("Class Definition", t, "<class definition>", ps);
    return mkDef(PD_Erroneous{}, ps);
  }
  if (class_member_block_follows(t, ps)) {
    Ident class_ident = ident(name, IC_Class{}, ps);
    std::vector<PDef> members = parse_definition_list((context | PC_ClassMembers) & ~PC_Global, ps);
    want_end_of_group("class", ps);
    return mkDef(PD_Class(ps.ps_arena, {make_class_def(class_ident), std::move(members)}), ps);
  }
  if (!class_context.empty()) {
    error("Class Definition", t, "<class definition>: contexts", ps);
    return mkDef(PD_Erroneous{}, ps);
  }
  back(ps);
  Ident class_ident = ident(name, IC_Class{}, ps);
  want_end_of_definition("class definition", ps);
  return mkDef(PD_Class(ps.ps_arena, {make_class_def(class_ident), {}}), ps);
}

PDef parse_instance(const Position& pos, int32_t context, ParseState& ps) {
  std::string name = want_identifier(ps);
  Ident class_ident = ident(name, IC_Class{}, ps);
  InstanceHead head = wantInstanceTypes(ps);
  Ident instance_ident = ident(name, IC_Instance{head.types}, ps);
  Token t = next(SC::TypeContext, ps);
  if (context & PC_Implementation) {
    parse_instance_body(t, ps);
    std::vector<PDef> members = parse_definition_list((context | PC_ClassMembers) & ~PC_Global, ps);
    want_end_of_group("instance", ps);
    return mkDef(
        PD_Instance(ps.ps_arena, {ParsedInstanceAndMembers{class_ident, instance_ident, std::move(head.types),
                                                           std::move(head.context), pos, std::move(members),
                                                           Specials(SP_None{})}}),
        ps);
  }
  if (is(t, TK::CommaToken)) {
    std::vector<ParsedInstanceAndMembers> instances;
    instances.push_back(ParsedInstanceAndMembers{
        class_ident, instance_ident, std::move(head.types), std::move(head.context), pos, {}, Specials(SP_None{})});
    for (;;) {
      InstanceHead more = wantInstanceTypes(ps);
      Ident more_ident = ident(name, IC_Instance{more.types}, ps);
      instances.push_back(ParsedInstanceAndMembers{
          class_ident, more_ident, std::move(more.types), std::move(more.context), pos, {}, Specials(SP_None{})});
      // The token after the last head ends the declaration unexamined.
      Token u = next(SC::TypeContext, ps);
      if (!is(u, TK::CommaToken)) break;
    }
    return mkDef(PD_Instances{std::move(instances)}, ps);
  }
  back(ps);
  Specials specials = parse_special_statement(ps);
  want_end_of_definition("instance declaration", ps);
  return mkDef(
      PD_Instance(ps.ps_arena, {ParsedInstanceAndMembers{class_ident, instance_ident, std::move(head.types),
                                                         std::move(head.context), pos, {}, std::move(specials)}}),
      ps);
}

void parse_instance_body(Token t, ParseState& ps) {
  if (is(t, TK::SemicolonToken)) t = next(SC::TypeContext, ps);
  if (is(t, TK::WhereToken)) {
    want_begin_group("instance declaration", ps);
    return;
  }
  if (is(t, TK::CurlyOpenToken)) {
    if (useLayout(ps)) error("instance declaration", t, "where", ps);
    return;
  }
  error("instance declaration", t, useLayout(ps) ? "where" : "where or {", ps);
}

void want_begin_group(std::string_view context, ParseState& ps) {
  if (useLayout(ps)) return;
  Token t = next(SC::FunctionContext, ps);
  if (!is(t, TK::CurlyOpenToken)) error(context, t, "begin group without layout, {,", ps);
}

void want_end_of_group(std::string_view context, ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::EndOfFileToken)) {
    back(ps);
    return;
  }
  if (useLayout(ps)) {
    if (is(t, TK::EndGroupToken)) return;
    if (is(t, TK::InToken)) {
      back(ps);
      return;
    }
    error(context, t, "end of group with layout", ps);
    return;
  }
  if (is(t, TK::CurlyCloseToken)) {
    Token u = next(SC::FunctionContext, ps);
    if (!is(u, TK::SemicolonToken)) back(ps);
    return;
  }
  error(context, t, "end of group without layout, },", ps);
}

// ===========================================================================
// Type expressions

namespace {
// Predefined identifier indices of the type constructors.
constexpr int32_t kList = PD_ListType, kStrictList = PD_StrictListType, kUnboxedList = PD_UnboxedListType,
                  kTailStrictList = PD_TailStrictListType, kStrictTailStrictList = PD_StrictTailStrictListType,
                  kUnboxedTailStrictList = PD_UnboxedTailStrictListType, kArray = PD_LazyArrayType,
                  kStrictArray = PD_StrictArrayType, kUnboxedArray = PD_UnboxedArrayType;
}  // namespace

bool trySimpleType(TypeP& t, ParseState& ps) { return trySimpleTypeOfPlainToken(next(SC::TypeContext, ps), t, ps); }

// trySimpleType of the token first, just delivered.
bool trySimpleTypeOfPlainToken(const Token& first, TypeP& t, ParseState& ps) {
  TypeAttribute a;
  bool found = trySimpleTypeOfToken(first, a, t, ps);
  if (!std::holds_alternative<TA_None>(a)) {
    error("simple type", "type instead of type attribute " + toString(a), ps);
    return false;
  }
  return found;
}

// The kinds of first token that trySimpleTypeOfToken does not give back at
// once. See Note [The token after a symbol type's result is passed on].
constexpr bool starts_simple_type(TK kind) {
  switch (kind) {
    case TK::IdentToken:
    case TK::SquareOpenToken:
    case TK::OpenToken:
    case TK::CurlyOpenToken:
    case TK::StringTypeToken:
    case TK::IntTypeToken:
    case TK::CharTypeToken:
    case TK::BoolTypeToken:
    case TK::RealTypeToken:
    case TK::DynamicTypeToken:
    case TK::FileTypeToken:
    case TK::WorldTypeToken: return true;
    default: return false;
  }
}

// trySimpleType, leaving the next token in after when it starts no simple
// type; after is empty on entry. See Note [The token after a symbol type's
// result is passed on].
bool trySimpleTypeBefore(Lookahead& after, TypeP& t, ParseState& ps) {
  const Token first = next(SC::TypeContext, ps);
  if (!starts_simple_type(first.kind)) {
    t = typeError(ps);
    after = Lookahead{true, first};
    return false;
  }
  return trySimpleTypeOfPlainToken(first, t, ps);
}

bool trySimpleTypeOfToken(const Token& t, TypeAttribute& a, TypeP& type, ParseState& ps) {
  switch (t.kind) {
    case TK::IdentToken:
      if (is_lower_case_name(t.text)) {
        type = typeVariableFromName(t.text, ps);
        adjustTypeVarAttribute(type, a, ps);
        return true;
      } else {
        type = typeConstructor(ident(t.text, IC_Type{}, ps), ps);
        return true;
      }
    case TK::SquareOpenToken: return parseListType(type, ps);
    case TK::OpenToken: return parseParenthesisedType(a, type, ps);
    case TK::CurlyOpenToken: type = parseArrayType(ps); return true;
    case TK::StringTypeToken: type = typeConstructor(predef(PD_StringType, ps), ps); return true;
    case TK::IntTypeToken: type = basicType<BT_Int>(ps); return true;
    case TK::CharTypeToken: type = basicType<BT_Char>(ps); return true;
    case TK::BoolTypeToken: type = basicType<BT_Bool>(ps); return true;
    case TK::RealTypeToken: type = basicType<BT_Real>(ps); return true;
    case TK::DynamicTypeToken: type = basicType<BT_Dynamic>(ps); return true;
    case TK::FileTypeToken: type = basicType<BT_File>(ps); return true;
    case TK::WorldTypeToken: type = basicType<BT_World>(ps); return true;
    default:
      back(ps);
      type = typeError(ps);
      return false;
  }
}

// Note [List and array types are shared values]
// A list or array type is a type constructor applied to its element, like
// any other (see Note [One node per type value]): without an element it is
// the constructor's shared node, and with a plain one the application made
// last of that constructor to that element, so that the [Int] of every
// type specification is one node instead of a node and a vector each.

inline TypeP typeApplication(TypeP head, const TA& ta, ScratchList<AType>& args, ParseState& ps);

// The list or array type constructor of the predefined index, applied to
// element when there is one; the element is taken. See Note [List and
// array types are shared values].
TypeP listOrArrayType(int index, AType* element, ParseState& ps) {
  const TypeP head = typeConstructor(predef(index, ps), ps);
  if (element == nullptr) return head;
  ScratchList<AType> args = scratchList<AType>(ps);
  args.push_back(std::move(*element));
  return typeApplication(head, std::get<TA>(*head), args, ps);
}

bool parseListType(TypeP& type, ParseState& ps) {
  DepthGuard guard(ps);
  type = typeError(ps);
  if (guard.tooDeep()) return false;
  Token t = next(SC::TypeContext, ps);
  enum { None, Strict, Unboxed } head = None;
  if (is(t, TK::ExclamationToken)) {
    head = Strict;
    t = next(SC::TypeContext, ps);
  } else if (is(t, TK::HashToken)) {
    head = Unboxed;
    t = next(SC::TypeContext, ps);
  }
  // See Note [List and array types are shared values]
  auto symbol = [&](int index, AType* element) { return listOrArrayType(index, element, ps); };
  const int lazy_index = head == Strict ? kStrictList : head == Unboxed ? kUnboxedList : kList;
  const int tail_index = head == Strict    ? kStrictTailStrictList
                         : head == Unboxed ? kUnboxedTailStrictList
                                           : kTailStrictList;
  if (is(t, TK::SquareCloseToken)) {
    if (head == Strict) {
      type = symbol(is_tail_strict_exclamation(ps) ? kTailStrictList : kStrictList, nullptr);
    } else {
      type = symbol(lazy_index, nullptr);
    }
    return true;
  }
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::TypeContext, ps);
    if (is(u, TK::SquareCloseToken)) {
      type = symbol(tail_index, nullptr);
      return true;
    }
    error("List type", u, "]", ps);
    return false;
  }
  // See Note [The token after a type is passed on]
  Lookahead after;
  AType element;
  wantBracketedTypeFrom(t, false, element, after, ps);
  Token u = take_next_type_token(after, ps);
  if (is(u, TK::SquareCloseToken)) {
    type = symbol(lazy_index, &element);
    return true;
  }
  if (is(u, TK::ExclamationToken)) {
    Token w = next(SC::TypeContext, ps);
    if (is(w, TK::SquareCloseToken)) {
      type = symbol(tail_index, &element);
      return true;
    }
    error("List type", w, "]", ps);
    return false;
  }
  error("List type", u, "]", ps);
  return false;
}

bool parseParenthesisedType(TypeAttribute& a, TypeP& type, ParseState& ps) {
  DepthGuard guard(ps);
  type = typeError(ps);
  if (guard.tooDeep()) return false;
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::CommaToken)) {
    int arity = 2;
    for (;;) {
      Token u = next(SC::TypeContext, ps);
      if (is(u, TK::CommaToken)) {
        ++arity;
        continue;
      }
      if (!is(u, TK::CloseToken)) error("tuple type", u, ")", ps);
      break;
    }
    type = typeConstructor(predef(std::min(tupleTypeIndex(arity), tupleTypeIndex(32)), ps), ps);
    return true;
  }
  if (is(t, TK::ArrowToken)) {
    Token u = next(SC::TypeContext, ps);
    if (is(u, TK::CloseToken)) {
      type = mkType(TArrow{}, ps);
      return true;
    }
    error("arrow type", u, ")", ps);
    return false;
  }
  AType component;
  // See Note [The token after a type is passed on]
  Lookahead after;
  const AnnotWithPosition an = wantBracketedTypeFrom(t, true, component, after, ps);
  Token u = take_next_type_token(after, ps);
  if (is(u, TK::CloseToken)) {
    combineAttributes(a, std::move(component.at_attribute), component.at_type, ps);
    warn_strictness_ignored(an, ps);
    type = component.at_type;
    return true;
  }
  if (is(u, TK::CommaToken)) {
    ScratchList<SAType> components = scratchList<SAType>(ps);
    components.push_back(
        SAType{std::holds_alternative<StrictAnnotWithPosition>(an) ? AN_Strict : AN_None, std::move(component)});
    wantSATypeList(components, after, ps);
    want_type_token(after, "tuple type", TK::CloseToken, ps);
    const int arity = static_cast<int>(components.size());
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = predef(std::min(tupleTypeIndex(arity), tupleTypeIndex(32)), ps);
    symb.type_arity = arity;
    std::vector<AType> args;
    args.reserve(components.size());
    for (const SAType& s : components) args.push_back(s.s_type);
    type = mkType(TAS{symb, std::move(args), satypesToStrictness(components)}, ps);
    return true;
  }
  error("Simple type", u, "')' or ','", ps);
  a = std::move(component.at_attribute);
  type = component.at_type;
  return false;
}

TypeP parseArrayType(ParseState& ps) {
  DepthGuard guard(ps);
  if (guard.tooDeep()) return typeError(ps);
  // See Note [List and array types are shared values]
  auto symbol = [&](int index, AType* element) { return listOrArrayType(index, element, ps); };
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::CurlyCloseToken)) return symbol(kArray, nullptr);
  if (is(t, TK::HashToken) || is(t, TK::ExclamationToken)) {
    const bool unboxed = is(t, TK::HashToken);
    Token u = next(SC::TypeContext, ps);
    if (is(u, TK::CurlyCloseToken)) return symbol(unboxed ? kUnboxedArray : kStrictArray, nullptr);
    // See Note [The token after a type is passed on]
    Lookahead after;
    AType element;
    wantBracketedTypeFrom(u, false, element, after, ps);
    want_type_token(after, unboxed ? "unboxed array type" : "strict array type", TK::CurlyCloseToken, ps);
    return symbol(unboxed ? kUnboxedArray : kStrictArray, &element);
  }
  Lookahead after;
  AType element;
  wantBracketedTypeFrom(t, false, element, after, ps);
  want_type_token(after, "lazy array type", TK::CurlyCloseToken, ps);
  return symbol(kArray, &element);
}

// The attribute and the simple type starting with first, just delivered,
// are parsed into t; see Note [Attributes set in place]. The token after a
// type variable may be left in after, which is empty on entry; see Note [The
// token after a type variable is passed on].
bool tryAttributedSimpleTypeOfToken(const Token& first, AType& t, Lookahead& after, ParseState& ps) {
  setAlternative(t.at_attribute, TA_None{});
  // See Note [A simple type's first token is passed on]
  if (!is(first, TK::ExclamationToken)) return tryAttributeAndSimpleType(first, t.at_attribute, t.at_type, after, ps);
  tryAttributeIgnoringStrictnessOfToken(first, t.at_attribute, ps);
  t.at_type = typeError(ps);
  return trySimpleTypeWithAttribute(t.at_attribute, t.at_type, ps);
}

// Note [The token after a type's simple types is passed on]
// A type is a sequence of simple types, maybe followed by an arrow and the
// result type. The sequence ends at a token that starts no simple type;
// trySimpleTypeOfToken used to give it back, and the type then peeked at it
// for the arrow. Now the sequence looks at the kind of that token itself,
// keeps the token and hands it on, and the type takes it as the arrow or
// gives it back. starts_attributed_simple_type must list exactly the kinds
// of first token that tryAttributedSimpleTypeOfToken does not give back at
// once; nothing between the delivery and the give-back reports anything, so
// the stream, the messages and their positions are as before.

// See Note [The token after a type's simple types is passed on]
constexpr bool starts_attributed_simple_type(TK kind) {
  switch (kind) {
    case TK::ExclamationToken:
    case TK::DotToken:
    case TK::AsteriskToken: return true;
    default: return starts_simple_type(kind);
  }
}

// A sequence of simple types, with the first one apart: most types are a
// single simple type, which then needs no list at all, and the rest become
// the arguments of a type application as they are. The token that ended
// the sequence is left in after when it was delivered and starts no simple
// type; see Note [The token after a type's simple types is passed on].
bool parseAttributedSimpleTypes(AType& head, ScratchList<AType>& rest, Lookahead& after, ParseState& ps) {
  // See Note [The first token of a bracketed type is passed on]
  if (!tryAttributedSimpleTypeOfToken(take_next_type_token(after, ps), head, after, ps)) return false;
  for (;;) {
    // See Note [The token after a type variable is passed on]
    const Token first = take_next_type_token(after, ps);
    if (!starts_attributed_simple_type(first.kind)) {
      after = Lookahead{true, first};
      return true;
    }
    AType t;
    if (!tryAttributedSimpleTypeOfToken(first, t, after, ps)) return true;
    rest.push_back(std::move(t));
  }
}

// Note [The token after a type is passed on]
// A type ends at the token after its last simple type, already delivered
// to find that end (see Note [The token after a type's simple types is
// passed on]), and most types stand where the construct around reads that
// token next: the ")" or "," of a parenthesised type, the "]" of a list
// type, the "}" of an array type, the "," after a record field. So the type
// leaves it in a Lookahead for that construct instead of giving it back to
// be delivered again, and the callers that read on in another way take the
// overloads that give it back. A type's tokens are read in the type
// context, and so is every token taken from that Lookahead. The one report
// between the end of the type and its reader, a type application that is
// no type, is written with the token given back, where it always was; the
// rest reports nothing and reads no position, so the messages, positions
// and skipping mode are as before.

// The type into result, whose first simple type is parsed in its place: a
// type is most often a single simple type, which then is the result as it
// was read. See Note [Attributes set in place]. The type starts with the
// token in after when there is one there (see Note [The first token of a
// bracketed type is passed on]), and the token after it is left in after.
// The variables of a quantifier read before it are in quantified, which is
// null for none and taken; read_quantifier reads one here instead.
bool parseATypeBody(std::vector<ATypeVar>* quantified, bool read_quantifier, AType& result, Lookahead& after,
                   ParseState& ps) {
  DepthGuard guard(ps);
  setAlternative(result.at_attribute, TA_None{});
  result.at_type = typeError(ps);
  if (guard.tooDeep()) return false;
  // The variables read here, which nearly every type has none of, so that
  // most types make no vector for them at all. See Note [The first token
  // after a missing quantifier is passed on].
  std::optional<std::vector<ATypeVar>> read;
  if (read_quantifier && (after.delivered || startsUniversalQuantifier(after, ps))) {
    read.emplace(tryUniversalQuantifier(ps));
  }
  std::vector<ATypeVar>* const q = quantified != nullptr ? quantified : read ? &*read : nullptr;
  const auto quantifies = [q] { return q != nullptr && !q->empty(); };
  ScratchList<AType> rest = scratchList<AType>(ps);
  if (!parseAttributedSimpleTypes(result, rest, after, ps)) {
    setAlternative(result.at_attribute, TA_None{});
    result.at_type = typeError(ps);
    if (!quantifies()) return false;
    Token t = next(SC::TypeContext, ps);
    back(ps);
    error("annotated type", t, "type", ps);
    result.at_type = mkType(TFA{std::move(*q), typeError(ps)}, ps);
    return false;
  }
  // See Note [The token after a type's simple types is passed on]
  const bool arrow = after.delivered ? is(after.token, TK::ArrowToken) : peek(SC::TypeContext, ps) == TK::ArrowToken;
  if (arrow) {
    if (!after.delivered) next(SC::TypeContext, ps);
    after.delivered = false;
    AType res = wantAType(after, ps);
    result.at_type = make_curry_type(result, rest, res, ps);
    setAlternative(result.at_attribute, TA_None{});
  } else {
    // See Note [The token after a type is passed on]
    if (!rest.empty() && !isTypeApplication(result.at_type, rest.size())) give_back(after, ps);
    convertAAType(result, rest, ps);
  }
  if (quantifies()) result.at_type = mkType(TFA{std::move(*q), result.at_type}, ps);
  return true;
}

// Note [The first token of a bracketed type is passed on]
// A list, array or parenthesised type reads the token after its opening
// bracket to look for the forms without a type inside ("[]", "{!}", "(,)",
// "(->)" and the like). When it is none of these, that token nearly always
// is the first of the type inside, without a quantifier or a strictness
// mark in front; it is then handed on in a Lookahead as the type's first
// token, instead of being given back to be delivered again after a peek for
// the quantifier and a look for the mark. Nothing is reported between
// (the nesting error of the type inside would be, so a type that nests too
// deeply still gives the token back first), so the stream, the messages and
// their positions are as before.

// The type into result, without a quantifier, starting with first, just
// delivered; the token after it is left in after. When first may start a
// quantifier or a strictness mark, or the type inside nests too deeply, it
// is given back and the type read as wantAnnotatedATypeWithPosition does.
// See Note [The first token of a bracketed type is passed on].
AnnotWithPosition wantBracketedTypeFrom(const Token& first, bool annotated, AType& result, Lookahead& after,
                                        ParseState& ps) {
  if (is(first, TK::ForAllToken) || is(first, TK::ExclamationToken) || ps.ps_nesting >= kMaxParseNesting) {
    back(ps);
    if (annotated) return wantAnnotatedATypeWithPosition(result, after, ps);
    wantATypeInto(result, after, ps);
    return AnnotWithPosition{};
  }
  after = Lookahead{true, first};
  if (!parseATypeBody(nullptr, false, result, after, ps)) {
    Token u = take_next_type_token(after, ps);
    error("atype", u, "attributed and annotated type", ps);
  }
  return AnnotWithPosition{};
}

// The type into result; the token after it is left in after. See Note [The
// token after a type is passed on].
void wantATypeInto(AType& result, Lookahead& after, ParseState& ps) {
  if (!parseATypeBody(nullptr, true, result, after, ps)) {
    Token u = take_next_type_token(after, ps);
    error("atype", u, "attributed and annotated type", ps);
  }
}

void wantATypeInto(AType& result, ParseState& ps) {
  Lookahead after;
  wantATypeInto(result, after, ps);
  give_back(after, ps);
}

AType wantAType(Lookahead& after, ParseState& ps) {
  AType result;
  wantATypeInto(result, after, ps);
  return result;
}

AType wantAType(ParseState& ps) {
  AType result;
  wantATypeInto(result, ps);
  return result;
}

// The type into type; the annotation in front of it. The token after the
// type is left in after; see Note [The token after a type is passed on].
Annotation wantAnnotatedAType(AType& type, Lookahead& after, ParseState& ps) {
  std::vector<ATypeVar> q;
  Annotation an = AN_None;
  // See Note [The first token of an annotated type is passed on]
  if (ps.ps_nesting >= kMaxParseNesting) {
    q = tryUniversalQuantifier(ps);
    tryStrictAnnotation(an, ps);
  } else {
    if (startsUniversalQuantifier(after, ps)) q = tryUniversalQuantifier(ps);
    tryStrictAnnotationBefore(an, after, ps);
  }
  if (!parseATypeBody(&q, false, type, after, ps)) {
    Token u = take_next_type_token(after, ps);
    error("atype", u, "attributed and annotated type", ps);
  }
  return an;
}

AnnotWithPosition wantAnnotatedATypeWithPosition(AType& type, Lookahead& after, ParseState& ps) {
  std::vector<ATypeVar> q = tryUniversalQuantifier(ps);
  AnnotWithPosition an;
  tryStrictAnnotWithPosition(an, ps);
  if (!parseATypeBody(&q, false, type, after, ps)) {
    Token u = take_next_type_token(after, ps);
    error("atype", u, "attributed and annotated type", ps);
  }
  return an;
}

// The annotated types separated by commas, pushed onto list; the token
// after the last one is left in after. See Note [The token after a type is
// passed on].
void wantSATypeList(ScratchList<SAType>& list, Lookahead& after, ParseState& ps) {
  for (;;) {
    SAType s;
    s.s_annotation = wantAnnotatedAType(s.s_type, after, ps);
    list.push_back(std::move(s));
    const Token u = take_next_type_token(after, ps);
    if (!is(u, TK::CommaToken)) {
      after = Lookahead{true, u};
      return;
    }
  }
}

StrictnessList satypesToStrictness(const ScratchList<SAType>& l) {
  return strictness_of(l.size(), [&l](size_t i) { return l[i].s_annotation == AN_Strict; });
}

// The arguments head, rest... curried in front of result.
TypeP make_curry_type(const AType& head, const ScratchList<AType>& rest, const AType& result, ParseState& ps) {
  // Built from the last argument back, so that long argument lists cost no
  // stack.
  AType res = result;
  for (size_t i = rest.size(); i-- > 0;) res = AType{TypeAttribute(TA_None{}), mkType(TFun{rest[i], res}, ps)};
  return mkType(TFun{head, res}, ps);
}

// The simple types head, rest... as one type, in the place of head: head
// applied to the rest.
void convertAAType(AType& head, ScratchList<AType>& rest, ParseState& ps) {
  if (rest.empty()) {
    adjustTypeVarAttribute(head.at_type, head.at_attribute, ps);
    return;
  }
  TypeP applied = makeTypeApplication(head.at_type, rest, ps);
  const auto* var = std::get_if<TA_Var>(&head.at_attribute);
  const auto* tv = std::get_if<TV>(head.at_type);
  if (var && tv && var->av_name.id_name.view() == tv->tv_name.id_name.view())
    setAlternative(head.at_attribute, TA_Anonymous{});
  else
    adjustTypeVarAttribute(head.at_type, head.at_attribute, ps);
  head.at_type = applied;
}

// The type constructor head (the node of ta, without arguments) applied to
// the arguments, which are left empty. See Note [One node per type value]
// Made in its callers' frames: it is on the way of every type application.
[[gnu::always_inline]] inline TypeP typeApplication(TypeP head, const TA& ta, ScratchList<AType>& args,
                                                    ParseState& ps) {
  const std::span<const AType> parts(args.begin(), args.size());
  const bool plain =
      std::all_of(parts.begin(), parts.end(), [](const AType& a) { return std::holds_alternative<TA_None>(a.at_attribute); });
  if (plain) {
    if (TypeP known = ps.ps_type_nodes.applications.find(head, parts)) {
      args.clear();
      return known;
    }
  }
  TypeSymbIdent symb = ta.type_symb;
  symb.type_arity = static_cast<int32_t>(args.size());
  TypeP node = mkType(TA{symb, args.take()}, ps);
  if (plain) ps.ps_type_nodes.applications.add(head, node);
  return node;
}

// Whether head applied to arity arguments is a type; makeTypeApplication
// reports the others.
bool isTypeApplication(TypeP head, size_t arity) {
  if (const auto* ta = std::get_if<TA>(head)) return ta->type_args.empty();
  if (std::holds_alternative<TV>(*head)) return true;
  if (std::holds_alternative<TArrow>(*head)) return arity == 1 || arity == 2;
  if (std::holds_alternative<TArrow1>(*head)) return arity == 1;
  return false;
}

TypeP makeTypeApplication(TypeP head, ScratchList<AType>& args, ParseState& ps) {
  if (!isTypeApplication(head, args.size())) {
    error("Type", "ordinary type variable", ps);
    return typeError(ps);
  }
  if (const auto* ta = std::get_if<TA>(head)) return typeApplication(head, *ta, args, ps);
  if (const auto* tv = std::get_if<TV>(head)) return mkType(TConsVarApp{ConsVariable(CV{*tv}), args.take()}, ps);
  if (const auto* ta1 = std::get_if<TArrow1>(head)) return mkType(TFun{AType(*ta1), args[0]}, ps);
  // An arrow in front of one or two types.
  if (args.size() == 2) return mkType(TFun{args[0], args[1]}, ps);
  return mkType(TArrow1{args[0]}, ps);
}

TypeP typeVariableFromName(std::string_view name, ParseState& ps) {
  if (!name.empty() && name.back() == '^')
    return mkType(GTV{TypeVar{ident(name.substr(0, name.size() - 1), IC_Type{}, ps), {}}}, ps);
  return typeVariable(ident(name, IC_Type{}, ps), ps);
}

// ===========================================================================
// Attributes, annotations, quantified variables and kinds

bool tryAttribute(const Token& t, TypeAttribute& a, ParseState& ps) {
  if (is(t, TK::DotToken)) {
    setAlternative(a, TA_Anonymous{});
    return true;
  }
  if (is(t, TK::AsteriskToken)) {
    setAlternative(a, TA_Unique{});
    return true;
  }
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    Token u = next(SC::TypeContext, ps);
    if (is(u, TK::ColonToken)) {
      setAlternative(a, TA_Var{AttributeVar{ident(t.text, IC_TypeAttr{}, ps), {}}});
      return true;
    }
    back(ps);
    back(ps);
    setAlternative(a, TA_None{});
    return false;
  }
  back(ps);
  setAlternative(a, TA_None{});
  return false;
}

bool tryAttributeIgnoringStrictness(TypeAttribute& a, ParseState& ps) {
  return tryAttributeIgnoringStrictnessOfToken(next(SC::TypeContext, ps), a, ps);
}

// After a "!" just delivered: whether it is a strictness mark, with the
// token after it in u. "!]" ends a strict list instead, and both are given
// back.
bool strictMarkFollows(Token& u, ParseState& ps) {
  u = next(SC::TypeContext, ps);
  if (!is(u, TK::SquareCloseToken)) return true;
  back(ps);
  back(ps);
  return false;
}

bool tryAttributeIgnoringStrictnessOfToken(const Token& t, TypeAttribute& a, ParseState& ps) {
  if (is(t, TK::ExclamationToken)) {
    Token u;
    if (!strictMarkFollows(u, ps)) {
      setAlternative(a, TA_None{});
      return false;
    }
    tryAttribute(u, a, ps);
    warning("", "! ignored", ps);
    return true;
  }
  return tryAttribute(t, a, ps);
}

// Note [A simple type's first token is passed on]
// Most simple types carry no attribute, so the token read to look for one is
// nearly always the first token of the type itself. tryAttributeAndSimpleType
// hands that token straight to trySimpleTypeOfToken instead of giving it back
// to be delivered again; the stream and the parse are those of tryAttribute
// followed by trySimpleTypeWithAttribute. A lower case identifier is an
// attribute only when a colon follows it (see Note [The token after a type
// variable is passed on]). The token after the strictness mark of an
// argument type is handed on the same way, where nothing is reported between
// the mark and the type.

// Note [The token after a type variable is passed on]
// A lower case identifier in a type is an attribute when a colon follows it
// and a type variable otherwise, so the token after it is read to tell. That
// token was peeked at, and read again after the variable by whatever came
// next: the next simple type of a type application or of the arguments of a
// constructor or a symbol type, or the token that ends them. Now it is
// delivered once: a colon goes on as the attribute's, any other token is
// left in a Lookahead, and those readers take it from there, in the same
// type context. Nothing between the variable and its reader reports
// anything or reads a position, so the stream, the messages and their
// positions are as before.

// tryAttribute of t, then the simple type after it into type; see Note [A
// simple type's first token is passed on]. After a type variable the token
// after it is left in after, which is empty on entry; see Note [The token
// after a type variable is passed on].
bool tryAttributeAndSimpleType(const Token& t, TypeAttribute& a, TypeP& type, Lookahead& after, ParseState& ps) {
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    const Token u = next(SC::TypeContext, ps);
    if (is(u, TK::ColonToken)) {
      // What tryAttribute does from here.
      setAlternative(a, TA_Var{AttributeVar{ident(t.text, IC_TypeAttr{}, ps), {}}});
      type = typeError(ps);
      return trySimpleTypeWithAttribute(a, type, ps);
    }
    after = Lookahead{true, u};
    // What trySimpleTypeOfToken does with a type variable without attribute.
    setAlternative(a, TA_None{});
    type = typeVariableFromName(t.text, ps);
    return true;
  }
  if (is(t, TK::DotToken) || is(t, TK::AsteriskToken)) {
    tryAttribute(t, a, ps);
    type = typeError(ps);
    return trySimpleTypeWithAttribute(a, type, ps);
  }
  setAlternative(a, TA_None{});
  type = typeError(ps);
  return trySimpleTypeOfToken(t, a, type, ps);
}

bool tryAnnotatedAttribute(Annotation& an, TypeAttribute& a, ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::ExclamationToken)) {
    Token u;
    if (!strictMarkFollows(u, ps)) {
      an = AN_None;
      setAlternative(a, TA_None{});
      return false;
    }
    an = AN_Strict;
    tryAttribute(u, a, ps);
    return true;
  }
  an = AN_None;
  return tryAttribute(t, a, ps);
}

// Note [The first token of an annotated type is passed on]
// The strictness mark in front of a type is looked for by delivering the
// next token, and when it is a mark, the one after it, to tell "!" from the
// "!]" that ends a strict list; either token was given back, to be
// delivered again as the first token of the type. The mark's reader leaves
// that token in a Lookahead for the type instead, as in Note [The first
// token of a bracketed type is passed on]; the only report between would
// be of a type that nests too deeply, and where one would be, the token
// is given back as it was. So the stream, the messages and their positions
// are as before.

// tryStrictAnnotation from the token in after, or the next one; the token
// after the annotation is left in after, and "!]" is given back whole. See
// Note [The first token of an annotated type is passed on].
void tryStrictAnnotationBefore(Annotation& an, Lookahead& after, ParseState& ps) {
  const Token t = take_next_type_token(after, ps);
  an = AN_None;
  if (!is(t, TK::ExclamationToken)) {
    after = Lookahead{true, t};
    return;
  }
  const Token u = next(SC::TypeContext, ps);
  if (is(u, TK::SquareCloseToken)) {
    back(ps);
    back(ps);
    return;
  }
  an = AN_Strict;
  after = Lookahead{true, u};
}

bool tryStrictAnnotation(Annotation& an, ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::TypeContext, ps);
    back(ps);
    if (is(u, TK::SquareCloseToken)) {
      back(ps);
      an = AN_None;
      return false;
    }
    an = AN_Strict;
    return true;
  }
  back(ps);
  an = AN_None;
  return false;
}

bool tryStrictAnnotWithPosition(AnnotWithPosition& an, ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::ExclamationToken)) {
    Token u = next(SC::TypeContext, ps);
    FilePosition p = position(ps);
    back(ps);
    if (is(u, TK::SquareCloseToken)) {
      back(ps);
      an = AnnotWithPosition{};
      return false;
    }
    an = StrictAnnotWithPosition{p};
    return true;
  }
  back(ps);
  an = AnnotWithPosition{};
  return false;
}

// A type variable's anonymous attribute becomes the attribute variable of
// the same name, in place.
void adjustTypeVarAttribute(TypeP type, TypeAttribute& a, ParseState& ps) {
  if (!std::holds_alternative<TA_Anonymous>(a)) return;
  const TypeVar* v = nullptr;
  if (const auto* tv = std::get_if<TV>(type)) v = tv;
  if (const auto* gtv = std::get_if<GTV>(type)) v = gtv;
  if (!v) return;
  a.emplace<TA_Var>(TA_Var{AttributeVar{ident(v->tv_name.id_name.view(), IC_TypeAttr{}, ps), {}}});
}

// The outer attribute combined with the inner one, in the place of the outer.
void combineAttributes(TypeAttribute& outer, TypeAttribute&& inner, TypeP type, ParseState& ps) {
  if (std::holds_alternative<TA_None>(outer)) {
    if (!std::holds_alternative<TA_None>(inner)) outer = std::move(inner);
    adjustTypeVarAttribute(type, outer, ps);
    return;
  }
  if (std::holds_alternative<TA_None>(inner)) {
    adjustTypeVarAttribute(type, outer, ps);
    return;
  }
  error("simple type", "More type attributes, " + toString(outer) + " and " + toString(inner) + ", than", ps);
}

std::vector<ATypeVar> tryUniversalQuantifier(ParseState& ps) {
  return parse_quantified_vars(TK::ForAllToken, "universal quantified variable(s)",
                               "Universal Quantified Variables", ps);
}

// Note [The first token after a missing quantifier is passed on]
// A type may start with a universal quantifier, looked for by peeking at
// the type's first token, which the type then delivers again. Where the
// type reads its first token in the type context right after, that token
// is delivered once and left in a Lookahead for it when it starts no
// quantifier; an "A." is given back and read as before. Nothing is
// reported between, so the stream, the messages and their positions are
// as before.

// Whether a universal quantifier comes next, its token given back when it
// does (for tryUniversalQuantifier to read); the token delivered otherwise
// is left in after, which is empty on entry. See Note [The first token
// after a missing quantifier is passed on]. Made in its callers' frames: it
// is asked before nearly every type.
[[gnu::always_inline]] inline bool startsUniversalQuantifier(Lookahead& after, ParseState& ps) {
  const Token first = next(SC::TypeContext, ps);
  if (!is(first, TK::ForAllToken)) {
    after = Lookahead{true, first};
    return false;
  }
  back(ps);
  return true;
}

bool tryTypeVarToken(const Token& t, TypeVar& v, ParseState& ps) {
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    v = TypeVar{ident(t.text, IC_Type{}, ps), {}};
    return true;
  }
  back(ps);
  return false;
}

// Most variables of a type's left-hand side carry no attribute: a lower
// case identifier without a colon after it is the variable itself, made
// from the token just delivered; the stream is then as after the
// tryAttribute and the tryTypeVar of the rest. The variable starts with
// the token in after, if any, and the token after it is left in after: the
// one that ends a variable without attribute, or the one that starts no
// variable. See Note [The token after a type's variables is passed on].
bool tryAttributedTypeVar(ATypeVar& v, Lookahead& after, ParseState& ps) {
  const Token t = take_next_type_token(after, ps);
  const bool lower = is(t, TK::IdentToken) && is_lower_case_name(t.text);
  if (lower) {
    const Token u = next(SC::TypeContext, ps);
    if (!is(u, TK::ColonToken)) {
      v = ATypeVar{TypeAttribute(TA_None{}), TypeVar{ident(t.text, IC_Type{}, ps), {}}};
      after = Lookahead{true, u};
      return true;
    }
    back(ps);
  }
  const bool starts = lower || is(t, TK::DotToken) || is(t, TK::AsteriskToken);
  if (!starts) {
    after = Lookahead{true, t};
    return false;
  }
  back(ps);
  TypeAttribute a;
  const bool f = tryAttributeIgnoringStrictness(a, ps);
  TypeVar tv;
  if (tryTypeVar(tv, ps)) {
    v = ATypeVar{a, tv};
    return true;
  }
  if (f) {
    Token u = next(SC::TypeContext, ps);
    error("Attributed type var", u, "type variabele after annotation or attribute", ps);
  }
  return false;
}

TypeVar wantTypeVar(ParseState& ps) {
  TypeVar v;
  if (tryTypeVar(v, ps)) return v;
  Token t = next(SC::TypeContext, ps);
  error("Type Variable", t, "type variable", ps);
  return TypeVar{dummyIdent(), {}};
}

Kind wantKind(ParseState& ps) {
  if (!ps.ps_support_generics) {
    errorMessage("kind", "to enable generics use -generics command line flag", ps);
    return KindConst{};
  }
  DepthGuard guard(ps);
  if (guard.tooDeep()) return KindConst{};
  Token t = next(SC::TypeContext, ps);
  Kind k1 = KindConst{};
  if (is(t, TK::AsteriskToken)) {
    k1 = KindConst{};
  } else if (is(t, TK::IntToken)) {
    // The text is a decimal number, possibly signed; a count of arguments of
    // kind "*".
    const std::string s(t.text);
    bool negative = !s.empty() && s[0] == '-';
    int64_t n = 0;
    for (size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') break;
      n = std::min<int64_t>(n * 10 + (s[i] - '0'), int64_t(1) << 31);
    }
    if (negative && n > 0) {
      errorMessage("invalid kind", "positive integer expected", ps);
    } else if (n > 0) {
      // A kind with more arguments than any type can take is not followed.
      if (n > 1024) n = 1024;
      k1 = KindArrow{std::vector<Kind>(static_cast<size_t>(n), Kind(KindConst{}))};
    }
  } else if (is(t, TK::OpenToken) || is(t, TK::GenericOpenToken)) {
    k1 = wantKind(ps);
  } else {
    error("invalid kind", t, "* or (", ps);
  }
  Token r = next(SC::TypeContext, ps);
  if (is(r, TK::ArrowToken)) {
    Kind k2 = wantKind(ps);
    std::vector<Kind> args{k1};
    if (const auto* arrow = std::get_if<KindArrow>(&k2))
      args.insert(args.end(), arrow->args.begin(), arrow->args.end());
    return KindArrow{std::move(args)};
  }
  if (is(r, TK::CloseToken) || is(r, TK::GenericCloseToken)) return k1;
  error("invalid kind", r, ")", ps);
  return k1;
}

// ===========================================================================
// Type contexts, attribute inequalities and coercions

bool tryATypeVar(ATypeVar& v, ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::DotToken) || is(t, TK::AsteriskToken)) {
    const TypeVar tv = wantTypeVar(ps);
    // "." names the variable's own attribute variable.
    v = ATypeVar{is(t, TK::DotToken)
                     ? TypeAttribute(TA_Var{AttributeVar{ident(tv.tv_name.id_name.view(), IC_TypeAttr{}, ps), {}}})
                     : TypeAttribute(TA_Unique{}),
                 tv};
    return true;
  }
  TypeVar tv;
  if (!tryTypeVarToken(t, tv, ps)) {
    v = ATypeVar{TypeAttribute(TA_None{}), TypeVar{dummyIdent(), {}}};
    return false;
  }
  v = ATypeVar{TypeAttribute(TA_None{}), tv};
  return true;
}

// Note [The token after a symbol type's result is passed on]
// A symbol type ends in its result type, an optional context ("| C a") and
// optional coercions (", [u <= v]"), each of which ends at a token it
// delivered to see that it is not its own. Each used to give that token
// back for the next to deliver again; now the result type, the context's
// last simple type and the context's groups leave it in a Lookahead (see
// Note [The token after a type is passed on]), the next construct looks at
// it there, and the symbol type gives back what is left at its end. All of
// them read in the type context. The one report made after such a token
// is delivered, of a generic class with more than one argument, gives it
// back first, so the messages, positions and skipping mode are as before.

// The context of a symbol type, class or instance into contexts, which is
// empty, if the next token (the one in after, or the next of the stream)
// starts one; the token after it is left in after. See Note [The token
// after a symbol type's result is passed on]. Nearly every type and symbol
// type has no context, and then no vector is moved into its place.
void optionalContextInto(std::vector<TypeContext>& contexts, Lookahead& after, ParseState& ps) {
  const bool bar = after.delivered ? is(after.token, TK::BarToken) : peek(SC::TypeContext, ps) == TK::BarToken;
  if (!bar) return;
  (void)take_next_type_token(after, ps);
  contexts = wantContexts(after, ps);
}

std::vector<TypeContext> optionalContext(ParseState& ps) {
  Lookahead after;
  std::vector<TypeContext> contexts;
  optionalContextInto(contexts, after, ps);
  give_back(after, ps);
  return contexts;
}

std::vector<TypeContext> wantContexts(Lookahead& after, ParseState& ps) {
  std::vector<TypeContext> all;
  for (;;) {
    std::vector<TypeContext> group = wantContextGroup(after, ps);
    if (all.empty())
      all = std::move(group);
    else
      all.insert(all.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
    const Token t = take_next_type_token(after, ps);
    if (!is(t, TK::AndToken)) {
      after = Lookahead{true, t};
      return all;
    }
  }
}

bool try_context_class(TypeContextClass& c, ParseState& ps) {
  Token t = next(SC::GeneralContext, ps);
  if (!is(t, TK::IdentToken)) {
    back(ps);
    return false;
  }
  if (peek(SC::GeneralContext, ps) == TK::GenericOpenToken) {
    next(SC::GeneralContext, ps);
    Ident generic = ident(t.text, IC_Generic{}, ps);
    Kind k = wantKind(ps);
    c = TCGeneric{GenericTypeContext{
        Global<DefinedSymbol>{DefinedSymbol{generic, -1, -1}, -1}, std::move(k),
        Global<DefinedSymbol>{DefinedSymbol{ps.ps_arena.ident("<no class>"), -1, -1}, -1},
        Global<DefinedSymbol>{DefinedSymbol{ps.ps_arena.ident("<no generic dictionary>"), -1, -1}, -1}}};
    return true;
  }
  c = TCClass{Global<DefinedSymbol>{DefinedSymbol{ident(t.text, IC_Class{}, ps), -1, -1}, -1}};
  return true;
}

// The classes and the simple types of one group of a context; after is
// empty on entry, and the token after the last simple type is left in it.
// The token after the classes is handed on as the first of the types. See
// Note [The token after a symbol type's result is passed on].
std::vector<TypeContext> wantContextGroup(Lookahead& after, ParseState& ps) {
  ScratchList<TypeContextClass> classes = scratchList<TypeContextClass>(ps);
  TypeContextClass c = TCClass{};
  if (try_context_class(c, ps)) {
    classes.push_back(c);
    for (;;) {
      const Token t = next(SC::TypeContext, ps);
      if (!is(t, TK::CommaToken)) {
        after = Lookahead{true, t};
        break;
      }
      if (!try_context_class(c, ps)) break;
      classes.push_back(c);
    }
  } else {
    Token u = next(SC::GeneralContext, ps);
    error("wantList of classes", u, "classes", ps);
    classes.push_back(c);
  }
  ScratchList<TypeP> types = scratchList<TypeP>(ps);
  TypeP type = nullptr;
  if (trySimpleTypeOfPlainToken(take_next_type_token(after, ps), type, ps)) {
    types.push_back(type);
    while (trySimpleTypeBefore(after, type, ps)) types.push_back(type);
  } else {
    Token u = next(SC::GeneralContext, ps);
    error("wantList of type arguments", u, "type arguments", ps);
    types.push_back(type ? type : typeError(ps));
  }
  if (!ps.ps_error.pea_ok) return {};
  std::vector<TypeContext> contexts;
  contexts.reserve(classes.size());
  for (const TypeContextClass& cls : classes) {
    if (const auto* tc = std::get_if<TCClass>(&cls)) {
      // Made in its place: a TypeContext is made with a TCClass.
      TypeContext& made = contexts.emplace_back();
      TCClass& k = std::get<TCClass>(made.tc_class);
      k = *tc;
      k.glob_object.ds_arity = static_cast<int32_t>(types.size());
      made.tc_types.assign(types.begin(), types.end());
    } else {
      TCGeneric g = std::get<TCGeneric>(cls);
      if (types.size() != 1) {
        give_back(after, ps);
        errorMessage("type context", "generic class can have only one class argument", ps);
        continue;
      }
      g.gtc_generic.glob_object.ds_arity = 1;
      contexts.push_back(TypeContext{TypeContextClass(g), std::vector<TypeP>(types.begin(), types.end()), {}});
    }
  }
  return contexts;
}

std::vector<AttrInequality> wantAttributeInequality(const Token& first, AttributeVar& demanded, ParseState& ps) {
  std::vector<AttributeVar> offered;
  Token t = first;
  for (;;) {
    if (!is(t, TK::IdentToken) || !is_lower_case_name(t.text)) {
      error("Function type: optional coercions", t, "<attribute variable>", ps);
      AttributeVar dummy{dummyIdent(), {}};
      demanded = dummy;
      // The variables before the bad token keep their inequalities with the
      // dummy; the bad one gives one of two dummies.
      std::vector<AttrInequality> result;
      for (const AttributeVar& u : offered) result.push_back(AttrInequality{dummy, u});
      result.push_back(AttrInequality{dummy, dummy});
      return result;
    }
    offered.push_back(AttributeVar{ident(t.text, IC_TypeAttr{}, ps), {}});
    Token u = next(SC::TypeContext, ps);
    if (is(u, TK::LessThanOrEqualToken)) {
      const std::string_view name = wantLowerCaseName("attribute inequality", ps);
      demanded = AttributeVar{ident(name, IC_TypeAttr{}, ps), {}};
      std::vector<AttrInequality> result;
      for (const AttributeVar& o : offered) result.push_back(AttrInequality{demanded, o});
      return result;
    }
    t = u;
  }
}

std::vector<AttrInequality> wantAttributeInequalities(ParseState& ps) {
  std::vector<AttrInequality> all;
  for (;;) {
    Token t = next(SC::TypeContext, ps);
    AttributeVar demanded;
    std::vector<AttrInequality> one = wantAttributeInequality(t, demanded, ps);
    all.insert(all.end(), one.begin(), one.end());
    Token u = next(SC::TypeContext, ps);
    if (!is(u, TK::CommaToken)) {
      back(ps);
      return all;
    }
  }
}

// The coercions of a symbol type into coercions, which is empty (as in
// optionalContextInto), if the next token (the one in after, or the next of
// the stream) starts them; a token after them that is not theirs is left in
// after. See Note [The token after a symbol type's result is passed on].
void optionalCoercionsInto(std::vector<AttrInequality>& coercions, Lookahead& after, ParseState& ps) {
  const Token t = take_next_type_token(after, ps);
  if (!is(t, TK::CommaToken)) {
    after = Lookahead{true, t};
    return;
  }
  Token u = next(SC::TypeContext, ps);
  if (is(u, TK::SquareOpenToken)) {
    coercions = wantAttributeInequalities(ps);
    want(SC::FunctionContext, "coercions", TK::SquareCloseToken, ps);
    return;
  }
  error("Function type: coersions", u, "[", ps);
}

// The context and the coercions after a symbol type's result, from the
// token in after; what follows them goes back to the stream. See Note [The
// token after a symbol type's result is passed on].
void parse_symbol_type_tail(SymbolType& st, Lookahead& after, ParseState& ps) {
  optionalContextInto(st.st_context, after, ps);
  optionalCoercionsInto(st.st_attr_env, after, ps);
  give_back(after, ps);
}

// ===========================================================================
// Strictness-annotated argument types

// Note [The token after argument types is passed on]
// The argument types of a symbol type or of a constructor end at a token
// that starts none, which the symbol type then reads as its arrow and the
// constructor list as its "|". So an argument type whose first token starts
// no type keeps that token in a Lookahead for the caller instead of giving
// it back; starts_attributed_simple_type tells which tokens these are, as
// in Note [The token after a type's simple types is passed on]. Nothing is
// reported before the caller takes it in the same type context.

// The annotation and the type are parsed into s; see Note [Attributes set in
// place]. When the next token starts no type it is left in after; see Note
// [The token after argument types is passed on]. So is the token after a type
// variable; see Note [The token after a type variable is passed on].
bool trySATypeWithPosition(SATypeWithPosition& s, Lookahead& after, ParseState& ps) {
  // See Note [The first token after a missing quantifier is passed on]
  Token t = take_next_type_token(after, ps);
  s.swp_annotation = AnnotWithPosition{};
  TypeAttribute& a = s.swp_type.at_attribute;
  setAlternative(a, TA_None{});
  if (!starts_attributed_simple_type(t.kind)) {
    s.swp_type.at_type = typeError(ps);
    after = Lookahead{true, t};
    return false;
  }
  if (is(t, TK::ExclamationToken)) {
    Token u;
    if (strictMarkFollows(u, ps)) {
      s.swp_annotation = StrictAnnotWithPosition{position(ps)};
      // See Note [A simple type's first token is passed on]
      return tryAttributeAndSimpleType(u, a, s.swp_type.at_type, after, ps);
    }
  } else {
    // See Note [A simple type's first token is passed on]
    return tryAttributeAndSimpleType(t, a, s.swp_type.at_type, after, ps);
  }
  s.swp_type.at_type = typeError(ps);
  return trySimpleTypeWithAttribute(a, s.swp_type.at_type, ps);
}

// tryAnnotatedAttribute followed by trySimpleTypeWithAttribute, from the
// token in after when there is one there. When the next token starts no
// type it is left in after; see Note [The token after argument types is
// passed on]. So is the token after a type variable; see Note [The token
// after a type variable is passed on].
bool trySAType(SAType& s, Lookahead& after, ParseState& ps) {
  s.s_annotation = AN_None;
  TypeAttribute& a = s.s_type.at_attribute;
  setAlternative(a, TA_None{});
  // See Note [The token after a constructor's name is passed on]
  const Token t = take_next_type_token(after, ps);
  if (!starts_attributed_simple_type(t.kind)) {
    s.s_type.at_type = typeError(ps);
    after = Lookahead{true, t};
    return false;
  }
  // See Note [A simple type's first token is passed on]
  if (!is(t, TK::ExclamationToken)) return tryAttributeAndSimpleType(t, a, s.s_type.at_type, after, ps);
  Token u;
  if (strictMarkFollows(u, ps)) {
    s.s_annotation = AN_Strict;
    // See Note [A simple type's first token is passed on]
    return tryAttributeAndSimpleType(u, a, s.s_type.at_type, after, ps);
  }
  s.s_type.at_type = typeError(ps);
  return trySimpleTypeWithAttribute(a, s.s_type.at_type, ps);
}

// ===========================================================================
// Lists, records and arrays

PExpr parse_list(bool lhs, ParseState& ps) {
  DepthGuard guard(ps);
  if (guard.tooDeep()) return emptyExpr(ps);
  hash_opens_no_group(ps.ps_scan_state);
  Token t0 = next(SC::FunctionContext, ps);
  hash_opens_group(ps.ps_scan_state);
  int32_t kind = 0;
  Token t1 = t0;
  if (is(t0, TK::ExclamationToken)) {
    kind = 1;
  } else if (is(t0, TK::SeqLetToken)) {
    kind = t0.flag ? 4 : 2;
  } else if (is(t0, TK::BarToken)) {
    kind = 3;
  }
  if (kind != 0) t1 = next(SC::FunctionContext, ps);
  if (is(t1, TK::ExclamationToken) && kind != 3 && kind != 4) {
    Token t2 = next(SC::FunctionContext, ps);
    if (is(t2, TK::SquareCloseToken)) return tail_strict_nil_ident_expr(kind, lhs, ps);
    error("list", t2, toString(Token(TK::SquareCloseToken)), ps);
    return emptyExpr(ps);
  }
  if (is(t1, TK::SquareCloseToken)) {
    if (kind == 4) return tail_strict_nil_ident_expr(2, lhs, ps);
    if (kind == 1)
      return is_tail_strict_exclamation(ps) ? tail_strict_nil_ident_expr(0, lhs, ps) : nil_ident_expr(1, lhs, ps);
    return nil_ident_expr(kind, lhs, ps);
  }
  if (kind == 4) {
    error("list", t1, toString(Token(TK::SquareCloseToken)), ps);
    return emptyExpr(ps);
  }
  if (kind == 0 && is(t1, TK::IdentToken) && t1.text == "!!") {
    Token t2 = next(SC::FunctionContext, ps);
    if (is(t2, TK::SquareCloseToken)) return tail_strict_nil_ident_expr(1, lhs, ps);
    back(ps);
  }
  return parse_list_elements(lhs, t1, kind, ps);
}

bool is_tail_strict_exclamation(ParseState& ps) {
  FilePosition close = position(ps);
  back(ps);
  FilePosition excl = position(ps);
  bool result = false;
  if (close.fp_line == excl.fp_line && close.fp_col == excl.fp_col + 1) {
    back(ps);
    FilePosition open = position(ps);
    result = !(open.fp_line == excl.fp_line && open.fp_col + 1 == excl.fp_col);
    next(SC::TypeContext, ps);
  }
  next(SC::TypeContext, ps);
  return result;
}

PExpr parse_list_elements(bool lhs, Token t, int32_t kind, ParseState& ps) {
  // The elements in source order; the builders take them most recent first.
  ScratchList<PExpr> in_order = scratchList<PExpr>(ps);
  // The token after an element; see Note [The token that ends a right-hand
  // side is passed on].
  Lookahead after;
  auto add_element = [&](const Token& first) {
    if (is(first, TK::CharListToken)) {
      char_list_elements(first.text, in_order, ps);
    } else {
      PExpr e = lhs ? parse_lhs_expression_with_token(first, after, ps)
                    : parse_rhs_expression_with_token(first, after, ps);
      in_order.push_back(e);
    }
  };
  add_element(t);
  for (;;) {
    Token u = take_next(after, ps);
    switch (u.kind) {
      case TK::SquareCloseToken:
        return build_list_expr(kind, lhs, in_order, nil_ident_expr(kind, lhs, ps), false, ps);
      case TK::ExclamationToken:
        if (kind != 3) {
          Token w = next(SC::FunctionContext, ps);
          if (is(w, TK::SquareCloseToken))
            return build_list_expr(kind, lhs, in_order, tail_strict_nil_ident_expr(kind, lhs, ps), true, ps);
          error("list", w, "]", ps);
          return emptyExpr(ps);
        }
        break;
      case TK::CommaToken: add_element(next(SC::FunctionContext, ps)); continue;
      case TK::ColonToken: {
        PExpr tail = parse_expression(lhs, after, ps);
        Token w = take_next(after, ps);
        if (is(w, TK::SquareCloseToken)) return build_list_expr(kind, lhs, in_order, tail, false, ps);
        if (is(w, TK::ExclamationToken) && kind != 3) {
          want(SC::FunctionContext, "list", TK::SquareCloseToken, ps);
          return build_list_expr(kind, lhs, in_order, tail, true, ps);
        }
        if (is(w, TK::ColonToken)) {
          back(ps);
          in_order.push_back(tail);
          continue;
        }
        error("list", w, "] or :", ps);
        return build_list_expr(kind, lhs, in_order, tail, false, ps);
      }
      case TK::DotDotToken: {
        if (lhs) {
          error("want list expression", "No dot dot expression in a pattern", ps);
          return emptyExpr(ps);
        }
        if (in_order.size() != 1 && in_order.size() != 2) {
          error("list expression", "one or two expressions before ..", ps);
          return build_list_expr(kind, lhs, in_order, nil_ident_expr(kind, lhs, ps), false, ps);
        }
        PExpr from = in_order[0];
        PExpr then = in_order.size() == 2 ? in_order[1] : nullptr;
        Token w = next(SC::FunctionContext, ps);
        PExpr to = nullptr;
        bool tail_strict = false;
        if (is(w, TK::SquareCloseToken)) {
        } else if (is(w, TK::ExclamationToken) && kind != 3) {
          want(SC::FunctionContext, "dot dot expression", TK::SquareCloseToken, ps);
          tail_strict = true;
        } else {
          to = parse_rhs_expression_with_token(w, after, ps);
          Token x = take_next(after, ps);
          if (is(x, TK::SquareCloseToken)) {
          } else if (is(x, TK::ExclamationToken) && kind != 3) {
            want(SC::FunctionContext, "dot dot expression", TK::SquareCloseToken, ps);
            tail_strict = true;
          } else {
            error("dot dot expression", x, "] or !]", ps);
            return emptyExpr(ps);
          }
        }
        const bool strict_elements = kind == 1;
        Sequence seq;
        if (!to && !then) {
          seq = SQ_From{tail_strict ? tail_strict_from_symbol_index(strict_elements, kind)
                                    : from_symbol_index(strict_elements, kind),
                        from};
        } else if (!to) {
          seq = SQ_FromThen{tail_strict ? tail_strict_from_then_symbol_index(strict_elements, kind)
                                        : from_then_symbol_index(strict_elements, kind),
                            from, then};
        } else if (!then) {
          seq = SQ_FromTo{tail_strict ? tail_strict_from_to_symbol_index(strict_elements, kind)
                                      : from_to_symbol_index(strict_elements, kind),
                          from, to};
        } else {
          seq = SQ_FromThenTo{tail_strict ? tail_strict_from_then_to_symbol_index(strict_elements, kind)
                                          : from_then_to_symbol_index(strict_elements, kind),
                              from, then, to};
        }
        return mk(PE_Sequ{std::move(seq)}, ps);
      }
      case TK::DoubleBackSlashToken:
        if (lhs) {
          error("want list expression", "No \\\\ expression in a pattern", ps);
          return emptyExpr(ps);
        }
        if (in_order.size() != 1) {
          error("list comprehension", "one expressions before \\\\", ps);
          return build_list_expr(kind, lhs, in_order, nil_ident_expr(kind, lhs, ps), false, ps);
        }
        return parse_list_comprehension_rest(in_order[0], kind, ps);
      default: break;
    }
    error("list", u, "list element separator", ps);
    return build_list_expr(kind, lhs, in_order, nil_ident_expr(kind, lhs, ps), false, ps);
  }
}

PExpr parse_record_or_array(bool lhs, ParseState& ps) {
  DepthGuard guard(ps);
  if (guard.tooDeep()) return emptyExpr(ps);
  Token t = next(SC::FunctionContext, ps);
  if (lhs) {
    if (is(t, TK::SquareOpenToken)) {
      std::vector<Bind<PExpr, std::vector<PExpr>>> assignments = want_array_assignments(true, ps);
      want(SC::FunctionContext, "array selections in pattern", TK::CurlyCloseToken, ps);
      return mk(PE_ArrayPattern{std::move(assignments)}, ps);
    }
    if (is(t, TK::CurlyCloseToken)) {
      error("record or array pattern", "Array denotation not", ps);
      return emptyExpr(ps);
    }
    return want_record_pattern(t, ps);
  }
  if (is(t, TK::CurlyCloseToken)) return mk(PE_ArrayDenot{{}}, ps);
  Optional<Ident> type = parse_optional_record_type(t, ps);
  if (type) return want_typed_record_denotation(*type, ps);
  return want_record_or_array_denotation(t, ps);
}

Optional<Ident> parse_optional_record_type(const Token& t, ParseState& ps) {
  if (!is(t, TK::IdentToken) || t.text.empty() || !(is_upper_case_name(t.text) || starts_with_special_char(t.text)))
    return No;
  Token u = next(SC::FunctionContext, ps);
  if (is(u, TK::BarToken)) return ident(t.text, IC_Type{}, ps);
  back(ps);
  return No;
}

PExpr want_typed_record_denotation(const Ident& type, ParseState& ps) {
  Token t1 = next(SC::FunctionContext, ps);
  Token t2 = next(SC::FunctionContext, ps);
  back(ps);
  if (is(t2, TK::EqualToken) || is(t2, TK::CurlyCloseToken) || is(t2, TK::CommaToken)) {
    ScratchList<Bind<PExpr, Ident>> fields = scratchList<Bind<PExpr, Ident>>(ps);
    want_field_assignments(t1, false, fields, ps);
    want(SC::FunctionContext, "record", TK::CurlyCloseToken, ps);
    return mk(PE_Record(ps.ps_arena, {emptyExpr(ps), Yes(type), fields.arenaList(ps.ps_arena)}), ps);
  }
  return parse_record_update(Yes(type), t1, ps);
}

PExpr want_record_or_array_denotation(const Token& t, ParseState& ps) {
  Bind<PExpr, Ident> first{emptyExpr(ps), Ident{}};
  if (try_field_assignment(t, first, ps)) {
    ScratchList<Bind<PExpr, Ident>> fields = scratchList<Bind<PExpr, Ident>>(ps);
    fields.push_back(first);
    Token u = next(SC::FunctionContext, ps);
    if (is(u, TK::CommaToken)) {
      Token w = next(SC::FunctionContext, ps);
      want_field_assignments(w, false, fields, ps);
      want(SC::FunctionContext, "record or array", TK::CurlyCloseToken, ps);
    } else if (!is(u, TK::CurlyCloseToken)) {
      error("record or array", u, "}", ps);
    }
    return mk(PE_Record(ps.ps_arena, {emptyExpr(ps), Optional<Ident>(), fields.arenaList(ps.ps_arena)}), ps);
  }
  // See Note [The token that ends a right-hand side is passed on]
  Lookahead end;
  PExpr e = parse_rhs_expression_with_token(t, end, ps);
  Token u = take_next(end, ps);
  if (is(u, TK::AndToken)) return parse_update_rest(e, No, next(SC::FunctionContext, ps), ps);
  if (is(u, TK::DoubleBackSlashToken)) return parse_array_comprehension_rest(e, ps);
  ScratchList<PExpr> elems = scratchList<PExpr>(ps);
  elems.push_back(e);
  parse_array_elements_rest(u, elems, ps);
  return mk(PE_ArrayDenot{elems.take()}, ps);
}

PExpr want_record_pattern(const Token& t, ParseState& ps) {
  if (is(t, TK::IdentToken) && is_upper_case_name(t.text)) {
    want(SC::FunctionContext, "record pattern", TK::BarToken, ps);
    Ident type = ident(t.text, IC_Type{}, ps);
    Token u = next(SC::FunctionContext, ps);
    ScratchList<Bind<PExpr, Ident>> fields = scratchList<Bind<PExpr, Ident>>(ps);
    want_field_assignments(u, true, fields, ps);
    want(SC::FunctionContext, "record pattern", TK::CurlyCloseToken, ps);
    return mk(PE_Record(ps.ps_arena, {emptyExpr(ps), Yes(type), fields.arenaList(ps.ps_arena)}), ps);
  }
  ScratchList<Bind<PExpr, Ident>> fields = scratchList<Bind<PExpr, Ident>>(ps);
  want_field_assignments(t, true, fields, ps);
  want(SC::FunctionContext, "record pattern", TK::CurlyCloseToken, ps);
  return mk(PE_Record(ps.ps_arena, {emptyExpr(ps), Optional<Ident>(), fields.arenaList(ps.ps_arena)}), ps);
}

bool try_field_assignment(const Token& t, Bind<PExpr, Ident>& b, ParseState& ps) {
  if (!is(t, TK::IdentToken) || !is_lower_case_name(t.text)) return false;
  Token u = next(SC::FunctionContext, ps);
  if (!is(u, TK::EqualToken)) {
    back(ps);
    return false;
  }
  PExpr value = parse_expression(false, ps);
  b = Bind<PExpr, Ident>{value, ident(t.text, IC_Selector{}, ps)};
  return true;
}

// The field assignments separated by commas, pushed onto fields.
void want_field_assignments(Token t, bool lhs, ScratchList<Bind<PExpr, Ident>>& fields, ParseState& ps) {
  for (;;) {
    if (!is(t, TK::IdentToken) || !is_lower_case_name(t.text)) {
      error("record or array field assignments", t, "field name", ps);
      return;
    }
    // See Note [The token that ends a right-hand side is passed on]
    Lookahead end;
    Bind<PExpr, Ident> field = parse_field_assignment(t.text, lhs, end, ps);
    fields.push_back(field);
    if (next_kind(end, ps) != TK::CommaToken) {
      give_back(end, ps);
      return;
    }
    take_next(end, ps);
    t = next(SC::FunctionContext, ps);
  }
}

// end is given no token and receives the token after the assignment.
Bind<PExpr, Ident> parse_field_assignment(std::string_view name, bool lhs, Lookahead& end, ParseState& ps) {
  Ident field = ident(name, IC_Selector{}, ps);
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::EqualToken)) return Bind<PExpr, Ident>{parse_expression(lhs, end, ps), field};
  end = Lookahead{true, t};
  return Bind<PExpr, Ident>{emptyExpr(ps), field};
}

// The elements after the first, each after a comma, pushed onto elems.
void parse_array_elements_rest(Token t, ScratchList<PExpr>& elems, ParseState& ps) {
  for (;;) {
    if (is(t, TK::CurlyCloseToken)) return;
    if (!is(t, TK::CommaToken)) {
      error("array elements", t, "<array denotation>", ps);
      return;
    }
    // See Note [The token that ends a right-hand side is passed on]
    Lookahead end;
    PExpr e = parse_expression(false, end, ps);
    elems.push_back(e);
    t = take_next(end, ps);
  }
}

std::vector<PExpr> want_array_index_list(ParseState& ps) {
  std::vector<PExpr> indices;
  for (;;) {
    PExpr e = parse_expression(false, ps);
    Token t = next(SC::GeneralContext, ps);
    if (is(t, TK::CommaToken)) {
      indices.push_back(e);
      continue;
    }
    if (is(t, TK::SquareCloseToken)) {
      indices.push_back(e);
      return indices;
    }
    error("", t, "] or ,", ps);
    return indices;
  }
}

Bind<PExpr, std::vector<PExpr>> parse_array_assignment(bool lhs, ParseState& ps) {
  std::vector<PExpr> indices = want_array_index_list(ps);
  want(SC::FunctionContext, "array assignment", TK::EqualToken, ps);
  PExpr value = parse_expression(lhs, ps);
  return Bind<PExpr, std::vector<PExpr>>{value, std::move(indices)};
}

std::vector<Bind<PExpr, std::vector<PExpr>>> want_array_assignments(bool lhs, ParseState& ps) {
  std::vector<Bind<PExpr, std::vector<PExpr>>> assignments;
  for (;;) {
    assignments.push_back(parse_array_assignment(lhs, ps));
    Token t = next(SC::FunctionContext, ps);
    if (!is(t, TK::CommaToken)) {
      back(ps);
      return assignments;
    }
    want(SC::FunctionContext, "array assignments", TK::SquareOpenToken, ps);
  }
}

// end is given no token and receives the token after the assignment.
NestedUpdate parse_update_assignment(const Token& t, Lookahead& end, ParseState& ps) {
  SelectionPath path;
  Lookahead after;
  {
    ScratchList<ParsedSelection> selectors = scratchList<ParsedSelection>(ps);
    parse_selectors_with_token(t, selectors, after, ps);
    const ArenaList<ParsedSelection> kept = selectors.arenaList(ps.ps_arena);
    path = SelectionPath(kept.begin(), kept.size());
  }
  Token u = take_next(after, ps);
  if (is(u, TK::EqualToken)) return NestedUpdate{path, parse_expression(false, end, ps)};
  error("field assignment", u, "=", ps);
  return NestedUpdate{path, emptyExpr(ps)};
}

bool try_function_name(const Token& t, Ident& name, bool& infix, ParseState& ps) {
  if (is(t, TK::IdentToken)) {
    name = ident(t.text, IC_Expression{}, ps);
    infix = false;
    return true;
  }
  if (is(t, TK::OpenToken)) {
    Token t2 = next(SC::FunctionContext, ps);
    if (is(t2, TK::IdentToken)) {
      Token t3 = next(SC::FunctionContext, ps);
      if (is(t3, TK::CloseToken)) {
        name = ident(t2.text, IC_Expression{}, ps);
        infix = true;
        return true;
      }
      back(ps);
    }
    back(ps);
  }
  back(ps);
  return false;
}

// end holds the token after t, if it was delivered, and receives the token
// after the left-hand side, or stays empty.
bool parse_left_hand_side(const Token& t, Optional<std::pair<Ident, bool>>& name, ScratchList<PExpr>& args,
                          Lookahead& end, ParseState& ps) {
  Ident id;
  bool infix = false;
  if (try_function_name(t, id, infix, ps)) {
    name = std::make_pair(id, infix);
    parse_simple_expressions(true, args, end, ps);
    return true;
  }
  name = No;
  PExpr pattern = emptyExpr(ps);
  parse_optional_simple_lhs_expression(pattern, ps);
  args.push_back(pattern);
  return true;
}

// ===========================================================================
// Case expressions

PExpr parse_case_expression(ParseState& ps) {
  Ident id = makeInternalIdent("_c", ps);
  // See Note [The token that ends a right-hand side is passed on]
  Lookahead of;
  PExpr e = parse_expression(false, of, ps);
  want_after(of, "case expression", TK::OfToken, ps);
  want_begin_group("case", ps);
  ScratchList<CaseAlt> alts = scratchList<CaseAlt>(ps);
  RhsDefiningSymbol d{RhsDefiningSymbol::Case, Token()};
  CaseAlt alt{emptyExpr(ps), Rhs{}};
  Lookahead after;
  while (parse_case_alternative(d, alt, after, ps)) alts.push_back(std::move(alt));
  CaseAlt default_alt{emptyExpr(ps), Rhs{}};
  if (try_default_case_alternative(d, default_alt, ps)) alts.push_back(std::move(default_alt));
  want_end_of_case(ps);
  return mk(PE_Case(ps.ps_arena, {id, e, alts.arenaList(ps.ps_arena)}), ps);
}

PExpr wantSimpleRhsExpression(std::string_view context, ParseState& ps) {
  PExpr e = nullptr;
  if (parse_optional_simple_rhs_expression(e, ps)) return e;
  error(context, "<expression>", ps);
  return emptyExpr(ps);
}

// ===========================================================================
// List construction

PExpr cons_ident_expr(int32_t kind, bool c, ParseState& ps) {
  switch (kind) {
    case 0: return mkIdent(predef(PD_ConsSymbol, ps), ps);
    case 1: return mkIdent(predef(PD_StrictConsSymbol, ps), ps);
    case 3: return mkIdent(predef(c ? PD_OverloadedConsSymbol : PD_cons, ps), ps);
    default: return mkIdent(predef(c ? PD_UnboxedConsSymbol : PD_cons_u, ps), ps);
  }
}

PExpr tail_strict_cons_ident_expr(int32_t kind, bool c, ParseState& ps) {
  switch (kind) {
    case 0: return mkIdent(predef(PD_TailStrictConsSymbol, ps), ps);
    case 1: return mkIdent(predef(PD_StrictTailStrictConsSymbol, ps), ps);
    default: return mkIdent(predef(c ? PD_UnboxedTailStrictConsSymbol : PD_cons_uts, ps), ps);
  }
}

PExpr nil_ident_expr(int32_t kind, bool c, ParseState& ps) {
  switch (kind) {
    case 0: return mkIdent(predef(PD_NilSymbol, ps), ps);
    case 1: return mkIdent(predef(PD_StrictNilSymbol, ps), ps);
    case 3: return mkIdent(predef(c ? PD_OverloadedNilSymbol : PD_nil, ps), ps);
    default: return mkIdent(predef(c ? PD_UnboxedNilSymbol : PD_nil_u, ps), ps);
  }
}

PExpr tail_strict_nil_ident_expr(int32_t kind, bool c, ParseState& ps) {
  switch (kind) {
    case 0: return mkIdent(predef(PD_TailStrictNilSymbol, ps), ps);
    case 1: return mkIdent(predef(PD_StrictTailStrictNilSymbol, ps), ps);
    default: return mkIdent(predef(c ? PD_UnboxedTailStrictNilSymbol : PD_nil_uts, ps), ps);
  }
}

// The elements consed onto the tail, the last element first.
PExpr build_list_expr(int32_t kind, bool c, const ScratchList<PExpr>& in_order, PExpr tail, bool tail_strict,
                      ParseState& ps) {
  if (in_order.empty()) return tail;
  PExpr cons = tail_strict ? tail_strict_cons_ident_expr(kind, c, ps) : cons_ident_expr(kind, c, ps);
  PExpr acc = tail;
  for (size_t i = in_order.size(); i-- > 0;) {
    const PExpr parts[] = {cons, in_order[i], acc};
    acc = mk(PE_List{ArenaList<PExpr>(ps.ps_arena, parts, 3)}, ps);
  }
  return acc;
}

// Appends one character denotation per character, in source order.
void char_list_elements(std::string_view chars, ScratchList<PExpr>& acc, ParseState& ps) {
  size_t i = 0;
  while (i < chars.size()) {
    size_t n = 1;
    if (chars[i] == '\\' && i + 1 < chars.size()) {
      if (chars[i + 1] >= '0' && chars[i + 1] <= '7' && i + 3 < chars.size())
        n = 4;
      else
        n = 2;
    }
    std::string text = "'" + std::string(chars.substr(i, n)) + "'";
    acc.push_back(mk(PE_Basic{BasicValue(BVC{std::move(text)})}, ps));
    i += n;
  }
}

Ident generated_line_ident(int32_t line, ParseState& ps) {
  char name[kMaxDigits + 4] = "_g;";
  char* end = std::to_chars(name + 3, name + 3 + kMaxDigits, line).ptr;
  *end++ = ';';
  return ps.ps_arena.ident(std::string_view(name, static_cast<size_t>(end - name)));
}

}  // namespace

// ===========================================================================
// Module parsing

std::string module_file_name(std::string_view name, bool is_implementation) {
  return std::string(name) + (is_implementation ? ".ovi" : ".ovd");
}

namespace {

void check_module_name(const std::string& header_name, std::string_view requested, const std::string& file_name,
                       ParseState& ps) {
  if (header_name == requested) return;
  const FilePosition pos = parse_get_position(ps);
  ps.ps_error.pea_file << "Error [" << file_name << "," << pos.fp_line << "]: module name \"" << header_name
                       << "\" does not match file name: \"" << file_name << "\"\n";
  ps.ps_error.pea_ok = false;
}

}  // namespace

// Note [Room for a module's names made ahead]
// The identifier table doubles as names come, and each doubling moves every
// entry and takes fresh memory; in a large module the intermediate tables
// cost more than the last one. So the table is given room ahead for the
// names the module may bring, estimated from its size: a module whose every
// definition brings names of its own has about one new name per 45 bytes,
// and ordinary modules have fewer, which leaves room unused (a few bytes of
// index per name) but never changes an entry.
constexpr size_t kSourceBytesPerNewName = 48;

ParseModuleResult parse_opened_module(OpenedScanner opened, const Ident& module_ident, bool is_implementation,
                                      HashTable& hash_table, bool support_generics, File& error_file, Arena& arena,
                                      const PredefinedIdents& predefined) {
  ParseModuleResult result;
  result.module.mod_name = module_ident;
  result.module.mod_modification_time = opened.file_time;
  result.module.mod_kind = MK_None;
  const std::string file_name = scan_file_name(opened.scan_state);
  set_hash_table_mark(hash_table, is_implementation ? 1 : 0);
  ScanState& scan = opened.scan_state;
  ModuleHeader header = read_module_header(is_implementation, scan);
  result.module.mod_kind = header.kind;
  if (!header.found) {
    const FilePosition pos = scan_get_position(scan);
    close_scanner(scan);
    error_file << "Error [" << file_name << "," << pos.fp_line << "]: incorrect module header\n";
    set_hash_table_mark(hash_table, 0);
    result.ok = false;
    return result;
  }
  // See Note [Room for a module's names made ahead]
  reserveIdentsInHashTable(hash_table, scan_source_bytes(scan) / kSourceBytesPerNewName);
  ParseState ps{std::move(scan), ParseErrorAdmin{error_file, true}, false, hash_table, support_generics, arena,
                predefined};
  check_module_name(header.name, module_ident.id_name.view(), file_name, ps);
  result.module.mod_name = stringToIdent(header.name, IC_Module{}, ps);
  read_header_terminator(ps);
  result.module.mod_defs = parse_definitions(initial_parse_context(is_implementation), ps);
  close_scanner(ps.ps_scan_state);
  set_hash_table_mark(hash_table, 0);
  result.ok = ps.ps_error.pea_ok;
  return result;
}

ParseModuleResult parse_module(const Ident& module_ident, const Position& import_position, bool is_implementation,
                               HashTable& hash_table, const SearchPaths& search_paths,
                               const FileTimeFunction& file_time, bool support_generics, File& error_file, Arena& arena,
                               const PredefinedIdents& predefined) {
  const std::string file_name = module_file_name(module_ident.id_name.view(), is_implementation);
  std::optional<OpenedScanner> opened = open_scanner(file_name, search_paths, file_time);
  if (!opened) {
    error_file << "Error ";
    write_position(error_file, import_position);
    error_file << ": " << file_name << " could not be imported\n";
    ParseModuleResult result;
    result.ok = false;
    result.module.mod_name = module_ident;
    result.module.mod_kind = MK_None;
    return result;
  }
  return parse_opened_module(std::move(*opened), module_ident, is_implementation, hash_table, support_generics,
                             error_file, arena, predefined);
}

}  // namespace ovc
