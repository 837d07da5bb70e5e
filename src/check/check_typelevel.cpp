// Module checking, the type-level definitions of a module: the lookups of
// definitions by global reference, the choice of the definitions that need a
// check, and the fixed sequence of checks of types, classes, members,
// instances, generics and generic cases that ends with the class
// dictionaries.

#include <algorithm>
#include <string>
#include <utility>

#include "check/check_definitions.h"
#include "check/check_helpers.h"
#include "check/checktypes.h"
#include "check/explicitimports.h"
#include "typesupport/typesupport.h"

namespace ovc {

namespace {

const OvdModule& module_at(const std::vector<OvdModule>& modules, int32_t module) { return at(modules, module); }

// A flag of a copied-definitions array; an index past its end is not set.
bool flag_is_set(const std::vector<bool>& flags, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < flags.size() && flags[static_cast<size_t>(index)];
}

bool must_be_checked(const Optional<CopiedDefinitionsInfo>& info, int32_t module, int32_t index,
                     const std::vector<bool> CopiedDefinitions::*flags) {
  if (!info) return true;
  return !(module < info->cdi_cached_modules && flag_is_set(info->cdi_copied->*flags, index));
}

}  // namespace

// ===========================================================================
// Lookups and the choice of what to check

const ClassDef& get_class_def(const DefinedSymbol& ds, int32_t module, int32_t current,
                              const std::vector<ClassDef>& own, const std::vector<OvdModule>& modules) {
  if (module == current) return at(own, ds.ds_index);
  return at(module_at(modules, module).ovd_common.com_class_defs, ds.ds_index);
}

const CheckedTypeDef& get_type_def(int32_t index, int32_t module, int32_t current,
                                   const std::vector<CheckedTypeDef>& own, const std::vector<OvdModule>& modules) {
  if (module == current) return at(own, index);
  return at(module_at(modules, module).ovd_common.com_type_defs, index);
}

const GenericDef& get_generic_def(int32_t index, int32_t module, int32_t current, const std::vector<GenericDef>& own,
                                  const std::vector<OvdModule>& modules) {
  if (module == current) return at(own, index);
  return at(module_at(modules, module).ovd_common.com_generic_defs, index);
}

bool class_must_be_checked(const Optional<CopiedDefinitionsInfo>& info, int32_t module, int32_t index) {
  return must_be_checked(info, module, index, &CopiedDefinitions::copied_class_defs);
}

bool member_must_be_checked(const Optional<CopiedDefinitionsInfo>& info, const MemberDef& member) {
  return must_be_checked(info, member.me_class.glob_module, member.me_class.glob_object,
                         &CopiedDefinitions::copied_class_defs);
}

bool generic_def_must_be_checked(const Optional<CopiedDefinitionsInfo>& info, int32_t module, int32_t index) {
  return must_be_checked(info, module, index, &CopiedDefinitions::copied_generic_defs);
}

void set_member_classes(int32_t first, const std::vector<DefinedSymbol>& class_members,
                        const Global<int32_t>& class_global, std::vector<MemberDef>& members) {
  for (int32_t j = first; j < count(class_members); ++j)
    at(members, at(class_members, j).ds_index).me_class = class_global;
}

std::vector<TypeVar> type_vars_of_types(const std::vector<const Type*>& types) {
  std::vector<TypeVar> vars;
  for (const Type* t : types)
    if (const auto* tv = t != nullptr ? std::get_if<TV>(t) : nullptr) vars.push_back(*tv);
  return vars;
}

bool instance_class_is_resolved(const ClassInstance& instance) {
  return instance.ins_class.glob_module >= 0 && instance.ins_class.glob_object.ds_index >= 0;
}

int32_t count_instance_members(const std::vector<ClassInstance>& instances, const std::vector<ClassDef>& classes,
                               const std::vector<OvdModule>& modules, int32_t current) {
  int32_t n = 0;
  for (const ClassInstance& instance : instances) {
    // An instance whose class is undefined has been reported and is not
    // checked further.
    if (!instance_class_is_resolved(instance)) continue;
    n += count(get_class_def(instance.ins_class.glob_object, instance.ins_class.glob_module, current, classes, modules)
                   .class_members);
  }
  return n;
}

// ===========================================================================
// Instances

void check_instance_class_and_type(int32_t module, int32_t i, CommonDefs& common, const std::vector<OvdModule>& modules,
                                   Heaps& heaps, CheckState& cs, Arena& arena) {
  // Changed in its place: the checks below read no instance.
  ClassInstance& instance = at(common.com_instance_defs, i);
  const Ident class_ident = instance.ins_class.glob_object.ds_ident;
  const SymbolTableEntry& e = cs.cs_symbol_table.readPtr(class_ident.id_info);
  int32_t class_module = -1;
  if (std::holds_alternative<STE_Class>(e.ste_kind)) {
    class_module = module;
  } else if (const auto* imported = std::get_if<STE_Imported>(&e.ste_kind);
             imported != nullptr && std::holds_alternative<STE_Class>(*imported->kind)) {
    class_module = imported->module;
  } else {
    // Reported under the instance's position, which stays on the context:
    // the instance is not checked further, so nothing pops it. See Note
    // [Error contexts made in place] in check_helpers.h.
    push_error_admin(error_context(instance.ins_ident, instance.ins_pos), cs);
    report_error(class_ident, "class undefined", cs.cs_error);
    return;
  }
  const int32_t class_index = e.ste_index;
  const int32_t class_arity =
      get_class_def(DefinedSymbol{class_ident, 0, class_index}, class_module, module, common.com_class_defs, modules)
          .class_arity;
  push_error_admin(error_context(instance.ins_ident, instance.ins_pos), cs);
  const int32_t found = instance.ins_class.glob_object.ds_arity;
  if (class_arity != found) {
    report_error(class_ident,
                 "wrong arity: expected " + std::to_string(class_arity) + " found " + std::to_string(found),
                 cs.cs_error);
  } else {
    instance.ins_class = Global<DefinedSymbol>{DefinedSymbol{class_ident, found, class_index}, class_module};
    check_type_of_instance(module, instance, common, modules, heaps, cs, arena);
  }
  popErrorAdmin(cs);
}

void run_instance_checks(int32_t module, CommonDefs& common, const std::vector<OvdModule>& modules, Heaps& heaps,
                         CheckState& cs, Arena& arena) {
  for (int32_t i = 0; i < count(common.com_instance_defs); ++i)
    check_instance_class_and_type(module, i, common, modules, heaps, cs, arena);
}

// ===========================================================================
// The generic variables of a generic definition

void take_generic_var(const TypeVar& generic_var, std::vector<TypeVar>& found, std::vector<TypeVar>& remaining,
                      ErrorAdmin& error) {
  for (auto it = remaining.begin(); it != remaining.end(); ++it) {
    if (it->tv_name.id_name.view() != generic_var.tv_name.id_name.view()) continue;
    found.insert(found.begin(), *it);
    remaining.erase(it);
    return;
  }
  report_error(generic_var.tv_name, "generic variable not used", error);
}

std::vector<TypeVar> merge_type_var_lists(const std::vector<TypeVar>& first, const std::vector<TypeVar>& second) {
  std::vector<TypeVar> merged = first;
  for (const TypeVar& v : second) {
    const bool known = std::any_of(first.begin(), first.end(),
                                   [&](const TypeVar& f) { return f.tv_info_ptr.sameCell(v.tv_info_ptr); });
    if (!known) merged.push_back(v);
  }
  return merged;
}

void mark_type_vars_used(const std::vector<TypeVar>& vars, TypeVarHeap& th_vars) {
  for (const TypeVar& v : vars) th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Used{}));
}

void mark_type_vars_empty(const std::vector<TypeVar>& vars, TypeVarHeap& th_vars) {
  for (const TypeVar& v : vars) th_vars.writePtr(v.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
}

void check_type_var_not_used(const TypeVar& var, TypeVarHeap& th_vars, ErrorAdmin& error) {
  const TypeVarInfo& info = th_vars.readPtr(var.tv_info_ptr);
  if (std::holds_alternative<TVI_Empty>(info)) return;
  if (std::holds_alternative<TVI_Used>(info)) {
    report_error(var.tv_name, "context restrictions on generic variables are not allowed", error);
    return;
  }
  internal_error_on_stderr("(" + var.tv_name.id_name.str() + "<" + std::to_string(var.tv_info_ptr.toInt()) + ">," +
                           std::string(constructorName(info)) + ")\ncheck_no_generic_vars_in_contexts: wrong TVI");
}

void check_no_generic_vars_in_contexts(const std::vector<TypeContext>& contexts, TypeVarHeap& th_vars,
                                       ErrorAdmin& error) {
  for (const TypeContext& tc : contexts)
    for (const Type* t : tc.tc_types)
      performOnTypeVars([&](const TypeAttribute&, const TypeVar& tv) { check_type_var_not_used(tv, th_vars, error); },
                        AType{TypeAttribute(TA_None{}), t});
}

void mark_generic_vars_and_check_contexts(const std::vector<TypeVar>& all, const std::vector<TypeVar>& generic,
                                          const std::vector<TypeContext>& contexts, TypeVarHeap& th_vars,
                                          ErrorAdmin& error) {
  mark_type_vars_empty(all, th_vars);
  mark_type_vars_used(generic, th_vars);
  check_no_generic_vars_in_contexts(contexts, th_vars, error);
  mark_type_vars_empty(all, th_vars);
}

void check_generic_vars(GenericDef& def, TypeVarHeap& th_vars, ErrorAdmin& error) {
  std::vector<TypeVar> found;
  std::vector<TypeVar> remaining = def.gen_type.st_vars;
  for (const TypeVar& g : def.gen_vars()) take_generic_var(g, found, remaining, error);
  std::reverse(found.begin(), found.end());
  def.gen_type.st_vars = merge_type_var_lists(found, remaining);
  def.gen_vars() = std::move(found);
  mark_generic_vars_and_check_contexts(def.gen_type.st_vars, def.gen_vars(), def.gen_type.st_context, th_vars, error);
}

// ===========================================================================
// The sequence of checks

namespace {

// The class pass: each class's context, and its members told their class.
// The position of the class becomes the whole context and stays.
void class_check_loop(int32_t module, const Optional<CopiedDefinitionsInfo>& copied, CommonDefs& common,
                      const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena) {
  for (int32_t i = 0; i < count(common.com_class_defs); ++i) {
    if (!class_must_be_checked(copied, module, i)) continue;
    ClassDef& class_def = at(common.com_class_defs, i);
    // See Note [Error contexts made in place] in check_helpers.h.
    set_error_admin(error_context(class_def.class_name, class_def.class_pos), cs);
    check_context_type_variables(module, class_def, common.com_type_defs, common.com_class_defs, modules, heaps, cs,
                                 arena);
    set_member_classes(0, class_def.class_members, Global<int32_t>{i, module}, common.com_member_defs);
  }
}

// The member pass: each member's type; the variables of its first context
// (its own class's constraint) are its class variables.
void member_check_loop(int32_t module, const Optional<CopiedDefinitionsInfo>& copied, CommonDefs& common,
                       const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena) {
  for (int32_t i = 0; i < count(common.com_member_defs); ++i) {
    // Changed in its place: the check of a member's type reads no member.
    MemberDef& member = at(common.com_member_defs, i);
    if (!member_must_be_checked(copied, member)) continue;
    // See Note [Error contexts made in place] in check_helpers.h.
    set_error_admin(error_context(member.me_symb, member.me_pos), cs);
    check_type_of_member(module, member.me_type, common.com_type_defs, common.com_class_defs, modules, heaps, cs,
                         arena);
    member.me_type_ptr = heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{}));
    if (!member.me_type.st_context.empty())
      member.me_list = type_vars_of_types(member.me_type.st_context.front().tc_types);
  }
}

void generic_definition_check_loop(int32_t module, const Optional<CopiedDefinitionsInfo>& copied, CommonDefs& common,
                                   const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena) {
  for (int32_t g = 0; g < count(common.com_generic_defs); ++g)
    if (generic_def_must_be_checked(copied, module, g)) check_generic_def(g, module, common, modules, heaps, cs, arena);
}

// The generic-case pass: each case's generic looked up and the case
// registered with it.
void generic_case_check_loop(int32_t module, CommonDefs& common, const std::vector<OvdModule>& modules, Heaps& heaps,
                             CheckState& cs, Arena& arena) {
  for (int32_t i = 0; i < count(common.com_gencase_defs); ++i)
    check_generic_case(module, i, common.com_gencase_defs, common.com_generic_defs, modules, heaps, cs, arena);
}

}  // namespace

DictionaryInfo check_type_level_definitions(int32_t module, const Optional<CopiedDefinitionsInfo>& copied,
                                            CommonDefs& common, const std::vector<OvdModule>& modules, Heaps& heaps,
                                            CheckState& cs, Arena& arena) {
  check_all_type_definitions(module, copied, common, modules, heaps, cs, arena);
  class_check_loop(module, copied, common, modules, heaps, cs, arena);
  member_check_loop(module, copied, common, modules, heaps, cs, arena);
  run_instance_checks(module, common, modules, heaps, cs, arena);
  generic_definition_check_loop(module, copied, common, modules, heaps, cs, arena);
  generic_case_check_loop(module, common, modules, heaps, cs, arena);
  if (!cs.cs_error.ea_ok) return DictionaryInfo{};
  // An implementation module, renumbered in the order of its definition
  // module, makes the dictionaries its definition module declares at their
  // places (see Note [Dictionaries of an implementation module]).
  // See Note [Dictionaries made in the module's arrays] in checktypes.cpp.
  return check_classes_and_append_dictionaries(module, !copied, common, modules, heaps, cs, arena);
}

}  // namespace ovc
