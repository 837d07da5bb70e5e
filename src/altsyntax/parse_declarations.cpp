// Declarations of the alternative syntax: the dispatcher of top-level
// declarations with type synonyms and primitive declarations, fixity
// declarations and type signatures, left-hand sides in prefix and infix
// form, right-hand sides with guards and where-blocks, and the blocks of
// local declarations.

#include "altsyntax/parse_private_decls.h"
#include "core/deepstack.h"

namespace ovc::altsyntax_detail {

using K = AltTokenKind;

namespace {

PDef placeholder_definition(State& s) { return make_definition(PD_Import(s.arena, PD_ImportFields{}), s); }

// separated_list: p {t p}
template <class P>
std::vector<PDef> separated_list(P p, AltTokenKind t, State& s) {
  std::vector<PDef> defs = p(s);
  while (try_token(t, s)) {
    std::vector<PDef> more = p(s);
    defs.insert(defs.end(), more.begin(), more.end());
  }
  return defs;
}

// type_synonym_declaration: type_head "=" type
std::vector<PDef> type_synonym_declaration(const Position& position, State& s) {
  TypeHead head = type_head(s);
  want_token(K::Equal_Token, s);
  const PType rhs = parse_type(s);
  ParsedTypeDef def = make_type_def(position, head.name, {}, std::move(head.vars), TypeSpec{add_TA_None(rhs)});
  return {make_definition(PD_Type(s.arena, PD_TypeFields{std::move(def)}), s)};
}

// primitive_declaration: var ("," var {"," var} | [string]) "::" [context] type
std::vector<PDef> primitive_declaration(State& s) {
  want_var(s);
  if (try_token(K::Comma_Token, s))
    comma_list_st(want_var)(s);
  else
    try_token_by(get_string, s);
  want_token(K::DoubleColon_Token, s);
  parse_context_type(s);
  return {placeholder_definition(s)};
}

}  // namespace

// top_declaration: "type" type_synonym_declaration | "data" ... | "newtype" ...
//                | "class" ... | "instance" ... | "primitive" primitive_declaration
//                | value_declaration
void top_declaration_onto(std::vector<PDef>& defs, State& s) {
  const Position position = getPos(s);
  const auto append = [&defs](const std::vector<PDef>& d) { defs.insert(defs.end(), d.begin(), d.end()); };
  if (try_token(K::Type_Token, s)) return append(type_synonym_declaration(position, s));
  if (try_token(K::Data_Token, s)) return data_declaration(defs, position, parse_context(s), s);
  if (try_token(K::Newtype_Token, s)) return newtype_declaration(defs, position, parse_context(s), s);
  if (try_token(K::Class_Token, s)) return append(class_declaration(position, parse_context(s), s));
  if (try_token(K::Instance_Token, s)) return append(instance_declaration(position, parse_context(s), s));
  if (try_token(AltToken{K::Var_Id, 0, 0, "primitive_"}, s)) return append(primitive_declaration(s));
  value_declaration(defs, s);
}

std::vector<PDef> top_declaration(State& s) {
  std::vector<PDef> defs;
  top_declaration_onto(defs, s);
  return defs;
}

namespace {
Lhs prefix_lhs(State& s);
}  // namespace

// ===========================================================================
// Right-hand sides and guards

namespace {

// guarded_alternative: "|" exp "=" exp
Optional<GuardedExpr> guarded_alternative(State& s) {
  if (!try_token(K::Bar_Token, s)) return No;
  const int32_t line = getLineAndColumn(s).lc_line;
  const PExpr guard = wanted_expression(s);
  want_token(K::Equal_Token, s);
  const PExpr e = wanted_expression(s);
  return GuardedExpr{{}, guard, RhsAlts(expr_without_local_defs(NoPos{}, e)), guard_ident(line, s), Position(NoPos{})};
}

// rhs_alternatives: guarded_alternative {guarded_alternative} | "=" exp
Optional<RhsAlts> rhs_alternatives(State& s) {
  if (Optional<GuardedExpr> g1 = guarded_alternative(s)) {
    std::vector<GuardedExpr> alternatives;
    // Room for the guards of most right-hand sides at once.
    alternatives.reserve(4);
    alternatives.push_back(std::move(*g1));
    while (Optional<GuardedExpr> g = guarded_alternative(s)) alternatives.push_back(std::move(*g));
    return guarded_rhs(alternatives, s);
  }
  if (!try_token(K::Equal_Token, s)) return No;
  return RhsAlts(expr_without_local_defs(NoPos{}, wanted_expression(s)));
}

}  // namespace

// try_rhs: rhs_alternatives ["where" declaration_block]
PDef try_rhs(const Lhs& lhs, State& s) {
  const Optional<RhsAlts> alternatives = rhs_alternatives(s);
  if (!alternatives) return nullptr;
  const Position position = getPos(s);
  const LocalDefs locals = try_token(K::Where_Token, s) ? declaration_block(s) : LocalDefs(LocalParsedDefs{});
  const std::span<const PExpr> args = lhs.args ? lhs.args->span() : std::span<const PExpr>();
  return make_rhs(position, lhs.name, args, *alternatives, locals, s);
}

namespace {

// Note [A left-hand side decided by its first two tokens]
// A value declaration is tried as a fixity declaration, a type signature,
// a pattern binding, an infix and then a prefix left-hand side, each from
// its first token, and most declarations are equations of a named function
// that only the last attempt reads: their first tokens used to be read
// four times. When the declaration starts with a variable, the token after
// it decides the outcome of all attempts before the prefix one:
// - "=" or "|": no signature, and the pattern binding of the lone variable
//   is read, whose right-hand side is then certain;
// - a token that starts an argument pattern (but a constructor operator,
//   which would make a pattern of the two, "@", and a constructor, which
//   may make an infix left operand, see Note [The left operand of an infix
//   constructor declared with back quotes]): no signature, and both pattern
//   readings stop at that argument, since a variable applied to it is no
//   constructor application, so the prefix left-hand side is read.
// Those attempts only read patterns, and the prefix form reads the same
// argument first, so they write no message that the prefix form does not
// write at the same place, and every name they enter it enters too. What
// they leave behind is the counter, which every mark of the backtracking
// advances and from which fresh names are made: the counter is advanced by
// the marks they take (two of the signature, one of the declaration and one
// of each binding pattern's argument, the infix form one more), so that
// every name made afterwards is the one it was. Anything else takes the
// attempts in order.
enum class LhsShape { Unknown, Bare, Prefix };

bool starts_argument_pattern(const AltToken& t) {
  switch (t.kind) {
    case K::Open_Token:
    case K::SquareOpen_Token:
    case K::Int_Token:
    case K::Float_Token:
    case K::WildCard_Token:
    case K::Tilde_Token:
      return true;
    case K::String_Token:
    case K::Char_Token:
    case K::Var_Id:
      return !t.text.empty();
    default:
      return false;
  }
}

// The shape of the declaration at the next token; nothing is consumed.
LhsShape lhs_shape(State& s) {
  const AltToken* first = plain_next_token(s);
  if (first == nullptr || first->kind != K::Var_Id || first->text.empty()) return LhsShape::Unknown;
  // A plain token is consumed by moving it to the undo log, and given back
  // by moving it in front again.
  skip_tok(s);
  LhsShape shape = LhsShape::Unknown;
  if (const AltToken* second = plain_next_token(s)) {
    if (second->kind == K::Equal_Token || second->kind == K::Bar_Token)
      shape = LhsShape::Bare;
    else if (starts_argument_pattern(*second))
      shape = LhsShape::Prefix;
  }
  s.tokens.push_front(s.taken.back());
  s.taken.pop_back();
  return shape;
}

// The marks the attempts before the prefix form take; see Note [A
// left-hand side decided by its first two tokens].
constexpr int32_t marks_of_signature = 2;
constexpr int32_t marks_of_bare_variable = marks_of_signature + 2;
constexpr int32_t marks_before_prefix = marks_of_signature + 4;

}  // namespace

// value_declaration: fixity_or_signature | pattern_lhs rhs | function_lhs rhs
// Nearly every declaration is one equation, so its definitions are appended
// to the list of the block or module being read rather than returned in a
// list of their own.
void value_declaration(std::vector<PDef>& defs, State& s) {
  const auto keep = [&defs](PDef d) {
    if (good(d)) defs.push_back(d);
  };
  // See Note [A left-hand side decided by its first two tokens]
  switch (lhs_shape(s)) {
    case LhsShape::Bare: {
      s.counter += marks_of_bare_variable;
      const Lhs lhs{into_ht(IC_Expression{}, try_token_by(get_varId, s), s), LhsArgs{}};
      return keep(try_rhs(lhs, s));
    }
    case LhsShape::Prefix: {
      s.counter += marks_before_prefix;
      const Lhs lhs = prefix_lhs(s);
      return keep(try_rhs(lhs, s));
    }
    case LhsShape::Unknown:
      break;
  }
  if (std::vector<PDef> d = fixity_or_signature(s); !d.empty()) {
    defs.insert(defs.end(), d.begin(), d.end());
    return;
  }
  const int32_t mark = remember(s);
  if (const Lhs lhs = pattern_lhs(s); good(lhs)) {
    if (const PDef d = try_rhs(lhs, s); good(d)) return keep(d);
  }
  tokens_back(mark, s);
  if (const Lhs lhs = function_lhs(s); good(lhs)) keep(try_rhs(lhs, s));
}

// declaration_block: "{" value_declaration {";" value_declaration} "}"
LocalDefs declaration_block(State& s) {
  std::vector<PDef> defs;
  want_token(K::CurlyOpen_Token, s);
  value_declaration(defs, s);
  while (try_token(K::Semicolon_Token, s)) value_declaration(defs, s);
  want_token(K::CurlyClose_Token, s);
  return local_parsed_defs(bind_types_and_bodies(std::move(defs), s), s);
}

// ===========================================================================
// Fixity declarations and type signatures

namespace {

// The macro identifier of an operator: "?" behind a symbol, "9" behind a name.
std::string macro_name(std::string_view op) {
  std::string name(op);
  name += op.size() > 1 && op.back() == '.' ? '?' : '9';
  return name;
}

std::vector<PDef> make_fixitydef(const Position& position, const Priority& priority,
                                 const std::vector<PExpr>& parameters, std::string_view op, State& s) {
  // An operator missing after the priority or a comma is reported, and
  // defines nothing rather than a macro of the empty name.
  if (op.empty()) {
    expected("operator", s);
    return {};
  }
  if (op.front() == ':') return {};
  const Ident macro = into_ht(IC_Expression{}, macro_name(op), s);
  const PExpr body = make_application(op, parameters, s);
  const PDef spec = make_definition(
      PD_TypeSpec(s.arena, PD_TypeSpecFields{position, macro, priority, SymbolTypeBox(), TypeSpecSpecials(SP_None{})}),
      s);
  return {spec, make_function(position, macro, true, parameters, plain_rhs(body), FunKind(FK_Macro{}), s)};
}

// backquote form: "`" id "`", the id of the kind given
std::string_view back_quoted(std::string_view (*getter)(const AltToken&), std::string_view word, State& s) {
  if (!try_token(K::Prime_Token, s)) return {};
  const std::string_view name = to_want(word, try_token_by(getter, s), dummy_name, s);
  want_token(K::Prime_Token, s);
  return name;
}

// constructor_operator: consym | "`" conid "`"
std::string_view constructor_operator(State& s) {
  if (std::string_view c = try_token_by(get_conSym, s); !c.empty()) return c;
  return back_quoted(get_conId, "conid", s);
}

// fixity_operator: variable_operator | constructor_operator
std::string_view fixity_operator(State& s) {
  if (std::string_view v = variable_operator(s); !v.empty()) return v;
  return constructor_operator(s);
}

// fixity_declaration: ("infix" | "infixl" | "infixr") [integer] fixity_operator {"," fixity_operator}
std::vector<PDef> fixity_declaration(State& s) {
  Assoc assoc;
  if (try_token(K::Infix_Token, s))
    assoc = Assoc::NoAssoc;
  else if (try_token(K::Infixl_Token, s))
    assoc = Assoc::LeftAssoc;
  else if (try_token(K::Infixr_Token, s))
    assoc = Assoc::RightAssoc;
  else
    return {};
  int32_t level = 9;
  const Fetched f = get_a_token(s);
  if (f.token.kind == K::Int_Token) {
    level = f.token.value;
    apply(f.consume, s);
    if (level < 0 || level > 9) {
      level = 9;
      expected("digit", s);
    }
  }
  const std::vector<PExpr> parameters{make_ident("a", s), make_ident("b", s)};
  const Priority priority(Prio{assoc, level});
  std::vector<PDef> defs;
  for (;;) {
    const Position position = getPos(s);
    const std::string_view op = fixity_operator(s);
    for (PDef d : make_fixitydef(position, priority, parameters, op, s)) defs.push_back(d);
    if (!try_token(K::Comma_Token, s)) break;
  }
  return defs;
}

// type_signature: signature_variable {"," signature_variable} "::" signature_type
std::vector<PDef> type_signature(State& s) {
  const Position position = getPos(s);
  const int32_t mark = remember(s);
  // Every equation is tried as a signature first and fails after its first
  // name, so the first name is held apart and a list made only for more.
  const std::string_view first = signature_variable(s);
  std::vector<std::string_view> more;
  if (!first.empty() && try_token(K::Comma_Token, s)) {
    for (std::string_view v = signature_variable(s); !v.empty(); v = signature_variable(s)) {
      more.push_back(v);
      if (!try_token(K::Comma_Token, s)) break;
    }
  }
  if (first.empty() || !try_token(K::DoubleColon_Token, s)) {
    tokens_back(mark, s);
    return {};
  }
  // Most signatures are of one name, which needs no list of names.
  const Ident first_ident = into_ht(IC_Expression{}, first, s);
  std::vector<Ident> more_idents;
  more_idents.reserve(more.size());
  for (std::string_view n : more) more_idents.push_back(into_ht(IC_Expression{}, n, s));
  Optional<SymbolType> type = signature_type(s);
  const auto signature_of = [&](const Ident& i, SymbolTypeBox box) {
    return make_definition(PD_TypeSpec(s.arena, PD_TypeSpecFields{position, i, Priority(NoPrio{}), std::move(box),
                                                                  TypeSpecSpecials(SP_None{})}),
                           s);
  };
  // Each name but the last gets a copy of the type, the last the type
  // itself (a type with a context is several lists to copy).
  std::vector<PDef> defs;
  defs.reserve(1 + more_idents.size());
  if (more_idents.empty()) {
    defs.push_back(signature_of(first_ident, SymbolTypeBox(std::move(type))));
    return defs;
  }
  defs.push_back(signature_of(first_ident, SymbolTypeBox(type)));
  for (size_t k = 0; k + 1 < more_idents.size(); ++k) defs.push_back(signature_of(more_idents[k], SymbolTypeBox(type)));
  defs.push_back(signature_of(more_idents.back(), SymbolTypeBox(std::move(type))));
  return defs;
}

}  // namespace

// signature_variable: varid | "(" varsym ")"
std::string_view signature_variable(State& s) { return parse_var_name(s); }

// variable_operator: varsym | "`" varid "`"
std::string_view variable_operator(State& s) {
  if (std::string_view v = try_token_by(get_varSym, s); !v.empty()) return v;
  return back_quoted(get_varId, "varid", s);
}

// fixity_or_signature: fixity_declaration | type_signature
std::vector<PDef> fixity_or_signature(State& s) {
  if (std::vector<PDef> d = fixity_declaration(s); !d.empty()) return d;
  return type_signature(s);
}

// ===========================================================================
// Left-hand sides

namespace {

Lhs dummy_lhs(State& s) { return Lhs{plain_ident("<<error>>", s), LhsArgs{error_placeholder(s)}}; }

// Whether p is a pattern whose second element is a constructor identifier:
// the application of a constructor declared infix between back quotes, as
// the derived instances write it ("a C_ b").
bool infix_constructor_sequence(PExpr p) {
  const auto* l = std::get_if<PE_List>(p);
  if (l == nullptr || l->exprs.size() < 3) return false;
  const auto* c = std::get_if<PE_Ident>(l->exprs[1]);
  if (c == nullptr) return false;
  const std::string_view name = c->id_name.view();
  return !name.empty() && name.front() >= 'A' && name.front() <= 'Z';
}

// Note [The left operand of an infix constructor declared with back quotes]
// A binding pattern takes an application only after a constructor or
// before a constructor operator, so the left operand of the equations that
// derived instances write for a constructor declared between back quotes
// ("a C_ b==.c C_ d=...") is no binding pattern, and those members were
// lost. When the binding pattern fails, the left operand is read again as
// a pattern, and kept only when a constructor identifier stands second in
// it; the later phases order it by the constructor's priority, as they do
// the right operand. A variable applied to arguments stays no left
// operand, so "f n + 1 = ..." is still a prefix left-hand side.
PExpr infix_left_operand(int32_t mark, State& s) {
  if (const PExpr left = binding_pattern(false, s); good(left)) return left;
  rewind_to(mark, s);
  const PExpr left = pattern(false, s);
  return good(left) && infix_constructor_sequence(left) ? left : failure<PExpr>();
}

// infix_lhs: binding_pattern variable_operator pattern
Lhs infix_lhs(State& s) {
  const int32_t mark = remember(s);
  // See Note [The left operand of an infix constructor declared with back quotes]
  const PExpr left = infix_left_operand(mark, s);
  const std::string_view op = good(left) ? variable_operator(s) : std::string_view();
  if (op.empty()) {
    tokens_back(mark, s);
    return failure<Lhs>();
  }
  const PExpr right = to_want_or_error("pat", pattern(true, s), s);
  const Ident name = into_ht(IC_Expression{}, op, s);
  return Lhs{name, LhsArgs{left, right}};
}

// prefix_lhs: ("(" function_lhs ")" | varid) {argument_pattern}
Lhs prefix_lhs(State& s) {
  Lhs head;
  if (try_token(K::Open_Token, s)) {
    head = function_lhs(s);
    if (!good(head)) {
      expected("lhs", s);
      head = dummy_lhs(s);
    }
    want_token(K::Close_Token, s);
  } else if (const std::string_view v = try_token_by(get_varId, s); !v.empty()) {
    // See Note [The arguments of a left-hand side held inline]
    head = Lhs{into_ht(IC_Expression{}, v, s), LhsArgs{}};
  } else {
    return failure<Lhs>();
  }
  for (PExpr p = argument_pattern(true, s); good(p); p = argument_pattern(true, s)) head.args->push_back(p);
  return head;
}

}  // namespace

// function_lhs: infix_lhs | prefix_lhs
Lhs function_lhs(State& s) {
  return with_stack_room([&]() -> Lhs {
    if (Lhs l = infix_lhs(s); good(l)) return l;
    return prefix_lhs(s);
  });
}

// pattern_lhs: binding_pattern
Lhs pattern_lhs(State& s) {
  const PExpr p = binding_pattern(false, s);
  if (!good(p)) return failure<Lhs>();
  if (const auto* i = std::get_if<PE_Ident>(p)) return Lhs{*i, LhsArgs{}};
  return Lhs{Ident{}, LhsArgs{p}};
}

}  // namespace ovc::altsyntax_detail
