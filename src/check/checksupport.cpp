/*
 * Keeps the symbol table in step with the scopes of the module check. Entering a name hides the
 * entry it had, and removing it brings that entry back, so every entry needs its matching removal
 * at the right level. Record fields are kept twice, under their own name and in a list under their
 * selector's name, and both places have to be updated together. The remaining functions compare
 * and wrap declaration kinds, hand out import information, collect free variables in order of
 * level, and find the constructors, fields or members that belong to an imported type or class.
 */
#include "check/checksupport.h"

#include <utility>

#include "check/check_helpers.h"

namespace ovc {

// ---------------------------------------------------------------------------
// The state of module checking

void set_error_admin(IdentPos pos, CheckState& cs) { set_error_admin(std::move(pos), cs.cs_error); }

// Moves the element out and leaves a default-made ExplImpInfo in its place, so a slot can be
// fetched once until something is stored there again; finding no value in it is an internal error.
ExplImpInfoValue fetch_expl_imp_info(std::vector<ExplImpInfo>& infos, int32_t i) {
  ExplImpInfo taken;
  std::swap(taken, at(infos, i));
  ExplImpInfoValue* value = std::get_if<ExplImpInfoValue>(&taken);
  if (value == nullptr) internal_error("checksupport, fetch_expl_imp_info: element fetched away twice");
  return std::move(*value);
}

// ---------------------------------------------------------------------------
// The symbol table

namespace {

// The kind is made or copied in the cell itself (see enter_hiding), not in
// an STE_Kind of its own that is moved there and destroyed.
template <class Kind>
void enter(const Ident& ident, Kind&& kind, int32_t index, int32_t level, SymbolTable& symbols) {
  enter_hiding(ident.id_info, std::forward<Kind>(kind), index, level, symbols);
}

// Makes no test of its own: the callers decide, mostly by level, whether the present entry is
// theirs to take away.
void write_back_previous(SymbolPtr ptr, SymbolTable& symbols) {
  give_back_hidden_entry(symbols.editPtr(ptr));
}

}  // namespace

// A name may hide one of another level but not one of its own level. With x entered at level 2, an
// x at level 3 hides it, while a second x at level 2 is reported and the first one stays.
void addDefToSymbolTable(int32_t level, int32_t index, const Ident& ident, STE_Kind kind, SymbolTable& symbols,
                         ErrorAdmin& error) {
  const SymbolTableEntry& entry = entry_of(ident, symbols);
  if (!holds<STE_Empty>(entry.ste_kind) && entry.ste_def_level == level) {
    report_ident_error(ident, "already defined", error);
    return;
  }
  enter(ident, std::move(kind), index, level, symbols);
}

// Enters the functions from `from` up to but not including `to`, each under its own index: 5 to 8
// enters 5, 6 and 7. The loop stops on equality, so `from` must not lie beyond `to`.
void add_local_functions_to_symbol_table(int32_t from, int32_t to, int32_t level, bool mark,
                                         std::vector<FunDef>& fun_defs, SymbolTable& symbols, ErrorAdmin& error) {
  for (int32_t i = from; i != to; ++i) {
    FunDef& f = at(fun_defs, i);
    addDefToSymbolTable(level, i, f.fun_symb, STE_FunctionOrMacro{}, symbols, error);
    // Sets the lowest property bit and keeps the others. This happens for a function whose name
    // was just reported as a duplicate too.
    if (mark) f.fun_info.fi_properties() |= 1;
  }
}

// The counterpart for the macro functions of one module: the indices count within that module's
// own array, the kind differs, and the property bit is set without a choice.
void add_local_macro_functions_to_symbol_table(int32_t module, int32_t from, int32_t to, int32_t level,
                                               std::vector<std::vector<FunDef>>& macro_defs, SymbolTable& symbols,
                                               ErrorAdmin& error) {
  std::vector<FunDef>& macros = at(macro_defs, module);
  for (int32_t i = from; i != to; ++i) {
    FunDef& f = at(macros, i);
    addDefToSymbolTable(level, i, f.fun_symb, STE_OvdMacroOrLocalMacroFunction{}, symbols, error);
    f.fun_info.fi_properties() |= 1;
  }
}

void addGlobalDefinitionsToSymbolTable(const std::vector<Declaration>& declarations, CheckState& cs) {
  for (size_t i = 0; i < declarations.size(); ++i) {
    fetch_declaration_ahead(declarations, i);
    const Declaration& d = declarations[i];
    const SymbolTableEntry& entry = entry_of(d.decl_ident, cs.cs_symbol_table);
    // An entry at global scope or deeper means the name is taken, and the earlier declaration
    // stays. A rejected field does not reach its selector's list either, because the loop goes on
    // before it is entered.
    if (entry.ste_def_level >= cGlobalScope) {
      report_error_at("multiply defined", newPosition(d.decl_ident, d.decl_pos), cs.cs_error);
      continue;
    }
    enter_global_declaration(d, cs.cs_symbol_table);
  }
}

void enter_global_declaration(const Declaration& d, SymbolTable& symbols) {
  // The kind is copied straight into the cell, not into a kind of its own
  // that is then moved there and destroyed.
  enter_hiding(d.decl_ident.id_info, d.decl_kind, d.decl_index, cGlobalScope, symbols);
  // Module -1 stands for a field that was not imported. The removal has to pass the same pair of
  // index and -1, or the field is not found in the list.
  if (const auto* field = std::get_if<STE_Field>(&d.decl_kind))
    add_field_to_selector(field->selector, Global<int32_t>{d.decl_index, -1}, symbols);
}

// Returns true just when the name was free and has now been entered. In the other cases the
// existing entry stays as it is, whether or not an error is reported.
bool add_imported_declaration_to_symbol_table(const Ident& ident, const STE_Imported& kind, int32_t index,
                                              Optional<int32_t> tolerance, int32_t module_x,
                                              SymbolTable& symbols, ErrorAdmin& error) {
  const SymbolTableEntry& entry = entry_of(ident, symbols);
  if (holds<STE_Empty>(entry.ste_kind)) {
    enter(ident, kind, index, cModuleScope, symbols);
    if (const auto* field = std::get_if<STE_Field>(&*kind.kind))
      add_field_to_selector(field->selector, Global<int32_t>{index, kind.module}, symbols);
    return true;
  }
  if (const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind)) {
    // The same definition reached by a second import is no clash. Kinds are compared without their
    // contents, so module and index must match as well.
    if (equal_ste_kind(*kind.kind, *imported->kind) && kind.module == imported->module && entry.ste_index == index)
      return false;
  }
  // A clash is passed over in silence when the new declaration comes from the tolerated module or
  // from module_x. With a tolerance of 4, a clashing name from module 4 gives no error, but it is
  // not entered.
  const bool tolerated = (tolerance && *tolerance == kind.module) || kind.module == module_x;
  if (!tolerated) report_ident_error(ident, "multiply defined", error);
  return false;
}

// Returns true just when the name was free. A function already present under the same index, or a
// new index inside `range`, is accepted without an error and without a change.
bool add_function_declaration_to_symbol_table(const Ident& ident, int32_t index, Optional<IndexRange> range,
                                              SymbolTable& symbols, ErrorAdmin& error) {
  const SymbolTableEntry& entry = entry_of(ident, symbols);
  if (holds<STE_Empty>(entry.ste_kind)) {
    enter(ident, STE_FunctionOrMacro{}, index, cModuleScope, symbols);
    return true;
  }
  if (holds<STE_FunctionOrMacro>(entry.ste_kind)) {
    if (entry.ste_index == index) return false;
    // The range is half open: with 10 to 14, a clashing index 13 is let through and 14 is
    // reported.
    if (range && range->ir_from <= index && index < range->ir_to) return false;
  }
  report_ident_error(ident, "multiply defined", error);
  return false;
}

// Takes just the two kinds that local_declaration_for_import hands out, imported declarations and
// plain functions or macros. No tolerance is passed on, so a real clash between the arrays is
// reported.
void add_declaration_arrays_to_symbol_table(const std::vector<Declaration>& first,
                                            const std::vector<Declaration>& second, SymbolTable& symbols,
                                            ErrorAdmin& error) {
  for (const std::vector<Declaration>* array : {&first, &second}) {
    for (const Declaration& d : *array) {
      if (const auto* imported = std::get_if<STE_Imported>(&d.decl_kind)) {
        add_imported_declaration_to_symbol_table(d.decl_ident, *imported, d.decl_index, No, -1, symbols, error);
      } else if (holds<STE_FunctionOrMacro>(d.decl_kind)) {
        add_function_declaration_to_symbol_table(d.decl_ident, d.decl_index, No, symbols, error);
      } else {
        internal_error("checksupport, add_declaration_arrays_to_symbol_table: declaration of another kind");
      }
    }
  }
}

void add_field_to_selector(const Ident& selector, Global<int32_t> field, SymbolTable& symbols) {
  // The list is changed in its cell: rebuilding the entry would copy it.
  if (auto* list = std::get_if<STE_Selector>(&symbols.editPtr(selector.id_info).ste_kind)) {
    list->selectors.add_newest(field);
    return;
  }
  // The first field of a selector: the new list hides whatever the name stood for. It has no
  // definition of its own, hence index -1.
  enter(selector, STE_Selector{{field}}, -1, cModuleScope, symbols);
}

// Takes away at most one entry for each time a name is listed. A name listed twice after a
// rejected duplicate does no harm: the first visit removes the entry, and the second finds an
// outer level and leaves it.
void removeLocalIdentsFromSymbolTable(int32_t level, const std::vector<Ident>& idents, SymbolTable& symbols) {
  for (const Ident& ident : idents) restore_symbol_entry(level, ident.id_info, symbols);
}

void restore_symbol_entries(int32_t level, const std::vector<Ident>& idents, SymbolTable& symbols) {
  removeLocalIdentsFromSymbolTable(level, idents, symbols);
}

void restore_symbol_entry(int32_t level, SymbolPtr ptr, SymbolTable& symbols) {
  // Entries at this level or deeper go, those further out stay: with level 3, an entry at 4 is
  // removed and one at 2 is kept.
  if (symbols.readPtr(ptr).ste_def_level >= level) write_back_previous(ptr, symbols);
}

void for_fun_def_range(int32_t from, int32_t to, int32_t level, const std::vector<FunDef>& fun_defs,
                       SymbolTable& symbols) {
  for (int32_t i = from; i != to; ++i) {
    const SymbolPtr ptr = at(fun_defs, i).fun_symb.id_info;
    // Here the level must match exactly, unlike in restore_symbol_entry. Two functions of one name
    // share a cell, and the test keeps the second visit from removing the outer entry that the
    // first one brought back.
    if (symbols.readPtr(ptr).ste_def_level == level) write_back_previous(ptr, symbols);
  }
}

void for_module_fun_def_range(int32_t module, int32_t from, int32_t to, int32_t level,
                              const std::vector<std::vector<FunDef>>& macro_defs, SymbolTable& symbols) {
  for_fun_def_range(from, to, level, at(macro_defs, module), symbols);
}

void remove_symbol_entry(SymbolPtr ptr, SymbolTable& symbols) { write_back_previous(ptr, symbols); }

void remove_declaration_from_symbol_table(const Declaration& d, SymbolTable& symbols) {
  // A copy, not a reference: the write-back replaces the cell, and the kind is still needed
  // afterwards to find the selector.
  const SymbolTableEntry entry = symbols.readPtr(d.decl_ident.id_info);
  write_back_previous(d.decl_ident.id_info, symbols);
  if (const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind)) {
    if (const auto* field = std::get_if<STE_Field>(&*imported->kind))
      remove_field_from_selector(field->selector.id_info, d.decl_index, imported->module, symbols);
  }
}

// Takes away the present entry and, if the one directly beneath it was made at `level`, that one
// too.
void remove_declarations_from_symbol_table(int32_t level, const std::vector<Declaration>& declarations,
                                           SymbolTable& symbols) {
  for (const Declaration& d : declarations) {
    const SymbolPtr ptr = d.decl_ident.id_info;
    // Copied because `previous` is reached through this entry while the cell itself is
    // overwritten.
    const SymbolTableEntry entry = symbols.readPtr(ptr);
    if (holds<STE_Empty>(entry.ste_kind)) continue;
    const SymbolTableEntry& previous = *entry.ste_previous;
    // With level 1, a chain of levels 2, 1, 0 ends at 0 by skipping two entries, and a chain 2, 0
    // ends at 0 by skipping one.
    if (previous.ste_def_level == level)
      symbols.writePtr(ptr, *previous.ste_previous);
    else
      symbols.writePtr(ptr, previous);
    if (const auto* field = std::get_if<STE_Field>(&entry.ste_kind))
      remove_field_from_selector(field->selector.id_info, d.decl_index, -1, symbols);
  }
}

void remove_declaration_arrays_from_symbol_table(const std::vector<Declaration>& first,
                                                 const std::vector<Declaration>& second, SymbolTable& symbols) {
  for (const std::vector<Declaration>* array : {&first, &second}) {
    for (const Declaration& d : *array) {
      const SymbolPtr ptr = d.decl_ident.id_info;
      const SymbolTableEntry entry = symbols.readPtr(ptr);
      // An empty entry has nothing to give back, as when an earlier visit already removed the
      // name. Entries deeper than module scope belong to an inner scope and are left alone.
      if (holds<STE_Empty>(entry.ste_kind) || entry.ste_def_level > cModuleScope) continue;
      write_back_previous(ptr, symbols);
      if (const auto* field = std::get_if<STE_Field>(&entry.ste_kind)) {
        // The module has to be the one the field was listed with: -1 for a field that was not
        // imported, the exporting module for an imported one.
        remove_field_from_selector(field->selector.id_info, d.decl_index, -1, symbols);
      } else if (const auto* imported = std::get_if<STE_Imported>(&entry.ste_kind)) {
        if (const auto* imported_field = std::get_if<STE_Field>(&*imported->kind))
          remove_field_from_selector(imported_field->selector.id_info, d.decl_index, imported->module, symbols);
      }
    }
  }
}

// Note [A selector without fields]
// The first field entered under a selector name makes the name's entry a
// list of fields that hides the entry before it. When the last field of the
// list is taken out again, that hidden entry comes back, so that a selector
// name leaves the check as it came in (the cache keeps the symbol table from
// one compilation to the next, and it must not collect empty lists).
void remove_field_from_selector(SymbolPtr selector, int32_t index, int32_t module, SymbolTable& symbols) {
  SymbolTableEntry& entry = symbols.editPtr(selector);
  auto* list = std::get_if<STE_Selector>(&entry.ste_kind);
  // The name may stand for something else by now, or for nothing; then there is no list to change.
  if (list == nullptr) return;
  // See Note [The fields of a selector, kept oldest first] in syntax_entries.h.
  list->selectors.remove(Global<int32_t>{index, module});
  // An emptied list with no hidden entry beneath it stays in place, as there is nothing to put
  // back.
  if (list->selectors.empty() && entry.ste_previous.present()) {
    // The list goes with the entry it was.
    give_back_hidden_entry(entry);
  }
}

// Compares which kind it is and not what it holds, so two fields of different selectors count as
// equal.
bool equal_ste_kind(const STE_Kind& a, const STE_Kind& b) {
  if (a.index() == b.index()) return true;
  auto function_pair = [](const STE_Kind& f, const STE_Kind& other) {
    return holds<STE_FunctionOrMacro>(f) &&
           (holds<STE_OvdFunction>(other) || holds<STE_OvdMacroOrLocalMacroFunction>(other));
  };
  // A function or macro matches both definition-module kinds, in either order, yet those two do
  // not match each other. The relation is therefore not transitive, and kinds cannot be grouped by
  // it.
  return function_pair(a, b) || function_pair(b, a);
}

// Gives the index and the module it counts in, or index -1 with the current module when the entry
// is not of the expected kind. An imported type with index 7 from module 3 gives 7 and 3.
std::pair<int32_t, int32_t> ste_index_of_kind(const STE_Kind& expected, const STE_Kind& kind, int32_t ste_index,
                                              int32_t ste_def_level, int32_t current_module) {
  if (const auto* imported = std::get_if<STE_Imported>(&kind)) {
    if (equal_ste_kind(expected, *imported->kind)) return {ste_index, imported->module};
    return {-1, current_module};
  }
  // A definition that was not imported counts only at global scope; a local function of the same
  // name gives -1.
  if (equal_ste_kind(expected, kind) && ste_def_level == cGlobalScope) return {ste_index, current_module};
  return {-1, current_module};
}

// The two function-or-macro kinds share 9, while a definition module's function has 8 although
// equal_ste_kind matches it with STE_FunctionOrMacro. Equal numbers are thus no substitute for
// that test. Kinds not listed, STE_Imported among them, give -1.
int32_t toInt(const STE_Kind& kind) {
  return std::visit(overloaded{
                        [](const STE_Type&) { return 0; },
                        [](const STE_Constructor&) { return 1; },
                        [](const STE_Field&) { return 2; },
                        [](const STE_Class&) { return 3; },
                        [](const STE_Member&) { return 4; },
                        [](const STE_Generic&) { return 5; },
                        [](const STE_GenericCase&) { return 6; },
                        [](const STE_Instance&) { return 7; },
                        [](const STE_OvdFunction&) { return 8; },
                        [](const STE_FunctionOrMacro&) { return 9; },
                        [](const STE_OvdMacroOrLocalMacroFunction&) { return 9; },
                        [](const auto&) { return -1; },
                    },
                    static_cast<const STE_Kind::Base&>(kind));
}

// Wraps the kind together with the module it comes from. The index is unchanged and so counts in
// that module's arrays. Functions and macros pass through unwrapped.
Declaration local_declaration_for_import(int32_t module, const Declaration& d) {
  if (holds<STE_FunctionOrMacro>(d.decl_kind)) return d;
  // An imported kind is not wrapped a second time, so the kind inside an STE_Imported made here is
  // a plain one.
  if (holds<STE_Imported>(d.decl_kind)) internal_error("local_declaration_for_import");
  Declaration imported = d;
  imported.decl_kind = STE_Imported{Shared<STE_Kind>(d.decl_kind), module};
  return imported;
}

// ---------------------------------------------------------------------------
// Free variables, belonging symbols and the import identifier

bool newFreeVariable(const FreeVar& v, std::vector<FreeVar>& free_vars) {
  // The list runs from the highest definition level to the lowest, and the new variable goes
  // before the first lower one: 4 put into 5, 3 gives 5, 4, 3. Variables of the same level are all
  // passed before that point, so a duplicate is found before anything is inserted.
  for (auto it = free_vars.begin(); it != free_vars.end(); ++it) {
    if (it->fv_def_level < v.fv_def_level) {
      free_vars.insert(it, v);
      return true;
    }
    // Variables are the same when they share an info cell; names are not compared.
    if (it->fv_def_level == v.fv_def_level && it->fv_info_ptr.sameCell(v.fv_info_ptr)) return false;
  }
  free_vars.push_back(v);
  return true;
}

// Answers for imported declarations only, because the index is looked up in the definitions of the
// module named in the kind. A type that is neither algebraic nor a record has nothing belonging to
// it.
BelongingSymbols belonging_symbols_of_declaration(const Declaration& d, const std::vector<OvdModule>& modules) {
  const auto* imported = std::get_if<STE_Imported>(&d.decl_kind);
  if (imported == nullptr) return BS_Nothing{};
  // Looked up on demand, so that the module is touched only for a type or a class.
  auto common = [&]() -> const CommonDefs& { return at(modules, imported->module).ovd_common; };
  if (holds<STE_Type>(*imported->kind)) {
    const CheckedTypeDef& td = at(common().com_type_defs, d.decl_index);
    if (const auto* alg = std::get_if<AlgType>(&td.td_rhs)) return BS_Constructors{alg->constructors.vec()};
    if (const auto* record = std::get_if<RecordType>(&td.td_rhs)) return BS_Fields{record->rt_fields.vec()};
    return BS_Nothing{};
  }
  if (holds<STE_Class>(*imported->kind)) return BS_Members{at(common().com_class_defs, d.decl_index).class_members};
  return BS_Nothing{};
}

// Must agree with belonging_symbol_idents: the count is the length of the list made there.
int32_t count_belonging_symbols(const BelongingSymbols& symbols) {
  return std::visit(overloaded{
                        [](const BS_Constructors& s) { return static_cast<int32_t>(s.constructors.size()); },
                        [](const BS_Fields& s) { return static_cast<int32_t>(s.fields.size()); },
                        [](const BS_Members& s) { return static_cast<int32_t>(s.members.size()); },
                        [](const BS_Nothing&) { return 0; },
                    },
                    static_cast<const BelongingSymbols::Base&>(symbols));
}

// Keeps the order of the definition, so position i in the result is belonging symbol i.
std::vector<Ident> belonging_symbol_idents(const BelongingSymbols& symbols) {
  std::vector<Ident> out;
  std::visit(overloaded{
                 [&](const BS_Constructors& b) {
                   for (const DefinedSymbol& ds : b.constructors) out.push_back(ds.ds_ident);
                 },
                 [&](const BS_Fields& b) {
                   for (const FieldSymbol& fs : b.fields) out.push_back(fs.fs_name);
                 },
                 [&](const BS_Members& b) {
                   for (const DefinedSymbol& ds : b.members) out.push_back(ds.ds_ident);
                 },
                 [](const BS_Nothing&) {},
             },
             static_cast<const BelongingSymbols::Base&>(symbols));
  return out;
}

Ident import_ident(Arena& arena) { return arena.ident("import"); }

}  // namespace ovc
