#pragma once
// The analyses of the type definitions of all modules of a compilation,
// which the front end runs after module checking, in this order:
// grouping and expansion of type synonyms, properties of the type
// definitions, kinds of classes, and the kinds of all other definitions.
// They share one machinery of kind inference: kind cells in a kind heap,
// their unification and the reading back of final kinds.

#include <cstdint>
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
KindInfo kind_list_to_kind_info(const std::vector<Kind>& kinds);

// A fresh unbound kind variable (a cell holding KI_Var of itself).
KindInfoPtr new_kind_var_cell(KindHeap& kind_heap);
// A fresh kind variable for the type variable, written into its cell as
// TVI_TypeKind; the attribute is not looked at.
Kind new_kind_of_type_var(const TypeVar& var, TypeVarHeap& th_vars, KindHeap& kind_heap);
Kind new_kind_of_type_var(const ATypeVar& var, TypeVarHeap& th_vars, KindHeap& kind_heap);
std::vector<Kind> new_kinds_of_type_vars(const std::vector<ATypeVar>& vars, TypeVarHeap& th_vars,
                                         KindHeap& kind_heap);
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
  // module's own ones.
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
// arena.
GroupAndExpandResult group_and_expand_type_defs(const Numbers& used_modules, const CommonDefs& icl_common,
                                                int32_t main_dcl_module_n, std::vector<OvdModule>& ovd_modules,
                                                TypeHeaps& type_heaps, Arena& arena, ErrorAdmin& error);

// Stand-in for the three analyses below: until they exist, each leaves
// every definition as it is, writes nothing and clears no ok flag.

void compute_type_definition_properties(std::vector<CommonDefs>& common_defs, TypeDefInfos& td_infos,
                                        Heaps& heaps, ErrorAdmin& error);

void infer_kinds_of_classes(const Numbers& used_modules, std::vector<CommonDefs>& common_defs,
                            TypeDefInfos& td_infos, Heaps& heaps, ErrorAdmin& error);

void infer_kinds_of_all_definitions(int32_t main_module_index, const Numbers& used_modules,
                                    const std::vector<IndexRange>& function_ranges,
                                    std::vector<CommonDefs>& common_defs, std::vector<FunDef>& fun_defs,
                                    const std::vector<OvdModule>& ovd_modules, TypeDefInfos& td_infos,
                                    Heaps& heaps, ErrorAdmin& error);

}  // namespace ovc
