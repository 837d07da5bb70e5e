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
#include <utility>
#include <vector>

#include "check/check_definitions.h"
#include "check/checksupport.h"
#include "check/explicitimports.h"
#include "core/containers.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "core/utilities.h"
#include "parser/postparse.h"

namespace ovc {

class ArenaParts;
class CountedBodies;

struct CheckModuleResult {
  bool ok = false;
  OviModule ovi_module;
  // Every definition module of the compilation, indexed by module number;
  // empty after a stop at one of the first three gates.
  std::vector<OvdModule> ovd_modules;
  // The groups of the module's functions, callees first; every function
  // reached has a transformed body.
  std::vector<Group> groups;
  // The number of the main module's own definition module.
  int32_t main_module_index = 0;
  // The expression heap as it stood before the module's own functions were
  // checked: every cell made since belongs to this compilation's functions.
  // See Note [The expression cells of the module's functions go before the
  // back end] in driver/frontend.cpp.
  HeapMark own_function_cells;
};

// What module checking is given: the collected module and the cached
// definition modules, which it takes over, and the state it threads. See
// Note [The front end's context] in driver/frontend.h.
struct CheckContext {
  ScanModuleResult scanned;
  std::vector<OvdModule> cached_modules;
  CheckArray& check_array;
  PredefinedSymbols& predef_symbols;
  const PredefinedIdents& predefined_idents;
  SymbolHeap& symbol_heap;
  Heaps& heaps;
  ErrorAdmin& error;
  Arena& module_arena;
  Arena& cache_arena;
  // Where the bodies of the module's functions are checked, when they have
  // arenas of their own, or null for module_arena. See Note [What outlives
  // a checked body] in check_functions.cpp and Note [The checked bodies in
  // parts that go one by one] in core/arena_parts.h.
  ArenaParts* body_parts = nullptr;
  // Where the macro grouping at the end makes the nodes of the bodies it
  // rebuilds, when they have an arena of their own, or null for
  // module_arena; the types its counts make stay in module_arena. See Note
  // [The checked bodies copied out after the grouping] in
  // driver/frontend.cpp.
  Arena* grouping_arena = nullptr;
  // Where the macro grouping records the bodies it counts, for fusion, if
  // anywhere. See Note [A body counted by the macro grouping, left as it
  // was] in transform/partition.cpp.
  CountedBodies* counted_bodies = nullptr;
  // The arena of the main module's parsed bodies, when they have one of
  // their own, to be emptied before the macro grouping. See Note [The
  // parsed bodies in an arena of their own] in driver/frontend.cpp.
  Arena* parsed_bodies = nullptr;
  // The same for the bodies of the instances' members and the generic
  // cases. See Note [The parsed bodies going while they are checked] in
  // check_functions.cpp.
  Arena* late_parsed_bodies = nullptr;
  // Whether the cells of the uses in the module's own bodies are made
  // apart. See Note [The cells of uses made apart] in driver/frontend.cpp.
  bool uses_apart = false;
};

// Checks the collected main module with the definition modules it uses: the
// cached ones, which keep their numbers, and those definition collection
// read now, numbered after them (the main module's own definition module
// first, then, when nothing is cached, the predefined module, then the
// others in reading order). The macros of the new definition modules are
// appended to the check array. Generated names of definition modules are
// made in cache_arena, those of the main module in module_arena. See Note
// [The stages of the module check] in check.cpp.
CheckModuleResult check_module(CheckContext context);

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

// The eight arrays of a module's definitions, in list order: copied, or
// taken from definitions that are not needed any more.
CommonDefs make_common_defs(const ConvertedDefinitions& defs);
CommonDefs make_common_defs(ConvertedDefinitions&& defs);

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

// The module m whose symbols are registered, the table they are recorded
// in, where their entries are looked up, and where the missing ones are
// reported.
struct PredefinedRegistration {
  int32_t m = -1;
  PredefinedSymbols& predefined;
  const SymbolTable& symbols;
  const PredefinedIdents& idents;
  ErrorAdmin& error;
};

// One symbol by kind; a range a .. b of them; one at a required definition
// index; a range at consecutive required indexes from r.
void register_predefined_symbol(int32_t i, const STE_Kind& kind, PredefinedRegistration& pr);
void register_predefined_symbol_range(int32_t a, int32_t b, const STE_Kind& kind, PredefinedRegistration& pr);
void register_predefined_symbol_at_index(int32_t i, const STE_Kind& kind, int32_t required, PredefinedRegistration& pr);
void register_predefined_symbols_from_index(int32_t a, int32_t b, const STE_Kind& kind, int32_t r,
                                            PredefinedRegistration& pr);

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
// Explicit imports: the numbering of a component's symbols

// The identifier an item is numbered by: the function's, the type's, the
// class's, or the instance's own (its second field). An item of the old
// syntax has none (an internal inconsistency).
const Ident& get_ident(const ImportDeclaration& item);

// The imports of module m: the main module's (m is the number of definition
// modules) as given, a module to be checked's as read, none of a closed
// module.
std::vector<Import> imports_of_module(int32_t m, const std::vector<Import>& main_imports,
                                      const std::vector<OvdModule>& modules, const SymbolTable& symbols);

// The identifiers numbered so far (symbol k at position k) and the next
// number.
struct ImportNumbering {
  std::vector<Ident> in_symbols;
  int32_t in_next = 0;
};

// Gives every identifier that the items name a number of the component: a
// new one the first time (its entry becomes STE_ExplImpSymbol, hiding the
// one before), the same one again after. The items of an identifier list
// are numbered one by one, each with the whole item.
void number_imported_ident(const Ident& ident, const ImportDeclaration& item, std::vector<ImportNrAndIdents>& items,
                           ImportNumbering& numbering, SymbolTable& symbols);
std::vector<ImportNrAndIdents> number_import_declarations(const std::vector<ImportDeclaration>& declarations,
                                                          ImportNumbering& numbering, SymbolTable& symbols);
std::vector<ImportTriple> number_module_imports(const std::vector<Import>& imports, ImportNumbering& numbering,
                                                SymbolTable& symbols);

struct ComponentImports {
  // Per module of the component, in the component's order.
  std::vector<std::vector<ImportTriple>> ci_triples;
  ImportNumbering ci_numbering;
};

// The imports of every module of the component with their items numbered
// from 0. The numbered identifiers keep their STE_ExplImpSymbol entries until
// the caller restores them (restore_previous_entries).
ComponentImports number_component_imports(const std::vector<int32_t>& component,
                                          const std::vector<Import>& main_imports,
                                          const std::vector<OvdModule>& modules, SymbolTable& symbols);

// Every identifier, in order, gets back the entry its entry hides; an
// identifier listed twice goes back two entries. The second form does the
// same for each list in order.
void restore_previous_entries(const std::vector<Ident>& idents, SymbolTable& symbols);
void restore_previous_entries(const std::vector<std::vector<Ident>>& idents, SymbolTable& symbols);

// Per component, per numbered symbol, its identifier with an empty table of
// declaring modules.
ExplicitImportArray new_explicit_import_array(const std::vector<std::vector<Ident>>& symbols);

// Module m becomes a declaring module, with all their belonging symbols, of
// the explicitly imported symbols among the declarations from `first` on
// (those whose identifiers are marked); a module recorded before keeps its
// entry.
void note_declaring_module(int32_t first, int32_t m, const std::vector<Declaration>& declarations,
                           const std::vector<OvdModule>& modules, ExplicitImportArray& infos,
                           const SymbolTable& symbols);

// ---------------------------------------------------------------------------
// Explicit imports: the export marks of belonging symbols
//
// A belonging symbol of an explicitly imported owner whose identifier is not
// in use is marked STE_BelongingSymbolForExportedSymbol; when the module's
// declarations show it exported, the mark becomes STE_BelongingSymbolExported
// (which the belonging bits count, the first mark not); unmarking empties
// both. An identifier in use for anything else keeps its entry throughout.
// A mark changes only the entry's kind.

void mark_belonging_symbol(const Ident& ident, SymbolTable& symbols);
void unmark_belonging_symbol(const Ident& ident, SymbolTable& symbols);
void mark_belonging_symbols_for_export(const BelongingSymbols& belonging, SymbolTable& symbols);
void unmark_belonging_symbols_for_export(const BelongingSymbols& belonging, SymbolTable& symbols);
void mark_exported_belonging_symbols(const std::vector<Declaration>& declarations, SymbolTable& symbols);

// ---------------------------------------------------------------------------
// Explicit imports: entering the declarations of imported modules

// Module m becomes a declaring module of the explicitly imported symbols
// among the declarations from `first` on (store_declaring_module with each
// identifier's entry).
void record_explicit_import_declarations(const std::vector<Declaration>& declarations, int32_t first, int32_t m,
                                         const std::vector<OvdModule>& modules, ExplicitImportArray& infos,
                                         const SymbolTable& symbols);
// The same for a whole shared list.
void record_explicit_import_declarations(const SharedDeclarations& declarations, int32_t m,
                                         const std::vector<OvdModule>& modules, ExplicitImportArray& infos,
                                         const SymbolTable& symbols);

// One declaration a module's imports make visible, entered at level 0
// (add_imported_declaration_to_symbol_table or
// add_function_declaration_to_symbol_table); a clash is "multiply defined"
// at the context. A declaration of module_x (the definition module whose
// declarations are the checked module's own, met again through an import
// cycle) is not entered and is no clash. True when it was entered.
bool add_declaration_to_symbol_table(int32_t module_x, const Declaration& declaration, CheckState& cs);

// The loops over add_declaration_to_symbol_table: the entered declarations
// are appended to `entered` in the order they are entered. An array from
// index `first`; every list of pairs in order (their positions not used);
// one list under the position of its import (the frame of import messages).
void add_declaration_array(int32_t first, const std::vector<Declaration>& declarations, int32_t module_x,
                           std::vector<Declaration>& entered, CheckState& cs);
void add_declaration_array(const SharedDeclarations& declarations, int32_t module_x, std::vector<Declaration>& entered,
                           CheckState& cs);
void add_declaration_lists(const std::vector<std::pair<std::vector<Declaration>, Position>>& lists,
                           int32_t module_x, std::vector<Declaration>& entered, CheckState& cs);
void add_declarations_at_position(const std::vector<Declaration>& declarations, const Position& import_pos,
                                  const Ident& import_id, int32_t module_x, std::vector<Declaration>& entered,
                                  CheckState& cs);

// What the entering of whole-module imports threads: the modules visited
// (each is entered once), the modules of the importing module's component
// with their solved imports, and the declarations entered so far.
struct ImportEntering {
  BitVector& ie_visited;
  const BitVector& ie_in_component;
  const IntKeyHashtable<SolvedImports>& ie_solved;
  const std::vector<OvdModule>& ie_modules;
  int32_t ie_module_x;
  std::vector<Declaration>& ie_entered;
};

// Each import of a whole module, in order, under the position of the import:
// add_module_declarations.
void add_imported_declarations(const std::vector<std::pair<int32_t, Position>>& imports, const Ident& import_id,
                               ImportEntering& state, CheckState& cs);

// Module m, unless visited: a finished module enters what it declares for
// importers and what it imports; a module of the component its own
// declarations, the declarations its explicit imports were solved to and,
// in turn, the modules it imports whole.
void add_module_declarations(int32_t m, ImportEntering& state, CheckState& cs);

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

}  // namespace ovc
