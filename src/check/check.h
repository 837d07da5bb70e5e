#pragma once
// Module checking: the symbol tables of a module and its imports, the import
// graph of the definition modules checked component by component, the
// combination of a module with its own definition module, the predefined
// symbols of the standard modules, and the checks of the module's
// definitions.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "check/checksupport.h"
#include "check/explicitimports.h"
#include "core/containers.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "core/utilities.h"
#include "parser/postparse.h"

namespace ovc {

// What module checking keeps in the definition-module cache beside the
// definition modules: per definition module, the macros it defines (its
// def_macros), by module number. The driver only carries it from one
// compilation to the next.
using CheckArray = std::vector<std::vector<FunDef>>;

// Stand-in: until function bodies are checked and transformed, the
// functions leave module checking with the bodies definition collection gave
// them, so no later phase may regroup them by the calls in their bodies; the
// front end keeps the groups of "-strip" as they are while this is false.
inline constexpr bool kFunctionBodiesAreTransformed = false;

struct CheckModuleResult {
  bool ok = false;
  OviModule ovi_module;
  // Every definition module of the compilation, indexed by module number;
  // empty after a stop at one of the first three gates.
  std::vector<OvdModule> ovd_modules;
  // The groups of the module's macros.
  std::vector<Group> groups;
  // The number of the main module's own definition module.
  int32_t main_module_index = 0;
};

// Checks the collected main module with the definition modules it uses: the
// cached ones, which keep their numbers, and those definition collection
// read now, numbered after them (the main module's own definition module
// first, then, when nothing is cached, the predefined module, then the
// others in reading order). The macros of the new definition modules are
// appended to the check array. Generated names of definition modules are
// made in cache_arena, those of the main module in module_arena. See Note
// [The stages of the module check] in check.cpp.
CheckModuleResult check_module(ScanModuleResult scanned, std::vector<OvdModule> cached_modules,
                               CheckArray& check_array, PredefinedSymbols& predef_symbols,
                               const PredefinedIdents& predefined_idents, SymbolHeap& symbol_heap, Heaps& heaps,
                               ErrorAdmin& error, Arena& module_arena, Arena& cache_arena);

// ---------------------------------------------------------------------------
// Instances and generic cases turned into functions

struct ConvertedInstances {
  std::vector<ClassInstance> instances;
  // The member functions, instance by instance, each instance's by name.
  std::vector<FunDef> members;
};

// The instances of an implementation module, their members numbered from
// n; the classes are still named only.
ConvertedInstances convert_class_instances(std::vector<CollectedInstance> instances, int32_t n);

// The instances of a definition module; the members they write are dropped.
std::vector<ClassInstance> convert_ovd_instances(std::vector<CollectedInstance> instances);

struct ConvertedGenericCases {
  std::vector<FunDef> functions;
  std::vector<GenericCaseDef> cases;
};

// One function per generic case of an implementation module, numbered from
// n; each case's body becomes the number of its function.
ConvertedGenericCases convert_generic_instances(std::vector<GenericCaseDef> cases, int32_t n, Arena& arena);

// ---------------------------------------------------------------------------
// Declarations and sizes

// Per definition kind (the numbers of toInt), how many definitions a module
// has.
using SizesTable = std::array<int32_t, kNrOfDefinitionKinds>;

using ConvertedDefinitions = CollectedDefinitions<ClassInstance>;

struct CommonDeclarations {
  SizesTable sizes{};
  // The declarations of the types, constructors, fields, classes, members,
  // instances, generics and generic cases, last made first.
  std::vector<Declaration> declarations;
};

// Entries 0 to 7 of the sizes and the declarations of those kinds.
CommonDeclarations collect_common_declarations(const ConvertedDefinitions& defs);

// Puts a declaration per function type in front of the list; the count.
int32_t declare_function_types(const std::vector<FunType>& fun_types, std::vector<Declaration>& declarations);

// Entry 9 and a declaration per macro of the range in front of the list.
void declare_macros(IndexRange macros, const std::vector<FunDef>& macro_defs, SizesTable& sizes,
                    std::vector<Declaration>& declarations);

// A definition module as the check enters it.
struct EnteredOvdModule {
  PreparedModule module;
  SizesTable sizes{};
  std::vector<Declaration> declarations;
};

// Converts the module's instances, declares its definitions and enters its
// name at level 1 as an STE_Module of number n.
EnteredOvdModule enter_ovd_module(ScannedModule module, int32_t n, CheckState& cs);

// The record of a definition module when it is entered.
OvdModule new_ovd_module(const PreparedModule& module, const SizesTable& sizes, std::vector<Declaration> declarations,
                         int32_t number);

// The eight arrays of a module's definitions, in list order.
CommonDefs make_common_defs(const ConvertedDefinitions& defs);

// The dictionary of class i (from first on) gets the type index start + i -
// first; a module's dictionaries follow its types.
void number_class_dictionaries(int32_t first, int32_t start, std::vector<ClassDef>& classes);

// ---------------------------------------------------------------------------
// The predefined symbols of the standard modules

// The module numbers of the standard modules that are being read (their
// names are STE_Module entries); the others keep their entries.
void register_standard_modules(PredefinedSymbols& predefined, const SymbolTable& symbols,
                               const PredefinedIdents& idents, int32_t predef_module);

// Records where the predefined symbols of module m are, when m is one of the
// standard modules, and reports the missing ones.
void register_predefined_symbols_of_module(int32_t m, PredefinedSymbols& predefined, const SymbolTable& symbols,
                                           const PredefinedIdents& idents, ErrorAdmin& error);

// One symbol by kind; a range a .. b of them; one at a required definition
// index; a range at consecutive required indexes from r.
void register_predefined_symbol(int32_t i, const STE_Kind& kind, int32_t m, PredefinedSymbols& predefined,
                                const SymbolTable& symbols, const PredefinedIdents& idents, ErrorAdmin& error);
void register_predefined_symbol_range(int32_t a, int32_t b, const STE_Kind& kind, int32_t m,
                                      PredefinedSymbols& predefined, const SymbolTable& symbols,
                                      const PredefinedIdents& idents, ErrorAdmin& error);
void register_predefined_symbol_at_index(int32_t i, const STE_Kind& kind, int32_t required, int32_t m,
                                         PredefinedSymbols& predefined, const SymbolTable& symbols,
                                         const PredefinedIdents& idents, ErrorAdmin& error);
void register_predefined_symbols_from_index(int32_t a, int32_t b, const STE_Kind& kind, int32_t r, int32_t m,
                                            PredefinedSymbols& predefined, const SymbolTable& symbols,
                                            const PredefinedIdents& idents, ErrorAdmin& error);

// Reports every standard module that a feature of the module needs
// (csx_needed_modules) and that is not imported, in the position [file,1,M]
// with file the module's name and the extension.
void check_required_modules(const Ident& module, std::string_view extension, CheckState& cs,
                            const PredefinedIdents& idents);

// ---------------------------------------------------------------------------
// The module graph

// The distinct modules the imports name, each at its first import; the bits
// of the modules met are set.
std::vector<int32_t> collect_imported_modules(const std::vector<Import>& imports, BitVector& visited,
                                              const SymbolTable& symbols);

// group_numbers[m] := k for every module m of the k-th group, from first.
void number_groups(const std::vector<std::vector<int32_t>>& groups, std::vector<int32_t>& group_numbers,
                   int32_t first);

// The predecessors of every node, the highest first.
std::vector<std::vector<int32_t>> predecessor_lists(const DAG& graph);

// For node i, the components of its successors other than its own, each
// once.
std::vector<std::vector<int32_t>> successor_components(const DAG& graph, const std::vector<int32_t>& component_of,
                                                       int32_t component_count);

// The table of each node's component, the components numbered in list order.
std::vector<int32_t> new_component_table(int32_t n, const std::vector<std::vector<int32_t>>& components);

// Two lists taken from their ends: the step gets the last pairs first. Lists
// of unequal length are an internal inconsistency.
template <class A, class B, class F>
void fold_st2(F step, const std::vector<A>& first, const std::vector<B>& second) {
  if (first.size() < second.size()) internal_error("fold_st2: second argument list contains more elements");
  if (second.size() < first.size()) internal_error("fold_st2: first argument list contains more elements");
  for (size_t i = first.size(); i-- > 0;) step(first[i], second[i]);
}

// "a ovd module cannot import from itself" at every import of a module of the
// component that names the module itself.
void check_self_imports(const std::vector<std::vector<ImportTriple>>& triples, const std::vector<int32_t>& component,
                        const Ident& import_id, ErrorAdmin& error);

// ---------------------------------------------------------------------------
// The combination of a module with its own definition module

// Per definition kind, per index of the definition module: the index in the
// implementation module, -1 while there is none.
ConversionTable new_conversion_table(const SizesTable& sizes);

struct MergeResult {
  CopiedDefinitions copied;
  Optional<ConversionTable> conversions;
};

// Makes the implementation module's definitions complete with respect to its
// own definition module (at csx_main_ovd_index): what only the definition
// module gives is copied, undefined and conflicting definitions are
// reported, and the conversion table is stored with the definition module.
// Nothing happens for a main module (MK_Main).
MergeResult merge_ovd_definitions_into_ovi(ModuleKind kind, std::vector<OvdModule>& modules,
                                           std::vector<Declaration>& ovi_declarations, ConvertedDefinitions& defs,
                                           SizesTable& sizes, CheckState& cs);

// ---------------------------------------------------------------------------
// Fresh variables and special substitutions

// A fresh copy of each variable, each old one forwarded to its copy; the
// copies come in front of the accumulator, last variable first.
std::vector<TypeVar> fresh_type_vars(const std::vector<TypeVar>& vars, std::vector<TypeVar> acc,
                                     TypeVarHeap& th_vars, Arena& arena);
std::vector<AttributeVar> fresh_attribute_vars(const std::vector<AttributeVar>& vars, std::vector<AttributeVar> acc,
                                               AttrVarHeap& th_attrs);
// The environment with each variable replaced by the copy its cell forwards
// to.
TypeSubstitution rename_special_environment(const TypeSubstitution& environment, const TypeVarHeap& th_vars);
SpecialSubstitution rename_special_substitution(const SpecialSubstitution& s, const TypeVarHeap& th_vars);
std::vector<SpecialSubstitution> rename_special_substitutions(const std::vector<SpecialSubstitution>& ss,
                                                              const TypeVarHeap& th_vars);
// Each context with a dictionary variable of its own.
std::vector<TypeContext> add_fresh_context_vars(std::vector<TypeContext> contexts, VarHeap& var_heap);

// ---------------------------------------------------------------------------
// The per-function check and its walks

// The declared type checked (with the CAF result check) and its contexts
// given fresh dictionary variables; No stays No.
Optional<SymbolType> check_function_type(const Optional<SymbolType>& fun_type, bool is_caf, int32_t module,
                                         std::vector<CheckedTypeDef>& type_defs, std::vector<ClassDef>& class_defs,
                                         const std::vector<OvdModule>& modules, Heaps& heaps, CheckState& cs,
                                         Arena& arena);

// "result type of CAF must be non-unique " for any attribute but none and
// multi.
void check_caf_result_attribute(const TypeAttribute& attribute, ErrorAdmin& error);

// Drops the first call record of the callee's entry when it names the
// current function.
void remove_call(SymbolPtr callee, const FunctionOrMacroIndex& current, SymbolTable& symbols);

// The call records of a checked body, taken out of the entries of the
// functions and macros called at a level up to the bound.
void remove_calls_of_body(const std::vector<FunctionCall>& calls, int32_t level_bound,
                          const FunctionOrMacroIndex& current, const std::vector<FunDef>& fun_defs,
                          const CheckArray& macro_defs, SymbolTable& symbols);

// The four walks of the macro check over case alternatives: the step is
// applied to each right-hand side in order and the alternatives are rebuilt
// around what it gives back.
using RhsStep = std::function<const Expression*(const Expression*)>;
std::vector<AlgebraicPattern> walk_algebraic_alternatives(const std::vector<AlgebraicPattern>& alts,
                                                          const RhsStep& step);
std::vector<BasicPattern> walk_basic_alternatives(const std::vector<BasicPattern>& alts, const RhsStep& step);
std::vector<DynamicPattern> walk_dynamic_alternatives(const std::vector<DynamicPattern>& alts, const RhsStep& step);
std::vector<CheckedAlternative> walk_checked_alternatives(const std::vector<CheckedAlternative>& alts,
                                                          const RhsStep& step);

// ---------------------------------------------------------------------------
// Instances, specialisations and generics

// The class of an instance as found through the symbol table.
const ClassDef& select_class_def(const std::vector<ClassDef>& classes, int32_t index);
const ClassDef& select_class_def_of_module(const std::vector<OvdModule>& modules, int32_t module, int32_t index);

// The class an instance names, by the entry of its identifier: the module's
// own or an imported class (the instance's position is pushed for the
// instance check), or "class undefined" at the instance's position, which is
// left on the context.
struct InstanceClass {
  bool found = false;
  Global<int32_t> class_index;
};
InstanceClass look_up_instance_class(const ClassInstance& instance, int32_t current_module,
                                     const std::vector<ClassDef>& own_classes, const std::vector<OvdModule>& modules,
                                     CheckState& cs);

// "different number of members specified" at the instance when its class
// has another number of members; True when the counts agree.
bool check_member_count(const ClassInstance& instance, int32_t current_module, const std::vector<ClassDef>& own_classes,
                        const std::vector<OvdModule>& modules, ErrorAdmin& error);

// "incorrect number of members specified" at every instance of the
// implementation module whose member count differs from the definition
// module's instance it implements; the pairs that agree are handed to pair.
void check_instance_member_counts(int32_t first, const std::vector<ClassInstance>& ovd_instances,
                                  const std::vector<int32_t>& conversion_row,
                                  const std::vector<ClassInstance>& ovi_instances,
                                  const std::function<void(const ClassInstance&, const ClassInstance&)>& pair,
                                  ErrorAdmin& error);

// Generic definition g with a cell of generic information of its own, its
// type checked under its position; the module needs StdGeneric.
void check_generic_def(int32_t g, int32_t module, CommonDefs& common, const std::vector<OvdModule>& modules,
                       Heaps& heaps, CheckState& cs, Arena& arena);

// The generic a case names: {module, index}, or {-1, -1} with "generic
// undefined".
GlobalIndex look_up_generic(const Ident& name, int32_t current_module, const SymbolTable& symbols, ErrorAdmin& error);

// Generic case i of the current module: its type argument resolved, its
// generic looked up, and the case registered with the generic.
void check_generic_case(int32_t module, int32_t i, std::vector<GenericCaseDef>& cases,
                        std::vector<GenericDef>& own_generics, const std::vector<OvdModule>& modules, Heaps& heaps,
                        CheckState& cs, Arena& arena);

struct GenericTypeArgument {
  const Type* type = nullptr;
  TypeCons type_cons;
};
GenericTypeArgument check_generic_type_argument(int32_t module, const Type* type, TypeVarHeap& th_vars,
                                                CheckState& cs, Arena& arena);

// Accepts a context of a specialised type without variables, or of the
// classes Array and List in their special forms; "illegal specialization"
// and "genenric specials are illegal" otherwise.
void check_special_context(const PredefinedSymbols& predefined, const TypeContext& context, ErrorAdmin& error);
bool context_types_without_variables(const std::vector<const Type*>& types);
bool is_array_class_special(const PredefinedSymbols& predefined, const std::vector<const Type*>& types);
bool is_list_class_special(const PredefinedSymbols& predefined, const std::vector<const Type*>& types);

// The forwarding body of a specialised function: the general function i of
// the module applied to fresh copies of its arguments.
struct SpecialisedFunction {
  FunctionBody fun_body;
  FunInfo fun_info;
  Optional<SymbolType> fun_type;
};
SpecialisedFunction build_function(int32_t i, int32_t module, SymbolType type, const FunctionBody& general_body,
                                   const Ident& general_ident, Heaps& heaps, Arena& arena);

// Functions first .. end - 1 are the specialisations the function types
// name (each SP_FunIndex of its general function): each gets the forwarding
// body of build_function and its specialised type.
void fill_specialised_functions(int32_t first, int32_t end, const std::vector<FunType>& fun_types,
                                std::vector<FunDef>& fun_defs, int32_t module, Heaps& heaps, Arena& arena);

// A function type per generic case of a definition module, numbered from k;
// each case's body becomes its function's number.
std::vector<FunType> create_gencase_fun_types(int32_t k, std::vector<GenericCaseDef>& cases, VarHeap& var_heap,
                                              Arena& arena);

// The member type of an instance: the member's type without its class
// context, instantiated by the specialisation information.
struct MemberInstanceType {
  SymbolType type;
  Specials specials;
};
MemberInstanceType determine_type_of_member_instance_step(const SymbolType& member_type, const Specials& specials,
                                                          TypeHeaps& type_heaps, ErrorAdmin& error, Arena& arena);

// Per member definition of the module that defines the class Array (by
// me_offset), the predefined index of the Array member it is, -1 for none.
// Only the eight members registered in that module count, so a library
// module with other members cannot make the map read past its tables.
std::vector<int32_t> new_index_map(const PredefinedSymbols& predefined, const std::vector<MemberDef>& members);

// The type variable's cell emptied.
void clear_type_var_info(const TypeVar& var, TypeVarHeap& th_vars);

}  // namespace ovc
