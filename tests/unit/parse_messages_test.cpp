// Every message the parser of the native syntax writes, each reached by a
// small module: the whole error file, the frame and the position included.
// The tables go by grammar area; the catalogue of parser_messages.h must
// hold every message they show, and they must show every message it holds
// that some input reaches.

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "parse_helpers.h"
#include "parser_messages.h"

namespace ovc::test {
namespace {

// How the module is read.
enum class As { Implementation, Definition, WithoutGenerics };
using enum As;

struct MessageCase {
  const char* text;    // the module file
  const char* errors;  // the error file
  // A case names a reading only if it needs another one; left out, the module is read as M.ovi
  // with generics on.
  As as = Implementation;
};

// The two flags are independent: Definition turns off the first and so gives M.ovd with generics
// still on, while WithoutGenerics turns off the second and is still read as M.ovi. The extension
// matters because it is part of every frame in the expected errors.
ParseRun parseCase(const MessageCase& c) {
  return parseText(c.text, c.as != Definition, "M", c.as != WithoutGenerics);
}

// The checks are EXPECT and not ASSERT, so a failing case does not stop the loop and one run can
// report several of them, each with its module text. The comparison is exact: spelling, spaces and
// the newline after the last message all count.
void expectMessages(std::span<const MessageCase> cases) {
  for (const MessageCase& c : cases) {
    const ParseRun r = parseCase(c);
    EXPECT_EQ(r.errors, c.errors) << c.text;
    // Warnings do not make a parse fail, so the run must be ok unless the text holds "Parse
    // error". In kWarnings "f :: !Int" gives just a warning and must be ok; "f :: Int Int -> !)"
    // gives a warning and an error and must not be. expectParses is stricter, since it ties ok to
    // an empty error file.
    EXPECT_EQ(r.ok, std::string(c.errors).find("Parse error") == std::string::npos) << c.text;
  }
}

// Layout decides which message a stray token gets. In the second case the ) in column 3 lies left
// of g in column 5, so it is reported as a bad definition at 5;3; the same ) in column 5 appears
// in kRightHandSides as a missing end of the locals. Where a right-hand side is refused, the
// position is the first token after the defining one: "f 1 =: 3" is reported at the 3 in column 8,
// not at the argument in column 3 that breaks the rule.
const MessageCase kDefinitions[] = {
    {"module M\nf = 1\n)\n",
     "Parse error [M.ovi,3;1,Definition]: Unexpected token in input: definition expected instead of )\n"},
    {"module M\nf = x\n  where\n    g = 1\n  )\n",
     "Parse error [M.ovi,5;3,Definition]: Unexpected token in input: definition expected instead of )\n"},
    {"module M\nf = let :: T in 1\n",
     "Parse error [M.ovi,2;5,definition]: type definitions only at the global level expected\n"},
    {"module M\nf = let import A in 1\n",
     "Parse error [M.ovi,2;9,definition]: imports only at the global level expected\n"},
    {"module M\nf = let from A import g in 1\n",
     "Parse error [M.ovi,2;9,definition]: imports only at the global level expected\n"},
    {"module M\nf = let class C a in 1\n",
     "Parse error [M.ovi,2;9,definition]: class definitions are only at the global level expected\n"},
    {"module M\nf = let generic g a :: a in 1\n",
     "Parse error [M.ovi,2;9,definition]: generic definitions are only at the global level expected\n"},
    {"module M\nf = let derive g T in 1\n",
     "Parse error [M.ovi,2;9,definition]: derive declarations are only at the global level expected\n"},
    {"module M\nf = let instance C Int in 1\n",
     "Parse error [M.ovi,2;9,definition]: instance declarations are only at the global level expected\n"},
    {"module M\n[a] + 1\n", "Parse error [M.ovi,2;5,RHS]: defines token (= or =:) expected instead of +\n"},
    {"module M\nf infixl 6 :: Int\n",
     "Parse error [M.ovi,2;3,Definition]: Infix operator should be inside parentheses; no infix expected\n"},
    {"module M\n[a] infixl 6\n", "Parse error [M.ovi,2;5,Definition]: identifier expected\n"},
    {"module M\n[a] = 1\n", "Parse error [M.ovi,2;7,RHS]: <global definition> expected\n"},
    {"module M\nf =: code {\n  x\n}\n", "Parse error [M.ovi,2;11,rhs of def]: no code expected\n"},
    {"definition module M\nf x = x\n", "Parse error [M.ovd,2;7,RHS]: <type specification> expected\n", Definition},
    {"module M\nf 1 =: 3\n", "Parse error [M.ovi,2;8,CAF]: No arguments for a CAF expected\n"},
};

// A message in a layout group that the error leaves open (one that "#",
// "where", "of" or "special" opened) is followed by a second one here and
// in the tables below: the skip to the end of the definition stops at the
// end of that group, and what follows it at the module's level (the end of
// the module's group, or the next line) is reported as "End of file"
// expected.
const MessageCase kRightHandSides[] = {
    {"module M;\nf # );\n",
     "Parse error [M.ovi,2;5,wantList of <sequential node defs>]: <sequential node defs> expected instead of )\n"},
    {"module M\nf\n  # = 1\n  = x\n",
     "Parse error [M.ovi,3;5,wantList of <sequential node defs>]: <sequential node defs> expected instead of =\n"
     "Parse error [M.ovi,4;3,want definitions]: End of file expected instead of =\n"},
    {"module M\nf\n  # x = 1 )\n  = x\n",
     "Parse error [M.ovi,3;11,RHS: Let befores]: Generated End Group (due to layout) expected instead of )\n"
     "Parse error [M.ovi,4;3,want definitions]: End of file expected instead of =\n"},
    {"module M;\nf x | let! y = 1 = 2;\n",
     "Parse error [M.ovi,2;7,RHS]: No 'let!' in this version of Toval expected\n"},
    {"module M\nf x\n",
     "Parse error [M.ovi,2;3,RHS: root expression]: = <ExprWithLocals>"
     " expected instead of offside token (end group)\n"},
    {"module M\nf x\n  | a\n    | b = 1\n",
     "Parse error [M.ovi,4;11,nested guards]: sorry, but for the time being there is a default alternative for nested guards"
     " expected\n"},
    {"module M\nf x\n  | a\n    | b = 1\n    = 2 )\n",
     "Parse error [M.ovi,5;9,nested guards]: =, ->, | or # at offside position, or end of function definition"
     " expected instead of )\n"},
    {"module M\nf = x of\n",
     "Parse error [M.ovi,2;7,root expression]: end of root expression expected instead of of\n"},
    {"module M\nf x = case x of\n    1 -> 2\n    = 3\n",
     "Parse error [M.ovi,4;5,case expression]: end of case with layout expected instead of =\n"
     "Parse error [M.ovi,6;0,want definitions]: End of file expected instead of offside token (end group)\n"},
    {"module M;\nf x = case x of { 1 -> a; ) ;\n",
     "Parse error [M.ovi,2;27,case expression]: end of group without layout, }, expected instead of )\n"},
    {"module M\nf = x\n  where\n    g = 1\n    )\n",
     "Parse error [M.ovi,5;5,local definitions]: end of locals with layout expected instead of )\n"
     "Parse error [M.ovi,7;0,want definitions]: End of file expected instead of offside token (end group)\n"},
    {"module M;\nf = x where { g = 1; ) \n",
     "Parse error [M.ovi,2;22,local definitions]: end of locals without layout, }, expected instead of )\n"},
    {"module M;\nf = let x = 1 in x;\n",
     "Parse error [M.ovi,2;9,local definitions]: begin group without layout, {, expected instead of x\n"},
    {"module M\nf\n  # x = 1\n    y\n  = x\n",
     "Parse error [M.ovi,5;3,let definition]: = expected instead of offside token (end group)\n"
     "Parse error [M.ovi,7;0,RHS: root expression]: = <ExprWithLocals> expected instead of end of file\n"},
    {"module M\nf = let\n      x = 1\n    y\n", "Parse error [M.ovi,4;5,let expression]: in expected instead of y\n"},
    {"module M\nf = \\x ) 1\n", "Parse error [M.ovi,2;6,lambda expression]: -> or = expected instead of )\n"},
    {"module M\nf = case x ) 1\n", "Parse error [M.ovi,2;12,case expression]: of expected instead of )\n"},
    {"module M;\nf = case x of 1 -> 2;\n",
     "Parse error [M.ovi,2;15,case]: begin group without layout, {, expected instead of 1\n"},
};

const MessageCase kExpressions[] = {
    {"module M\nf = 'abc'\n",
     "Parse error [M.ovi,2;5,Expression]: List brackets, [ and ], around charlist 'abc' expected\n"},
    {"module M\nf x\n  | 'ab' = 1\n",
     "Parse error [M.ovi,3;3,RHS expression]: List brackets, [ and ], around charlist 'ab' expected\n"},
    {"module M\nf = )\n", "Parse error [M.ovi,2;3,RHS expression]: <expression> expected instead of )\n"},
    {"module M\nf (x=:)) = 1\n", "Parse error [M.ovi,2;5,LHS expression]: <expression> expected instead of )\n"},
    {"module M\nf ( ) = 1\n", "Parse error [M.ovi,2;3,LHS expression]: <expression> expected instead of )\n"},
    {"module M\nf x=:) = 1\n", "Parse error [M.ovi,2;4,simple expression]: expression expected\n"},
    {"module M\nf = \\ -> 1\n", "Parse error [M.ovi,2;7,wantList of arguments]: arguments expected instead of ->\n"},
    {"module M\nf = let! x = 1 in x\n",
     "Parse error [M.ovi,2;5,Expression]: let! (strict let) not supported in this version of Toval, expression"
     " expected\n"},
    {"module M\nf = (a b\n",
     "Parse error [M.ovi,4;0,expression list]: ) expected instead of offside token (end group)\n"},
    {"module M\nf = if ) 1 2\n", "Parse error [M.ovi,2;5,condition of if]: <expression> expected\n"},
    {"module M\nf = if a ) 2\n", "Parse error [M.ovi,2;8,then-part of if]: <expression> expected\n"},
    {"module M\nf = if a b )\n", "Parse error [M.ovi,2;10,else-part of if]: <expression> expected\n"},
    {"module M\nf = r.[1)\n", "Parse error [M.ovi,2;9,array selector]: ] expected instead of )\n"},
    {"module M\nf = r.R x\n", "Parse error [M.ovi,2;9,array selector]: . expected instead of x\n"},
    {"module M\nf = r.1\n", "Parse error [M.ovi,2;7,simple RHS expression]: <selector> expected instead of 1\n"},
};

const MessageCase kComprehensions[] = {
    {"module M\nf = [x \\\\ x <- l )\n", "Parse error [M.ovi,2;18,list]: ] expected instead of )\n"},
    {"module M\nf = {x \\\\ x <- l )\n", "Parse error [M.ovi,2;18,array comprehension]: } expected instead of )\n"},
    {"module M\nf = [x \\\\ x l]\n",
     "Parse error [M.ovi,2;14,comprehension: qualifier]: qualifier(s) expected instead of ]\n"},
};

// The last two cases break a rule between assignments and not the syntax of one, so they are
// reported late, at the last token before the }. In "{r & R.a = 1, S.b = 2}" the S that conflicts
// is in column 21, but the frame says 2;27, the value 2. The names S and R in that message come
// from the module; the catalogue keeps such a text as a pattern with {} in their places.
const MessageCase kUpdates[] = {
    {"module M\nf = {R | x y }\n", "Parse error [M.ovi,2;14,record update]: & expected instead of }\n"},
    {"module M\nf = {r & a = 1 )\n", "Parse error [M.ovi,2;16,update]: } expected instead of )\n"},
    {"module M\nf r = {r & a 1}\n", "Parse error [M.ovi,2;14,field assignment]: = expected instead of 1\n"},
    {"module M\nf r = {r & R.a = 1, S.b = 2}\n",
     "Parse error [M.ovi,2;27,record or array]: record type in update: S where R was expected\n"},
    {"module M\nf r = {r & a = 1, [1] = 2}\n",
     "Parse error [M.ovi,2;25,record or array]: field assignments mixed with array assignments not expected\n"},
};

// A definition with two mistakes gives one message, for the first of them. "code (a b) () { x }"
// lacks the = at the b in column 13 and also has empty output bindings, yet just the b is
// reported; the case after next shows the empty output bindings alone, at the ) in column 19. To
// reach a later message, the text before it must therefore be correct, as in "code (a = b) (c = d)
// x", where the x in column 26 stands for the missing block.
const MessageCase kCodeBlocks[] = {
    {"module M\nf = code inline x\n", "Parse error [M.ovi,2;17,inline code]: code block expected instead of x\n"},
    {"module M\nf = code (a = b x\n",
     "Parse error [M.ovi,2;17,input bindings of code block]: ) expected instead of x\n"},
    {"module M\nf = code (a = b) ) { x }\n",
     "Parse error [M.ovi,2;18,output bindings of code block]: ( expected instead of )\n"},
    {"module M\nf = code (a = b) (c = d x\n",
     "Parse error [M.ovi,2;25,output bindings of code block]: ) expected instead of x\n"},
    {"module M\nf = code (a = b) (c = d) x\n",
     "Parse error [M.ovi,2;26,code rhs (any code)]: code block expected instead of x\n"},
    {"module M\nf = code x\n", "Parse error [M.ovi,2;10,code rhs]: <code rhs> expected instead of x\n"},
    {"module M\nf = code (a b) () { x }\n",
     "Parse error [M.ovi,2;13,bindings in code block]: = or =: expected instead of b\n"},
    {"module M\nf = code (a = ) () { x }\n",
     "Parse error [M.ovi,2;15,bindings in code block]: value expected instead of )\n"},
    {"module M\nf = code (a = b) () { x }\n",
     "Parse error [M.ovi,2;19,code bindings]: output bindings expected instead of )\n"},
    {"module M\nf = code (= b) (c = d)\n",
     "Parse error [M.ovi,2;11,bindings in code block]: identifier expected instead of =\n"},
    {"module M\nf = code {\n  x\n} y\n", "Parse error [M.ovi,4;3,code rhs]: end of definition expected instead of y\n"},
};

const MessageCase kLists[] = {
    {"module M\nf = [! ! )\n", "Parse error [M.ovi,2;10,list]: ] expected instead of )\n"},
    {"module M\nf = [#! 1]\n", "Parse error [M.ovi,2;9,list]: ] expected instead of 1\n"},
    {"module M\nf [1 ! )] = 1\n", "Parse error [M.ovi,2;8,list]: ] expected instead of )\n"},
    {"module M\nf = ['ab' ! )\n", "Parse error [M.ovi,2;13,list]: ] expected instead of )\n"},
    {"module M\nf [x : xs ! )] = 1\n", "Parse error [M.ovi,2;13,list]: ] expected instead of )\n"},
    {"module M\nf = [1 : 2 )\n", "Parse error [M.ovi,2;12,list]: ] or : expected instead of )\n"},
    {"module M\nf [1 .. 2] = 1\n",
     "Parse error [M.ovi,2;6,want list expression]: No dot dot expression in a pattern expected\n"},
    {"module M\nf = [1, 2, 3 .. 4]\n",
     "Parse error [M.ovi,2;14,list expression]: one or two expressions before .. expected\n"},
    {"module M\nf = [1 .. ! )\n", "Parse error [M.ovi,2;13,dot dot expression]: ] expected instead of )\n"},
    {"module M\nf = [1 .. 2 )\n", "Parse error [M.ovi,2;13,dot dot expression]: ] or !] expected instead of )\n"},
    {"module M\nf [x \\\\ x <- l] = 1\n",
     "Parse error [M.ovi,2;6,want list expression]: No \\\\ expression in a pattern expected\n"},
    {"module M\nf = [1, 2 \\\\ x <- l]\n",
     "Parse error [M.ovi,2;11,list comprehension]: one expressions before \\\\ expected\n"},
    {"module M\nf = [1 )\n", "Parse error [M.ovi,2;8,list]: list element separator expected instead of )\n"},
};

// The first item after the { settles what the rest may be. In "f {[1] = x, y} = 1" the pattern has
// begun as array assignments, so the y in column 13 is refused because a [ must start the next
// one. The unclosed selection "f {[1 ) = x} = 1" gives a frame without a context, [M.ovi,2;7], so
// a reader of these lines has to accept an error, and not just a warning, in that shorter form.
const MessageCase kRecordsAndArrays[] = {
    {"module M\nf {[1] = x ) = 1\n", "Parse error [M.ovi,2;12,array selections in pattern]: } expected instead of )\n"},
    {"module M\nf {} = 1\n", "Parse error [M.ovi,2;4,record or array pattern]: Array denotation not expected\n"},
    {"module M\nf = {R | a = 1 & b = 2}\n", "Parse error [M.ovi,2;16,record]: } expected instead of &\n"},
    {"module M\nf = {a = 1 )\n", "Parse error [M.ovi,2;12,record or array]: } expected instead of )\n"},
    {"module M\nf = {a = 1, b = 2 )\n", "Parse error [M.ovi,2;19,record or array]: } expected instead of )\n"},
    {"module M\nf {R x} = 1\n", "Parse error [M.ovi,2;6,record pattern]: | expected instead of x\n"},
    {"module M\nf {R | a = x ) = 1\n", "Parse error [M.ovi,2;14,record pattern]: } expected instead of )\n"},
    {"module M\nf {a = x ) = 1\n", "Parse error [M.ovi,2;10,record pattern]: } expected instead of )\n"},
    {"module M\nf {1} = 1\n",
     "Parse error [M.ovi,2;4,record or array field assignments]: field name expected instead of 1\n"},
    {"module M\nf = {1 2 )\n", "Parse error [M.ovi,2;10,array elements]: <array denotation> expected instead of )\n"},
    {"module M\nf {[1 ) = x} = 1\n", "Parse error [M.ovi,2;7]: ] or , expected instead of )\n"},
    {"module M\nf {[1] x} = 1\n", "Parse error [M.ovi,2;8,array assignment]: = expected instead of x\n"},
    {"module M\nf {[1] = x, y} = 1\n", "Parse error [M.ovi,2;13,array assignments]: [ expected instead of y\n"},
};

// All of these are read as definition modules, so their frames say M.ovd. With "module M;" the
// group needs braces and with "module M" it must not have them: "special a = Int;" fails at the a
// in column 21 in the first, and "special { a = Int }" at the { in the same column in the second.
// The first case shows where reading goes on after an error: the ) in column 23 is reported, and
// then the } in column 25 is taken as the start of a definition.
const MessageCase kSpecials[] = {
    {"definition module M;\nf :: a -> a special { ) };\n",
     "Parse error [M.ovd,2;23,wantList of <special statement>]: <special statement> expected instead of )\n"
     "Parse error [M.ovd,2;25,Definition]: Unexpected token in input: definition expected instead of }\n", Definition},
    {"definition module M\nf :: a -> a special\n  a = Int )\n",
     "Parse error [M.ovd,3;11,substitution]: end of definition expected instead of )\n", Definition},
    {"definition module M\nf :: a -> a special a ) Int\n",
     "Parse error [M.ovd,2;23,specials]: = expected instead of )\n", Definition},
    {"definition module M\nf :: a -> a special a = Int, B = Int\n",
     "Parse error [M.ovd,2;30,Type variable]: <type variable> expected instead of B\n", Definition},
    {"definition module M\nf :: a -> a special { a = Int }\n",
     "Parse error [M.ovd,2;21,substitution]: in layout mode the keyword where is expected instead of {\n"
     "Parse error [M.ovd,4;0,want definitions]: End of file"
     " expected instead of offside token (end group)\n", Definition},
    {"definition module M;\nf :: a -> a special a = Int;\n",
     "Parse error [M.ovd,2;21,substitution]: { expected instead of a\n", Definition},
    {"definition module M\nf :: a -> a special\n  a = Int\n  )\n",
     "Parse error [M.ovd,4;3,substitution]: end of substitution with layout expected instead of )\n"
     "Parse error [M.ovd,6;0,want definitions]: End of file"
     " expected instead of offside token (end group)\n", Definition},
    {"definition module M;\nf :: a -> a special { a = Int; ) ;\n",
     "Parse error [M.ovd,2;32,substitution]: end of substitution with layout, }, expected instead of )\n", Definition},
};

// The number in a context tells apart places that give the same text, "end of definition
// expected". Here (1) and (2) come from a plain name, in a definition and an implementation
// module, (3) and (4) from an operator with a priority in the same two kinds, and (5) from a
// priority with no type after it. The first case writes a warning, so expectMessages wants it to
// be ok.
const MessageCase kSymbolTypes[] = {
    {"module M\nf :: -> Int\n", "Parse warning [M.ovi,2;6,want SymbolType]: types before -> expected\n"},
    {"module M\nf :: )\n", "Parse error [M.ovi,2;6,symbol type]: type expected instead of )\n"},
    {"module M\nf :: Int a )\n", "Parse error [M.ovi,2;12,symbol type]: -> expected instead of )\n"},
    {"definition module M\nf :: Int )\n",
     "Parse error [M.ovd,2;10,type definition (1)]: end of definition expected instead of )\n", Definition},
    {"module M\nf :: Int -> Int | C a{|*|} b\n",
     "Parse error [M.ovi,2;22,type definition (2)]: end of definition expected instead of {|\n"},
    {"definition module M\n(+) infixl 6 :: Int )\n",
     "Parse error [M.ovd,2;21,type definition (3)]: end of definition expected instead of )\n", Definition},
    {"module M\n(+) infixl 6 :: Int )\n",
     "Parse error [M.ovi,2;21,type definition (4)]: end of definition expected instead of )\n"},
    {"module M\n(+) infixl 6 x\n",
     "Parse error [M.ovi,2;14,type defenition (5)]: end of definition expected instead of x\n"},
};

// The first three cases switch generics off and are refused at the generic syntax itself: at
// column 1 for the words generic and derive, at the {| in column 20 for a kind after a class name.
// The other cases need generics on, or they would stop at those messages instead of reaching their
// own. Some texts here have two spaces after the colon, and both belong to the expected string. In
// "g {|(a b)|} x = x" the type is read whole before it is refused, so the position is its closing
// ) in column 9.
const MessageCase kGenerics[] = {
    {"module M\ngeneric g a :: a\n",
     "Parse error [M.ovi,2;1,generic definition]: to enable generics use the command line flag -generics\n", WithoutGenerics},
    {"module M\nderive g T\n",
     "Parse error [M.ovi,2;1,generic definition]: to enable generics use the command line flag -generics\n", WithoutGenerics},
    {"module M\nf :: Int -> Int | C{|*|} a\n",
     "Parse error [M.ovi,2;20,kind]: to enable generics use -generics command line flag\n", WithoutGenerics},
    {"module M\ngeneric ) a :: a\n",
     "Parse error [M.ovi,2;9,Generic Definition]: <identifier> expected instead of )\n"},
    {"module M\ngeneric g ) :: a\n",
     "Parse error [M.ovi,2;11,wantList of generic variable(s)]: generic variable(s) expected instead of )\n"},
    {"module M\ngeneric g a ) a\n", "Parse error [M.ovi,2;13,generic definition]: :: expected instead of )\n"},
    {"module M\ngeneric g a :: a )\n",
     "Parse error [M.ovi,2;18,generic definition]: end of definition expected instead of )\n"},
    {"module M\nderive ) T\n", "Parse error [M.ovi,2;8,Generic Definition]: <identifier> expected instead of )\n"},
    {"module M\nderive g a\n", "Parse error [M.ovi,2;10,generic type]:  type constructor expected\n"},
    {"module M\nderive g )\n", "Parse error [M.ovi,2;10,type]: type expected instead of )\n"},
    {"module M\ng {|T a|} x = x\n",
     "Parse error [M.ovi,2;7,generic type, no constructor arguments allowed]:  |} expected\n"},
    {"module M\ng {|(a b)|} x = x\n", "Parse error [M.ovi,2;9,generic type]:  |} expected\n"},
    {"module M\ng {|*Int|} x = x\n",
     "Parse error [M.ovi,2;6,simple type]: type instead of type attribute * expected\n"},
    {"module M\ng {|T of|} x = x\n", "Parse error [M.ovi,2;9,generic case]: simple lhs expression expected\n"},
    {"module M\ng {|T of )|} x = x\n", "Parse error [M.ovi,2;10,type argument]: |} expected instead of )\n"},
    {"module M\ng {|T of x )\n", "Parse error [M.ovi,2;12,type argument]: |} expected instead of )\n"},
    {"module M\ng {|T ) x = x\n", "Parse error [M.ovi,2;7,generic type]: of or |} expected instead of )\n"},
};

// The brackets after an imported type decide the case of the names in them: constructors in ( )
// begin with an upper case letter and record fields in { } with a lower case one, so T(c) and T{X}
// both fail at column 20, the first name inside. Contexts that look alike mark different places:
// "from A )" lacks the word import and says "from imports", while "from A import )" lacks an item
// and says "from import". Such a context must be copied letter by letter into a case.
const MessageCase kImports[] = {
    {"module M\nimport )\n", "Parse error [M.ovi,2;8,String]: module name expected instead of )\n"},
    {"module M\nimport A B\n", "Parse error [M.ovi,2;10,imports]: end of definition expected instead of B\n"},
    {"module M\nfrom A )\n", "Parse error [M.ovi,2;8,from imports]: import expected instead of )\n"},
    {"module M\nfrom A import )\n", "Parse error [M.ovi,2;15,from import]: imported item expected instead of )\n"},
    {"module M\nfrom A import :: t\n",
     "Parse error [M.ovi,2;18,import type]: upper case ident expected instead of t\n"},
    {"module M\nfrom A import :: T(c)\n",
     "Parse error [M.ovi,2;20,import type (..)]: upper case ident expected instead of c\n"},
    {"module M\nfrom A import :: T(..]\n", "Parse error [M.ovi,2;22,import declaration]: ) expected instead of ]\n"},
    {"module M\nfrom A import :: T(C ]\n", "Parse error [M.ovi,2;22,ImportDeclaration]: ) expected instead of ]\n"},
    {"module M\nfrom A import :: T{X}\n",
     "Parse error [M.ovi,2;20,import record fields]: lower case ident expected instead of X\n"},
    {"module M\nfrom A import class )\n", "Parse error [M.ovi,2;21,String]: identifier expected instead of )\n"},
    {"module M\nfrom A import instance C )\n",
     "Parse error [M.ovi,2;26,wantList of instance types]: instance types expected instead of )\n"},
    {"module M\nfrom A import f )\n",
     "Parse error [M.ovi,2;17,from imports]: end of definition expected instead of )\n"},
    {"module M\nimport code )\n", "Parse error [M.ovi,2;13,import code declaration]: from expected instead of )\n"},
    {"module M\nimport code from library )\n",
     "Parse error [M.ovi,2;26,import code declaration]: imported item expected instead of )\n"},
    {"module M\nimport code from \"a\" )\n",
     "Parse error [M.ovi,2;22,import code declaration]: end of definition expected instead of )\n"},
    {"module M\nfrom A import :: T{..]\n", "Parse error [M.ovi,2;22,import declaration]: } expected instead of ]\n"},
    {"module M\nfrom A import :: T{x ]\n", "Parse error [M.ovi,2;22,ImportDeclaration]: } expected instead of ]\n"},
};

// A strictness mark or attribute before the type name is accepted at first and refused after the
// name is known, which is how the message can name T. In ":: !T = A" the ! is in column 4 but the
// frame says 2;7, the =. An attribute is printed in the form u[0]: though the module has just u:
// in front of T. The =: form depends on the kind of module: ":: T =: A" is refused at the =: in an
// implementation module, while the definition modules get past that sign to their own messages.
const MessageCase kTypeDefinitions[] = {
    {"module M\n:: t = A\n", "Parse error [M.ovi,2;4,Type name]: upper case ident expected instead of t\n"},
    {"module M\n:: !T = A\n",
     "Parse error [M.ovi,2;7,type definition]: No annotation, !, in the lhs of type T expected\n"},
    {"module M\n:: u:T = A\n",
     "Parse error [M.ovi,2;8,type definition]: No attribute, u[0]:, in the lhs of type T expected\n"},
    {"module M\n:: R = { x :: Int )\n", "Parse error [M.ovi,2;19,record type def]: } expected instead of )\n"},
    {"module M\n:: T =: A\n", "Parse error [M.ovi,2;6,type RHS]: type definition expected instead of =:\n"},
    {"module M\n:: T )\n", "Parse error [M.ovi,2;6,type RHS]: type definition expected instead of )\n"},
    {"definition module M\n:: !T =: Int\n",
     "Parse error [M.ovd,2;10,Type synonym]: No lhs strictness annotation for the type synonym T"
     " expected\n", Definition},
    {"definition module M\n:: u:T =: Int\n",
     "Parse error [M.ovd,2;11,abstract type]: type attribute u[0]: for abstract type T is not expected\n", Definition},
    {"definition module M\n:: u:T\n",
     "Parse error [M.ovd,2;6,abstract type]: type attribute u[0]: for abstract type T is not expected\n", Definition},
    {"module M\n:: T = E. ) : A\n",
     "Parse error [M.ovi,2;11,wantList of existential quantified variable(s)]: existential quantified variable(s)"
     " expected instead of )\n"},
    {"module M\n:: T = E.a ) A\n",
     "Parse error [M.ovi,2;12,Existential Quantified Variables]: : (ColonToken) expected instead of )\n"},
    {"module M\n:: R = { X :: Int }\n",
     "Parse error [M.ovi,2;10,record field]: lower case ident expected instead of X\n"},
    {"module M\n:: R = { x ) Int }\n", "Parse error [M.ovi,2;12,record field]: :: expected instead of )\n"},
    {"module M\n:: T = a\n",
     "Parse error [M.ovi,2;8,Algebraic type: constructor definitions]: constructor name expected instead of a\n"},
    {"module M\n:: T = (c) infixl 6\n",
     "Parse error [M.ovi,2;9,infix constructor]: upper case ident expected instead of c\n"},
    {"module M\n:: T = (:+ ] infixl 6\n",
     "Parse error [M.ovi,2;12,type: constructor and prio]: ) expected instead of ]\n"},
    {"module M\n:: T = . )\n",
     "Parse error [M.ovi,2;8,Algebraic type: constructor list]: constructor name expected instead of .\n"},
    {"module M\n:: T = )\n",
     "Parse error [M.ovi,2;8,Algebraic type: constructor list]: constructor name expected instead of )\n"},
    {"module M\n:: T = A\n  )\n",
     "Parse error [M.ovi,3;3,type definition (6)]: end of definition expected instead of )\n"},
    {"module M\n:: T u: = A\n",
     "Parse error [M.ovi,2;9,Attributed type var]: type variabele after annotation or attribute"
     " expected instead of =\n"},
};

const MessageCase kClassesAndInstances[] = {
    {"module M\ninstance C )\n",
     "Parse error [M.ovi,2;12,wantList of instance types]: instance types expected instead of )\n"},
    {"module M\nclass C a where {\n}\n",
     "Parse error [M.ovi,2;17,class definition]: No { in layout mode expected\n"
     "Parse error [M.ovi,3;1,want definitions]: End of file expected instead of }\n"},
    {"module M\nclass C a {\n    m :: a\n}\n",
     "Parse error [M.ovi,2;11,class definition]: in layout mode the keyword where is expected instead of {\n"
     "Parse error [M.ovi,4;1,Definition]: Unexpected token in input: definition expected instead of }\n"},
    {"module M\nclass (+ ] a :: a\n", "Parse error [M.ovi,2;10,class definition]: ) expected instead of ]\n"},
    {"module M\nclass ) a\n", "Parse error [M.ovi,2;7,Class Definition]: <identifier> expected instead of )\n"},
    {"module M\nclass C ) a\n",
     "Parse error [M.ovi,2;9,wantList of class variable(s)]: class variable(s) expected instead of )\n"},
    {"module M\nclass (+) a )\n",
     "Parse error [M.ovi,2;13,Class Definition]: <class definition> expected instead of )\n"},
    {"module M\nclass C a | D a )\n",
     "Parse error [M.ovi,2;17,Class Definition]: <class definition>: contexts expected instead of )\n"},
    {"module M\nclass C a :: a )\n",
     "Parse error [M.ovi,2;16,overloaded function]: end of definition expected instead of )\n"},
    {"module M\nclass C a )\n", "Parse error [M.ovi,2;11,class definition]: end of definition expected instead of )\n"},
    {"module M\nclass C . )\n", "Parse error [M.ovi,2;11,Type Variable]: type variable expected instead of )\n"},
    {"module M\ninstance C Int )\n", "Parse error [M.ovi,2;16,instance declaration]: where expected instead of )\n"},
    {"module M\ninstance C Int; {\n}\n",
     "Parse error [M.ovi,2;17,instance declaration]: where expected instead of {\n"
     "Parse error [M.ovi,3;1,Definition]: Unexpected token in input: definition expected instead of }\n"},
    {"module M;\ninstance C Int ) ;\n",
     "Parse error [M.ovi,2;16,instance declaration]: where or { expected instead of )\n"},
    {"module M;\ninstance C Int where ) ;\n",
     "Parse error [M.ovi,2;22,instance declaration]: begin group without layout, {, expected instead of )\n"},
    {"definition module M\ninstance C Int )\n",
     "Parse error [M.ovd,2;16,instance declaration]: end of definition expected instead of )\n", Definition},
    {"module M;\nclass C a where { m :: a; )\n",
     "Parse error [M.ovi,2;27,class]: end of group without layout, }, expected instead of )\n"},
    {"module M\nclass C a where\n    m :: a\n    )\n",
     "Parse error [M.ovi,4;5,class]: end of group with layout expected instead of )\n"
     "Parse error [M.ovi,6;0,want definitions]: End of file expected instead of offside token (end group)\n"},
    {"module M;\ninstance C Int where { m = 1; )\n",
     "Parse error [M.ovi,2;31,instance]: end of group without layout, }, expected instead of )\n"},
    {"module M\ninstance C Int where\n    m = 1\n    )\n",
     "Parse error [M.ovi,4;5,instance]: end of group with layout expected instead of )\n"
     "Parse error [M.ovi,6;0,want definitions]: End of file expected instead of offside token (end group)\n"},
};

// The message shows how far a bracketed type was decided when it broke off. "(Int ]" may still
// become a tuple, so ) or , is expected at column 11; "(Int, Int ]" has its comma and can end just
// with ), at column 16. The sign after a { picks the context in the same way: # gives the unboxed
// array, ! the strict one and no sign the lazy one. In the record field "A.a: ) }" the ) is in
// column 20, but the frame says 2;18, the colon before it.
const MessageCase kTypeExpressions[] = {
    {"module M\nf :: [! ! )\n", "Parse error [M.ovi,2;11,List type]: ] expected instead of )\n"},
    {"module M\nf :: [Int )\n", "Parse error [M.ovi,2;11,List type]: ] expected instead of )\n"},
    {"module M\nf :: (, ]\n", "Parse error [M.ovi,2;9,tuple type]: ) expected instead of ]\n"},
    {"module M\nf :: (-> ]\n", "Parse error [M.ovi,2;10,arrow type]: ) expected instead of ]\n"},
    {"module M\nf :: (Int, Int ]\n", "Parse error [M.ovi,2;16,tuple type]: ) expected instead of ]\n"},
    {"module M\nf :: (Int ]\n", "Parse error [M.ovi,2;11,Simple type]: ')' or ',' expected instead of ]\n"},
    {"module M\nf :: {#Int )\n", "Parse error [M.ovi,2;12,unboxed array type]: } expected instead of )\n"},
    {"module M\nf :: {!Int )\n", "Parse error [M.ovi,2;12,strict array type]: } expected instead of )\n"},
    {"module M\nf :: {Int )\n", "Parse error [M.ovi,2;11,lazy array type]: } expected instead of )\n"},
    {"module M\n:: R = { x :: A.a: ) }\n", "Parse error [M.ovi,2;18,annotated type]: type expected instead of )\n"},
    {"module M\nf :: [)\n", "Parse error [M.ovi,2;7,atype]: attributed and annotated type expected instead of )\n"},
    {"module M\nf :: Int -> )\n",
     "Parse error [M.ovi,2;13,atype]: attributed and annotated type expected instead of )\n"},
    {"module M\n:: R = { x :: ) }\n",
     "Parse error [M.ovi,2;15,atype]: attributed and annotated type expected instead of )\n"},
    {"module M\nf :: (! ) -> Int\n",
     "Parse error [M.ovi,2;9,atype]: attributed and annotated type expected instead of )\n"},
    {"module M\nf :: (Int Int) -> Int\n", "Parse error [M.ovi,2;11,Type]: ordinary type variable expected\n"},
    {"module M\nf :: Int -> Int | C (*Int)\n",
     "Parse error [M.ovi,2;26,simple type]: type instead of type attribute * expected\n"},
};

// A type may get one attribute, and brackets do not start afresh: in "*(*Int)" the inner * clashes
// with the outer one. This is found when the bracket has been read, so the position is the ) in
// column 12 and not the second * in column 8. The message prints both attributes, outer first, as
// "u[0]: and v[0]:" shows for "u:(v:Int)". A kind inside {| |} must begin with * or (, so the x in
// column 22 is refused.
const MessageCase kAttributesAndKinds[] = {
    {"module M\nf :: A. ) : a\n",
     "Parse error [M.ovi,2;9,wantList of universal quantified variable(s)]: universal quantified variable(s)"
     " expected instead of )\n"},
    {"module M\nf :: A.a ) a\n",
     "Parse error [M.ovi,2;10,Universal Quantified Variables]: : (ColonToken) expected instead of )\n"},
    {"module M\nf :: *(*Int) -> Int\n",
     "Parse error [M.ovi,2;12,simple type]: More type attributes, * and *, than expected\n"},
    {"module M\nf :: u:(v:Int) -> Int\n",
     "Parse error [M.ovi,2;14,simple type]: More type attributes, u[0]: and v[0]:, than expected\n"},
    {"module M\n:: T . = A\n",
     "Parse error [M.ovi,2;8,Attributed type var]: type variabele after annotation or attribute"
     " expected instead of =\n"},
    {"module M\nf :: Int -> Int | C{| -1|} a\n", "Parse error [M.ovi,2;23,invalid kind]: positive integer expected\n"},
    {"module M\nf :: Int -> Int | C{|x|} a\n", "Parse error [M.ovi,2;22,invalid kind]: * or ( expected instead of x\n"},
    {"module M\nf :: Int -> Int | C{|(*|} a\n", "Parse error [M.ovi,2;27,invalid kind]: ) expected instead of a\n"},
};

// After the comma that follows a class context, a [ opens the inequalities between attribute
// variables; the bare u in column 24 is refused for lacking it. In "[u v]" the error is at the ]
// in column 28 and not at the v in 27, so more than one variable may come before the <=. A class
// with a kind takes one argument: in "C{|*|} a b" the a is accepted and the b in column 28 is
// reported.
const MessageCase kContextsAndCoercions[] = {
    {"module M\nf :: Int -> Int | ) a\n",
     "Parse error [M.ovi,2;19,wantList of classes]: classes expected instead of )\n"},
    {"module M\nf :: Int -> Int | C )\n",
     "Parse error [M.ovi,2;21,wantList of type arguments]: type arguments expected instead of )\n"},
    {"module M\nf :: Int -> Int | C{|*|} a b\n",
     "Parse error [M.ovi,2;28,type context]: generic class can have only one class argument\n"},
    {"module M\nf :: Int -> Int | C a, [u v]\n",
     "Parse error [M.ovi,2;28,Function type: optional coercions]: <attribute variable> expected instead of ]\n"},
    {"module M\nf :: Int -> Int | C a, [u <= V]\n",
     "Parse error [M.ovi,2;30,attribute inequality]: lower case ident expected instead of V\n"},
    {"module M\nf :: Int -> Int | C a, [u <= v )\n", "Parse error [M.ovi,2;32,coercions]: ] expected instead of )\n"},
    {"module M\nf :: Int -> Int | C a, u\n",
     "Parse error [M.ovi,2;24,Function type: coersions]: [ expected instead of u\n"},
};

// These frames have no context, just a position. In the first two cases the position is the token
// after the ignored mark: in "f :: !Int" the ! is in column 6 and the frame says 2;7. In the last
// case it is the ! itself, in column 17, and parsing goes on to write a real error for the ) in
// column 18, so that run must not be ok although the first two must.
const MessageCase kWarnings[] = {
    {"module M\nf :: !Int\n", "Parse warning [M.ovi,2;7]: ! ignored\n"},
    {"module M\nf :: (!Int) -> Int\n", "Parse warning [M.ovi,2;8]: ! ignored\n"},
    {"module M\nf :: Int Int -> !)\n",
     "Parse warning [M.ovi,2;17]: ! ignored\n"
     "Parse error [M.ovi,2;18,atype]: attributed and annotated type expected instead of )\n"},
};

// Constructs nested deeper than the parser follows: one message at the
// bracket where the limit is passed, and the next definition is read.
const std::string kTooDeep = "module M\nf = " + std::string(401, '(') + "\ng = 1\n";

// The first bracket is in column 5, so column 403 is the 399th of the 401, and the last two lie
// behind the reported place. The whole error text is compared, so the brackets that are never
// closed must add no messages of their own.
TEST(ParserMessages, NestingTooDeep) {
  const ParseRun r = parseText(kTooDeep);
  EXPECT_EQ(r.errors, "Parse error [M.ovi,2;403,nesting]: constructs nested too deeply\n");
  // ASSERT, because the next line indexes the vector and must not run on a shorter one. The
  // definition of f is counted although it failed, so g is the second; the 3 in its dump agrees
  // with its place on the third line of the text.
  ASSERT_EQ(r.defs.size(), 2u);
  EXPECT_EQ(r.defs[1], "g = 1 [FK_Function @3:g]");
}

// There is one test for each table, so a failure names the grammar area. The tables have to be
// checked here against the parser itself, because the catalogue test further down reads their
// expected strings without parsing the modules again.
TEST(ParserMessages, Definitions) { expectMessages(kDefinitions); }
TEST(ParserMessages, RightHandSides) { expectMessages(kRightHandSides); }
TEST(ParserMessages, Expressions) { expectMessages(kExpressions); }
TEST(ParserMessages, Comprehensions) { expectMessages(kComprehensions); }
TEST(ParserMessages, Updates) { expectMessages(kUpdates); }
TEST(ParserMessages, CodeBlocks) { expectMessages(kCodeBlocks); }
TEST(ParserMessages, Lists) { expectMessages(kLists); }
TEST(ParserMessages, RecordsAndArrays) { expectMessages(kRecordsAndArrays); }
TEST(ParserMessages, Specials) { expectMessages(kSpecials); }
TEST(ParserMessages, SymbolTypes) { expectMessages(kSymbolTypes); }
TEST(ParserMessages, Generics) { expectMessages(kGenerics); }
TEST(ParserMessages, Imports) { expectMessages(kImports); }
TEST(ParserMessages, TypeDefinitions) { expectMessages(kTypeDefinitions); }
TEST(ParserMessages, ClassesAndInstances) { expectMessages(kClassesAndInstances); }
TEST(ParserMessages, TypeExpressions) { expectMessages(kTypeExpressions); }
TEST(ParserMessages, AttributesAndKinds) { expectMessages(kAttributesAndKinds); }
TEST(ParserMessages, ContextsAndCoercions) { expectMessages(kContextsAndCoercions); }
TEST(ParserMessages, Warnings) { expectMessages(kWarnings); }

// The tables whose messages count as shown in the catalogue test. A new table needs a test above
// and an entry here: with the test alone its messages are compared with the parser but are not
// looked up in the catalogue, and a message that no other table has would be reported as shown by
// no case. The spans point into the tables, which have static storage, so nothing is copied.
const std::span<const MessageCase> kAllTables[] = {
    kDefinitions, kRightHandSides, kExpressions,   kComprehensions,   kUpdates,           kCodeBlocks,
    kLists,       kRecordsAndArrays, kSpecials,    kSymbolTypes,      kGenerics,          kImports,
    kTypeDefinitions, kClassesAndInstances, kTypeExpressions, kAttributesAndKinds, kContextsAndCoercions,
    kWarnings,
};

// Goes both ways between the cases and kParserMessages. First every expected line is read as a
// frame and looked up, which fails if the catalogue lacks the message; the entries found are
// gathered in a set. Then the catalogue is walked, and an entry must be in the set exactly when it
// is marked as reached. Many cases may lead to one entry, as all those for a missing definition
// do, and the set keeps it once.
TEST(ParserMessages, TheCatalogueHoldsEveryMessageShownAndEveryReachableOneIsShown) {
  std::set<const ParserMessage*> shown;
  // An ASSERT in a lambda returns from the lambda and not from the test. A line that cannot be
  // read or found therefore drops the remaining lines of its own error text, and the loops below
  // go on with the next case. The entries dropped in this way can then also be reported as not
  // shown, so the first failure is the one to look at.
  auto show = [&shown](std::string_view errors, const std::string& file) {
    for (std::string_view line : error_file_lines(errors)) {
      const std::optional<MessageFrame> frame = read_message_frame(line, file);
      ASSERT_TRUE(frame.has_value()) << line;
      const ParserMessage* m = find_parser_message(*frame);
      ASSERT_NE(m, nullptr) << line;
      // Entries are kept by address, so find_parser_message has to return a pointer into
      // kParserMessages itself, and the walk below must take its elements by reference: a copy
      // would have another address and would not be found in the set.
      shown.insert(m);
    }
  };
  // The file name has to match the kind of the case, since a frame with M.ovd is refused when
  // M.ovi is asked for. WithoutGenerics cases are implementation modules and so fall under M.ovi.
  for (std::span<const MessageCase> table : kAllTables)
    for (const MessageCase& c : table) show(c.errors, c.as == Definition ? "M.ovd" : "M.ovi");
  // This message is in no table because its module is built at run time, so the text comes from a
  // real parse. The temporary ParseRun lives until the call has ended, which is long enough: the
  // set keeps pointers to catalogue entries and no views of the text.
  show(parseText(kTooDeep).errors, "M.ovi");
  for (const ParserMessage& m : kParserMessages) {
    // An entry not marked as reached must stay unshown. When a new case does reach such a message,
    // its mark in the catalogue has to change too, or this branch fails.
    if (m.reached)
      EXPECT_TRUE(shown.count(&m)) << "no case shows " << m.context << ": " << m.text;
    else
      EXPECT_FALSE(shown.count(&m)) << "a case shows " << m.context << ": " << m.text;
  }
}

// The reader of the frames tells the parts of a line apart, and refuses what
// the parser does not write.
TEST(ParserMessages, FramesAreReadPartByPart) {
  const auto f = read_message_frame("Parse error [M.ovi,12;5,Type Variable]: type variable expected instead of (",
                                    "M.ovi");
  ASSERT_TRUE(f.has_value());
  EXPECT_FALSE(f->warning);
  EXPECT_EQ(f->line, 12);
  EXPECT_EQ(f->column, 5);
  EXPECT_EQ(f->context, "Type Variable");
  EXPECT_EQ(f->body, "type variable expected instead of (");
  // The body still ends in "expected instead of (", while the catalogue entry holds just "type
  // variable". The lookup must therefore account for the fixed words and the token that the parser
  // adds.
  const ParserMessage* m = find_parser_message(*f);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, "type variable");
  // The short frame, with nothing after the column, is valid and gives an empty context, and the
  // lookup must find its message under that empty context.
  const auto w = read_message_frame("Parse warning [M.ovi,2;7]: ! ignored", "M.ovi");
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(w->warning);
  EXPECT_EQ(w->context, "");
  EXPECT_NE(find_parser_message(*w), nullptr);
  // Each line breaks one part of the frame: a comma with an empty context after it, the other file
  // extension, a missing column, no colon after the bracket, and a line that starts with "Error"
  // instead of "Parse error". An empty context is thus written by leaving out the comma, not by
  // leaving nothing after it.
  for (const char* wrong : {"Parse error [M.ovi,2;7,]: ! ignored", "Parse error [M.ovd,2;7]: x", "Parse error [M.ovi,2]: x",
                            "Parse error [M.ovi,2;7,Type Variable] type variable expected", "Error [M.ovi,2;7]: x"})
    EXPECT_FALSE(read_message_frame(wrong, "M.ovi").has_value()) << wrong;
  // A frame of a known context with a text of another message, or the
  // "instead of" part missing, is no message of the parser.
  for (const char* unknown : {"Parse error [M.ovi,2;7,Type Variable]: type expected instead of (",
                              "Parse error [M.ovi,2;7,Type Variable]: type variable expected",
                              "Parse error [M.ovi,2;7,Type Variable]: type variable expected instead of ",
                              "Parse warning [M.ovi,2;7,Type Variable]: type variable expected instead of ("}) {
    // These four have a correct frame, so reading succeeds and the lookup has to refuse them. The
    // third has "instead of" with no token after it, and the fourth is the known text written as a
    // warning, so the lookup must also tell warnings from errors.
    const auto u = read_message_frame(unknown, "M.ovi");
    ASSERT_TRUE(u.has_value()) << unknown;
    EXPECT_EQ(find_parser_message(*u), nullptr) << unknown;
  }
  // Each {} stands for some text, here S and R, and the words around it must match up to the end.
  EXPECT_TRUE(matches_pattern("record type in update: {} where {} was", "record type in update: S where R was"));
  // Without the final " was" the pattern must fail, so a match of the beginning alone is not
  // enough.
  EXPECT_FALSE(matches_pattern("record type in update: {} where {} was", "record type in update: S where R"));
  // Messages about the module header start with "Error" and have a line but no column, a form that
  // the frame reader refuses; they are recognised by this separate function.
  EXPECT_TRUE(is_module_message("Error [M.ovi,1]: incorrect module header", "M.ovi"));
  EXPECT_TRUE(is_module_message("Error [M.ovi,1]: module name \"N\" does not match file name: \"M.ovi\"", "M.ovi"));
  // The file named at the end of the text must be the one asked for, so N.ovi fails here although
  // the frame says M.ovi.
  EXPECT_FALSE(is_module_message("Error [M.ovi,1]: module name \"N\" does not match file name: \"N.ovi\"", "M.ovi"));
  // The newline at the end closes the last line and does not begin an empty one, which would fail
  // to read as a frame in the catalogue test.
  EXPECT_EQ(error_file_lines("a\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  // A last line without a newline is still returned, so text that is cut off there is not lost.
  EXPECT_EQ(error_file_lines("a\nb"), (std::vector<std::string_view>{"a", "b"}));
}

}  // namespace
}  // namespace ovc::test
