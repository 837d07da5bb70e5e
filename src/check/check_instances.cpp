// Module checking, the instances of the implementation module: their
// members against their classes' members, the types the member functions
// must have, the written member types compared with those, and the element
// strictness of the members of strict and unboxed array instances.

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "check/check_definitions.h"
#include "check/check_helpers.h"
#include "check/checktypes.h"

namespace ovc {

namespace {

// The result of a member type made strict in its first tuple component:
// a TA becomes a TAS strict in position 0, a TAS gains position 0.
AType strict_first_component(const AType& result, Arena& arena) {
  if (const auto* ta = std::get_if<TA>(result.at_type))
    return AType{result.at_attribute, arena.make<Type>(TAS{ta->type_symb, ta->type_args, Strict(1)})};
  if (const auto* tas = std::get_if<TAS>(result.at_type))
    return AType{result.at_attribute,
                 arena.make<Type>(TAS{tas->type_symb, tas->type_args, add_strictness(0, tas->type_strictness)})};
  rule_does_not_match("strict_type_application", "check");
}

// The instance is one of the class Array (module, index) for a strict or
// unboxed array.
bool is_strict_array_instance(const ClassInstance& instance, int32_t class_module, int32_t class_index,
                              const PredefinedSymbols& predefined) {
  return instance.ins_class.glob_module == class_module && instance.ins_class.glob_object.ds_index == class_index &&
         elemTypeIsStrict(predefined, instance.ins_type.it_types);
}

}  // namespace

// ===========================================================================
// Element strictness of array instances

bool elemTypeIsStrict(const PredefinedSymbols& predefined, const std::vector<const Type*>& types) {
  if (types.empty()) rule_does_not_match("elemTypeIsStrict;957", "check");
  const TypeSymbIdent* symb = nullptr;
  if (const auto* ta = std::get_if<TA>(types.front())) symb = &ta->type_symb;
  if (const auto* tas = std::get_if<TAS>(types.front())) symb = &tas->type_symb;
  if (symb == nullptr) return false;
  const Global<int32_t>& index = symb->type_index;
  if (index.glob_module != predefined[PD_PredefinedModule].pds_def) return false;
  return index.glob_object == predefined[PD_StrictArrayType].pds_def ||
         index.glob_object == predefined[PD_UnboxedArrayType].pds_def;
}

// Note [The element strictness of array members]
// The library's member types put the element at fixed places: createArray
// takes the size and then the element, update and replace the array, the
// index and then the element, and uselect and replace return a tuple whose
// first component is the element. The argument list is kept whole: for those
// member types it has exactly the two or three elements the positions name.
SymbolType strict_type_application(int32_t offset, const std::vector<int32_t>& index_map, SymbolType type,
                                   Arena& arena) {
  switch (at(index_map, offset)) {
    case PD_createArray:
      type.st_args_strictness = add_strictness(1, std::move(type.st_args_strictness));
      break;
    case PD_update:
      type.st_args_strictness = add_strictness(2, std::move(type.st_args_strictness));
      break;
    case PD_replace:
      type.st_args_strictness = add_strictness(2, std::move(type.st_args_strictness));
      type.st_result = strict_first_component(type.st_result, arena);
      break;
    case PD_uselect:
      type.st_result = strict_first_component(type.st_result, arena);
      break;
    default:
      break;
  }
  return type;
}

void add_strictness_to_array_instances(IndexRange instance_range, int32_t class_module, int32_t class_index,
                                       const std::vector<ClassInstance>& instances,
                                       const std::vector<int32_t>& index_map, const PredefinedSymbols& predefined,
                                       std::vector<FunType>& fun_types, Arena& arena) {
  for (int32_t i = instance_range.ir_from; i < instance_range.ir_to; ++i) {
    const ClassInstance& instance = at(instances, i);
    if (!is_strict_array_instance(instance, class_module, class_index, predefined)) continue;
    for (int32_t j = 0; j < count(instance.ins_members); ++j) {
      FunType& ft = at(fun_types, at(instance.ins_members, j).ds_index);
      ft.ft_type = strict_type_application(j, index_map, std::move(ft.ft_type), arena);
    }
  }
}

void add_strictness_to_ovi_array_instances(IndexRange instance_range, int32_t class_module, int32_t class_index,
                                           const std::vector<ClassInstance>& instances,
                                           const std::vector<int32_t>& index_map, const PredefinedSymbols& predefined,
                                           std::vector<FunDef>& fun_defs, Arena& arena) {
  for (int32_t i = instance_range.ir_from; i < instance_range.ir_to; ++i) {
    const ClassInstance& instance = at(instances, i);
    if (!is_strict_array_instance(instance, class_module, class_index, predefined)) continue;
    for (int32_t j = 0; j < count(instance.ins_members); ++j) {
      FunDef& f = at(fun_defs, at(instance.ins_members, j).ds_index);
      if (!f.fun_type) rule_does_not_match("add_strictness_to_ovi_array_member_type", "check");
      f.fun_type = Yes(strict_type_application(j, index_map, std::move(*f.fun_type), arena));
    }
  }
}

// ===========================================================================
// The instances of the implementation module

const MemberDef& get_member_def(int32_t class_module, int32_t member, int32_t current,
                                const std::vector<MemberDef>& own, const std::vector<OvdModule>& modules) {
  if (class_module == current) return at(own, member);
  return at(at(modules, class_module).ovd_common.com_member_defs, member);
}

void check_ovi_instance_members(const ClassDef& class_def, int32_t class_module, const ClassInstance& instance,
                                int32_t main_module, const CommonDefs& common, const std::vector<OvdModule>& modules,
                                DerivedMemberTypes& derived, TypeHeaps& heaps, VarHeap& var_heap, CheckState& cs,
                                Arena& arena) {
  const IdentPos context = newPosition(class_def.class_name, instance.ins_pos);
  for (int32_t m = 0; m < count(class_def.class_members); ++m) {
    const DefinedSymbol& class_member = at(class_def.class_members, m);
    const DefinedSymbol& instance_member = at(instance.ins_members, m);
    set_error_admin(context, cs);
    if (!(instance_member.ds_ident == class_member.ds_ident)) {
      report_error(class_member.ds_ident, "instance of class member expected", cs.cs_error);
      continue;
    }
    if (instance_member.ds_arity != class_member.ds_arity) {
      report_error(class_member.ds_ident, "used with wrong arity", cs.cs_error);
      continue;
    }
    const MemberDef& member =
        get_member_def(class_module, class_member.ds_index, main_module, common.com_member_defs, modules);
    const UniquenessCheckContext uniqueness{&common.com_type_defs, &modules, main_module};
    MemberInstanceType t = determine_type_of_member_instance(member.me_type, member.me_list, instance.ins_type,
                                                             SP_None{}, Yes(uniqueness), heaps, cs.cs_error, arena);
    add_fresh_context_vars(t.type.st_context.items(), var_heap);
    derived.emplace_back(instance_member.ds_index, std::move(t.type));
  }
}

DerivedMemberTypes check_ovi_instances(int32_t main_module, const CommonDefs& common,
                                       const std::vector<OvdModule>& modules, TypeHeaps& heaps, VarHeap& var_heap,
                                       CheckState& cs, Arena& arena) {
  // See Note [Derived member types in their order].
  DerivedMemberTypes made;
  if (!cs.cs_error.ea_ok) return made;
  // An instance nearly always derives one or two member types: room for one
  // per instance spares most of the moves of the types made so far as the
  // list grows.
  made.reserve(common.com_instance_defs.size());
  for (const ClassInstance& instance : common.com_instance_defs) {
    // An instance whose class cannot be found has been reported.
    if (!instance_class_is_resolved(instance)) continue;
    const int32_t class_module = instance.ins_class.glob_module;
    const ClassDef& class_def =
        get_class_def(instance.ins_class.glob_object, class_module, main_module, common.com_class_defs, modules);
    if (!check_member_count(instance, main_module, common.com_class_defs, modules, cs.cs_error)) continue;
    check_ovi_instance_members(class_def, class_module, instance, main_module, common, modules, made, heaps,
                               var_heap, cs, arena);
  }
  std::reverse(made.begin(), made.end());
  return made;
}

// Note [Derived member types in their order]
// The derived type of every instance member goes in front of those made
// before it, so the last member of the last instance comes first. Put in
// front of one vector the types of a module with many instances cost time
// quadratic in their number (a tenth of the whole check of a program of
// 200,000 lines went into moving them); they are appended in the order
// they are made, each instance's members to the one list, and the whole is
// turned round once at the end, which gives the same order. A list of its
// own for each instance, turned round as it was appended, was one more
// allocation and one more move of each type for every instance.

// ===========================================================================
// Member function types

std::string member_type_part_text(int32_t code) {
  switch (code) {
    case 0:
      return "result type";
    case -2:
      return "nr or arguments";
    case -3:
      return "context";
    case -4:
      return "attribute environment";
    case 1:
      return "first argument";
    case 2:
      return "second argument";
    case 3:
      return "third argument";
    default:
      return std::to_string(code) + "th argument";
  }
}

void check_specified_member_type(const DerivedMemberType& pair, std::vector<FunDef>& fun_defs, TypeHeaps& heaps,
                                 ErrorAdmin& error, const SymbolTypeComparison& compare) {
  const FunDef& f = at(fun_defs, pair.first);
  if (!f.fun_type) return;
  const int32_t code = compare(*f.fun_type, pair.second, heaps);
  if (code == -1) return;
  push_error_admin(newPosition(f.fun_symb, f.fun_pos), error);
  report_error("the specified member type is incorrect (", member_type_part_text(code) + " not ok)", error);
  popErrorAdmin(error);
}

bool check_specified_member_types(const DerivedMemberTypes& derived, std::vector<FunDef>& fun_defs,
                                  TypeHeaps& heaps, ErrorAdmin& error, const SymbolTypeComparison& compare) {
  for (const DerivedMemberType& pair : derived) check_specified_member_type(pair, fun_defs, heaps, error, compare);
  return error.ea_ok;
}

void set_derived_member_types(std::vector<FunDef>& fun_defs, DerivedMemberTypes&& derived) {
  // A copy of each type was a copy of every list it holds, for every member
  // of every instance.
  for (DerivedMemberType& pair : derived) at(fun_defs, pair.first).fun_type = std::move(pair.second);
}

}  // namespace ovc
