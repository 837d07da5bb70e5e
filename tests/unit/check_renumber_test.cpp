// The renumbering of an implementation module in the order of its
// definition module: the index rows, the definitions and declarations at
// their new places, the function references of instances and generic
// cases, and the macro declarations the definition module shares.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_definitions.h"
#include "child_process.h"

namespace ovc {
namespace {

using Row = std::vector<int32_t>;

// Each conversion lists, in the definition module's order, the index its definition has in the
// implementation module; the row is the reverse map, from old index to new. In the first case {3,
// 0} sends 3 to 0 and 0 to 1. Places 2 and 3 stay free for the two dictionary constructors, and
// the undeclared 1, 2 and 4 follow in their old order as 4, 5 and 6.
TEST(IndexRows, DeclaredDefinitionsFirstThenTheDictionariesThenTheRest) {
  // The three numbers differ so that a row shows which one was used: type rows skip one place,
  // constructor rows two and field rows three. With the field conversion {1}, field 1 becomes 0,
  // places 1 to 3 stay free and field 0 becomes 4.
  const DictionaryInfo two_conses{1, 2, 3};
  struct Case {
    const char* what;
    int32_t kind;
    int32_t count;
    Row conversion;
    DictionaryInfo dictionaries;
    Row row;
  } cases[] = {
      {"two dictionary constructors", cConstructors, 5, {3, 0}, two_conses, {1, 4, 5, 0, 6}},
      {"nothing declared, no dictionaries", cFunTypes, 3, {}, {}, {0, 1, 2}},
      {"nothing declared, one dictionary type", cTypeDefs, 2, {}, two_conses, {1, 2}},
      {"fields leave room for their dictionaries", cSelectors, 2, {1}, two_conses, {4, 0}},
      {"classes leave no room", cClasses, 3, {2}, two_conses, {1, 2, 0}},
      {"no definitions", cMembers, 0, {}, two_conses, {}},
      {"the declared order reverses the module's", cFunTypes, 3, {2, 1, 0}, {}, {2, 1, 0}},
  };
  // The label is streamed into the failure message because the loop compares every case at the
  // same source line.
  for (const Case& c : cases)
    EXPECT_EQ(build_index_row(c.kind, c.count, c.conversion, c.dictionaries), c.row) << c.what;
}

// Main modules have no order to follow and get no table. For the others a row is built per kind
// from the size, the conversion and the dictionary counts. Here type 1 goes to 0, place 1 is kept
// for the dictionary type and type 0 goes to 2, which gives {2, 0}.
TEST(IndexRows, TheTableOfAModuleWithADefinitionModule) {
  std::array<int32_t, kNrOfDefinitionKinds> sizes{};
  sizes[cTypeDefs] = 2;
  sizes[cFunTypes] = 99;  // not used: the function array counts
  ConversionTable conversions(kNrOfDefinitionKinds);
  conversions[cTypeDefs] = {1};
  conversions[cFunTypes] = {2};
  OvdModule own;
  own.ovd_dictionary_info = DictionaryInfo{1, 0, 0};
  // The same arguments with MK_Main give no table, so it is the module kind that decides and not
  // an absent conversion.
  EXPECT_FALSE(build_ovi_to_ovd_index_table(MK_Main, sizes, Yes(conversions), own, 3).has_value());
  const Optional<IndexTable> table = build_ovi_to_ovd_index_table(MK_Module, sizes, Yes(conversions), own, 3);
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->size(), 9u);
  EXPECT_EQ((*table)[cTypeDefs], (Row{2, 0}));
  EXPECT_EQ((*table)[cFunTypes], (Row{1, 2, 0}));
  // A kind with size 0 and an empty conversion still has its row, an empty one, so the table can
  // be indexed by kind without a check for a missing entry.
  EXPECT_EQ((*table)[cGenerics], Row{});

  // The function row made anew from a completed row over four functions.
  const Optional<IndexTable> recomputed =
      recompute_ovi_to_ovd_index_table_for_functions(table, Yes(Row{3, 0}), 4);
  // The completed row {3, 0} puts function 3 at 0 and function 0 at 1, then 1 and 2 follow as 2
  // and 3. The rows of the other kinds are carried over as they were, and without a table to start
  // from there is no result.
  EXPECT_EQ((*recomputed)[cFunTypes], (Row{1, 2, 3, 0}));
  EXPECT_EQ((*recomputed)[cTypeDefs], (Row{2, 0}));
  EXPECT_FALSE(recompute_ovi_to_ovd_index_table_for_functions(No, No, 4).has_value());
}

// The number of placeholders is the length of the specials range, 13 - 10 = 3, and they are
// appended after the existing functions: 2 + 3 = 5. The start of the range, 10, has no influence
// here. A main module and an empty range leave the array at its size.
TEST(IndexRows, PlaceholdersForTheSpecialisedFunctions) {
  OvdModule own;
  own.ovd_specials = IndexRange{10, 13};
  std::vector<FunDef> functions(2);
  EXPECT_EQ(reserve_functions_for_specials(MK_Main, own, functions).size(), 2u);
  const std::vector<FunDef> reserved = reserve_functions_for_specials(MK_Module, own, functions);
  ASSERT_EQ(reserved.size(), 5u);
  // The arity and group index of -1, the absent body and the unknown kind mark a place that still
  // has to be filled.
  EXPECT_EQ(reserved[4].fun_arity, -1);
  EXPECT_TRUE(std::holds_alternative<NoBody>(reserved[4].fun_body));
  EXPECT_TRUE(std::holds_alternative<FK_Unknown>(reserved[4].fun_kind));
  EXPECT_EQ(reserved[4].fun_info.fi_group_index, -1);
  own.ovd_specials = IndexRange{10, 10};
  EXPECT_EQ(reserve_functions_for_specials(MK_Module, own, functions).size(), 2u);
}

// Both bounds of a range are inclusive, so a lower bound above the upper one, such as 2 to 1 or 4
// to 3, is the empty range and changes nothing.
TEST(IndexRows, TheIntArrayOperations) {
  Row row(5, -1);
  copy_int_array_range({7, 8, 9}, row, 0, 2);
  EXPECT_EQ(row, (Row{7, 8, 9, -1, -1}));
  copy_int_array_range({7, 8, 9}, row, 2, 1);
  // The value written is the base plus the position and not a count from the start of the range:
  // positions 3 and 4 with base 10 become 13 and 14.
  fill_consecutive_indices(row, 10, 3, 4);
  EXPECT_EQ(row, (Row{7, 8, 9, 13, 14}));
  fill_consecutive_indices(row, 10, 4, 3);
  EXPECT_EQ(row, (Row{7, 8, 9, 13, 14}));
  // The index of a symbol in the first list is the position written, and the index of its partner
  // in the second list is the value: row[1] = 20 and row[3] = 30.
  pair_member_indices({{{}, 0, 1}, {{}, 0, 3}}, {{{}, 0, 20}, {{}, 0, 30}}, 0, row);
  EXPECT_EQ(row, (Row{7, 20, 9, 30, 14}));
  // The third argument is the first pair handled. Starting at 1 skips the pair (0, 40), so row[0]
  // stays 7 and just row[2] becomes 50.
  pair_member_indices({{{}, 0, 0}, {{}, 0, 2}}, {{{}, 0, 40}, {{}, 0, 50}}, 1, row);
  EXPECT_EQ(row, (Row{7, 20, 50, 30, 14}));

  // An entry of -1 means no index and must survive the shift; adding 5 to it would turn it into
  // the valid-looking index 4.
  EXPECT_EQ(shift_index_row(5, Yes(Row{0, -1, 3})), Yes(Row{5, -1, 8}));
  EXPECT_EQ(shift_index_row(0, Yes(Row{2, -1})), Yes(Row{2, -1}));
  EXPECT_FALSE(shift_index_row(5, No).has_value());
}

// A module whose definition module declares its definitions in another
// order than it defines them: what the later phases see.
class Renumbering : public ::testing::Test {
 protected:
  Ident id(const std::string& name) { return arena.ident(name); }
  Declaration declaration(const std::string& name, STE_Kind kind, int32_t index) {
    return Declaration{{id(name), NoPos{}, std::move(kind), index}};
  }
  ConsDef cons(const std::string& name) {
    ConsDef c;
    c.cons_symb = id(name);
    return c;
  }
  FunDef fun(const std::string& name) {
    FunDef f;
    f.fun_symb = id(name);
    return f;
  }
  static std::vector<std::string> names(const std::vector<FunDef>& fs) {
    std::vector<std::string> out;
    for (const FunDef& f : fs) out.push_back(f.fun_symb.id_name.str());
    return out;
  }

  Arena arena;
};

// The table sends types to {1, 0, 3}, constructors to {2, 1, 0}, fields to {2, 0}, members to {1,
// 0} and functions to {1, 2, 0}. The one call then has to apply these rows twice over: to move the
// definitions themselves, and to rewrite the indexes that definitions and declarations hold of
// each other.
TEST_F(Renumbering, TheDefinitionsTakeTheDefinitionModulesOrder) {
  // The implementation module defines: type T = A | B (constructors 0, 1),
  // record R = {x, y} (constructor 2, fields 0, 1), class C with members
  // m, n (0, 1), functions f, g, h. The definition module declares R, T;
  // the constructors C_R, B, A; the field y; member n; functions h, f; and
  // made one dictionary type with one constructor and one field.
  CommonDefs common;
  CheckedTypeDef t, r;
  t.td_name = id("T");
  t.td_rhs = AlgType{{DefinedSymbol{id("A"), 0, 0}, DefinedSymbol{id("B"), 0, 1}}};
  r.td_name = id("R");
  r.td_rhs = RecordType{DefinedSymbol{id("R"), 2, 2}, {FieldSymbol{id("x"), {}, 0}, FieldSymbol{id("y"), {}, 1}}};
  CheckedTypeDef s;
  s.td_name = id("S");
  // S is declared nowhere in the definition module, so it has to land behind the dictionary place,
  // at 3 instead of 2.
  s.td_rhs = UnknownType{};
  common.com_type_defs = {t, r, s};
  common.com_cons_defs = {cons("A"), cons("B"), cons("C_R")};
  SelectorDef x, y;
  x.sd_symb = id("x");
  y.sd_symb = id("y");
  common.com_selector_defs = {x, y};
  ClassDef c;
  c.class_name = id("C");
  c.class_members = {DefinedSymbol{id("m"), 1, 0}, DefinedSymbol{id("n"), 1, 1}};
  common.com_class_defs = {c};
  MemberDef m, n;
  m.me_symb = id("m");
  n.me_symb = id("n");
  common.com_member_defs = {m, n};
  std::vector<FunDef> functions = {fun("f"), fun("g"), fun("h")};

  ConversionTable conversions(kNrOfDefinitionKinds);
  conversions[cTypeDefs] = {1, 0};
  conversions[cConstructors] = {2, 1, 0};
  conversions[cSelectors] = {1};
  conversions[cMembers] = {1};
  conversions[cFunTypes] = {2, 0};
  std::array<int32_t, kNrOfDefinitionKinds> sizes{};
  sizes[cTypeDefs] = 3;
  sizes[cConstructors] = 3;
  sizes[cSelectors] = 2;
  sizes[cClasses] = 1;
  sizes[cMembers] = 2;
  OvdModule own;
  own.ovd_dictionary_info = DictionaryInfo{1, 1, 1};
  // The number of functions, 3, is passed on its own, which is why no size is set for cFunTypes
  // above.
  const Optional<IndexTable> table = build_ovi_to_ovd_index_table(MK_Module, sizes, Yes(conversions), own, 3);

  std::vector<Declaration> declarations = {
      declaration("T", STE_Type{}, 0),        declaration("R", STE_Type{}, 1),
      declaration("S", STE_Type{}, 2),        declaration("B", STE_Constructor{}, 1),
      declaration("x", STE_Field{}, 0),       declaration("C", STE_Class{}, 0),
      declaration("m", STE_Member{}, 0),      declaration("g", STE_FunctionOrMacro{}, 1),
      declaration("h", STE_FunctionOrMacro{}, 2), declaration("v", STE_Variable{}, 7)};
  reorder_ovi_definitions_by_index_table(table, own, declarations, common, functions, arena);

  // The declared definitions at the definition module's indexes, a
  // dictionary place, then the others.
  ASSERT_EQ(common.com_type_defs.size(), 4u);
  EXPECT_EQ(common.com_type_defs[0].td_name.id_name.view(), "R");
  EXPECT_EQ(common.com_type_defs[1].td_name.id_name.view(), "T");
  EXPECT_EQ(common.com_type_defs[2].td_name.id_name.view(), "");
  EXPECT_TRUE(std::holds_alternative<UnknownType>(common.com_type_defs[2].td_rhs));
  EXPECT_EQ(common.com_type_defs[3].td_name.id_name.view(), "S");
  ASSERT_EQ(common.com_cons_defs.size(), 4u);
  const char* conses[] = {"C_R", "B", "A", ""};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(common.com_cons_defs[i].cons_symb.id_name.view(), conses[i]) << i;
  // The place kept for the dictionary constructor holds a blank definition: an empty name and the
  // index -1.
  EXPECT_EQ(common.com_cons_defs[3].cons_index, -1);
  ASSERT_EQ(common.com_selector_defs.size(), 3u);
  EXPECT_EQ(common.com_selector_defs[0].sd_symb.id_name.view(), "y");
  EXPECT_EQ(common.com_selector_defs[1].sd_symb.id_name.view(), "");
  EXPECT_EQ(common.com_selector_defs[2].sd_symb.id_name.view(), "x");
  EXPECT_EQ(common.com_member_defs[0].me_symb.id_name.view(), "n");
  EXPECT_EQ(names(functions), (std::vector<std::string>{"h", "f", "g"}));

  // The references among them follow: constructors of T keep their order,
  // the record's constructor and fields, the class's members.
  const auto& alg = std::get<AlgType>(common.com_type_defs[1].td_rhs);
  // The list order in T is still A, B while the indexes are now 2 and 1. Code that walks the
  // constructors must go through ds_index and may not take them to be adjacent or ascending.
  EXPECT_EQ(alg.constructors[0].ds_index, 2);
  EXPECT_EQ(alg.constructors[1].ds_index, 1);
  const auto& record = std::get<RecordType>(common.com_type_defs[0].td_rhs);
  EXPECT_EQ(record.rt_constructor.ds_index, 0);
  EXPECT_EQ(record.rt_fields[0].fs_name.id_name.view(), "x");
  EXPECT_EQ(record.rt_fields[0].fs_index, 2);
  EXPECT_EQ(record.rt_fields[1].fs_index, 0);
  EXPECT_EQ(common.com_class_defs[0].class_members[0].ds_index, 1);
  EXPECT_EQ(common.com_class_defs[0].class_members[1].ds_index, 0);
  EXPECT_EQ(common.com_class_defs[0].class_members[0].ds_ident.id_name.view(), "m");

  // Each declaration names the new index of its kind; other kinds keep
  // theirs.
  const int32_t indexes[] = {1, 0, 3, 1, 2, 0, 1, 2, 0, 7};
  for (size_t i = 0; i < declarations.size(); ++i)
    EXPECT_EQ(declarations[i].decl_index, indexes[i]) << declarations[i].decl_ident.id_name.view();

  // A program module keeps everything.
  std::vector<FunDef> kept = {fun("f"), fun("g")};
  std::vector<Declaration> kept_declarations = {declaration("g", STE_FunctionOrMacro{}, 1)};
  CommonDefs kept_common;
  // Without a table nothing may move, even though the same definition module record, with its
  // dictionary counts, is passed along.
  reorder_ovi_definitions_by_index_table(No, own, kept_declarations, kept_common, kept, arena);
  EXPECT_EQ(names(kept), (std::vector<std::string>{"f", "g"}));
  EXPECT_EQ(kept_declarations[0].decl_index, 1);
}

// The function row {2, 0, 1} is applied to the stored function indexes: eq goes from 0 to 2 and ne
// from 2 to 1, while names and arities stay. Applying a row a second time would renumber again, so
// it must be done once per instance.
TEST_F(Renumbering, InstanceMembersAndGenericCasesFollowTheirFunctions) {
  IndexTable table(9);
  table[cFunTypes] = {2, 0, 1};
  std::vector<ClassInstance> instances(2);
  instances[0].ins_members = {DefinedSymbol{id("eq"), 2, 0}, DefinedSymbol{id("ne"), 2, 2}};
  renumber_instance_member_functions(Yes(table), instances);
  EXPECT_EQ(instances[0].ins_members[0].ds_index, 2);
  EXPECT_EQ(instances[0].ins_members[1].ds_index, 1);
  EXPECT_EQ(instances[0].ins_members[1].ds_arity, 2);
  EXPECT_TRUE(instances[1].ins_members.empty());
  renumber_instance_member_functions(No, instances);
  EXPECT_EQ(instances[0].ins_members[0].ds_index, 2);

  std::vector<GenericCaseDef> cases(1);
  cases[0].gc_body = GCB_FunIndex{1};
  renumber_generic_case_functions(Yes(table), cases);
  EXPECT_EQ(std::get<GCB_FunIndex>(cases[0].gc_body).index, 0);
  cases[0].gc_body = GCB_None{};
  // Without a table the cases are not looked at, so a case with no function index passes. With a
  // table the same case ends the run, which is why that call is made in a child process.
  renumber_generic_case_functions(No, cases);
  const test::ChildResult r = test::runInChild([&] { renumber_generic_case_functions(Yes(table), cases); });
  EXPECT_EQ(r.err, "Run time error, rule 'renumber_generic_case_functions' in module 'check' does not match\n");
}

TEST_F(Renumbering, MacrosTheDefinitionModuleDeclaresAreItsMacros) {
  // The implementation module's macros are functions 4..6; its definition
  // module's macros 10.. are, in order, functions 6 and 4.
  OvdModule own;
  own.ovd_macros = IndexRange{10, 12};
  ConversionTable conversions(kNrOfDefinitionKinds);
  conversions[cMacros] = {6, 4};
  own.ovd_conversions = Yes(conversions);
  // The map is indexed by function number minus 4 and holds positions in the conversion: function
  // 4 is at position 1, 5 is absent and 6 is at position 0. The 9 lies outside 4..6 and is
  // ignored.
  EXPECT_EQ(inverse_macro_index_map({6, 4, 9}, 4, 7), (Row{1, -1, 0}));
  const std::vector<Declaration> original = {
      declaration("f", STE_FunctionOrMacro{}, 1), declaration("m4", STE_FunctionOrMacro{}, 4),
      declaration("m5", STE_FunctionOrMacro{}, 5), declaration("m6", STE_FunctionOrMacro{}, 6),
      declaration("T", STE_Type{}, 4)};
  std::vector<Declaration> ds = original;
  // A redirected index is the start of the definition module's macro range plus the position in
  // the conversion: m4 becomes 10 + 1 = 11 and m6 becomes 10 + 0 = 10. T also has index 4 but
  // keeps it, because its kind is not a function or macro.
  redirect_ovd_macro_declarations(MK_Module, IndexRange{4, 7}, own, ds);
  const struct {
    bool redirected;
    int32_t index;
  } expected[] = {{false, 1}, {true, 11}, {false, 5}, {true, 10}, {false, 4}};
  for (size_t i = 0; i < ds.size(); ++i) {
    EXPECT_EQ(std::holds_alternative<STE_OvdMacroOrLocalMacroFunction>(ds[i].decl_kind), expected[i].redirected)
        << i;
    EXPECT_EQ(ds[i].decl_index, expected[i].index) << i;
  }
  // A program module, and a module not combined yet, keep them.
  for (ModuleKind kind : {MK_Main, MK_Module}) {
    // The main module comes first in the loop and still sees the conversions, so there the kind
    // alone stops the redirection. They are removed for the second round, where the kind would
    // allow it.
    if (kind == MK_Module) own.ovd_conversions = No;
    std::vector<Declaration> kept = original;
    redirect_ovd_macro_declarations(kind, IndexRange{4, 7}, own, kept);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].decl_index, original[i].decl_index) << i;
  }
}

}  // namespace
}  // namespace ovc
