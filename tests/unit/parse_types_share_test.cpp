// The parser makes one node per basic type and reuses the node of a type
// variable, of a type constructor without arguments and of an application
// met again: the uses share their node, different types and variables keep
// nodes of their own, and the parsed types print as written also when more
// variables are met than the table of the last ones holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kept_parse.h"
#include "parse_dump.h"

namespace ovc::test {
namespace {

TEST(ParseTypesShare, UsesOfOneBasicTypeOrVariableShareTheirNode) {
  KeptParse p("f :: Int a Int b a Real -> Real\nf p q r s t u = t\ng :: a Int -> b\ng x y = x\n");
  ASSERT_TRUE(p.result.ok) << p.errors.contents();
  const SymbolType& f = p.specType(0);
  ASSERT_EQ(f.st_args.size(), 6u);
  const Type* int1 = f.st_args[0].at_type;
  const Type* a1 = f.st_args[1].at_type;
  const Type* b = f.st_args[3].at_type;
  const Type* real = f.st_args[5].at_type;
  EXPECT_EQ(dumpType(int1), "Int");
  EXPECT_EQ(dumpType(a1), "a");
  EXPECT_EQ(f.st_args[2].at_type, int1);
  EXPECT_EQ(f.st_args[4].at_type, a1);
  EXPECT_EQ(f.st_result.at_type, real);
  // Distinct types and variables stay distinct nodes.
  EXPECT_NE(int1, real);
  EXPECT_NE(a1, b);
  EXPECT_EQ(dumpType(b), "b");
  EXPECT_EQ(dumpType(real), "Real");
  // The sharing reaches over definitions of the same module.
  const SymbolType& g = p.specType(2);
  ASSERT_EQ(g.st_args.size(), 2u);
  EXPECT_EQ(g.st_args[0].at_type, a1);
  EXPECT_EQ(g.st_args[1].at_type, int1);
  EXPECT_EQ(g.st_result.at_type, b);
}

TEST(ParseTypesShare, AVariableNamedAsATypeIsNotItsConstructor) {
  // The variable a and the constructor A, or a and the attribute variable a
  // of u:a, are different things: only the variables share.
  KeptParse p("f :: a A u:a a -> A\nf x y z w = x\n");
  ASSERT_TRUE(p.result.ok) << p.errors.contents();
  const SymbolType& f = p.specType(0);
  ASSERT_EQ(f.st_args.size(), 4u);
  EXPECT_NE(f.st_args[0].at_type, f.st_args[1].at_type);
  EXPECT_EQ(f.st_args[2].at_type, f.st_args[0].at_type);
  EXPECT_EQ(f.st_args[3].at_type, f.st_args[0].at_type);
  EXPECT_EQ(dumpAType(f.st_args[2]), "u:a");
  EXPECT_EQ(dumpAType(f.st_args[3]), "a");
}

TEST(ParseTypesShare, ATypeConstructorWithoutArgumentsHasOneNode) {
  KeptParse p("f :: T String (T a) U String T (,) (,) -> T\nf p q r s t u v w = p\n");
  ASSERT_TRUE(p.result.ok) << p.errors.contents();
  const SymbolType& f = p.specType(0);
  ASSERT_EQ(f.st_args.size(), 8u);
  const Type* t = f.st_args[0].at_type;
  EXPECT_EQ(f.st_args[5].at_type, t);
  EXPECT_EQ(f.st_result.at_type, t);
  EXPECT_EQ(f.st_args[4].at_type, f.st_args[1].at_type);
  EXPECT_EQ(f.st_args[7].at_type, f.st_args[6].at_type);
  EXPECT_EQ(dumpType(f.st_args[3].at_type), "U");
  for (size_t i : {1, 2, 3, 6}) EXPECT_NE(f.st_args[i].at_type, t) << i;
  // The application T a is a node of its own, and making it left the
  // shared node of T as it was.
  const auto* applied = std::get_if<TA>(f.st_args[2].at_type);
  const auto* plain = std::get_if<TA>(t);
  ASSERT_TRUE(applied && plain);
  EXPECT_EQ(applied->type_symb.type_arity, 1);
  EXPECT_EQ(applied->type_args.size(), 1u);
  EXPECT_EQ(plain->type_symb.type_arity, 0);
  EXPECT_TRUE(plain->type_args.empty());
  EXPECT_EQ(dumpType(f.st_args[2].at_type), "(T a)");
  EXPECT_EQ(dumpType(t), "T");
}

TEST(ParseTypesShare, AnApplicationToTheSameArgumentsHasOneNode) {
  // The applications made last are kept in slots chosen by the addresses of
  // their nodes, so an application made in between may push one out: the
  // uses that must share follow each other, and the others, which must not
  // share with them, come in a specification of their own.
  KeptParse p(":: T a b = C a b\nf :: (T a Int) (T a Int) -> T a Int\nf p q = p\n"
              "g :: (T a Int) (T Int a) (T a Real) (T *a Int) (S a Int) -> Int\ng p r s t u = 0\n");
  ASSERT_TRUE(p.result.ok) << p.errors.contents();
  const SymbolType& f = p.specType(1);
  ASSERT_EQ(f.st_args.size(), 2u);
  const Type* t = f.st_args[0].at_type;
  EXPECT_EQ(f.st_args[1].at_type, t);
  EXPECT_EQ(f.st_result.at_type, t);
  // Other arguments, an argument with an attribute or another constructor
  // make other nodes.
  const SymbolType& g = p.specType(3);
  ASSERT_EQ(g.st_args.size(), 5u);
  for (size_t i : {1, 2, 3, 4}) EXPECT_NE(g.st_args[i].at_type, t) << i;
  const char* printed[] = {"(T a Int)", "(T Int a)", "(T a Real)", "(T *a Int)", "(S a Int)"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(dumpAType(g.st_args[i]), printed[i]) << i;
  EXPECT_EQ(dumpAType(f.st_result), "(T a Int)");
}

TEST(ParseTypesShare, AListOrArrayTypeIsAnApplicationLikeAnyOther) {
  // [Int] met again is one node, as is [] and {}; another kind of list or
  // array, another element or an element with an attribute makes its own.
  KeptParse p("f :: [Int] [Int] [!Int] [Int!] [Real] [*Int] {Int} {Int} {!Int} {#Int} [] [] {} {} -> [Int]\n"
              "f a b c d e g h i j k l m n o = a\n");
  ASSERT_TRUE(p.result.ok) << p.errors.contents();
  const SymbolType& f = p.specType(0);
  ASSERT_EQ(f.st_args.size(), 14u);
  const Type* list = f.st_args[0].at_type;
  EXPECT_EQ(f.st_args[1].at_type, list);
  EXPECT_EQ(f.st_result.at_type, list);
  for (size_t i : {2, 3, 4, 5, 6}) EXPECT_NE(f.st_args[i].at_type, list) << i;
  EXPECT_EQ(f.st_args[7].at_type, f.st_args[6].at_type);
  EXPECT_NE(f.st_args[8].at_type, f.st_args[6].at_type);
  EXPECT_NE(f.st_args[9].at_type, f.st_args[8].at_type);
  EXPECT_EQ(f.st_args[11].at_type, f.st_args[10].at_type);
  EXPECT_EQ(f.st_args[13].at_type, f.st_args[12].at_type);
  const auto* applied = std::get_if<TA>(list);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->type_symb.type_arity, 1);
  const auto* empty = std::get_if<TA>(f.st_args[10].at_type);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->type_symb.type_arity, 0);
  EXPECT_TRUE(empty->type_args.empty());
  const char* printed[] = {"(_List Int)", "(_List Int)", "(_!List Int)", "(_List! Int)", "(_List Real)",
                           "(_List *Int)", "(_Array Int)", "(_Array Int)", "(_!Array Int)", "(_#Array Int)",
                           "_List", "_List", "_Array", "_Array"};
  for (size_t i = 0; i < 14; ++i) EXPECT_EQ(dumpAType(f.st_args[i]), printed[i]) << i;
}

TEST(ParseTypesShare, ManyVariablesPrintAsWritten) {
  // More variables than the table of the last ones holds, each met twice
  // far apart and once close by, so that pushed-out entries are met again.
  const int n = 700;
  std::string args = "(T";
  std::string printed = "(T";
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < n; ++i) {
      const std::string v = "v" + std::to_string(i);
      args += " " + v;
      printed += " " + v;
      if (i % 3 == 0) {
        args += " [" + v + "]";
        printed += " (_List " + v + ")";
      }
    }
  const ParseRun r = parseText("implementation module M\nf :: " + args + ") -> v5 v6\nf x = x\n");
  ASSERT_TRUE(r.ok) << r.errors;
  ASSERT_EQ(r.defs.size(), 2u);
  EXPECT_EQ(r.defs[0], "f NoPrio :: " + printed + ") -> (v5 v6)");
}

}  // namespace
}  // namespace ovc::test
