// Function body checking through the front end: small modules checked, and
// the checked bodies printed with the core's printers, every heap cell named
// by the order in which the text first shows it.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "check/check.h"
#include "check_bodies_fixture.h"
#include "core/predef.h"
#include "core/syntax_print.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"
#include "frontend_fixture.h"
#include "ide_peer.h"

namespace ovc {
namespace {

class BodyCheck_ : public test::FrontEndTest {
 protected:
  FrontEndResult check(const std::string& module) { return run(module, FrontEndPhaseCheck); }
};

const FunDef& function(const FrontEndResult& r, std::string_view name) {
  for (const FunDef& d : r.tree->fe_ovi_module.ovi_functions)
    if (d.fun_symb.id_name.view() == name) return d;
  ADD_FAILURE() << name << " is not a function of the module";
  return r.tree->fe_ovi_module.ovi_functions.front();
}

constexpr std::string_view kTypes =
    ":: T = A | B T | C T T\n"
    ":: R = { rf :: T, rg :: T }\n"
    "(+++) infixl 6 :: T T -> T\n(+++) x y = C x y\n"
    "(***) infixl 7 :: T T -> T\n(***) x y = C x y\n"
    "(^^^) infixr 5 :: T T -> T\n(^^^) x y = C x y\n";

struct PrintedBody {
  std::string_view definition;
  std::string_view function;
  std::string_view text;
};

// The bodies as module checking hands them on: checked, then transformed
// (the alternatives merged into one expression, lets of a variable
// dissolved, local functions lifted with their free variables in front).
TEST_F(BodyCheck_, PrintedBodies) {
  const PrintedBody cases[] = {
      {"f x y = C y x", "f", "f x#1 y#2 = C [y#2, x#1] "},
      {"f (B x) = x\nf y = y", "f", "f _x#1 = case _x#1 of[ BM:0[x#2] -> x#2] ->_x#1"},
      {"f A = 0\nf (B _) = 1\nf (C a b) = 2", "f", "f _x#1 = case _x#1 of[ AM:0[] -> 0, BM:0[_x#2] -> 1, CM:0[a#3, b#4] -> 2] "},
      {"f 0 A = A\nf n t = t", "f", "f _x#1 _x#2 = case _x#1 of [ 0 -> case _x#2 of[ AM:0[] -> A []] ] ->_x#2"},
      {"f (C (B x) A) = x", "f", "f _x#1 = case _x#1 of[ CM:0[_x#2, _x#3] -> case _x#2 of[ BM:0[x#4] -> case _x#3 of[ AM:0[] -> x#4] ] ] "},
      {"f a=:(B x) = a\nf b=:(C c d) = b", "f", "f a#1 = case a#1 of[ BM:0[x#2] -> a#1, CM:0[c#3, d#4] -> a#1] "},
      {"f x=:_ = x\nf _ = A", "f", "f x#1 = x#1"},
      {"f x y\n | x = A\n | y = B A\n = C A A", "f", "f x#1 y#2 = case x#1 of [ True -> A []] ->case y#2 of [ True -> B [A []] ] ->C [A [], A []] "},
      {"f x\n # y = B x\n # z = C y y\n = z", "f", "f x#1 = let y#2 = B [x#1] in let z#3 = C [y#2, y#2] in z#3"},
      {"f x\n #! y = B x\n = y", "f", "f x#1 = let ! y#2 = B [x#1] in y#2"},
      {"f x = y\nwhere\n  y = B x\n  z = y", "f", "f x#1 = let y#2 = B [x#1] in y#2"},
      {"f x = case x of\n  (B y) -> y\n  z -> z", "f", "f x#1 = case x#1 of[ BM:0[y#2] -> y#2] ->x#1"},
      {"f x = case g x of\n  A -> A\n  (B y) -> y\ng x = x", "f", "f x#1 = let _case_var#2 = g@4M:0 [x#1] in case _case_var#2 of[ AM:0[] -> A [], BM:0[y#3] -> y#3] "},
      {"f x = case x of\n  A -> A\n  _ -> x", "f", "f x#1 = case x#1 of[ AM:0[] -> A []] ->x#1"},
      {"f x = x +++ x *** x +++ x", "f", "f x#1 = +++@0M:0 [+++@0M:0 [x#1, ***@1M:0 [x#1, x#1] ] , x#1] "},
      {"f x = x ^^^ x ^^^ x", "f", "f x#1 = ^^^@2M:0 [x#1, ^^^@2M:0 [x#1, x#1] ] "},
      {"f x = g x x\ng a = a", "f", "f x#1 = (g@4M:0 [x#1] ) @ ([x#1] )"},
      {"f x = loc A\nwhere\n  loc y = C x y", "loc", "loc x#1 y#2 = C [x#1, y#2] "},
      // A variable of the enclosing function used twice among symbols of an
      // operand list is one free variable, lifted once.
      {"f x = loc A\nwhere\n  loc y = x +++ C x y *** x", "loc",
       "loc x#1 y#2 = +++@0M:0 [x#1, ***@1M:0 [C [x#1, y#2] , x#1] ] "},
      {"f x = let y = B x in y", "f", "f x#1 = let y#2 = B [x#1] in y#2"},
      {"f {rf = a, rg} = C a rg", "f", "f _x#1 = case _x#1 of[ _RM:0[a#2, rg#3] -> C [a#2, rg#3] ] "},
      {"f r = r.rf", "f", "f r#1 = r#1.[rfM:0] "},
      {"f r = {r & rg = A}", "f", "f r#1 = {_RM:0 r#1 & [rfM:0 = ** NB **, rgM:0 = A []] }"},
      {"f = {R | rg = A, rf = B A}", "f", "f = _R [B [A []] , A []] "},
      {"f [x:xs] = x\nf [] = A", "f", "f _x#1 = case _x#1 of[ _ConsM:1[x#2, xs#3] -> x#2, _NilM:1[] -> A []] "},
      {"f (a, b) = C b a", "f", "f _x#1 = case _x#1 of[ _Tuple2M:1[a#2, b#3] -> C [b#3, a#2] ] "},
      {"Bm x :== B x\nf (Bm x) = x", "f", "f _x#1 = case _x#1 of[ BM:0[x#2] -> x#2] "},
      {"Bc x y :== C x y\nf (Bc (Bc x _) y) = y", "f",
       "f _x#1 = case _x#1 of[ CM:0[_x#2, y#3] -> case _x#2 of[ CM:0[x#4, _x#5] -> y#3] ] "},
  };
  for (const PrintedBody& c : cases) {
    write("M.ovi", "module M\n" + std::string(kTypes) + std::string(c.definition) + "\nStart = A\n");
    errors_ = File::memory();
    FrontEndResult r = check("M");
    ASSERT_TRUE(r.tree.has_value()) << c.definition << "\n" << errors_.contents();
    EXPECT_EQ(test::body_text(function(r, c.function)), c.text) << c.definition;
  }
}

// A long list denotation names its constructor once per element, and
// constructors of its own among its elements: each element keeps its own
// constructor and arguments, in order, whichever constructors the elements
// before it named.
TEST_F(BodyCheck_, EveryElementOfALongListKeepsItsConstructor) {
  const std::vector<std::string_view> elements = {"A", "B A", "x", "C A x", "B (B A)", "A", "C x (B x)", "x"};
  const std::vector<std::string_view> printed = {"A []",        "B [A []] ", "x#1",         "C [A [], x#1] ",
                                                 "B [B [A []] ] ", "A []",   "C [x#1, B [x#1] ] ", "x#1"};
  for (const size_t n : {size_t{3}, size_t{600}}) {
    std::string list = "[";
    std::string expected = "f x#1 = ";
    for (size_t i = 0; i < n; ++i) {
      list += std::string(i == 0 ? "" : ", ") + std::string(elements[(i * 5) % elements.size()]);
      expected += "_Cons [" + std::string(printed[(i * 5) % elements.size()]) + ", ";
    }
    list += "]";
    expected += "_Nil []";
    for (size_t i = 0; i < n; ++i) expected += "] ";
    write("M.ovi", "module M\n" + std::string(kTypes) + "f x = " + list + "\nStart = A\n");
    errors_ = File::memory();
    FrontEndResult r = check("M");
    ASSERT_TRUE(r.tree.has_value()) << errors_.contents();
    EXPECT_EQ(test::body_text(function(r, "f")), expected) << n;
  }
}

}  // namespace
}  // namespace ovc
