#pragma once
// The parser's own header, for its parts alone: the grammar's shorthands,
// the parser state's services as the grammar uses them (tokens read, given
// back and peeked at, errors reported, nodes made), the Lookahead that
// passes a token on, and the grammar functions that one part calls in
// another. parse_original.h is the parser's interface to the rest of the
// compiler.
//
// The parts, by grammar area:
//   parse_original.cpp     the module, the definitions of a module, a class
//                          body or a group of local definitions, their
//                          right-hand sides and local definitions, code
//                          blocks, imports, the end of a definition or a
//                          group, and the entry points
//   parse_expressions.cpp  expressions and patterns: applications, simple
//                          expressions, lists, records, arrays,
//                          comprehensions, selections, updates, case, let,
//                          lambda, if and dynamic
//   parse_types.cpp        types: type definitions, type specifications and
//                          symbol types, type expressions, attributes,
//                          annotations, contexts, kinds, special statements
//   parse_classes.cpp      classes, instances, generic definitions, derive
//                          declarations and generic cases
//
// A grammar function carries the production it reads in a one-line comment
// above it: a name stands for a production (most of them one function's),
// a text in quotes for a token, [x] for an optional x, {x} for any number
// of x and | for a choice; EndGroup, NewDefinition and EndOfFile are the
// layout rule's tokens and the end of the file.
//
// Note [The parser is compiled as one unit]
// The grammar is some two hundred small functions that call each other and
// a few helpers (a token read, a node made) hundreds of times, and the
// parser's speed rests on the compiler seeing all of them at once: it
// inlines the helpers and the small grammar functions into their callers in
// every part, and it makes the functions called from one place part of
// their caller, which it may do only with a function no other unit can
// call. So the parts are not compiled one by one: parse_unity.cpp includes
// them all as one translation unit, compiled with the larger inlining budget
// the parser needs (see CMakeLists.txt), and the grammar has internal
// linkage (an anonymous namespace), as it had in a single file. This header
// is included in that unit alone, so its anonymous namespace is that of the
// whole grammar. A part is a file of its own for its reader, not for the
// compiler: the build leaves the parts out of the library, and one compiled
// alone stops at the check below.

#ifndef OVC_PARSER_UNITY
#error "the parser's parts are compiled through parse_unity.cpp; see Note [The parser is compiled as one unit]"
#endif

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/general.h"
#include "core/utilities.h"
#include "parser/parse_original.h"

namespace ovc {
namespace {

using PExpr = const ParsedExpr*;
using PDef = const ParsedDefinition*;
using TypeP = const Type*;
using TK = TokenKind;
using SC = ScanContext;

// The kind of a list, told by the prefix after its "[": what its cons and
// nil are, and its enumeration functions.
enum ListKind : int32_t {
  LK_Lazy = 0,               // no prefix
  LK_Strict = 1,             // "!": strict elements
  LK_Unboxed = 2,            // "#": unboxed elements
  LK_Overloaded = 3,         // "|": overloaded
  LK_UnboxedTailStrict = 4,  // "#!": unboxed elements and a strict tail, only "[#!]"
};

// Which tokens may introduce a right-hand side, and, once narrowed, the one
// that did.
struct RhsDefiningSymbol {
  enum Kind { Exact, Case, Rule, RuleOrMacro } kind = Rule;
  Token exact;  // for Exact
};

inline RhsDefiningSymbol exactSymbol(const Token& t) { return RhsDefiningSymbol{RhsDefiningSymbol::Exact, t}; }

inline bool is(const Token& t, TK k) { return t.kind == k; }

// The generated names hold line and column numbers, written straight into
// the name's characters instead of into strings of their own.
constexpr size_t kMaxDigits = 11;  // "-2147483648"

// Note [Nesting depth]
// The parser is recursive descent, so every bracket, guard, type and group of
// local definitions that nests in another costs stack. A crafted module can
// nest without end, so the constructs that recurse count their depth; beyond
// kMaxParseNesting the construct is reported as a parse error and not
// followed. Parsing then goes on in the skipping mode like after any other
// error, and the rest of the outermost definition around it is skipped
// (Note [The rest of a definition nested too deeply] in parse_original.cpp).
// Every construct that can hold itself counts, whatever the path from it to
// itself: brackets, lists, records, guards, local definitions, types, and
// also those reached without a bracket: the parts of an "if", the pattern
// of a bound variable, and the fields of an update's path, each of which
// nests the update of the next. What is only long (the elements of a list,
// the arguments of an application, the definitions of a group) is read in
// a loop and costs no depth.

// The grammar reaches the state only through these; see Note [Skipping after
// a parse error] in parse_original.cpp.
// next does parse_next_token's work in place, so the token is built in the
// caller's frame instead of being copied out of a call at every step.
// next, made in the caller's frame even where the compiler would call it:
// for the few places that deliver most of the tokens.
// See Note [Deliveries that need a second look] in scanner.h.
[[gnu::always_inline]] inline Token next_here(SC c, ParseState& ps) {
  if (ps.ps_scan_state.ss_flags & kSecondLookFlags) [[unlikely]] return parse_next_token(c, ps);
  return delivered_token(c, ps.ps_scan_state);
}
inline Token next(SC c, ParseState& ps) { return next_here(c, ps); }
inline void back(ParseState& ps) { parse_token_back(ps); }
// next and back in one, answering only the kind; see Note [Peeking at the
// next token] in scanner.h.
inline TK peek(SC c, ParseState& ps) {
  // See Note [Deliveries that need a second look] in scanner.h.
  if (ps.ps_scan_state.ss_flags & kSecondLookFlags) [[unlikely]] {
    // See Note [Skipping after a parse error]
    if (ps.ps_skipping) return TK::ErrorToken;
    return peek_token_kind(c, ps.ps_scan_state);
  }
  return peek_delivered_kind(c, ps.ps_scan_state);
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
inline void stop_skipping(ParseState& ps) {
  ps.ps_skipping = false;
  ps.ps_scan_state.ss_flags &= ~SF_ParserMaySkip;
}
inline Ident predef(int32_t index, ParseState& ps) { return ps.ps_predefined[index]; }

// Note [What outlives the parsed bodies]
// The parsed expressions of the bodies are dead once the bodies are checked,
// so the reader can make them in an arena of their own (bodyArena(), which
// the driver drops after module checking; see Note [The parsed bodies in an
// arena of their own] in driver/frontend.cpp): the expression nodes, their
// lists and boxes, the alternatives of the functions and the argument lists,
// and the records of the local definitions, which collection turns into
// functions and bindings. What the phases after the check still read stays
// in the module's arena, though made while the same bodies were parsed:
// - the names: denotations' texts, generated identifiers and the file name
//   of line positions;
// - the origins of the positions of lambdas: a lambda becomes a function
//   whose position names it in the messages of type inference and
//   overloading;
// - the types written in type specifications and dynamics: checking a
//   written type makes new nodes only where it resolves something and keeps
//   the written node otherwise (a basic type, for one), so a function's
//   checked type points into the parsed types (the record of a written
//   function type that points to them goes with the bodies: Note [Written
//   function types go with the parsed bodies] in parse_types.cpp);
// - the boxes of the nodes that hold written types or code, which the
//   checked nodes may share (the records of global definitions and of
//   their members have an arena of their own: Note [Global definitions in
//   an arena of their own] in parse_original.h);
// - what collection makes while it rewrites the bodies: the positions of the
//   functions it lifts out of them among it.

// Note [Nodes made in place]
// Nodes are made straight from the constructor's value, without a node-sized
// temporary to move from (a definition node is several hundred bytes). A node
// whose constructor holds nothing to destroy (an identifier, a type
// variable, a basic type) is never changed afterwards, so it needs no
// destructor call when the arena goes and is made without registering one.
// (No parsed expression holds anything to destroy: see Note [Denotations in
// sixteen bytes] in syntax_parsed.h.)
template <class Node, class Alt>
const Node* makeNodeIn(Arena& arena, Alt&& alt) {
  if constexpr (std::is_trivially_destructible_v<std::decay_t<Alt>>) {
    void* place = arena.allocate(sizeof(Node), alignof(Node));
    return new (place) Node(std::forward<Alt>(alt));
  } else {
    return arena.make<Node>(std::forward<Alt>(alt));
  }
}
template <class Node, class Alt>
const Node* makeNode(Alt&& alt, ParseState& ps) {
  return makeNodeIn<Node>(ps.ps_arena, std::forward<Alt>(alt));
}
// Counts a new expression node of the kind Node.
// See Note [Bodies whose expressions collection leaves alone] in postparse.cpp.
template <class Node>
inline void count_expr_node(ParseState& ps) {
  if constexpr (!kept_by_collection<Node>)
    ps.ps_rewritten_nodes += 1;
  else if constexpr (!std::is_same_v<Node, PE_Ident> && !std::is_same_v<Node, PE_Basic>)
    ps.ps_inner_nodes += 1;
}
template <class Alt>
PExpr mk(Alt&& alt, ParseState& ps) {
  count_expr_node<std::decay_t<Alt>>(ps);
  return makeNodeIn<ParsedExpr>(ps.bodyArena(), std::forward<Alt>(alt));
}
// The expression nodes made so far, as count_expr_node counted them.
struct ExprNodeCounts {
  size_t rewritten;
  size_t inner;
};
inline ExprNodeCounts expr_node_counts(const ParseState& ps) {
  return ExprNodeCounts{ps.ps_rewritten_nodes, ps.ps_inner_nodes};
}
// A body's pb_plain_nodes, for a right-hand side whose nodes were all made
// since the counts were before. See Note [Bodies whose expressions
// collection leaves alone] in postparse.cpp.
inline uint32_t plain_nodes_since(const ExprNodeCounts& before, const ParseState& ps) {
  if (ps.ps_rewritten_nodes != before.rewritten) return kRewrittenBody;
  const size_t inner = ps.ps_inner_nodes - before.inner;
  return inner < kRewrittenBody ? static_cast<uint32_t>(inner) : kRewrittenBody;
}
template <class Alt>
TypeP mkType(Alt&& alt, ParseState& ps) {
  return makeNode<Type>(std::forward<Alt>(alt), ps);
}
template <class Alt>
PDef mkDef(Alt&& alt, ParseState& ps) {
  return makeNodeIn<ParsedDefinition>(ps.definitionArena(), std::forward<Alt>(alt));
}
// Marks the definitions parsed in its scope as global or not; see Note
// [Global definitions in an arena of their own]. The bodies' expressions go
// to bodyArena() whatever the scope: see Note [What outlives the parsed
// bodies].
class GlobalDefinitionScope {
 public:
  GlobalDefinitionScope(bool global, ParseState& ps) : ps_(ps), saved_(ps.ps_in_global) { ps.ps_in_global = global; }
  ~GlobalDefinitionScope() { ps_.ps_in_global = saved_; }
  GlobalDefinitionScope(const GlobalDefinitionScope&) = delete;
  GlobalDefinitionScope& operator=(const GlobalDefinitionScope&) = delete;

 private:
  ParseState& ps_;
  bool saved_;
};
// While in scope, the bodies parsed (expressions, alternatives, written
// types, local definitions) go to the arena of the bodies checked after the
// global functions, where the reader has one: the members of a class or an
// instance and a generic case. See Note [The parsed bodies going while they are
// checked] in check/check_functions.cpp.
class LateBodiesScope {
 public:
  explicit LateBodiesScope(ParseState& ps) : ps_(ps), saved_(ps.ps_body_arena) {
    if (ps.ps_late_body_arena == nullptr || saved_ == ps.ps_late_body_arena) return;
    ps.ps_body_arena = ps.ps_late_body_arena;
    ps.ps_ident_nodes.swap(ps.ps_other_ident_nodes);
  }
  ~LateBodiesScope() {
    if (ps_.ps_body_arena == saved_) return;
    ps_.ps_body_arena = saved_;
    ps_.ps_ident_nodes.swap(ps_.ps_other_ident_nodes);
  }
  LateBodiesScope(const LateBodiesScope&) = delete;
  LateBodiesScope& operator=(const LateBodiesScope&) = delete;

 private:
  ParseState& ps_;
  Arena* saved_;
};
// The nodes shared by later bodies (see Note [One node per identifier] in
// parse_expressions.cpp) never lie in a chunk of the bodies' arena older
// than the current one as a global definition begins, so that a chunk goes
// with the definitions read while it was current (Note [The parsed bodies
// going while they are checked] in check/check_functions.cpp): the
// identifiers' nodes met lately are forgotten when the arena has begun a
// new chunk, and the nodes made once per module lie with the late bodies.
inline void forget_nodes_of_older_chunks(ParseState& ps) {
  const void* current = ps.ps_body_arena->current_chunk();
  if (current == ps.ps_ident_nodes_chunk) return;
  ps.ps_ident_nodes.clear();
  ps.ps_ident_nodes_chunk = current;
}
inline Arena& sharedNodesArena(ParseState& ps) {
  return ps.ps_late_body_arena != nullptr ? *ps.ps_late_body_arena : ps.bodyArena();
}
template <class Alt>
PExpr mkShared(Alt&& alt, ParseState& ps) {
  count_expr_node<std::decay_t<Alt>>(ps);
  return makeNodeIn<ParsedExpr>(sharedNodesArena(ps), std::forward<Alt>(alt));
}
// A definition node of the boxed constructor Alt, its fields made empty and
// then filled in their place by fill(fields), without a temporary of the
// fields to move from: for the definitions every module has by the thousand.
// (The fields cannot be handed to their constructor itself: not every
// compiler the project is built with initialises an aggregate from
// parentheses.)
template <class Alt, class Fill>
PDef mkDefFilled(ParseState& ps, Fill&& fill) {
  using Fields = typename Alt::fields_type;
  Fields* fields;
  // See Note [Nodes made in place]
  if constexpr (std::is_trivially_destructible_v<Fields>) {
    fields = new (ps.definitionArena().allocate(sizeof(Fields), alignof(Fields))) Fields();
  } else {
    fields = ps.definitionArena().make<Fields>();
  }
  fill(*fields);
  return mkDef(Alt(typename Alt::MadeInArena{fields}), ps);
}
// See Note [One node per identifier] in parse_expressions.cpp.
PExpr mkNewIdent(const Ident& id, ParseState& ps);
inline PExpr mkIdent(const Ident& id, ParseState& ps) {
  if (PExpr known = ps.ps_ident_nodes.find(id)) return known;
  return mkNewIdent(id, ps);
}
inline PExpr mkList(const std::vector<PExpr>& es, ParseState& ps) {
  count_expr_node<PE_List>(ps);
  return PE_List::make(ps.bodyArena(), es.data(), es.size());
}
// A list of parts of type T being built; see Note [Lists built on scratch
// stacks].
template <class T>
ScratchList<T> scratchList(ParseState& ps) {
  return ScratchList<T>(ps.ps_scratch.of<T>());
}
inline PExpr mkList(const ScratchList<PExpr>& es, ParseState& ps) {
  count_expr_node<PE_List>(ps);
  return PE_List::make(ps.bodyArena(), es.begin(), es.size());
}
// The defaults that want operations answer after an error.
inline PExpr emptyExpr(ParseState& ps) {
  if (ps.ps_empty_expr == nullptr) ps.ps_empty_expr = mkShared(PE_Empty{}, ps);
  return ps.ps_empty_expr;
}
inline PExpr wildcardExpr(ParseState& ps) {
  if (ps.ps_wildcard_expr == nullptr) ps.ps_wildcard_expr = mkShared(PE_WildCard{}, ps);
  return ps.ps_wildcard_expr;
}
inline TypeP typeError(ParseState& ps) {
  if (ps.ps_type_error == nullptr) ps.ps_type_error = mkType(TE{}, ps);
  return ps.ps_type_error;
}

inline Ident dummyIdent() { return Ident{}; }

// The nesting error; see Note [Nesting depth].
inline void reportTooDeep(ParseState& ps) {
  errorMessage("nesting", "constructs nested too deeply", ps);
  ps.ps_nesting_stopped = true;
}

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

// The next token, delivered into after, which then holds it. It is copied
// out of the stream straight into its place: building a Lookahead of the
// token that next answers copies it twice.
[[gnu::always_inline]] inline const Token& deliver_into(Lookahead& after, SC c, ParseState& ps) {
  after.delivered = true;
  // See Note [Deliveries that need a second look] in scanner.h.
  if (ps.ps_scan_state.ss_flags & kSecondLookFlags) [[unlikely]]
    after.token = parse_next_token(c, ps);
  else
    after.token = delivered_token(c, ps.ps_scan_state);
  return after.token;
}

// The kind of the next token: of the one in after, or peeked at.
// See Note [One delivery of the token after a simple expression]
inline TK next_kind(const Lookahead& after, ParseState& ps) {
  return after.delivered ? after.token.kind : peek(SC::FunctionContext, ps);
}
// The token in after, delivered into it first when it holds none.
inline const Token& look_at_next(Lookahead& after, ParseState& ps) {
  if (!after.delivered) return deliver_into(after, SC::FunctionContext, ps);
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
// [The token after a type is passed on] in parse_types.cpp.
inline Token take_next_type_token(Lookahead& after, ParseState& ps) {
  if (!after.delivered) return next(SC::TypeContext, ps);
  after.delivered = false;
  return after.token;
}
// Note [Look-ahead tokens written whole]
// A token read to see whether it is the construct's own, and left in a
// Lookahead when it is not, used to be copied out of the stream and then
// put in with `after = Lookahead{true, t}`. That copy is written field by
// field, and the next look at the Lookahead reads the token whole at once:
// the load waits until those narrower stores have landed, on nearly every
// type and many expressions. So such a token is delivered straight into
// the Lookahead (deliver_into, look_at_next, look_at_next_type_token) and
// looked at there; the construct that takes it clears after.delivered, and
// copies it out first when it hands after on while it still reads it. A
// token that is already out of the stream goes in with hold, which copies
// it whole, as it was written.

// t into after, copied whole where no delivery could put it there; see Note
// [Look-ahead tokens written whole].
inline void hold(Lookahead& after, const Token& t) {
  after.delivered = true;
  std::memcpy(static_cast<void*>(&after.token), &t, sizeof(Token));
}
// The next token of the type context, left in after (delivered into it
// when after holds none). See Note [Look-ahead tokens written whole]
inline const Token& look_at_next_type_token(Lookahead& after, ParseState& ps) {
  if (!after.delivered) return deliver_into(after, SC::TypeContext, ps);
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

// ---------------------------------------------------------------------------
// The grammar functions that one part calls in another, each with the parser
// state last, by the part that defines them.

// parse_original.cpp: definitions, right-hand sides, imports and groups
std::vector<PDef> parse_definition_list(ParseContext context, ParseState& ps);
bool is_rhs_defining_token(const RhsDefiningSymbol& d, const Token& t);
std::pair<Rhs, RhsDefiningSymbol> parse_rhs(const RhsDefiningSymbol& d, bool brace, ParseState& ps);
RhsDefiningSymbol parse_rhs_into(const RhsDefiningSymbol& d, bool brace, Rhs& rhs, ParseState& ps);
LocalDefs want_local_definitions(ParseState& ps);
void want_local_definitions(LocalDefs& locals, ParseState& ps);
RhsDefiningSymbol parse_rhs_into_to_end(const Token& first, const RhsDefiningSymbol& d, bool brace, Rhs& rhs,
                                        Lookahead& end, ParseState& ps);
std::string want_identifier(ParseState& ps);
void want_end_of_definition(std::string_view context, ParseState& ps);
void want_begin_group(std::string_view context, ParseState& ps);
void want_end_of_group(std::string_view context, ParseState& ps);
RhsDefiningSymbol rhs_defining_symbol(ParseContext context);

// parse_expressions.cpp: expressions and patterns
PExpr parse_expression(bool lhs, ParseState& ps);
PExpr parse_expression(bool lhs, Lookahead& end, ParseState& ps);
PExpr parse_rhs_expression_with_token(const Token& t, Lookahead& end, ParseState& ps);
bool parse_left_hand_side(const Token& t, Optional<std::pair<Ident, bool>>& name, ScratchList<PExpr>& args,
                          Lookahead& end, ParseState& ps);
bool parse_simple_rhs_expression_with_token(const Token& t, PExpr& e, ParseState& ps);
bool parse_simple_lhs_expression_with_token(const Token& t, PExpr& e, ParseState& ps);
bool parse_simple_rhs_expression_with_token(const Token& t, PExpr& e, Lookahead& after, ParseState& ps);
bool parse_simple_lhs_expression_with_token(const Token& t, PExpr& e, Lookahead& after, ParseState& ps);
PExpr list_to_expression(const ScratchList<PExpr>& list, ParseState& ps);
bool is_tail_strict_exclamation(ParseState& ps);

// parse_types.cpp: types
Specials parse_special_statement(ParseState& ps);
SymbolType parse_symbol_type(ParseState& ps);
PDef parse_type_specification(const Position& pos, const Ident& name, const Priority& prio, bool definition_module,
                              std::string_view definition_module_end, std::string_view implementation_module_end,
                              ParseState& ps);
TypeP want_quantified_type(ParseState& ps);
PDef parse_type_definition(const Position& pos, ParseContext context, ParseState& ps);
std::string_view wantLowerCaseName(std::string_view context, ParseState& ps);
Priority optionalConstructorPriority(const Token& t, bool infix, Lookahead& after);
Priority optionalConstructorPriority(const Token& t, bool infix, ParseState& ps);
Priority nextConstructorPriority(bool infix, Lookahead& after, ParseState& ps);
Priority defaultConstructorPriority(bool infix);
bool trySimpleType(TypeP& t, ParseState& ps);
bool trySimpleTypeOfToken(const Token& t, TypeAttribute& a, TypeP& type, ParseState& ps);
AType wantAType(ParseState& ps);
AType wantAType(Lookahead& after, ParseState& ps);
std::vector<ATypeVar> tryUniversalQuantifier(ParseState& ps);
bool tryTypeVarToken(const Token& t, TypeVar& v, ParseState& ps);
TypeVar wantTypeVar(ParseState& ps);
Kind wantKind(ParseState& ps);
std::vector<TypeContext> optionalContext(ParseState& ps);

// parse_classes.cpp: classes, instances and generics
PDef parse_generic_case_definition(const std::string& name, const Position& pos, ParseContext context, ParseState& ps);
PDef parse_generic_definition(const Position& pos, ParseState& ps);
PDef parse_derive(const Position& pos, ParseContext context, ParseState& ps);
PDef parse_class(const Position& pos, ParseContext context, ParseState& ps);
PDef parse_instance(const Position& pos, ParseContext context, ParseState& ps);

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
constexpr bool starts_simple_expression_by_case(TK kind, bool lhs) {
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

// Note [Questions about a token's kind asked of a table]
// The parser asks some questions of nearly every token's kind: whether it
// starts a simple expression (after every argument of an application) or a
// simple type. Each is written as a switch over the kinds, which GCC makes
// a chain of range and bit tests; a table of the switch's answers for every
// kind, made from it at compile time, answers with one load and one test.

// The answers of f, a byte for each token kind, made at compile time.
// See Note [Questions about a token's kind asked of a table]
struct TokenKindTable {
  uint8_t answers[256] = {};
  template <typename F>
  constexpr explicit TokenKindTable(F f) {
    for (int k = 0; k < 256; ++k) answers[k] = f(static_cast<TK>(k));
  }
  uint8_t operator[](TK kind) const { return answers[static_cast<uint8_t>(kind)]; }
};

// starts_simple_expression_by_case as two bits: on the right (bit 0) and on
// the left (bit 1).
inline constexpr TokenKindTable kSimpleExpressionStarts{[](TK kind) {
  return static_cast<uint8_t>((starts_simple_expression_by_case(kind, false) ? 1 : 0) |
                              (starts_simple_expression_by_case(kind, true) ? 2 : 0));
}};

// See Note [The token after a simple expression is peeked at] and Note
// [Questions about a token's kind asked of a table]
inline bool starts_simple_expression(TK kind, bool lhs) {
  return ((kSimpleExpressionStarts[kind] >> (lhs ? 1 : 0)) & 1) != 0;
}

// [SimpleExpression [Selection]]
// See Note [The token after a simple expression is peeked at]
inline bool parse_optional_simple_rhs_expression(PExpr& e, ParseState& ps) {
  if (!starts_simple_expression(peek(SC::FunctionContext, ps), false)) {
    e = emptyExpr(ps);
    return false;
  }
  return parse_simple_rhs_expression_with_token(next(SC::FunctionContext, ps), e, ps);
}
// [SimplePattern]
inline bool parse_optional_simple_lhs_expression(PExpr& e, ParseState& ps) {
  if (!starts_simple_expression(peek(SC::FunctionContext, ps), true)) {
    e = emptyExpr(ps);
    return false;
  }
  return parse_simple_lhs_expression_with_token(next(SC::FunctionContext, ps), e, ps);
}
// SimpleType
inline bool trySimpleTypeWithAttribute(TypeAttribute& a, TypeP& t, ParseState& ps) {
  return trySimpleTypeOfToken(next(SC::TypeContext, ps), a, t, ps);
}
// TypeVar = LowerCaseIdent
inline bool tryTypeVar(TypeVar& v, ParseState& ps) { return tryTypeVarToken(next(SC::TypeContext, ps), v, ps); }

}  // namespace
}  // namespace ovc
