/*
 * Finds, for each symbol that a module imports by name, the module whose declaration it stands
 * for, and then tests that everything such a declaration mentions is imported too. Three stages
 * depend on each other: symbols are marked in the symbol table, store_declaring_module follows the
 * marks to fill a table of declaring modules per symbol, and solve_explicit_imports searches the
 * import graph with those tables. A search writes its answer back for the modules it passed, so
 * later searches stop earlier. Belonging symbols (constructors, fields, class members) are solved
 * only after their owners. The completeness walk at the end changes symbol table entries
 * temporarily and restores them when all imports are done.
 */
#include "check/explicitimports.h"

#include <string>

#include "check/check_helpers.h"

namespace ovc {

namespace {

STE_Imported imported(STE_Kind kind, int32_t module) { return STE_Imported{Shared<STE_Kind>(std::move(kind)), module}; }

// Puts the element back into the slot it was fetched from.
void put_back(std::vector<ExplImpInfo>& infos, int32_t i, ExplImpInfoValue value) {
  at(infos, i) = ExplImpInfo(std::move(value));
}

}  // namespace

// ===========================================================================
// The records of explicit-import solving

std::string_view toString(const STE_Kind& kind) {
  // The texts end up in the "not imported" messages of check_ident_imported. Only the kinds listed
  // have a text; any other kind, including an STE_Imported wrapper, ends in the failure of the
  // last case, so callers pass the unwrapped kind.
  return std::visit(overloaded{
                        [](const STE_FunctionOrMacro&) -> std::string_view { return "function/macro"; },
                        [](const STE_OvdMacroOrLocalMacroFunction&) -> std::string_view { return "function/macro"; },
                        [](const STE_Type&) -> std::string_view { return "type"; },
                        [](const STE_Constructor&) -> std::string_view { return "constructor"; },
                        [](const STE_Field&) -> std::string_view { return "field"; },
                        [](const STE_Class&) -> std::string_view { return "class"; },
                        [](const STE_Generic&) -> std::string_view { return "generic"; },
                        [](const STE_Member&) -> std::string_view { return "class member"; },
                        [](const STE_Instance&) -> std::string_view { return "instance"; },
                        [](const auto&) -> std::string_view { rule_does_not_match("toString;62", "explicitimports"); },
                    },
                    static_cast<const STE_Kind::Base&>(kind));
}

// A record import is called a type here, since records share the name space of types. For
// ID_Record the message of check_singles therefore reads "not exported as a type by the specified
// module".
std::string_view impDeclToNameSpaceString(const ImportDeclaration& item) {
  return std::visit(overloaded{
                        [](const ID_Function&) -> std::string_view { return "function/macro"; },
                        [](const ID_Class&) -> std::string_view { return "class"; },
                        [](const ID_Type&) -> std::string_view { return "type"; },
                        [](const ID_Record&) -> std::string_view { return "type"; },
                        [](const ID_Instance&) -> std::string_view { return "instance"; },
                        [](const ID_OldSyntax&) -> std::string_view {
                          rule_does_not_match("impDeclToNameSpaceString;43", "explicitimports");
                        },
                    },
                    static_cast<const ImportDeclaration::Base&>(item));
}

// Only the entry's kind is unwrapped, and only one level deep; the expected kind must come without
// a wrapper. An entry STE_Imported around STE_Type thus matches an expected STE_Type just as a
// plain STE_Type entry does.
bool kind_through_import(const STE_Kind& expected, const STE_Kind& entry_kind) {
  if (const auto* imported = std::get_if<STE_Imported>(&entry_kind)) return equal_ste_kind(expected, *imported->kind);
  return equal_ste_kind(expected, entry_kind);
}

// No and an empty list mean different things to the callers. No says that the import asks for no
// belonging symbols, while an empty list asks for all of them, as named_belongings and
// import_admits_symbol read it.
Optional<std::vector<ImportedIdent>> belonging_idents_of_import(const ImportDeclaration& item) {
  if (const auto* c = std::get_if<ID_Class>(&item)) return c->symbols;
  if (const auto* t = std::get_if<ID_Type>(&item)) return t->symbols;
  if (const auto* r = std::get_if<ID_Record>(&item)) return r->symbols;
  return No;
}

// The result refers into info, so it lives no longer than the slot's present value. A slot that
// holds no ExplImpInfoValue ends in a failure, which is why fetched elements must be back in place
// before check_singles or the marking reads them.
const Ident& get_eei_ident(const ExplImpInfo& info) {
  const auto* value = std::get_if<ExplImpInfoValue>(&info);
  if (value == nullptr) rule_does_not_match("get_eei_ident", "explicitimports");
  return value->ei_symbol;
}

// Fills the belonging parameter of a search for the symbol itself. With b equal to -1,
// import_admits_symbol returns before it looks at that identifier.
Ident dummy_ident() { return Ident{}; }

// The position pushed here stays on the error administration, so each caller has to call
// popErrorAdmin afterwards. Without that, later errors would be reported under this import's
// position.
void report_import_error(const Ident& ident, std::string_view text, const Position& import_pos,
                         const Ident& import_id, ErrorAdmin& error) {
  push_error_admin(newPosition(import_id, import_pos), error);
  report_error(ident, text, error);
}

// ===========================================================================
// The marks of explicitly imported symbols and their declaring modules

std::vector<Ident> mark_explicit_import_symbols(int32_t c, ExplicitImportArray& infos, SymbolTable& symbols) {
  // Marks every element of the row: a row of three elements gives the numbers 0, 1 and 2 for the
  // overload below.
  std::vector<int32_t> all(at(infos, c).size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
  return mark_explicit_import_symbols(c, all, infos, symbols);
}

// Pushes one marking entry on each symbol, which store_declaring_module later follows to the
// slots. The result lists each symbol that got a new entry once, even when several slots name it,
// so that the caller can take the entries off again. For component 1 with slots 0 and 2 naming the
// same symbol, the entry ends up with the slots (1,2) and (1,0), and the symbol is listed once.
std::vector<Ident> mark_explicit_import_symbols(int32_t c, const std::vector<int32_t>& numbers,
                                                ExplicitImportArray& infos, SymbolTable& symbols) {
  std::vector<Ident> marked;
  const std::vector<ExplImpInfo>& row = at(infos, c);
  for (int32_t i : numbers) {
    const Ident ident = get_eei_ident(at(row, i));
    // This is a copy, because marks points into it and the table cell is overwritten further down.
    const SymbolTableEntry old = symbols.readPtr(ident.id_info);
    std::vector<ComponentNrAndIndex> slots{ComponentNrAndIndex{c, i}};
    if (const auto* marks = std::get_if<STE_ExplImpComponentNrs>(&old.ste_kind)) {
      slots.insert(slots.end(), marks->fields->component_nrs.begin(), marks->fields->component_nrs.end());
      STE_Kind kind = STE_ExplImpComponentNrs{Shared<STE_ExplImpComponentNrsFields>(
          STE_ExplImpComponentNrsFields{std::move(slots), {}})};
      // The symbol is already marked, so the entry is replaced rather than stacked: it keeps
      // ste_previous of the old mark. One removal then still brings back the entry from before the
      // marking, which matches the single listing in the result.
      symbols.writePtr(ident.id_info, SymbolTableEntry{std::move(kind), old.ste_index, old.ste_def_level,
                                                       old.ste_previous});
      continue;
    }
    STE_Kind kind = STE_ExplImpComponentNrs{
        Shared<STE_ExplImpComponentNrsFields>(STE_ExplImpComponentNrsFields{std::move(slots), {}})};
    // For a first mark the old entry itself becomes the previous one, so that it can be restored.
    symbols.writePtr(ident.id_info, SymbolTableEntry{std::move(kind), old.ste_index, old.ste_def_level,
                                                     PreviousEntry(old)});
    marked.push_back(ident);
  }
  return marked;
}

// Yields the positions of the belonging symbols that are present in the symbol table at the time
// of the call. With constructors A, B and C where the entry of B is empty, the result holds 0 and
// 2. The positions are those of belonging_symbol_idents, the same numbering that named_belongings
// and belonging_declaration use, so the three must keep to one order.
Numbers belonging_bits(const Declaration& declaration, const std::vector<OvdModule>& modules,
                       const SymbolTable& symbols) {
  const BelongingSymbols belonging = belonging_symbols_of_declaration(declaration, modules);
  if (std::holds_alternative<BS_Nothing>(belonging)) return EndNumbers();
  BitVector bits = bitvectCreate(count_belonging_symbols(belonging));
  int32_t n = 0;
  for (const Ident& ident : belonging_symbol_idents(belonging)) {
    const STE_Kind& kind = symbols.readPtr(ident.id_info).ste_kind;
    if (!holds<STE_Empty>(kind) && !holds<STE_BelongingSymbolForExportedSymbol>(kind)) bitvectSet(n, bits);
    // Counts skipped symbols as well; otherwise the numbers after a gap would name the wrong
    // belonging symbols.
    ++n;
  }
  return numbers_from_bits(bits);
}

// Records, under the key m, that module m has the declaration, in the table of every slot that the
// symbol's mark lists. An entry without a mark belongs to a symbol that no marked import names, so
// there is nothing to record. The marks must still be in the table and entry_kind must be read
// from it before they are removed.
void store_declaring_module(const STE_Kind& entry_kind, const Declaration& declaration, int32_t m,
                            const std::vector<OvdModule>& modules, ExplicitImportArray& infos,
                            const SymbolTable& symbols) {
  const auto* marks = std::get_if<STE_ExplImpComponentNrs>(&entry_kind);
  if (marks == nullptr) return;
  for (const ComponentNrAndIndex& slot : marks->fields->component_nrs) {
    std::vector<ExplImpInfo>& row = at(infos, slot.cni_component());
    ExplImpInfoValue info = fetch_expl_imp_info(row, slot.cni_index());
    DeclarationInfo recorded{declaration, marks->fields->declarations, belonging_bits(declaration, modules, symbols)};
    // The table is changed inside the fetched element, which put_back then returns to its row; the
    // next slot may lie in the same row.
    ikh_insert(false, m, std::move(recorded), info.ei_declaring_modules);
    put_back(row, slot.cni_index(), std::move(info));
  }
}

// ===========================================================================
// The search through the import graph

DeclaringModuleSearch search_declaring_module(int32_t m, const BitVector& in_component,
                                              const ModuleImportTable& imports, int32_t s, int32_t b,
                                              const Ident& belonging, std::vector<int32_t> path,
                                              const IntKeyHashtable<DeclarationInfo>& table, BitVector& visited) {
  // The entry of module k counts when it has the belonging symbol sought.
  auto counting_entry = [&](int32_t k) -> Optional<DeclarationInfo> {
    Optional<DeclarationInfo> di = ikh_search_unique(k, table);
    // With b equal to -1 any entry counts. For a belonging symbol the entry must hold its number:
    // an entry with the numbers 0 and 2 does not count for b = 1, and the search goes on behind
    // that module.
    if (di && (b == -1 || in_number_set(b, di->di_belonging))) return di;
    return No;
  };
  // The imported module itself is tested before any graph walk. The path then comes back as it was
  // given, which for the callers here is just the importing module.
  if (Optional<DeclarationInfo> di = counting_entry(m)) return DeclaringModuleSearch{std::move(di), std::move(path)};
  // The walk enters modules of the component only. A module outside it is judged by its table
  // entry alone, so without a counting entry the search has failed.
  if (!bitvect_select(m, in_component)) return DeclaringModuleSearch{};

  // The search goes depth first without recursion: a frame per module
  // entered, which walks the module's imports from its last one (see Note
  // [The order of imports and items]); the path holds the modules of the
  // frames after the importing module.
  struct Frame {
    const std::vector<ImportTriple>* imports;
    // The number of imports already handled, counted from the end of the list.
    size_t done;
  };
  std::vector<Frame> frames;
  // Marks, path and frames change together here. The path keeps one element per frame after those
  // it started with, so that leaving a frame can pop exactly one element from each.
  auto enter = [&](int32_t k) {
    bitvectSet(k, visited);
    path.push_back(k);
    // The pointer refers to a row of the import table, which is constant during the search, so it
    // stays valid while frames are pushed and popped.
    frames.push_back(Frame{&ikhSearch_(k, imports), 0});
  };
  enter(m);
  while (!frames.empty()) {
    // This reference points into frames, and a push may move the frames. It must not be used after
    // enter, which is therefore the last step of a round.
    Frame& frame = frames.back();
    if (frame.done == frame.imports->size()) {
      frames.pop_back();
      path.pop_back();
      continue;
    }
    // The counter goes up before any of the tests below can skip the import, so each round makes
    // progress. With three imports the indices taken are 2, 1 and 0.
    const ImportTriple& t = (*frame.imports)[frame.imports->size() - 1 - frame.done++];
    const int32_t m2 = t.it_module;
    // Only modules that were entered are marked. A module refused below because the import does
    // not admit the symbol stays unmarked, and can still be reached through another module whose
    // import does admit it.
    if (bitvect_select(m2, visited)) continue;
    // An import without items brings in the whole module and admits every symbol. An import with
    // items lets the search through only when it names the symbol sought.
    if (!t.it_items.empty()) {
      const auto [found, belongings] = find_import_of_symbol(s, t.it_items);
      if (!import_admits_symbol(found, b, belonging, belongings)) continue;
    }
    // The module with the entry is not added to the path, since it needs no new one. If module 5
    // imports 3 and 3 imports 4, which has the entry, the path is 5, 3.
    if (Optional<DeclarationInfo> di = counting_entry(m2)) return DeclaringModuleSearch{std::move(di), std::move(path)};
    if (bitvect_select(m2, in_component)) enter(m2);
  }
  return DeclaringModuleSearch{};
}

// The items are tried from the last one, and the first match decides: if symbol 7 occurs in items
// 0 and 2, the belonging symbols of item 2 are returned. Found with No means that the symbol is
// imported without any belonging symbols.
std::pair<bool, Optional<std::vector<ImportedIdent>>> find_import_of_symbol(
    int32_t s, const std::vector<ImportNrAndIdents>& items) {
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (it->ini_number == s) return {true, belonging_idents_of_import(it->ini_declaration)};
  return {false, No};
}

// Decides whether an explicit import lets a symbol pass. For a belonging symbol (b other than -1)
// naming the owner is not enough: the import must ask for all belonging symbols with an empty
// list, or list this one. Identifiers are compared by their symbol table cell, not by their text.
bool import_admits_symbol(bool found, int32_t b, const Ident& belonging,
                          const Optional<std::vector<ImportedIdent>>& belongings) {
  if (!found) return false;
  if (b == -1) return true;
  if (!belongings) return false;
  if (belongings->empty()) return true;
  for (const ImportedIdent& ii : *belongings)
    if (ii.ii_ident.id_info.sameCell(belonging.id_info)) return true;
  return false;
}

// Gives the modules on the path an entry with the declaration but with no belonging numbers. Such
// an entry ends a later search for the symbol itself, whereas a search for one of its belonging
// symbols passes over it until store_belonging_number adds the number.
void cache_declaring_modules(const Declaration& declaration, const std::vector<int32_t>& path,
                             IntKeyHashtable<DeclarationInfo>& table) {
  for (int32_t p : path) ikh_insert(false, p, DeclarationInfo{declaration, {}, EndNumbers()}, table);
}

// A class member found under the imported name does not solve the import; members come in as
// belonging symbols of their class. The member kind is recognised both plain and inside one
// STE_Imported wrapper.
bool not_a_class_member(const Declaration& declaration) {
  if (holds<STE_Member>(declaration.decl_kind)) return false;
  if (const auto* i = std::get_if<STE_Imported>(&declaration.decl_kind)) return !holds<STE_Member>(*i->kind);
  return true;
}

// Solves one item for the symbol itself and returns whether that succeeded; errors are left to
// check_singles. On success the path is cached, the declarations are added to eis_found, and an
// owner whose import asks for belonging symbols is put in the queue.
bool search_explicit_import_symbol(const ImportNrAndIdents& item, int32_t mi, int32_t mm,
                                   const BitVector& in_component, const ModuleImportTable& imports,
                                   ExplicitImportSearch& state) {
  const int32_t s = item.ini_number;
  ExplImpInfoValue info = fetch_expl_imp_info(state.eis_infos, s);
  // The visit marks are shared by all searches. Marks left from the search for another symbol
  // would hide modules from this one.
  bitvectResetAll(state.eis_visited);
  DeclaringModuleSearch found = search_declaring_module(mi, in_component, imports, s, -1, dummy_ident(), {mm},
                                                        info.ei_declaring_modules, state.eis_visited);
  const bool solved = found.dms_found && not_a_class_member(found.dms_found->di_declaration);
  if (solved) {
    const DeclarationInfo& di = *found.dms_found;
    cache_declaring_modules(di.di_declaration, found.dms_path, info.ei_declaring_modules);
    // The belonging symbols wait in the queue because solve_explicit_import first reports the
    // items that were not found. An empty list is queued too, since it asks for all of them.
    if (belonging_idents_of_import(item.ini_declaration))
      state.eis_queue.push_back(BelongingQueueEntry{di.di_declaration, item, mi});
    // eis_found holds the list back to front: the extra declarations, then
    // the declaration itself, go in front.
    state.eis_found.insert(state.eis_found.end(), di.di_extra_declarations.rbegin(), di.di_extra_declarations.rend());
    state.eis_found.push_back(di.di_declaration);
  }
  // The element goes back on success and on failure alike, for check_singles and later searches
  // read the slot again.
  put_back(state.eis_infos, s, std::move(info));
  return solved;
}

// ===========================================================================
// Belonging symbols of types and classes

std::vector<Ident> belonging_idents_of_declaration(const Declaration& declaration,
                                                   const std::vector<OvdModule>& modules) {
  return belonging_symbol_idents(belonging_symbols_of_declaration(declaration, modules));
}

// Turns the belonging symbols of an import into pairs of number and identifier. An empty list
// selects all of them. Otherwise the owner's symbols get temporary entries with their numbers, so
// that each listed name is looked up directly: with A, B, C belonging to the owner and C, X
// listed, the result is the pair (2, C) and an error for X.
NamedBelongings named_belongings(const std::vector<ImportedIdent>& belongings, const std::vector<Ident>& all,
                                 const Ident& owner, const Position& import_pos, const Ident& import_id,
                                 SymbolTable& symbols, ErrorAdmin& error) {
  NamedBelongings out;
  if (belongings.empty()) {
    for (int32_t i = 0; i < count(all); ++i) out.nb_pairs.emplace_back(i, at(all, i));
    return out;
  }
  for (int32_t i = 0; i < count(all); ++i) {
    const Ident& ident = at(all, i);
    SymbolTableEntry old = symbols.readPtr(ident.id_info);
    // Both values are taken out first, because old is moved into the previous entry on the next
    // line.
    const int32_t index = old.ste_index, level = old.ste_def_level;
    symbols.writePtr(ident.id_info, SymbolTableEntry{STE_BelongingSymbol{i}, index, level, PreviousEntry(std::move(old))});
  }
  const std::string text = "does not belong to " + owner.id_name.str();
  for (const ImportedIdent& ii : belongings) {
    if (const auto* b = std::get_if<STE_BelongingSymbol>(&symbols.readPtr(ii.ii_ident.id_info).ste_kind)) {
      // The pair carries the identifier as the import wrote it, so that an error about it later
      // refers to the import and not to the declaration.
      out.nb_pairs.emplace_back(b->number, ii.ii_ident);
    } else {
      report_import_error(ii.ii_ident, text, import_pos, import_id, error);
      popErrorAdmin(error);
    }
  }
  // Takes off exactly the entries pushed above, one per symbol. Left in place, they would hide
  // what these names really stand for from all later lookups.
  for (const Ident& ident : all) remove_symbol_entry(ident.id_info, symbols);
  // Set only for a written list. solve_belonging_symbol reports a missing symbol in that case and
  // passes over it silently when all symbols were asked for.
  out.nb_named = true;
  return out;
}

// Builds the declaration of the owner's belonging symbol number n, placed at the import's position
// and wrapped as imported from the owner's module. The owner must be an imported declaration, and
// n must lie within its constructors, fields or members; an owner without belonging symbols ends
// in the failure at the end.
Declaration belonging_declaration(int32_t n, const Position& import_pos, const Declaration& owner,
                                  const std::vector<OvdModule>& modules) {
  const auto* owner_kind = std::get_if<STE_Imported>(&owner.decl_kind);
  if (owner_kind == nullptr) rule_does_not_match("belonging_declaration", "explicitimports");
  const int32_t mo = owner_kind->module;
  const BelongingSymbols belonging = belonging_symbols_of_declaration(owner, modules);
  if (const auto* c = std::get_if<BS_Constructors>(&belonging)) {
    const DefinedSymbol& ds = at(c->constructors, n);
    return Declaration{{ds.ds_ident, import_pos, imported(STE_Constructor{}, mo), ds.ds_index}};
  }
  if (const auto* f = std::get_if<BS_Fields>(&belonging)) {
    const FieldSymbol& fs = at(f->fields, n);
    // A field's kind also carries sd_symb, which is found only in the selector definition, so that
    // definition is looked up in the owner's module.
    const SelectorDef& sd = at(at(modules, mo).ovd_common.com_selector_defs, fs.fs_index);
    return Declaration{{fs.fs_name, import_pos, imported(STE_Field{sd.sd_symb}, mo), fs.fs_index}};
  }
  if (const auto* m = std::get_if<BS_Members>(&belonging)) {
    const DefinedSymbol& ds = at(m->members, n);
    return Declaration{{ds.ds_ident, import_pos, imported(STE_Member{}, mo), ds.ds_index}};
  }
  rule_does_not_match("<case expression> [line: 0];22411;310", "explicitimports");
}

// Note [Modules on the way to a belonging symbol]
// The search for a belonging symbol of an owner may pass other modules of
// the component than the search for the owner did: the owner is found at
// the first module whose entry has it, while its belonging symbol needs an
// entry that has that very symbol, and the search goes on behind modules
// whose entries lack it. A module passed that way has no entry for the
// owner yet; it gets one with the owner's declaration and the one belonging
// symbol, so that a later search from another module stops there as it does
// at every other module of the path.
void store_belonging_number(int32_t p, int32_t n, const Declaration& owner, IntKeyHashtable<DeclarationInfo>& table) {
  // The entry may exist with or without belonging numbers. If the path is 5, 3 and only 5 was
  // cached for the owner, then 5 has n added to its set while 3 gets a new entry with the set {n}.
  Optional<DeclarationInfo> di = ikh_search_unique(p, table);
  if (!di) {
    ikh_insert(false, p, DeclarationInfo{owner, {}, addNr(n, EndNumbers())}, table);
    return;
  }
  // Numbers from earlier searches are kept: an entry with 0 becomes one with 0 and 2 when n is 2.
  // The entry fetched is written back under the same key, and since that key was just found, a
  // result of true is treated as an internal error.
  di->di_belonging = addNr(n, std::move(di->di_belonging));
  if (ikh_insert(true, p, std::move(*di), table))
    internal_error_on_stderr("sanity check nr 2765 failed in module check");
}

namespace {

// The imported symbol whose belonging symbols are solved: whether the
// import names them, its declaration and name, its number, the table of
// its declaring modules, and the module it is imported from.
struct BelongingOwner {
  bool named;
  const Declaration& owner;
  const Ident& owner_ident;
  int32_t s;
  // Refers into the element that solve_belonging_symbols has fetched, so it may be used only until
  // that element is moved back into its slot.
  IntKeyHashtable<DeclarationInfo>& table;
  int32_t mi;
};

// Runs the same graph search as for the owner, now for number n, and on success records n for each
// module passed and adds the declaration. Unlike the cache for owners, the entries written here
// can answer a later search for this very belonging symbol.
void solve_belonging_symbol(const std::pair<int32_t, Ident>& belonging, const BelongingOwner& of, int32_t mm,
                            const Position& import_pos, std::vector<Declaration>& found, ImportSolving& solving,
                            CheckState& cs) {
  const Declaration& owner = of.owner;
  IntKeyHashtable<DeclarationInfo>& table = of.table;
  const auto& [n, ident] = belonging;
  bitvectResetAll(solving.is_visited);
  DeclaringModuleSearch r = search_declaring_module(of.mi, solving.is_in_component, solving.is_imports, of.s, n, ident,
                                                    {mm}, table, solving.is_visited);
  if (r.dms_found) {
    for (int32_t p : r.dms_path) store_belonging_number(p, n, owner, table);
    found.push_back(belonging_declaration(n, import_pos, owner, solving.is_modules));
    return;
  }
  // When the import asks for all belonging symbols, one that the module does not export is simply
  // left out. Only a symbol written in the import gives an error.
  if (!of.named) return;
  report_import_error(ident, "of " + of.owner_ident.id_name.str() + " not exported by the specified module", import_pos,
                      solving.is_import_id, cs.cs_error);
  popErrorAdmin(cs.cs_error);
}

}  // namespace

// Handles the queued owners one at a time: it fetches the owner's element, picks the belonging
// symbols, solves each, and puts the element back. The owners must have been solved before,
// because the queue supplies their declarations.
void solve_belonging_symbols(const std::vector<BelongingQueueEntry>& queue, const Position& import_pos, int32_t mm,
                             std::vector<Declaration>& found, ImportSolving& solving, CheckState& cs) {
  // The queue was built at the front: its head is its last element.
  for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
    const Optional<std::vector<ImportedIdent>> named = belonging_idents_of_import(it->bq_item.ini_declaration);
    // Only items with a list, possibly empty, are put in the queue, so No cannot come from a
    // well-formed queue entry.
    if (!named) rule_does_not_match("solve_belonging_symbols", "explicitimports");
    const int32_t s = it->bq_item.ini_number;
    ExplImpInfoValue info = fetch_expl_imp_info(solving.is_infos, s);
    const std::vector<Ident> all = belonging_idents_of_declaration(it->bq_owner, solving.is_modules);
    const NamedBelongings pairs = named_belongings(*named, all, info.ei_symbol, import_pos, solving.is_import_id,
                                                   cs.cs_symbol_table, cs.cs_error);
    const BelongingOwner owner{pairs.nb_named, it->bq_owner, info.ei_symbol, s, info.ei_declaring_modules,
                               it->bq_module};
    for (const auto& pair : pairs.nb_pairs) solve_belonging_symbol(pair, owner, mm, import_pos, found, solving, cs);
    // Must follow the whole loop over the pairs, because owner refers to the name and table inside
    // info.
    put_back(solving.is_infos, s, std::move(info));
  }
}

// ===========================================================================
// Solving the explicit imports of a module

std::vector<const ImportTriple*> explicit_imports_only(const std::vector<const ImportTriple*>& imports) {
  // Keeps the given order and the pointers into the import table. Together with
  // whole_module_imports it splits the list in two, since an import counts as explicit exactly
  // when it has items.
  std::vector<const ImportTriple*> out;
  for (const ImportTriple* t : imports)
    if (!t->it_items.empty()) out.push_back(t);
  return out;
}

std::vector<std::pair<int32_t, Position>> whole_module_imports(const std::vector<const ImportTriple*>& imports) {
  std::vector<std::pair<int32_t, Position>> out;
  for (const ImportTriple* t : imports)
    if (t->it_items.empty()) out.emplace_back(t->it_module, t->it_position);
  return out;
}

// Reports the items whose search failed. The flags and the items run in parallel: solved {true,
// false} gives one error, about items[1]. The namespace text comes from the kind of import
// written, not from what was found under the name.
void check_singles(const Position& import_pos, const std::vector<bool>& solved,
                   const std::vector<const ImportNrAndIdents*>& items, std::vector<ExplImpInfo>& infos,
                   const Ident& import_id, ErrorAdmin& error) {
  if (solved.size() != items.size()) rule_does_not_match("check_singles;244", "explicitimports");
  for (size_t i = 0; i < items.size(); ++i) {
    if (solved[i]) continue;
    const ImportNrAndIdents& item = *items[i];
    const Ident ident = get_eei_ident(at(infos, item.ini_number));
    const std::string text = "not exported as a " + std::string(impDeclToNameSpaceString(item.ini_declaration)) +
                             " by the specified module";
    report_import_error(ident, text, import_pos, import_id, error);
    popErrorAdmin(error);
  }
}

std::pair<std::vector<Declaration>, Position> solve_explicit_import(int32_t mi, const Position& import_pos,
                                                                    const std::vector<ImportNrAndIdents>& items,
                                                                    int32_t mm, ImportSolving& solving,
                                                                    CheckState& cs) {
  // The items from the last written; see Note [The order of imports and
  // items].
  std::vector<const ImportNrAndIdents*> order;
  order.reserve(items.size());
  for (auto it = items.rbegin(); it != items.rend(); ++it) order.push_back(&*it);
  ExplicitImportSearch search{{}, {}, solving.is_visited, solving.is_infos};
  std::vector<bool> solved;
  solved.reserve(order.size());
  for (const ImportNrAndIdents* item : order)
    solved.push_back(
        search_explicit_import_symbol(*item, mi, mm, solving.is_in_component, solving.is_imports, search));
  // Comes after all items have been searched, so that their elements are back in the slots, and
  // before the belonging symbols, so that errors about whole items come first.
  check_singles(import_pos, solved, order, solving.is_infos, solving.is_import_id, cs.cs_error);
  solve_belonging_symbols(search.eis_queue, import_pos, mm, search.eis_found, solving, cs);
  // The list was built back to front, so it is turned round here. Items T, f with a constructor A
  // of T are collected as f, T, A and returned as A, T, f; the extra declarations of a symbol
  // follow it in their own order.
  return {std::vector<Declaration>(search.eis_found.rbegin(), search.eis_found.rend()), import_pos};
}

// Solves the imports of module mm from the last one to the first. Explicit imports yield their
// declarations, one pair per import even if nothing was found, while imports without items are
// only listed with their positions.
SolvedImports solve_explicit_imports(int32_t mm, ImportSolving& solving, CheckState& cs) {
  const std::vector<ImportTriple>& triples = ikhSearch_(mm, solving.is_imports);
  std::vector<const ImportTriple*> order;
  order.reserve(triples.size());
  for (auto it = triples.rbegin(); it != triples.rend(); ++it) order.push_back(&*it);
  SolvedImports solved;
  for (const ImportTriple* t : explicit_imports_only(order))
    solved.si_declarations.push_back(solve_explicit_import(t->it_module, t->it_position, t->it_items, mm, solving, cs));
  solved.si_whole_modules = whole_module_imports(order);
  return solved;
}

// ===========================================================================
// Completeness

namespace {

[[noreturn]] void walk_does_not_match(std::string_view form) {
  internal_error("explicitimports:check_completeness (" + std::string(form) + ") does not match");
}

// The lists of the walk go from their last element to their first.
template <class List, class F>
void backwards(const List& xs, F&& f) {
  // The test comes before the decrement, which keeps the unsigned index from being used below
  // zero; an empty list does nothing.
  for (size_t i = xs.size(); i-- > 0;) f(xs[i]);
}

// The visit flags: element i, which the data guarantees, read and set.
bool visited_at(const std::vector<bool>& flags, int32_t i) {
  return at(flags, i);
}
void set_visited(std::vector<bool>& flags, int32_t i) {
  at(flags, i) = true;
}

void walk_atype(const AType& type, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  check_completeness(type.at_type, input, state);
}

// The mark is set before the walk, so that functions which call themselves or each other do not
// send the walk round forever.
void walk_ovi_function(int32_t i, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  if (visited_at(state.cc_visited_functions, i)) return;
  set_visited(state.cc_visited_functions, i);
  check_completeness(at(state.cc_ovi_functions, i), input, state);
}

int32_t macro_count(const CheckCompletenessState& state, int32_t m) { return count(at(state.cc_macro_defs, m)); }

void walk_macro(int32_t m, int32_t i, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  std::vector<bool>& visited = at(state.cc_visited_macros, m);
  // The rows start out empty and get their size when a macro of the module is first reached. Only
  // then is the number of its macros asked for, and modules whose macros are never reached need no
  // flags.
  if (visited.empty()) visited.assign(static_cast<size_t>(macro_count(state, m)), false);
  if (visited_at(visited, i)) return;
  set_visited(visited, i);
  check_completeness(at(at(state.cc_macro_defs, m), i), input, state);
}

// A function of the main module is not tested by name but walked, since what its body mentions has
// to be imported as well. A function of any other module must itself be imported.
void check_function_symbol(int32_t m, int32_t i, const Ident& name, const CheckCompletenessInput& input,
                           CheckCompletenessState& state) {
  if (m == input.ci_main_ovd_index)
    walk_ovi_function(i, input, state);
  else
    check_ident_imported(name, STE_FunctionOrMacro{}, input, state);
}

void check_macro_symbol(int32_t m, int32_t i, const Ident& name, const CheckCompletenessInput& input,
                        CheckCompletenessState& state) {
  if (m == input.ci_main_ovd_index)
    walk_macro(m, i, input, state);
  else
    check_ident_imported(name, STE_OvdMacroOrLocalMacroFunction{}, input, state);
}

// The kind tested for a record field: only its constructor matters.
STE_Kind field_kind() { return STE_Field{Ident{}}; }

// Chooses between a test and a walk by the kind of symbol. Constructors and overloaded functions
// are tested by name, functions and macros depend on their module, and local macro functions are
// always walked.
void walk_symb_ident(const SymbIdent& symb, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  const Ident& name = symb.symb_name;
  std::visit(overloaded{
                 [&](const SK_Constructor&) { check_ident_imported(name, STE_Constructor{}, input, state); },
                 [&](const SK_Function& k) {
                   check_function_symbol(k.global.glob_module, k.global.glob_object, name, input, state);
                 },
                 [&](const SK_OvdMacro& k) {
                   check_macro_symbol(k.global.glob_module, k.global.glob_object, name, input, state);
                 },
                 [&](const SK_LocalOvdMacroFunction& k) {
                   walk_macro(k.global.glob_module, k.global.glob_object, input, state);
                 },
                 [&](const SK_LocalMacroFunction& k) { walk_ovi_function(k.index, input, state); },
                 [&](const SK_OverloadedFunction&) { check_ident_imported(name, STE_Member{}, input, state); },
                 // A macro of the implementation module is walked there;
                 // a generic's use is no function's and needs no test here.
                 [&](const SK_OviMacro&) {},
                 [&](const SK_Generic&) {},
                 [&](const auto&) { walk_does_not_match("SymbIdent"); },
             },
             static_cast<const SymbKind::Base&>(symb.symb_kind));
}

void walk_selections(const std::vector<Selection>& selections, const CheckCompletenessInput& input,
                     CheckCompletenessState& state);

void walk_selection(const Selection& selection, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  std::visit(overloaded{
                 [&](const RecordSelection& s) {
                   // The selection holds only the module and index of the selector, so the field's
                   // name is taken from the selector definition.
                   const OvdModule& module = at(state.cc_ovd_modules, s.selector.glob_module);
                   const SelectorDef& sd = at(module.ovd_common.com_selector_defs, s.selector.glob_object.ds_index);
                   check_ident_imported(sd.sd_field, field_kind(), input, state);
                 },
                 [&](const ArraySelection& s) { check_completeness(s.index, input, state); },
                 [&](const DictionarySelection& s) {
                   check_completeness(s.index, input, state);
                   walk_selections(s.selections, input, state);
                 },
             },
             static_cast<const Selection::Base&>(selection));
}

void walk_selections(const std::vector<Selection>& selections, const CheckCompletenessInput& input,
                     CheckCompletenessState& state) {
  backwards(selections, [&](const Selection& s) { walk_selection(s, input, state); });
}

// Tests the constructor of each alternative and then walks its right-hand side. The pattern
// variables are not looked at, as they name nothing that could be imported.
void walk_algebraic_patterns(AlgebraicAlternativesView patterns, const CheckCompletenessInput& input,
                             CheckCompletenessState& state) {
  backwards(patterns, [&](const AlgebraicPattern& p) {
    check_ident_imported(p.ap_symbol.glob_object.ds_ident, STE_Constructor{}, input, state);
    check_completeness(p.ap_expr, input, state);
  });
}

void walk_dynamic_type(const DynamicType& type, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  walk_atype(type.dt_type, input, state);
}

// Follows a pointer into the expression heap to the type information of a dynamic. Nested dynamics
// come first, then the type, which is optional in the first two forms and required in the other
// two.
void walk_dyn_expr_ptr(const CheckCompletenessInput& input, ExprInfoPtr ptr, CheckCompletenessState& state) {
  std::visit(overloaded{
                 [&](const EI_UnmarkedDynamic& d) {
                   check_completeness_of_dyn_expr_ptrs(input, d.nested, state);
                   if (d.type) walk_dynamic_type(*d.type, input, state);
                 },
                 [&](const EI_Dynamic& d) {
                   check_completeness_of_dyn_expr_ptrs(input, d.nested, state);
                   if (d.type) walk_dynamic_type(*d.type, input, state);
                 },
                 [&](const EI_DynamicType& d) {
                   check_completeness_of_dyn_expr_ptrs(input, d.nested, state);
                   walk_dynamic_type(*d.type, input, state);
                 },
                 [&](const EI_DynamicTypeWithVars& d) {
                   check_completeness_of_dyn_expr_ptrs(input, d.nested, state);
                   walk_dynamic_type(*d.type, input, state);
                 },
                 [&](const auto&) { walk_does_not_match("ExprInfo"); },
             },
             static_cast<const ExprInfo::Base&>(state.cc_expr_heap.readPtr(ptr)));
}

void walk_case_patterns(const CasePatterns& guards, const CheckCompletenessInput& input,
                        CheckCompletenessState& state) {
  std::visit(overloaded{
                 [&](const AlgebraicPatterns& p) { walk_algebraic_patterns(p.patterns, input, state); },
                 [&](const OverloadedListPatterns& p) { walk_algebraic_patterns(p.patterns, input, state); },
                 [&](const BasicPatterns& p) {
                   backwards(p.patterns, [&](const BasicPattern& b) { check_completeness(b.bp_expr, input, state); });
                 },
                 [&](const DynamicPatterns& p) {
                   backwards(p.patterns, [&](const DynamicPattern& d) {
                     walk_dyn_expr_ptr(input, d.dp_type_info_ptr, state);
                     check_completeness(d.dp_rhs, input, state);
                   });
                 },
                 [&](const NoPattern&) {},
             },
             static_cast<const CasePatterns::Base&>(guards));
}

void walk_expressions(ExprArgsView exprs, const CheckCompletenessInput& input,
                      CheckCompletenessState& state) {
  backwards(exprs, [&](const Expression* e) { check_completeness(e, input, state); });
}

void walk_type_list(const std::vector<const Type*>& types, const CheckCompletenessInput& input,
                    CheckCompletenessState& state) {
  backwards(types, [&](const Type* t) { check_completeness(t, input, state); });
}

void walk_contexts(const std::vector<TypeContext>& contexts, const CheckCompletenessInput& input,
                   CheckCompletenessState& state) {
  backwards(contexts, [&](const TypeContext& c) { check_completeness(c, input, state); });
}

}  // namespace

// The dynamics hang off the function's information and not its body, so they need a walk of their
// own. A function without a type gets no test for one.
void check_completeness(const FunDef& fun, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  check_completeness_of_dyn_expr_ptrs(input, fun.fun_info.fi_dynamics, state);
  check_completeness(fun.fun_body, input, state);
  if (fun.fun_type) check_completeness(*fun.fun_type, input, state);
}

void check_completeness(const FunctionBody& body, const CheckCompletenessInput& input,
                        CheckCompletenessState& state) {
  auto alternatives = [&](const CheckedBody& b) {
    backwards(b.cb_second, [&](const CheckedAlternative& a) { check_completeness(a.ca_first, input, state); });
  };
  std::visit(overloaded{
                 [&](const CheckedBody& b) { alternatives(b); },
                 [&](const RhsMacroBody& b) { alternatives(b); },
                 [&](const TransformedBody& b) { check_completeness(b.tb_rhs, input, state); },
                 // See Note [Completeness of explicit imports] for bodies
                 // that are not checked yet.
                 [&](const ParsedBodies&) {},
                 [&](const NoBody&) {},
                 [&](const auto&) { walk_does_not_match("FunctionBody"); },
             },
             static_cast<const FunctionBody::Base&>(body));
}

// Walks an expression to every name that may need an import. Variables, basic values and code
// blocks are leaves without such names; a form not listed ends in an internal error instead of
// being skipped. Subterms are visited from last to first, which fixes the order in which missing
// names are reported.
void check_completeness(const Expression* expr, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  std::visit(overloaded{
                 [&](const Var&) {},
                 [&](const FreeVar&) {},
                 [&](const BasicExpr&) {},
                 [&](const AnyCodeExpr&) {},
                 [&](const ABCCodeExpr&) {},
                 [&](const EE&) {},
                 [&](const App& e) {
                   // Arguments go before the applied symbol, so in f x a missing name in x is
                   // reported before f itself.
                   walk_expressions(e.app_args, input, state);
                   walk_symb_ident(e.app_symbol, input, state);
                 },
                 [&](const ExprApp& e) {
                   walk_expressions(e.args, input, state);
                   check_completeness(e.fun, input, state);
                 },
                 [&](const Let& e) {
                   backwards(e.let_lazy_binds, [&](const LetBind& b) { check_completeness(b.lb_src, input, state); });
                   backwards(e.let_strict_binds,
                             [&](const LetBind& b) { check_completeness(b.lb_src, input, state); });
                   check_completeness(e.let_expr, input, state);
                 },
                 [&](const CaseExpr& e_node) {
                   const Case& e = *e_node;
                   if (e.case_default) check_completeness(*e.case_default, input, state);
                   walk_case_patterns(e.case_guards, input, state);
                   check_completeness(e.case_expr, input, state);
                 },
                 [&](const ExprSelection& e) {
                   walk_selections(e.selections, input, state);
                   check_completeness(e.expr, input, state);
                 },
                 [&](const TupleSelect& e) { check_completeness(e.expr, input, state); },
                 [&](const MatchExpr& e) {
                   check_ident_imported(e.constructor.glob_object.ds_ident, STE_Constructor{}, input, state);
                   check_completeness(e.expr, input, state);
                 },
                 [&](const DynamicExpr& e) {
                   if (e.fields->dyn_opt_type) walk_dynamic_type(*e.fields->dyn_opt_type, input, state);
                   check_completeness(e.fields->dyn_expr, input, state);
                 },
                 [&](const Update& e) {
                   check_completeness(e.value, input, state);
                   walk_selections(e.selections, input, state);
                   check_completeness(e.expr, input, state);
                 },
                 // A record update tests its fields like selections and
                 // walks the values given; NoBind stands for a field given
                 // none.
                 [&](const RecordUpdate& e) {
                   backwards(e.fields, [&](const Bind<const Expression*, Global<FieldSymbol>>& f) {
                     check_ident_imported(f.bind_dst.glob_object.fs_name, field_kind(), input, state);
                     check_completeness(f.bind_src, input, state);
                   });
                   check_completeness(e.expr, input, state);
                 },
                 [&](const NoBind&) {},
                 [&](const Constant& e) { walk_symb_ident(e.symb, input, state); },
                 [&](const auto&) { walk_does_not_match("Expression"); },
             },
             static_cast<const Expression::Base&>(*expr));
}

void check_completeness(const SymbolType& type, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  walk_contexts(type.st_context, input, state);
  walk_atype(type.st_result, input, state);
  backwards(type.st_args, [&](const AType& a) { walk_atype(a, input, state); });
}

// The class or generic of the context must be imported, as must the types it is applied to. A
// generic is tested here although its use in an expression is not.
void check_completeness(const TypeContext& context, const CheckCompletenessInput& input,
                        CheckCompletenessState& state) {
  std::visit(overloaded{
                 [&](const TCClass& c) { check_ident_imported(c.glob_object.ds_ident, STE_Class{}, input, state); },
                 [&](const TCGeneric& g) {
                   check_ident_imported(g.gtc_generic.glob_object.ds_ident, STE_Generic{}, input, state);
                 },
             },
             static_cast<const TypeContextClass::Base&>(context.tc_class));
  walk_type_list(context.tc_types, input, state);
}

// Only type constructors are tested, and the walk goes on through arguments and results. Forms
// without a case of their own pass silently, in contrast to expressions, where they are an error.
void check_completeness(const Type* type, const CheckCompletenessInput& input, CheckCompletenessState& state) {
  std::visit(overloaded{
                 [&](const TA& t) {
                   check_ident_imported(t.type_symb.type_ident, STE_Type{}, input, state);
                   backwards(t.type_args, [&](const AType& a) { walk_atype(a, input, state); });
                 },
                 [&](const TFun& t) {
                   walk_atype(t.res_type, input, state);
                   walk_atype(t.arg_type, input, state);
                 },
                 [&](const TConsVarApp& t) {
                   backwards(t.type_args, [&](const AType& a) { walk_atype(a, input, state); });
                 },
                 [&](const auto&) {},
             },
             static_cast<const Type::Base&>(*type));
}

void check_completeness_of_dyn_expr_ptrs(const CheckCompletenessInput& input, std::span<const ExprInfoPtr> ptrs,
                                         CheckCompletenessState& state) {
  for (ExprInfoPtr ptr : ptrs) walk_dyn_expr_ptr(input, ptr, state);
}

// Passes when the name's entry has the expected kind, directly or through an import. Otherwise it
// reports the name at the import's position and pushes an entry of the expected kind, so that the
// next test of this name for the same kind passes and the message is not repeated.
void check_ident_imported(const Ident& ident, const STE_Kind& expected, const CheckCompletenessInput& input,
                          CheckCompletenessState& state) {
  const SymbolTableEntry& entry = state.cc_symbol_table.readPtr(ident.id_info);
  if (kind_through_import(expected, entry.ste_kind)) return;
  const std::string text =
      " " + std::string(toString(expected)) + " " + ident.id_name.str() + " not imported";
  report_error_at(text, newPosition(state.cc_import_id, input.ci_import_pos), state.cc_error);
  // Copies what is needed out of entry before the write, since entry refers to the cell that is
  // about to be replaced. The old entry is kept as the previous one for restore_changed_symbols.
  SymbolTableEntry replaced{expected, entry.ste_index, entry.ste_def_level, PreviousEntry(entry)};
  state.cc_symbol_table.writePtr(ident.id_info, std::move(replaced));
  state.cc_changed_symbols.push_back(ident.id_info);
}

// Takes one entry off for each recorded pointer. A name that was missing as two kinds was pushed
// twice and recorded twice, so it is also restored twice and ends with its first entry.
void restore_changed_symbols(SymbolTable& symbols, const std::vector<SymbolPtr>& changed) {
  for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
    // Copied out before the write, because the previous entry belongs to the entry being
    // overwritten.
    SymbolTableEntry previous = *symbols.readPtr(*it).ste_previous;
    symbols.writePtr(*it, std::move(previous));
  }
}

// Walks what one imported declaration mentions. The wrapper is taken off first, giving the real
// kind and the module m that holds the definition; m stays -1 for a declaration without a wrapper.
// Apart from functions, such a declaration has no module to look its definition up in and is
// passed over.
void checkCompleteness(int32_t main_ovd_index, const Position& import_pos, const Declaration& declaration,
                       CheckCompletenessState& state) {
  const CheckCompletenessInput input{import_pos, main_ovd_index};
  const int32_t i = declaration.decl_index;
  const STE_Kind* kind = &declaration.decl_kind;
  int32_t m = -1;
  if (const auto* imported = std::get_if<STE_Imported>(kind)) {
    kind = &*imported->kind;
    m = imported->module;
  }
  if (holds<STE_FunctionOrMacro>(*kind)) {
    // A function of the implementation module: walked for every import that
    // names it, its visit recorded for the functions it reaches.
    set_visited(state.cc_visited_functions, i);
    // Calls the overload for the body alone, so the function's type and its own list of dynamics
    // are not walked here, unlike for functions reached through walk_ovi_function.
    check_completeness(at(state.cc_ovi_functions, i).fun_body, input, state);
    return;
  }
  if (m < 0) return;
  const OvdModule& module = at(state.cc_ovd_modules, m);
  const CommonDefs& common = module.ovd_common;
  std::visit(overloaded{
                 [&](const STE_Type&) {
                   const CheckedTypeDef& td = at(common.com_type_defs, i);
                   walk_contexts(td.td_context(), input, state);
                   // Only a synonym has its right-hand side walked. Constructors and fields are
                   // declarations of their own and have their types walked when they are imported.
                   if (const auto* syn = std::get_if<SynType>(&td.td_rhs)) walk_atype(*syn, input, state);
                 },
                 [&](const STE_Constructor&) { check_completeness(at(common.com_cons_defs, i).cons_type.get(), input, state); },
                 [&](const STE_Field&) { check_completeness(at(common.com_selector_defs, i).sd_type.get(), input, state); },
                 [&](const STE_Class&) { walk_contexts(at(common.com_class_defs, i).class_context(), input, state); },
                 [&](const STE_Member&) { check_completeness(at(common.com_member_defs, i).me_type, input, state); },
                 [&](const STE_Instance&) {
                   const ClassInstance& instance = at(common.com_instance_defs, i);
                   // An instance depends on three things: its class, the contexts it requires, and
                   // the types it is given for.
                   check_ident_imported(instance.ins_class.glob_object.ds_ident, STE_Class{}, input, state);
                   walk_contexts(instance.ins_type.it_context, input, state);
                   walk_type_list(instance.ins_type.it_types, input, state);
                 },
                 [&](const STE_OvdFunction&) { check_completeness(at(module.ovd_functions, i).ft_type, input, state); },
                 [&](const STE_OvdMacroOrLocalMacroFunction&) {
                   check_completeness(at(at(state.cc_macro_defs, m), i), input, state);
                 },
                 // Generics and the rest bring in nothing the walk looks at.
                 [&](const auto&) {},
             },
             static_cast<const STE_Kind::Base&>(*kind));
}

// Runs the completeness walk over all explicit imports of the module with one shared state.
// Because the visit flags and the replaced entries last from one import to the next, a name
// missing for two imports in the same kind is normally reported at the position of the first.
void check_explicit_import_completeness(const std::vector<OvdModule>& modules,
                                        const std::vector<std::pair<std::vector<Declaration>, Position>>& imports,
                                        const std::vector<FunDef>& ovi_functions,
                                        const std::vector<std::vector<FunDef>>& macro_defs,
                                        const ExpressionHeap& expr_heap, int32_t main_ovd_index, const Ident& import_id,
                                        CheckState& cs) {
  if (imports.empty()) return;
  SymbolTable& symbols = cs.cs_symbol_table;
  ErrorAdmin& error = cs.cs_error;
  CheckCompletenessState state{modules,
                               ovi_functions,
                               macro_defs,
                               std::vector<bool>(ovi_functions.size(), false),
                               std::vector<std::vector<bool>>(modules.size()),
                               expr_heap,
                               symbols,
                               error,
                               {},
                               import_id};
  for (const auto& [declarations, pos] : imports)
    for (const Declaration& d : declarations) checkCompleteness(main_ovd_index, pos, d, state);
  // Restoring waits until the last import is done; doing it after each one would bring the same
  // messages back for the next.
  restore_changed_symbols(symbols, state.cc_changed_symbols);
}

}  // namespace ovc
