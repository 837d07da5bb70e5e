// The types of a record's selectors, made by the check of its definition:
// each selector takes the record and gives its field, with the record's
// variables and attribute variables, and those a quantified field binds in
// front of them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/checktypes.h"
#include "checktypes_fixture.h"

namespace ovc {
namespace {

std::vector<std::string> var_names(const SymbolType& type) {
  std::vector<std::string> names;
  for (const TypeVar& v : type.st_vars) names.emplace_back(v.tv_name.id_name.view());
  return names;
}

class Selectors : public test::CheckTypesTest {
 protected:
  // :: R a = { f :: a, g :: A.b: b -> a, h :: Int }, the selectors of g and
  // h sharing one box as collection leaves them.
  Selectors() {
    const Ident a = named("a");
    const Ident b = named("b");
    const Type* tv_a = arena.make<Type>(TV{TypeVar{a, TypeVarInfoPtr()}});
    const Type* tv_b = arena.make<Type>(TV{TypeVar{b, TypeVarInfoPtr()}});
    const Type* g_body = arena.make<Type>(TFun{AType{TA_None{}, tv_b}, AType{TA_None{}, tv_a}});
    const Type* g_type = arena.make<Type>(TFA{{ATypeVar{TA_None{}, TypeVar{b, TypeVarInfoPtr()}}}, g_body});
    int_type = arena.make<Type>(TB{BT_Int{}});

    ConsDef k;
    k.cons_symb = named("R");
    SymbolType& cons_type = k.cons_type.edit();
    cons_type.st_args = {AType{TA_None{}, tv_a}, AType{TA_None{}, g_type}, AType{TA_None{}, int_type}};
    cons_type.st_arity = 3;

    std::vector<FieldSymbol> fields;
    std::vector<SelectorDef> selectors(3);
    for (int32_t i = 0; i < 3; ++i) {
      const Ident name = named(std::string(1, static_cast<char>('f' + i)));
      fields.push_back(FieldSymbol{name, name, i});
      selectors[static_cast<size_t>(i)].sd_symb = name;
    }
    selectors[0].sd_type.edit().st_result = cons_type.st_args[0];
    shared.edit().st_result = AType{TA_None{}, int_type};
    selectors[1].sd_type = shared;
    selectors[2].sd_type = shared;

    CheckedTypeDef t;
    t.td_name = named("R");
    t.td_arity = 1;
    t.td_args = {ATypeVar{TA_None{}, TypeVar{a, TypeVarInfoPtr()}}};
    t.td_pos = LinePos{arena.name("m.ovi"), 3};
    t.td_rhs = RecordType{DefinedSymbol{k.cons_symb, 3, 0}, fields, false};
    common.com_type_defs = {t};
    common.com_cons_defs = {k};
    common.com_selector_defs = selectors;
    check_all_type_definitions(0, No, common, {}, heaps, cs, arena);
  }

  const SymbolType& selector_type(size_t i) const { return *common.com_selector_defs.at(i).sd_type; }
  const SymbolType& cons_type() const { return *common.com_cons_defs.at(0).cons_type; }

  CommonDefs common;
  SharedBox<SymbolType> shared;
  const Type* int_type = nullptr;
};

TEST_F(Selectors, EachTakesTheRecordAndGivesItsField) {
  EXPECT_EQ(error.ea_file.contents(), "");
  const SymbolType& cons = cons_type();
  ASSERT_EQ(cons.st_args.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const SelectorDef& sd = common.com_selector_defs.at(i);
    const SymbolType& type = selector_type(i);
    EXPECT_EQ(sd.sd_number, static_cast<int32_t>(i));
    EXPECT_EQ(sd.sd_type_index, 0);
    EXPECT_EQ(type.st_arity, 1);
    ASSERT_EQ(type.st_args.size(), 1u);
    EXPECT_EQ(type.st_args[0].at_type, cons.st_result.at_type);
    // The record's attribute variables, none of them quantified here.
    EXPECT_EQ(type.st_attr_vars.size(), cons.st_attr_vars.size());
    EXPECT_FALSE(sd.sd_type.shared());
  }
  EXPECT_EQ(selector_type(0).st_result.at_type, cons.st_args[0].at_type);
  // The quantifier is taken off the field's type as the check bound it.
  const auto* quantified = std::get_if<TFA>(cons.st_args[1].at_type);
  ASSERT_NE(quantified, nullptr);
  EXPECT_EQ(selector_type(1).st_result.at_type, quantified->type);
  EXPECT_TRUE(std::holds_alternative<TFun>(*quantified->type));
  EXPECT_EQ(selector_type(2).st_result.at_type, int_type);
  // The box the selectors shared still holds what collection put there.
  EXPECT_EQ(shared->st_arity, 0);
  EXPECT_TRUE(shared->st_args.empty());
}

TEST_F(Selectors, AQuantifiedFieldPutsItsVariablesInFront) {
  EXPECT_EQ(var_names(selector_type(0)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(var_names(selector_type(1)), (std::vector<std::string>{"b", "a"}));
  // The fields after it keep them.
  EXPECT_EQ(var_names(selector_type(2)), (std::vector<std::string>{"b", "a"}));
}

TEST_F(Selectors, AFieldOfAttributedTypeIsBoundByTheRecordsAttribute) {
  // f :: a has the attribute variable of a, which the record's root
  // attribute must bound; the others are not unique.
  const SymbolType& f = selector_type(0);
  ASSERT_EQ(f.st_attr_env.size(), 1u);
  const auto* field = std::get_if<TA_Var>(&f.st_result.at_attribute);
  const auto* root = std::get_if<TA_Var>(&f.st_args[0].at_attribute);
  ASSERT_NE(field, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(f.st_attr_env[0].ai_demanded.av_info_ptr.sameCell(field->var().av_info_ptr));
  EXPECT_TRUE(f.st_attr_env[0].ai_offered.av_info_ptr.sameCell(root->var().av_info_ptr));
  EXPECT_TRUE(selector_type(1).st_attr_env.empty());
  EXPECT_TRUE(selector_type(2).st_attr_env.empty());
}

// :: P a = { x :: Int, y :: Int, v :: a, q :: A.b: b -> a, z :: Int, w :: Int }:
// the selectors of x and y come out of the same type and share one box;
// z and w, after a quantified field, keep boxes of their own.
class SharedSelectors : public test::CheckTypesTest {
 protected:
  SharedSelectors() {
    const Ident a = named("a");
    const Ident b = named("b");
    const Type* tv_a = arena.make<Type>(TV{TypeVar{a, TypeVarInfoPtr()}});
    const Type* tv_b = arena.make<Type>(TV{TypeVar{b, TypeVarInfoPtr()}});
    const Type* q_body = arena.make<Type>(TFun{AType{TA_None{}, tv_b}, AType{TA_None{}, tv_a}});
    const Type* q_type = arena.make<Type>(TFA{{ATypeVar{TA_None{}, TypeVar{b, TypeVarInfoPtr()}}}, q_body});
    int_type = arena.make<Type>(TB{BT_Int{}});
    const std::vector<const Type*> field_types{int_type, int_type, tv_a, q_type, int_type, int_type};
    const std::string names = "xyvqzw";

    ConsDef k;
    k.cons_symb = named("P");
    SymbolType& cons_type = k.cons_type.edit();
    for (const Type* t : field_types) cons_type.st_args.push_back(AType{TA_None{}, t});
    cons_type.st_arity = static_cast<int32_t>(field_types.size());

    std::vector<FieldSymbol> fields;
    std::vector<SelectorDef> selectors(field_types.size());
    for (size_t i = 0; i < field_types.size(); ++i) {
      const Ident name = named(std::string(1, names[i]));
      fields.push_back(FieldSymbol{name, name, static_cast<int32_t>(i)});
      selectors[i].sd_symb = name;
      selectors[i].sd_type.edit().st_result = AType{TA_None{}, field_types[i]};
    }

    CheckedTypeDef t;
    t.td_name = named("P");
    t.td_arity = 1;
    t.td_args = {ATypeVar{TA_None{}, TypeVar{a, TypeVarInfoPtr()}}};
    t.td_pos = LinePos{arena.name("m.ovi"), 3};
    t.td_rhs = RecordType{DefinedSymbol{k.cons_symb, cons_type.st_arity, 0}, fields, false};
    common.com_type_defs = {t};
    common.com_cons_defs = {k};
    common.com_selector_defs = selectors;
    check_all_type_definitions(0, No, common, {}, heaps, cs, arena);
  }

  SelectorDef& selector(size_t i) { return common.com_selector_defs.at(i); }

  CommonDefs common;
  const Type* int_type = nullptr;
};

TEST_F(SharedSelectors, FieldsOfOneTypeBeforeAQuantifiedOneShareTheirType) {
  EXPECT_EQ(error.ea_file.contents(), "");
  const SymbolType& cons = *common.com_cons_defs.at(0).cons_type;
  EXPECT_EQ(&*selector(0).sd_type, &*selector(1).sd_type);
  EXPECT_TRUE(selector(0).sd_type.shared());
  for (size_t i = 2; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(selector(i).sd_type.shared());
  }
  // Each selector still has a number and a cell of its own.
  EXPECT_EQ(selector(0).sd_number, 0);
  EXPECT_EQ(selector(1).sd_number, 1);
  EXPECT_FALSE(selector(0).sd_type_ptr.sameCell(selector(1).sd_type_ptr));
  for (size_t i : {size_t{0}, size_t{1}, size_t{4}, size_t{5}}) {
    SCOPED_TRACE(i);
    const SymbolType& type = *selector(i).sd_type;
    EXPECT_EQ(type.st_arity, 1);
    ASSERT_EQ(type.st_args.size(), 1u);
    EXPECT_EQ(type.st_args[0].at_type, cons.st_result.at_type);
    EXPECT_EQ(type.st_result.at_type, int_type);
    EXPECT_TRUE(type.st_attr_env.empty());
  }
  EXPECT_EQ(var_names(*selector(1).sd_type), (std::vector<std::string>{"a"}));
  EXPECT_EQ(var_names(*selector(4).sd_type), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(var_names(*selector(5).sd_type), (std::vector<std::string>{"b", "a"}));
}

TEST_F(SharedSelectors, ChangingOneSharedTypeLeavesTheOther) {
  selector(1).sd_type.edit().st_arity = 7;
  EXPECT_EQ(selector(0).sd_type->st_arity, 1);
  EXPECT_EQ(selector(1).sd_type->st_arity, 7);
  EXPECT_FALSE(selector(0).sd_type.shared());
}

}  // namespace
}  // namespace ovc
