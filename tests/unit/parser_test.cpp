// The parser of the native syntax, over module text held in memory: the
// parsed structure of every kind of definition, expression, pattern and
// type, the exact parse-error lines, and recovery after errors.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parse_dump.h"
#include "parse_helpers.h"
#include "scan_helpers.h"

namespace ovc::test {
namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

// A module's text parsed from memory, with the table, arena and error file
// its result points into.
struct ParsedText {
  explicit ParsedText(const std::string& text, bool implementation = true)
      : result(parse_opened_module(OpenedScanner{scanner_from_text(implementation ? "M.ovi" : "M.ovd", text), "time"},
                                   putIdentInHashTable("M", IC_Module{}, table).boxed_ident, implementation, table,
                                   true, errors, arena, predefined)) {}
  const PredefinedIdents predefined;
  HashTable table = newHashTable(SymbolHeap());
  Arena arena;
  File errors = File::memory();
  ParseModuleResult result;
};

struct ValidCase {
  const char* text;      // the module body after "implementation module M\n"
  const char* expected;  // dumpDef of each definition, one per line
};

TEST(Parser, ValidDefinitionsParseToTheirStructure) {
  const ValidCase cases[] = {
      {"f x = x + 1\n", "f x = (x + 1) [FK_Function @2:f]\n"},
      {"(+) a b = a\n", "(+) a b = a [FK_Function @2:+]\n"},
      {"x =: 3\n", "x = 3 [FK_Caf @2:x]\n"},
      {"m x :== x\n", "m x = x [FK_Macro @2:m]\n"},
      {"f x\n  | x > 0 = 1\n  | otherwise = 0\n", "f x | (x > 0) { = 1 } otherwise = 0 [FK_Function @2:f]\n"},
      {"f x = y\nwhere\n    y = 1\n", "f x = y where {node y = 1 [@4:y]} [FK_Function @2:f]\n"},
      {"f x = y with y = 1\n", "f x = y where {node y = 1 [@2:y]} [FK_Function @2:f]\n"},
      {"f = \\x -> x\n", "f = (\\\\;2;5 x -> x) [FK_Function @2:f]\n"},
      {"f = if c a b\n", "f = (if _if;2;5 c a b) [FK_Function @2:f]\n"},
      {"f = let x = 1 in x\n", "f = (let where {node x = 1 [@2:x]} in x) [FK_Function @2:f]\n"},
      {"f x = case x of\n    1 -> a\n    _ -> b\n", "f x = (case _c;2;7 x of [1 = a] [_ = b]) [FK_Function @2:f]\n"},
      {"f = [1, 2]\n", "f = (_Cons 1 (_Cons 2 _Nil)) [FK_Function @2:f]\n"},
      {"f [x:xs] = x\n", "f (_Cons x xs) = x [FK_Function @2:f]\n"},
      {"f = [1 .. 9]\n", "f = (from_to 140 1 9) [FK_Function @2:f]\n"},
      {"f = [x \\\\ x <- l | p x]\n", "f = (list_compr 43 50 x (q x <- l | (p x))) [FK_Function @2:f]\n"},
      {"f = {a = 1, b = 2}\n", "f = {a=1, b=2} [FK_Function @2:f]\n"},
      {"f = {R | a = 1}\n", "f = {R | a=1} [FK_Function @2:f]\n"},
      {"f r = {r & a = 1}\n", "f r = {r & a=1} [FK_Function @2:f]\n"},
      {"f = {1, 2}\n", "f = (array 1 2) [FK_Function @2:f]\n"},
      {"f = r.x.[i]\n", "f = (. r.x[i]) [FK_Function @2:f]\n"},
      {"f = (a, b)\n", "f = (tuple a b) [FK_Function @2:f]\n"},
      {"f = (+)\n", "f = (+) [FK_Function @2:f]\n"},
      {"f = dynamic x :: Int\n", "f = (dynamic x :: Int) [FK_Function @2:f]\n"},
      {"f = 0\n", "f = 0 [FK_Function @2:f]\n"},
      {"f = 'a'\n", "f = 'a' [FK_Function @2:f]\n"},
      {"f = ['ab']\n", "f = (_Cons 'a' (_Cons 'b' _Nil)) [FK_Function @2:f]\n"},
      {"f x=:(C a) = x\n", "f x=:(C a) = x [FK_Function @2:f]\n"},
      {"f :: Int Int -> Int\n", "f NoPrio :: Int Int -> Int\n"},
      {"(+) infixl 6 :: !Int Int -> Int\n", "+ infixl 6 :: Int Int -> Int ! 1\n"},
      {":: T a = A a | B\n", ":: T a = A a | B\n"},
      {":: R = { x :: !Int, y :: Real }\n", ":: R = _R {x :: !Int, y :: Real}\n"},
      {":: S a :== [a]\n", ":: S a :== (_List a)\n"},
      {"class C a where\n    m :: a -> a\n", "class C/1 a cons_vars 0 [m NoPrio :: a -> a]\n"},
      {"class D a :: a -> Int\n", "class D/1 a cons_vars 0 [D NoPrio :: a -> Int]\n"},
      {"instance C Int where\n    m x = x\n", "(instance C Int [m x = x [FK_Function @3:m]])\n"},
      {"import A, B\n", "import A B\n"},
      {"from A import f, :: T(..), class C\n", "import A(f, :: T(), class C)\n"},
      {"import code from \"a.o\", library \"b\"\n", "import code \"a.o\" library \"b\"\n"},
      {"f :: (a b) -> [!Int!] | Eq a\n", "f NoPrio :: (a b) -> (_!List! Int) | Eq/1 a\n"},
      {"generic g a :: a -> a\n", "generic g a :: a -> a\n"},
      {"g {|Int|} x = x\n", "gencase g{|Int/Int|} geninfo x = x\n"},
      {"derive g T\n", "derive g{|T/T|}\n"},
  };
  for (const ValidCase& c : cases) {
    ParseRun r = parseText(std::string("implementation module M\n") + c.text);
    EXPECT_EQ(r.errors, "") << c.text;
    EXPECT_TRUE(r.ok) << c.text;
    EXPECT_EQ(joined(r.defs), c.expected) << c.text;
  }
}

// The names made for guards, lambdas and ifs carry the line (and column) of
// their construct, numbers of any width.
TEST(Parser, GeneratedNamesCarryLinesAndColumnsOfAnyWidth) {
  const std::string text = "implementation module M\n" + std::string(9, '\n') +
                           "f x\n"
                           "            | x > 0 = \\y -> y\n"
                           "            | x < 0 = if x 1 2\n";
  ParsedText parsed(text);
  const ParseModuleResult& r = parsed.result;
  ASSERT_TRUE(r.ok) << parsed.errors.contents();
  ASSERT_EQ(r.module.mod_defs.size(), 1u);
  EXPECT_EQ(dumpDef(r.module.mod_defs[0]),
            "f x | (x > 0) { = (\\\\;12;23 y -> y) } | (x < 0) { = (if _if;13;23 x 1 2) } [FK_Function @11:f]");
  const PD_FunctionFields& f = *std::get<PD_Function>(*r.module.mod_defs[0]);
  const GuardedAltsFields& alts = *f.body->pb_rhs.rhs_alts.guarded();
  ASSERT_EQ(alts.alts.size(), 2u);
  EXPECT_EQ(alts.alts[0].ge_ident.id_name.view(), "_g;12;");
  EXPECT_EQ(alts.alts[1].ge_ident.id_name.view(), "_g;13;");
}

// The small integers and the booleans are one node per module each, however
// often they are written; larger integers get a node per use.
TEST(Parser, SmallDenotationsShareTheirNode) {
  const std::string text = "implementation module M\n\nf = g 0 0 255 255 256 256 -1 -1 True True False\n";
  ParsedText parsed(text);
  const ParseModuleResult& r = parsed.result;
  ASSERT_TRUE(r.ok) << parsed.errors.contents();
  ASSERT_EQ(r.module.mod_defs.size(), 1u);
  EXPECT_EQ(dumpDef(r.module.mod_defs[0]), "f = (g 0 0 255 255 256 256 -1 -1 True True False) [FK_Function @3:f]");
  const PD_FunctionFields& f = *std::get<PD_Function>(*r.module.mod_defs[0]);
  const auto& list = std::get<PE_List>(*f.body->pb_rhs.rhs_alts.unguarded()->ewd_expr).exprs;
  ASSERT_EQ(list.size(), 12u);
  struct Pair {
    size_t first;
    bool shared;
  };
  for (const Pair& p : {Pair{1, true}, Pair{3, true}, Pair{5, false}, Pair{7, false}, Pair{9, true}})
    EXPECT_EQ(list[p.first] == list[p.first + 1], p.shared) << "denotation at " << p.first;
  EXPECT_NE(list[9], list[11]);
  EXPECT_NE(list[1], list[3]);
}

// A digit written again is answered with the node made when it was first
// met, in any place a simple expression stands: each keeps its own value,
// and the same digit is the same node wherever it is written.
TEST(Parser, DigitsWrittenAgainKeepTheirValueAndNode) {
  const std::string text =
      "implementation module M\n\n"
      "f = g 7 3 7 0 9 0 3 9 [5, 5, 2, 7] (1, 1) (8 + 8) 10 1\n"
      "h 4 = case 6 of\n    4 -> 4\n    6 -> 2\n";
  ParsedText parsed(text);
  const ParseModuleResult& r = parsed.result;
  ASSERT_TRUE(r.ok) << parsed.errors.contents();
  ASSERT_EQ(r.module.mod_defs.size(), 2u);
  EXPECT_EQ(dumpDef(r.module.mod_defs[0]),
            "f = (g 7 3 7 0 9 0 3 9 (_Cons 5 (_Cons 5 (_Cons 2 (_Cons 7 _Nil)))) (tuple 1 1) (8 + 8) 10 1) "
            "[FK_Function @3:f]");
  EXPECT_EQ(dumpDef(r.module.mod_defs[1]), "h 4 = (case _c;4;7 6 of [4 = 4] [6 = 2]) [FK_Function @4:h]");
  const PD_FunctionFields& f = *std::get<PD_Function>(*r.module.mod_defs[0]);
  const auto& list = std::get<PE_List>(*f.body->pb_rhs.rhs_alts.unguarded()->ewd_expr).exprs;
  ASSERT_EQ(list.size(), 14u);
  EXPECT_EQ(list[1], list[3]);
  EXPECT_EQ(list[2], list[7]);
  EXPECT_EQ(list[4], list[6]);
  EXPECT_EQ(list[5], list[8]);
  EXPECT_NE(list[1], list[2]);
  EXPECT_NE(list[12], list[13]);
  const auto& tuple = std::get<PE_Tuple>(*list[10]).elems;
  ASSERT_EQ(tuple.size(), 2u);
  EXPECT_EQ(tuple[0], tuple[1]);
  EXPECT_EQ(tuple[0], list[13]);
}

// The name a left-hand side begins with is the hash table's identifier for
// it, however like the name of the definition before it is: names of equal
// length that differ at either end or inside, names of eight bytes, of
// sixteen and longer, short names and local ones between long ones.
TEST(Parser, EveryLeftHandSideNameIsTheTablesIdentifier) {
  const std::vector<std::string> names = {
      "abcdefgh",          "abcdefgh",           "bbcdefgh",          "abcdefgi",
      "abcdefg",           "abcdefgh",           "abcdefghijklmnop",  "abcdefghijklmnop",
      "xbcdefghijklmnop",  "abcdefghijklmnoz",   "abcdefghijklmnopq", "abcdefghijklmnopq",
      "abcdefghXjklmnopq", "abcdefghijklmnopqrstuvwxyz",              "abcdefghijklmnopqrstuvwxyZ",
      "go",                "abcdefghijklmnopqrstuvwxyZ",              "abcdefghijkl"};
  std::string text = "implementation module M\n\n";
  for (const std::string& name : names) text += name + " = 1\n";
  // A where block between the alternatives of one name, whose local
  // function has a long name of its own.
  text += "abcdefghijkl = localname1 2\nwhere\n    localname1 x = x\nabcdefghijkl = 3\n";
  ParsedText parsed(text);
  const ParseModuleResult& r = parsed.result;
  ASSERT_TRUE(r.ok) << parsed.errors.contents();
  ASSERT_EQ(r.module.mod_defs.size(), names.size() + 2);
  for (size_t i = 0; i < r.module.mod_defs.size(); ++i) {
    const std::string& name = i < names.size() ? names[i] : names.back();
    const PD_FunctionFields& f = *std::get<PD_Function>(*r.module.mod_defs[i]);
    EXPECT_EQ(f.name.id_name.view(), name) << i;
    EXPECT_TRUE(f.name.id_info.sameCell(putIdentInHashTable(name, IC_Expression{}, parsed.table).boxed_ident.id_info)) << i;
  }
  const PD_FunctionFields& with_block = *std::get<PD_Function>(*r.module.mod_defs[names.size()]);
  const auto* block = with_block.body->pb_rhs.rhs_locals.parsed();
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->defs.size(), 1u);
  const PD_FunctionFields& local = *std::get<PD_Function>(*block->defs[0]);
  EXPECT_TRUE(local.name.id_info.sameCell(putIdentInHashTable("localname1", IC_Expression{}, parsed.table).boxed_ident.id_info));
}

// An instance's identifier is the table's entry for its class name in the
// name space of its own types, and the instance keeps those types, in every
// form of instance declaration.
TEST(Parser, EveryInstanceIsTheTablesIdentifierOfItsTypes) {
  ParsedText parsed(
      "definition module M\n"
      "class C a\n"
      "instance C Int, Real, (T a)\n"
      "instance C Bool\n"
      "instance C [a] | C a\n",
      false);
  const ParseModuleResult& r = parsed.result;
  ASSERT_TRUE(r.ok) << parsed.errors.contents();
  std::vector<const ParsedInstanceAndMembers*> instances;
  for (const ParsedDefinition* d : r.module.mod_defs) {
    if (const auto* one = std::get_if<PD_Instance>(d)) instances.push_back(&(*one)->instance);
    if (const auto* many = std::get_if<PD_Instances>(d))
      for (const ParsedInstanceAndMembers& i : (*many)->instances) instances.push_back(&i);
  }
  const char* const types[] = {"Int", "Real", "(T a)", "Bool", "(_List a)"};
  ASSERT_EQ(instances.size(), std::size(types));
  for (size_t i = 0; i < instances.size(); ++i) {
    const ParsedInstanceAndMembers& in = *instances[i];
    ASSERT_EQ(in.pi_types.size(), 1u) << i;
    EXPECT_EQ(dumpType(in.pi_types[0]), types[i]) << i;
    EXPECT_EQ(in.pi_ident.id_name.view(), "C") << i;
    const Ident entry = putIdentInHashTable("C", IC_Instance{in.pi_types}, parsed.table).boxed_ident;
    EXPECT_TRUE(in.pi_ident.id_info.sameCell(entry.id_info)) << i;
    for (size_t k = 0; k < i; ++k) EXPECT_FALSE(in.pi_ident.id_info.sameCell(instances[k]->pi_ident.id_info)) << i << k;
  }
  EXPECT_EQ(instances[4]->pi_context.size(), 1u);
}

// Every definition the parser makes, with those of the classes, instances
// and local blocks inside it.
void each_definition(const ParsedDefinition* d, const std::function<void(const ParsedDefinition*)>& visit) {
  visit(d);
  auto instance = [&](const ParsedInstanceAndMembers& pi) {
    for (const ParsedDefinition* m : pi.pi_members) each_definition(m, visit);
  };
  if (const auto* f = std::get_if<PD_Function>(d)) {
    if (const LocalParsedDefs* block = (*f)->body->pb_rhs.rhs_locals.parsed())
      for (const ParsedDefinition* local : block->defs) each_definition(local, visit);
  } else if (const auto* c = std::get_if<PD_Class>(d)) {
    for (const ParsedDefinition* m : (*c)->members) each_definition(m, visit);
  } else if (const auto* one = std::get_if<PD_Instance>(d)) {
    instance((*one)->instance);
  } else if (const auto* many = std::get_if<PD_Instances>(d)) {
    for (const ParsedInstanceAndMembers& pi : (*many)->instances) instance(pi);
  }
}

// Collection reads a specification's arity and an alternative's number of
// arguments from the definitions themselves, not from the type and body
// they point to: the two must agree wherever a definition is made, a
// priority declaration without a type, a CAF whose arguments the parser
// drops and a code body among them.
TEST(Parser, DefinitionsKeepTheArityOfTheirTypeAndAlternative) {
  struct ArityCase {
    bool implementation;
    const char* text;  // after the module header
    size_t functions;  // the alternatives among the definitions
    size_t specifications;
  };
  const ArityCase cases[] = {
      {true,
       "f :: Int Int -> Int\nf a b = a\nf a b = b\ng = 1\n(+.) infixl 6 :: !Int Int -> Int\n(+.) a b = a\n"
       "(-.) infixr 5\n(-.) a b = b\nm x y :== x\n",
       6, 2},
      {true, "x a =: 3\nc :: Int -> Int\nc a = code {\n  pop_a 0\n}\n", 2, 1},
      {true,
       "f x = g x\nwhere\n    g :: Int -> Int\n    g y = h y y\n    where\n        h a b = a\n    n = 2\n"
       "k = x\nwith\n    x = 3\n",
       4, 1},
      {true,
       "class C a where\n    m :: a Int -> a\n    d :: a\ninstance C Int where\n    m i j = i\n    d = 0\n",
       2, 2},
      {false, "f :: Int [a] -> Int\ng :: Int\nh :: (Int -> Int) -> Int\n(+.) infixl 6 :: Int Int -> Int\n", 0, 4},
  };
  for (const ArityCase& c : cases) {
    ParsedText parsed(std::string(c.implementation ? "implementation" : "definition") + " module M\n" + c.text,
                      c.implementation);
    const ParseModuleResult& r = parsed.result;
    size_t functions = 0;
    size_t specifications = 0;
    for (const ParsedDefinition* d : r.module.mod_defs) {
      each_definition(d, [&](const ParsedDefinition* def) {
        if (const auto* f = std::get_if<PD_Function>(def)) {
          ++functions;
          EXPECT_EQ((*f)->arg_count, (*f)->body->pb_args.size()) << c.text << (*f)->name.id_name.view();
        } else if (const auto* spec = std::get_if<PD_TypeSpec>(def)) {
          if (!(*spec)->type) {
            EXPECT_EQ((*spec)->arity, 0) << c.text;
            return;
          }
          ++specifications;
          EXPECT_EQ((*spec)->arity, (*spec)->type.arity()) << c.text << (*spec)->name.id_name.view();
          EXPECT_EQ((*spec)->arity, (*spec)->type->st_arity) << c.text << (*spec)->name.id_name.view();
        }
      });
    }
    EXPECT_EQ(functions, c.functions) << c.text;
    EXPECT_EQ(specifications, c.specifications) << c.text;
  }
}

struct ErrorCase {
  const char* text;
  const char* errors;
};

TEST(Parser, SyntaxErrorsAreReportedInTheirFrame) {
  const ErrorCase cases[] = {
      {")\nf = 1\n", "Parse error [M.ovi,2;1,Definition]: Unexpected token in input: definition expected instead of )\n"},
      {"f = )\n", "Parse error [M.ovi,2;3,RHS expression]: <expression> expected instead of )\n"},
      {"f 1 =: 3\n", "Parse error [M.ovi,2;8,CAF]: No arguments for a CAF expected\n"},
      {"f = ()\n", "Parse error [M.ovi,2;5,RHS expression]: <expression> expected instead of )\n"},
      {"f = let! x = 1 in x\n",
       "Parse error [M.ovi,2;5,Expression]: let! (strict let) not supported in this version of Toval, expression expected\n"},
      {"f = 'abc'\n", "Parse error [M.ovi,2;5,Expression]: List brackets, [ and ], around charlist 'abc' expected\n"},
      {"f x\n", "Parse error [M.ovi,2;3,RHS: root expression]: = <ExprWithLocals> expected instead of offside token (end group)\n"},
  };
  for (const ErrorCase& c : cases) {
    ParseRun r = parseText(std::string("implementation module M\n") + c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.errors, c.errors) << c.text;
  }
}

// A declaration that stands only at the global level, met in local
// definitions, a class body or a let, is reported where it stands; a type
// definition's "::" is given back first, so its report stands at the token
// before it.
TEST(Parser, GlobalDeclarationsBelowTheGlobalLevelAreReported) {
  const std::string rest = "Parse error [M.ovi,5;1,want definitions]: End of file expected instead of g\n";
  const std::string at = "Parse error [M.ovi,4;5,definition]: ";
  const struct {
    std::string text;
    std::string errors;
  } cases[] = {
      {"f = x\nwhere\n    import N\ng = 1\n", at + "imports only at the global level expected\n" + rest},
      {"f = x\nwhere\n    from N import g\ng = 1\n", at + "imports only at the global level expected\n" + rest},
      {"f = x\nwhere\n    :: T = C\ng = 1\n",
       "Parse error [M.ovi,3;1,definition]: type definitions only at the global level expected\n" + rest},
      {"f = x\nwhere\n    class C a\ng = 1\n", at + "class definitions are only at the global level expected\n" + rest},
      {"f = x\nwhere\n    generic g a :: a\ng = 1\n",
       at + "generic definitions are only at the global level expected\n" + rest},
      {"f = x\nwhere\n    derive g Int\ng = 1\n",
       at + "derive declarations are only at the global level expected\n" + rest},
      {"f = x\nwhere\n    instance C Int\ng = 1\n",
       at + "instance declarations are only at the global level expected\n" + rest},
      {"class C a where\n    instance D Int\n    f :: a -> a\ng = 1\n",
       "Parse error [M.ovi,3;5,definition]: instance declarations are only at the global level expected\n" + rest},
      {"f = let :: T = C in x\ng = 1\n",
       "Parse error [M.ovi,2;5,definition]: type definitions only at the global level expected\n"},
  };
  for (const auto& c : cases) {
    ParseRun r = parseText("implementation module M\n" + c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.errors, c.errors) << c.text;
  }
}

// The global definitions before an error that ends their list, and those
// read after it, each list with local blocks read while it was open, are
// the module's definitions in their order.
TEST(Parser, DefinitionsReadAfterAnErrorFollowThoseBefore) {
  ParseRun r = parseText(
      "implementation module M\n"
      "f x = y\nwhere\n    y = x\n    h z = z\n"
      "g = 1\n"
      "k = u\nwhere\n    import N\n"
      "a = v\nwhere\n    v = 2\n"
      "b = 3\n"
      "c = w\nwhere\n    class C t\n"
      "d = 4\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.errors,
            "Parse error [M.ovi,9;5,definition]: imports only at the global level expected\n"
            "Parse error [M.ovi,10;1,want definitions]: End of file expected instead of a\n"
            "Parse error [M.ovi,13;1,want definitions]: End of file expected instead of b\n"
            "Parse error [M.ovi,16;5,definition]: class definitions are only at the global level expected\n"
            "Parse error [M.ovi,17;1,want definitions]: End of file expected instead of d\n");
  EXPECT_EQ(joined(r.defs),
            "f x = y where {node y = x [@4:y]; h z = z [FK_Function @5:h]} [FK_Function @2:f]\n"
            "g = 1 [FK_Function @6:g]\n"
            "k = u [FK_Function @7:k]\n"
            "c = w [FK_Function @14:c]\n");
}

TEST(Parser, ModuleHeaders) {
  ParseRun wrong = parseText("definition module M\nf = 1\n");
  EXPECT_EQ(wrong.errors, "Error [M.ovi,1]: incorrect module header\n");
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.defs.empty());
  ParseRun other = parseText("module N\nf = 1\n");
  EXPECT_EQ(other.errors, "Error [M.ovi,1]: module name \"N\" does not match file name: \"M.ovi\"\n");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.name, "N");
  EXPECT_EQ(other.defs.size(), 1u);
  ParseRun empty = parseText("module M\n");
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.defs.empty());
  ParseRun no_layout = parseText("module M;\nf = 1; g = 2;\n");
  EXPECT_EQ(no_layout.errors, "");
  EXPECT_EQ(no_layout.defs.size(), 2u);
}

TEST(Parser, ParsingGoesOnAfterAnError) {
  ParseRun r = parseText("implementation module M\nf = )\ng = 1\nh = (\nk = 2\n");
  EXPECT_EQ(r.errors,
            "Parse error [M.ovi,2;3,RHS expression]: <expression> expected instead of )\n"
            "Parse error [M.ovi,4;5,RHS expression]: <expression> expected instead of offside token (new def)\n");
  ASSERT_EQ(r.defs.size(), 4u);
  EXPECT_EQ(r.defs[1], "g = 1 [FK_Function @3:g]");
  EXPECT_EQ(r.defs[3], "k = 2 [FK_Function @5:k]");
}

TEST(Parser, DeepNestingIsAnErrorNotACrash) {
  std::string text = "implementation module M\nf = " + std::string(100000, '(') + "\ng = 1\n";
  ParseRun r = parseText(text);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.errors.find("nesting"), std::string::npos);
  ASSERT_FALSE(r.defs.empty());
  EXPECT_EQ(r.defs.back(), "g = 1 [FK_Function @3:g]");
}


TEST(Parser, ModuleFilesAreFoundThroughTheSearchFolders) {
  const PredefinedIdents predefined;
  HashTable table = newHashTable(SymbolHeap());
  Arena arena;
  File errors = File::memory();
  Ident m = putIdentInHashTable("M", IC_Module{}, table).boxed_ident;
  SearchPaths none;
  const FileTimeFunction no_time;
  ReaderContext rc{table, none, no_time, true, errors, arena, predefined};
  ParseModuleResult missing = parse_module(m, Position(NoPos{}), true, rc);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.module.mod_kind, MK_None);
  ParseModuleResult imported = parse_module(m, Position(LinePos{arena.name("A.ovi"), 3}), false, rc);
  EXPECT_FALSE(imported.ok);
  EXPECT_EQ(errors.contents(), "Error : M.ovi could not be imported\nError [A.ovi,3]: M.ovd could not be imported\n");

  TempDir dir;
  dir.write("M.ovd", "definition module M\nf :: Int\n");
  SearchPaths paths;
  paths.sp_paths.push_back(dir.path());
  File errors2 = File::memory();
  ReaderContext rc2{table, paths, no_time, true, errors2, arena, predefined};
  ParseModuleResult found = parse_module(m, Position(NoPos{}), false, rc2);
  EXPECT_TRUE(found.ok);
  EXPECT_EQ(errors2.contents(), "");
  EXPECT_EQ(found.module.mod_kind, MK_Module);
  EXPECT_EQ(found.module.mod_defs.size(), 1u);
}

TEST(Parser, ErrorRecoveryWithoutLayout) {
  ParseRun r = parseText("module M;\nf = );\ng = 1;\n");
  EXPECT_EQ(r.errors, "Parse error [M.ovi,2;3,RHS expression]: <expression> expected instead of )\n");
  ASSERT_EQ(r.defs.size(), 2u);
  EXPECT_EQ(r.defs[1], "g = 1 [FK_Function @3:g]");
}

TEST(Parser, ManyErrorsNeverLoop) {
  std::string text = "module M\n";
  for (int i = 0; i < 2000; ++i) text += ") ] } = | :: where of in , ; \\ [ ( {\n";
  ParseRun r = parseText(text);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.errors.find("Parse error"), std::string::npos);
}

}  // namespace
}  // namespace ovc::test

namespace ovc::test {
namespace {

// Denotations of every kind keep their values. A number or a boolean is made
// without a destructor to run; the others keep text that must be freed, which
// the sanitizer build would report as lost if they were made the same way.
TEST(ParseDenotations, EveryKindKeepsItsValue) {
  const ParseRun r = parseText(
      "implementation module M\n"
      "f = (7, -42, 1234567890.1234567890E10, 'c', \"a string longer than a short one\", True)\n");
  ASSERT_TRUE(r.ok) << r.errors;
  ASSERT_EQ(r.defs.size(), 1u);
  EXPECT_EQ(r.defs[0],
            "f = (tuple 7 -42 1234567890.1234567890E10 'c' \"a string longer than a short one\" True) "
            "[FK_Function @2:f]");
}

}  // namespace
}  // namespace ovc::test
