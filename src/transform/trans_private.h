#pragma once
// The state and context the fusion walk threads, private to trans.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "platform/file.h"
#include "transform/functions_ahead.h"
#include "typing/type_records.h"

namespace ovc {

enum class RootCaseMode { NotRootCase, RootCase, RootCaseOfZombie };

// What the walk reads at a case, from the case's expression cell on: each
// the stretch of the records of the cases it meets next. See Note [The
// records of the cases to come fetched ahead] in functions_ahead.h.
struct CaseRecordsAhead {
  StretchAhead cells{4 * 64};
  StretchAhead extensions{4 * 64};
  StretchAhead extended_infos{4 * 64};
  StretchAhead case_types{8 * 64};
  StretchAhead cons_types{4 * 64};
  StretchAhead alternative_types{4 * 64};
};

// What every step of the pass may update. See Note [The fusion state by
// reference] in trans.cpp.
struct TransformInfo {
  std::vector<FunDef>& ti_fun_defs;
  std::vector<InstanceInfo> ti_fun_instances;
  std::vector<ConsClasses>& ti_cons_args;
  std::vector<FunctionInfoPtr> ti_new_functions;
  FunctionHeap ti_fun_heap;
  VarHeap& ti_var_heap;
  ExpressionHeap& ti_symbol_heap;
  TypeHeaps& ti_type_heaps;
  int32_t ti_next_fun_nr = 0;
  std::vector<ExprInfoPtr> ti_tidyup_info;
  Optional<int32_t> ti_case_recursion;
  ErrorAdmin& ti_error_file;
  PredefinedSymbols& ti_predef_symbols;
  Arena& ti_arena;  // where the nodes the pass makes live
  // What the analysis of the type definitions found, which the types of
  // fused functions read; null where no function is generated.
  TypeDefInfos* ti_td_infos = nullptr;
  // What the types of fused functions are determined against, made when
  // the first is generated. See Note [One type input for every generated
  // function] in trans_generate.cpp.
  Optional<TypeInput> ti_type_input = No;
  // See Note [The records of the cases to come fetched ahead] in
  // functions_ahead.h.
  CaseRecordsAhead ti_cases_ahead{};

  OVC_FIELD_ALIAS(ti_zombie_fun_nr, ti_case_recursion)
};

// The context of one body being transformed.
//
// Note [The arguments of the context are a view]
// The context is copied for every case met below the root of a body, and
// for every function generated or case function tried; it held its own
// copy of the body's arguments, so every such copy copied the list too.
// It now sees them where their owner keeps them: the body of a function
// of the array (which no walk moves or writes while the body is walked),
// or a list its maker keeps alive until the walk it is made for is done.
// Whoever keeps a context past that walk keeps the arguments with it.
struct ReadOnlyTI {
  const std::vector<OvdModule>& ro_imported_fun_types;  // ovd_functions of each module
  const std::vector<CommonDefs>& ro_common_defs;
  RootCaseMode ro_root_case_mode = RootCaseMode::NotRootCase;
  SymbIdent ro_fun_root;
  SymbIdent ro_fun_case;
  // See Note [The arguments of the context are a view].
  std::span<const FreeVar> ro_fun_args;
  int32_t ro_fold_start = -1;
  int32_t ro_fold_count = -1;
  SymbIdent ro_consumer;
  int32_t ro_main_module = -1;
  bool ro_fusion_enabled = false;
  int32_t ro_list_module = -1;

  bool ro_fusion() const { return ro_fusion_enabled; }
};

// The body transformed, its sub-expressions in the fixed order.
const Expression* transform(const Expression* e, const ReadOnlyTI& ro, TransformInfo& ti);

// The plain traversal of a case: its scrutinee, alternatives and default,
// none of them in root position; the case itself kept. node is the case
// itself when c holds its own fields, else null.
const Expression* transform_case_parts(const Expression* node, const Case& c, const ReadOnlyTI& ro,
                                       TransformInfo& ti);
// The application transform, the extra arguments already transformed.
const Expression* transform_application(const App& a, ExprArgsView extra, const ReadOnlyTI& ro, TransformInfo& ti);

// ---------------------------------------------------------------------------
// Cases (trans_cases.cpp)

// Every case the walk meets: plainly without fusion or information, else by
// its information; what can never match is taken out afterwards.
const Expression* transform_case(const Expression* node, const Case& c, const ReadOnlyTI& ro, TransformInfo& ti);
// An active case below the root of its body, whose scrutinee is no
// variable (trans_case_functions.cpp).
const Expression* transform_active_non_root_case(const Expression* node, const Case& c, const ActiveCaseInfo& aci,
                                                 const ReadOnlyTI& ro, TransformInfo& ti);
ReadOnlyTI set_root_case_mode(const ReadOnlyTI& ro, RootCaseMode mode);
// The alternatives and the default of a case that are cases without
// alternatives and default taken out; a case left with nothing becomes its
// default or a failure. Anything but a case comes back as it is.
const Expression* removeNeverMatchingSubcases(const Expression* e, const ReadOnlyTI& ro, Arena& arena);

// Every member of the group made a safe producer when every member's body
// passes the producer test; nothing is changed otherwise. producer_stops,
// when given, lists the members whose bodies hold a place the test may
// stop at, as the regrouping that stored the members' calls found them: see
// Note [The producer test passed over for a body calling out of its group]
// in trans_producers.cpp.
void determine_safe_producers(const GroupMembers& members, int32_t main_module, int32_t group_index,
                              TransformInfo& ti, const std::vector<int32_t>* producer_stops = nullptr);

// ---------------------------------------------------------------------------
// Variable infos, root-case modes and the unification of class types
// (trans_support.cpp; the first two operations are in trans.h)

// The extension behind the pointer replaced, the wrapped info kept; a cell
// without extension gets one around the info it holds.
void set_extended_var_info(VarInfoPtr ptr, ExtendedVarInfo extension, VarHeap& var_heap);
void set_extended_var_info(VarInfoPtr ptr, const TypeAttribute& attribute, const Type* type, VarHeap& var_heap);
void write_expression_var_info(VarInfoPtr ptr, const Expression* e, VarHeap& var_heap);
bool is_used_or_expanded(const VarInfo& info);
RootCaseMode root_case_mode_of(const Expression* e);
bool is_not_caf(const FunKind& kind);

// Unifies the type of a class producer with the type its consumer expects.
// Where one of two type applications names the predefined type
// predef_type (the generic dictionary), it is taken as an application of
// the other's type constructor to its own arguments.
bool unify_class_type(const Global<int32_t>& predef_type, const AType& class_type, const AType& expected,
                      const TypeInput& input, Substitution& subst, TypeHeaps& heaps, Arena& arena);

// ---------------------------------------------------------------------------
// The memo of generated functions (trans_memo.cpp)

using ProducerVector = std::vector<Producer>;

bool is_producer(const Producer& p);

// Three-way comparisons, the key in the tree first: 1 when it is the
// smaller, -1 when it is the larger, 0 when the two are equal.
int compare_constructor_arguments(const Producer& node, const Producer& fresh);
int compare_producers(const Producer& node, const Producer& fresh);
int compare_producer_vectors(const ProducerVector& node, const ProducerVector& fresh);

struct InstanceLookup {
  bool is_new = false;
  FunctionInfoPtr fun_ptr;
  InstanceInfo tree;
};
// The entry of the vector, or a new one with a new FI_Empty cell.
InstanceLookup lookup_instance(const InstanceInfo& tree, const ProducerVector& producers, FunctionHeap& fun_heap);
// Stores the tree where the consumer keeps it.
void update_instance_info(const SymbKind& consumer, InstanceInfo tree, std::vector<InstanceInfo>& instances,
                          FunctionHeap& fun_heap);

// The values of argument positions from to to (both included) added to a
// consumer: none when to < from.
std::vector<bool> added_linear_bits(int32_t from, int32_t to);
std::vector<int32_t> added_cons_classes(int32_t from, int32_t to);
ProducerVector added_producers(int32_t from, int32_t to);

// ---------------------------------------------------------------------------
// Group indexes of producers, and their writers (trans_memo.cpp)

// The highest group index met so far, and what it is looked up in; the
// classes bound the function indexes that dictionary arguments may name.
struct GroupIndexState {
  int32_t gis_max = -1;
  const std::vector<ConsClasses>& gis_cons_args;
  const std::vector<FunDef>& gis_fun_defs;
  const FunctionHeap& gis_fun_heap;
};
void max_group_index_of_producer(const Producer& p, int32_t main_module, GroupIndexState& state);
// The fold over the vector, position 0 first.
void max_group_index_of_producers(const ProducerVector& producers, int32_t main_module, GroupIndexState& state);
void max_group_index_of_application(const Expression* e, int32_t main_module, GroupIndexState& state);
// The function applied to every node of a dictionary expression, its parts
// first.
void foldr_expr_st(const std::function<void(const Expression*)>& f, const Expression* e);

File& operator<<(File& f, const SymbIdent& symb);
File& operator<<(File& f, const Producer& p);

// ---------------------------------------------------------------------------
// Definitions, types and classes of producers (trans_producer_types.cpp)

const GeneratedFunction& generated_function_of_info(const FunctionInfo& info);
// The cell of the generated function numbered n; "drat" when there is none.
FunctionInfoPtr find_generated_function(const std::vector<FunctionInfoPtr>& new_functions, int32_t n,
                                        const FunctionHeap& fun_heap);
const FunDef& get_fun_def(const SymbKind& kind, int32_t main_module, const std::vector<FunDef>& fun_defs,
                          const FunctionHeap& fun_heap);
// The function numbered n: of the function array below its size, else a
// generated one.
const FunDef& fun_def_of_number(int32_t n, const std::vector<FunDef>& fun_defs,
                                const std::vector<FunctionInfoPtr>& new_functions, const FunctionHeap& fun_heap);
void set_group_index_of_function(int32_t n, int32_t group_index, std::vector<FunDef>& fun_defs,
                                 const std::vector<FunctionInfoPtr>& new_functions, FunctionHeap& fun_heap);
// The definition of function n and the kind its calls have.
struct FunDefAndSymbol {
  SymbKind kind;
  const FunDef* fun_def = nullptr;
};
FunDefAndSymbol fun_def_and_symbol_of_index(int32_t n, const std::vector<FunDef>& fun_defs,
                                            const std::vector<FunctionInfoPtr>& new_functions,
                                            const FunctionHeap& fun_heap, int32_t main_module, Arena& arena);
// The type of a producer's function or constructor as a fused function
// sees it: class contexts of imported functions as leading dictionaries.
SymbolType get_producer_type(const SymbIdent& symb, const ReadOnlyTI& ro, const std::vector<FunDef>& fun_defs,
                             const FunctionHeap& fun_heap, Arena& arena);
// The argument types of st with fusion's attribute mapping applied. See
// Note [Fusion's attribute mapping] in trans_producer_types.cpp.
SymbolType map_symbol_type_attributes(const SymbolType& st, Arena& arena);
bool get_producer_class(const SymbKind& kind, const ReadOnlyTI& ro, const std::vector<ConsClasses>& cons_args,
                        const FunctionHeap& fun_heap);
// False for lists of different lengths; True for an unknown type; else the
// caller's comparison of the type's strictness from position st_arity - 1
// down.
bool producer_strictness_guard(size_t length_a, size_t length_b, const SymbolTypeBox& type,
                               const std::function<bool(const StrictnessList&, int32_t)>& compare);

// ---------------------------------------------------------------------------
// Pieces the steps share (trans_pieces.cpp)

// The definition and classes of a consumer, by the kind of its symbol; a
// generated function not in the array yet is read from its cell.
struct FunDefAndConsArgs {
  const FunDef* fun_def = nullptr;
  const ConsClasses* cons_args = nullptr;
};
FunDefAndConsArgs get_fun_def_and_cons_args(const SymbKind& kind, const std::vector<ConsClasses>& cons_args,
                                            const std::vector<FunDef>& fun_defs, const FunctionHeap& fun_heap);
// Whether that definition and those classes lie in a cell of the function
// heap, which changes in place as the function does, rather than in the
// arrays, which no walk of a body grows or writes: see Note [A consumer of
// the array read in place] in transform/trans_walk.cpp.
inline bool read_from_function_heap(const SymbKind& kind, const std::vector<FunDef>& fun_defs) {
  const auto* generated = std::get_if<SK_GeneratedFunction>(&kind);
  return generated != nullptr && (*generated)->index >= static_cast<int32_t>(fun_defs.size());
}
// Generated functions are the same function when their numbers are.
bool same_function_symbol(const SymbKind& k1, const SymbKind& k2);
bool is_var_expr(const Expression* e);
bool is_function_call_or_var(const Expression* e);
// The info says the variable is replaced by v.
bool is_replaced_by(const VarInfo& info, VarInfoPtr v);
bool either_is_set(int32_t a, int32_t b);

const ArenaList<BasicPattern>& getBasicPatterns(const CasePatterns& guards);
const ArenaList<AlgebraicPattern>& getAlgebraicPatterns(const CasePatterns& guards);
// What stands for a case left without alternatives: the case's own
// identifier, or "neverMatchingCase".
const Expression* neverMatchingCase(const Optional<Ident>& ident, Arena& arena);
bool differs_from_basic_value(const BasicValue& v, const BasicPattern& bp);

// The type of a variable kept under its info as fusion's extension.
void store_var_type(VarInfoPtr ptr, const AType& type, VarHeap& var_heap);
// The info behind the pointer, under an EI_Extended wrapper when there is
// one.
const ExprInfo& read_extended_expr_info(ExprInfoPtr ptr, const ExpressionHeap& expr_heap);
// The types the case's info gives the variables of its constructor
// alternatives, and those the let's info gives its bound variables.
void store_case_var_types(const CasePatterns& guards, ExprInfoPtr case_info, TransformInfo& ti);
void store_let_var_types(const Let& let, TransformInfo& ti);
// f applied to the active-case information behind the pointer, when there
// is one; by default its free variables are forgotten.
void update_active_case_info(ExprInfoPtr case_info, ExpressionHeap& expr_heap,
                             const std::function<ActiveCaseInfo(ActiveCaseInfo)>& f);
void update_active_case_info(ExprInfoPtr case_info, ExpressionHeap& expr_heap);
ActiveCaseInfo clear_case_free_vars(ActiveCaseInfo aci);
// The result type of the case's type replaced, an extension kept.
void set_case_result_type(const TypeAttribute& attribute, ExprInfoPtr case_info, const Type* type,
                          ExpressionHeap& expr_heap);

// The application, applied with "@" to the extra arguments when there are
// some.
const Expression* build_application(const SymbIdent& symbol, ExprArgsView args, ExprInfoPtr info,
                                    ExprArgsView extra, Arena& arena);
// The argument types of each dictionary of the contexts' classes, up to the
// first info that is no dictionary's.
std::vector<std::vector<const Type*>> dictionary_class_types(std::span<const TypeContext> contexts,
                                                             std::span<const ExprInfo> infos);
bool equal_type_list_lists(const std::vector<std::vector<const Type*>>& l1,
                           const std::vector<std::vector<const Type*>>& l2);

std::vector<AType> select_by_flags(const std::vector<bool>& flags, const std::vector<AType>& xs);
std::vector<LetBind> pairs_to_let_binds(const std::vector<std::pair<FreeVar, const Expression*>>& pairs);
// The body under a let of the pairs, typed by the flagged arguments of st.
const Expression* let_of_bindings(const std::vector<std::pair<FreeVar, const Expression*>>& pairs,
                                  const Expression* body, const std::vector<bool>& flags, const SymbolType& st,
                                  ExpressionHeap& expr_heap, Arena& arena);
// The extra arguments an application of arity arity takes up, and the
// rest.
struct AbsorbedArgs {
  std::vector<const Expression*> args;
  std::vector<const Expression*> extra;
};
AbsorbedArgs absorb_extra_args(ExprArgsView args, ExprArgsView extra, int32_t arity);
// An imported function applied to the extra arguments it has room for (its
// arity and a dictionary per context), the rest with "@".
const Expression* apply_imported_function(const SymbIdent& symbol, ExprArgsView args, ExprInfoPtr info,
                                          ExprArgsView extra, const FunType& ft, Arena& arena);
// The specialisation for the type lists: its function and the number of
// its type lists; -1, -1, 0 when there is none.
struct Specialisation {
  int32_t index = -1;
  int32_t module = -1;
  int32_t type_lists = 0;
};
Specialisation find_specialisation(const std::vector<Special>& specials,
                                   const std::vector<std::vector<const Type*>>& types);

// ---------------------------------------------------------------------------
// The producer classification of a consumer application
// (trans_determine.cpp)

struct ConsumerFlags {
  bool property_bit_1 = false;    // bit value 1 of the consumer's fi_property_bits
  bool arg_count_differs = false;  // the arguments are not cc_arg_count many
  bool variable_args_only = false;  // bit value 4, and every -4/-5 argument a Var
};
struct DeterminedProducers {
  ProducerVector producers;
  std::vector<const Expression*> args;
};
// The producer vector (cc_arg_count elements, PR_Empty where nothing was
// found) and the arguments of the fused call; at most one producer is
// recorded, at the first position that yields one.
DeterminedProducers determineProducers(const ConsumerFlags& flags, const SymbolTypeBox& consumer_type,
                                       const ConsClasses& classes, ExprArgsView args, ProducerVector producers,
                                       const ReadOnlyTI& ro, TransformInfo& ti);
bool producer_body_ok(const Expression* e);
bool result_is_function_type(const Optional<SymbolType>& type);
bool is_function_symbol(const SymbKind& kind);
bool arg_may_be_dropped(int32_t k, const Optional<SymbolType>& type);
// The same of a function's own type, read where it lies.
bool arg_may_be_dropped(int32_t k, const SymbolTypeBox& type);

// The arguments of a dictionary application copied, every free variable
// and every let-bound one replaced by a fresh variable: the copies, the
// fresh variables with their types and the variables they replace, both
// lists newest first.
struct CopiedExpressions {
  std::vector<const Expression*> exprs;
  std::vector<std::pair<BoundVar, const Type*>> new_vars;
  std::vector<BoundVar> old_vars;
};
std::optional<CopiedExpressions> copy_dictionary_arguments(ExprArgsView es, VarHeap& var_heap, Arena& arena);

// The generated function a function-heap cell holds.
inline const GeneratedFunction& generated_at(const FunctionHeap& heap, FunctionInfoPtr p) {
  const auto* gf = std::get_if<FI_Function>(&heap.readPtr(p));
  if (gf == nullptr) selector_does_not_match();
  return *gf;
}

}  // namespace ovc
