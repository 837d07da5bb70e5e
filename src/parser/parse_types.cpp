// The parser of types: type definitions, type specifications and symbol
// types, type expressions with their attributes and strictness
// annotations, quantified variables, contexts, attribute inequalities and
// coercions, kinds, and the special statements of definition modules.
// Part of the parser, compiled as one unit with the others through
// parse_unity.cpp; see Note [The parser is compiled as one unit] in
// parse_private.h.

#include "core/written_form.h"
#include "parser/parse_private.h"

namespace ovc {
namespace {

// The grammar functions of this part, each with the parser state last.
bool trySubstitution(std::vector<Bind<TypeP, TypeVar>>& group, ParseState& ps);
std::vector<Bind<TypeP, TypeVar>> parse_substitution_group(TypeVar v, ParseState& ps);
TypeVar want_substitution_type_var(ParseState& ps);
void want_begin_substitutions(Token t, ParseState& ps);
void want_end_substitutions(ParseState& ps);
const WrittenSymbolType* parse_symbol_type_into(SymbolType& st, ParseState& ps, Arena* written_arena = nullptr);
Annotation parse_type_lhs(const Position& pos, TypeDef<ParsedTypeRhs>& td, Lookahead& after, ParseState& ps);
void check_type_lhs(Annotation a, const TypeAttribute& attr, std::string_view name, ParseState& ps);
std::vector<ATypeVar> parse_existential_vars(ParseState& ps);
std::vector<ParsedSelector> parse_record_fields(const Ident& record_type, Lookahead& after, ParseState& ps);
void parse_constructor_name(const Token& t, Ident& name, Priority& prio, Position& pos, Lookahead& after,
                            ParseState& ps);
std::vector<ParsedConstructor> wantConstructorList(std::vector<ATypeVar> exi_vars, Token t, ParseState& ps);
bool trySimpleTypeOfPlainToken(const Token& first, TypeP& t, ParseState& ps);
bool trySimpleTypeBefore(Lookahead& after, TypeP& t, ParseState& ps);
bool parseListType(TypeP& type, ParseState& ps);
bool parseParenthesisedType(TypeAttribute& a, TypeP& type, ParseState& ps);
TypeP parseArrayType(ParseState& ps);
bool tryAttributedSimpleTypeOfToken(const Token& first, AType& t, Lookahead& after, ParseState& ps);
bool parseAttributedSimpleTypes(AType& head, ScratchList<AType>& rest, Lookahead& after, ParseState& ps);
bool parseATypeBody(std::vector<ATypeVar>* quantified, bool read_quantifier, AType& result, Lookahead& after,
                   ParseState& ps);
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
bool startsUniversalQuantifier(Lookahead& after, ParseState& ps);
bool tryAttributedTypeVar(ATypeVar& v, Lookahead& after, ParseState& ps);
bool tryATypeVar(ATypeVar& v, ParseState& ps);
template <class Contexts>
void optionalContextInto(Contexts& contexts, Lookahead& after, ParseState& ps);
std::vector<TypeContext> wantContexts(Lookahead& after, ParseState& ps);
bool try_context_class(TypeContextClass& c, ParseState& ps);
std::vector<TypeContext> wantContextGroup(Lookahead& after, ParseState& ps);
std::vector<AttrInequality> wantAttributeInequality(const Token& first, AttributeVar& demanded, ParseState& ps);
std::vector<AttrInequality> wantAttributeInequalities(ParseState& ps);
void optionalCoercionsInto(CompactVector<AttrInequality>& coercions, Lookahead& after, ParseState& ps);
void parse_symbol_type_tail(SymbolType& st, Lookahead& after, ParseState& ps);
bool trySATypeWithPosition(SATypeWithPosition& s, Lookahead& after, ParseState& ps);
bool trySAType(SAType& s, Lookahead& after, ParseState& ps);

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
// identifier] in parse_expressions.cpp. Such a node holds nothing but its
// identifier (a TV's info pointer is the null cell, a TA's symbol the
// template of newTypeSymbIdentCAF with arity 0, until a later phase makes
// nodes of its own), so the identifier is all that tells two apart. An application of a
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

// ===========================================================================
// Special statements

// Specials = ["special" BeginSubstitutions Substitution {Substitution} EndSubstitutions]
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

// Substitution = TypeVar SubstitutionGroup EndOfDefinition
bool trySubstitution(std::vector<Bind<TypeP, TypeVar>>& group, ParseState& ps) {
  TypeVar v;
  group.clear();
  if (!tryTypeVar(v, ps)) return false;
  group = parse_substitution_group(v, ps);
  want_end_of_definition("substitution", ps);
  return true;
}

// SubstitutionGroup = "=" QuantifiedType {"," TypeVar "=" QuantifiedType}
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

// TypeVar
TypeVar want_substitution_type_var(ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) return TypeVar{ident(t.text, IC_Type{}, ps), {}};
  error("Type variable", t, "<type variable>", ps);
  return TypeVar{dummyIdent(), {}};
}

// BeginSubstitutions = [";"] "{", without the layout rule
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

// EndSubstitutions = EndGroup | "}"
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

// The strict positions of n positions, at most 32, as one word: bit i set
// when is_strict(i).
template <class IsStrict>
uint32_t strict_word_of(size_t n, IsStrict is_strict) {
  uint32_t word = 0;
  for (size_t i = 0; i < n; ++i)
    if (is_strict(i)) word |= uint32_t{1} << i;
  return word;
}

// The strictness list of n positions, position i strict when is_strict(i).
// See Note [Strictness lists of a few arguments].
template <class IsStrict>
StrictnessList strictness_of(size_t n, IsStrict is_strict) {
  if (n <= 32) {
    const uint32_t word = strict_word_of(n, is_strict);
    return word != 0 ? append_strictness(static_cast<int32_t>(word), NotStrict()) : NotStrict();
  }
  int32_t w = 0, k = 0;
  StrictnessList l = NotStrict();
  for (size_t i = 0; i < n; ++i)
    std::tie(w, k, l) = is_strict(i) ? add_next_strict(w, k, std::move(l)) : add_next_not_strict(w, k, std::move(l));
  return w != 0 ? append_strictness(w, std::move(l)) : l;
}

// Note [Written function types go with the parsed bodies]
// The record of a written type (the result, the arguments beside it) is
// read once: the check of a function makes the function's SymbolType of it
// before it checks the body (every function of the module, its members,
// macros and local functions among them, has its body checked), and the
// box holds that from then on. In the module's arena the records stayed
// under every later phase, as large as the parsed types they point to (at
// 1,000,000 lines about 10 MB). So they are made where the parsed bodies
// are and go with them, before the macro grouping; the types the records
// point to stay in the module's arena, as the checked types keep them (see
// Note [What outlives the parsed bodies] in parse_private.h). Without an
// arena of the bodies (a definition module, a run that stops early) they
// are made in the module's arena as before.

// SymbolType = [UniversalQuantifier] ({ArgType} "->" Type | SimpleType {SimpleType}) SymbolTypeTail
SymbolType parse_symbol_type(ParseState& ps) {
  SymbolType st;
  parse_symbol_type_into(st, ps);
  return st;
}

// Note [Written function types made where they are parsed]
// A type specification of the written form (see Note [Written function
// types kept until they are read]) used to be parsed into a SymbolType
// whose arguments took a heap block of their own, copied into the arena
// and dropped at once. Where the caller keeps the written form, the
// arguments of a type of that form go from the parsed list straight into
// the arena. Whether an arrow type has that form, and the record made of
// it, are decided by the same code as for written_symbol_type of a whole
// SymbolType (core/written_form.h), so the record is the one that made of
// the SymbolType; every other type is parsed into st as before.

// SymbolType = [UniversalQuantifier] ({ArgType} "->" Type | SimpleType {SimpleType}) SymbolTypeTail
// The symbol type after "::" into st, which is fresh. With written_arena, a
// type of the written form is made there instead and returned, st left
// without its arguments; otherwise the result is null. See Note [Written
// function types made where they are parsed].
const WrittenSymbolType* parse_symbol_type_into(SymbolType& st, ParseState& ps, Arena* written_arena) {
  // See Note [The first token after a missing quantifier is passed on]
  Lookahead after;
  if (startsUniversalQuantifier(after, ps)) (void)tryUniversalQuantifier(ps);
  ScratchList<SATypeWithPosition> S = scratchList<SATypeWithPosition>(ps);
  SATypeWithPosition s;
  // See Note [The token after argument types is passed on]
  while (trySATypeWithPosition(s, after, ps)) S.push_back(std::move(s));
  // Left in after but for "->"; see Note [Look-ahead tokens written whole].
  const Token& t = look_at_next_type_token(after, ps);
  if (is(t, TK::ArrowToken)) {
    after.delivered = false;
    if (S.empty()) warning("want SymbolType", "types before -> expected", ps);
    // See Note [The token after a symbol type's result is passed on]
    wantATypeInto(st.st_result, after, ps);
    parse_symbol_type_tail(st, after, ps);
    const size_t n = S.size();
    auto is_strict = [&S](size_t i) { return std::holds_alternative<StrictAnnotWithPosition>(S[i].swp_annotation); };
    // See Note [Written function types made where they are parsed].
    if (written_arena != nullptr && fits_written_form(st, n)) {
      const uint32_t word = strict_word_of(n, is_strict);
      AType* args = written_args_room(n, *written_arena);
      for (size_t i = 0; i < n; ++i) moveATypeInto(*new (&args[i]) AType(), S[i].swp_type);
      return make_written_symbol_type(st.st_result, args, n, word, *written_arena);
    }
    st.st_args.resize(n);
    for (size_t i = 0; i < n; ++i) moveATypeInto(st.st_args[i], S[i].swp_type);
    st.st_args_strictness = strictness_of(n, is_strict);
    st.st_arity = static_cast<int32_t>(n);
    return nullptr;
  }
  st.st_result.at_type = typeError(ps);
  if (S.empty()) {
    error("symbol type", t, "type", ps);
    return nullptr;
  }
  if (S.size() == 1) {
    warn_strictness_ignored(S[0].swp_annotation, ps);
    // See Note [The token after a symbol type's result is passed on]
    parse_symbol_type_tail(st, after, ps);
    st.st_result = std::move(S[0].swp_type);
    return nullptr;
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
    return nullptr;
  }
  error("symbol type", t, "->", ps);
  return nullptr;
}

// TypeSpecification = SymbolType [Specials] EndOfDefinition
// A type specification after its "::", its record made in its place in the
// arena like a type definition: there is one for nearly every function of a
// module. The symbol type is kept in its written form where it has one. The
// end of the definition is reported as definition_module_end or
// implementation_module_end.
PDef parse_type_specification(const Position& pos, const Ident& name, const Priority& prio, bool definition_module,
                              std::string_view definition_module_end, std::string_view implementation_module_end,
                              ParseState& ps) {
  PD_TypeSpecFields* fields = ps.definitionArena().make<PD_TypeSpecFields>();
  fields->pos = pos;
  fields->name = name;
  fields->priority = prio;
  // See Note [Written function types kept until they are read], Note
  // [Written function types made where they are parsed] and Note [Written
  // function types go with the parsed bodies].
  SymbolType st;
  Arena& written_arena = ps.bodyArena();
  if (const WrittenSymbolType* written = parse_symbol_type_into(st, ps, &written_arena))
    fields->type = SymbolTypeBox(written);
  else if (const WrittenSymbolType* converted = written_symbol_type(st, written_arena))
    fields->type = SymbolTypeBox(converted);
  else
    fields->type = std::move(st);
  fields->arity = fields->type.arity();
  if (definition_module) {
    fields->specials = parse_special_statement(ps);
    want_end_of_definition(definition_module_end, ps);
  } else {
    want_end_of_definition(implementation_module_end, ps);
  }
  return mkDef(PD_TypeSpec(PD_TypeSpec::MadeInArena{fields}), ps);
}

// QuantifiedType = {UniversalQuantifier} Type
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

// TypeLhs = AnnotatedAttribute TypeName {AttributedTypeVar} Context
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
  std::vector<TypeContext> context;
  optionalContextInto(context, after, ps);
  // td is fresh, its context empty: most types have none.
  if (!context.empty()) td.td_aux = std::move(context);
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

// TypeDef = "::" TypeLhs ["=" Existentials ("{" RecordFields "}" | Constructors) | (":==" | "=:") Type] EndOfDefinition
PDef parse_type_definition(const Position& pos, ParseContext context, ParseState& ps) {
  // The definition is parsed into its place in the arena: a type definition
  // is a large record, and there is one for nearly every type of a module.
  PD_TypeFields* fields = ps.definitionArena().make<PD_TypeFields>();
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
        error("abstract type",
              "type attribute " + toString(attr1) + " for abstract type " + std::string(name) + " is not", ps);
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
              "type attribute " + toString(td.td_attribute) + " for abstract type " + std::string(name) + " is not",
              ps);
        td.td_rhs = EmptyRhs{0};
      }
      result = made();
    }
  }
  want_end_of_definition("type definition (6)", ps);
  return result;
}

// QuantifiedVars = [Keyword ATypeVar {ATypeVar} ":"]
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

// Existentials = ["E." ATypeVar {ATypeVar} ":"]
std::vector<ATypeVar> parse_existential_vars(ParseState& ps) {
  return parse_quantified_vars(TK::ExistsToken, "existential quantified variable(s)",
                               "Existential Quantified Variables", ps);
}

// RecordFields = RecordField {"," RecordField}; RecordField = Field "::" AnnotatedType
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
    if (!is(look_at_next_type_token(after, ps), TK::CommaToken)) return fields.take();
    after.delivered = false;
  }
}

// LowerCaseIdent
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

// ConstructorName = UpperCaseIdent [Priority] | "(" ConstructorName ")" [Priority] | "." Operator
// The name and the priority of a constructor starting with t, just
// delivered; the token after them is left in after, which is empty on
// entry. See Note [The token after a constructor's name is passed on].
void parse_constructor_name(const Token& t, Ident& name, Priority& prio, Position& pos, Lookahead& after,
                            ParseState& ps) {
  if (is(t, TK::IdentToken)) {
    name = ident(t.text, IC_Expression{}, ps);
    pos = linePos(ps);
    prio = nextConstructorPriority(false, after, ps);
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
    prio = nextConstructorPriority(true, after, ps);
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

// Constructors = Constructor {"|" Existentials Constructor}; Constructor = ConstructorName {ArgType}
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

Priority defaultConstructorPriority(bool infix) {
  return infix ? Priority(Prio{Assoc::LeftAssoc, 9}) : Priority(NoPrio{});
}

// [Priority]
// The priority t gives, or the default one, t then being left in after;
// see Note [The token after a constructor's name is passed on].
Priority optionalConstructorPriority(const Token& t, bool infix, Lookahead& after) {
  if (is(t, TK::PriorityToken)) return t.priority;
  hold(after, t);
  return defaultConstructorPriority(infix);
}
// The same of the next token, delivered into after, which is empty on entry;
// see Note [Look-ahead tokens written whole].
Priority nextConstructorPriority(bool infix, Lookahead& after, ParseState& ps) {
  const Token& t = deliver_into(after, SC::TypeContext, ps);
  if (!is(t, TK::PriorityToken)) return defaultConstructorPriority(infix);
  after.delivered = false;
  return t.priority;
}

// [Priority]
Priority optionalConstructorPriority(const Token& t, bool infix, ParseState& ps) {
  Lookahead after;
  const Priority prio = optionalConstructorPriority(t, infix, after);
  give_back(after, ps);
  return prio;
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

// SimpleType, without an attribute
bool trySimpleType(TypeP& t, ParseState& ps) { return trySimpleTypeOfPlainToken(next(SC::TypeContext, ps), t, ps); }

// SimpleType, without an attribute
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
constexpr bool starts_simple_type_by_case(TK kind) {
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

// See Note [The token after a type's simple types is passed on]
constexpr bool starts_attributed_simple_type_by_case(TK kind) {
  switch (kind) {
    case TK::ExclamationToken:
    case TK::DotToken:
    case TK::AsteriskToken: return true;
    default: return starts_simple_type_by_case(kind);
  }
}

// starts_simple_type_by_case as bit 0, and as bit 1 the same with the
// attributes that starts_attributed_simple_type adds.
inline constexpr TokenKindTable kSimpleTypeStarts{[](TK kind) {
  return static_cast<uint8_t>((starts_simple_type_by_case(kind) ? 1 : 0) |
                              (starts_attributed_simple_type_by_case(kind) ? 2 : 0));
}};

// See Note [Questions about a token's kind asked of a table] in parse_private.h.
inline bool starts_simple_type(TK kind) { return (kSimpleTypeStarts[kind] & 1) != 0; }
inline bool starts_attributed_simple_type(TK kind) { return (kSimpleTypeStarts[kind] & 2) != 0; }

// SimpleType, without an attribute
// trySimpleType, leaving the next token in after when it starts no simple
// type; after is empty on entry. See Note [The token after a symbol type's
// result is passed on].
bool trySimpleTypeBefore(Lookahead& after, TypeP& t, ParseState& ps) {
  const Token& first = deliver_into(after, SC::TypeContext, ps);
  if (!starts_simple_type(first.kind)) {
    t = typeError(ps);
    return false;
  }
  after.delivered = false;
  return trySimpleTypeOfPlainToken(first, t, ps);
}

// SimpleType = TypeVar | TypeName | ListType | ParenthesisedType | ArrayType | BasicType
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

// ListType = "[" ["!" | "#"] [Type] ["!"] "]"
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
    // No input reaches this: a "!" that no "]" follows is taken by the type
    // parser as the mark of one more argument before it gets here.
    error("List type", w, "]", ps);
    return false;
  }
  error("List type", u, "]", ps);
  return false;
}

// ParenthesisedType = "(" ("," {","} | "->" | AnnotatedType {"," AnnotatedType}) ")"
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

// ArrayType = "{" ["#" | "!"] [Type] "}"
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

// AttributedSimpleType = ["!"] [Attribute] SimpleType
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

// AttributedSimpleType {AttributedSimpleType}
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
    if (!starts_attributed_simple_type(look_at_next_type_token(after, ps).kind)) return true;
    // A copy: the type may deliver its next token into after.
    const Token first = after.token;
    after.delivered = false;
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

// Type = [UniversalQuantifier] AttributedSimpleType {AttributedSimpleType} ["->" Type]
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

// Type, or AnnotatedType when annotated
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
  hold(after, first);
  if (!parseATypeBody(nullptr, false, result, after, ps)) {
    Token u = take_next_type_token(after, ps);
    error("atype", u, "attributed and annotated type", ps);
  }
  return AnnotWithPosition{};
}

// Type
// The type into result; the token after it is left in after. See Note [The
// token after a type is passed on].
void wantATypeInto(AType& result, Lookahead& after, ParseState& ps) {
  if (!parseATypeBody(nullptr, true, result, after, ps)) {
    Token u = take_next_type_token(after, ps);
    error("atype", u, "attributed and annotated type", ps);
  }
}

// Type
void wantATypeInto(AType& result, ParseState& ps) {
  Lookahead after;
  wantATypeInto(result, after, ps);
  give_back(after, ps);
}

// Type
AType wantAType(Lookahead& after, ParseState& ps) {
  AType result;
  wantATypeInto(result, after, ps);
  return result;
}

// Type
AType wantAType(ParseState& ps) {
  AType result;
  wantATypeInto(result, ps);
  return result;
}

// AnnotatedType = [UniversalQuantifier] ["!"] Type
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

// AnnotatedType = [UniversalQuantifier] ["!"] Type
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

// AnnotatedType {"," AnnotatedType}
// The annotated types separated by commas, pushed onto list; the token
// after the last one is left in after. See Note [The token after a type is
// passed on].
void wantSATypeList(ScratchList<SAType>& list, Lookahead& after, ParseState& ps) {
  for (;;) {
    SAType s;
    s.s_annotation = wantAnnotatedAType(s.s_type, after, ps);
    list.push_back(std::move(s));
    if (!is(look_at_next_type_token(after, ps), TK::CommaToken)) return;
    after.delivered = false;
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
  if (var && tv && var->var().av_name.id_name.view() == tv->tv_name.id_name.view())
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
      std::all_of(parts.begin(), parts.end(),
                  [](const AType& a) { return std::holds_alternative<TA_None>(a.at_attribute); });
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

// Attribute = "." | "*" | AttributeVar ":"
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

// ["!"] Attribute
bool tryAttributeIgnoringStrictness(TypeAttribute& a, ParseState& ps) {
  return tryAttributeIgnoringStrictnessOfToken(next(SC::TypeContext, ps), a, ps);
}

// StrictMark = "!", not "!]"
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

// ["!"] Attribute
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

// [Attribute] SimpleType
// tryAttribute of t, then the simple type after it into type; see Note [A
// simple type's first token is passed on]. After a type variable the token
// after it is left in after, which is empty on entry; see Note [The token
// after a type variable is passed on]. So t is not the token in after.
bool tryAttributeAndSimpleType(const Token& t, TypeAttribute& a, TypeP& type, Lookahead& after, ParseState& ps) {
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    if (is(deliver_into(after, SC::TypeContext, ps), TK::ColonToken)) {
      after.delivered = false;
      // What tryAttribute does from here.
      setAlternative(a, TA_Var{AttributeVar{ident(t.text, IC_TypeAttr{}, ps), {}}});
      type = typeError(ps);
      return trySimpleTypeWithAttribute(a, type, ps);
    }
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

// AnnotatedAttribute = ["!"] [Attribute]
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

// StrictAnnotation = ["!"]
// tryStrictAnnotation from the token in after, or the next one; the token
// after the annotation is left in after, and "!]" is given back whole. See
// Note [The first token of an annotated type is passed on].
void tryStrictAnnotationBefore(Annotation& an, Lookahead& after, ParseState& ps) {
  an = AN_None;
  if (!is(look_at_next_type_token(after, ps), TK::ExclamationToken)) return;
  if (is(deliver_into(after, SC::TypeContext, ps), TK::SquareCloseToken)) {
    after.delivered = false;
    back(ps);
    back(ps);
    return;
  }
  an = AN_Strict;
}

// StrictAnnotation = ["!"]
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

// StrictAnnotation = ["!"]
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

// UniversalQuantifier = "A." ATypeVar {ATypeVar} ":"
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

// ["A."], looked at
// Whether a universal quantifier comes next, its token given back when it
// does (for tryUniversalQuantifier to read); the token delivered otherwise
// is left in after, which is empty on entry. See Note [The first token
// after a missing quantifier is passed on]. Made in its callers' frames: it
// is asked before nearly every type.
[[gnu::always_inline]] inline bool startsUniversalQuantifier(Lookahead& after, ParseState& ps) {
  // Delivered straight into after: a copy put there field by field was read
  // back whole at once by the type's first look at it, which then waited
  // for those narrower stores to land.
  if (!is(deliver_into(after, SC::TypeContext, ps), TK::ForAllToken)) return false;
  after.delivered = false;
  back(ps);
  return true;
}

// TypeVar = LowerCaseIdent
bool tryTypeVarToken(const Token& t, TypeVar& v, ParseState& ps) {
  if (is(t, TK::IdentToken) && is_lower_case_name(t.text)) {
    v = TypeVar{ident(t.text, IC_Type{}, ps), {}};
    return true;
  }
  back(ps);
  return false;
}

// AttributedTypeVar = ["!"] [Attribute] TypeVar
// Most variables of a type's left-hand side carry no attribute: a lower
// case identifier without a colon after it is the variable itself, made
// from the token just delivered; the stream is then as after the
// tryAttribute and the tryTypeVar of the rest. The variable starts with
// the token in after, if any, and the token after it is left in after: the
// one that ends a variable without attribute, or the one that starts no
// variable. See Note [The token after a type's variables is passed on].
bool tryAttributedTypeVar(ATypeVar& v, Lookahead& after, ParseState& ps) {
  const Token& t = look_at_next_type_token(after, ps);
  const bool lower = is(t, TK::IdentToken) && is_lower_case_name(t.text);
  if (!lower && !is(t, TK::DotToken) && !is(t, TK::AsteriskToken)) return false;
  after.delivered = false;
  if (lower) {
    // See Note [Token texts]: the name outlives the token in after, which
    // the next one replaces.
    const std::string_view name = t.text;
    if (!is(deliver_into(after, SC::TypeContext, ps), TK::ColonToken)) {
      v = ATypeVar{TypeAttribute(TA_None{}), TypeVar{ident(name, IC_Type{}, ps), {}}};
      return true;
    }
    after.delivered = false;
    back(ps);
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

// TypeVar
TypeVar wantTypeVar(ParseState& ps) {
  TypeVar v;
  if (tryTypeVar(v, ps)) return v;
  Token t = next(SC::TypeContext, ps);
  error("Type Variable", t, "type variable", ps);
  return TypeVar{dummyIdent(), {}};
}

// Kind = ("*" | Int | ("(" | "{|") Kind) ("->" Kind | ")" | "|}")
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

// ATypeVar = ["." | "*"] TypeVar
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

// Context = ["|" ContextGroup {"&" ContextGroup}]
// The context of a symbol type, class or instance into contexts, which is
// empty, if the next token (the one in after, or the next of the stream)
// starts one; the token after it is left in after. See Note [The token
// after a symbol type's result is passed on]. Nearly every type and symbol
// type has no context, and then no vector is moved into its place.
// contexts is a vector or a rare list of them.
template <class Contexts>
void optionalContextInto(Contexts& contexts, Lookahead& after, ParseState& ps) {
  const bool bar = after.delivered ? is(after.token, TK::BarToken) : peek(SC::TypeContext, ps) == TK::BarToken;
  if (!bar) return;
  (void)take_next_type_token(after, ps);
  contexts = wantContexts(after, ps);
}

// Context = ["|" ContextGroup {"&" ContextGroup}]
std::vector<TypeContext> optionalContext(ParseState& ps) {
  Lookahead after;
  std::vector<TypeContext> contexts;
  optionalContextInto(contexts, after, ps);
  give_back(after, ps);
  return contexts;
}

// ContextGroup {"&" ContextGroup}
std::vector<TypeContext> wantContexts(Lookahead& after, ParseState& ps) {
  std::vector<TypeContext> all;
  for (;;) {
    std::vector<TypeContext> group = wantContextGroup(after, ps);
    if (all.empty())
      all = std::move(group);
    else
      all.insert(all.end(), std::make_move_iterator(group.begin()), std::make_move_iterator(group.end()));
    if (!is(look_at_next_type_token(after, ps), TK::AndToken)) return all;
    after.delivered = false;
  }
}

// ContextClass = Ident ["{|" Kind]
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

// ContextGroup = ContextClass {"," ContextClass} SimpleType {SimpleType}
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
        hold(after, t);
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

// AttributeInequality = AttributeVar {AttributeVar} "<=" AttributeVar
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

// AttributeInequality {"," AttributeInequality}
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

// Coercions = ["," "[" AttributeInequality {"," AttributeInequality} "]"]
// The coercions of a symbol type into coercions, which is empty (as in
// optionalContextInto), if the next token (the one in after, or the next of
// the stream) starts them; a token after them that is not theirs is left in
// after. See Note [The token after a symbol type's result is passed on].
void optionalCoercionsInto(CompactVector<AttrInequality>& coercions, Lookahead& after, ParseState& ps) {
  if (!is(look_at_next_type_token(after, ps), TK::CommaToken)) return;
  after.delivered = false;
  Token u = next(SC::TypeContext, ps);
  if (is(u, TK::SquareOpenToken)) {
    coercions = wantAttributeInequalities(ps);
    want(SC::FunctionContext, "coercions", TK::SquareCloseToken, ps);
    return;
  }
  error("Function type: coersions", u, "[", ps);
}

// SymbolTypeTail = Context Coercions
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

// ArgType = ["!"] [Attribute] SimpleType
// The annotation and the type are parsed into s; see Note [Attributes set in
// place]. When the next token starts no type it is left in after; see Note
// [The token after argument types is passed on]. So is the token after a type
// variable; see Note [The token after a type variable is passed on].
bool trySATypeWithPosition(SATypeWithPosition& s, Lookahead& after, ParseState& ps) {
  // See Note [The first token after a missing quantifier is passed on]
  const TK kind = look_at_next_type_token(after, ps).kind;
  s.swp_annotation = AnnotWithPosition{};
  TypeAttribute& a = s.swp_type.at_attribute;
  setAlternative(a, TA_None{});
  if (!starts_attributed_simple_type(kind)) {
    s.swp_type.at_type = typeError(ps);
    return false;
  }
  // A copy: the type may deliver its next token into after.
  const Token t = after.token;
  after.delivered = false;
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

// ArgType = ["!"] [Attribute] SimpleType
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
  if (!starts_attributed_simple_type(look_at_next_type_token(after, ps).kind)) {
    s.s_type.at_type = typeError(ps);
    return false;
  }
  // A copy: the type may deliver its next token into after.
  const Token t = after.token;
  after.delivered = false;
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

}  // namespace
}  // namespace ovc
