#pragma once
// Fusion: consumers applied to producers become calls of generated fused
// functions. Also the expansion of type synonyms in symbol types, which
// fusion, the writer of the type-information file, the back end's types
// and case conversion share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

class CountedBodies;
class GroupByGroupAnalysis;
struct MarksOfGroups;

// What the fusion transformation threads, built by the driver. The cells
// of tg_tidyup_info (the cases the consumer analysis marked) lose their
// marks at the end, so that no later phase sees one.
struct TransformGroupsContext {
  std::vector<ExprInfoPtr> tg_tidyup_info;
  std::vector<Group>& tg_groups;
  std::vector<FunDef>& tg_fun_defs;
  std::vector<ConsClasses>& tg_cons_args;
  const std::vector<CommonDefs>& tg_common_defs;
  const std::vector<OvdModule>& tg_imported_funs;
  int32_t tg_main_module = -1;
  int32_t tg_list_module = -1;
  bool tg_fusion = false;
  PredefinedSymbols& tg_predef_symbols;
  const PredefinedIdents& tg_predefined_idents;
  Heaps& tg_heaps;
  ErrorAdmin& tg_error;
  Arena& tg_arena;  // where the nodes the pass makes live
  TypeDefInfos* tg_td_infos = nullptr;  // what the types of fused functions read
  // Where the count after each group makes the bodies it rebuilds, when not
  // in tg_arena. See Note [The counted bodies in an arena of their own] in
  // driver/frontend.cpp.
  Arena* tg_count_arena = nullptr;
  // Filled by the pass, by index in tg_fun_defs (the functions it appends
  // too): the body each function had when the last count of a regrouping
  // left it, null where no such count vouched for it. See Note [A body
  // counted since it last changed] in partition.cpp.
  std::vector<const Expression*> tg_counted_bodies{};
  // The bodies the macro grouping counted, if any, whose counts the
  // regroupings need not make again. See Note [A body counted by the macro
  // grouping, left as it was] in partition.cpp.
  const CountedBodies* tg_counted_before = nullptr;
  // The marks each group of tg_groups made in the consumer analysis, whose
  // list tg_tidyup_info is; with fusion, a group is not analysed again
  // without them. The pass empties them when it is done. See Note [A group
  // left as the first analysis classified it] in trans.cpp.
  MarksOfGroups* tg_first_marks = nullptr;
  // Without fusion, the first analysis of the groups, none of them
  // analysed yet: the pass analyses each group as it reaches it. See Note
  // [Each group analysed as the transformation reaches it] in trans.cpp.
  GroupByGroupAnalysis* tg_first_analysis = nullptr;
};

// Transforms the module's functions group by group with the classifications
// of analyseGroups; the functions it makes are appended to tg_fun_defs. Only
// with fusion are producers fused into their consumers.
//
// Every member's body is walked, group by group, and gets the group's index;
// the specialised, fused and case functions made meanwhile are regrouped and
// their groups walked in turn, and the finished groups are numbered from 0.
void transformGroups(TransformGroupsContext& context);

// The information each listed cell held before its EI_Extended mark; other
// cells stay as they are.
void tidy_up_expression_infos(std::span<const ExprInfoPtr> cells, ExpressionHeap& expr_heap);

// ---------------------------------------------------------------------------
// Variable infos under fusion's extension

// The info behind the pointer, under a VI_Extended wrapper when there is
// one.
const VarInfo& read_var_info_under_extension(VarInfoPtr ptr, const VarHeap& var_heap);
// Writes the info behind the pointer; a VI_Extended wrapper there keeps its
// extension and wraps the new info.
void write_var_info_keeping_extension(VarInfoPtr ptr, VarInfo info, VarHeap& var_heap);

// ---------------------------------------------------------------------------
// Expansion of type synonyms
//
// Note [Arrays the expansion reads by module]
// The expansion reads the type definitions and the common definitions of
// every module by module number, and its callers replace the entry of the
// main module for a while (the back end's types of a definition module see
// that module's own definitions). Copying the arrays of all modules for
// that would copy every definition of the program, so the expansion reads
// them through views: a span per module of type definitions, a pointer per
// module of common definitions. Replacing an entry is then replacing one
// view, and the arrays viewed must stay where they are, unchanged in size,
// for as long as a view is used.

// The common definitions of every module, by module number.
using CommonDefsOfModules = std::vector<const CommonDefs*>;
CommonDefsOfModules common_defs_of_modules(const std::vector<CommonDefs>& common_defs);

// The type definitions of every module, by module number.
using TypeDefsOfModules = std::vector<std::span<const CheckedTypeDef>>;
TypeDefsOfModules type_defs_of_modules(const std::vector<CommonDefs>& common_defs);

// Which of a module's type definitions are synonyms, and of which kind,
// with the definitions they were read from. See Note [Which definitions
// are synonyms, read once in order] in trans.cpp.
struct TypeDefKinds {
  const CheckedTypeDef* tdk_of = nullptr;
  size_t tdk_count = 0;
  // A byte per definition (0 for no synonym, 1 SynType, 2 AbstractSynType),
  // empty for a module without synonyms.
  std::vector<uint8_t> tdk_synonyms;
};
using TypeDefKindsOfModules = std::vector<TypeDefKinds>;
TypeDefKindsOfModules type_def_kinds_of_modules(const TypeDefsOfModules& type_defs);

// What the expansion threads. ets_used_constructors are the constructors of
// types of other modules it met (each marked VI_Used behind its
// cons_type_ptr so that it is collected once), the latest at the back.
// Where ets_type_def_kinds has no entry read from a module's current
// definitions, the expansion reads the definitions themselves.
struct ExpandTypeState {
  TypeDefsOfModules ets_module_type_defs;
  std::vector<Global<int32_t>> ets_used_constructors;
  TypeHeaps& ets_type_heaps;
  VarHeap& ets_variable_heap;
  int32_t ets_own_module_index = -1;
  bool ets_abstract_synonym_met = false;
  TypeDefKindsOfModules ets_type_def_kinds{};
};

// A state of the expansion over every module's definitions, own_module
// the one compiled (-1 for none), with the table of which definitions are
// synonyms (Note [Which definitions are synonyms, read once in order] in
// trans.cpp).
ExpandTypeState expand_type_state(const std::vector<CommonDefs>& common_defs, Heaps& heaps, int32_t own_module);

// Bits of the flags word of the expansion.
inline constexpr int32_t kExpandRhsAttributes = 1;   // map the right-hand side's attributes first
inline constexpr int32_t kExpandAbstractSynonyms = 2;  // expand AbstractSynType like SynType

// Each expansion answers whether anything changed with the result; an
// unchanged result is the value given, and only the path to a change is
// rebuilt, in the arena.

// Every type synonym of the symbol type replaced by its definition, and its
// class context turned into leading strict dictionary arguments. The state's
// own module becomes main_module_index and its abstract-synonym flag False
// first; the flags word is 3 with map_rhs_attributes, 2 without.
std::pair<bool, SymbolType> expandSymbolTypeSynonyms(int32_t main_module_index, bool map_rhs_attributes,
                                                     std::span<const CommonDefs* const> common_defs,
                                                     const SymbolType& st, ExpandTypeState& state, Arena& arena);

// The expansion above without map_rhs_attributes, for a caller that keeps
// the type it has when the expansion would give it back unchanged: nothing
// then, and the expanded type otherwise.
std::optional<SymbolType> expandSymbolTypeSynonymsIfChanged(int32_t main_module_index,
                                                            std::span<const CommonDefs* const> common_defs,
                                                            const SymbolType& st, ExpandTypeState& state,
                                                            Arena& arena);

// The expansion of expandSymbolTypeSynonyms for a caller that takes the
// expanded type only when an argument or the result changed: nothing
// otherwise, and the whole type is then not made.
std::optional<SymbolType> expandSymbolTypeSynonymsOfChangedParts(int32_t main_module_index, bool map_rhs_attributes,
                                                                 std::span<const CommonDefs* const> common_defs,
                                                                 const SymbolType& st, ExpandTypeState& state,
                                                                 Arena& arena);

// The same under a flags word of the caller's, with the state as it is.
std::pair<bool, SymbolType> expand_symbol_type(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                               const SymbolType& st, ExpandTypeState& state, Arena& arena);
std::pair<bool, std::vector<AType>> expand_atype_list(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                                      const std::vector<AType>& types, ExpandTypeState& state,
                                                      Arena& arena);
std::pair<bool, AType> expand_atype(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                    const AType& type, ExpandTypeState& state, Arena& arena);
// attribute is the attribute of the type's own AType, which a synonym's
// definition attribute is bound to.
std::pair<bool, const Type*> expand_type(int32_t flags, std::span<const CommonDefs* const> common_defs,
                                         const TypeAttribute& attribute, const Type* type, ExpandTypeState& state,
                                         Arena& arena);

// The dictionary type of each context, in context order, in front of tail.
std::vector<AType> add_types_of_dictionary(std::span<const CommonDefs* const> common_defs,
                                           std::span<const TypeContext> contexts, std::vector<AType> tail,
                                           Arena& arena);

}  // namespace ovc
