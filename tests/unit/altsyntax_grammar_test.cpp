// The grammar of the alternative syntax read into parsed definitions: the
// names the reader generates, what the right-hand-side builder makes of
// literal and n+k patterns, guards and where-blocks, the desugaring of
// sections, sequences and comprehensions, types and signatures, and every
// message of declarations, types, patterns and expressions in its frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "altsyntax/parse.h"
#include "core/predef.h"
#include "core/syntax_print.h"

namespace ovc {
namespace {

class AltGrammar : public ::testing::Test {
 protected:
  AltGrammar() : table_(newHashTable(SymbolHeap())) {}

  // The definitions of the module body M_, one per line, after the
  // implicit import; the messages are in errors_.
  std::string defs(const std::string& body, bool implementation = true) {
    errors_ = File::memory();
    ok_ = true;
    ReadModuleResult r = read_alt_module_text("M_", "module M where\n" + body, "t", implementation, table_, errors_,
                                              arena_, predefined_);
    ok_ = r.ok;
    module_ = std::move(r.module);
    File out = File::memory();
    for (size_t i = 1; i < module_.mod_defs.size(); ++i) out << module_.mod_defs[i] << "\n";
    return out.contents();
  }
  // The messages of the module body.
  std::string messages(const std::string& body, bool implementation = true) {
    defs(body, implementation);
    return errors_.contents();
  }

  PredefinedIdents predefined_;
  HashTable table_;
  Arena arena_;
  File errors_ = File::memory();
  bool ok_ = true;
  ParsedModule module_;
};

// A definition in short: "ts" and the name for a signature (with its
// priority level for a fixity's), the name and the number of arguments for
// an equation, with the names of the local functions its right-hand side
// holds and the identifiers of its guards.
std::string summary(const ParsedDefinition* d);

std::string summary_of_rhs(const Rhs& rhs) {
  std::string out;
  if (const GuardedAltsFields* g = rhs.rhs_alts.guarded())
    for (const GuardedExpr& e : g->alts) out += " |" + e.ge_ident.id_name.str();
  if (const LocalParsedDefs* l = rhs.rhs_locals.parsed())
    for (const ParsedDefinition* local : l->defs) out += " {" + summary(local) + "}";
  return out;
}

std::string summary(const ParsedDefinition* d) {
  if (const auto* t = std::get_if<PD_TypeSpec>(d)) {
    // Collection reads the arity from the definition.
    EXPECT_EQ((*t)->arity, (*t)->type ? (*t)->type.arity() : 0) << (*t)->name.id_name.str();
    std::string out = "ts " + (*t)->name.id_name.str();
    if (const auto* p = std::get_if<Prio>(&(*t)->priority)) out += " " + std::to_string(p->level);
    return out;
  }
  if (const auto* f = std::get_if<PD_Function>(d)) {
    // Collection reads the number of arguments from the definition.
    EXPECT_EQ((*f)->arg_count, (*f)->body->pb_args.size()) << (*f)->name.id_name.str();
    return (*f)->name.id_name.str() + " " + std::to_string((*f)->body->pb_args.size()) +
           (std::holds_alternative<FK_Macro>((*f)->kind) ? " macro" : "") + summary_of_rhs((*f)->body->pb_rhs);
  }
  if (const auto* n = std::get_if<PD_NodeDef>(d)) return "node" + summary_of_rhs((*n)->rhs());
  return "other";
}

// What each construct reads into: the printed definitions of one body.
// The fresh variables count on from the marks the header took (a_6 is
// the first of an equation, a_4 of a section at the start of a body).
TEST_F(AltGrammar, DefinitionsBuilt) {
  struct Case {
    std::string body;
    std::string definitions;
  };
  const Case cases[] = {
      {"f x = x\n",
       "f_[] = f_8[][f_8[x_]  = x_[][]\n] \n\n"},
      {"f 0 = 1\n",
       "f_[] = f_8[][f_8[a_6]  = [|[==., a_6, [fromInteger_, 0] ] [fromInteger_, 1] []] []\n] \n\n"},
      {"f (n + 1) = n\n",
       "f_[] = f_8[][f_8[a_6]  = n_[][n_ =: [-., a_6, [fromInteger_, 1] ] [][]\n] \n] \n\n"},
      {"f 0 1 = 2\n",
       "f_[] = f_8[][f_8[a_6, a_7]  = [|[&&., [==., a_6, [fromInteger_, 0] ] , [==., a_7, [fromInteger_, 1] ] ] [fromInteger_, 2] []] []\n] \n\n"},
      {"x :: Int\nx = 1\n",
       "x_[[],[]]0 Int_.-1M:-1 []\nx_[] = [fromInteger_, 1] [][]\n\n"},
      {"g x | x = 1\n  | y = 2\n  where y = x\n",
       "g_[] = g_8[][g_8[x_]  = [|x_[fromInteger_, 1] [], |y_[fromInteger_, 2] []] [y_[] = x_[][]\n] \n] \n\n"},
      {"(a, b) = c\n",
       "([a_, b_] ) =: c_[][]\n\n"},
      {"infixr 5 +\n",
       "+.?\n+.?[a, b]  = [+., a, b] [][]\n\n"},
      {"infix `op`\n",
       "op_9\nop_9[a, b]  = [op_, a, b] [][]\n\n"},
      {"h = (+ 1)\n",
       "h_[] = \\[a_4]  -> [a_4, +.?, [fromInteger_, 1] ] [][]\n\n"},
      {"h = (1 +)\n",
       "h_[] = \\[a_4]  -> [[fromInteger_, 1] , +.?, a_4] [][]\n\n"},
      {"h = (,,)\n",
       "h_[] = \\[a_4, b_4, c_4]  -> ([a_4, b_4, c_4] )[][]\n\n"},
      {"h = [1 .. 2]\n",
       "h_[] = [enumFromTo_, [fromInteger_, 1] , [fromInteger_, 2] ] [][]\n\n"},
      {"h = [x | x <- l, x]\n",
       "h_[] = [concatMap, \\[x_]  -> some expression, l_] [][]\n\n"},
      {"h = [e | Just x <- l]\n",
       "h_[] = let [g_f;2;20[[Just_, x_] ]  = [_Cons, e_, _Nil] [][]\n, g_f;2;20[_]  = _Nil[][]\n]  in\n[concatMap, g_f;2;20, l_] [][]\n\n"},
      {"h = - a + b\n",
       "h_[] = [negate_, [a_, +.?, b_] ] [][]\n\n"},
      {"h = \\x y -> x\n",
       "h_[] = \\[x_, y_]  -> x_[][]\n\n"},
      {"h = case e of { p -> a where { d = 1 } ; q -> b }\n",
       "h_[] = case e_ of\n[p_ -> a_[][d_[] = [fromInteger_, 1] [][]\n] \n, q_ -> b_[][]\n] [][]\n\n"},
      {"h = if c then a else b\n",
       "h_[] = some expression[][]\n\n"},
      {"h = let y = 1 in y\n",
       "h_[] = let [y_[] = [fromInteger_, 1] [][]\n]  in\ny_[][]\n\n"},
      {"h = e :: Int\n",
       "h_[] = let [v;2;10[[],[]]0 Int_.-1M:-1 [], v;2;10[] = e_[][]\n]  in\nv;2;10[][]\n\n"},
      {"type T a = [a]\n",
       ":: T_ [a_<0>] _List.-1M:-1 [a_<0>] \n"},
      {"s :: (Eq a, Ord b) => a -> b -> (a, b)\n",
       "s_[[],[]]0 a_<0> -> b_<0> -> _Tuple2.-1M:-1 0 [a_<0>, b_<0>]  | Eq_M:-1 [a_<0>]  <0> & Ord_M:-1 [b_<0>]  <0>\n"},
      {"a <+> b = a\n",
       "<+>.[] = <+>.*[][<+>.*[a_, b_]  = a_[][]\n] \n\n"},
      {"h = \"ab\"\n",
       "h_[] = [string_to_charlist_, \"ab\"] [][]\n\n"},
      {"h = 'c'\n",
       "h_[] = 'c'[][]\n\n"},
      {"h = 1.25E1\n",
       "h_[] = [fromRational_, [%., 125, 10] ] [][]\n\n"},
      // The left operand of an infix equation with a constructor second in
      // it, as derived instances write one declared between back quotes.
      {"a C b == c C d = a\n",
       "==.[] = ==.*[][==.*[[a_, C_, b_] , [c_, C_, d_] ]  = a_[][]\n] \n\n"},
      // A variable applied to arguments is no left operand: still a prefix
      // left-hand side, its n+k argument read with the others.
      {"f n + 1 = n\n",
       "f_[] = f_8[][f_8[n_, +.?, a_6]  = [|[==., a_6, [fromInteger_, 1] ] n_[]] []\n] \n\n"},
      // Read once from the variable; the fresh names after it are those the
      // attempts it skips would have left.
      {"h | c = (+ 1)\n",
       "h_[] = [|c_\\[a_4]  -> [a_4, +.?, [fromInteger_, 1] ] []] []\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(defs(c.body), c.definitions);
    EXPECT_EQ(errors_.contents(), "");
    EXPECT_TRUE(ok_);
  }
}

// Every message in its frame, read as an implementation module and as a
// definition module: warnings only in the first, errors in both, only the
// first error of a module.
TEST_F(AltGrammar, MessagesOfDeclarationsTypesPatternsAndExpressions) {
  struct Case {
    std::string body;
    std::string implementation;
    std::string definition;
  };
  const Case cases[] = {
      {"f =\n",
       "Parse error [M_.ovd,2;1]: exp expected instead of }\n",
       "Parse error [M_.ovd,2;1]: exp expected instead of }\n"},
      {"h = case e of { -> a }\n",
       "Parse error [M_.ovd,2;20]: pat expected instead of ->\n",
       "Parse error [M_.ovd,2;20]: pat expected instead of ->\n"},
      {"h = \\ -> x\n",
       "Parse error [M_.ovd,2;10]: pattern expected instead of ->\n",
       "Parse error [M_.ovd,2;10]: pattern expected instead of ->\n"},
      {"h = a `1` b\n",
       "Parse error [M_.ovd,2;9]: varid expected instead of integer 1\n",
       "Parse error [M_.ovd,2;9]: varid expected instead of integer 1\n"},
      {"infix `1`\n",
       "Parse error [M_.ovd,2;9]: varid expected instead of integer 1\n",
       "Parse error [M_.ovd,2;9]: varid expected instead of integer 1\n"},
      {"infixl ` 1 `\n",
       "Parse error [M_.ovd,2;12]: varid expected instead of integer 1\n",
       "Parse error [M_.ovd,2;12]: varid expected instead of integer 1\n"},
      {"primitive ::\n",
       "Parse error [M_.ovd,2;1]: var expected instead of ::\n",
       "Parse error [M_.ovd,2;1]: var expected instead of ::\n"},
      {"primitive f, g \"x\" :: Int\n",
       "Parse error [M_.ovd,2;20]: :: expected instead of string \"x\"\n",
       "Parse error [M_.ovd,2;20]: :: expected instead of string \"x\"\n"},
      {"primitive f, g :: Int\nprimitive h \"c\" :: a\n",
       "",
       ""},
      {"(1) x = 2\n",
       "Parse error [M_.ovd,2;3]: lhs expected instead of integer 1\n",
       "Parse error [M_.ovd,2;3]: lhs expected instead of integer 1\n"},
      {"infixl 10 +\n",
       "Parse error [M_.ovd,2;1]: digit expected instead of varsym +.\n",
       "Parse error [M_.ovd,2;1]: digit expected instead of varsym +.\n"},
      {"x ::\n",
       "Parse error [M_.ovd,2;1]: atype3 expected instead of }\n",
       "Parse error [M_.ovd,2;1]: atype3 expected instead of }\n"},
      {"x :: [a] b\n",
       "Parse error [M_.ovd,2;1]: Type;ordinary type variable\n",
       "Parse error [M_.ovd,2;1]: Type;ordinary type variable\n"},
      {"f x@ = 1\n",
       "Parse error [M_.ovd,2;8]: try_aexp expected instead of =\n",
       "Parse error [M_.ovd,2;8]: try_aexp expected instead of =\n"},
      {"f (C {a = x, }) = 1\n",
       "Parse error [M_.ovd,2;15]: ssss expected instead of }\n",
       "Parse error [M_.ovd,2;15]: ssss expected instead of }\n"},
      {"type = Int\n",
       "Parse error [M_.ovd,2;8]: tycon expected instead of =\n",
       "Parse error [M_.ovd,2;8]: tycon expected instead of =\n"},
      {"type T a Int\n",
       "Parse error [M_.ovd,2;1]: = expected instead of conid Int_\n",
       "Parse error [M_.ovd,2;1]: = expected instead of conid Int_\n"},
      {"h = \\0 -> 1\n",
       "Parse error [M_.ovd,2;8]: guard ignored\n",
       "Parse error [M_.ovd,2;8]: guard ignored\n"},
      {"h = if c then a\n",
       "Parse error [M_.ovd,2;1]: else expected instead of }\n",
       "Parse error [M_.ovd,2;1]: else expected instead of }\n"},
      {"h = (a, b\n",
       "Parse error [M_.ovd,2;1]: ) expected instead of }\n",
       "Parse error [M_.ovd,2;1]: ) expected instead of }\n"},
      {"h = let x = 1 y\n",
       "Parse error [M_.ovd,2;1]: in expected instead of }\n",
       "Parse error [M_.ovd,2;1]: in expected instead of }\n"},
      {"h = case e x\n",
       "Parse error [M_.ovd,2;1]: of expected instead of }\n",
       "Parse error [M_.ovd,2;1]: of expected instead of }\n"},
      {"g x | x\n",
       "Parse error [M_.ovd,2;1]: = expected instead of }\n",
       "Parse error [M_.ovd,2;1]: = expected instead of }\n"},
      {"infixl 5\n",
       "Parse error [M_.ovd,2;1]: operator expected instead of }\n",
       "Parse error [M_.ovd,2;1]: operator expected instead of }\n"},
      // A do block and a data declaration are read without a message.
      {"h = do { x }\n", "", ""},
      {"data T = C\n", "", ""},
      {"h = C {}\n",
       "Parse warning [M_.ovd,2;8]: {} ignored\n",
       ""},
      {"h = C {x}\n",
       "Parse warning [M_.ovd,2;8]: {} ignored\nParse error [M_.ovd,2;1]: Note 2\n",
       "Parse error [M_.ovd,2;1]: Note 2\n"},
      {"f ~(a, b) = a\n",
       "Parse warning [M_.ovd,2;4]: ~ ignored\n",
       ""},
      {"f (C {x = y}) = y\n",
       "Parse warning [M_.ovd,2;12]: {} ignored\n",
       ""},
      {"h = [a, ]\n",
       "Parse error [M_.ovd,2;1]: exp expected instead of ]\n",
       "Parse error [M_.ovd,2;1]: exp expected instead of ]\n"},
      {"x :: (a, )\n",
       "Parse error [M_.ovd,2;1]: atype3 expected instead of )\n",
       "Parse error [M_.ovd,2;1]: atype3 expected instead of )\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(messages(c.body, true), c.implementation);
    EXPECT_EQ(ok_, c.implementation.find("Parse error") == std::string::npos);
    EXPECT_EQ(messages(c.body, false), c.definition);
  }
}

// The entries of the hash table whose names begin with the prefix, in
// sorted order.
std::string names_with_prefix(const std::string& prefix, HashTable& table) {
  std::vector<std::string> found;
  auto walk = [&](auto&& self, HashTableEntry e) -> void {
    if (e == nullptr) return;
    const std::string name = e->hte_ident.id_name.str();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
    self(self, e->hte_left());
    self(self, e->hte_right());
  };
  for (HashTableEntry e : hash_table_buckets(table)) walk(walk, e);
  std::sort(found.begin(), found.end());
  std::string out;
  for (const std::string& n : found) out += n + " ";
  return out;
}

// The generated identifiers carry the line and column of the token after
// their keyword (the generator's after its arrow); a guard's names its
// line only and is not entered.
TEST_F(AltGrammar, GeneratedNames) {
  defs("h = \\x -> if x then case x of { y -> y } else [z | z <- x, let w = z]\n");
  EXPECT_EQ(errors_.contents(), "");
  EXPECT_EQ(names_with_prefix("\\;", table_), "\\;2;57 \\;2;6 ");
  EXPECT_EQ(names_with_prefix("_if;", table_), "_if;2;14 ");
  EXPECT_EQ(names_with_prefix("_c;", table_), "_c;2;26 ");
  defs("k x\n  | x = 1\n  | x = 2\nj 0 | x = 1\n");
  EXPECT_EQ(errors_.contents(), "");
  ASSERT_EQ(module_.mod_defs.size(), 3u);
  EXPECT_EQ(summary(module_.mod_defs[1]), "k_ 0 {k_8 1 |_g;3; |_g;4;}");
  // The lifted guard of the literal wraps the written one, and names the
  // line of the token after the right-hand side (the end of the file, on
  // the last line).
  EXPECT_EQ(summary(module_.mod_defs[2]), "j_ 0 {j_8 1 |_g;5;}");
  EXPECT_EQ(names_with_prefix("_g;", table_), "");
  EXPECT_EQ(names_with_prefix("k_", table_), "k_ k_8 ");
}

// A module's own names and the native ones stay apart: map is map_, and
// map_ is the native map.
TEST_F(AltGrammar, RenamedNamesBesideNativeOnes) {
  EXPECT_EQ(defs("map x = x\nn = map_ x\n"),
            "map_[] = map_8[][map_8[x_]  = x_[][]\n] \n\nn_[] = [map, x_] [][]\n\n");
}

// Equations of one name are joined after their signature; an interrupted
// run makes two definitions, a signature without definition goes to the
// end, a later one of a name in front of the earlier; a run that starts
// with two signatures, a fixity's macro and equations without arguments
// are left alone.
TEST_F(AltGrammar, SignaturesJoinedToTheirEquations) {
  defs("f 1 = 2\ng :: Int\ng = 1\nf 2 = 3\nf x = 4\nf :: Int\nf :: Bool\nu :: Int\ninfixl 4 #\n(#) :: Int\n");
  EXPECT_EQ(errors_.contents(), "");
  std::string out;
  for (size_t i = 1; i < module_.mod_defs.size(); ++i) out += summary(module_.mod_defs[i]) + "\n";
  EXPECT_EQ(out,
            "ts f_\nts f_\nf_ 1 |_g;3;\nts g_\ng_ 0\nf_ 0 {f_8 1 |_g;6;} {f_8 1}\nts #.? 4\n#.? 2 macro\n"
            "ts u_\nts #.\n");
}

// A where-block and the local definitions of n+k patterns come before the
// written ones; a where-block's equations with arguments get their local
// function too.
TEST_F(AltGrammar, LocalDefinitionsOfTheRightHandSide) {
  defs("f (n + 1) = g n\n  where g 0 = 1\n        h = 2\n");
  EXPECT_EQ(errors_.contents(), "");
  ASSERT_EQ(module_.mod_defs.size(), 2u);
  EXPECT_EQ(summary(module_.mod_defs[1]), "f_ 0 {f_8 1 {node} {g_ 0 {g_8 1 |_g;4;}} {h_ 0}}");
}

}  // namespace
}  // namespace ovc
