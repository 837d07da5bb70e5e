// Data and newtype declarations, deriving clauses, classes and instances,
// and do blocks of the alternative syntax, read as whole modules: the
// parsed definitions in the compact form of parse_dump.h, and the messages
// in their frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "altsyntax/parse.h"
#include "core/predef.h"
#include "parse_dump.h"

namespace ovc {
namespace {

class AltDeclarations : public ::testing::Test {
 protected:
  AltDeclarations() : table_(newHashTable(SymbolHeap())) {}

  // The definitions read, one a line, without the implicit import; then
  // the messages.
  std::string read(const std::string& body, bool implementation = true) {
    errors_ = File::memory();
    const ReadModuleResult r = read_alt_module_text("M_", "module M where\n" + body, "the time", implementation,
                                                    table_, errors_, arena_, predefined_);
    ok_ = r.ok;
    std::string out;
    for (size_t i = 1; i < r.module.mod_defs.size(); ++i) out += test::dumpDef(r.module.mod_defs[i]) + "\n";
    return out + errors_.contents();
  }

  PredefinedIdents predefined_;
  HashTable table_;
  Arena arena_;
  File errors_ = File::memory();
  bool ok_ = false;
};

struct Case {
  const char* body;
  const char* read;
};

TEST_F(AltDeclarations, DataAndNewtypeDeclarations) {
  const Case cases[] = {
      {"data T a b = C\n", ":: T_ a_ b_ = C_\n"},
      {"data L a = Nil | Cons a (L a)\n", ":: L_ a_ = Nil_ | Cons_ a_ (L_ a_)\n"},
      // The strictness marks: bit 0 for the first argument, bit 1 for the
      // second field of a record, whose names are not kept.
      {"data P = P !Int Int\n", ":: P_ = P_ Int_ Int_ ! 1\n"},
      {"data R = R { x :: Int, y :: !Bool }\n", ":: R_ = R_ Int_ Bool_ ! 2\n"},
      // Infix constructors, written as operators or between back quotes,
      // whose operands may be applications.
      {"data E = Int :+ Int | Maybe a `Pair` b\n", ":: E_ = :+. Int_ Int_ infixl 9 | Pair_ (Maybe_ a_) b_ infixl 9\n"},
      // A field type may be a function type; a prefix argument is one atype.
      {"data F = F { f :: Int -> Int } | G (Int -> Int)\n", ":: F_ = F_ (Int_ -> Int_) | G_ (Int_ -> Int_)\n"},
      {"newtype N a = N (Maybe a)\n", ":: N_ a_ = N_ (Maybe_ a_)\n"},
      // Without "=" a data declaration defines nothing.
      {"data X\n", "import\n"},
      // A context before the head is kept.
      {"data (Eq a) => S a = S a\n", ":: S_ a_ | Eq_/1 a_ = S_ a_\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read(c.body), c.read);
    EXPECT_TRUE(ok_);
  }
}

TEST_F(AltDeclarations, TheArgumentsOfAConstructorOfManyFields) {
  std::string body = "data W = W";
  for (int i = 0; i < 40; ++i) body += i % 2 == 0 ? " !Int" : " Int";
  std::string read_as = ":: W_ = W_";
  for (int i = 0; i < 40; ++i) read_as += " Int_";
  // Two words: the strict positions 0, 2, ... 30, then 32 to 38.
  read_as += " ! 1431655765 85\n";
  EXPECT_EQ(read(body + "\n"), read_as);
}

TEST_F(AltDeclarations, TheMessagesOfDataDeclarations) {
  const Case cases[] = {
      {"data = C\n", "import\nParse error [M_.ovd,2;8]: tycon expected instead of =\n"},
      {"data T = Int `a` Int\n",
       ":: T_ = <<dummy>> Int_ ?type infixl 9\nParse error [M_.ovd,2;16]: conid expected instead of varid a_\n"},
      {"data T = C { :: Int }\n", ":: T_ = C_ ?type\nParse error [M_.ovd,2;17]: var expected instead of ::\n"},
      {"data T = C ! | D\n", ":: T_ = C_ ?type ! 1\nParse error [M_.ovd,2;16]: atype1 expected instead of |\n"},
      {"data T = ! :+ Int\n", ":: T_ = <<dummy>> Int_\nParse error [M_.ovd,2;15]: atype2 expected instead of consym :+.\n"},
      {"data T = C { x :: ! }\n", ":: T_ = C_ ?type ! 1\nParse error [M_.ovd,2;1]: atype expected instead of }\n"},
      {"data T = C { x Int }\n", ":: T_ = C_ ?type\nParse error [M_.ovd,2;20]: :: expected instead of conid Int_\n"},
      {"newtype N Int\n", ":: N_ = <<dummy>>\nParse error [M_.ovd,2;1]: = expected instead of conid Int_\n"},
      // A missing constructor: the infix attempt's operand is reported
      // first.
      {"data T = = | C\n", ":: T_ = <<dummy>> C_\nParse error [M_.ovd,2;12]: atype3 expected instead of =\n"},
      // The argument list ends at an arrow and at a strictness mark of a
      // newtype; the rest is left to the caller.
      {"data T = C Int -> Int\n", ":: T_ = C_ Int_\nParse error [M_.ovd,2;19]: end of file expected instead of ->\n"},
      {"newtype N = N !Int\n", ":: N_ = N_\nParse error [M_.ovd,2;16]: end of file expected instead of varsym !.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read(c.body), c.read);
    EXPECT_FALSE(ok_);
  }
}

TEST_F(AltDeclarations, DerivedInstancesFollowTheirType) {
  // The instance text is parsed at the line after the token that follows
  // the clause; the fresh name of the parameters is drawn from the counter.
  EXPECT_EQ(read("data Colour = Red | Blue deriving (Bounded, Eq)\n\nf = 1\n"),
            "(instance Bounded_ Colour_ [minBound_ = Red_ [FK_Function @5]] [maxBound_ = Blue_ [FK_Function @5]])\n"
            "(instance Eq_ Colour_ [==. = ==.* where {==.* Red_ Red_ = True_ [FK_Function @5]; ==.* Blue_ Blue_ = True_ "
            "[FK_Function @5]; ==.* _ _ = False_ [FK_Function @5]} [FK_Function @5]] [/=. = /=.* where {/=.* x y = "
            "(not_ (x ==.? y)) [FK_Function @5]} [FK_Function @5]])\n"
            ":: Colour_ = Red_ | Blue_\n"
            "f_ = (fromInteger_ 1) [FK_Function @4]\n");
  EXPECT_TRUE(ok_);
  // A type with parameters gets a context over them; one class alone needs
  // no brackets.
  EXPECT_EQ(read("data P a b = P a b deriving Show\n"),
            "(instance Show_ (P_ a_2a a_2b) | Show_/1 a_2a | Show_/1 a_2b [show_ = (error_ (string_to_charlist_ \"show "
            "derived for P_\")) [FK_Function @3]] [showsPrec_ = (error_ (string_to_charlist_ \"showsPrec derived for "
            "P_\")) [FK_Function @3]] [showList_ = (error_ (string_to_charlist_ \"showList derived for P_\")) "
            "[FK_Function @3]])\n"
            ":: P_ a_ b_ = P_ a_ b_\n");
}

TEST_F(AltDeclarations, TheTypeBoolKeepsOnlyItsInstances) {
  // See Note [The type named Bool_].
  EXPECT_EQ(read("data Bool = False | True deriving Bounded\n"),
            "(instance Bounded_ Bool_ [minBound_ = False_ [FK_Function @3]] [maxBound_ = True_ [FK_Function @3]])\n"
            "import\n");
  EXPECT_EQ(read("data Bool = False | True\n"), "import\n");
  // A synonym of that name is defined.
  EXPECT_EQ(read("type Bool = Int\n"), ":: Bool_ :== Int_\n");
}

TEST_F(AltDeclarations, DerivedInstancesOfADefinitionModuleHaveNoMembers) {
  EXPECT_EQ(read("data T a = L | N (T a) a deriving (Eq, Ord, Enum, Read, Ix)\n", false),
            "(instance Eq_ (T_ a_3a) | Eq_/1 a_3a)\n(instance Ord_ (T_ a_29a) | Ord_/1 a_29a)\n"
            "(instance Enum_ (T_ a_99a) | Enum_/1 a_99a)\n(instance Read_ (T_ a_157a) | Read_/1 a_157a)\n"
            "(instance Ix_ (T_ a_167a) | Ix_/1 a_167a)\n:: T_ a_ = L_ | N_ (T_ a_) a_\n");
  EXPECT_TRUE(ok_);
}

TEST_F(AltDeclarations, TheMessagesOfDerivingClauses) {
  const Case cases[] = {
      {"data T = C deriving\n", ":: T_ = C_\nParse error [M_.ovd,2;1]: class name4 expected instead of }\n"},
      // The classes that cannot be derived are reported at the token after
      // the clause; the others are derived in the order of the clause.
      {"data T = C deriving (Functor, Eq, Monad)\n\nf = 1\n",
       "(instance Eq_ T_ [==. = ==.* where {==.* C_ C_ = True_ [FK_Function @5]; ==.* _ _ = False_ [FK_Function @5]} "
       "[FK_Function @5]] [/=. = /=.* where {/=.* x y = (not_ (x ==.? y)) [FK_Function @5]} [FK_Function @5]])\n"
       ":: T_ = C_\nf_ = (fromInteger_ 1) [FK_Function @4]\n"
       "Parse error [M_.ovd,4;1]: Functor_ could't be derived\n"},
      // "()" is one constructor name to the scanner.
      {"data T = C deriving ()\n", ":: T_ = C_\nParse error [M_.ovd,2;1]: Trivial_ could't be derived\n"},
      {"data T = C deriving (Read\nf = 1\n",
       "(instance Read_ T_ [readsPrec_ = (error_ (string_to_charlist_ \"readsPrec derived for T_\")) [FK_Function @4]] "
       "[readList_ = (error_ (string_to_charlist_ \"readList derived for T_\")) [FK_Function @4]])\n"
       ":: T_ = C_\nParse error [M_.ovd,3;1]: ) expected instead of ;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read(c.body), c.read);
    EXPECT_FALSE(ok_);
  }
}

TEST_F(AltDeclarations, ClassesAndInstancesWithDefaultMembers) {
  const std::string body =
      "class Eq a where\n  (==), (/=) :: a -> a -> Bool\n  x /= y = not (x == y)\n"
      "class (Eq a) => Ord a where\n  (<) :: a -> a -> Bool\n"
      "instance Eq Int where\n  x == y = eqInt x y\n"
      "instance Eq (Maybe a) where\n  f = 1\n";
  // An instance receives the defaults it does not define, in front of its
  // own members.
  EXPECT_EQ(read(body),
            "class Eq_/1 a_ cons_vars 0 [/=. NoPrio :: (a_ -> (a_ -> Bool_))] [==. NoPrio :: (a_ -> (a_ -> Bool_))]\n"
            "(instance Eq_ Int_ [/=. = /=.* where {/=.* x_ y_ = (not_ (x_ ==.? y_)) [FK_Function @5]} [FK_Function @7]] "
            "[==. = ==.* where {==.* x_ y_ = (eqInt_ x_ y_) [FK_Function @9]} [FK_Function @9]])\n"
            "(instance Eq_ (Maybe_ a_) [/=. = /=.* where {/=.* x_ y_ = (not_ (x_ ==.? y_)) [FK_Function @5]} "
            "[FK_Function @9]] [f_ = (fromInteger_ 1) [FK_Function @10]])\n"
            "class Ord_/1 a_ cons_vars 0 | Eq_/1 a_ [<. NoPrio :: (a_ -> (a_ -> Bool_))]\n");
  EXPECT_TRUE(ok_);
  // Read as a definition module: signatures only, instances without
  // members.
  EXPECT_EQ(read(body, false),
            "class Eq_/1 a_ cons_vars 0 [/=. NoPrio :: (a_ -> (a_ -> Bool_))] [==. NoPrio :: (a_ -> (a_ -> Bool_))]\n"
            "(instance Eq_ Int_)\n(instance Eq_ (Maybe_ a_))\n"
            "class Ord_/1 a_ cons_vars 0 | Eq_/1 a_ [<. NoPrio :: (a_ -> (a_ -> Bool_))]\n");
}

TEST_F(AltDeclarations, TheMessagesOfClassesAndInstances) {
  const Case cases[] = {
      {"class a where\n  f :: a\n",
       "class <<dummy>>/1 <<error>> cons_vars 0\nParse error [M_.ovd,2;9]: class name expected instead of varid a_\n"},
      {"class C a b where\n  f :: a\n",
       "class C_/1 a_ cons_vars 0 [f_ NoPrio :: a_]\nParse error [M_.ovd,2;13]: where expected instead of varid b_\n"},
      {"class C where\n  f :: a\n",
       "class C_/1 <<error>> cons_vars 0\nParse error [M_.ovd,3;3]: type variable expected instead of where\n"},
      {"instance Eq where\n  f = 1\n", "(instance Eq_ ?type)\nParse error [M_.ovd,3;3]: inst expected instead of where\n"},
      // An applied instance type needs brackets.
      {"instance Eq Maybe a where\n  f = 1\n",
       "(instance Eq_ Maybe_ [f_ = (fromInteger_ 1) [FK_Function @3]])\n"
       "Parse error [M_.ovd,2;21]: where expected instead of varid a_\n"},
      {"instance Eq T where\n  f = 1\n  1\n",
       "(instance Eq_ T_ [f_ = (fromInteger_ 1) [FK_Function @4]])\n"
       "Parse error [M_.ovd,4;1]: lhs expected instead of integer 1\n"},
      {"instance Eq T where {}\n", "(instance Eq_ T_)\nParse error [M_.ovd,2;1]: lhs expected instead of }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read(c.body), c.read);
    EXPECT_FALSE(ok_);
  }
}

TEST_F(AltDeclarations, DoBlocks) {
  const Case cases[] = {
      {"f = do { e }\n", "f_ = e_ [FK_Function @2]\n"},
      {"g = do { e1; e2 }\n", "g_ = (>>. e1_ e2_) [FK_Function @2]\n"},
      // A tuple of variables always matches: a lambda.
      {"h = do { (a, b) <- e; r }\n", "h_ = (>>=. e_ (\\\\;2;20 (tuple a_ b_) -> r_)) [FK_Function @2]\n"},
      // The wild card and a constructor can fail: a local function with the
      // failure clause, parsed at the line after the block.
      {"k = do { _ <- e; r }\n",
       "k_ = (let where {g_f;2;15 _ = r_ [FK_Function @2]; g_f;2;15 _ = (fail (string_to_charlist_ \"error!\")) "
       "[FK_Function @3]} in (>>=. e_ g_f;2;15)) [FK_Function @2]\n"},
      {"f m = do\n  x <- m\n  Just y <- g x\n  let z = y\n  h z\n  k\n",
       "f_ = f_8 where {f_8 m_ = (>>=. m_ (\\\\;3;8 x_ -> (let where {g_f;4;13 (Just_ y_) = (let where {z_ = y_ "
       "[FK_Function @6]} in (>>. (h_ z_) k_)) [FK_Function @4]; g_f;4;13 _ = (fail (string_to_charlist_ \"error!\")) "
       "[FK_Function @8]} in (>>=. (g_ x_) g_f;4;13)))) [FK_Function @7]} [FK_Function @7]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read(c.body), c.read);
    EXPECT_TRUE(ok_);
  }
}

TEST_F(AltDeclarations, ADoBlockWithoutAnExpressionAtItsEnd) {
  EXPECT_EQ(read("f = do { x <- e }\n"),
            "f_ = (>>=. e_ (\\\\;2;15 x_ -> <empty>)) [FK_Function @2]\nParse error [M_.ovd,2;1]: #tr_do\n");
  EXPECT_FALSE(ok_);
  EXPECT_EQ(read("f = do\n  let y = 1\n\ng = 2\n"),
            "f_ = (let where {y_ = (fromInteger_ 1) [FK_Function @5]} in <empty>) [FK_Function @5]\n"
            "g_ = (fromInteger_ 2) [FK_Function @5]\nParse error [M_.ovd,5;1]: #tr_do\n");
  EXPECT_FALSE(ok_);
  EXPECT_EQ(read("f = do {}\n"), "f_ = <<error>> [FK_Function @2]\nParse error [M_.ovd,2;1]: exp expected instead of }\n");
}

TEST_F(AltDeclarations, GeneratedTextIsParsedAtTheLineAfterTheNextToken) {
  // The module's first token stands in line 3: a parse error of the text
  // is reported in line 4, at its column in the text.
  const std::string text = "\n\nmodule M where\nf = 1\n";
  errors_ = File::memory();
  AltGeneratedRead r = read_alt_module_text_after_generated("M_", text, "instance Eq_(T_ )where{x==.y= ;z=1}", true,
                                                            table_, errors_, arena_, predefined_);
  ASSERT_EQ(r.generated.size(), 1u);
  EXPECT_EQ(test::dumpDef(r.generated[0]),
            "(instance Eq_ T_ [==. = ==.* where {==.* x y = <<error>> [FK_Function @4]} [FK_Function @4]])");
  EXPECT_EQ(errors_.contents(), "Parse error [M_.ovd,4;32]: exp expected instead of ;\n");
  // The module is read from its first token all the same, its flag
  // cleared by the error of the text.
  EXPECT_FALSE(r.module.ok);
  ASSERT_EQ(r.module.module.mod_defs.size(), 2u);
  EXPECT_EQ(test::dumpDef(r.module.module.mod_defs[1]), "f_ = (fromInteger_ 1) [FK_Function @4]");

  // What the parser leaves of the text is dropped without a message, and
  // the module's tokens are where they were.
  errors_ = File::memory();
  r = read_alt_module_text_after_generated("M_", text, "instance Eq_(T_ )where{x==.y=True_} ) ) where", true,
                                           table_, errors_, arena_, predefined_);
  ASSERT_EQ(r.generated.size(), 1u);
  EXPECT_EQ(errors_.contents(), "");
  EXPECT_TRUE(r.module.ok);
  EXPECT_EQ(r.module.module.mod_defs.size(), 2u);

  // An empty text: the parser meets the end at once and defines nothing.
  errors_ = File::memory();
  r = read_alt_module_text_after_generated("M_", text, "", true, table_, errors_, arena_, predefined_);
  EXPECT_TRUE(r.generated.empty());
  EXPECT_EQ(errors_.contents(), "");
  EXPECT_TRUE(r.module.ok);
}

}  // namespace
}  // namespace ovc
