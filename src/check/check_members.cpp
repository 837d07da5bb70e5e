// Module checking, the member types of instances: a class member's type
// rewritten for one instance, with fresh copies of its variables.

#include <utility>

#include "check/check_definitions.h"
#include "typesupport/typesupport.h"

namespace ovc {

namespace {

template <class T>
void put_in_front(T x, std::vector<T>& list) {
  list.insert(list.begin(), std::move(x));
}

}  // namespace

// ===========================================================================
// Fresh copies of variables

void fresh_type_var_if_unbound(const TypeVar& var, std::vector<TypeVar>& acc, TypeVarHeap& th_vars, Arena& arena) {
  if (!std::holds_alternative<TVI_Empty>(th_vars.readPtr(var.tv_info_ptr))) return;
  const TypeVar fresh{var.tv_name, th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  th_vars.writePtr(var.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TV{fresh})}));
  put_in_front(fresh, acc);
}

void fresh_attribute_var(const AttributeVar& var, std::vector<AttributeVar>& acc, AttrVarHeap& th_attrs) {
  const AttributeVar fresh{var.av_name, th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
  th_attrs.writePtr(var.av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_Var{fresh})}));
  put_in_front(fresh, acc);
}

void fresh_atype_var(const TypeAttribute& attribute, const TypeVar& var, std::vector<ATypeVar>& acc,
                     TypeHeaps& heaps, Arena& arena) {
  const TypeVar fresh{var.tv_name, heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  heaps.th_vars.writePtr(var.tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TV{fresh})}));
  TypeAttribute fresh_attribute = attribute;
  if (const auto* av = std::get_if<TA_Var>(&attribute)) {
    std::vector<AttributeVar> one;
    fresh_attribute_var(*av, one, heaps.th_attrs);
    fresh_attribute = TypeAttribute(TA_Var{one.front()});
  }
  put_in_front(ATypeVar{std::move(fresh_attribute), fresh}, acc);
}

std::vector<ATypeVar> fresh_atype_vars(const std::vector<ATypeVar>& vars, std::vector<ATypeVar> acc,
                                       TypeHeaps& heaps, Arena& arena) {
  for (const ATypeVar& v : vars) fresh_atype_var(v.atv_attribute, v.atv_variable, acc, heaps, arena);
  return acc;
}

std::vector<TypeVar> fresh_unbound_type_vars(const std::vector<TypeVar>& vars, std::vector<TypeVar> acc,
                                             TypeVarHeap& th_vars, Arena& arena) {
  for (const TypeVar& v : vars) fresh_type_var_if_unbound(v, acc, th_vars, arena);
  return acc;
}

std::vector<AttributeVar> fresh_attribute_var_list(const std::vector<AttributeVar>& vars,
                                                   std::vector<AttributeVar> acc, AttrVarHeap& th_attrs) {
  for (const AttributeVar& v : vars) fresh_attribute_var(v, acc, th_attrs);
  return acc;
}

// ===========================================================================
// A member type substituted for an instance

void clear_type_var_infos(const std::vector<TypeVar>& vars, TypeVarHeap& th_vars) {
  for (const TypeVar& v : vars) th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
}

void bind_class_variable(const Type* src, const TypeVar& dst, TypeHeaps& heaps, Arena& arena) {
  const Type* type = substitute_type_vars(src, heaps, arena).second;
  if (!isNilPtr(dst.tv_info_ptr)) heaps.th_vars.writePtr(dst.tv_info_ptr, TypeVarInfo(TVI_Type{type}));
}

void bind_class_variables(const TypeSubstitution& binds, TypeHeaps& heaps, Arena& arena) {
  for (const Bind<const Type*, TypeVar>& b : binds) bind_class_variable(b.bind_src, b.bind_dst, heaps, arena);
}

std::pair<bool, std::vector<AType>> substitute_member_arg_types(const std::vector<AType>& types,
                                                                const TypeHeaps& heaps, Arena& arena) {
  return substitute(types, heaps, arena);
}

std::vector<SpecialSubstitution> substitute_special_substitutions(const std::vector<SpecialSubstitution>& specials,
                                                                  const TypeHeaps& heaps, Arena& arena) {
  std::vector<SpecialSubstitution> out;
  out.reserve(specials.size());
  for (const SpecialSubstitution& s : specials) {
    SpecialSubstitution t = s;
    for (Bind<const Type*, TypeVar>& b : t.ss_environ) {
      b.bind_src = substitute_type_vars(b.bind_src, heaps, arena).second;
      // A variable that got a fresh copy is named by the copy.
      if (isNilPtr(b.bind_dst.tv_info_ptr)) continue;
      if (const auto* bound = std::get_if<TVI_Type>(&heaps.th_vars.readPtr(b.bind_dst.tv_info_ptr)))
        if (const auto* tv = bound->type != nullptr ? std::get_if<TV>(bound->type) : nullptr) b.bind_dst = *tv;
    }
    t.ss_context = substitute(s.ss_context, heaps, arena).second;
    out.push_back(std::move(t));
  }
  return out;
}

InstantiatedMemberType instantiate_member_symbol_type(const std::vector<TypeVar>& st_vars,
                                                      const std::vector<AttributeVar>& st_attr_vars,
                                                      const std::vector<AType>& types,
                                                      const std::vector<TypeContext>& context,
                                                      const std::vector<AttrInequality>& attr_env,
                                                      const SpecialSubstitution& substitution,
                                                      const std::vector<SpecialSubstitution>& specials,
                                                      TypeHeaps& heaps, ErrorAdmin& error, Arena& arena) {
  clear_type_var_infos(st_vars, heaps.th_vars);
  std::vector<TypeVar> instance_vars = fresh_type_vars(substitution.ss_vars, {}, heaps.th_vars, arena);
  std::vector<AttributeVar> instance_attrs = fresh_attribute_vars(substitution.ss_attrs, {}, heaps.th_attrs);
  bind_class_variables(substitution.ss_environ, heaps, arena);
  auto [ok1, instance_context] = substitute(substitution.ss_context, heaps, arena);

  InstantiatedMemberType out;
  out.imt_vars = fresh_unbound_type_vars(st_vars, std::move(instance_vars), heaps.th_vars, arena);
  out.imt_attr_vars = fresh_attribute_var_list(st_attr_vars, std::move(instance_attrs), heaps.th_attrs);
  auto [ok2, substituted] = substitute_member_arg_types(types, heaps, arena);
  auto [ok3, member_context] = substitute(context, heaps, arena);
  auto [ok4, inequalities] = substitute(attr_env, heaps, arena);
  out.imt_types = std::move(substituted);
  out.imt_attr_env = std::move(inequalities);
  out.imt_specials = substitute_special_substitutions(specials, heaps, arena);
  if (!(ok1 && ok2 && ok3 && ok4)) report_error("instance type incompatible with class type", "", error);
  out.imt_context = std::move(instance_context);
  out.imt_context.insert(out.imt_context.end(), std::make_move_iterator(member_context.begin()),
                         std::make_move_iterator(member_context.end()));
  return out;
}

}  // namespace ovc
