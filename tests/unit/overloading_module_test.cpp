// Overloading in a whole compilation: small modules typed through the front
// end, and the bodies of their functions printed after the overloading is
// removed, the dictionary parameters with their use counts.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "body_builders.h"
#include "core/predef.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"
#include "frontend_fixture.h"
#include "ide_peer.h"

namespace ovc {
namespace {

// Fixture for tests that need whole modules. Each test supplies source text, and the inherited
// members do the compiling and collect the messages.
class OverloadingModule_ : public test::FrontEndTest {
 protected:
  // Stores the text as M.ovi and runs the front end on module M with the type-check phase as its
  // limit. The text must be a complete module that calls itself M, since nothing is added to it
  // here.
  FrontEndResult type(const std::string& text) {
    write("M.ovi", text);
    return run("M", FrontEndPhaseTypeCheck);
  }
};

// "args = body", the arguments with their use counts.
std::string body_of(const FrontEndResult& r, std::string_view name) {
  // The search takes the first function with this name. Local functions are found the same way as
  // global ones, because by this phase they stand in the same list: compare_free is looked up so
  // although its source is inside a where block.
  for (const FunDef& d : r.tree->fe_ovi_module.ovi_functions) {
    if (d.fun_symb.id_name.view() != name) continue;
    const auto* body = std::get_if<TransformedBody>(&d.fun_body);
    // Problems come back as text in angle brackets, so a failing comparison shows what went wrong
    // instead of ending the run.
    if (body == nullptr) return "<not transformed>";
    test::BodyPrinter p;
    // One printer writes both halves, so a variable carries the same number in the argument list
    // and in the body.
    return p.counted(body->tb_args) + " = " + p.expr(body->tb_rhs);
  }
  return "<no function " + std::string(name) + ">";
}

// Shared prelude. Eq is a superclass of Ord, and the list instance of Eq has a context; the cases
// on superclasses and nested dictionaries depend on both. The two system modules are imported for
// array denotations and for the strict and overloaded list patterns. The text ends in a newline,
// so a definition can be appended directly.
constexpr const char* kClasses =
    "module M\n"
    "import StdBool, _SystemArray, _SystemStrictLists\n"
    ":: N = Z | S N\n"
    "class Eq a where\n"
    "    (==) infix 4 :: a a -> Bool\n"
    "class Ord a | Eq a where\n"
    "    (<) infix 4 :: a a -> Bool\n"
    "class Show a where\n"
    "    show :: a -> [Char]\n"
    "instance Eq N where\n"
    "    (==) Z Z = True\n"
    "    (==) _ _ = False\n"
    "instance Ord N where\n"
    "    (<) Z (S _) = True\n"
    "    (<) _ _ = False\n"
    "instance Eq [a] | Eq a where\n"
    "    (==) [x : xs] [y : ys] = x == y && xs == ys\n"
    "    (==) _ _ = False\n"
    "instance Show N where\n"
    "    show n = ['n']\n";

// The comparison is on x, the outer function's argument, and not on y, so the context that
// compare_free needs is about a type its written signature doesn't mention.
constexpr const char* kLiftedContext =
    "lifted_context :: N -> Bool\n"
    "lifted_context x = compare_free Z\n"
    "where\n"
    "    compare_free :: N -> Bool\n"
    "    compare_free y = x == x\n";

// Here the local function needs two dictionaries of different origin: Eq for the free variable x
// and Show from its own signature for y. This fixes their relative order.
constexpr const char* kLiftedAndWrittenContexts =
    "lifted_and_written_contexts :: N -> (Bool, [Char])\n"
    "lifted_and_written_contexts x = compare_and_show Z\n"
    "where\n"
    "    compare_and_show :: a -> (Bool, [Char]) | Show a\n"
    "    compare_and_show y = (x == x, show y)\n";

// One definition and its expected printed form.
struct BodyCase {
  // Serves as the test's suffix and as the name that is looked up, so the source must define a
  // function called exactly this.
  const char* name;
  const char* function;  // its definition, and the function printed
  const char* body;
};

class OverloadingModuleBody : public OverloadingModule_, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(OverloadingModuleBody, PassesItsDictionariesExplicitly) {
  // Start is appended to complete the module, so the case's source has to end with a newline.
  const FrontEndResult r = type(std::string(kClasses) + GetParam().function + "Start = 0\n");
  EXPECT_EQ(errors_.contents(), "");
  // A fatal check, since body_of dereferences the tree. The check on messages before it is not
  // fatal, so both are reported.
  ASSERT_TRUE(r.tree.has_value());
  EXPECT_EQ(body_of(r, GetParam().name), GetParam().body);
}

// In the expected texts, "#n" identifies a variable and ":n" after an argument is its use count.
// Numbers follow the body: in "recursive", _x is the third argument but has #1, because the case
// looks at it first. At a known type the instance's function is called directly, so "known" has no
// dictionary argument.
INSTANTIATE_TEST_SUITE_P(
    Overloading, OverloadingModuleBody,
    ::testing::Values(
        BodyCase{"known", "known = Z == S Z\n", " = == Z (S Z)"},
        BodyCase{"derived", "derived x y = x == y\n", "_vEq#1:1 x#2:1 y#3:1 = _vEq#1.== @ x#2 y#3"},
        BodyCase{"written", "written :: a a -> Bool | Eq a\nwritten x y = x == y\n",
                 "_vEq#1:1 x#2:1 y#3:1 = _vEq#1.== @ x#2 y#3"},
        BodyCase{"through_superclass", "through_superclass :: a a -> Bool | Ord a\n"
                                       "through_superclass x y = x == y || x < y\n",
                 "_vOrd#1:2 x#2:2 y#3:2 = case (_vOrd#1.sel @ x#2 y#3) of {True -> True; _ -> _vOrd#1.< @ x#2 y#3}"},
        BodyCase{"instance_with_a_context", "instance_with_a_context = [Z] == [Z]\n",
                 " = == (Eq ==) (_Cons Z _Nil) (_Cons Z _Nil)"},
        BodyCase{"context_on_a_variable", "context_on_a_variable x = [x] == [x]\n",
                 "_vEq#1:1 x#2:2 = == _vEq#1 (_Cons x#2 _Nil) (_Cons x#2 _Nil)"},
        BodyCase{"recursive", "recursive x [] = False\nrecursive x [y : ys] = x == y || recursive x ys\n",
                 "_vEq#4:2 x#5:2 _x#1:1 = case _x#1 of {_Nil -> False; _Cons y#2 ys#3 -> "
                 "case (_vEq#4.== @ x#5 y#2) of {True -> True; _ -> recursive _vEq#4 x#5 ys#3}}"},
        BodyCase{"two_contexts", "two_contexts x = (x == x, show x)\n",
                 "_vShow#3:1 _vEq#1:1 x#2:3 = _Tuple2 (_vEq#1.== @ x#2 x#2) (_vShow#3.show @ x#2)"},
        BodyCase{"array_denotation", "array_denotation x = {x, x}\n",
                 "_vArray#1:3 x#2:2 = _vArray#1.update @ (_vArray#1.update @ (_vArray#1._createArray @ 2) 1 x#2) 0 x#2"},
        BodyCase{"lazy_array_denotation", "lazy_array_denotation :: {N}\nlazy_array_denotation = {Z}\n",
                 " = update (_createArray 1) 0 Z"},
        BodyCase{"overloaded_list_case", "overloaded_list_case [|x : _] = x\noverloaded_list_case [|] = Z\n",
                 // The list's dictionary is the decons's.
                 "_vList#4:1 _x#1:1 = case _x#1 of |{_|Cons x#2 _x#3 -> x#2; _|Nil -> Z}"},
        // A local function with a written type that compares a free
        // variable of its enclosing function takes the dictionary of that
        // comparison first; the enclosing function, which knows the
        // variable's type, passes the instance's.
        BodyCase{"lifted_context", kLiftedContext, "x#1:1 = compare_free (Eq ==) x#1 Z"},
        BodyCase{"compare_free", kLiftedContext, "_vEq#1:1 x#2:2 y#3:0 = _vEq#1.== @ x#2 x#2"},
        // With a written context as well, the lifted argument's comes
        // first.
        BodyCase{"lifted_and_written_contexts", kLiftedAndWrittenContexts,
                 "x#1:1 = compare_and_show (Eq ==) (Show show) x#1 Z"},
        BodyCase{"compare_and_show", kLiftedAndWrittenContexts,
                 "_vEq#1:1 _vShow#3:1 x#2:2 y#4:1 = _Tuple2 (_vEq#1.== @ x#2 x#2) (_vShow#3.show @ y#4)"},
        BodyCase{"unboxed_list_case",
                 "unboxed_list_case :: [#Int] -> Int\nunboxed_list_case [#x : _] = x\nunboxed_list_case [#] = 0\n",
                 "_x#1:1 = case _x#1 of |{_#Cons x#2 _x#3 -> x#2; _#Nil -> 0}"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovc
