// Types of the alternative syntax: type atoms, applications and function
// types, class contexts and type signatures, typed expressions, type
// variables and the heads of type declarations. The terms built are those
// the native parser builds, so nothing behind the reader tells the two
// syntaxes apart.

#include "altsyntax/parse_private.h"
#include "core/deepstack.h"

namespace ovc::altsyntax_detail {

using K = AltTokenKind;

AType add_TA_None(PType type) { return AType{TypeAttribute(TA_None{}), type}; }

PType error_type(State& s) { return mk_type(TLifted{TypeVar{plain_ident("<<error>>", s), {}}}, s); }

namespace {

TypeSymbIdent type_symb(const Ident& ident, int32_t arity) {
  TypeSymbIdent symb = newTypeSymbIdentCAF();
  symb.type_ident = ident;
  symb.type_arity = arity;
  return symb;
}

std::vector<AType> with_TA_None(std::span<const PType> types) {
  std::vector<AType> out;
  out.reserve(types.size());
  for (PType t : types) out.push_back(add_TA_None(t));
  return out;
}

// The list of one or more types read between "(" and ")": the type itself,
// or the tuple type of two or more.
PType bracketed_type(std::span<const PType> types, State& s) {
  if (types.size() == 1) return types.front();
  const int32_t n = static_cast<int32_t>(types.size());
  // The tuple types are predefined up to a fixed arity, and an index past
  // them names another predefined type.
  if (n > PD_MaxTupleArity) {
    parse_error_message("tuple of too many components", s);
    return error_type(s);
  }
  return mk_type(TAS{type_symb(predefined_ident(n + 7, s), n), with_TA_None(types), StrictnessList{}}, s);
}

// Note [One node per type value read]
// Type nodes are values too (see Note [One node per type value] in
// parser/parse_types.cpp, whose tables the reader shares): a type variable
// met again reuses the TV node made for it lately, a type constructor named
// without arguments its TA node, and the application of such a constructor
// to arguments the TA node made lately for the same head and argument
// nodes. The arguments of the types read here carry no attributes.
PType type_variable(const Ident& id, State& s) {
  if (PType known = s.type_nodes.variables.find(id)) return known;
  const PType node = mk_type(TV{TypeVar{id, {}}}, s);
  s.type_nodes.variables.add(id, node);
  return node;
}

PType type_constructor(const Ident& id, State& s) {
  if (PType known = s.type_nodes.constructors.find(id)) return known;
  const PType node = mk_type(TA{type_symb(id, 0), {}}, s);
  s.type_nodes.constructors.add(id, node);
  return node;
}

// The constructor of the node head, which has no arguments, applied to the
// arguments.
PType type_constructor_application(PType head, const TA& ta, std::span<const PType> arguments, State& s) {
  // Most applications were met before, so a short one is looked up with its
  // arguments in a local array, and the node's list is made only for a new
  // node.
  constexpr size_t kShort = 8;
  if (arguments.size() <= kShort) {
    std::array<AType, kShort> looked_up;
    for (size_t i = 0; i < arguments.size(); ++i) looked_up[i] = add_TA_None(arguments[i]);
    if (PType known = s.type_nodes.applications.find(head, std::span<const AType>(looked_up.data(), arguments.size())))
      return known;
  }
  std::vector<AType> args = with_TA_None(arguments);
  if (args.size() > kShort)
    if (PType known = s.type_nodes.applications.find(head, args)) return known;
  const PType node =
      mk_type(TA{type_symb(ta.type_symb.type_ident, static_cast<int32_t>(args.size())), std::move(args)}, s);
  s.type_nodes.applications.add(head, node);
  return node;
}

}  // namespace

PType constructor_type_atom(std::string_view name, State& s) { return type_constructor(into_ht(IC_Type{}, name, s), s); }

// type_atom: conid | varid | "(" type {"," type} ")" | "[" "]" | "[" type "]"
PType type_atom(State& s) {
  // See Note [One node per type value read]
  if (std::string_view c = try_token_by(get_conId, s); !c.empty()) return constructor_type_atom(c, s);
  if (std::string_view v = try_token_by(get_varId, s); !v.empty()) return type_variable(into_ht(IC_Type{}, v, s), s);
  if (try_token(K::Open_Token, s)) {
    ScratchList<PType> types(s.type_scratch);
    separated_onto(type_expression, K::Comma_Token, types, s);
    want_token(K::Close_Token, s);
    return bracketed_type(std::span<const PType>(types.begin(), types.size()), s);
  }
  if (try_token(K::SquareOpen_Token, s)) {
    const PType list = type_constructor(predefined_ident(PD_ListType, s), s);
    if (try_token(K::SquareClose_Token, s)) return list;
    const PType element = type_expression(s);
    want_token(K::SquareClose_Token, s);
    return type_constructor_application(list, std::get<TA>(*list), std::span<const PType>(&element, 1), s);
  }
  return failure<PType>();
}

// type_application: type_atom {type_atom}
PType type_application(State& s) {
  PType first = type_atom(s);
  if (!good(first)) {
    expected("atype3", s);
    first = error_type(s);
  }
  // Most types of a signature are a lone atom, which needs no list.
  PType second = type_atom(s);
  if (!good(second)) return first;
  // See Note [Lists built on scratch stacks] in parser/parse_original.h.
  ScratchList<PType> atoms(s.type_scratch);
  atoms.push_back(first);
  atoms.push_back(second);
  for (PType t = type_atom(s); good(t); t = type_atom(s)) atoms.push_back(t);
  return make_btype(std::span<const PType>(atoms.begin(), atoms.size()), s);
}

PType make_btype(std::span<const PType> atoms, State& s) {
  PType head = atoms.front();
  if (atoms.size() == 1) return head;
  std::span<const PType> rest(atoms.data() + 1, atoms.size() - 1);
  if (const auto* ta = std::get_if<TA>(head); ta != nullptr && ta->type_args.empty())
    return type_constructor_application(head, *ta, rest, s);
  if (const auto* tv = std::get_if<TV>(head))
    return mk_type(TConsVarApp{ConsVariable(CV{*tv}), with_TA_None(rest)}, s);
  parse_error_message("Type;ordinary type variable", s);
  return head;
}

// type_expression: type_application ["->" type_expression]
PType type_expression(State& s) {
  return with_stack_room([&]() -> PType {
    const PType t = type_application(s);
    if (!try_token(K::Arrow_Token, s)) return t;
    const PType u = type_expression(s);
    return mk_type(TFun{add_TA_None(t), add_TA_None(u)}, s);
  });
}

namespace {

struct Constraint {
  std::string_view class_name;
  std::string_view variable;
};

// constraint: conid varid
Constraint constraint(State& s) {
  const std::string_view c = try_token_by(get_conId, s);
  if (c.empty()) return {};
  const std::string_view v = try_token_by(get_varId, s);
  if (v.empty()) return {};
  return {c, v};
}

// The constraints of a context, or none when no context stands here.
std::vector<Constraint> context_constraints(State& s) {
  std::vector<Constraint> found;
  if (try_token(K::Open_Token, s)) {
    for (;;) {
      const Constraint c = constraint(s);
      if (c.class_name.empty()) return {};
      found.push_back(c);
      if (!try_token(K::Comma_Token, s)) break;
    }
    if (!try_token(K::Close_Token, s)) return {};
  } else {
    // A lone constraint: its list made only once "=>" follows, for every
    // data declaration tries its head as one.
    const Constraint c = constraint(s);
    if (c.class_name.empty() || !try_token(K::DoubleArrow_Token, s)) return {};
    return {c};
  }
  if (!try_token(K::DoubleArrow_Token, s)) return {};
  return found;
}

// Note [No context told by its first tokens]
// Every data declaration and every type signature is tried for a context
// first, and most have none: the attempt reads a constraint and gives its
// tokens back. When the next tokens are plain (see Note [Plain tokens
// fetched inline] in parse_private.h) and are not "(", and either the first
// is no constructor name, or the second no variable, or the third not "=>",
// no constraint or context can be read, and reading them only fetches
// tokens; so nothing is read, and the counter is advanced by the mark the
// attempt takes, so that the fresh names made afterwards are the ones they
// were.
bool no_context_ahead(State& s) {
  const AltToken* first = plain_next_token(s);
  if (first == nullptr || first->kind == K::Open_Token) return false;
  if (first->kind != K::Con_Id || first->text.empty()) return true;
  // A plain token is consumed by moving it to the undo log, and given back
  // by moving it in front again.
  const auto give_back = [&s] {
    s.tokens.push_front(s.taken.back());
    s.taken.pop_back();
  };
  skip_tok(s);
  bool none = false;
  if (const AltToken* second = plain_next_token(s)) {
    if (second->kind != K::Var_Id || second->text.empty()) {
      none = true;
    } else {
      skip_tok(s);
      const AltToken* third = plain_next_token(s);
      none = third != nullptr && third->kind != K::DoubleArrow_Token;
      give_back();
    }
  }
  give_back();
  return none;
}

}  // namespace

// type_context: (constraint | "(" constraint {"," constraint} ")") "=>", under protect
std::vector<TypeContext> type_context(State& s) {
  // See Note [No context told by its first tokens]
  if (no_context_ahead(s)) {
    ++s.counter;
    return {};
  }
  const int32_t mark = remember(s);
  const std::vector<Constraint> found = context_constraints(s);
  if (found.empty()) {
    tokens_back(mark, s);
    return {};
  }
  std::vector<TypeContext> contexts;
  contexts.reserve(found.size());
  for (const Constraint& c : found) {
    const Ident class_ident = into_ht(IC_Class{}, c.class_name, s);
    const Ident var = into_ht(IC_Type{}, c.variable, s);
    TypeContext tc;
    tc.tc_class = TCClass{Global<DefinedSymbol>{DefinedSymbol{class_ident, 1, -1}, -1}};
    tc.tc_types = {mk_type(TV{TypeVar{var, {}}}, s)};
    contexts.push_back(std::move(tc));
  }
  return contexts;
}

// signature_type: [type_context] type_expression
Optional<SymbolType> signature_type(State& s) {
  std::vector<TypeContext> context = type_context(s);
  const PType t = type_expression(s);
  SymbolType st;
  st.st_result = add_TA_None(t);
  st.st_context = RareList<TypeContext>(std::move(context));
  return Yes(std::move(st));
}

// Note [A typed expression as a local definition]
// The parsed forms have no typed expression, so e :: t becomes
// let v :: t; v = e in v, with v named after the position of the
// annotation, unique in the module.
PExpr make_type_inside(const Position& position, LineAndColumn lc, PExpr expr, Optional<SymbolType> signature,
                       State& s) {
  const Ident v = positional_ident("v", lc, s);
  const PDef spec = make_definition(
      PD_TypeSpec(s.arena, PD_TypeSpecFields{position, v, Priority(NoPrio{}), SymbolTypeBox(std::move(signature)),
                                             TypeSpecSpecials(SP_None{})}),
      s);
  const PDef function = make_function(position, v, false, {}, plain_rhs(expr), FunKind(FK_Function{false}), s);
  return mk(PE_Let(s.arena, PE_LetFields{false, local_parsed_defs({spec, function}, s), make_ident(v.id_name, s)}),
            s);
}

// type variable: varid, or nothing with the empty name
ATypeVar parse_type_var(State& s) {
  const std::string_view v = try_token_by(get_varId, s);
  const Ident name = v.empty() ? Ident{} : into_ht(IC_Type{}, v, s);
  return ATypeVar{TypeAttribute(TA_None{}), TypeVar{name, {}}};
}

// type_head: tycon {tyvar}
TypeHead type_head(State& s) {
  const std::string_view c = to_want("tycon", try_token_by(get_conId, s), dummy_name, s);
  TypeHead head{into_ht(IC_Type{}, c, s), {}};
  for (ATypeVar v = parse_type_var(s); !v.atv_variable.tv_name.id_name.empty(); v = parse_type_var(s))
    head.vars.push_back(v);
  return head;
}

ParsedTypeDef make_type_def(const Position& position, const Ident& name, std::vector<TypeContext> context,
                            std::vector<ATypeVar> vars, ParsedTypeRhs rhs) {
  ParsedTypeDef def;
  def.td_name = name;
  def.td_mark = -1;
  def.td_arity = static_cast<int32_t>(vars.size());
  def.td_args = std::move(vars);
  def.td_aux = RareList<TypeContext>(std::move(context));
  def.td_rhs = std::move(rhs);
  def.td_attribute = TypeAttribute(TA_None{});
  def.td_pos = position;
  return def;
}

}  // namespace ovc::altsyntax_detail
