// Data and newtype declarations of the alternative syntax: the constructors
// with their strictness marks, in prefix, infix and record form, and the
// deriving clause, whose instances are written as text and parsed like the
// module's own declarations (see parse_derive.h).

#include <string>
#include <utility>
#include <vector>

#include "altsyntax/parse_private_decls.h"
#include "core/syntax_print.h"

namespace ovc::altsyntax_detail {

using K = AltTokenKind;

namespace {

// The strictness mark "!", as the renaming leaves it.
bool strictness_mark(State& s) { return try_token(AltToken{K::Var_Sym, 0, 0, "!."}, s); }

// "!" atype, the type wanted as what; else the unmarked reading.
template <class P>
ConstructorArg marked_or(std::string_view what, P unmarked, State& s) {
  if (strictness_mark(s)) {
    PType t = parse_atype(s);
    if (!good(t)) {
      expected(what, s);
      t = error_type(s);
    }
    return {true, t};
  }
  return {false, unmarked(s)};
}

// atype1: "!" atype | atype
ConstructorArg atype1(State& s) { return marked_or("atype1", parse_atype, s); }
// atype2: "!" atype | btype
ConstructorArg atype2(State& s) { return marked_or("atype2", parse_btype, s); }
// field_type: "!" atype | type
ConstructorArg field_type(State& s) { return marked_or("atype", parse_type, s); }

// conop: consym | "`" conid "`"
std::string_view parse_con_op(State& s) {
  if (std::string_view op = try_token_by(get_conSym, s); !op.empty()) return op;
  if (!try_token(K::Prime_Token, s)) return {};
  const std::string_view name = to_want("conid", try_token_by(get_conId, s), dummy_name, s);
  want_token(K::Prime_Token, s);
  return name;
}

// field: var "::" field_type; the name is read and dropped.
ConstructorArg field(State& s) {
  to_want("var", parse_var_name(s), dummy_name, s);
  want_token(K::DoubleColon_Token, s);
  return field_type(s);
}

// args: "{" field {"," field} "}" | {atype1}, onto the scratch list.
void constructor_args(ScratchList<ConstructorArg>& args, State& s) {
  if (try_token(K::CurlyOpen_Token, s)) {
    separated_onto(field, K::Comma_Token, args, s);
    want_token(K::CurlyClose_Token, s);
    return;
  }
  for (ConstructorArg a = atype1(s); good(a.type); a = atype1(s)) args.push_back(a);
}

// The strictness list of n arguments, strict(i) telling whether the i-th is
// marked.
template <class Strict>
StrictnessList strictness_of(size_t n, Strict strict) {
  int32_t word = 0;
  int32_t position = 0;
  StrictnessList list = NotStrict();
  for (size_t i = 0; i < n; ++i)
    std::tie(word, position, list) =
        strict(i) ? add_next_strict(word, position, std::move(list)) : add_next_not_strict(word, position, std::move(list));
  return word != 0 ? append_strictness(word, std::move(list)) : list;
}

ParsedConstructor make_parsed_constructor(const Position& position, const Ident& name, Priority priority,
                                          const std::vector<PType>& types, const std::vector<bool>& flags) {
  std::vector<AType> arg_types;
  arg_types.reserve(types.size());
  for (PType t : types) arg_types.push_back(add_TA_None(t));
  const int32_t arity = static_cast<int32_t>(types.size());
  return ParsedConstructor{name, arity, {}, std::move(arg_types), strictness_of_flags(flags), priority, position};
}

// The constructor of the arguments read, their types and marks taken from
// them where the constructor is made.
ParsedConstructor constructor_of(const Position& position, const Ident& name, Priority priority,
                                 std::span<const ConstructorArg> args) {
  std::vector<AType> arg_types;
  arg_types.reserve(args.size());
  for (const ConstructorArg& a : args) arg_types.push_back(add_TA_None(a.type));
  const int32_t arity = static_cast<int32_t>(args.size());
  StrictnessList strictness = strictness_of(args.size(), [&args](size_t i) { return args[i].strict; });
  return ParsedConstructor{name, arity, {}, std::move(arg_types), std::move(strictness), priority, position};
}

// Note [A prefix constructor told by its first two tokens]
// A constructor is tried in the infix form first, and nearly every one is
// a prefix constructor, whose first token the attempt reads as a type and
// gives back. When the first token is a constructor name and the second
// one neither continues a type application nor is a constructor operator
// (a strictness mark, "|", "{" or "deriving"), the attempt fails after the
// first type atom and writes nothing, so the prefix form is read at once.
// What the attempt leaves behind is done in its place: the counter advanced
// by its mark, and the name entered as a type with its type node made, as
// the type atom does (see Note [One node per type value read] in
// parse_types.cpp), so that the names and fresh names are the ones the
// attempt leaves.
bool prefix_constructor_ahead(State& s) {
  const AltToken* first = plain_next_token(s);
  if (first == nullptr || first->kind != K::Con_Id || first->text.empty()) return false;
  // A plain token is consumed by moving it to the undo log, and given back
  // by moving it in front again.
  const std::string_view name = first->text;
  skip_tok(s);
  const AltTokenCell& second = s.tokens.front();
  bool prefix = false;
  switch (second.token.kind) {
    case K::Var_Sym:
    case K::Bar_Token:
    case K::Deriving_Token:
    case K::CurlyOpen_Token:  // fetched without a change of the contexts
      prefix = true;
      break;
    default:
      break;
  }
  s.tokens.push_front(s.taken.back());
  s.taken.pop_back();
  if (!prefix) return false;
  ++s.counter;
  constructor_type_atom(name, s);
  return true;
}

// The constructor of the name with its args, which are gathered on the
// scratch stack (see Note [Lists built on scratch stacks] in
// parser/parse_original.h).
ParsedConstructor prefix_constructor(const Position& position, const Ident& name, State& s) {
  ScratchList<ConstructorArg> args(s.constructor_args);
  constructor_args(args, s);
  return constructor_of(position, name, NoPrio{}, std::span<const ConstructorArg>(args.begin(), args.size()));
}

// constr: atype2 conop atype2 | conid args
ParsedConstructor data_constructor(State& s) {
  const Position position = getPos(s);
  // See Note [A prefix constructor told by its first two tokens]
  if (prefix_constructor_ahead(s)) {
    const std::string_view c = try_token_by(get_conId, s);
    return prefix_constructor(position, into_ht(IC_Expression{}, c, s), s);
  }
  // The infix form first; without an operator its tokens go back and the
  // prefix form starts again at the constructor's first token, the
  // messages of the attempt kept.
  const int32_t mark = remember(s);
  const ConstructorArg left = atype2(s);
  if (const std::string_view op = parse_con_op(s); !op.empty()) {
    const Ident name = into_ht(IC_Expression{}, op, s);
    const ConstructorArg both[] = {left, atype2(s)};
    return constructor_of(position, name, Prio{Assoc::LeftAssoc, 9}, both);
  }
  tokens_back(mark, s);
  const std::string_view c = to_want("constructor", try_token_by(get_conId, s), dummy_name, s);
  return prefix_constructor(position, into_ht(IC_Expression{}, c, s), s);
}

// newtype_constructor: conid {atype}
ParsedConstructor newtype_constructor(State& s) {
  const Position position = getPos(s);
  const std::string_view c = to_want("constructor", try_token_by(get_conId, s), dummy_name, s);
  const Ident name = into_ht(IC_Expression{}, c, s);
  std::vector<PType> types;
  for (PType t = parse_atype(s); good(t); t = parse_atype(s)) types.push_back(t);
  return make_parsed_constructor(position, name, NoPrio{}, types, {});
}

// A class of a deriving clause: its name and where the clause goes on.
struct ClassEntry {
  std::string name;
  LineAndColumn position;
};

// deriving_class_position: the class name and the line and column after it.
ClassEntry deriving_class_position(std::string_view name, State& s) {
  return ClassEntry{std::string(name), getLineAndColumn(s)};
}

// A class entry: conid, the wanted word "class name4".
ClassEntry class_entry(State& s) {
  const std::string_view name = to_want("class name4", try_token_by(get_conId, s), dummy_name, s);
  return deriving_class_position(name, s);
}

}  // namespace

StrictnessList strictness_of_flags(const std::vector<bool>& flags) {
  return strictness_of(flags.size(), [&flags](size_t i) { return flags[i]; });
}

// Note [The type named Bool_]
// The prelude declares Bool with a deriving clause, for the instances of
// the predefined type of the native syntax; that type must not be defined
// a second time. So a data or newtype declaration of the name Bool_ yields
// the definition that defines nothing in place of its type, and its derived
// instances all the same. A type synonym of that name is defined as any
// other.
PDef keep_type_def(ParsedTypeDef td, State& s) {
  if (toString(td.td_name) == "Bool_") return make_definition(PD_Import(s.arena, PD_ImportFields{}), s);
  return make_definition(PD_Type(s.arena, PD_TypeFields{std::move(td)}), s);
}

// derive_class: the instance of one class, written as text and read by the
// declaration parser; nothing but a report for a class that cannot be
// derived. Either way one fresh name is drawn.
std::vector<PDef> derive_class(const std::string& class_name, const std::vector<ConstructorDescription>& cs,
                               const std::string& type_name, int32_t arity, State& s) {
  const TextPieces body = derived_instance_body(class_name, cs, type_name);
  const std::string n = fresh_name(s);
  if (body.empty()) {
    parse_error_message(class_name + " could't be derived", s);
    return {};
  }
  const std::vector<std::string> vars = type_variable_names(n, arity);
  return parse_tokens_with(derived_instance_text(class_name, vars, type_name, body), top_declaration, s);
}

std::vector<PDef> make_deriv(ParsedTypeDef td, const std::vector<std::string>& classes, State& s) {
  // The callers make no other right-hand side than a list of constructors.
  const auto* cons = std::get_if<ConsList>(&td.td_rhs);
  const std::vector<ConstructorDescription> cs =
      cons != nullptr ? constructor_descriptions(cons->constructors) : std::vector<ConstructorDescription>{};
  const std::string type_name = toString(td.td_name);
  const int32_t arity = td.td_arity;
  std::vector<PDef> defs{keep_type_def(std::move(td), s)};
  for (const std::string& c : classes) {
    std::vector<PDef> instance = derive_class(c, cs, type_name, arity, s);
    defs.insert(defs.end(), instance.begin(), instance.end());
  }
  return defs;
}

// deriving_clause: ["deriving" ("(" class {"," class} ")" | class)]
void deriving_clause(std::vector<PDef>& defs, ParsedTypeDef td, State& s) {
  if (!try_token(K::Deriving_Token, s)) {
    defs.push_back(keep_type_def(std::move(td), s));
    return;
  }
  std::vector<ClassEntry> entries;
  if (try_token(K::Open_Token, s)) {
    entries = comma_list_st(class_entry)(s);
    want_token(K::Close_Token, s);
  } else {
    entries.push_back(class_entry(s));
  }
  std::vector<std::string> classes;
  classes.reserve(entries.size());
  for (ClassEntry& e : entries) classes.push_back(std::move(e.name));
  const std::vector<PDef> derived = make_deriv(std::move(td), classes, s);
  defs.insert(defs.end(), derived.begin(), derived.end());
}

// data body: type_head ["=" constr {"|" constr} deriving-clause]
void data_declaration(std::vector<PDef>& defs, const Position& position, std::vector<TypeContext> context, State& s) {
  TypeHead head = type_head(s);
  if (!try_token(K::Equal_Token, s)) {
    defs.push_back(make_definition(PD_Import(s.arena, PD_ImportFields{}), s));
    return;
  }
  // Moved in: a list made from braces would copy the constructor.
  std::vector<ParsedConstructor> constructors;
  constructors.push_back(data_constructor(s));
  while (try_token(K::Bar_Token, s)) constructors.push_back(data_constructor(s));
  ParsedTypeDef td =
      make_type_def(position, head.name, std::move(context), std::move(head.vars), ConsList{std::move(constructors)});
  deriving_clause(defs, std::move(td), s);
}

// newtype body: type_head "=" newtype_constructor deriving-clause
void newtype_declaration(std::vector<PDef>& defs, const Position& position, std::vector<TypeContext> context,
                         State& s) {
  TypeHead head = type_head(s);
  want_token(K::Equal_Token, s);
  std::vector<ParsedConstructor> constructors;
  constructors.push_back(newtype_constructor(s));
  ParsedTypeDef td =
      make_type_def(position, head.name, std::move(context), std::move(head.vars), ConsList{std::move(constructors)});
  deriving_clause(defs, std::move(td), s);
}

}  // namespace ovc::altsyntax_detail
