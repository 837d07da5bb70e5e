// Literals, list literals and patterns of the alternative syntax. Literals
// become applications of the prelude's conversion functions; irrefutable
// and record patterns are read and dropped with a warning; negative
// literals and n+k patterns are handed on as the flat sequences that the
// right-hand-side builder rewrites.

#include "altsyntax/parse_private.h"
#include "core/deepstack.h"

namespace ovc::altsyntax_detail {

using K = AltTokenKind;

// ===========================================================================
// Literals and list literals

std::string_view get_string(const AltToken& t) {
  return t.kind == K::String_Token ? t.text : std::string_view();
}

namespace {

// Note [One node per small integer literal]
// After identifiers, integer literals are the most frequent expressions,
// nearly all of them small, and each is the application of the conversion
// function to the integer's node: three nodes' room. Both are values that
// no later phase changes or tells apart by address (see Note [One node per
// identifier read] in parse_rhs.cpp), so the integer's node and the whole
// literal are made once per module for each small integer and shared by
// every later use.
PExpr int_node(int32_t value, State& s) {
  if (value < 0 || static_cast<size_t>(value) >= s.small_int_nodes.size()) return mk(PE_Basic(BVInt{value}), s);
  const ParsedExpr*& node = s.small_int_nodes[static_cast<size_t>(value)];
  if (node == nullptr) node = mk(PE_Basic(BVInt{value}), s);
  return node;
}

PExpr integer_literal(int32_t value, State& s) {
  if (value < 0 || static_cast<size_t>(value) >= s.small_int_literals.size())
    return make_application("fromInteger_", {int_node(value, s)}, s);
  const ParsedExpr*& node = s.small_int_literals[static_cast<size_t>(value)];
  if (node == nullptr) node = make_application("fromInteger_", {int_node(value, s)}, s);
  return node;
}

}  // namespace

PExpr make_float(int32_t numerator, int32_t denominator, State& s) {
  const PExpr ratio = make_application("%.", {int_node(numerator, s), int_node(denominator, s)}, s);
  const PExpr f = make_ident("fromRational_", s);
  const PExpr parts[] = {f, ratio};
  return PE_List::make(s.arena, parts, 2);
}

// literal: integer | float | string | character
PExpr literal(State& s) {
  const Fetched f = get_a_token(s);
  switch (f.token.kind) {
    case K::Int_Token: {
      const int32_t n = f.token.value;
      apply(f.consume, s);
      return integer_literal(n, s);
    }
    case K::Float_Token: {
      const int32_t num = f.token.value;
      const int32_t den = f.token.denominator;
      apply(f.consume, s);
      return make_float(num, den, s);
    }
    case K::String_Token:
      if (f.token.text.empty()) break;
      apply(f.consume, s);
      return make_application("string_to_charlist_", {mk(PE_Basic(BVS{s.arena.name(f.token.text)}), s)}, s);
    case K::Char_Token:
      if (f.token.text.empty()) break;
      apply(f.consume, s);
      return mk(PE_Basic(BVC{s.arena.name(f.token.text)}), s);
    default:
      break;
  }
  return failure<PExpr>();
}

// Folded from the right in a loop, so that a long list literal costs no
// depth.
PExpr make_list(std::span<const PExpr> elements, State& s) {
  if (s.nil_node == nullptr) s.nil_node = ident_node(predefined_ident(PD_NilSymbol, s), s);
  PExpr list = s.nil_node;
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    const PExpr parts[] = {ident_node(predefined_ident(PD_ConsSymbol, s), s), *it, list};
    list = PE_List::make(s.arena, parts, 3);
  }
  return list;
}

// ===========================================================================
// Patterns

namespace {

void pattern_warning(std::string_view message, State& s) {
  if (s.implementation) warning(message, s);
}

// pattern, required under the word "pat"
PExpr wanted_pattern(State& s) { return to_want_or_error("pat", pattern(true, s), s); }

// list_pattern_elements: [pattern {"," pattern}]
PExpr list_pattern_elements(State& s) {
  std::vector<PExpr> elements;
  const PExpr first = pattern(true, s);
  if (good(first)) {
    elements.push_back(first);
    if (try_token(K::Comma_Token, s))
      for (PExpr p : comma_list_st(wanted_pattern)(s)) elements.push_back(p);
  }
  return make_list(elements, s);
}

struct FieldPattern {
  std::string_view name;
  PExpr pattern = nullptr;
};

// field_pattern: varid "=" pattern
FieldPattern field_pattern(State& s) {
  const std::string_view name = try_token_by(get_varId, s);
  if (name.empty()) return {};
  want_token(K::Equal_Token, s);
  return {name, wanted_pattern(s)};
}

// The fields of record braces, read and dropped: [field_pattern {"," field_pattern}]
void record_fields(State& s) {
  if (!good(field_pattern(s).pattern)) return;
  while (try_token(K::Comma_Token, s)) {
    if (!good(field_pattern(s).pattern)) expected("ssss", s);
  }
}

PExpr list_of(std::vector<PExpr> parts, State& s) { return PE_List::make(s.arena, parts.data(), parts.size()); }

}  // namespace

// atomic_pattern: "[" list_pattern_elements "]" | consym | literal
//               | conid ["{" fields "}"] | varid ["@" argument_pattern]
//               | "_" | "~" argument_pattern | "+" (when k)
PExpr atomic_pattern(bool k, State& s) {
  // One fetch decides the alternative: the token's kind starts at most one
  // of them (a literal's reader fetches it again).
  const Fetched f = get_a_token(s);
  switch (f.token.kind) {
    case K::SquareOpen_Token: {
      apply(f.consume, s);
      const PExpr list = list_pattern_elements(s);
      want_token(K::SquareClose_Token, s);
      return list;
    }
    case K::Con_Sym:
      if (f.token.text.empty()) break;
      apply(f.consume, s);
      return make_ident(f.token.text, s);
    case K::Int_Token:
    case K::Float_Token:
    case K::String_Token:
    case K::Char_Token:
      return literal(s);
    case K::Con_Id: {
      if (f.token.text.empty()) break;
      apply(f.consume, s);
      const PExpr constructor = make_ident(f.token.text, s);
      if (try_token(K::CurlyOpen_Token, s)) {
        record_fields(s);
        pattern_warning("{} ignored", s);
        want_token(K::CurlyClose_Token, s);
      }
      return constructor;
    }
    case K::Var_Id: {
      if (f.token.text.empty()) break;
      apply(f.consume, s);
      const Ident x = into_ht(IC_Expression{}, f.token.text, s);
      if (!try_token(K::At_Token, s)) return ident_node(x, s);
      const PExpr p = to_want_or_error("try_aexp", argument_pattern(true, s), s);
      return mk(PE_Bound(s.arena, PE_BoundFields{{p, x}}), s);
    }
    case K::WildCard_Token:
      apply(f.consume, s);
      return mk(PE_WildCard{}, s);
    case K::Tilde_Token:
      apply(f.consume, s);
      pattern_warning("~ ignored", s);
      return argument_pattern(true, s);
    case K::Var_Sym:
      if (!k || f.token.text != "+.") break;
      apply(f.consume, s);
      return make_ident("+.?", s);
    default:
      break;
  }
  return failure<PExpr>();
}

// argument_pattern: "(" pattern {"," pattern} ")" | atomic_pattern
PExpr argument_pattern(bool k, State& s) {
  return with_stack_room([&]() -> PExpr {
    if (!try_token(K::Open_Token, s)) return atomic_pattern(k, s);
    ScratchList<PExpr> elements(s.expr_scratch);
    separated_onto(wanted_pattern, K::Comma_Token, elements, s);
    const PExpr p = tuple_or_parenthesized(std::span<const PExpr>(elements.begin(), elements.size()), s);
    want_token(K::Close_Token, s);
    return p;
  });
}

namespace {

// The head of a pattern: "-" | the head parser given.
template <class Head>
PExpr pattern_head(Head head, State& s) {
  if (try_token(AltToken{K::Var_Sym, 0, 0, "-."}, s)) return make_ident("negate_", s);
  return head(s);
}

}  // namespace

// pattern: ("-" | argument_pattern) {argument_pattern}
PExpr pattern(bool k, State& s) {
  const PExpr head = pattern_head([k](State& st) { return argument_pattern(k, st); }, s);
  if (!good(head)) return failure<PExpr>();
  PExpr a = argument_pattern(k, s);
  if (!good(a)) return head;
  // See Note [Lists built on scratch stacks] in parser/parse_original.h.
  ScratchList<PExpr> parts(s.expr_scratch);
  parts.push_back(head);
  for (; good(a); a = argument_pattern(k, s)) parts.push_back(a);
  return PE_List::make(s.arena, parts.begin(), parts.size());
}

namespace {

// binding_pattern_head: "(" binding_pattern {"," pattern} ")" | atomic_pattern
PExpr binding_pattern_head(bool k, State& s) {
  if (!try_token(K::Open_Token, s)) return atomic_pattern(k, s);
  const PExpr x = binding_pattern(true, s);
  if (!good(x)) return failure<PExpr>();
  ScratchList<PExpr> elements(s.expr_scratch);
  elements.push_back(x);
  if (try_token(K::Comma_Token, s)) separated_onto(wanted_pattern, K::Comma_Token, elements, s);
  const PExpr p = tuple_or_parenthesized(std::span<const PExpr>(elements.begin(), elements.size()), s);
  if (!try_token(K::Close_Token, s)) return failure<PExpr>();
  return p;
}

}  // namespace

// binding_pattern: ("-" | binding_pattern_head) [argument_pattern {argument_pattern}],
// the arguments only after a constructor
PExpr binding_pattern(bool k, State& s) {
  return with_stack_room([&]() -> PExpr {
    const PExpr head = pattern_head([k](State& st) { return binding_pattern_head(k, st); }, s);
    if (!good(head)) return failure<PExpr>();
    const PExpr p = protect([k](State& st) { return argument_pattern(k, st); })(s);
    if (!good(p)) return head;
    if (!is_constructor_application(head, p)) return failure<PExpr>();
    std::vector<PExpr> parts{head, p};
    for (PExpr a = argument_pattern(k, s); good(a); a = argument_pattern(k, s)) parts.push_back(a);
    return list_of(std::move(parts), s);
  });
}

PExpr tuple_or_parenthesized(std::span<const PExpr> elements, State& s) {
  if (elements.size() == 1) {
    const PExpr e = elements.front();
    if (std::holds_alternative<PE_Ident>(*e)) return PE_List::make(s.arena, &e, 1);
    return e;
  }
  return mk(PE_Tuple{ArenaList<PExpr>(s.arena, elements.data(), elements.size())}, s);
}

namespace {

std::string_view ident_name(PExpr e) {
  const auto* i = std::get_if<PE_Ident>(e);
  return i != nullptr ? i->id_name.view() : std::string_view();
}

}  // namespace

bool is_constructor_application(PExpr head, PExpr argument) {
  const std::string_view h = ident_name(head);
  if (!h.empty() && h.front() >= 'A' && h.front() <= 'Z') return true;
  const std::string_view a = ident_name(argument);
  return !a.empty() && a.front() == ':';
}

}  // namespace ovc::altsyntax_detail
