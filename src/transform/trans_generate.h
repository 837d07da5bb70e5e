#pragma once
// The pieces from which fusion builds a fused function: the copy of a
// dictionary application's arguments with fresh variables, the small type,
// attribute and variable operations of a generated function, the
// trivial-body test, the extension of a body by extra arguments, and the
// derivation of a fused function's type. Private to trans.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/coercions.h"
#include "core/modules.h"
#include "core/syntax.h"
#include "typing/type_records.h"
#include "transform/trans_private.h"

namespace ovc {

// The types that stand in a fused function for one argument position of
// its consumer, and their strictness (position 0 the first type).
struct ATypesWithStrictness {
  std::vector<AType> atws_types;
  StrictnessList atws_strictness;
};

// What a producer delivers where its consumer's argument position demands
// a type, and the coercions between the producer type's attributes.
struct UniquenessRequirement {
  AType ur_offered_type;
  AType ur_demanded_type;
  std::vector<AttrCoercion> ur_attr_ineqs;
};

// ---------------------------------------------------------------------------
// Copying expressions with fresh variables

// The state the copy threads. See Note [Fresh variables for a dictionary's
// arguments] in trans_copy.cpp.
struct MapExprState {
  std::vector<std::pair<BoundVar, const Type*>> ms_new_vars;  // newest at the back
  std::vector<BoundVar> ms_old_vars;                          // newest at the back
  VarHeap& ms_var_heap;
  Arena& ms_arena;
};

const Expression* map_expr_st(const Expression* e, MapExprState& state);
std::vector<const Expression*> map_expr_list_st(std::span<const Expression* const> es, MapExprState& state);
// Every free variable of the expressions replaced by a fresh one, every
// variable a let inside binds as well (the copy copy_dictionary_arguments
// makes, in trans_private.h).
CopiedExpressions copy_expressions_with_fresh_variables(std::span<const Expression* const> es, VarHeap& var_heap,
                                                        Arena& arena);

// The extension of a variable's cell; a cell without one is an internal
// inconsistency.
ExtendedVarInfo readExtendedVarInfo(VarInfoPtr ptr, const VarHeap& var_heap);

// ---------------------------------------------------------------------------
// Trivial-body test and argument class test

// The arguments at positions of class -4 or -5 that are not variables.
std::vector<const Expression*> non_variable_class_args(std::span<const int32_t> classes,
                                                       std::span<const Expression* const> args);

// Whether for every j from i down to 0 position j of s1 is strict exactly
// when position indices[j] of s2 is.
bool strictness_agrees(int32_t i, const StrictnessList& s1, const StrictnessList& s2,
                       std::span<const int32_t> indices);

// The positions among the formals of the variables of an inner application,
// when it passes n formals in any order followed by the remaining formals in
// their order; No otherwise.
Optional<std::vector<int32_t>> formal_arg_indices(int32_t n, std::span<const FreeVar> formals,
                                                  std::span<const Expression* const> inner_args);

// What trivial_body_test asks of the called function g: whether it may be a
// producer, and its type.
struct TrivialBodyLookups {
  std::function<bool(const SymbKind&)> get_producer_class;
  std::function<SymbolType(const SymbIdent&)> get_producer_type;
};
// The lookups of the pass: the classification and type of a function of
// the module, generated ones included, or of an imported one.
TrivialBodyLookups trivial_body_lookups(const ReadOnlyTI& ro, const TransformInfo& ti);

// The expression that replaces f a1 .. an when f's body only passes its
// arguments on; No otherwise.
Optional<const Expression*> trivial_body_test(std::span<const FreeVar> formals, const Expression* rhs,
                                              std::span<const Expression* const> args,
                                              const SymbolTypeBox& fun_type,
                                              const TrivialBodyLookups& lookups, Arena& arena);

// ---------------------------------------------------------------------------
// Instantiation of temporary type variables

// The arrays the instantiation reads: the final type variables and
// attributes, and per temporary attribute its index among the attributes.
struct InstantiationArrays {
  std::span<const TypeVar> ia_type_vars;
  std::span<const TypeAttribute> ia_attributes;
  std::span<const int32_t> ia_attr_map;
};

TypeAttribute instantiate_attribute(const TypeAttribute& a, const InstantiationArrays& arrays,
                                    std::vector<bool>& used);
const Type* instantiate_type(const Type* t, const InstantiationArrays& arrays, std::vector<bool>& used,
                             Arena& arena);
AType instantiate_atype(const AType& a, const InstantiationArrays& arrays, std::vector<bool>& used, Arena& arena);
std::vector<AType> instantiate_atypes(std::span<const AType> as, const InstantiationArrays& arrays,
                                      std::vector<bool>& used, Arena& arena);

// ---------------------------------------------------------------------------
// Type operations of function generation

// The outer quantifiers of the result and argument types taken off, their
// variables put in front of st_vars (the last argument's first).
SymbolType strip_universal_quantor(const SymbolType& st);
// Collects tv, once, when the attribute marks a propagating constructor
// variable.
void collect_unencountered_cons_var(const TypeAttribute& a, const TypeVar& tv, std::vector<TypeVar>& vars,
                                    TypeVarHeap& heap);
// The constructor variables of a type not met before; the cells visited are
// reset.
std::vector<TypeVar> cons_vars_of_type(const Type* t, TypeVarHeap& heap);
std::vector<AType> all_types_of_symbol_type(const SymbolType& st);
std::vector<Ident> names_of_formal_arguments(std::span<const FreeVar> vars);
// Whether the type definition behind a TA has not been analysed.
bool has_unset_type_def_info(const Type* t, const TypeDefInfos& infos);

// ---------------------------------------------------------------------------
// Type, attribute and arity pieces

int32_t get_arity(const SymbKind& kind, const ReadOnlyTI& ro, const TransformInfo& ti);
TypeVar fresh_copy_of_type_var(const TypeVar& v, TypeVarHeap& heap, Arena& arena);
AttributeVar fresh_copy_of_attr_var(const AttributeVar& v, AttrVarHeap& heap);
// Fresh variables for the type's own, bound behind the old ones, and its
// result, arguments and inequalities substituted.
Optional<SymbolType> fresh_copy_of_symbol_type(const Optional<SymbolType>& st, TypeHeaps& heaps, Arena& arena);
// The type of a case function over the given argument types: its variables
// fresh, no strictness, context, attribute variables or inequalities.
SymbolType case_function_type(const AType& result, const std::vector<AType>& args, int32_t arity, TypeHeaps& heaps,
                              Arena& arena);

struct TakenArgumentTypes {
  bool tat_complete = true;
  std::vector<AType> tat_args;
  AType tat_rest;
};
// The first n argument types of a function type, as far as it has them.
TakenArgumentTypes take_argument_types(int32_t n, const AType& t);

// The strictness of a list of argument types, appended one position at a
// time to the builder's state.
struct StrictnessBuilder {
  int32_t sb_word = 0;
  int32_t sb_index = 0;
  StrictnessList sb_list;
};
void strictness_step(size_t n_args, const StrictnessList& s, StrictnessBuilder& builder);
StrictnessList finish_strictness(const StrictnessBuilder& builder);

// The info behind an application's cell; EI_Empty for anything else.
ExprInfo argument_expr_info(const Expression* e, const ExpressionHeap& heap);

// ---------------------------------------------------------------------------
// Type and variable operations of generated functions

void number_attribute_variable(AttrVarInfoPtr p, int32_t& n, AttrVarHeap& heap);
void number_type_variable(TypeVarInfoPtr p, int32_t& n, TypeVarHeap& heap, Arena& arena);
int32_t number_attribute_variables(std::span<const AttributeVar> vars, int32_t first, AttrVarHeap& heap);
int32_t number_type_variables(std::span<const TypeVar> vars, int32_t first, TypeVarHeap& heap, Arena& arena);

// Slot i of vars: a new variable "a" i.
void fresh_type_variable(int32_t i, std::vector<TypeVar>& vars, TypeVarHeap& heap, Arena& arena);
// Slot i of attrs: unique, non-unique or a new variable, by the coercion
// tree at i.
void attribute_from_coercion(int32_t i, const CoercionTrees& trees, std::vector<TypeAttribute>& attrs,
                             AttrVarHeap& heap, Arena& arena);

// The class types of the PR_Class producers of positions i .. n - 1, the
// last first.
std::vector<AType> class_producer_types(int32_t i, int32_t n, std::span<const Producer> producers,
                                        std::vector<AType> acc);

struct FreshVarsForIdents {
  std::vector<FreeVar> fvi_free_vars;  // in the reverse order of the identifiers
  std::vector<const Expression*> fvi_vars;
};
FreshVarsForIdents fresh_vars_for_idents(std::span<const Ident> ids, VarHeap& heap, Arena& arena);

// The names of the first n formal arguments of a transformed body; any other
// body is an internal inconsistency (producer_argument_names) or n names
// "_x" (producer_argument_names_or_default).
std::vector<Ident> producer_argument_names(int32_t n, const FunctionBody& body);
std::vector<Ident> producer_argument_names_or_default(int32_t n, const FunctionBody& body, Arena& arena);

// ---------------------------------------------------------------------------
// Producer and argument-variable pieces

std::pair<SymbIdent, int32_t> get_producer_symbol(const Producer& p);

struct SplitArgs {
  std::vector<AType> sa_first;
  std::vector<AType> sa_rest;
  bool sa_unique = false;
};
SplitArgs split_producer_args(int32_t n, std::span<const AType> types);

// The type of a producer applied to its first `applied` argument types
// only: the others curried onto its result, with new attribute temporaries
// from next_attr_nr and the coercions they take put in front of coercions.
// See Note [The arrow of a curried producer] in trans_generate.cpp.
AType curried_producer_type(int32_t applied, const AType& result, std::span<const AType> args, int32_t& next_attr_nr,
                            std::vector<AttrCoercion>& coercions, Arena& arena);
// The type of a producer applied to n arguments, dictionaries included.
AType check_producer_arity(int32_t n, const SymbolType& t, int32_t& next_attr_nr, std::vector<AttrCoercion>& coercions,
                           Arena& arena);

std::vector<FreeVar> new_argument_variables(std::span<const FreeVar> vars, VarHeap& heap);
std::vector<FreeVar> fresh_variables_for_expression(std::span<const FreeVar> vars, VarHeap& heap, Arena& arena);
std::vector<AType> variable_types(std::span<const FreeVar> vars, const VarHeap& heap);
// Each inequality as the coercion of the temporary numbers of its two
// variables.
std::vector<AttrCoercion> attr_inequalities_to_coercions(std::span<const AttrInequality> ineqs,
                                                         const AttrVarHeap& heap);

// ---------------------------------------------------------------------------
// Attribute inequalities and selector functions

bool is_listed_ptr(std::span<const VarInfoPtr> ps, VarInfoPtr p);
bool var_ptr_not_in(std::span<const VarInfoPtr> ps, const FreeVar& fv);
// The cell of the variable that replaces fv, or the null cell.
VarInfoPtr ext(const FreeVar& fv, const VarHeap& heap);
VarInfoPtr free_var_ptr(const FreeVar& fv);
bool pair_ptr_not_in(std::span<const VarInfoPtr> ps, const std::pair<VarInfoPtr, FreeVar>& pair);

// ---------------------------------------------------------------------------
// Walks over a consumer's formal arguments and the fused function's

// The consumer's formals that the fused function takes over one for one,
// from the front: each is replaced by the new argument beside it. The walk
// stops at the first that is not, or at the end of either list.
struct ReplacedPrefix {
  std::vector<FreeVar> rp_taken;
  std::vector<FreeVar> rp_rest_old;
  std::vector<FreeVar> rp_rest_new;
};
ReplacedPrefix replaced_variables_prefix(std::span<const FreeVar> old_vars, std::span<const FreeVar> new_vars,
                                         const VarHeap& heap);

// Behind a taken-over prefix: the consumer's formals up to the next one
// replaced by a new argument (those the producer stands in for), the new
// arguments up to the next one replacing a formal (those that stand for
// the producer), and the rest of each.
struct PointerFreeVariables {
  std::vector<FreeVar> pfv_old_block;
  std::vector<FreeVar> pfv_new_block;
  std::vector<FreeVar> pfv_rest_old;
  std::vector<FreeVar> pfv_rest_new;
};
PointerFreeVariables fresh_pointer_free_variables(std::span<const FreeVar> old_vars, std::span<const FreeVar> new_vars,
                                                  const VarHeap& heap);
AttributeVar toAttrVar(const TypeAttribute& a);
std::vector<AttrInequality> coercions_to_attr_inequalities(const CoercionTrees& cs,
                                                           std::span<const TypeAttribute> as);

// ---------------------------------------------------------------------------
// Propagation of attributes over the participants' types

// See Note [Propagation attributes of the participants] in
// trans_generate_types.cpp. A type whose definition has no analysis is
// kept as it is.
AType propagation_step(const AType& a, const std::vector<CommonDefs>& defs, PropState& ps, Arena& arena);
std::vector<AType> propagate_over_types(std::span<const AType> types, const std::vector<CommonDefs>& defs, PropState& ps,
                                        Arena& arena);
struct PropagatedFunctionType {
  AType pft_result;
  std::vector<AType> pft_args;
};
// The result type first, then the argument types; an empty list is an
// internal inconsistency.
PropagatedFunctionType propagate_new_function_type(std::span<const AType> types, const std::vector<CommonDefs>& defs,
                                                   PropState& ps, Arena& arena);
// The type with its propagation attributes, the attribute variables and
// inequalities they take added to its own.
SymbolType add_propagation_to_symbol_type(const SymbolType& st, const std::vector<CommonDefs>& defs,
                                          TypeHeaps& heaps, TypeDefInfos& td_infos, Arena& arena);
std::vector<Optional<SymbolType>> propagate_producer_types(std::span<const Optional<SymbolType>> types,
                                                           const std::vector<CommonDefs>& defs, TypeHeaps& heaps,
                                                           TypeDefInfos& td_infos, Arena& arena);
// Each type with fresh type and attribute variables.
std::vector<Optional<SymbolType>> substitute_producer_types(std::span<const Optional<SymbolType>> types,
                                                            TypeHeaps& heaps, Arena& arena);

// ---------------------------------------------------------------------------
// Types of fused functions

// What the derivation of a fused function's type reads and threads. See
// Note [The type of a fused function] in trans_generate_types.cpp.
struct FusedTypeInput {
  Substitution fti_subst;  // per temporary its binding, null while unbound
  std::vector<ATypesWithStrictness> fti_arg_types;
  AType fti_result;
  std::vector<UniquenessRequirement> fti_requirements;
  int32_t fti_next_attr_nr = 3;
  std::vector<TypeVar> fti_cons_vars;  // bound to their temporaries
  int32_t fti_n_type_vars = 0;
  std::vector<TypeVar> fti_numbered_type_vars;  // the i-th stood for TempV i
  std::vector<AttrInequality> fti_consumer_attr_env;
  TypeHeaps& fti_type_heaps;
  TypeDefInfos& fti_td_infos;
  const std::vector<CommonDefs>& fti_common_defs;
  Arena& fti_arena;
};

// The new type; the numbered variables are left bound to their final types
// for the copy of the consumer's body.
SymbolType fused_function_type(FusedTypeInput& in);

// ---------------------------------------------------------------------------
// Generation of fused functions

// The classification of the function a symbol names, where it is kept: in
// the array below a, in its cell for generated functions numbered b and up.
Optional<ConsClasses> cons_classes_of_symbol(const SymbKind& kind, const ReadOnlyTI& ro,
                                             const std::vector<ConsClasses>& cons_args, int32_t a, int32_t b,
                                             const FunctionHeap& fun_heap);
// The names of the arguments of the function a producer applies.
std::vector<Ident> producer_body_and_arguments(const Producer& p, const ReadOnlyTI& ro, const TransformInfo& ti);

struct GeneratedFunctionResult {
  int32_t gfr_number = -1;  // -1: none generated
  int32_t gfr_arity = 0;
};
// The fused function of the consumer applied to the producers, in the cell
// reserved for it, its body fused in turn; or none when it would take more
// than 32 arguments.
GeneratedFunctionResult generateFunction(const SymbIdent& app_symb, const FunDef& consumer,
                                         std::span<const int32_t> cons_args, const std::vector<bool>& linear_bits,
                                         std::span<const Producer> producers, FunctionInfoPtr fun_ptr,
                                         const ReadOnlyTI& ro, TransformInfo& ti);

// ---------------------------------------------------------------------------
// Consumer application transformer

// A call of a fused function, to be transformed again as any application.
struct FusedCall {
  SymbIdent fc_symbol;
  std::vector<const Expression*> fc_args;
  std::vector<const Expression*> fc_extra;
};
// What replaces a consumer application: an expression, or (with a null
// expression) the call of a fused function.
struct ConsumerApplication {
  const Expression* ca_expr = nullptr;
  Optional<FusedCall> ca_call;
};
// node, when given, is app's own node, its arguments as they were: a
// consumer left as it is hands it back. See Note [A consumer application
// left as it is].
ConsumerApplication transform_consumer_application(const FunDef& fd, const ConsClasses& cc, const App& app,
                                                   ExprArgsView extra, const ReadOnlyTI& ro, TransformInfo& ti,
                                                   const Expression* node = nullptr);
// The application replaced by what the consumer's body amounts to when it
// only passes its arguments on; as it is otherwise. node, when given, is
// the application's own node, its arguments as they were and none
// remaining, and is handed back for a body that passes nothing on. See
// Note [A consumer application left as it is].
ConsumerApplication unfold_consumer_body(const SymbIdent& symb, std::span<const Expression* const> args,
                                         std::span<const Expression* const> remaining, ExprInfoPtr info,
                                         const ReadOnlyTI& ro, TransformInfo& ti, const Expression* node = nullptr);

// ---------------------------------------------------------------------------
// Pieces of the generator and of the consumer transformation

// The first member from i on whose name begins with name.
int32_t find_member_n(std::span<const DefinedSymbol> members, std::string_view name, int32_t i);
// Whether a producer stands below position n.
bool contains_producer(std::span<const Producer> producers, int32_t n);
StrictnessList strictness_of_arg_groups(std::span<const ATypesWithStrictness> groups);
// One element per argument: its type, strict at 0 when the argument is.
std::vector<ATypesWithStrictness> new_argument_types(std::span<const AType> types, const StrictnessList& strictness);

// ---------------------------------------------------------------------------
// Extension of a consumer by extra arguments

struct ExtendedConsumer {
  bool ec_extended = false;
  std::vector<const Expression*> ec_args;
  std::vector<const Expression*> ec_extra;
  std::vector<Producer> ec_producers;
  std::vector<int32_t> ec_classes;
  std::vector<bool> ec_linear_bits;
  // The extended consumer's definition; left empty when it is not extended,
  // since the definition given then stands as it is.
  FunDef ec_fun_def;
  const FunDef& fun_def_or(const FunDef& given) const { return ec_extended ? ec_fun_def : given; }
};
// The consumer made to take the extra arguments itself, when fusion is on,
// flag is set and its result type has that many argument types.
ExtendedConsumer extend_consumer_by_args(std::vector<const Expression*> args, std::vector<const Expression*> extra,
                                         bool flag, std::vector<Producer> producers, std::vector<int32_t> classes,
                                         std::vector<bool> linear_bits, const FunDef& fd, const ReadOnlyTI& ro,
                                         TransformInfo& ti);

// ---------------------------------------------------------------------------
// Extra arguments of a function body

struct NewExtraArguments {
  std::vector<FreeVar> nea_free_vars;
  std::vector<const Expression*> nea_vars;
};
NewExtraArguments new_extra_arguments(int32_t n, VarHeap& heap, Arena& arena);
const Expression* add_arguments(const Expression* e, std::span<const Expression* const> extra, const AType& result,
                                const ReadOnlyTI& ro, TransformInfo& ti);
TransformedBody add_args_to_fun_body(const FunctionBody& body, std::span<const FreeVar> new_vars,
                                     std::span<const Expression* const> extra, const AType& result,
                                     const ReadOnlyTI& ro, TransformInfo& ti);

}  // namespace ovc
