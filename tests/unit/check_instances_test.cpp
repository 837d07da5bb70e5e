// The instances of the implementation module: their members against their
// classes', the derived member types, the check of written member types,
// and the element strictness of array instance members.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/check_definitions.h"
#include "child_process.h"
#include "core/predef.h"
#include "type_builders.h"

namespace ovc {
namespace {

class ArrayStrictness : public ::testing::Test, public test::TypeBuilder {
 protected:
  // The predefined module is module 1; the strict and unboxed array types
  // are its definitions 41 and 42, the lazy one 40. Array members sit in
  // the map by offset: offset k is predefined member 126 + k.
  void SetUp() override {
    predefined[PD_PredefinedModule] = PredefinedSymbol{1, 1};
    predefined[PD_LazyArrayType] = PredefinedSymbol{1, 40};
    predefined[PD_StrictArrayType] = PredefinedSymbol{1, 41};
    predefined[PD_UnboxedArrayType] = PredefinedSymbol{1, 42};
    for (int32_t k = 0; k < 8; ++k) map.push_back(PD_createArray + k);
  }
  const Type* array(int32_t index, int32_t module = 1) { return app("_Array", {tv(var("e"))}, module, index); }
  const Type* tuple(std::vector<AType> args) { return app("_Tuple2", std::move(args), 1, 20); }
  // A member type of two (or three) arguments returning a tuple.
  SymbolType member_type(int32_t arity) {
    std::vector<AType> args;
    for (int32_t i = 0; i < arity; ++i) args.push_back(multi(Int()));
    return symbol_type(std::move(args), multi(tuple({multi(Int()), multi(Bool())})));
  }
  static std::vector<int32_t> strict_positions(const StrictnessList& l) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < 4; ++i)
      if (arg_is_strict(i, l)) out.push_back(i);
    return out;
  }
  // The strict positions of the result tuple, none when it is still a TA.
  static std::vector<int32_t> result_strictness(const SymbolType& st) {
    if (const auto* tas = std::get_if<TAS>(st.st_result.at_type)) return strict_positions(tas->type_strictness);
    EXPECT_TRUE(std::holds_alternative<TA>(*st.st_result.at_type));
    return {};
  }

  PredefinedSymbols predefined{};
  std::vector<int32_t> map;
};

TEST_F(ArrayStrictness, EachMemberGetsTheStrictnessOfItsElement) {
  struct Case {
    int32_t offset;
    const char* member;
    std::vector<int32_t> args;
    std::vector<int32_t> result;
  } cases[] = {
      {0, "createArray", {1}, {}}, {1, "_createArray", {}, {}}, {2, "select", {}, {}},
      {3, "uselect", {}, {0}},     {4, "update", {2}, {}},      {5, "replace", {2}, {0}},
      {6, "size", {}, {}},         {7, "usize", {}, {}},
  };
  for (const Case& c : cases) {
    const SymbolType st = strict_type_application(c.offset, map, member_type(3), arena);
    EXPECT_EQ(strict_positions(st.st_args_strictness), c.args) << c.member;
    EXPECT_EQ(result_strictness(st), c.result) << c.member;
    EXPECT_EQ(st.st_args.size(), 3u) << c.member;
  }
  // An offset that is no Array member changes nothing.
  map[3] = -1;
  EXPECT_EQ(result_strictness(strict_type_application(3, map, member_type(2), arena)), std::vector<int32_t>{});
  // A result strict already keeps its positions and gains position 0.
  SymbolType strict_result = member_type(2);
  strict_result.st_result =
      multi(type(TAS{symb("_Tuple2", 2, 1, 20), {multi(Int()), multi(Int())}, add_strictness(1, NotStrict())}));
  EXPECT_EQ(result_strictness(strict_type_application(5, map, strict_result, arena)), (std::vector<int32_t>{0, 1}));
  // The attribute of the result stays.
  SymbolType unique_result = member_type(2);
  unique_result.st_result.at_attribute = TA_Unique{};
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(
      strict_type_application(5, map, unique_result, arena).st_result.at_attribute));
}

TEST_F(ArrayStrictness, OnlyStrictAndUnboxedArraysOfThePredefinedModuleCount) {
  struct Case {
    const char* what;
    const Type* type;
    bool strict;
  } cases[] = {
      {"lazy array", array(40), false},
      {"strict array", array(41), true},
      {"unboxed array", array(42), true},
      {"strict array written with strictness",
       type(TAS{symb("_!Array", 1, 1, 41), {multi(Int())}, NotStrict()}),
       true},
      {"a type of another module with the same index", array(41, 3), false},
      {"a basic type", Int(), false},
      {"a variable", tv(var("a")), false},
  };
  for (const Case& c : cases) EXPECT_EQ(elemTypeIsStrict(predefined, {c.type, Int()}), c.strict) << c.what;
  const test::ChildResult r = test::runInChild([&] { elemTypeIsStrict(predefined, {}); });
  EXPECT_EQ(r.err, "Run time error, rule 'elemTypeIsStrict;957' in module 'check' does not match\n");
}

TEST_F(ArrayStrictness, TheInstancesOfTheArrayClassInTheRangeChange) {
  // Instances 0..3: Array of a strict array, of a lazy array, another class
  // of a strict array, Array of an unboxed array (outside the range).
  auto instance = [&](int32_t class_index, const Type* t, int32_t first_function) {
    ClassInstance ci;
    ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{arena.ident("Array"), 1, class_index}, 5};
    ci.ins_type.it_types = {t};
    for (int32_t k = 0; k < 8; ++k) ci.ins_members.push_back(DefinedSymbol{{}, 0, first_function + k});
    return ci;
  };
  const std::vector<ClassInstance> instances = {instance(2, array(41), 0), instance(2, array(40), 8),
                                                instance(3, array(41), 16), instance(2, array(42), 24)};
  std::vector<FunType> fun_types(32);
  for (FunType& ft : fun_types) ft.ft_type = member_type(3);
  add_strictness_to_array_instances(IndexRange{0, 3}, 5, 2, instances, map, predefined, fun_types, arena);
  // Only instance 0: its createArray (function 0), update (4) and replace
  // (5) in their arguments, uselect (3) and replace in their results.
  for (int32_t f = 0; f < 32; ++f) {
    const FunType& ft = fun_types[static_cast<size_t>(f)];
    const std::vector<int32_t> args = f == 0 ? std::vector<int32_t>{1}
                                      : f == 4 || f == 5 ? std::vector<int32_t>{2}
                                                         : std::vector<int32_t>{};
    EXPECT_EQ(strict_positions(ft.ft_type.st_args_strictness), args) << f;
    EXPECT_EQ(result_strictness(ft.ft_type), f == 3 || f == 5 ? std::vector<int32_t>{0} : std::vector<int32_t>{})
        << f;
  }

  // The implementation module's member functions: the same change on their
  // types; a member function without a type is a malformed input.
  std::vector<FunDef> fun_defs(32);
  for (FunDef& f : fun_defs) f.fun_type = Yes(member_type(3));
  add_strictness_to_ovi_array_instances(IndexRange{3, 4}, 5, 2, instances, map, predefined, fun_defs, arena);
  EXPECT_EQ(strict_positions(fun_defs[24].fun_type->st_args_strictness), std::vector<int32_t>{1});
  EXPECT_EQ(result_strictness(*fun_defs[27].fun_type), std::vector<int32_t>{0});
  EXPECT_EQ(strict_positions(fun_defs[0].fun_type->st_args_strictness), std::vector<int32_t>{});
  fun_defs[26].fun_type = No;
  const test::ChildResult r = test::runInChild([&] {
    add_strictness_to_ovi_array_instances(IndexRange{3, 4}, 5, 2, instances, map, predefined, fun_defs, arena);
  });
  EXPECT_EQ(r.err, "Run time error, rule 'add_strictness_to_ovi_array_member_type' in module 'check' does not match\n");
}

class OviInstances : public ::testing::Test, public test::TypeBuilder {
 protected:
  OviInstances() : cs{symbols, predefined, error, {}} {}

  Ident id(const std::string& name) { return arena.ident(name, symbols.newPtr(SymbolTableEntry{})); }
  std::string written() const { return error.ea_file.contents(); }
  Position pos(int32_t line) { return LinePos{arena.name("M.ovi"), line}; }

  // Class C (definition 0 of module 0) with members eq/2 and ne/2 of type
  // a -> Int with the class constraint C a.
  void SetUp() override {
    a = var("a");
    eq = id("eq");
    ne = id("ne");
    ClassDef c;
    c.class_name = id("C");
    c.class_arity = 1;
    c.class_args = {a};
    c.class_members = {DefinedSymbol{eq, 2, 0}, DefinedSymbol{ne, 2, 1}};
    common.com_class_defs = {c};
    for (const Ident& name : {eq, ne}) {
      MemberDef m;
      m.me_symb = name;
      m.me_type = symbol_type({multi(tv(a)), multi(tv(a))}, multi(Int()));
      m.me_type.st_vars = {a};
      m.me_type.st_context = {context("C", {tv(a)}, 0, 0)};
      m.me_list = {a};
      common.com_member_defs.push_back(m);
    }
  }
  ClassInstance instance(std::vector<DefinedSymbol> members, const Type* t, int32_t line) {
    ClassInstance ci;
    ci.ins_class = Global<DefinedSymbol>{DefinedSymbol{common.com_class_defs[0].class_name, 1, 0}, 0};
    ci.ins_ident = common.com_class_defs[0].class_name;
    ci.ins_type.it_types = {t};
    ci.ins_members = std::move(members);
    ci.ins_pos = pos(line);
    return ci;
  }
  DerivedMemberTypes check() {
    return check_ovi_instances(0, common, modules, heaps, var_heap, cs, arena);
  }

  SymbolTable symbols;
  PredefinedSymbols predefined{};
  ErrorAdmin error{File::memory(), {}, true};
  CheckState cs;
  VarHeap var_heap;
  CommonDefs common;
  std::vector<OvdModule> modules;
  TypeVar a;
  Ident eq, ne;
};

TEST_F(OviInstances, MatchingMembersGetTheirTypesForTheInstance) {
  common.com_instance_defs = {instance({{eq, 2, 10}, {ne, 2, 11}}, Int(), 5),
                              instance({{eq, 2, 12}, {ne, 2, 13}}, Bool(), 9)};
  const DerivedMemberTypes derived = check();
  EXPECT_EQ(written(), "");
  // The last member of the last instance first.
  ASSERT_EQ(derived.size(), 4u);
  const int32_t order[] = {13, 12, 11, 10};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(derived[i].first, order[i]);
    const SymbolType& st = derived[i].second;
    ASSERT_EQ(st.st_args.size(), 2u);
    const auto& basic = std::get<TB>(*st.st_args[0].at_type).basic_type;
    EXPECT_EQ(std::holds_alternative<BT_Int>(basic), derived[i].first < 12);
    // Its own class constraint is dropped.
    EXPECT_TRUE(st.st_context.empty());
  }
}

TEST_F(OviInstances, MembersOfAnotherNameOrArityAreReported) {
  const Ident other = id("lt");
  common.com_instance_defs = {
      // Given in another order: both positions differ.
      instance({{ne, 2, 10}, {eq, 2, 11}}, Int(), 5),
      // The right name with the wrong arity, then a right member.
      instance({{eq, 1, 12}, {ne, 2, 13}}, Bool(), 7),
      // A name the class does not have.
      instance({{other, 2, 14}, {ne, 2, 15}}, Bool(), 9),
      // One member too few: counted, its members not looked at.
      instance({{eq, 2, 16}}, Bool(), 11)};
  const DerivedMemberTypes derived = check();
  EXPECT_EQ(written(),
            "Error [M.ovi,5,C]: eq instance of class member expected\n"
            "Error [M.ovi,5,C]: ne instance of class member expected\n"
            "Error [M.ovi,7,C]: eq used with wrong arity\n"
            "Error [M.ovi,9,C]: eq instance of class member expected\n"
            "Error [M.ovi,11,C]:different number of members specified\n");
  ASSERT_EQ(derived.size(), 2u);
  EXPECT_EQ(derived[0].first, 15);
  EXPECT_EQ(derived[1].first, 13);
  // The context stays on the last instance's class.
  ASSERT_EQ(error.ea_positions.size(), 1u);
}

TEST_F(OviInstances, NothingIsLookedAtAfterAnError) {
  common.com_instance_defs = {instance({{ne, 2, 10}, {eq, 2, 11}}, Int(), 5)};
  error.ea_ok = false;
  EXPECT_TRUE(check().empty());
  EXPECT_EQ(written(), "");
  // An instance whose class was not found is passed by.
  error.ea_ok = true;
  common.com_instance_defs[0].ins_class.glob_module = -1;
  EXPECT_TRUE(check().empty());
  EXPECT_EQ(written(), "");
}

TEST_F(OviInstances, WrittenMemberTypesAreComparedWithTheDerivedOnes) {
  struct Case {
    int32_t code;
    std::string text;
  } texts[] = {{0, "result type"},     {-2, "nr or arguments"},    {-3, "context"},
               {-4, "attribute environment"}, {1, "first argument"}, {2, "second argument"},
               {3, "third argument"},  {4, "4th argument"},        {11, "11th argument"},
               {21, "21th argument"}};
  for (const Case& c : texts) EXPECT_EQ(member_type_part_text(c.code), c.text) << c.code;

  std::vector<FunDef> fun_defs(3);
  for (int32_t i = 0; i < 3; ++i) {
    fun_defs[static_cast<size_t>(i)].fun_symb = id("f" + std::to_string(i));
    fun_defs[static_cast<size_t>(i)].fun_pos = pos(20 + i);
  }
  // f0 has no written type; f1's agrees; f2's differs in argument 4.
  fun_defs[1].fun_type = Yes(symbol_type({}, multi(Int())));
  fun_defs[2].fun_type = Yes(symbol_type({}, multi(Bool())));
  const SymbolTypeComparison compare = [](const SymbolType& written, const SymbolType&, TypeHeaps&) {
    return std::holds_alternative<BT_Bool>(std::get<TB>(*written.st_result.at_type).basic_type) ? 4 : -1;
  };
  push_error_admin(newPosition(id("C"), pos(3)), error);
  const DerivedMemberTypes derived = {{2, symbol_type({}, multi(Int()))},
                                      {1, symbol_type({}, multi(Int()))},
                                      {0, symbol_type({}, multi(Int()))}};
  EXPECT_FALSE(check_specified_member_types(derived, fun_defs, heaps, error, compare));
  EXPECT_EQ(written(), "Error [M.ovi,22,f2]: the specified member type is incorrect ( 4th argument not ok)\n");
  // The member function's position was pushed and popped again.
  ASSERT_EQ(error.ea_positions.size(), 1u);

  // Every member function takes its derived type; of two pairs for one
  // function the later in the list wins.
  set_derived_member_types(fun_defs, {{0, symbol_type({multi(Int())}, multi(Int()))}, {0, derived[2].second}});
  ASSERT_TRUE(fun_defs[0].fun_type.has_value());
  EXPECT_TRUE(fun_defs[0].fun_type->st_args.empty());
}

}  // namespace
}  // namespace ovc
