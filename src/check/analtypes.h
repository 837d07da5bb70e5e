#pragma once
// The analyses of the type definitions of all modules of a compilation,
// which the front end runs after module checking, in this order:
// grouping and expansion of type synonyms, properties of the type
// definitions, kinds of classes, and the kinds of all other definitions.
// They share one machinery of kind inference: kind cells in a kind heap,
// their unification and the reading back of final kinds.

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "check/checksupport.h"
#include "core/syntax.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Kind inference core

// The stored kind of a definition as a term for unification; a KindVar
// gives the same cell, so a definition's kind variable is shared.
KindInfo kindToKindInfo(const Kind& kind);
// k1 -> ... -> kn -> * over the converted argument kinds; * for none.
KindInfo kind_list_to_kind_info(std::span<const Kind> kinds);

// A fresh unbound kind variable (a cell holding KI_Var of itself).
KindInfoPtr new_kind_var_cell(KindHeap& kind_heap);
// A fresh kind variable for the type variable, written into its cell as
// TVI_TypeKind; the attribute is not looked at.
Kind new_kind_of_type_var(const TypeVar& var, TypeVarHeap& th_vars, KindHeap& kind_heap);
Kind new_kind_of_type_var(const ATypeVar& var, TypeVarHeap& th_vars, KindHeap& kind_heap);
std::vector<Kind> new_kinds_of_type_vars(const std::vector<ATypeVar>& vars, TypeVarHeap& th_vars, KindHeap& kind_heap);
std::vector<Kind> new_kinds_of_type_vars(const std::vector<TypeVar>& vars, TypeVarHeap& th_vars, KindHeap& kind_heap);
// The same for the arguments of a type definition or the existential
// variables of a constructor; True when none is attributed TA_RootVar.
bool new_kinds_of_type_args(const std::vector<ATypeVar>& vars, TypeVarHeap& th_vars, KindHeap& kind_heap);
bool is_root_var_attribute(const TypeAttribute& attribute);

// Follows the cells of bound variables to KI_Const, KI_Arrow or an unbound
// KI_Var; only the top of the term.
KindInfo deref_kind_info(const KindInfo& kind, const KindHeap& kind_heap);
// Makes the two kinds equal by binding variables. Every conflict is
// reported where it is found ("conflicting kinds: " and the two sub-terms)
// and unification goes on with the other parts.
void unify_kind_infos(const KindInfo& k1, const KindInfo& k2, KindHeap& kind_heap, ErrorAdmin& error);
// The occurs check: does the unbound variable p occur in k.
bool contains_kind_ptr(KindInfoPtr p, const KindInfo& k, const KindHeap& kind_heap);

// The final kind of a kind variable (KindVar only); an unbound variable
// becomes *.
Kind retrieve_kind(const Kind& kind, const KindHeap& kind_heap);
std::vector<Kind> retrieve_kinds(const std::vector<Kind>& kinds, const KindHeap& kind_heap);
Kind kind_info_to_kind(const KindInfo& kind, const KindHeap& kind_heap);
std::vector<Kind> retrieve_kinds_of_cells(const std::vector<KindInfoPtr>& cells, const KindHeap& kind_heap);
// Every variable must hold TVI_TypeKind.
std::vector<Kind> retrieve_kinds_of_type_vars(const std::vector<TypeVar>& vars, const TypeVarHeap& th_vars,
                                              const KindHeap& kind_heap);

// ---------------------------------------------------------------------------
// Kinds and properties of type terms

// A type variable met inside the arguments of an application of a
// definition of the group under analysis: its kind cell, and the parameter
// cells of the definitions it is passed to, innermost first.
struct VarBind {
  KindInfoPtr vb_cell;
  std::vector<KindInfoPtr> vb_formals;
};

// What the walk over type terms records about the parameters of the group
// under analysis. Both lists are kept oldest first (the newest last).
struct Conditions {
  // Parameter cells that receive a type that is not a plain variable.
  std::vector<KindInfoPtr> con_top_var_binds;
  std::vector<VarBind> con_var_binds;
  // Room for the parameter cells of nested applications, one list per depth
  // of nesting, reused by every application at that depth. Each list has a
  // node of its own, so that it stays where it is while deeper ones are
  // added.
  std::vector<std::unique_ptr<std::vector<KindInfoPtr>>> con_formal_room = {};
};

struct AnalyseState {
  TypeDefInfos& as_type_infos;
  TypeVarHeap& as_var_heap;
  KindHeap& as_kind_cells;
  ErrorAdmin& as_error;
};

// The property bits and the kind of a type term. Every type variable in it
// must hold TVI_TypeKind; variables quantified inside it get fresh kinds.
// formals are the parameter cells of the group's definitions inside whose
// arguments the term stands, innermost first. The root flag of an AType is
// its own attribute being TA_RootVar.
std::pair<int32_t, KindInfo> kind_and_props_of_atype(const std::vector<CommonDefs>& common_defs,
                                                     const std::vector<KindInfoPtr>& formals, const AType& type,
                                                     Conditions& conds, AnalyseState& as);
std::pair<int32_t, KindInfo> kind_and_props_of_type(bool root_flag, const std::vector<CommonDefs>& common_defs,
                                                    const std::vector<KindInfoPtr>& formals, const Type* type,
                                                    Conditions& conds, AnalyseState& as);
// The kind of a type term alone.
KindInfo kind_of_type(const std::vector<CommonDefs>& common_defs, const Type* type, AnalyseState& as);
KindInfo kind_of_atype(const std::vector<CommonDefs>& common_defs, const AType& type, AnalyseState& as);

// Not coercible when either is, hyperstrict only when both are; the
// analysed bit is dropped.
int32_t join_props(int32_t a, int32_t b);
int32_t join_props_or_non_coercible(bool f, int32_t a, int32_t b);
int32_t join_props_or_coercion_only(bool f, int32_t a, int32_t b);
bool or_non_coercible(bool b, int32_t p);
bool is_tv_type(const Type* type);

// Writes TVI_TypeKind of each kind variable into the corresponding type
// variable's cell; the two lists must be as long.
void bind_type_vars_to_kinds(const std::vector<TypeVar>& vars, const std::vector<Kind>& kinds, TypeVarHeap& th_vars);

// ---------------------------------------------------------------------------
// Classes of kind cells

// Once a group's kinds are known, the kind cells of its type variables form
// classes: a cell holding KI_VarBind q is joined to the class of q, one
// holding KI_NormVar n is the representative of class n.
void merge_var_binds(const std::vector<VarBind>& binds, KindHeap& kind_heap);
KindInfoPtr last_var_bind_cell(KindInfoPtr p, const KindHeap& kind_heap);
// The class number of the cell, numbering its class with next when it has
// none yet (next then goes up by one).
int32_t var_cell_number(KindInfoPtr p, int32_t& next, KindHeap& kind_heap);
std::vector<int32_t> var_cell_numbers(const std::vector<KindInfoPtr>& cells, int32_t& next, KindHeap& kind_heap);
bool is_member_int(int32_t x, const std::vector<int32_t>& xs);

// ---------------------------------------------------------------------------
// The four analyses

// Groups of mutually dependent type definitions, each a list of the
// definitions' module numbers and indexes.
using TypeDefGroups = std::vector<std::vector<GlobalIndex>>;

struct GroupAndExpandResult {
  // In the order in which they were closed: a group comes after every group
  // that one of its members uses.
  TypeDefGroups groups;
  // One element per module, with the grouped and expanded type definitions
  // of the modules in use; at the main module's number the definition
  // module's own ones. The definitions of every other module are moved
  // here out of its definition module (see Note [The definitions move into
  // the array] in analtypes.cpp).
  std::vector<CommonDefs> common_defs;
  // Per module, per type definition, with the group fields filled.
  TypeDefInfos td_infos;
  // The implementation module's definitions with its grouped and expanded
  // type definitions, which the driver writes into common_defs at the main
  // module's number.
  CommonDefs main_common_defs;
};

// The first analysis: copies the type definitions of every module in use,
// groups them into groups of mutually dependent definitions, reports cyclic
// type synonyms and, when that reported nothing, expands synonyms that
// apply other synonyms one level. The definition modules in use get their
// grouped and expanded type definitions; new type nodes are made in the
// arena. The implementation module's definitions are taken over into the
// result (see Note [The type definitions the grouping takes over]), and
// those of the other definition modules moved into its array.
GroupAndExpandResult group_and_expand_type_defs(const Numbers& used_modules, CommonDefs icl_common,
                                                int32_t main_dcl_module_n, std::vector<OvdModule>& ovd_modules,
                                                TypeHeaps& type_heaps, Arena& arena, ErrorAdmin& error);

// The second analysis: the kinds, property bits and kind-variable numbers
// of every type definition of every module in use, group by group in the
// order given; checks the types that the main definition module exports
// abstractly against their implementation, and the attribute of the
// left-hand side of every definition.
void compute_type_definition_properties(const std::vector<CommonDefs>& common_defs, const TypeDefGroups& groups,
                                        const std::vector<CheckedTypeDef>& main_dcl_type_defs, TypeDefInfos& td_infos,
                                        TypeVarHeap& th_vars, ErrorAdmin& error, int32_t main_dcl_module_n);

// Per module, per class: the kinds of the class's variables, in their
// order. A module not in use has no entries.
using ClassKinds = std::vector<std::vector<std::vector<Kind>>>;

// The third analysis: the kinds of the variables of every class of every
// module in use, with cycles between classes reported. The ok flag is
// False afterwards when it was before or an error was reported here.
ClassKinds infer_kinds_of_classes(const Numbers& used_modules, const std::vector<CommonDefs>& common_defs,
                                  TypeDefInfos& td_infos, TypeVarHeap& th_vars, ErrorAdmin& error);

// Unifies the kinds of the argument types of each context with the kinds
// of its class's variables (or with the kind of a generic context).
void determine_kinds_of_type_context(std::span<const TypeContext> contexts, const ClassKinds& class_kinds,
                                     const std::vector<CommonDefs>& common_defs, AnalyseState& as);

// What the fourth analysis reads and the state it threads. See Note [The
// front end's context] in driver/frontend.h.
struct InferKindsContext {
  int32_t main_module_index;
  int32_t module_bound;
  const Numbers& used_modules;
  const std::vector<IndexRange>& function_ranges;
  const std::vector<CommonDefs>& common_defs;
  const std::vector<FunDef>& fun_defs;
  const std::vector<OvdModule>& ovd_modules;
  TypeDefInfos& td_infos;
  const ClassKinds& class_kinds;
  TypeVarHeap& th_vars;
  const ExpressionHeap& expr_heap;
  GenericHeap& generic_heap;
  ErrorAdmin& error;
};

// The fourth analysis: the kinds of the instance types, generic types,
// generic cases, specified function types of the implementation module and
// declared function types of the definition modules, and the types in
// dynamics, against the kinds of the type definitions and classes.
// Definition modules below module_bound (other than the main module) are
// skipped. The kinds of the type variables of each generic's type are
// stored in its information in the generic heap.
void infer_kinds_of_all_definitions(const InferKindsContext& context);

// 0 for *, and one more than the highest rank of its arguments for an
// arrow: * -> * has rank 1, (* -> *) -> * rank 2.
int32_t rank_of_kind(const Kind& kind);

}  // namespace ovc
