#pragma once
// The support of module checking: the state the checkers thread, the
// bookkeeping records of declarations and explicit imports, and the
// operations that put definitions and declarations into the symbol table and
// take them out again.
//
// The error administration is in core/erroradmin.h and the module records
// (CommonDefs, OvdModule, OviModule and their parts) in core/modules.h,
// since type support, the later phases and the back end use them too.

#include <array>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/containers.h"
#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// ---------------------------------------------------------------------------
// The state of module checking

// The standard modules a checked program turns out to need, as bits of
// csx_needed_modules.
inline constexpr int32_t kNeedsSystemArray = 1;        // array denotations
inline constexpr int32_t kNeedsStdEnum = 2;            // [..] expressions
inline constexpr int32_t kNeedsSystemDynamic = 4;      // dynamics
inline constexpr int32_t kNeedsStdGeneric = 8;         // generic functions
inline constexpr int32_t kNeedsSystemStrictLists = 16; // strict lists

// csx_needed_modules only gains bits between two resets, which the check of
// each module makes before it looks at that module; csx_predef_module is the
// number of the main module's own definition module, fixed when the state
// is made.
struct CheckStateX {
  int32_t csx_needed_modules = 0;
  int32_t csx_predef_module = -1;

  OVC_FIELD_ALIAS(csx_required_modules, csx_needed_modules)
  OVC_FIELD_ALIAS(csx_main_ovd_index, csx_predef_module)
};

// The type-constructor applications the check of written types made last,
// each with the arena it is in, by a hash of their values. See Note
// [Checked applications shared] in checktypes.cpp.
struct CheckedApplications {
  struct Made {
    const Type* node = nullptr;
    const Arena* arena = nullptr;
  };
  std::array<Made, 64> made{};
};

// What the checkers of one module thread: the symbol table (the symbol heap
// the identifier table keeps), the table of predefined symbols and the error
// administration, all the caller's, the two numbers above, and the
// applications of written types made last.
struct CheckState {
  SymbolTable& cs_symbol_table;
  PredefinedSymbols& cs_predefined;
  ErrorAdmin& cs_error;
  CheckStateX cs_x;
  CheckedApplications cs_applications{};

  OVC_FIELD_ALIAS(cs_predef_symbols, cs_predefined)
};

inline void push_error_admin(IdentPos pos, CheckState& cs) { push_error_admin(std::move(pos), cs.cs_error); }
void set_error_admin(IdentPos pos, CheckState& cs);
inline void popErrorAdmin(CheckState& cs) { popErrorAdmin(cs.cs_error); }

// ---------------------------------------------------------------------------
// Bookkeeping of declarations and explicit imports

// One declared symbol as explicit-import solving sees it: the declaration,
// the declarations that came with it, and the belonging symbols (numbered as
// count_belonging_symbols counts them) that are imported with it.
struct DeclarationInfo {
  Declaration di_declaration;
  std::vector<Declaration> di_extra_declarations;
  Numbers di_belonging;
};

// One explicitly imported symbol: its identifier, and per declaring module
// what is known of the declaration there.
struct ExplImpInfoFields {
  Ident ei_symbol;
  IntKeyHashtable<DeclarationInfo> ei_declaring_modules;
};
struct ExplImpInfoValue : ExplImpInfoFields {};
// The placeholder of a slot whose element is being worked on, and of a
// fresh array.
struct TemporarilyFetchedAway {};
struct ExplImpInfo : std::variant<TemporarilyFetchedAway, ExplImpInfoValue> {
  using Base = std::variant<TemporarilyFetchedAway, ExplImpInfoValue>;
  using Base::Base;
  ExplImpInfo() : Base(TemporarilyFetchedAway{}) {}
};

// Takes the element out of slot i, leaving the placeholder; taking it from
// a slot that holds the placeholder is an internal inconsistency.
ExplImpInfoValue fetch_expl_imp_info(std::vector<ExplImpInfo>& infos, int32_t i);

// What the checks of a module's definitions are told about those the
// implementation module took over from its own definition module: the
// flags by definition-module index, and the number of definition modules
// taken from the cache (those below it were checked in an earlier
// compilation, so what was copied from them needs no second check).
struct CopiedDefinitionsInfo {
  const CopiedDefinitions* cdi_copied = nullptr;
  int32_t cdi_cached_modules = 0;
};

// What function body checking reads while it checks expressions: the
// definitions of the module being checked, the definition modules, the
// macros of every definition module by module number, and whether a macro
// is being checked. The arrays are the caller's and outlive the record; the
// type and class definitions are open to the checks of written types, and
// the macro tables to the checks of local macro functions, which store
// their bodies there.
struct ExpressionInfo {
  std::vector<CheckedTypeDef>* ef_type_defs = nullptr;
  const std::vector<SelectorDef>* ef_selector_defs = nullptr;
  const std::vector<ConsDef>* ef_cons_defs = nullptr;
  const std::vector<MemberDef>* ef_member_defs = nullptr;
  std::vector<ClassDef>* ef_class_defs = nullptr;
  const std::vector<OvdModule>* ef_modules = nullptr;
  const std::vector<GenericDef>* ef_generic_defs = nullptr;
  const std::vector<GenericCaseDef>* ef_gencase_defs = nullptr;
  bool ef_is_macro_fun = false;
  std::vector<std::vector<FunDef>>* ef_macro_defs = nullptr;
};

// The symbols that belong to a type or class: its constructors, its record
// fields or its members.
struct BS_Constructors {
  std::vector<DefinedSymbol> constructors;
};
struct BS_Fields {
  std::vector<FieldSymbol> fields;
};
struct BS_Members {
  std::vector<DefinedSymbol> members;
};
struct BS_Nothing {};
struct BelongingSymbols : std::variant<BS_Constructors, BS_Fields, BS_Members, BS_Nothing> {
  using Base = std::variant<BS_Constructors, BS_Fields, BS_Members, BS_Nothing>;
  using Base::Base;
};

// ---------------------------------------------------------------------------
// The symbol table
//
// Note [Definition levels]
// An entry's ste_def_level tells where its definition stands: -1 the empty
// entry, 0 imported declarations, function declarations entered for an
// import and the selector lists of field names, 1 the global definitions of
// the module being checked, and higher levels the local scopes, each closed
// by the one who opened it. Entering never overwrites: the new entry keeps
// the identifier's entry as its ste_previous, and removing writes that back
// (Note [The entry an entry hides] in core/syntax.h). A name that is 1 or
// more is the module's own and may not be defined again at level 1; a name
// of level 0 or less may be shadowed by a global definition.

inline constexpr int32_t cGlobalScope = 1;
inline constexpr int32_t cModuleScope = 0;

// At level L, index i, kind k; "already defined" at the current context
// when the identifier already has an entry of level L.
void addDefToSymbolTable(int32_t level, int32_t index, const Ident& ident, STE_Kind kind, SymbolTable& symbols,
                         ErrorAdmin& error);

// The functions from .. to - 1 as functions at level L; with mark, bit 1 of
// each one's fi_properties is set.
void add_local_functions_to_symbol_table(int32_t from, int32_t to, int32_t level, bool mark,
                                         std::vector<FunDef>& fun_defs, SymbolTable& symbols, ErrorAdmin& error);
// The same for the macros of one module, always marked.
void add_local_macro_functions_to_symbol_table(int32_t module, int32_t from, int32_t to, int32_t level,
                                               std::vector<std::vector<FunDef>>& macro_defs, SymbolTable& symbols,
                                               ErrorAdmin& error);

// Asks for the symbol-table cell of the declaration a few places after the
// i-th, for a loop that goes through the declarations in order. See Note
// [Cells fetched ahead] in core/Heap.h.
inline void fetch_declaration_ahead(const std::vector<Declaration>& declarations, size_t i) {
  // The loops do little for each declaration, so the cell asked for must be
  // far ahead for its wait to be over when it is reached: at 1,000,000 lines
  // 8 places ahead left a third more of the waits standing than 32.
  constexpr size_t kAhead = 32;
  if (i + kAhead < declarations.size()) declarations[i + kAhead].decl_ident.id_info.prefetch();
}

// The module's own declarations at level 1; a name that is already the
// module's own is reported at the declaration's own position as "multiply
// defined" (report_error_at) and keeps its first definition.
void addGlobalDefinitionsToSymbolTable(const std::vector<Declaration>& declarations, CheckState& cs);
// Enters one declaration at the global level, a field also into its
// selector's list, as addGlobalDefinitionsToSymbolTable enters each.
void enter_global_declaration(const Declaration& d, SymbolTable& symbols);

// An imported declaration at level 0. The very same symbol imported again
// is no clash; another clash is silent when the tolerance names the
// declaration's module or when that module is module_x, and "multiply
// defined" at the context otherwise. True when the entry was written.
bool add_imported_declaration_to_symbol_table(const Ident& ident, const STE_Imported& kind, int32_t index,
                                              Optional<int32_t> tolerance, int32_t module_x,
                                              SymbolTable& symbols, ErrorAdmin& error);
// A function declaration at level 0; the same function again, or another
// function whose index lies in the range, is no clash. True when the entry
// was written.
bool add_function_declaration_to_symbol_table(const Ident& ident, int32_t index, Optional<IndexRange> range,
                                              SymbolTable& symbols, ErrorAdmin& error);
// Both arrays in index order, every clash reported.
void add_declaration_arrays_to_symbol_table(const std::vector<Declaration>& first,
                                            const std::vector<Declaration>& second, SymbolTable& symbols,
                                            ErrorAdmin& error);
// Puts the field in front of the selector's list of fields (module -1 is the
// module being checked).
void add_field_to_selector(const Ident& selector, Global<int32_t> field, SymbolTable& symbols);

// A new entry for the name, hiding the one it has, which becomes its
// previous entry. The present entry is moved out of the cell rather than
// copied (PreviousEntry::taken_from), so its kind is neither copied nor
// destroyed; the fields are then set in place. The kind is one of the
// kinds or a whole STE_Kind: a kind given as itself is made in the cell,
// with no STE_Kind moved and destroyed on the way. Inline: the checks of
// types enter every type variable and the body check every pattern variable.
template <class Kind>
void enter_hiding(SymbolPtr ptr, Kind&& kind, int32_t index, int32_t level, SymbolTable& symbols) {
  (void)symbols.readPtr(ptr);  // a cell of another heap stops as a read does
  SymbolTableEntry& cell = symbols.editPtr(ptr);
  PreviousEntry previous = PreviousEntry::taken_from(cell);
  // The variant's own assignment: the family's would make an STE_Kind of a
  // kind given as itself first.
  static_cast<STE_KindBase&>(cell.ste_kind) = std::forward<Kind>(kind);
  cell.ste_index = index;
  cell.ste_def_level = SymbolTableEntry::scope_level(level);
  cell.ste_previous = std::move(previous);
}
// The cell gets back the entry its present one hides. The hidden entry is
// taken out of the cell before the cell is written, so the cell's own entry
// is not copied at all, and the hidden one is moved in when nothing else
// shares it (PreviousEntry::give_back_hidden), copied once otherwise.
inline void give_back_hidden_entry(SymbolTableEntry& cell) { PreviousEntry::give_back_hidden(cell); }

// Each identifier whose entry is of level L or deeper gets its previous
// entry back.
void removeLocalIdentsFromSymbolTable(int32_t level, const std::vector<Ident>& idents, SymbolTable& symbols);
void restore_symbol_entries(int32_t level, const std::vector<Ident>& idents, SymbolTable& symbols);
void restore_symbol_entry(int32_t level, SymbolPtr ptr, SymbolTable& symbols);
// The functions from .. to - 1 whose entry is of level L exactly get their
// previous entries back.
void for_fun_def_range(int32_t from, int32_t to, int32_t level, const std::vector<FunDef>& fun_defs,
                       SymbolTable& symbols);
void for_module_fun_def_range(int32_t module, int32_t from, int32_t to, int32_t level,
                              const std::vector<std::vector<FunDef>>& macro_defs, SymbolTable& symbols);
void remove_symbol_entry(SymbolPtr ptr, SymbolTable& symbols);
void remove_declaration_from_symbol_table(const Declaration& declaration, SymbolTable& symbols);
// In list order; an entry made at level L under the declaration's goes too.
void remove_declarations_from_symbol_table(int32_t level, const std::vector<Declaration>& declarations,
                                           SymbolTable& symbols);
// The entries of level 0 or less of both arrays; the module's own stay.
void remove_declaration_arrays_from_symbol_table(const std::vector<Declaration>& first,
                                                 const std::vector<Declaration>& second, SymbolTable& symbols);
// Takes the first field {index, module} out of the selector's list; see
// Note [A selector without fields] for the last one.
void remove_field_from_selector(SymbolPtr selector, int32_t index, int32_t module, SymbolTable& symbols);

// The same constructor; a function or macro also counts as a declared
// function and as a definition module's macro.
bool equal_ste_kind(const STE_Kind& a, const STE_Kind& b);

// The index and module of a definition of the expected kind: an imported
// one, or a global one of the current module; (-1, current) otherwise.
std::pair<int32_t, int32_t> ste_index_of_kind(const STE_Kind& expected, const STE_Kind& kind, int32_t ste_index,
                                              int32_t ste_def_level, int32_t current_module);

// The kind number of the sizes and conversion tables (0 types, 1
// constructors, 2 record fields, 3 classes, 4 members, 5 generics, 6 generic
// cases, 7 instances, 8 declared functions, 9 macros), -1 for any other.
int32_t toInt(const STE_Kind& kind);

// The declaration as a module importing module m sees it: STE_Imported of
// its kind from m, a function declaration unchanged.
Declaration local_declaration_for_import(int32_t module, const Declaration& declaration);

// ---------------------------------------------------------------------------
// Free variables, belonging symbols and the import identifier

// Puts v into the list, which stays ordered by level (highest first, equal
// levels in the order added); False with the list unchanged when v's
// variable is there already.
bool newFreeVariable(const FreeVar& v, std::vector<FreeVar>& free_vars);

// The constructors, fields or members of an imported type or class.
BelongingSymbols belonging_symbols_of_declaration(const Declaration& declaration,
                                                  const std::vector<OvdModule>& modules);
int32_t count_belonging_symbols(const BelongingSymbols& symbols);
// Their identifiers in belonging order: the constructors', the fields' or
// the members'.
std::vector<Ident> belonging_symbol_idents(const BelongingSymbols& symbols);

// The identifier "import" without a symbol-table cell, which names the
// position of an import in messages; its name is made in the arena.
Ident import_ident(Arena& arena);

}  // namespace ovc
