// The type codes of dynamics after overloading resolution, the conversion of
// dynamic expressions and cases over dynamic patterns into applications of
// the dynamics run-time module, and the type-information file written at
// the end of the conversion.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overloading_fixture.h"
#include "typing/convertDynamics.h"

namespace ovc {
namespace {

using test::OverloadingModule;

// The dynamics run-time module is module 2; its record DynamicTemp is its
// type 0.
class DynamicsConversion : public ::testing::Test {
 public:
  OverloadingModule m;
  PredefinedIdents idents;
  // Empty until convert moves the heaps of the builders in m here.
  Heaps heaps;

  // Gives module 2 just enough of the run-time module for the conversion to find: the record type
  // and a predefined symbol for each function and type-code constructor it may apply.
  DynamicsConversion() {
    m.show_indexes = false;
    CheckedTypeDef dt;
    dt.td_name = m.b.ident("DynamicTemp");
    dt.td_rhs = TypeRhs(RecordType{DefinedSymbol{idents[PD_DynamicTempType], 2, 0}, {}, false});
    // The record must be the first type pushed to module 2, because PD_DynamicTempType below
    // refers to it by index 0.
    m.defs[2].com_type_defs.push_back(std::move(dt));
    m.predef_symbols[PD_SystemDynamic] = {2, -1};
    m.predef_symbols[PD_DynamicTempType] = {2, 0};
    // Each symbol in the range gets its own predefined number as its index in module 2, so no two
    // of them share an index. The upper bound is included.
    for (int32_t p = PD_TypeSchemeCons; p <= PD_TypeCodeConstructor_UnboxedArray; ++p) m.predef_symbols[p] = {2, p};
    m.predef_symbols[PD_Arity2TupleSymbol] = {1, 1};
  }

  // A dynamic whose type code is already filled in as Int and whose cell is empty, so a test can
  // convert it without running overloading resolution first.
  const Expression* int_code_dynamic(const Expression* value) {
    const ExprInfoPtr p = m.b.exprs.newPtr(ExprInfo(EI_Empty{}));
    return m.b.expr(DynamicExpr{DynamicExprFields{value, No, p, TypeCodeExpression(TCE_Constructor{0, int_code(), {}})}});
  }
  static TypeCodeConstructor int_code() { return TypeCodeConstructor(GTT_Basic{BasicType(BT_Int{})}); }

  // Converts the functions, which are one group and all have dynamics.
  void convert(std::optional<File>& file, std::vector<std::string> strings = {}, std::vector<OvdModule> ovds = {},
               int32_t module_number = 3) {
    // All functions built so far form one group, so a test must add its functions before it calls
    // convert.
    std::vector<Group> groups{Group{m.members()}};
    // A non-empty fi_dynamics is what gets a function converted, and one null pointer is enough
    // for that. It replaces the list a test may have set for resolution, so resolve_and_rewrite
    // has to run before convert.
    for (int32_t i : m.members()) m.fun_defs[static_cast<size_t>(i)].fun_info.fi_dynamics = {ExprInfoPtr()};
    // The heaps are moved, not copied. After this the builders in m no longer hold the cells, so a
    // test reads them before converting and converts only once.
    heaps.hp_var_heap = std::move(m.b.vars);
    heaps.hp_expression_heap = std::move(m.b.exprs);
    heaps.hp_type_heaps = std::move(m.t.heaps);
    const OviModule ovi;
    convert_dynamics_of_module(ConvertDynamicsContext{.type_code_constructors = {},
                                                      .common_defs = m.defs,
                                                      .module_number = module_number,
                                                      .groups = groups,
                                                      .fun_defs = m.fun_defs,
                                                      .predef_symbols = m.predef_symbols,
                                                      .predefined_idents = idents,
                                                      .heaps = heaps,
                                                      .type_info_file = file,
                                                      .ovd_modules = ovds,
                                                      .ovi_module = ovi,
                                                      .arena = m.b.arena},
                               strings);
  }

  // Names only, without the numbers of the printed body, in the order of the list. Variables of
  // the same name therefore show up as repeated words.
  std::string local_vars(int32_t i) {
    std::string out;
    for (const FreeVar& v : m.fun_defs[static_cast<size_t>(i)].fun_info.fi_local_vars)
      out += (out.empty() ? "" : " ") + v.fv_name.id_name.str();
    return out;
  }
};

TEST_F(DynamicsConversion, ADynamicBecomesARecordOfItsValueAndItsNormalisedTypeCode) {
  m.function("f", {}, int_code_dynamic(m.b.integer(42)));
  std::optional<File> none;
  convert(none);
  // Int has no variables, so both sizes of the environment are 0, and _normalise gets False
  // because the type code contains no _TypePatternVar.
  EXPECT_EQ(m.printed_body(0),
            " = (let unify_subst#1 = (_initial_unification_environment 0 0) in "
            "(DynamicTemp 42 (_normalise False unify_subst#1 (TypeCons TypeCodeConstructorInt))))");
  // The variable made by the conversion must also be listed among the function's local variables,
  // not just bound in the let.
  EXPECT_EQ(local_vars(0), "unify_subst");
}

TEST_F(DynamicsConversion, ACaseOverDynamicPatternsUnifiesAlternativeByAlternative) {
  const FreeVar d = m.b.var("d");
  const FreeVar x = m.b.var("x");
  const FreeVar y = m.b.var("y");
  const ExprInfoPtr case_cell = m.b.exprs.newPtr(ExprInfo(EI_CaseType{CaseType{}}));
  const TypeCodeExpression real(TCE_Constructor{1, TypeCodeConstructor(GTT_Basic{BasicType(BT_Real{})}), {}});
  // The first alternative returns its own variable and the second a constant, so the expected text
  // shows both that x is replaced by the value field of the record and that a plain result is
  // kept.
  std::vector<DynamicPattern> alts{
      DynamicPattern{x, ExprInfoPtr(), {}, TypeCodeExpression(TCE_Constructor{0, int_code(), {}}), m.b.use(x), NoPos{}},
      DynamicPattern{y, ExprInfoPtr(), {}, real, m.b.integer(1), NoPos{}}};
  m.function("f", {d},
             m.b.expr(Case{m.b.use(d), CasePatterns(DynamicPatterns{alts}), m.b.integer(0), No, case_cell, true, NoPos{}}));
  std::optional<File> none;
  convert(none);
  // Both calls of _unify start from unify_subst#2. The second alternative must not use
  // unify_subst#7, which comes from the failed match with Int. The record is taken apart once, and
  // the default 0 ends up in the innermost case.
  EXPECT_EQ(m.printed_body(0),
            "d#1:0 = (let unify_subst#2 = (_initial_unification_environment 0 0) in "
            "(case d#1 of {DynamicTemp value#3 type#4 -> "
            "(let !result#5 = (_unify unify_subst#2 type#4 (TypeCons TypeCodeConstructorInt)), "
            "!unify_bool#6 = (result#5.0), unify_subst#7 = (result#5.1) in "
            "(case unify_bool#6 of {True -> value#3; _ -> "
            "(let !result#8 = (_unify unify_subst#2 type#4 (TypeCons TypeCodeConstructorReal)), "
            "!unify_bool#9 = (result#8.0), unify_subst#10 = (result#8.1) in "
            "(case unify_bool#9 of {True -> 1; _ -> 0}))}))}))");
  // One environment, then three variables for each of the two alternatives, then the two fields of
  // the record: nine in all. The argument d is not listed, nor are the pattern variables x and y.
  EXPECT_EQ(local_vars(0),
            "unify_subst result unify_bool unify_subst result unify_bool unify_subst value type");
}

TEST_F(DynamicsConversion, TypePatternVariablesAreNumberedOnceAndMadeQuantifiedVariablesCounted) {
  // A dynamic of type A.a: a -> v, where v is a type-pattern variable of an
  // earlier pattern: TypeScheme 1 over TypeVar 1, the pattern variable 0.
  const VarInfoPtr quantified = m.b.vars.newPtr(VarInfo(VI_Empty{}));
  // Both occurrences of the pattern variable below share this cell, which is how they come to have
  // the same number.
  const VarInfoPtr pattern_var = m.b.vars.newPtr(VarInfo(VI_Empty{}));
  const TypeCodeConstructor arrow(GTT_Function{});
  const TypeCodeExpression body(TCE_Constructor{2, arrow, {TypeCodeExpression(TCE_Var{quantified}),
                                                          TypeCodeExpression(TCE_Var{pattern_var})}});
  const TypeCodeExpression scheme(TCE_UniType{{quantified}, Shared<TypeCodeExpression>(body)});
  const ExprInfoPtr p = m.b.exprs.newPtr(ExprInfo(EI_Empty{}));
  // A bare type code as the first argument of Pair stands in for the earlier pattern: it is
  // converted before the dynamic, so pattern_var is numbered 0 and the quantified variable gets 1.
  const Expression* first = m.b.expr(Expression(TypeCodeExpression(TCE_Var{pattern_var})));
  const Expression* dyn = m.b.expr(DynamicExpr{DynamicExprFields{m.b.integer(1), No, p, scheme}});
  m.function("f", {}, m.b.app(m.b.constructor("Pair", 0), {first, dyn}));
  std::optional<File> none;
  convert(none);
  // Two numbers were given out, so the environment is made with size 2. TypeScheme carries 1, the
  // count of its own variables, while TypeVar 1 shows the number from the shared counter. Both
  // calls of _normalise get True because each type code contains _TypePatternVar 0.
  EXPECT_EQ(m.printed_body(0),
            " = (let unify_subst#1 = (_initial_unification_environment 2 0) in "
            "(Pair (_normalise True unify_subst#1 (_TypePatternVar 0)) "
            "(DynamicTemp 1 (_normalise True unify_subst#1 (TypeScheme 1 "
            "(TypeApp (TypeApp (TypeCons TypeCodeConstructor_Arrow) (TypeVar 1)) (_TypePatternVar 0)))))))");
}

TEST_F(DynamicsConversion, ResolvedTypeCodesReachTheDynamicsBeforeTheyAreConverted) {
  // A dynamic without a written type whose type code resolution found.
  const ExprInfoPtr request = m.b.exprs.newPtr(ExprInfo(EI_TypeCode{TypeCodeExpression(TCE_Constructor{0, int_code(), {}})}));
  // The cell leads to the request that holds the Int code, while the type code of the dynamic
  // itself is left empty below. The Int in the result can therefore only have come through this
  // cell.
  const ExprInfoPtr p = m.b.exprs.newPtr(
      ExprInfo(EI_TempDynamicType{EI_TempDynamicTypeFields{No, {}, AType{}, {}, request, m.b.function("_type_code", 0, 1)}}));
  m.function("f", {}, m.b.expr(DynamicExpr{DynamicExprFields{m.b.integer(7), No, p, {}}}));
  // Resolution needs the real cell in this list; the null pointer that convert puts in its place
  // would not lead it to the request.
  m.fun_defs[0].fun_info.fi_dynamics = {p};
  m.resolve_and_rewrite();
  ASSERT_EQ(test::written(m.error), "");
  // Checked before convert, which moves the expression heap away.
  ASSERT_TRUE(std::holds_alternative<EI_TypeOfDynamic>(m.b.exprs.readPtr(p)));
  std::optional<File> none;
  convert(none);
  EXPECT_EQ(m.printed_body(0),
            " = (let unify_subst#1 = (_initial_unification_environment 0 0) in "
            "(DynamicTemp 7 (_normalise False unify_subst#1 (TypeCons TypeCodeConstructorInt))))");
}

TEST_F(DynamicsConversion, AWrittenTypeIsCodedOverItsQuantifiedVariables) {
  // dynamic 7 :: A.a: a -> a
  const TypeVar a = m.t.var("a");
  DynamicType dt;
  // The variable is quantified in the written type itself, so it becomes a TypeVar under a
  // TypeScheme and not a _TypePatternVar.
  dt.dt_quantified_vars = {ATypeVar{TypeAttribute(TA_Multi{}), a}};
  dt.dt_type = test::TypeBuilder::multi(m.t.fun(m.t.tv(a), m.t.tv(a)));
  // Unlike in the test above, the request starts empty, so the type code has to be made from the
  // written type.
  const ExprInfoPtr request = m.b.exprs.newPtr(ExprInfo(EI_Empty{}));
  const ExprInfoPtr p = m.b.exprs.newPtr(
      ExprInfo(EI_TempDynamicType{EI_TempDynamicTypeFields{dt, {}, AType{}, {}, request, m.b.function("_type_code", 0, 1)}}));
  m.function("f", {}, m.b.expr(DynamicExpr{DynamicExprFields{m.b.integer(7), dt, p, {}}}));
  m.fun_defs[0].fun_info.fi_dynamics = {p};
  m.resolve_and_rewrite();
  ASSERT_EQ(test::written(m.error), "");
  std::optional<File> none;
  convert(none);
  // The one quantified variable is numbered 0, which gives the environment size 1 and both sides
  // of the arrow TypeVar 0. There is no pattern variable, hence False.
  EXPECT_EQ(m.printed_body(0),
            " = (let unify_subst#1 = (_initial_unification_environment 1 0) in "
            "(DynamicTemp 7 (_normalise False unify_subst#1 (TypeScheme 1 "
            "(TypeApp (TypeApp (TypeCons TypeCodeConstructor_Arrow) (TypeVar 0)) (TypeVar 0))))))");
}

// A list of 50,000 dynamics nests as deeply as it is long, and a case of
// 10,000 dynamic alternatives becomes a chain as long: neither may run out
// of stack. The results are read with loops, since the printer recurses.
TEST_F(DynamicsConversion, LongBodiesAreConvertedWithoutRunningOutOfStack) {
  constexpr int32_t kElements = 50000, kAlternatives = 10000;
  const SymbIdent cons = m.b.constructor("Cons", 0), nil = m.b.constructor("Nil", 1);
  const Expression* list = m.b.app(nil);
  // Each step puts a new element in front, so the list nests through the second argument of Cons
  // and its head holds 49,999.
  for (int32_t i = 0; i < kElements; ++i) list = m.b.app(cons, {int_code_dynamic(m.b.integer(i)), list});
  m.function("f", {}, list);
  const FreeVar d = m.b.var("d");
  std::vector<DynamicPattern> alts;
  // Every alternative has the same type Int and differs only in its result i, which lets the loop
  // at the end check that the order is kept.
  for (int32_t i = 0; i < kAlternatives; ++i) {
    const FreeVar x = m.b.var("x");
    alts.push_back(DynamicPattern{x, ExprInfoPtr(), {}, TypeCodeExpression(TCE_Constructor{0, int_code(), {}}),
                                  m.b.integer(i), NoPos{}});
  }
  const ExprInfoPtr case_cell = m.b.exprs.newPtr(ExprInfo(EI_CaseType{CaseType{}}));
  m.function("g", {d},
             m.b.expr(Case{m.b.use(d), CasePatterns(DynamicPatterns{alts}), m.b.integer(-1), No, case_cell, true,
                           NoPos{}}));
  std::optional<File> none;
  convert(none);

  // Steps over the outermost let, which binds the initial environment, to the converted
  // expression. std::get throws if the body does not have that shape.
  auto rhs = [&](int32_t f) {
    const auto& let = std::get<Let>(*std::get<TransformedBody>(m.fun_defs[static_cast<size_t>(f)].fun_body).tb_rhs);
    return let.let_expr;
  };
  int32_t elements = 0;
  // Nil is the application without arguments and ends the walk; in a Cons, argument 0 is the
  // element and argument 1 the rest of the list.
  for (const Expression* e = rhs(0); !std::get<App>(*e).app_args.empty(); e = std::get<App>(*e).app_args[1]) {
    const auto& dynamic = std::get<App>(*std::get<App>(*e).app_args[0]);
    EXPECT_EQ(dynamic.app_symbol.symb_name.id_name.str(), "DynamicTemp");
    ++elements;
  }
  EXPECT_EQ(elements, kElements);
  // case d of {DynamicTemp value type -> let ... in case unify_bool of
  // {True -> 0; _ -> let ... in ... -1}}
  const auto& outer = (*std::get<CaseExpr>(*rhs(1)));
  const Expression* e = std::get<AlgebraicPatterns>(outer.case_guards).patterns.at(0).ap_expr;
  int32_t alternatives = 0;
  // Each let holds the unification of one alternative, and the default of its inner case leads to
  // the next let. The chain ends at the first expression that is not a let, which must be the -1
  // of the original default.
  for (; std::holds_alternative<Let>(*e); ++alternatives) {
    const auto& test = (*std::get<CaseExpr>(*std::get<Let>(*e).let_expr));
    // The True branch of the test at depth n must give n, so a swapped, lost or doubled
    // alternative fails here.
    EXPECT_EQ(std::get<BVInt>(std::get<BasicExpr>(*std::get<BasicPatterns>(test.case_guards).patterns.at(0).bp_expr).value).value,
              alternatives);
    e = *test.case_default;
  }
  EXPECT_EQ(alternatives, kAlternatives);
  EXPECT_EQ(std::get<BVInt>(std::get<BasicExpr>(*e).value).value, -1);
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes are read as unsigned: a negative char would make the shift below give a negative
  // index into digits. For example, the byte of 'M' is 0x4d, giving digits 4 and 13, printed as
  // "4d".
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST_F(DynamicsConversion, TheTypeInformationFileHoldsTheModulesDefinitionsAndNames) {
  m.function("f", {}, int_code_dynamic(m.b.integer(1)));
  std::vector<OvdModule> ovds(2);
  ovds[0].ovd_name = m.b.ident("P");
  ovds[1].ovd_name = m.b.ident("Mod");
  // The sizes 2 and 1 differ, so the last two numbers of the file show which list each one counts.
  ovds[1].ovd_common.com_type_defs.resize(2);
  ovds[1].ovd_common.com_cons_defs.resize(1);
  std::optional<File> file = File::memory();
  // Module number 1 makes ovds[1], named Mod, the main module's definition module, so its sizes
  // are the ones written at the end.
  convert(file, {"ab"}, ovds, 1);
  // Numbers take four bytes, lowest byte first, and a text is its length followed by its
  // characters: "ab" is 02 00 00 00 61 62. A list starts with its number of elements.
  EXPECT_EQ(hex(file->contents()),
            // The implementation module's types, constructors and selectors:
            // none of each.
            "00 00 00 00 00 00 00 00 00 00 00 00 "
            // The driver's texts.
            "01 00 00 00 02 00 00 00 61 62 "
            // An empty list.
            "00 00 00 00 "
            // The names of the definition modules.
            "02 00 00 00 01 00 00 00 50 03 00 00 00 4d 6f 64 "
            // The main module's definition module: two types, one
            // constructor.
            "02 00 00 00 01 00 00 00");
}

TEST_F(DynamicsConversion, FunctionsWithoutDynamicsAreLeftAsTheyAre) {
  m.function("f", {}, m.b.integer(3));
  // The conversion is called directly here, since the convert helper would put an entry in
  // fi_dynamics and so mark the function as having dynamics.
  std::vector<Group> groups{Group{m.members()}};
  heaps.hp_var_heap = std::move(m.b.vars);
  heaps.hp_expression_heap = std::move(m.b.exprs);
  std::optional<File> none;
  const Expression* before = std::get<TransformedBody>(m.fun_defs[0].fun_body).tb_rhs;
  const OviModule ovi;
  convert_dynamics_of_module(ConvertDynamicsContext{.type_code_constructors = {},
                                                    .common_defs = m.defs,
                                                    .module_number = 3,
                                                    .groups = groups,
                                                    .fun_defs = m.fun_defs,
                                                    .predef_symbols = m.predef_symbols,
                                                    .predefined_idents = idents,
                                                    .heaps = heaps,
                                                    .type_info_file = none,
                                                    .ovd_modules = {},
                                                    .ovi_module = ovi,
                                                    .arena = m.b.arena},
                             {});
  // Compares the pointers, which is stricter than comparing printed text: a rebuilt but equal body
  // would fail.
  EXPECT_EQ(std::get<TransformedBody>(m.fun_defs[0].fun_body).tb_rhs, before);
  // No environment is introduced either, so the function gains no local variable.
  EXPECT_EQ(local_vars(0), "");
}

}  // namespace
}  // namespace ovc
