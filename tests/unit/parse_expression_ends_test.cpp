// The ends of simple expressions and types and of the lists of them
// (applications, patterns, lambda arguments, case patterns, constructor
// arguments), and of left-hand sides, guards and right-hand sides: the
// token after one is looked at by several constructs in turn (generics,
// bindings, selections, dynamic patterns, the next argument or type, the
// next constructor, the end of the root expression, its local definitions,
// the next guard) and must end up with the one that wants it, or back in
// the stream for the construct around, with errors reported where that
// token stands.

#include <gtest/gtest.h>

#include <string>

#include "parse_helpers.h"

namespace ovc::test {
namespace {

// One row of a test table. The members are plain C strings, so the rows can be written as brace
// lists inside a test and grouped freely. The order text, defs, errors matters because the rows
// name no members: swapping the last two would still compile, and only the comparisons would fail.
struct EndCase {
  const char* text;    // the module body after "implementation module M\n"
  // Each definition ends in a newline, the last one too. The bracketed tail gives the kind, the
  // line and the name, as in "[FK_Function @2:f]"; a node in a local group has just "[@2:x]", and
  // the nodes made for a nested update have "[@-]". "<empty>" marks an expression that could not
  // be read or was left out, and TE marks a type that could not be read.
  const char* defs;    // dumpDef of each definition, one per line
  // The complete text, compared character by character, so the order of several messages, the
  // construct named after the position and the final newline all count. An empty string means that
  // nothing may be reported and that the parse must succeed.
  const char* errors;  // the error file
};

// The table is taken by reference to an array so that N is deduced and the range-for below knows
// where it ends; a plain pointer would lose the size. The header can be replaced because it
// decides how the text after it is read: with the default one, line starts and indentation delimit
// definitions, while a header ending in ";" leaves that to semicolons and braces. A replacement
// must also fill exactly one line, or the positions in the table no longer fit.
template <size_t N>
void expectParses(const EndCase (&cases)[N], const char* header = "implementation module M\n") {
  for (const EndCase& c : cases) {
    // The conversion to std::string is needed because two C strings cannot be joined with +.
    ParseRun r = parseText(std::string(header) + c.text);
    std::string defs;
    // Joining the dumps into one string checks the number of definitions together with their
    // contents. If the parser dropped "g = 1" after an error in f, the line for g would be missing
    // here and the comparison would fail; an additional definition would show up the same way.
    for (const std::string& d : r.defs) defs += d + "\n";
    // EXPECT rather than ASSERT lets the other two checks and the remaining rows run after a
    // mismatch. The rows share this one line, so the source text is added to the failure message
    // to tell which of them failed.
    EXPECT_EQ(defs, c.defs) << c.text;
    EXPECT_EQ(r.errors, c.errors) << c.text;
    // Success is expected exactly when the row lists no message. A row whose text holds nothing
    // but warnings therefore cannot use this helper, since the parse then succeeds with a
    // non-empty error text; such rows are checked separately further down. A row with a warning
    // followed by an error fits, because the error makes the parse fail.
    EXPECT_EQ(r.ok, std::string(c.errors).empty()) << c.text;
  }
}

// The rows pair tokens that mean different things in different places. The "!" in "a!x b" starts a
// selection and gives "(! a.x)", in "[x!]" it closes the list with a strict tail, and in
// "a.b!c.d.[1]" it can do neither after ".b": the selection "(. a.b)" is kept and the "!" at
// column 8 is reported as the wrong end of the root expression. A parser that consumed the "!" too
// early or failed to hand it back would break one of the three.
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
  // Under the default header a token in column 1 begins a new definition, which the messages call
  // "offside token (new def)". That is why "f = g x" followed by an indented "y" is one
  // application, while "g = 1" at the start of a line ends it.
  expectParses(cases);
}

// A sequence of simple types (the arguments of a constructor, the left of
// an arrow) ends at a token that starts no simple type; it must reach the
// construct around it: the arrow, the constructor list's |, the end of the
// definition.
TEST(ExpressionEnds, TheTokenAfterSimpleTypesGoesWhereItBelongs) {
  // The number after "!" in a dump is a set of bits, one for each argument, with the first
  // argument as bit 0. In "u:a .b !Int" only the third argument is strict, so the dump shows 4; in
  // "A !a .b *Int" only the first is, so it shows 1. The mark inside "[!Int]" belongs to the list
  // and appears as "_!List", not in that number. The first arrow of a symbol type separates
  // arguments from result, and a later one is part of the result: "a (b c) -> [d] -> *e" has two
  // arguments and the result "((_List d) -> *e)".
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
  // A "!" with no type behind it is treated according to what follows. Before an arrow or the end
  // of the definition it is dropped silently, so "B !a !" still gives "! 1". In "A ! ] | B" it is
  // reported itself, at column 12, not the "]" at column 14.
  expectParses(cases);
}

// The token after a whole type (the ")" or "," of a parenthesised type, the
// "]" of a list type, the "}" of an array type, the "," or "}" after a record
// field) is the one its bracket or list reads next, and a wrong one is
// reported where it stands; a type application that is no type is reported
// at the type's last token. After a strictness mark the type starts with the
// token read to look past the mark.
TEST(ExpressionEnds, TheTokenAfterATypeGoesWhereItBelongs) {
  // What is left after a wrong closing bracket depends on the kind of bracket. A plain
  // parenthesised type or a list type becomes TE as a whole, whereas an array or a tuple keeps the
  // parts already read, as in "(_Array (a b))" for "{a b]". In these rows the "-> a" behind the
  // error is dropped from the dump. In "x :: Int y :: Int" the y is first taken as an argument of
  // Int, so the message at column 19 concerns the type application and not a missing comma.
  const EndCase cases[] = {
      {"f :: (Tree a) (a, !b, c) -> [a]\n",
       "f NoPrio :: (Tree a) (_Tuple3 a b c ! 2) -> (_List a)\n",
       ""},
      {"f :: (a -> b -> c) [a -> b] {!a -> b} -> (a, b -> c)\n",
       "f NoPrio :: (a -> (b -> c)) (_List (a -> b)) (_!Array (a -> b)) -> (_Tuple2 a (b -> c))\n",
       ""},
      {":: P a = { x :: !Int, y :: [a], z :: {#Real}, w :: a -> a }\n",
       ":: P a = _P {x :: !Int, y :: (_List a), z :: (_#Array Real), w :: (a -> a)}\n",
       ""},
      {"f :: (a b] -> a\n",
       "f NoPrio :: TE\n",
       "Parse error [M.ovi,2;10,Simple type]: ')' or ',' expected instead of ]\n"},
      {"f :: [a b) -> a\n",
       "f NoPrio :: TE\n",
       "Parse error [M.ovi,2;10,List type]: ] expected instead of )\n"},
      {"f :: {a b] -> a\n",
       "f NoPrio :: (_Array (a b))\n",
       "Parse error [M.ovi,2;10,lazy array type]: } expected instead of ]\n"},
      {"f :: {!a b) -> a\n",
       "f NoPrio :: (_!Array (a b))\n",
       "Parse error [M.ovi,2;11,strict array type]: } expected instead of )\n"},
      {"f :: (a, b] -> a\n",
       "f NoPrio :: (_Tuple2 a b)\n",
       "Parse error [M.ovi,2;11,tuple type]: ) expected instead of ]\n"},
      {":: P = { x :: Int y :: Int }\n",
       ":: P = _P {x :: TE}\n",
       "Parse error [M.ovi,2;19,Type]: ordinary type variable expected\n"},
      {"f :: (Int a) -> a\n",
       "f NoPrio :: TE\n",
       "Parse error [M.ovi,2;11,Type]: ordinary type variable expected\n"},
      {"f :: [Int a] -> a\n",
       "f NoPrio :: TE\n",
       "Parse error [M.ovi,2;11,Type]: ordinary type variable expected\n"},
      {"f :: (a, Int a) -> a\n",
       "f NoPrio :: (_Tuple2 a TE)\n",
       "Parse error [M.ovi,2;14,Type]: ordinary type variable expected\n"},
      {":: T a = A !u:a !Int !.b !*(T a)\n",
       ":: T a = A u:a Int b:b *(T a) ! 15\n",
       ""},
      {"f :: !a !*(T a) !u:[a] -> a\n",
       "f NoPrio :: a *(T a) u:(_List a) -> a ! 7\n",
       ""},
      {"f :: (a, b,\ng = 1\n",
       "f NoPrio :: (_Tuple3 a b TE)\n",
       "Parse error [M.ovi,3;1,atype]: attributed and annotated type expected instead of offside token (new def)\n"},
      {":: P = { x :: !a\n",
       ":: P = _P {x :: !a}\n",
       "Parse error [M.ovi,4;0,record type def]: } expected instead of offside token (end group)\n"},
      {"f :: [a !] -> a\n",
       "f NoPrio :: (_List! a) -> a\n",
       ""},
      {"f :: [a ! -> a\n",
       "f NoPrio :: TE\n",
       "Parse warning [M.ovi,2;9]: ! ignored\nParse error [M.ovi,4;0,List type]: ] expected instead of offside token (end group)\n"},
  };
  // Four strict arguments, as in "A !u:a !Int !.b !*(T a)", add up to 1 + 2 + 4 + 8 = 15, which
  // shows that the attribute after a mark does not hide the mark. In "[a ! -> a" the warning about
  // the "!" comes before the error in the text, and the parse fails because of the error. A
  // position such as "4;0" belongs to the end of the input, reported as "offside token (end
  // group)".
  expectParses(cases);
}

// The token after the opening bracket of a list, array or parenthesised type
// starts the type inside, also when it is a strictness mark, a quantifier or
// an attribute, or starts no type; a type nested too deeply is reported at
// the same bracket either way.
TEST(ExpressionEnds, TheTokenAfterATypeBracketStartsTheTypeInside) {
  // A mark after the opening bracket can belong to different things: in "(!a, b)" it makes the
  // first tuple element strict and is dumped as "! 1", in "{!A.a: a}" it selects the strict array
  // and the quantified type follows it. With no type inside, "(" and "[" leave TE for the whole,
  // while "{#" still gives an array around TE. The reported position is that of the token which
  // cannot start a type: in "( = )" the "=" at column 8, not the bracket at column 6.
  const EndCase cases[] = {
      {"f :: (!a, b) -> a\n",
       "f NoPrio :: (_Tuple2 a b ! 1) -> a\n",
       ""},
      {"f :: (A.a: [a]) [A.a: a] {!A.a: a} -> a\n",
       "f NoPrio :: (A. a: (_List a)) (_List (A. a: a)) (_!Array (A. a: a)) -> a\n",
       ""},
      {"f :: (u:a, .b) [*a] {#Int} {!.a} -> a\n",
       "f NoPrio :: (_Tuple2 u:a b:b) (_List *a) (_#Array Int) (_!Array a:a) -> a\n",
       ""},
      {"f :: ( = ) -> a\n",
       "f NoPrio :: TE\n",
       "Parse error [M.ovi,2;8,atype]: attributed and annotated type expected instead of =\n"},
      {"f :: [ -> a\n",
       "f NoPrio :: TE\n",
       "Parse error [M.ovi,2;8,atype]: attributed and annotated type expected instead of ->\n"},
      {"f :: {# ) -> a\n",
       "f NoPrio :: (_#Array TE)\n",
       "Parse error [M.ovi,2;9,atype]: attributed and annotated type expected instead of )\n"},
      {"f :: (! ) -> a\n",
       "f NoPrio :: TE\n",
       "Parse error [M.ovi,2;9,atype]: attributed and annotated type expected instead of )\n"},
  };
  expectParses(cases);
  // Each pair holds the opening character at index 0 and the closing one at index 1. The three
  // kinds go through the same check so that none of them counts its nesting differently from the
  // others.
  for (const char* brackets : {"()", "[]", "{}"}) {
    // The constructor with a count and a character repeats the bracket 210 times, enough to pass
    // the nesting limit that the message below reveals. The text is balanced, so an unclosed
    // bracket cannot be the cause of the message.
    const std::string text = "implementation module M\nf :: " + std::string(210, brackets[0]) + "a" +
                             std::string(210, brackets[1]) + " -> a\n";
    // The "f :: " in front takes five columns, so the first bracket stands at column 6 and the one
    // at column 206 is number 201: 200 levels are accepted and the next is refused. Comparing the
    // whole text also makes sure that the problem is reported once and not again for each bracket
    // on the way out. If the limit changes, this column and possibly the 210 above have to change
    // with it.
    EXPECT_EQ(parseText(text).errors, "Parse error [M.ovi,2;206,nesting]: constructs nested too deeply\n")
        << brackets;
  }
}

// The argument types of a symbol type end at its arrow and those of a
// constructor at the "|" of the next one or the end of the definition; a
// token that starts no type is reported where it stands.
TEST(ExpressionEnds, TheTokenAfterArgumentTypesGoesWhereItBelongs) {
  // In ":: T a = A a | B" followed by an indented "| C *Int !a", the line break does not end the
  // definition, since the "|" is not in column 1. The strict second argument of C gives 2, the
  // value of bit 1, and B, having no arguments, leaves the "|" after it untouched. A priority such
  // as "infixl 3" may stand between a constructor and the next "|".
  const EndCase cases[] = {
      {"f :: !a .b -> a\n",
       "f NoPrio :: a b:b -> a ! 1\n",
       ""},
      {"f :: a ] -> a\n",
       "f NoPrio :: a\n",
       "Parse error [M.ovi,2;8,type definition (2)]: end of definition expected instead of ]\n"},
      {":: T a = A a | B\n  | C *Int !a\n",
       ":: T a = A a | B | C *Int a ! 2\n",
       ""},
      {":: T a = A a ]\n",
       ":: T a = A a\n",
       "Parse error [M.ovi,2;14,type definition (6)]: end of definition expected instead of ]\n"},
      {":: T = A | B | C\n",
       ":: T = A | B | C\n",
       ""},
      {":: T = A infixl 3 | B\n",
       ":: T = A infixl 3 | B\n",
       ""},
  };
  expectParses(cases);
  // Warnings, written where the token after the arguments stands.
  const EndCase warned[] = {
      {"f :: -> a\n",
       "f NoPrio :: a\n",
       "Parse warning [M.ovi,2;6,want SymbolType]: types before -> expected\n"},
      {"f :: !a\n",
       "f NoPrio :: a\n",
       "Parse warning [M.ovi,2;7]: ! ignored\n"},
  };
  // The comparisons of expectParses are repeated by hand, with the opposite expectation for
  // success.
  for (const EndCase& c : warned) {
    ParseRun r = parseText(std::string("implementation module M\n") + c.text);
    // This has to be an ASSERT, because the next line reads the first element, which would be
    // undefined behaviour on an empty list. A failure leaves the whole test, so the later rows are
    // then not run.
    ASSERT_EQ(r.defs.size(), 1u) << c.text;
    // A dump carries no newline of its own; it is added here because the table writes definitions
    // in the form that expectParses builds.
    EXPECT_EQ(r.defs[0] + "\n", c.defs) << c.text;
    EXPECT_EQ(r.errors, c.errors) << c.text;
    // The point of the separate loop: a warning alone must not turn the parse into a failure.
    EXPECT_TRUE(r.ok) << c.text;
  }
}

// The token after a right-hand side's expression (the layout's end of the
// definition, "with", "where", the next guard, a defining symbol) and the
// token after a left-hand side or a guard reach the construct that decides
// what follows, as do the token after an expression in brackets and after
// a case alternative, and a wrong one is reported where it stands.
TEST(ExpressionEnds, TheTokenAfterARightHandSideGoesWhereItBelongs) {
  // The dump shows which part owns a local definition. With "with", the group is inside the braces
  // of its guard, as in "{ = y where {...} }"; with "where", it follows the whole right-hand side,
  // also when written on the line of the last guard. A final "= 3" and "| otherwise = 3" both
  // print as "otherwise". Messages that "= <ExprWithLocals>" is expected carry the position of the
  // last token before the wrong one: in "f x y ] = 1" that is the y at column 5, although "]"
  // stands at column 7. Expectations for new rows must follow this.
  const EndCase cases[] = {
      {"f x\n  | x > 1 = a\n  | otherwise = b\ng = 1\n",
       "f x | (x > 1) { = a } otherwise = b [FK_Function @2:f]\ng = 1 [FK_Function @5:g]\n",
       ""},
      {"f x\n  | x\n    | y = 1\n    = 2\n  = 3\ng = 4\n",
       "f x | x { | y { = 1 } otherwise = 2 } otherwise = 3 [FK_Function @2:f]\ng = 4 [FK_Function @7:g]\n",
       ""},
      {"f x | x = 1\ng = 2\n",
       "f x | x { = 1 } [FK_Function @2:f]\ng = 2 [FK_Function @3:g]\n",
       ""},
      {"f x | x ) = 1\ng = 2\n",
       "f x | x { = <empty> } [FK_Unknown @2:f]\ng = 2 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;7,RHS: root expression]: = <ExprWithLocals> expected instead of )\n"},
      {"f x | x = 1 )\ng = 2\n",
       "f x | x { = 1 } [FK_Function @2:f]\ng = 2 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;13,Definition]: Unexpected token in input: definition expected instead of )\n"},
      {"f = g x = 1\nh = 2\n",
       "f = (g x) [FK_Function @2:f]\nh = 2 [FK_Function @3:h]\n",
       "Parse error [M.ovi,2;9,Definition]: Unexpected token in input: definition expected instead of =\n"},
      {"f x | x = y\n  with y = 1\ng = 2\n",
       "f x | x { = y where {node y = 1 [@3:y]} } [FK_Function @2:f]\ng = 2 [FK_Function @4:g]\n",
       ""},
      {"f x = y\n  with y = 1\n  where z = 2\ng = 3\n",
       "f x = y where {node y = 1 [@3:y]} where {node z = 2 [@4:z]} [FK_Function @2:f]\ng = 3 [FK_Function @5:g]\n",
       ""},
      {"f x = y where y = 1\ng = 2\n",
       "f x = y where {node y = 1 [@2:y]} [FK_Function @2:f]\ng = 2 [FK_Function @3:g]\n",
       ""},
      {"f x\n  # y = x\n  = y\ng = 1\n",
       "f x #y=x = y [FK_Function @2:f]\ng = 1 [FK_Function @5:g]\n",
       ""},
      {"f x\n  # y = x with z = 1\n  = y\n",
       "f x #y=x where {node z = 1 [@3:z]} = y [FK_Function @2:f]\n",
       ""},
      {"f = g x;\ng = 1\n",
       "f = (g x) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       ""},
      {"f = g x\n  where\ng = 1\n",
       "f = (g x) [FK_Function @2:f]\ng = 1 [FK_Function @4:g]\n",
       "Parse error [M.ovi,3;3,root expression]: end of root expression expected instead of Scanner error: groups should not start in column 1\n"},
      {"f x y\ng = 1\n",
       "f x y = <empty> [FK_Unknown @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;5,RHS: root expression]: = <ExprWithLocals> expected instead of offside token (new def)\n"},
      {"f x y | = 1\n",
       "f x y | <empty> { = <empty> } [FK_Unknown @2:f]\n",
       "Parse error [M.ovi,2;7,RHS expression]: <expression> expected instead of =\n"},
      {"f x y ] = 1\n",
       "f x y = <empty> [FK_Unknown @2:f]\n",
       "Parse error [M.ovi,2;5,RHS: root expression]: = <ExprWithLocals> expected instead of ]\n"},
      {"f = g x |\ng = 1\n",
       "f = (g x) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;9,Definition]: Unexpected token in input: definition expected instead of |\n"},
      {"f = g x\n= 1\n",
       "f = (g x) [FK_Function @2:f]\n",
       "Parse error [M.ovi,3;1,Definition]: Unexpected token in input: definition expected instead of =\n"},
      {"f = g x where\n",
       "f = (g x) [FK_Function @2:f]\n",
       ""},
      {"f = g x",
       "f = (g x) [FK_Function @2:f]\n",
       ""},
      {"g{|Int|} x = x\nh = 1\n",
       "gencase g{|Int/Int|} geninfo x = x\nh = 1 [FK_Function @3:h]\n",
       ""},
      {"f x | x = 1 | y = 2\n",
       "f x | x { = 1 } | y { = 2 } [FK_Function @2:f]\n",
       ""},
      {"f x\n  | x = 1\n  | y = 2 where z = 3\ng = 1\n",
       "f x | x { = 1 } | y { = 2 } where {node z = 3 [@4:z]} [FK_Function @2:f]\ng = 1 [FK_Function @5:g]\n",
       ""},
      {"f = case x of\n      1 | y -> a\n        | z -> b\n      _ -> c\ng = 1\n",
       "f = (case _c;2;5 x of [1 | y { = a } | z { = b }] [_ = c]) [FK_Function @2:f]\ng = 1 [FK_Function @6:g]\n",
       ""},
      {"f = let y = 1 in y\ng = 1\n",
       "f = (let where {node y = 1 [@2:y]} in y) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       ""},
      {"f x = x\n  where\n    g y = y\n    h = 2\nk = 3\n",
       "f x = x where {g y = y [FK_Function @4:g]; node h = 2 [@5:h]} [FK_Function @2:f]\nk = 3 [FK_Function @6:k]\n",
       ""},
      {"f x | x = 1\n  | otherwise\n  = 2\n",
       "f x | x { = 1 } otherwise = 2 [FK_Function @2:f]\n",
       ""},
      {"f = [x \\\\ x <- xs | x > 1]\ng = 1\n",
       "f = (list_compr 43 50 x (q x <- xs | (x > 1))) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       ""},
      {"f = x.a\ng = 1\n",
       "f = (. x.a) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       ""},
      {"f x | x.a = 1\ng = 1\n",
       "f x | (. x.a) { = 1 } [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       ""},
      {"f x | x = 1 with\ng = 1\n",
       "f x | x { = 1 } [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;13,root expression]: end of root expression expected instead of Scanner error: groups should not start in column 1\n"},
      {"f = (g x y\nh = 1\n",
       "f = (g x y) [FK_Function @2:f]\n",
       "Parse error [M.ovi,3;1,expression list]: ) expected instead of offside token (new def)\n"},
      {"f = (a, b c]\nh = 1\n",
       "f = (tuple a (b c)) [FK_Function @2:f]\nh = 1 [FK_Function @3:h]\n",
       "Parse error [M.ovi,2;12,expression list]: ) expected instead of ]\n"},
      {"f (x=:C a, y) = x\n",
       "f (tuple x=:(C a) y) = x [FK_Function @2:f]\n",
       ""},
      {"f (x=:(C a) b) = x\n",
       "f (x=:(C a) b) = x [FK_Function @2:f]\n",
       ""},
      {"f (x=:y z) = x\n",
       "f (x=:y z) = x [FK_Function @2:f]\n",
       ""},
      {"f = case x of\n      (A a, b) -> a\n      c d ] -> b\ng = 1\n",
       "f = (case _c;2;5 x of [(tuple (A a) b) = a] [(c d) = <empty>]) [FK_Function @2:f]\n",
       "Parse error [M.ovi,4;9,RHS: root expression]: = <ExprWithLocals> expected instead of ]\nParse error [M.ovi,5;1,want definitions]: End of file expected instead of offside token (new def)\n"},
      {"f = case x of\n      A a -> b\n      B = c\ng = 1\n",
       "f = (case _c;2;5 x of [(A a) = b] [B = <empty>]) [FK_Function @2:f]\n",
       "Parse error [M.ovi,4;7,RHS: root expression]: = <ExprWithLocals> expected instead of =\nParse error [M.ovi,5;1,want definitions]: End of file expected instead of offside token (new def)\n"},
      {"f = case x of\n      A a\n      B -> c\ng = 1\n",
       "f = (case _c;2;5 x of [(A a) = <empty>]) [FK_Function @2:f]\nB = <empty> [FK_Unknown @4:B]\n",
       "Parse error [M.ovi,3;9,RHS: root expression]: = <ExprWithLocals> expected instead of offside token (new def)\nParse error [M.ovi,4;7,RHS: root expression]: = <ExprWithLocals> expected instead of ->\nParse error [M.ovi,5;1,want definitions]: End of file expected instead of offside token (new def)\n"},
      {"f = case x of\n      A a -> b where\ng = 1\n",
       "f = (case _c;2;5 x of [(A a) = b]) [FK_Function @2:f]\ng = <empty> [FK_Unknown @4:g]\n",
       "Parse error [M.ovi,3;16,root expression]: end of root expression expected instead of Scanner error: groups should not start in column 1\nParse error [M.ovi,4;1,RHS: root expression]: = <ExprWithLocals> expected instead of offside token (end group)\nParse error [M.ovi,4;3,want definitions]: End of file expected instead of =\n"},
      {"f = (g x, )\n",
       "f = (tuple (g x) <empty>) [FK_Function @2:f]\n",
       "Parse error [M.ovi,2;9,RHS expression]: <expression> expected instead of )\n"},
      {"f (x :: Int, y) = x\n",
       "f (tuple (x :: Int) y) = x [FK_Function @2:f]\n",
       ""},
      {"f = (\\x -> x) y\n",
       "f = ((\\\\;2;6 x -> x) y) [FK_Function @2:f]\n",
       ""},
  };
  expectParses(cases);
}

// The same ends without layout, where ";" and braces end and open things.
TEST(ExpressionEnds, TheTokenAfterARightHandSideWithoutLayout) {
  // Without layout a "{" after an expression is ambiguous. After "where" or "with" it opens local
  // definitions, but in "g x { y = 1; }" it starts a record argument, so the ";" at column 18 is
  // an error and the "}" at column 20 causes a second one. After "g x = 1;" the parser finds its
  // way back behind the semicolon and h is read, whereas after "g x ) h = 1;" it is not. The last
  // definition may go without its semicolon.
  const EndCase cases[] = {
      {"f x = g x; h = 1;",
       "f x = (g x) [FK_Function @2:f]\nh = 1 [FK_Function @2:h]\n",
       ""},
      {"f x = g x where { y = 1; } h = 1;",
       "f x = (g x) where {node y = 1 [@2:y]} [FK_Function @2:f]\nh = 1 [FK_Function @2:h]\n",
       ""},
      {"f x | x = 1 | y = 2; h = 1;",
       "f x | x { = 1 } | y { = 2 } [FK_Function @2:f]\nh = 1 [FK_Function @2:h]\n",
       ""},
      {"f x = g x { y = 1; } h = 1;",
       "f x = (g x {y=1}) [FK_Function @2:f]\n",
       "Parse error [M.ovi,2;18,record or array]: } expected instead of ;\nParse error [M.ovi,2;20,Definition]: Unexpected token in input: definition expected instead of }\n"},
      {"f x = g x = 1; h = 1;",
       "f x = (g x) [FK_Function @2:f]\nh = 1 [FK_Function @2:h]\n",
       "Parse error [M.ovi,2;11,Definition]: Unexpected token in input: definition expected instead of =\n"},
      {"f x | x = y with { y = 1; } = 2; h = 1;",
       "f x | x { = y where {node y = 1 [@2:y]} } otherwise = 2 [FK_Function @2:f]\nh = 1 [FK_Function @2:h]\n",
       ""},
      {"f x = g x ) h = 1;",
       "f x = (g x) [FK_Function @2:f]\n",
       "Parse error [M.ovi,2;11,root expression]: end of root expression expected instead of )\n"},
      {"f x = g x",
       "f x = (g x) [FK_Function @2:f]\n",
       ""},
  };
  expectParses(cases, "implementation module M;\n");
}

// The token after an expression inside a construct (a qualifier, an update
// or field assignment, array indices, the subject of a case, list and array
// elements, the pattern bound by "=:") reaches the part of the construct that follows, and a wrong
// one is reported where it stands.
TEST(ExpressionEnds, TheTokenAfterAnInnerExpressionGoesWhereItBelongs) {
  const EndCase cases[] = {
      {"f = [x \\\\ x <- xs, y <- ys & z <- zs | x > y]\n",
       "f = (list_compr 43 50 x (q x <- xs) (q y <- ys z <- zs | (x > y))) [FK_Function @2:f]\n",
       ""},
      {"f = [x \\\\ x <- xs ) ]\ng = 1\n",
       "f = (list_compr 43 50 x (q x <- xs)) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;19,list]: ] expected instead of )\n"},
      {"f = [x \\\\ x y <- xs]\n",
       "f = (list_compr 43 50 x (q (x y) <- xs)) [FK_Function @2:f]\n",
       ""},
      {"f = [x \\\\ x = xs]\ng = 1\n",
       "f = (list_compr 43 50 x (q)) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;13,comprehension: qualifier]: qualifier(s) expected instead of =\n"},
      {"f = [x \\\\ x <- xs | p x ]\n",
       "f = (list_compr 43 50 x (q x <- xs | (p x))) [FK_Function @2:f]\n",
       ""},
      {"f = {x \\\\ x <-: a}\n",
       "f = (array_compr x (q x <-: a)) [FK_Function @2:f]\n",
       ""},
      {"f r = {r & a = g x, b.c = 1}\n",
       "f r = (let where {node s0;;2;27 = r [@-]} in {s0;;2;27 & a=(g x), b={(. s0;;2;27.b) & c=1}}) [FK_Function @2:f]\n",
       ""},
      {"f r = {r & a = g x ; b = 1}\ng = 1\n",
       "f r = {r & a=(g x)} [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;20,update]: } expected instead of ;\n"},
      {"f r = {r & a = 1 \\\\ x <- xs}\n",
       "f r = (update_compr r {a;2;12 & a=1} a;2;12 (q x <- xs)) [FK_Function @2:f]\n",
       ""},
      {"f a = a.[i + 1, j].x\n",
       "f a = (. a[(i + 1)][j].x) [FK_Function @2:f]\n",
       ""},
      {"f a = a.[i + 1 ) \ng = 1\n",
       "f a = (. a[(i + 1)]) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;16,array selector]: ] expected instead of )\n"},
      {"f = case g x y of\n      1 -> 2\n",
       "f = (case _c;2;5 (g x y) of [1 = 2]) [FK_Function @2:f]\n",
       ""},
      {"f = case g x y ) of\n      1 -> 2\ng = 1\n",
       "f = (case _c;2;5 (g x y) of) [FK_Function @2:f]\n",
       "Parse error [M.ovi,2;16,case expression]: of expected instead of )\nParse error [M.ovi,4;1,want definitions]: End of file expected instead of offside token (new def)\n"},
      {"f {a = x, b = g y} = x\n",
       "f {a=x, b=(g y)} = x [FK_Function @2:f]\n",
       ""},
      {"f {a = x b} = x\ng = 1\n",
       "f {a=(x b)} = x [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       ""},
      {"f {a, b = y} = a\n",
       "f {a=<empty>, b=y} = a [FK_Function @2:f]\n",
       ""},
      {"f {R | a = x, b} = x\n",
       "f {R | a=x, b=<empty>} = x [FK_Function @2:f]\n",
       ""},
      {"f = {1, g x, 3}\n",
       "f = (array 1 (g x) 3) [FK_Function @2:f]\n",
       ""},
      {"f = {1, g x ]\ng = 1\n",
       "f = (array 1 (g x)) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;13,array elements]: <array denotation> expected instead of ]\n"},
      {"f = [1, g x : xs]\n",
       "f = (_Cons 1 (_Cons (g x) xs)) [FK_Function @2:f]\n",
       ""},
      {"f [x, y : ys] = x\n",
       "f (_Cons x (_Cons y ys)) = x [FK_Function @2:f]\n",
       ""},
      {"f [x : y : ys] = x\n",
       "f (_Cons x (_Cons y ys)) = x [FK_Function @2:f]\n",
       ""},
      {"f = [1, 2 .. g n]\n",
       "f = (from_then_to 141 1 2 (g n)) [FK_Function @2:f]\n",
       ""},
      {"f = [1 .. g n !]\n",
       "f = (from_to 249 1 (g n)) [FK_Function @2:f]\n",
       ""},
      {"f = [1 .. g n )\ng = 1\n",
       "f = <empty> [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;15,dot dot expression]: ] or !] expected instead of )\n"},
      {"f = [g x, h y ! ]\n",
       "f = (_Cons! (g x) (_Cons! (h y) _Nil!)) [FK_Function @2:f]\n",
       ""},
      {"f = [g x ) ]\ng = 1\n",
       "f = (_Cons (g x) _Nil) [FK_Function @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;10,list]: list element separator expected instead of )\n"},
      {"f [x : xs ) = x\ng = 1\n",
       "f (_Cons x xs) = <empty> [FK_Unknown @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;11,list]: ] or : expected instead of )\n"},
      {"f x=: = 1\ng = 1\n",
       "f <empty> = <empty> [FK_Unknown @2:f]\ng = 1 [FK_Function @3:g]\n",
       "Parse error [M.ovi,2;4,simple expression]: expression expected\n"},
      {"f x=:[a:b] y = 1\n",
       "f x=:(_Cons a b) y = 1 [FK_Function @2:f]\n",
       ""},
      {"f x=:{a} y = 1\n",
       "f x=:{a=<empty>} y = 1 [FK_Function @2:f]\n",
       ""},
      {"f x=:y=:z = 1\n",
       "f x=:y=:z = 1 [FK_Function @2:f]\n",
       ""},
      {"f x=:(y :: Int) = 1\n",
       "f x=:(y :: Int) = 1 [FK_Function @2:f]\n",
       ""},
      {"f x=:y :: Int\n",
       "f x=:(y :: Int) = <empty> [FK_Unknown @2:f]\n",
       "Parse error [M.ovi,2;11,RHS: root expression]: = <ExprWithLocals> expected instead of offside token (end group)\n"},
  };
  // The rows with "=:" check how far a bound pattern reaches. In "f x=:y z" it is the single y and
  // z is the next argument, in "f x=:y=:z" the binding nests, and in "f x=:y :: Int" the type goes
  // to the bound y, leaving the definition without a right-hand side.
  expectParses(cases);
}

}  // namespace
}  // namespace ovc::test
