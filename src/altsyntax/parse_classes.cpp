// Class and instance declarations of the alternative syntax, and the
// members of their bodies. A class has one class variable and an instance
// one type; the instances of deriving clauses come here too, as text.

#include <string>
#include <utility>
#include <vector>

#include "altsyntax/parse_private_decls.h"

namespace ovc::altsyntax_detail {

using K = AltTokenKind;

namespace {

// The class name of a class or instance head, the wanted word "class name".
std::string_view class_name(State& s) { return to_want("class name", try_token_by(get_conId, s), dummy_name, s); }

// block: "{" member {";" member} "}", the members' definitions in order.
std::vector<PDef> member_block(State& s) {
  std::vector<PDef> members;
  for (std::vector<PDef>& m : block_st(member_definition)(s)) members.insert(members.end(), m.begin(), m.end());
  return members;
}

bool has_name(const ATypeVar& v) { return !v.atv_variable.tv_name.id_name.view().empty(); }

}  // namespace

// member: fixity_or_signature | var rhs | lhs rhs
std::vector<PDef> member_definition(State& s) {
  if (std::vector<PDef> d = parse_fixity_or_signature(s); !d.empty()) return d;
  // A bare function name: its tokens go back when no right-hand side
  // follows, and the left-hand side is read again from the member's first
  // token.
  std::vector<PDef> bare = protect([](State& st) -> std::vector<PDef> {
    const std::string_view name = parse_var_name(st);
    if (name.empty()) return {};
    const Ident ident = into_ht(IC_Expression{}, name, st);
    if (ident.id_name.view().empty()) return {};
    const PDef d = try_rhs(Lhs{ident, LhsArgs{}}, st);
    return good(d) ? std::vector<PDef>{d} : std::vector<PDef>{};
  })(s);
  if (!bare.empty()) return bare;
  Lhs lhs = parse_lhs(s);
  if (!good(lhs)) {
    expected("lhs", s);
    lhs = Lhs{plain_ident("<<error>>", s), LhsArgs{error_placeholder(s)}};
  }
  const PDef d = try_rhs(lhs, s);
  return good(d) ? std::vector<PDef>{d} : std::vector<PDef>{};
}

std::vector<PDef> make_class(const Position& position, std::vector<TypeContext> context, const Ident& name,
                             const std::vector<ATypeVar>& vars, std::vector<PDef> members, State& s) {
  std::vector<PDef> defs = bind_types_and_bodies(std::move(members), s);
  // In a definition module a class keeps the signatures of its members
  // only; their default definitions are dropped without a word.
  if (!s.implementation) std::erase_if(defs, [](PDef d) { return !is_ts(*d); });
  std::vector<TypeVar> args;
  args.reserve(vars.size());
  for (const ATypeVar& v : vars) args.push_back(v.atv_variable);
  ClassDef class_def{name,
                     static_cast<int32_t>(vars.size()),
                     std::move(args),
                     std::move(context),
                     {},
                     DefinedSymbol{plain_ident(name.id_name.view(), s), 0, -1},
                     position,
                     0,
                     {}};
  return {make_definition(PD_Class(s.arena, PD_ClassFields{std::move(class_def), std::move(defs)}), s)};
}

std::vector<PDef> make_instance(const Position& position, std::vector<TypeContext> context, const Ident& class_ident,
                                const Ident& instance_ident, std::vector<PType> types, std::vector<PDef> members,
                                State& s) {
  std::vector<PDef> defs = bind_types_and_bodies(std::move(members), s);
  // An instance of a definition module has no members, whatever its body
  // held; the body was read, and its errors reported, all the same.
  if (!s.implementation) defs.clear();
  ParsedInstanceAndMembers instance{class_ident,        instance_ident, std::move(types), std::move(context),
                                    position,           std::move(defs), Specials(SP_None{})};
  return {make_definition(PD_Instance(s.arena, PD_InstanceFields{std::move(instance)}), s)};
}

// class: "class" [context "=>"] conid varid "where" block, after the context
std::vector<PDef> class_declaration(const Position& position, std::vector<TypeContext> context, State& s) {
  const Ident class_ident = into_ht(IC_Class{}, class_name(s), s);
  ATypeVar var = parse_type_var(s);
  if (!has_name(var)) {
    expected("type variable", s);
    var = ATypeVar{TA_None{}, TypeVar{plain_ident("<<error>>", s), {}}};
  }
  want_token(K::Where_Token, s);
  std::vector<PDef> members = member_block(s);
  return make_class(position, std::move(context), class_ident, {var}, std::move(members), s);
}

// instance: "instance" [context "=>"] conid atype "where" block, after the
// context
std::vector<PDef> instance_declaration(const Position& position, std::vector<TypeContext> context, State& s) {
  const std::string name(class_name(s));
  const Ident class_ident = into_ht(IC_Class{}, name, s);
  PType type = parse_atype(s);
  if (!good(type)) {
    expected("inst", s);
    type = error_type(s);
  }
  std::vector<PType> types{type};
  const Ident instance_ident = into_ht(IC_Instance{types}, name, s);
  want_token(K::Where_Token, s);
  std::vector<PDef> members = member_block(s);
  return make_instance(position, std::move(context), class_ident, instance_ident, std::move(types), std::move(members),
                       s);
}

}  // namespace ovc::altsyntax_detail
