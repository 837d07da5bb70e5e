// Type inference of dynamics: the temporary types and type-code contexts
// of dynamic expressions and patterns, and the types of functions that
// pack and unpack dynamics.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "type_builders.h"
#include "typing/type_records.h"

namespace ovc {
namespace {

using test::TypeBuilder;

// Checks how type_dynamics turns the dynamic cells of the expression heap into temporary types. A
// test stores cells in the heap of the fixture's TypeState, runs the pass over their pointers and
// reads the same cells back, since the pass overwrites them in place. The variables of written
// types lie in that state's type heap too, so the pass can bind them and a test can look at them
// afterwards. Fresh numbers are drawn from ts_next_type_var, so the expected numbers depend on the
// order in which the cells are listed.
class TypedDynamics : public ::testing::Test {
 public:
  test::BodyBuilder b;
  TypeBuilder t;
  TypeState ts;
  PredefinedSymbols predef{};
  PredefinedIdents idents;
  Arena arena;

  TypedDynamics() {
    predef[PD_TCClass] = PredefinedSymbol{1, 9};
    predef[PD_type_code] = PredefinedSymbol{1, 4};
    // A start other than zero tells a number drawn from the counter from one that was merely
    // zero-initialised.
    ts.ts_next_type_var = 7;
  }
  ExprInfoPtr cell(ExprInfo info) { return ts.ts_expr_heap.newPtr(std::move(info)); }
  TypeVar var(const char* name) {
    return TypeVar{arena.ident(name), ts.ts_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  }
  const Type* tv(const TypeVar& v) { return arena.make<Type>(TV{v}); }
  static AType multi(const Type* type) { return TypeBuilder::multi(type); }
  // std::get throws when the cell was not rewritten to this alternative, so a cell the pass
  // skipped fails the test here.
  const EI_TempDynamicTypeFields& expression(ExprInfoPtr p) {
    return *std::get<EI_TempDynamicType>(ts.ts_expr_heap.readPtr(p)).fields;
  }
  const EI_TempDynamicPatternFields& pattern(ExprInfoPtr p) {
    return *std::get<EI_TempDynamicPattern>(ts.ts_expr_heap.readPtr(p)).fields;
  }
};

TEST_F(TypedDynamics, WithoutAWrittenTypeTheValuesOwnTypeIsAsked) {
  const ExprInfoPtr d = cell(EI_Dynamic{No, {}});
  type_dynamics(std::vector<ExprInfoPtr>{d}, ts, predef, idents, arena);
  EXPECT_EQ(ts.ts_next_type_var, 8);
  const EI_TempDynamicTypeFields& typed = expression(d);
  EXPECT_EQ(typed.temp_type.at_attribute, TypeAttribute(TA_Multi{}));
  EXPECT_EQ(std::get<TempV>(*typed.temp_type.at_type).number, 7);
  ASSERT_EQ(typed.context.size(), 1u);
  const auto& cls = std::get<TCClass>(typed.context[0].tc_class);
  EXPECT_EQ(cls.glob_module, 1);
  EXPECT_EQ(cls.glob_object.ds_index, 9);
  // Compared by address: the context refers to the very node of the dynamic's type, not to an
  // equal copy of it.
  EXPECT_EQ(typed.context[0].tc_types[0], typed.temp_type.at_type);
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(ts.ts_var_heap.readPtr(typed.context[0].tc_var)));
  EXPECT_TRUE(std::holds_alternative<EI_Empty>(ts.ts_expr_heap.readPtr(typed.call_ptr)));
  const auto& member = std::get<SK_OverloadedFunction>(typed.type_code_symb.symb_kind);
  EXPECT_EQ(member.global.glob_module, 1);
  EXPECT_EQ(member.global.glob_object, 4);
}

TEST_F(TypedDynamics, GlobalVariablesAreSharedAndQuantifiedOnesFresh) {
  // dynamic x :: A.b: b -> a, twice with the global a, then one of Int alone.
  const TypeVar a = var("a"), b1 = var("b"), b2 = var("b");
  // Each call takes its own quantified variable but names the same a, so the two written types are
  // linked through a's heap cell alone.
  auto written = [&](const TypeVar& q) {
    return DynamicType{{ATypeVar{TypeAttribute(TA_Multi{}), q}}, {a}, multi(t.fun(multi(tv(q)), multi(tv(a))))};
  };
  const ExprInfoPtr first = cell(EI_Dynamic{written(b1), {}});
  const ExprInfoPtr second = cell(EI_Dynamic{written(b2), {}});
  const ExprInfoPtr plain = cell(EI_Dynamic{DynamicType{{}, {}, multi(t.Int())}, {}});
  type_dynamics(std::vector<ExprInfoPtr>{first, second, plain}, ts, predef, idents, arena);
  // b of the first is the quantified 7 (written "E.7 "), a 8, b of the
  // second 9; the Int dynamic uses none.
  EXPECT_EQ(ts.ts_next_type_var, 10);
  EXPECT_EQ(test::printed(expression(first).temp_type, 0, false), "E.7  -> v8");
  EXPECT_EQ(test::printed(expression(second).temp_type, 0, false), "E.9  -> v8");
  // The quantified variable gets no context; the one context is for the global a, number 8, which
  // the first dynamic had already bound.
  ASSERT_EQ(expression(second).context.size(), 1u);
  EXPECT_EQ(std::get<TempV>(*expression(second).context[0].tc_types[0]).number, 8);
  EXPECT_NE(expression(first).context[0].tc_var, expression(second).context[0].tc_var);
  // With no type variable there is nothing to ask a type code for: no context is made, and the
  // symbol is SK_TypeCode instead of the overloaded member.
  EXPECT_TRUE(expression(plain).context.empty());
  EXPECT_TRUE(std::holds_alternative<SK_TypeCode>(expression(plain).type_code_symb.symb_kind));
  EXPECT_TRUE(std::holds_alternative<EI_Empty>(ts.ts_expr_heap.readPtr(expression(plain).call_ptr)));

  // Freed again, the global variable is bound anew.
  reset_dynamic_global_variables(std::vector<ExprInfoPtr>{cell(EI_Dynamic{written(b1), {}})}, ts.ts_type_heaps.th_vars, ts.ts_expr_heap);
  // The reset was given a new EI_Dynamic cell because the pass had already overwritten first and
  // second; it reaches a through the global variables listed in the written type.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(ts.ts_type_heaps.th_vars.readPtr(a.tv_info_ptr)));
}

TEST_F(TypedDynamics, PatternsKeepTheirQuantifierAndNestedDynamicsFollow) {
  const TypeVar p = var("p"), q = var("q");
  const ExprInfoPtr inner = cell(EI_Dynamic{No, {}});
  const ExprInfoPtr untouched = cell(EI_Dynamic{No, {}});
  const ExprInfoPtr unmarked = cell(EI_UnmarkedDynamic{No, {untouched}});
  // (x :: p) with the pattern variable p, and (y :: A.q: q -> q).
  const ExprInfoPtr simple = cell(EI_DynamicTypeWithVars{{p}, DynamicType{{}, {}, multi(tv(p))}, {inner}});
  const ExprInfoPtr quantified = cell(EI_DynamicTypeWithVars{
      {}, DynamicType{{ATypeVar{TypeAttribute(TA_Multi{}), q}}, {}, multi(t.fun(multi(tv(q)), multi(tv(q))))}, {}});
  type_dynamics(std::vector<ExprInfoPtr>{simple, quantified, unmarked}, ts, predef, idents, arena);
  // The pattern variable p takes 7 as a quantified temporary, and that number is also recorded
  // beside the type.
  EXPECT_EQ(pattern(simple).temp_var_numbers, std::vector<int32_t>{7});
  EXPECT_TRUE(std::holds_alternative<TempQV>(*pattern(simple).temp_type.at_type));
  // The nested dynamic comes after its enclosing one.
  EXPECT_EQ(std::get<TempV>(*expression(inner).temp_type.at_type).number, 8);
  // A pattern's type keeps its TFA node, whereas the quantifier of a dynamic expression is
  // replaced by numbered quantified temporaries, as in the test above.
  EXPECT_TRUE(std::holds_alternative<TFA>(*pattern(quantified).temp_type.at_type));
  // An unmarked dynamic is left as it is and its nested dynamics are not visited: untouched is
  // still EI_Dynamic, without a temporary type.
  EXPECT_TRUE(std::holds_alternative<EI_UnmarkedDynamic>(ts.ts_expr_heap.readPtr(unmarked)));
  EXPECT_TRUE(std::holds_alternative<EI_Dynamic>(ts.ts_expr_heap.readPtr(untouched)));
}

TEST_F(TypedDynamics, QuantifiedNumbersAndContextsOfTypeVariables) {
  const std::vector<TypeVar> vars{var("a"), var("b"), var("c")};
  EXPECT_EQ(fresh_quantified_type_vars(vars, ts.ts_type_heaps.th_vars, ts.ts_next_type_var, arena),
            (std::vector<int32_t>{7, 8, 9}));
  EXPECT_EQ(ts.ts_next_type_var, 10);
  const Global<DefinedSymbol> c{DefinedSymbol{arena.ident("C"), 1, 2}, 3};
  // Depends on the call above: the contexts take their types from what it left in the variables'
  // cells, here the quantified temporaries 7 and 8.
  const std::vector<TypeContext> contexts =
      class_contexts_of_type_vars(c, {vars[0], vars[1]}, ts.ts_var_heap, ts.ts_type_heaps.th_vars);
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_EQ(std::get<TempQV>(*contexts[0].tc_types[0]).number, 7);
  EXPECT_EQ(std::get<TempQV>(*contexts[1].tc_types[0]).number, 8);
  EXPECT_NE(contexts[0].tc_var, contexts[1].tc_var);
}

}  // namespace
}  // namespace ovc
