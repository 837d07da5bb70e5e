// Definition collection: the functions made of lambdas, local blocks and
// comprehensions, shown in the printed form of collect_helpers.h. The
// generated names are prefix;line;column of the construct.

#include <gtest/gtest.h>

#include "collect_helpers.h"
#include "parser/parse_original.h"

namespace ovc::test {
namespace {

std::string collected(const std::string& text) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText(text);
  EXPECT_TRUE(r.ok) << fx.errors();
  return dumpFunDefs(r.functions);
}


// One list generator whose pattern can fail: a case on the list, a case on
// the head, the element consed onto the rest, the nil at the end.
TEST(ListComprehensions, PatternsAreMatchedByCases) {
  EXPECT_EQ(collected("module M\n" "f l = [a \\\\ (a, b) <- l]\n"),
            "[0] f/1 FK_Function @M.ovi:2:f\n"
            "  f l\n"
            "    = (let1 {1..2} in (c;2;10 l))\n"
            "[1] c;2;10/1 FK_Function True @M.ovi:2\n"
            "  c;2;10 g_l;2;20\n"
            "    = (case g_c1;2;20 g_l;2;20 of\n"
            "        (_Cons g_h;2;20 g_t;2;20)\n"
            "          = (case g_c2;2;20 g_h;2;20 of\n"
            "              (tuple a b)\n"
            "                = (_Cons a (c;2;10 g_t;2;20))\n"
            "              _\n"
            "                = (c;2;10 g_t;2;20))\n"
            "        _\n"
            "          = _Nil)\n");
}

// A variable pattern is a node definition in front of the success.
TEST(ListComprehensions, AVariableIsBoundWithoutACase) {
  EXPECT_EQ(collected("module M\n" "f l = [e \\\\ e <- l]\n"),
            "[0] f/1 FK_Function @M.ovi:2:f\n"
            "  f l\n"
            "    = (let1 {1..2} in (c;2;10 l))\n"
            "[1] c;2;10/1 FK_Function True @M.ovi:2\n"
            "  c;2;10 g_l;2;15\n"
            "    = (case g_c1;2;15 g_l;2;15 of\n"
            "        (_Cons g_h;2;15 g_t;2;15)\n"
            "          # e = g_h;2;15\n"
            "          = (_Cons e (c;2;10 g_t;2;15))\n"
            "        _\n"
            "          = _Nil)\n");
}

// With a condition the success is a guarded alternative without default, so
// even a variable pattern gets its case, whose default continues.
TEST(ListComprehensions, AGuardKeepsTheCaseOnTheElement) {
  EXPECT_EQ(collected("module M\n" "g l = [x \\\\ x <- l | x > 0]\n"),
            "[0] g/1 FK_Function @M.ovi:2:g\n"
            "  g l\n"
            "    = (let1 {1..2} in (c;2;10 l))\n"
            "[1] c;2;10/1 FK_Function True @M.ovi:2\n"
            "  c;2;10 g_l;2;15\n"
            "    = (case g_c1;2;15 g_l;2;15 of\n"
            "        (_Cons g_h;2;15 g_t;2;15)\n"
            "          = (case g_c2;2;15 g_h;2;15 of\n"
            "              x\n"
            "                | (x > 0) [_f;2;]\n"
            "                  = (_Cons x (c;2;10 g_t;2;15))\n"
            "              _\n"
            "                = (c;2;10 g_t;2;15))\n"
            "        _\n"
            "          = _Nil)\n");
}

// The second qualifier's loop is defined where the first one succeeds; it
// ends by continuing the first, which ends with the nil.
TEST(ListComprehensions, NestedQualifiersDefineTheInnerLoopInTheSuccessOfTheOuter) {
  EXPECT_EQ(collected("module M\n" "f l m = [(x, y) \\\\ x <- l, y <- m]\n"),
            "[0] f/2 FK_Function @M.ovi:2:f\n"
            "  f l m\n"
            "    = (let1 {2..3} in (c;2;17 l))\n"
            "[1] c;2;26/1 FK_Function True @M.ovi:2\n"
            "  c;2;26 g_l;2;30\n"
            "    = (case g_c1;2;30 g_l;2;30 of\n"
            "        (_Cons g_h;2;30 g_t;2;30)\n"
            "          # y = g_h;2;30\n"
            "          = (_Cons (tuple x y) (c;2;26 g_t;2;30))\n"
            "        _\n"
            "          = (c;2;17 g_t;2;22))\n"
            "[2] c;2;17/1 FK_Function True @M.ovi:2\n"
            "  c;2;17 g_l;2;22\n"
            "    = (case g_c1;2;22 g_l;2;22 of\n"
            "        (_Cons g_h;2;22 g_t;2;22)\n"
            "          # x = g_h;2;22\n"
            "          = (let1 {1..2} in (c;2;26 m))\n"
            "        _\n"
            "          = _Nil)\n");
}

TEST(ListComprehensions, ParallelGeneratorsTestBothEndsThenMatchBothElements) {
  EXPECT_EQ(collected("module M\n" "g l m = [(x, y) \\\\ x <- l & y <- m]\n"),
            "[0] g/2 FK_Function @M.ovi:2:g\n"
            "  g l m\n"
            "    = (let1 {1..2} in (c;2;27 l m))\n"
            "[1] c;2;27/2 FK_Function True @M.ovi:2\n"
            "  c;2;27 g_l;2;22 g_l;2;31\n"
            "    = (case g_c1;2;22 g_l;2;22 of\n"
            "        (_Cons g_h;2;22 g_t;2;22)\n"
            "          = (case g_c1;2;31 g_l;2;31 of\n"
            "              (_Cons g_h;2;31 g_t;2;31)\n"
            "                # x = g_h;2;22\n"
            "                # y = g_h;2;31\n"
            "                = (_Cons (tuple x y) (c;2;27 g_t;2;22 g_t;2;31))\n"
            "              _\n"
            "                = _Nil)\n"
            "        _\n"
            "          = _Nil)\n");
}

// The first array owns the index; the second one's size definition travels
// with its bound into the minimum, a case named g_s1 at the owner's position.
TEST(ListComprehensions, ParallelArraysShareAnIndexBoundedByTheMinimum) {
  EXPECT_EQ(collected("module M\n" "f a b = [(x, y) \\\\ x <-: a & y <-: b]\n"),
            "[0] f/2 FK_Function @M.ovi:2:f\n"
            "  f a b\n"
            "    = (let1 {1..2} in (let0 {2..2}\n"
            "          node (tuple g_s;2;32 g_a2;2;32)\n"
            "            = (usize b)\n"
            "          node (tuple g_s;2;22 g_a2;2;22)\n"
            "            = (usize a)\n"
            "         in (c;2;28 0 (let0 {2..2}\n"
            "               node g_s2;2;22\n"
            "                 = (g_s;2;22 - 1)\n"
            "               node g_s2;2;32\n"
            "                 = (g_s;2;32 - 1)\n"
            "              in (case g_s1;2;22 (g_s2;2;22 < g_s2;2;32) of\n"
            "                   True\n"
            "                     = g_s2;2;22\n"
            "                   _\n"
            "                     = g_s2;2;32)) g_a2;2;22 g_a2;2;32)))\n"
            "[1] c;2;28/4 FK_Function True @M.ovi:2\n"
            "  c;2;28 g_i;2;22 g_s;2;22 g_a;2;22 g_a;2;32\n"
            "    = (case g_c1;2;22 (g_i;2;22 <= g_s;2;22) of\n"
            "        True\n"
            "          # (tuple x g_a;2;22) = (uselect g_a;2;22 g_i;2;22)\n"
            "          #! g_a;2;22 = g_a;2;22\n"
            "          # (tuple y g_a;2;32) = (uselect g_a;2;32 g_i;2;22)\n"
            "          #! g_a;2;32 = g_a;2;32\n"
            "          = (_Cons (tuple x y) (c;2;28 (inc g_i;2;22) g_s;2;22 g_a;2;22 g_a;2;32))\n"
            "        _\n"
            "          = _Nil)\n");
}

// An unbounded counter from 0 starts the index, the array owns the bound, and
// the bounded counter's limit joins the minimum.
TEST(ListComprehensions, CountersFromZeroShareTheIndexOfAnArray) {
  EXPECT_EQ(collected("module M\n" "g a n = [x \\\\ i <- [0..] & x <-: a & j <- [0..n]]\n"),
            "[0] g/2 FK_Function @M.ovi:2:g\n"
            "  g a n\n"
            "    = (let1 {1..2} in (let0 {2..2}\n"
            "          node (tuple g_s;2;30 g_a2;2;30)\n"
            "            = (usize a)\n"
            "         in (c;2;36 0 (let0 {2..2}\n"
            "               node g_s2;2;30\n"
            "                 = (g_s;2;30 - 1)\n"
            "              in (case g_s1;2;30 (g_s2;2;30 < n) of\n"
            "                   True\n"
            "                     = g_s2;2;30\n"
            "                   _\n"
            "                     = n)) g_a2;2;30)))\n"
            "[1] c;2;36/3 FK_Function True @M.ovi:2\n"
            "  c;2;36 g_i;2;17 g_s;2;30 g_a;2;30\n"
            "    = (case g_c1;2;30 (g_i;2;17 <= g_s;2;30) of\n"
            "        True\n"
            "          # i = g_i;2;17\n"
            "          # (tuple x g_a;2;30) = (uselect g_a;2;30 g_i;2;17)\n"
            "          #! g_a;2;30 = g_a;2;30\n"
            "          # j = g_i;2;17\n"
            "          = (_Cons x (c;2;36 (inc g_i;2;17) g_s;2;30 g_a;2;30))\n"
            "        _\n"
            "          = _Nil)\n");
}

TEST(ListComprehensions, AnUnboundedCounterHasNoEndTest) {
  EXPECT_EQ(collected("module M\n" "h = [x \\\\ x <- [1..]]\n"),
            "[0] h/0 FK_Function @M.ovi:2:h\n"
            "  h\n"
            "    = (let1 {1..2} in (c;2;8 1))\n"
            "[1] c;2;8/1 FK_Function True @M.ovi:2\n"
            "  c;2;8 g_i;2;13\n"
            "    # x = g_i;2;13\n"
            "    = (_Cons x (c;2;8 (inc g_i;2;13)))\n");
}

// Parallel generators with a guard, then a nested counting qualifier whose
// start is the guard's success.
TEST(ListComprehensions, NestedParallelAndGuardedTogether) {
  EXPECT_EQ(collected("module M\n" "f l a = [(x, y) \\\\ x <- l & y <-: a | x > y, z <- [0..x]]\n"),
            "[0] f/2 FK_Function @M.ovi:2:f\n"
            "  f l a\n"
            "    = (let1 {2..3} in (let0 {3..3}\n"
            "          node (tuple g_s;2;31 g_a2;2;31)\n"
            "            = (usize a)\n"
            "         in (c;2;27 l 0 (g_s;2;31 - 1) g_a2;2;31)))\n"
            "[1] c;2;44/2 FK_Function True @M.ovi:2\n"
            "  c;2;44 g_i;2;48 g_s;2;48\n"
            "    = (case g_c1;2;48 (g_i;2;48 <= g_s;2;48) of\n"
            "        True\n"
            "          # z = g_i;2;48\n"
            "          = (_Cons (tuple x y) (c;2;44 (inc g_i;2;48) g_s;2;48))\n"
            "        _\n"
            "          = (c;2;27 g_t;2;22 (inc g_i;2;31) g_s;2;31 g_a;2;31))\n"
            "[2] c;2;27/4 FK_Function True @M.ovi:2\n"
            "  c;2;27 g_l;2;22 g_i;2;31 g_s;2;31 g_a;2;31\n"
            "    = (case g_c1;2;22 g_l;2;22 of\n"
            "        (_Cons g_h;2;22 g_t;2;22)\n"
            "          = (case g_c1;2;31 (g_i;2;31 <= g_s;2;31) of\n"
            "              True\n"
            "                # x = g_h;2;22\n"
            "                = (case g_c2;2;31 (uselect g_a;2;31 g_i;2;31) of\n"
            "                    (tuple y g_a;2;31)\n"
            "                      | (x > y) [_f;2;]\n"
            "                        = (let1 {1..2} in (c;2;44 0 x))\n"
            "                    _\n"
            "                      = (c;2;27 g_t;2;22 (inc g_i;2;31) g_s;2;31 g_a;2;31))\n"
            "              _\n"
            "                = _Nil)\n"
            "        _\n"
            "          = _Nil)\n");
}

TEST(ListComprehensions, OverloadedListsUseTheirOwnConsAndNil) {
  EXPECT_EQ(collected("module M\n" "f l = [|x \\\\ x <|- l]\n" "g n = [x \\\\ x <|- [|0..n]]\n"),
            "[0] f/1 FK_Function @M.ovi:2:f\n"
            "  f l\n"
            "    = (let1 {2..3} in (c;2;11 l))\n"
            "[1] g/1 FK_Function @M.ovi:3:g\n"
            "  g n\n"
            "    = (let1 {3..4} in (c;3;10 0 n))\n"
            "[2] c;2;11/1 FK_Function True @M.ovi:2\n"
            "  c;2;11 g_l;2;16\n"
            "    = (case g_c1;2;16 g_l;2;16 of\n"
            "        (_|Cons g_h;2;16 g_t;2;16)\n"
            "          # x = g_h;2;16\n"
            "          = (_cons x (c;2;11 g_t;2;16))\n"
            "        _\n"
            "          = _nil)\n"
            "[3] c;3;10/2 FK_Function True @M.ovi:3\n"
            "  c;3;10 g_i;3;15 g_s;3;15\n"
            "    = (case g_c1;3;15 (g_i;3;15 <= g_s;3;15) of\n"
            "        True\n"
            "          # x = g_i;3;15\n"
            "          = (_Cons x (c;3;10 (inc g_i;3;15) g_s;3;15))\n"
            "        _\n"
            "          = _Nil)\n");
}

// The array is created once at the size of the generator's array, and the
// index generator from 0 runs beside it.
TEST(ArrayComprehensions, TheSizeOfAnArrayGeneratorIsKnown) {
  EXPECT_EQ(collected("module M\n" "f a = {e \\\\ e <-: a}\n"),
            "[0] f/1 FK_Function @M.ovi:2:f\n"
            "  f a\n"
            "    = (let1 {1..2} in (let0 {2..2}\n"
            "          node g_s2;2;15\n"
            "            = (g_s;2;15 - 1)\n"
            "          node (tuple g_s;2;15 g_a2;2;15)\n"
            "            = (usize a)\n"
            "         in (cu;2;10 (_createArray (inc g_s2;2;15)) 0 g_s2;2;15 g_a2;2;15)))\n"
            "[1] cu;2;10/4 FK_Function True @M.ovi:2\n"
            "  cu;2;10 c_a;2;10 g_i;2;10 g_s;2;15 g_a;2;15\n"
            "    = (case g_c1;2;15 (g_i;2;10 <= g_s;2;15) of\n"
            "        True\n"
            "          # c_i;2;10 = g_i;2;10\n"
            "          # (tuple e g_a;2;15) = (uselect g_a;2;15 g_i;2;10)\n"
            "          #! g_a;2;15 = g_a;2;15\n"
            "          = (cu;2;10 (update c_a;2;10 [c_i;2;10] = e) (inc g_i;2;10) g_s;2;15 g_a;2;15)\n"
            "        _\n"
            "          = c_a;2;10)\n");
}

// A counting loop over the list gives the size; the filling loop runs the
// index generator beside the list.
TEST(ArrayComprehensions, AListIsCountedFirst) {
  EXPECT_EQ(collected("module M\n" "f l = {e \\\\ e <- l}\n"),
            "[0] f/1 FK_Function @M.ovi:2:f\n"
            "  f l\n"
            "    = (let1 {1..2} in (cu;2;10 (_createArray (let1 {2..3} in (cu;2;10 0 l))) 0 l))\n"
            "[1] cu;2;10/3 FK_Function True @M.ovi:2\n"
            "  cu;2;10 c_a;2;10 g_i;2;10 g_l;2;15\n"
            "    = (case g_c1;2;15 g_l;2;15 of\n"
            "        (_Cons g_h;2;15 g_t;2;15)\n"
            "          # c_i;2;10 = g_i;2;10\n"
            "          # e = g_h;2;15\n"
            "          = (cu;2;10 (update c_a;2;10 [c_i;2;10] = e) (inc g_i;2;10) g_t;2;15)\n"
            "        _\n"
            "          = c_a;2;10)\n"
            "[2] cu;2;10/2 FK_Function True @M.ovi:2\n"
            "  cu;2;10 c_l_i;2;10 g_l;2;15\n"
            "    = (case g_c1;2;15 g_l;2;15 of\n"
            "        (_Cons g_h;2;15 g_t;2;15)\n"
            "          # e = g_h;2;15\n"
            "          = (cu;2;10 (inc c_l_i;2;10) g_t;2;15)\n"
            "        _\n"
            "          = c_l_i;2;10)\n");
}

// The index only moves for an element that is written.
TEST(ArrayComprehensions, WithAConditionTheIndexIsALoopParameter) {
  EXPECT_EQ(collected("module M\n" "g l = {e \\\\ e <- l | e > 0}\n"),
            "[0] g/1 FK_Function @M.ovi:2:g\n"
            "  g l\n"
            "    = (let1 {1..2} in (cu;2;10 (_createArray (let1 {2..3} in (cu;2;10 0 l))) 0 l))\n"
            "[1] cu;2;10/3 FK_Function True @M.ovi:2\n"
            "  cu;2;10 c_a;2;10 c_i;2;10 g_l;2;15\n"
            "    = (case g_c1;2;15 g_l;2;15 of\n"
            "        (_Cons g_h;2;15 g_t;2;15)\n"
            "          = (case g_c2;2;15 g_h;2;15 of\n"
            "              e\n"
            "                | (e > 0) [_f;2;]\n"
            "                  = (cu;2;10 (update c_a;2;10 [c_i;2;10] = e) (inc c_i;2;10) g_t;2;15)\n"
            "              _\n"
            "                = (cu;2;10 c_a;2;10 c_i;2;10 g_t;2;15))\n"
            "        _\n"
            "          = c_a;2;10)\n"
            "[2] cu;2;10/2 FK_Function True @M.ovi:2\n"
            "  cu;2;10 c_l_i;2;10 g_l;2;15\n"
            "    = (case g_c1;2;15 g_l;2;15 of\n"
            "        (_Cons g_h;2;15 g_t;2;15)\n"
            "          = (case g_c2;2;15 g_h;2;15 of\n"
            "              e\n"
            "                | (e > 0) [_f;2;]\n"
            "                  = (cu;2;10 (inc c_l_i;2;10) g_t;2;15)\n"
            "              _\n"
            "                = (cu;2;10 c_l_i;2;10 g_t;2;15))\n"
            "        _\n"
            "          = c_l_i;2;10)\n");
}

// The outer loop starts from the given array, the inner one receives it and
// hands it back through its continue call.
TEST(UpdateComprehensions, TheArrayIsPassedThroughTheLoops) {
  EXPECT_EQ(collected("module M\n" "f a l m = {a & [i] = x \\\\ (i, x) <- l, y <- m}\n"),
            "[0] f/3 FK_Function @M.ovi:2:f\n"
            "  f a l m\n"
            "    = (let1 {2..3} in (cu;2;24 a l))\n"
            "[1] cu;2;38/2 FK_Function True @M.ovi:2\n"
            "  cu;2;38 a;2;16 g_l;2;42\n"
            "    = (case g_c1;2;42 g_l;2;42 of\n"
            "        (_Cons g_h;2;42 g_t;2;42)\n"
            "          # y = g_h;2;42\n"
            "          = (cu;2;38 (update a;2;16 [i] = x) g_t;2;42)\n"
            "        _\n"
            "          = (cu;2;24 a;2;16 g_t;2;34))\n"
            "[2] cu;2;24/2 FK_Function True @M.ovi:2\n"
            "  cu;2;24 a;2;16 g_l;2;34\n"
            "    = (case g_c1;2;34 g_l;2;34 of\n"
            "        (_Cons g_h;2;34 g_t;2;34)\n"
            "          = (case g_c2;2;34 g_h;2;34 of\n"
            "              (tuple i x)\n"
            "                = (let1 {1..2} in (cu;2;38 a;2;16 m))\n"
            "              _\n"
            "                = (cu;2;24 a;2;16 g_t;2;34))\n"
            "        _\n"
            "          = a;2;16)\n");
}

TEST(ArrayDenotations, DenotationsAndDotDotExpressionsBecomeApplications) {
  EXPECT_EQ(collected("module M\n" "g = {1, 2, 3}\n" "h = {}\n" "k a b c = ([a..], [a, b .. c], [a..b], [a,b..])\n"),
            "[0] g/0 FK_Function @M.ovi:2:g\n"
            "  g\n"
            "    = (update (update (update (_createArray 3) 2 3) 1 2) 0 1)\n"
            "[1] h/0 FK_Function @M.ovi:3:h\n"
            "  h\n"
            "    = (_createArray 0)\n"
            "[2] k/3 FK_Function @M.ovi:4:k\n"
            "  k a b c\n"
            "    = (tuple (_from a) (_from_then_to a b c) (_from_to a b) (_from_then a b))\n");
}

// A lambda in the expression is numbered before the local functions of the
// where block, which come after what is made inside their own bodies; an if
// becomes a case; lambdas in case alternatives and let definitions are
// collected too.
TEST(LocalFunctions, LambdasAreNumberedInsideOutAndBeforeTheWhereBlock) {
  EXPECT_EQ(collected("module M\n" "f x = g (\\y -> y) x\n" "  where\n" "    g h z = h z\n" "    k v = (\\w -> w) v\n" "c x = if x 1 2\n" "d x = case x of\n" "  1 -> \\a -> a\n" "  _ -> let p = \\b -> b in p\n"),
            "[0] f/1 FK_Function @M.ovi:2:f\n"
            "  f x\n"
            "    = (g (let1 {3..4} in \\;2;10) x)\n"
            "    where {5..7}\n"
            "[1] c/1 FK_Function @M.ovi:6:c\n"
            "  c x\n"
            "    = (case _if;6;7 x of\n"
            "        True\n"
            "          = 1\n"
            "        _\n"
            "          = 2)\n"
            "[2] d/1 FK_Function @M.ovi:7:d\n"
            "  d x\n"
            "    = (case _c;7;7 x of\n"
            "        1\n"
            "          = (let1 {7..8} in \\;8;8)\n"
            "        _\n"
            "          = (let0 {9..9}\n"
            "              node p\n"
            "                = (let1 {8..9} in \\;9;16)\n"
            "             in p))\n"
            "[3] \\;2;10/1 FK_Function True @M.ovi:2:\\;2;10\n"
            "  \\;2;10 y\n"
            "    = y\n"
            "[4] \\;5;12/1 FK_Function True @M.ovi:5:\\;5;12\n"
            "  \\;5;12 w\n"
            "    = w\n"
            "[5] g/2 FK_Function @M.ovi:4:g\n"
            "  g h z\n"
            "    = (h z)\n"
            "[6] k/1 FK_Function @M.ovi:5:k\n"
            "  k v\n"
            "    = ((let1 {4..5} in \\;5;12) v)\n"
            "[7] \\;8;8/1 FK_Function True @M.ovi:8:\\;8;8\n"
            "  \\;8;8 a\n"
            "    = a\n"
            "[8] \\;9;16/1 FK_Function True @M.ovi:9:\\;9;16\n"
            "  \\;9;16 b\n"
            "    = b\n");
}

// Guards within guards, lists within lists and a block within a block each
// change at both levels: every level keeps its own parts.
TEST(LocalFunctions, NestedChangesKeepEachLevelsParts) {
  EXPECT_EQ(collected("module M\n"
                      "f x\n"
                      "  | x > 0\n"
                      "    | x > 1 = a\n"
                      "    | otherwise = g [\\u -> u, b] [c, [\\v -> v]]\n"
                      "  = case x of\n"
                      "      1 -> b\n"
                      "      _ -> c\n"
                      "where\n"
                      "  a = let p = \\w -> w\n"
                      "          q = 1\n"
                      "      in p\n"
                      "  b = \\y -> y\n"
                      "  c = 2\n"),
            "[0] f/1 FK_Function @M.ovi:2:f\n"
            "  f x\n"
            "    | (x > 0) [_g;3;]\n"
            "      | (x > 1) [_g;4;]\n"
            "        = a\n"
            "      otherwise\n"
            "        = (g (_Cons (let1 {1..2} in \\;5;22) (_Cons b _Nil)) (_Cons c (_Cons (_Cons (let1 {2..3} in "
            "\\;5;39) _Nil) _Nil)))\n"
            "    otherwise\n"
            "      = (case _c;6;5 x of\n"
            "          1\n"
            "            = b\n"
            "          _\n"
            "            = c)\n"
            "    where {5..5}\n"
            "      node a\n"
            "        = (let0 {4..4}\n"
            "            node p\n"
            "              = (let1 {3..4} in \\;10;15)\n"
            "            node q\n"
            "              = 1\n"
            "           in p)\n"
            "      node b\n"
            "        = (let1 {4..5} in \\;13;7)\n"
            "      node c\n"
            "        = 2\n"
            "[1] \\;5;22/1 FK_Function True @M.ovi:5:\\;5;22\n"
            "  \\;5;22 u\n"
            "    = u\n"
            "[2] \\;5;39/1 FK_Function True @M.ovi:5:\\;5;39\n"
            "  \\;5;39 v\n"
            "    = v\n"
            "[3] \\;10;15/1 FK_Function True @M.ovi:10:\\;10;15\n"
            "  \\;10;15 w\n"
            "    = w\n"
            "[4] \\;13;7/1 FK_Function True @M.ovi:13:\\;13;7\n"
            "  \\;13;7 y\n"
            "    = y\n");
}

TEST(LocalFunctions, TheInnerOfTwoLambdasComesFirst) {
  EXPECT_EQ(collected("module M\n" "f x = \\y -> \\z -> x\n"),
            "[0] f/1 FK_Function @M.ovi:2:f\n"
            "  f x\n"
            "    = (let1 {2..3} in \\;2;7)\n"
            "[1] \\;2;13/1 FK_Function True @M.ovi:2:\\;2;13\n"
            "  \\;2;13 z\n"
            "    = x\n"
            "[2] \\;2;7/1 FK_Function True @M.ovi:2:\\;2;7\n"
            "  \\;2;7 y\n"
            "    = (let1 {1..2} in \\;2;13)\n");
}

}  // namespace
}  // namespace ovc::test

namespace ovc::test {
namespace {

// See Note [Depth of generated code].
std::string generators(int n, const char* separator) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? separator : "") + ("x" + std::to_string(i)) + " <- l";
  return s;
}

TEST(LocalFunctions, AComprehensionOfTooManyPartsIsReportedOnce) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\nf l = ([x0 \\\\ " + generators(1001, " & ") + "], [x0 \\\\ " +
                                   generators(1001, ", ") + "])\ng x = x\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(fx.errors(), "Error [M.ovi,2,f]: constructs nested too deeply.\n");
  ASSERT_EQ(r.functions.size(), 2u);
  EXPECT_EQ(dumpFunDef(r.functions[0]),
            "f/1 FK_Function @M.ovi:2:f\n"
            "  f l\n"
            "    = (tuple <empty> <empty>)\n");
}

// See Note [Long denotations cost no depth]: a table of data is long, not
// deep.
TEST(LocalFunctions, LongDenotationsAreCollectedAtAnyLength) {
  auto elements = [](const std::string& element, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + element;
    return s;
  };
  const std::string cases[] = {
      "Start = [" + elements("1", 5000) + "]\n",
      "Start = [" + elements("[1,2]", 5000) + "]\n",
      "Start = ['" + std::string(5000, 'a') + "']\n",
      "Start = [" + elements("1", 5000) + ":l]\n",
      "Start = [!" + elements("1", 5000) + "!]\n",
      "Start = {" + elements("1", 5000) + "}\n",
      "Start = case l of\n  [" + elements("1", 5000) + "] -> 1\n",
      "Start = \\[" + elements("x", 5000) + "] -> 1\n",
      "Start = x\nwhere\n  x = [" + elements("1", 5000) + "]\n",
  };
  for (const std::string& text : cases) {
    CollectFixture fx;
    ScanModuleResult r = fx.scanText("module M\n" + text);
    EXPECT_TRUE(r.ok) << text.substr(0, 40);
    EXPECT_EQ(fx.errors(), "") << text.substr(0, 40);
  }
}

// The elements are walked in the order the walk into each cell's rest took,
// which numbers the functions made in them: the list's first to last, the
// array's last to first.
TEST(LocalFunctions, TheElementsOfDenotationsAreWalkedInOrder) {
  EXPECT_EQ(collected("module M\n" "f = ([\\a -> a, \\b -> b], {\\c -> c, \\d -> d})\n"),
            "[0] f/0 FK_Function @M.ovi:2:f\n"
            "  f\n"
            "    = (tuple (_Cons (let1 {1..2} in \\;2;7) (_Cons (let1 {2..3} in \\;2;16) _Nil)) (update (update "
            "(_createArray 2) 1 (let1 {3..4} in \\;2;36)) 0 (let1 {4..5} in \\;2;27)))\n"
            "[1] \\;2;7/1 FK_Function True @M.ovi:2:\\;2;7\n"
            "  \\;2;7 a\n"
            "    = a\n"
            "[2] \\;2;16/1 FK_Function True @M.ovi:2:\\;2;16\n"
            "  \\;2;16 b\n"
            "    = b\n"
            "[3] \\;2;36/1 FK_Function True @M.ovi:2:\\;2;36\n"
            "  \\;2;36 d\n"
            "    = d\n"
            "[4] \\;2;27/1 FK_Function True @M.ovi:2:\\;2;27\n"
            "  \\;2;27 c\n"
            "    = c\n");
}

TEST(LocalFunctions, CodeNestedTooDeeplyIsNotFollowed) {
  // Each of these comprehensions may be rewritten, but one inside the other
  // they nest deeper than the walks follow.
  std::string e = "x0";
  for (int d = 0; d < 4; ++d) e = "[" + e + " \\\\ " + generators(300, ", ") + "]";
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\nf l = " + e + "\ng l = [x \\\\ x <- l]\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(fx.errors(), "Error [M.ovi,2,f]: constructs nested too deeply.\n");
  EXPECT_EQ(r.functions[1].fun_symb.id_name.str(), "g");
}

}  // namespace
}  // namespace ovc::test

namespace ovc::test {
namespace {

// Collection makes a node new only where something below it changed; the
// rest of a body is the parsed nodes themselves. The empty blocks of the
// right-hand sides are one collected block until a function is numbered.
TEST(LocalFunctions, WhatCollectionDoesNotChangeIsTheParsedNodes) {
  CollectFixture fx;
  OpenedScanner opened{scanner_from_text("M.ovi", "module M\n"
                                                  "f x = g [x, h x] (x, 1)\n"
                                                  "k y = g y (\\z -> z) (y, 2)\n"
                                                  "m a = a\n"
                                                  "n b = b\nwhere\n    c = 1\n"
                                                  "p d = e d\nwhere\n    e z = z\n"
                                                  "q u = u\n"
                                                  "r v = v\n"),
                       ""};
  ParseModuleResult parsed = parse_opened_module(std::move(opened), fx.moduleIdent("M"), true, fx.table(), true,
                                                 fx.errorFile(), fx.arena(), fx.predefined());
  ASSERT_TRUE(parsed.ok) << fx.errors();
  CollectAdmin admin{ParseErrorAdmin{fx.errorFile(), true}, 0, {}, fx.table(), &fx.arena(), &fx.predefined()};
  ReorganisedDefinitions r = reorganiseDefinitions(true, false, parsed.module.mod_defs, admin);
  admin.cadm_fun_counter = static_cast<int32_t>(r.functions.size());
  const std::vector<FunDef> fs = collectFunctions(r.functions, true, admin);
  ASSERT_EQ(fs.size(), 7u);
  ASSERT_EQ(admin.cadm_new_functions.size(), 2u);

  auto parsed_rhs = [&](size_t i) -> const Rhs& { return std::get<PD_Function>(*parsed.module.mod_defs[i])->body->pb_rhs; };
  auto collected_rhs = [&](size_t i) -> const Rhs& { return std::get<ParsedBodies>(fs[i].fun_body).bodies[0].pb_rhs; };
  auto body = [](const Rhs& rhs) { return rhs.rhs_alts.unguarded()->ewd_expr; };
  auto block = [](const LocalDefs& l) { return l.collected(); };

  // Nothing to collect in f: its body is the parsed expression.
  EXPECT_EQ(body(collected_rhs(0)), body(parsed_rhs(0)));
  // In k the application holding the lambda is new; its other parts are
  // the parsed ones.
  const auto& parsed_list = std::get<PE_List>(*body(parsed_rhs(1))).exprs;
  const auto& new_list = std::get<PE_List>(*body(collected_rhs(1))).exprs;
  EXPECT_NE(body(collected_rhs(1)), body(parsed_rhs(1)));
  ASSERT_EQ(new_list.size(), 4u);
  EXPECT_EQ(new_list[1], parsed_list[1]);
  EXPECT_NE(new_list[2], parsed_list[2]);
  EXPECT_EQ(new_list[3], parsed_list[3]);
  // m's two empty blocks are one, and n's node definition numbers no
  // function, so q's are that block too; p's local function is numbered
  // before q, so from q on the empty blocks are another one.
  const Rhs& m = collected_rhs(2);
  EXPECT_EQ(block(m.rhs_alts.unguarded()->locals()), block(m.rhs_locals));
  EXPECT_EQ(block(collected_rhs(3).rhs_locals)->loc_nodes.size(), 1u);
  EXPECT_NE(block(collected_rhs(5).rhs_locals), block(m.rhs_locals));
  EXPECT_EQ(block(collected_rhs(5).rhs_locals)->loc_functions.ir_from, 9);
  EXPECT_EQ(block(collected_rhs(6).rhs_locals), block(collected_rhs(5).rhs_locals));
}

// A list denotation is a chain of cons cells that collection follows in a
// loop (Note [Long denotations cost no depth]); the cells behind the last
// one that changed are the parsed ones, those up to it are new.
TEST(LocalFunctions, AListDenotationIsNewOnlyUpToItsLastChangedCell) {
  CollectFixture fx;
  OpenedScanner opened{scanner_from_text("M.ovi", "module M\n"
                                                  "f w = [w, \\t -> t, w, w]\n"
                                                  "g w = [w, w, w]\n"),
                       ""};
  ParseModuleResult parsed = parse_opened_module(std::move(opened), fx.moduleIdent("M"), true, fx.table(), true,
                                                 fx.errorFile(), fx.arena(), fx.predefined());
  ASSERT_TRUE(parsed.ok) << fx.errors();
  CollectAdmin admin{ParseErrorAdmin{fx.errorFile(), true}, 0, {}, fx.table(), &fx.arena(), &fx.predefined()};
  ReorganisedDefinitions r = reorganiseDefinitions(true, false, parsed.module.mod_defs, admin);
  admin.cadm_fun_counter = static_cast<int32_t>(r.functions.size());
  const std::vector<FunDef> fs = collectFunctions(r.functions, true, admin);
  ASSERT_EQ(fs.size(), 2u);

  auto parsed_body = [&](size_t i) {
    return std::get<PD_Function>(*parsed.module.mod_defs[i])->body->pb_rhs.rhs_alts.unguarded()->ewd_expr;
  };
  auto collected_body = [&](size_t i) {
    return std::get<ParsedBodies>(fs[i].fun_body).bodies[0].pb_rhs.rhs_alts.unguarded()->ewd_expr;
  };
  // The cells from the first on, and the rest of each, as far as it goes.
  auto cells = [](const ParsedExpr* e) {
    std::vector<const ParsedExpr*> chain;
    for (const PE_List* cell; (cell = std::get_if<PE_List>(e)) != nullptr && cell->exprs.size() == 3;
         e = cell->exprs[2])
      chain.push_back(e);
    chain.push_back(e);
    return chain;
  };
  const std::vector<const ParsedExpr*> was = cells(parsed_body(0));
  const std::vector<const ParsedExpr*> is = cells(collected_body(0));
  ASSERT_EQ(was.size(), 5u);
  ASSERT_EQ(is.size(), 5u);
  EXPECT_NE(is[0], was[0]);
  EXPECT_NE(is[1], was[1]);
  EXPECT_EQ(is[2], was[2]);
  EXPECT_EQ(is[3], was[3]);
  EXPECT_EQ(is[4], was[4]);
  // Its unchanged elements are the parsed ones too.
  EXPECT_EQ(std::get<PE_List>(*is[0]).exprs[1], std::get<PE_List>(*was[0]).exprs[1]);
  // Nothing changed in g's list.
  EXPECT_EQ(collected_body(1), parsed_body(1));
}

TEST(LocalFunctions, TheProgramPrintersShowTheRewrittenForms) {
  CollectFixture fx;
  ScanModuleResult r = fx.scanText("module M\nf l = [e \\\\ e <- l | e > 0]\n");
  ASSERT_TRUE(r.ok) << fx.errors();
  ASSERT_EQ(r.functions.size(), 2u);
  File out = File::memory();
  for (const FunDef& fd : r.functions) {
    const ParsedBody& b = std::get<ParsedBodies>(fd.fun_body).bodies[0];
    out << fd.fun_symb << " " << b.pb_args << " = " << b.pb_rhs.rhs_alts.unguarded()->ewd_expr << "\n";
  }
  // The printers leave the node definitions out; the local block of the
  // let is its range of functions and its (no) node definitions.
  EXPECT_EQ(out.contents(),
            "f [l]  = let 1---2[] in\n"
            "[c;2;10, l] \n"
            "c;2;10 [g_l;2;15]  = case g_l;2;15 of\n"
            "[[_Cons, g_h;2;15, g_t;2;15]  -> case g_h;2;15 of\n"
            "[e -> [|[e, >, 0] [_Cons, e, [c;2;10, g_t;2;15] ] []] []\n"
            ", _ -> [c;2;10, g_t;2;15] [][]\n"
            "] [][]\n"
            ", _ -> _Nil[][]\n"
            "] \n");
}

}  // namespace
}  // namespace ovc::test

namespace ovc::test {
namespace {

// An alternative that holds nothing collection rewrites is walked without
// its expressions (Note [Bodies whose expressions collection leaves
// alone]); each of these holds one such construct somewhere collection has
// to find it, beside alternatives and local functions that hold none.
TEST(LocalFunctions, EveryRewrittenConstructIsFoundWhereverItStands) {
  struct Case {
    const char* where;
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"a lambda in a guard", "f x\n    | (\\y -> y) x = 1\n    = g x\ng y = y\n",
       "[0] f/1 FK_Function @M.ovi:2:f\n"
       "  f x\n"
       "    | ((let1 {2..3} in \\;3;8) x) [_g;3;]\n"
       "      = 1\n"
       "    otherwise\n"
       "      = (g x)\n"
       "[1] g/1 FK_Function @M.ovi:5:g\n"
       "  g y\n"
       "    = y\n"
       "[2] \\;3;8/1 FK_Function True @M.ovi:3:\\;3;8\n"
       "  \\;3;8 y\n"
       "    = y\n"},
      {"an if in brackets of an argument", "f x = g (g (if x 1 2))\ng y = y\n",
       "[0] f/1 FK_Function @M.ovi:2:f\n"
       "  f x\n"
       "    = (g (g (case _if;2;13 x of\n"
       "          True\n"
       "            = 1\n"
       "          _\n"
       "            = 2)))\n"
       "[1] g/1 FK_Function @M.ovi:3:g\n"
       "  g y\n"
       "    = y\n"},
      {"a dot-dot in a let before", "f x\n    # y = [1..x]\n    = y\n",
       "[0] f/1 FK_Function @M.ovi:2:f\n"
       "  f x\n"
       "    # y = (_from_to 1 x)\n"
       "    = y\n"},
      {"an array in a record update", "f r x = { r & a = {x, x} }\n",
       "[0] f/2 FK_Function @M.ovi:2:f\n"
       "  f r x\n"
       "    = {r & a=(update (update (_createArray 2) 1 x) 0 x)}\n"},
      {"a comprehension in a selection", "f a l = a.[g [i \\\\ i <- l]]\ng y = y\n",
       "[0] f/2 FK_Function @M.ovi:2:f\n"
       "  f a l\n"
       "    = (. a[(g (let in (c;2;17 l)))])\n"
       "[1] g/1 FK_Function @M.ovi:3:g\n"
       "  g y\n"
       "    = y\n"
       "[2] c;2;17/1 FK_Function True @M.ovi:2\n"
       "  c;2;17 g_l;2;22\n"
       "    = (case g_c1;2;22 g_l;2;22 of\n"
       "        (_Cons g_h;2;22 g_t;2;22)\n"
       "          # i = g_h;2;22\n"
       "          = (_Cons i (c;2;17 g_t;2;22))\n"
       "        _\n"
       "          = _Nil)\n"},
      {"a case in the second alternative", "f 0 = (0, 1)\nf x = (g x, case x of 1 -> 2)\ng y = y\n",
       "[0] f/1 FK_Function @M.ovi:2:f\n"
       "  f 0\n"
       "    = (tuple 0 1)\n"
       "  f x\n"
       "    = (tuple (g x) (case _c;3;13 x of\n"
       "         1\n"
       "           = 2))\n"
       "[1] g/1 FK_Function @M.ovi:4:g\n"
       "  g y\n"
       "    = y\n"},
      {"a let in a tuple", "f x = (x, let y = x in y)\n",
       "[0] f/1 FK_Function @M.ovi:2:f\n"
       "  f x\n"
       "    = (tuple x (let0 {1..1}\n"
       "         node y\n"
       "           = x\n"
       "        in y))\n"},
      {"a lambda in a local function", "f x = g x\nwhere\n    g y = (\\z -> z) y\n",
       "[0] f/1 FK_Function @M.ovi:2:f\n"
       "  f x\n"
       "    = (g x)\n"
       "    where {2..3}\n"
       "[1] \\;4;12/1 FK_Function True @M.ovi:4:\\;4;12\n"
       "  \\;4;12 z\n"
       "    = z\n"
       "[2] g/1 FK_Function @M.ovi:4:g\n"
       "  g y\n"
       "    = ((let1 {1..2} in \\;4;12) y)\n"},
      {"a plain local function beside a lambda", "f x = (\\z -> g z) x\nwhere\n    g y = y + 1\n",
       "[0] f/1 FK_Function @M.ovi:2:f\n"
       "  f x\n"
       "    = ((let1 {1..2} in \\;2;8) x)\n"
       "    where {2..3}\n"
       "[1] \\;2;8/1 FK_Function True @M.ovi:2:\\;2;8\n"
       "  \\;2;8 z\n"
       "    = (g z)\n"
       "[2] g/1 FK_Function @M.ovi:4:g\n"
       "  g y\n"
       "    = (y + 1)\n"},
      {"a lambda in a local node definition", "f x = y x\nwhere\n    y = \\z -> z\n",
       "[0] f/1 FK_Function @M.ovi:2:f\n"
       "  f x\n"
       "    = (y x)\n"
       "    where {2..2}\n"
       "      node y\n"
       "        = (let1 {1..2} in \\;4;9)\n"
       "[1] \\;4;9/1 FK_Function True @M.ovi:4:\\;4;9\n"
       "  \\;4;9 z\n"
       "    = z\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(collected(std::string("module M\n") + c.source), c.expected);
  }
}

// The walk follows no expression deeper than kMaxCollectDepth, whether or
// not anything below would be rewritten. The element of a comprehension of
// many generators lies deep in the code it becomes, and a local function of
// that element is walked from there: its body counts from that depth, even
// where it holds nothing collection rewrites and is well within the limit
// on its own.
TEST(LocalFunctions, APlainBodyMetDeepInGeneratedCodeCountsFromThere) {
  // Two nodes deep (the operands and the selection) for each pair of
  // brackets.
  auto nested = [](int levels) {
    std::string e = "y";
    for (int i = 0; i < levels; ++i) e = "g (" + e + ").a + y";
    return e;
  };
  auto scanned = [&](int levels, CollectFixture& fx) {
    return fx.scanText("module M\nf l = [let h y = " + nested(levels) + " in h x0 \\\\ " + generators(400, ", ") +
                       "]\ng y = y\n");
  };
  {
    CollectFixture fx;
    ScanModuleResult r = scanned(10, fx);
    EXPECT_TRUE(r.ok) << fx.errors();
  }
  {
    CollectFixture fx;
    ScanModuleResult r = scanned(150, fx);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(fx.errors(), "Error [M.ovi,2,f]: constructs nested too deeply.\n");
  }
}

}  // namespace
}  // namespace ovc::test
