// Module checking, the instances of a definition module: a member function
// per member of each instance's class with the type the instance gives it,
// the instances' specialisations with their specialised instances and
// functions, and the definition module's function array that numbers them.

#include <algorithm>
#include <utility>

#include "check/check_definitions.h"
#include "check/check_helpers.h"

namespace ovc {

namespace {

}  // namespace

// Walks the class's members in dictionary order and gives each one a function type specialised to
// this instance, next to a symbol holding the number that function will have. Both result vectors
// grow together, so entry j of each belongs to member j. The class may live in another module, so
// members are looked up by class_module.
MemberFunctions determine_types_of_member_instances(const ClassInstance& instance, const ClassDef& class_def,
                                                    int32_t first_function, const CommonDefs& common,
                                                    OvdInstancesCheck& oc) {
  const int32_t class_module = instance.ins_class.glob_module;
  const int32_t module = oc.module;
  const std::vector<OvdModule>& modules = oc.modules;
  TypeHeaps& heaps = oc.heaps.hp_type_heaps;
  VarHeap& var_heap = oc.heaps.hp_var_heap;
  ErrorAdmin& error = oc.error;
  Arena& arena = oc.arena;
  MemberFunctions out;
  // Every type constructor is looked up among the definition modules.
  const UniquenessCheckContext uniqueness{&common.com_type_defs, &modules, -1};
  for (int32_t j = 0; j < count(class_def.class_members); ++j) {
    const DefinedSymbol& class_member = at(class_def.class_members, j);
    const MemberDef& member =
        get_member_def(class_module, class_member.ds_index, module, common.com_member_defs, modules);
    // Errors found while instantiating this member's type are reported under the class name at the
    // instance's position. The matching pop has to run once per member, or the admin's stack grows
    // with the loop.
    push_error_admin(newPosition(class_def.class_name, instance.ins_pos), error);
    MemberInstanceType t = determine_type_of_member_instance(member.me_type, member.me_list, instance.ins_type,
                                                             instance.ins_specials, Yes(uniqueness), heaps, error,
                                                             arena);
    const VarInfoPtr ptr = var_heap.newPtr(VarInfo(VI_Empty{}));
    popErrorAdmin(error);
    FunType ft;
    ft.ft_symb = member.me_symb;
    ft.ft_arity = member.me_type.st_arity;
    ft.ft_priority = member.me_priority;
    ft.ft_type = std::move(t.type);
    ft.ft_pos = instance.ins_pos;
    ft.ft_specials = std::move(t.specials);
    ft.ft_ptr = ptr;
    out.mf_types.push_back(std::move(ft));
    // Numbers run on from first_function: with 10 and three members the functions are 10, 11 and
    // 12. The caller advances its own count by the size of mf_types, so there must be exactly one
    // type per member.
    out.mf_members.push_back(DefinedSymbol{class_member.ds_ident, class_member.ds_arity, first_function + j});
  }
  return out;
}

// Turns the substitutions asked for on an instance into one Special and one specialised instance
// each. Without specials it returns SP_None and makes nothing; any variant other than
// SP_Substitutions ends in rule_does_not_match. The instances made go into `specialised` rather
// than the module's array, and instance_counter moves on once for each.
Specials check_instance_specials(const Specials& specials, const ClassInstance& instance,
                                 const std::vector<DefinedSymbol>& members, std::vector<ClassInstance>& specialised,
                                 int32_t& instance_counter, OvdInstancesCheck& oc) {
  const int32_t module = oc.module;
  TypeHeaps& heaps = oc.heaps.hp_type_heaps;
  ErrorAdmin& error = oc.error;
  Arena& arena = oc.arena;
  if (std::holds_alternative<SP_None>(specials)) return SP_None{};
  const auto* substitutions = std::get_if<SP_Substitutions>(&specials);
  if (substitutions == nullptr) rule_does_not_match("check_instance_specials;157", "check");
  const InstanceType& it = instance.ins_type;
  std::vector<AType> types;
  // Instance types carry no attribute here, so they are wrapped with TA_None to suit the
  // instantiation; when the result is stored in the new instance, only at_type is kept.
  for (const Type* t : it.it_types) types.push_back(AType{TypeAttribute(TA_None{}), t});
  SP_ContextTypes out;
  for (int32_t k = 0; k < count(substitutions->substitutions); ++k) {
    InstantiatedMemberType r = instantiate_member_symbol_type(it.it_vars(), it.it_attr_vars(), types, it.it_context,
                                                              {}, at(substitutions->substitutions, k), {}, heaps,
                                                              error, arena);
    Special special;
    // The counter starts at the number of declared instances, so this is the index the new
    // instance gets once appended. With 4 declared instances, the first three made get 4, 5 and 6.
    special.spec_index = Global<int32_t>{instance_counter++, module};
    for (const TypeContext& context : r.imt_context) special.spec_types.push_back(context.tc_types);
    // Copied, not moved: the same variables, attribute variables and context are moved into the
    // new instance below, so the Special must be filled first.
    special.spec_vars = r.imt_vars;
    special.spec_attrs = r.imt_attr_vars;
    out.specials.push_back(std::move(special));

    ClassInstance made;
    made.ins_class = instance.ins_class;
    made.ins_ident = instance.ins_ident;
    for (const AType& t : r.imt_types) made.ins_type.it_types.push_back(t.at_type);
    made.ins_type.it_vars() = std::move(r.imt_vars);
    made.ins_type.it_attr_vars() = std::move(r.imt_attr_vars);
    made.ins_type.it_context = std::move(r.imt_context);
    made.ins_members = members;
    // Remembers which substitution made this instance. Its members still name the general
    // functions; specialise_instance_members later uses k to replace them.
    made.ins_specials = SP_TypeOffset{k};
    made.ins_pos = instance.ins_pos;
    // Inserting at the front leaves the newest first. specialise_instances inserts at the front
    // again, which restores creation order: A, B, C become C, B, A here and A, B, C there, in
    // agreement with the indexes given out above.
    specialised.insert(specialised.begin(), std::move(made));
  }
  return out;
}

// Makes the k-th specialised version of each general member function and returns symbols that
// point at the new functions. The general functions must still hold their SP_Substitutions, so
// this has to run before set_member_function_specials overwrites them.
std::vector<DefinedSymbol> specialise_instance_members(const std::vector<DefinedSymbol>& members, int32_t k,
                                                       SpecialisationState& st, OvdInstancesCheck& oc) {
  std::vector<DefinedSymbol> out;
  for (const DefinedSymbol& m : members) {
    // Function numbers count the module's own functions first; the table does not. With 10 own
    // functions, member function 13 is entry 3.
    const int32_t f = m.ds_index - st.ss_first_member_function;
    const FunType& general = at(st.ss_member_types, f);
    const auto* substitutions = std::get_if<SP_Substitutions>(&general.ft_specials);
    if (substitutions == nullptr) selector_does_not_match();
    Special special = check_special(at(substitutions->substitutions, k), general, m.ds_index, st.ss_counter, oc.module,
                                    st.ss_special_types, oc.predefined, oc.heaps.hp_type_heaps, oc.heaps.hp_var_heap,
                                    oc.error, oc.arena);
    // Read before the Special is moved into the table on the next lines.
    const int32_t number = special.spec_index.glob_object;
    std::vector<Special>& list = at(st.ss_specials_table, f);
    // Later substitutions are handled first, so inserting at the front puts a function's specials
    // back in substitution order: k = 1 goes in, then k = 0 before it.
    list.insert(list.begin(), std::move(special));
    out.push_back(DefinedSymbol{m.ds_ident, m.ds_arity, number});
  }
  return out;
}

// Gives instances with an SP_TypeOffset their specialised members and passes those with SP_None
// through unchanged. The result is in reverse order of the input.
std::vector<ClassInstance> specialise_instances(const std::vector<ClassInstance>& instances, SpecialisationState& st,
                                                OvdInstancesCheck& oc) {
  std::vector<ClassInstance> out;
  for (const ClassInstance& instance : instances) {
    ClassInstance handled = instance;
    if (const auto* offset = std::get_if<SP_TypeOffset>(&instance.ins_specials)) {
      handled.ins_members = specialise_instance_members(instance.ins_members, offset->offset, st, oc);
    } else if (!std::holds_alternative<SP_None>(instance.ins_specials)) {
      rule_does_not_match("specialise_instances", "check");
    }
    out.insert(out.begin(), std::move(handled));
  }
  return out;
}

// Replaces each member function's requested substitutions with the specials actually made for it,
// or with SP_None when its list is empty.
void set_member_function_specials(std::vector<FunType>& member_types,
                                  const std::vector<std::vector<Special>>& specials_table) {
  const int32_t n = std::min(count(member_types), count(specials_table));
  for (int32_t i = 0; i < n; ++i) {
    const std::vector<Special>& list = at(specials_table, i);
    if (list.empty())
      at(member_types, i).ft_specials = SP_None{};
    else
      at(member_types, i).ft_specials = SP_ContextTypes{list};
  }
}

// Note [The function numbers of a definition module]
// A definition module's functions are numbered: its declared functions,
// then a member function per member of each instance's class (instance by
// instance, each in dictionary-offset order), then the specialised
// functions (those of its own functions first, then those of its
// specialised instances), then a function per generic case. The specialised
// instance made last is handled first, so it takes the lowest numbers of
// the instances' specialised functions; the specialised instances are
// appended to the instance array in the order they were made.
void determine_types_of_ovd_instances(int32_t m, OwnSpecials own_specials, std::vector<OvdModule>& modules,
                                      const PredefinedSymbols& predefined, Heaps& heaps, ErrorAdmin& error,
                                      Arena& arena) {
  OvdModule& module = at(modules, m);
  const int32_t n = count(module.ovd_functions);
  OvdInstancesCheck oc{m, modules, predefined, heaps, error, arena};
  // Work is done on a copy, and the module's own definitions stay as they were until the results
  // are stored at the end.
  CommonDefs common = module.ovd_common;

  std::vector<FunType> member_types;
  std::vector<ClassInstance> specialised;
  // After an earlier error no instance is processed: member_types and specialised stay empty and
  // ovd_instances becomes the empty range {n, n}. Generic cases are still added.
  if (error.ea_ok) {
    int32_t b = n;
    int32_t instance_counter = count(common.com_instance_defs);
    for (ClassInstance& instance : common.com_instance_defs) {
      const int32_t class_module = instance.ins_class.glob_module;
      const ClassDef& class_def =
          get_class_def(instance.ins_class.glob_object, class_module, m, common.com_class_defs, modules);
      MemberFunctions made = determine_types_of_member_instances(instance, class_def, b, common, oc);
      // Must follow the typing of the members, which reads the original specials that this
      // assignment replaces, and precede the move of mf_members, which the specialised instances
      // copy.
      instance.ins_specials =
          check_instance_specials(instance.ins_specials, instance, made.mf_members, specialised, instance_counter, oc);
      instance.ins_members = std::move(made.mf_members);
      b += count(made.mf_types);
      for (FunType& ft : made.mf_types) member_types.push_back(std::move(ft));
    }
  }
  const int32_t p = own_specials.os_first;

  SpecialisationState st{n, member_types, std::vector<std::vector<Special>>(member_types.size()),
                         SpecialCounter{own_specials.os_next}, std::move(own_specials.os_types)};
  std::vector<ClassInstance> instances_made = specialise_instances(specialised, st, oc);
  // The counter now stands past the last specialised function, which is where the generic cases
  // begin.
  const int32_t r = st.ss_counter.next;
  std::vector<FunType> gencases = create_gencase_fun_types(r, common.com_gencase_defs, heaps.hp_var_heap, arena);
  const int32_t g = r + count(gencases);

  std::vector<FunType> functions = std::move(module.ovd_functions);
  // Needs the finished specials table, and must come before the member types are moved into the
  // function array.
  set_member_function_specials(st.ss_member_types, st.ss_specials_table);
  for (FunType& ft : st.ss_member_types) functions.push_back(std::move(ft));
  // Walked from back to front, so the last element takes the first place after the member
  // functions. Places in this array have to agree with the numbers already handed out.
  for (auto it = st.ss_special_types.rbegin(); it != st.ss_special_types.rend(); ++it)
    functions.push_back(std::move(*it));
  for (FunType& ft : gencases) functions.push_back(std::move(ft));
  // Only for the module that defines the system arrays. It runs before the specialised instances
  // are appended, so the range covers just the declared ones.
  if (predefined[PD_SystemArray].pds_def == m) {
    const std::vector<int32_t> map = new_index_map(predefined, common.com_member_defs);
    add_strictness_to_array_instances(IndexRange{0, count(common.com_instance_defs)}, m,
                                      predefined[PD_ArrayClass].pds_def, common.com_instance_defs, map, predefined,
                                      functions, arena);
  }
  for (ClassInstance& made : instances_made) common.com_instance_defs.push_back(std::move(made));

  module.ovd_functions = std::move(functions);
  // Only the elements were moved out of ss_member_types, so its count still holds. Ranges exclude
  // their end: 10 own functions and 4 member functions give {10, 14}. If own specials take 14 and
  // 15 and specialised instances 16 and 17, ovd_specials is {14, 18}, and one generic case gives
  // {18, 19}.
  module.ovd_instances = IndexRange{n, n + count(st.ss_member_types)};
  module.ovd_specials = IndexRange{p, r};
  module.ovd_gencases = IndexRange{r, g};
  module.ovd_common = std::move(common);
}

}  // namespace ovc
