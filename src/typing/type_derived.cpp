// Type inference: the records of a function's requirements, and what
// relates derived with specified function types.

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "core/deepstack.h"
#include "core/general.h"
#include "typing/type_records.h"
#include "typing/unitype.h"

namespace ovc {

void close_function_requirements(std::optional<TypeCoercion> result, const Position& fun_pos, Requirements& reqs) {
  // The open list becomes the group as it is, without a copy: a long
  // body's list is as long as the group.
  if (result) reqs.req_type_coercions.push_front(std::move(*result));
  reqs.req_type_coercion_groups.push_front(TypeCoercionGroup{std::move(reqs.req_type_coercions), fun_pos});
  reqs.req_type_coercions = TypeCoercions();
}

// ---------------------------------------------------------------------------
// Derived and specified types

namespace {

template <class T>
std::vector<T> first_n(const std::vector<T>& xs, int64_t n) {
  n = std::clamp<int64_t>(n, 0, static_cast<int64_t>(xs.size()));
  return std::vector<T>(xs.begin(), xs.begin() + n);
}

template <class T>
std::vector<T> concat(std::vector<T> xs, const std::vector<T>& ys) {
  xs.insert(xs.end(), ys.begin(), ys.end());
  return xs;
}

}  // namespace

// Note [Widening a specified type]
// A derived type can have more arguments than the type a programmer wrote
// (a function whose written type is curried further, or a local function
// that was lifted with its free variables). The stored type keeps the
// written one and puts the derived type's extra arguments in front of it,
// non-strict; the variables the derived type has beyond the specified ones
// come after those, while its extra contexts and attribute variables come
// first. When the derived type has fewer context entries or attribute
// variables than the specified one, none are taken from it.
SymbolType extend_specified_type(const SymbolType& specified, int32_t d, const std::vector<AType>& derived_args,
                                 const std::vector<TypeVar>& derived_vars,
                                 const std::vector<AttributeVar>& derived_attr_vars,
                                 const std::vector<TypeContext>& derived_context) {
  SymbolType st = specified;
  const size_t skipped_vars = std::min(specified.st_vars.size(), derived_vars.size());
  st.st_vars.insert(st.st_vars.end(), derived_vars.begin() + static_cast<std::ptrdiff_t>(skipped_vars),
                    derived_vars.end());
  st.st_args = concat(first_n(derived_args, d), specified.st_args);
  st.st_args_strictness = insert_n_not_strict_at_beginning(d, specified.st_args_strictness);
  st.st_arity = specified.st_arity + d;
  const auto k = static_cast<int64_t>(derived_context.size()) - static_cast<int64_t>(specified.st_context.size());
  st.st_context = concat(first_n(derived_context, k), specified.st_context.get());
  const auto ka =
      static_cast<int64_t>(derived_attr_vars.size()) - static_cast<int64_t>(specified.st_attr_vars.size());
  st.st_attr_vars = first_n(derived_attr_vars, ka);
  st.st_attr_vars.append(specified.st_attr_vars.begin(), specified.st_attr_vars.end());
  return st;
}

void store_component_types(std::span<const int32_t> members, FunctionTypes& fun_types,
                           std::vector<FunDef>& fun_defs) {
  for (int32_t fi : members) {
    FunDef& def = at(fun_defs, fi);
    if (fi < 0) index_out_of_range();
    const auto f = static_cast<size_t>(fi);
    // See Note [A checked type is read where it lies] in
    // typesupport/typesupport.h: a type that settled is where it belongs.
    if (fun_types.entry(f) == nullptr && fun_types.checked(f) != nullptr) continue;
    auto* checked = std::get_if<CheckedType>(&fun_types[f]);
    if (checked == nullptr) rule_does_not_match("store_component_types", "type");
    SymbolType& st = checked->symbol_type;
    // See Note [Widening a specified type] and Note [The derived types
    // stored last] in type.cpp.
    if (!def.fun_type) {
      def.fun_type = std::move(st);
      continue;
    }
    const int32_t d = st.st_arity - def.fun_type->st_arity;
    if (d > 0) def.fun_type = extend_specified_type(*def.fun_type, d, st.st_args, st.st_vars, st.st_attr_vars,
                                                    st.st_context);
  }
}

void report_type_conflict(const SymbolType& derived, const SymbolType& specified, ErrorAdmin& error) {
  errorHeading("Type error", error);
  const Format form{listing_properties(true), No};
  error.ea_file << " specified type ";
  write_formatted_type(error.ea_file, form, specified, OptionalBeautifulizer(initialTypeVarBeautifulizer()));
  error.ea_file << " conflicts with derived type ";
  write_formatted_type(error.ea_file, form, derived, OptionalBeautifulizer(initialTypeVarBeautifulizer()));
  error.ea_file << "\n";
}

Optional<GeneratedName> generated_origin_of_expression(const Expression* e) {
  while (e != nullptr) {
    if (const auto* c = get_boxed_if<CaseExpr>(e)) {
      if (c->case_ident) return split_generated_name(c->case_ident->id_name.view());
      return No;
    }
    if (const auto* a = std::get_if<App>(e)) return split_generated_name(a->app_symbol.symb_name.id_name.view());
    if (const auto* a = std::get_if<ExprApp>(e)) {
      e = a->fun;
      continue;
    }
    return No;
  }
  return No;
}

void heading_at_generated_origin(const GeneratedName& origin, ErrorAdmin& error) {
  // The pushed position lives only while its heading is written.
  Arena names;
  const IdentPos& p = error.ea_positions.back();
  IdentPos at{Ident{names.name(origin.prefix), p.ip_ident.id_info}, origin.line, p.ip_file};
  error.ea_positions.push_back(std::move(at));
  errorHeading("Type error", error);
  error.ea_positions.pop_back();
}

void existentialError(const CoercionPosition& position, ErrorAdmin& error) {
  const auto* at = std::get_if<CP_Expression>(&position);
  if (at != nullptr && !error.ea_positions.empty()) {
    if (const Optional<GeneratedName> origin = generated_origin_of_expression(at->expr)) {
      heading_at_generated_origin(*origin, error);
      error.ea_file << " attribute variable could not be universally quantified\n";
      return;
    }
  }
  errorHeading("Type error", error);
  error.ea_file << " attribute variable could not be universally quantified\n";
}

namespace {

void require_unique(const std::vector<CommonDefs>& common_defs, const AType& type, Coercions& coercions);

void require_unique_parts_at_level(const std::vector<CommonDefs>& common_defs, const Type* t, Coercions& coercions);

// A type nests as deeply as its program makes it; see with_stack_room.
void require_unique_parts(const std::vector<CommonDefs>& common_defs, const Type* t, Coercions& coercions) {
  with_stack_room([&] { require_unique_parts_at_level(common_defs, t, coercions); });
}

void require_unique_parts_at_level(const std::vector<CommonDefs>& common_defs, const Type* t, Coercions& coercions) {
  if (t == nullptr) return;
  auto all = [&](const std::vector<AType>& args) {
    for (const AType& a : args) require_unique(common_defs, a, coercions);
  };
  if (const auto* ta = std::get_if<TA>(t)) {
    all(ta->type_args);
  } else if (const auto* tas = std::get_if<TAS>(t)) {
    all(tas->type_args);
  } else if (const auto* f = std::get_if<TFun>(t)) {
    require_unique(common_defs, f->arg_type, coercions);
    require_unique(common_defs, f->res_type, coercions);
  } else if (const auto* a1 = std::get_if<TArrow1>(t)) {
    require_unique(common_defs, *a1, coercions);
  } else if (const auto* cv = std::get_if<TConsVarApp>(t)) {
    all(cv->type_args);
  }
}

const TypeSymbIdent* applied_type_symbol(const Type* t) {
  if (t == nullptr) return nullptr;
  if (const auto* ta = std::get_if<TA>(t)) return &ta->type_symb;
  if (const auto* tas = std::get_if<TAS>(t)) return &tas->type_symb;
  return nullptr;
}

void require_unique(const std::vector<CommonDefs>& common_defs, const AType& type, Coercions& coercions) {
  require_unique_parts(common_defs, type.at_type, coercions);
  const auto* temp = std::get_if<TA_TempVar>(&type.at_attribute);
  const TypeSymbIdent* symb = applied_type_symbol(type.at_type);
  if (temp == nullptr || symb == nullptr) return;
  const Global<int32_t>& index = symb->type_index;
  if (std::holds_alternative<TA_Unique>(type_def_of(common_defs, index).td_attribute))
    tryToMakeUnique(temp->number, coercions);
}

}  // namespace

void require_unique_type_attributes(const std::vector<CommonDefs>& common_defs, std::span<const AType> types,
                                    Coercions& coercions) {
  for (const AType& t : types) require_unique(common_defs, t, coercions);
}

int32_t listing_properties(bool attributes) { return attributes ? 1 : 0; }

}  // namespace ovc
