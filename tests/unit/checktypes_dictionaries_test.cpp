// The dictionaries of classes: those of a definition module numbered after
// its definitions, and those of an implementation module, whose definition
// module's classes keep their dictionaries' numbers and places.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/checktypes.h"
#include "checktypes_fixture.h"

namespace ovc {
namespace {

class Dictionaries : public test::CheckTypesTest {
 protected:
  // A class of one member and no context, its dictionary not numbered yet.
  ClassDef klass(const std::string& name, const std::string& member) {
    ClassDef c;
    c.class_name = named(name);
    c.class_arity = 1;
    c.class_members = {DefinedSymbol{named(member), 1, 0}};
    c.class_dictionary = DefinedSymbol{c.class_name, 0, -1};
    return c;
  }
  // A module of one type with one constructor and one record field.
  static CommonDefs one_type() {
    CommonDefs common;
    common.com_type_defs.resize(1);
    common.com_cons_defs.resize(1);
    common.com_selector_defs.resize(1);
    return common;
  }
  // The dictionaries appended to the module's arrays, copied out of them.
  ClassDictionaries make(bool is_ovd, CommonDefs& common) {
    const auto types = static_cast<std::ptrdiff_t>(common.com_type_defs.size());
    const auto conses = static_cast<std::ptrdiff_t>(common.com_cons_defs.size());
    const auto selectors = static_cast<std::ptrdiff_t>(common.com_selector_defs.size());
    ClassDictionaries made;
    made.cd_counts = check_classes_and_append_dictionaries(0, is_ovd, common, modules, heaps, cs, arena);
    made.cd_types.assign(common.com_type_defs.begin() + types, common.com_type_defs.end());
    made.cd_conses.assign(common.com_cons_defs.begin() + conses, common.com_cons_defs.end());
    made.cd_selectors.assign(common.com_selector_defs.begin() + selectors, common.com_selector_defs.end());
    return made;
  }

  std::vector<OvdModule> modules = std::vector<OvdModule>(1);
};

TEST_F(Dictionaries, ADefinitionModulesDictionariesFollowItsDefinitions) {
  CommonDefs common = one_type();
  common.com_class_defs = {klass("C", "c"), klass("D", "d")};
  const ClassDictionaries made = make(true, common);
  ASSERT_EQ(made.cd_types.size(), 2u);
  ASSERT_EQ(made.cd_conses.size(), 2u);
  ASSERT_EQ(made.cd_selectors.size(), 2u);
  // In the order of the classes, numbered after the module's own.
  for (int32_t i = 0; i < 2; ++i) {
    const CheckedTypeDef& td = made.cd_types[static_cast<size_t>(i)];
    EXPECT_EQ(td.td_mark, 1 + i);
    EXPECT_EQ(common.com_class_defs[static_cast<size_t>(i)].class_dictionary.ds_index, 1 + i);
    const auto& record = std::get<RecordType>(td.td_rhs);
    EXPECT_EQ(record.rt_constructor.ds_index, 1 + i);
    ASSERT_EQ(record.rt_fields.size(), 1u);
    EXPECT_EQ(record.rt_fields[0].fs_index, 1 + i);
  }
  EXPECT_EQ(made.cd_selectors[1].sd_symb.id_name.view(), "d");
  EXPECT_EQ(made.cd_counts.dict_type_count, 2);
  EXPECT_EQ(made.cd_counts.dict_cons_count, 2);
  EXPECT_EQ(made.cd_counts.dict_selector_count, 2);

  CommonDefs none = one_type();
  const ClassDictionaries nothing = make(true, none);
  EXPECT_TRUE(nothing.cd_types.empty());
  EXPECT_EQ(nothing.cd_counts.dict_selector_count, 0);
}

TEST_F(Dictionaries, ASuperclassGivesAFieldOfItsDictionaryTypeAfterTheMembers) {
  CommonDefs common = one_type();
  ClassDef sub = klass("D", "d");
  TCClass super;
  super.glob_object = DefinedSymbol{named("C"), 1, 0};
  super.glob_module = 0;
  sub.class_list = {TypeContext{TypeContextClass(super), {}, VarInfoPtr()}};
  common.com_class_defs = {klass("C", "c"), sub};
  const ClassDictionaries made = make(true, common);
  ASSERT_EQ(made.cd_conses.size(), 2u);
  ASSERT_EQ(made.cd_selectors.size(), 3u);
  // D's fields: its member, then the superclass, named after it.
  EXPECT_EQ(made.cd_selectors[1].sd_symb.id_name.view(), "d");
  EXPECT_EQ(made.cd_selectors[2].sd_symb.id_name.view(), "C");
  const SymbolType& cons_type = *made.cd_conses[1].cons_type;
  ASSERT_EQ(cons_type.st_args.size(), 2u);
  EXPECT_EQ(cons_type.st_arity, 2);
  EXPECT_TRUE(std::holds_alternative<TE>(*cons_type.st_args[0].at_type));
  // The superclass field has C's dictionary type, and so has its selector's
  // result.
  const auto* field = std::get_if<TA>(cons_type.st_args[1].at_type);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->type_symb.type_index.glob_object, common.com_class_defs[0].class_dictionary.ds_index);
  EXPECT_EQ(field->type_symb.type_index.glob_module, 0);
  EXPECT_EQ(made.cd_selectors[2].sd_type->st_result.at_type, cons_type.st_args[1].at_type);
}

TEST_F(Dictionaries, AnImplementationModuleKeepsTheDeclaredNumbers) {
  // The definition module: one type, and class C whose dictionary is type 1
  // with constructor 1 and field 0.
  OvdModule& own = modules[0];
  own.ovd_common = one_type();
  own.ovd_common.com_type_defs.resize(2);
  own.ovd_common.com_cons_defs.resize(2);
  own.ovd_common.com_class_defs = {klass("C", "c")};
  own.ovd_common.com_class_defs[0].class_dictionary.ds_index = 1;
  own.ovd_common.com_selector_defs.resize(1);
  own.ovd_dictionary_info = DictionaryInfo{1, 1, 1};
  // The implementation module: its arrays hold the places of that
  // dictionary (type 1, constructor 1, field 0) after its type, and it has
  // class D besides.
  CommonDefs common = one_type();
  common.com_type_defs.resize(2);
  common.com_cons_defs.resize(2);
  common.com_class_defs = {klass("C", "c"), klass("D", "d")};

  const ClassDictionaries made = make(false, common);
  EXPECT_EQ(common.com_class_defs[0].class_dictionary.ds_index, 1);
  EXPECT_EQ(common.com_class_defs[1].class_dictionary.ds_index, 2);
  // C's dictionary took its places in the arrays.
  EXPECT_EQ(common.com_type_defs[1].td_mark, 1);
  EXPECT_EQ(common.com_type_defs[1].td_name.id_name.view(), "C");
  EXPECT_EQ(common.com_cons_defs[1].cons_symb.id_name.view(), "C");
  EXPECT_EQ(common.com_selector_defs[0].sd_symb.id_name.view(), "c");
  EXPECT_EQ(std::get<RecordType>(common.com_type_defs[1].td_rhs).rt_fields[0].fs_index, 0);
  // D's follows the module's definitions, at the end of the arrays.
  ASSERT_EQ(made.cd_types.size(), 1u);
  EXPECT_EQ(made.cd_types[0].td_mark, 2);
  EXPECT_EQ(std::get<RecordType>(made.cd_types[0].td_rhs).rt_constructor.ds_index, 2);
  ASSERT_EQ(made.cd_selectors.size(), 1u);
  EXPECT_EQ(made.cd_selectors[0].sd_symb.id_name.view(), "d");
  EXPECT_EQ(std::get<RecordType>(made.cd_types[0].td_rhs).rt_fields[0].fs_index, 1);
  EXPECT_EQ(made.cd_counts.dict_type_count, 1);
  EXPECT_EQ(made.cd_counts.dict_cons_count, 1);
  EXPECT_EQ(made.cd_counts.dict_selector_count, 1);
}

TEST_F(Dictionaries, AClassThatDoesNotFitItsDeclaredPlacesIsAppended) {
  // The definition module's class C has one member; its dictionary is type
  // 1, constructor 1, field 0.
  OvdModule& own = modules[0];
  own.ovd_common = one_type();
  own.ovd_common.com_type_defs.resize(2);
  own.ovd_common.com_cons_defs.resize(2);
  own.ovd_common.com_class_defs = {klass("C", "c")};
  own.ovd_common.com_class_defs[0].class_dictionary.ds_index = 1;
  own.ovd_dictionary_info = DictionaryInfo{1, 1, 1};
  // The implementation module's C has two: its dictionary needs a field
  // more than the places hold.
  CommonDefs common = one_type();
  common.com_type_defs.resize(2);
  common.com_cons_defs.resize(2);
  common.com_class_defs = {klass("C", "c")};
  common.com_class_defs[0].class_members.push_back(DefinedSymbol{named("e"), 1, 1});
  const Ident untouched = common.com_type_defs[1].td_name;

  const ClassDictionaries made = make(false, common);
  // Numbered after the module's definitions, at the end of the arrays; the
  // places keep what they held.
  EXPECT_EQ(common.com_class_defs[0].class_dictionary.ds_index, 2);
  EXPECT_TRUE(common.com_type_defs[1].td_name.id_info.sameCell(untouched.id_info));
  ASSERT_EQ(made.cd_types.size(), 1u);
  EXPECT_EQ(made.cd_types[0].td_mark, 2);
  const auto& record = std::get<RecordType>(made.cd_types[0].td_rhs);
  EXPECT_EQ(record.rt_constructor.ds_index, 2);
  ASSERT_EQ(record.rt_fields.size(), 2u);
  EXPECT_EQ(record.rt_fields[0].fs_index, 1);
  EXPECT_EQ(record.rt_fields[1].fs_index, 2);
  EXPECT_EQ(made.cd_selectors.size(), 2u);
  EXPECT_EQ(common.com_type_defs.size(), 3u);
  EXPECT_EQ(common.com_selector_defs.size(), 3u);
}

}  // namespace
}  // namespace ovc
