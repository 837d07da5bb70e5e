// Dynamics through the front end: small modules with dynamics typed,
// resolved and converted, their bodies printed after the conversion into
// applications of the dynamics run-time module.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/predef.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "driver/frontend.h"
#include "frontend_fixture.h"
#include "ide_peer.h"
#include "dynamics_printer.h"

namespace ovc {
namespace {

class DynamicsFrontEnd : public test::FrontEndTest {
 protected:
  FrontEndResult convert(const std::string& module) { return run(module, FrontEndPhaseConvertDynamics); }

  std::string body(const FrontEndResult& r, std::string_view name) {
    for (const FunDef& d : r.tree->fe_ovi_module.ovi_functions)
      if (d.fun_symb.id_name.view() == name) return test::converted_body_text(d);
    ADD_FAILURE() << name << " is not a function of the module";
    return "";
  }
};

struct ConvertedBody {
  std::string_view definition;
  std::string_view function;
  std::string_view text;
};

TEST_F(DynamicsFrontEnd, ConvertedBodies) {
  const ConvertedBody cases[] = {
      {"f :: Dynamic\nf = dynamic 42", "f",
       " = (let unify_subst#1 = (_initial_unification_environment 0 0) in "
       "(_DynamicTemp 42 (_normalise False unify_subst#1 (TypeCons TypeCodeConstructorInt))))"},
      {"f :: Dynamic\nf = dynamic 'c' :: Char", "f",
       " = (let unify_subst#1 = (_initial_unification_environment 0 0) in "
       "(_DynamicTemp 'c' (_normalise False unify_subst#1 (TypeCons TypeCodeConstructorChar))))"},
      // A quantified variable of a dynamic's type is numbered from the
      // type-pattern counter, which sizes the environment.
      {"f :: Dynamic\nf = dynamic g :: A.a: a -> a\ng :: a -> a\ng x = x", "f",
       " = (let unify_subst#1 = (_initial_unification_environment 1 0) in "
       "(_DynamicTemp g (_normalise False unify_subst#1 (TypeScheme 1 "
       "(TypeApp (TypeApp (TypeCons TypeCodeConstructor_Arrow) (TypeVar 0)) (TypeVar 0))))))"},
      {"f :: Dynamic -> Int\nf (x :: Int) = x\nf _ = 0", "f",
       "_x#1:1 = (let unify_subst#2 = (_initial_unification_environment 0 0) in "
       "(case _x#1 of {_DynamicTemp value#3 type#4 -> "
       "(let !result#5 = (_unify unify_subst#2 type#4 (TypeCons TypeCodeConstructorInt)), "
       "!unify_bool#6 = (result#5.0), unify_subst#7 = (result#5.1) in "
       "(case unify_bool#6 of {True -> value#3; _ -> 0}))}))"},
      // Type-pattern variables shared by two patterns, the second matched in
      // the environment of the first, the dynamic built in that of the
      // second.
      {"f :: Dynamic Dynamic -> Dynamic\nf (g :: a -> b) (x :: a) = dynamic g x :: b", "f",
       "_x#1:1 _x#2:1 = (let unify_subst#3 = (_initial_unification_environment 2 0) in "
       "(case _x#1 of {_DynamicTemp value#4 type#5 -> "
       "(let !result#6 = (_unify unify_subst#3 type#5 (TypeApp (TypeApp (TypeCons TypeCodeConstructor_Arrow) "
       "(_TypePatternVar 0)) (_TypePatternVar 1))), !unify_bool#7 = (result#6.0), unify_subst#8 = (result#6.1) in "
       "(case unify_bool#7 of {True -> (case _x#2 of {_DynamicTemp value#9 type#10 -> "
       "(let !result#11 = (_unify unify_subst#8 type#10 (_TypePatternVar 0)), !unify_bool#12 = (result#11.0), "
       "unify_subst#13 = (result#11.1) in (case unify_bool#12 of {True -> "
       "(_DynamicTemp (value#4 @ value#9) (_normalise True unify_subst#13 (_TypePatternVar 1)))}))})}))}))"},
      // The type code a type-dependent function asks for is passed as its
      // dictionary argument.
      {"f :: a -> Dynamic | TC a\nf x = dynamic x\ng :: Dynamic\ng = f [1]", "g",
       " = (let unify_subst#1 = (_initial_unification_environment 0 0) in "
       "(f (_normalise False unify_subst#1 (TypeApp (TypeCons TypeCodeConstructor_List) "
       "(TypeCons TypeCodeConstructorInt))) (_Cons 1 _Nil)))"},
      // The type code passed in for a TC context is the function's global
      // type-pattern variable: it extends the initial environment.
      {"f :: a -> Dynamic | TC a\nf x = dynamic x", "f",
       "_vTC#1:1 x#2:1 = (let gtpv_subst#3 = (_initial_unification_environment 1 0), "
       "unify_subst#4 = (_bind_global_type_pattern_var (_TypePatternVar 0) a_ij#1 gtpv_subst#3) in "
       "(_DynamicTemp x#2 (_normalise True unify_subst#4 (_TypePatternVar 0))))"},
      // Alternatives are tried in order, the last falling through to the
      // default of the case.
      {"f :: Dynamic -> Int\nf d = case d of\n  (x :: Int) -> x\n  (y :: Bool) -> 1\n  _ -> 2", "f",
       "d#1:1 = (let unify_subst#2 = (_initial_unification_environment 0 0) in "
       "(case d#1 of {_DynamicTemp value#3 type#4 -> "
       "(let !result#5 = (_unify unify_subst#2 type#4 (TypeCons TypeCodeConstructorInt)), "
       "!unify_bool#6 = (result#5.0), unify_subst#7 = (result#5.1) in "
       "(case unify_bool#6 of {True -> value#3; _ -> "
       "(let !result#8 = (_unify unify_subst#2 type#4 (TypeCons TypeCodeConstructorBool)), "
       "!unify_bool#9 = (result#8.0), unify_subst#10 = (result#8.1) in "
       "(case unify_bool#9 of {True -> 1; _ -> 2}))}))}))"},
      // A quantified variable of a pattern's type is numbered from -1
      // downwards, without a TypeScheme, and sizes the second argument.
      {"f :: Dynamic -> Int\nf (g :: A.b: b -> b) = 1\nf _ = 0", "f",
       "_x#1:1 = (let unify_subst#2 = (_initial_unification_environment 0 1) in "
       "(case _x#1 of {_DynamicTemp value#3 type#4 -> "
       "(let !result#5 = (_unify unify_subst#2 type#4 (TypeApp (TypeApp (TypeCons TypeCodeConstructor_Arrow) "
       "(TypeVar -1)) (TypeVar -1))), !unify_bool#6 = (result#5.0), unify_subst#7 = (result#5.1) in "
       "(case unify_bool#6 of {True -> 1; _ -> 0}))}))"},
      // Types of the predefined module: a tuple by its arity, an unboxed
      // array, a list of strict elements.
      {"f :: Dynamic -> Int\nf (x :: (Int, Bool)) = 1\nf (x :: {#Int}) = 2\nf (x :: [!Char]) = 3\nf _ = 0", "f",
       "_x#1:1 = (let unify_subst#2 = (_initial_unification_environment 0 0) in "
       "(case _x#1 of {_DynamicTemp value#3 type#4 -> "
       "(let !result#5 = (_unify unify_subst#2 type#4 (TypeApp (TypeApp (TypeCons (TypeCodeConstructor_Tuple 2)) "
       "(TypeCons TypeCodeConstructorInt)) (TypeCons TypeCodeConstructorBool))), "
       "!unify_bool#6 = (result#5.0), unify_subst#7 = (result#5.1) in (case unify_bool#6 of {True -> 1; _ -> "
       "(let !result#8 = (_unify unify_subst#2 type#4 (TypeApp (TypeCons TypeCodeConstructor_UnboxedArray) "
       "(TypeCons TypeCodeConstructorInt))), !unify_bool#9 = (result#8.0), unify_subst#10 = (result#8.1) in "
       "(case unify_bool#9 of {True -> 2; _ -> "
       "(let !result#11 = (_unify unify_subst#2 type#4 (TypeApp (TypeCons TypeCodeConstructor_StrictList) "
       "(TypeCons TypeCodeConstructorChar))), !unify_bool#12 = (result#11.0), unify_subst#13 = (result#11.1) in "
       "(case unify_bool#12 of {True -> 3; _ -> 0}))}))}))}))"},
      // A dynamic inside a dynamic, and dynamics in the alternatives of an
      // ordinary case.
      {"f :: Dynamic\nf = dynamic (dynamic 1)", "f",
       " = (let unify_subst#1 = (_initial_unification_environment 0 0) in "
       "(_DynamicTemp (_DynamicTemp 1 (_normalise False unify_subst#1 (TypeCons TypeCodeConstructorInt))) "
       "(_normalise False unify_subst#1 (TypeCons TypeCodeConstructorDynamic))))"},
      {"f :: Bool -> Dynamic\nf b = if b (dynamic 1) (dynamic 'c')", "f",
       "b#1:1 = (let unify_subst#2 = (_initial_unification_environment 0 0) in "
       "(case b#1 of {True -> (_DynamicTemp 1 (_normalise False unify_subst#2 (TypeCons TypeCodeConstructorInt))); "
       "_ -> (_DynamicTemp 'c' (_normalise False unify_subst#2 (TypeCons TypeCodeConstructorChar)))}))"},
      // A circumflexed variable of a pattern is the function's own: the
      // pattern is unified with the type code passed in.
      {"f :: Dynamic a -> a | TC a\nf (x :: a^) y = x\nf _ y = y", "f",
       "_vTC#1:1 _x#2:1 y#3:1 = (let gtpv_subst#4 = (_initial_unification_environment 1 0), "
       "unify_subst#5 = (_bind_global_type_pattern_var (_TypePatternVar 0) a_ij#1 gtpv_subst#4) in "
       "(case _x#2 of {_DynamicTemp value#6 type#7 -> "
       "(let !result#8 = (_unify unify_subst#5 type#7 (_TypePatternVar 0)), !unify_bool#9 = (result#8.0), "
       "unify_subst#10 = (result#8.1) in (case unify_bool#9 of {True -> value#6; _ -> y#3}))}))"},
  };
  for (const ConvertedBody& c : cases) {
    write("M.ovi", "module M\n\nimport _SystemDynamic\n\n" + std::string(c.definition) + "\n\nStart = 1\n");
    errors_ = File::memory();
    FrontEndResult r = convert("M");
    ASSERT_TRUE(r.tree.has_value()) << c.definition << "\n" << errors_.contents();
    EXPECT_EQ(body(r, c.function), c.text) << c.definition;
  }
}

}  // namespace
}  // namespace ovc
