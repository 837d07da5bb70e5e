// The steps of the module conversion that only a whole module reaches: the
// reset of expanded types, the special bindings, the exports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/backendconvert.h"
#include "backend/backendpreprocess.h"
#include "frontend_fixture.h"

namespace ovc {
namespace {

// The steps of convert_modules that need a whole module.
class ModuleConversionTest : public test::FrontEndTest {
 protected:
  // As the back end's entry does: the variables of the bodies numbered,
  // then the modules converted.
  void convert(FrontEndSyntaxTree& tree, int32_t main, CodeGenerator& library) {
    // The state that BEInit returns is paired with the caller's own library, so the caller can
    // read that library's call log after convert has returned.
    BackEnd backEnd{&library, library.BEInit(0)};
    const Ident& alias = predefined_idents_caf(predefined_)[PD_dummyForStrictAlias];
    std::vector<int32_t> functions;
    for (const Group& g : tree.fe_groups)
      for (int32_t f : g.gr_members) functions.push_back(f);
    // This step and convert_modules below get the same alias identifier, because a strict alias
    // marker is told by its identifier entry and not by its text.
    preprocess_for_back_end(alias, functions, tree.fe_ovi_module, cache_->oc_heaps.hp_var_heap);
    convert_modules(tree, main, cache_->oc_predef_symbols, alias, cache_->oc_heaps.hp_var_heap,
                    cache_->oc_heaps.hp_type_heaps.th_attrs, backEnd);
  }
  static std::vector<std::string> matching(const CodeGenerator& g, const std::string& prefix) {
    std::vector<std::string> out;
    // With position 0, rfind can match only at the start of the line, so this is a prefix test.
    // The prefix BEBindSpecial therefore takes both BEBindSpecialModule and BEBindSpecialFunction.
    for (const std::string& line : g.call_log())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }
};

TEST_F(ModuleConversionTest, TheDefinitionModulesGoBackWithoutExpandedTypes) {
  write("M.ovi", "module M\nimport StdBool\nStart = True && False\n");
  FrontEndResult front = run("M", FrontEndPhaseAll);
  ASSERT_TRUE(front.tree.has_value()) << errors_.contents();
  FrontEndSyntaxTree& tree = *front.tree;
  VarHeap& heap = cache_->oc_heaps.hp_var_heap;
  // Expanded types behind the functions of StdBool and of the predefined
  // module, as the type expansion leaves them.
  const PredefinedSymbol std_bool = cache_->oc_predef_symbols[PD_StdBool];
  // An index of -1 means that the symbol has no definition. It has to be ruled out here, since the
  // cast to size_t below would turn it into a huge subscript.
  ASSERT_NE(std_bool.pds_def, -1);
  OvdModule& bool_module = tree.fe_ovd_modules[static_cast<size_t>(std_bool.pds_def)];
  ASSERT_FALSE(bool_module.ovd_functions.empty());
  for (FunType& f : bool_module.ovd_functions)
    heap.writePtr(f.ft_ptr, VI_ExpandedType{SharedBox<SymbolType>(f.ft_type)});
  FunType predefined;
  predefined.ft_ptr = heap.newPtr(VarInfo(VI_ExpandedType{SharedBox<SymbolType>(SymbolType{})}));
  // This function goes into module 1, which the reset passes over: the check near the end expects
  // its expanded type to be still in the heap, while the entries of StdBool have become VI_Empty.
  tree.fe_ovd_modules[1].ovd_functions.push_back(predefined);

  CodeGenerator library(CodegenOptions{.log_calls = true});
  convert(tree, front.main_module_index, library);
  // Both functions of StdBool got their rule types from the expanded ones.
  EXPECT_EQ(matching(library, "BEDeclareRuleType").size(), bool_module.ovd_functions.size());
  for (const FunType& f : bool_module.ovd_functions)
    EXPECT_TRUE(std::holds_alternative<VI_Empty>(heap.readPtr(f.ft_ptr))) << f.ft_symb.id_name.view();
  EXPECT_TRUE(std::holds_alternative<VI_ExpandedType>(heap.readPtr(predefined.ft_ptr)));
  // StdBool is bound with both its operators.
  EXPECT_EQ(matching(library, "BEBindSpecial"),
            (std::vector<std::string>{
                "BEBindSpecialModule(3, " + std::to_string(std_bool.pds_def) + ")",
                "BEBindSpecialFunction(4, " + std::to_string(cache_->oc_predef_symbols[PD_AndOp].pds_def) + ", " +
                    std::to_string(std_bool.pds_def) + ")",
                "BEBindSpecialFunction(5, " + std::to_string(cache_->oc_predef_symbols[PD_OrOp].pds_def) + ", " +
                    std::to_string(std_bool.pds_def) + ")"}));
}

TEST_F(ModuleConversionTest, ASpecialFunctionWithoutADefinitionIsNotBound) {
  write("M.ovi", "module M\nimport StdBool\nStart = True && False\n");
  FrontEndResult front = run("M", FrontEndPhaseAll);
  ASSERT_TRUE(front.tree.has_value()) << errors_.contents();
  // The definition is taken away after the front end has run, so the sources were checked with the
  // symbol in place and the conversion is what meets the -1. StdBool and PD_AndOp keep their
  // definitions, which leaves two bindings.
  cache_->oc_predef_symbols[PD_OrOp].pds_def = -1;
  CodeGenerator library(CodegenOptions{.log_calls = true});
  convert(*front.tree, front.main_module_index, library);
  const std::vector<std::string> bound = matching(library, "BEBindSpecial");
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].rfind("BEBindSpecialModule(3, ", 0), 0u);
  EXPECT_EQ(bound[1].rfind("BEBindSpecialFunction(4, ", 0), 0u);
}

TEST_F(ModuleConversionTest, ExportsAreMadeFunctionsDictionariesFieldsConstructorsTypes) {
  write("M.ovd", "definition module M\nclass C a where m :: a -> Int\n:: R = {f :: Int}\nid :: Int -> Int\n");
  write("M.ovi", "implementation module M\nclass C a where m :: a -> Int\n:: R = {f :: Int}\nid :: Int -> Int\n"
                 "id x = x\n");
  FrontEndResult front = run("M", FrontEndPhaseAll);
  ASSERT_TRUE(front.tree.has_value()) << errors_.contents();
  CodeGenerator library(CodegenOptions{.log_calls = true});
  convert(*front.tree, front.main_module_index, library);
  std::vector<std::string> exports;
  // The prefix BEExport has 8 characters. From a line BEExportField(-1, 0) the first substr takes
  // Field, from position 8 up to the bracket, and the second adds the rest, which gives Field(-1,
  // 0).
  for (const std::string& line : library.call_log())
    if (line.rfind("BEExport", 0) == 0) exports.push_back(line.substr(8, line.find('(') - 8) + line.substr(line.find('(')));
  // The definition module's functions, and the main module's definitions,
  // which the back end reads from the implementation module.
  const OvdModule& ovd = front.tree->fe_ovd_modules[static_cast<size_t>(front.main_module_index)];
  const CommonDefs& common = front.tree->fe_ovi_module.ovi_common;
  const int32_t dictionary = common.com_class_defs.at(0).class_dictionary.ds_index;
  std::vector<std::string> expected;
  for (size_t i = 0; i < ovd.ovd_functions.size(); ++i)
    expected.push_back("Function(" + std::to_string(i) + ", " + std::to_string(i) + ")");
  const auto& record = std::get<RecordType>(common.com_type_defs.at(static_cast<size_t>(dictionary)).td_rhs);
  // What belongs to the class dictionary has -1 as its first number, where the definitions further
  // down have their index in both places. The dictionary's fields come before its type.
  for (const FieldSymbol& f : record.rt_fields) expected.push_back("Field(-1, " + std::to_string(f.fs_index) + ")");
  expected.push_back("Type(-1, " + std::to_string(dictionary) + ")");
  for (size_t i = 0; i < common.com_selector_defs.size(); ++i)
    expected.push_back("Field(" + std::to_string(i) + ", " + std::to_string(i) + ")");
  for (size_t i = 0; i < common.com_cons_defs.size(); ++i)
    expected.push_back("Constructor(" + std::to_string(i) + ", " + std::to_string(i) + ")");
  // The loop runs over every type definition, the dictionary's among them. The dictionary is
  // therefore expected twice: with -1 and its index above, and here with its index in both places.
  for (size_t i = 0; i < common.com_type_defs.size(); ++i)
    expected.push_back("Type(" + std::to_string(i) + ", " + std::to_string(i) + ")");
  EXPECT_EQ(exports, expected);

  // A class whose dictionary type is no record is an inconsistency.
  FrontEndSyntaxTree& tree = *front.tree;
  tree.fe_ovi_module.ovi_common.com_type_defs[static_cast<size_t>(dictionary)].td_rhs = AbstractType{};
  CodeGenerator again;
  // The conversion runs in a child process, so the stop with code 255 ends that child and the test
  // goes on. The changed right-hand side is no RecordType, which is what the conversion needs to
  // find the dictionary's fields.
  EXPECT_EXIT(convert(tree, front.main_module_index, again), ::testing::ExitedWithCode(255),
              "^Run time error, rule '_match0' in module 'backendconvert' does not match\n$");
}


TEST_F(ModuleConversionTest, ACachedModuleIsConvertedTheSameTheNextTime) {
  write("T.ovd", "definition module T\n:: Tree a = Leaf | Node (Tree a) a (Tree a)\n:: Box a = Box a\n");
  write("T.ovi", "implementation module T\n:: Tree a = Leaf | Node (Tree a) a (Tree a)\n:: Box a = Box a\n");
  write("M.ovi", "module M\nimport T\nStart = Box 1\n");
  std::vector<std::vector<std::string>> logs;
  for (int run_number = 0; run_number < 2; ++run_number) {
    FrontEndResult front = run("M", FrontEndPhaseAll);
    ASSERT_TRUE(front.tree.has_value()) << errors_.contents();
    CodeGenerator library(CodegenOptions{.log_calls = true});
    convert(*front.tree, front.main_module_index, library);
    logs.push_back(library.call_log());
    // The cache is updated after the conversion, so the second run starts from whatever the
    // conversion left behind in the modules and heaps. A trace left there would show up as a
    // difference between the logs.
    update_cache(true, ovd_modules_for_cache(front), front.main_module_index, std::move(front.check_array),
                 *cache_);
  }
  // The sizes are asserted, not just expected, because the loop below uses the indices of the
  // first log on the second one.
  ASSERT_EQ(logs[0].size(), logs[1].size());
  for (size_t i = 0; i < logs[0].size(); ++i) EXPECT_EQ(logs[0][i], logs[1][i]) << "call " << i;
}

}  // namespace
}  // namespace ovc
