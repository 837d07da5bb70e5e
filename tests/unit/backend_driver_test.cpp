// The back-end driver: the version check, the order of the library's life
// cycle around the conversion, and the types file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "backend/Version.h"
#include "backend/backendinterface.h"
#include "frontend_fixture.h"
#include "platform/fileinfo.h"

namespace ovc {
namespace {

struct VersionCase {
  VersionInfo observed;
  VersionInfo expected;
  VersionCompatibility result;
};

TEST(BackEndVersion, ComparesTheLibrarysVersionWithTheExpectedOne) {
  const VersionInfo e = expected_back_end_version;
  const std::vector<VersionCase> cases{
      // Equal current versions fit whatever the other numbers say.
      {{0x2010801, 0x7fffffff, -1}, e, VersionsAreCompatible},
      {{0x2010801, -1, 0x7fffffff}, e, VersionsAreCompatible},
      // A newer library fits while it still accepts this caller.
      {{0x2010802, 0x2010801, 0}, e, VersionsAreCompatible},
      {{0x2010802, 0x2010802, 0}, e, VersionObservedIsTooNew},
      {{0x7fffffff, -5, 0}, e, VersionsAreCompatible},
      // An older one fits only down to the oldest library this side takes.
      {{0x2010800, 0, 0}, e, VersionObservedIsTooOld},
      {{-1, 0, 0}, e, VersionObservedIsTooOld},
      {{0x2000000, 0, 0}, {0x2010801, 0, 0x2000000}, VersionsAreCompatible},
      {{0x1ffffff, 0, 0}, {0x2010801, 0, 0x2000000}, VersionObservedIsTooOld},
      // Signed comparisons: a negative expected version is below any
      // positive one.
      {{5, -3, 0}, {-2, 0, 0}, VersionsAreCompatible},
      {{5, -1, 0}, {-2, 0, 0}, VersionObservedIsTooNew},
      {{-9, 0, 0}, {-2, 0, -9}, VersionsAreCompatible},
  };
  for (const VersionCase& c : cases)
    EXPECT_EQ(compare_versions(c.observed, c.expected), c.result)
        << c.observed.version_current << " " << c.observed.version_oldest_accepted_caller << " against "
        << c.expected.version_current;
}

TEST(BackEndVersion, WritesWhyTheLibraryDoesNotFit) {
  const std::vector<std::pair<VersionCompatibility, std::string>> cases{
      {VersionsAreCompatible, ""},
      {VersionObservedIsTooNew, "[Backend] the back end library is too new\n"},
      {VersionObservedIsTooOld, "[Backend] the back end library is too old\n"},
  };
  for (const auto& [compatibility, text] : cases) {
    File errors = File::memory();
    EXPECT_EQ(check_back_end_version(compatibility, errors), text.empty());
    EXPECT_EQ(errors.contents(), text);
  }
}

class BackEndDriverTest : public test::FrontEndTest {
 protected:
  // The front end over the module, then the back end with the library.
  bool compile(const std::string& module, CodeGenerator& library, const std::vector<std::string>& arguments,
               ListTypes kind) {
    front_ = run(module, FrontEndPhaseAll);
    EXPECT_TRUE(front_.tree.has_value()) << errors_.contents();
    return back_end(module, library, arguments, kind);
  }
  // The back end over the tree of the last front end.
  bool back_end(const std::string& module, CodeGenerator& library, const std::vector<std::string>& arguments,
                ListTypes kind) {
    const ListTypesOption option{true, kind};
    const std::string name = module;
    return run_back_end(BackEndContext{.library = library,
                                       .arguments = arguments,
                                       .output_name = name,
                                       .error_file = errors_,
                                       .tree = *front_.tree,
                                       .main_dcl_module_n = front_.main_module_index,
                                       .predefs = cache_->oc_predef_symbols,
                                       .predefined_idents = predefined_,
                                       .heaps = cache_->oc_heaps,
                                       .list_types = option,
                                       .out_path = types_path()})
        .ber_compiled;
  }
  std::string types_path() const { return dir_ + "/types.txt"; }
  void write_module() {
    write("M.ovi",
          "module M\n"
          "f :: !Int Int -> Int\n"
          "f a b = a\n"
          "Start = f 1 2\n");
  }
  // The calls of the log, without their arguments.
  static std::vector<std::string> names(const CodeGenerator& g) {
    std::vector<std::string> out;
    for (const std::string& line : g.call_log()) out.push_back(line.substr(0, line.find('(')));
    return out;
  }
  // The calls from BEGenerateCode on, which follow the conversion whether
  // the generation succeeds or not.
  static std::vector<std::string> after_conversion(const CodeGenerator& g) {
    const std::vector<std::string> n = names(g);
    return std::vector<std::string>(std::find(n.begin(), n.end(), "BEGenerateCode"), n.end());
  }
  static bool called(const CodeGenerator& g, const std::string& name) {
    const std::vector<std::string> n = names(g);
    return std::find(n.begin(), n.end(), name) != n.end();
  }

  // For the two functions of write_module() with "-lat": the bits of f,
  // which has arguments, are copied; Start has none.
  const std::vector<std::string> kAfterConversion{"BEGenerateCode",    "BECloseFiles",      "BEStrictPositions",
                                                  "BECopyInts",        "BEStrictPositions", "BEFree"};
  FrontEndResult front_;
};

TEST_F(BackEndDriverTest, ALibraryOfTheWrongVersionIsNeitherStartedNorFreed) {
  write_module();
  const std::vector<std::pair<CodegenVersion, std::string>> cases{
      {{0x2010802, 0x2010802, 0}, "[Backend] the back end library is too new\n"},
      {{0x2010800, 0, 0}, "[Backend] the back end library is too old\n"},
  };
  for (const auto& [version, message] : cases) {
    errors_ = File::memory();
    CodeGenerator library(CodegenOptions{.version = version, .log_calls = true});
    EXPECT_FALSE(compile("M", library, {dir_ + "/M"}, ListTypesStrictExports));
    EXPECT_EQ(errors_.contents(), message);
    EXPECT_EQ(library.call_log(), std::vector<std::string>{"BEGetVersion()"});
    EXPECT_EQ(file_kind(types_path()), FileKind::None);
    EXPECT_EQ(file_kind(dir_ + "/M.ovb"), FileKind::None);
  }
}

TEST_F(BackEndDriverTest, StartsTheLibraryConvertsGeneratesClosesListsAndFreesInThisOrder) {
  write_module();
  CodeGenerator library(CodegenOptions{.log_calls = true});
  ASSERT_TRUE(compile("M", library, {"-a", "", dir_ + "/M"}, ListTypesAll));
  const std::vector<std::string>& log = library.call_log();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6),
            (std::vector<std::string>{"BEGetVersion()", "BEInit(3)", "BEArg(\"-a\")", "BEArg(\"\")",
                                      "BEArg(\"" + dir_ + "/M\")", "BESetMainOvdModuleN(0)"}));
  // After the conversion: generation, closing, one strictness question per
  // listed function and a copy of the bits it has, freeing.
  EXPECT_EQ(after_conversion(library), kAfterConversion);
  const std::vector<std::string> n = names(library);
  const auto generate = std::find(n.begin(), n.end(), "BEGenerateCode");
  // The module declared after the definition modules, then its functions,
  // the rules of both, the imported objects (two empty lists); no exports
  // and no special bindings for a program module that imports nothing.
  const auto ovi = std::find(n.begin(), n.end(), "BEDeclareOviModule");
  ASSERT_NE(ovi, n.end());
  std::vector<std::string> module_calls;
  for (auto it = ovi; it != generate; ++it)
    if (*it == "BEDeclareOviModule" || *it == "BEDeclareFunction" || *it == "BENoRules" || *it == "BERule" ||
        *it == "BERules" || *it == "BEDefineRules" || *it == "BENoStrings" || *it == "BEDefineImportedObjsAndLibs" ||
        it->rfind("BEExport", 0) == 0 || it->rfind("BEBindSpecial", 0) == 0)
      module_calls.push_back(*it);
  EXPECT_EQ(module_calls, (std::vector<std::string>{"BEDeclareOviModule", "BEDeclareFunction", "BEDeclareFunction",
                                                    "BENoRules", "BERule", "BERules", "BERule", "BERules",
                                                    "BEDefineRules", "BENoStrings", "BENoStrings",
                                                    "BEDefineImportedObjsAndLibs"}));
  EXPECT_EQ(test::read_file(types_path()), "f :: !Int Int -> Int\nStart :: Int\n");
  EXPECT_EQ(file_kind(dir_ + "/M.ovb"), FileKind::Regular);
}

TEST_F(BackEndDriverTest, WithoutArgumentsTheLibraryIsStartedWithNone) {
  write("N.ovi", "module N\nStart = 1\n");
  CodeGenerator library(CodegenOptions{.log_calls = true});
  // Without a module argument the module file goes to the current folder.
  compile("N", library, {}, ListTypesNone);
  EXPECT_EQ(library.call_log().at(1), "BEInit(0)");
  EXPECT_FALSE(called(library, "BEArg"));
  EXPECT_FALSE(called(library, "BEStrictPositions"));
  EXPECT_TRUE(called(library, "BEFree"));
  std::remove("N.ovb");
}

TEST_F(BackEndDriverTest, AFailedGenerationStillClosesListsAndFrees) {
  write_module();
  CodeGenerator library(CodegenOptions{.log_calls = true, .errors = &errors_});
  EXPECT_FALSE(compile("M", library, {dir_ + "/no such folder/M"}, ListTypesAll));
  EXPECT_EQ(after_conversion(library), kAfterConversion);
  EXPECT_EQ(test::read_file(types_path()), "f :: !Int Int -> Int\nStart :: Int\n");
  EXPECT_NE(errors_.contents().find("Code generator: couldn't write"), std::string::npos);
}

TEST_F(BackEndDriverTest, ListingInferredTypesOpensNoTypesFile) {
  write_module();
  for (ListTypes kind : {ListTypesNone, ListTypesInferred}) {
    CodeGenerator library(CodegenOptions{.log_calls = true});
    EXPECT_TRUE(compile("M", library, {dir_ + "/M"}, kind));
    EXPECT_EQ(file_kind(types_path()), FileKind::None);
    EXPECT_TRUE(called(library, "BEFree"));
  }
}


// The rules are converted before the types file is written, so a function
// without a type stops in its rule's conversion.
TEST_F(BackEndDriverTest, AListedFunctionWithoutATypeStops) {
  write_module();
  front_ = run("M", FrontEndPhaseAll);
  ASSERT_TRUE(front_.tree.has_value()) << errors_.contents();
  front_.tree->fe_ovi_module.ovi_functions.at(0).fun_type.reset();
  CodeGenerator library;
  EXPECT_EXIT(back_end("M", library, {dir_ + "/M"}, ListTypesAll), ::testing::ExitedWithCode(255),
              "^Run time error, rule 'convertRule' in module 'backendconvert' does not match\n$");
}

}  // namespace
}  // namespace ovc
