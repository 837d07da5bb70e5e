// The forms that fusion and case conversion make (a FailExpr in place of an
// alternative, named after the case it fails, a conditional without else, a
// call of a generated function), written by hand into typed bodies: the
// reduction of Start means what the bodies mean once those phases make them.

#include <gtest/gtest.h>

#include <string>

#include "evaluator_fixture.h"

namespace ovc::test {
namespace {

const char* const kModule = R"(module M
:: T = A | B | C

g x = case x of
    A -> 1
    _ -> 2

h x y = case x of
    A -> case y of
        B -> 10
        _ -> 20
    _ -> 30

k x b = case x of
    A -> if b 1 2
    _ -> 3

twice x = g x

Start = (g A, g B, h A B, h A C, h B B, k A True, k A False, twice A)
)";

class LaterForms : public EvaluatorTest {
 protected:
  void SetUp() override {
    EvaluatorTest::SetUp();
    write("M.ovi", kModule);
    module_ = load_at_stop(search_, "M", FrontEndPhaseTypeCheck);
    ASSERT_TRUE(module_->ok()) << module_->messages;
  }

  Arena& arena() { return module_->front.module_arena; }
  FunDef& fun(std::string_view name) {
    for (FunDef& f : module_->ovi().ovi_functions)
      if (f.fun_symb.id_name == name) return f;
    ADD_FAILURE() << "no function " << name;
    return module_->ovi().ovi_functions.front();
  }
  int32_t index_of(std::string_view name) { return static_cast<int32_t>(&fun(name) - module_->ovi().ovi_functions.data()); }
  TransformedBody& body(std::string_view name) { return std::get<TransformedBody>(fun(name).fun_body); }
  const Expression* node(Expression e) { return arena().make<Expression>(std::move(e)); }

  // The case at the root of the function's body.
  Case root_case(std::string_view name) { return *get_boxed_if<CaseExpr>(body(name).tb_rhs); }
  // The case with its first alternative's right-hand side replaced.
  Case with_first_rhs(Case c, const Expression* rhs) {
    const auto& patterns = std::get<AlgebraicPatterns>(c.case_guards);
    std::vector<AlgebraicPattern> alternatives(patterns.patterns.begin(), patterns.patterns.end());
    alternatives.front().ap_expr = rhs;
    c.case_guards = AlgebraicPatterns{patterns.type, AlgebraicAlternatives(arena(), alternatives)};
    return c;
  }
  const Expression* fail(const Ident& ident) { return node(FailExpr{ident}); }
  Ident unnamed() { return arena().ident("neverMatchingCase"); }

  std::string start() { return describe(module_->evaluate()); }

  std::unique_ptr<LoadedModule> module_;
};

TEST_F(LaterForms, AsWrittenGiveTheValuesOfTheProgram) {
  EXPECT_EQ(start(), "value: (1,2,10,20,30,1,2,1)");
}

TEST_F(LaterForms, AFailExprGoesToTheDefaultOfItsCase) {
  body("g").tb_rhs = case_node(arena(), with_first_rhs(root_case("g"), fail(unnamed())));
  EXPECT_EQ(start(), "value: (2,2,10,20,30,1,2,2)");
}

TEST_F(LaterForms, AnUnnamedFailExprGoesToTheNearestDefault) {
  Case outer = root_case("h");
  const auto& alternatives = std::get<AlgebraicPatterns>(outer.case_guards).patterns;
  const Case inner = *get_boxed_if<CaseExpr>(alternatives[0].ap_expr);
  body("h").tb_rhs = case_node(arena(), with_first_rhs(outer, case_node(arena(), with_first_rhs(inner, fail(unnamed())))));
  EXPECT_EQ(start(), "value: (1,2,20,20,30,1,2,1)");
}

TEST_F(LaterForms, AFailExprNamedAfterAnOuterCaseGoesToItsDefault) {
  // The outer case carries the function's name, as a root case does, and
  // the failure names it: the inner case's default is passed over.
  const Ident name = fun("h").fun_symb;
  Case outer = root_case("h");
  outer.case_ident = name;
  const auto& alternatives = std::get<AlgebraicPatterns>(outer.case_guards).patterns;
  const Case inner = *get_boxed_if<CaseExpr>(alternatives[0].ap_expr);
  body("h").tb_rhs = case_node(arena(), with_first_rhs(outer, case_node(arena(), with_first_rhs(inner, fail(name)))));
  EXPECT_EQ(start(), "value: (1,2,30,20,30,1,2,1)");
}

TEST_F(LaterForms, AFailureOfTheRootCaseIsNoMatchOfTheFunction) {
  Case c = with_first_rhs(root_case("g"), fail(unnamed()));
  c.case_default = std::nullopt;
  body("g").tb_rhs = case_node(arena(), std::move(c));
  EXPECT_EQ(start(), "no match: no alternative of g matches");
}

TEST_F(LaterForms, AConditionalWithoutElseFallsToTheEnclosingDefault) {
  const FreeVar& b = body("k").tb_args[1];
  const Expression* guard = node(Conditional{node(Var{BoundVar{b.fv_name, b.fv_info_ptr, {}}}),
                                             node(BasicExpr{BasicValue(BVInt{7})}), std::nullopt});
  body("k").tb_rhs = case_node(arena(), with_first_rhs(root_case("k"), guard));
  EXPECT_EQ(start(), "value: (1,2,10,20,30,7,3,1)");
}

TEST_F(LaterForms, AGeneratedFunctionIsCalledByItsIndex) {
  const auto& call = std::get<App>(*body("twice").tb_rhs);
  SymbIdent generated{call.app_symbol.symb_name, SK_GeneratedFunction(arena(), SK_GeneratedFunctionFields{{}, index_of("g")})};
  body("twice").tb_rhs = node(App(generated, call.app_args));
  EXPECT_EQ(start(), "value: (1,2,10,20,30,1,2,1)");
  SymbIdent unnumbered{call.app_symbol.symb_name, SK_GeneratedFunction(arena(), SK_GeneratedFunctionFields{{}, -1})};
  body("twice").tb_rhs = node(App(unnumbered, call.app_args));
  EXPECT_EQ(start(), "malformed: the generated function g has no index among the functions");
}

}  // namespace
}  // namespace ovc::test
