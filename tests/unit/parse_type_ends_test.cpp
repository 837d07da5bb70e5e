// Where the parts of types, type definitions and symbol types end: the token
// after each part reaches the part that reads it next, and a wrong one is
// reported where it stands. Also the strictness of long argument lists,
// whose first 32 positions fill one word.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parse_helpers.h"

namespace ovc::test {
namespace {

// The result type of a symbol type, its context and its coercions each end
// at a token the next one reads; what none of them takes ends the
// definition.
TEST(TypeEnds, TheTokenAfterASymbolTypesResultGoesWhereItBelongs) {
  const EndCase cases[] = {
      {"f :: a -> b | C a & D b, [u <= v]\n", "f NoPrio :: a -> b | C/1 a | D/1 b [u<=v]\n", ""},
      {"f :: a | C, D a\n", "f NoPrio :: a | C/1 a | D/1 a\n", ""},
      {"f :: T a | C a\n", "f NoPrio :: (T a) | C/1 a\n", ""},
      {"f :: !a -> A.b: b\n", "f NoPrio :: a -> (A. b: b) ! 1\n", ""},
      {"f :: a -> b | C a ]\n", "f NoPrio :: a -> b | C/1 a\n",
       "Parse error [M.ovi,2;19,type definition (2)]: end of definition expected instead of ]\n"},
      {"f :: a b, [u <= v] ]\n", "f NoPrio :: (a b) [u<=v]\n",
       "Parse error [M.ovi,2;20,type definition (2)]: end of definition expected instead of ]\n"},
      {"f :: a, u\n", "f NoPrio :: a\n", "Parse error [M.ovi,2;9,Function type: coersions]: [ expected instead of u\n"},
      // Reported with the token after the context's types given back.
      {"f :: a | gEq{|*|} a b\n", "f NoPrio :: a\n",
       "Parse error [M.ovi,2;21,type context]: generic class can have only one class argument\n"},
  };
  expectParses(cases);
}

// A constructor's name, its arguments and the record fields: the token after
// the name goes to the arguments, the one after the fields to the "}".
TEST(TypeEnds, TheTokensOfTypeDefinitionsGoWhereTheyBelong) {
  const EndCase cases[] = {
      {":: T a b = T a b | C a\n", ":: T a b = T a b | C a\n", ""},
      {":: T u:a = T u:a\n", ":: T u:a = T u:a\n", ""},
      {":: R = { a :: A.b: !b -> a, c :: ![Int] }\n", ":: R = _R {a :: !(A. b: (b -> a)), c :: !(_List Int)}\n", ""},
      // Reported with the token after the name given back.
      {":: T = A | c !Int | B\n", ":: T = A | c\n",
       "Parse error [M.ovi,2;12,Algebraic type: constructor definitions]: constructor name expected instead of c\n"},
      {":: R = { a :: !Int, b :: Real ]\n", ":: R = _R {a :: !Int, b :: Real}\n",
       "Parse error [M.ovi,2;31,record type def]: } expected instead of ]\n"},
      {":: R = { a :: !] }\n", ":: R = _R {a :: TE}\n",
       "Parse error [M.ovi,2;15,atype]: attributed and annotated type expected instead of !\n"},
  };
  expectParses(cases);
}

// A type variable is told from an attribute by the token after it, which
// then goes to whatever reads on: the next simple type, the arrow, the "|"
// of the next constructor, the "," or "}" of a record, the context.
TEST(TypeEnds, TheTokenAfterATypeVariableGoesWhereItBelongs) {
  const EndCase cases[] = {
      {":: T a b = C a b u:a | D\n", ":: T a b = C a b u:a | D\n", ""},
      {":: T a = C a ]\n", ":: T a = C a\n",
       "Parse error [M.ovi,2;14,type definition (6)]: end of definition expected instead of ]\n"},
      {":: R a = { f :: a, g :: a b }\n", ":: R a = _R {f :: a, g :: (a b)}\n", ""},
      {":: R a = { f :: a ]\n", ":: R a = _R {f :: a}\n",
       "Parse error [M.ovi,2;19,record type def]: } expected instead of ]\n"},
      {"f :: a b -> a u:b | C a\n", "f NoPrio :: a b -> (a u:b) | C/1 a\n", ""},
      {"f :: a u: -> a\n", "f NoPrio :: a -> a\n", ""},
      {"f :: [a] (a, b) a -> {a} ]\n", "f NoPrio :: (_List a) (_Tuple2 a b) a -> (_Array a)\n",
       "Parse error [M.ovi,2;26,type definition (2)]: end of definition expected instead of ]\n"},
      {"f :: a a: Int\n", "f NoPrio :: (a a:Int)\n", ""},
  };
  expectParses(cases);
}

// A strictness list holds a word for each 32 positions; a list longer than
// 32 keeps its full words even when they are 0, and a last word of 0 is
// left out.
TEST(TypeEnds, TheStrictnessOfLongArgumentListsIsKeptPerWord) {
  struct Case {
    int count;
    std::vector<int> strict;
    const char* words;  // as the dump writes them after the arguments
  };
  const Case cases[] = {
      {3, {}, ""},
      {3, {1}, " ! 2"},
      {32, {31}, " ! -2147483648"},
      {33, {}, " ! 0"},
      {33, {32}, " ! 0 1"},
      {33, {0, 31}, " ! -2147483647"},
      {64, {}, " ! 0"},
      {65, {64}, " ! 0 0 1"},
      {65, {0, 32, 64}, " ! 1 1 1"},
  };
  for (const Case& c : cases) {
    std::string args, plain;
    for (int i = 0; i < c.count; ++i) {
      const bool strict = std::find(c.strict.begin(), c.strict.end(), i) != c.strict.end();
      args += strict ? " !a" : " a";
      plain += " a";
    }
    ParseRun r = parseText("implementation module M\n:: T a = C" + args + "\nf ::" + args + " -> a\n");
    ASSERT_EQ(r.defs.size(), 2u) << c.count;
    EXPECT_EQ(r.defs[0], ":: T a = C" + plain + c.words) << c.count;
    EXPECT_EQ(r.defs[1], "f NoPrio ::" + plain + " -> a" + c.words) << c.count;
    EXPECT_EQ(r.errors, "") << c.count;
  }
}

}  // namespace
}  // namespace ovc::test
