#pragma once
// Overloading resolution: the class instance trees, the special instances
// of unboxed arrays and lists, the reduction of class contexts against the
// instances, the dictionaries and type codes that meet them, and the
// rewriting of the bodies of a component for explicit dictionary passing.
//
// Type inference builds the instance trees and the special instances and
// threads them through its components; for each component it calls
// resolve_overloading after unification and rewrite_overloaded_bodies once
// the component's types are final.
//
// The module is split by area: overloading_match.cpp (instance matching,
// the uniqueness fit, specialisations, the instance search),
// overloading_reduce.cpp (context reduction, type-code contexts, special
// instances, the messages), overloading_dictionary.cpp (dictionary
// expressions and the lookup of open contexts), overloading_typecode.cpp
// (type codes) and overloading_rewrite.cpp (the rewriting of bodies);
// overloading.cpp holds the solver.

#include <cstdint>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/coercions.h"
#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "typesupport/typesupport.h"

namespace ovc {

// A special instance of one of the classes Array, UList and UTSList for a
// record type: the record type and the member functions made for it.
struct ArrayInstance {
  TypeSymbIdent arin_type;
  std::vector<DefinedSymbol> arin_members;
};

// One global type-code instance: a type-code constructor and its number.
struct GlobalTCInstance {
  TypeCodeConstructor gtci_constructor;
  int32_t gtci_index = 0;
};

// A type-pattern variable of the dynamic patterns met so far: the number of
// its temporary variable and the variable cell that stands for it.
struct LocalTypePatternVariable {
  int32_t ltpv_var_number = 0;
  VarInfoPtr ltpv_var_ptr;
};

// The special instances of a module. The last three fields belong to the
// type codes: the global type-code instances (kept sorted, see
// add_tc_instance) with the next free number, and the numbers of the
// constructors met in the type codes of dynamic patterns.
struct SpecialInstances {
  int32_t spi_next_function_index = 0;
  std::vector<ArrayInstance> spi_array_instances;
  std::vector<ArrayInstance> spi_list_instances;
  std::vector<ArrayInstance> spi_tail_strict_list_instances;
  int32_t spi_next_type_code_index = 0;
  std::vector<GlobalTCInstance> spi_type_code_instances;
  std::vector<int32_t> spi_type_constructors_in_patterns;
};

// The instances of one class, as a search tree ordered by their instance
// types: smaller instances in the first subtree.
struct InstanceTree;
struct InstanceSearchIndex;
struct IT_Empty {};
struct IT_Node {
  Global<int32_t> instance;
  Shared<InstanceTree> smaller;
  Shared<InstanceTree> greater;
  // Made by the first search that starts at this node; the tree never
  // changes, so it stays right. See Note [The instances a search can skip].
  mutable std::shared_ptr<const InstanceSearchIndex> search_index = {};
};
OVC_UNION(InstanceTree, IT_Empty, IT_Node);

// Per module number, per class index.
using InstanceTable = std::vector<std::vector<InstanceTree>>;

// What overloading resolution is asked for one function of a component:
// the context of its specified type (No when derived), its overloaded
// applications, its position and its number.
using OverloadingRecord = std::tuple<Optional<std::vector<TypeContext>>, std::vector<ExprInfoPtr>, IdentPos, int32_t>;

// ---------------------------------------------------------------------------
// The answers of context reduction

struct ContextAnswer;

// A class context met by an instance (or by a class without members): the
// class, the context's types, the instance's module and member functions
// (-1 and none when no instance is used), and the answers for the
// instance's own contexts.
struct ReducedContext {
  Global<DefinedSymbol> rdc_class;
  std::vector<const Type*> rdc_types;
  int32_t rdc_inst_module = -1;
  std::vector<DefinedSymbol> rdc_inst_members;
  std::vector<ContextAnswer> rdc_applications;
};

// A reduced context with the reduced contexts of its class's superclasses,
// in the order of the class's context.
struct ReducedContexts {
  ReducedContext rdcs_context;
  std::vector<ReducedContexts> rdcs_constraints;
};

struct CA_Instance : ReducedContexts {};
// The context stays open: a dictionary parameter of the component meets it.
struct CA_Context : TypeContext {};
// The type code a dynamic pattern binds to a type-pattern variable.
struct CA_LocalTypeCode {
  VarInfoPtr var;
};
// A global type code applied to the answers for the argument types.
struct CA_GlobalTypeCode {
  int32_t gtc_index = 0;
  TypeCodeConstructor gtc_constructor;
  std::vector<ContextAnswer> gtc_arguments;
};
OVC_UNION(ContextAnswer, CA_Instance, CA_Context, CA_LocalTypeCode, CA_GlobalTypeCode);

// An overloaded application with the answers for its contexts: the applied
// symbol, the function it stands in, its cell and the answers.
struct ReducedApplication {
  SymbIdent ra_symbol;
  int32_t ra_function = 0;
  ExprInfoPtr ra_cell;
  std::vector<ContextAnswer> ra_answers;
};

// Per function, the cells made for its dictionaries (EI_DictionaryType) and
// for the lets that share them (EI_LetType), the last made first.
using DictionaryPointers = std::vector<std::pair<int32_t, std::vector<ExprInfoPtr>>>;

// What resolution hands type inference and the rewriting of the bodies:
// the component's contexts (the dictionary parameters of every member), the
// dictionary cells per function and the type-pattern variables met.
struct ResolvedOverloading {
  std::vector<TypeContext> ro_contexts;
  DictionaryPointers ro_dictionary_pointers;
  std::vector<LocalTypePatternVariable> ro_type_pattern_vars;
};

// What the resolution of a component's overloading and the rewriting of
// its bodies read (the definitions, the instances, the definition modules)
// and thread (the heaps, the predefined symbols, the special instances,
// the error administration). New types and expressions go into the arena.
struct OverloadingContext {
  const std::vector<CommonDefs>& common_defs;
  int32_t main_module_index = -1;
  const InstanceTable& class_instances;
  TypeHeaps& type_heaps;
  VarHeap& var_heap;
  ExpressionHeap& expr_heap;
  GenericHeap& generic_heap;
  PredefinedSymbols& predef_symbols;
  SpecialInstances& special_instances;
  ErrorAdmin& error;
  const std::vector<OvdModule>& ovd_modules;
  Arena& arena;
};

// Resolves every overloaded application of the records against the
// instances, reporting overloading errors; the coercions are those of the
// component (coer_demanded, coer_offered).
ResolvedOverloading resolve_overloading(const std::vector<OverloadingRecord>& records, Coercions& coercions,
                                        OverloadingContext& oc);

// ---------------------------------------------------------------------------
// Instance matching and the instance search (overloading_match.cpp)

// One-way matching of instance types against a context's types: only the
// instance's type variables are bound (TVI_Type in the type-variable heap).
bool match(const std::vector<CommonDefs>& defs, const Type* instance, const Type* actual, TypeHeaps& heaps,
           Arena& arena);
bool match(const std::vector<CommonDefs>& defs, const std::vector<const Type*>& instance,
           const std::vector<const Type*>& actual, TypeHeaps& heaps, Arena& arena);

// True with the synonym's right-hand side instantiated by the arguments
// when the type is an application of a type synonym.
std::pair<bool, const Type*> expand_type_synonym_once(const std::vector<CommonDefs>& defs, const Type* type,
                                                      TypeHeaps& heaps, Arena& arena);

// Whether the attributes written in the instance types fit those of the
// context's types; attribute variables of inference may be made unique or
// non-unique in the coercions.
bool instance_uniqueness_fit(const std::vector<CommonDefs>& defs, const std::vector<const Type*>& instance,
                             const std::vector<const Type*>& actual, Coercions& coercions, TypeHeaps& heaps,
                             Arena& arena);
bool check_instance_attribute(const TypeAttribute& offered, const TypeAttribute& instance, bool ok,
                              Coercions& coercions);

// The first specialisation whose types fit the type lists (module -1 when
// none does).
Global<int32_t> search_specialisations(const std::vector<std::vector<const Type*>>& types,
                                       const std::vector<Special>& specials, TypeVarHeap& th_vars);

// The instance of a class's tree that matches the types, in the order of
// the tree (module -1 when none does), its contexts instantiated for the
// match, and the uniqueness fit.
struct InstanceFound {
  Global<int32_t> if_instance{-1, -1};
  std::vector<TypeContext> if_contexts;
  bool if_fit = true;
};
InstanceFound search_instance_tree(const InstanceTree& tree, const std::vector<const Type*>& types,
                                   const std::vector<CommonDefs>& defs, TypeHeaps& heaps, Coercions& coercions,
                                   Arena& arena);

// ---------------------------------------------------------------------------
// Context reduction (overloading_reduce.cpp)

// What every reduction step reads.
struct ReductionInput {
  const std::vector<CommonDefs>& ri_defs;
  const InstanceTable& ri_instances;
  int32_t ri_main_module = 0;
  Arena& ri_arena;
};

// The state every reduction step threads; the open contexts are kept in the
// order they were first met.
struct ReductionState {
  std::vector<TypeContext> rs_new_contexts;
  SpecialInstances& rs_special_instances;
  std::vector<LocalTypePatternVariable> rs_type_pattern_vars;
  VarHeap& rs_var_heap;
  TypeHeaps& rs_type_heaps;
  Coercions& rs_coercions;
  PredefinedSymbols& rs_predef_symbols;
  ErrorAdmin& rs_error;
};

std::vector<ContextAnswer> reduce_context_list(const std::vector<TypeContext>& contexts, const ReductionInput& in,
                                               ReductionState& state);
ContextAnswer reduce_one_context(const TypeContext& context, const ReductionInput& in, ReductionState& state);
bool context_is_reducible(const TypeContext& context, const PredefinedSymbols& predef_symbols);
ReducedContexts reduce_by_instance(const Global<DefinedSymbol>& class_symbol, const std::vector<const Type*>& types,
                                   const ReductionInput& in, ReductionState& state);
ContextAnswer reduce_tc_context(const TypeContextClass& tc_class, const Type* type, const ReductionInput& in,
                                ReductionState& state);

// The messages of context reduction.
void report_missing_instance(std::string_view class_name, const std::vector<const Type*>& types, ErrorAdmin& error);
void report_instance_uniqueness_conflict(const Ident& class_name, const std::vector<const Type*>& types,
                                         ErrorAdmin& error);
void report_unboxing_error(std::string_view class_word, const Type* element, ErrorAdmin& error);

// The class of a generic context at its kind; any other class as it is.
Global<DefinedSymbol> class_of_context(const TypeContextClass& tc_class);

// Whether the Global is the predefined symbol of that number.
bool is_predefined_symbol(int32_t number, int32_t module, int32_t index, const PredefinedSymbols& predef_symbols);

// ---------------------------------------------------------------------------
// Type codes (overloading_typecode.cpp)

// The number of a type-code constructor in the sorted list of global
// type-code instances; a new one gets the next free number.
int32_t add_tc_instance(const TypeCodeConstructor& constructor, int32_t& next_index,
                        std::vector<GlobalTCInstance>& instances);
VarInfoPtr add_type_pattern_variable(int32_t number, std::vector<LocalTypePatternVariable>& vars,
                                     VarHeap& var_heap);

// The three-way comparison of type-code constructors.
int compare_type_code_constructors(const TypeCodeConstructor& a, const TypeCodeConstructor& b);

TypeCodeConstructor toTypeCodeConstructor(const Global<int32_t>& type_index, const std::vector<CommonDefs>& defs);

// Whether the type has the "TC;" type that toTypeCodeConstructor takes its
// run-time constructor from; see Note [A type without a type-code type].
bool has_type_code_type(const Global<int32_t>& type_index, const std::vector<CommonDefs>& defs);

// The state in which type codes are built. (The data model's TypeCodeInfo
// is the variable-heap record of a type-code variable, hence the longer
// name.)
struct OverloadingTypeCodeInfo {
  int32_t tci_next_index = 0;
  std::vector<GlobalTCInstance> tci_instances;
  std::vector<int32_t> tci_type_constructors_in_patterns;
};

// What the making of type codes reads and threads besides that state.
struct TypeCodeContext {
  OverloadingTypeCodeInfo& tcc_info;
  TypeHeaps& tcc_type_heaps;
  const std::vector<CommonDefs>& tcc_defs;
  Arena& tcc_arena;
  // Where a type without a type-code type is told; see Note [A type
  // without a type-code type].
  ErrorAdmin& tcc_error;
};

TypeCodeExpression toTypeCodeExpression(const Type* type, TypeCodeContext& tcc);
TypeCodeExpression toTypeCodeExpression(const TypeVar& var, TypeCodeContext& tcc);
TypeCodeExpression expressionToTypeCodeExpression(const Expression* e);

// ---------------------------------------------------------------------------
// Dictionaries (overloading_dictionary.cpp)

// What the conversion of answers into dictionaries threads: the heaps and
// the cells it made, the last made first.
struct DictionaryState {
  VarHeap& ds_var_heap;
  ExpressionHeap& ds_expr_heap;
  TypeHeaps& ds_type_heaps;
  std::vector<ExprInfoPtr> ds_new_cells;
  Arena& ds_arena;
};

const Expression* class_application_to_expression(const std::vector<CommonDefs>& defs,
                                                  const std::vector<TypeContext>& contexts,
                                                  const ContextAnswer& answer, DictionaryState& state);
std::vector<const Expression*> convert_class_applications(const std::vector<CommonDefs>& defs,
                                                          const std::vector<TypeContext>& contexts,
                                                          const std::vector<ContextAnswer>& answers,
                                                          DictionaryState& state);

// One step of a path to a superclass dictionary: the field's number and the
// field's selector.
struct ContextPathStep {
  int32_t cps_field = 0;
  Global<DefinedSymbol> cps_selector;
};

// The group context that provides the needed one and the path to it;
// stops the program when none does.
std::pair<const TypeContext*, std::vector<ContextPathStep>> look_up_context_and_address(
    const TypeContext& needed, const std::vector<TypeContext>& contexts, const std::vector<CommonDefs>& defs,
    TypeHeaps& heaps, Arena& arena);
std::vector<Selection> path_to_selections(const std::vector<ContextPathStep>& path,
                                          std::vector<Selection> tail = {});

// The entry written behind an application of a class member.
ExprInfo adjust_member_application(const std::vector<CommonDefs>& defs, const std::vector<TypeContext>& contexts,
                                   const MemberDef& member, const ContextAnswer& first,
                                   std::vector<const Expression*> dictionaries, DictionaryState& state);

// ---------------------------------------------------------------------------
// The rewriting of the bodies (overloading_rewrite.cpp)

// Rewrites the bodies of the members with explicit dictionaries, while the
// ok flag holds: each member gets a dictionary parameter per context of its
// type (its entry of fun_types must be a CheckedType), the type codes of
// its dynamics, and its overloaded applications replaced by what
// resolution left behind them. Gives back the type-code state. The bodies
// of the functions in without_overloading (in increasing order), which
// apply nothing overloaded, are not walked: see Note [A body with nothing
// to rewrite] in overloading_rewrite.cpp.
OverloadingTypeCodeInfo rewrite_overloaded_bodies(const std::vector<int32_t>& members,
                                                  const ResolvedOverloading& resolved, std::vector<FunDef>& fun_defs,
                                                  const FunctionTypes& fun_types, OverloadingContext& oc,
                                                  const std::vector<int32_t>& without_overloading = {});

// The functions of the records whose bodies apply nothing overloaded, in
// increasing order.
std::vector<int32_t> functions_without_overloading(const std::vector<OverloadingRecord>& records);

// When no member of the component applies anything overloaded, has a
// context or a dynamic, does what rewrite_overloaded_bodies with
// functions_without_overloading would do to them, and says True; says
// False and does nothing otherwise. See Note [A component with no body to
// rewrite] in overloading_rewrite.cpp.
bool leave_plain_bodies_unwalked(const std::vector<int32_t>& members, const std::vector<OverloadingRecord>& records,
                                 std::vector<FunDef>& fun_defs, const FunctionTypes& fun_types,
                                 ErrorAdmin& error);
// The same for a component whose members are each recorded with nothing
// overloaded applied, asking of the members alone.
bool leave_members_unwalked(const std::vector<int32_t>& members, std::vector<FunDef>& fun_defs,
                            const FunctionTypes& fun_types, ErrorAdmin& error);

// The rewriting of the members that contain dynamics only, without
// dictionary parameters; nothing is done when the flag is False.
OverloadingTypeCodeInfo rewrite_dynamic_function_list(bool flag, const std::vector<int32_t>& members,
                                                      const ResolvedOverloading& resolved,
                                                      std::vector<FunDef>& fun_defs,
                                                      const FunctionTypes& fun_types,
                                                      OverloadingContext& oc);

// The calls of this module's functions as the rewriting records them:
// sorted by index, each once.
std::vector<FunctionCall> add_call(int32_t index, std::vector<FunctionCall> calls);

// "Overloading error", the position, and that the named overloading could
// not be solved.
void report_unsolved_overloading(const Ident& symbol, ErrorAdmin& error);

}  // namespace ovc
