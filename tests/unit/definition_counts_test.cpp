// The counts the parser makes of a module's definitions as it parses them,
// which collection takes instead of counting the parsed list itself: they
// must be those of a count of the whole list, or a list would be made in
// the wrong size.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/hashtable.h"
#include "core/syntax.h"
#include "parser/definition_counts.h"
#include "parser/parse_original.h"
#include "parser/scanner.h"

namespace ovc::test {
namespace {

struct CountedParse {
  PredefinedIdents predefined;
  HashTable table = newHashTable(SymbolHeap());
  Arena arena;
  File errors = File::memory();
  ParseModuleResult result;

  CountedParse(const std::string& text, bool implementation) {
    const std::string file_name = std::string("M") + (implementation ? ".ovi" : ".ovd");
    OpenedScanner opened{scanner_from_text(file_name, text), "time"};
    Ident module = putIdentInHashTable("M", IC_Module{}, table).boxed_ident;
    result = parse_opened_module(std::move(opened), module, implementation, table, true, errors, arena, predefined);
  }
};

struct CountCase {
  const char* text;
  bool implementation;
};

// Modules with every kind of definition that is counted, with runs of
// alternatives, where blocks nested and side by side, node definitions
// (which make no function), and definitions the parser rejects or skips.
const CountCase kCases[] = {
    {"implementation module M\n"
     "import A, B\nfrom C import f, g\nimport code from \"a.o\", library \"b\"\n"
     ":: T a = L | N (T a) a (T a)\n:: R = { x :: Int, y :: !Int }\n:: S a :== [a]\n"
     "class C a where\n    m :: a -> a\n    n :: a -> Int\n"
     "instance C Int where\n    m x = x\n    n x = 1\n"
     "generic g a :: a -> a\nderive g T, R\n"
     "f :: Int -> Int\nf 0 = 1\nf n = h n\nwhere\n    h k = k\n    h2 = 3\n    h3 k = i k\n"
     "    where\n        i j = j\n"
     "g x = x\nf y = y\n"
     "mac x :== x\nmac2 :== 1\n",
     true},
    {"definition module M\n"
     "import A\n:: T = T Int | U\n:: R = { x :: Int }\n"
     "class C a where\n    m :: a -> a\nclass D a\n"
     "instance C Int, Real\ninstance D T\n"
     "generic g a :: a -> a\nderive g T\n"
     "f :: Int -> Int\ng :: T -> Int\nmac x :== x\n",
     false},
    // A where block in a guarded alternative, one with a let, and a
    // function that stands after a parse error.
    {"implementation module M\n"
     "f x\n    | x = y\n    | otherwise = z\nwhere\n    y = 1\n    z = w 2\n    w a = a\n"
     "g = let k a = a in k 1\n"
     ":: = \n"
     "h a b = a\nh a b = b\n",
     true},
    {"implementation module M\n", true},
};

TEST(DefinitionCounts, TheParserCountsWhatACountOfTheListCounts) {
  for (const CountCase& c : kCases) {
    CountedParse parse(c.text, c.implementation);
    ASSERT_TRUE(parse.result.counts.has_value()) << c.text;
    EXPECT_EQ(*parse.result.counts, count_definitions(parse.result.module.mod_defs)) << c.text;
  }
}

// The counts of the first module of the table, one by one: the counter
// counts a run of alternatives of one name once, the local functions of
// nested blocks and not the node definitions, and a record's fields.
TEST(DefinitionCounts, EachKindIsCountedAsCollectionMakesIt) {
  CountedParse parse(kCases[0].text, true);
  ASSERT_TRUE(parse.result.counts.has_value());
  const DefinitionCounts& n = *parse.result.counts;
  EXPECT_EQ(n.functions, 5u);  // f, g, f again after g, mac, mac2
  EXPECT_EQ(n.local_functions, 3u);  // h, h3 and i; h2 is a node definition
  EXPECT_EQ(n.types, 3u);
  EXPECT_EQ(n.constructors, 3u);  // L, N and the record's
  EXPECT_EQ(n.selectors, 2u);
  EXPECT_EQ(n.classes, 1u);
  EXPECT_EQ(n.members, 2u);
  EXPECT_EQ(n.instances, 1u);
  EXPECT_EQ(n.generics, 1u);
  EXPECT_EQ(n.generic_cases, 2u);
  EXPECT_EQ(n.imports, 3u);  // A, B, and the one from C
  EXPECT_EQ(n.imported_objects, 2u);
}

}  // namespace
}  // namespace ovc::test
