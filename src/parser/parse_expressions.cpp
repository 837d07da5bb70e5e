// The parser of expressions and patterns: applications and simple
// expressions, lambdas, let, if, case and dynamic expressions, lists,
// records and arrays, comprehensions, selections and updates.
// Part of the parser, compiled as one unit with the others through
// parse_unity.cpp; see Note [The parser is compiled as one unit] in
// parse_private.h.

#include <charconv>
#include <cstring>

#include "parser/parse_private.h"

namespace ovc {
namespace {

// The grammar functions of this part, each with the parser state last.
bool try_default_case_alternative(const RhsDefiningSymbol& d, CaseAlt& alt, ParseState& ps);
void want_end_of_case(ParseState& ps);
void want_lambda_arrow(ParseState& ps);
PExpr parse_lhs_expression_with_token(const Token& t, Lookahead& end, ParseState& ps);
void want_after(Lookahead& after, std::string_view context, TK wanted, ParseState& ps);
PExpr parse_application_arguments(PExpr f, bool lhs, Lookahead& after, ParseState& ps);
PExpr no_rhs_expression(const Token& t, ParseState& ps);
void parse_simple_expressions(bool lhs, ScratchList<PExpr>& es, Lookahead& after, ParseState& ps);
bool parse_simple_expression_with_token(bool lhs, const Token& t, PExpr& e, Lookahead& after, ParseState& ps);
bool parse_identifier_rest(bool bound, const Ident& x, PExpr& e, Lookahead& after, ParseState& ps);
bool parse_other_simple_expression(bool lhs, const Token& t, PExpr& e, ParseState& ps);
bool parse_other_simple_expression_in_frame(bool lhs, const Token& t, PExpr& e, ParseState& ps);
bool parse_lambda(PExpr& e, ParseState& ps);
bool parse_let_expression(bool strict, PExpr& e, ParseState& ps);
PExpr parse_if(ParseState& ps);
PExpr parse_dynamic(ParseState& ps);
void parse_expression_list(bool lhs, ScratchList<PExpr>& es, Lookahead& end, ParseState& ps);
bool parse_case_alternative(RhsDefiningSymbol& d, CaseAlt& alt, Lookahead& after, ParseState& ps);
DynamicType want_dynamic_type(ParseState& ps);
PExpr parse_list_comprehension_rest(PExpr element, ListKind kind, ParseState& ps);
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
Ident makeInternalIdent(std::string_view prefix, ParseState& ps);
PDef node_definition(PExpr pattern, PExpr e, ParseState& ps);
PExpr build_updates(PExpr e, const Optional<Ident>& type, NestedUpdate* from, NestedUpdate* to, int32_t d,
                    ParseState& ps);
void check_record_type_name(Optional<Ident>& c, const Optional<Ident>& q, ParseState& ps);
PExpr build_record_update(PExpr e, const Optional<Ident>& type, const NestedUpdate* from, const NestedUpdate* to,
                          int32_t d, ParseState& ps);
PExpr build_array_updates(PExpr e, const NestedUpdate* from, const NestedUpdate* to, int32_t d, ParseState& ps);
PExpr build_update(PExpr e, const NestedUpdate& u, int32_t d, ParseState& ps);
PExpr parse_list(bool lhs, ParseState& ps);
PExpr parse_list_elements(bool lhs, Token t, ListKind kind, ParseState& ps);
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
PExpr cons_ident_expr(ListKind kind, bool c, ParseState& ps);
PExpr tail_strict_cons_ident_expr(ListKind kind, bool c, ParseState& ps);
PExpr nil_ident_expr(ListKind kind, bool c, ParseState& ps);
PExpr tail_strict_nil_ident_expr(ListKind kind, bool c, ParseState& ps);
PExpr build_list_expr(ListKind kind, bool c, const ScratchList<PExpr>& in_order, PExpr tail, bool tail_strict,
                      ParseState& ps);
void char_list_elements(std::string_view chars, ScratchList<PExpr>& acc, ParseState& ps);

LineAndColumn position_line_and_column(const FilePosition& p) { return LineAndColumn{p.fp_line, p.fp_col}; }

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
std::pair<int32_t, int32_t> cons_and_nil_symbol_index(ListKind kind) {
  switch (kind) {
    case LK_Lazy: return {PD_ConsSymbol, PD_NilSymbol};
    case LK_Strict: return {PD_StrictConsSymbol, PD_StrictNilSymbol};
    case LK_Unboxed: return {PD_cons_u, PD_nil_u};
    case LK_Overloaded: return {PD_cons, PD_nil};
    default: internal_error("parse_original, cons_and_nil_symbol_index: no list kind");
  }
}

std::pair<int32_t, int32_t> tail_strict_cons_and_nil_symbol_index(ListKind kind) {
  switch (kind) {
    case LK_Lazy: return {PD_TailStrictConsSymbol, PD_TailStrictNilSymbol};
    case LK_Strict: return {PD_StrictTailStrictConsSymbol, PD_StrictTailStrictNilSymbol};
    case LK_Unboxed: return {PD_cons_uts, PD_nil_uts};
    default: internal_error("parse_original, tail_strict_cons_and_nil_symbol_index: no list kind");
  }
}

// The enumeration functions of dot-dot expressions by list kind.
int32_t from_symbol_index(bool s, ListKind k) {
  return s ? PD_from_s : k == LK_Unboxed ? PD_from_u : k == LK_Overloaded ? PD_from_o : PD_from;
}
int32_t from_then_symbol_index(bool s, ListKind k) {
  return s ? PD_from_then_s : k == LK_Unboxed ? PD_from_then_u : k == LK_Overloaded ? PD_from_then_o : PD_from_then;
}
int32_t from_to_symbol_index(bool s, ListKind k) {
  return s ? PD_from_to_s : k == LK_Unboxed ? PD_from_to_u : k == LK_Overloaded ? PD_from_to_o : PD_from_to;
}
int32_t from_then_to_symbol_index(bool s, ListKind k) {
  return s                    ? PD_from_then_to_s
         : k == LK_Unboxed    ? PD_from_then_to_u
         : k == LK_Overloaded ? PD_from_then_to_o
                              : PD_from_then_to;
}
int32_t tail_strict_from_symbol_index(bool s, ListKind k) {
  return s ? PD_from_sts : k == LK_Unboxed ? PD_from_uts : PD_from_ts;
}
int32_t tail_strict_from_then_symbol_index(bool s, ListKind k) {
  return s ? PD_from_then_sts : k == LK_Unboxed ? PD_from_then_uts : PD_from_then_ts;
}
int32_t tail_strict_from_to_symbol_index(bool s, ListKind k) {
  return s ? PD_from_to_sts : k == LK_Unboxed ? PD_from_to_uts : PD_from_to_ts;
}
int32_t tail_strict_from_then_to_symbol_index(bool s, ListKind k) {
  return s ? PD_from_then_to_sts : k == LK_Unboxed ? PD_from_then_to_uts : PD_from_then_to_ts;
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

// Note [One node per small denotation]
// After identifiers, the denotations of small integers (0, 1, 2, ...) and
// the booleans are the most frequent nodes, and like them a denotation's
// node is a value that no phase changes or tells apart by its address (see
// Note [One node per identifier]). So each of them is made once per module,
// when first met, and shared by every later use.
PExpr int_node(int32_t value, ParseState& ps) {
  if (value < 0 || static_cast<size_t>(value) >= ps.ps_small_int_nodes.size())
    return mk(PE_Basic(BVInt{value}), ps);
  const ParsedExpr*& node = ps.ps_small_int_nodes[static_cast<size_t>(value)];
  if (node == nullptr) node = mkShared(PE_Basic(BVInt{value}), ps);
  return node;
}
// Note [Small denotations parsed apart]
// A one-digit integer is the most frequent denotation (a table of data is
// little else), and its node is made once (Note [One node per small
// denotation]). The parse of the simple expressions other than identifiers
// keeps a large frame for the lists, records and the rest (see Note
// [Identifiers parsed apart]), whose making and unmaking cost more than
// converting the digit. So parse_other_simple_expression answers a
// one-digit integer whose node has been made without a frame, and hands
// everything else (the first of each digit among it, which makes the node)
// to parse_other_simple_expression_in_frame. The test is not made in the
// callers, where the identifiers are parsed: they are inlined in many
// places, and the larger body made GCC call them instead.
// The shared node of the one-digit integer text c, when it has been made.
inline PExpr known_digit_node(char c, ParseState& ps) {
  const auto digit = static_cast<unsigned>(static_cast<unsigned char>(c) - '0');
  return digit < 10 ? ps.ps_small_int_nodes[digit] : nullptr;
}
PExpr bool_node(bool value, ParseState& ps) {
  const ParsedExpr*& node = ps.ps_bool_nodes[value ? 1 : 0];
  if (node == nullptr) node = mkShared(PE_Basic(BVB{value}), ps);
  return node;
}

// ===========================================================================
// Expressions

// Expression = Application, or Pattern = PatternApplication when lhs
PExpr parse_expression(bool lhs, ParseState& ps) {
  Lookahead end;
  PExpr e = parse_expression(lhs, end, ps);
  give_back(end, ps);
  return e;
}

// Expression = Application, or Pattern = PatternApplication when lhs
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

// [SimpleExpression], or [SimplePattern] when lhs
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
// [SimpleExpression], or [SimplePattern] when lhs
inline bool parse_next_simple_expression(bool lhs, PExpr& e, Lookahead& after, ParseState& ps) {
  return parse_next_simple_expression_here(lhs, e, after, ps);
}

// Application = SimpleExpression {SimpleExpression}
// f applied to the simple expressions after it, when there are any; the
// list is built with f in front. after is the token after f, if f's parse
// delivered it, and receives the token after the application; see Note [One
// delivery of the token after a simple expression].
// Most simple expressions are applied to nothing: an element of a list, an
// operand, an argument's own parse. The token after them, nearly always
// delivered into after already, starts no simple expression, and they are
// answered here without a call, a frame and a scratch list of one element.
// What the loop would have done with that token is to leave it in after.
inline PExpr parse_application(PExpr f, bool lhs, Lookahead& after, ParseState& ps) {
  if (after.delivered && !starts_simple_expression(after.token.kind, lhs)) return f;
  return parse_application_arguments(f, lhs, after, ps);
}

// parse_application, for f followed by a token that may start an argument.
PExpr parse_application_arguments(PExpr f, bool lhs, Lookahead& after, ParseState& ps) {
  PExpr e = nullptr;
  // The list is begun before the first argument is looked for, so that the
  // inlined parse of an argument is there once, in the loop.
  ScratchList<PExpr> list = scratchList<PExpr>(ps);
  list.push_back(f);
  while (parse_next_simple_expression_here(lhs, e, after, ps)) list.push_back(e);
  if (list.size() == 1) return f;
  return mkList(list, ps);
}

// Expression = SimpleExpression {SimpleExpression}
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

// Pattern = Variable "=:" Pattern | Variable "::" DynamicType | SimplePattern {SimplePattern}
// end is given no token and receives the token after the expression.
PExpr parse_lhs_expression_with_token(const Token& t, Lookahead& end, ParseState& ps) {
  assert(!end.delivered);
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    Ident x = ident(t.text, IC_Expression{}, ps);
    // See Note [One delivery of the token after a simple expression]
    const Token& u = deliver_into(end, SC::FunctionContext, ps);
    if (is(u, TK::DefinesColonToken)) {
      end.delivered = false;
      Token v = next(SC::FunctionContext, ps);
      if (is(v, TK::IdentToken) && !is_lower_case_name(v.text)) {
        Ident c = ident(v.text, IC_Expression{}, ps);
        PExpr src = parse_application(mkIdent(c, ps), true, end, ps);
        return mk(PE_Bound(ps.bodyArena(), {{src, x}}), ps);
      }
      PExpr p = nullptr;
      if (parse_simple_lhs_expression_with_token(v, p, end, ps)) {
        return parse_application(mk(PE_Bound(ps.bodyArena(), {{p, x}}), ps), true, end, ps);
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

// SimpleExpression = Ident ["{|" Kind] | OtherSimple
// The simple expression that t starts into e; after is given no token
// (delivered false) and receives the token after an identifier. See Note
// [One delivery of the token after a simple expression].
inline bool parse_simple_expression_with_token(bool lhs, const Token& t, PExpr& e, Lookahead& after,
                                               ParseState& ps) {
  assert(!after.delivered);
  // See Note [Identifiers parsed apart]
  if (t.kind == TK::IdentToken) {
    Ident x = ident(t.text, IC_Expression{}, ps);
    const TK u = deliver_into(after, SC::FunctionContext, ps).kind;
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

// Variable "=:" SimplePattern | Ident "{|" Kind
// The bound pattern (bound) or the generic that the identifier x begins,
// the token after x in after. See Note [Identifiers parsed apart].
[[gnu::noinline]] bool parse_identifier_rest(bool bound, const Ident& x, PExpr& e, Lookahead& after,
                                             ParseState& ps) {
  after.delivered = false;
  if (bound) {
    // A bound pattern holds a simple pattern, which may be bound again; see
    // Note [Nesting depth].
    DepthGuard guard(ps);
    if (guard.tooDeep()) {
      e = emptyExpr(ps);
      return true;
    }
    PExpr p = nullptr;
    if (parse_next_simple_expression(true, p, after, ps)) {
      e = mk(PE_Bound(ps.bodyArena(), {{p, x}}), ps);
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

// OtherSimple = List | "(" ExpressionList ")" | RecordOrArray | Denotation | "_" | Lambda | Let | Case | If | Dynamic
// parse_simple_expression_with_token for a token other than an identifier.
// See Note [Identifiers parsed apart].
// See Note [Small denotations parsed apart]
[[gnu::noinline]] bool parse_other_simple_expression(bool lhs, const Token& t, PExpr& e, ParseState& ps) {
  if (t.kind == TK::IntToken && t.text.size() == 1) {
    if (PExpr known = known_digit_node(t.text[0], ps)) {
      e = known;
      return true;
    }
  }
  return parse_other_simple_expression_in_frame(lhs, t, e, ps);
}

// parse_other_simple_expression, in the large frame.
[[gnu::noinline]] bool parse_other_simple_expression_in_frame(bool lhs, const Token& t, PExpr& e, ParseState& ps) {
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
        e = mk(PE_Tuple{es.arenaList(ps.bodyArena())}, ps);
      }
      return true;
    }
    case TK::CurlyOpenToken: e = parse_record_or_array(lhs, ps); return true;
    case TK::IntToken: {
      auto [ok, value] = convert_int_denotation(t.text);
      e = ok ? int_node(value, ps) : mk(PE_Basic(BVI{ps.ps_arena.name(t.text)}), ps);
      return true;
    }
    case TK::StringToken: e = mk(PE_Basic(BVS{ps.ps_arena.name(t.text)}), ps); return true;
    case TK::BoolToken: e = bool_node(t.flag, ps); return true;
    case TK::CharToken: e = mk(PE_Basic(BVC{ps.ps_arena.name(t.text)}), ps); return true;
    case TK::RealToken: e = mk(PE_Basic(BVR{ps.ps_arena.name(t.text)}), ps); return true;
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

// LambdaArrow = "->" | "=" | "."
void want_lambda_arrow(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::ArrowToken) || is(t, TK::EqualToken) || is(t, TK::DotToken)) return;
  back(ps);
  error("lambda expression", t, "-> or =", ps);
}

// Lambda = "\" SimplePattern {SimplePattern} LambdaArrow Expression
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
  e = mk(PE_Lambda(ps.ps_arena, {id, std::move(args), body, Position(ps.ps_arena, FunPos{pos.file_name, pos.line, id.id_name})}),
         ps);
  return true;
}

// Let = "let" LocalDefinitions "in" Expression
bool parse_let_expression(bool strict, PExpr& e, ParseState& ps) {
  if (strict) {
    error("Expression", "let! (strict let) not supported in this version of Toval, expression", ps);
    e = emptyExpr(ps);
    return false;
  }
  LocalDefs locals = want_local_definitions(ps);
  want(SC::FunctionContext, "let expression", TK::InToken, ps);
  PExpr body = parse_expression(false, ps);
  e = mk(PE_Let(ps.bodyArena(), {false, std::move(locals), body}), ps);
  return true;
}

// If = "if" SimpleExpression SimpleExpression SimpleExpression
PExpr parse_if(ParseState& ps) {
  // The parts are simple expressions, not expressions, so an "if" in a part
  // counts its own depth; see Note [Nesting depth].
  DepthGuard guard(ps);
  if (guard.tooDeep()) return emptyExpr(ps);
  Ident id = makeInternalIdent("_if", ps);
  PExpr c = wantSimpleRhsExpression("condition of if", ps);
  PExpr th = wantSimpleRhsExpression("then-part of if", ps);
  PExpr el = wantSimpleRhsExpression("else-part of if", ps);
  return mk(PE_If(ps.bodyArena(), {id, c, th, el}), ps);
}

// Dynamic = "dynamic" Expression ["::" DynamicType]
PExpr parse_dynamic(ParseState& ps) {
  PExpr e = parse_expression(false, ps);
  if (peek(SC::FunctionContext, ps) == TK::DoubleColonToken) {
    next(SC::FunctionContext, ps);
    return mk(PE_Dynamic(ps.ps_arena, {e, Yes(want_dynamic_type(ps))}), ps);
  }
  return mk(PE_Dynamic(ps.ps_arena, {e, Optional<DynamicType>()}), ps);
}

// SimpleExpression [Selection]
// after is given no token and receives the token after the expression; see
// Note [One delivery of the token after a simple expression].
inline bool parse_simple_rhs_expression_with_token(const Token& t, PExpr& e, Lookahead& after, ParseState& ps) {
  if (!parse_simple_expression_with_token(false, t, e, after, ps)) return false;
  e = parse_optional_selection(e, after, ps);
  return true;
}

// SimplePattern = SimpleExpression ["::" DynamicType]
bool parse_simple_lhs_expression_with_token(const Token& t, PExpr& e, Lookahead& after, ParseState& ps) {
  if (!parse_simple_expression_with_token(true, t, e, after, ps)) return false;
  if (look_at_next(after, ps).kind == TK::DoubleColonToken) {
    take_next(after, ps);
    DynamicType dt = want_dynamic_type(ps);
    e = mk(PE_DynamicPattern(ps.ps_arena, {e, std::move(dt)}), ps);
  }
  return true;
}

// SimpleExpression [Selection]
bool parse_simple_rhs_expression_with_token(const Token& t, PExpr& e, ParseState& ps) {
  Lookahead after;
  const bool found = parse_simple_rhs_expression_with_token(t, e, after, ps);
  give_back(after, ps);
  return found;
}

// SimplePattern = SimpleExpression ["::" DynamicType]
bool parse_simple_lhs_expression_with_token(const Token& t, PExpr& e, ParseState& ps) {
  Lookahead after;
  const bool found = parse_simple_lhs_expression_with_token(t, e, after, ps);
  give_back(after, ps);
  return found;
}

// {SimpleExpression}, or {SimplePattern} when lhs
// The simple expressions from here on, pushed onto es; after holds the
// next token, if it was delivered, and receives the token after them. See
// Note [One delivery of the token after a simple expression].
void parse_simple_expressions(bool lhs, ScratchList<PExpr>& es, Lookahead& after, ParseState& ps) {
  PExpr e = nullptr;
  while (parse_next_simple_expression(lhs, e, after, ps)) es.push_back(e);
}

// ExpressionList = Expression {"," Expression}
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

// CaseAlternative = SimplePattern {SimplePattern} Rhs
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

// DynamicType = [UniversalQuantifier] Type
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

// ListComprehensionRest = Qualifiers ("]" | "!]")
PExpr parse_list_comprehension_rest(PExpr element, ListKind kind, ParseState& ps) {
  const ArenaList<Qualifier> qualifiers = parse_qualifiers(ps);
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::SquareCloseToken)) {
    auto [c, n] = cons_and_nil_symbol_index(kind);
    return mk(PE_ListCompr(ps.bodyArena(), {c, n, element, qualifiers}), ps);
  }
  if (is(t, TK::ExclamationToken) && kind != LK_Overloaded) {
    auto [c, n] = tail_strict_cons_and_nil_symbol_index(kind);
    // This want never writes: a "!" after an expression is read as a unique
    // selection unless "]" follows it, so here "]" always does.
    want(SC::FunctionContext, "list comprehension", TK::SquareCloseToken, ps);
    return mk(PE_ListCompr(ps.bodyArena(), {c, n, element, qualifiers}), ps);
  }
  auto [c, n] = cons_and_nil_symbol_index(kind);
  error("list", t, toString(Token(TK::SquareCloseToken)), ps);
  return mk(PE_ListCompr(ps.bodyArena(), {c, n, element, qualifiers}), ps);
}

// ArrayComprehensionRest = Qualifiers "}"
PExpr parse_array_comprehension_rest(PExpr element, ParseState& ps) {
  const ArenaList<Qualifier> qualifiers = parse_qualifiers(ps);
  want(SC::FunctionContext, "array comprehension", TK::CurlyCloseToken, ps);
  return mk(PE_ArrayCompr{element, qualifiers}, ps);
}

// Qualifiers = Qualifier {"," Qualifier}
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
      return qualifiers.arenaList(ps.bodyArena());
    }
  }
}

// ["\\" Qualifiers]
ArenaList<Qualifier> parse_optional_qualifiers(ParseState& ps) {
  Token t = next(SC::FunctionContext, ps);
  if (is(t, TK::DoubleBackSlashToken)) return parse_qualifiers(ps);
  back(ps);
  return {};
}

// Qualifier = Generator {"&" Generator} ["|" Expression]; Generator = Pattern ("<-" | "<-:" | "<|-") Expression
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
      return Qualifier{generators.arenaList(ps.bodyArena()), No, LineAndColumn{0, 0}, IdentName()};
    }
    FilePosition gpos = position(ps);
    PExpr e = parse_expression(false, end, ps);
    generators.push_back(Generator{kind, pattern, e, position_line_and_column(gpos)});
    // See Note [Look-ahead tokens written whole] in parse_private.h.
    const TK u = look_at_next(end, ps).kind;
    if (u == TK::BarToken) {
      end.delivered = false;
      PExpr filter = parse_expression(false, end, ps);
      return Qualifier{generators.arenaList(ps.bodyArena()), Yes(filter), position_line_and_column(qpos), std::move(file)};
    }
    if (u == TK::AndToken) {
      end.delivered = false;
      continue;
    }
    return Qualifier{generators.arenaList(ps.bodyArena()), No, position_line_and_column(qpos), std::move(file)};
  }
}

// RecordUpdate = Expression "&" UpdateRest
PExpr parse_record_update(const Optional<Ident>& type, const Token& t, ParseState& ps) {
  // See Note [The token that ends a right-hand side is passed on]
  Lookahead end;
  PExpr e = parse_rhs_expression_with_token(t, end, ps);
  want_after(end, "record update", TK::AndToken, ps);
  Token u = next(SC::FunctionContext, ps);
  return parse_update_rest(e, type, u, ps);
}

// UpdateRest = Assignments ["\\" Qualifiers] "}"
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
  return mk(PE_UpdateComprehension(ps.bodyArena(), {e, update, target, qualifiers}), ps);
}

// Assignments = Assignment {"," Assignment}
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

// [Selection]
// See Note [One delivery of the token after a simple expression] for after.
inline PExpr parse_optional_selection(PExpr e, Lookahead& after, ParseState& ps) {
  const TK k = look_at_next(after, ps).kind;
  if (k != TK::DotToken && k != TK::ExclamationToken) return e;
  return parse_selection(k, e, after, ps);
}

// Selection = ("." | "!") Selectors
// The selection after e, which after's token k (a dot or "!") starts. See
// Note [Selections looked for inline].
PExpr parse_selection(TK k, PExpr e, Lookahead& after, ParseState& ps) {
  if (k == TK::DotToken) {
    take_next(after, ps);
    Token u = next(SC::FunctionContext, ps);
    ScratchList<ParsedSelection> selectors = scratchList<ParsedSelection>(ps);
    parse_selectors_with_token(u, selectors, after, ps);
    return mk(PE_Selection(ps.bodyArena(), {ParsedSelectorKind(ParsedNormalSelector{}), e, selectors.arenaList(ps.bodyArena())}), ps);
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
    return mk(PE_Selection(ps.bodyArena(), {ParsedSelectorKind(ParsedUniqueSelector{false}), e, selectors.arenaList(ps.bodyArena())}), ps);
  }
  return e;
}

// Selectors = Selector {"." Selector}; Selector = "[" Indices "]" | TypeName "." Field | Field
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
      selectors.push_back(PS_Record{field_ident, OptionalIdentInArena(ps.ps_arena, Yes(type_ident))});
    } else if (is(t, TK::IdentToken)) {
      selectors.push_back(PS_Record{ident(t.text, IC_Selector{}, ps), OptionalIdentInArena()});
    } else {
      error("simple RHS expression", t, "<selector>", ps);
      selectors.push_back(PS_Erroneous{});
    }
    // Delivered into after, which then holds the token that ends the
    // selectors: see Note [Look-ahead tokens written whole] in
    // parse_private.h.
    if (!is(deliver_into(after, SC::FunctionContext, ps), TK::DotToken)) return;
    after.delivered = false;
    t = next(SC::FunctionContext, ps);
  }
}

// Indices = Expression {"," Expression}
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
  // Made inside an expression, which collection reads whole: in the
  // module's arena also within a global definition.
  GlobalDefinitionScope local(false, ps);
  Rhs rhs{RhsAlts(UnGuardedExpr{ExprWithLocalDefs{e, LocalParsedDefs{}, Position()}}), LocalParsedDefs{}};
  return mkDef(PD_NodeDef(ps.ps_arena, {Position(), pattern, rhs}), ps);
}

// The updates from..to are sorted in place; the groups of updates of one field
// are the runs of them that equal_update joins.
PExpr build_updates(PExpr e, const Optional<Ident>& type, NestedUpdate* from, NestedUpdate* to, int32_t d,
                    ParseState& ps) {
  // Every field of a path nests one update in the next; see Note [Nesting
  // depth].
  DepthGuard guard(ps);
  if (guard.tooDeep()) return emptyExpr(ps);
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
    if (starts_with_field(*group)) T = std::get<PS_Record>(group->nu_selectors.front()).type_name.value();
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
    check_record_type_name(C, first.type_name.value(), ps);
    if (end - group == 1 && u.nu_selectors.size() == 1) {
      binds.push_back(Bind<PExpr, Ident>{u.nu_update_expr, first.field});
      continue;
    }
    Ident v = V ? *V : makeInternalIdent("s" + std::to_string(d) + ";", ps);
    V = v;
    std::vector<NestedUpdate> subs;
    subs.reserve(static_cast<size_t>(end - group));
    for (const NestedUpdate* g = group; g != end; ++g) subs.push_back(sub_update(*g));
    const ParsedSelection field = PS_Record{first.field, OptionalIdentInArena(ps.ps_arena, T)};
    PExpr selected = mk(PE_Selection(ps.bodyArena(), {ParsedSelectorKind(ParsedNormalSelector{}), mkIdent(v, ps),
                                                  ArenaList<ParsedSelection>(ps.bodyArena(), &field, 1)}),
                        ps);
    PExpr value = build_updates(selected, No, subs.data(), subs.data() + subs.size(), d + 1, ps);
    binds.push_back(Bind<PExpr, Ident>{value, first.field});
  }
  if (!V) return mk(PE_Record(ps.bodyArena(), {e, T, binds.arenaList(ps.bodyArena())}), ps);
  PExpr record = mk(PE_Record(ps.bodyArena(), {mkIdent(*V, ps), T, binds.arenaList(ps.bodyArena())}), ps);
  const LocalDefs locals(LocalParsedDefs{ArenaList<PDef>(ps.bodyArena(), {node_definition(mkIdent(*V, ps), e, ps)})});
  return mk(PE_Let(ps.bodyArena(), {false, locals, record}), ps);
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
    return mk(PE_Update(ps.bodyArena(), {e, ArenaList<ParsedSelection>(ps.bodyArena(), path.data(), path.size()), u.nu_update_expr}), ps);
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
  const ArenaList<ParsedSelection> Pi(ps.bodyArena(), path_to_i);
  const NestedUpdate rest{R, u.nu_update_expr};
  PExpr inner = build_record_update(mkIdent(el, ps), No, &rest, &rest + 1, d + 1, ps);
  PExpr index = last_index ? last_index->index : emptyExpr(ps);
  std::vector<PDef> defs{
      node_definition(mkIdent(i, ps), index, ps),
      node_definition(mk(PE_Tuple{ArenaList<PExpr>(ps.bodyArena(), std::vector<PExpr>{mkIdent(el, ps), mkIdent(a, ps)})}, ps),
                      mk(PE_Selection(ps.bodyArena(), {ParsedSelectorKind(ParsedUniqueSelector{true}), e, Pi}), ps), ps)};
  const LocalDefs locals(LocalParsedDefs{ArenaList<PDef>(ps.bodyArena(), defs)});
  return mk(PE_Let(ps.bodyArena(), {false, locals, mk(PE_Update(ps.bodyArena(), {mkIdent(a, ps), Pi, inner}), ps)}), ps);
}

// ===========================================================================
// Lists, records and arrays

// List = "[" ["!" | "#" | "#!" | "|"] ("]" | "!]" | ListElements)
PExpr parse_list(bool lhs, ParseState& ps) {
  DepthGuard guard(ps);
  if (guard.tooDeep()) return emptyExpr(ps);
  hash_opens_no_group(ps.ps_scan_state);
  Token t0 = next(SC::FunctionContext, ps);
  hash_opens_group(ps.ps_scan_state);
  ListKind kind = LK_Lazy;
  Token t1 = t0;
  if (is(t0, TK::ExclamationToken)) {
    kind = LK_Strict;
  } else if (is(t0, TK::SeqLetToken)) {
    kind = t0.flag ? LK_UnboxedTailStrict : LK_Unboxed;
  } else if (is(t0, TK::BarToken)) {
    kind = LK_Overloaded;
  }
  if (kind != LK_Lazy) t1 = next(SC::FunctionContext, ps);
  if (is(t1, TK::ExclamationToken) && kind != LK_Overloaded && kind != LK_UnboxedTailStrict) {
    Token t2 = next(SC::FunctionContext, ps);
    if (is(t2, TK::SquareCloseToken)) return tail_strict_nil_ident_expr(kind, lhs, ps);
    error("list", t2, toString(Token(TK::SquareCloseToken)), ps);
    return emptyExpr(ps);
  }
  if (is(t1, TK::SquareCloseToken)) {
    if (kind == LK_UnboxedTailStrict) return tail_strict_nil_ident_expr(LK_Unboxed, lhs, ps);
    if (kind == LK_Strict)
      return is_tail_strict_exclamation(ps) ? tail_strict_nil_ident_expr(LK_Lazy, lhs, ps)
                                            : nil_ident_expr(LK_Strict, lhs, ps);
    return nil_ident_expr(kind, lhs, ps);
  }
  if (kind == LK_UnboxedTailStrict) {
    error("list", t1, toString(Token(TK::SquareCloseToken)), ps);
    return emptyExpr(ps);
  }
  if (kind == LK_Lazy && is(t1, TK::IdentToken) && t1.text == "!!") {
    Token t2 = next(SC::FunctionContext, ps);
    if (is(t2, TK::SquareCloseToken)) return tail_strict_nil_ident_expr(LK_Strict, lhs, ps);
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

// ListElements = Element {"," Element} [":" Expression | ".." [Expression] | "\\" Qualifiers] ("]" | "!]")
PExpr parse_list_elements(bool lhs, Token t, ListKind kind, ParseState& ps) {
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
        if (kind != LK_Overloaded) {
          Token w = next(SC::FunctionContext, ps);
          if (is(w, TK::SquareCloseToken))
            return build_list_expr(kind, lhs, in_order, tail_strict_nil_ident_expr(kind, lhs, ps), true, ps);
          error("list", w, "]", ps);
          return emptyExpr(ps);
        }
        break;
      // The first token of every element after the first: made in this
      // frame, where a list of many elements would call next for each.
      case TK::CommaToken: add_element(next_here(SC::FunctionContext, ps)); continue;
      case TK::ColonToken: {
        PExpr tail = parse_expression(lhs, after, ps);
        Token w = take_next(after, ps);
        if (is(w, TK::SquareCloseToken)) return build_list_expr(kind, lhs, in_order, tail, false, ps);
        if (is(w, TK::ExclamationToken) && kind != LK_Overloaded) {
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
        } else if (is(w, TK::ExclamationToken) && kind != LK_Overloaded) {
          // Never writes, for the reason the list comprehension's "!]" gives.
          want(SC::FunctionContext, "dot dot expression", TK::SquareCloseToken, ps);
          tail_strict = true;
        } else {
          to = parse_rhs_expression_with_token(w, after, ps);
          Token x = take_next(after, ps);
          if (is(x, TK::SquareCloseToken)) {
          } else if (is(x, TK::ExclamationToken) && kind != LK_Overloaded) {
            want(SC::FunctionContext, "dot dot expression", TK::SquareCloseToken, ps);
            tail_strict = true;
          } else {
            error("dot dot expression", x, "] or !]", ps);
            return emptyExpr(ps);
          }
        }
        const bool strict_elements = kind == LK_Strict;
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
        return mk(PE_Sequ(ps.bodyArena(), {std::move(seq)}), ps);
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

// RecordOrArray = "{" ("}" | TypeName "|" TypedRecord | BracedRest), or RecordOrArrayPattern when lhs
PExpr parse_record_or_array(bool lhs, ParseState& ps) {
  DepthGuard guard(ps);
  if (guard.tooDeep()) return emptyExpr(ps);
  Token t = next(SC::FunctionContext, ps);
  if (lhs) {
    if (is(t, TK::SquareOpenToken)) {
      std::vector<Bind<PExpr, std::vector<PExpr>>> assignments = want_array_assignments(true, ps);
      want(SC::FunctionContext, "array selections in pattern", TK::CurlyCloseToken, ps);
      return mk(PE_ArrayPattern(ps.bodyArena(), {std::move(assignments)}), ps);
    }
    if (is(t, TK::CurlyCloseToken)) {
      error("record or array pattern", "Array denotation not", ps);
      return emptyExpr(ps);
    }
    return want_record_pattern(t, ps);
  }
  if (is(t, TK::CurlyCloseToken)) return mk(PE_ArrayDenot(ps.bodyArena(), {}), ps);
  Optional<Ident> type = parse_optional_record_type(t, ps);
  if (type) return want_typed_record_denotation(*type, ps);
  return want_record_or_array_denotation(t, ps);
}

// [TypeName "|"]
Optional<Ident> parse_optional_record_type(const Token& t, ParseState& ps) {
  if (!is(t, TK::IdentToken) || t.text.empty() || !(is_upper_case_name(t.text) || starts_with_special_char(t.text)))
    return No;
  Token u = next(SC::FunctionContext, ps);
  if (is(u, TK::BarToken)) return ident(t.text, IC_Type{}, ps);
  back(ps);
  return No;
}

// TypedRecord = FieldAssignments "}" | RecordUpdate
PExpr want_typed_record_denotation(const Ident& type, ParseState& ps) {
  Token t1 = next(SC::FunctionContext, ps);
  Token t2 = next(SC::FunctionContext, ps);
  back(ps);
  if (is(t2, TK::EqualToken) || is(t2, TK::CurlyCloseToken) || is(t2, TK::CommaToken)) {
    ScratchList<Bind<PExpr, Ident>> fields = scratchList<Bind<PExpr, Ident>>(ps);
    want_field_assignments(t1, false, fields, ps);
    want(SC::FunctionContext, "record", TK::CurlyCloseToken, ps);
    return mk(PE_Record(ps.bodyArena(), {emptyExpr(ps), Yes(type), fields.arenaList(ps.bodyArena())}), ps);
  }
  return parse_record_update(Yes(type), t1, ps);
}

// BracedRest = FieldAssignments "}" | Expression ("&" UpdateRest | "\\" ArrayComprehensionRest | ArrayElementsRest)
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
    return mk(PE_Record(ps.bodyArena(), {emptyExpr(ps), Optional<Ident>(), fields.arenaList(ps.bodyArena())}), ps);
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
  return mk(PE_ArrayDenot(ps.bodyArena(), {elems.take()}), ps);
}

// RecordPattern = [TypeName "|"] FieldAssignments "}"
PExpr want_record_pattern(const Token& t, ParseState& ps) {
  if (is(t, TK::IdentToken) && is_upper_case_name(t.text)) {
    want(SC::FunctionContext, "record pattern", TK::BarToken, ps);
    Ident type = ident(t.text, IC_Type{}, ps);
    Token u = next(SC::FunctionContext, ps);
    ScratchList<Bind<PExpr, Ident>> fields = scratchList<Bind<PExpr, Ident>>(ps);
    want_field_assignments(u, true, fields, ps);
    want(SC::FunctionContext, "record pattern", TK::CurlyCloseToken, ps);
    return mk(PE_Record(ps.bodyArena(), {emptyExpr(ps), Yes(type), fields.arenaList(ps.bodyArena())}), ps);
  }
  ScratchList<Bind<PExpr, Ident>> fields = scratchList<Bind<PExpr, Ident>>(ps);
  want_field_assignments(t, true, fields, ps);
  want(SC::FunctionContext, "record pattern", TK::CurlyCloseToken, ps);
  return mk(PE_Record(ps.bodyArena(), {emptyExpr(ps), Optional<Ident>(), fields.arenaList(ps.bodyArena())}), ps);
}

// FieldAssignment = Field "=" Expression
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

// FieldAssignments = FieldAssignment {"," FieldAssignment}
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

// FieldAssignment = Field ["=" Expression], or ["=" Pattern] when lhs
// end is given no token and receives the token after the assignment.
Bind<PExpr, Ident> parse_field_assignment(std::string_view name, bool lhs, Lookahead& end, ParseState& ps) {
  Ident field = ident(name, IC_Selector{}, ps);
  // See Note [Look-ahead tokens written whole] in parse_private.h.
  if (is(deliver_into(end, SC::FunctionContext, ps), TK::EqualToken)) {
    end.delivered = false;
    return Bind<PExpr, Ident>{parse_expression(lhs, end, ps), field};
  }
  return Bind<PExpr, Ident>{emptyExpr(ps), field};
}

// ArrayElementsRest = {"," Expression} "}"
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

// ArrayIndices = Expression {"," Expression} "]"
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

// ArrayAssignment = ArrayIndices "=" Expression
Bind<PExpr, std::vector<PExpr>> parse_array_assignment(bool lhs, ParseState& ps) {
  std::vector<PExpr> indices = want_array_index_list(ps);
  want(SC::FunctionContext, "array assignment", TK::EqualToken, ps);
  PExpr value = parse_expression(lhs, ps);
  return Bind<PExpr, std::vector<PExpr>>{value, std::move(indices)};
}

// ArrayAssignments = ArrayAssignment {"," "[" ArrayAssignment}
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

// Assignment = Selectors "=" Expression
// end is given no token and receives the token after the assignment.
NestedUpdate parse_update_assignment(const Token& t, Lookahead& end, ParseState& ps) {
  SelectionPath path;
  Lookahead after;
  {
    ScratchList<ParsedSelection> selectors = scratchList<ParsedSelection>(ps);
    parse_selectors_with_token(t, selectors, after, ps);
    const ArenaList<ParsedSelection> kept = selectors.arenaList(ps.bodyArena());
    path = SelectionPath(kept.begin(), kept.size());
  }
  Token u = take_next(after, ps);
  if (is(u, TK::EqualToken)) return NestedUpdate{path, parse_expression(false, end, ps)};
  error("field assignment", u, "=", ps);
  return NestedUpdate{path, emptyExpr(ps)};
}

// Note [The name of the definition before]
// The alternatives of a function follow its type specification and one
// another, so a left-hand side most often begins with the name the one
// before began with. A name longer than the hash table's short names (most
// function names) is hashed whole and compared before its entry is found,
// so the parser keeps the name it looked up last for a left-hand side and
// compares the next one with it first. The answer is the hash table's:
// the identifier is the one the table gave for the same name in the same
// name space, and the table's mark, which a search would keep on the entry
// again, stays the same while a module is parsed. The name is compared at
// its full length, and a short one goes straight to the table, whose search
// for it costs less than the comparison.

// Whether the names a and b of n bytes, n >= 8, are the same: up to sixteen
// bytes as two words from either end, without a call of memcmp.
inline bool same_long_name(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  uint64_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 8);
  std::memcpy(&b0, b, 8);
  std::memcpy(&a1, a + n - 8, 8);
  std::memcpy(&b1, b + n - 8, 8);
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// function_name_ident for a long name. Out of line, so that the parse of
// the left-hand side around it stays as the compiler made it before.
[[gnu::noinline]] Ident long_function_name_ident(std::string_view text, ParseState& ps) {
  const Ident& last = ps.ps_last_function_name;
  if (last.id_name.size() == text.size() && same_long_name(last.id_name.data(), text.data(), text.size()))
    return last;
  ps.ps_last_function_name =
      hashtable_detail::putLongPlainIdent(text, ident_class_index<IC_Expression>, ps.ps_hash_table).boxed_ident;
  return ps.ps_last_function_name;
}

// The expression identifier of a name that begins a left-hand side.
// See Note [The name of the definition before]
inline Ident function_name_ident(std::string_view text, ParseState& ps) {
  if (text.size() <= hashtable_detail::kShortName) return ident(text, IC_Expression{}, ps);
  return long_function_name_ident(text, ps);
}

// FunctionName = Ident | "(" Ident ")"
bool try_function_name(const Token& t, Ident& name, bool& infix, ParseState& ps) {
  if (is(t, TK::IdentToken)) {
    name = function_name_ident(t.text, ps);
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

// Lhs = FunctionName {SimplePattern} | SimplePattern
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

// Case = "case" Expression "of" BeginGroup {CaseAlternative} [DefaultAlternative] EndOfCase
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
  return mk(PE_Case(ps.bodyArena(), {id, e, alts.arenaList(ps.bodyArena())}), ps);
}

// SimpleExpression [Selection]
PExpr wantSimpleRhsExpression(std::string_view context, ParseState& ps) {
  PExpr e = nullptr;
  if (parse_optional_simple_rhs_expression(e, ps)) return e;
  error(context, "<expression>", ps);
  return emptyExpr(ps);
}

// DefaultAlternative = ["otherwise"] Rhs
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

// EndOfCase = EndGroup | "}"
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

// ===========================================================================
// List construction

PExpr cons_ident_expr(ListKind kind, bool c, ParseState& ps) {
  switch (kind) {
    case LK_Lazy: return mkIdent(predef(PD_ConsSymbol, ps), ps);
    case LK_Strict: return mkIdent(predef(PD_StrictConsSymbol, ps), ps);
    case LK_Overloaded: return mkIdent(predef(c ? PD_OverloadedConsSymbol : PD_cons, ps), ps);
    default: return mkIdent(predef(c ? PD_UnboxedConsSymbol : PD_cons_u, ps), ps);
  }
}

PExpr tail_strict_cons_ident_expr(ListKind kind, bool c, ParseState& ps) {
  switch (kind) {
    case LK_Lazy: return mkIdent(predef(PD_TailStrictConsSymbol, ps), ps);
    case LK_Strict: return mkIdent(predef(PD_StrictTailStrictConsSymbol, ps), ps);
    default: return mkIdent(predef(c ? PD_UnboxedTailStrictConsSymbol : PD_cons_uts, ps), ps);
  }
}

PExpr nil_ident_expr(ListKind kind, bool c, ParseState& ps) {
  switch (kind) {
    case LK_Lazy: return mkIdent(predef(PD_NilSymbol, ps), ps);
    case LK_Strict: return mkIdent(predef(PD_StrictNilSymbol, ps), ps);
    case LK_Overloaded: return mkIdent(predef(c ? PD_OverloadedNilSymbol : PD_nil, ps), ps);
    default: return mkIdent(predef(c ? PD_UnboxedNilSymbol : PD_nil_u, ps), ps);
  }
}

PExpr tail_strict_nil_ident_expr(ListKind kind, bool c, ParseState& ps) {
  switch (kind) {
    case LK_Lazy: return mkIdent(predef(PD_TailStrictNilSymbol, ps), ps);
    case LK_Strict: return mkIdent(predef(PD_StrictTailStrictNilSymbol, ps), ps);
    default: return mkIdent(predef(c ? PD_UnboxedTailStrictNilSymbol : PD_nil_uts, ps), ps);
  }
}

// The elements consed onto the tail, the last element first.
PExpr build_list_expr(ListKind kind, bool c, const ScratchList<PExpr>& in_order, PExpr tail, bool tail_strict,
                      ParseState& ps) {
  if (in_order.empty()) return tail;
  PExpr cons = tail_strict ? tail_strict_cons_ident_expr(kind, c, ps) : cons_ident_expr(kind, c, ps);
  PExpr acc = tail;
  for (size_t i = in_order.size(); i-- > 0;) {
    const PExpr parts[] = {cons, in_order[i], acc};
    count_expr_node<PE_List>(ps);
    acc = PE_List::make(ps.bodyArena(), parts, 3);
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
    // The characters between quotes, put in place: g++ 12 at -O3 takes the
    // concatenation of "'", a string and "'" for an overlapping copy.
    std::string text(n + 2, '\'');
    chars.copy(text.data() + 1, n, i);
    acc.push_back(mk(PE_Basic(BVC{ps.ps_arena.name(text)}), ps));
    i += n;
  }
}

}  // namespace
}  // namespace ovc
