// Programs whose terms nest far deeper than their text: a function applied
// to 50,000 arguments has a type of as many arrows, a chain of synonyms
// expands into a type as deep as the chain, a class hierarchy is as deep as
// its classes. Each is compiled by the real ovc, which must finish with its
// messages, not die on the machine stack (see Note [Recursion on stack
// segments of its own] in platform/stack.h). The modules are made here, so
// that no huge file is kept beside the tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "scan_helpers.h"

namespace ovc::test {
namespace {

std::string repeated(int n, const std::function<std::string(int)>& part) {
  std::string s;
  for (int i = 0; i < n; ++i) s += part(i);
  return s;
}

std::string num(int i) { return std::to_string(i); }

struct DeepCase {
  const char* name;
  std::function<std::string()> module;
  std::vector<std::string> options;
  int status;
  // What ovc must write as its messages (standard error here), made from
  // the same size as the module.
  std::function<void(const std::string&)> check_messages;
};

// Messages of these programs are long; a failure shows their start.
void no_messages(const std::string& messages) { EXPECT_EQ(messages.substr(0, 300), ""); }

constexpr int kArgs = 50000;
constexpr int kDepth = 20000;
constexpr int kFlat = 100000;

const DeepCase kDeepCases[] = {
    {"function_applied_to_50000_arguments",
     [] { return "module M\n\nf x = 1\n\nStart = f" + repeated(kArgs, [](int) { return " 1"; }) + "\n"; },
     {},
     255,
     [](const std::string& messages) {
       // The substitution and the message walk the whole chain of arrows.
       const std::string expected = "Type error [M.ovi,5,Start]: cannot unify " +
                                    repeated(kArgs - 1, [](int) { return "Int -> "; }) + "v2 with Int near f\n";
       EXPECT_TRUE(messages == expected) << messages.substr(0, 100) << " ... " << messages.size() << " bytes";
     }},
    {"list_synonym_chain_in_a_written_type",
     [] {
       return "module M\n\n" +
              repeated(kDepth, [](int i) { return ":: T" + num(i) + " :== [T" + num(i + 1) + "]\n"; }) +
              ":: T" + num(kDepth) + " :== Int\n\nf :: T0 -> T0\nf x = x\n\ng x = f x\n\nStart = 1\n";
     },
     {"-lt"},
     0,
     [](const std::string& messages) {
       // g's inferred type is the expansion, a list of lists ... of Int, on
       // each side of its arrow; its final form carries no attribute.
       const std::string g = messages.substr(0, messages.find('\n') + 1);
       EXPECT_EQ(g.substr(0, 12), "g :: [[[[[[[");
       EXPECT_EQ(g.substr(g.size() - 9), "]]]]]]]]\n");
       EXPECT_NE(g.find("] -> ["), std::string::npos);
       EXPECT_EQ(std::count(g.begin(), g.end(), '['), 2 * kDepth);
       EXPECT_EQ(std::count(g.begin(), g.end(), ']'), 2 * kDepth);
       EXPECT_EQ(messages.substr(g.size(), 100), "Start :: .Int\n");
     }},
    {"flat_synonym_chain_in_a_written_type",
     [] {
       return "module M\n\n" + repeated(kFlat, [](int i) { return ":: T" + num(i) + " :== T" + num(i + 1) + "\n"; }) +
              ":: T" + num(kFlat) + " :== Int\n\nf :: T0 -> T0\nf x = x\n\ng x = f x\n\nStart = f 1\n";
     },
     {},
     0,
     no_messages},
    {"lambda_of_20000_arguments_applied_to_all",
     [] {
       return "module M\n\nStart = (\\" + repeated(kDepth, [](int i) { return "x" + num(i) + " "; }) + "-> x0)" +
              repeated(kDepth, [](int) { return " 1"; }) + "\n";
     },
     {},
     0,
     no_messages},
    {"class_hierarchy_20000_deep",
     [] {
       return "module M\n\nclass C0 a where\n    c0 :: a -> Int\n\ninstance C0 Int where\n    c0 x = x\n\n" +
              repeated(kDepth - 1,
                       [](int i) {
                         return "class C" + num(i + 1) + " a | C" + num(i) + " a where\n    m" + num(i + 1) +
                                " :: a -> Int\n";
                       }) +
              "\nf :: a -> Int | C" + num(kDepth - 1) + " a\nf x = c0 x\n\nStart = 1\n";
     },
     {},
     0,
     no_messages},
    {"array_denotation_of_40000_elements",
     [] {
       return "module M\n\nimport _SystemArray\n\nStart :: {Int}\nStart = {1" +
              repeated(2 * kDepth - 1, [](int) { return ",1"; }) + "}\n";
     },
     {},
     0,
     no_messages},
    // Each node definition of a sequence and each alternative of a case is
    // one scope level deeper than the one before it (see Note [An entry of
    // four words] in core/syntax_entries.h).
    {"node_definitions_40000_before_a_guard",
     [] {
       return "module M\n\nf x\n" + repeated(2 * kDepth, [](int) { return "  # x = x\n"; }) +
              "  | True = x\n  = x\n\nStart = f 1\n";
     },
     {},
     0,
     no_messages},
    // The arity of a type constructor is not bounded by the reader: a
    // type of 40,000 parameters, applied to all but one in an instance of
    // a class of constructors and to all in another, types like any other.
    {"type_of_40000_parameters_partly_applied_in_an_instance",
     [] {
       const std::string params = repeated(2 * kDepth, [](int i) { return " a" + num(i); });
       const std::string ints = repeated(2 * kDepth - 1, [](int) { return " Int"; });
       return "module M\n\n:: T" + params + " = C a0\n\nclass Fu f where\n    fu :: (f a) -> Int\n\ninstance Fu (T" +
              ints + ") where\n    fu (C x) = x\n\nclass Sh a where\n    sh :: a -> Int\n\ninstance Sh (T" + params +
              ") where\n    sh _ = 2\n\nk :: (m Int) -> Int | Fu m\nk x = fu x\n\nc1 :: T" + ints +
              " Int\nc1 = C 1\n\nc2 :: T" + ints + " Bool\nc2 = C 1\n\nStart = (k c1, sh c2)\n";
     },
     {"-lt"},
     0,
     [](const std::string& messages) { EXPECT_EQ(messages.substr(0, 300), "Start :: .(Int,Int)\n"); }},
    {"case_of_40000_alternatives_that_bind_variables",
     [] {
       return "module M\n\nf x = case x of\n" + repeated(2 * kDepth, [](int i) {
                return "    " + num(i) + " -> let z = " + num(i) + " in z\n";
              }) + "\nStart = f 1\n";
     },
     {},
     0,
     no_messages},
};

void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

class DeepInput : public ::testing::TestWithParam<DeepCase> {};

TEST_P(DeepInput, CompilesWithItsMessages) {
  const DeepCase& c = GetParam();
  TempDir dir;
  dir.write("M.ovi", c.module());
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-P", std::string(".;") + OVC_LIB_DIR, "M"});
  // A machine stack of 1 MB, the smallest a system gives a program, so that
  // a walk without a bound shows here and not only where stacks are small.
  const ChildResult r = runProgram(OVC_BINARY, args, dir.path(), size_t{1} << 20);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out.substr(0, 300), "");
  c.check_messages(r.err);
}

INSTANTIATE_TEST_SUITE_P(Programs, DeepInput, ::testing::ValuesIn(kDeepCases),
                         [](const ::testing::TestParamInfo<DeepCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovc::test
