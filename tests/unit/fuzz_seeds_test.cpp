// The named seeds of the parser's fuzz corpus, read the way the fuzz target
// reads them: each parses without a message and reaches what its name says.
// A seed that stops at its header or at an early error leaves the fuzzer
// little to start from.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "parse_helpers.h"
#include "parser_fuzz_input.h"

namespace ovc::test {
namespace {

struct Seed {
  const char* name;
  std::vector<const char*> reaches;  // parts of the dumped definitions
};

TEST(FuzzSeeds, ParserSeedsParseWithoutMessages) {
  const Seed seeds[] = {
      {"braces_module", {"f NoPrio :: Int -> Int", "(if _if;", "from_then_to", "a=(update "}},
      {"classes",
       {"import StdEnv(", "import code ", "class Eq/1 a", "[FK_Macro", "class C2/2", "(instance Eq Int",
        "(instance Eq (_List a) | Eq/1 a", "generic gEq", "derive gEq", "gencase gEq{|CONS/CONS|} (GenericConsInfo d)",
        "[u<=v]"}},
      {"definition_module", {":: T abstract", "special { a=Int }", "instances (instance C Int) (instance C Real)",
                             "generic g a", "derive g", "class C/1 a"}},
      {"expressions",
       {":: Point = _Point", ":: E = E. a:", "list_compr", "array_compr", "(update ", "(. r.px@Point)", "(\\\\;",
        "#!y=x", "(let where", "(dynamic 1 :: Int)", "(code [pushI 1])", "(_Cons 'd' (_Cons 'e' _Nil))"}},
      {"layout_module", {"import StdEnv", ":: T a = A a | B Int", "class C/1 a", "(instance C Int", "(case _c;",
                         "(list_compr", "where {node g"}},
  };
  for (const Seed& seed : seeds) {
    std::ifstream in(std::string(OVC_FUZZ_CORPUS) + "/parser/" + seed.name, std::ios::binary);
    ASSERT_TRUE(in) << seed.name;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << seed.name;
    const fuzz::ParserFuzzInput input =
        fuzz::parser_fuzz_input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const ParseRun r = parseText(input.text, input.implementation, "M", input.generics);
    EXPECT_EQ(r.errors, "") << seed.name;
    EXPECT_TRUE(r.ok) << seed.name;
    std::string dumped;
    for (const std::string& d : r.defs) dumped += d + "\n";
    for (const char* part : seed.reaches) EXPECT_NE(dumped.find(part), std::string::npos) << seed.name << ": " << part;
  }
}

}  // namespace
}  // namespace ovc::test
