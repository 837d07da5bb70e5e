// The parser of classes, instances and generics: class definitions,
// instance declarations, generic definitions, derive declarations and
// generic cases.
// Part of the parser, compiled as one unit with the others through
// parse_unity.cpp; see Note [The parser is compiled as one unit] in
// parse_private.h.

#include "parser/parse_private.h"

namespace ovc {
namespace {

// The instance types of one head with their context.
struct InstanceHead {
  std::vector<TypeP> types;
  std::vector<TypeContext> context;
};

struct ClassVariable {
  bool dotted = false;
  TypeVar variable;
};

// The grammar functions of this part, each with the parser state last.
std::string wantGenericName(ParseState& ps);
Optional<TypeCons> derive_type_cons(TypeP t, ParseContext context, ParseState& ps);
Optional<TypeCons> parse_generic_type(TypeP t, ParseState& ps);
PExpr parse_generic_info_argument(const Token& t, const Optional<TypeCons>& tc, const Ident& cons, const Ident& field,
                                  ParseState& ps);
PExpr wrap_generic_info_pattern(const Optional<TypeCons>& tc, const Ident& cons, const Ident& field, PExpr pattern,
                                ParseState& ps);
std::vector<PExpr> parse_generic_case_arguments(ParseState& ps);
bool tryClassVariable(ClassVariable& v, ParseState& ps);
InstanceHead wantInstanceTypes(ParseState& ps);
bool class_member_block_follows(Token t, ParseState& ps);
void parse_instance_body(Token t, ParseState& ps);
std::vector<PDef> parse_member_list(ParseContext context, ParseState& ps);

// Stands for the type constructor of a generic case or derive item that
// failed to parse; nothing reads it, because the module has failed.
TypeCons placeholder_type_cons() { return TypeConsArrow{}; }

// ===========================================================================
// Class and instance declarations

// ClassVariable = ["."] TypeVar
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

// InstanceHead = SimpleType {SimpleType} Context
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

// MemberBlockStart = [";"] ("where" ["{"] | "{")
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

// ClassDef = "class" ClassName ClassVariable {ClassVariable} Context ["::" SymbolType | MemberBlock]
PDef parse_class(const Position& pos, ParseContext context, ParseState& ps) {
  // ClassName = Ident | "(" Ident ")" [Priority]: a plain identifier, or an
  // operator in parentheses with an optional priority.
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
  class_vars.reserve(vars.size());
  int32_t cons_vars = 0;
  for (size_t i = 0; i < vars.size(); ++i) {
    class_vars.push_back(vars[i].variable);
    if (vars[i].dotted && i < 32) cons_vars |= static_cast<int32_t>(1u << i);
  }
  const int32_t arity = static_cast<int32_t>(vars.size());
  // Called once, on the path taken: the variables and the context move
  // into the class.
  auto make_class_def = [&](const Ident& class_ident) {
    return ClassDef{class_ident,
                    arity,
                    std::move(class_vars),
                    std::move(class_context),
                    {},
                    DefinedSymbol{ps.ps_arena.ident(class_ident.id_name.view()), 0, -1},
                    pos,
                    cons_vars,
                    {}};
  };
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::DoubleColonToken)) {
    // A class with a single member named like the class.
    SymbolType st = parse_symbol_type(ps);
    Ident member = ident(name, IC_Expression{}, ps);
    Ident class_ident = ident(name, IC_Class{}, ps);
    want_end_of_definition("overloaded function", ps);
    std::vector<PDef> members{
        mkDef(PD_TypeSpec(ps.definitionArena(), {pos, member, prio, Yes(std::move(st)), Specials(SP_None{})}), ps)};
    return mkDef(PD_Class(ps.definitionArena(), {make_class_def(class_ident), std::move(members)}), ps);
  }
  if (!plain) {
    error("Class Definition", t, "<class definition>", ps);
    return mkDef(PD_Erroneous{}, ps);
  }
  // MemberBlock = MemberBlockStart {Definition} EndOfGroup
  if (class_member_block_follows(t, ps)) {
    Ident class_ident = ident(name, IC_Class{}, ps);
    std::vector<PDef> members;
    {
      const LateBodiesScope late(ps);
      members = parse_member_list(context, ps);
    }
    want_end_of_group("class", ps);
    return mkDef(PD_Class(ps.definitionArena(), {make_class_def(class_ident), std::move(members)}), ps);
  }
  if (!class_context.empty()) {
    error("Class Definition", t, "<class definition>: contexts", ps);
    return mkDef(PD_Erroneous{}, ps);
  }
  back(ps);
  Ident class_ident = ident(name, IC_Class{}, ps);
  want_end_of_definition("class definition", ps);
  return mkDef(PD_Class(ps.definitionArena(), {make_class_def(class_ident), {}}), ps);
}

// MemberList = {Definition}
// The members of a class or instance. See Note [The rest of a definition
// nested too deeply] in parse_original.cpp: a member is no outermost
// definition.
std::vector<PDef> parse_member_list(ParseContext context, ParseState& ps) {
  ps.ps_member_lists += 1;
  std::vector<PDef> members = parse_definition_list((context | PC_ClassMembers) & ~PC_Global, ps);
  ps.ps_member_lists -= 1;
  return members;
}

// Instance = "instance" Ident InstanceHead ({"," InstanceHead} | Specials | InstanceBodyStart {Definition} EndOfGroup)
// The identifier of the instance of the class name at the types. The types
// are lent to the name space the hash table is searched in, not copied
// there: there is one instance for nearly every class of a module.
Ident instance_ident_of(std::string_view name, std::vector<TypeP>& types, ParseState& ps) {
  IdentClass instance_class = IC_Instance{std::move(types)};
  const Ident id = ident(name, instance_class, ps);
  types = std::move(std::get<IC_Instance>(instance_class).types);
  return id;
}

PDef parse_instance(const Position& pos, ParseContext context, ParseState& ps) {
  std::string name = want_identifier(ps);
  Ident class_ident = ident(name, IC_Class{}, ps);
  InstanceHead head = wantInstanceTypes(ps);
  Ident instance_ident = instance_ident_of(name, head.types, ps);
  Token t = next(SC::TypeContext, ps);
  if (context & PC_Implementation) {
    parse_instance_body(t, ps);
    std::vector<PDef> members;
    {
      const LateBodiesScope late(ps);
      members = parse_member_list(context, ps);
    }
    want_end_of_group("instance", ps);
    return mkDef(
        PD_Instance(ps.definitionArena(), {ParsedInstanceAndMembers{class_ident, instance_ident, std::move(head.types),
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
      Ident more_ident = instance_ident_of(name, more.types, ps);
      instances.push_back(ParsedInstanceAndMembers{
          class_ident, more_ident, std::move(more.types), std::move(more.context), pos, {}, Specials(SP_None{})});
      // The token after the last head ends the declaration unexamined.
      Token u = next(SC::TypeContext, ps);
      if (!is(u, TK::CommaToken)) break;
    }
    return mkDef(PD_Instances(ps.definitionArena(), {std::move(instances)}), ps);
  }
  back(ps);
  Specials specials = parse_special_statement(ps);
  want_end_of_definition("instance declaration", ps);
  return mkDef(
      PD_Instance(ps.definitionArena(), {ParsedInstanceAndMembers{class_ident, instance_ident, std::move(head.types),
                                                         std::move(head.context), pos, {}, std::move(specials)}}),
      ps);
}

// InstanceBodyStart = [";"] ("where" BeginGroup | "{")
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

// ===========================================================================
// Generic definitions, derive declarations and generic cases

// GenericName = Ident
std::string wantGenericName(ParseState& ps) {
  Token t = next(SC::TypeContext, ps);
  if (is(t, TK::IdentToken)) return std::string(t.text);
  error("Generic Definition", t, "<identifier>", ps);
  return std::string();
}

// GenericDef = "generic" GenericName TypeVar {TypeVar} "::" SymbolType EndOfDefinition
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
      PD_Generic(ps.definitionArena(), {GenericDef{generic_ident, expr_ident, pos, std::move(st), std::move(vars), {}}}), ps);
}

// Derive = "derive" GenericName QuantifiedType {"," QuantifiedType}
PDef parse_derive(const Position& pos, ParseContext context, ParseState& ps) {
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
  return mkDef(PD_Derive(ps.definitionArena(), {std::move(items)}), ps);
}

// g++ 12 takes the bytes that a small TypeCons alternative leaves unused for
// uninitialised when the variant is copied into the Optional.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Optional<TypeCons> derive_type_cons(TypeP t, ParseContext context, ParseState& ps) {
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

// GenericInfoArgument = "of" SimplePattern "|}" | "|}"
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

// {SimplePattern}
std::vector<PExpr> parse_generic_case_arguments(ParseState& ps) {
  std::vector<PExpr> args;
  PExpr p = nullptr;
  while (parse_optional_simple_lhs_expression(p, ps)) args.push_back(p);
  return args;
}

// GenericCase = GenericName "{|" QuantifiedType GenericInfoArgument {SimplePattern} Rhs
// The generic case whose name and "{|" were read.
PDef parse_generic_case_definition(const std::string& name, const Position& pos, ParseContext context, ParseState& ps) {
  const LateBodiesScope late(ps);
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
      PD_GenericCase(ps.definitionArena(), {GenericCaseDef{case_ident, generic_ident, GlobalIndex{-1, -1}, arity, pos, case_type,
                                                  type_cons.value_or(placeholder_type_cons()),
                                                  GenericCaseBody(GCB_ParsedBody{std::move(args), std::move(rhs)}),
                                                  Kind(KindError{})}}),
      ps);
}

}  // namespace
}  // namespace ovc
