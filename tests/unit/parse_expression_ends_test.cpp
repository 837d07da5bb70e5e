// The ends of simple expressions and types and of the lists of them
// (applications, patterns, lambda arguments, case patterns, constructor
// arguments): the token after one is looked at by several constructs in
// turn (generics, bindings, selections, dynamic patterns, the next argument
// or type, the next constructor) and must end up with the one that wants
// it, or back in the stream for the construct around, with errors reported
// where that token stands.

#include <gtest/gtest.h>

#include <string>

#include "parse_helpers.h"

namespace ovc::test {
namespace {

struct EndCase {
  const char* text;    // the module body after "implementation module M\n"
  const char* defs;    // dumpDef of each definition, one per line
  const char* errors;  // the error file
};

template <size_t N>
void expectParses(const EndCase (&cases)[N]) {
  for (const EndCase& c : cases) {
    ParseRun r = parseText(std::string("implementation module M\n") + c.text);
    std::string defs;
    for (const std::string& d : r.defs) defs += d + "\n";
    EXPECT_EQ(defs, c.defs) << c.text;
    EXPECT_EQ(r.errors, c.errors) << c.text;
    EXPECT_EQ(r.ok, std::string(c.errors).empty()) << c.text;
  }
}

TEST(ExpressionEnds, TheTokenAfterAnExpressionGoesWhereItBelongs) {
  const EndCase cases[] = {
      {"f = g x.a y.b.c\n",
       "f = (g (. x.a) (. y.b.c)) [FK_Function @2:f]\n",
       ""},
      {"f = a.[1, 2] b.[i].x\n",
       "f = ((. a[1][2]) (. b[i].x)) [FK_Function @2:f]\n",
       ""},
      {"f = g a.R.x y\n",
       "f = (g (. a.x@R) y) [FK_Function @2:f]\n",
       ""},
      {"f = a!x b\n",
       "f = ((! a.x) b) [FK_Function @2:f]\n",
       ""},
      {"f = [x!]\n",
       "f = (_Cons! x _Nil!) [FK_Function @2:f]\n",
       ""},
      {"f = [x, y!]\n",
       "f = (_Cons! x (_Cons! y _Nil!)) [FK_Function @2:f]\n",
       ""},
      {"f = g{|*|} x\n",
       "f = (g{|*|} x) [FK_Function @2:f]\n",
       ""},
      {"f = 1 2.0 'c' \"s\" True g\n",
       "f = (1 2.0 'c' \"s\" True g) [FK_Function @2:f]\n",
       ""},
      {"f = g (x) [y] {z & a = 1} w\n",
       "f = (g (x) (_Cons y _Nil) {z & a=1} w) [FK_Function @2:f]\n",
       ""},
      {"f (x =: C a) y = x\n",
       "f x=:(C a) y = x [FK_Function @2:f]\n",
       ""},
      {"f x=:y z = x\n",
       "f x=:y z = x [FK_Function @2:f]\n",
       ""},
      {"f (x :: Int) y = x\n",
       "f (x :: Int) y = x [FK_Function @2:f]\n",
       ""},
      {"f = \\x y=:(C a) (z :: Int) -> x\n",
       "f = (\\\\;2;5 x y=:(C a) (z :: Int) -> x) [FK_Function @2:f]\n",
       ""},
      {"f = case x of\n      (A a b) c -> a\n      _ -> b\n",
       "f = (case _c;2;5 x of [((A a b) c) = a] [_ = b]) [FK_Function @2:f]\n",
       ""},
      {"f = g x\n  y\ng = 1\n",
       "f = (g x y) [FK_Function @2:f]\ng = 1 [FK_Function @4:g]\n",
       ""},
      {"f = g x where x = h y\n",
       "f = (g x) where {node x = (h y) [@2:x]} [FK_Function @2:f]\n",
       ""},
      {"f = g x; g = 1\n",
       "f = (g x) [FK_Function @2:f]\ng = 1 [FK_Function @2:g]\n",
       ""},
      {"f = g let! x = 1 in x\n",
       "f = g [FK_Function @2:f]\n",
       "Parse error [M.ovi,2;7,Expression]: let! (strict let) not supported in this version of Toval, expression expected\n"},
      {"f = g x )\ng = 1\n",
       "f = (g x) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;9,Definition]: Unexpected token in input: definition expected instead of )\n"},
      {"f = g x.\ng = 1\n",
       "f = (g (. x.?)) [FK_Function @2:f]\n",
       "Parse error [M.ovi,3;1,simple RHS expression]: <selector> expected instead of offside token (new def)\n"},
      {"f = g x.1 y\ng = 1\n",
       "f = (g (. x.?)) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;9,simple RHS expression]: <selector> expected instead of 1\n"},
      {"f = g (x.) y\ng = h z\n",
       "f = (g (. x.?)) [FK_Function @2:f]\ng = (h z) [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;10,simple RHS expression]: <selector> expected instead of )\n"},
      {"f = (g x, h y z)\n",
       "f = (tuple (g x) (h y z)) [FK_Function @2:f]\n",
       ""},
      {"f = if c x y\n",
       "f = (if _if;2;5 c x y) [FK_Function @2:f]\n",
       ""},
      {"f = g dynamic x :: Int\n",
       "f = (g (dynamic x :: Int)) [FK_Function @2:f]\n",
       ""},
      {"f r = {r & a.b = 1, c.[i].d = 2} x\n",
       "f r = ((let where {node s0;;2;31 = r [@-]} in {s0;;2;31 & a={(. s0;;2;31.a) & b=1}, c=(let where {node i1;;2;31 = i [@-]; node (tuple e1;;2;31 a1;;2;31) = (!* (. s0;;2;31.c)[i1;;2;31]) [@-]} in (update a1;;2;31[i1;;2;31] = {e1;;2;31 & d=2}))}) x) [FK_Function @2:f]\n",
       ""},
      {"f r = {r & a.b 1}\ng = 1\n",
       "f r = (let where {node s0;;2;16 = r [@-]} in {s0;;2;16 & a={(. s0;;2;16.a) & b=<empty>}}) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;16,field assignment]: = expected instead of 1\n"},
      {"f = a.b!c.d.[1]\n",
       "f = (. a.b) [FK_Function @2:f]\n",
       "Parse error [M.ovi,2;8,root expression]: end of root expression expected instead of !\n"},
      {"f = g x.[1\ng = 1\n",
       "f = (g (. x[1])) [FK_Function @2:f]\n",
       "Parse error [M.ovi,3;1,array selector]: ] expected instead of offside token (new def)\n"},
  };
  expectParses(cases);
}

// A sequence of simple types (the arguments of a constructor, the left of
// an arrow) ends at a token that starts no simple type; it must reach the
// construct around it: the arrow, the constructor list's |, the end of the
// definition.
TEST(ExpressionEnds, TheTokenAfterSimpleTypesGoesWhereItBelongs) {
  const EndCase cases[] = {
      {"f :: a (b c) -> [d] -> *e\n",
       "f NoPrio :: a (b c) -> ((_List d) -> *e)\n",
       ""},
      {"f :: u:a .b !Int -> ( ) \n",
       "f NoPrio :: u:a b:b Int -> TE ! 4\n",
       "Parse error [M.ovi,2;23,atype]: attributed and annotated type expected instead of )\n"},
      {"f :: (a -> b) {c} -> (a, b) | Eq a\n",
       "f NoPrio :: (a -> b) (_Array c) -> (_Tuple2 a b) | Eq/1 a\n",
       ""},
      {"f :: A.a: a -> a\n",
       "f NoPrio :: a -> a\n",
       ""},
      {"f :: a b ->\ng = 1\n",
       "f NoPrio :: a b -> TE\n",
       "Parse error [M.ovi,3;1,atype]: attributed and annotated type expected instead of offside token (new def)\n"},
      {"f :: a = 1\n",
       "f NoPrio :: a\n",
       "Parse error [M.ovi,2;8,Definition]: Unexpected token in input: definition expected instead of =\n"},
      {"f :: a ! -> b\n",
       "f NoPrio :: a -> b\n",
       ""},
      {":: T a b = A !a .b *Int | B u:a [!Int] | C !(T a b) {#Real}\n",
       ":: T a b = A a b:b *Int ! 1 | B u:a (_!List Int) | C (T a b) (_#Array Real) ! 1\n",
       ""},
      {":: T a = A a\n  | B a a\nf = 1\n",
       ":: T a = A a | B a a\nf = 1 [FK_Function @4:f]\n",
       ""},
      {":: T a = A ! ] | B\n",
       ":: T a = A\n",
       "Parse error [M.ovi,2;12,type definition (6)]: end of definition expected instead of !\n"},
      {":: T a = A a | \nf = 1\n",
       ":: T a = A a | \n",
       "Parse error [M.ovi,3;1,Algebraic type: constructor list]: constructor name expected instead of offside token (new def)\n"},
      {":: T a = A u: | B\n",
       ":: T a = A | B\n",
       ""},
      {":: T a = A a -> a\n",
       ":: T a = A a\n",
       "Parse error [M.ovi,2;14,Definition]: Unexpected token in input: definition expected instead of ->\n"},
      {":: T = A Int; f = 1\n",
       ":: T = A Int\nf = 1 [FK_Function @2:f]\n",
       ""},
      {":: T a = A a | B !a !\nf = 1\n",
       ":: T a = A a | B a ! 1\nf = 1 [FK_Function @3:f]\n",
       ""},
  };
  expectParses(cases);
}

}  // namespace
}  // namespace ovc::test
