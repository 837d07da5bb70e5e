// The error administration's frames and context, and the symbol-table
// operations of checking: levels, shadowing, selectors, kinds, free
// variables and belonging symbols.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "check/check_helpers.h"
#include "check/checksupport.h"
#include "child_process.h"

namespace ovc {
namespace {

// Needs no symbol table: identifiers come from the arena alone, as a frame prints only names. A
// message is framed by the newest position on error, in the form [file,line,name], and written()
// gives the whole log so far.
class ErrorFrames : public ::testing::Test {
 protected:
  Arena arena;
  ErrorAdmin error{File::memory(), {}, true};
  Ident id(const char* name) { return arena.ident(name); }
  // A line of -1 stands for no line: at("g", -1, "n") is printed as [n,g].
  IdentPos at(const char* name, int32_t line, const char* file) {
    return IdentPos{id(name), line, PositionFile(file)};
  }
  std::string written() const { return error.ea_file.contents(); }
};

TEST_F(ErrorFrames, ErrorsAndWarnings) {
  EXPECT_TRUE(error.ea_positions.empty());
  EXPECT_TRUE(error.ea_ok);
  // A warning leaves ea_ok as it is. With no context the frame is missing, and two spaces stand
  // before the text.
  report_warning("w", 3, error);
  EXPECT_TRUE(error.ea_ok);
  report_ident_error(id("x"), "multiply defined", error);
  EXPECT_FALSE(error.ea_ok);
  push_error_admin(at("f", 12, "m"), error);
  report_ident_error(id("x"), "multiply defined", error);
  // A warning after an error does not bring ea_ok back to true either.
  report_warning("a", "b", error);
  EXPECT_FALSE(error.ea_ok);
  // The newest position alone frames a message, so g hides f from here on.
  push_error_admin(at("g", -1, "n"), error);
  // The space after the name is written even when the message is empty, hence the blank at the end
  // of the last expected line.
  report_error(id("y"), "", error);
  EXPECT_EQ(written(),
            "Warning  w 3\n"
            "Error  x multiply defined\n"
            "Error [m,12,f]: x multiply defined\n"
            "Warning [m,12,f]: a b\n"
            "Error [n,g]: y \n");
}

TEST_F(ErrorFrames, AtAGivenPosition) {
  push_error_admin(at("f", 1, "m"), error);
  // report_error_at puts nothing between the colon and the message, unlike report_error, so a
  // caller who wants a space brings it along, as the second call does.
  report_error_at("multiply defined", at("x", 7, "m.ovi"), error);
  report_error_at(" left root * attribute expected", newPosition(id("y"), NoPos{}), error);
  report_error_at("z", newPosition(id("z"), Position(arena, PreDefPos{id("_predefined")})), error);
  EXPECT_EQ(written(),
            "Error [m.ovi,7,x]:multiply defined\n"
            "Error [???,y]: left root * attribute expected\n"
            "Error [_predefined,z]:z\n");
  // The positions given above served one message each: the context pushed at the start is still
  // the only one.
  ASSERT_EQ(error.ea_positions.size(), 1u);
  EXPECT_EQ(error.ea_positions[0].ip_ident.id_name.view(), "f");
  EXPECT_FALSE(error.ea_ok);
}

// A context made in place reads as the one newPosition makes, whatever the
// kind of the position: the same line, file and identifier, and the same
// frame around a message given inside it.
TEST_F(ErrorFrames, AContextMadeInPlaceReadsAsOneNewPositionMakes) {
  // One position of each of four kinds. FunPos carries a function name of its own, g, which does
  // not reach the frame: the expected text names f.
  const Position positions[] = {
      Position(arena, FunPos{arena.name("M.ovi"), 12, arena.name("g")}),
      LinePos{arena.name("M.ovd"), 3},
      Position(arena, PreDefPos{id("_predefined")}),
      NoPos{},
  };
  const Ident f = id("f");
  for (const Position& pos : positions) {
    const IdentPos made = newPosition(f, pos);
    const IdentPos in_place = error_context(f, pos);
    const std::string_view kind = constructorName(pos);
    EXPECT_EQ(in_place.ip_line, made.ip_line) << kind;
    EXPECT_EQ(in_place.ip_file.view(), made.ip_file.view()) << kind;
    // The context made in place has to carry the identifier's cell along and not just its name, as
    // it holds a whole Ident.
    EXPECT_TRUE(in_place.ip_ident.id_info.sameCell(f.id_info)) << kind;
    EXPECT_EQ(in_place.ip_ident.id_name.view(), "f") << kind;
  }
  for (const Position& pos : positions) {
    // Push and pop are paired in each round, so no position is left to lie under the next one and
    // the context is empty at the end.
    push_error_admin(error_context(f, pos), error);
    report_error(id("x"), "undefined", error);
    popErrorAdmin(error);
  }
  EXPECT_EQ(written(),
            "Error [M.ovi,12,f]: x undefined\n"
            "Error [M.ovd,3,f]: x undefined\n"
            "Error [_predefined,f]: x undefined\n"
            "Error [???,f]: x undefined\n");
  EXPECT_TRUE(error.ea_positions.empty());
}

TEST_F(ErrorFrames, Context) {
  push_error_admin(at("a", 1, "m"), error);
  push_error_admin(at("b", 2, "m"), error);
  // Pop takes off the newest position, b, and leaves a as the one that frames messages.
  popErrorAdmin(error);
  ASSERT_EQ(error.ea_positions.size(), 1u);
  EXPECT_EQ(error.ea_positions[0].ip_ident.id_name.view(), "a");
  push_error_admin(at("c", 3, "m"), error);
  // Setting replaces the whole context: a and c are both dropped and d is left alone. None of
  // these steps touches ea_ok.
  set_error_admin(at("d", 4, "m"), error);
  ASSERT_EQ(error.ea_positions.size(), 1u);
  EXPECT_EQ(error.ea_positions[0].ip_ident.id_name.view(), "d");
  EXPECT_TRUE(error.ea_ok);
}

// Set overwrites a context of one position in place and rebuilds any other;
// either way the context is the new position alone, all of it, and the next
// message is framed by it.
TEST_F(ErrorFrames, SetLeavesItsPositionAloneWhateverTheContextHeld) {
  // One held position takes the in-place way; none and three take the rebuilding way.
  for (size_t held : {0u, 1u, 3u}) {
    error.ea_positions.clear();
    for (size_t i = 0; i < held; ++i) push_error_admin(at("old", static_cast<int32_t>(i), "o"), error);
    set_error_admin(at("f", 9, "m"), error);
    ASSERT_EQ(error.ea_positions.size(), 1u) << held;
    EXPECT_EQ(error.ea_positions[0].ip_line, 9) << held;
    EXPECT_EQ(error.ea_positions[0].ip_file.view(), "m") << held;
    EXPECT_EQ(error.ea_positions[0].ip_ident.id_name.view(), "f") << held;
    // This second call finds exactly one position, the f just set. Its own line is -1, so a line
    // left over from f would show up as [n,9,g].
    set_error_admin(at("g", -1, "n"), error);
    report_error(id("x"), "undefined", error);
    // A single pop empties the context, which proves that none of the old positions lay
    // underneath.
    popErrorAdmin(error);
    EXPECT_TRUE(error.ea_positions.empty()) << held;
  }
  EXPECT_EQ(written(),
            "Error [n,g]: x undefined\n"
            "Error [n,g]: x undefined\n"
            "Error [n,g]: x undefined\n");
}

TEST_F(ErrorFrames, PopOfAnEmptyContextStops) {
  // Popping an empty context ends the process with status 255, so it is tried in a child, whose
  // message is read from out.
  test::ChildResult r = test::runInChild([] {
    ErrorAdmin e{File::memory(), {}, true};
    popErrorAdmin(e);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "popErrorAdmin: empty position context");
}

// ---------------------------------------------------------------------------

class Symbols : public ::testing::Test {
 protected:
  Arena arena;
  SymbolTable symbols;
  PredefinedSymbols predefined{};
  ErrorAdmin error{File::memory(), {}, true};
  // Built from the three members above it, which therefore have to be declared first.
  CheckState cs{symbols, predefined, error, {}};

  // Each call makes a new cell, so id("x") called three times gives three symbols that share only
  // their spelling. The field tests rest on this.
  Ident id(const char* name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  // Gives the entry that is on top of the cell now. The tests call it again after a change, since
  // another entry may have taken its place.
  const SymbolTableEntry& entry(const Ident& i) { return symbols.readPtr(i.id_info); }
  std::string written() const { return error.ea_file.contents(); }
  Position pos(int32_t line) { return LinePos{arena.name("m.ovi"), line}; }
  Declaration decl(const Ident& i, STE_Kind k, int32_t index, int32_t line = 1) {
    return Declaration{{i, pos(line), std::move(k), index}};
  }
  static STE_Imported imported(STE_Kind k, int32_t module) { return STE_Imported{Shared<STE_Kind>(std::move(k)), module}; }
};

TEST_F(Symbols, LocalDefinitionsShadowAndReturn) {
  Ident x = id("x");
  // Own definitions go in at level 1. The function entered next, at level 2, lies over the type
  // and keeps it as its previous entry.
  addGlobalDefinitionsToSymbolTable({decl(x, STE_Type{}, 3)}, cs);
  addDefToSymbolTable(2, 7, x, STE_FunctionOrMacro{}, symbols, error);
  EXPECT_TRUE(std::holds_alternative<STE_FunctionOrMacro>(entry(x).ste_kind));
  EXPECT_EQ(entry(x).ste_index, 7);
  EXPECT_EQ(entry(x).ste_def_level, 2);
  // A second definition at the same level is reported and changes nothing.
  addDefToSymbolTable(2, 8, x, STE_Constructor{}, symbols, error);
  EXPECT_EQ(entry(x).ste_index, 7);
  EXPECT_EQ(written(), "Error  x already defined\n");
  // Taking level 2 out brings the hidden type back. Naming x once is enough, although two
  // definitions were tried at that level, because the second was never entered.
  removeLocalIdentsFromSymbolTable(2, {x}, symbols);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(entry(x).ste_kind));
  EXPECT_EQ(entry(x).ste_def_level, 1);
}

// Entering over the empty entry and over an entry with a list, a kind given
// as itself and as an STE_Kind, and leaving again: each level comes back as
// it was entered, the list the very one that was hidden.
TEST_F(Symbols, EnteringHidingAndGivingBack) {
  Ident x = id("x");
  // The arguments after the kind are the index and the level; what lies on top of the cell becomes
  // the previous entry.
  enter_hiding(x.id_info, STE_Selector{{Global<int32_t>{4, 2}}}, 6, 0, symbols);
  EXPECT_FALSE(entry(x).ste_previous->ste_previous.present());  // the empty entry is hidden
  // Kept to compare addresses later: if the hidden list were copied on the way down or back, its
  // elements would lie elsewhere.
  const Global<int32_t>* list = std::get<STE_Selector>(entry(x).ste_kind).selectors.begin();
  enter_hiding(x.id_info, STE_Variable{}, -1, 3, symbols);
  enter_hiding(x.id_info, STE_Kind(STE_Type{}), 9, 4, symbols);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(entry(x).ste_kind));
  EXPECT_EQ(entry(x).ste_index, 9);
  EXPECT_EQ(entry(x).ste_def_level, 4);

  // Entries leave in the reverse order of entering, at levels 4, 3 and 0, until the empty entry,
  // with level -1 and nothing beneath it, is on top again.
  remove_symbol_entry(x.id_info, symbols);
  EXPECT_TRUE(std::holds_alternative<STE_Variable>(entry(x).ste_kind));
  EXPECT_EQ(entry(x).ste_index, -1);
  EXPECT_EQ(entry(x).ste_def_level, 3);
  remove_symbol_entry(x.id_info, symbols);
  const auto* selector = std::get_if<STE_Selector>(&entry(x).ste_kind);
  ASSERT_NE(selector, nullptr);
  EXPECT_EQ(selector->selectors.begin(), list);
  ASSERT_EQ(selector->selectors.size(), 1u);
  EXPECT_EQ(selector->selectors[0].glob_object, 4);
  EXPECT_EQ(entry(x).ste_index, 6);
  EXPECT_EQ(entry(x).ste_def_level, 0);
  remove_symbol_entry(x.id_info, symbols);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(x).ste_kind));
  EXPECT_EQ(entry(x).ste_def_level, -1);
  EXPECT_FALSE(entry(x).ste_previous.present());
}

TEST_F(Symbols, RemovalByLevel) {
  Ident x = id("x"), y = id("y");
  addDefToSymbolTable(1, 0, x, STE_Type{}, symbols, error);
  // x now has entries at levels 1 and 3, and y will have one at level 1. Nothing is at level 2
  // itself, so the removal below shows that its argument is a lower bound.
  addDefToSymbolTable(3, 0, x, STE_Type{}, symbols, error);
  addDefToSymbolTable(1, 0, y, STE_Type{}, symbols, error);
  // Level 2 restores the entries of level 2 and deeper only.
  removeLocalIdentsFromSymbolTable(2, {x, y}, symbols);
  EXPECT_EQ(entry(x).ste_def_level, 1);
  EXPECT_EQ(entry(y).ste_def_level, 1);

  std::vector<FunDef> funs(3);
  funs[0].fun_symb = id("f");
  funs[1].fun_symb = id("g");
  funs[2].fun_symb = id("h");
  // f is entered by itself at level 2 and stays outside the range of functions that follows.
  addDefToSymbolTable(2, 0, funs[0].fun_symb, STE_Type{}, symbols, error);
  // The range runs from 1 up to but not including 3, so g and h go in at level 3. Entering marks
  // the function too: g has properties 1 afterwards, while f, outside the range, keeps 0.
  add_local_functions_to_symbol_table(1, 3, 3, true, funs, symbols, error);
  EXPECT_EQ(funs[1].fun_info.fi_properties(), 1);
  EXPECT_EQ(funs[0].fun_info.fi_properties(), 0);
  // Covers the level 3 entry of h, so that the top of h no longer has the level being removed.
  addDefToSymbolTable(4, 0, funs[2].fun_symb, STE_Type{}, symbols, error);
  // Exactly level 3: g goes, h (level 4 now) and f (level 2) stay.
  for_fun_def_range(0, 3, 3, funs, symbols);
  EXPECT_EQ(entry(funs[0].fun_symb).ste_def_level, 2);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(funs[1].fun_symb).ste_kind));
  EXPECT_EQ(entry(funs[2].fun_symb).ste_def_level, 4);
  EXPECT_TRUE(error.ea_ok);
}

TEST_F(Symbols, GlobalDefinitions) {
  Ident t = id("T"), f = id("f");
  // An import (level 0) is shadowed without a message.
  EXPECT_TRUE(add_imported_declaration_to_symbol_table(t, imported(STE_Type{}, 4), 2, No, -1, symbols, error));
  // Level 1 over level 0 is shadowing, level 1 over level 1 is a clash. The third declaration
  // meets the type entered by the first and is turned away.
  addGlobalDefinitionsToSymbolTable({decl(t, STE_Type{}, 0, 5), decl(f, STE_FunctionOrMacro{}, 1, 6),
                                     decl(t, STE_Class{}, 0, 9)},
                                    cs);
  EXPECT_EQ(written(), "Error [m.ovi,9,T]:multiply defined\n");
  EXPECT_FALSE(error.ea_ok);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(entry(t).ste_kind));
  EXPECT_EQ(entry(t).ste_def_level, 1);
  // The import is hidden and not lost: it is the previous entry of the module's own type.
  EXPECT_TRUE(std::holds_alternative<STE_Imported>(entry(t).ste_previous->ste_kind));
}

TEST_F(Symbols, ImportedDeclarations) {
  Ident a = id("a");
  const STE_Imported from3 = imported(STE_Type{}, 3);
  // The result tells whether an entry was made. Here the cell was empty, and the import goes in at
  // level 0.
  EXPECT_TRUE(add_imported_declaration_to_symbol_table(a, from3, 1, No, -1, symbols, error));
  EXPECT_EQ(entry(a).ste_def_level, 0);
  // The very same symbol again is silent.
  EXPECT_FALSE(add_imported_declaration_to_symbol_table(a, from3, 1, No, -1, symbols, error));
  EXPECT_TRUE(written().empty());
  // Another symbol of the same name: tolerated for the tolerated module or
  // module x, reported otherwise.
  EXPECT_FALSE(add_imported_declaration_to_symbol_table(a, imported(STE_Class{}, 5), 0, Yes(5), -1, symbols, error));
  // Both calls bring a class from module 5 against the type from module 3. Yes(5) in the one place
  // or 5 in the other silences the clash, but the result is still false.
  EXPECT_FALSE(add_imported_declaration_to_symbol_table(a, imported(STE_Class{}, 5), 0, No, 5, symbols, error));
  EXPECT_TRUE(error.ea_ok);
  push_error_admin(IdentPos{id("import"), 4, "m.ovi"}, error);
  // Kind and module are those of the entry, but index 2 differs from 1, so this is another symbol
  // and is reported. The frame comes from the context just pushed.
  EXPECT_FALSE(add_imported_declaration_to_symbol_table(a, imported(STE_Type{}, 3), 2, No, -1, symbols, error));
  EXPECT_EQ(written(), "Error [m.ovi,4,import]: a multiply defined\n");
}

TEST_F(Symbols, FunctionDeclarations) {
  Ident f = id("f");
  EXPECT_TRUE(add_function_declaration_to_symbol_table(f, 4, No, symbols, error));
  // The same index again is the same function and passes silently.
  EXPECT_FALSE(add_function_declaration_to_symbol_table(f, 4, No, symbols, error));
  // The end of the range is exclusive: index 6 lies in 5 to 7 and is tolerated, index 7 does not
  // and gives the message. Neither replaces the entry with index 4.
  EXPECT_FALSE(add_function_declaration_to_symbol_table(f, 6, IndexRange{5, 7}, symbols, error));
  EXPECT_TRUE(error.ea_ok);
  EXPECT_FALSE(add_function_declaration_to_symbol_table(f, 7, IndexRange{5, 7}, symbols, error));
  EXPECT_EQ(written(), "Error  f multiply defined\n");
  EXPECT_EQ(entry(f).ste_index, 4);
}

TEST_F(Symbols, DeclarationArrays) {
  Ident f = id("f"), t = id("T");
  std::vector<Declaration> first{decl(f, STE_FunctionOrMacro{}, 0)};
  // The second array brings a type under the name of the function entered before, so f clashes
  // while T goes in.
  std::vector<Declaration> second{decl(t, imported(STE_Type{}, 2), 1), decl(f, imported(STE_Type{}, 2), 3)};
  add_declaration_arrays_to_symbol_table(first, second, symbols, error);
  EXPECT_EQ(written(), "Error  f multiply defined\n");
  // The module's own T, at level 1, is laid over the imported one before the arrays are taken out
  // again.
  addGlobalDefinitionsToSymbolTable({decl(t, STE_Class{}, 0)}, cs);
  // f stands in both arrays but was entered only once, so the removal has to cope with a
  // declaration that has no entry of its own.
  remove_declaration_arrays_from_symbol_table(first, second, symbols);
  // The module's own definition of T stays; f's import form goes.
  EXPECT_TRUE(std::holds_alternative<STE_Class>(entry(t).ste_kind));
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(f).ste_kind));
}

TEST_F(Symbols, DeclarationArraysOfAnotherKindStop) {
  // The arrays may hold functions and imported kinds. A plain type is neither and ends the
  // process, hence the child.
  test::ChildResult r = test::runInChild([this] {
    add_declaration_arrays_to_symbol_table({decl(id("T"), STE_Type{}, 0)}, {}, symbols, error);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "checksupport, add_declaration_arrays_to_symbol_table: declaration of another kind");
}

TEST_F(Symbols, FieldsAndSelectors) {
  // Three cells with one spelling: x1 and x2 each hold a field, and sel holds the list of the
  // fields that share this selector name.
  Ident x1 = id("x"), x2 = id("x"), sel = id("x");
  addGlobalDefinitionsToSymbolTable({decl(x1, STE_Field{sel}, 0)}, cs);
  EXPECT_TRUE(add_imported_declaration_to_symbol_table(x2, imported(STE_Field{sel}, 4), 2, No, -1, symbols, error));
  // Entering a field has two effects: an entry in the field's own cell and an element in the list
  // at sel. The imported one, object 2 of module 4, came last and stands first; the module's own
  // field has -1 for its module.
  const auto* list = std::get_if<STE_Selector>(&entry(sel).ste_kind);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->selectors.size(), 2u);
  EXPECT_EQ(list->selectors[0].glob_object, 2);
  EXPECT_EQ(list->selectors[0].glob_module, 4);
  EXPECT_EQ(list->selectors[1].glob_object, 0);
  EXPECT_EQ(list->selectors[1].glob_module, -1);
  EXPECT_EQ(entry(sel).ste_def_level, 0);
  // The same field is now listed twice, and one removal takes away one of the two, so the list is
  // back at two elements.
  add_field_to_selector(sel, Global<int32_t>{0, -1}, symbols);
  remove_field_from_selector(sel.id_info, 0, -1, symbols);
  list = std::get_if<STE_Selector>(&entry(sel).ste_kind);
  ASSERT_EQ(list->selectors.size(), 2u);
  EXPECT_EQ(list->selectors[1].glob_module, -1);

  // Taking a declaration out undoes both effects, so only the imported field remains listed.
  remove_declarations_from_symbol_table(1, {decl(x1, STE_Field{sel}, 0)}, symbols);
  list = std::get_if<STE_Selector>(&entry(sel).ste_kind);
  ASSERT_EQ(list->selectors.size(), 1u);
  EXPECT_EQ(list->selectors[0].glob_module, 4);
  // The last field out: the selector's name is as it was before.
  remove_declaration_from_symbol_table(decl(x2, imported(STE_Field{sel}, 4), 2), symbols);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(sel).ste_kind));
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(x2).ste_kind));
}

// A selector lists its fields newest first, however they came and went: in
// increasing order (one module's declarations), in another order, twice
// over, and taken out from the oldest, the newest or the middle.
TEST_F(Symbols, ASelectorListsItsFieldsNewestFirstHoweverTheyCameAndWent) {
  // A step adds or removes the field given by object and module; a module's own fields have -1 as
  // their module.
  struct Step {
    bool add;
    int32_t object, module;
  };
  struct Case {
    std::vector<Step> steps;
    const char* listed;  // newest first, "object.module"
  };
  // An element goes only if object and module both match, and of equal ones the newest goes. With
  // 0.-1, 2.4 and 0.-1 entered, removing 0.-1 leaves "2.4 0.-1"; removing 9.-1 or 2.5 from a list
  // without them changes nothing. A list that has become empty can be filled again.
  const Case cases[] = {
      {{{true, 0, -1}, {true, 1, -1}, {true, 2, -1}}, "2.-1 1.-1 0.-1"},
      {{{true, 0, -1}, {true, 1, -1}, {true, 2, -1}, {false, 0, -1}}, "2.-1 1.-1"},
      {{{true, 0, -1}, {true, 1, -1}, {true, 2, -1}, {false, 1, -1}}, "2.-1 0.-1"},
      {{{true, 0, -1}, {true, 1, -1}, {true, 2, -1}, {false, 2, -1}}, "1.-1 0.-1"},
      {{{true, 0, -1}, {true, 1, -1}, {false, 0, -1}, {true, 5, -1}, {true, 7, -1}, {false, 1, -1}}, "7.-1 5.-1"},
      {{{true, 3, 2}, {true, 1, 2}, {true, 2, -1}, {false, 1, 2}}, "2.-1 3.2"},
      {{{true, 3, 2}, {true, 1, 2}, {true, 2, -1}, {false, 3, 2}}, "2.-1 1.2"},
      {{{true, 0, -1}, {true, 2, 4}, {true, 0, -1}, {false, 0, -1}}, "2.4 0.-1"},
      {{{true, 0, -1}, {true, 2, 4}, {false, 9, -1}, {false, 2, 5}}, "2.4 0.-1"},
      {{{true, 0, -1}, {false, 0, -1}, {true, 4, 1}, {true, 3, 1}}, "3.1 4.1"},
      {{{true, 5, -1}, {true, 4, -1}, {true, 3, -1}, {false, 5, -1}, {false, 4, -1}}, "3.-1"},
      {{{true, 0, -1}, {true, 2, -1}, {true, 1, -1}, {false, 2, -1}}, "1.-1 0.-1"},
      {{{true, 0, -1}, {true, 2, -1}, {true, 0, -1}, {false, 0, -1}, {false, 0, -1}, {true, 1, -1}}, "1.-1 2.-1"},
  };
  for (const Case& c : cases) {
    // A new cell for each case, so no case starts from the list of another.
    const Ident sel = id("x");
    for (const Step& s : c.steps) {
      if (s.add)
        add_field_to_selector(sel, Global<int32_t>{s.object, s.module}, symbols);
      else
        remove_field_from_selector(sel.id_info, s.object, s.module, symbols);
    }
    // Each case ends with at least one field listed, so the entry must still be a selector and not
    // the empty one.
    const auto* list = std::get_if<STE_Selector>(&entry(sel).ste_kind);
    ASSERT_NE(list, nullptr) << c.listed;
    std::string listed;
    for (size_t i = 0; i < list->selectors.size(); ++i)
      listed += (i == 0 ? "" : " ") + std::to_string(list->selectors[i].glob_object) + "." +
                std::to_string(list->selectors[i].glob_module);
    EXPECT_EQ(listed, c.listed);
  }
}

// The fields of many records share a selector name; they are entered and
// taken out again in the order they are declared, their numbers rising or
// falling.
TEST_F(Symbols, TheFieldsOfOneSelectorComeAndGoInTimeLinearInThem) {
  constexpr int32_t kFields = 20000;
  auto seconds_for = [&](int32_t n) {
    double seconds = 0;
    for (const bool falling : {false, true}) {
      const Ident sel = id("x");
      std::vector<Declaration> fields;
      // Every field has a cell of its own; what grows is the one list at sel. For n = 4 the
      // indices run 0, 1, 2, 3, or 3, 2, 1, 0 when falling.
      for (int32_t k = 0; k < n; ++k) fields.push_back(decl(id("x"), STE_Field{sel}, falling ? n - 1 - k : k));
      // std::clock counts processor time, so waiting for other processes weighs little, and
      // building the declarations stays outside the measured stretch.
      const std::clock_t started = std::clock();
      addGlobalDefinitionsToSymbolTable(fields, cs);
      const auto* list = std::get_if<STE_Selector>(&entry(sel).ste_kind);
      // The field entered last stands first: index n - 1 when rising, 0 when falling. The size
      // shows that all n were listed before they are taken out.
      EXPECT_TRUE(list != nullptr && list->selectors.size() == static_cast<size_t>(n) &&
                  list->selectors[0].glob_object == (falling ? 0 : n - 1));
      remove_declarations_from_symbol_table(1, fields, symbols);
      seconds += static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
      EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(sel).ste_kind));
    }
    return seconds;
  };
  double at_n = 1e9, at_4n = 1e9;
  // The better of two rounds is kept for each size, so one disturbed round does not decide the
  // outcome.
  for (int round = 0; round < 2; ++round) {
    at_n = std::min(at_n, seconds_for(kFields));
    at_4n = std::min(at_4n, seconds_for(4 * kFields));
  }
  EXPECT_EQ(written(), "");
  // Each field put in front of the list, and each searched for from the
  // newest, made this sixteen times slower at four times the fields.
  EXPECT_LT(at_4n, 8 * at_n + 0.1) << at_n << " s at " << kFields << ", " << at_4n << " s at four times as many";
}

TEST_F(Symbols, RemovingDropsAnEntryOfTheSameLevelUnderneath) {
  Ident a = id("a");
  addDefToSymbolTable(1, 0, a, STE_Type{}, symbols, error);
  addDefToSymbolTable(2, 0, a, STE_Type{}, symbols, error);
  addDefToSymbolTable(3, 0, a, STE_Type{}, symbols, error);
  // The top entry is at level 3. It goes, and as the one underneath has the level named in the
  // call, 2, it goes too, which leaves level 1.
  remove_declarations_from_symbol_table(2, {decl(a, STE_Type{}, 0)}, symbols);
  EXPECT_EQ(entry(a).ste_def_level, 1);
  remove_symbol_entry(a.id_info, symbols);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(a).ste_kind));
  // On a cell that is already empty the same call finds nothing to remove and leaves the empty
  // entry in place.
  remove_declarations_from_symbol_table(2, {decl(a, STE_Type{}, 0)}, symbols);
  EXPECT_TRUE(std::holds_alternative<STE_Empty>(entry(a).ste_kind));
}

TEST_F(Symbols, Kinds) {
  struct Case {
    STE_Kind a, b;
    bool equal;
  };
  // The relation is not transitive: STE_FunctionOrMacro equals both STE_OvdFunction and
  // STE_OvdMacroOrLocalMacroFunction, which differ from each other. The imported pair is equal
  // despite different kinds and modules inside, and the two fields despite different selectors, so
  // a caller that cares must compare the contents itself.
  const Case cases[] = {
      {STE_Type{}, STE_Type{}, true},
      {STE_Field{id("x")}, STE_Field{id("y")}, true},
      {STE_FunctionOrMacro{}, STE_OvdFunction{}, true},
      {STE_OvdMacroOrLocalMacroFunction{}, STE_FunctionOrMacro{}, true},
      {STE_OvdFunction{}, STE_OvdMacroOrLocalMacroFunction{}, false},
      {STE_Type{}, STE_Class{}, false},
      {imported(STE_Type{}, 1), imported(STE_Class{}, 2), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal_ste_kind(c.a, c.b), c.equal) << constructorName(c.a) << " " << constructorName(c.b);
    // Swapping the sides must not change the answer.
    EXPECT_EQ(equal_ste_kind(c.b, c.a), c.equal);
  }
  // Kinds without a number give -1. An imported type gives -1 too, not the 0 of the type inside
  // it, and two function kinds share 9, so a number cannot be turned back into a kind.
  const std::pair<STE_Kind, int32_t> numbers[] = {
      {STE_Type{}, 0},        {STE_Constructor{}, 1},    {STE_Field{id("x")}, 2},
      {STE_Class{}, 3},       {STE_Member{}, 4},         {STE_Generic{}, 5},
      {STE_GenericCase{}, 6}, {STE_Instance{id("C")}, 7}, {STE_OvdFunction{}, 8},
      {STE_FunctionOrMacro{}, 9}, {STE_OvdMacroOrLocalMacroFunction{}, 9}, {STE_Variable{}, -1},
      {STE_Empty{}, -1},      {imported(STE_Type{}, 0), -1},
  };
  for (const auto& [k, n] : numbers) EXPECT_EQ(toInt(k), n) << constructorName(k);
}

TEST_F(Symbols, IndexOfKind) {
  using R = std::pair<int32_t, int32_t>;
  // The arguments are the kind wanted, the kind found, its index and level, and the current
  // module. An import answers with the module it came from, 4, and not with the 9 passed in.
  EXPECT_EQ(ste_index_of_kind(STE_Type{}, imported(STE_Type{}, 4), 2, 0, 9), (R{2, 4}));
  // Not found is index -1 together with the module passed in, so a caller has to test the index.
  EXPECT_EQ(ste_index_of_kind(STE_Type{}, imported(STE_Class{}, 4), 2, 0, 9), (R{-1, 9}));
  EXPECT_EQ(ste_index_of_kind(STE_Type{}, STE_Type{}, 3, 1, 9), (R{3, 9}));
  // The kinds need not be the same, only equal in the sense of equal_ste_kind: a function or macro
  // satisfies a search for STE_OvdFunction.
  EXPECT_EQ(ste_index_of_kind(STE_OvdFunction{}, STE_FunctionOrMacro{}, 3, 1, 9), (R{3, 9}));
  // A local function at level 2 is not found.
  EXPECT_EQ(ste_index_of_kind(STE_FunctionOrMacro{}, STE_FunctionOrMacro{}, 3, 2, 9), (R{-1, 9}));
}

TEST_F(Symbols, ImportForms) {
  Ident t = id("T"), f = id("f");
  // The kind is wrapped together with module 7, while the index stays the one it had in its own
  // module.
  Declaration type = local_declaration_for_import(7, decl(t, STE_Type{}, 4));
  const auto* k = std::get_if<STE_Imported>(&type.decl_kind);
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(std::holds_alternative<STE_Type>(*k->kind));
  EXPECT_EQ(k->module, 7);
  EXPECT_EQ(type.decl_index, 4);
  // A function or macro keeps its kind unwrapped, so the declaration's kind says nothing of module
  // 7.
  Declaration fun = local_declaration_for_import(7, decl(f, STE_FunctionOrMacro{}, 2));
  EXPECT_TRUE(std::holds_alternative<STE_FunctionOrMacro>(fun.decl_kind));
  // type is already in import form, and converting it a second time ends the process.
  test::ChildResult r = test::runInChild([&] { local_declaration_for_import(1, type); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "local_declaration_for_import");
}

TEST_F(Symbols, FreeVariables) {
  VarHeap vars;
  // All variables are named v, so only their cells and levels tell them apart.
  auto fv = [&](int32_t level) { return FreeVar{level, id("v"), vars.newPtr(VarInfo{}), 0}; };
  // The list is ordered by falling level, and newFreeVariable keeps it so.
  std::vector<FreeVar> list{fv(5), fv(3), fv(2)};
  FreeVar three = fv(3);
  // The new variable goes behind the one of equal level: levels 5, 3, 2 become 5, 3, 3, 2, with
  // three at index 2. An equal level does not make it a known variable, since its cell is new.
  EXPECT_TRUE(newFreeVariable(three, list));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[2].fv_info_ptr.sameCell(three.fv_info_ptr));
  // Now its cell is in the list, so the answer is false and nothing is added.
  EXPECT_FALSE(newFreeVariable(three, list));
  EXPECT_EQ(list.size(), 4u);
  FreeVar nine = fv(9);
  // Level 9 is higher than all others, so the variable goes to the front.
  EXPECT_TRUE(newFreeVariable(nine, list));
  EXPECT_TRUE(list[0].fv_info_ptr.sameCell(nine.fv_info_ptr));
  std::vector<FreeVar> empty;
  EXPECT_TRUE(newFreeVariable(three, empty));
  EXPECT_EQ(empty.size(), 1u);
}

TEST_F(Symbols, BelongingSymbols) {
  std::vector<OvdModule> modules(2);
  CommonDefs& c = modules[1].ovd_common;
  // The index of an imported type below picks one of these four: two constructors, one field, a
  // synonym, and an algebraic type without constructors.
  c.com_type_defs.resize(4);
  c.com_type_defs[0].td_rhs = AlgType{{DefinedSymbol{id("A"), 0, 0}, DefinedSymbol{id("B"), 1, 1}}};
  c.com_type_defs[1].td_rhs = RecordType{{}, {FieldSymbol{id("x"), {}, 0}}, false};
  c.com_type_defs[2].td_rhs = SynType{};
  c.com_type_defs[3].td_rhs = AlgType{};
  c.com_class_defs.resize(1);
  c.com_class_defs[0].class_members = {DefinedSymbol{id("m"), 1, 0}};
  struct Case {
    Declaration d;
    int32_t count;
    // The position of the expected alternative in the variant: 0 for constructors, 1 for fields, 2
    // for class members, 3 when nothing belongs to the declaration.
    size_t kind;
  };
  // A count of 0 does not settle the alternative: E is algebraic without constructors and keeps
  // alternative 0, while the synonym S gives alternative 3.
  const Case cases[] = {
      {decl(id("T"), imported(STE_Type{}, 1), 0), 2, 0},
      {decl(id("R"), imported(STE_Type{}, 1), 1), 1, 1},
      {decl(id("S"), imported(STE_Type{}, 1), 2), 0, 3},
      {decl(id("E"), imported(STE_Type{}, 1), 3), 0, 0},
      {decl(id("C"), imported(STE_Class{}, 1), 0), 1, 2},
      // Not imported: nothing belongs to it, even a type.
      {decl(id("T"), STE_Type{}, 0), 0, 3},
      {decl(id("f"), imported(STE_OvdFunction{}, 1), 0), 0, 3},
  };
  for (const Case& k : cases) {
    BelongingSymbols b = belonging_symbols_of_declaration(k.d, modules);
    EXPECT_EQ(b.index(), k.kind) << k.d.decl_ident.id_name.view();
    EXPECT_EQ(count_belonging_symbols(b), k.count) << k.d.decl_ident.id_name.view();
  }
}

TEST_F(Symbols, ImportIdentHasNoCell) {
  Ident i = import_ident(arena);
  EXPECT_EQ(i.id_name.view(), "import");
  // Its cell pointer is nil, so it can give a context its name but has no symbol-table entry to
  // read.
  EXPECT_TRUE(isNilPtr(i.id_info));
}

TEST_F(Symbols, FetchedAwayTwiceStops) {
  std::vector<ExplImpInfo> infos(1);
  infos[0] = ExplImpInfoValue{{id("f"), ikh_new<DeclarationInfo>()}};
  // Fetching takes the value out and leaves a marker in its slot, so a value has to be put back
  // before the slot can be fetched again.
  ExplImpInfoValue v = fetch_expl_imp_info(infos, 0);
  EXPECT_EQ(v.ei_symbol.id_name.view(), "f");
  EXPECT_TRUE(std::holds_alternative<TemporarilyFetchedAway>(infos[0]));
  // The slot still holds the marker, so this second fetch ends the process rather than handing out
  // a value.
  test::ChildResult r = test::runInChild([&] { fetch_expl_imp_info(infos, 0); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "checksupport, fetch_expl_imp_info: element fetched away twice");
}

}  // namespace
}  // namespace ovc
