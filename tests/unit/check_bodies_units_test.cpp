// Function body checking of what a body takes from other modules (the
// predefined module's lists, tuples and strings, the array members, the
// strict-list functions, dynamics and generics), over modules whose symbol
// table the fixture sets up by hand: the checked body as the core's
// printers write it, the messages and the library modules marked as needed.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "check_bodies_fixture.h"

namespace ovc {
namespace {

using test::BodyFixture;

struct UnitCase {
  std::string_view definition;
  std::string_view errors;
  std::string_view body;
  int32_t needed_modules;
};

// The function checked is always f. The merge of list constructors meets
// the alternatives from the last to the first, so an overloaded list
// pattern takes the concrete type of any plain list alternative around it,
// unboxed and plain lists do not combine, and plain lists of different
// strictness are different types.
constexpr UnitCase kCases[] = {
    {"f [x:xs] = x\nf [] = 0", "", "f _x#1 | case _x#1 of[ _ConsM:1[x#2, xs#3] -> x#2] | case _x#1 of[ _NilM:1[] -> 0] ", 0},
    {"f (a, b, c) = (c, b, a)", "", "f _x#1 | case _x#1 of[ _Tuple3M:1[a#2, b#3, c#4] -> _Tuple3 [c#4, b#3, a#2] ] ", 0},
    {"f \"ab\" = 1", "", "f _x#1 | case _x#1 of [ \"ab\" -> 1] ", 0},
    {"f [|x:xs] = x\nf [|] = 0", "", "f _x#1 | case _x#1 of_decons[o]@1M:3 [] [ _|ConsM:1[x#2, xs#3] -> x#2] | case _x#1 of_decons[o]@1M:3 [] [ _|NilM:1[] -> 0] ", 16},
    {"f [#x:xs] = x", "", "f _x#1 | case _x#1 of_decons_u[o]@3M:3 [] [ _#ConsM:1[x#2, xs#3] -> x#2] ", 16},
    {"f a i = a.[i]", "", "f a#1 i#2 | a#1.[<2>[i#2]] ", 0},
    {"f a i = a![i]", "", "f a#1 i#2 | a#1!*[<3>[i#2]] ", 0},
    {"f a i j = a.[i].[j]", "", "f a#1 i#2 j#3 | a#1.[<2>[i#2], <2>[j#3]] ", 0},
    {"f a i x = {a & [i] = x}", "", "f a#1 i#2 x#3 | {a#1 & [<4>[i#2]] = x#3} ", 0},
    {"f {[0] = x, [1] = y} = C x y", "", "f _a#1 | let _x#2 = _a#3.[<3>[1]] _a#4 = _x#2.1 y#5 = _x#2.0 _x#6 = _a#1.[<3>[0]] _a#3 = _x#6.1 x#7 = _x#6.0 in C [x#7, y#5] ", 0},
    {"f a=:{[0] = x} = C x a", "", "f a#1 | let ! a#2 = a#3 _x#4 = a#1.[<3>[0]] a#3 = _x#4.1 x#5 = _x#4.0 in C [x#5, a#2] ", 0},
    {"f {[0, 1] = x} = x", "", "f _a#1 | let _x#2 = _a#1![<2>[0], <2>[1]] _a#3 = _x#2.1 x#4 = _x#2.0 in x#4 ", 0},
    {"f e\n # (a, b) = e\n = C a b", "", "f e#1 | let b#2 = e#1.1 a#3 = e#1.0 in C [a#3, b#2] ", 0},
    {"f e\n # (a, _) = B e\n = a", "", "f e#1 | let a#2 = _x#3.0 _x#3 = B [e#1] in a#2 ", 0},
    {"f e\n # ((a, b), c) = e\n = C a b", "", "f e#1 | let c#2 = e#1.1 b#3 = _x#4.1 a#5 = _x#4.0 _x#4 = e#1.0 in C [a#5, b#3] ", 0},
    {"f e\n # (B a) = e\n = a", "", "f e#1 | let a#2 = BM:0 =: e#1 in a#2 ", 0},
    {"f e\n # y=:(B a) = e\n = y", "", "f e#1 | let y#2 = e#1 a#3 = BM:0 =: y#2 in y#2 ", 0},
    {"f e\n # (B (a, b)) = e\n = C a b", "", "f e#1 | let b#2 = _x#3.1 a#4 = _x#3.0 _x#3 = BM:0 =: e#1 in C [a#4, b#2] ", 0},
    {"f e\n # (C a b) = e\n = a", "", "f e#1 | let b#2 = _x#3.1 a#4 = _x#3.0 _x#3 = CM:0 =: e#1 in a#4 ", 0},
    {"f e\n # y=:(a, b) = e\n = y", "", "f e#1 | let b#2 = y#3.1 a#4 = y#3.0 y#3 = e#1 in y#3 ", 0},
    {"f e\n # {rf = a} = e\n = a", "", "f e#1 | let a#2 = e#1.[rfM:0] in a#2 ", 0},
    {"f e\n # {rf = a, rg = b} = e\n = a", "", "f e#1 | let b#2 = e#1.[rgM:0] a#3 = e#1.[rfM:0] in a#3 ", 0},
    {"f e\n # [x:xs] = e\n = x", "", "f e#1 | let xs#2 = _x#3.1 x#4 = _x#3.0 _x#3 = _ConsM:1 =: e#1 in x#4 ", 0},
    {"f e\n # [|x:xs] = e\n = x", "",
     "f e#1 | let xs#2 = _x#3.1 x#4 = _x#3.0 _x#3 = _|ConsM:1 =: _decons[o]@1M:3 [e#1] in x#4 ", 16},
    {"f e\n # [#x:xs] = e\n = x", "",
     "f e#1 | let xs#2 = _x#3.1 x#4 = _x#3.0 _x#3 = _#ConsM:1 =: _decons_u[o]@3M:3 [e#1] in x#4 ", 16},
    {"f x = dynamic x", "", "f x#1 | dynamic x#1 :: ", 4},
    {"f x = dynamic (dynamic x)", "", "f x#1 | dynamic dynamic x#1 :: :: ", 4},
    {"f (x :: Int) = x", "", "f _x#1 | case _x#1 of[x#2 :: = x#2] ", 4},
    {"f x = g{|*|} x\ngeneric g a :: a -> a", "", "f x#1 | (g* [NoGenericInfo []] ) @ ([x#1] ) ", 8},
    {"f a b = [a..b]", "", "f a#1 b#2 | (** E **) @ ([a#1, b#2] ) ", 2},
    {"f l = case l of\n  [|x:xs] -> x\n  [|] -> 0", "", "f l#1 | case l#1 of_decons[o]@1M:3 [] [ _|ConsM:1[x#2, xs#3] -> x#2, _|NilM:1[] -> 0] ", 16},
    {"f l = case l of\n  [|x:xs] -> x\n  [] -> 0", "", "f l#1 | case l#1 of[ _ConsM:1[x#2, xs#3] -> x#2, _NilM:1[] -> 0] ", 0},
    {"f l = case l of\n  [x:xs] -> x\n  [|] -> 0", "", "f l#1 | case l#1 of[ _ConsM:1[x#2, xs#3] -> x#2, _NilM:1[] -> 0] ", 16},
    {"f l = case l of\n  [#x:xs] -> x\n  [|] -> 0", "", "f l#1 | case l#1 of_decons_u[o]@3M:3 [] [ _#ConsM:1[x#2, xs#3] -> x#2, _#NilM:1[] -> 0] ", 16},
    {"f l = case l of\n  [#x:xs] -> x\n  [] -> 0", "Error [M.ovi,4,]: _#Cons illegal combination of patterns\n", "f l#1 | case l#1 of[ _NilM:1[] -> 0] ", 16},
    {"f l = case l of\n  (a, b) -> a\n  [|] -> 0", "Error [M.ovi,4,]: _Tuple2 illegal combination of patterns\n", "f l#1 | case l#1 of_decons[o]@1M:3 [] [ _|NilM:1[] -> 0] ", 16},
    {"f l = case l of\n  [x:xs] -> x\n  [!] -> 0", "Error [M.ovi,4,]: _Cons incompatible types of patterns\n", "f l#1 | case l#1 of[ _!NilM:1[] -> 0] ", 0},
    {"f x = case x of\n  (x :: Int) -> 1\n  (y :: Real) -> 2", "", "f x#1 | case x#1 of[x#2 :: = 1, y#3 :: = 2] ", 4},
    {"f x = case x of\n  (x :: Int) -> 1\n  A -> 2", "Error [M.ovi,4,]: <dynamic pattern> illegal combination of patterns\n", "f x#1 | case x#1 of[ AM:0[] -> 2] ", 4},
    {"f x = case x of\n  A -> 1\n  _ -> 2\n  _ -> 3", "", "f x#1 | let wc#2 = x#1 in case wc#2 of[ AM:0[] -> 1] ->2 ", 0},
    {"f x = case x of\n  _ -> 1\n  _ -> 2", "", "f x#1 | let wc#2 = x#1 in 1 ", 0},
    {"f x = case x of\n  y -> y\n  A -> 2", "", "f x#1 | let y#2 = x#1 in y#2 ", 0},
    {"f x = case x of\n  B A -> 1\n  C a b -> 2\n  z -> 3", "", "f x#1 | let z#2 = x#1 in case z#2 of[ BM:0[_x#3] -> case _x#3 of[ AM:0[] -> 1] , CM:0[a#4, b#5] -> 2] ->3 ", 0},
    {"f x = code (x = a) (r = b) {\n  pushI 1\n}", "", "f x#1 | code [x#1 = a] [r#2 = b] [pushI 1] ", 0},
    {"f x = code (f = a) (r = b, R = c) {\n  pushI 1\n}", "Error [M.ovi,4,]: a bound variable expected\nError [M.ovi,4,]: c variable expected\n", "f x#1 | code [f#2 = a] [r#3 = b, R#2 = c] [pushI 1] ", 0},
    {"f x = code (x = a) (r = b, r = c) {\n  pushI 1\n}", "Error [M.ovi,4,]: r (pattern variable) already defined\n", "f x#1 | code [x#1 = a] [r#2 = b, r#3 = c] [pushI 1] ", 0},
};

TEST(BodyCheckUnits, BodiesMessagesAndNeededModules) {
  for (const UnitCase& c : kCases) {
    BodyFixture f;
    const std::string errors =
        f.check(":: T = A | B T | C T T\n:: R = { rf :: T, rg :: T }\n" + std::string(c.definition) + "\nStart = 1\n");
    EXPECT_EQ(errors, c.errors) << c.definition;
    EXPECT_EQ(f.body("f"), c.body) << c.definition;
    EXPECT_EQ(f.needed_modules(), c.needed_modules) << c.definition;
  }
}

// A function hands on the dynamics of its patterns and of its right-hand
// sides, every one once, whether it has one alternative or several; a
// dynamic inside another, or in the right-hand side of a dynamic pattern,
// is the outer one's.
TEST(BodyCheckUnits, AFunctionHandsOnTheDynamicsOfEveryAlternative) {
  const struct {
    std::string_view definition;
    size_t dynamics;
  } cases[] = {
      {"f x = x", 0},
      {"f x = dynamic x", 1},
      {"f (x :: Int) = x", 1},
      {"f (x :: Int) = dynamic x", 1},
      {"f x = dynamic (dynamic x)", 1},
      {"f x = C (dynamic x) (dynamic A)\n:: C = C Dynamic Dynamic", 2},
      {"f (x :: Int) = 1\nf y = dynamic y", 2},
      {"f (x :: Int) = dynamic x\nf (y :: Real) = dynamic y\nf z = dynamic z", 3},
  };
  for (const auto& c : cases) {
    BodyFixture f;
    EXPECT_EQ(f.check(":: T = A | B T\n" + std::string(c.definition) + "\nStart = 1\n"), "") << c.definition;
    const CompactVector<ExprInfoPtr>& dynamics = f.function("f").fun_info.fi_dynamics;
    EXPECT_EQ(dynamics.size(), c.dynamics) << c.definition;
    for (size_t i = 0; i < dynamics.size(); ++i)
      for (size_t j = 0; j < i; ++j) EXPECT_FALSE(dynamics[i].sameCell(dynamics[j])) << c.definition;
  }
}

}  // namespace
}  // namespace ovc
