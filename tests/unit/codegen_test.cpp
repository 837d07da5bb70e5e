// Our code-generator library: its handles, its log, the module file it
// writes, and the strictness it reports back.

#include "platform/codegen.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ide_peer.h"

namespace ovc {
namespace {

// The strictness the library reports of a function: the number of bits,
// then each bit as a digit.
std::string strictness_of(CodeGenerator& g, int32_t function) {
  int32_t count = -1;
  const int32_t* bits = nullptr;
  g.BEStrictPositions(function, &count, &bits);
  std::string s = std::to_string(count) + ":";
  for (int32_t i = 0; i < count; ++i) s += ((bits[i / 32] >> (i % 32)) & 1) != 0 ? '1' : '0';
  return s;
}

class CodegenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { test::remove_tree(dir_); }

  // Module M of one function f without arguments, declared up to its rules.
  void declare_module_of_f(CodeGenerator& g) {
    g.BEInit(1);
    g.BEArg(dir_ + "/M");
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(3);
    g.BEDeclareOviModule("M", "a file time", 1, 0, 0, 0);
    g.BEDeclareFunction("f", 0, 0, 1);
  }

  // What one way of making M gave: the handles a test kept, the file
  // written and the calls' log.
  struct Made {
    std::vector<int32_t> handles;
    std::string file;
    std::vector<std::string> log;
  };

  // A rule of f whose right-hand side is root, of the type given.
  static CGHandle rule_of_f_typed(CodeGenerator& g, CGHandle root, CGHandle type) {
    const CGHandle alt = g.BERuleAlt(1, g.BENoNodeDefs(), g.BENormalNode(g.BEFunctionSymbol(0, 2), g.BENoArgs()),
                                     g.BENoNodeDefs(), g.BENoStrictNodeIds(), root);
    return g.BERule(0, 0, type, g.BERuleAlts(alt, g.BENoRuleAlts()));
  }
  // A rule f :: Int whose right-hand side is root.
  static CGHandle rule_of_f(CodeGenerator& g, CGHandle root) {
    const CGHandle type = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(0, 2), g.BENoTypeArgs()),
                                      g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs()),
                                      g.BENoUniVarEquations());
    return rule_of_f_typed(g, root, type);
  }
  // A rule f :: Int whose right-hand side applies f to args.
  static CGHandle rule_of_f_applied_to(CodeGenerator& g, const std::vector<CGHandle>& args) {
    CGHandle list = g.BENoArgs();
    for (size_t k = args.size(); k-- > 0;) list = g.BEArgs(args[k], list);
    return rule_of_f(g, g.BENormalNode(g.BEFunctionSymbol(0, 2), list));
  }

  // make(g, in_one_step, made) defines the rules of module M of f, the
  // calls one by one and then in one step, with the rules written at the
  // end and as they are linked, the calls logged and not: both ways must
  // give the same handles, file and log; check(calls, one_step, logged)
  // then looks for what they must have written. declare(g) declares what
  // else the rules name, before the rules are written as they are linked.
  template <class Make, class Check>
  void expect_one_step_makes_the_calls_records(const Make& make, const Check& check) {
    expect_one_step_makes_the_calls_records([](CodeGenerator&) {}, make, check);
  }
  template <class Declare, class Make, class Check>
  void expect_one_step_makes_the_calls_records(const Declare& declare, const Make& make, const Check& check) {
    const auto made_by = [&](bool in_one_step, bool as_linked, bool logged) {
      CodegenOptions options;
      options.log_calls = logged;
      CodeGenerator g(options);
      Made made;
      declare_module_of_f(g);
      declare(g);
      if (as_linked) g.write_rules_as_linked();
      make(g, in_one_step, made);
      EXPECT_EQ(g.BEGenerateCode("M"), 1);
      made.file = test::read_file(dir_ + "/M.ovb");
      made.log = g.call_log();
      return made;
    };
    for (const bool as_linked : {false, true}) {
      for (const bool logged : {false, true}) {
        SCOPED_TRACE(testing::Message() << "as linked " << as_linked << ", logged " << logged);
        const Made calls = made_by(false, as_linked, logged);
        const Made one_step = made_by(true, as_linked, logged);
        EXPECT_EQ(one_step.handles, calls.handles);
        EXPECT_EQ(one_step.file, calls.file);
        EXPECT_EQ(one_step.log, calls.log);
        check(calls, one_step, logged);
      }
    }
  }

  // How many of a log's lines are calls of the named function.
  static long calls_of(const std::vector<std::string>& log, std::string_view name) {
    return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      return line.size() > name.size() && line.starts_with(name) && line[name.size()] == '(';
    });
  }

  // A module of one type and one function, up to BEGenerateCode.
  std::string generate(CodeGenerator& g, const std::string& module_argument) {
    g.BEInit(1);
    g.BEArg(module_argument);
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(3);
    g.BEDeclareOviModule("M", "a file time", 1, 1, 1, 0);
    g.BEDeclareType(0, 2, "T");
    g.BEDeclareFunction("f", 1, 0, 1);
    const CGHandle lhs = g.BEFlatType(g.BETypeSymbol(0, 2), g.BENoTypeVars());
    const CGHandle node = g.BENormalTypeNode(g.BEConstructorSymbol(0, 2), g.BENoTypeArgs());
    g.BEDeclareConstructor(0, 2, "C");
    g.BEAlgebraicType(lhs, g.BEConstructors(g.BEConstructor(node), g.BENoConstructors()));
    g.BEExportFunction(0, 0);
    // A function of module 1 that nobody declared.
    g.BEExportFunction(7, 7);
    g.BEBindSpecialModule(3, 1);
    EXPECT_EQ(g.BEGenerateCode("M"), 1);
    return test::read_file(dir_ + "/M.ovb");
  }

  std::string dir_;
};

TEST(Codegen, ReportsItsVersionOrTheOneATestAsksFor) {
  CodeGenerator own;
  int32_t a = 0, b = 0, c = 0;
  own.BEGetVersion(&a, &b, &c);
  EXPECT_EQ(a, kCodegenVersion.current);
  EXPECT_EQ(b, kCodegenVersion.oldest_accepted_caller);
  CodeGenerator other(CodegenOptions{.version = {-5, 7, 9}});
  other.BEGetVersion(&a, &b, &c);
  EXPECT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({-5, 7, 9}));
}

TEST(Codegen, GivesEachCallItsOwnHandleAndLogsTheCallsInOrder) {
  CodeGenerator g(CodegenOptions{.log_calls = true});
  const CGHandle backend = g.BEInit(2);
  g.BEArg("-x");
  const CGHandle s1 = g.BEString("");
  const CGHandle s2 = g.BEString("b");
  const CGHandle nil = g.BENoStrings();
  EXPECT_NE(s1, s2);
  EXPECT_NE(static_cast<int32_t>(s1), 0);
  g.BEStrings(s2, nil);
  g.BEFree(backend);
  const std::vector<std::string> expected{
      "BEInit(2)",        "BEArg(\"-x\")",    "BEString(\"\")",
      "BEString(\"b\")",  "BENoStrings()",    "BEStrings(#" + std::to_string(static_cast<int32_t>(s2)) + ", #" +
                                                  std::to_string(static_cast<int32_t>(nil)) + ")",
      "BEFree(#" + std::to_string(static_cast<int32_t>(backend)) + ")"};
  EXPECT_EQ(g.call_log(), expected);
}

TEST_F(CodegenTest, WritesTheModuleBesideTheModuleArgumentTheSameEveryTime) {
  CodeGenerator first;
  const std::string once = generate(first, "\"" + dir_ + "/M.ovi\"");
  CodeGenerator second;
  EXPECT_EQ(generate(second, dir_ + "/M"), once);
  EXPECT_NE(once.find("module M\n  number 2 of 3 modules\n"), std::string::npos) << once;
  EXPECT_NE(once.find("  M.0 :: T = C\n"), std::string::npos) << once;
  EXPECT_NE(once.find("  function 0 0 f\n"), std::string::npos) << once;
  // What was never declared says so; the file time is not written.
  EXPECT_NE(once.find("  function 7 7 ?fun 2.7\n"), std::string::npos) << once;
  EXPECT_NE(once.find("  module 3 _predefined\n"), std::string::npos) << once;
  EXPECT_EQ(once.find("a file time"), std::string::npos) << once;
}

TEST_F(CodegenTest, AFileThatCannotBeWrittenFailsWithTheLibrarysOwnMessage) {
  File errors = File::memory();
  CodeGenerator g(CodegenOptions{.errors = &errors});
  g.BEInit(1);
  g.BEArg(dir_ + "/missing folder/M");
  EXPECT_EQ(g.BEGenerateCode("M"), 0);
  EXPECT_EQ(errors.contents(), "Code generator: couldn't write \"" + dir_ + "/missing folder/M.ovb\"\n");
}

// A name of the module file that reaches another file, here the module's own
// source, must not empty that file: the module file takes the name over.
TEST_F(CodegenTest, ALinkAtTheModuleFilesNameIsReplacedNotWrittenThrough) {
  struct Case {
    const char* what;
    int (*make)(const char* target, const char* name);
  };
  for (const Case& c : {Case{"symbolic link", ::symlink}, Case{"hard link", ::link}}) {
    SCOPED_TRACE(c.what);
    const std::string source = dir_ + "/M.ovi";
    const std::string module_file = dir_ + "/M.ovb";
    std::ofstream(source) << "module M\nStart = 1\n";
    ASSERT_EQ(c.make(source.c_str(), module_file.c_str()), 0);
    CodeGenerator g;
    const std::string written = generate(g, dir_ + "/M");
    EXPECT_EQ(test::read_file(source), "module M\nStart = 1\n");
    EXPECT_EQ(written.rfind("ovb ", 0), 0u) << written;
    struct stat st {};
    ASSERT_EQ(::lstat(module_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    ::unlink(module_file.c_str());
    ::unlink(source.c_str());
  }
}

// A module file the system stops part-way (here at its size limit) is
// reported and not left behind half written.
TEST_F(CodegenTest, AModuleFileThatCouldNotBeWrittenWholeIsRemoved) {
  const std::string module_file = dir_ + "/M.ovb";
  // In a child of its own: the size limit and the ignored signal stay there.
  auto write_at_a_size_limit = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    File errors = File::memory();
    CodeGenerator g(CodegenOptions{.errors = &errors});
    g.BEInit(1);
    g.BEArg(dir_ + "/M");
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(3);
    g.BEDeclareOviModule("M", "a file time", 1, 1, 1, 0);
    const bool failed = g.BEGenerateCode("M") == 0;
    const bool reported = errors.contents() == "Code generator: couldn't write \"" + module_file + "\"\n";
    struct stat st {};
    const bool gone = ::lstat(module_file.c_str(), &st) != 0;
    std::_Exit(failed && reported && gone ? 0 : 1);
  };
  EXPECT_EXIT(write_at_a_size_limit(), ::testing::ExitedWithCode(0), "");
}

TEST_F(CodegenTest, AHandleThatNamesNoEarlierRecordShowsInTheFile) {
  CodeGenerator g;
  g.BEInit(1);
  g.BEArg(dir_ + "/M");
  g.BEAbsType(static_cast<CGHandle>(1000));
  g.BEAbsType(static_cast<CGHandle>(0));
  ASSERT_EQ(g.BEGenerateCode("M"), 1);
  const std::string text = test::read_file(dir_ + "/M.ovb");
  EXPECT_NE(text.find("types\n  ? :: ?handle (abstract)\n  ? :: ?handle (abstract)\nrule types\n"), std::string::npos)
      << text;
}

// A call of two handles holds one of them as the distance back to its
// record when that is short; a handle close by that names no record
// before its own (its own, a later one, 0, a negative one) reads as none,
// in either place.
TEST_F(CodegenTest, AHandleCloseByThatNamesNoEarlierRecordShowsInTheFile) {
  for (const int32_t from_own : {0, 1, 100, 8000}) {
    for (const bool in_symbol : {true, false}) {
      for (const bool absolute : {false, true}) {
        // Relative to the flat type's own handle, or counted from 0 down.
        SCOPED_TRACE(std::to_string(from_own) + (in_symbol ? " symbol" : " variables") +
                     (absolute ? " absolute" : ""));
        CodeGenerator g;
        g.BEInit(1);
        g.BEArg(dir_ + "/M");
        const CGHandle symbol = g.BETypeSymbol(0, 2);
        const CGHandle vars = g.BENoTypeVars();
        const int32_t own = static_cast<int32_t>(vars) + 1;
        const auto bad = static_cast<CGHandle>(absolute ? -from_own : own + from_own);
        g.BEAbsType(in_symbol ? g.BEFlatType(bad, vars) : g.BEFlatType(symbol, bad));
        ASSERT_EQ(g.BEGenerateCode("M"), 1);
        const std::string text = test::read_file(dir_ + "/M.ovb");
        const std::string line = in_symbol ? "types\n  ? :: ?handle (abstract)\nrule types\n"
                                           : "types\n  ? :: ?type 2.0 ?handle (abstract)\nrule types\n";
        EXPECT_NE(text.find(line), std::string::npos) << text.substr(0, 400);
      }
    }
  }
}

// A record holds one or two arguments itself where they fit and the rest
// beside the records; a handle close before its record as the distance to
// it. Every value, on either side of those limits, comes back as given.
TEST_F(CodegenTest, EveryArgumentIsWrittenAsGivenWhereverItsRecordHoldsIt) {
  struct Case {
    int32_t index;
    int32_t module;
    int32_t records_between;  // made between the symbol and the type naming it
  };
  const std::vector<Case> cases{
      {0, 0, 0},           {8191, -8192, 0},   {-8192, 8191, 0},        {8192, -8193, 0},
      {-8193, 8192, 0},    {2147483647, -2147483647 - 1, 0},            {5, 7, 8190},
      {5, 7, 8191},        {5, 7, 8192},       {123456, 654321, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.module) + " " + std::to_string(c.records_between));
    CodeGenerator g;
    g.BEInit(1);
    g.BEArg(dir_ + "/M");
    const CGHandle symbol = g.BETypeSymbol(c.index, c.module);
    CGHandle vars = g.BENoTypeVars();
    for (int32_t i = 0; i < c.records_between; ++i) vars = g.BENoTypeVars();
    g.BEAbsType(g.BEFlatType(symbol, vars));
    ASSERT_EQ(g.BEGenerateCode("M"), 1);
    const std::string text = test::read_file(dir_ + "/M.ovb");
    const std::string line =
        "types\n  ? :: ?type " + std::to_string(c.module) + "." + std::to_string(c.index) + " (abstract)\n";
    EXPECT_NE(text.find(line), std::string::npos) << text.substr(0, 400);
  }
}

// A module of its own types and those of definition module 3: a record
// with an attribute variable and a type whose constructor takes the record.
// Module 3's types are defined, or only declared with their lines handed
// over, or declared with a type of the module between them.
enum class DefinitionModuleTypes { Defined, Kept, Interleaved };
std::string generate_with_module_types(CodeGenerator& g, const std::string& dir, DefinitionModuleTypes how,
                                       const std::string& kept_lines = "") {
  g.BEInit(1);
  g.BEArg(dir + "/M");
  g.BESetMainOvdModuleN(2);
  g.BEDeclareModules(4);
  g.BEDeclareOviModule("M", "a file time", 0, 1, 1, 0);
  g.BEDeclareOvdModule(3, "D", "a file time", 0, 0, 2, 2, 1);
  g.BEDeclareType(0, 2, "U");
  g.BEDeclareType(0, 3, "R");
  if (how == DefinitionModuleTypes::Interleaved) g.BEDeclareType(1, 2, "V");
  g.BEDeclareType(1, 3, "T");
  if (how == DefinitionModuleTypes::Kept) {
    g.BEDeclareField(0, 3, "x");
    g.BEDeclareConstructor(1, 3, "C");
    g.take_kept_types(CodegenKeptTypes{3, kept_lines, {{0, 0}}});
  } else {
    g.write_types_of(3);
    const CGHandle a = g.BEAttributeTypeNode(5, g.BEVarTypeNode("a"));
    const CGHandle vars = g.BETypeVars(g.BETypeVarListElem(g.BETypeVar("a"), 5), g.BENoTypeVars());
    g.BEDeclareField(0, 3, "x");
    const CGHandle field = g.BEField(0, 3, a);
    const CGHandle record = g.BENormalTypeNode(g.BEConstructorSymbol(0, 3), g.BETypeArgs(a, g.BENoTypeArgs()));
    g.BERecordType(3, g.BEFlatType(g.BETypeSymbol(0, 3), vars), record, g.BEFields(field, g.BENoFields()));
    g.BEDeclareConstructor(1, 3, "C");
    const CGHandle r = g.BENormalTypeNode(g.BETypeSymbol(0, 3), g.BENoTypeArgs());
    const CGHandle c = g.BENormalTypeNode(g.BEConstructorSymbol(1, 3), g.BETypeArgs(r, g.BENoTypeArgs()));
    g.BEAlgebraicType(g.BEFlatType(g.BETypeSymbol(1, 3), g.BENoTypeVars()),
                      g.BEConstructors(g.BEConstructor(c), g.BENoConstructors()));
  }
  // The record's constructor, named by the record, in a type of the module.
  const CGHandle u = g.BENormalTypeNode(g.BEConstructorSymbol(0, 3), g.BENoTypeArgs());
  g.BEAlgebraicType(g.BEFlatType(g.BETypeSymbol(0, 2), g.BENoTypeVars()),
                    g.BEConstructors(g.BEConstructor(u), g.BENoConstructors()));
  EXPECT_EQ(g.BEGenerateCode("M"), 1);
  return test::read_file(dir + "/M.ovb");
}

// Every definition made after a type's declaration is a line of its own
// with the declaration's head, of the module compiled and of a definition
// module whose lines are asked for; a type declared and never defined is
// its name.
TEST_F(CodegenTest, ATypeDefinedTwiceAfterItsDeclarationIsALineForEachDefinition) {
  CodeGenerator g;
  g.BEInit(1);
  g.BEArg(dir_ + "/M");
  g.BESetMainOvdModuleN(2);
  g.BEDeclareModules(4);
  g.BEDeclareOviModule("M", "a file time", 0, 2, 1, 0);
  g.BEDeclareOvdModule(3, "D", "a file time", 0, 0, 1, 1, 0);
  g.write_types_of(3);
  g.BEDeclareType(0, 3, "R");
  g.BEAbsType(g.BEFlatType(g.BETypeSymbol(0, 3), g.BENoTypeVars()));
  g.BEDeclareConstructor(0, 3, "K");
  g.BEAlgebraicType(g.BEFlatType(g.BETypeSymbol(0, 3), g.BENoTypeVars()),
                    g.BEConstructors(g.BEConstructor(g.BENormalTypeNode(g.BEConstructorSymbol(0, 3), g.BENoTypeArgs())),
                                     g.BENoConstructors()));
  g.BEDeclareType(0, 2, "T");
  const CGHandle vars = g.BETypeVars(g.BETypeVarListElem(g.BETypeVar("a"), 0), g.BENoTypeVars());
  g.BEAbsType(g.BEFlatType(g.BETypeSymbol(0, 2), vars));
  g.BEDeclareConstructor(0, 2, "C");
  const CGHandle r = g.BENormalTypeNode(g.BETypeSymbol(0, 3), g.BENoTypeArgs());
  g.BEAlgebraicType(g.BEFlatType(g.BETypeSymbol(0, 2), vars),
                    g.BEConstructors(g.BEConstructor(g.BENormalTypeNode(g.BEConstructorSymbol(0, 2),
                                                                        g.BETypeArgs(r, g.BENoTypeArgs()))),
                                     g.BENoConstructors()));
  g.BEDeclareType(1, 2, "U");
  EXPECT_EQ(g.BEGenerateCode("M"), 1);
  const std::string text = test::read_file(dir_ + "/M.ovb");
  const std::string lines = "  D.0 :: R (abstract)\n  D.0 :: R = K\n";
  EXPECT_NE(text.find("types\n" + lines + "  M.0 :: T a (abstract)\n  M.0 :: T a = C D.R\n  M.1 :: U (no definition)\n"
                      "rule types\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(g.take_written_types(3), std::optional<std::string>(lines));
}

// Names of no text, in a module whose calls pass no text of any bytes
// (each an empty view of nothing), name what they declare as any other
// name does: the writer's slots tell an empty name from an empty slot.
TEST_F(CodegenTest, NamesOfNoTextInAModuleOfNoTextStillNameWhatTheyDeclare) {
  const auto made_with = [&](std::string_view name) {
    // The module file goes to the folder of the module argument, the
    // current one for an empty argument, which passes no bytes.
    char* here = getcwd(nullptr, 0);
    EXPECT_NE(here, nullptr);
    EXPECT_EQ(chdir(dir_.c_str()), 0);
    CodeGenerator g;
    g.BEInit(1);
    g.BEArg("");
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(3);
    g.BEDeclareType(0, 2, name);
    g.BEDeclareField(0, 2, name);
    g.BEDeclareFunction(name, 0, 0, 1);
    g.BEDeclareOviModule(name, name, 1, 1, 1, 1);
    const CGHandle field = g.BEField(0, 2, g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs()));
    g.BERecordType(2, g.BEFlatType(g.BETypeSymbol(0, 2), g.BENoTypeVars()),
                   g.BENormalTypeNode(g.BEConstructorSymbol(0, 2), g.BENoTypeArgs()),
                   g.BEFields(field, g.BENoFields()));
    g.write_rules_as_linked();
    g.BEDefineRules(g.BERules(rule_of_f(g, g.BENormalNode(g.BEConstructorSymbol(0, 2), g.BENoArgs())), g.BENoRules()));
    g.BEExportFunction(0, 0);
    EXPECT_EQ(g.BEGenerateCode("M"), 1);
    EXPECT_EQ(chdir(here), 0);
    std::free(here);
    return test::read_file(dir_ + "/M.ovb");
  };
  const std::string empty = made_with("");
  EXPECT_EQ(empty.find("?type"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("?cons"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("?field"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("?fun"), std::string::npos) << empty;
  // Every place the empty names are written, a name of one letter is.
  std::string named = made_with("n");
  std::string unnamed;
  for (size_t k = 0; k < named.size(); ++k) {
    const bool word_of_its_own = named[k] == 'n' && (k == 0 || !std::isalnum(static_cast<unsigned char>(named[k - 1]))) &&
                                 (k + 1 == named.size() || !std::isalnum(static_cast<unsigned char>(named[k + 1])));
    if (!word_of_its_own) unnamed += named[k];
  }
  EXPECT_EQ(empty, unnamed);
}

TEST_F(CodegenTest, AModulesTypesWrittenOnceAndHandedOverAgainWriteTheSameFile) {
  CodeGenerator first;
  const std::string defined = generate_with_module_types(first, dir_, DefinitionModuleTypes::Defined);
  const std::optional<std::string> lines = first.take_written_types(3);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, "  D.0 :: R u5:a = {x :: u5:a}\n  D.1 :: T = C R\n");
  EXPECT_NE(defined.find("types\n  M.0 :: U = D.R\n" + *lines + "rule types\n"), std::string::npos) << defined;
  EXPECT_FALSE(first.take_written_types(3).has_value()) << "taken once";
  EXPECT_FALSE(first.take_written_types(2).has_value()) << "never asked for";

  CodeGenerator second;
  EXPECT_EQ(generate_with_module_types(second, dir_, DefinitionModuleTypes::Kept, *lines), defined);
  EXPECT_FALSE(second.take_written_types(3).has_value());

  // Lines that would not stand together in the file are not given.
  CodeGenerator third;
  const std::string interleaved = generate_with_module_types(third, dir_, DefinitionModuleTypes::Interleaved);
  EXPECT_NE(interleaved.find("  M.1 :: V (no definition)\n"), std::string::npos) << interleaved;
  EXPECT_FALSE(third.take_written_types(3).has_value());
}

// A module's types declared twice, with or without a definition module's
// type between the two runs: defined both times, or defined the first time
// and repeated the second; and a repeat with no run before it.
enum class SecondDeclaration { Defined, Repeated, RepeatedAlone };
std::string generate_with_types_declared_twice(CodeGenerator& g, const std::string& dir, SecondDeclaration how,
                                               bool between) {
  g.BEInit(1);
  g.BEArg(dir + "/M");
  g.BESetMainOvdModuleN(2);
  g.BEDeclareModules(4);
  g.BEDeclareOviModule("M", "a file time", 0, 2, 1, 1);
  g.BEDeclareOvdModule(3, "D", "a file time", 0, 0, 1, 0, 0);
  const auto declare = [&] {
    g.BEDeclareType(0, 2, "T");
    g.BEDeclareType(1, 2, "R");
  };
  const auto define = [&] {
    const CGHandle a = g.BEAttributeTypeNode(5, g.BEVarTypeNode("a"));
    const CGHandle vars = g.BETypeVars(g.BETypeVarListElem(g.BETypeVar("a"), 5), g.BENoTypeVars());
    g.BEDeclareConstructor(0, 2, "C");
    const CGHandle c = g.BENormalTypeNode(g.BEConstructorSymbol(0, 2), g.BETypeArgs(a, g.BENoTypeArgs()));
    g.BEAlgebraicType(g.BEFlatType(g.BETypeSymbol(0, 2), vars),
                      g.BEConstructors(g.BEConstructor(c), g.BENoConstructors()));
    g.BEDeclareField(0, 2, "x");
    const CGHandle i = g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs());
    const CGHandle field = g.BEField(0, 2, i);
    const CGHandle record = g.BENormalTypeNode(g.BEConstructorSymbol(1, 2), g.BETypeArgs(i, g.BENoTypeArgs()));
    g.BERecordType(2, g.BEFlatType(g.BETypeSymbol(1, 2), g.BENoTypeVars()), record,
                   g.BEFields(field, g.BENoFields()));
  };
  if (how != SecondDeclaration::RepeatedAlone) {
    declare();
    define();
  }
  if (between) {
    g.BEDeclareType(0, 3, "D");
    g.BEAbsType(g.BEFlatType(g.BETypeSymbol(0, 3), g.BENoTypeVars()));
  }
  if (how == SecondDeclaration::Defined) {
    declare();
    define();
  } else {
    g.repeat_types_of(2);
    declare();
  }
  EXPECT_EQ(g.BEGenerateCode("M"), 1);
  return test::read_file(dir + "/M.ovb");
}

TEST_F(CodegenTest, TypesDeclaredAgainAndRepeatedWriteTheLinesTheirDefinitionsWouldHave) {
  const std::string lines = "  M.0 :: T u5:a = C u5:a\n  M.1 :: R = {x :: Int}\n";
  for (const bool between : {true, false}) {
    SCOPED_TRACE(between ? "a module between" : "one after the other");
    CodeGenerator defined_twice;
    const std::string defined =
        generate_with_types_declared_twice(defined_twice, dir_, SecondDeclaration::Defined, between);
    const std::string d = between ? "  D.0 :: D (abstract)\n" : "";
    EXPECT_NE(defined.find("types\n" + lines + d + lines + "rule types\n"), std::string::npos) << defined;
    CodeGenerator repeated;
    EXPECT_EQ(generate_with_types_declared_twice(repeated, dir_, SecondDeclaration::Repeated, between), defined);
    // With no run before it, a repeat has no lines to write again.
    CodeGenerator alone;
    const std::string text = generate_with_types_declared_twice(alone, dir_, SecondDeclaration::RepeatedAlone, between);
    EXPECT_NE(text.find("types\n" + d + "  M.0 :: T (no definition)\n  M.1 :: R (no definition)\nrule types\n"),
              std::string::npos)
        << text;
  }
}

// A repeat of more lines than the writer keeps in one piece: the module
// file and the module's lines asked for are those of the types defined
// twice, every line in its place.
TEST_F(CodegenTest, ALongRunOfTypesRepeatedWritesEachLineAgainInItsPlace) {
  constexpr int32_t kTypes = 3000;  // about 150 KB of lines
  const auto generate = [&](CodeGenerator& g, SecondDeclaration how) {
    g.BEInit(1);
    g.BEArg(dir_ + "/M");
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(3);
    g.BEDeclareOviModule("M", "a file time", 0, kTypes, 0, 0);
    g.write_types_of(2);
    const auto declare = [&] {
      for (int32_t i = 0; i < kTypes; ++i) g.BEDeclareType(i, 2, "LongNamedType" + std::to_string(i) + "_of_a_run");
    };
    const auto define = [&] {
      for (int32_t i = 0; i < kTypes; ++i) g.BEAbsType(g.BEFlatType(g.BETypeSymbol(i, 2), g.BENoTypeVars()));
    };
    declare();
    define();
    if (how == SecondDeclaration::Repeated) g.repeat_types_of(2);
    declare();
    if (how == SecondDeclaration::Defined) define();
    EXPECT_EQ(g.BEGenerateCode("M"), 1);
    return std::pair{test::read_file(dir_ + "/M.ovb"), g.take_written_types(2)};
  };
  CodeGenerator defined_twice;
  const auto [defined, defined_lines] = generate(defined_twice, SecondDeclaration::Defined);
  std::string run;
  for (int32_t i = 0; i < kTypes; ++i)
    run += "  M." + std::to_string(i) + " :: LongNamedType" + std::to_string(i) + "_of_a_run (abstract)\n";
  ASSERT_NE(defined.find("types\n" + run + run + "rule types\n"), std::string::npos);
  ASSERT_EQ(defined_lines, std::optional<std::string>(run + run));
  CodeGenerator repeated;
  const auto [text, lines] = generate(repeated, SecondDeclaration::Repeated);
  EXPECT_EQ(text, defined);
  EXPECT_EQ(lines, defined_lines);
}

// The types are written in the order declared, each with its definition,
// however the definitions came: here in runs that overlap, of two modules.
TEST_F(CodegenTest, TypesDefinedOutOfOrderAreWrittenInTheOrderDeclared) {
  CodeGenerator g;
  g.BEInit(1);
  g.BEArg(dir_ + "/M");
  g.BESetMainOvdModuleN(2);
  g.BEDeclareModules(4);
  g.BEDeclareOviModule("M", "a file time", 0, 6, 0, 0);
  g.BEDeclareOvdModule(3, "D", "a file time", 0, 0, 1, 0, 0);
  g.BEDeclareType(0, 3, "E");
  for (int32_t i = 0; i < 6; ++i) g.BEDeclareType(i, 2, "T" + std::to_string(i));
  const auto define = [&](int32_t index, int32_t module) {
    g.BEAbsType(g.BEFlatType(g.BETypeSymbol(index, module), g.BENoTypeVars()));
  };
  for (const auto& [index, module] : {std::pair{4, 2}, {5, 2}, {0, 2}, {2, 2}, {0, 3}, {1, 2}, {3, 2}})
    define(index, module);
  ASSERT_EQ(g.BEGenerateCode("M"), 1);
  const std::string text = test::read_file(dir_ + "/M.ovb");
  EXPECT_NE(text.find("types\n  D.0 :: E (abstract)\n  M.0 :: T0 (abstract)\n  M.1 :: T1 (abstract)\n"
                      "  M.2 :: T2 (abstract)\n  M.3 :: T3 (abstract)\n  M.4 :: T4 (abstract)\n"
                      "  M.5 :: T5 (abstract)\nrule types\n"),
            std::string::npos)
      << text;
}

// A function whose rule's type is: !Int, a lazy pair, a strict pair whose
// second element is written strict.
TEST(Codegen, ReportsTheStrictnessTheRulesDeclare) {
  CodeGenerator g;
  g.BEInit(0);
  g.BEPredefineTypeSymbol(2, 8, 1, 21);
  const auto arg = [&](int32_t annotation, CGHandle node) {
    return g.BEAttributeTypeNode(0, g.BEAnnotateTypeNode(annotation, node));
  };
  const auto basic = [&](int32_t code) { return g.BENormalTypeNode(g.BEBasicSymbol(code), g.BENoTypeArgs()); };
  const auto list = [&](std::vector<CGHandle> items) {
    CGHandle l = g.BENoTypeArgs();
    for (auto it = items.rbegin(); it != items.rend(); ++it) l = g.BETypeArgs(*it, l);
    return l;
  };
  const auto pair = [&](CGHandle a, CGHandle b) { return g.BENormalTypeNode(g.BETypeSymbol(8, 1), list({a, b})); };
  const CGHandle args = list({arg(1, basic(0)), arg(0, pair(arg(0, basic(0)), arg(0, basic(0)))),
                              arg(1, pair(arg(0, basic(0)), arg(1, basic(1))))});
  const CGHandle alt = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(4, 0), args), basic(0),
                                   g.BENoUniVarEquations());
  g.BEDefineRules(g.BERules(g.BERule(4, 0, alt, g.BENoRuleAlts()), g.BENoRules()));

  int32_t count = -1;
  const int32_t* bits = nullptr;
  g.BEStrictPositions(4, &count, &bits);
  // Per argument: strict as written, made strict, a tuple; then the
  // elements of the strict tuple, each strict only in the second bit.
  const std::string expected = "100" "001" "101" "000" "010";
  ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
  std::string got;
  for (int32_t i = 0; i < count; ++i) got += ((bits[i / 32] >> (i % 32)) & 1) != 0 ? '1' : '0';
  EXPECT_EQ(got, expected);
  int32_t copy[1] = {0};
  g.BECopyInts(1, bits, copy);
  EXPECT_EQ(copy[0], bits[0]);

  g.BEStrictPositions(5, &count, &bits);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(bits, nullptr);
}

// A module of three rules (the last one a second rule of the first
// function) made with the rules written as they are linked or not: the
// same handles, the same file, the same strictness. With `apart`, the
// second rule starts a list of its own, which ends the writing as the
// rules are linked.
struct LinkedRules {
  std::vector<int32_t> handles;
  std::string file;
  std::vector<std::string> strictness;
};
// With many_texts, the texts the calls after the rules pass are more than
// the room the texts had, so that they move; with long_names, those of the
// rules do. With only_scoped of 0, 1 or 2, the case of that rule alone
// leaves a local scope (the second rule's records lie where the third's
// do); with -1 every rule's does.
LinkedRules module_of_rules(const std::string& dir, bool as_linked, bool apart, bool strictness_asked = true,
                            bool many_texts = false, bool long_names = false, int only_scoped = -1) {
  CodeGenerator g;
  LinkedRules out;
  int rules_made = 0;
  const auto keep = [&](CGHandle h) {
    out.handles.push_back(static_cast<int32_t>(h));
    return h;
  };
  g.BEInit(1);
  g.BEArg(dir + "/M");
  g.BESetMainOvdModuleN(2);
  g.BEDeclareModules(3);
  g.BEPredefineTypeSymbol(2, 8, 1, 21);
  g.BEDeclareOviModule("M", "a file time", 2, 0, 1, 0);
  g.BEDeclareFunction("f", 2, 0, 1);
  g.BEDeclareFunction("g", 1, 1, 2);
  g.BEDeclareConstructor(0, 2, "C");
  if (as_linked) g.write_rules_as_linked(strictness_asked);
  const auto basic = [&](int32_t code) { return g.BENormalTypeNode(g.BEBasicSymbol(code), g.BENoTypeArgs()); };
  const auto arg = [&](int32_t annotation, CGHandle node) {
    return g.BEAttributeTypeNode(0, g.BEAnnotateTypeNode(annotation, node));
  };
  const auto rule = [&](int32_t function, int32_t strict_first) {
    const CGHandle pair =
        g.BENormalTypeNode(g.BETypeSymbol(8, 1), g.BETypeArgs(arg(0, basic(0)), g.BETypeArgs(arg(1, basic(1)),
                                                                                            g.BENoTypeArgs())));
    const CGHandle args = g.BETypeArgs(arg(strict_first, basic(0)), g.BETypeArgs(arg(1, pair), g.BENoTypeArgs()));
    const CGHandle type =
        g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(function, 2), args), basic(0), g.BENoUniVarEquations());
    g.BEDeclareNodeId(0, 0, long_names ? std::string(300000, 'x') : std::string("x"));
    g.BEDeclareNodeId(1, 0, "y");
    const CGHandle lhs = g.BENormalNode(g.BEFunctionSymbol(function, 2),
                                        g.BEArgs(g.BENodeIdNode(g.BENodeId(0), g.BENoArgs()),
                                                 g.BEArgs(g.BENodeIdNode(g.BENodeId(1), g.BENoArgs()), g.BENoArgs())));
    g.BEEnterLocalScope();
    const CGHandle result = g.BENormalNode(g.BEFunctionSymbol(1 - function, 2),
                                           g.BEArgs(g.BENodeIdNode(g.BENodeId(1), g.BENoArgs()), g.BENoArgs()));
    const CGHandle c = g.BECaseNode(0, g.BEConstructorSymbol(0, 2), g.BENoNodeDefs(), g.BENoStrictNodeIds(), result);
    if (only_scoped < 0 || rules_made == only_scoped) g.BELeaveLocalScope(c);
    ++rules_made;
    g.BEDeclareNodeId(2, 1, "z");
    const CGHandle def = g.BENodeDef(2, g.BENormalNode(g.BEBasicSymbol(0), g.BENoArgs()));
    const CGHandle root = g.BESwitchNode(g.BENodeId(0), g.BEArgs(c, g.BENoArgs()));
    const CGHandle alt =
        g.BERuleAlt(7 + function, g.BENoNodeDefs(), lhs, g.BENodeDefs(def, g.BENoNodeDefs()), g.BENoStrictNodeIds(), root);
    return keep(g.BERule(function, function, type, g.BERuleAlts(alt, g.BENoRuleAlts())));
  };
  CGHandle list = keep(g.BENoRules());
  list = keep(g.BERules(rule(0, 1), list));
  if (apart) list = keep(g.BENoRules());
  list = keep(g.BERules(rule(1, 1), list));
  list = keep(g.BERules(rule(0, 0), list));
  g.BEDefineRules(list);
  if (many_texts) {
    CGHandle objects = g.BENoStrings();
    for (int i = 0; i < 2000; ++i) objects = g.BEStrings(g.BEString(std::string(1000, 'a' + i % 26)), objects);
    g.BEDefineImportedObjsAndLibs(objects, g.BENoStrings());
  }
  g.BEExportFunction(0, 0);
  EXPECT_EQ(g.BEGenerateCode("M"), 1);
  out.file = test::read_file(dir + "/M.ovb");
  for (int32_t f = 0; f < 3; ++f) out.strictness.push_back(strictness_of(g, f));
  return out;
}

TEST_F(CodegenTest, RulesWrittenAsTheyAreLinkedWriteTheSameFile) {
  for (const bool apart : {false, true}) {
    const LinkedRules kept = module_of_rules(dir_, false, apart);
    const LinkedRules linked = module_of_rules(dir_, true, apart);
    EXPECT_EQ(linked.handles, kept.handles) << apart;
    EXPECT_EQ(linked.file, kept.file) << apart;
    EXPECT_EQ(linked.strictness, kept.strictness) << apart;
    EXPECT_NE(kept.file.find("rules\n  " + std::string(apart ? "g caf" : "f") + " :: "), std::string::npos) << kept.file;
    EXPECT_NE(kept.file.find("scoped case C\n"), std::string::npos) << kept.file;
  }
  // The last rule of a function gives its strictness.
  EXPECT_EQ(module_of_rules(dir_, true, false).strictness,
            (std::vector<std::string>{"12:000101000010", "12:100101000010", "0:"}));
}

// A rule written as it is linked is marked with the local scopes it left
// alone, not with those of the rule before it in the same records.
TEST_F(CodegenTest, RulesWrittenAsLinkedAreScopedOnlyWhereTheyLeftAScope) {
  const auto count = [](const std::string& file, const std::string& line) {
    size_t n = 0;
    for (size_t at = file.find(line); at != std::string::npos; at = file.find(line, at + 1)) ++n;
    return n;
  };
  for (const bool apart : {false, true}) {
    const LinkedRules kept = module_of_rules(dir_, false, apart, true, false, false, 1);
    const LinkedRules linked = module_of_rules(dir_, true, apart, true, false, false, 1);
    EXPECT_EQ(linked.file, kept.file) << apart;
    // Apart, the first rule is in a list the module does not define.
    EXPECT_EQ(count(linked.file, "        scoped case C\n"), 1u) << linked.file;
    EXPECT_EQ(count(linked.file, "        case C\n"), apart ? 1u : 2u) << linked.file;
  }
}

TEST_F(CodegenTest, RulesWrittenAsLinkedWriteTheSameFileWhenTheTextsMoveAfterThem) {
  for (const bool apart : {false, true}) {
    const LinkedRules kept = module_of_rules(dir_, false, apart, true, true);
    const LinkedRules linked = module_of_rules(dir_, true, apart, true, true);
    EXPECT_EQ(linked.file, kept.file) << apart;
    EXPECT_NE(kept.file.find("exports\n  function 0 0 f\n"), std::string::npos) << apart;
    EXPECT_NE(kept.file.find("  object " + std::string(1000, 'a') + "\n"), std::string::npos) << apart;
  }
}

TEST_F(CodegenTest, RulesWrittenAsLinkedWriteTheSameFileWhenTheTextsMoveDuringThem) {
  for (const bool apart : {false, true}) {
    const LinkedRules kept = module_of_rules(dir_, false, apart, true, false, true);
    const LinkedRules linked = module_of_rules(dir_, true, apart, true, false, true);
    EXPECT_EQ(linked.file, kept.file) << apart;
    EXPECT_EQ(linked.strictness, kept.strictness) << apart;
    EXPECT_NE(kept.file.find("exports\n  function 0 0 f\n"), std::string::npos) << apart;
  }
}

TEST_F(CodegenTest, RulesWrittenAsLinkedWithoutStrictnessWriteTheSameFileAndReportNone) {
  for (const bool apart : {false, true}) {
    const LinkedRules kept = module_of_rules(dir_, false, apart);
    const LinkedRules linked = module_of_rules(dir_, true, apart, false);
    EXPECT_EQ(linked.handles, kept.handles) << apart;
    EXPECT_EQ(linked.file, kept.file) << apart;
    // Apart, the list defined is the one of the rules after the second
    // nil, which stay records and report their bits as ever.
    EXPECT_EQ(linked.strictness, apart ? kept.strictness : (std::vector<std::string>{"0:", "0:", "0:"})) << apart;
  }
}

// A caller may say that rules have the same type, by a number of its own
// for the type: the rules written as they are linked are then written,
// and report their strictness, as they would be without, the first of a
// number written and read as ever and the others given the same. What
// the library is told is taken as it is: a rule said to have the type of
// another gets that type, whatever its own records. A word about a rule
// other than the one linked next, or a number far off or below 0, is not
// heard.
TEST_F(CodegenTest, RulesSaidToShareATypeAreWrittenWithThatType) {
  // The type of each rule: 0 and 1 strict in their first argument, 2 in
  // none, 3 in its tuple's second element.
  struct Rule {
    int32_t type;
    int32_t said;  // the number the caller gives the rule's type, or none
  };
  struct Case {
    std::vector<Rule> rules;
    std::vector<std::string> types;  // as written, rule by rule
  };
  constexpr int32_t kNone = -2;
  const Case cases[] = {
      {{{0, kNone}, {0, kNone}, {2, kNone}, {3, kNone}}, {"!Int Int -> Int", "!Int Int -> Int", "Int Int -> Int",
                                                          "(Int, !Int) Int -> Int"}},
      {{{0, 0}, {0, 0}, {2, 1}, {0, 0}, {2, 1}, {3, 2}, {3, 2}},
       {"!Int Int -> Int", "!Int Int -> Int", "Int Int -> Int", "!Int Int -> Int", "Int Int -> Int",
        "(Int, !Int) Int -> Int", "(Int, !Int) Int -> Int"}},
      // Taken at its word: rule 2 gets rule 0's type.
      {{{0, 5}, {3, kNone}, {2, 5}}, {"!Int Int -> Int", "(Int, !Int) Int -> Int", "!Int Int -> Int"}},
      // Not heard.
      {{{0, -1}, {2, -1}, {0, 1 << 20}, {2, 1 << 20}}, {"!Int Int -> Int", "Int Int -> Int", "!Int Int -> Int",
                                                         "Int Int -> Int"}},
  };
  for (const Case& c : cases) {
    for (const bool as_linked : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.rules.size() << " " << as_linked);
      CodeGenerator g;
      g.BEInit(1);
      g.BEArg(dir_ + "/M");
      g.BESetMainOvdModuleN(2);
      g.BEDeclareModules(3);
      g.BEPredefineTypeSymbol(2, 8, 1, 21);
      g.BEDeclareOviModule("M", "a file time", static_cast<int32_t>(c.rules.size()), 0, 0, 0);
      for (size_t f = 0; f < c.rules.size(); ++f)
        g.BEDeclareFunction("f" + std::to_string(f), 2, static_cast<int32_t>(f), static_cast<int32_t>(f) + 1);
      if (as_linked) g.write_rules_as_linked();
      const auto basic = [&](int32_t code) { return g.BENormalTypeNode(g.BEBasicSymbol(code), g.BENoTypeArgs()); };
      const auto arg = [&](int32_t annotation, CGHandle node) {
        return g.BEAttributeTypeNode(0, g.BEAnnotateTypeNode(annotation, node));
      };
      CGHandle list = g.BENoRules();
      CGHandle said_of_the_last = CGHandle{};
      for (size_t f = 0; f < c.rules.size(); ++f) {
        const auto function = static_cast<int32_t>(f);
        const int32_t type = c.rules[f].type;
        const CGHandle symbol = g.BEFunctionSymbol(function, 2);
        CGHandle first = arg(type == 2 ? 0 : 1, basic(0));
        if (type == 3) {
          const CGHandle pair = g.BENormalTypeNode(
              g.BETypeSymbol(8, 1), g.BETypeArgs(arg(0, basic(0)), g.BETypeArgs(arg(1, basic(0)), g.BENoTypeArgs())));
          first = arg(0, pair);
        }
        const CGHandle args = g.BETypeArgs(first, g.BETypeArgs(arg(0, basic(0)), g.BENoTypeArgs()));
        const CGHandle alt = g.BETypeAlt(g.BENormalTypeNode(symbol, args), basic(0), g.BENoUniVarEquations());
        const CGHandle lhs = g.BENormalNode(g.BEFunctionSymbol(function, 2), g.BENoArgs());
        const CGHandle rule_alt = g.BERuleAlt(1, g.BENoNodeDefs(), lhs, g.BENoNodeDefs(), g.BENoStrictNodeIds(),
                                              g.BENormalNode(g.BEBasicSymbol(0), g.BENoArgs()));
        const CGHandle rule = g.BERule(function, 0, alt, g.BERuleAlts(rule_alt, g.BENoRuleAlts()));
        if (c.rules[f].said != kNone) g.rule_type_is(rule, c.rules[f].said);
        // A word about the rule before is not about this one.
        if (f > 0 && c.rules[f].said == kNone && c.rules[f - 1].said != kNone)
          g.rule_type_is(said_of_the_last, c.rules[f - 1].said);
        said_of_the_last = rule;
        list = g.BERules(rule, list);
      }
      g.BEDefineRules(list);
      ASSERT_EQ(g.BEGenerateCode("M"), 1);
      const std::string text = test::read_file(dir_ + "/M.ovb");
      // The rules kept as records are written from their own records.
      const auto written_type = [&](size_t f) -> std::string {
        if (as_linked) return c.types[f];
        const int32_t type = c.rules[f].type;
        return type == 2 ? "Int Int -> Int" : type == 3 ? "(Int, !Int) Int -> Int" : "!Int Int -> Int";
      };
      std::string expected = "rules\n";
      for (size_t f = 0; f < c.rules.size(); ++f)
        expected += "  f" + std::to_string(f) + " :: " + written_type(f) + "\n    line 1: f" + std::to_string(f) +
                    "\n      = Int\n";
      EXPECT_NE(text.find(expected + "imported objects\n"), std::string::npos) << text;
      // The strictness as the types written give it, three bits an
      // argument and those of a strict tuple's elements.
      for (size_t f = 0; f < c.rules.size(); ++f) {
        const std::string written = written_type(f);
        const std::string want =
            written.rfind("!Int", 0) == 0 ? "100000" : written[0] == '(' ? "001000" : "000000";
        EXPECT_EQ(strictness_of(g, static_cast<int32_t>(f)), "6:" + want) << f;
      }
    }
  }
}

// The calls that made the type of the first rule said to have a type are
// made again, for another function, by type_alt_again: the log, the file
// and the strictness are those of the calls made one by one, whichever
// way the records hold their arguments (in the record or beside it, a
// handle short or far), and whether the rules are written as they are
// linked (their records dropped) or kept.
TEST_F(CodegenTest, ARuleTypeMadeAgainMakesTheCallsThatMadeItForTheFunctionGiven) {
  using TypeOf = CGHandle (*)(CodeGenerator&, int32_t function);
  struct Case {
    const char* what;
    TypeOf type;
  };
  static constexpr auto int_node = [](CodeGenerator& g, int32_t annotation, int32_t attribute) {
    return g.BEAttributeTypeNode(
        attribute, g.BEAnnotateTypeNode(annotation, g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs())));
  };
  const Case cases[] = {
      {"!Int Int -> Int",
       [](CodeGenerator& g, int32_t function) {
         const CGHandle symbol = g.BEFunctionSymbol(function, 2);
         const CGHandle args = g.BETypeArgs(int_node(g, 1, 0), g.BETypeArgs(int_node(g, 0, 0), g.BENoTypeArgs()));
         return g.BETypeAlt(g.BENormalTypeNode(symbol, args), int_node(g, 0, 0), g.BENoUniVarEquations());
       }},
      // Numbers too long for a record: a type symbol's, an attribute's.
      {"a strict tuple of far numbers, and equations",
       [](CodeGenerator& g, int32_t function) {
         const CGHandle symbol = g.BEFunctionSymbol(function, 2);
         const CGHandle pair =
             g.BENormalTypeNode(g.BETypeSymbol(8, 1),
                                g.BETypeArgs(int_node(g, 0, 9001), g.BETypeArgs(int_node(g, 1, 5), g.BENoTypeArgs())));
         const CGHandle far = g.BENormalTypeNode(g.BETypeSymbol(9000, 70000), g.BENoTypeArgs());
         const CGHandle args =
             g.BETypeArgs(g.BEAttributeTypeNode(6, g.BEAnnotateTypeNode(1, pair)),
                          g.BETypeArgs(g.BEAttributeTypeNode(7, g.BEAnnotateTypeNode(0, far)), g.BENoTypeArgs()));
         const CGHandle kinds = g.BEAttributeKinds(g.BEAttributeKind(6), g.BENoAttributeKinds());
         const CGHandle equations = g.BEUniVarEquationsList(g.BEUniVarEquation(5, kinds), g.BENoUniVarEquations());
         return g.BETypeAlt(g.BENormalTypeNode(symbol, args), int_node(g, 0, 2), equations);
       }},
      // The function's symbol and the end of the arguments too far back
      // for a short handle: held whole, in `first` beside a short one.
      {"handles far back in the type",
       [](CodeGenerator& g, int32_t function) {
         const CGHandle symbol = g.BEFunctionSymbol(function, 2);
         const CGHandle nil = g.BENoTypeArgs();
         for (int i = 0; i < 9000; ++i) g.BENoAttributeKinds();
         const CGHandle args = g.BETypeArgs(int_node(g, 1, 0), nil);
         return g.BETypeAlt(g.BENormalTypeNode(symbol, args), int_node(g, 0, 0), g.BENoUniVarEquations());
       }},
  };
  struct Made {
    std::vector<std::string> log;
    std::string file;
    std::vector<std::string> strictness;
  };
  constexpr int32_t kRules = 4;
  const auto make = [&](const Case& c, bool as_linked, bool again) {
    CodeGenerator g(CodegenOptions{.log_calls = true});
    g.BEInit(1);
    g.BEArg(dir_ + "/M");
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(3);
    g.BEPredefineTypeSymbol(2, 8, 1, 21);
    g.BEDeclareOviModule("M", "a file time", kRules, 0, 0, 0);
    for (int32_t f = 0; f < kRules; ++f) g.BEDeclareFunction("f" + std::to_string(f), 2, f, f + 1);
    if (as_linked) g.write_rules_as_linked();
    CGHandle list = g.BENoRules();
    for (int32_t f = 0; f < kRules; ++f) {
      CGHandle type = again && f > 0 ? g.type_alt_again(3, f, 2) : c.type(g, f);
      EXPECT_NE(type, CGHandle{}) << f;
      const CGHandle lhs = g.BENormalNode(g.BEFunctionSymbol(f, 2), g.BENoArgs());
      const CGHandle rule_alt = g.BERuleAlt(1, g.BENoNodeDefs(), lhs, g.BENoNodeDefs(), g.BENoStrictNodeIds(),
                                            g.BENormalNode(g.BEBasicSymbol(0), g.BENoArgs()));
      const CGHandle rule = g.BERule(f, 0, type, g.BERuleAlts(rule_alt, g.BENoRuleAlts()));
      if (again && f == 0) g.rule_type_is(rule, 3);
      list = g.BERules(rule, list);
    }
    g.BEDefineRules(list);
    EXPECT_EQ(g.BEGenerateCode("M"), 1);
    Made made{g.call_log(), test::read_file(dir_ + "/M.ovb"), {}};
    for (int32_t f = 0; f < kRules; ++f) made.strictness.push_back(strictness_of(g, f));
    return made;
  };
  for (const Case& c : cases) {
    for (const bool as_linked : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << as_linked);
      const Made called = make(c, as_linked, false);
      const Made again = make(c, as_linked, true);
      EXPECT_EQ(again.log, called.log);
      EXPECT_EQ(again.file, called.file);
      EXPECT_EQ(again.strictness, called.strictness);
      EXPECT_NE(called.file.find("f3 :: "), std::string::npos);
    }
  }
}

// A type made again for a rule whose type's text the rules written as
// they are linked have already waits unwritten, and is written where
// something reads it: the rule linked otherwise, which ends the writing
// as they come and stays a record; the rule's linking when it is said to
// have no type; the keeping of the rule's type under a number of its own;
// a type made again after it, before the rule is linked with no type said.
// Each way the file and the strictness are those of the types made by the
// calls, the rules said to have the same types; with the strictness asked
// for or not.
TEST_F(CodegenTest, ARuleTypeMadeAgainIsWrittenWhereItsRecordsAreRead) {
  enum class Read { kNowhere, kByALinkElsewhere, kByTheLinkOfNoType, kByKeepingTheType, kByTheNextTypeMadeAgain };
  struct Case {
    const char* what;
    Read read;
  };
  const Case cases[] = {
      {"every rule written with its type's text", Read::kNowhere},
      {"the last rule linked elsewhere", Read::kByALinkElsewhere},
      {"the third rule said to have no type", Read::kByTheLinkOfNoType},
      {"the third rule's type kept under a number of its own", Read::kByKeepingTheType},
      {"another type made again before the third rule, said to have none", Read::kByTheNextTypeMadeAgain},
  };
  static constexpr auto int_node = [](CodeGenerator& g, int32_t annotation, int32_t attribute) {
    return g.BEAttributeTypeNode(
        attribute, g.BEAnnotateTypeNode(annotation, g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs())));
  };
  // Strict in the first argument, a far attribute held in the array.
  static constexpr auto type_of = [](CodeGenerator& g, int32_t function) {
    const CGHandle symbol = g.BEFunctionSymbol(function, 2);
    const CGHandle args = g.BETypeArgs(int_node(g, 1, 9001), g.BETypeArgs(int_node(g, 0, 0), g.BENoTypeArgs()));
    return g.BETypeAlt(g.BENormalTypeNode(symbol, args), int_node(g, 0, 0), g.BENoUniVarEquations());
  };
  struct Made {
    std::string file;
    std::vector<std::string> strictness;
  };
  constexpr int32_t kRules = 5;
  const auto make = [&](const Case& c, bool strictness_asked, bool again) {
    CodeGenerator g;
    g.BEInit(1);
    g.BEArg(dir_ + "/M");
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(3);
    g.BEDeclareOviModule("M", "a file time", kRules, 0, 0, 0);
    for (int32_t f = 0; f < kRules; ++f) g.BEDeclareFunction("f" + std::to_string(f), 2, f, f + 1);
    g.write_rules_as_linked(strictness_asked);
    Made made;
    CGHandle list = g.BENoRules();
    for (int32_t f = 0; f < kRules; ++f) {
      // Type 3 for all, but with the type kept under a number of its own
      // the rules from the third on are said to have type 4, and a rule
      // said to have none is told nothing.
      const bool third = f == 2;
      int32_t said = 3;
      if (c.read == Read::kByKeepingTheType && f >= 2) said = 4;
      if ((c.read == Read::kByTheLinkOfNoType || c.read == Read::kByTheNextTypeMadeAgain) && third) said = -1;
      const int32_t made_as = c.read == Read::kByKeepingTheType && f >= 3 ? 4 : 3;
      const auto make_type = [&] { return again && f > 0 ? g.type_alt_again(made_as, f, 2) : type_of(g, f); };
      const CGHandle type = make_type();
      EXPECT_NE(type, CGHandle{}) << f;
      if (c.read == Read::kByTheNextTypeMadeAgain && third) make_type();
      const CGHandle lhs = g.BENormalNode(g.BEFunctionSymbol(f, 2), g.BENoArgs());
      const CGHandle rule_alt = g.BERuleAlt(1, g.BENoNodeDefs(), lhs, g.BENoNodeDefs(), g.BENoStrictNodeIds(),
                                            g.BENormalNode(g.BEBasicSymbol(0), g.BENoArgs()));
      const CGHandle rule = g.BERule(f, 0, type, g.BERuleAlts(rule_alt, g.BENoRuleAlts()));
      if (said >= 0) g.rule_type_is(rule, said);
      list = g.BERules(rule, c.read == Read::kByALinkElsewhere && f == kRules - 1 ? g.BENoRules() : list);
    }
    g.BEDefineRules(list);
    EXPECT_EQ(g.BEGenerateCode("M"), 1);
    made.file = test::read_file(dir_ + "/M.ovb");
    for (int32_t f = 0; f < kRules; ++f) made.strictness.push_back(strictness_of(g, f));
    return made;
  };
  for (const Case& c : cases) {
    for (const bool strictness_asked : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << strictness_asked);
      const Made called = make(c, strictness_asked, false);
      const Made again = make(c, strictness_asked, true);
      EXPECT_EQ(again.file, called.file);
      EXPECT_EQ(again.strictness, called.strictness);
      const std::string last = "f" + std::to_string(kRules - 1) + " :: !u9001:Int Int -> Int\n";
      EXPECT_NE(called.file.find(last), std::string::npos) << called.file;
    }
  }
}

// Calls it cannot keep the library does not make again: a type with a
// text, one that names a record made before its function's symbol, or
// whose left-hand side names no function symbol; a word about what is not
// a rule; a number no rule was said to have, or one below 0; and after
// BEInit, the calls kept for the module before. It then makes no call and
// gives 0.
TEST_F(CodegenTest, ARuleTypeIsNotMadeAgainFromCallsItCannotKeep) {
  using Said = CGHandle (*)(CodeGenerator&);
  struct Case {
    const char* what;
    Said said;  // makes a rule, or something else, and says it has type 3
    int32_t asked;
  };
  static constexpr auto int_type = [](CodeGenerator& g) {
    return g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs());
  };
  // The rule of function 0 whose left-hand side is the symbol, of result Int.
  static constexpr auto int_rule = [](CodeGenerator& g, CGHandle symbol) {
    return g.BERule(
        0, 0, g.BETypeAlt(g.BENormalTypeNode(symbol, g.BENoTypeArgs()), int_type(g), g.BENoUniVarEquations()),
        g.BENoRuleAlts());
  };
  const Case cases[] = {
      {"a type variable",
       [](CodeGenerator& g) {
         const CGHandle symbol = g.BEFunctionSymbol(0, 2);
         const CGHandle a = g.BEVarTypeNode("a");
         return g.BERule(0, 0, g.BETypeAlt(g.BENormalTypeNode(symbol, g.BENoTypeArgs()), a, g.BENoUniVarEquations()),
                         g.BENoRuleAlts());
       },
       3},
      {"a result made before the symbol",
       [](CodeGenerator& g) {
         const CGHandle result = int_type(g);
         const CGHandle symbol = g.BEFunctionSymbol(0, 2);
         return g.BERule(0, 0,
                         g.BETypeAlt(g.BENormalTypeNode(symbol, g.BENoTypeArgs()), result, g.BENoUniVarEquations()),
                         g.BENoRuleAlts());
       },
       3},
      {"a left-hand side of a basic symbol",
       [](CodeGenerator& g) {
         const CGHandle symbol = g.BEBasicSymbol(0);
         return int_rule(g, symbol);
       },
       3},
      {"a type alternative, not its rule",
       [](CodeGenerator& g) {
         const CGHandle symbol = g.BEFunctionSymbol(0, 2);
         return g.BETypeAlt(g.BENormalTypeNode(symbol, g.BENoTypeArgs()), int_type(g), g.BENoUniVarEquations());
       },
       3},
      {"a handle of no record", [](CodeGenerator&) { return static_cast<CGHandle>(1 << 30); }, 3},
      {"another number",
       [](CodeGenerator& g) {
         const CGHandle symbol = g.BEFunctionSymbol(0, 2);
         return int_rule(g, symbol);
       },
       4},
      {"a number below 0",
       [](CodeGenerator& g) {
         const CGHandle symbol = g.BEFunctionSymbol(0, 2);
         return int_rule(g, symbol);
       },
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeGenerator g(CodegenOptions{.log_calls = true});
    g.BEInit(1);
    g.rule_type_is(c.said(g), 3);
    const size_t calls = g.call_log().size();
    EXPECT_EQ(g.type_alt_again(c.asked, 1, 2), CGHandle{});
    EXPECT_EQ(g.call_log().size(), calls);
  }
  // What a module kept goes with the next BEInit.
  CodeGenerator g;
  g.BEInit(1);
  const CGHandle symbol = g.BEFunctionSymbol(0, 2);
  g.rule_type_is(int_rule(g, symbol), 3);
  EXPECT_NE(g.type_alt_again(3, 1, 2), CGHandle{});
  g.BEInit(1);
  EXPECT_EQ(g.type_alt_again(3, 1, 2), CGHandle{});
}

// The records of a rule written as it was linked are dropped, and their
// handles name nothing from then on; the records kept before the rules and
// those made after them are named as ever, and so is a handle that names
// no record at all, however far off.
TEST_F(CodegenTest, TheHandlesOfTheRulesWrittenAsTheyWereLinkedNameNothingAfterThem) {
  CodeGenerator g;
  declare_module_of_f(g);
  const CGHandle kept = g.BEFlatType(g.BETypeSymbol(1, 2), g.BENoTypeVars());
  g.write_rules_as_linked();
  const auto rule = [&] {
    const CGHandle result = g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs());
    const CGHandle type = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(0, 2), g.BENoTypeArgs()), result,
                                      g.BENoUniVarEquations());
    return g.BERule(0, 0, type, g.BENoRuleAlts());
  };
  const CGHandle first_rule = rule();
  const CGHandle first_list = g.BERules(first_rule, g.BENoRules());
  const CGHandle list = g.BERules(rule(), first_list);
  const CGHandle after = g.BEFlatType(g.BETypeSymbol(2, 2), g.BENoTypeVars());
  g.BEDefineRules(list);
  struct Case {
    CGHandle handle;
    std::string line;
  };
  const auto at = [](int64_t h) { return static_cast<CGHandle>(h); };
  const std::string none = "  ? :: ?handle (abstract)\n";
  const Case cases[] = {
      {kept, "  ? :: ?type 2.1 (abstract)\n"},
      {at(static_cast<int32_t>(kept) + 1), none},  // the first record of the first rule
      {first_rule, none},
      {first_list, none},
      {list, none},
      {after, "  ? :: ?type 2.2 (abstract)\n"},
      {at(0), none},
      {at(-1), none},
      {at(INT32_MIN), none},
      {at(INT32_MAX), none},
  };
  std::string expected = "types\n";
  for (const Case& c : cases) {
    g.BEAbsType(c.handle);
    expected += c.line;
  }
  ASSERT_EQ(g.BEGenerateCode("M"), 1);
  const std::string text = test::read_file(dir_ + "/M.ovb");
  EXPECT_NE(text.find(expected + "rule types\n"), std::string::npos) << text;
}

// A function of another module is written with its module's name, one of
// the predefined module or of the module itself without, one nobody
// declared as "?fun", and in brackets when its text has a blank, however
// often a node names it. A rule written as it was linked names the
// functions declared before it; a rule that stays a record, those declared
// by the time the file is made.
TEST_F(CodegenTest, FunctionsAreWrittenAsTheirNamesAreEveryTimeANodeNamesThem) {
  struct Case {
    bool as_linked;
    std::string first_rules;
    std::string second_rules;
  };
  const std::string first =
      "      = Lib.plus (Lib.with blank) (?fun 3.2) pre g (own blank) Lib.plus (Lib.with blank) (?fun 3.2) (own blank)\n";
  const std::string second = "      = Lib.late Lib.plus (Lib.with blank) pre f\n";
  for (const Case& c :
       {Case{false,
             "      = Lib.plus (Lib.with blank) Lib.late pre g (own blank) Lib.plus (Lib.with blank) Lib.late (own blank)\n",
             second},
        Case{true, first, second}}) {
    SCOPED_TRACE(c.as_linked);
    CodeGenerator g;
    g.BEInit(1);
    g.BEArg(dir_ + "/M");
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(4);
    g.BEDeclareOviModule("M", "a file time", 3, 0, 0, 0);
    g.BEDeclareOvdModule(3, "Lib", "a file time", 0, 3, 0, 0, 0);
    g.BEDeclareFunction("f", 0, 0, 1);
    g.BEDeclareFunction("g", 0, 1, 2);
    g.BEDeclareFunction("own blank", 0, 2, 3);
    g.BEDeclareRuleType(0, 3, "plus");
    g.BEDeclareRuleType(1, 3, "with blank");
    g.BEDeclareRuleType(0, 1, "pre");
    if (c.as_linked) g.write_rules_as_linked();
    const auto named = [&](int32_t index, int32_t module) {
      return g.BENormalNode(g.BEFunctionSymbol(index, module), g.BENoArgs());
    };
    const auto rule = [&](int32_t function, std::initializer_list<std::pair<int32_t, int32_t>> symbols) {
      const CGHandle type = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(function, 2), g.BENoTypeArgs()),
                                        g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs()),
                                        g.BENoUniVarEquations());
      std::vector<CGHandle> nodes;
      for (const auto& [index, module] : symbols) nodes.push_back(named(index, module));
      CGHandle args = g.BENoArgs();
      for (size_t k = nodes.size(); k-- > 1;) args = g.BEArgs(nodes[k], args);
      const CGHandle root = g.BENormalNode(g.BEFunctionSymbol(symbols.begin()->first, symbols.begin()->second), args);
      const CGHandle alt = g.BERuleAlt(1, g.BENoNodeDefs(), named(function, 2), g.BENoNodeDefs(),
                                       g.BENoStrictNodeIds(), root);
      return g.BERule(function, 0, type, g.BERuleAlts(alt, g.BENoRuleAlts()));
    };
    const CGHandle rules = g.BERules(rule(0, {{0, 3}, {1, 3}, {2, 3}, {0, 1}, {1, 2}, {2, 2}, {0, 3}, {1, 3}, {2, 3}, {2, 2}}), g.BENoRules());
    g.BEDefineRules(rules);
    g.BEDeclareRuleType(2, 3, "late");
    g.BEDefineRules(g.BERules(rule(1, {{2, 3}, {0, 3}, {1, 3}, {0, 1}, {0, 2}}), g.BENoRules()));
    ASSERT_EQ(g.BEGenerateCode("M"), 1);
    const std::string text = test::read_file(dir_ + "/M.ovb");
    EXPECT_NE(text.find("  f :: Int\n    line 1: f\n" + c.first_rules + "  g :: Int\n    line 1: g\n" + c.second_rules +
                        "imported objects\n"),
              std::string::npos)
        << text;
  }
}

// A constructor a node names is written as a type's symbol is: without its
// module when it is the module's own or a predefined one, with it
// otherwise, as "?cons" when nobody declared it, and in brackets when what
// is written holds a blank, in its name or in its module's; with arguments
// the whole application is bracketed as an argument.
TEST_F(CodegenTest, AConstructorANodeNamesIsWrittenAsItsTypeWouldNameIt) {
  struct Case {
    int32_t index;
    int32_t module;
    const char* written;
  };
  const std::vector<Case> cases{
      {0, 2, "Own"},          {1, 2, "(own blank)"},   {0, 3, "Lib.Other"},   {0, 4, "(Two words.Far)"},
      {0, 1, "Pre"},          {5, 3, "(?cons 3.5)"},   {7, 9, "(?cons 9.7)"}, {0, 3, "Lib.Other"},
  };
  std::string expected = "      = f";
  for (const Case& c : cases) expected += std::string(" ") + c.written;
  expected += " (Lib.Other Own (own blank))\n";
  for (const bool as_linked : {false, true}) {
    SCOPED_TRACE(as_linked);
    CodeGenerator g;
    g.BEInit(1);
    g.BEArg(dir_ + "/M");
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(5);
    g.BEDeclareOviModule("M", "a file time", 1, 0, 2, 0);
    g.BEDeclareOvdModule(3, "Lib", "a file time", 0, 0, 0, 6, 0);
    g.BEDeclareOvdModule(4, "Two words", "a file time", 0, 0, 0, 1, 0);
    g.BEDeclareFunction("f", 0, 0, 1);
    g.BEDeclareConstructor(0, 2, "Own");
    g.BEDeclareConstructor(1, 2, "own blank");
    g.BEDeclareConstructor(0, 3, "Other");
    g.BEDeclareConstructor(0, 4, "Far");
    g.BEDeclareConstructor(0, 1, "Pre");
    if (as_linked) g.write_rules_as_linked();
    const auto named = [&](int32_t index, int32_t module) {
      return g.BENormalNode(g.BEConstructorSymbol(index, module), g.BENoArgs());
    };
    std::vector<CGHandle> nodes;
    for (const Case& c : cases) nodes.push_back(named(c.index, c.module));
    nodes.push_back(g.BENormalNode(g.BEConstructorSymbol(0, 3),
                                   g.BEArgs(named(0, 2), g.BEArgs(named(1, 2), g.BENoArgs()))));
    CGHandle args = g.BENoArgs();
    for (size_t k = nodes.size(); k-- > 0;) args = g.BEArgs(nodes[k], args);
    const CGHandle root = g.BENormalNode(g.BEFunctionSymbol(0, 2), args);
    const CGHandle type = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(0, 2), g.BENoTypeArgs()),
                                      g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs()),
                                      g.BENoUniVarEquations());
    const CGHandle alt = g.BERuleAlt(1, g.BENoNodeDefs(), g.BENormalNode(g.BEFunctionSymbol(0, 2), g.BENoArgs()),
                                     g.BENoNodeDefs(), g.BENoStrictNodeIds(), root);
    g.BEDefineRules(g.BERules(g.BERule(0, 0, type, g.BERuleAlts(alt, g.BENoRuleAlts())), g.BENoRules()));
    ASSERT_EQ(g.BEGenerateCode("M"), 1);
    const std::string text = test::read_file(dir_ + "/M.ovb");
    EXPECT_NE(text.find("  f :: Int\n    line 1: f\n" + expected + "imported objects\n"), std::string::npos) << text;
  }
}

// A node id is written with the name its number was last declared with
// before the node, "#" and its number; one no declaration named before it
// as "?"; the wild card as "_". The numbers at the ends of their range,
// the negative ones and those far beyond the records, and names longer than
// most, are written as the others are, whether the rule is written as it is
// linked or kept as a record.
TEST_F(CodegenTest, ANodeIdIsWrittenWithTheNameItsNumberWasLastDeclaredWith) {
  struct Use {
    int32_t number;
    const char* name;  // declared just before the use; nullptr for none
  };
  const std::string long_name(100, 'n');
  const std::vector<Use> uses{
      {0, "x"},          {1, "old"},       {1, "new"},   {1, nullptr},       {5, nullptr},
      {2, "long"},       {-3, "neg"},      {1000000, "far"}, {INT32_MIN, "min"}, {INT32_MAX, "max"},
      {INT32_MIN, nullptr}, {0, "again"}, {7, nullptr}, {7, "late"},
  };
  const std::string expected =
      "      = f x#0 old#1 new#1 new#1 ?#5 " + long_name + "#2 neg#-3 far#1000000 min#-2147483648 max#2147483647 "
      "min#-2147483648 again#0 ?#7 late#7 _\n";
  for (const bool as_linked : {false, true}) {
    SCOPED_TRACE(as_linked);
    CodeGenerator g;
    declare_module_of_f(g);
    if (as_linked) g.write_rules_as_linked();
    std::vector<CGHandle> nodes;
    for (const Use& u : uses) {
      if (u.name != nullptr) g.BEDeclareNodeId(u.number, 0, u.number == 2 ? long_name : std::string(u.name));
      nodes.push_back(g.BENodeIdNode(g.BENodeId(u.number), g.BENoArgs()));
    }
    nodes.push_back(g.BENodeIdNode(g.BEWildCardNodeId(), g.BENoArgs()));
    CGHandle args = g.BENoArgs();
    for (size_t k = nodes.size(); k-- > 0;) args = g.BEArgs(nodes[k], args);
    const CGHandle root = g.BENormalNode(g.BEFunctionSymbol(0, 2), args);
    const CGHandle def = g.BENodeDef(0, g.BENormalNode(g.BEBasicSymbol(0), g.BENoArgs()));
    const CGHandle type = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(0, 2), g.BENoTypeArgs()),
                                      g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs()),
                                      g.BENoUniVarEquations());
    const CGHandle alt = g.BERuleAlt(1, g.BENoNodeDefs(), g.BENormalNode(g.BEFunctionSymbol(0, 2), g.BENoArgs()),
                                     g.BENodeDefs(def, g.BENoNodeDefs()), g.BENoStrictNodeIds(), root);
    g.BEDefineRules(g.BERules(g.BERule(0, 0, type, g.BERuleAlts(alt, g.BENoRuleAlts())), g.BENoRules()));
    ASSERT_EQ(g.BEGenerateCode("M"), 1);
    const std::string text = test::read_file(dir_ + "/M.ovb");
    EXPECT_NE(text.find("  f :: Int\n    line 1: f\n      let again#0 = Int\n" + expected), std::string::npos)
        << text;
  }
}

// A variable's node made in one step is the three calls' records: the same
// handles, the same file and, where the calls are logged, the same log.
// The nodes are many, so that the records grow while they are made, and
// lie in a second rule, after the records of the first were dropped where
// the rules are written as they are linked. Their numbers are declared,
// declared again, never declared, negative and far beyond the others.
TEST_F(CodegenTest, AVariablesNodeMadeInOneStepIsTheThreeCallsRecords) {
  const auto make = [&](CodeGenerator& g, bool in_one_step, Made& made) {
    const auto rule = [&](int nodes) {
      std::vector<CGHandle> args;
      for (int k = 0; k < nodes; ++k) {
        const int32_t number = k % 7 == 3 ? -k : k % 11 == 5 ? 1000000 + k : k % 5;
        if (k % 3 == 0) g.BEDeclareNodeId(number, 0, "v" + std::to_string(k));
        CGHandle node{};
        if (in_one_step) {
          node = g.variable_node(number);
        } else {
          const CGHandle id = g.BENodeId(number);
          node = g.BENodeIdNode(id, g.BENoArgs());
        }
        made.handles.push_back(static_cast<int32_t>(node));
        args.push_back(node);
      }
      return rule_of_f_applied_to(g, args);
    };
    const CGHandle first = g.BERules(rule(3), g.BENoRules());
    g.BEDefineRules(g.BERules(rule(1500), first));
  };
  expect_one_step_makes_the_calls_records(make, [&](const Made& calls, const Made& one_step, bool logged) {
    EXPECT_NE(calls.file.find("      = f v0#0 ?#1 ?#2\n"), std::string::npos) << calls.file;
    EXPECT_NE(calls.file.find("      = f v0#0 ?#1 ?#2 v3#-3 ?#4 ?#1000005 v6#1 ?#2 ?#3 v9#4 ?#-10 v6#1 v12#2 "),
              std::string::npos)
        << calls.file;
    const auto nodes = calls_of(one_step.log, "BENodeIdNode");
    EXPECT_EQ(nodes, logged ? 1503 : 0);
  });
}

// Node ids declared in one step are the calls' records: the same file,
// the same log where the calls are logged, and each number written with
// the name its last declaration gave, in a later rule too. The runs of
// declarations are empty, short and longer than the room the records grow
// by; some hold a number the table of names has no slot for yet (the
// first of a module's, a larger one, a negative one, one far beyond the
// records), in the middle of the run, so that the rest of the run and what
// follows it are declared by the calls.
TEST_F(CodegenTest, NodeIdsDeclaredInOneStepAreTheCallsRecords) {
  const std::vector<std::vector<int32_t>> runs{{0, 1, 2},       {},  {1, 0},       {2, 9, 3, 4}, {5, -4, 6},
                                               {3, 2000000, 1}, {7}, {0, 1, 2, 3}, {}};
  const auto make = [&](CodeGenerator& g, bool in_one_step, Made& made) {
    int named = 0;
    const auto declare = [&](const std::vector<int32_t>& numbers, int32_t side) {
      std::vector<std::string> names;
      for (const int32_t n : numbers) names.push_back("n" + std::to_string(named++) + "_" + std::to_string(n));
      if (in_one_step) {
        g.declare_node_ids(side, numbers.size(), [&](size_t k) {
          return CodeGenerator::NodeIdDeclaration{numbers[k], names[k]};
        });
      } else {
        for (size_t k = 0; k < numbers.size(); ++k) g.BEDeclareNodeId(numbers[k], side, names[k]);
      }
    };
    // After each run, a node of every number used.
    const auto rule = [&](const std::vector<std::vector<int32_t>>& declared, const std::vector<int32_t>& used) {
      std::vector<CGHandle> args;
      for (size_t r = 0; r < declared.size(); ++r) {
        declare(declared[r], static_cast<int32_t>(r % 2));
        for (const int32_t n : used) {
          const CGHandle id = g.BENodeId(n);
          args.push_back(g.BENodeIdNode(id, g.BENoArgs()));
          made.handles.push_back(static_cast<int32_t>(args.back()));
        }
      }
      return rule_of_f_applied_to(g, args);
    };
    const std::vector<int32_t> used{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -4, 2000000};
    const CGHandle first = g.BERules(rule(runs, used), g.BENoRules());
    // A run as long as a few steps of the records' room, all in the table.
    std::vector<int32_t> long_run;
    for (int k = 0; k < 1500; ++k) long_run.push_back(k % 8);
    g.BEDefineRules(g.BERules(rule({{}, long_run, {9}}, used), first));
  };
  expect_one_step_makes_the_calls_records(make, [&](const Made& calls, const Made& one_step, bool logged) {
    // The names after the first runs, and after the last of each rule.
    EXPECT_NE(calls.file.find("      = f n0_0#0 n1_1#1 n2_2#2 ?#3 ?#4 ?#5 ?#6 ?#7 ?#8 ?#9 ?#-4 ?#2000000 "
                              "n0_0#0 n1_1#1 n2_2#2 ?#3 ?#4 ?#5 ?#6 ?#7 ?#8 ?#9 ?#-4 ?#2000000 "
                              "n4_0#0 n3_1#1 n2_2#2 ?#3 "),
              std::string::npos)
        << calls.file;
    EXPECT_NE(calls.file.find(" n16_0#0 n17_1#1 n18_2#2 n19_3#3 n8_4#4 n9_5#5 n11_6#6 n15_7#7 ?#8 n6_9#9 "
                              "n10_-4#-4 n13_2000000#2000000\n"),
              std::string::npos)
        << calls.file;
    EXPECT_NE(calls.file.find(" n1516_0#0 n1517_1#1 n1518_2#2 n1519_3#3 n1512_4#4 n1513_5#5 n1514_6#6 "
                              "n1515_7#7 ?#8 n1520_9#9 n10_-4#-4 n13_2000000#2000000\n"),
              std::string::npos)
        << calls.file;
    const auto declarations = calls_of(one_step.log, "BEDeclareNodeId");
    EXPECT_EQ(declarations, logged ? 20 + 1501 : 0);
  });
}

// Node ids declared of names that stay where they lie are the calls'
// records: the same handles, file and log. The names lie in one buffer
// that outlives the module: some are passed again from the same place
// (so that their text stands), some are the same bytes at another place,
// and some begin where another begins but are shorter, so that only a
// name of the same place and length is taken for one passed before. The
// declarations are many, in two rules, and the first of a module's go by
// the calls (their numbers have no slot yet).
TEST_F(CodegenTest, NodeIdsDeclaredOfStayingNamesAreTheCallsRecords) {
  // "left", "lef", "le", "right", "left" again at another place, "x".
  const std::string buffer = "leftrightleftx";
  const std::vector<std::string_view> names{{buffer.data(), 4}, {buffer.data(), 3}, {buffer.data(), 2},
                                            {buffer.data() + 4, 5}, {buffer.data() + 9, 4}, {buffer.data() + 13, 1}};
  const auto make = [&](CodeGenerator& g, bool in_one_step, Made& made) {
    const auto rule = [&](size_t runs) {
      std::vector<CGHandle> args;
      for (size_t r = 0; r < runs; ++r) {
        const size_t n = r % 4;
        const auto name_of = [&](size_t k) { return names[(r + 5 * k) % names.size()]; };
        const auto side = static_cast<int32_t>(r % 2);
        if (in_one_step) {
          g.declare_node_ids_of_staying_names(side, n, [&](size_t k) {
            return CodeGenerator::NodeIdDeclaration{static_cast<int32_t>(k), name_of(k)};
          });
        } else {
          for (size_t k = 0; k < n; ++k) g.BEDeclareNodeId(static_cast<int32_t>(k), side, name_of(k));
        }
        for (int32_t k = 0; k < 3; ++k) {
          args.push_back(g.BENodeIdNode(g.BENodeId(k), g.BENoArgs()));
          made.handles.push_back(static_cast<int32_t>(args.back()));
        }
      }
      return rule_of_f_applied_to(g, args);
    };
    const CGHandle first = g.BERules(rule(8), g.BENoRules());
    g.BEDefineRules(g.BERules(rule(700), first));
  };
  expect_one_step_makes_the_calls_records(make, [&](const Made& calls, const Made& one_step, bool logged) {
    // Runs of 0, 1, 2 and 3 declarations, the k-th name of run r the
    // (r + 5k)-th of the six.
    EXPECT_NE(calls.file.find("      = f ?#0 ?#1 ?#2 lef#0 ?#1 ?#2 le#0 lef#1 ?#2 right#0 le#1 lef#2 right#0 le#1 "
                              "lef#2 x#0 le#1 lef#2 left#0 x#1 lef#2 lef#0 left#1 x#2\n"),
              std::string::npos)
        << calls.file;
    EXPECT_EQ(calls_of(one_step.log, "BEDeclareNodeId"), logged ? (0 + 1 + 2 + 3) * 2 + (0 + 1 + 2 + 3) * 175 : 0);
  });
}

// Type variables and literals of texts that stay where they lie are the
// calls' records: the same handles, file and log. The texts are passed
// again from the same place, as the same bytes from another place, and as
// a shorter text from the place of a longer one; the literals are of
// three kinds, and lie in two rules, each typed by a variable of its own.
TEST_F(CodegenTest, TypeVariablesAndLiteralsOfStayingTextsAreTheCallsRecords) {
  const std::string buffer = "abc_____abc_____12345678";
  const std::vector<std::string_view> texts{{buffer.data(), 3}, {buffer.data(), 2}, {buffer.data() + 8, 3},
                                            {buffer.data() + 16, 8}, {buffer.data() + 16, 1}};
  const auto make = [&](CodeGenerator& g, bool in_one_step, Made& made) {
    const auto rule = [&](size_t count) {
      std::vector<CGHandle> args;
      for (size_t k = 0; k < count; ++k) {
        const std::string_view text = texts[k % texts.size()];
        const int32_t kind = k % 3 == 0 ? 10 : k % 3 == 1 ? 12 : 15;
        const CGHandle symbol =
            in_one_step ? g.literal_symbol_of_staying_text(kind, text) : g.BELiteralSymbol(kind, text);
        made.handles.push_back(static_cast<int32_t>(symbol));
        args.push_back(g.BENormalNode(symbol, g.BENoArgs()));
      }
      CGHandle list = g.BENoArgs();
      for (size_t k = args.size(); k-- > 0;) list = g.BEArgs(args[k], list);
      const std::string_view name = texts[count % texts.size()];
      const CGHandle var = in_one_step ? g.type_var_of_staying_name(name) : g.BETypeVar(name);
      const CGHandle node = in_one_step ? g.var_type_node_of_staying_name(name) : g.BEVarTypeNode(name);
      made.handles.push_back(static_cast<int32_t>(node));
      const CGHandle result =
          g.BEAddForAllTypeVariables(g.BETypeVars(g.BETypeVarListElem(var, 0), g.BENoTypeVars()), node);
      const CGHandle type = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(0, 2), g.BENoTypeArgs()), result,
                                        g.BENoUniVarEquations());
      return rule_of_f_typed(g, g.BENormalNode(g.BEFunctionSymbol(0, 2), list), type);
    };
    const CGHandle first = g.BERules(rule(6), g.BENoRules());
    g.BEDefineRules(g.BERules(rule(1502), first));
  };
  expect_one_step_makes_the_calls_records(make, [&](const Made& calls, const Made& one_step, bool logged) {
    EXPECT_NE(calls.file.find("  f :: A.ab: ab\n    line 1: f\n      = f abc ab abc 12345678 1 abc\n"),
              std::string::npos)
        << calls.file;
    EXPECT_NE(calls.file.find("  f :: A.abc: abc\n    line 1: f\n      = f abc ab abc 12345678 1 abc ab abc "),
              std::string::npos)
        << calls.file;
    EXPECT_EQ(calls_of(one_step.log, "BELiteralSymbol"), logged ? 6 + 1502 : 0);
    EXPECT_EQ(calls_of(one_step.log, "BEVarTypeNode"), logged ? 2 : 0);
  });
}

// The names that stay are remembered for one module: the next module
// passes its own texts, and its declarations of the same names at the same
// places name its own.
TEST_F(CodegenTest, NamesThatStayAreForgottenWithTheirModule) {
  // Two names far enough apart to be remembered at slots of their own.
  const std::string buffer = "alpha___beta";
  const std::array<std::string_view, 2> names{std::string_view(buffer).substr(0, 5),
                                              std::string_view(buffer).substr(8, 4)};
  CodeGenerator g;
  for (const bool second : {false, true}) {
    declare_module_of_f(g);
    // The second module passes other texts first, so that its texts are
    // numbered otherwise.
    if (second) g.BEDeclareNodeId(0, 0, "x");
    for (int run = 0; run < 2; ++run) {
      g.declare_node_ids_of_staying_names(0, 2, [&](size_t k) {
        return CodeGenerator::NodeIdDeclaration{static_cast<int32_t>(k), names[k]};
      });
    }
    const CGHandle args = g.BEArgs(g.BENodeIdNode(g.BENodeId(0), g.BENoArgs()),
                                   g.BEArgs(g.BENodeIdNode(g.BENodeId(1), g.BENoArgs()), g.BENoArgs()));
    g.BEDefineRules(g.BERules(rule_of_f(g, g.BENormalNode(g.BEFunctionSymbol(0, 2), args)), g.BENoRules()));
    ASSERT_EQ(g.BEGenerateCode("M"), 1);
    const std::string file = test::read_file(dir_ + "/M.ovb");
    EXPECT_NE(file.find("      = f alpha#0 beta#1\n"), std::string::npos) << file;
  }
  g.BEFree(CGHandle{1});
}

// A pattern's node ids made in one step are the calls' records: the same
// handles, the same file and, where the calls are logged, the same log.
// The lists are empty, short and long (longer than the room the records
// grow by), their numbers declared or not, and lie in a second rule too,
// after the records of the first were dropped where the rules are written
// as they are linked.
TEST_F(CodegenTest, APatternsNodeIdsMadeInOneStepAreTheCallsRecords) {
  const std::vector<int> lengths{0, 1, 2, 3, 700, 1};
  const auto make = [&](CodeGenerator& g, bool in_one_step, Made& made) {
    g.BEDeclareNodeId(0, 0, "x");
    g.BEDeclareNodeId(2, 0, "z");
    const auto ids_of = [&](const std::vector<int32_t>& numbers) {
      if (in_one_step) return g.node_id_list(numbers.size(), [&](size_t k) { return numbers[k]; });
      std::vector<CGHandle> elements;
      for (const int32_t n : numbers) {
        const CGHandle id = g.BENodeId(n);
        elements.push_back(g.BENodeIdListElem(id));
      }
      CGHandle list = g.BENoNodeIds();
      for (size_t k = elements.size(); k-- > 0;) list = g.BENodeIds(elements[k], list);
      return list;
    };
    const auto rule = [&](const std::vector<int>& counts) {
      CGHandle cases = g.BENoArgs();
      std::vector<CGHandle> made_cases;
      for (const int count : counts) {
        std::vector<int32_t> numbers;
        for (int k = 0; k < count; ++k) numbers.push_back(k % 4);
        const CGHandle ids = ids_of(numbers);
        made.handles.push_back(static_cast<int32_t>(ids));
        const CGHandle taken = g.BENodeIdNode(g.BENodeId(0), g.BENoArgs());
        const CGHandle root = g.BENormalNode(g.BEFunctionSymbol(0, 2), g.BENoArgs());
        const CGHandle push =
            g.BEPushNode(count, g.BEConstructorSymbol(0, 2), g.BEArgs(taken, g.BEArgs(root, g.BENoArgs())), ids);
        made_cases.push_back(g.BECaseNode(count, g.BEConstructorSymbol(0, 2), g.BENoNodeDefs(),
                                          g.BENoStrictNodeIds(), push));
      }
      for (size_t k = made_cases.size(); k-- > 0;) cases = g.BEArgs(made_cases[k], cases);
      const CGHandle root = g.BESwitchNode(g.BENodeId(0), cases);
      return rule_of_f(g, root);
    };
    const CGHandle first = g.BERules(rule({2, 1}), g.BENoRules());
    g.BEDefineRules(g.BERules(rule(lengths), first));
  };
  std::string long_list;
  for (int k = 0; k < 700; ++k) {
    if (k > 0) long_list += " ";
    long_list += k % 4 == 0 ? "x#0" : k % 4 == 2 ? "z#2" : "?#" + std::to_string(k % 4);
  }
  const auto declare = [](CodeGenerator& g) { g.BEDeclareConstructor(0, 2, "C"); };
  expect_one_step_makes_the_calls_records(declare, make, [&](const Made& calls, const Made& one_step, bool logged) {
    EXPECT_NE(calls.file.find("        case/2 C\n          push/2 C x#0 [x#0 ?#1]\n          = f\n"
                              "        case/1 C\n          push/1 C x#0 [x#0]\n          = f\n"),
              std::string::npos)
        << calls.file;
    EXPECT_NE(calls.file.find("        case C\n          push C x#0 []\n          = f\n"
                              "        case/1 C\n          push/1 C x#0 [x#0]\n"
                              "          = f\n        case/2 C\n          push/2 C x#0 [x#0 ?#1]\n"
                              "          = f\n        case/3 C\n          push/3 C x#0 [x#0 ?#1 z#2]\n"
                              "          = f\n        case/700 C\n          push/700 C x#0 [" + long_list + "]\n"),
              std::string::npos)
        << calls.file;
    const auto conses = calls_of(one_step.log, "BENodeIds");
    EXPECT_EQ(conses, logged ? (2 + 1) + (0 + 1 + 2 + 3 + 700 + 1) : 0);
  });
}

// An argument list made in one step, alone or with its node, a node's or
// a type's, is the calls' records: the same handles, the same file and,
// where the calls are logged, the same log. The lists are empty, short and
// long (longer than the room the records grow by), and lie in a second
// rule, after the records of the first were dropped where the rules are
// written as they are linked.
TEST_F(CodegenTest, AnArgumentListMadeInOneStepAloneOrWithItsNodeIsTheCallsRecords) {
  const std::vector<int> lengths{0, 1, 2, 3, 700, 1, 0, 2};
  const auto make = [&](CodeGenerator& g, bool in_one_step, Made& made) {
    g.BEDeclareNodeId(0, 0, "x");
    const auto list_of = [&](const std::vector<CGHandle>& nodes) {
      if (in_one_step) return g.args_list(nodes);
      CGHandle list = g.BENoArgs();
      for (size_t k = nodes.size(); k-- > 0;) list = g.BEArgs(nodes[k], list);
      return list;
    };
    const auto node_of = [&](CGHandle symbol, const std::vector<CGHandle>& nodes) {
      if (in_one_step) return g.normal_node(symbol, nodes);
      const CGHandle list = list_of(nodes);
      return g.BENormalNode(symbol, list);
    };
    const auto type_list_of = [&](const std::vector<CGHandle>& nodes) {
      if (in_one_step) return g.type_args_list(nodes);
      CGHandle list = g.BENoTypeArgs();
      for (size_t k = nodes.size(); k-- > 0;) list = g.BETypeArgs(nodes[k], list);
      return list;
    };
    const auto type_node_of = [&](CGHandle symbol, const std::vector<CGHandle>& nodes) {
      if (in_one_step) return g.normal_type_node(symbol, nodes);
      const CGHandle list = type_list_of(nodes);
      return g.BENormalTypeNode(symbol, list);
    };
    const auto rule = [&](const std::vector<int>& counts, size_t type_args) {
      std::vector<CGHandle> args;
      for (size_t i = 0; i < counts.size(); ++i) {
        std::vector<CGHandle> nodes;
        for (int k = 0; k < counts[i]; ++k) {
          const CGHandle id = g.BENodeId(k % 2);
          nodes.push_back(g.BENodeIdNode(id, g.BENoArgs()));
        }
        // Every other node is made with its list.
        const CGHandle symbol = g.BEFunctionSymbol(0, 2);
        if (i % 2 == 0) {
          const CGHandle list = list_of(nodes);
          made.handles.push_back(static_cast<int32_t>(list));
          args.push_back(g.BENormalNode(symbol, list));
        } else {
          args.push_back(node_of(symbol, nodes));
        }
        made.handles.push_back(static_cast<int32_t>(args.back()));
      }
      const CGHandle root = node_of(g.BEFunctionSymbol(0, 2), args);
      // The type's arguments as many as the lists, of a type's lists the
      // same way.
      std::vector<CGHandle> arg_types;
      for (size_t i = 0; i < type_args; ++i) arg_types.push_back(type_node_of(g.BEBasicSymbol(i % 2), {}));
      const CGHandle function = g.BEFunctionSymbol(0, 2);
      const CGHandle lhs_type = type_args % 2 == 0 ? type_node_of(function, arg_types)
                                                   : g.BENormalTypeNode(function, type_list_of(arg_types));
      made.handles.push_back(static_cast<int32_t>(lhs_type));
      const CGHandle type = g.BETypeAlt(lhs_type, type_node_of(g.BEBasicSymbol(0), {}), g.BENoUniVarEquations());
      return rule_of_f_typed(g, root, type);
    };
    const CGHandle first = g.BERules(rule({2, 1}, 3), g.BENoRules());
    g.BEDefineRules(g.BERules(rule(lengths, 600), first));
  };
  std::string long_list;
  for (int k = 0; k < 700; ++k) long_list += k % 2 == 0 ? " x#0" : " ?#1";
  expect_one_step_makes_the_calls_records(make, [&](const Made& calls, const Made& one_step, bool logged) {
    EXPECT_NE(calls.file.find("  f :: Int Bool Int -> Int\n    line 1: f\n      = f (f x#0 ?#1) (f x#0)\n"),
              std::string::npos)
        << calls.file;
    std::string long_type;
    for (int k = 0; k < 600; ++k) long_type += k % 2 == 0 ? "Int " : "Bool ";
    EXPECT_NE(calls.file.find("  f :: " + long_type + "-> Int\n"), std::string::npos) << calls.file;
    EXPECT_NE(calls.file.find("      = f f (f x#0) (f x#0 ?#1) (f x#0 ?#1 x#0) (f" + long_list +
                              ") (f x#0) f (f x#0 ?#1)\n"),
              std::string::npos)
        << calls.file;
    const auto conses = calls_of(one_step.log, "BEArgs");
    // The first rule's lists of two and one and its root's of two, then
    // those of the second rule and its root's of eight.
    EXPECT_EQ(conses, logged ? (2 + 1 + 2) + (0 + 1 + 2 + 3 + 700 + 1 + 0 + 2) + 8 : 0);
  });
}

// A small number's literal made from the digits it was first passed with
// is the call's record: the same handles, file and log. The numbers are
// small, repeated (so that most name a text passed before), the last and
// first around the limit of those kept, negative and the extremes; they
// are many, so that the records and texts grow while they are made, and
// lie in a second rule too, after the first rule's records were dropped
// where the rules are written as they are linked. Texts of other calls
// come between them, so that a number's text is not the one before it.
TEST_F(CodegenTest, ASmallNumbersLiteralNamesTheDigitsItWasFirstPassedWith) {
  const std::vector<int32_t> numbers{0,    1,  7,  1,    0,        1023,       1024,      1024, 1023,
                                     7,    -1, -1, 1000, INT32_MIN, INT32_MAX, INT32_MAX, 3,    0};
  const auto make = [&](CodeGenerator& g, bool in_one_step, Made& made) {
    const auto rule = [&](size_t count) {
      std::vector<CGHandle> args;
      for (size_t k = 0; k < count; ++k) {
        const int32_t v = numbers[k % numbers.size()];
        if (k % 4 == 1) args.push_back(g.BENormalNode(g.BELiteralSymbol(12, "'c'"), g.BENoArgs()));
        const CGHandle symbol = in_one_step ? g.int_literal_symbol(v) : g.BELiteralSymbol(10, std::to_string(v));
        made.handles.push_back(static_cast<int32_t>(symbol));
        args.push_back(g.BENormalNode(symbol, g.BENoArgs()));
      }
      return rule_of_f_applied_to(g, args);
    };
    const CGHandle first = g.BERules(rule(numbers.size()), g.BENoRules());
    g.BEDefineRules(g.BERules(rule(1500), first));
  };
  expect_one_step_makes_the_calls_records(make, [&](const Made& calls, const Made& one_step, bool logged) {
    EXPECT_NE(calls.file.find("      = f 0 'c' 1 7 1 0 'c' 1023 1024 1024 1023 'c' 7 -1 -1 1000 'c' -2147483648 "
                              "2147483647 2147483647 3 'c' 0\n"),
              std::string::npos)
        << calls.file;
    // Of the numbers, then of the characters between them.
    EXPECT_EQ(calls_of(one_step.log, "BELiteralSymbol"), logged ? (18 + 1500) + (5 + 375) : 0);
  });
}

// The digits of a small number are kept for one module: the next module
// passes its own texts, and its literals of the same numbers name its own.
TEST_F(CodegenTest, ASmallNumbersDigitsAreForgottenWithTheirModule) {
  CodeGenerator g;
  for (const bool second : {false, true}) {
    declare_module_of_f(g);
    // The second module passes other texts first, so that its texts are
    // numbered otherwise.
    if (second) g.BEDeclareNodeId(0, 0, "x");
    const CGHandle one = g.int_literal_symbol(1);
    const CGHandle two = g.int_literal_symbol(second ? 2 : 1);
    const CGHandle args = g.BEArgs(g.BENormalNode(one, g.BENoArgs()), g.BEArgs(g.BENormalNode(two, g.BENoArgs()),
                                                                               g.BENoArgs()));
    g.BEDefineRules(g.BERules(rule_of_f(g, g.BENormalNode(g.BEFunctionSymbol(0, 2), args)), g.BENoRules()));
    ASSERT_EQ(g.BEGenerateCode("M"), 1);
    const std::string file = test::read_file(dir_ + "/M.ovb");
    EXPECT_NE(file.find(second ? "      = f 1 2\n" : "      = f 1 1\n"), std::string::npos) << file;
  }
  g.BEFree(CGHandle{1});
}

// A right-hand side's strict node ids are one line of their own, between
// its node definitions and its root, at the right-hand side's indent: none
// when the list is empty, "?handle" for what is no strict node id or no
// list. The right-hand side is the rule's own and a case's, further in.
TEST_F(CodegenTest, TheStrictNodeIdsOfARightHandSideAreALineOfTheirOwn) {
  enum class Stricts { None, Two, NotAnId, NotAList };
  const struct {
    Stricts stricts;
    std::string_view line;  // empty for none
  } cases[] = {
      {Stricts::None, ""},
      {Stricts::Two, "strict x#0 y#1\n"},
      {Stricts::NotAnId, "strict ?handle y#1\n"},
      {Stricts::NotAList, "strict ?handle\n"},
  };
  for (const auto& c : cases) {
    for (const bool in_case : {false, true}) {
      for (const bool as_linked : {false, true}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.stricts) << " " << in_case << " " << as_linked);
        CodeGenerator g;
        declare_module_of_f(g);
        if (as_linked) g.write_rules_as_linked();
        g.BEDeclareNodeId(0, 0, "x");
        g.BEDeclareNodeId(1, 0, "y");
        const auto stricts = [&] {
          const CGHandle y = g.BEStrictNodeIds(g.BEStrictNodeId(g.BENodeId(1)), g.BENoStrictNodeIds());
          switch (c.stricts) {
            case Stricts::None: return g.BENoStrictNodeIds();
            case Stricts::Two: return g.BEStrictNodeIds(g.BEStrictNodeId(g.BENodeId(0)), y);
            case Stricts::NotAnId: return g.BEStrictNodeIds(g.BENodeId(0), y);
            case Stricts::NotAList: return g.BENoArgs();
          }
          return g.BENoStrictNodeIds();
        };
        const CGHandle def = g.BENodeDef(1, g.BENormalNode(g.BEBasicSymbol(0), g.BENoArgs()));
        const CGHandle defs = g.BENodeDefs(def, g.BENoNodeDefs());
        const CGHandle f = g.BENormalNode(g.BEFunctionSymbol(0, 2), g.BENoArgs());
        CGHandle alt_defs = defs;
        CGHandle alt_stricts = g.BENoStrictNodeIds();
        CGHandle root = f;
        if (in_case) {
          const CGHandle case_node = g.BECaseNode(0, g.BEBoolSymbol(1), defs, stricts(), f);
          root = g.BESwitchNode(g.BENodeId(0), g.BEArgs(case_node, g.BENoArgs()));
          alt_defs = g.BENoNodeDefs();
        } else {
          alt_stricts = stricts();
        }
        const CGHandle type = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(0, 2), g.BENoTypeArgs()),
                                          g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs()),
                                          g.BENoUniVarEquations());
        const CGHandle alt = g.BERuleAlt(1, g.BENoNodeDefs(), f, alt_defs, alt_stricts, root);
        g.BEDefineRules(g.BERules(g.BERule(0, 0, type, g.BERuleAlts(alt, g.BENoRuleAlts())), g.BENoRules()));
        ASSERT_EQ(g.BEGenerateCode("M"), 1);
        const std::string text = test::read_file(dir_ + "/M.ovb");
        const std::string indent(in_case ? 10 : 6, ' ');
        const std::string rhs = indent + "let y#1 = Int\n" + (c.line.empty() ? "" : indent + std::string(c.line)) +
                                indent + "= f\n";
        const std::string alt_text = in_case ? "    line 1: f\n      switch x#0\n        case True\n" + rhs
                                             : "    line 1: f\n" + rhs;
        EXPECT_NE(text.find("  f :: Int\n" + alt_text), std::string::npos) << text;
      }
    }
  }
}

// The rules written as they are linked are kept as their text, a batch of
// them at a time: a module of a few rules or of many, the text of some of
// them longer than a batch, writes every rule once, in order, as it does
// with the rules kept as records; and so do the rules linked before a
// list of their own ends the writing as they come.
TEST_F(CodegenTest, ManyRulesWrittenAsLinkedAreWrittenOnceEachInOrder) {
  const struct {
    int rules;
    int long_every;  // every so many rules a long name, 0 for none
    int apart_at;    // the rule that starts a list of its own, -1 for none
  } cases[] = {{1, 0, -1}, {40, 0, -1}, {400, 0, -1}, {400, 7, -1}, {400, 0, 250}, {400, 9, 399}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rules << " " << c.long_every << " " << c.apart_at);
    std::string files[2];
    for (const bool as_linked : {false, true}) {
      CodeGenerator g;
      g.BEInit(1);
      g.BEArg(dir_ + "/M");
      g.BESetMainOvdModuleN(2);
      g.BEDeclareModules(3);
      g.BEDeclareOviModule("M", "a file time", c.rules, 0, 0, 0);
      for (int f = 0; f < c.rules; ++f) g.BEDeclareFunction("f" + std::to_string(f), 1, f, f);
      if (as_linked) g.write_rules_as_linked();
      CGHandle list = g.BENoRules();
      for (int f = 0; f < c.rules; ++f) {
        if (f == c.apart_at) {
          g.BEDefineRules(list);
          list = g.BENoRules();
        }
        const bool long_name = c.long_every > 0 && f % c.long_every == 0;
        g.BEDeclareNodeId(0, 0, long_name ? std::string(5000, static_cast<char>('a' + f % 26)) : "x");
        const CGHandle type = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(f, 2), g.BENoTypeArgs()),
                                          g.BENormalTypeNode(g.BEBasicSymbol(0), g.BENoTypeArgs()),
                                          g.BENoUniVarEquations());
        const CGHandle lhs = g.BENormalNode(g.BEFunctionSymbol(f, 2),
                                            g.BEArgs(g.BENodeIdNode(g.BENodeId(0), g.BENoArgs()), g.BENoArgs()));
        const CGHandle root = g.BENormalNode(g.BEFunctionSymbol((f + 1) % c.rules, 2),
                                             g.BEArgs(g.BENodeIdNode(g.BENodeId(0), g.BENoArgs()), g.BENoArgs()));
        const CGHandle alt = g.BERuleAlt(f, g.BENoNodeDefs(), lhs, g.BENoNodeDefs(), g.BENoStrictNodeIds(), root);
        list = g.BERules(g.BERule(f, 0, type, g.BERuleAlts(alt, g.BENoRuleAlts())), list);
      }
      g.BEDefineRules(list);
      g.BEExportFunction(0, 0);
      ASSERT_EQ(g.BEGenerateCode("M"), 1);
      files[as_linked ? 1 : 0] = test::read_file(dir_ + "/M.ovb");
    }
    EXPECT_EQ(files[1], files[0]);
    // Each rule once, in order, right before the next.
    const std::string& text = files[1];
    size_t at = text.find("rules\n");
    ASSERT_NE(at, std::string::npos);
    for (int f = 0; f < c.rules; ++f) {
      const std::string head = "\n  f" + std::to_string(f) + " :: Int\n    line " + std::to_string(f) + ": f" +
                               std::to_string(f) + " ";
      const size_t next = text.find(head, at);
      ASSERT_NE(next, std::string::npos) << f << "\n" << text;
      EXPECT_EQ(text.find(head, next + 1), std::string::npos) << f;
      const bool long_name = c.long_every > 0 && f % c.long_every == 0;
      const std::string name = long_name ? std::string(5000, static_cast<char>('a' + f % 26)) : "x";
      EXPECT_EQ(text.compare(next + head.size(), name.size() + 3, name + "#0\n"), 0) << f;
      at = next + 1;
    }
    EXPECT_NE(text.find("\nimported objects\n", at), std::string::npos);
  }
}

// See Note [A type node that adds nothing is not made]: a module whose
// constructor's and rules' types wrap their nodes in every annotation and
// attribute (none, strict, another, both, a node of a variable, nested
// in a type's arguments) writes the same file and reports the same
// strictness whether each wrapper comes right after its node, comes after
// another record, or is logged, with the rules written at the end and as
// they are linked.
TEST_F(CodegenTest, ATypeNodeWrappedInNothingWritesTheSameFile) {
  const auto made_by = [&](bool apart, bool logged, bool as_linked) {
    CodegenOptions options;
    options.log_calls = logged;
    CodeGenerator g(options);
    g.BEInit(1);
    g.BEArg(dir_ + "/M");
    g.BESetMainOvdModuleN(2);
    g.BEDeclareModules(3);
    g.BEPredefineTypeSymbol(2, 8, 1, 21);
    g.BEDeclareOviModule("M", "a file time", 2, 1, 1, 0);
    g.BEDeclareType(0, 2, "T");
    g.BEDeclareConstructor(0, 2, "C");
    g.BEDeclareFunction("f", 2, 0, 1);
    g.BEDeclareFunction("g", 1, 1, 2);
    const auto wrap = [&](int32_t attribute, int32_t annotation, CGHandle node) {
      if (apart) g.BENoTypeArgs();
      const CGHandle annotated = g.BEAnnotateTypeNode(annotation, node);
      if (apart) g.BENoTypeArgs();
      return g.BEAttributeTypeNode(attribute, annotated);
    };
    const auto basic = [&](int32_t code) { return g.BENormalTypeNode(g.BEBasicSymbol(code), g.BENoTypeArgs()); };
    const auto args = [&](int32_t first) {
      const CGHandle pair = g.BENormalTypeNode(
          g.BETypeSymbol(8, 1),
          g.BETypeArgs(wrap(0, 0, g.BEVarTypeNode("a")), g.BETypeArgs(wrap(0, 1, basic(1)), g.BENoTypeArgs())));
      return g.BETypeArgs(wrap(first, 0, basic(0)),
                          g.BETypeArgs(wrap(0, 1, pair), g.BETypeArgs(wrap(5, 1, basic(2)),
                                                                      g.BETypeArgs(wrap(2, 0, basic(3)),
                                                                                   g.BENoTypeArgs()))));
    };
    const CGHandle lhs = g.BEFlatType(g.BETypeSymbol(0, 2), g.BENoTypeVars());
    const CGHandle cons = g.BENormalTypeNode(g.BEConstructorSymbol(0, 2), args(0));
    g.BEAlgebraicType(lhs, g.BEConstructors(g.BEConstructor(cons), g.BENoConstructors()));
    if (as_linked) g.write_rules_as_linked();
    CGHandle rules = g.BENoRules();
    for (int32_t f = 0; f < 2; ++f) {
      const CGHandle type = g.BETypeAlt(g.BENormalTypeNode(g.BEFunctionSymbol(f, 2), args(f * 2)),
                                        wrap(0, 0, basic(0)), g.BENoUniVarEquations());
      const CGHandle alt = g.BERuleAlt(f, g.BENoNodeDefs(), g.BENormalNode(g.BEFunctionSymbol(f, 2), g.BENoArgs()),
                                       g.BENoNodeDefs(), g.BENoStrictNodeIds(),
                                       g.BENormalNode(g.BEFunctionSymbol(1 - f, 2), g.BENoArgs()));
      rules = g.BERules(g.BERule(f, 0, type, g.BERuleAlts(alt, g.BENoRuleAlts())), rules);
    }
    g.BEDefineRules(rules);
    EXPECT_EQ(g.BEGenerateCode("M"), 1);
    return test::read_file(dir_ + "/M.ovb") + "strictness " + strictness_of(g, 0) + " " + strictness_of(g, 1);
  };
  for (const bool as_linked : {false, true}) {
    SCOPED_TRACE(testing::Message() << "as linked " << as_linked);
    const std::string apart = made_by(true, false, as_linked);
    EXPECT_EQ(made_by(false, false, as_linked), apart);
    EXPECT_EQ(made_by(false, true, as_linked), apart);
    EXPECT_NE(apart.find("  M.0 :: T = C Int !(a, !Bool) !u5:Char *Real\n"), std::string::npos) << apart;
    EXPECT_NE(apart.find("strictness 18:000101000010100000 18:000101000010100000"), std::string::npos) << apart;
  }
}

// The records' array: every element pushed reads back as it was, across
// the steps its store grows by, and room taken at once comes after them.
TEST(ReusedArray, KeepsWhatIsPushedAcrossTheStepsItGrowsBy) {
  ReusedArray<int32_t> a;
  const size_t count = 3 * ReusedArray<int32_t>::kStep + 7;
  for (size_t i = 0; i < count; ++i) a.push_back(static_cast<int32_t>(i * 3 + 1));
  // Room for more than a step at once, taken at the end.
  int32_t* room = a.extend(ReusedArray<int32_t>::kStep + 2);
  ASSERT_EQ(room, a.data() + count);
  for (size_t i = 0; i < ReusedArray<int32_t>::kStep + 2; ++i) room[i] = -static_cast<int32_t>(i);
  ASSERT_EQ(a.size(), count + ReusedArray<int32_t>::kStep + 2);
  for (size_t i = 0; i < count; ++i) ASSERT_EQ(a[i], static_cast<int32_t>(i * 3 + 1)) << i;
  for (size_t i = 0; i < ReusedArray<int32_t>::kStep + 2; ++i) ASSERT_EQ(a[count + i], -static_cast<int32_t>(i)) << i;
  EXPECT_EQ(a.end() - a.begin(), static_cast<std::ptrdiff_t>(a.size()));
}

TEST(ReusedArray, ElementsDroppedAreWrittenOverAndTheRestKept) {
  ReusedArray<CodeGenerator::Record> a;
  for (uint32_t i = 0; i < 1000; ++i) a.push_back({CodegenCall::BENoArgs, 1, i});
  a.truncate(2000);  // more than it holds: nothing goes
  ASSERT_EQ(a.size(), 1000u);
  a.truncate(10);
  ASSERT_EQ(a.size(), 10u);
  a.push_back({CodegenCall::BEArgs, 2, 77});
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(a[9].first, 9u);
  EXPECT_EQ(a[10].call, CodegenCall::BEArgs);
  EXPECT_EQ(a[10].held, 2u);
  EXPECT_EQ(a[10].first, 77u);
  a.clear();
  EXPECT_EQ(a.size(), 0u);
  a.push_back({CodegenCall::BENoArgs, 1, 5});
  EXPECT_EQ(a[0].first, 5u);
  a.release();
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.begin(), a.end());
  // Released, it grows again from nothing.
  for (uint32_t i = 0; i < 600; ++i) a.push_back({CodegenCall::BENoArgs, 1, i + 1});
  ASSERT_EQ(a.size(), 600u);
  EXPECT_EQ(a[0].first, 1u);
  EXPECT_EQ(a[599].first, 600u);
}

// Showing no room, the array fails the test of room for every push, and
// still grows only a step at a time, keeps what it holds, and shows none
// after it is cut back or grows; the room it has stays usable for pushes
// that asked.
TEST(ReusedArray, ShowingNoRoomItAsksForRoomAtEveryPushAndKeepsItsElements) {
  ReusedArray<int32_t> a;
  a.push_back(1);
  EXPECT_TRUE(a.has_room(1));
  a.show_no_room();
  const int32_t* store = a.data();
  for (int32_t i = 2; i <= 10; ++i) {
    ASSERT_FALSE(a.has_room(1)) << i;
    a.make_room(1);
    EXPECT_FALSE(a.has_room(1)) << i;
    *a.extend_in_room(1) = i;
  }
  // Within the first step: no store of its own for every push.
  EXPECT_EQ(a.data(), store);
  // extend and push_back go the same way.
  a.push_back(11);
  *a.extend(2) = 12;
  ASSERT_EQ(a.size(), 13u);
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(a[static_cast<size_t>(i)], i + 1) << i;
  a.truncate(5);
  EXPECT_FALSE(a.has_room(1));
  for (size_t i = 5; i < 2 * ReusedArray<int32_t>::kStep; ++i) a.push_back(static_cast<int32_t>(i) + 1);
  EXPECT_FALSE(a.has_room(1));
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], static_cast<int32_t>(i) + 1) << i;
  a.clear();
  EXPECT_FALSE(a.has_room(1));
  a.release();
  EXPECT_FALSE(a.has_room(1));
  a.push_back(42);
  EXPECT_EQ(a[0], 42);
  EXPECT_FALSE(a.has_room(1));
}

// A call logged has its arguments written as it gave them, whichever way
// its record holds them: in the record or beside it, short or long, texts
// by their text, a handle naming no record as it was given.
TEST(Codegen, LogsEveryArgumentAsGivenWhereverItsRecordHoldsIt) {
  CodeGenerator g(CodegenOptions{.log_calls = true});
  g.BEInit(1);
  const CGHandle symbol = g.BETypeSymbol(-9000, 70000);
  const CGHandle vars = g.BENoTypeVars();
  g.BEFlatType(symbol, vars);
  g.BEFlatType(static_cast<CGHandle>(-3), static_cast<CGHandle>(100000));
  g.BEDeclareNodeId(4, 1, "x");
  g.BENodeDef(4, g.BENodeId(4));
  g.BEDeclareOvdModule(3, "D", "a time", 0, 1, 2, 3, 4);
  const std::vector<std::string> expected{
      "BEInit(1)",
      "BETypeSymbol(-9000, 70000)",
      "BENoTypeVars()",
      "BEFlatType(#" + std::to_string(static_cast<int32_t>(symbol)) + ", #" +
          std::to_string(static_cast<int32_t>(vars)) + ")",
      "BEFlatType(#-3, #100000)",
      "BEDeclareNodeId(4, 1, \"x\")",
      "BENodeId(4)",
      "BENodeDef(4, #" + std::to_string(static_cast<int32_t>(vars) + 4) + ")",
      "BEDeclareOvdModule(3, \"D\", \"a time\", 0, 1, 2, 3, 4)"};
  EXPECT_EQ(g.call_log(), expected);
}

}  // namespace
}  // namespace ovc
