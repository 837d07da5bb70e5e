// The type-level definitions of a module: lookups by global reference, the
// choice of what to check, the class, member and instance passes, the
// generic variables of generic definitions, and the sequence with its gate
// in front of the dictionaries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_definitions.h"
#include "child_process.h"
#include "core/predef.h"

namespace ovc {
namespace {

// Each test runs on a fresh fixture with its own symbol table, arena, heaps and a message log held
// in memory. cs works on the fixture's own symbols and error, so what a pass reports through cs
// can be read back from error, by written() and by the positions left in ea_positions.
class TypeLevel : public ::testing::Test {
 protected:
  void SetUp() override { init_identifiers(idents, symbols); }

  PredefinedIdents idents;
  SymbolTable symbols;
  Arena arena;
  PredefinedSymbols predefined{};
  ErrorAdmin error{File::memory(), {}, true};
  // Members are initialised in the order they are declared, so symbols, predefined and error must
  // stay above cs, which is built from them.
  CheckState cs{symbols, predefined, error, {}};
  Heaps heaps;

  // Two calls with the same name give two identifiers with separate symbol-table cells. A test
  // that defines a name and looks it up again must therefore hold on to one Ident.
  Ident id(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  Position pos(int32_t line) { return LinePos{arena.name("m.ovi"), line}; }
  std::string written() const { return error.ea_file.contents(); }
  // Lays a new entry over the one the cell holds and keeps the old one as its previous entry.
  // Level 1 is the level of a module's own definitions, 0 that of imports.
  void define(const Ident& i, STE_Kind k, int32_t index, int32_t level = 1) {
    symbols.writePtr(i.id_info,
                     SymbolTableEntry{std::move(k), index, level, PreviousEntry(symbols.readPtr(i.id_info))});
  }
  static STE_Imported imported(STE_Kind k, int32_t module) {
    return STE_Imported{Shared<STE_Kind>(std::move(k)), module};
  }
  // Each call makes a new cell, and the tests tell variables apart by that cell, with sameCell,
  // and not by name.
  TypeVar var(const std::string& name) {
    return TypeVar{arena.ident(name), heaps.hp_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  const Type* tv(const TypeVar& v) { return arena.make<Type>(TV{v}); }
  const Type* Int() { return arena.make<Type>(TB{BT_Int{}}); }

  // The class name is a new identifier each time, so its cell is empty until a test defines it.
  // Where instances use another identifier of the same spelling, it is that one which needs the
  // entry.
  ClassDef klass(const std::string& name, int32_t arity, std::vector<DefinedSymbol> members = {}) {
    ClassDef c;
    c.class_name = id(name);
    c.class_arity = arity;
    c.class_members = std::move(members);
    c.class_pos = pos(2);
    return c;
  }
  // Index and module start at -1, as for a class not looked up yet. The instance has as many Int
  // types as its arity claims: instance(c, 2, 11) carries two.
  ClassInstance instance(const Ident& class_name, int32_t types, int32_t line) {
    ClassInstance ci;
    ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{class_name, types, -1}, -1};
    ci.ins_ident = class_name;
    for (int32_t i = 0; i < types; ++i) ci.ins_type.it_types.push_back(Int());
    ci.ins_pos = pos(line);
    return ci;
  }
  // The arity follows from the types given, so context(cls, {tv(a), tv(b)}) names a class of arity
  // 2.
  TypeContext context(const Ident& class_name, std::vector<const Type*> types) {
    TCClass c;
    c.glob_object = DefinedSymbol{class_name, static_cast<int32_t>(types.size()), 0};
    c.glob_module = 3;
    return TypeContext{TypeContextClass(c), std::move(types), VarInfoPtr()};
  }
};

// ---------------------------------------------------------------------------
// Lookups and the choice of what to check

TEST_F(TypeLevel, LookupsTakeTheCurrentModulesOwnArray) {
  std::vector<OvdModule> modules(3);
  modules[2].ovd_common.com_class_defs = {klass("Ovd", 1)};
  modules[1].ovd_common.com_class_defs = {klass("Other0", 1), klass("Other1", 2)};
  // Entry 0 is left unnamed, so finding T shows that index 1 was used.
  modules[1].ovd_common.com_type_defs.resize(2);
  modules[1].ovd_common.com_type_defs[1].td_name = id("T");
  modules[1].ovd_common.com_generic_defs.resize(1);
  modules[1].ovd_common.com_generic_defs[0].gen_ident = id("g");
  const std::vector<ClassDef> own{klass("Own", 3)};
  // Module 2 is the current one: its own array, though the array of
  // definition modules has an entry for it too.
  EXPECT_EQ(get_class_def(DefinedSymbol{{}, 0, 0}, 2, 2, own, modules).class_name.id_name.view(), "Own");
  // With 2 as the current module, a reference to module 1 goes to that module's array, where index
  // 1 is the second class.
  EXPECT_EQ(get_class_def(DefinedSymbol{{}, 0, 1}, 1, 2, own, modules).class_name.id_name.view(), "Other1");
  EXPECT_EQ(get_type_def(1, 1, 2, {}, modules).td_name.id_name.view(), "T");
  EXPECT_EQ(get_generic_def(0, 1, 2, {}, modules).gen_ident.id_name.view(), "g");
  // own has one class, so index 1 lies past its end. The lookup ends the process with status 255,
  // which is why it runs in a child.
  test::ChildResult r = test::runInChild([&] { get_class_def(DefinedSymbol{{}, 0, 1}, 2, 2, own, modules); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Run Time Error: index out of range\n");
}

TEST_F(TypeLevel, CopiedDefinitionsOfCachedModulesAreNotCheckedAgain) {
  CopiedDefinitions copied;
  // A flag's position is the index of the definition: class 0 was not copied, class 1 was.
  copied.copied_class_defs = {false, true};
  copied.copied_generic_defs = {true};
  // The 3 is a bound on module indices: modules below it came from the cache, module 3 is read
  // now.
  const Optional<CopiedDefinitionsInfo> info = Yes(CopiedDefinitionsInfo{&copied, 3});
  struct Case {
    int32_t module;
    int32_t index;
    bool checked;
  } cases[] = {
      {2, 1, false},  // from the cache, copied
      {2, 0, true},   // from the cache, not copied
      {3, 1, true},   // copied, but from a module read now
      {2, 5, true},   // past the end of the flags
  };
  for (const Case& c : cases) {
    // A check is skipped only when there is information, the module lies below the bound, and the
    // flag exists and is set. Thus module 2 with index 1 is skipped, while index 5 is not, as
    // there are just two flags.
    EXPECT_EQ(class_must_be_checked(info, c.module, c.index), c.checked) << c.module << " " << c.index;
    MemberDef m;
    // The answer for a member rests on the class it refers to, so me_class must be filled in
    // before the question is put.
    m.me_class = Global<int32_t>{c.index, c.module};
    EXPECT_EQ(member_must_be_checked(info, m), c.checked) << c.module << " " << c.index;
    EXPECT_TRUE(class_must_be_checked(No, c.module, c.index));
    EXPECT_TRUE(member_must_be_checked(No, m));
  }
  // One generic flag is given, so index 0 is skipped and index 1, past the end, is checked.
  EXPECT_FALSE(generic_def_must_be_checked(info, 0, 0));
  EXPECT_TRUE(generic_def_must_be_checked(info, 0, 1));
  EXPECT_TRUE(generic_def_must_be_checked(No, 0, 0));
}

TEST_F(TypeLevel, MembersAreToldTheirClass) {
  std::vector<MemberDef> members(4);
  // No call below passes -1, so a member that still has it was not touched.
  for (MemberDef& m : members) m.me_class = Global<int32_t>{-1, -1};
  const std::vector<DefinedSymbol> class_members{DefinedSymbol{{}, 1, 3}, DefinedSymbol{{}, 1, 1}};
  // The first argument is the position in class_members where the walk starts. From 1 it meets the
  // symbol with index 1 and sets members[1]; the symbol before it, with index 3, is passed over.
  set_member_classes(1, class_members, Global<int32_t>{7, 2}, members);
  EXPECT_EQ(members[1].me_class.glob_object, 7);
  EXPECT_EQ(members[1].me_class.glob_module, 2);
  EXPECT_EQ(members[3].me_class.glob_object, -1);
  // Starting at 0 covers the whole list, so members[3] is reached as well.
  set_member_classes(0, class_members, Global<int32_t>{8, 2}, members);
  EXPECT_EQ(members[3].me_class.glob_object, 8);
  // An empty list changes nothing, so the 8 written before stays.
  set_member_classes(0, {}, Global<int32_t>{9, 2}, members);
  EXPECT_EQ(members[3].me_class.glob_object, 8);
}

TEST_F(TypeLevel, TypeVariablesOfTypes) {
  const TypeVar a = var("a"), b = var("b");
  // Types that are not variables are skipped; the variables keep their order and their cells.
  const std::vector<TypeVar> vars = type_vars_of_types({tv(a), Int(), tv(b)});
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_TRUE(vars[0].tv_info_ptr.sameCell(a.tv_info_ptr));
  EXPECT_TRUE(vars[1].tv_info_ptr.sameCell(b.tv_info_ptr));
  EXPECT_TRUE(type_vars_of_types({Int()}).empty());
}

TEST_F(TypeLevel, InstanceMembersAreCountedByTheirClass) {
  std::vector<OvdModule> modules(2);
  // Only the number of members matters here, so they are left default-made.
  modules[1].ovd_common.com_class_defs = {klass("D", 1, std::vector<DefinedSymbol>(3))};
  const std::vector<ClassDef> own{klass("C", 1, std::vector<DefinedSymbol>(2))};
  std::vector<ClassInstance> instances{instance(id("C"), 1, 3), instance(id("D"), 1, 4), instance(id("E"), 1, 5)};
  // Instances 0 and 1 get the index and module of a resolved class: C in the current module 0 with
  // 2 members, D in module 1 with 3, together 5.
  instances[0].ins_class.glob_object.ds_index = 0;
  instances[0].ins_class.glob_module = 0;
  instances[1].ins_class.glob_object.ds_index = 0;
  instances[1].ins_class.glob_module = 1;
  // The third one's class was not found: it makes no member functions.
  EXPECT_EQ(count_instance_members(instances, own, modules, 0), 5);
  EXPECT_EQ(count_instance_members({}, own, modules, 0), 0);
}

// ---------------------------------------------------------------------------
// The passes

TEST_F(TypeLevel, InstancesAreResolvedAndTheirArityChecked) {
  CommonDefs common;
  const Ident c = id("C"), d = id("D"), e = id("E"), t = id("T");
  // klass makes identifiers of its own, so these class names are not the c and d the instances
  // use. The pass reaches the definitions through the entries made below: index 0 for c, 1 for d.
  common.com_class_defs = {klass("C", 1), klass("D", 2)};
  define(c, STE_Class{}, 0);
  define(d, STE_Class{}, 1);
  std::vector<OvdModule> modules(2);
  modules[1].ovd_common.com_class_defs = {klass("X", 1), klass("E", 1)};
  // E is the second class of module 1, so the import carries index 1; level 0 marks it as
  // imported.
  define(e, imported(STE_Class{}, 1), 1, 0);
  // A class name whose entry is of another kind (here a type) is undefined,
  // and so is one without an entry: imported names have theirs by now.
  define(t, STE_Type{}, 0);
  const Ident unknown = id("U");
  // One instance for each outcome: the right arity, too many types, too few, an imported class, a
  // name of another kind and a name with no entry.
  common.com_instance_defs = {instance(c, 1, 10), instance(c, 2, 11), instance(d, 1, 12),
                              instance(e, 1, 13), instance(t, 1, 14), instance(unknown, 1, 15)};
  check_type_level_definitions(0, No, common, modules, heaps, cs, arena);
  // An undefined class is reported under the instance's position, which
  // stays on the context.
  EXPECT_EQ(written(),
            "Error [m.ovi,11,C]: C wrong arity: expected 1 found 2\n"
            "Error [m.ovi,12,D]: D wrong arity: expected 2 found 1\n"
            "Error [m.ovi,14,T]: T class undefined\n"
            "Error [m.ovi,15,U]: U class undefined\n");
  const std::vector<ClassInstance>& is = common.com_instance_defs;
  EXPECT_EQ(is[0].ins_class.glob_object.ds_index, 0);
  EXPECT_EQ(is[0].ins_class.glob_module, 0);
  EXPECT_EQ(is[0].ins_class.glob_object.ds_arity, 1);
  EXPECT_TRUE(instance_class_is_resolved(is[0]));
  // A wrong arity leaves an instance unresolved just as an unknown class does, so
  // instance_class_is_resolved answers for both.
  for (size_t i : {1u, 2u, 4u, 5u}) EXPECT_FALSE(instance_class_is_resolved(is[i])) << i;
  EXPECT_EQ(is[3].ins_class.glob_object.ds_index, 1);
  EXPECT_EQ(is[3].ins_class.glob_module, 1);
  // The positions of the checked instances are popped again, those of the
  // two undefined classes stay (the head of the context is the last).
  ASSERT_EQ(error.ea_positions.size(), 3u);
  // The newest position is at the back of the vector, so rbegin()[0] is the one that would frame a
  // next message.
  EXPECT_EQ(error.ea_positions.rbegin()[0].ip_ident.id_name.view(), "U");
  EXPECT_EQ(error.ea_positions.rbegin()[1].ip_ident.id_name.view(), "T");
}

TEST_F(TypeLevel, ClassesAndMembersLeaveTheirPositionsAsContext) {
  CommonDefs common;
  // Class C owns member 1 and class D member 0. A member's index thus differs from that of its
  // class, and a mix-up of the two would show.
  common.com_class_defs = {klass("C", 1, {DefinedSymbol{{}, 1, 1}}), klass("D", 1, {DefinedSymbol{{}, 1, 0}})};
  define(common.com_class_defs[0].class_name, STE_Class{}, 0);
  define(common.com_class_defs[1].class_name, STE_Class{}, 1);
  common.com_member_defs.resize(2);
  // A written variable: a name, its cell made by the check.
  const TypeVar a{id("a"), TypeVarInfoPtr()};
  for (int32_t i = 0; i < 2; ++i) {
    MemberDef& m = common.com_member_defs[static_cast<size_t>(i)];
    m.me_symb = id(i == 0 ? "d" : "c");
    m.me_pos = pos(5 + i);
    m.me_type.st_args = {AType{TypeAttribute(TA_None{}), tv(a)}};
    m.me_type.st_arity = 1;
    m.me_type.st_result = AType{TypeAttribute(TA_None{}), Int()};
    // 1 - i picks the class that owns member i, so each member's context constrains the variable
    // with its own class.
    m.me_type.st_context = {context(common.com_class_defs[static_cast<size_t>(1 - i)].class_name, {tv(a)})};
  }
  check_type_level_definitions(4, No, common, {}, heaps, cs, arena);
  EXPECT_EQ(written(), "");
  EXPECT_EQ(common.com_member_defs[1].me_class.glob_object, 0);
  EXPECT_EQ(common.com_member_defs[1].me_class.glob_module, 4);
  EXPECT_EQ(common.com_member_defs[0].me_class.glob_object, 1);
  ASSERT_EQ(common.com_member_defs[0].me_list.size(), 1u);
  // The class variable as the member's checked type names it.
  ASSERT_EQ(common.com_member_defs[0].me_type.st_vars.size(), 1u);
  EXPECT_TRUE(common.com_member_defs[0].me_list[0].tv_info_ptr.sameCell(
      common.com_member_defs[0].me_type.st_vars[0].tv_info_ptr));
  // The check made this cell; a skipped member has none, as the test on copied classes shows.
  EXPECT_TRUE(heaps.hp_var_heap.owns(common.com_member_defs[1].me_type_ptr));
  // The last member checked names the context.
  ASSERT_EQ(error.ea_positions.size(), 1u);
  // Member 1, c, belongs to the first class. That it comes last shows members being checked in the
  // order of their own array and not class by class.
  EXPECT_EQ(error.ea_positions[0].ip_ident.id_name.view(), "c");
  // Without classes, instances and generics nothing changes.
  CommonDefs empty;
  check_type_level_definitions(4, No, empty, {}, heaps, cs, arena);
  EXPECT_TRUE(empty.com_type_defs.empty());
  EXPECT_TRUE(empty.com_cons_defs.empty());
}

TEST_F(TypeLevel, CopiedClassesAreLeftAlone) {
  CommonDefs common;
  common.com_class_defs = {klass("C", 1, {DefinedSymbol{{}, 1, 0}})};
  common.com_member_defs.resize(1);
  common.com_member_defs[0].me_symb = id("c");
  // Class 0 of module 1 has its flag set and 1 lies below the bound of 2, so both the class and
  // this member count as copied.
  common.com_member_defs[0].me_class = Global<int32_t>{0, 1};
  CopiedDefinitions copied;
  copied.copied_class_defs = {true};
  // Checking a class or member replaces the context, so a position set beforehand survives only if
  // both passes skip everything.
  set_error_admin(newPosition(id("before"), pos(1)), cs);
  // Module 1's own definition module declares no class.
  const std::vector<OvdModule> modules(2);
  check_type_level_definitions(1, Yes(CopiedDefinitionsInfo{&copied, 2}), common, modules, heaps, cs, arena);
  // Neither the class nor its member was looked at: no cell, no context.
  EXPECT_FALSE(heaps.hp_var_heap.owns(common.com_member_defs[0].me_type_ptr));
  EXPECT_EQ(error.ea_positions[0].ip_ident.id_name.view(), "before");
}

// ---------------------------------------------------------------------------
// Generic variables

TEST_F(TypeLevel, GenericVariablesAreFoundInTheType) {
  const TypeVar a = var("a"), b = var("b"), c = var("c");
  std::vector<TypeVar> found, remaining{a, b, c};
  // The variable asked for has no cell and is matched by name. The type's variable moves from
  // remaining to found with its cell, each match going in front: c first, then a, gives a, c.
  take_generic_var(TypeVar{arena.ident("c"), {}}, found, remaining, error);
  take_generic_var(TypeVar{arena.ident("a"), {}}, found, remaining, error);
  EXPECT_EQ(written(), "");
  // The matches in reverse order of the generic variables.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].tv_info_ptr.sameCell(a.tv_info_ptr));
  EXPECT_TRUE(found[1].tv_info_ptr.sameCell(c.tv_info_ptr));
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_TRUE(remaining[0].tv_info_ptr.sameCell(b.tv_info_ptr));

  set_error_admin(newPosition(id("g"), pos(4)), cs);
  // A name that is not among the remaining ones is reported and leaves both lists as they were.
  take_generic_var(TypeVar{arena.ident("x"), {}}, found, remaining, error);
  EXPECT_EQ(written(), "Error [m.ovi,4,g]: x generic variable not used\n");
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(remaining.size(), 1u);

  // The first list comes first and the second adds only what is not there yet: b, then a, with no
  // second b.
  const std::vector<TypeVar> merged = merge_type_var_lists({b}, {a, b});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_TRUE(merged[0].tv_info_ptr.sameCell(b.tv_info_ptr));
  EXPECT_TRUE(merged[1].tv_info_ptr.sameCell(a.tv_info_ptr));
}

TEST_F(TypeLevel, GenericVariablesMayNotBeConstrained) {
  const TypeVar a = var("a"), b = var("b");
  const Ident cls = id("C");
  // The variable a stands directly in the first context and inside a type application in the
  // second, and each gives a message of its own. The b beside it gives none, as only a is in the
  // list of generic variables.
  const std::vector<TypeContext> contexts{context(cls, {tv(a), tv(b)}),
                                          context(cls, {arena.make<Type>(TA{TypeSymbIdent{}, {AType{{}, tv(a)}}})})};
  set_error_admin(newPosition(id("g"), pos(4)), cs);
  mark_generic_vars_and_check_contexts({a, b}, {a}, contexts, heaps.hp_type_heaps.th_vars, error);
  EXPECT_EQ(written(),
            "Error [m.ovi,4,g]: a context restrictions on generic variables are not allowed\n"
            "Error [m.ovi,4,g]: a context restrictions on generic variables are not allowed\n");
  // The marks made on the cells are taken off again even after errors, so the next call starts
  // from empty cells.
  for (const TypeVar& v : {a, b})
    EXPECT_TRUE(std::holds_alternative<TVI_Empty>(heaps.hp_type_heaps.th_vars.readPtr(v.tv_info_ptr)));

  // A context over other variables gives nothing.
  error = ErrorAdmin{File::memory(), {}, true};
  // Now b is the generic variable while the context holds a, so nothing is reported.
  mark_generic_vars_and_check_contexts({a, b}, {b}, {context(cls, {tv(a)})}, heaps.hp_type_heaps.th_vars, error);
  EXPECT_TRUE(error.ea_ok);

  // A variable in a context that is marked otherwise is an inconsistency.
  heaps.hp_type_heaps.th_vars.writePtr(a.tv_info_ptr, TypeVarInfo(TVI_Type{Int()}));
  // Calls the check without the marking step, so it meets the TVI_Type written above and ends the
  // process.
  test::ChildResult r = test::runInChild(
      [&] { check_no_generic_vars_in_contexts({context(cls, {tv(a)})}, heaps.hp_type_heaps.th_vars, error); });
  EXPECT_EQ(r.status, 255);
  // Only the fixed part of the text is compared; what stands between the variable's name and the
  // comma is left open.
  EXPECT_NE(r.err.find(",TVI_Type)\ncheck_no_generic_vars_in_contexts: wrong TVI"), std::string::npos) << r.err;
  // A backward search from position 0 can match only at the start, so this asks whether the text
  // begins with "(a<".
  EXPECT_EQ(r.err.rfind("(a<", 0), 0u) << r.err;
}

TEST_F(TypeLevel, AGenericsVariablesAreTakenFromItsType) {
  const TypeVar a = var("a"), b = var("b");
  GenericDef def;
  // The generic's variables are given by name alone and in the opposite order to its type, so the
  // source of the cells and the source of the order can be told apart afterwards.
  def.gen_vars() = {TypeVar{arena.ident("b"), {}}, TypeVar{arena.ident("a"), {}}};
  def.gen_type.st_vars = {a, b};
  check_generic_vars(def, heaps.hp_type_heaps.th_vars, error);
  EXPECT_EQ(written(), "");
  // The generic's own order, with the type's cells; the type's variables
  // start with them.
  ASSERT_EQ(def.gen_vars().size(), 2u);
  EXPECT_TRUE(def.gen_vars()[0].tv_info_ptr.sameCell(b.tv_info_ptr));
  EXPECT_TRUE(def.gen_vars()[1].tv_info_ptr.sameCell(a.tv_info_ptr));
  // The type's list is rearranged to begin with the generic's variables, b and then a, and lists
  // neither twice.
  ASSERT_EQ(def.gen_type.st_vars.size(), 2u);
  EXPECT_TRUE(def.gen_type.st_vars[0].tv_info_ptr.sameCell(b.tv_info_ptr));
}

TEST_F(TypeLevel, AnErrorStopsOnlyTheDictionaries) {
  CommonDefs common;
  const Ident c = id("C");
  common.com_class_defs = {klass("C", 1)};
  define(c, STE_Class{}, 0);
  common.com_instance_defs = {instance(c, 2, 10), instance(c, 3, 11)};
  // The first wrong instance does not keep the second from being checked. The gate comes after the
  // passes: once an error was reported, all three counts come back as 0.
  const DictionaryInfo counts = check_type_level_definitions(0, No, common, {}, heaps, cs, arena);
  // Both instances are reported; no dictionary is made.
  EXPECT_EQ(written(),
            "Error [m.ovi,10,C]: C wrong arity: expected 1 found 2\n"
            "Error [m.ovi,11,C]: C wrong arity: expected 1 found 3\n");
  EXPECT_EQ(counts.dict_type_count, 0);
  EXPECT_EQ(counts.dict_cons_count, 0);
  EXPECT_EQ(counts.dict_selector_count, 0);
}

}  // namespace
}  // namespace ovc
