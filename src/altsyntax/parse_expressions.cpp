// Expressions of the alternative syntax: flat operator sequences with the
// unary minus, typed expressions, brackets with sections and tuple
// constructors, lists with arithmetic sequences and comprehensions,
// lambdas, let, if and case, and the statements of comprehensions. Sections,
// sequences and comprehensions are desugared here into the applications,
// lambdas and local functions that the native forms have.

#include "altsyntax/parse_private.h"
#include "core/deepstack.h"

namespace ovc::altsyntax_detail {

using K = AltTokenKind;

PExpr wanted_expression(State& s) { return to_want_or_error("exp", expression(s), s); }

namespace {

std::string_view ident_name(PExpr e) {
  const auto* i = std::get_if<PE_Ident>(e);
  return i != nullptr ? i->id_name.view() : std::string_view();
}

PExpr list_or_single(const std::vector<PExpr>& elements, State& s) {
  if (elements.size() == 1) return elements.front();
  return PE_List::make(s.arena, elements.data(), elements.size());
}

// Note [The unary minus rewritten in one pass]
// A minus where an operand is expected becomes "negate_" applied to the
// whole rest of the sequence, which is rewritten the same way with no
// operand expected at its start. The rewrite is one loop over the sequence
// with a stack of the rests opened by negations, folded from the innermost
// at the end, so that a long sequence costs no depth.
//
// f: the unary-minus rewrite of a sequence of two or more elements.
std::vector<PExpr> f(bool flag, const std::vector<PExpr>& sequence, State& s) {
  std::vector<std::vector<PExpr>> levels(1);
  const size_t n = sequence.size();
  for (size_t i = 0; i < n; ++i) {
    const PExpr e = sequence[i];
    if (i + 1 < n && flag && ident_name(e) == "-.?") {
      levels.back().push_back(make_ident("negate_", s));
      levels.emplace_back();
      flag = false;
      continue;
    }
    levels.back().push_back(e);
    flag = is_operator_element(e);
  }
  while (levels.size() > 1) {
    const PExpr inner = list_or_single(levels.back(), s);
    levels.pop_back();
    levels.back().push_back(inner);
  }
  return std::move(levels.front());
}

// optional_type_annotation: ["::" signature_type]
PExpr optional_type_annotation(PExpr e, State& s) {
  if (!try_token(K::DoubleColon_Token, s)) return e;
  const Position position = getPos(s);
  const LineAndColumn lc = getLineAndColumn(s);
  Optional<SymbolType> signature = signature_type(s);
  const PExpr typed = make_type_inside(position, lc, e, std::move(signature), s);
  return good(typed) ? typed : e;
}

}  // namespace

bool is_operator_element(PExpr e) {
  const std::string_view name = ident_name(e);
  return name.size() > 1 && (name.back() == '?' || name.back() == '9' || name.front() == ':');
}

namespace {

// Whether f rewrites a minus of the sequence: one that is not its last
// element and stands where an operand is expected.
bool has_unary_minus(std::span<const PExpr> sequence) {
  for (size_t i = 0; i + 1 < sequence.size(); ++i)
    if (ident_name(sequence[i]) == "-.?" && (i == 0 || is_operator_element(sequence[i - 1]))) return true;
  return false;
}

// The sequence of two or more elements, the unary minus rewritten; a
// sequence without one is its own rewrite.
PExpr operator_sequence(std::span<const PExpr> sequence, State& s) {
  if (!has_unary_minus(sequence)) return PE_List::make(s.arena, sequence.data(), sequence.size());
  const std::vector<PExpr> rewritten = f(true, std::vector<PExpr>(sequence.begin(), sequence.end()), s);
  return PE_List::make(s.arena, rewritten.data(), rewritten.size());
}

}  // namespace

PExpr make_operator_expression(PExpr first, std::vector<PExpr> rest, State& s) {
  PExpr e = first;
  if (!rest.empty()) {
    rest.insert(rest.begin(), first);
    e = operator_sequence(rest, s);
  }
  return optional_type_annotation(e, s);
}

// expression: atomic_expression {atomic_expression} ["::" signature_type]
PExpr expression(State& s) {
  return with_stack_room([&]() -> PExpr {
    const PExpr first = atomic_expression(s);
    if (!good(first)) return failure<PExpr>();
    const PExpr second = atomic_expression(s);
    if (!good(second)) return optional_type_annotation(first, s);
    PExpr e;
    {
      // See Note [Lists built on scratch stacks] in parser/parse_original.h.
      ScratchList<PExpr> sequence(s.expr_scratch);
      sequence.push_back(first);
      sequence.push_back(second);
      for (PExpr a = atomic_expression(s); good(a); a = atomic_expression(s)) sequence.push_back(a);
      e = operator_sequence(std::span<const PExpr>(sequence.begin(), sequence.size()), s);
    }
    return optional_type_annotation(e, s);
  });
}

// ===========================================================================
// Operators, brackets, sections and tuple constructors

PExpr make_varsym(std::string_view name, State& s) {
  if (name.size() > 1 && name.back() == '.') return make_ident(std::string(name) + "?", s);
  return make_ident(name, s);
}

Ident internalIdent(std::string_view prefix, State& s) { return positional_ident(prefix, getLineAndColumn(s), s); }

namespace {

// The narrow test of an operator alone in parentheses.
bool is_lone_operator(PExpr e) {
  const std::string_view name = ident_name(e);
  return name.size() > 1 && (name.back() == '?' || name.front() == ':');
}

PExpr make_lambda_node(const Ident& name, std::vector<PExpr> args, PExpr body, const Position& position, State& s) {
  return mk(PE_Lambda(s.arena, PE_LambdaFields{name, std::move(args), body, position}), s);
}

// The back-quoted name used as an operator, its closing back quote wanted.
PExpr back_quoted_operator(std::string_view name, State& s) {
  const PExpr op = make_ident(std::string(name) + "9", s);
  want_token(K::Prime_Token, s);
  return op;
}

}  // namespace

PExpr make_bracketed_expr(std::span<const PExpr> expressions, State& s) {
  if (expressions.size() != 1) return mk(PE_Tuple{ArenaList<PExpr>(s.arena, expressions.data(), expressions.size())}, s);
  const PExpr x = expressions.front();
  if (is_lone_operator(x)) return PE_List::make(s.arena, &x, 1);
  const auto* l = std::get_if<PE_List>(x);
  if (l == nullptr || l->exprs.size() < 2) return x;
  const ArenaList<PExpr>& es = l->exprs;
  const bool right = is_operator_element(es[0]);
  if (!right && !is_operator_element(es[es.size() - 1])) return x;
  const Ident name = internalIdent("\\", s);
  const PExpr v = next_fresh_variable(s);
  const Position position = getPos(s);
  PExpr body;
  if (right) {
    const PExpr rest = es.size() == 2 ? es[1] : PE_List::make(s.arena, es.begin() + 1, es.size() - 1);
    const PExpr parts[] = {v, es[0], rest};
    body = PE_List::make(s.arena, parts, 3);
  } else {
    const PExpr front = es.size() == 2 ? es[0] : PE_List::make(s.arena, es.begin(), es.size() - 1);
    const PExpr parts[] = {front, es[es.size() - 1], v};
    body = PE_List::make(s.arena, parts, 3);
  }
  return make_lambda_node(name, {v}, body, position, s);
}

PExpr make_tuple_fun(int32_t n, State& s) {
  const Ident name = internalIdent("\\", s);
  const Position position = getPos(s);
  const std::string suffix = "_" + std::to_string(s.counter++);
  std::vector<PExpr> vars;
  vars.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    std::string var(1, static_cast<char>(('a' + i) & 0xFF));
    var += suffix;
    vars.push_back(make_ident(var, s));
  }
  const PExpr tuple = mk(PE_Tuple{ArenaList<PExpr>(s.arena, vars)}, s);
  return make_lambda_node(name, std::move(vars), tuple, position, s);
}

// ===========================================================================
// Lists, arithmetic sequences and comprehensions

namespace {

// list_body: [exp ["," exp ["," exp {"," exp} | ".." [exp]] | ".." [exp] | "|" statement {"," statement}]]
PExpr list_body(State& s) {
  const PExpr e1 = expression(s);
  if (!good(e1)) return make_list({}, s);
  if (try_token(K::Comma_Token, s)) {
    const PExpr e2 = wanted_expression(s);
    if (try_token(K::Comma_Token, s)) {
      std::vector<PExpr> elements{e1, e2};
      for (PExpr e : comma_list_st(wanted_expression)(s)) elements.push_back(e);
      return make_list(elements, s);
    }
    if (try_token(K::DotDot_Token, s)) {
      const PExpr e3 = expression(s);
      if (good(e3)) return make_application("enumFromThenTo_", {e1, e2, e3}, s);
      return make_application("enumFromThen_", {e1, e2}, s);
    }
    return make_list({e1, e2}, s);
  }
  if (try_token(K::DotDot_Token, s)) {
    const PExpr e3 = expression(s);
    if (good(e3)) return make_application("enumFromTo_", {e1, e3}, s);
    return make_application("enumFrom_", {e1}, s);
  }
  if (try_token(K::Bar_Token, s)) {
    std::vector<Statement> qualifiers;
    // Room for the qualifiers of most comprehensions at once.
    qualifiers.reserve(4);
    qualifiers.push_back(statement(s));
    while (try_token(K::Comma_Token, s)) qualifiers.push_back(statement(s));
    return transform_qualifier(e1, qualifiers, s);
  }
  return make_list({e1}, s);
}

PExpr qualifiers_from(PExpr e, std::span<const Statement> qualifiers, State& s);

PExpr generator(PExpr e, const HGenerator& g, std::span<const Statement> rest, State& s) {
  LiftedPattern lifted = lift_argument_pattern(g.pattern, s);
  if (!lifted.guard && lifted.generated.empty() && always_match(lifted.pattern)) {
    const Ident name = positional_ident("\\", g.line_and_column, s);
    const PExpr inner = qualifiers_from(e, rest, s);
    const PExpr lambda = make_lambda_node(name, {lifted.pattern}, inner, g.position, s);
    return make_application("concatMap", {lambda, g.expr}, s);
  }
  const Ident fun = positional_ident("g_f", g.line_and_column, s);
  const PExpr inner = qualifiers_from(e, rest, s);
  const RhsAlts alternatives = guard_alternatives(lifted.guard, RhsAlts(expr_without_local_defs(NoPos{}, inner)), s);
  const PDef main_clause = make_function(g.position, fun, false, {lifted.pattern},
                                         Rhs{alternatives, local_parsed_defs(lifted.generated, s)},
                                         FunKind(FK_Function{false}), s);
  const PDef fallback = make_function(g.position, fun, false, {mk(PE_WildCard{}, s)}, plain_rhs(make_list({}, s)),
                                      FunKind(FK_Function{false}), s);
  const PExpr application = make_application("concatMap", {ident_node(fun, s), g.expr}, s);
  return mk(PE_Let(s.arena, PE_LetFields{false, local_parsed_defs({main_clause, fallback}, s), application}), s);
}

PExpr qualifiers_from(PExpr e, std::span<const Statement> qualifiers, State& s) {
  return with_stack_room([&]() -> PExpr {
    while (!qualifiers.empty() && std::holds_alternative<HEmptyQualifier>(qualifiers.front()))
      qualifiers = qualifiers.subspan(1);
    if (qualifiers.empty()) return make_list({e}, s);
    const Statement& q = qualifiers.front();
    const std::span<const Statement> rest = qualifiers.subspan(1);
    if (const auto* g = std::get_if<HGuard>(&q)) {
      const Ident name = internalIdent("_if", s);
      const PExpr inner = qualifiers_from(e, rest, s);
      return mk(PE_If(s.arena, PE_IfFields{name, g->expr, inner, make_list({}, s)}), s);
    }
    if (const auto* l = std::get_if<HLocal>(&q)) {
      const PExpr inner = qualifiers_from(e, rest, s);
      return mk(PE_Let(s.arena, PE_LetFields{false, l->defs, inner}), s);
    }
    return generator(e, std::get<HGenerator>(q), rest, s);
  });
}

}  // namespace

PExpr transform_qualifier(PExpr e, const std::vector<Statement>& qualifiers, State& s) {
  return qualifiers_from(e, qualifiers, s);
}

bool always_match(PExpr pattern) {
  return with_stack_room([&]() -> bool {
    if (std::holds_alternative<PE_Ident>(*pattern)) return true;
    const auto* t = std::get_if<PE_Tuple>(pattern);
    if (t == nullptr) return false;
    for (PExpr e : t->elems)
      if (!always_match(e)) return false;
    return true;
  });
}

// statement: "let" declaration_block | binding_pattern "<-" exp | exp
Statement statement(State& s) {
  if (try_token(K::Let_Token, s)) return HLocal{declaration_block(s)};
  const int32_t mark = remember(s);
  const PExpr p = binding_pattern(true, s);
  if (good(p) && try_token(K::LeftArrow_Token, s)) {
    const Position position = getPos(s);
    const LineAndColumn lc = getLineAndColumn(s);
    const PExpr e = wanted_expression(s);
    return HGenerator{position, lc, p, e};
  }
  tokens_back(mark, s);
  return HGuard{wanted_expression(s)};
}

// ===========================================================================
// Lambda, let, if and case

CaseAlt make_alt(const Position& position, PExpr pattern, PExpr expr, const LocalDefs& locals, State& s) {
  const RhsAlts alternative(expr_without_local_defs(position, expr));
  // The steps of a right-hand side's body for its one pattern, without the
  // lists of a left-hand side's.
  const LiftedPattern lifted = lift_argument_pattern(pattern, s);
  const RhsAlts alts = guard_alternatives(lifted.guard, alternative, s);
  return CaseAlt{lifted.pattern, Rhs{alts, add_to_locals(lifted.generated, locals, s)}};
}

namespace {

// The lambda after "\" and its identifier: apattern {apattern} "->" exp
PExpr make_lambda(const Ident& id, State& s) {
  std::vector<PExpr> patterns{to_want_or_error("pattern", argument_pattern(true, s), s)};
  for (PExpr p = argument_pattern(true, s); good(p); p = argument_pattern(true, s)) patterns.push_back(p);
  LiftedPatterns lifted = lift_argument_patterns(patterns, s);
  if (lifted.guard || !lifted.generated.empty()) {
    parse_error_message("guard ignored", s);
    return error_placeholder(s);
  }
  const Position position = getPos(s);
  want_token(K::Arrow_Token, s);
  const PExpr body = wanted_expression(s);
  return make_lambda_node(id, std::move(lifted.patterns), body, position, s);
}

// case_alternative: pattern "->" exp ["where" declaration_block]
CaseAlt case_alternative(State& s) {
  const PExpr p = to_want_or_error("pat", pattern(true, s), s);
  want_token(K::Arrow_Token, s);
  const Position position = getPos(s);
  const PExpr e = wanted_expression(s);
  const LocalDefs locals = try_token(K::Where_Token, s) ? declaration_block(s) : LocalDefs(LocalParsedDefs{});
  return make_alt(position, p, e, locals, s);
}

PExpr finish_let(const LocalDefs& d, PExpr e, State& s) { return mk(PE_Let(s.arena, PE_LetFields{false, d, e}), s); }

PExpr finish_if(const Ident& id, PExpr c, PExpr t, PExpr e, State& s) {
  return mk(PE_If(s.arena, PE_IfFields{id, c, t, e}), s);
}

PExpr finish_case(const Ident& id, PExpr e, std::span<const CaseAlt> alts, State& s) {
  return mk(PE_Case(s.arena, PE_CaseFields{id, e, ArenaList<CaseAlt>(s.arena, alts.data(), alts.size())}), s);
}

// "(" ("," {","} | exp {"," exp}) ")"
PExpr bracketed(State& s) {
  int32_t commas = 0;
  while (try_token(K::Comma_Token, s)) ++commas;
  PExpr e;
  if (commas > 0) {
    e = make_tuple_fun(commas + 1, s);
  } else {
    ScratchList<PExpr> elements(s.expr_scratch);
    separated_onto(wanted_expression, K::Comma_Token, elements, s);
    e = make_bracketed_expr(std::span<const PExpr>(elements.begin(), elements.size()), s);
  }
  want_token(K::Close_Token, s);
  return e;
}

}  // namespace

// atomic_expression: varid | varsym | conid ["{" "}"] | consym | literal
//                  | "`" varid "`" | "(" ... ")" | "[" list_body "]"
//                  | "\" lambda | "let" ... | "if" ... | "case" ... | "do" ...
PExpr atomic_expression(State& s) {
  // One fetch decides the alternative: the token's kind starts at most one
  // of them.
  const Fetched f = get_a_token(s);
  switch (f.token.kind) {
    case K::Var_Id: {
      const std::string_view v = f.token.text;
      apply(f.consume, s);
      return make_ident(v, s);
    }
    case K::Var_Sym: {
      const std::string_view v = f.token.text;
      apply(f.consume, s);
      return make_varsym(v, s);
    }
    case K::Con_Id: {
      const std::string_view c = f.token.text;
      apply(f.consume, s);
      const PExpr constructor = make_ident(c, s);
      if (try_token(K::CurlyOpen_Token, s)) {
        warning("{} ignored", s);
        want_token(K::CurlyClose_Token, s);
      }
      return constructor;
    }
    case K::Con_Sym: {
      const std::string_view c = f.token.text;
      apply(f.consume, s);
      return make_ident(c, s);
    }
    case K::Int_Token:
    case K::Float_Token:
    case K::String_Token:
    case K::Char_Token:
      return literal(s);
    default:
      break;
  }
  switch (f.token.kind) {
    case K::Prime_Token: {
      apply(f.consume, s);
      const std::string_view name = to_want("varid", try_token_by(get_varId, s), dummy_name, s);
      return back_quoted_operator(name, s);
    }
    case K::Open_Token:
      apply(f.consume, s);
      return bracketed(s);
    case K::SquareOpen_Token: {
      apply(f.consume, s);
      const PExpr list = list_body(s);
      want_token(K::SquareClose_Token, s);
      return list;
    }
    case K::BackSlash_Token: {
      apply(f.consume, s);
      const Ident id = internalIdent("\\", s);
      return make_lambda(id, s);
    }
    case K::Let_Token: {
      apply(f.consume, s);
      const LocalDefs d = declaration_block(s);
      want_token(K::In_Token, s);
      const PExpr e = wanted_expression(s);
      return finish_let(d, e, s);
    }
    case K::If_Token: {
      apply(f.consume, s);
      const Ident id = internalIdent("_if", s);
      const PExpr c = wanted_expression(s);
      want_token(K::Then_Token, s);
      const PExpr t = wanted_expression(s);
      want_token(K::Else_Token, s);
      const PExpr e = wanted_expression(s);
      return finish_if(id, c, t, e, s);
    }
    case K::Case_Token: {
      apply(f.consume, s);
      const Ident id = internalIdent("_c", s);
      const PExpr e = wanted_expression(s);
      want_token(K::Of_Token, s);
      // See Note [Lists built on scratch stacks] in parser/parse_original.h.
      ScratchList<CaseAlt> alts(s.case_alts);
      want_token(K::CurlyOpen_Token, s);
      separated_onto(case_alternative, K::Semicolon_Token, alts, s);
      want_token(K::CurlyClose_Token, s);
      return finish_case(id, e, std::span<const CaseAlt>(alts.begin(), alts.size()), s);
    }
    case K::Do_Token: {
      apply(f.consume, s);
      const std::vector<Statement> statements = block_st(statement)(s);
      return transform_do(statements, s);
    }
    default:
      return failure<PExpr>();
  }
}

std::string_view want_var(State& s) { return to_want("var", parse_var_name(s), dummy_name, s); }

}  // namespace ovc::altsyntax_detail
