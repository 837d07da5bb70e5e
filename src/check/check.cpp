#include "check/check.h"

#include <span>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "check/checkFunctionBodies.h"
#include "check/check_helpers.h"
#include "check/checktypes.h"
#include "check/comparedefimp.h"
#include "core/arena_parts.h"
#include "core/utilities.h"
#include "transform/partition.h"
#include "transform/transform.h"
#include "typing/genericsupport.h"

namespace ovc {

namespace {

// Writes back the entry a definition of this level hid; an entry of another
// level (one that was never entered, because it was reported) stays.
void restore_entry_of_level(const Ident& ident, int32_t level, SymbolTable& symbols) {
  SymbolTableEntry& cell = symbols.editPtr(ident.id_info);
  if (cell.ste_def_level != level || holds<STE_Empty>(cell.ste_kind)) return;
  give_back_hidden_entry(cell);
}

}  // namespace

// ===========================================================================
// Instances and generic cases turned into functions

namespace {

ClassInstance instance_record(const CollectedInstance& pi) {
  ClassInstance ci;
  ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{pi.pi_class, count(pi.pi_types), -1}, -1};
  ci.ins_ident = pi.pi_ident;
  ci.ins_type = InstanceType{{}, pi.pi_types, {}, pi.pi_context};
  ci.ins_specials = pi.pi_specials;
  ci.ins_pos = pi.pi_pos;
  return ci;
}

}  // namespace

namespace {

// convert_class_instances, with the members appended to functions: the
// module check puts them straight into its function array, where a list of
// their own was one more move of every member and one more list.
std::vector<ClassInstance> convert_class_instances_onto(std::vector<CollectedInstance> instances, int32_t n,
                                                        std::vector<FunDef>& functions) {
  std::vector<ClassInstance> converted;
  converted.reserve(instances.size());
  size_t member_count = 0;
  for (const CollectedInstance& pi : instances) member_count += pi.pi_members.size();
  functions.reserve(functions.size() + member_count);
  const auto by_name = [](const FunDef& a, const FunDef& b) {
    return a.fun_symb.id_name.view() < b.fun_symb.id_name.view();
  };
  for (CollectedInstance& pi : instances) {
    ClassInstance ci = instance_record(pi);
    std::vector<FunDef>& members = pi.pi_members;
    // By name in the byte order of strings; members of one name keep their
    // order, so a name written twice takes two consecutive numbers. Most
    // instances are written in order (or have one member), and the sort,
    // which makes room of its own, is left out for them.
    if (!std::is_sorted(members.begin(), members.end(), by_name))
      std::stable_sort(members.begin(), members.end(), by_name);
    ci.ins_members.reserve(members.size());
    for (const FunDef& m : members) ci.ins_members.push_back(DefinedSymbol{m.fun_symb, m.fun_arity, n++});
    converted.push_back(std::move(ci));
    for (FunDef& m : members) functions.push_back(std::move(m));
  }
  return converted;
}

}  // namespace

ConvertedInstances convert_class_instances(std::vector<CollectedInstance> instances, int32_t n) {
  ConvertedInstances out;
  out.instances = convert_class_instances_onto(std::move(instances), n, out.members);
  return out;
}

std::vector<ClassInstance> convert_ovd_instances(std::vector<CollectedInstance> instances) {
  std::vector<ClassInstance> out;
  out.reserve(instances.size());
  for (const CollectedInstance& pi : instances) out.push_back(instance_record(pi));
  return out;
}

ConvertedGenericCases convert_generic_instances(std::vector<GenericCaseDef> cases, int32_t n, Arena& arena) {
  ConvertedGenericCases out;
  out.functions.reserve(cases.size());
  for (GenericCaseDef& gc : cases) {
    if (auto* fd = std::get_if<GCB_FunDef>(&gc.gc_body)) {
      out.functions.push_back(std::move(static_cast<FunDef&>(*fd)));
    } else if (std::holds_alternative<GCB_None>(gc.gc_body)) {
      FunDef f;
      f.fun_symb = genericIdentToFunIdent(gc.gc_name(), gc.gc_type_cons, arena);
      f.fun_arity = 0;
      f.fun_priority = NoPrio{};
      f.fun_body = GeneratedBody{};
      f.fun_type = No;
      f.fun_pos = gc.gc_pos();
      f.fun_kind = FK_Unknown{};
      out.functions.push_back(std::move(f));
    } else {
      rule_does_not_match("convert_generic_instances", "check");
    }
    gc.gc_body = GCB_FunIndex{n++};
    out.cases.push_back(std::move(gc));
  }
  return out;
}

// ===========================================================================
// Declarations and sizes

namespace {

Declaration declaration(const Ident& ident, const Position& pos, STE_Kind kind, int32_t index) {
  return Declaration{{ident, pos, std::move(kind), index}};
}

// Appends a declaration of kind K, made of args, in its place at the end of
// the list: made apart and pushed, each kind was moved twice and destroyed
// twice more, for every definition of the module.
template <class K, class... A>
void push_declaration(std::vector<Declaration>& list, const Ident& ident, const Position& pos, int32_t index,
                      A&&... args) {
  Declaration& d = list.emplace_back();
  d.decl_ident = ident;
  d.decl_pos = pos;
  d.decl_index = index;
  d.decl_kind.template emplace<K>(K{std::forward<A>(args)...});
}

// Puts the block, in its order, in front of the list.
void put_in_front(std::vector<Declaration> block, std::vector<Declaration>& list) {
  block.insert(block.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  list = std::move(block);
}

ConvertedDefinitions with_instances(CollectedDefinitions<CollectedInstance> d, std::vector<ClassInstance> instances) {
  ConvertedDefinitions c;
  c.def_types = std::move(d.def_types);
  c.def_constructors = std::move(d.def_constructors);
  c.def_selectors = std::move(d.def_selectors);
  c.def_macros = std::move(d.def_macros);
  c.def_macro_indices = d.def_macro_indices;
  c.def_classes = std::move(d.def_classes);
  c.def_members = std::move(d.def_members);
  c.def_funtypes = std::move(d.def_funtypes);
  c.def_instances = std::move(instances);
  c.def_generics = std::move(d.def_generics);
  c.def_generic_cases = std::move(d.def_generic_cases);
  return c;
}

// How many declarations collect_common_declarations makes of the
// definitions.
size_t common_declaration_count(const ConvertedDefinitions& defs) {
  return defs.def_constructors.size() + defs.def_selectors.size() + defs.def_types.size() + defs.def_members.size() +
         defs.def_classes.size() + defs.def_instances.size() + 2 * defs.def_generics.size() +
         defs.def_generic_cases.size();
}

// collect_common_declarations, the declarations made after those of front.
CommonDeclarations collect_common_declarations_after(std::vector<Declaration> front,
                                                     const ConvertedDefinitions& defs) {
  CommonDeclarations out;
  // The list holds the kinds in the order generic cases, generics,
  // instances, classes, members, types, selectors, constructors, each kind
  // from its last definition to its first: each declaration goes in front
  // of those of the definitions before it. Made in that order at once.
  out.declarations = std::move(front);
  out.declarations.reserve(out.declarations.size() + common_declaration_count(defs));
  std::vector<Declaration>& list = out.declarations;
  auto walk_back = [&](const auto& definitions, int32_t kind, auto make) {
    const int32_t n = count(definitions);
    for (int32_t i = n; i-- > 0;) make(definitions[static_cast<size_t>(i)], i);
    out.sizes[static_cast<size_t>(kind)] = n;
  };
  walk_back(defs.def_generic_cases, cGenericCases, [&](const GenericCaseDef& g, int32_t i) {
    push_declaration<STE_GenericCase>(list, g.gc_name(), g.gc_pos(), i);
  });
  walk_back(defs.def_generics, cGenerics, [&](const GenericDef& g, int32_t i) {
    push_declaration<STE_Generic>(list, g.gen_ident, g.gen_pos(), i);
    push_declaration<STE_Generic>(list, g.gen_member_ident(), g.gen_pos(), i);
  });
  walk_back(defs.def_instances, cInstances, [&](const ClassInstance& c, int32_t i) {
    push_declaration<STE_Instance>(list, c.ins_ident, c.ins_pos, i, c.ins_class.glob_object.ds_ident);
  });
  walk_back(defs.def_classes, cClasses, [&](const ClassDef& c, int32_t i) {
    push_declaration<STE_Class>(list, c.class_name, c.class_pos, i);
  });
  walk_back(defs.def_members, cMembers, [&](const MemberDef& m, int32_t i) {
    push_declaration<STE_Member>(list, m.me_symb, m.me_pos, i);
  });
  walk_back(defs.def_types, cTypeDefs, [&](const CheckedTypeDef& t, int32_t i) {
    push_declaration<STE_Type>(list, t.td_name, t.td_pos, i);
  });
  walk_back(defs.def_selectors, cSelectors, [&](const SelectorDef& sd, int32_t i) {
    push_declaration<STE_Field>(list, sd.sd_field, sd.sd_pos, i, sd.sd_symb);
  });
  walk_back(defs.def_constructors, cConstructors, [&](const ConsDef& c, int32_t i) {
    push_declaration<STE_Constructor>(list, c.cons_symb, c.cons_pos, i);
  });
  return out;
}

}  // namespace

CommonDeclarations collect_common_declarations(const ConvertedDefinitions& defs) {
  return collect_common_declarations_after({}, defs);
}

int32_t declare_function_types(const std::vector<FunType>& fun_types, std::vector<Declaration>& declarations) {
  std::vector<Declaration> block;
  block.reserve(fun_types.size());
  for (int32_t i = count(fun_types); i-- > 0;) {
    const FunType& ft = at(fun_types, i);
    push_declaration<STE_OvdFunction>(block, ft.ft_symb, ft.ft_pos, i);
  }
  put_in_front(std::move(block), declarations);
  return count(fun_types);
}

void declare_macros(IndexRange macros, const std::vector<FunDef>& macro_defs, SizesTable& sizes,
                    std::vector<Declaration>& declarations) {
  sizes[cMacros] = macros.ir_to - macros.ir_from;
  std::vector<Declaration> block;
  for (int32_t i = macros.ir_to; i-- > macros.ir_from;) {
    const FunDef& f = at(macro_defs, i);
    push_declaration<STE_OvdMacroOrLocalMacroFunction>(block, f.fun_symb, f.fun_pos, i);
  }
  put_in_front(std::move(block), declarations);
}

EnteredOvdModule enter_ovd_module(ScannedModule module, int32_t n, CheckState& cs) {
  std::vector<ClassInstance> instances = convert_ovd_instances(std::move(module.mod_defs.def_instances));
  PreparedModule prepared;
  prepared.mod_name = module.mod_name;
  prepared.mod_modification_time = std::move(module.mod_modification_time);
  prepared.mod_kind = module.mod_kind;
  prepared.mod_imports = std::move(module.mod_imports);
  prepared.mod_imported_objects = std::move(module.mod_imported_objects);
  prepared.mod_defs = with_instances(std::move(module.mod_defs), std::move(instances));

  CommonDeclarations common = collect_common_declarations(prepared.mod_defs);
  common.sizes[cFunTypes] = declare_function_types(prepared.mod_defs.def_funtypes, common.declarations);
  declare_macros(prepared.mod_defs.def_macro_indices, prepared.mod_defs.def_macros, common.sizes,
                 common.declarations);

  Shared<PreparedModule> shared(std::move(prepared));
  addDefToSymbolTable(cGlobalScope, n, shared->mod_name, STE_Module{shared}, cs.cs_symbol_table, cs.cs_error);
  return EnteredOvdModule{*shared, common.sizes, std::move(common.declarations)};
}

// ===========================================================================
// Definition-module records and the arrays of common definitions

CommonDefs make_common_defs(const ConvertedDefinitions& defs) {
  return CommonDefs{defs.def_types,   defs.def_constructors, defs.def_selectors, defs.def_classes,
                    defs.def_members, defs.def_instances,    defs.def_generics,  defs.def_generic_cases};
}

CommonDefs make_common_defs(ConvertedDefinitions&& defs) {
  return CommonDefs{std::move(defs.def_types),     std::move(defs.def_constructors), std::move(defs.def_selectors),
                    std::move(defs.def_classes),   std::move(defs.def_members),      std::move(defs.def_instances),
                    std::move(defs.def_generics),  std::move(defs.def_generic_cases)};
}

OvdModule new_ovd_module(const PreparedModule& module, const SizesTable& sizes, std::vector<Declaration> declarations,
                         int32_t number) {
  OvdModule m;
  m.ovd_name = module.mod_name;
  m.ovd_functions = module.mod_defs.def_funtypes;
  m.ovd_instances = IndexRange{0, 0};
  m.ovd_macros = module.mod_defs.def_macro_indices;
  m.ovd_specials = IndexRange{0, 0};
  m.ovd_gencases = IndexRange{0, 0};
  m.ovd_common = make_common_defs(module.mod_defs);
  m.ovd_sizes = sizes;
  m.ovd_dictionary_info = DictionaryInfo{};
  m.ovd_declared.dcls_local_for_import.reserve(declarations.size());
  for (const Declaration& d : declarations)
    m.ovd_declared.dcls_local_for_import.push_back(local_declaration_for_import(number, d));
  m.ovd_declared.dcls_local = std::move(declarations);
  m.ovd_conversions = No;
  m.ovd_module_kind = module.mod_kind;
  m.ovd_modification_time = module.mod_modification_time;
  m.ovd_number_set = EndNumbers();
  return m;
}

void number_class_dictionaries(int32_t first, int32_t start, std::vector<ClassDef>& classes) {
  for (int32_t i = first; i < count(classes); ++i) at(classes, i).class_dictionary.ds_index = start + (i - first);
}

// ===========================================================================
// The predefined symbols of the standard modules

void register_standard_modules(PredefinedSymbols& predefined, const SymbolTable& symbols,
                               const PredefinedIdents& idents, int32_t predef_module) {
  static constexpr int32_t modules[] = {PD_SystemArray, PD_StdEnum,     PD_StdBool, PD_SystemStrictLists,
                                        PD_SystemDynamic, PD_StdGeneric, PD_StdMisc, PD_PredefinedModule};
  for (int32_t i : modules) {
    const SymbolTableEntry& entry = entry_of(idents[i], symbols);
    if (holds<STE_Module>(entry.ste_kind)) predefined[static_cast<size_t>(i)] = {predef_module, entry.ste_index};
  }
}

void register_predefined_symbol(int32_t i, const STE_Kind& kind, PredefinedRegistration& pr) {
  const Ident& ident = pr.idents[i];
  const SymbolTableEntry& entry = entry_of(ident, pr.symbols);
  if (equal_ste_kind(kind, entry.ste_kind))
    pr.predefined[static_cast<size_t>(i)] = {pr.m, entry.ste_index};
  else
    report_error(ident, " function not defined", pr.error);
}

void register_predefined_symbol_range(int32_t a, int32_t b, const STE_Kind& kind, PredefinedRegistration& pr) {
  for (int32_t i = a; i <= b; ++i) register_predefined_symbol(i, kind, pr);
}

void register_predefined_symbol_at_index(int32_t i, const STE_Kind& kind, int32_t required,
                                         PredefinedRegistration& pr) {
  const Ident& ident = pr.idents[i];
  const SymbolTableEntry& entry = entry_of(ident, pr.symbols);
  if (equal_ste_kind(kind, entry.ste_kind) && entry.ste_index == required)
    pr.predefined[static_cast<size_t>(i)] = {pr.m, entry.ste_index};
  else
    report_error(ident, " function not defined or wrong index in predef", pr.error);
}

void register_predefined_symbols_from_index(int32_t a, int32_t b, const STE_Kind& kind, int32_t r,
                                            PredefinedRegistration& pr) {
  for (int32_t i = a; i <= b; ++i, ++r) register_predefined_symbol_at_index(i, kind, r, pr);
}

void register_predefined_symbols_of_module(int32_t m, PredefinedSymbols& predefined, const SymbolTable& symbols,
                                           const PredefinedIdents& idents, ErrorAdmin& error) {
  PredefinedRegistration pr{m, predefined, symbols, idents, error};
  auto one = [&](int32_t i, const STE_Kind& k) { register_predefined_symbol(i, k, pr); };
  auto range = [&](int32_t a, int32_t b, const STE_Kind& k) { register_predefined_symbol_range(a, b, k, pr); };
  auto is = [&](int32_t module) { return predefined[static_cast<size_t>(module)].pds_def == m; };
  const STE_Kind type = STE_Type{}, cons = STE_Constructor{}, member = STE_Member{}, klass = STE_Class{},
                 function = STE_OvdFunction{};
  if (is(PD_SystemArray)) {
    range(PD_createArray, PD_usize, member);
    one(PD_ArrayClass, klass);
  } else if (is(PD_PredefinedModule)) {
    register_predefined_symbol_at_index(PD_StringType, type, 0, pr);
    range(PD_ListType, PD_OverloadedListType, type);
    register_predefined_symbols_from_index(PD_Arity2TupleType, PD_Arity32TupleType, type, 8, pr);
    range(PD_LazyArrayType, PD_UnboxedArrayType, type);
    range(PD_ConsSymbol, PD_Arity32TupleSymbol, cons);
    one(PD_TCClass, klass);
    one(PD_type_code, member);
    one(PD_dummyForStrictAlias, function);
  } else if (is(PD_StdBool)) {
    one(PD_AndOp, function);
    one(PD_OrOp, function);
  } else if (is(PD_SystemStrictLists)) {
    range(PD_cons, PD_decons_uts, member);
    range(PD_nil, PD_nil_uts, function);
    range(PD_ListClass, PD_UTSListClass, klass);
  } else if (is(PD_SystemDynamic)) {
    one(PD_DynamicTempType, type);
    one(PD_TypeCodeType, type);
    for (int32_t i : {PD_TypeSchemeCons, PD_TypeConsCons, PD_TypeAppCons, PD_TypeVarCons, PD_TypePatternVarCons})
      one(i, cons);
    one(PD_UnificationEnvironmentType, type);
    range(PD_initial_unification_environment, PD_TypeCodeConstructor_UnboxedArray, function);
  } else if (is(PD_StdGeneric)) {
    const STE_Kind field = STE_Field{idents[PD_BimapType]};
    one(PD_BimapType, type);
    one(PD_BimapCons, cons);
    one(PD_map_to, field);
    one(PD_map_from, field);
    // Each representation type is followed by its constructors.
    static constexpr std::pair<int32_t, bool> representation[] = {
        {PD_UNITType, true},
        {PD_UNITCons, false},
        {PD_PAIRType, true},
        {PD_PAIRCons, false},
        {PD_EITHERType, true},
        {PD_LEFTCons, false},
        {PD_RIGHTCons, false},
        {PD_CONSType, true},
        {PD_CONSCons, false},
        {PD_FIELDType, true},
        {PD_FIELDCons, false},
        {PD_RECType, true},
        {PD_RECCons, false},
        {PD_GenericInfoType, true},
        {PD_NoGenericInfoCons, false},
        {PD_GenericConsInfoCons, false},
        {PD_GenericFieldInfoCons, false},
        {PD_GenericConsDescriptorType, true},
        {PD_GenericConsDescriptorCons, false},
        {PD_GenericFieldDescriptorType, true},
        {PD_GenericFieldDescriptorCons, false},
        {PD_GenericTypeDefDescriptorType, true},
        {PD_GenericTypeDefDescriptorCons, false},
        {PD_GenConsPrioType, true},
        {PD_GenConsNoPrioCons, false},
        {PD_GenConsPrioCons, false},
        {PD_GenConsAssocType, true},
        {PD_GenConsAssocNoneCons, false},
        {PD_GenConsAssocLeftCons, false},
        {PD_GenConsAssocRightCons, false},
        {PD_GenTypeType, true},
        {PD_GenTypeConsCons, false},
        {PD_GenTypeVarCons, false},
        {PD_GenTypeArrowCons, false},
        {PD_GenTypeAppCons, false},
    };
    for (const auto& [i, is_type] : representation) one(i, is_type ? type : cons);
    one(PD_bimap, STE_Generic{});
    one(PD_bimapId, function);
    one(PD_GenericDictType, type);
  } else if (is(PD_StdMisc)) {
    one(PD_abort, function);
    one(PD_undef, function);
  }
}

void check_required_modules(const Ident& module, std::string_view extension, CheckState& cs,
                            const PredefinedIdents& idents) {
  struct Required {
    int32_t bit;
    int32_t module;
    std::string_view explanation;
  };
  static constexpr Required required[] = {
      {kNeedsStdGeneric, PD_StdGeneric, ""},
      {kNeedsSystemDynamic, PD_SystemDynamic, ""},
      {kNeedsSystemArray, PD_SystemArray, " (needed for array denotations)"},
      {kNeedsStdEnum, PD_StdEnum, " (needed for [..] expressions)"},
      {kNeedsSystemStrictLists, PD_SystemStrictLists, " (needed for strict lists)"},
  };
  const int32_t needed = cs.cs_x.csx_needed_modules;
  for (const Required& r : required) {
    if ((needed & r.bit) == 0) continue;
    const Ident& ident = idents[r.module];
    if (holds<STE_ClosedModule>(entry_of(ident, cs.cs_symbol_table).ste_kind)) continue;
    // See Note [The file of an error-context position].
    const std::string file = module.id_name.str() + std::string(extension);
    push_error_admin(IdentPos{module, 1, PositionFile(file)}, cs);
    report_error(ident, "not imported" + std::string(r.explanation), cs.cs_error);
    popErrorAdmin(cs);
  }
}

// ===========================================================================
// The module graph

std::vector<int32_t> collect_imported_modules(const std::vector<Import>& imports, BitVector& visited,
                                              const SymbolTable& symbols) {
  std::vector<int32_t> out;
  for (const Import& import : imports) {
    const int32_t m = entry_of(import.import_module, symbols).ste_index;
    if (bitvect_select(m, visited)) continue;
    bitvectSet(m, visited);
    out.push_back(m);
  }
  return out;
}

void number_groups(const std::vector<std::vector<int32_t>>& groups, std::vector<int32_t>& group_numbers,
                   int32_t first) {
  for (const std::vector<int32_t>& group : groups) {
    for (int32_t m : group) at(group_numbers, m) = first;
    ++first;
  }
}

std::vector<std::vector<int32_t>> predecessor_lists(const DAG& graph) {
  std::vector<std::vector<int32_t>> predecessors(static_cast<size_t>(graph.dag_node_count));
  for (int32_t i = 0; i < graph.dag_node_count; ++i)
    for (int32_t y : graph.dag_successors(i)) {
      std::vector<int32_t>& list = at(predecessors, y);
      list.insert(list.begin(), i);
    }
  return predecessors;
}

std::vector<int32_t> new_component_table(int32_t n, const std::vector<std::vector<int32_t>>& components) {
  std::vector<int32_t> table(static_cast<size_t>(n), -1);
  number_groups(components, table, 0);
  return table;
}

std::vector<std::vector<int32_t>> successor_components(const DAG& graph, const std::vector<int32_t>& component_of,
                                                       int32_t component_count) {
  std::vector<std::vector<int32_t>> lists(static_cast<size_t>(graph.dag_node_count));
  std::vector<bool> marks(static_cast<size_t>(component_count), false);
  for (int32_t m = 0; m < graph.dag_node_count; ++m) {
    std::vector<int32_t> marked;
    const int32_t own = at(component_of, m);
    for (int32_t x : graph.dag_successors(m)) {
      const int32_t k = at(component_of, x);
      if (k < 0 || k == own || marks[static_cast<size_t>(k)]) continue;
      std::vector<int32_t>& list = at(lists, m);
      list.insert(list.begin(), k);
      marked.push_back(k);
      marks[static_cast<size_t>(k)] = true;
    }
    for (int32_t k : marked) marks[static_cast<size_t>(k)] = false;
  }
  return lists;
}

void check_self_imports(const std::vector<std::vector<ImportTriple>>& triples, const std::vector<int32_t>& component,
                        const Ident& import_id, ErrorAdmin& error) {
  fold_st2(
      [&](const std::vector<ImportTriple>& imports, int32_t m) {
        // The module's last import first.
        for (auto it = imports.rbegin(); it != imports.rend(); ++it)
          if (it->it_module == m)
            report_error_at("a ovd module cannot import from itself", newPosition(import_id, it->it_position), error);
      },
      triples, component);
}

// ===========================================================================
// Explicit imports: the numbering of a component's symbols

const Ident& get_ident(const ImportDeclaration& item) {
  if (const auto* f = std::get_if<ID_Function>(&item)) return f->ii_ident;
  if (const auto* c = std::get_if<ID_Class>(&item)) return c->ident.ii_ident;
  if (const auto* t = std::get_if<ID_Type>(&item)) return t->ident.ii_ident;
  if (const auto* r = std::get_if<ID_Record>(&item)) return r->ident.ii_ident;
  if (const auto* i = std::get_if<ID_Instance>(&item)) return i->instance_ident;
  rule_does_not_match("get_ident", "check");
}

std::vector<Import> imports_of_module(int32_t m, const std::vector<Import>& main_imports,
                                      const std::vector<OvdModule>& modules, const SymbolTable& symbols) {
  if (m == count(modules)) return main_imports;
  const SymbolTableEntry& e = entry_of(at(modules, m).ovd_name, symbols);
  if (const auto* open = std::get_if<STE_Module>(&e.ste_kind)) return open->module->mod_imports;
  if (holds<STE_ClosedModule>(e.ste_kind)) return {};
  rule_does_not_match("imports_of_module", "check");
}

void number_imported_ident(const Ident& ident, const ImportDeclaration& item, std::vector<ImportNrAndIdents>& items,
                           ImportNumbering& numbering, SymbolTable& symbols) {
  const SymbolTableEntry& e = entry_of(ident, symbols);
  if (const auto* numbered = std::get_if<STE_ExplImpSymbol>(&e.ste_kind)) {
    items.push_back(ImportNrAndIdents{numbered->number, item});
    return;
  }
  if (!holds<STE_Empty>(e.ste_kind)) rule_does_not_match("number_imported_ident", "check");
  const int32_t k = numbering.in_next++;
  SymbolTableEntry old = e;
  symbols.writePtr(ident.id_info,
                   SymbolTableEntry{STE_ExplImpSymbol{k}, old.ste_index, old.ste_def_level, PreviousEntry(old)});
  numbering.in_symbols.push_back(ident);
  items.push_back(ImportNrAndIdents{k, item});
}

std::vector<ImportNrAndIdents> number_import_declarations(const std::vector<ImportDeclaration>& declarations,
                                                          ImportNumbering& numbering, SymbolTable& symbols) {
  std::vector<ImportNrAndIdents> items;
  items.reserve(declarations.size());
  for (const ImportDeclaration& d : declarations) {
    if (const auto* old = std::get_if<ID_OldSyntax>(&d)) {
      for (const Ident& i : old->idents) number_imported_ident(i, d, items, numbering, symbols);
    } else {
      number_imported_ident(get_ident(d), d, items, numbering, symbols);
    }
  }
  return items;
}

std::vector<ImportTriple> number_module_imports(const std::vector<Import>& imports, ImportNumbering& numbering,
                                                SymbolTable& symbols) {
  std::vector<ImportTriple> triples;
  triples.reserve(imports.size());
  for (const Import& import : imports) {
    std::vector<ImportNrAndIdents> items = number_import_declarations(import.import_symbols, numbering, symbols);
    triples.push_back(ImportTriple{entry_of(import.import_module, symbols).ste_index, import.import_pos,
                                   std::move(items)});
  }
  return triples;
}

ComponentImports number_component_imports(const std::vector<int32_t>& component,
                                          const std::vector<Import>& main_imports,
                                          const std::vector<OvdModule>& modules, SymbolTable& symbols) {
  ComponentImports out;
  out.ci_triples.reserve(component.size());
  for (int32_t m : component)
    out.ci_triples.push_back(
        number_module_imports(imports_of_module(m, main_imports, modules, symbols), out.ci_numbering, symbols));
  return out;
}

void restore_previous_entries(const std::vector<Ident>& idents, SymbolTable& symbols) {
  for (const Ident& i : idents) remove_symbol_entry(i.id_info, symbols);
}

void restore_previous_entries(const std::vector<std::vector<Ident>>& idents, SymbolTable& symbols) {
  for (const std::vector<Ident>& list : idents) restore_previous_entries(list, symbols);
}

ExplicitImportArray new_explicit_import_array(const std::vector<std::vector<Ident>>& symbols) {
  ExplicitImportArray infos;
  infos.reserve(symbols.size());
  for (const std::vector<Ident>& component : symbols) {
    std::vector<ExplImpInfo>& row = infos.emplace_back();
    row.reserve(component.size());
    for (const Ident& i : component) row.push_back(ExplImpInfoValue{{i, ikh_new<DeclarationInfo>()}});
  }
  return infos;
}

void note_declaring_module(int32_t first, int32_t m, const std::vector<Declaration>& declarations,
                           const std::vector<OvdModule>& modules, ExplicitImportArray& infos,
                           const SymbolTable& symbols) {
  for (int32_t i = first; i < count(declarations); ++i) {
    const Declaration& d = at(declarations, i);
    const auto* marks = std::get_if<STE_ExplImpComponentNrs>(&entry_of(d.decl_ident, symbols).ste_kind);
    if (marks == nullptr) continue;
    const Numbers all = numbers_below(count_belonging_symbols(belonging_symbols_of_declaration(d, modules)));
    for (const ComponentNrAndIndex& slot : marks->fields->component_nrs) {
      std::vector<ExplImpInfo>& row = at(infos, slot.cni_component());
      ExplImpInfoValue info = fetch_expl_imp_info(row, slot.cni_index());
      ikh_insert(false, m, DeclarationInfo{d, {}, all}, info.ei_declaring_modules);
      at(row, slot.cni_index()) = ExplImpInfo(std::move(info));
    }
  }
}

// ===========================================================================
// Explicit imports: the export marks of belonging symbols

namespace {

// The entry with another kind and everything else as it was.
void rewrite_kind(const Ident& ident, STE_Kind kind, SymbolTable& symbols) {
  const SymbolTableEntry& e = symbols.readPtr(ident.id_info);
  symbols.writePtr(ident.id_info, SymbolTableEntry{std::move(kind), e.ste_index, e.ste_def_level, e.ste_previous});
}

}  // namespace

void mark_belonging_symbol(const Ident& ident, SymbolTable& symbols) {
  if (holds<STE_Empty>(entry_of(ident, symbols).ste_kind))
    rewrite_kind(ident, STE_BelongingSymbolForExportedSymbol{}, symbols);
}

void unmark_belonging_symbol(const Ident& ident, SymbolTable& symbols) {
  const STE_Kind& kind = entry_of(ident, symbols).ste_kind;
  if (holds<STE_BelongingSymbolExported>(kind) || holds<STE_BelongingSymbolForExportedSymbol>(kind))
    rewrite_kind(ident, STE_Empty{}, symbols);
}

void mark_belonging_symbols_for_export(const BelongingSymbols& belonging, SymbolTable& symbols) {
  for (const Ident& ident : belonging_symbol_idents(belonging)) mark_belonging_symbol(ident, symbols);
}

void unmark_belonging_symbols_for_export(const BelongingSymbols& belonging, SymbolTable& symbols) {
  for (const Ident& ident : belonging_symbol_idents(belonging)) unmark_belonging_symbol(ident, symbols);
}

namespace {

template <class List>
void mark_exported_belonging_symbols_of(const List& declarations, SymbolTable& symbols) {
  for (const Declaration& d : declarations)
    if (holds<STE_BelongingSymbolForExportedSymbol>(entry_of(d.decl_ident, symbols).ste_kind))
      rewrite_kind(d.decl_ident, STE_BelongingSymbolExported{}, symbols);
}

}  // namespace

void mark_exported_belonging_symbols(const std::vector<Declaration>& declarations, SymbolTable& symbols) {
  mark_exported_belonging_symbols_of(declarations, symbols);
}


// ===========================================================================
// Explicit imports: entering the declarations of imported modules

void record_explicit_import_declarations(const std::vector<Declaration>& declarations, int32_t first, int32_t m,
                                         const std::vector<OvdModule>& modules, ExplicitImportArray& infos,
                                         const SymbolTable& symbols) {
  for (int32_t i = first; i < count(declarations); ++i) {
    const Declaration& d = at(declarations, i);
    store_declaring_module(entry_of(d.decl_ident, symbols).ste_kind, d, m, modules, infos, symbols);
  }
}

void record_explicit_import_declarations(const SharedDeclarations& declarations, int32_t m,
                                         const std::vector<OvdModule>& modules, ExplicitImportArray& infos,
                                         const SymbolTable& symbols) {
  for (const Declaration& d : declarations)
    store_declaring_module(entry_of(d.decl_ident, symbols).ste_kind, d, m, modules, infos, symbols);
}

bool add_declaration_to_symbol_table(int32_t module_x, const Declaration& d, CheckState& cs) {
  if (const auto* imported = std::get_if<STE_Imported>(&d.decl_kind)) {
    // See Note [A module's own declarations met through an import cycle].
    if (imported->module == module_x) return false;
    return add_imported_declaration_to_symbol_table(d.decl_ident, *imported, d.decl_index, No, module_x,
                                                    cs.cs_symbol_table, cs.cs_error);
  }
  if (holds<STE_FunctionOrMacro>(d.decl_kind))
    return add_function_declaration_to_symbol_table(d.decl_ident, d.decl_index, No, cs.cs_symbol_table,
                                                    cs.cs_error);
  rule_does_not_match("add_declaration_to_symbol_table", "check");
}

void add_declaration_array(int32_t first, const std::vector<Declaration>& declarations, int32_t module_x,
                           std::vector<Declaration>& entered, CheckState& cs) {
  for (int32_t i = first; i < count(declarations); ++i) {
    const Declaration& d = at(declarations, i);
    if (add_declaration_to_symbol_table(module_x, d, cs)) entered.push_back(d);
  }
}

void add_declaration_array(const SharedDeclarations& declarations, int32_t module_x, std::vector<Declaration>& entered,
                           CheckState& cs) {
  for (const Declaration& d : declarations)
    if (add_declaration_to_symbol_table(module_x, d, cs)) entered.push_back(d);
}

void add_declaration_lists(const std::vector<std::pair<std::vector<Declaration>, Position>>& lists,
                           int32_t module_x, std::vector<Declaration>& entered, CheckState& cs) {
  for (const auto& [declarations, pos] : lists) add_declaration_array(0, declarations, module_x, entered, cs);
}

void add_declarations_at_position(const std::vector<Declaration>& declarations, const Position& import_pos,
                                  const Ident& import_id, int32_t module_x, std::vector<Declaration>& entered,
                                  CheckState& cs) {
  push_error_admin(newPosition(import_id, import_pos), cs);
  add_declaration_array(0, declarations, module_x, entered, cs);
  popErrorAdmin(cs);
}

void add_imported_declarations(const std::vector<std::pair<int32_t, Position>>& imports, const Ident& import_id,
                               ImportEntering& state, CheckState& cs) {
  for (const auto& [m, pos] : imports) {
    push_error_admin(newPosition(import_id, pos), cs);
    add_module_declarations(m, state, cs);
    popErrorAdmin(cs);
  }
}

void add_module_declarations(int32_t m, ImportEntering& state, CheckState& cs) {
  if (bitvect_select(m, state.ie_visited)) return;
  bitvectSet(m, state.ie_visited);
  const Declarations& d = at(state.ie_modules, m).ovd_declared;
  if (!bitvect_select(m, state.ie_in_component)) {
    add_declaration_array(0, d.dcls_local_for_import, state.ie_module_x, state.ie_entered, cs);
    add_declaration_array(d.dcls_import, state.ie_module_x, state.ie_entered, cs);
    return;
  }
  const SolvedImports& solved = ikhSearch_(m, state.ie_solved);
  add_declaration_array(0, d.dcls_local_for_import, state.ie_module_x, state.ie_entered, cs);
  add_declaration_lists(solved.si_declarations, state.ie_module_x, state.ie_entered, cs);
  for (const auto& [m2, pos] : solved.si_whole_modules) add_module_declarations(m2, state, cs);
}

// ===========================================================================
// The combination of a module with its own definition module

ConversionTable new_conversion_table(const SizesTable& sizes) {
  ConversionTable table(sizes.size());
  for (size_t k = 0; k < sizes.size(); ++k) table[k].assign(static_cast<size_t>(std::max(sizes[k], 0)), -1);
  return table;
}

namespace {

// Note [Lists built at the front]
// The combination walks lists and builds new ones by putting each new
// element in front, and the order in which it hands them on shows in the
// numbering of copied definitions and in the order of messages. The lists
// here are vectors in the order the elements were made (a list built at the
// front is such a vector read from its end); each use says which way it is
// read.

// What the combination threads: the lists it builds (each in the order its
// elements were made; see Note [Lists built at the front]), the conversion
// table, the implementation module's sizes, the declarations it puts in
// front of the implementation module's, and the check state.
struct Combination {
  std::vector<Declaration> moved;
  std::vector<Declaration> cons_and_members;
  std::vector<CheckedTypeDef> new_types;
  std::vector<ClassDef> new_classes;
  std::vector<ConsDef> new_conses;
  std::vector<SelectorDef> new_selectors;
  std::vector<MemberDef> new_members;
  std::vector<GenericDef> new_generics;
  std::vector<int32_t> copied_types;
  std::vector<int32_t> copied_classes;
  std::vector<int32_t> copied_generics;
  ConversionTable& conversions;
  SizesTable& sizes;
  std::vector<Declaration> new_declarations;
  CheckState& cs;
};

// The frame of the combination's messages: the position replaces the
// context, and the message is the first item with an empty second.
void report_at_definition(const Ident& ident, const Position& pos, std::string_view message, CheckState& cs) {
  set_error_admin(newPosition(ident, pos), cs);
  report_error(message, "", cs.cs_error);
}

int32_t& conversion(ConversionTable& table, int32_t kind, int32_t index) {
  return at(at(table, kind), index);
}

// Enters d at level 1 under the implementation module's index n.
void enter_taken_over(const Declaration& d, int32_t n, Combination& c) {
  c.new_declarations.push_back(declaration(d.decl_ident, d.decl_pos, d.decl_kind, n));
  SymbolTableEntry old = c.cs.cs_symbol_table.readPtr(d.decl_ident.id_info);
  c.cs.cs_symbol_table.writePtr(d.decl_ident.id_info,
                                SymbolTableEntry{d.decl_kind, n, cGlobalScope, PreviousEntry(std::move(old))});
}

// A new index of the implementation module for definition d of the kind,
// entered at level 1 under it.
int32_t take_over(const Declaration& d, int32_t kind, int32_t d_index, Combination& c) {
  const int32_t n = c.sizes[static_cast<size_t>(kind)];
  c.sizes[static_cast<size_t>(kind)] = n + 1;
  conversion(c.conversions, kind, d_index) = n;
  enter_taken_over(d, n, c);
  return n;
}

bool is_abstract(const CheckedTypeDef& td) {
  return std::holds_alternative<AbstractType>(td.td_rhs) || std::holds_alternative<AbstractSynType>(td.td_rhs);
}

void map_ovd_declaration(int32_t first_macro, const CommonDefs& ovd_common, const Declaration& d, Combination& c) {
  const SymbolTableEntry& e = entry_of(d.decl_ident, c.cs.cs_symbol_table);
  const int32_t k = toInt(d.decl_kind);
  if (holds<STE_Empty>(e.ste_kind)) {
    if (k == cConstructors || k == cMembers) {
      c.cons_and_members.push_back(d);
    } else if (k == cGenerics && conversion(c.conversions, k, d.decl_index) >= 0) {
      // A generic is declared under two identifiers (its own and its
      // member's); the second names the definition the first took over, so
      // that the generic is copied once and its uses, cases and contexts
      // all find the same definition.
      enter_taken_over(d, conversion(c.conversions, k, d.decl_index), c);
    } else if ((k == cTypeDefs && !is_abstract(at(ovd_common.com_type_defs, d.decl_index))) || k == cSelectors ||
               k == cClasses || k == cGenerics) {
      take_over(d, k, d.decl_index, c);
      c.moved.push_back(d);
    } else if (k == cMacros) {
      conversion(c.conversions, cMacros, d.decl_index - first_macro) = -1;
      c.new_declarations.push_back(d);
      SymbolTableEntry old = e;
      c.cs.cs_symbol_table.writePtr(d.decl_ident.id_info, SymbolTableEntry{d.decl_kind, d.decl_index, cGlobalScope,
                                                                           PreviousEntry(std::move(old))});
    } else {
      report_at_definition(d.decl_ident, d.decl_pos, "undefined in implementation module", c.cs);
    }
    return;
  }
  if (e.ste_def_level == cGlobalScope && equal_ste_kind(e.ste_kind, d.decl_kind) && k >= 0) {
    conversion(c.conversions, k, k == cMacros ? d.decl_index - first_macro : d.decl_index) = e.ste_index;
  } else {
    report_at_definition(d.decl_ident, d.decl_pos, "conflicting definition in implementation module", c.cs);
  }
}

// The symbol's definition-module index when it was taken over (-1 when its
// name is taken), and the symbol with its implementation-module index.
std::pair<int32_t, DefinedSymbol> enter_copied_symbol(const STE_Kind& kind, const Position& pos,
                                                      const DefinedSymbol& ds, Combination& c) {
  const SymbolTableEntry& e = entry_of(ds.ds_ident, c.cs.cs_symbol_table);
  if (holds<STE_Empty>(e.ste_kind)) {
    const int32_t n = take_over(declaration(ds.ds_ident, pos, kind, ds.ds_index), toInt(kind), ds.ds_index, c);
    return {ds.ds_index, DefinedSymbol{ds.ds_ident, ds.ds_arity, n}};
  }
  const int32_t existing = e.ste_index;
  report_at_definition(ds.ds_ident, pos, "conflicting definition in implementation module", c.cs);
  return {-1, DefinedSymbol{ds.ds_ident, ds.ds_arity, existing}};
}

std::vector<FieldSymbol> redirect_record_fields(const Position& pos, std::span<const FieldSymbol> fields,
                                                CheckState& cs) {
  std::vector<FieldSymbol> out;
  out.reserve(fields.size());
  for (const FieldSymbol& f : fields) {
    const SymbolTableEntry& e = entry_of(f.fs_name, cs.cs_symbol_table);
    if (holds<STE_Field>(e.ste_kind)) {
      out.push_back(FieldSymbol{f.fs_name, f.fs_extra, e.ste_index});
    } else {
      out.push_back(f);
      report_at_definition(f.fs_name, pos, "conflicting definition in implementation module", cs);
    }
  }
  return out;
}

void copy_ovd_type_def(const std::vector<ConsDef>& ovd_conses, CheckedTypeDef td, Combination& c) {
  if (auto* alg = std::get_if<AlgType>(&td.td_rhs)) {
    for (DefinedSymbol& ds : alg->constructors) {
      auto [d_index, symbol] = enter_copied_symbol(STE_Constructor{}, td.td_pos, ds, c);
      if (d_index != -1) c.new_conses.push_back(at(ovd_conses, d_index));
      ds = symbol;
    }
  } else if (auto* record = std::get_if<RecordType>(&td.td_rhs)) {
    auto [d_index, symbol] = enter_copied_symbol(STE_Constructor{}, td.td_pos, record->rt_constructor, c);
    if (d_index != -1) c.new_conses.push_back(at(ovd_conses, d_index));
    record->rt_constructor = symbol;
    record->rt_fields = redirect_record_fields(td.td_pos, record->rt_fields, c.cs);
  }
  c.new_types.push_back(std::move(td));
}

void copy_ovd_class_def(const std::vector<MemberDef>& ovd_members, const Position& pos, ClassDef cd,
                        Combination& c) {
  for (DefinedSymbol& ds : cd.class_members) {
    auto [d_index, symbol] = enter_copied_symbol(STE_Member{}, pos, ds, c);
    if (d_index != -1) c.new_members.push_back(at(ovd_members, d_index));
    ds = symbol;
  }
  c.new_classes.push_back(std::move(cd));
}

void copy_ovd_definition(const CommonDefs& ovd_common, const Declaration& d, Combination& c) {
  if (holds<STE_Type>(d.decl_kind)) {
    c.copied_types.push_back(d.decl_index);
    copy_ovd_type_def(ovd_common.com_cons_defs, at(ovd_common.com_type_defs, d.decl_index), c);
  } else if (holds<STE_Field>(d.decl_kind)) {
    c.new_selectors.push_back(at(ovd_common.com_selector_defs, d.decl_index));
  } else if (holds<STE_Class>(d.decl_kind)) {
    c.copied_classes.push_back(d.decl_index);
    copy_ovd_class_def(ovd_common.com_member_defs, d.decl_pos, at(ovd_common.com_class_defs, d.decl_index), c);
  } else if (holds<STE_Generic>(d.decl_kind)) {
    c.copied_generics.push_back(d.decl_index);
    c.new_generics.push_back(at(ovd_common.com_generic_defs, d.decl_index));
  }
}

// The definition module's constructors and members that neither came with a
// copied type or class nor have a counterpart: each one whose name is free
// becomes a definition of the implementation module.
void add_all_ovd_cons_and_members_to_conversion_table(const Declaration& d, const CommonDefs& ovd_common,
                                                      Combination& c) {
  const int32_t k = toInt(d.decl_kind);
  if (k != cConstructors && k != cMembers)
    rule_does_not_match("add_all_ovd_cons_and_members_to_conversion_table", "check");
  if (conversion(c.conversions, k, d.decl_index) >= 0) return;
  if (holds<STE_Empty>(entry_of(d.decl_ident, c.cs.cs_symbol_table).ste_kind)) {
    take_over(d, k, d.decl_index, c);
    if (k == cConstructors)
      c.new_conses.push_back(at(ovd_common.com_cons_defs, d.decl_index));
    else
      c.new_members.push_back(at(ovd_common.com_member_defs, d.decl_index));
    return;
  }
  report_error_at(k == cConstructors ? " constructor already defined" : " member already defined",
                  newPosition(d.decl_ident, d.decl_pos), c.cs.cs_error);
}

// Puts back the entry the declaration's identifier had when it was entered
// at the level; a field leaves its selector's list.
void restore_declaration_entry(const Declaration& d, int32_t level, SymbolTable& symbols) {
  const SymbolTableEntry& e = symbols.readPtr(d.decl_ident.id_info);
  if (e.ste_def_level != level || holds<STE_Empty>(e.ste_kind)) return;
  if (const auto* field = std::get_if<STE_Field>(&e.ste_kind))
    remove_field_from_selector(field->selector.id_info, d.decl_index, -1, symbols);
  restore_entry_of_level(d.decl_ident, level, symbols);
}

// Puts back, for each declaration entered at the level, the entry its
// identifier had; fields leave their selector's list.
void restore_symbol_table_entries(const std::vector<Declaration>& declarations, int32_t level, SymbolTable& symbols) {
  for (size_t i = 0; i < declarations.size(); ++i) {
    fetch_declaration_ahead(declarations, i);
    restore_declaration_entry(declarations[i], level, symbols);
  }
}

// Note [The declarations the combination enters]
// The combination looks up only names of the definition module: its own
// declarations and the constructors, fields and members of its types and
// classes. Entering every declaration of the implementation module for that
// (tens of thousands in a large module, against a definition module's few)
// and restoring them all costs more than the rest of the combination, and
// check_module enters them all again later for the check proper. So only
// the declarations whose name, or whose field's selector, is one of the
// definition module's are entered, in their order, with the declaration of
// each entered field's selector; the names the combination reads then hold
// what they held when all were entered, and restoring the ones entered
// leaves the table as restoring all did.
//
// Entering all of them also reports a name declared twice, or one already
// taken at the module's level, as "multiply defined", and the check stops
// after the combination. So the names are first gone over without entering
// them: when any one would be reported, everything is entered as before and
// the messages are the same. Cells are told apart by their numbers; two
// cells of one number (of different stores) can only make the test say a
// declaration is needed or a name is taken twice, never the reverse, so it
// errs towards entering more or entering all.

// A set of symbol cells, by their numbers.
class CellMarks {
 public:
  void mark(SymbolPtr p) {
    const uintptr_t n = p.toInt();
    if ((n >> 6) >= words_.size()) words_.resize((n >> 6) + 1, 0);
    words_[n >> 6] |= uint64_t{1} << (n & 63);
  }
  bool marked(SymbolPtr p) const {
    const uintptr_t n = p.toInt();
    return (n >> 6) < words_.size() && (words_[n >> 6] >> (n & 63) & 1) != 0;
  }
  // Marks the cell; whether it was marked before.
  bool mark_again(SymbolPtr p) {
    const bool was = marked(p);
    mark(p);
    return was;
  }
  void reserve_for(size_t cells) { words_.reserve((cells >> 6) + 1); }

 private:
  std::vector<uint64_t> words_;
};

// The names of the definition module the combination may look up. See Note
// [The declarations the combination enters].
CellMarks names_the_combination_reads(const OvdModule& m) {
  CellMarks names;
  for (const Declaration& d : m.ovd_declared.dcls_local) {
    names.mark(d.decl_ident.id_info);
    // A field taken over is restored with its selector: the selector's list
    // is kept as it would be.
    if (const auto* field = std::get_if<STE_Field>(&d.decl_kind)) names.mark(field->selector.id_info);
  }
  for (const CheckedTypeDef& td : m.ovd_common.com_type_defs) {
    if (const auto* alg = std::get_if<AlgType>(&td.td_rhs)) {
      for (const DefinedSymbol& ds : alg->constructors) names.mark(ds.ds_ident.id_info);
    } else if (const auto* record = std::get_if<RecordType>(&td.td_rhs)) {
      names.mark(record->rt_constructor.ds_ident.id_info);
      for (const FieldSymbol& f : record->rt_fields) names.mark(f.fs_name.id_info);
    }
  }
  for (const ClassDef& cd : m.ovd_common.com_class_defs)
    for (const DefinedSymbol& ds : cd.class_members) names.mark(ds.ds_ident.id_info);
  return names;
}

// Enters at level 1 the implementation module's declarations the
// combination reads and gives their places; nothing, and nothing entered,
// when entering all of them would report one. See Note [The declarations
// the combination enters].
std::optional<std::vector<size_t>> enter_declarations_the_combination_reads(
    const std::vector<Declaration>& declarations, const OvdModule& m, CheckState& cs) {
  CellMarks read = names_the_combination_reads(m);
  // A field entered adds itself to its selector's entry, and restoring it
  // takes itself out only while that entry is the cell's: the selector's
  // own declaration is then entered too, in its place, so that the cell
  // goes through the same steps as when all were entered.
  for (const Declaration& d : declarations)
    if (const auto* field = std::get_if<STE_Field>(&d.decl_kind))
      if (read.marked(d.decl_ident.id_info)) read.mark(field->selector.id_info);
  CellMarks seen;
  seen.reserve_for(declarations.size());
  std::vector<size_t> needed;
  for (size_t i = 0; i < declarations.size(); ++i) {
    fetch_declaration_ahead(declarations, i);
    const Declaration& d = declarations[i];
    const SymbolPtr p = d.decl_ident.id_info;
    if (seen.mark_again(p) || entry_of(d.decl_ident, cs.cs_symbol_table).ste_def_level >= cGlobalScope)
      return std::nullopt;
    const auto* field = std::get_if<STE_Field>(&d.decl_kind);
    if (read.marked(p) || (field != nullptr && read.marked(field->selector.id_info))) needed.push_back(i);
  }
  for (size_t i : needed) enter_global_declaration(declarations[i], cs.cs_symbol_table);
  return needed;
}

std::vector<bool> mark_copied_indexes(int32_t size, const std::vector<int32_t>& indexes) {
  std::vector<bool> marks(static_cast<size_t>(std::max(size, 0)), false);
  for (int32_t i : indexes) marks.at(static_cast<size_t>(i)) = true;
  return marks;
}

template <class T>
void append_definitions(std::vector<T>& list, std::vector<T> made, bool reversed) {
  if (reversed)
    list.insert(list.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  else
    list.insert(list.end(), std::make_move_iterator(made.rbegin()), std::make_move_iterator(made.rend()));
}

}  // namespace

MergeResult merge_ovd_definitions_into_ovi(ModuleKind kind, std::vector<OvdModule>& modules,
                                           std::vector<Declaration>& ovi_declarations, ConvertedDefinitions& defs,
                                           SizesTable& sizes, CheckState& cs) {
  MergeResult result;
  if (kind == MK_Main) return result;
  OvdModule& m = at(modules, cs.cs_x.csx_main_ovd_index());
  // See Note [The declarations the combination enters].
  const std::optional<std::vector<size_t>> entered =
      enter_declarations_the_combination_reads(ovi_declarations, m, cs);
  if (!entered) addGlobalDefinitionsToSymbolTable(ovi_declarations, cs);
  ConversionTable table = new_conversion_table(m.ovd_sizes);
  Combination c{{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, table, sizes, {}, cs};
  for (const Declaration& d : m.ovd_declared.dcls_local) map_ovd_declaration(m.ovd_macros.ir_from, m.ovd_common, d, c);
  // See Note [Lists built at the front]: the moved list and the list of
  // constructors and members are read from their last element made.
  for (auto it = c.moved.rbegin(); it != c.moved.rend(); ++it) copy_ovd_definition(m.ovd_common, *it, c);
  for (auto it = c.cons_and_members.rbegin(); it != c.cons_and_members.rend(); ++it)
    add_all_ovd_cons_and_members_to_conversion_table(*it, m.ovd_common, c);

  // The new declarations go in front; the implementation's own are moved
  // at most once, not copied into a list of their own.
  const size_t new_count = c.new_declarations.size();
  ovi_declarations.insert(ovi_declarations.begin(), std::make_move_iterator(c.new_declarations.rbegin()),
                          std::make_move_iterator(c.new_declarations.rend()));
  if (entered) {
    for (size_t i = 0; i < new_count; ++i)
      restore_declaration_entry(ovi_declarations[i], cGlobalScope, cs.cs_symbol_table);
    for (size_t i : *entered)
      restore_declaration_entry(ovi_declarations[new_count + i], cGlobalScope, cs.cs_symbol_table);
  } else {
    restore_symbol_table_entries(ovi_declarations, cGlobalScope, cs.cs_symbol_table);
  }

  // Each definition lands at the index it was given; see Note [Lists built
  // at the front].
  append_definitions(defs.def_types, std::move(c.new_types), false);
  append_definitions(defs.def_constructors, std::move(c.new_conses), true);
  append_definitions(defs.def_selectors, std::move(c.new_selectors), false);
  append_definitions(defs.def_classes, std::move(c.new_classes), false);
  append_definitions(defs.def_members, std::move(c.new_members), true);
  append_definitions(defs.def_generics, std::move(c.new_generics), false);

  result.copied.copied_type_defs = mark_copied_indexes(m.ovd_sizes[cTypeDefs], c.copied_types);
  result.copied.copied_class_defs = mark_copied_indexes(m.ovd_sizes[cClasses], c.copied_classes);
  result.copied.copied_generic_defs = mark_copied_indexes(m.ovd_sizes[cGenerics], c.copied_generics);
  m.ovd_conversions = table;
  result.conversions = std::move(table);
  return result;
}

// ===========================================================================
// Fresh variables and special substitutions

std::vector<TypeVar> fresh_type_vars(std::span<const TypeVar> vars, std::vector<TypeVar> acc,
                                     TypeVarHeap& th_vars, Arena& arena) {
  std::vector<TypeVar> fresh;
  fresh.reserve(vars.size() + acc.size());
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) fresh.push_back(TypeVar{it->tv_name, {}});
  // Made in the order of the variables, so that their cells are too.
  for (size_t i = 0; i < vars.size(); ++i) {
    TypeVar& copy = fresh[vars.size() - 1 - i];
    copy.tv_info_ptr = th_vars.newPtr(TypeVarInfo(TVI_Empty{}));
    th_vars.writePtr(vars[i].tv_info_ptr, TypeVarInfo(TVI_Type{arena.make<Type>(TV{copy})}));
  }
  fresh.insert(fresh.end(), std::make_move_iterator(acc.begin()), std::make_move_iterator(acc.end()));
  return fresh;
}

std::vector<AttributeVar> fresh_attribute_vars(std::span<const AttributeVar> vars, std::vector<AttributeVar> acc,
                                               AttrVarHeap& th_attrs) {
  std::vector<AttributeVar> fresh(vars.size());
  for (size_t i = 0; i < vars.size(); ++i) {
    AttributeVar& copy = fresh[vars.size() - 1 - i];
    copy = AttributeVar{vars[i].av_name, th_attrs.newPtr(AttrVarInfo(AVI_Empty{}))};
    th_attrs.writePtr(vars[i].av_info_ptr, AttrVarInfo(AVI_Attr{TypeAttribute(TA_Var{copy})}));
  }
  fresh.insert(fresh.end(), std::make_move_iterator(acc.begin()), std::make_move_iterator(acc.end()));
  return fresh;
}

TypeSubstitution rename_special_environment(const TypeSubstitution& environment, const TypeVarHeap& th_vars) {
  TypeSubstitution renamed;
  renamed.reserve(environment.size());
  for (const Bind<const Type*, TypeVar>& bind : environment) {
    const auto* forward = std::get_if<TVI_Type>(&th_vars.readPtr(bind.bind_dst.tv_info_ptr));
    const TV* fresh = forward != nullptr && forward->type != nullptr ? std::get_if<TV>(forward->type) : nullptr;
    if (fresh == nullptr) internal_error("check, rename_special_environment: variable without a fresh copy");
    renamed.push_back(Bind<const Type*, TypeVar>{bind.bind_src, *fresh});
  }
  return renamed;
}

SpecialSubstitution rename_special_substitution(const SpecialSubstitution& s, const TypeVarHeap& th_vars) {
  SpecialSubstitution renamed = s;
  renamed.ss_environ = rename_special_environment(s.ss_environ, th_vars);
  return renamed;
}

std::vector<SpecialSubstitution> rename_special_substitutions(const std::vector<SpecialSubstitution>& ss,
                                                              const TypeVarHeap& th_vars) {
  std::vector<SpecialSubstitution> renamed;
  renamed.reserve(ss.size());
  for (const SpecialSubstitution& s : ss) renamed.push_back(rename_special_substitution(s, th_vars));
  return renamed;
}

void add_fresh_context_vars(std::span<TypeContext> contexts, VarHeap& var_heap) {
  for (TypeContext& tc : contexts) tc.tc_var = var_heap.newPtr(VarInfo(VI_Empty{}));
}

// ===========================================================================
// The per-function check and its walks

void check_caf_result_attribute(const TypeAttribute& attribute, ErrorAdmin& error) {
  if (std::holds_alternative<TA_None>(attribute) || std::holds_alternative<TA_Multi>(attribute)) return;
  report_error("", "result type of CAF must be non-unique ", error);
}

void check_function_type(SymbolType& type, bool is_caf, int32_t module, CommonDefs& common,
                         const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs, Arena& arena) {
  check_type_without_specials(module, type, common, modules, heaps, cs, arena);
  add_fresh_context_vars(type.st_context.items(), heaps.hp_var_heap);
  if (is_caf) check_caf_result_attribute(type.st_result.at_attribute, cs.cs_error);
}

namespace {

bool same_function_or_macro(const FunctionOrMacroIndex& a, const FunctionOrMacroIndex& b) {
  if (const auto* fa = std::get_if<FunctionOrOviMacroIndex>(&a)) {
    const auto* fb = std::get_if<FunctionOrOviMacroIndex>(&b);
    return fb != nullptr && fa->index == fb->index;
  }
  const auto& ma = std::get<OvdMacroIndex>(a);
  const auto* mb = std::get_if<OvdMacroIndex>(&b);
  return mb != nullptr && ma.module == mb->module && ma.index == mb->index;
}

// Drops the first record of the callers when it names the current function.
void remove_first_call(CallerList& calls, const FunctionOrMacroIndex& current) {
  if (!calls.empty() && same_function_or_macro(calls.front(), current)) calls.erase(calls.begin());
}

}  // namespace

void remove_call(SymbolPtr callee, const FunctionOrMacroIndex& current, SymbolTable& symbols) {
  SymbolTableEntry& own = symbols.editPtr(callee);
  if (auto* f = std::get_if<STE_FunctionOrMacro>(&own.ste_kind)) {
    remove_first_call(f->calls, current);
    return;
  }
  if (auto* m = std::get_if<STE_OvdMacroOrLocalMacroFunction>(&own.ste_kind)) {
    remove_first_call(m->calls, current);
    return;
  }
  const auto* imported = std::get_if<STE_Imported>(&own.ste_kind);
  if (imported == nullptr || !holds<STE_OvdMacroOrLocalMacroFunction>(*imported->kind))
    rule_does_not_match("remove_call", "check");
  // An imported kind is shared and never changed: the entry gets a new one.
  STE_OvdMacroOrLocalMacroFunction rest = std::get<STE_OvdMacroOrLocalMacroFunction>(*imported->kind);
  remove_first_call(rest.calls, current);
  STE_Kind kind = STE_Imported{Shared<STE_Kind>(STE_Kind(std::move(rest))), imported->module};
  own.ste_kind = std::move(kind);
}

void remove_calls_of_body(const std::vector<FunctionCall>& calls, int32_t level_bound,
                          const FunctionOrMacroIndex& current, const std::vector<FunDef>& fun_defs,
                          const CheckArray& macro_defs, SymbolTable& symbols) {
  for (const FunctionCall& call : calls) {
    if (const auto* f = std::get_if<FunCall>(&call)) {
      if (f->level > level_bound) continue;
      remove_call(at(fun_defs, f->index).fun_symb.id_info, current, symbols);
    } else if (const auto* m = std::get_if<MacroCall>(&call)) {
      if (m->level > level_bound) continue;
      remove_call(at(at(macro_defs, m->module), m->index).fun_symb.id_info, current, symbols);
    }
  }
}

namespace {
// The alternatives rebuilt in the arena, the step applied to the right-hand
// side (the member rhs) of each.
template <class Pattern>
ArenaList<Pattern> walk_arena_alternatives(const ArenaList<Pattern>& alts, const RhsStep& step, Arena& arena,
                                           const Expression* Pattern::*rhs) {
  return ArenaList<Pattern>::build(arena, alts.size(), [&](size_t i) {
    Pattern a = alts[i];
    a.*rhs = step(a.*rhs);
    return a;
  });
}
}  // namespace

AlgebraicAlternatives walk_algebraic_alternatives(const AlgebraicAlternatives& alts, const RhsStep& step,
                                                  Arena& arena) {
  return walk_arena_alternatives(alts, step, arena, &AlgebraicPattern::ap_expr);
}

BasicAlternatives walk_basic_alternatives(const BasicAlternatives& alts, const RhsStep& step, Arena& arena) {
  return walk_arena_alternatives(alts, step, arena, &BasicPattern::bp_expr);
}

std::vector<DynamicPattern> walk_dynamic_alternatives(const std::vector<DynamicPattern>& alts, const RhsStep& step) {
  std::vector<DynamicPattern> out = alts;
  for (DynamicPattern& a : out) a.dp_rhs = step(a.dp_rhs);
  return out;
}

CheckedAlternativeList walk_checked_alternatives(const CheckedAlternativeList& alts, const RhsStep& step,
                                                 Arena& arena) {
  return changed_copy(arena, alts, [&](size_t, CheckedAlternative& a) { a.ca_first = step(a.ca_first); });
}

// ===========================================================================
// Instances, specialisations and generics

const ClassDef& select_class_def(const std::vector<ClassDef>& classes, int32_t index) { return at(classes, index); }

const ClassDef& select_class_def_of_module(const std::vector<OvdModule>& modules, int32_t module, int32_t index) {
  return at(at(modules, module).ovd_common.com_class_defs, index);
}

namespace {

// The class definition a reference names, from the module's own classes or
// a definition module's.
const ClassDef& class_of(const Global<DefinedSymbol>& ref, int32_t current_module,
                         const std::vector<ClassDef>& own_classes, const std::vector<OvdModule>& modules) {
  if (ref.glob_module == current_module) return select_class_def(own_classes, ref.glob_object.ds_index);
  return select_class_def_of_module(modules, ref.glob_module, ref.glob_object.ds_index);
}

}  // namespace

InstanceClass look_up_instance_class(const ClassInstance& instance, int32_t current_module,
                                     const std::vector<ClassDef>& own_classes, const std::vector<OvdModule>& modules,
                                     CheckState& cs) {
  const Ident& class_ident = instance.ins_class.glob_object.ds_ident;
  const SymbolTableEntry& e = entry_of(class_ident, cs.cs_symbol_table);
  push_error_admin(newPosition(instance.ins_ident, instance.ins_pos), cs);
  if (holds<STE_Class>(e.ste_kind)) {
    select_class_def(own_classes, e.ste_index);
    return InstanceClass{true, Global<int32_t>{e.ste_index, current_module}};
  }
  if (const auto* imported = std::get_if<STE_Imported>(&e.ste_kind);
      imported != nullptr && holds<STE_Class>(*imported->kind)) {
    select_class_def_of_module(modules, imported->module, e.ste_index);
    return InstanceClass{true, Global<int32_t>{e.ste_index, imported->module}};
  }
  report_error(class_ident, "class undefined", cs.cs_error);
  return InstanceClass{};
}

bool check_member_count(const ClassInstance& instance, int32_t current_module, const std::vector<ClassDef>& own_classes,
                        const std::vector<OvdModule>& modules, ErrorAdmin& error) {
  const ClassDef& class_def = class_of(instance.ins_class, current_module, own_classes, modules);
  if (class_def.class_members.size() == instance.ins_members.size()) return true;
  report_error_at("different number of members specified", newPosition(instance.ins_ident, instance.ins_pos), error);
  return false;
}

void check_instance_member_counts(int32_t first, const std::vector<ClassInstance>& ovd_instances,
                                  const std::vector<int32_t>& conversion_row,
                                  const std::vector<ClassInstance>& ovi_instances,
                                  const std::function<void(const ClassInstance&, const ClassInstance&)>& pair,
                                  ErrorAdmin& error) {
  // The specialised instances a definition module appends after its own
  // have no counterpart, nor has an instance that was reported undefined.
  for (int32_t i = first; i < count(ovd_instances) && i < count(conversion_row); ++i) {
    const int32_t j = at(conversion_row, i);
    if (j < 0 || j >= count(ovi_instances)) continue;
    const ClassInstance& d = at(ovd_instances, i);
    const ClassInstance& o = at(ovi_instances, j);
    if (d.ins_members.size() == o.ins_members.size())
      pair(d, o);
    else
      report_error_at("incorrect number of members specified", newPosition(o.ins_ident, o.ins_pos), error);
  }
}

void check_generic_def(int32_t g, int32_t module, CommonDefs& common, const std::vector<OvdModule>& modules,
                       Heaps& heaps, CheckState& cs, Arena& arena) {
  GenericDef def = at(common.com_generic_defs, g);
  def.gen_ptr = heaps.hp_generic_heap.newPtr(
      GenericInfo{std::vector<std::vector<GenericClassInfo>>(kGenericClassTableSize), {}, {}, GlobalIndex{-1, -1}});
  push_error_admin(newPosition(def.gen_ident, def.gen_pos()), cs);
  check_type_without_specials(module, def.gen_type, common, modules, heaps, cs, arena);
  check_generic_vars(def, heaps.hp_type_heaps.th_vars, cs.cs_error);
  popErrorAdmin(cs);
  cs.cs_x.csx_needed_modules |= kNeedsStdGeneric;
  at(common.com_generic_defs, g) = std::move(def);
}

GlobalIndex look_up_generic(const Ident& name, int32_t current_module, const SymbolTable& symbols, ErrorAdmin& error) {
  const SymbolTableEntry& e = entry_of(name, symbols);
  if (holds<STE_Generic>(e.ste_kind)) return GlobalIndex{current_module, e.ste_index};
  if (const auto* imported = std::get_if<STE_Imported>(&e.ste_kind);
      imported != nullptr && holds<STE_Generic>(*imported->kind))
    return GlobalIndex{imported->module, e.ste_index};
  report_error(name, "generic undefined", error);
  return GlobalIndex{-1, -1};
}

// The information is edited in place: a copy of it, classes and cases, per
// case was the square of a generic's cases again. See Note [A generic's
// cases, newest first].
void add_case_to_generic_info(GenericInfoPtr info_ptr, const GlobalIndex& gencase, GenericHeap& generic_heap) {
  generic_heap.editPtr(info_ptr).gen_cases().push_front(gencase);
}

void note_general_kind_star_case(const TypeCons& type_cons, const Ident& generic, GenericInfoPtr info_ptr,
                                 const GlobalIndex& gencase, GenericHeap& generic_heap, ErrorAdmin& error) {
  if (!std::holds_alternative<TypeConsVar>(type_cons)) return;
  GlobalIndex& star_case = generic_heap.editPtr(info_ptr).gen_star_case();
  if (star_case.gi_module != -1) {
    report_error(generic, "general kind-* case is already defined", error);
    return;
  }
  star_case = gencase;
}

// Note [The cached generics forget the implementation module's cases]
// A case is registered with its generic's information, and a second general
// kind-* case of one generic is an error. The information of a generic of a
// definition module lives in the heaps that the cache keeps, and a cached
// definition module is not checked again, so what an implementation
// module's cases registered there would still be there for the next
// compilation: compiling two modules that each define the general case of
// one imported generic, or one module twice, reported the second as
// "already defined". The implementation module's cases are only read back
// while its own cases are checked, so the generics of the definition
// modules get their information back once that is done, as checking those
// modules left it.
// The implementation module's copies of its own definition module's
// generics are checked again, with information of their own that holds no
// case yet, unless that module is cached: then they share its information,
// where the definition module's own cases (its derive declarations) are
// registered already. So that module's generics start the implementation
// module's cases with none, in both compilations.
std::vector<GenericInfoBefore> generic_infos_of(const std::vector<OvdModule>& modules, const GenericHeap& heap) {
  std::vector<GenericInfoBefore> infos;
  for (const OvdModule& module : modules)
    for (const GenericDef& def : module.ovd_common.com_generic_defs) {
      if (isNilPtr(def.gen_info_ptr())) continue;
      const GenericInfo& info = heap.readPtr(def.gen_info_ptr());
      infos.push_back(GenericInfoBefore{def.gen_info_ptr(), info.gen_cases(), info.gen_star_case()});
    }
  return infos;
}

void forget_generic_cases(const OvdModule& module, GenericHeap& heap) {
  for (const GenericDef& def : module.ovd_common.com_generic_defs) {
    if (isNilPtr(def.gen_info_ptr())) continue;
    GenericInfo& info = heap.editPtr(def.gen_info_ptr());
    info.gen_cases().clear();
    info.gen_star_case() = GlobalIndex{-1, -1};
  }
}

void restore_generic_infos(std::vector<GenericInfoBefore> infos, GenericHeap& heap) {
  for (GenericInfoBefore& before : infos) {
    GenericInfo& info = heap.editPtr(before.ptr);
    info.gen_cases() = std::move(before.cases);
    info.gen_star_case() = before.star_case;
  }
}

GenericTypeArgument check_generic_type_argument(int32_t module, const Type* type, TypeVarHeap& th_vars,
                                                CheckState& cs, Arena& arena) {
  if (type != nullptr) {
    if (const auto* ta = std::get_if<TA>(type); ta != nullptr && ta->type_args.empty()) {
      TypeSymbIdent symb = ta->type_symb;
      const SymbolTableEntry& e = entry_of(symb.type_ident, cs.cs_symbol_table);
      const auto [index, in_module] = ste_index_of_kind(STE_Type{}, e.ste_kind, e.ste_index, e.ste_def_level, module);
      if (index == -1) {
        report_error(symb.type_ident, "generic argument type undefined", cs.cs_error);
        return GenericTypeArgument{type, TypeConsSymb{symb}};
      }
      symb.type_index = Global<int32_t>{index, in_module};
      return GenericTypeArgument{arena.make<Type>(TA{symb, {}}), TypeConsSymb{symb}};
    }
    if (const auto* tb = std::get_if<TB>(type)) return GenericTypeArgument{type, TypeConsBasic{tb->basic_type}};
    if (std::holds_alternative<TArrow>(*type)) return GenericTypeArgument{type, TypeConsArrow{}};
    if (const auto* tv = std::get_if<TV>(type)) {
      TypeVar fresh{tv->tv_name, th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
      return GenericTypeArgument{arena.make<Type>(TV{fresh}), TypeConsVar{fresh}};
    }
  }
  report_error(arena.ident("<>"), "invalid generic type argument", cs.cs_error);
  return GenericTypeArgument{type, TypeConsArrow{}};
}

void check_generic_case(int32_t module, int32_t i, std::vector<GenericCaseDef>& cases,
                        std::vector<GenericDef>& own_generics, const std::vector<OvdModule>& modules, Heaps& heaps,
                        CheckState& cs, Arena& arena) {
  GenericCaseDef gc = at(cases, i);
  push_error_admin(newPosition(gc.gc_name(), gc.gc_pos()), cs);
  GenericTypeArgument argument =
      check_generic_type_argument(module, gc.gc_type(), heaps.hp_type_heaps.th_vars, cs, arena);
  const GlobalIndex generic = look_up_generic(gc.gc_generic_name(), module, cs.cs_symbol_table, cs.cs_error);
  if (!cs.cs_error.ea_ok) {
    popErrorAdmin(cs);
    return;
  }
  gc.gc_generic = generic;
  gc.gc_type() = argument.type;
  gc.gc_type_cons = argument.type_cons;
  const GenericDef& def = generic.gi_module == module
                              ? at(own_generics, generic.gi_index)
                              : at(at(modules, generic.gi_module).ovd_common.com_generic_defs, generic.gi_index);
  const GlobalIndex this_case{module, i};
  add_case_to_generic_info(def.gen_ptr, this_case, heaps.hp_generic_heap);
  note_general_kind_star_case(gc.gc_type_cons, def.gen_ident, def.gen_ptr, this_case, heaps.hp_generic_heap,
                              cs.cs_error);
  at(cases, i) = std::move(gc);
  popErrorAdmin(cs);
}

bool context_types_without_variables(const std::vector<const Type*>& types) {
  return std::none_of(types.begin(), types.end(),
                      [](const Type* t) { return t != nullptr && std::holds_alternative<TV>(*t); });
}

namespace {

bool is_predefined(const Global<int32_t>& index, const PredefinedSymbol& p) {
  return index.glob_module == p.pds_module && index.glob_object == p.pds_def;
}

// [TA t [], TV v] with t one of the predefined types.
bool is_special_pair(const PredefinedSymbols& predefined, const std::vector<const Type*>& types,
                     std::initializer_list<int32_t> allowed) {
  if (types.size() != 2 || types[0] == nullptr || types[1] == nullptr) return false;
  const auto* ta = std::get_if<TA>(types[0]);
  if (ta == nullptr || !ta->type_args.empty() || !std::holds_alternative<TV>(*types[1])) return false;
  return std::any_of(allowed.begin(), allowed.end(), [&](int32_t p) {
    return is_predefined(ta->type_symb.type_index, predefined[static_cast<size_t>(p)]);
  });
}

}  // namespace

bool is_array_class_special(const PredefinedSymbols& predefined, const std::vector<const Type*>& types) {
  return is_special_pair(predefined, types, {PD_LazyArrayType, PD_StrictArrayType});
}

bool is_list_class_special(const PredefinedSymbols& predefined, const std::vector<const Type*>& types) {
  return is_special_pair(predefined, types,
                         {PD_ListType, PD_StrictListType, PD_TailStrictListType, PD_StrictTailStrictListType});
}

void check_special_context(const PredefinedSymbols& predefined, const TypeContext& context, ErrorAdmin& error) {
  if (const auto* generic = std::get_if<TCGeneric>(&context.tc_class)) {
    report_error(generic->gtc_generic.glob_object.ds_ident, "genenric specials are illegal", error);
    return;
  }
  const auto& c = std::get<TCClass>(context.tc_class);
  if (context_types_without_variables(context.tc_types)) return;
  const Global<int32_t> class_index{c.glob_object.ds_index, c.glob_module};
  if (is_predefined(class_index, predefined[PD_ArrayClass]) && is_array_class_special(predefined, context.tc_types))
    return;
  if (is_predefined(class_index, predefined[PD_ListClass]) && is_list_class_special(predefined, context.tc_types))
    return;
  report_error(c.glob_object.ds_ident, "illegal specialization", error);
}

SpecialisedFunction build_function(int32_t i, int32_t module, SymbolType type, const FunctionBody& general_body,
                                   const Ident& general_ident, Heaps& heaps, Arena& arena) {
  const auto* body = std::get_if<CheckedBody>(&general_body);
  if (body == nullptr) rule_does_not_match("build_function", "check");
  std::vector<FreeVar> args;
  args.reserve(body->cb_first.size());
  for (const FreeVar& v : body->cb_first)
    args.push_back(FreeVar{0, v.fv_name, heaps.hp_var_heap.newPtr(VarInfo(VI_Empty{})), -1});
  const ExprArgs arg_exprs = ExprArgs::build(arena, args.size(), [&](size_t k) {
    return arena.make<Expression>(
        Var{BoundVar{args[k].fv_name, args[k].fv_info_ptr, heaps.hp_expression_heap.newPtr(ExprInfo(EI_Empty{}))}});
  });
  const ExprInfoPtr app_ptr = heaps.hp_expression_heap.newPtr(ExprInfo(EI_Empty{}));
  const Expression* rhs = arena.make<Expression>(
      App{SymbIdent{general_ident, SymbKind(SK_Function{Global<int32_t>{i, module}})}, arg_exprs, app_ptr});
  SpecialisedFunction out;
  out.fun_body = TransformedBody{std::move(args), rhs};
  out.fun_info.fi_calls = {FunCall{i, 1}};
  out.fun_type = Yes(std::move(type));
  return out;
}

void fill_specialised_functions(int32_t first, int32_t end, const std::vector<FunType>& fun_types,
                                std::vector<FunDef>& fun_defs, int32_t module, Heaps& heaps, Arena& arena) {
  for (int32_t k = first; k < end; ++k) {
    const FunType& ft = at(fun_types, k);
    const auto* general = std::get_if<SP_FunIndex>(&ft.ft_specials);
    if (general == nullptr) selector_does_not_match();
    const FunDef& f = at(fun_defs, general->index);
    SpecialisedFunction s = build_function(general->index, module, ft.ft_type, f.fun_body, f.fun_symb, heaps, arena);
    FunDef& special = at(fun_defs, k);
    special.fun_body = std::move(s.fun_body);
    special.fun_info = std::move(s.fun_info);
    special.fun_type = std::move(s.fun_type);
  }
}

std::vector<FunType> create_gencase_fun_types(int32_t k, std::vector<GenericCaseDef>& cases, VarHeap& var_heap,
                                              Arena& arena) {
  std::vector<FunType> out;
  out.reserve(cases.size());
  for (GenericCaseDef& gc : cases) {
    FunType ft;
    ft.ft_symb = genericIdentToFunIdent(gc.gc_name(), gc.gc_type_cons, arena);
    ft.ft_arity = 0;
    ft.ft_priority = NoPrio{};
    ft.ft_type.st_args_strictness = NotStrict();
    ft.ft_type.st_result = AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TE{})};
    ft.ft_pos = gc.gc_pos();
    ft.ft_specials = SP_None{};
    ft.ft_ptr = var_heap.newPtr(VarInfo(VI_Empty{}));
    gc.gc_body = GCB_FunIndex{k++};
    out.push_back(std::move(ft));
  }
  return out;
}

std::vector<int32_t> new_index_map(const PredefinedSymbols& predefined, const std::vector<MemberDef>& members) {
  std::vector<int32_t> map(members.size(), -1);
  const int32_t array_module = predefined[PD_ArrayClass].pds_module;
  for (int32_t i = PD_createArray; i <= PD_usize && i < PD_createArray + count(members); ++i) {
    const PredefinedSymbol& p = predefined[static_cast<size_t>(i)];
    if (p.pds_module != array_module || p.pds_def < 0 || p.pds_def >= count(members)) continue;
    const int32_t offset = at(members, p.pds_def).me_offset;
    if (offset >= 0 && offset < count(map)) at(map, offset) = i;
  }
  return map;
}

void clear_type_var_info(const TypeVar& var, TypeVarHeap& th_vars) {
  th_vars.writePtr(var.tv_info_ptr, TypeVarInfo(TVI_Empty{}));
}

// ===========================================================================
// The check of a module
//
// Note [The stages of the module check]
// check_module checks the implementation module with every definition
// module it uses, in stages; an error clears the ok flag and the stage goes
// on, and the flag is tested only at four gates:
//   1. the preparation: the function array (the module's functions, the
//      members of its instances, one function per generic case), the
//      declarations and sizes of every module, the definition modules
//      entered into the symbol table by name and registered as standard
//      modules; then the combination of the module with its own definition
//      module. Gate 1.
//   2. the predefined module (on a fresh cache), then the definition
//      modules, component by component of their import graph, imported
//      components first. Gate 2.
//   3. the arrays of the module's definitions and its renumbering. Gate 3.
//   4. the module's imports, its own definitions in the symbol table, its
//      type-level definitions, instances and functions, the standard
//      modules its features need. Gate 4 skips what follows: the
//      specialised functions, the comparison with the definition module and
//      the grouping of macros.
// The first three gates end the check at once with no definition module
// (the cache then forgets them all), the fourth with the module and its
// definition modules as far as they were checked.
//
// Note [Names of modules during a check]
// Every module's name is entered at level 1 when the check starts: the
// cached ones as closed modules (they are not checked again), the new ones
// as modules to be checked, each holding its prepared definitions; a new
// module is closed when its component is checked. Whatever the outcome, the
// names and every declaration entered for a module are taken out again
// before check_module returns, so the symbol table that the cache keeps
// between compilations holds only empty entries.

namespace {

constexpr std::string_view ovd_extension = ".ovd";
constexpr std::string_view ovi_extension = ".ovi";

// What the check of one module threads besides the check state.
struct ModuleCheck {
  CheckState& cs;
  const PredefinedIdents& idents;
  Heaps& heaps;
  Arena& module_arena;
  Arena& cache_arena;
  Ident import_id;
  std::vector<OvdModule>& modules;
  CheckArray& macro_defs;
  ArenaParts* body_parts = nullptr;
};

// The declarations of the functions of the first range, then those of the
// second, each in its order, with room for `later` declarations after them:
// made first, so that the declarations of the other definitions are made
// after them in their place instead of being moved there.
std::vector<Declaration> function_declarations(IndexRange first, IndexRange second,
                                               const std::vector<FunDef>& fun_defs, size_t later) {
  const auto size = [](IndexRange r) { return static_cast<size_t>(std::max(0, r.ir_to - r.ir_from)); };
  std::vector<Declaration> block;
  block.reserve(size(first) + size(second) + later);
  for (const IndexRange range : {first, second})
    for (int32_t i = range.ir_from; i < range.ir_to; ++i) {
      const FunDef& f = at(fun_defs, i);
      push_declaration<STE_FunctionOrMacro>(block, f.fun_symb, f.fun_pos, i);
    }
  return block;
}

// The body checker's context over a module's definitions.
ExpressionInfo expression_info(CommonDefs& common, const std::vector<OvdModule>& modules, bool is_macro,
                               CheckArray& macro_defs) {
  return ExpressionInfo{&common.com_type_defs,    &common.com_selector_defs, &common.com_cons_defs,
                        &common.com_member_defs,  &common.com_class_defs,    &modules,
                        &common.com_generic_defs, &common.com_gencase_defs,  is_macro,
                        &macro_defs};
}

// The macros of definition module m checked at level 1 and expanded.
void check_ovd_macros(int32_t m, IndexRange macros, CommonDefs& common, ModuleCheck& mc) {
  std::vector<FunDef> no_functions;
  ExpressionInfo info = expression_info(common, mc.modules, true, mc.macro_defs);
  // The macros stay in the cache with their module, so what their check and
  // expansion make is made in the cache's arena.
  const GeneratedNames names(mc.cache_arena);
  FunctionCheck fc{no_functions, mc.macro_defs, common,         mc.modules, info, mc.heaps,
                   mc.cs,        mc.cache_arena, mc.idents, names};
  check_local_macro_functions_in_range(m, macros.ir_from, macros.ir_to, cGlobalScope, fc);
  expand_group_macros(MacroRangeKind::DefinitionModule, macros.ir_from, macros.ir_to, m,
                      predefSymbolsForTransform(mc.cs.cs_predefined), no_functions, mc.macro_defs,
                      mc.heaps.hp_var_heap, mc.heaps.hp_expression_heap, mc.cs.cs_symbol_table, mc.cs.cs_error,
                      mc.idents, mc.cache_arena);
}

// The predefined symbols module m defines, under the position of its file.
void register_predefined_symbols_in_module(int32_t m, ModuleCheck& mc) {
  const Ident& name = at(mc.modules, m).ovd_name;
  // See Note [The file of an error-context position].
  const std::string file = name.id_name.str() + std::string(ovd_extension);
  push_error_admin(IdentPos{name, 1, PositionFile(file)}, mc.cs);
  register_predefined_symbols_of_module(m, mc.cs.cs_predefined, mc.cs.cs_symbol_table, mc.idents, mc.cs.cs_error);
  popErrorAdmin(mc.cs);
}

// The member functions and specialisations of a definition module's
// instances, and the functions of its generic cases, after its functions;
// own_specials is what the check of its function types left.
void make_ovd_instance_functions(int32_t m, OwnSpecials own_specials, ModuleCheck& mc) {
  determine_types_of_ovd_instances(m, std::move(own_specials), mc.modules, mc.cs.cs_predefined, mc.heaps,
                                   mc.cs.cs_error, mc.cache_arena);
}

// Note [The declarations a module imports]
// Before a module's definitions are checked, what its imports make visible
// is entered at level 0, after the module's own declarations: first the
// declarations each explicit import was solved to, under the position of
// that import, then the imports of whole modules (add_imported_declarations).
// The module itself counts as visited, so a cycle of whole-module imports
// brings nothing of its own back, and its own declarations met again through
// the explicit imports of other modules are no clash. The declarations
// entered, in the order entered, become the module's dcls_import, through
// which later components see what it imports; they leave the symbol table
// with the module's own declarations. Every module sees the predefined
// module as if it imported it whole, last: its types and constructors (lists,
// tuples, arrays) are written with their own syntax and are never imported
// by name, yet a type that an explicitly imported declaration uses is tested
// by name. Its declarations are kept apart, out of dcls_import, since every
// module sees them anyway.

// Note [A module's own declarations met through an import cycle]
// When a module imports B and B's definition module imports the module's
// own definition module back, what B makes visible holds the module's own
// declarations (its types, record fields, classes and instances) as
// imported ones. They are never entered: the module's own definition module
// counts as visited, so an import of it is skipped, and a declaration of it
// that another module passes on is refused without a message. A definition
// module enters its own definitions before its imports, so every such
// declaration meets its own definition and is refused as a clash with the
// module itself would be. An implementation module enters its imports
// before its definitions, so that its definitions shadow what it imports;
// there the declaration meets nothing yet, and without the refusal the
// module's own records would have their fields twice (every selection
// ambiguous) and its own instances would reach the instance trees twice,
// once through the imported declarations (every one "overlapping").

// The declarations entered for a module's imports, and those of the
// predefined module.
struct EnteredImports {
  std::vector<Declaration> ei_imported;
  std::vector<Declaration> ei_predefined;
};

// The imports of module m entered; own is the definition module whose
// declarations are m's own (m itself for a definition module; see Note [A
// module's own declarations met through an import cycle]).
EnteredImports enter_solved_imports(int32_t m, int32_t own, const SolvedImports& solved,
                                    const BitVector& in_component,
                                    const IntKeyHashtable<SolvedImports>& solved_table, ModuleCheck& mc) {
  std::vector<Declaration> entered;
  for (const auto& [declarations, pos] : solved.si_declarations)
    add_declarations_at_position(declarations, pos, mc.import_id, own, entered, mc.cs);
  BitVector visited = bitvectCreate(count(mc.modules) + 1);
  bitvectSet(m, visited);
  bitvectSet(own, visited);
  ImportEntering state{visited, in_component, solved_table, mc.modules, own, entered};
  add_imported_declarations(solved.si_whole_modules, mc.import_id, state, mc.cs);
  std::vector<Declaration> predefined_entered;
  const int32_t predefined = mc.cs.cs_predefined[PD_PredefinedModule].pds_def;
  if (predefined >= 0 && predefined < count(mc.modules)) {
    ImportEntering predefined_state{visited, in_component, solved_table, mc.modules, own, predefined_entered};
    add_module_declarations(predefined, predefined_state, mc.cs);
  }
  return EnteredImports{std::move(entered), std::move(predefined_entered)};
}

// The check of one definition module whose name is closed already: its
// declarations go into the symbol table, its definitions are checked, and
// the checked module is stored back. What the check of its function types
// left is handed to the check of its instances' member functions.
OwnSpecials check_ovd_module_definitions(int32_t m, const BitVector& in_component,
                                         const IntKeyHashtable<SolvedImports>& solved_table,
                                         DeclarationSharing& sharing, ModuleCheck& mc) {
  CheckState& cs = mc.cs;
  // Read in place: the module's own declarations stay as they are until it
  // is stored back, and the list of modules does not grow during the check.
  const std::vector<Declaration>& declared = at(mc.modules, m).ovd_declared.dcls_local;
  addGlobalDefinitionsToSymbolTable(declared, cs);
  cs.cs_x.csx_needed_modules = 0;
  const SolvedImports& solved = ikhSearch_(m, solved_table);
  EnteredImports entered = enter_solved_imports(m, m, solved, in_component, solved_table, mc);
  std::vector<Declaration>& imported = entered.ei_imported;

  CommonDefs common = at(mc.modules, m).ovd_common;
  DictionaryInfo dictionaries = check_type_level_definitions(m, No, common, mc.modules, mc.heaps, cs, mc.cache_arena);
  auto restore = [&] {
    restore_symbol_table_entries(declared, cGlobalScope, cs.cs_symbol_table);
    remove_declaration_arrays_from_symbol_table(imported, entered.ei_predefined, cs.cs_symbol_table);
  };
  if (!cs.cs_error.ea_ok) {
    restore();
    return OwnSpecials{};
  }
  // The specialised functions of the module's own functions are numbered
  // after its declared functions and its instances' member functions.
  const int32_t first_special = count(at(mc.modules, m).ovd_functions) +
                                count_instance_members(common.com_instance_defs, common.com_class_defs, mc.modules, m);
  SpecialCounter counter{first_special};
  std::vector<FunType> special_types;
  std::vector<FunType> fun_types =
      check_ovd_function_types(m, at(mc.modules, m).ovd_functions, counter, special_types, common, mc.modules,
                               mc.heaps, cs, mc.cache_arena);
  check_ovd_macros(m, at(mc.modules, m).ovd_macros, common, mc);
  const Ident name = at(mc.modules, m).ovd_name;
  check_required_modules(name, ovd_extension, cs, mc.idents);
  register_predefined_symbols_in_module(m, mc);
  // See Note [Completeness of explicit imports] for the main module index.
  check_explicit_import_completeness(mc.modules, solved.si_declarations, {}, mc.macro_defs, mc.heaps.hp_expression_heap,
                                     -1, mc.import_id, cs);
  restore();

  OvdModule& module = at(mc.modules, m);
  module.ovd_functions = std::move(fun_types);
  module.ovd_common = std::move(common);
  module.ovd_dictionary_info = dictionaries;
  // See Note [Imported declarations shared among modules].
  module.ovd_declared.dcls_import = sharing.share(imported);
  return OwnSpecials{std::move(special_types), counter.next, first_special};
}

// Closes module m: from now on its name stands for a checked module.
void close_ovd_module(int32_t m, ModuleCheck& mc) {
  const Ident& name = at(mc.modules, m).ovd_name;
  const SymbolTableEntry& e = entry_of(name, mc.cs.cs_symbol_table);
  if (!holds<STE_Module>(e.ste_kind)) internal_error("check, close_ovd_module: module not open");
  mc.cs.cs_symbol_table.writePtr(name.id_info,
                                 SymbolTableEntry{STE_ClosedModule{}, e.ste_index, e.ste_def_level, e.ste_previous});
}

// A module's definitions made into its arrays, the class dictionaries
// numbered after its types.
void make_component_common_defs(int32_t m, ModuleCheck& mc) {
  const SymbolTableEntry& e = entry_of(at(mc.modules, m).ovd_name, mc.cs.cs_symbol_table);
  const auto* open = std::get_if<STE_Module>(&e.ste_kind);
  if (open == nullptr) internal_error("check, make_component_common_defs: module not open");
  CommonDefs common = make_common_defs(open->module->mod_defs);
  number_class_dictionaries(0, count(common.com_type_defs), common.com_class_defs);
  at(mc.modules, m).ovd_common = std::move(common);
}

// The modules of the component and every module they depend on.
Numbers collect_component_dependencies(const std::vector<std::vector<ImportTriple>>& triples, Numbers set,
                                       const std::vector<OvdModule>& modules) {
  for (const std::vector<ImportTriple>& list : triples)
    for (const ImportTriple& t : list) {
      if (in_number_set(t.it_module, set)) continue;
      set = addNr(t.it_module, numberSetUnion(std::move(set), at(modules, t.it_module).ovd_number_set));
    }
  return set;
}

// Note [Declaring modules of explicitly imported symbols]
// A symbol that a module imports explicitly from a module outside its own
// component is found through that module's entry in the symbol's table of
// declaring modules (see search_declaring_module). The entries are made when
// the imported module's component is done, or, for a module checked by an
// earlier compilation, when its component comes up: the symbols that the
// components importing the module import explicitly and that the module
// declares are marked (Note [Marking only what a module declares]), and the
// module's declarations record the module for the marked ones, its own
// declarations with all their belonging symbols and those it imports with
// the belonging symbols that come with them. Inside a component the search
// follows the imports themselves; a component of several modules records its
// modules' own declarations before its imports are solved.

// Per module, the components of the modules that import it, other than its
// own.
using ImportingComponents = std::vector<std::vector<int32_t>>;

// Identifier cells as keys, compared by cell alone.
struct SameCell {
  bool operator()(SymbolPtr a, SymbolPtr b) const { return a.sameCell(b); }
};
using NumbersByIdent = std::unordered_map<SymbolPtr, std::vector<int32_t>, std::hash<SymbolPtr>, SameCell>;

// What the checks of the components share: the explicitly imported symbols
// of every component, and per module the components importing it.
struct ExplicitImports {
  ExplicitImportArray& infos;
  const ImportingComponents& importers;
  // Per component, per identifier, the numbers of its symbols; made when
  // first needed. See Note [Marking only what a module declares].
  std::vector<NumbersByIdent> numbers_by_ident{};
  std::vector<bool> numbers_made{};
};

// Note [Marking only what a module declares]
// A finished module tells the components importing it what it declares by
// the marks of their explicitly imported symbols. Marking every symbol of
// every importing component for each module would cost the symbols of a
// component times the modules it imports; only the identifiers the module
// declares can take a declaring module, so only their symbols are marked,
// in the order of their numbers as a full marking would. A belonging symbol
// is then told exported by its own marks alone, also when its identifier
// happens to be explicitly imported as something else.

// Calls f with every declaration a module shows its importers: its own,
// then those it imports.
template <class F>
void for_each_exported_declaration(const Declarations& d, F f) {
  for (const Declaration& decl : d.dcls_local_for_import) f(decl);
  for (const Declaration& decl : d.dcls_import) f(decl);
}

// The numbers of component k's symbols whose identifiers the declarations
// name, ascending.
std::vector<int32_t> symbols_declared(int32_t k, const Declarations& declarations, ExplicitImports& ex) {
  if (ex.numbers_by_ident.empty()) {
    ex.numbers_by_ident.resize(ex.infos.size());
    ex.numbers_made.assign(ex.infos.size(), false);
  }
  auto& by_ident = at(ex.numbers_by_ident, k);
  if (!ex.numbers_made[static_cast<size_t>(k)]) {
    ex.numbers_made[static_cast<size_t>(k)] = true;
    const std::vector<ExplImpInfo>& row = at(ex.infos, k);
    for (int32_t i = 0; i < count(row); ++i) by_ident[get_eei_ident(at(row, i)).id_info].push_back(i);
  }
  std::vector<int32_t> numbers;
  for_each_exported_declaration(declarations, [&](const Declaration& d) {
    const auto found = by_ident.find(d.decl_ident.id_info);
    if (found != by_ident.end()) numbers.insert(numbers.end(), found->second.begin(), found->second.end());
  });
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// Marks the symbols of every component importing module m that m declares
// (see Note [Marking only what a module declares]); the newly marked
// identifiers, per component.
std::vector<std::vector<Ident>> mark_symbols_of_importers(int32_t m, ExplicitImports& ex, ModuleCheck& mc) {
  std::vector<std::vector<Ident>> marked;
  const Declarations& d = at(mc.modules, m).ovd_declared;
  for (int32_t k : at(ex.importers, m))
    marked.push_back(mark_explicit_import_symbols(k, symbols_declared(k, d, ex), ex.infos, mc.cs.cs_symbol_table));
  return marked;
}

// A module checked before: the explicitly imported symbols of its
// importers learn what it declares and imports, with the belonging symbols
// it exports.
void check_closed_ovd_module(int32_t m, ExplicitImports& ex, ModuleCheck& mc) {
  if (at(ex.importers, m).empty()) return;
  SymbolTable& symbols = mc.cs.cs_symbol_table;
  const std::vector<std::vector<Ident>> marked = mark_symbols_of_importers(m, ex, mc);
  const Declarations& d = at(mc.modules, m).ovd_declared;
  std::vector<BelongingSymbols> owners;
  for_each_exported_declaration(d, [&](const Declaration& decl) {
    if (holds<STE_ExplImpComponentNrs>(entry_of(decl.decl_ident, symbols).ste_kind)) {
      owners.push_back(belonging_symbols_of_declaration(decl, mc.modules));
      mark_belonging_symbols_for_export(owners.back(), symbols);
    }
  });
  mark_exported_belonging_symbols(d.dcls_local_for_import, symbols);
  mark_exported_belonging_symbols_of(d.dcls_import, symbols);
  record_explicit_import_declarations(d.dcls_local_for_import, 0, m, mc.modules, ex.infos, symbols);
  record_explicit_import_declarations(d.dcls_import, m, mc.modules, ex.infos, symbols);
  restore_previous_entries(marked, symbols);
  for (const BelongingSymbols& owner : owners) unmark_belonging_symbols_for_export(owner, symbols);
}

// The modules of a component of several modules declare their own symbols
// to the component's explicit imports.
void prepare_ovd_component(int32_t c, const std::vector<int32_t>& component, ExplicitImports& ex, ModuleCheck& mc) {
  SymbolTable& symbols = mc.cs.cs_symbol_table;
  const std::vector<Ident> marked = mark_explicit_import_symbols(c, ex.infos, symbols);
  for (int32_t m : component)
    note_declaring_module(0, m, at(mc.modules, m).ovd_declared.dcls_local_for_import, mc.modules, ex.infos, symbols);
  restore_previous_entries(marked, symbols);
}

// A module whose component is done: the explicitly imported symbols of its
// importers learn what it declares and imports, as for a module checked
// before. Its imported declarations have left the symbol table by now, so
// the belonging symbols it exports are told by their marks alone (a type
// imported with some of its constructors exports only those).
void complete_ovd_module(int32_t m, ExplicitImports& ex, ModuleCheck& mc) { check_closed_ovd_module(m, ex, mc); }

// Component c: see Note [Declaring modules of explicitly imported symbols]
// for what it learns of the components it imports and leaves for those
// that import it.
void check_ovd_component(int32_t c, const std::vector<int32_t>& component,
                         const std::vector<std::vector<ImportTriple>>& triples, ExplicitImports& ex, ModuleCheck& mc) {
  CheckState& cs = mc.cs;
  if (!cs.cs_error.ea_ok) return;
  const int32_t first = component.front();
  const int32_t n = count(mc.modules);
  if (first == n) return;
  const SymbolTableEntry& e = entry_of(at(mc.modules, first).ovd_name, cs.cs_symbol_table);
  if (holds<STE_ClosedModule>(e.ste_kind)) {
    for (int32_t m : component) check_closed_ovd_module(m, ex, mc);
    return;
  }
  if (!holds<STE_Module>(e.ste_kind)) internal_error("check, check_ovd_component: module of another kind");
  check_self_imports(triples, component, mc.import_id, cs.cs_error);
  if (!cs.cs_error.ea_ok) return;
  if (component.size() > 1) prepare_ovd_component(c, component, ex, mc);

  Numbers numbers;
  BitVector in_component = bitvectCreate(n + 1);
  for (int32_t m : component) {
    numbers = addNr(m, std::move(numbers));
    bitvectSet(m, in_component);
  }
  numbers = collect_component_dependencies(triples, std::move(numbers), mc.modules);
  for (int32_t m : component) at(mc.modules, m).ovd_number_set = numbers;

  ModuleImportTable imports;
  fold_st2([&](int32_t m, const std::vector<ImportTriple>& t) { ikh_insert(false, m, t, imports); }, component,
           triples);
  BitVector visited = bitvectCreate(n + 1);
  ImportSolving solving{in_component, imports, mc.modules, visited, at(ex.infos, c), mc.import_id};
  std::vector<SolvedImports> solved;
  solved.reserve(component.size());
  for (int32_t m : component) solved.push_back(solve_explicit_imports(m, solving, cs));
  if (!cs.cs_error.ea_ok) return;

  for (int32_t m : component) make_component_common_defs(m, mc);
  IntKeyHashtable<SolvedImports> solved_table;
  fold_st2([&](int32_t m, const SolvedImports& s) { ikh_insert(false, m, s, solved_table); }, component, solved);
  fold_st2([&](int32_t m, const SolvedImports&) { close_ovd_module(m, mc); }, component, solved);
  std::vector<OwnSpecials> own_specials;
  DeclarationSharing sharing;
  for (int32_t m : component)
    own_specials.push_back(check_ovd_module_definitions(m, in_component, solved_table, sharing, mc));
  if (!cs.cs_error.ea_ok) return;
  fold_st2([&](int32_t m, const SolvedImports&) { complete_ovd_module(m, ex, mc); }, component, solved);
  // The member functions of the modules' instances, the component's last
  // module first, as the other pairwise steps go.
  for (size_t i = component.size(); i-- > 0;) make_ovd_instance_functions(component[i], std::move(own_specials[i]), mc);
}

// What the check of the definition modules leaves for the implementation
// module's imports: the explicitly imported symbols of every component, the
// number of the implementation module's own component, and its imports with
// their items numbered in that component.
struct OvdModulesChecked {
  ExplicitImportArray infos;
  int32_t main_component = -1;
  std::vector<ImportTriple> main_triples;
};

// The definition modules, component by component of their import graph
// (node n is the implementation module, whose imports are main_imports),
// imported components first.
OvdModulesChecked check_ovd_modules(const std::vector<Import>& main_imports, ModuleCheck& mc) {
  const int32_t n = count(mc.modules);
  std::vector<std::vector<int32_t>> dependencies(static_cast<size_t>(n) + 1);
  BitVector visited = bitvectCreate(n + 1);
  for (int32_t i = 0; i < n; ++i) {
    const SymbolTableEntry& e = entry_of(at(mc.modules, i).ovd_name, mc.cs.cs_symbol_table);
    if (const auto* open = std::get_if<STE_Module>(&e.ste_kind)) {
      at(dependencies, i) = collect_imported_modules(open->module->mod_imports, visited, mc.cs.cs_symbol_table);
      bitvectResetAll(visited);
    } else if (!holds<STE_ClosedModule>(e.ste_kind)) {
      internal_error("check, check_ovd_modules: module of another kind");
    }
  }
  at(dependencies, n) = collect_imported_modules(main_imports, visited, mc.cs.cs_symbol_table);

  const DAG graph{n + 1, [&](int32_t i) { return at(dependencies, i); }};
  std::vector<std::vector<int32_t>> components = group_dag(graph, {mc.cs.cs_x.csx_main_ovd_index(), n});
  // Component c is the c-th of the grouping's list; its symbols are numbered
  // from 0, and each numbered identifier gets its entry back before the next
  // component is numbered.
  OvdModulesChecked out;
  std::vector<std::vector<std::vector<ImportTriple>>> triples;
  std::vector<std::vector<Ident>> symbols;
  triples.reserve(components.size());
  symbols.reserve(components.size());
  for (size_t c = 0; c < components.size(); ++c) {
    ComponentImports imports = number_component_imports(components[c], main_imports, mc.modules,
                                                        mc.cs.cs_symbol_table);
    restore_previous_entries(imports.ci_numbering.in_symbols, mc.cs.cs_symbol_table);
    for (size_t k = 0; k < components[c].size(); ++k)
      if (components[c][k] == n) {
        out.main_component = static_cast<int32_t>(c);
        out.main_triples = imports.ci_triples[k];
      }
    triples.push_back(std::move(imports.ci_triples));
    symbols.push_back(std::move(imports.ci_numbering.in_symbols));
  }
  out.infos = new_explicit_import_array(symbols);
  const std::vector<int32_t> component_of = new_component_table(n + 1, components);
  const std::vector<std::vector<int32_t>> predecessors = predecessor_lists(graph);
  const DAG importing{n + 1, [&](int32_t i) { return at(predecessors, i); }};
  const ImportingComponents importers = successor_components(importing, component_of, count(components));
  ExplicitImports ex{out.infos, importers, {}, {}};
  // A component comes after the components it imports.
  for (size_t c = components.size(); c-- > 0;)
    check_ovd_component(static_cast<int32_t>(c), components[c], triples[c], ex, mc);
  return out;
}

// The explicit imports of the implementation module (number n), solved
// after every definition module it imports: they are found through the
// entries of the imported modules alone, since the module is a component of
// its own.
SolvedImports solve_ovi_imports(OvdModulesChecked& checked, ModuleCheck& mc) {
  const int32_t n = count(mc.modules);
  const BitVector in_component = bitvectCreate(n + 1);
  BitVector visited = bitvectCreate(n + 1);
  ModuleImportTable imports;
  ikh_insert(false, n, checked.main_triples, imports);
  ImportSolving solving{in_component, imports, mc.modules, visited, at(checked.infos, checked.main_component),
                        mc.import_id};
  return solve_explicit_imports(n, solving, mc.cs);
}

// The predefined module, checked on its own: it imports nothing and nothing
// imports it.
void check_predefined_module(int32_t m, ModuleCheck& mc) {
  make_component_common_defs(m, mc);
  close_ovd_module(m, mc);
  BitVector in_component = bitvectCreate(count(mc.modules) + 1);
  bitvectSet(m, in_component);
  IntKeyHashtable<SolvedImports> solved;
  ikh_insert(false, m, SolvedImports{}, solved);
  DeclarationSharing sharing;
  check_ovd_module_definitions(m, in_component, solved, sharing, mc);
}

// The number set of the modules the implementation module uses.
Numbers collect_used_module_numbers(const std::vector<ImportTriple>& main_imports, int32_t main_ovd,
                                    const ModuleCheck& mc) {
  Numbers used = addNr(main_ovd, at(mc.modules, main_ovd).ovd_number_set);
  const int32_t predefined = mc.cs.cs_predefined[PD_PredefinedModule].pds_def;
  if (predefined >= 0 && predefined < count(mc.modules)) used = addNr(predefined, std::move(used));
  for (const ImportTriple& t : main_imports)
    used = addNr(t.it_module, numberSetUnion(std::move(used), at(mc.modules, t.it_module).ovd_number_set));
  return used;
}

// The function ranges of the implementation module: its global functions,
// the member functions of its instances, the functions of its generic cases
// and its macros, and how far its local functions moved when it was
// renumbered.
struct FunctionRanges {
  std::vector<IndexRange> fr_global;
  std::vector<IndexRange> fr_instances;
  std::vector<IndexRange> fr_gencases;
  IndexRange fr_macros;
  int32_t fr_local_functions_index_offset = 0;
};

// Every function of the implementation module: the macros (then expanded,
// so that the patterns of the functions after them unfold the simple
// ones), the global functions, the Start rule, the functions of the generic
// cases and those of the instances.
void check_ovi_functions(const Ident& name, ModuleKind kind, const FunctionRanges& ranges, int32_t main_ovd,
                         std::vector<FunDef>& fun_defs, CommonDefs& common, ModuleCheck& mc,
                         Arena* parsed_bodies) {
  ExpressionInfo info = expression_info(common, mc.modules, true, mc.macro_defs);
  const GeneratedNames names(mc.module_arena);
  FunctionCheck fc{fun_defs, mc.macro_defs,    common,    mc.modules, info, mc.heaps,
                   mc.cs,    mc.module_arena, mc.idents, names};
  const int32_t offset = ranges.fr_local_functions_index_offset;
  check_local_functions_in_range(ranges.fr_macros.ir_from, ranges.fr_macros.ir_to, cGlobalScope, main_ovd, offset, fc);
  info.ef_is_macro_fun = false;
  expand_group_macros(MacroRangeKind::ImplementationModule, ranges.fr_macros.ir_from, ranges.fr_macros.ir_to,
                      main_ovd, predefSymbolsForTransform(mc.cs.cs_predefined), fun_defs, mc.macro_defs,
                      mc.heaps.hp_var_heap, mc.heaps.hp_expression_heap, mc.cs.cs_symbol_table, mc.cs.cs_error,
                      mc.idents, mc.module_arena);
  // The macros are checked in the module's arena: they belong to no group,
  // so case conversion, which copies out of the bodies' arena what it
  // keeps, passes them over. The functions are checked in the parts of the
  // bodies' arena, when it has them (see Note [The checked bodies in parts
  // that go one by one] in core/arena_parts.h).
  fc.fc_parts = mc.body_parts;
  if (fc.fc_parts != nullptr) fc.fc_parts->reserve(fun_defs.size());
  // See Note [The parsed bodies going while they are checked] in
  // check_functions.cpp.
  std::optional<ParsedChunksGoing> going;
  if (parsed_bodies != nullptr) fc.fc_parsed_going = &going.emplace(*parsed_bodies, fun_defs, ranges.fr_global);
  check_functions_in_ranges(ranges.fr_global, main_ovd, offset, fc);
  fc.fc_parsed_going = nullptr;
  check_start_rule(name, kind, ranges.fr_global, main_ovd, mc.idents, mc.cs);
  check_functions_in_ranges(ranges.fr_gencases, main_ovd, offset, fc);
  check_functions_in_ranges(ranges.fr_instances, main_ovd, offset, fc);
}

// The new places of a range of functions: the runs of consecutive numbers
// they take, in increasing order.
void add_to_runs(int32_t place, std::vector<IndexRange>& runs) {
  if (!runs.empty() && runs.back().ir_to == place)
    ++runs.back().ir_to;
  else
    runs.push_back(IndexRange{place, place + 1});
}

// The places are counted in a table over the numbers they span, which is
// read in increasing order, rather than listed and sorted: a range is
// thousands of functions, their places are a part of the function numbers,
// and a sort of them was most of the renumbering of the ranges.
std::vector<IndexRange> renumbered_ranges(IndexRange range, const std::vector<int32_t>& row) {
  std::vector<IndexRange> runs;
  if (range.ir_from >= range.ir_to) return runs;
  int32_t low = at(row, range.ir_from);
  int32_t high = low;
  for (int32_t i = range.ir_from + 1; i < range.ir_to; ++i) {
    low = std::min(low, at(row, i));
    high = std::max(high, at(row, i));
  }
  std::vector<uint32_t> counts(static_cast<size_t>(int64_t{high} - low) + 1, 0);
  for (int32_t i = range.ir_from; i < range.ir_to; ++i) ++counts[static_cast<size_t>(at(row, i) - low)];
  for (size_t k = 0; k < counts.size(); ++k)
    for (uint32_t c = counts[k]; c > 0; --c) add_to_runs(low + static_cast<int32_t>(k), runs);
  return runs;
}

// The number of definitions per kind as the arrays hold them, the functions
// counted by the function array.
std::array<int32_t, kNrOfDefinitionKinds> definition_counts(const CommonDefs& common, int32_t nr_of_functions) {
  std::array<int32_t, kNrOfDefinitionKinds> sizes{};
  sizes[cTypeDefs] = count(common.com_type_defs);
  sizes[cConstructors] = count(common.com_cons_defs);
  sizes[cSelectors] = count(common.com_selector_defs);
  sizes[cClasses] = count(common.com_class_defs);
  sizes[cMembers] = count(common.com_member_defs);
  sizes[cGenerics] = count(common.com_generic_defs);
  sizes[cGenericCases] = count(common.com_gencase_defs);
  sizes[cInstances] = count(common.com_instance_defs);
  sizes[cFunTypes] = nr_of_functions;
  return sizes;
}

// Note [The function row of the renumbering]
// The definition module numbers its functions: the declared ones, the
// member functions of its instances, its specialised functions and a
// function per generic case (Note [The function numbers of a definition
// module]). The completed function row names, per definition-module
// function, the implementation-module function that takes its number: the
// declared functions through the conversion table, the member functions
// through the members of the corresponding instances, the specialised
// functions through the placeholders reserved for them after the module's
// functions, and the functions of the generic cases through the
// corresponding cases. A place the row cannot fill (an instance or case
// without a counterpart, members of another number) has been reported, and
// the module is not renumbered then.
std::vector<int32_t> completed_function_row(const OvdModule& own, const ConversionTable& conversions,
                                            const CommonDefs& common, int32_t nr_of_functions,
                                            ErrorAdmin& error) {
  std::vector<int32_t> row(own.ovd_functions.size(), -1);
  const std::vector<int32_t>& declared = at(conversions, cFunTypes);
  copy_int_array_range(declared, row, 0, std::min(count(declared), count(row)) - 1);
  const IndexRange specials = own.ovd_specials;
  fill_consecutive_indices(row, nr_of_functions - specials.ir_from, specials.ir_from, specials.ir_to - 1);
  check_instance_member_counts(
      0, own.ovd_common.com_instance_defs, at(conversions, cInstances), common.com_instance_defs,
      [&](const ClassInstance& d, const ClassInstance& o) { pair_member_indices(d.ins_members, o.ins_members, 0, row); },
      error);
  const std::vector<int32_t>& cases = at(conversions, cGenericCases);
  for (int32_t j = 0; j < count(cases) && j < count(own.ovd_common.com_gencase_defs); ++j) {
    const int32_t k = at(cases, j);
    if (k < 0 || k >= count(common.com_gencase_defs)) continue;
    const auto* d = std::get_if<GCB_FunIndex>(&at(own.ovd_common.com_gencase_defs, j).gc_body);
    const auto* o = std::get_if<GCB_FunIndex>(&at(common.com_gencase_defs, k).gc_body);
    if (d != nullptr && o != nullptr && d->index >= 0 && d->index < count(row)) at(row, d->index) = o->index;
  }
  return row;
}

// The conversion table in the new numbering: each definition-module
// definition is paired with the definition that now stands at its place, a
// macro with its function's new number.
ConversionTable renumbered_conversions(const ConversionTable& conversions, const IndexTable& table) {
  ConversionTable out = conversions;
  for (int32_t k = 0; k < count(out); ++k) {
    const std::vector<int32_t>& row = at(table, std::min(k, cFunTypes));
    for (int32_t& i : at(out, k))
      if (i >= 0 && i < count(row)) i = at(row, i);
  }
  return out;
}

// Note [Renumbering the implementation module]
// A module with a definition module is renumbered, after it has been
// combined with that module, so that every definition the definition module
// declares stands at the definition module's index: other modules refer to
// it by that number. The function ranges then become runs of new numbers,
// the local functions and macros (which follow the global functions and
// are never declared) move up together by one offset, the declarations and
// the definitions' references among themselves take the new numbers, and
// the conversion table stored with the definition module pairs each
// definition with the one at its own index. A program module keeps its
// numbers. The member counts of corresponding instances are checked here;
// after an error the placeholders of the specialised functions are
// reserved and nothing moves.
struct Renumbering {
  bool ok = true;
  FunctionRanges ranges;
};

Renumbering renumber_ovi_module(ModuleKind kind, const FunctionRanges& old, const Optional<ConversionTable>& conversions,
                                std::vector<FunDef>& fun_defs, std::vector<Declaration>& declarations,
                                CommonDefs& common, ModuleCheck& mc) {
  Renumbering out{true, old};
  const int32_t main_ovd = mc.cs.cs_x.csx_main_ovd_index();
  OvdModule& own = at(mc.modules, main_ovd);
  const int32_t n = count(fun_defs);
  Optional<IndexTable> table =
      build_ovi_to_ovd_index_table(kind, definition_counts(common, n), conversions, own, n);
  if (!table) return out;
  std::vector<int32_t> row = completed_function_row(own, *conversions, common, n, mc.cs.cs_error);
  fun_defs = reserve_functions_for_specials(kind, own, std::move(fun_defs));
  out.ok = mc.cs.cs_error.ea_ok && std::find(row.begin(), row.end(), -1) == row.end();
  if (!out.ok) return out;
  table = recompute_ovi_to_ovd_index_table_for_functions(std::move(table), Yes(std::move(row)), count(fun_defs));
  reorder_ovi_definitions_by_index_table(table, own, declarations, common, fun_defs, mc.module_arena);
  renumber_instance_member_functions(table, common.com_instance_defs);
  renumber_generic_case_functions(table, common.com_gencase_defs);

  const std::vector<int32_t>& functions = at(*table, cFunTypes);
  auto runs = [&](const std::vector<IndexRange>& ranges) {
    std::vector<IndexRange> all;
    for (const IndexRange& r : ranges)
      for (const IndexRange& run : renumbered_ranges(r, functions)) all.push_back(run);
    return all;
  };
  out.ranges.fr_global = runs(old.fr_global);
  out.ranges.fr_instances = runs(old.fr_instances);
  out.ranges.fr_gencases = runs(old.fr_gencases);
  // See Note [Renumbering the implementation module]: the functions after
  // the global ones, up to the instances' members, move together.
  const int32_t first_local = old.fr_global.empty() ? 0 : old.fr_global.back().ir_to;
  const int32_t end_local = old.fr_instances.empty() ? first_local : old.fr_instances.front().ir_from;
  out.ranges.fr_local_functions_index_offset =
      first_local < end_local ? at(functions, first_local) - first_local : 0;
  const IndexRange macros = old.fr_macros;
  if (macros.ir_from < macros.ir_to) {
    const int32_t from = at(functions, macros.ir_from);
    out.ranges.fr_macros = IndexRange{from, from + macros.ir_to - macros.ir_from};
  }
  own.ovd_conversions = renumbered_conversions(*conversions, *table);
  return out;
}

// The combination of the module with its own definition module completed
// by its renumbering; false stops the check.
Renumbering combine_main_ovd_module(ModuleKind kind, const FunctionRanges& ranges,
                                    const Optional<ConversionTable>& conversions, std::vector<FunDef>& fun_defs,
                                    std::vector<Declaration>& declarations, CommonDefs& common, ModuleCheck& mc) {
  Renumbering r = renumber_ovi_module(kind, ranges, conversions, fun_defs, declarations, common, mc);
  r.ok = r.ok && mc.cs.cs_error.ea_ok;
  return r;
}

// Note [The ranges the module's grouping starts from]
// Every function of the module is grouped and transformed while the module
// is checked: the global functions, the members of its instances, the
// functions of its generic cases, its specialised functions, and then the
// local function declarations, so that a local function no other function
// calls is transformed all the same (the grouping passes over those it has
// reached already). The module's macros and their local functions are left
// out: they take part only where a function applies them, and a macro's
// local function means nothing without the macro around it.
std::vector<IndexRange> grouping_ranges(const FunctionRanges& ranges, IndexRange specials, int32_t nr_of_functions,
                                        const std::vector<FunDef>& fun_defs) {
  std::vector<IndexRange> out = ranges.fr_global;
  out.insert(out.end(), ranges.fr_instances.begin(), ranges.fr_instances.end());
  out.insert(out.end(), ranges.fr_gencases.begin(), ranges.fr_gencases.end());
  out.push_back(specials);
  const int32_t end = std::min(nr_of_functions, count(fun_defs));
  std::vector<bool> given(static_cast<size_t>(std::max(end, 0)), false);
  for (const IndexRange& r : out)
    for (int32_t i = std::max(r.ir_from, 0); i < std::min(r.ir_to, end); ++i) given[static_cast<size_t>(i)] = true;
  const size_t first_local_range = out.size();
  for (int32_t i = 0; i < end; ++i) {
    const FunDef& f = at(fun_defs, i);
    const bool local_function = !given[static_cast<size_t>(i)] && !is_macro(f.fun_kind) &&
                                (f.fun_info.fi_properties() & kFunIsMacroFun) == 0 &&
                                std::holds_alternative<CheckedBody>(f.fun_body);
    if (!local_function) continue;
    if (out.size() > first_local_range && out.back().ir_to == i)
      ++out.back().ir_to;
    else
      out.push_back(IndexRange{i, i + 1});
  }
  return out;
}

// When the module is the one that defines the class Array, the member
// functions of its strict and unboxed array instances get their element
// strictness, the members known by the offsets of its definition module.
void map_array_class_members(int32_t m, CommonDefs& common, std::vector<FunDef>& fun_defs, ModuleCheck& mc) {
  const PredefinedSymbols& p = mc.cs.cs_predefined;
  if (m != p[PD_SystemArray].pds_def) return;
  const std::vector<int32_t> map = new_index_map(p, at(mc.modules, m).ovd_common.com_member_defs);
  add_strictness_to_ovi_array_instances(IndexRange{0, count(common.com_instance_defs)}, m, p[PD_ArrayClass].pds_def,
                                        common.com_instance_defs, map, p, fun_defs, mc.module_arena);
}

// Restores the names of all modules (see Note [Names of modules during a
// check]).
void restore_module_names(const std::vector<OvdModule>& modules, SymbolTable& symbols) {
  for (const OvdModule& m : modules) restore_entry_of_level(m.ovd_name, cGlobalScope, symbols);
}

}  // namespace

CheckModuleResult check_module(CheckContext context) {
  ScanModuleResult& scanned = context.scanned;
  std::vector<OvdModule>& cached_modules = context.cached_modules;
  CheckArray& check_array = context.check_array;
  PredefinedSymbols& predef_symbols = context.predef_symbols;
  const PredefinedIdents& predefined_idents = context.predefined_idents;
  SymbolHeap& symbol_heap = context.symbol_heap;
  Heaps& heaps = context.heaps;
  ErrorAdmin& error = context.error;
  Arena& module_arena = context.module_arena;
  Arena& cache_arena = context.cache_arena;
  CheckModuleResult result;
  ScannedModule& main = scanned.main_module;
  const int32_t cached = count(cached_modules);
  // A fresh cache starts the numbering anew; whatever an earlier
  // compilation found no longer holds.
  if (cached == 0) predef_symbols.fill(PredefinedSymbol{});

  // The function array: the module's functions, its instance members, its
  // generic cases' functions.
  std::vector<FunDef> fun_defs = std::move(scanned.functions);
  const int32_t own_functions = count(fun_defs);
  // Collection left the main module's list room for the members and the
  // generic cases' functions (Note [Function definitions made after the
  // global definitions] in parser/postparse.cpp).
  std::vector<ClassInstance> instances =
      convert_class_instances_onto(std::move(main.mod_defs.def_instances), own_functions, fun_defs);
  const int32_t members = count(fun_defs) - own_functions;
  ConvertedGenericCases gencases =
      convert_generic_instances(std::move(main.mod_defs.def_generic_cases), own_functions + members, module_arena);
  fun_defs.reserve(fun_defs.size() + gencases.functions.size());
  for (FunDef& f : gencases.functions) fun_defs.push_back(std::move(f));
  const int32_t nr_of_functions = count(fun_defs);
  const IndexRange global_range = scanned.main_functions;
  const IndexRange instance_range{own_functions, own_functions + members};
  const IndexRange gencase_range{own_functions + members, nr_of_functions};
  main.mod_defs.def_generic_cases = std::move(gencases.cases);
  ConvertedDefinitions defs = with_instances(std::move(main.mod_defs), std::move(instances));

  // The macros come first, the global functions after them, then the
  // other definitions, as if each range were put in front in turn.
  CommonDeclarations ovi = collect_common_declarations_after(
      function_declarations(defs.def_macro_indices, global_range, fun_defs, common_declaration_count(defs)), defs);

  // The definition modules: the cached ones keep their numbers, the new ones
  // follow (see check.h).
  std::vector<OvdModule> modules = std::move(cached_modules);
  check_array.resize(static_cast<size_t>(cached));
  int32_t main_ovd = scanned.main_ovd_cache_index;
  if (main_ovd < 0) {
    for (int32_t i = 0; i < cached; ++i)
      if (at(modules, i).ovd_name.id_info.sameCell(main.mod_name.id_info)) main_ovd = i;
  }
  std::vector<ScannedModule> new_modules;
  bool main_without_ovd = false;
  if (main_ovd < 0) {
    main_ovd = cached;
    if (!scanned.main_ovd || scanned.main_ovd->mod_kind == MK_None) {
      main_without_ovd = true;
    } else {
      new_modules.push_back(std::move(*scanned.main_ovd));
    }
  }
  int32_t predefined_number = -1;
  if (cached == 0) {
    predefined_number = cached + 1;
    new_modules.push_back(buildPredefinedModule(predefined_idents, cache_arena));
  }
  for (ScannedModule& m : scanned.ovd_modules) new_modules.push_back(std::move(m));

  CheckState cs{symbol_heap, predef_symbols, error, CheckStateX{0, main_ovd}};
  ModuleCheck mc{cs, predefined_idents, heaps, module_arena, cache_arena, import_ident(module_arena), modules,
                 check_array, context.body_parts};
  for (int32_t i = 0; i < cached; ++i)
    addDefToSymbolTable(cGlobalScope, i, at(modules, i).ovd_name, STE_ClosedModule{}, symbol_heap, error);
  if (main_without_ovd) {
    // A program module has no definition module; its place holds an empty
    // one that counts as checked.
    OvdModule own;
    own.ovd_name = main.mod_name;
    own.ovd_module_kind = MK_NoMainOvd;
    own.ovd_modification_time = scanned.main_ovd ? scanned.main_ovd->mod_modification_time : std::string();
    addDefToSymbolTable(cGlobalScope, main_ovd, own.ovd_name, STE_ClosedModule{}, symbol_heap, error);
    modules.push_back(std::move(own));
    check_array.emplace_back();
  }
  for (ScannedModule& m : new_modules) {
    const int32_t number = count(modules);
    EnteredOvdModule entered = enter_ovd_module(std::move(m), number, cs);
    modules.push_back(new_ovd_module(entered.module, entered.sizes, std::move(entered.declarations), number));
    check_array.push_back(entered.module.mod_defs.def_macros);
  }
  register_standard_modules(predef_symbols, symbol_heap, predefined_idents, main_ovd);
  result.main_module_index = main_ovd;

  auto stop = [&]() -> CheckModuleResult {
    restore_module_names(modules, symbol_heap);
    result.ok = false;
    return std::move(result);
  };

  // Gate 1: the combination with the module's own definition module.
  MergeResult merged = merge_ovd_definitions_into_ovi(main.mod_kind, modules, ovi.declarations, defs, ovi.sizes, cs);
  if (!error.ea_ok) return stop();

  // Gate 2: the predefined module and the definition modules.
  if (predefined_number >= 0) check_predefined_module(predefined_number, mc);
  OvdModulesChecked ovd_checked = check_ovd_modules(main.mod_imports, mc);
  if (!error.ea_ok) return stop();

  // Gate 3: the module's definitions in their arrays, and its renumbering in
  // the order of its definition module.
  // The definitions' arrays are not read again through defs.
  CommonDefs common = make_common_defs(std::move(defs));
  const FunctionRanges collected_ranges{{global_range}, {instance_range}, {gencase_range}, defs.def_macro_indices, 0};
  const Renumbering renumbered = combine_main_ovd_module(main.mod_kind, collected_ranges, merged.conversions,
                                                         fun_defs, ovi.declarations, common, mc);
  if (!renumbered.ok) return stop();
  const FunctionRanges& ranges = renumbered.ranges;

  // The module's imports and its own definitions.
  const std::vector<ImportTriple>& main_triples = ovd_checked.main_triples;
  OviModule& out = result.ovi_module;
  out.ovi_used_modules = collect_used_module_numbers(main_triples, main_ovd, mc);
  cs.cs_x.csx_needed_modules = 0;
  const int32_t ovi_number = count(modules);
  SolvedImports solved = solve_ovi_imports(ovd_checked, mc);
  redirect_ovd_macro_declarations(main.mod_kind, ranges.fr_macros, at(modules, main_ovd), ovi.declarations);
  // See Note [The declarations a module imports]; the implementation module
  // is a component of its own.
  const BitVector no_component = bitvectCreate(ovi_number + 1);
  const IntKeyHashtable<SolvedImports> no_solved;
  EnteredImports ovi_imports = enter_solved_imports(ovi_number, main_ovd, solved, no_component, no_solved, mc);
  out.ovi_import_array = std::move(ovi_imports.ei_imported);
  check_explicit_import_completeness(modules, solved.si_declarations, fun_defs, check_array, heaps.hp_expression_heap,
                                     main_ovd, mc.import_id, cs);
  addGlobalDefinitionsToSymbolTable(ovi.declarations, cs);

  // See Note [The cached generics forget the implementation module's cases].
  std::vector<GenericInfoBefore> generics_before = generic_infos_of(modules, heaps.hp_generic_heap);
  if (main_ovd < count(modules)) forget_generic_cases(at(modules, main_ovd), heaps.hp_generic_heap);
  check_type_level_definitions(main_ovd, Yes(CopiedDefinitionsInfo{&merged.copied, cached}), common, modules, heaps,
                               cs, module_arena);
  restore_generic_infos(std::move(generics_before), heaps.hp_generic_heap);
  DerivedMemberTypes member_types =
      check_ovi_instances(main_ovd, common, modules, heaps.hp_type_heaps, heaps.hp_var_heap, cs, module_arena);
  // The definition modules, the predefined module and what the cache keeps
  // are checked by now: see Note [The expression cells of the module's
  // functions go before the back end] in driver/frontend.cpp.
  result.own_function_cells = heaps.hp_expression_heap.mark();
  // See Note [The cells of uses made apart] in driver/frontend.cpp.
  heaps.hp_expression_heap.openApart(context.uses_apart);
  check_ovi_functions(main.mod_name, main.mod_kind, ranges, main_ovd, fun_defs, common, mc, context.parsed_bodies);
  heaps.hp_expression_heap.openApart(false);
  check_required_modules(main.mod_name, ovi_extension, cs, predefined_idents);
  check_specified_member_types(member_types, fun_defs, heaps.hp_type_heaps, error, compare_symbol_types);

  out.ovi_name = main.mod_name;
  out.ovi_global_function_ranges = ranges.fr_global;
  out.ovi_instance_function_ranges = ranges.fr_instances;
  out.ovi_specials_range = IndexRange{nr_of_functions, nr_of_functions};
  out.ovi_gencase_function_ranges = ranges.fr_gencases;
  out.ovi_imported_objects = main.mod_imported_objects;
  out.ovi_copied_definitions = std::move(merged.copied);
  out.ovi_modification_time = main.mod_modification_time;

  const bool late_ok = error.ea_ok;
  if (late_ok) {
    out.ovi_specials_range = make_specialised_functions(main.mod_kind, modules, main_ovd, fun_defs, heaps, module_arena);
    set_derived_member_types(fun_defs, std::move(member_types));
    map_array_class_members(main_ovd, common, fun_defs, mc);
    compare_definition_and_implementation(at(modules, main_ovd), main_ovd, out.ovi_copied_definitions, common,
                                          fun_defs, check_array, heaps, error);
  }
  restore_symbol_table_entries(ovi.declarations, cGlobalScope, symbol_heap);
  remove_declaration_arrays_from_symbol_table(out.ovi_import_array, ovi_imports.ei_predefined, symbol_heap);
  // See Note [The parsed bodies in an arena of their own] in
  // driver/frontend.cpp.
  if (context.parsed_bodies != nullptr) *context.parsed_bodies = Arena{};
  if (context.late_parsed_bodies != nullptr) *context.late_parsed_bodies = Arena{};
  if (late_ok) {
    if (context.body_parts != nullptr) context.body_parts->seal();
    result.groups = partition_macros(grouping_ranges(ranges, out.ovi_specials_range, nr_of_functions, fun_defs),
                                     main_ovd, predefSymbolsForTransform(predef_symbols), fun_defs, check_array,
                                     heaps.hp_var_heap, heaps.hp_expression_heap, symbol_heap, error,
                                     predefined_idents,
                                     context.grouping_arena != nullptr ? *context.grouping_arena : module_arena,
                                     &module_arena, context.counted_bodies,
                                     context.grouping_arena != nullptr ? context.body_parts : nullptr);
  }
  out.ovi_functions = std::move(fun_defs);
  out.ovi_common = std::move(common);
  restore_module_names(modules, symbol_heap);
  result.ovd_modules = std::move(modules);
  result.ok = late_ok && error.ea_ok;
  return result;
}

}  // namespace ovc
