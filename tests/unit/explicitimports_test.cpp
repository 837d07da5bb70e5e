// Explicit imports taken part by part: the name spaces of the messages and
// the small operations on items, the numbering of a component's explicitly
// imported symbols, the marks of those symbols and of belonging symbols, the
// declaring modules recorded for them, the search through the import graph,
// the belonging symbols of types and classes, the solving of a module's
// imports, the entering of imported declarations, and the completeness walk
// over definitions, bodies and types.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "check/check.h"
#include "check/explicitimports.h"
#include "child_process.h"

namespace ovc {
namespace {

class ExplicitImports : public ::testing::Test {
 protected:
  Arena arena;
  SymbolTable symbols;
  PredefinedSymbols predefined{};
  ErrorAdmin error{File::memory(), {}, true};
  CheckState cs{symbols, predefined, error, {}};
  Ident import_id = import_ident(arena);

  Ident id(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  Position pos(int32_t line, const char* file = "m.ovd") { return LinePos{arena.name(file), line}; }
  const SymbolTableEntry& entry(const Ident& i) { return symbols.readPtr(i.id_info); }
  std::string written() const { return error.ea_file.contents(); }
  static STE_Imported imported(STE_Kind k, int32_t module) { return STE_Imported{Shared<STE_Kind>(std::move(k)), module}; }
  void define(const Ident& i, STE_Kind k, int32_t index, int32_t level = 1) {
    symbols.writePtr(i.id_info, SymbolTableEntry{std::move(k), index, level, PreviousEntry(entry(i))});
  }
  static ImportDeclaration function(const Ident& f) { return ID_Function{ImportedIdent{f, false}}; }
  static ImportDeclaration type(const Ident& t, Optional<std::vector<ImportedIdent>> with = No) {
    return ID_Type{ImportedIdent{t, false}, std::move(with)};
  }
  static std::vector<ImportedIdent> names(std::initializer_list<Ident> idents) {
    std::vector<ImportedIdent> out;
    for (const Ident& i : idents) out.push_back(ImportedIdent{i, false});
    return out;
  }

  // A module to be checked under number n, with its imports, in the module
  // array (grown as needed with closed modules).
  void open_module(std::vector<OvdModule>& modules, int32_t n, const std::string& name, std::vector<Import> imports) {
    if (modules.size() <= static_cast<size_t>(n)) modules.resize(static_cast<size_t>(n) + 1);
    OvdModule& m = modules[static_cast<size_t>(n)];
    m.ovd_name = id(name);
    PreparedModule prepared;
    prepared.mod_name = m.ovd_name;
    prepared.mod_imports = std::move(imports);
    define(m.ovd_name, STE_Module{Shared<PreparedModule>(std::move(prepared))}, n);
  }
  void closed_module(std::vector<OvdModule>& modules, int32_t n, const std::string& name) {
    if (modules.size() <= static_cast<size_t>(n)) modules.resize(static_cast<size_t>(n) + 1);
    OvdModule& m = modules[static_cast<size_t>(n)];
    m.ovd_name = id(name);
    define(m.ovd_name, STE_ClosedModule{}, n);
  }
  Import import_of(const OvdModule& m, std::vector<ImportDeclaration> items, int32_t line) {
    return Import{m.ovd_name, std::move(items), pos(line)};
  }

  // Definitions of module m: an algebraic type, a record, a synonym and a
  // class, each of whose belonging symbols has an identifier of its own.
  void add_type(std::vector<OvdModule>& modules, int32_t m, const Ident& name, TypeRhs rhs) {
    CheckedTypeDef td;
    td.td_name = name;
    td.td_rhs = std::move(rhs);
    modules.at(static_cast<size_t>(m)).ovd_common.com_type_defs.push_back(std::move(td));
  }
  static TypeRhs algebraic(std::initializer_list<Ident> constructors) {
    AlgType alg;
    int32_t i = 0;
    for (const Ident& c : constructors) alg.constructors.push_back(DefinedSymbol{c, 0, i++});
    return alg;
  }
  TypeRhs record(std::vector<OvdModule>& modules, int32_t m, const Ident& type_name, std::initializer_list<Ident> fields) {
    RecordType r;
    r.rt_constructor = DefinedSymbol{type_name, 0, 0};
    for (const Ident& f : fields) {
      std::vector<SelectorDef>& selectors = modules.at(static_cast<size_t>(m)).ovd_common.com_selector_defs;
      SelectorDef sd;
      sd.sd_symb = id(f.id_name.str());
      sd.sd_field = f;
      r.rt_fields.push_back(FieldSymbol{f, {}, static_cast<int32_t>(selectors.size())});
      selectors.push_back(std::move(sd));
    }
    return r;
  }
  void add_class(std::vector<OvdModule>& modules, int32_t m, const Ident& name, std::initializer_list<Ident> members) {
    ClassDef cd;
    cd.class_name = name;
    int32_t i = 0;
    for (const Ident& mem : members) cd.class_members.push_back(DefinedSymbol{mem, 1, i++});
    modules.at(static_cast<size_t>(m)).ovd_common.com_class_defs.push_back(std::move(cd));
  }
  Declaration decl(const Ident& i, STE_Kind kind, int32_t index, int32_t line = 1) {
    return Declaration{{i, pos(line), std::move(kind), index}};
  }
  // The declaring modules of symbol s of component c.
  static const IntKeyHashtable<DeclarationInfo>& declaring(const ExplicitImportArray& infos, int32_t c, int32_t s) {
    return std::get<ExplImpInfoValue>(infos.at(static_cast<size_t>(c)).at(static_cast<size_t>(s))).ei_declaring_modules;
  }
  static std::vector<int32_t> members_of(const Numbers& set, int32_t below = 64) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < below; ++i)
      if (in_number_set(i, set)) out.push_back(i);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Name spaces and the small operations on items

TEST_F(ExplicitImports, NameSpacesOfEntryKinds) {
  const std::pair<STE_Kind, std::string_view> words[] = {
      {STE_FunctionOrMacro{}, "function/macro"},
      {STE_OvdMacroOrLocalMacroFunction{}, "function/macro"},
      {STE_Type{}, "type"},
      {STE_Constructor{}, "constructor"},
      {STE_Field{id("x")}, "field"},
      {STE_Class{}, "class"},
      {STE_Generic{}, "generic"},
      {STE_Member{}, "class member"},
      {STE_Instance{id("C")}, "instance"},
  };
  for (const auto& [kind, word] : words) EXPECT_EQ(toString(kind), word);
  test::ChildResult r = test::runInChild([] { toString(STE_Kind(STE_OvdFunction{})); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Run time error, rule 'toString;62' in module 'explicitimports' does not match\n");
}

TEST_F(ExplicitImports, NameSpacesOfItems) {
  const Ident t = id("T");
  EXPECT_EQ(impDeclToNameSpaceString(function(id("f"))), "function/macro");
  EXPECT_EQ(impDeclToNameSpaceString(ID_Class{ImportedIdent{id("C"), false}, No}), "class");
  EXPECT_EQ(impDeclToNameSpaceString(type(t)), "type");
  EXPECT_EQ(impDeclToNameSpaceString(ID_Record{ImportedIdent{t, false}, No}), "type");
  EXPECT_EQ(impDeclToNameSpaceString(ID_Instance{ImportedIdent{id("C"), false}, id("C;Int"), {}, {}}), "instance");
  test::ChildResult r = test::runInChild([] { impDeclToNameSpaceString(ID_OldSyntax{}); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Run time error, rule 'impDeclToNameSpaceString;43' in module 'explicitimports' does not match\n");
}

TEST_F(ExplicitImports, KindsThroughImports) {
  EXPECT_TRUE(kind_through_import(STE_Class{}, imported(STE_Class{}, 3)));
  EXPECT_TRUE(kind_through_import(STE_Class{}, STE_Class{}));
  EXPECT_TRUE(kind_through_import(STE_FunctionOrMacro{}, imported(STE_OvdFunction{}, 2)));
  EXPECT_TRUE(kind_through_import(STE_OvdMacroOrLocalMacroFunction{}, STE_FunctionOrMacro{}));
  EXPECT_FALSE(kind_through_import(STE_Class{}, imported(STE_Type{}, 3)));
  EXPECT_FALSE(kind_through_import(STE_Type{}, STE_Empty{}));
  // An imported entry counts by the kind it stands for, not as itself.
  EXPECT_FALSE(kind_through_import(imported(STE_Type{}, 1), imported(STE_Type{}, 3)));
}

TEST_F(ExplicitImports, BelongingIdentsOfItems) {
  const Ident t = id("T"), c = id("C"), f = id("f");
  EXPECT_FALSE(belonging_idents_of_import(function(f)).has_value());
  EXPECT_FALSE(belonging_idents_of_import(type(t)).has_value());
  ASSERT_TRUE(belonging_idents_of_import(type(t, std::vector<ImportedIdent>{})).has_value());
  EXPECT_TRUE(belonging_idents_of_import(type(t, std::vector<ImportedIdent>{}))->empty());
  const auto named = belonging_idents_of_import(ID_Class{ImportedIdent{c, false}, names({f})});
  ASSERT_TRUE(named.has_value());
  ASSERT_EQ(named->size(), 1u);
  EXPECT_TRUE((*named)[0].ii_ident.id_info.sameCell(f.id_info));
  EXPECT_FALSE(belonging_idents_of_import(ID_Instance{ImportedIdent{c, false}, id("C;Int"), {}, {}}).has_value());
}

TEST_F(ExplicitImports, SymbolsOfElements) {
  const Ident f = id("f");
  EXPECT_TRUE(get_eei_ident(ExplImpInfo(ExplImpInfoValue{{f, {}}})).id_info.sameCell(f.id_info));
  test::ChildResult r = test::runInChild([] { get_eei_ident(ExplImpInfo()); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Run time error, rule 'get_eei_ident' in module 'explicitimports' does not match\n");
  EXPECT_TRUE(isNilPtr(dummy_ident().id_info));
}

TEST_F(ExplicitImports, MessagesAtTheImport) {
  push_error_admin(IdentPos{id("g"), 2, "n.ovi"}, error);
  report_import_error(id("f"), "not exported as a function/macro by the specified module", pos(7, "m.ovi"), import_id,
                      error);
  EXPECT_EQ(written(), "Error [m.ovi,7,import]: f not exported as a function/macro by the specified module\n");
  EXPECT_FALSE(error.ea_ok);
  // The caller pops the import's position.
  ASSERT_EQ(error.ea_positions.size(), 2u);
  EXPECT_EQ(error.ea_positions.back().ip_ident.id_name.view(), "import");
}

// ---------------------------------------------------------------------------
// The numbering of a component's symbols

TEST_F(ExplicitImports, ItemsAreNumberedByTheirIdentifiers) {
  std::vector<OvdModule> modules;
  closed_module(modules, 0, "A");
  const Ident f = id("f"), g = id("g"), t = id("T"), c = id("C"), inst = id("C;Int");
  const ImportDeclaration instance = ID_Instance{ImportedIdent{c, false}, inst, {}, {}};
  const ImportDeclaration old = ID_OldSyntax{{g, f, t}};
  open_module(modules, 1, "B",
              {import_of(modules[0], {function(f), function(g), function(f)}, 2),
               import_of(modules[0], {}, 3), import_of(modules[0], {ID_OldSyntax{}}, 4)});
  open_module(modules, 2, "D", {import_of(modules[0], {type(t), ID_Record{ImportedIdent{t, false}, No}, instance, old}, 5)});
  const SymbolTableEntry f_before = entry(f);
  ComponentImports ci = number_component_imports({1, 2}, {}, modules, symbols);

  ASSERT_EQ(ci.ci_triples.size(), 2u);
  const std::vector<ImportTriple>& b = ci.ci_triples[0];
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].it_module, 0);
  // The same function twice: two items of one number.
  ASSERT_EQ(b[0].it_items.size(), 3u);
  EXPECT_EQ(b[0].it_items[0].ini_number, 0);
  EXPECT_EQ(b[0].it_items[1].ini_number, 1);
  EXPECT_EQ(b[0].it_items[2].ini_number, 0);
  // A whole module, and an item of the old syntax without names.
  EXPECT_TRUE(b[1].it_items.empty());
  EXPECT_TRUE(b[2].it_items.empty());
  EXPECT_EQ(b[2].it_position.line_pos().value().line, 4);
  // The second module shares the first one's numbers: a type and a record of
  // one name are one symbol, the instance goes by its own identifier, and
  // each name of the old syntax comes with the whole item.
  const std::vector<ImportNrAndIdents>& d = ci.ci_triples[1].at(0).it_items;
  ASSERT_EQ(d.size(), 6u);
  const int32_t expected[] = {2, 2, 3, 1, 0, 2};
  for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i].ini_number, expected[i]) << i;
  EXPECT_TRUE(std::holds_alternative<ID_OldSyntax>(d[5].ini_declaration));
  ASSERT_EQ(ci.ci_numbering.in_symbols.size(), 4u);
  EXPECT_EQ(ci.ci_numbering.in_next, 4);
  EXPECT_TRUE(ci.ci_numbering.in_symbols[3].id_info.sameCell(inst.id_info));
  EXPECT_EQ(std::get<STE_ExplImpSymbol>(entry(g).ste_kind).number, 1);

  restore_previous_entries(ci.ci_numbering.in_symbols, symbols);
  for (const Ident& i : {f, g, t, inst}) EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(i).ste_kind));
  EXPECT_EQ(entry(f).ste_def_level, f_before.ste_def_level);
  // A second component numbers from 0 again.
  open_module(modules, 3, "E", {import_of(modules[0], {function(g)}, 9)});
  ComponentImports second = number_component_imports({3}, {}, modules, symbols);
  EXPECT_EQ(second.ci_triples[0][0].it_items[0].ini_number, 0);
  restore_previous_entries(second.ci_numbering.in_symbols, symbols);
}

TEST_F(ExplicitImports, ClosedAndMainModules) {
  std::vector<OvdModule> modules;
  closed_module(modules, 0, "A");
  const Ident f = id("f");
  // A closed module takes no part; the main module's imports are the ones
  // given, not looked up.
  const std::vector<Import> main_imports{import_of(modules[0], {function(f)}, 3)};
  ComponentImports ci = number_component_imports({1, 0}, main_imports, modules, symbols);
  ASSERT_EQ(ci.ci_triples.size(), 2u);
  ASSERT_EQ(ci.ci_triples[0].size(), 1u);
  EXPECT_EQ(ci.ci_triples[0][0].it_items.size(), 1u);
  EXPECT_TRUE(ci.ci_triples[1].empty());
  EXPECT_TRUE(imports_of_module(0, main_imports, modules, symbols).empty());
  restore_previous_entries(ci.ci_numbering.in_symbols, symbols);

  const Ident x = id("x");
  define(x, STE_Type{}, 0);
  test::ChildResult r = test::runInChild([&] {
    std::vector<ImportNrAndIdents> items;
    ImportNumbering numbering;
    number_imported_ident(x, function(x), items, numbering, symbols);
  });
  EXPECT_EQ(r.err, "Run time error, rule 'number_imported_ident' in module 'check' does not match\n");
  r = test::runInChild([] { get_ident(ID_OldSyntax{}); });
  EXPECT_EQ(r.err, "Run time error, rule 'get_ident' in module 'check' does not match\n");
}

TEST_F(ExplicitImports, RestoringListsOfIdentifiers) {
  const Ident a = id("a"), b = id("b");
  define(a, STE_Type{}, 0);
  define(a, STE_Class{}, 1);
  define(b, STE_Member{}, 2);
  // An identifier listed twice goes back two entries.
  restore_previous_entries(std::vector<std::vector<Ident>>{{a}, {b, a}}, symbols);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(a).ste_kind));
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(b).ste_kind));
}

TEST_F(ExplicitImports, TheArrayOfExplicitImports) {
  const Ident f = id("f"), g = id("g");
  ExplicitImportArray infos = new_explicit_import_array({{f, g}, {}, {g}});
  ASSERT_EQ(infos.size(), 3u);
  ASSERT_EQ(infos[0].size(), 2u);
  EXPECT_TRUE(infos[1].empty());
  EXPECT_TRUE(get_eei_ident(infos[0][1]).id_info.sameCell(g.id_info));
  EXPECT_TRUE(get_eei_ident(infos[2][0]).id_info.sameCell(g.id_info));
  EXPECT_EQ(std::get<ExplImpInfoValue>(infos[0][0]).ei_declaring_modules.ikh_count, 0);
}

// ---------------------------------------------------------------------------
// The marks of explicitly imported symbols and their declaring modules

TEST_F(ExplicitImports, SymbolsAreMarkedWithTheirSlots) {
  const Ident f = id("f"), g = id("g");
  define(f, STE_Type{}, 7, 0);
  ExplicitImportArray infos = new_explicit_import_array({{f, g}, {g}});
  const std::vector<Ident> first = mark_explicit_import_symbols(0, infos, symbols);
  ASSERT_EQ(first.size(), 2u);
  // Marked for a second component, g keeps what it hid and gets the new
  // slot in front; it is not listed again.
  EXPECT_TRUE(mark_explicit_import_symbols(1, infos, symbols).empty());
  const auto& marks = std::get<STE_ExplImpComponentNrs>(entry(g).ste_kind);
  ASSERT_EQ(marks.fields->component_nrs.size(), 2u);
  EXPECT_EQ(marks.fields->component_nrs[0].cni_component(), 1);
  EXPECT_EQ(marks.fields->component_nrs[0].cni_index(), 0);
  EXPECT_EQ(marks.fields->component_nrs[1].cni_component(), 0);
  EXPECT_EQ(marks.fields->component_nrs[1].cni_index(), 1);
  EXPECT_TRUE(marks.fields->declarations.empty());
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(g).ste_previous->ste_kind));
  // The marked entry keeps the index and level of the one it hides.
  EXPECT_EQ(entry(f).ste_index, 7);
  EXPECT_EQ(entry(f).ste_def_level, 0);

  // A declaration of g entered now is recorded in both slots.
  const std::vector<OvdModule> modules(3);
  store_declaring_module(entry(g).ste_kind, decl(g, imported(STE_OvdFunction{}, 2), 4), 2, modules, infos, symbols);
  EXPECT_TRUE(ikh_search_unique(2, declaring(infos, 0, 1)).has_value());
  EXPECT_TRUE(ikh_search_unique(2, declaring(infos, 1, 0)).has_value());
  // An entry that is no mark records nothing.
  store_declaring_module(STE_Type{}, decl(g, imported(STE_OvdFunction{}, 1), 0), 1, modules, infos, symbols);
  EXPECT_FALSE(ikh_search_unique(1, declaring(infos, 0, 1)).has_value());

  restore_previous_entries(first, symbols);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(entry(f).ste_kind));
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(g).ste_kind));
}

TEST_F(ExplicitImports, OnlyTheSymbolsGivenAreMarked) {
  const Ident f = id("f"), g = id("g"), h = id("h");
  ExplicitImportArray infos = new_explicit_import_array({{f, g, h}});
  const std::vector<Ident> marked = mark_explicit_import_symbols(0, {0, 2}, infos, symbols);
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_TRUE(marked[1].id_info.sameCell(h.id_info));
  EXPECT_EQ(std::get<STE_ExplImpComponentNrs>(entry(h).ste_kind).fields->component_nrs[0].cni_index(), 2);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(g).ste_kind));
  restore_previous_entries(marked, symbols);
  for (const Ident& i : {f, h}) EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(i).ste_kind));
}

TEST_F(ExplicitImports, TheFirstDeclarationOfAModuleIsKept) {
  const Ident t = id("T"), a = id("A"), b = id("B"), c = id("C");
  std::vector<OvdModule> modules(3);
  add_type(modules, 1, t, algebraic({a, b, c}));
  ExplicitImportArray infos = new_explicit_import_array({{t}});
  const std::vector<Ident> marked = mark_explicit_import_symbols(0, infos, symbols);
  // Only the second constructor is declared now.
  define(b, imported(STE_Constructor{}, 1), 1, 0);
  const Declaration first = decl(t, imported(STE_Type{}, 1), 0, 4);
  store_declaring_module(entry(t).ste_kind, first, 1, modules, infos, symbols);
  store_declaring_module(entry(t).ste_kind, decl(t, imported(STE_Type{}, 1), 0, 9), 1, modules, infos, symbols);
  store_declaring_module(entry(t).ste_kind, decl(t, imported(STE_Type{}, 1), 0, 6), 2, modules, infos, symbols);
  const Optional<DeclarationInfo> di = ikh_search_unique(1, declaring(infos, 0, 0));
  ASSERT_TRUE(di.has_value());
  EXPECT_EQ(di->di_declaration.decl_pos.line_pos().value().line, 4);
  EXPECT_TRUE(di->di_extra_declarations.empty());
  EXPECT_EQ(members_of(di->di_belonging), (std::vector<int32_t>{1}));
  EXPECT_TRUE(ikh_search_unique(2, declaring(infos, 0, 0)).has_value());
  restore_previous_entries(marked, symbols);
}

TEST_F(ExplicitImports, BelongingBitsOfEveryKind) {
  const Ident t = id("T"), r = id("R"), s = id("S"), k = id("K"), x = id("x"), y = id("y"), m1 = id("m1"),
              m2 = id("m2"), a = id("A");
  std::vector<OvdModule> modules(1);
  add_type(modules, 0, t, algebraic({a}));
  add_type(modules, 0, r, record(modules, 0, r, {x, y}));
  add_type(modules, 0, s, SynType{});
  add_class(modules, 0, k, {m1, m2});
  define(y, imported(STE_Field{id("y")}, 0), 1, 0);
  define(m1, STE_Member{}, 0);
  // A belonging symbol marked as not exported does not count.
  define(a, STE_BelongingSymbolForExportedSymbol{}, -1);
  EXPECT_TRUE(belonging_bits(decl(t, imported(STE_Type{}, 0), 0), modules, symbols).isEndNumbers());
  EXPECT_EQ(members_of(belonging_bits(decl(r, imported(STE_Type{}, 0), 1), modules, symbols)), (std::vector<int32_t>{1}));
  EXPECT_TRUE(belonging_bits(decl(s, imported(STE_Type{}, 0), 2), modules, symbols).isEndNumbers());
  EXPECT_EQ(members_of(belonging_bits(decl(k, imported(STE_Class{}, 0), 0), modules, symbols)), (std::vector<int32_t>{0}));
  // A symbol of another kind, and a declaration of the module itself, have
  // none.
  EXPECT_TRUE(belonging_bits(decl(t, imported(STE_OvdFunction{}, 0), 0), modules, symbols).isEndNumbers());
  EXPECT_TRUE(belonging_bits(decl(t, STE_Type{}, 0), modules, symbols).isEndNumbers());
}

TEST_F(ExplicitImports, DeclaringModulesWithAllBelongingSymbols) {
  const Ident r = id("R"), f = id("f"), h = id("h"), x = id("x"), y = id("y"), z = id("z");
  std::vector<OvdModule> modules(4);
  add_type(modules, 2, r, record(modules, 2, r, {x, y, z}));
  ExplicitImportArray infos = new_explicit_import_array({{r, f}, {f}});
  std::vector<std::vector<Ident>> marked{mark_explicit_import_symbols(0, infos, symbols),
                                         mark_explicit_import_symbols(1, infos, symbols)};
  ikh_insert(false, 2, DeclarationInfo{decl(f, imported(STE_OvdFunction{}, 1), 5), {}, EndNumbers()},
             std::get<ExplImpInfoValue>(infos[1][0]).ei_declaring_modules);
  const std::vector<Declaration> declarations{decl(h, imported(STE_OvdFunction{}, 2), 0),
                                              decl(r, imported(STE_Type{}, 2), 0),
                                              decl(f, imported(STE_OvdFunction{}, 2), 1)};
  // From index 3 nothing; from 0 every marked symbol.
  note_declaring_module(3, 2, declarations, modules, infos, symbols);
  EXPECT_EQ(declaring(infos, 0, 0).ikh_count, 0);
  note_declaring_module(0, 2, declarations, modules, infos, symbols);
  const Optional<DeclarationInfo> record_info = ikh_search_unique(2, declaring(infos, 0, 0));
  ASSERT_TRUE(record_info.has_value());
  EXPECT_EQ(members_of(record_info->di_belonging), (std::vector<int32_t>{0, 1, 2}));
  const Optional<DeclarationInfo> function_info = ikh_search_unique(2, declaring(infos, 0, 1));
  ASSERT_TRUE(function_info.has_value());
  EXPECT_TRUE(function_info->di_belonging.isEndNumbers());
  // f's entry in the second component was there before and stays.
  EXPECT_EQ(ikh_search_unique(2, declaring(infos, 1, 0))->di_declaration.decl_index, 5);
  EXPECT_EQ(declaring(infos, 1, 0).ikh_count, 1);
  restore_previous_entries(marked, symbols);
  for (const Ident& i : {r, f}) EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(i).ste_kind));
}

// ---------------------------------------------------------------------------
// The search through the import graph

class ImportGraph : public ExplicitImports {
 protected:
  // Modules 0 .. 5; those given are in the component.
  void component(std::initializer_list<int32_t> ms) {
    for (int32_t m : ms) bitvectSet(m, in_component);
  }
  void imports(int32_t m, std::vector<ImportTriple> triples) { ikh_insert(true, m, std::move(triples), table); }
  ImportTriple whole(int32_t m) { return ImportTriple{m, pos(m), {}}; }
  ImportTriple items(int32_t m, std::vector<ImportNrAndIdents> is) { return ImportTriple{m, pos(m), std::move(is)}; }
  void declares(int32_t m, const Declaration& d, Numbers belonging = EndNumbers()) {
    ikh_insert(false, m, DeclarationInfo{d, {}, std::move(belonging)}, declaring_modules);
  }
  DeclaringModuleSearch search(int32_t from, int32_t s = 0, int32_t b = -1, Ident belonging = Ident{}) {
    bitvectResetAll(visited);
    return search_declaring_module(from, in_component, table, s, b, belonging, {9}, declaring_modules, visited);
  }
  static std::vector<int32_t> path(const DeclaringModuleSearch& r) { return r.dms_path; }

  BitVector in_component = bitvectCreate(10);
  BitVector visited = bitvectCreate(10);
  ModuleImportTable table;
  IntKeyHashtable<DeclarationInfo> declaring_modules;
  Ident x = id("x");
  Declaration x_of_5 = decl(x, imported(STE_OvdFunction{}, 5), 0);
};

TEST_F(ImportGraph, FoundAtTheImportedModule) {
  declares(5, x_of_5);
  const DeclaringModuleSearch r = search(5);
  ASSERT_TRUE(r.dms_found.has_value());
  EXPECT_EQ(path(r), (std::vector<int32_t>{9}));
  // Outside the component only the entry counts, not the module's imports.
  imports(4, {whole(5)});
  EXPECT_FALSE(search(4).dms_found.has_value());
  EXPECT_TRUE(path(search(4)).empty());
}

TEST_F(ImportGraph, ThroughTheImportsOfTheComponent) {
  component({0, 1});
  declares(2, x_of_5);
  // 0 imports 1 whole, 1 imports x from 2.
  imports(0, {whole(1)});
  imports(1, {items(2, {{3, function(id("y"))}, {0, function(x)}})});
  const DeclaringModuleSearch r = search(0);
  ASSERT_TRUE(r.dms_found.has_value());
  EXPECT_EQ(r.dms_found->di_declaration.decl_index, 0);
  EXPECT_EQ(path(r), (std::vector<int32_t>{9, 0, 1}));
  // An explicit import of other items is not passed.
  imports(1, {items(2, {{3, function(id("y"))}})});
  EXPECT_FALSE(search(0).dms_found.has_value());
}

TEST_F(ImportGraph, CyclesEndAndTheLastImportWins) {
  component({0, 1, 2});
  imports(0, {whole(1)});
  imports(1, {whole(0), whole(2)});
  imports(2, {whole(1), whole(0)});
  EXPECT_FALSE(search(0).dms_found.has_value());
  // Two imports lead to x: the module's later import is searched first.
  declares(3, decl(x, imported(STE_OvdFunction{}, 3), 1));
  declares(4, decl(x, imported(STE_OvdFunction{}, 4), 2));
  imports(2, {whole(3), whole(4)});
  const DeclaringModuleSearch r = search(0);
  ASSERT_TRUE(r.dms_found.has_value());
  EXPECT_EQ(r.dms_found->di_declaration.decl_index, 2);
  EXPECT_EQ(path(r), (std::vector<int32_t>{9, 0, 1, 2}));
}

TEST_F(ImportGraph, BelongingSymbolsNeedTheirNumberAndAnImportThatAdmitsThem) {
  component({0});
  const Ident t = id("T"), c = id("C"), d = id("D");
  const Declaration t_of_5 = decl(t, imported(STE_Type{}, 5), 0);
  declares(5, t_of_5, addNr(1, EndNumbers()));
  declares(6, t_of_5, EndNumbers());
  // The entry counts only with the belonging symbol sought.
  EXPECT_TRUE(search(5, 0, 1, d).dms_found.has_value());
  EXPECT_FALSE(search(6, 0, 1, d).dms_found.has_value());
  // Through an explicit import of T: with all its belonging symbols, or
  // naming D, but not naming only C, nor without belonging symbols.
  const std::pair<Optional<std::vector<ImportedIdent>>, bool> cases[] = {
      {std::vector<ImportedIdent>{}, true}, {names({c, d}), true}, {names({c}), false}, {No, false}};
  for (const auto& [with, passes] : cases) {
    imports(0, {items(5, {{0, type(t, with)}})});
    EXPECT_EQ(search(0, 0, 1, d).dms_found.has_value(), passes);
    // The type itself is always found that way.
    EXPECT_TRUE(search(0).dms_found.has_value());
  }
}

TEST_F(ImportGraph, ItemsAndWhatTheyAdmit) {
  const Ident f = id("f"), t = id("T"), c = id("C");
  const std::vector<ImportNrAndIdents> is{{1, type(t, names({c}))}, {0, function(f)}, {1, type(t)}};
  // The import's last item of the symbol decides.
  auto [found, with] = find_import_of_symbol(1, is);
  EXPECT_TRUE(found);
  EXPECT_FALSE(with.has_value());
  std::tie(found, with) = find_import_of_symbol(2, is);
  EXPECT_FALSE(found);
  EXPECT_FALSE(import_admits_symbol(false, -1, c, No));
  EXPECT_TRUE(import_admits_symbol(true, -1, c, No));
  EXPECT_FALSE(import_admits_symbol(true, 0, c, No));
  EXPECT_TRUE(import_admits_symbol(true, 0, c, std::vector<ImportedIdent>{}));
  EXPECT_TRUE(import_admits_symbol(true, 0, c, names({f, c})));
  // Identifiers are compared by their cells, not their names.
  EXPECT_FALSE(import_admits_symbol(true, 0, c, names({id("C")})));
}

TEST_F(ImportGraph, AnItemFoundIsRecordedAlongItsPath) {
  component({0, 1});
  imports(0, {whole(1)});
  imports(1, {whole(5)});
  const Ident t = id("T"), m = id("m");
  std::vector<ExplImpInfo> infos{ExplImpInfoValue{{x, {}}}, ExplImpInfoValue{{t, {}}}, ExplImpInfoValue{{m, {}}}};
  const Declaration extra = decl(id("y"), imported(STE_OvdFunction{}, 5), 3);
  ikh_insert(false, 5, DeclarationInfo{x_of_5, {extra}, EndNumbers()},
             std::get<ExplImpInfoValue>(infos[0]).ei_declaring_modules);
  ikh_insert(false, 5, DeclarationInfo{decl(t, imported(STE_Type{}, 5), 0), {}, EndNumbers()},
             std::get<ExplImpInfoValue>(infos[1]).ei_declaring_modules);
  ikh_insert(false, 5, DeclarationInfo{decl(m, imported(STE_Member{}, 5), 0), {}, EndNumbers()},
             std::get<ExplImpInfoValue>(infos[2]).ei_declaring_modules);
  ExplicitImportSearch state{{}, {}, visited, infos};
  EXPECT_TRUE(search_explicit_import_symbol({0, function(x)}, 0, 7, in_component, table, state));
  // The importing module and the modules whose imports were passed now
  // have x, without its extra declarations; the declaring module keeps its
  // entry.
  const auto& x_table = std::get<ExplImpInfoValue>(infos[0]).ei_declaring_modules;
  for (int32_t p : {7, 0, 1}) EXPECT_TRUE(ikh_search_unique(p, x_table)->di_extra_declarations.empty()) << p;
  EXPECT_EQ(ikh_search_unique(5, x_table)->di_extra_declarations.size(), 1u);
  EXPECT_EQ(x_table.ikh_count, 4);
  // A type with belonging symbols queues its owner; one without does not.
  EXPECT_TRUE(search_explicit_import_symbol({1, type(t)}, 5, 7, in_component, table, state));
  EXPECT_TRUE(state.eis_queue.empty());
  EXPECT_TRUE(search_explicit_import_symbol({1, type(t, std::vector<ImportedIdent>{})}, 5, 7, in_component, table, state));
  ASSERT_EQ(state.eis_queue.size(), 1u);
  EXPECT_EQ(state.eis_queue[0].bq_module, 5);
  // A class member named on its own is not solved.
  EXPECT_FALSE(search_explicit_import_symbol({2, function(m)}, 5, 7, in_component, table, state));
  EXPECT_FALSE(not_a_class_member(decl(m, STE_Member{}, 0)));
  EXPECT_TRUE(not_a_class_member(decl(m, imported(STE_Class{}, 5), 0)));
  // The list back to front: x, its extra declaration, T, T.
  ASSERT_EQ(state.eis_found.size(), 4u);
  EXPECT_EQ(state.eis_found[0].decl_index, 3);
  EXPECT_TRUE(state.eis_found[1].decl_ident.id_info.sameCell(x.id_info));
  for (const ExplImpInfo& info : infos) EXPECT_TRUE(std::holds_alternative<ExplImpInfoValue>(info));
}

// ---------------------------------------------------------------------------
// The export marks of belonging symbols

TEST_F(ExplicitImports, ExportMarksOfBelongingSymbols) {
  const Ident a = id("A"), b = id("B"), used = id("U"), x = id("x");
  define(used, STE_Type{}, 4, 0);
  const BelongingSymbols conses = BS_Constructors{{DefinedSymbol{a, 0, 0}, DefinedSymbol{b, 0, 1}, DefinedSymbol{used, 0, 2}}};
  const BelongingSymbols fields = BS_Fields{{FieldSymbol{x, {}, 0}}};
  mark_belonging_symbols_for_export(conses, symbols);
  // Twice is the same as once.
  mark_belonging_symbols_for_export(conses, symbols);
  mark_belonging_symbols_for_export(fields, symbols);
  EXPECT_TRUE(std::holds_alternative<STE_BelongingSymbolForExportedSymbol>(entry(a).ste_kind));
  EXPECT_TRUE(std::holds_alternative<STE_Type>(entry(used).ste_kind));
  mark_exported_belonging_symbols({decl(x, imported(STE_Field{id("x")}, 1), 0), decl(used, STE_Type{}, 4),
                                   decl(id("f"), STE_FunctionOrMacro{}, 0)},
                                  symbols);
  EXPECT_TRUE(std::holds_alternative<STE_BelongingSymbolExported>(entry(x).ste_kind));
  // A belonging symbol that is not exported keeps its first mark.
  EXPECT_TRUE(std::holds_alternative<STE_BelongingSymbolForExportedSymbol>(entry(b).ste_kind));
  EXPECT_TRUE(std::holds_alternative<STE_Type>(entry(used).ste_kind));
  EXPECT_EQ(entry(used).ste_index, 4);
  unmark_belonging_symbols_for_export(conses, symbols);
  unmark_belonging_symbols_for_export(fields, symbols);
  for (const Ident& i : {a, b, x}) {
    EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(i).ste_kind));
    EXPECT_FALSE(entry(i).ste_previous.present());
  }
  EXPECT_TRUE(std::holds_alternative<STE_Type>(entry(used).ste_kind));
  // Nothing to mark.
  for (const BelongingSymbols& none : {BelongingSymbols(BS_Nothing{}), BelongingSymbols(BS_Constructors{}),
                                       BelongingSymbols(BS_Fields{}), BelongingSymbols(BS_Members{})}) {
    mark_belonging_symbols_for_export(none, symbols);
    EXPECT_TRUE(belonging_symbol_idents(none).empty());
  }
}

// ---------------------------------------------------------------------------
// Belonging symbols of types and classes

TEST_F(ExplicitImports, BelongingIdentsAndDeclarations) {
  const Ident t = id("T"), r = id("R"), k = id("K"), a = id("A"), b = id("B"), x = id("x"), m = id("m");
  std::vector<OvdModule> modules(3);
  add_type(modules, 2, t, algebraic({a, b}));
  add_type(modules, 2, r, record(modules, 2, r, {x}));
  add_class(modules, 2, k, {m});
  const Declaration td = decl(t, imported(STE_Type{}, 2), 0), rd = decl(r, imported(STE_Type{}, 2), 1),
                    kd = decl(k, imported(STE_Class{}, 2), 0);
  const std::vector<Ident> conses = belonging_idents_of_declaration(td, modules);
  ASSERT_EQ(conses.size(), 2u);
  EXPECT_TRUE(conses[1].id_info.sameCell(b.id_info));
  EXPECT_TRUE(belonging_idents_of_declaration(decl(t, imported(STE_OvdFunction{}, 2), 0), modules).empty());

  const Declaration cons = belonging_declaration(1, pos(8, "n.ovd"), td, modules);
  EXPECT_TRUE(cons.decl_ident.id_info.sameCell(b.id_info));
  EXPECT_EQ(cons.decl_pos.line_pos().value().line, 8);
  EXPECT_EQ(cons.decl_index, 1);
  const auto& ck = std::get<STE_Imported>(cons.decl_kind);
  EXPECT_TRUE(std::holds_alternative<STE_Constructor>(*ck.kind));
  EXPECT_EQ(ck.module, 2);
  // A field is imported under its selector's identifier.
  const Declaration field = belonging_declaration(0, pos(8, "n.ovd"), rd, modules);
  const auto& fk = std::get<STE_Field>(*std::get<STE_Imported>(field.decl_kind).kind);
  EXPECT_TRUE(fk.selector.id_info.sameCell(modules[2].ovd_common.com_selector_defs[0].sd_symb.id_info));
  EXPECT_TRUE(field.decl_ident.id_info.sameCell(x.id_info));
  const Declaration member = belonging_declaration(0, pos(8, "n.ovd"), kd, modules);
  EXPECT_TRUE(std::holds_alternative<STE_Member>(*std::get<STE_Imported>(member.decl_kind).kind));
  test::ChildResult res = test::runInChild([&] { belonging_declaration(0, pos(1), decl(t, imported(STE_OvdFunction{}, 2), 0), modules); });
  EXPECT_EQ(res.err, "Run time error, rule '<case expression> [line: 0];22411;310' in module 'explicitimports' does not match\n");
}

TEST_F(ExplicitImports, NamedBelongingSymbols) {
  const Ident t = id("T"), a = id("A"), b = id("B"), other = id("O");
  define(a, STE_Constructor{}, 0, 0);
  const std::vector<Ident> all{a, b};
  // All of them: every one in order, unnamed, nothing reported.
  NamedBelongings every = named_belongings({}, all, t, pos(3), import_id, symbols, error);
  EXPECT_FALSE(every.nb_named);
  ASSERT_EQ(every.nb_pairs.size(), 2u);
  EXPECT_EQ(every.nb_pairs[1].first, 1);
  // Named ones in the order named, twice if named twice; one of another type
  // does not belong to T.
  NamedBelongings named = named_belongings(names({b, other, a, b}), all, t, pos(3), import_id, symbols, error);
  EXPECT_TRUE(named.nb_named);
  ASSERT_EQ(named.nb_pairs.size(), 3u);
  EXPECT_EQ(named.nb_pairs[0].first, 1);
  EXPECT_EQ(named.nb_pairs[1].first, 0);
  EXPECT_EQ(named.nb_pairs[2].first, 1);
  EXPECT_EQ(written(), "Error [m.ovd,3,import]: O does not belong to T\n");
  EXPECT_TRUE(error.ea_positions.empty());
  // Every belonging identifier has its entry back.
  EXPECT_TRUE(std::holds_alternative<STE_Constructor>(entry(a).ste_kind));
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(b).ste_kind));
}

TEST_F(ImportGraph, BelongingNumbersAlongThePath) {
  const Declaration owner = decl(id("T"), imported(STE_Type{}, 5), 0);
  declares(0, owner);
  store_belonging_number(0, 2, owner, declaring_modules);
  store_belonging_number(0, 0, owner, declaring_modules);
  EXPECT_EQ(members_of(ikh_search_unique(0, declaring_modules)->di_belonging), (std::vector<int32_t>{0, 2}));
  // A module passed only on the way to the belonging symbol gets an entry
  // for the owner.
  store_belonging_number(1, 1, owner, declaring_modules);
  const Optional<DeclarationInfo> made = ikh_search_unique(1, declaring_modules);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(members_of(made->di_belonging), (std::vector<int32_t>{1}));
  EXPECT_EQ(made->di_declaration.decl_index, 0);
}

TEST_F(ImportGraph, BelongingSymbolsOfAnImportedOwner) {
  // 0 (in the component) imports 1 whole and, in a later import, T from 2;
  // through 2, T comes with A and C, through 1 with B only.
  component({0});
  std::vector<OvdModule> modules(6);
  const Ident t = id("T"), a = id("A"), b = id("B"), c = id("C"), d = id("D");
  add_type(modules, 5, t, algebraic({a, b, c, d}));
  const Declaration owner = decl(t, imported(STE_Type{}, 5), 0);
  std::vector<ExplImpInfo> infos{ExplImpInfoValue{{t, {}}}};
  auto& table_of_t = std::get<ExplImpInfoValue>(infos[0]).ei_declaring_modules;
  ikh_insert(false, 2, DeclarationInfo{owner, {}, addNr(0, addNr(2, EndNumbers()))}, table_of_t);
  ikh_insert(false, 1, DeclarationInfo{owner, {}, addNr(1, EndNumbers())}, table_of_t);
  ImportSolving solving{in_component, table, modules, visited, infos, import_id};
  auto solve = [&](Optional<std::vector<ImportedIdent>> with, int32_t line) {
    const ImportNrAndIdents item{0, type(t, with)};
    imports(0, {whole(1), items(2, {item})});
    std::vector<Declaration> found;
    solve_belonging_symbols({BelongingQueueEntry{owner, item, 0}}, pos(line, "M.ovd"), 7, found, solving, cs);
    return found;
  };
  // All of them: A, B and C are visible, through 2 or through 1 (the list
  // is held back to front); D is silently left out.
  std::vector<Declaration> found = solve(std::vector<ImportedIdent>{}, 4);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_TRUE(found[0].decl_ident.id_info.sameCell(a.id_info));
  EXPECT_TRUE(found[2].decl_ident.id_info.sameCell(c.id_info));
  EXPECT_EQ(found[0].decl_pos.line_pos().value().line, 4);
  EXPECT_EQ(written(), "");
  // The importing module keeps the numbers it found, and so does 0, which
  // had no entry for T before the searches passed it.
  EXPECT_EQ(members_of(ikh_search_unique(7, table_of_t)->di_belonging), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(members_of(ikh_search_unique(0, table_of_t)->di_belonging), (std::vector<int32_t>{0, 1, 2}));
  // Named: D is not exported, and a name of another type does not belong.
  found = solve(names({d, id("E"), b}), 6);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].decl_ident.id_info.sameCell(b.id_info));
  EXPECT_EQ(written(),
            "Error [M.ovd,6,import]: E does not belong to T\n"
            "Error [M.ovd,6,import]: D of T not exported by the specified module\n");
  for (const Ident& i : {a, b, c, d}) EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(i).ste_kind));
  EXPECT_TRUE(error.ea_positions.empty());
}

// ---------------------------------------------------------------------------
// Entering the declarations of imported modules

TEST_F(ExplicitImports, WholeModuleImportsEnterEachModuleOnce) {
  // A (0), B (1) and C (2) are one component: A imports B whole and has
  // x explicitly, B imports C and the finished F (3) whole, C imports A.
  // F declares f and imports g and another b, which clashes.
  std::vector<OvdModule> modules(4);
  const Ident a = id("a"), b = id("b"), c = id("c"), x = id("x"), f = id("f"), g = id("g");
  const auto type_of = [&](const Ident& i, int32_t m) { return decl(i, imported(STE_Type{}, m), 0); };
  modules[0].ovd_declared.dcls_local_for_import = {type_of(a, 0)};
  modules[1].ovd_declared.dcls_local_for_import = {type_of(b, 1)};
  modules[2].ovd_declared.dcls_local_for_import = {type_of(c, 2)};
  modules[3].ovd_declared.dcls_local_for_import = {type_of(f, 3)};
  modules[3].ovd_declared.dcls_import = {type_of(g, 4), type_of(b, 4)};
  IntKeyHashtable<SolvedImports> solved;
  ikh_insert(false, 0, SolvedImports{{{{type_of(x, 5)}, pos(2)}}, {{1, pos(3)}}}, solved);
  ikh_insert(false, 1, SolvedImports{{}, {{2, pos(4)}, {3, pos(5)}}}, solved);
  ikh_insert(false, 2, SolvedImports{{}, {{0, pos(6)}}}, solved);
  BitVector visited = bitvectCreate(8);
  BitVector in_component = bitvectCreate(8);
  for (int32_t m : {0, 1, 2}) bitvectSet(m, in_component);
  std::vector<Declaration> entered;
  ImportEntering state{visited, in_component, solved, modules, 7, entered};
  add_imported_declarations({{0, pos(8, "M.ovd")}, {0, pos(9, "M.ovd")}}, import_id, state, cs);
  std::vector<std::string> names;
  for (const Declaration& d : entered) names.push_back(d.decl_ident.id_name.str());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "x", "b", "c", "f", "g"}));
  EXPECT_EQ(written(), "Error [M.ovd,8,import]: b multiply defined\n");
  EXPECT_TRUE(error.ea_positions.empty());
  EXPECT_EQ(std::get<STE_Imported>(entry(b).ste_kind).module, 1);
  remove_declaration_arrays_from_symbol_table(entered, {}, symbols);
  for (const Ident& i : {a, b, c, x, f, g}) EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(i).ste_kind));
}

TEST_F(ExplicitImports, DeclarationsOfTheModuleItselfAreNoClash) {
  // The module being checked (2) meets its own declaration again, imported:
  // no message, nothing entered. A declaration of another kind stops.
  const Ident t = id("t");
  define(t, STE_Type{}, 0);
  std::vector<Declaration> entered;
  add_declarations_at_position({decl(t, imported(STE_Type{}, 2), 0)}, pos(3), import_id, 2, entered, cs);
  add_declaration_array(1, {decl(t, imported(STE_Type{}, 5), 0)}, 2, entered, cs);
  EXPECT_TRUE(entered.empty());
  EXPECT_EQ(written(), "");
  test::ChildResult r = test::runInChild([&] { add_declaration_to_symbol_table(2, decl(t, STE_Type{}, 0), cs); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Run time error, rule 'add_declaration_to_symbol_table' in module 'check' does not match\n");
}

TEST_F(ExplicitImports, OwnDefinitionModuleMetThroughACycleIsNotEntered) {
  // An implementation module enters its imports before its definitions:
  // its own definition module (1) comes back through the finished module B
  // (0), whose imports hold 1's type, field and instance. None is entered,
  // not even on an empty entry, and the field stays out of the selector;
  // B's own type is entered.
  std::vector<OvdModule> modules(2);
  const Ident own_type = id("R"), field = id("f"), selector = id("f_sel"), inst = id("c;R"), b_type = id("B");
  modules[0].ovd_declared.dcls_local_for_import = {decl(b_type, imported(STE_Type{}, 0), 0)};
  modules[0].ovd_declared.dcls_import = {decl(own_type, imported(STE_Type{}, 1), 0),
                                         decl(field, imported(STE_Field{selector}, 1), 0),
                                         decl(inst, imported(STE_Instance{id("c")}, 1), 0)};
  IntKeyHashtable<SolvedImports> solved;
  BitVector visited = bitvectCreate(4);
  const BitVector in_component = bitvectCreate(4);
  std::vector<Declaration> entered;
  ImportEntering state{visited, in_component, solved, modules, 1, entered};
  add_imported_declarations({{0, pos(2)}}, import_id, state, cs);
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0].decl_ident.id_name.str(), "B");
  for (const Ident& i : {own_type, field, selector, inst})
    EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(i).ste_kind)) << i.id_name.str();
  EXPECT_EQ(written(), "");
}

// ---------------------------------------------------------------------------
// The completeness of explicit imports, on bodies and types built here

class Completeness : public ::testing::Test {
 protected:
  test::BodyBuilder b;
  ErrorAdmin error = test::memory_error_admin();
  Ident import_id = import_ident(b.arena);
  std::vector<OvdModule> modules{3};
  std::vector<FunDef> ovi_functions;
  std::vector<std::vector<FunDef>> macros{3};
  static constexpr int32_t kMain = 2;

  const SymbolTableEntry& entry(const Ident& i) { return b.symbols.readPtr(i.id_info); }
  void define(const Ident& i, STE_Kind k, int32_t index = 0) {
    b.symbols.writePtr(i.id_info, SymbolTableEntry{std::move(k), index, 0, PreviousEntry(entry(i))});
  }
  static STE_Imported imported(STE_Kind k, int32_t module) { return STE_Imported{Shared<STE_Kind>(std::move(k)), module}; }
  Position at_line(int32_t line) { return LinePos{b.arena.name("M.ovi"), line}; }
  Declaration decl(STE_Kind kind, int32_t index) { return Declaration{{b.ident("d"), NoPos{}, std::move(kind), index}}; }
  std::string check(std::vector<std::pair<std::vector<Declaration>, Position>> imports) {
    PredefinedSymbols predefined{};
    CheckState cs{b.symbols, predefined, error, {}};
    check_explicit_import_completeness(modules, imports, ovi_functions, macros, b.exprs, kMain, import_id, cs);
    return test::written(error);
  }
  const Type* type(const Ident& name, std::vector<AType> args = {}) {
    TypeSymbIdent symb = newTypeSymbIdentCAF();
    symb.type_ident = name;
    symb.type_arity = static_cast<int32_t>(args.size());
    return b.arena.make<Type>(TA{symb, std::move(args)});
  }
  static AType a(const Type* t) { return AType{TypeAttribute(TA_Multi{}), t}; }
  // Macro i of module 1, with a checked body of one alternative.
  Declaration macro_of_module_1(const Expression* rhs) {
    FunDef f = b.checked_function("mac", {}, {rhs});
    f.fun_body = RhsMacroBody{std::get<CheckedBody>(f.fun_body)};
    macros[1].push_back(std::move(f));
    return decl(imported(STE_OvdMacroOrLocalMacroFunction{}, 1), static_cast<int32_t>(macros[1].size()) - 1);
  }
};

TEST_F(Completeness, ABodyIsWalkedLastFirstAndEachSymbolReportedOnce) {
  // mac = case k (h 1) (g 2) of C1 -> c2; _ -> sel.fd  with h applied twice
  // and the record field of module 1 selected.
  const SymbIdent h = b.function("h", 0, 1);
  const SymbIdent g = b.function("g", 1, 1);
  const SymbIdent k = b.symbol("k", SK_OverloadedFunction{Global<int32_t>{0, 1}});
  const Ident field = b.ident("fd");
  SelectorDef sd;
  sd.sd_field = field;
  modules[1].ovd_common.com_selector_defs.push_back(sd);
  const Expression* selected = b.expr(ExprSelection{SelectionKind::NormalSelector, b.app(h, {b.integer(0)}),
                                                    {Selection(RecordSelection{Global<DefinedSymbol>{
                                                        DefinedSymbol{b.ident("R"), 0, 0}, 1}, 0})}});
  const Expression* rhs = b.algebraic_case(b.app(k, {b.app(h, {b.integer(1)}), b.app(g, {b.integer(2)})}),
                                           {b.alt(b.cons("C1", 0, 0, 1), {}, b.app(b.constructor("c2", 1, 1)))},
                                           selected);
  const Declaration d = macro_of_module_1(rhs);
  // g is visible as a function of a definition module, which counts.
  define(g.symb_name, imported(STE_OvdFunction{}, 1));
  EXPECT_EQ(check({{{d}, at_line(4)}}),
            "Error [M.ovi,4,import]: field fd not imported\n"
            "Error [M.ovi,4,import]: function/macro h not imported\n"
            "Error [M.ovi,4,import]: constructor C1 not imported\n"
            "Error [M.ovi,4,import]: constructor c2 not imported\n"
            "Error [M.ovi,4,import]: class member k not imported\n");
  for (const Ident& i : {h.symb_name, k.symb_name, field}) EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(i).ste_kind));
  EXPECT_TRUE(std::holds_alternative<STE_Imported>(entry(g.symb_name).ste_kind));
}

TEST_F(Completeness, MacrosAndFunctionsReachedAreWalkedOnce) {
  // Macro 0 of module 1 calls its neighbour macro 1 twice (no identifier
  // test); that one applies x of module 0. A second import of both macros
  // reports nothing new; a function of the main module is walked there.
  const SymbIdent x = b.function("x", 0, 0);
  const SymbIdent neighbour = b.symbol("other", SK_LocalOvdMacroFunction{Global<int32_t>{1, 1}});
  const Declaration first = macro_of_module_1(b.app(neighbour, {b.app(neighbour)}));
  const Declaration second = macro_of_module_1(b.app(x));
  const SymbIdent y = b.function("y", 1, 0);
  ovi_functions.push_back(b.checked_function("f0", {}, {b.app(b.function("main", 1, kMain))}));
  ovi_functions.push_back(b.checked_function("f1", {}, {b.app(y)}));
  const Declaration third = macro_of_module_1(b.app(b.function("f0", 0, kMain)));
  EXPECT_EQ(check({{{first, second}, at_line(3)}, {{second, third}, at_line(5)}}),
            "Error [M.ovi,3,import]: function/macro x not imported\n"
            "Error [M.ovi,5,import]: function/macro y not imported\n");
}

TEST_F(Completeness, FunctionsOfTheModuleOfEitherKind) {
  // A function of the module, declared as its own or as imported from the
  // main module: its body is walked. The entry comes back after each check,
  // so the second check reports z again.
  const SymbIdent z = b.function("z", 0, 0);
  ovi_functions.push_back(b.checked_function("f", {}, {b.app(z)}));
  const Declaration f = decl(STE_FunctionOrMacro{}, 0);
  const Declaration g = decl(imported(STE_FunctionOrMacro{}, kMain), 0);
  EXPECT_EQ(check({{{f}, at_line(3)}}), "Error [M.ovi,3,import]: function/macro z not imported\n");
  EXPECT_EQ(check({{{g}, at_line(7)}}),
            "Error [M.ovi,3,import]: function/macro z not imported\n"
            "Error [M.ovi,7,import]: function/macro z not imported\n");
}

TEST_F(Completeness, TypesOfImportedDeclarations) {
  // :: S :== U V | C a  (the context, then U, then V); a constructor whose
  // type is (W -> X) -> T with a strict application of Q, which is not looked
  // into; a class with a generic in its context; an instance of class K at Y.
  const Ident u = b.ident("U"), v = b.ident("V"), w = b.ident("W"), x = b.ident("X"), t = b.ident("T"),
              q = b.ident("Q"), c = b.ident("C"), gen = b.ident("gen"), k = b.ident("K"), y = b.ident("Y");
  CheckedTypeDef synonym;
  synonym.td_rhs = SynType{a(type(u, {a(type(v))}))};
  synonym.td_context() = {TypeContext{TCClass{Global<DefinedSymbol>{DefinedSymbol{c, 1, 0}, 1}}, {}, {}}};
  modules[1].ovd_common.com_type_defs.push_back(synonym);
  ConsDef cons;
  TypeSymbIdent strict = newTypeSymbIdentCAF();
  strict.type_ident = q;
  cons.cons_type.edit().st_args = {a(b.arena.make<Type>(TFun{a(type(w)), a(type(x))})),
                            a(b.arena.make<Type>(TAS{strict, {}, {}}))};
  cons.cons_type.edit().st_result = a(type(t));
  modules[1].ovd_common.com_cons_defs.push_back(cons);
  ClassDef cd;
  TCGeneric generic;
  generic.gtc_generic = Global<DefinedSymbol>{DefinedSymbol{gen, 1, 0}, 1};
  cd.class_context().push_back(TypeContext{generic, {type(t)}, {}});
  modules[1].ovd_common.com_class_defs.push_back(cd);
  ClassInstance instance;
  instance.ins_class = Global<DefinedSymbol>{DefinedSymbol{k, 1, 0}, 1};
  instance.ins_type.it_types = {type(y)};
  modules[1].ovd_common.com_instance_defs.push_back(instance);
  // T is imported as a type; C is a class of the module itself.
  define(t, imported(STE_Type{}, 1));
  define(c, STE_Class{});
  EXPECT_EQ(check({{{decl(imported(STE_Type{}, 1), 0), decl(imported(STE_Constructor{}, 1), 0),
                     decl(imported(STE_Class{}, 1), 0), decl(imported(STE_Instance{k}, 1), 0)},
                    at_line(2)}}),
            "Error [M.ovi,2,import]: type U not imported\n"
            "Error [M.ovi,2,import]: type V not imported\n"
            "Error [M.ovi,2,import]: type X not imported\n"
            "Error [M.ovi,2,import]: type W not imported\n"
            "Error [M.ovi,2,import]: generic gen not imported\n"
            "Error [M.ovi,2,import]: class K not imported\n"
            "Error [M.ovi,2,import]: type Y not imported\n");
}

TEST_F(Completeness, DynamicsAndEntriesComeBack) {
  // A function whose dynamic holds a nested one: the nested type D2 first,
  // then D1. The identifier D1 is also used as a constructor and reported
  // under both kinds; afterwards its entry is the one it had.
  const Ident d1 = b.ident("D1"), d2 = b.ident("D2");
  define(d1, STE_Variable{});
  const SymbolTableEntry before = entry(d1);
  ExprInfoPtr inner = b.exprs.newPtr(ExprInfo(EI_DynamicType{DynamicType{{}, {}, a(type(d2))}, {}}));
  ExprInfoPtr outer = b.exprs.newPtr(ExprInfo(EI_Dynamic{DynamicType{{}, {}, a(type(d1))}, {inner}}));
  FunDef f = b.checked_function("f", {}, {b.app(SymbIdent{d1, SK_Constructor{Global<int32_t>{0, 1}}})});
  f.fun_info.fi_dynamics = {outer};
  f.fun_body = RhsMacroBody{std::get<CheckedBody>(f.fun_body)};
  macros[1].push_back(std::move(f));
  EXPECT_EQ(check({{{decl(imported(STE_OvdMacroOrLocalMacroFunction{}, 1), 0)}, at_line(9)}}),
            "Error [M.ovi,9,import]: type D2 not imported\n"
            "Error [M.ovi,9,import]: type D1 not imported\n"
            "Error [M.ovi,9,import]: constructor D1 not imported\n");
  EXPECT_TRUE(std::holds_alternative<STE_Variable>(entry(d1).ste_kind));
  EXPECT_EQ(entry(d1).ste_def_level, before.ste_def_level);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(d1).ste_previous->ste_kind));
}

TEST_F(Completeness, NothingToCheckAndFormsOutsideTheWalk) {
  EXPECT_EQ(check({}), "");
  EXPECT_TRUE(error.ea_ok);
  // A generic brings in nothing; a body still as parsed gives nothing yet.
  macros[1].push_back(b.checked_function("p", {}, {}));
  macros[1].back().fun_body = ParsedBodies{};
  EXPECT_EQ(check({{{decl(imported(STE_Generic{}, 1), 0), decl(imported(STE_OvdMacroOrLocalMacroFunction{}, 1), 0)},
                    at_line(1)}}),
            "");
  // A wild card is never in a body walked here.
  const Declaration d = macro_of_module_1(b.expr(WildCard{}));
  test::ChildResult r = test::runInChild([&] { check({{{d}, at_line(1)}}); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "explicitimports:check_completeness (Expression) does not match");
}

}  // namespace
}  // namespace ovc
