// Constructs nested deeper than the parser follows: one message, the rest of
// the definition skipped without another, the definitions after it read as
// usual, and no crash whatever construct holds itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "parse_helpers.h"

namespace ovc::test {
namespace {

std::string repeated(const std::string& s, int n) {
  std::string r;
  r.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string indented(int columns, const std::string& line) { return std::string(static_cast<size_t>(columns), ' ') + line; }

struct DeepCase {
  const char* name;
  std::string header;  // the module header with its line end
  std::string body;    // the definitions before those that follow the deep one
};

// After the deep definition come one with an error of its own and one
// without; both must be read as usual.
void expectOneNestingMessage(const DeepCase& c) {
  const bool layout = c.header.find(';') == std::string::npos;
  const std::string after = layout ? "g = )\nh = 1\n" : "g = );\nh = 1;\n";
  const int g_line = 1 + static_cast<int>(std::count(c.body.begin(), c.body.end(), '\n')) + 1;
  ParseRun r = parseText(c.header + c.body + after);
  EXPECT_FALSE(r.ok);
  const size_t first_end = r.errors.find('\n');
  ASSERT_NE(first_end, std::string::npos) << r.errors.substr(0, 300);
  const std::string first = r.errors.substr(0, first_end);
  EXPECT_EQ(first.rfind("Parse error [M.ovi,", 0), 0u) << first;
  EXPECT_NE(first.find(",nesting]: constructs nested too deeply"), std::string::npos) << first;
  EXPECT_EQ(r.errors.substr(first_end + 1, 300),
            "Parse error [M.ovi," + std::to_string(g_line) + ";3,RHS expression]: <expression> expected instead of )\n");
  ASSERT_FALSE(r.defs.empty());
  EXPECT_EQ(r.defs.back(), "h = 1 [FK_Function @" + std::to_string(g_line + 1) + ":h]");
}

std::string nestedWheres(int n) {
  std::string s = "f = g\n";
  for (int i = 0; i < n; ++i) s += indented(2 * i + 1, "where\n") + indented(2 * i + 2, "g = g\n");
  return s;
}

std::string nestedCaseLines(int n) {
  std::string s = "f =\n";
  for (int i = 0; i < n; ++i) s += indented(2 * i + 1, "case 1 of\n") + indented(2 * i + 2, "x ->\n");
  return s + indented(2 * n + 3, "1\n");
}

std::string nestedGuards(int n) {
  std::string s = "f x\n";
  for (int i = 0; i < n; ++i) s += indented(i + 2, "| True\n");
  return s + indented(n + 2, "= 1\n");
}

TEST(ParseNesting, TheRestOfADefinitionNestedTooDeeplyIsSkippedWithoutMessages) {
  const std::string layout = "implementation module M\n";
  const std::string braces = "implementation module M;\n";
  const DeepCase cases[] = {
      {"cases on one line", layout, "f = " + repeated("case 1 of x -> ", 100000) + "1\n"},
      {"cases on lines of their own", layout, nestedCaseLines(1000)},
      {"wheres", layout, nestedWheres(1000)},
      {"lets", layout, "f = " + repeated("let x = 1 in ", 10000) + "1\n"},
      {"brackets", layout, "f = " + repeated("(", 10000) + "1" + repeated(")", 10000) + "\n"},
      {"guards", layout, nestedGuards(1000)},
      {"a member of an instance", layout,
       "class C a where\n  m :: a -> a\ninstance C Int where\n  m x = " + repeated("[", 5000) + "x" +
           repeated("]", 5000) + "\n  n x = 1\n"},
      {"wheres in a member", layout,
       "class C a where\n  m :: a -> a\ninstance C Int where\n  m x = y\n" + [] {
         std::string s;
         for (int i = 0; i < 1000; ++i) s += indented(2 * i + 3, "where\n") + indented(2 * i + 4, "y = y\n");
         return s;
       }()},
      {"cases in braces", braces, "f = " + repeated("case 1 of { x -> ", 10000) + "1" + repeated("; }", 10000) + ";\n"},
      {"lets in braces", braces, "f = " + repeated("let { x = ", 10000) + "1" + repeated("; } in x", 10000) + ";\n"},
      {"wheres in braces", braces, "f = g " + repeated("where { g = g ", 10000) + repeated("}", 10000) + ";\n"},
      {"records in braces", braces, "f = " + repeated("{a = ", 10000) + "1" + repeated("}", 10000) + ";\n"},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectOneNestingMessage(c);
  }
}

// The parts of an "if" are simple expressions, which the bracket's count
// of depth never sees.
TEST(ParseNesting, IfsInsideIfsCountTheirDepth) {
  const std::string layout = "implementation module M\n";
  const DeepCase cases[] = {
      {"in the condition", layout, "Start = " + repeated("if ", 10000) + "True" + repeated(" 1 0", 10000) + "\n"},
      {"in the else part", layout, "Start = " + repeated("if True 1 ", 10000) + "0\n"},
      {"in the then part", layout, "Start = " + repeated("if True ", 10000) + "1" + repeated(" 0", 10000) + "\n"},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectOneNestingMessage(c);
  }
}

// A pattern variable may be bound to a simple pattern, which may be a
// bound variable again.
TEST(ParseNesting, BoundPatternsInsideBoundPatternsCountTheirDepth) {
  const std::string layout = "implementation module M\n";
  const DeepCase cases[] = {
      {"an argument", layout, "f " + repeated("x=:", 20000) + "y = y\n"},
      {"the first of several", layout, "f " + repeated("x=:", 20000) + "y z = y\n"},
      {"a case pattern", layout, "f l = case l of\n  " + repeated("x=:", 20000) + "y -> y\n"},
      {"a lambda's argument", layout, "f = \\" + repeated("x=:", 20000) + "y -> y\n"},
      {"inside brackets", layout, "f (" + repeated("x=:", 20000) + "y) = y\n"},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectOneNestingMessage(c);
  }
}

// Each field of an update's path nests the update of the next field in it.
TEST(ParseNesting, TheFieldsOfAnUpdateCountTheirDepth) {
  const std::string layout = "implementation module M\n";
  const DeepCase cases[] = {
      {"fields", layout, "f r = {r & a" + repeated(".a", 20000) + " = 1}\n"},
      {"fields after an index", layout, "f r = {r & a.[0]" + repeated(".a", 20000) + " = 1}\n"},
      {"several paths", layout, "f r = {r & a" + repeated(".a", 20000) + " = 1, b" + repeated(".b", 20000) + " = 2}\n"},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    expectOneNestingMessage(c);
  }
}

}  // namespace
}  // namespace ovc::test
