// The types written in dynamics: the check of one dynamic's type, the cells
// of dynamic expressions and patterns with the dynamics nested in them, and
// the circumflexed variables of a function with and without a written type.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "check/checktypes.h"
#include "checktypes_fixture.h"
#include "child_process.h"
#include "core/syntax_print.h"

namespace ovc {
namespace {

class Dynamics : public test::CheckTypesTest {
 protected:
  Dynamics() {
    push_error_admin(newPosition(named("f"), LinePos{arena.name("m.ovi"), 3}), error);
  }

  // A written variable: a name, its cell made by the check.
  TypeVar written(const Ident& name) { return TypeVar{name, TypeVarInfoPtr()}; }
  const Type* tv(const Ident& name) { return arena.make<Type>(TV{written(name)}); }
  const Type* gtv(const Ident& name) { return arena.make<Type>(GTV{written(name)}); }
  const Type* fun(const Type* x, const Type* y) {
    return arena.make<Type>(TFun{AType{TA_None{}, x}, AType{TA_None{}, y}});
  }
  DynamicType dynamic_type(const Type* t, std::vector<ATypeVar> quantified = {}) {
    return DynamicType{std::move(quantified), {}, AType{TA_None{}, t}};
  }
  ExprInfoPtr expression(Optional<DynamicType> t, std::vector<ExprInfoPtr> nested = {}) {
    return heaps.hp_expression_heap.newPtr(ExprInfo(EI_UnmarkedDynamic{std::move(t), std::move(nested)}));
  }
  ExprInfoPtr pattern(DynamicType t, std::vector<ExprInfoPtr> nested = {}) {
    return heaps.hp_expression_heap.newPtr(ExprInfo(EI_DynamicType{std::move(t), std::move(nested)}));
  }
  const ExprInfo& cell(ExprInfoPtr p) { return heaps.hp_expression_heap.readPtr(p); }
  const DynamicType& checked_expression_type(ExprInfoPtr p) {
    const auto& e = std::get<EI_UnmarkedDynamic>(cell(p));
    if (!e.type) ADD_FAILURE() << "no type";
    return *e.type;
  }
  static std::string var_text(const TypeVar& v) {
    File f = File::memory();
    f << v;
    return f.contents();
  }
  void check(const Optional<SymbolType>& fun_type, const std::vector<ExprInfoPtr>& dynamics) {
    check_type_of_function(fun_type ? &*fun_type : nullptr, dynamics, 0, common, {}, heaps, cs, arena);
  }
  bool unbound(const Ident& name) { return std::holds_alternative<STE_Empty>(symbols.readPtr(name.id_info).ste_kind); }
  std::string written_errors() const { return error.ea_file.contents(); }

  CommonDefs common;
  Ident a = named("a"), b = named("b");
};

TEST_F(Dynamics, AnExpressionsVariablesMustBeQuantified) {
  // dynamic x :: a -> a, and the same with A.a written.
  const ExprInfoPtr open = expression(Yes(dynamic_type(fun(tv(a), tv(a)))));
  const ExprInfoPtr closed =
      expression(Yes(dynamic_type(fun(tv(a), tv(a)), {ATypeVar{TA_None{}, written(a)}})));
  // Two variables in one type are one message, the one met last first.
  const ExprInfoPtr two = expression(Yes(dynamic_type(fun(tv(a), tv(b)))));
  check(No, {open, closed, two});
  const TypeVar& open_var = std::get<TV>(*std::get<TFun>(*checked_expression_type(open).dt_type.at_type).arg_type.at_type);
  const TFun& two_type = std::get<TFun>(*checked_expression_type(two).dt_type.at_type);
  EXPECT_EQ(written_errors(),
            "Error [m.ovi,3,f]: [" + var_text(open_var) + "]  type variable(s) not defined\n"
            "Error [m.ovi,3,f]: [" + var_text(std::get<TV>(*two_type.res_type.at_type)) + ", " +
                var_text(std::get<TV>(*two_type.arg_type.at_type)) + "]  type variable(s) not defined\n");
  // The quantified variable is the one the type names; every node of the
  // type is multi; nothing stays bound.
  const DynamicType& t = checked_expression_type(closed);
  ASSERT_EQ(t.dt_quantified_vars.size(), 1u);
  const TFun& f = std::get<TFun>(*t.dt_type.at_type);
  EXPECT_TRUE(std::get<TV>(*f.arg_type.at_type).tv_info_ptr.sameCell(t.dt_quantified_vars[0].atv_variable.tv_info_ptr));
  EXPECT_TRUE(std::holds_alternative<TA_Multi>(f.arg_type.at_attribute));
  EXPECT_TRUE(unbound(a));
  EXPECT_TRUE(unbound(b));
}

TEST_F(Dynamics, APatternsVariablesStayBoundForTheDynamicsInIt) {
  // A pattern of type a -> b with a dynamic of type b in it, and one without
  // a type in it holding a dynamic of type a -> a, for which a is bound.
  const ExprInfoPtr inner = expression(Yes(dynamic_type(tv(b))));
  const ExprInfoPtr deeper = expression(Yes(dynamic_type(fun(tv(a), tv(a)))));
  const ExprInfoPtr untyped = expression(No, {deeper});
  const ExprInfoPtr outer = pattern(dynamic_type(fun(tv(a), tv(b))), {inner, untyped});
  check(No, {outer});
  EXPECT_EQ(written_errors(), "");
  const auto& p = std::get<EI_DynamicTypeWithVars>(cell(outer));
  ASSERT_EQ(p.vars.size(), 2u);
  EXPECT_EQ(p.vars[0].tv_name.id_name.view(), "a");
  EXPECT_TRUE(std::get<TV>(*checked_expression_type(inner).dt_type.at_type).tv_info_ptr.sameCell(p.vars[1].tv_info_ptr));
  // A dynamic without a type keeps its cell.
  EXPECT_FALSE(std::get<EI_UnmarkedDynamic>(cell(untyped)).type.has_value());
  EXPECT_TRUE(unbound(a));
  EXPECT_TRUE(unbound(b));
}

TEST_F(Dynamics, AReportedExpressionLeavesItsNestedDynamicsUnchecked) {
  const ExprInfoPtr nested = pattern(dynamic_type(tv(b)));
  const ExprInfoPtr bad = expression(Yes(dynamic_type(tv(a))), {nested});
  check(No, {bad});
  // One message; the pattern in it is still as the body check left it.
  const std::string errors = written_errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  EXPECT_TRUE(std::holds_alternative<EI_DynamicType>(cell(nested)));
  EXPECT_TRUE(unbound(a));
}

TEST_F(Dynamics, CircumflexedVariablesNameTheFunctionsVariables) {
  // f :: a -> a with dynamics of types a^ and b^.
  SymbolType st;
  st.st_vars = {TypeVar{a, heaps.hp_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))}};
  const ExprInfoPtr own = expression(Yes(dynamic_type(gtv(a))));
  const ExprInfoPtr other = expression(Yes(dynamic_type(gtv(b))));
  check(Yes(st), {own, other});
  EXPECT_EQ(written_errors(), "Error [m.ovi,3,f]: b global type variable not used in type of the function\n");
  const DynamicType& t = checked_expression_type(own);
  ASSERT_EQ(t.dt_checked_vars.size(), 1u);
  EXPECT_TRUE(t.dt_checked_vars[0].tv_info_ptr.sameCell(st.st_vars[0].tv_info_ptr));
  EXPECT_TRUE(unbound(a));
  EXPECT_TRUE(unbound(b));

  // Without a written type nothing is reported and the variables are
  // released all the same.
  ErrorAdmin quiet{File::memory(), {}, true};
  CheckState quiet_cs{symbols, predefined, quiet, {}};
  check_type_of_function(nullptr, {expression(Yes(dynamic_type(gtv(b))))}, 0, common, {}, heaps, quiet_cs, arena);
  EXPECT_EQ(quiet.ea_file.contents(), "");
  EXPECT_TRUE(unbound(b));
}

TEST_F(Dynamics, QuantifiedVariablesAreCheckedWhenBound) {
  SymbolType st;
  st.st_vars = {TypeVar{a, heaps.hp_type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))}};
  const AttributeVar u{named("u"), AttrVarInfoPtr()};
  // A.a :: a in a function whose type has a; A.u:b :: b; A.*b :: b.
  const ExprInfoPtr again = pattern(dynamic_type(tv(a), {ATypeVar{TA_None{}, written(a)}}));
  const ExprInfoPtr attributed = pattern(dynamic_type(tv(b), {ATypeVar{TA_Var{u}, written(b)}}));
  const ExprInfoPtr unique = pattern(dynamic_type(tv(b), {ATypeVar{TA_Unique{}, written(b)}}));
  check(Yes(st), {again, attributed, unique});
  EXPECT_EQ(written_errors(),
            "Error [m.ovi,3,f]: a type variable already defined\n"
            "Error [m.ovi,3,f]: u[0]: attribute not allowed in type of dynamic\n");
  // The unique quantified variable keeps its attribute.
  const auto& p = std::get<EI_DynamicTypeWithVars>(cell(unique));
  ASSERT_EQ(p.type->dt_quantified_vars.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TA_Unique>(p.type->dt_quantified_vars[0].atv_attribute));
  EXPECT_TRUE(p.vars.empty());
  EXPECT_TRUE(unbound(a));
  EXPECT_TRUE(unbound(b));
}

TEST_F(Dynamics, AnotherCellIsAnInternalStop) {
  check(No, {});
  EXPECT_EQ(written_errors(), "");
  const ExprInfoPtr empty = heaps.hp_expression_heap.newPtr(ExprInfo(EI_Empty{}));
  const test::ChildResult r = test::runInChild([&] { check(No, {empty}); });
  EXPECT_EQ(r.out, "Run time error, rule 'check_dynamic' in module 'checktypes' does not match\n");
}

}  // namespace
}  // namespace ovc
