#pragma once
// Explicit imports: the records of their solving, the solving of the items
// a module imports explicitly, and the check that what they bring in is
// complete.

#include <cstdint>
#include <string_view>
#include <utility>
#include <span>
#include <vector>

#include "check/checksupport.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// ---------------------------------------------------------------------------
// The records of explicit-import solving
//
// Note [The order of imports and items]
// The imports of a module and the items of one import are kept in the order
// they are written. The steps whose results show in messages and in the
// order of solved declarations take them the other way round: a module's
// imports from its last import to its first, and an import's items from its
// last item to its first (the lists they walk were built by putting each
// new element in front). So the messages of a module's later import come
// before those of an earlier one, and within an import the later item is
// reported first; belonging symbols named with an item keep the order they
// are written in.

// One item of an explicit import: its number among the explicitly imported
// symbols of its component, and the item as written.
struct ImportNrAndIdents {
  int32_t ini_number = -1;
  ImportDeclaration ini_declaration;
};

// One import of a module: the imported module's number, the position of the
// import, and its items in the order written (none for an import of the
// whole module).
struct ImportTriple {
  int32_t it_module = -1;
  Position it_position;
  std::vector<ImportNrAndIdents> it_items;
};

// What the imports of one module make visible: per explicit import the
// declarations it names with the import's position, and per import of a
// whole module that module's number with the position; both in the order in
// which the module's imports are solved (see Note [The order of imports and
// items]).
struct SolvedImports {
  std::vector<std::pair<std::vector<Declaration>, Position>> si_declarations;
  std::vector<std::pair<int32_t, Position>> si_whole_modules;
};

// Per component number, per symbol number: the explicitly imported symbols
// of each component with their declaring modules.
using ExplicitImportArray = std::vector<std::vector<ExplImpInfo>>;

// Per module number, the module's imports.
using ModuleImportTable = IntKeyHashtable<std::vector<ImportTriple>>;

// The name space of an entry kind in the messages of the completeness check:
// "function/macro", "type", "constructor", "field", "class", "generic",
// "class member" or "instance"; any other kind is an internal
// inconsistency.
std::string_view toString(const STE_Kind& kind);

// The name space of an imported item in the messages of solving.
std::string_view impDeclToNameSpaceString(const ImportDeclaration& item);

// The entry's kind, or the kind an imported entry stands for, is the
// expected one (in the sense of equal_ste_kind).
bool kind_through_import(const STE_Kind& expected, const STE_Kind& entry_kind);

// The belonging symbols named with a type or class: No for none, an empty
// list for all of them, or the ones named; No for every other item.
Optional<std::vector<ImportedIdent>> belonging_idents_of_import(const ImportDeclaration& item);

// The symbol of an element that is not fetched away.
const Ident& get_eei_ident(const ExplImpInfo& info);

// The identifier searched for where no belonging symbol is: never printed
// and never compared.
Ident dummy_ident();

// "Error [file,line,import]: " the identifier, " " and the text, at the
// position of the import; the position stays on the context for the caller
// to pop.
void report_import_error(const Ident& ident, std::string_view text, const Position& import_pos,
                         const Ident& import_id, ErrorAdmin& error);

// ---------------------------------------------------------------------------
// The marks of explicitly imported symbols and their declaring modules

// Marks the identifier of every symbol of component c with its slot {c, i}
// (STE_ExplImpComponentNrs, the slots most recent first); an identifier
// marked before gets the new slot in front of its others. The identifiers
// that were not marked before, in the order they were marked: the caller
// gives them their entries back (restore_previous_entries).
std::vector<Ident> mark_explicit_import_symbols(int32_t c, ExplicitImportArray& infos, SymbolTable& symbols);
// The same for the symbols of the given numbers only, in the order given.
std::vector<Ident> mark_explicit_import_symbols(int32_t c, const std::vector<int32_t>& numbers,
                                                ExplicitImportArray& infos, SymbolTable& symbols);

// When the identifier's entry (of the kind given) marks explicitly imported
// symbols, module m is recorded as a declaring module of each with the
// declaration and the belonging symbols declared now; a module recorded
// before keeps its first declaration.
void store_declaring_module(const STE_Kind& entry_kind, const Declaration& declaration, int32_t m,
                            const std::vector<OvdModule>& modules, ExplicitImportArray& infos,
                            const SymbolTable& symbols);

// The belonging numbers of the declaration's belonging symbols whose
// identifiers are declared now: whose entry is neither empty nor the mark of
// a belonging symbol that is not exported.
Numbers belonging_bits(const Declaration& declaration, const std::vector<OvdModule>& modules,
                       const SymbolTable& symbols);

// ---------------------------------------------------------------------------
// The search through the import graph

// The declaring module found for a symbol, with the modules whose imports
// the search passed on the way (the importing module first, then the modules
// in the order the search entered them); no path when nothing is found.
struct DeclaringModuleSearch {
  Optional<DeclarationInfo> dms_found;
  std::vector<int32_t> dms_path;
};

// Searches from module m for a module through which symbol s (belonging
// symbol b of it, -1 for the symbol itself, whose identifier is `belonging`)
// is visible: a module's entry in the table counts when it has the
// belonging symbol; through a module of the component the search follows
// its imports of whole modules and the explicit imports that import the
// symbol (and the belonging symbol), depth first in import order, each
// module at most once (visited). `path` is where the search comes from.
DeclaringModuleSearch search_declaring_module(int32_t m, const BitVector& in_component,
                                              const ModuleImportTable& imports, int32_t s, int32_t b,
                                              const Ident& belonging, std::vector<int32_t> path,
                                              const IntKeyHashtable<DeclarationInfo>& table, BitVector& visited);

// Whether an import's items import symbol s, and the belonging symbols the
// item that does names; the import's last such item decides.
std::pair<bool, Optional<std::vector<ImportedIdent>>> find_import_of_symbol(
    int32_t s, const std::vector<ImportNrAndIdents>& items);

// Whether the search for belonging symbol b (its identifier given) may pass
// an explicit import that imports the symbol with these belonging symbols.
bool import_admits_symbol(bool found, int32_t b, const Ident& belonging,
                          const Optional<std::vector<ImportedIdent>>& belongings);

// Every module of the path gets the declaration in the table, without
// belonging symbols; a module with an entry keeps it.
void cache_declaring_modules(const Declaration& declaration, const std::vector<int32_t>& path,
                             IntKeyHashtable<DeclarationInfo>& table);

// False for a class member, which is never imported on its own.
bool not_a_class_member(const Declaration& declaration);

// An owner found with belonging symbols to import: its declaration, the
// item, and the module it is imported from.
struct BelongingQueueEntry {
  Declaration bq_owner;
  ImportNrAndIdents bq_item;
  int32_t bq_module = -1;
};

// What the search of one import's items threads: the declarations found
// (the latest first), the owners whose belonging symbols are to be solved
// (the latest first), the visited set, and the component's symbols.
struct ExplicitImportSearch {
  std::vector<Declaration> eis_found;
  std::vector<BelongingQueueEntry> eis_queue;
  BitVector& eis_visited;
  std::vector<ExplImpInfo>& eis_infos;
};

// Searches the item imported from module mi into module mm; True when its
// declaration is found (a class member named on its own is not).
bool search_explicit_import_symbol(const ImportNrAndIdents& item, int32_t mi, int32_t mm,
                                   const BitVector& in_component, const ModuleImportTable& imports,
                                   ExplicitImportSearch& state);

// ---------------------------------------------------------------------------
// Belonging symbols of types and classes

// The identifiers of the declaration's belonging symbols in belonging order.
std::vector<Ident> belonging_idents_of_declaration(const Declaration& declaration,
                                                   const std::vector<OvdModule>& modules);

// The belonging symbols an import names, as pairs of belonging number and
// identifier, and whether they were named (all of them otherwise). A named
// identifier that is not one of them is reported as "does not belong to "
// the owner and left out.
struct NamedBelongings {
  std::vector<std::pair<int32_t, Ident>> nb_pairs;
  bool nb_named = false;
};
NamedBelongings named_belongings(const std::vector<ImportedIdent>& belongings, const std::vector<Ident>& all,
                                 const Ident& owner, const Position& import_pos, const Ident& import_id,
                                 SymbolTable& symbols, ErrorAdmin& error);

// The declaration of belonging symbol n of the owner, at the import.
Declaration belonging_declaration(int32_t n, const Position& import_pos, const Declaration& owner,
                                  const std::vector<OvdModule>& modules);

// Adds belonging number n to the entry of module p. See Note [Modules on
// the way to a belonging symbol] for a module without an entry.
void store_belonging_number(int32_t p, int32_t n, const Declaration& owner, IntKeyHashtable<DeclarationInfo>& table);

// What the solving of one module's imports threads besides the check state.
struct ImportSolving {
  const BitVector& is_in_component;
  const ModuleImportTable& is_imports;
  const std::vector<OvdModule>& is_modules;
  BitVector& is_visited;
  std::vector<ExplImpInfo>& is_infos;
  const Ident& is_import_id;
};

// The belonging symbols of the owners of the queue (from its head) searched
// and, when found, put in front of the declarations; named ones that are not
// found are reported as "of " the owner " not exported by the specified
// module".
void solve_belonging_symbols(const std::vector<BelongingQueueEntry>& queue, const Position& import_pos, int32_t mm,
                             std::vector<Declaration>& found, ImportSolving& solving, CheckState& cs);

// ---------------------------------------------------------------------------
// Solving the explicit imports of a module

// Solves the imports of module mm (the implementation module has the number
// of definition modules), in the order of Note [The order of imports and
// items]: the declarations of each explicit import's items and of their
// belonging symbols, and the imports of whole modules. An item that the
// imported module does not make visible is reported as "not exported as a "
// its name space " by the specified module".
SolvedImports solve_explicit_imports(int32_t mm, ImportSolving& solving, CheckState& cs);

// One explicit import of mm: the declarations it brings in, with the import's
// position.
std::pair<std::vector<Declaration>, Position> solve_explicit_import(int32_t mi, const Position& import_pos,
                                                                    const std::vector<ImportNrAndIdents>& items,
                                                                    int32_t mm, ImportSolving& solving,
                                                                    CheckState& cs);

// The imports with items and the imports of whole modules (as module and
// position), each in the order given.
std::vector<const ImportTriple*> explicit_imports_only(const std::vector<const ImportTriple*>& imports);
std::vector<std::pair<int32_t, Position>> whole_module_imports(const std::vector<const ImportTriple*>& imports);

// Reports each item whose flag is False; one flag per item.
void check_singles(const Position& import_pos, const std::vector<bool>& solved,
                   const std::vector<const ImportNrAndIdents*>& items, std::vector<ExplImpInfo>& infos,
                   const Ident& import_id, ErrorAdmin& error);

// ---------------------------------------------------------------------------
// Completeness
//
// Note [Completeness of explicit imports]
// What an explicitly imported item stands for may use other symbols: the
// type of a function names types and classes, a synonym its right-hand side,
// a macro body, expanded in the importing module, applies functions,
// constructors and members. Each symbol the walk meets must be visible in
// the importing module under the name space it is used in; one that is not
// is reported once, at the import whose item uses it first, as
// " " word " " name " not imported", and its entry is then replaced by one
// of the expected kind (the replaced entries come back when the check ends),
// so that it is not reported again. Every list is walked from its last
// element to its first, except the dynamics of a function, walked in order.
// A function or macro reached from a body is walked once per check.
//
// Functions of the implementation module are reached through the main
// module index: a body that applies function i of that module walks
// function i of the implementation module. Definition modules are checked
// before the implementation module is renumbered, so their check passes no
// main module index (-1) and such a function is tested like any other.
// The implementation module's own bodies are checked after this check, so a
// body that is still as parsed gives the walk nothing, as does a function
// without a body.

struct CheckCompletenessInput {
  Position ci_import_pos;
  int32_t ci_main_ovd_index = -1;
};

struct CheckCompletenessState {
  const std::vector<OvdModule>& cc_ovd_modules;
  const std::vector<FunDef>& cc_ovi_functions;
  const std::vector<std::vector<FunDef>>& cc_macro_defs;
  std::vector<bool> cc_visited_functions;
  std::vector<std::vector<bool>> cc_visited_macros;
  const ExpressionHeap& cc_expr_heap;
  SymbolTable& cc_symbol_table;
  ErrorAdmin& cc_error;
  std::vector<SymbolPtr> cc_changed_symbols;
  const Ident& cc_import_id;
};

// Checks every declaration of the explicit imports (per import its solved
// declarations and position, in order) against the symbol table; the symbol
// table of the check state comes back as it was. main_ovd_index: see Note
// [Completeness of explicit imports].
void check_explicit_import_completeness(const std::vector<OvdModule>& modules,
                                        const std::vector<std::pair<std::vector<Declaration>, Position>>& imports,
                                        const std::vector<FunDef>& ovi_functions,
                                        const std::vector<std::vector<FunDef>>& macro_defs,
                                        const ExpressionHeap& expr_heap, int32_t main_ovd_index, const Ident& import_id,
                                        CheckState& cs);

// One imported declaration.
void checkCompleteness(int32_t main_ovd_index, const Position& import_pos, const Declaration& declaration,
                       CheckCompletenessState& state);

// The identifier must be visible under the expected kind; see Note
// [Completeness of explicit imports].
void check_ident_imported(const Ident& ident, const STE_Kind& expected, const CheckCompletenessInput& input,
                          CheckCompletenessState& state);

// The replaced entries given back, from the most recent change (the last
// of the list) to the first.
void restore_changed_symbols(SymbolTable& symbols, const std::vector<SymbolPtr>& changed);

// The walk: one member per walked form.
void check_completeness(const FunDef& fun, const CheckCompletenessInput& input, CheckCompletenessState& state);
void check_completeness(const FunctionBody& body, const CheckCompletenessInput& input,
                        CheckCompletenessState& state);
void check_completeness(const Expression* expr, const CheckCompletenessInput& input, CheckCompletenessState& state);
void check_completeness(const SymbolType& type, const CheckCompletenessInput& input, CheckCompletenessState& state);
void check_completeness(const TypeContext& context, const CheckCompletenessInput& input,
                        CheckCompletenessState& state);
void check_completeness(const Type* type, const CheckCompletenessInput& input, CheckCompletenessState& state);
void check_completeness_of_dyn_expr_ptrs(const CheckCompletenessInput& input, std::span<const ExprInfoPtr> ptrs,
                                         CheckCompletenessState& state);

}  // namespace ovc
