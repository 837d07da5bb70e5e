// Module checking, specialisations: the function types of a definition
// module with their specialisation clauses, one specialised type per
// substitution, and the functions that implement the specialisations of the
// module's own definition module.

#include <utility>

#include "check/check_definitions.h"
#include "check/check_helpers.h"
#include "check/checktypes.h"

namespace ovc {

namespace {

}  // namespace

// Instantiates the general type once for this substitution and splits the outcome in two: the
// Special it returns holds the context types, variables and index, while the specialised FunType
// goes into the vector.
Special check_special(const SpecialSubstitution& substitution, const FunType& general, int32_t fun_index,
                      SpecialCounter& counter, int32_t module, std::vector<FunType>& specialised,
                      const PredefinedSymbols& predefined, TypeHeaps& heaps, VarHeap& var_heap, ErrorAdmin& error,
                      Arena& arena) {
  const SymbolType& st = general.ft_type;
  // The result type goes in front of the arguments so that one call substitutes in all of them.
  // For a function of two arguments the list is result, arg 1, arg 2, and it is split in that
  // order below.
  std::vector<AType> result_and_args{st.st_result};
  result_and_args.insert(result_and_args.end(), st.st_args.begin(), st.st_args.end());
  InstantiatedMemberType r = instantiate_member_symbol_type(st.st_vars, st.st_attr_vars, result_and_args,
                                                            st.st_context, st.st_attr_env, substitution, {}, heaps,
                                                            error, arena);
  Special special;
  for (const TypeContext& context : r.imt_context) {
    check_special_context(predefined, context, error);
    special.spec_types.push_back(context.tc_types);
  }
  // The counter is shared by the caller's whole run, so the numbers follow on from one function to
  // the next: with next at 10, three substitutions get 10, 11 and 12.
  special.spec_index = Global<int32_t>{counter.next++, module};
  // Copied here because the same two vectors are moved into the specialised type further down;
  // this must stay ahead of those moves.
  special.spec_vars = r.imt_vars;
  special.spec_attrs = r.imt_attr_vars;

  // A specialised type has no context: its classes are known.
  SymbolType type;
  type.st_vars = std::move(r.imt_vars);
  type.st_attr_vars = std::move(r.imt_attr_vars);
  type.st_attr_env = std::move(r.imt_attr_env);
  // Guards the two lines after it: front() and begin() + 1 need at least the result type.
  if (r.imt_types.empty()) internal_error("hd of []");
  type.st_result = r.imt_types.front();
  type.st_args.assign(r.imt_types.begin() + 1, r.imt_types.end());
  type.st_args_strictness = st.st_args_strictness;
  type.st_arity = st.st_arity;
  FunType ft;
  ft.ft_symb = general.ft_symb;
  ft.ft_arity = general.ft_arity;
  ft.ft_priority = general.ft_priority;
  ft.ft_type = std::move(type);
  ft.ft_pos = general.ft_pos;
  // Leads from the specialised type back to the general function, by its index among the module's
  // function types.
  ft.ft_specials = SP_FunIndex{fun_index};
  ft.ft_ptr = var_heap.newPtr(VarInfo(VI_Empty{}));
  // Put in front, so the vector runs against the indices: specials 10, 11 and 12 stand as 12, 11,
  // 10. Code that pairs the vector with spec_index has to allow for that.
  specialised.insert(specialised.begin(), std::move(ft));
  return special;
}

Specials check_specials(const Specials& specials, const FunType& general, int32_t fun_index, SpecialCounter& counter,
                        int32_t module, std::vector<FunType>& specialised, const PredefinedSymbols& predefined,
                        TypeHeaps& heaps, VarHeap& var_heap, ErrorAdmin& error, Arena& arena) {
  if (std::holds_alternative<SP_None>(specials)) return SP_None{};
  const auto* substitutions = std::get_if<SP_Substitutions>(&specials);
  // Besides SP_None, substitutions are the one form accepted, so a clause that has already been
  // turned into SP_ContextTypes may not come through here again.
  if (substitutions == nullptr) rule_does_not_match("check_specials;115", "check");
  SP_ContextTypes out;
  for (const SpecialSubstitution& s : substitutions->substitutions)
    out.specials.push_back(check_special(s, general, fun_index, counter, module, specialised, predefined, heaps,
                                         var_heap, error, arena));
  return out;
}

std::vector<FunType> check_ovd_function_types(int32_t module, std::vector<FunType> fun_types, SpecialCounter& counter,
                                              std::vector<FunType>& specialised, CommonDefs& common,
                                              const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs,
                                              Arena& arena) {
  for (int32_t i = 0; i < static_cast<int32_t>(fun_types.size()); ++i) {
    FunType& ft = fun_types[static_cast<size_t>(i)];
    set_error_admin(newPosition(ft.ft_symb, ft.ft_pos), cs);
    // The type is checked before its specialisations are made, since check_specials instantiates
    // ft.ft_type.
    const Specials checked =
        check_type_with_specials(module, ft.ft_type, ft.ft_specials, common, modules, heaps, cs, arena);
    ft.ft_specials = check_specials(checked, ft, i, counter, module, specialised, cs.cs_predefined,
                                    heaps.hp_type_heaps, heaps.hp_var_heap, cs.cs_error, arena);
    ft.ft_ptr = heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{}));
  }
  return fun_types;
}

IndexRange make_specialised_functions(ModuleKind kind, const std::vector<OvdModule>& modules, int32_t main_module,
                                      std::vector<FunDef>& fun_defs, Heaps& heaps, Arena& arena) {
  const int32_t n = static_cast<int32_t>(fun_defs.size());
  // A main module gets the empty range at the end of its functions: with 40 functions, 40 to 40.
  if (kind == MK_Main) return IndexRange{n, n};
  const OvdModule& own = at(modules, main_module);
  fill_specialised_functions(own.ovd_specials.ir_from, own.ovd_specials.ir_to, own.ovd_functions, fun_defs,
                             main_module, heaps, arena);
  return own.ovd_specials;
}

}  // namespace ovc
