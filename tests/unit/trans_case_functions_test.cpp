// Case functions of active cases: the reset of variable infos, the free
// variables of a case, the arguments and the generation of a case
// function, and the decision whether one is made.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "body_builders.h"
#include "transform/trans.h"
#include "transform/trans_case_functions.h"

namespace ovc {
namespace {

using test::BodyBuilder;
using test::BodyPrinter;

// Supplies the heaps, function tables and transformation state that the tests share. Members are
// initialised in the order they are declared, so ti has to stay below fun_defs, cons_args, error
// and predefs, which its initialiser names; the heaps and the arena come from the base class and
// exist before them. GoogleTest builds a new fixture for each test, so nothing carries over from
// one test to the next.
class CaseFunctions : public ::testing::Test, protected BodyBuilder {
 protected:
  std::vector<FunDef> fun_defs;
  std::vector<ConsClasses> cons_args;
  std::vector<OvdModule> imported;
  std::vector<CommonDefs> common_defs = std::vector<CommonDefs>(4);
  ErrorAdmin error = test::memory_error_admin();
  PredefinedSymbols predefs;
  TransformInfo ti{fun_defs, {}, cons_args, {}, FunctionHeap(), vars, exprs, type_heaps, 0, {}, No, error, predefs,
                   arena};

  // A context outside any root case, with no function arguments. Tests that call
  // generate_case_function directly must fill in ro_fun_case and ro_fun_args themselves, whereas
  // try_case_function starts from this state. The fusion flag decides whether exceeding the arity
  // limit is reported.
  ReadOnlyTI read_only(const SymbIdent& root, bool fusion = true) {
    ReadOnlyTI ro{imported, common_defs, RootCaseMode::NotRootCase, root, {}, {}, -1, -1, {}, kMainModule, fusion, -1};
    return ro;
  }

  AType int_type() { return AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TB{BasicType(BT_Int{})})}; }
  AType bool_type() { return AType{TypeAttribute(TA_Multi{}), arena.make<Type>(TB{BasicType(BT_Bool{})})}; }

  // A variable whose cell carries fusion's extension with the type.
  FreeVar typed_var(std::string_view name, Optional<AType> type = No) {
    FreeVar v = var(name);
    // The type sits in the extension and the changing mark in the inner info, which starts out
    // empty. Code that overwrote the whole cell would lose the type, and a generated function
    // needs it for the variables it lifts.
    vars.writePtr(v.fv_info_ptr, VarInfo(VI_Extended{ExtendedVarInfo(EVI_VarType{type ? *type : int_type()}),
                                                     Shared<VarInfo>(VarInfo(VI_Empty{}))}));
    return v;
  }
  // Looks through the extension at the mark itself, so a test can check for VI_Empty without
  // unpacking the wrapper.
  const VarInfo& inner_info(const FreeVar& v) { return read_var_info_under_extension(v.fv_info_ptr, vars); }

  // The case marked active, typed as a case of result type Int, the
  // function unfolded into it recorded when one is given.
  const Expression* active(const Expression* e, bool allowed = true, Optional<SymbIdent> unfolded = No) {
    // The expression must be a case, since the pointer is used without a check. The tree itself is
    // not changed: the mark is written into the heap cell that the case already points to, so e
    // can be returned as it came and a later aci_of(e) finds the mark.
    const auto* k = get_boxed_if<CaseExpr>(e);
    ActiveCaseInfo aci;
    aci.aci_case_function_allowed() = allowed;
    aci.aci_unfolded_symbol() = unfolded;
    CaseType ct;
    ct.ct_result_type = int_type();
    // The case type goes inside the mark, not beside it, so that taking the mark off can bring the
    // type back.
    Shared<ExprInfo> inner{ExprInfo(EI_CaseType{Shared<CaseType>(std::move(ct))})};
    exprs.writePtr(k->case_info_ptr,
                   ExprInfo(EI_Extended{EI_ExtendedFields{ExtendedExprInfo(EEI_ActiveCase{aci}), inner}}));
    return e;
  }
  // Works only for a case that went through active(): both std::get calls throw
  // std::bad_variant_access if the cell holds anything else. Reading the heap again on each call
  // shows changes that the tested functions made to the mark.
  const ActiveCaseInfo& aci_of(const Expression* e) {
    const auto& ext = std::get<EI_Extended>(exprs.readPtr(get_boxed_if<CaseExpr>(e)->case_info_ptr));
    return std::get<EEI_ActiveCase>(ext.fields->extension);
  }
  // Joins the names in list order, so a comparison with "x y" checks the order as well as the
  // members. The order matters because lifted variables become leading arguments in it. An empty
  // list gives an empty string.
  std::string names(const std::vector<BoundVar>& vs) {
    std::string out;
    for (const BoundVar& v : vs) out += (out.empty() ? "" : " ") + v.var_ident.id_name.str();
    return out;
  }

  // The root function f of the given arguments, types and classes.
  SymbIdent root_function(std::vector<FreeVar> args, std::vector<AType> types, std::vector<int32_t> classes,
                          std::vector<bool> linear, std::string_view name = "f") {
    // fun_defs and cons_args grow together, so the index put into the returned symbol fits both;
    // the first root gets index 0. The body is a mere literal, as the tests supply the case
    // separately.
    FunDef fd = transformed_function(name, args, integer(0));
    SymbolType st;
    st.st_args = types;
    st.st_arity = static_cast<int32_t>(types.size());
    st.st_result = int_type();
    fd.fun_type = SymbolTypeBox(std::move(st));
    // Group 4 and property bits 2 are recognisable values that a generated case function is
    // expected to take over from its root.
    fd.fun_info.fi_group_index = 4;
    fd.fun_info.fi_property_bits() = 2;
    fun_defs.push_back(fd);
    ConsClasses cc;
    // The count has to be read before classes is moved from on the next line; afterwards its size
    // can no longer be relied on.
    cc.cc_arg_count() = static_cast<int32_t>(classes.size());
    cc.cc_args = std::move(classes);
    cc.cc_linear_bits = std::move(linear);
    cons_args.push_back(std::move(cc));
    return function(name, static_cast<int32_t>(fun_defs.size()) - 1);
  }
};

// ---------------------------------------------------------------------------
// Reset of variable infos

TEST_F(CaseFunctions, ClearingResetsFusionsOwnMarksAndKeepsTheExtension) {
  // The marks that clearVariables accepts and resets. VI_Empty is among them because a variable
  // that was never marked, or was already reset, must pass as well.
  const VarInfo marks[] = {VarInfo(VI_UsedVar{ident("u")}),   VarInfo(VI_LocalVar{}),
                           VarInfo(VI_Expression{integer(1)}), VarInfo(VI_Variable{ident("w"), VarInfoPtr()}),
                           VarInfo(VI_AccVar{1, 2}),          VarInfo(VI_Empty{})};
  for (const VarInfo& mark : marks) {
    // Each mark is tried on a bare cell, which must end up empty as a whole, and on an extended
    // one, where only the inner info may be emptied and the type must survive.
    const FreeVar plain = var("p");
    const FreeVar extended = typed_var("x");
    vars.writePtr(plain.fv_info_ptr, mark);
    write_var_info_keeping_extension(extended.fv_info_ptr, mark, vars);
    // Twice in one expression: reset once, and it stays reset.
    clearVariables(app(function("g", 0), {use(plain), use(extended), use(extended)}), vars);
    EXPECT_TRUE(std::holds_alternative<VI_Empty>(vars.readPtr(plain.fv_info_ptr))) << constructorName(mark);
    const auto* e = std::get_if<VI_Extended>(&vars.readPtr(extended.fv_info_ptr));
    ASSERT_NE(e, nullptr) << constructorName(mark);
    EXPECT_TRUE(std::holds_alternative<EVI_VarType>(ExtendedVarInfo(e->extension)));
    EXPECT_TRUE(std::holds_alternative<VI_Empty>(*e->info)) << constructorName(mark);
  }
}

// Four variables are reached by four different routes: x as scrutinee, b through its use under a
// let, i as an array index and d through a dictionary selection. Pattern variable a is bound but
// not used, and holds an info on which clearVariables would exit.
TEST_F(CaseFunctions, ClearingVisitsOccurrencesOnlyNotPatternVariables) {
  const FreeVar x = var("x");
  const FreeVar a = var("a");
  const FreeVar b = var("b");
  const FreeVar d = var("d");
  const FreeVar i = var("i");
  vars.writePtr(a.fv_info_ptr, VarInfo(VI_Count{3, false}));
  for (const FreeVar& v : {x, b, d, i}) vars.writePtr(v.fv_info_ptr, VarInfo(VI_UsedVar{v.fv_name}));
  // case x of C a -> let b = 1 in b.[i]; _ -> d.sel  (d as a dictionary
  // selection's variable)
  ArraySelection index;
  index.index = use(i);
  // The dictionary is held as a bound variable, not as an expression, so a walk that followed
  // expressions alone would miss d.
  DictionarySelection through;
  through.dictionary = bound(d);
  through.index = integer(0);
  const Expression* e = algebraic_case(
      use(x), {alt(cons("C", 1), {a}, let({}, {bind(b, integer(1))},
                                            expr(ExprSelection{SelectionKind::NormalSelector, use(b), {Selection(index)}})))},
      expr(ExprSelection{SelectionKind::NormalSelector, integer(2), {Selection(through)}}));
  clearVariables(e, vars);
  for (const FreeVar& v : {x, b, d, i}) EXPECT_TRUE(std::holds_alternative<VI_Empty>(vars.readPtr(v.fv_info_ptr)));
  // The pattern variable is not visited: its count would have stopped the
  // run.
  EXPECT_TRUE(std::holds_alternative<VI_Count>(vars.readPtr(a.fv_info_ptr)));
}

// EXPECT_EXIT runs its statement in a separate process and matches the pattern against standard
// error, so the exit with code 255 does not end the test program. The first four patterns are
// anchored at both ends and so compare the whole message.
TEST_F(CaseFunctions, ClearingStopsOnInfosFusionDoesNotLeave) {
  const struct {
    VarInfo info;
    const char* text;
  } cases[] = {
      {VarInfo(VI_Count{1, false}), "^VI_Count$"},
      {VarInfo(VI_Used{}), "^VI_Used$"},
      {VarInfo(VI_Occurrence{}), "^VI_Occurrence$"},
      {VarInfo(VI_Type{int_type(), {}}), "^unexpected VI type in clearVariables\n$"},
  };
  for (const auto& c : cases) {
    const FreeVar v = var("v");
    vars.writePtr(v.fv_info_ptr, c.info);
    EXPECT_EXIT(clearVariables(use(v), vars), ::testing::ExitedWithCode(255), c.text) << c.text;
  }
  // A case with dynamic patterns is refused for its shape rather than for a variable's info: its
  // scrutinee is a literal, so there is no variable to stop on.
  const Expression* dynamic = expr(case_of(integer(1), DynamicPatterns{}));
  EXPECT_EXIT(clearVariables(dynamic, vars), ::testing::ExitedWithCode(255), "clearVariables;419");
}

// The tidy-up once the groups are done takes each mark off and leaves the
// information it wrapped, whether the mark alone held that information or
// another holder shares it; a cell listed again, or never marked, keeps
// what it holds.
TEST_F(CaseFunctions, TheTidyUpLeavesTheInformationEachMarkWrapped) {
  // Makes a new cell whose mark wraps inner. Passing a temporary leaves the cell as the sole
  // holder, while passing kept gives the information a second holder outside the heap.
  auto marked = [&](const Shared<ExprInfo>& inner) {
    return exprs.newPtr(
        ExprInfo(EI_Extended{EI_ExtendedFields{ExtendedExprInfo(EEI_ActiveCase{ActiveCaseInfo()}), inner}}));
  };
  const ExprInfoPtr alone = marked(Shared<ExprInfo>(ExprInfo(EI_Attribute{7})));
  CaseType ct;
  ct.ct_result_type = int_type();
  const Shared<CaseType> case_type(std::move(ct));
  const Shared<ExprInfo> kept{ExprInfo(EI_CaseType{case_type})};
  const ExprInfoPtr shared = marked(kept);
  const ExprInfoPtr plain = exprs.newPtr(ExprInfo(EI_Attribute{3}));
  // alone is listed twice on purpose. The first visit replaces the mark by EI_Attribute 7, so the
  // second meets a cell without a mark and has to leave it alone.
  const std::vector<ExprInfoPtr> cells{alone, shared, plain, alone};
  tidy_up_expression_infos(cells, exprs);
  const auto* a = std::get_if<EI_Attribute>(&exprs.readPtr(alone));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->number, 7);
  const auto* c = std::get_if<EI_CaseType>(&exprs.readPtr(shared));
  ASSERT_NE(c, nullptr);
  // Compares addresses: the restored cell must refer to the same CaseType, not to an equal copy.
  // The next line checks that the other holder has not been emptied in the process.
  EXPECT_EQ(&*c->type, &*case_type);
  EXPECT_TRUE(std::holds_alternative<EI_CaseType>(*kept));
  const auto* p = std::get_if<EI_Attribute>(&exprs.readPtr(plain));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->number, 3);
}

// ---------------------------------------------------------------------------
// Free variables of case expressions

TEST_F(CaseFunctions, ACaseListsWhatItsAlternativesUseFromOutsideAndItsScrutineeComesAfter) {
  // Two lists come out of one walk. The returned one covers the whole expression and includes x;
  // the one stored in the mark covers only the alternatives, so it holds y but neither the
  // scrutinee's x nor the pattern variable a.
  const FreeVar x = var("x");
  const FreeVar y = var("y");
  const FreeVar a = var("a");
  const SymbIdent g = function("g", 0);
  // case x of C a -> g a y; D -> y
  const Expression* e = active(algebraic_case(
      use(x), {alt(cons("C", 1), {a}, app(g, {use(a), use(y)})), alt(cons("D", 0, 1), {}, use(y))}));
  std::vector<ExprInfoPtr> infos;
  const std::vector<BoundVar> free = collect_free_variables(e, vars, exprs, infos);
  EXPECT_EQ(names(free), "x y");
  ASSERT_TRUE(aci_of(e).aci_free_variables());
  EXPECT_EQ(names(*aci_of(e).aci_free_variables()), "y");
  // A listed variable stands for all its occurrences, so it carries no expression pointer of any
  // one of them.
  EXPECT_TRUE((*aci_of(e).aci_free_variables())[0].var_expr_ptr.isNil());
  // The walk reports the cell of the case it visited, giving the caller the addresses needed to
  // tidy up later.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0], get_boxed_if<CaseExpr>(e)->case_info_ptr);
}

// Scopes are dropped where they close. Variable a is free in the inner case but bound by the outer
// pattern, so it appears in the inner list and is gone from the outer one; b and l leave no trace
// in either. Both lists are compared in order, and z and y change places between them.
TEST_F(CaseFunctions, NestedScopesDropTheirOwnVariables) {
  const FreeVar x = var("x");
  const FreeVar y = var("y");
  const FreeVar z = var("z");
  const FreeVar a = var("a");
  const FreeVar b = var("b");
  const FreeVar l = var("l");
  const SymbIdent g = function("g", 0);
  // case x of C a -> (case a of C b -> g b y; _ -> let l = z in g l a)
  const Expression* inner = active(algebraic_case(
      use(a), {alt(cons("C", 1), {b}, app(g, {use(b), use(y)}))}, let({}, {bind(l, use(z))}, app(g, {use(l), use(a)}))));
  const Expression* outer = active(algebraic_case(use(x), {alt(cons("C", 1), {a}, inner)}));
  std::vector<ExprInfoPtr> infos;
  const std::vector<BoundVar> free = collect_free_variables(outer, vars, exprs, infos);
  // The inner case keeps the enclosing pattern variable a, not b or l.
  EXPECT_EQ(names(*aci_of(inner).aci_free_variables()), "a z y");
  EXPECT_EQ(names(*aci_of(outer).aci_free_variables()), "y z");
  EXPECT_EQ(names(free), "x z y");
  EXPECT_EQ(infos.size(), 3u) << "the let and both cases";
}

// Variable y occurs before the case and again inside it. Having met it outside must not keep it
// out of the case's own list, because a function made from the case would still need it as an
// argument; the returned list nevertheless names it once.
TEST_F(CaseFunctions, AVariableUsedInsideAndOutsideACaseIsListedOnce) {
  const FreeVar x = var("x");
  const FreeVar y = var("y");
  const SymbIdent g = function("g", 0);
  const Expression* k = active(int_case(use(x), {alt(BasicValue(BVInt{1}), use(y))}, use(x)));
  // g y (case x of 1 -> y; _ -> x)
  std::vector<ExprInfoPtr> infos;
  const std::vector<BoundVar> free = collect_free_variables(app(g, {use(y), k}), vars, exprs, infos);
  EXPECT_EQ(names(free), "x y");
  EXPECT_EQ(names(*aci_of(k).aci_free_variables()), "y x");
  // Without cases nothing is marked.
  const Expression* plain = app(g, {use(x)});
  std::vector<ExprInfoPtr> none;
  // Resets x first, so that a mark from the collection above cannot make it look as if it were
  // already listed.
  clearVariables(plain, vars);
  EXPECT_EQ(names(collect_free_variables(plain, vars, exprs, none)), "x");
  EXPECT_TRUE(none.empty());
}

// ---------------------------------------------------------------------------
// Arguments and generation of case functions

TEST_F(CaseFunctions, LiftedVariablesComeFirstThenTheUsedFormalsInTheirOrder) {
  // Formals are a, b, c and the free variables arrive as c, x, a. Only x is not a formal, so it is
  // lifted to the front; a and c follow in the order of the formals, not of the free list. The
  // mask has one bit per formal, and b's is false because the case does not use it.
  const FreeVar a = var("a");
  const FreeVar b = var("b");
  const FreeVar c = var("c");
  const FreeVar x = var("x");
  const std::vector<BoundVar> free{bound(c), bound(x), bound(a)};
  const CaseFunctionArguments args = case_function_arguments(free, std::vector<FreeVar>{a, b, c});
  ASSERT_EQ(args.cfa_args.size(), 3u);
  EXPECT_EQ(args.cfa_args[0].fv_info_ptr, x.fv_info_ptr);
  EXPECT_EQ(args.cfa_args[0].fv_name.id_name.str(), "x");
  // A lifted variable is rebuilt from an occurrence, which is why its definition level and count
  // are the placeholder -1 while name and info pointer are kept.
  EXPECT_EQ(args.cfa_args[0].fv_def_level, -1);
  EXPECT_EQ(args.cfa_args[0].fv_count, -1);
  EXPECT_EQ(args.cfa_args[1].fv_info_ptr, a.fv_info_ptr);
  EXPECT_EQ(args.cfa_args[2].fv_info_ptr, c.fv_info_ptr);
  EXPECT_EQ(args.cfa_used, (std::vector<bool>{true, false, true}));
}

// Follows one case through generation: the call that replaces it, the definition stored in the
// heap cell, the argument types and the classification. The arguments are the lifted x and y
// followed by the formal c, and the mask {false, false, true} picks c out of the root's a, b, c.
TEST_F(CaseFunctions, TheGeneratedFunctionTakesTheLiftedVariablesAndTheUsedArguments) {
  const FreeVar a = typed_var("a");
  const FreeVar b = typed_var("b");
  const FreeVar c = typed_var("c");
  const FreeVar x = typed_var("x", bool_type());
  const FreeVar y = typed_var("y");
  const SymbIdent f = root_function({a, b, c}, {int_type(), bool_type(), int_type()}, {-3, -1, -2}, {true, false, true});
  const SymbIdent g = function("g", 0);
  // The cell is allocated empty beforehand, so that the function's symbol can refer to it before
  // there is a definition. generate_case_function fills it, and the call it returns must point to
  // the same cell.
  const FunctionInfoPtr cell = ti.ti_fun_heap.newPtr(FunctionInfo(FI_Empty{}));
  ReadOnlyTI ro = read_only(f);
  ro.ro_fun_case = symbol("f_case", SK_GeneratedFunction(arena, SK_GeneratedFunctionFields{cell, -1}));
  // Lifted variables stand first and formals after, the layout that case_function_arguments
  // produces. The vector is a named local because ro_fun_args refers to it without keeping a copy.
  const std::vector<FreeVar> args{FreeVar{-1, x.fv_name, x.fv_info_ptr, -1}, FreeVar{-1, y.fv_name, y.fv_info_ptr, -1},
                                  c};
  ro.ro_fun_args = args;
  // case c of 1 -> g x y; _ -> c
  const Expression* k = active(int_case(use(c), {alt(BasicValue(BVInt{1}), app(g, {use(x), use(y)}))}, use(c)));
  const Expression* call = generate_case_function(7, get_boxed_if<CaseExpr>(k)->case_info_ptr, k, fun_defs[0],
                                                  cons_args[0], {false, false, true}, ro, ti);
  // One printer serves both the call and the body, and it numbers variables as it first meets
  // them. The body's x#4 next to the call's x#1 therefore shows that the function received fresh
  // variables.
  BodyPrinter p(&vars);
  EXPECT_EQ(p.expr(call), "f_case@g7 x#1 y#2 c#3");
  const auto& called = std::get<SK_GeneratedFunction>(std::get<App>(*call).app_symbol.symb_kind);
  // The symbol went in with index -1; the call must carry the function number 7 and still name the
  // cell allocated above.
  EXPECT_EQ(called->fun_ptr, cell);
  EXPECT_EQ(called->index, 7);
  ASSERT_EQ(ti.ti_new_functions.size(), 1u);
  EXPECT_EQ(ti.ti_new_functions[0], cell);

  const GeneratedFunction& gf = std::get<FI_Function>(ti.ti_fun_heap.readPtr(cell));
  EXPECT_EQ(gf.gf_fun_number(), 7);
  const FunDef& fd = gf.gf_fun_def;
  EXPECT_EQ(fd.fun_symb.id_name.str(), "f_case");
  EXPECT_EQ(fd.fun_arity, 3);
  EXPECT_TRUE(std::holds_alternative<FK_Function>(fd.fun_kind));
  EXPECT_EQ(fd.fun_info.fi_group_index, 4);
  EXPECT_EQ(fd.fun_info.fi_property_bits(), 2);
  // The body refers to the fresh arguments only.
  EXPECT_EQ(p.body(fd.fun_body), "x#4 y#5 c#6 = case c#6 of {1 -> g x#4 y#5; _ -> c#6}");
  // The lifted variables' own types first, then those of the used formals.
  ASSERT_TRUE(fd.fun_type);
  // The Bool in front comes from the type in x's own cell, and y's Int likewise. The last type is
  // taken from the root's third formal; had the mask been misapplied and b chosen, a second Bool
  // would stand at index 2.
  ASSERT_EQ(fd.fun_type->st_args.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<BT_Bool>(std::get<TB>(*fd.fun_type->st_args[0].at_type).basic_type));
  EXPECT_TRUE(std::holds_alternative<BT_Int>(std::get<TB>(*fd.fun_type->st_args[1].at_type).basic_type));
  EXPECT_TRUE(std::holds_alternative<BT_Int>(std::get<TB>(*fd.fun_type->st_args[2].at_type).basic_type));
  EXPECT_EQ(fd.fun_type->st_arity, 3);
  EXPECT_TRUE(std::holds_alternative<BT_Int>(std::get<TB>(*fd.fun_type->st_result.at_type).basic_type));
  const ConsClasses& cc = gf.gf_cons_args;
  EXPECT_EQ(cc.cc_arg_count(), 3);
  // The root's classes are -3, -1, -2 and its linear bits true, false, true. The mask keeps the
  // third of each, -2 and true, while the lifted x and y each get -2 and false in front of them.
  EXPECT_EQ(cc.cc_args, (std::vector<int32_t>{-2, -2, -2}));
  EXPECT_EQ(cc.cc_linear_bits, (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(cc.cc_can_produce());
}

// The root has two formals but the mask {true} has one entry. Formals past its end count as
// unused, so only a's class -3 and type Bool reach the function.
TEST_F(CaseFunctions, AMaskShorterThanTheFormalsSelectsWhatItCovers) {
  const FreeVar a = typed_var("a");
  const FreeVar b = typed_var("b");
  const SymbIdent f = root_function({a, b}, {bool_type(), int_type()}, {-3, -1}, {true, false});
  const FunctionInfoPtr cell = ti.ti_fun_heap.newPtr(FunctionInfo(FI_Empty{}));
  ReadOnlyTI ro = read_only(f);
  ro.ro_fun_case = symbol("f_case", SK_GeneratedFunction(arena, SK_GeneratedFunctionFields{cell, -1}));
  const std::vector<FreeVar> args{a};
  ro.ro_fun_args = args;
  const Expression* k = active(int_case(use(a), {alt(BasicValue(BVInt{1}), integer(2))}));
  // The returned call is dropped here, since the interest lies in the definition that the heap
  // cell now holds.
  generate_case_function(0, get_boxed_if<CaseExpr>(k)->case_info_ptr, k, fun_defs[0], cons_args[0], {true}, ro, ti);
  const GeneratedFunction& gf = std::get<FI_Function>(ti.ti_fun_heap.readPtr(cell));
  EXPECT_EQ(gf.gf_cons_args.cc_args, (std::vector<int32_t>{-3}));
  ASSERT_EQ(gf.gf_fun_def.fun_type->st_args.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<BT_Bool>(std::get<TB>(*gf.gf_fun_def.fun_type->st_args[0].at_type).basic_type));
  // A symbol that names no generated function is an internal inconsistency.
  ro.ro_fun_case = f;
  // The symbol f denotes an ordinary function and so has no cell to write a definition to. The
  // check comes last and runs in its own process, leaving the state above as it was.
  EXPECT_EXIT(generate_case_function(0, get_boxed_if<CaseExpr>(k)->case_info_ptr, k, fun_defs[0], cons_args[0], {true},
                                     ro, ti),
              ::testing::ExitedWithCode(255), "rule 'generate_case_function' in module 'trans' does not match");
}

// ---------------------------------------------------------------------------
// The decision

class TryCaseFunction : public CaseFunctions {
 protected:
  // What the walk would do, recorded: the context of the transformation as
  // a root, and a call of the case function when recursion says so.
  struct Outcome {
    // Counters instead of flags, so that a transformation run twice would be noticed as well as
    // one that was skipped.
    const Expression* result = nullptr;
    int in_place = 0;
    int as_root = 0;
  };
  Outcome attempt(const Expression* k, const ReadOnlyTI& ro, Optional<int32_t> recursion) {
    Outcome out;
    // The literal 100 does not occur in the cases built here, so a result from the in-place route
    // cannot be confused with the case itself.
    const Expression* in_place = integer(100);
    CaseTransforms transforms{[&]() {
                                ++out.in_place;
                                return in_place;
                              },
                              [&](const ReadOnlyTI& body_ro) {
                                ++out.as_root;
                                seen_.emplace(body_ro);
                                // The context sees its arguments where the try keeps them, until
                                // the try returns.
                                seen_args_.assign(body_ro.ro_fun_args.begin(), body_ro.ro_fun_args.end());
                                seen_->ro_fun_args = seen_args_;
                                // Has to be set inside the callback, because the try reads the
                                // marker after transforming the body; a value set beforehand
                                // belongs to the enclosing case.
                                ti.ti_case_recursion = recursion;
                                return k;
                              }};
    const Case& c = *get_boxed_if<CaseExpr>(k);
    out.result = try_case_function(c, aci_of(k), ro, ti, transforms);
    return out;
  }
  // A case on g a using n variables of its own besides the formal a. Its
  // mark records g as unfolded, so that the case may fold at the root,
  // unless told otherwise.
  const Expression* case_using(int n, const FreeVar& a, bool g_unfolded = true) {
    // Builds case g a of 1 -> h a v0 v1 and so on. With n variables of its own it has n + 1 free
    // variables but n + 2 occurrences, as a appears twice. The arity test relies on this
    // difference. Each call makes new variables, even where the names v0, v1 repeat.
    std::vector<const Expression*> uses{use(a)};
    for (int i = 0; i < n; ++i) uses.push_back(use(typed_var("v" + std::to_string(i))));
    const SymbIdent g = function("g", 0);
    return active(int_case(app(g, {use(a)}), {alt(BasicValue(BVInt{1}), app(function("h", 0), uses))}), true,
                  g_unfolded ? Optional<SymbIdent>(g) : No);
  }
  // Keeps the context of the latest body transformation. Its ro_fun_args refers to seen_args_
  // below, so a further attempt that transforms a body replaces both.
  std::optional<ReadOnlyTI> seen_;
  std::vector<FreeVar> seen_args_;
};

// The case has the shape of a candidate and recursion is reported as 3, yet the missing permission
// decides first: the root transformation is not even started, so the 3 is not seen.
TEST_F(TryCaseFunction, ACaseWithoutPermissionStaysInPlace) {
  const FreeVar a = typed_var("a");
  const SymbIdent f = root_function({a}, {int_type()}, {-2}, {false});
  const Expression* k = active(int_case(app(function("g", 0), {use(a)}), {alt(BasicValue(BVInt{1}), use(a))}), false);
  const Outcome out = attempt(k, read_only(f), 3);
  EXPECT_EQ(out.in_place, 1);
  EXPECT_EQ(out.as_root, 0);
  EXPECT_TRUE(ti.ti_new_functions.empty());
}

TEST_F(TryCaseFunction, TheArityLimitIsThirtyTwoAndTheWarningNeedsFusion) {
  // A case that cannot fold is counted by its occurrences of variables
  // (two of a besides its own): up to 32 it is passed as it is, beyond
  // them its free variables are counted as any case's.
  const struct {
    // With g unfolded, free variables are counted: 31 own and a make 32, which is accepted, and 32
    // own make 33, which is not. Without it, occurrences are counted first: 30 own and two of a
    // make 32 and pass at once. With 31 own they make 33, but the free variables are still 32, so
    // that case passes too.
    int own_variables;
    bool fusion;
    bool g_unfolded;
    bool lifted;
    const char* warning;
  } cases[] = {
      {31, true, true, true, ""},
      {32, true, true, false, "Possibly missed fusion oppurtunity: Case Arity > 32 f\n"},
      {32, false, true, false, ""},
      {30, true, false, true, ""},
      {31, true, false, true, ""},
      {32, true, false, false, "Possibly missed fusion oppurtunity: Case Arity > 32 f\n"},
  };
  for (const auto& c : cases) {
    // A new memory file per row, since a warning from an earlier row would otherwise appear in the
    // comparison of the next.
    error.ea_file = File::memory();
    const FreeVar a = typed_var("a");
    const SymbIdent f = root_function({a}, {int_type()}, {-2}, {false});
    const Expression* k = case_using(c.own_variables, a, c.g_unfolded);
    const Outcome out = attempt(k, read_only(f, c.fusion), No);
    EXPECT_EQ(out.as_root, c.lifted ? 1 : 0) << c.own_variables + 1 << " arguments";
    EXPECT_EQ(out.in_place, c.lifted ? 0 : 1) << c.own_variables + 1 << " arguments";
    // Refusal withdraws the permission in the mark itself, so a later attempt on the same case
    // stays in place without counting again. The report is only a warning and leaves ea_ok true.
    EXPECT_EQ(aci_of(k).aci_case_function_allowed(), c.lifted) << c.own_variables + 1 << " arguments";
    EXPECT_EQ(error.ea_file.contents(), c.warning);
    EXPECT_TRUE(error.ea_ok);
  }
}

// Covers a body that turns out not to call the would-be function: the transformed case is returned
// itself, no function is recorded, and the enclosing case's marker 41 is back in place although
// the callback overwrote it with No.
TEST_F(TryCaseFunction, NoFunctionWithoutACallOfItAndTheMarkerRestored) {
  const FreeVar a = typed_var("a");
  const SymbIdent f = root_function({a}, {int_type()}, {-2}, {false});
  ti.ti_case_recursion = 41;
  const Expression* k = case_using(1, a);
  const Outcome out = attempt(k, read_only(f), No);
  EXPECT_EQ(out.result, k) << "the case as the transformation left it";
  EXPECT_TRUE(ti.ti_new_functions.empty());
  EXPECT_EQ(ti.ti_case_recursion, Optional<int32_t>(41));
  // The body was transformed as the root of the would-be function.
  ASSERT_TRUE(seen_);
  EXPECT_EQ(seen_->ro_root_case_mode, RootCaseMode::RootCaseOfZombie);
  EXPECT_EQ(seen_->ro_fun_case.symb_name.id_name.str(), "f_case");
  EXPECT_TRUE(seen_->ro_fun_case.symb_name.id_info.isNil());
  // The index is still -1 while the body is being transformed, because the number becomes known
  // only if a recursive call is found.
  EXPECT_EQ(std::get<SK_GeneratedFunction>(seen_->ro_fun_case.symb_kind)->index, -1);
  EXPECT_EQ(seen_->ro_fold_start, -1);
  EXPECT_EQ(seen_->ro_fold_count, -1);
  ASSERT_EQ(seen_->ro_fun_args.size(), 2u);
  // v0 is lifted and so precedes the formal a, although a is the first to occur in the case.
  EXPECT_EQ(seen_->ro_fun_args[0].fv_name.id_name.str(), "v0");
  EXPECT_EQ(seen_->ro_fun_args[1].fv_info_ptr, a.fv_info_ptr);
}

// The generated name depends on the root alone, so the numbers 5 and 6 are what tells the two
// functions apart. Both attempts use the same ti, and since its marker was empty before them, it
// must be empty again afterwards.
TEST_F(TryCaseFunction, TwoCaseFunctionsOfOneRootBothCarryItsName) {
  const FreeVar a = typed_var("a");
  const SymbIdent f = root_function({a}, {int_type()}, {-2}, {false});
  const Outcome first = attempt(case_using(0, a), read_only(f), 5);
  const Outcome second = attempt(case_using(2, a), read_only(f), 6);
  EXPECT_EQ(ti.ti_case_recursion, No);
  ASSERT_EQ(ti.ti_new_functions.size(), 2u);
  BodyPrinter p(&vars);
  EXPECT_EQ(p.expr(first.result), "f_case@g5 a#1");
  // The second case has two variables of its own, hence three arguments. Its a is printed as a#1
  // again because the call passes on the root's own variable, which the printer numbered in the
  // first call.
  EXPECT_EQ(p.expr(second.result), "f_case@g6 v1#2 v0#3 a#1");
  // New functions are put at the front of the list, so index 0 is the one generated last.
  const GeneratedFunction& newest = std::get<FI_Function>(ti.ti_fun_heap.readPtr(ti.ti_new_functions[0]));
  const GeneratedFunction& oldest = std::get<FI_Function>(ti.ti_fun_heap.readPtr(ti.ti_new_functions[1]));
  EXPECT_EQ(oldest.gf_fun_def.fun_symb.id_name.str(), "f_case");
  EXPECT_EQ(newest.gf_fun_def.fun_symb.id_name.str(), "f_case");
  EXPECT_EQ(oldest.gf_fun_number(), 5);
  EXPECT_EQ(newest.gf_fun_number(), 6);
  EXPECT_EQ(newest.gf_fun_def.fun_arity, 3);
}

// Here g is not recorded as unfolded, and the case has three occurrences, well under 32. It takes
// the short way: the body is still transformed as a root, but no free variables are gathered and
// no function is prepared.
TEST_F(TryCaseFunction, ACaseThatCannotFoldIsTransformedAsARootWithNothingCollected) {
  const FreeVar a = typed_var("a");
  const SymbIdent f = root_function({a}, {int_type()}, {-2}, {false});
  ti.ti_case_recursion = 41;
  const Expression* k = case_using(1, a, false);
  // What the walk left in a variable's cell is cleared all the same.
  write_var_info_keeping_extension(a.fv_info_ptr, VarInfo(VI_AccVar{0, 0}), vars);
  // Both sizes are taken before the attempt, so that the checks below measure what the attempt
  // itself adds, which must be nothing.
  const size_t cells = ti.ti_fun_heap.cellCount();
  const size_t listed = ti.ti_tidyup_info.size();
  const Outcome out = attempt(k, read_only(f), No);
  EXPECT_EQ(out.result, k);
  EXPECT_EQ(out.as_root, 1);
  EXPECT_EQ(out.in_place, 0);
  EXPECT_EQ(ti.ti_case_recursion, Optional<int32_t>(41));
  EXPECT_TRUE(ti.ti_new_functions.empty());
  EXPECT_EQ(ti.ti_fun_heap.cellCount(), cells) << "no cell for a function that cannot be made";
  EXPECT_EQ(ti.ti_tidyup_info.size(), listed);
  EXPECT_FALSE(aci_of(k).aci_free_variables());
  EXPECT_TRUE(std::holds_alternative<VI_Empty>(inner_info(a)));
  ASSERT_TRUE(seen_);
  EXPECT_EQ(seen_->ro_root_case_mode, RootCaseMode::RootCaseOfZombie);
  EXPECT_EQ(seen_->ro_fun_case.symb_name.id_name.str(), "f_case") << "a case that never matches reports it";
  EXPECT_EQ(seen_->ro_fold_start, -1);
  EXPECT_EQ(seen_->ro_fold_count, -1);
  // Without collected variables there are no arguments to hand over, unlike the folding case
  // above, where v0 and a were listed.
  EXPECT_TRUE(seen_->ro_fun_args.empty());
}

// The answer depends on what the scrutinee can yield as its own result. The search passes through
// let bodies, case alternatives and defaults, but not into the arguments of a call, so h (g x)
// does not qualify. The call found must be of the function recorded in the mark; with none
// recorded, even a direct call of g is rejected.
TEST_F(TryCaseFunction, OnlyACallOfTheUnfoldedFunctionInRootPositionMayFold) {
  const FreeVar x = typed_var("x");
  const FreeVar y = typed_var("y");
  const SymbIdent g = function("g", 0);
  const SymbIdent h = function("h", 1);
  const Global<DefinedSymbol> c = cons("C", 0);
  auto call = [&](const SymbIdent& s) { return app(s, {use(x)}); };
  auto case_on = [&](const Expression* scrutinee) {
    return int_case(scrutinee, {alt(BasicValue(BVInt{1}), integer(2))});
  };
  // Places the given expression as the second alternative, behind a literal, so a check that
  // looked only at the first alternative would miss it.
  auto case_on_case = [&](const Expression* first, Optional<const Expression*> fallback) {
    return int_case(use(x), {alt(BasicValue(BVInt{1}), integer(3)), alt(BasicValue(BVInt{2}), first)}, fallback);
  };
  const struct {
    const char* what;
    const Expression* scrutinee;
    bool unfolded;
    bool may;
  } cases[] = {
      {"a call of g", call(g), true, true},
      {"a call of g, nothing unfolded", call(g), false, false},
      {"a call of another function", call(h), true, false},
      {"a constructor", app(constructor("C"), {}), true, false},
      {"a variable", use(y), true, false},
      {"a literal", integer(1), true, false},
      {"a let whose body calls g", let({}, {bind(y, integer(1))}, call(g)), true, true},
      {"a let whose body calls h", let({}, {bind(y, integer(1))}, call(h)), true, false},
      {"a case with a call of g as an alternative", case_on_case(call(g), No), true, true},
      {"a case with a call of g as its default", case_on_case(integer(4), call(g)), true, true},
      {"a case calling g in its scrutinee alone", case_on_case(integer(4), No), true, false},
      {"a case whose alternative is a let calling g",
       algebraic_case(use(x), {alt(c, {}, let({}, {bind(y, integer(1))}, call(g)))}), true, true},
      {"a call of g below a call of h", app(h, {call(g)}), true, false},
      {"a case calling g below a call", case_on_case(app(h, {call(g)}), No), true, false},
  };
  for (const auto& k : cases) {
    const Expression* e = active(case_on(k.scrutinee), true, k.unfolded ? Optional<SymbIdent>(g) : No);
    EXPECT_EQ(may_fold_at_root(*get_boxed_if<CaseExpr>(e), aci_of(e)), k.may) << k.what;
  }
}

// The count is by occurrence, not by variable, so x used twice gives 2. Binding y in a let adds
// nothing: the x bound to it and the y and x in the body make 3. In the case, the scrutinee, one
// alternative and the default contribute one each.
TEST_F(CaseFunctions, ClearingCountsTheOccurrencesOfVariables) {
  const FreeVar x = typed_var("x");
  const FreeVar y = typed_var("y");
  const struct {
    const char* what;
    const Expression* e;
    size_t occurrences;
  } cases[] = {
      {"a literal", integer(1), 0},
      {"one variable twice", app(function("g", 0), {use(x), use(x)}), 2},
      {"a let binding and using", let({}, {bind(y, use(x))}, app(function("g", 0), {use(y), use(x)})), 3},
      {"a case, scrutinee and default",
       int_case(use(x), {alt(BasicValue(BVInt{1}), use(y)), alt(BasicValue(BVInt{2}), integer(0))}, use(x)), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(clearVariables(c.e, vars), c.occurrences) << c.what;
}

}  // namespace
}  // namespace ovc
