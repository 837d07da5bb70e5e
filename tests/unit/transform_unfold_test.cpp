/*
 * These tests run unfold_expression on small expression trees and copy_curried_macro on small
 * function tables, then check both the printed result and the identity of heap cells. What a
 * variable is to become is written into its cell first, the copy follows, and the cells of the
 * result are read last. The builder and the unfold state work on the same heaps, so source and
 * copy can be compared cell by cell. A printer numbers variables as it first meets them, so a
 * printer used for several texts shows which variables are the same. Copies that are expected to
 * stop the program run in a child process, whose status and output are then checked.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "body_builders.h"
#include "child_process.h"
#include "transform/transform.h"

namespace ovc {
namespace {

using test::calls_text;

struct Copying : test::BodyBuilder {
  // The base class is constructed first, so its heaps and arena exist when the state is built from
  // them. There are no type heaps and no bookkeeping of local functions at the start; a test that
  // needs them assigns us_type_heaps or us_local_functions before it copies.
  UnfoldState us{vars, exprs, nullptr, {}, No, arena};

  // The state lives on between calls: cells filled by one copy are still filled at the next.
  const Expression* copy(const Expression* e, FreeVarMode mode = FreeVarMode::RemoveThem) {
    return unfold_expression(e, UnfoldInfo{mode}, us);
  }
  // Every function made here has index 0, so only the name tells two of them apart.
  const Expression* call(std::string_view name, std::vector<const Expression*> args) {
    return app(function(name, 0), std::move(args));
  }
};

// Throws std::bad_variant_access when the expression is not a variable. The result refers into the
// expression and is not a copy.
const BoundVar& var_of(const Expression* e) { return std::get<Var>(*e); }

TEST(Unfold, RenewsTheVariablesALetDefines) {
  Copying c;
  FreeVar x = c.var("x"), y = c.var("y");
  // The binding of x uses y, which is bound after it, and y uses itself. The copy can only be
  // right if the cells of both variables are filled before either right-hand side is copied.
  const Expression* source =
      c.let({}, {c.bind(x, c.call("f", {c.use(y)})), c.bind(y, c.call("g", {c.use(y)}))}, c.use(x));
  const Expression* copied = c.copy(source);
  // The source is printed first and takes the numbers 1 and 2, so the copy shows 3 and 4 only if
  // its variables are new. As the source is printed after copying, its text also shows that the
  // copy left it unchanged.
  test::BodyPrinter p;
  EXPECT_EQ(p.expr(source), "let x#1 = f y#2, y#2 = g y#2 in x#1");
  // New variables of the same names, the recursive binding included.
  EXPECT_EQ(p.expr(copied), "let x#3 = f y#4, y#4 = g y#4 in x#3");
  const Let& let = std::get<Let>(*copied);
  // Copying leaves the replacement in the cell of the old variable, and uses of x find the new
  // variable there.
  const auto& old_x = std::get<VI_Variable>(c.vars.readPtr(x.fv_info_ptr));
  EXPECT_TRUE(old_x.var.sameCell(let.let_lazy_binds[0].lb_dst.fv_info_ptr));
  EXPECT_EQ(old_x.ident.id_name.view(), "x");
  const Let& old = std::get<Let>(*source);
  // The use of x and the let itself get new cells too, so information written for the copy does
  // not reach the source.
  EXPECT_FALSE(var_of(let.let_expr).var_expr_ptr.sameCell(var_of(old.let_expr).var_expr_ptr));
  EXPECT_FALSE(let.let_info_ptr.sameCell(old.let_info_ptr));
}

TEST(Unfold, ReplacesUsesAsTheirCellsSay) {
  Copying c;
  FreeVar free = c.var("free"), e = c.var("e"), v = c.var("v"), w = c.var("w");
  const Expression* replacement = c.call("r", {});
  // The cells of e and v are filled by hand, in the way a copy fills those of the variables it
  // renews: e stands for the expression r, v for the variable w. The cell of free is left as it
  // was made.
  c.vars.writePtr(e.fv_info_ptr, VarInfo(VI_Expression{replacement}));
  c.vars.writePtr(v.fv_info_ptr, VarInfo(VI_Variable{w.fv_name, w.fv_info_ptr}));
  const Expression* use_free = c.use(free);
  const Expression* copied = c.call("h", {use_free, c.use(e), c.use(e), c.use(v), c.use(v)});
  const App& a = std::get<App>(*c.copy(copied));
  // A variable with nothing in its cell is kept, occurrence cell and all.
  EXPECT_EQ(a.app_args[0], use_free);
  // An expression stands in every place, shared.
  EXPECT_EQ(a.app_args[1], replacement);
  // Pointers are compared, not texts: both uses of e become the very node that was put in the
  // cell, without a copy of it.
  EXPECT_EQ(a.app_args[2], replacement);
  // Another variable stands in every place with an occurrence cell of its own.
  EXPECT_TRUE(var_of(a.app_args[3]).var_info_ptr.sameCell(w.fv_info_ptr));
  // Both uses of v name w, but information about one occurrence must not show up at the other.
  EXPECT_FALSE(var_of(a.app_args[3]).var_expr_ptr.sameCell(var_of(a.app_args[4]).var_expr_ptr));
  EXPECT_TRUE(std::holds_alternative<EI_Empty>(c.exprs.readPtr(var_of(a.app_args[3]).var_expr_ptr)));
}

TEST(Unfold, BodiesAndDictionaries) {
  Copying c;
  FreeVar b = c.var("b"), d = c.var("d"), p = c.var("p");
  // Outside a case in active position such a variable becomes the function applied to the recorded
  // arguments, here fold applied to p. The body plays no part in this, so an empty one will do.
  c.vars.writePtr(b.fv_info_ptr, VarInfo(VI_Body{VI_BodyFields{c.function("fold", 4), TransformedBody{}, {p}}}));
  c.vars.writePtr(d.fv_info_ptr,
                  VarInfo(VI_Dictionary{VI_DictionaryFields{c.constructor("Dict"), {c.integer(1)}, c.arena.make<Type>(TE{})}}));
  const App& a = std::get<App>(*c.copy(c.call("h", {c.use(b), c.use(d)})));
  EXPECT_EQ(test::print(a.app_args[0]), "fold p#1");
  EXPECT_TRUE(isNilPtr(std::get<App>(*a.app_args[0]).app_info_ptr));
  const App& dictionary = std::get<App>(*a.app_args[1]);
  EXPECT_EQ(test::print(a.app_args[1]), "Dict 1");
  // The application made from a dictionary has a cell that holds its type, unlike the one made
  // from a body, which has no cell.
  EXPECT_TRUE(std::holds_alternative<EI_DictionaryType>(c.exprs.readPtr(dictionary.app_info_ptr)));

  // A selection from a dictionary that became a known one selects the
  // member function as an array selection; one that stays a variable stays.
  FreeVar known = c.var("known"), other = c.var("other"), still = c.var("still");
  // The member function is the second argument of Dict, and the selection built below asks for
  // field 1, counting from 0. The selector must therefore come out as function 17 of module 6.
  c.vars.writePtr(
      known.fv_info_ptr,
      VarInfo(VI_Expression{c.app(c.constructor("Dict"), {c.integer(0), c.app(c.function("member", 17, 6))})}));
  c.vars.writePtr(other.fv_info_ptr, VarInfo(VI_Variable{still.fv_name, still.fv_info_ptr}));
  // Builds the selection of element 3 from an array through the dictionary variable given. The
  // parameter d hides the variable d of the test.
  auto select = [&](const FreeVar& d) {
    DictionarySelection s{c.bound(d), {RecordSelection{Global<DefinedSymbol>{}, 1}}, ExprInfoPtr(), c.integer(3)};
    return c.expr(ExprSelection{SelectionKind::NormalSelector, c.use(c.var("array")), {Selection(s)}});
  };
  const auto& by_known = std::get<ExprSelection>(*c.copy(select(known)));
  const auto& array = std::get<ArraySelection>(by_known.selections[0]);
  EXPECT_EQ(array.selector.glob_module, 6);
  EXPECT_EQ(array.selector.glob_object.ds_index, 17);
  EXPECT_EQ(array.selector.glob_object.ds_arity, 2);
  EXPECT_EQ(array.selector.glob_object.ds_ident.id_name.view(), "member");
  const auto& by_variable = std::get<ExprSelection>(*c.copy(select(other)));
  EXPECT_TRUE(
      std::get<DictionarySelection>(by_variable.selections[0]).dictionary.var_info_ptr.sameCell(still.fv_info_ptr));
}

TEST(Unfold, InformationCellsOfApplications) {
  Copying c;
  const Expression* nil_cons = c.app(c.constructor("Nil"));
  const Expression* f = c.call("f", {nil_cons});
  // The attribute 3 must not reach the copy, whose cell is expected to be empty.
  c.exprs.writePtr(std::get<App>(*f).app_info_ptr, ExprInfo(EI_Attribute{3}));
  const App& copied = std::get<App>(*c.copy(f));
  EXPECT_TRUE(std::holds_alternative<EI_Empty>(c.exprs.readPtr(copied.app_info_ptr)));
  EXPECT_TRUE(isNilPtr(std::get<App>(*copied.app_args[0]).app_info_ptr));
  // Without the bookkeeping of a macro copy, a local function keeps its index.
  EXPECT_EQ(test::print(c.copy(c.app(c.local_macro_function("l", 5)))), "l@5");
  // With it, calls are renumbered to the copies, one per function.
  c.us.us_local_functions = CopiedLocalFunctions{{}, {}, {}, 20};
  EXPECT_EQ(
      test::print(c.copy(c.call("k", {c.app(c.local_macro_function("l", 5)), c.app(c.local_macro_function("m", 6)),
                                      c.app(c.local_macro_function("l", 5))}))),
      "k l@20 m@21 l@20");
  const CopiedLocalFunctions& copies = *c.us.us_local_functions;
  ASSERT_EQ(copies.clf_used.size(), 2u);
  // The two lists run in opposite orders: clf_used has the function met last in front, while
  // clf_to_copy keeps the order in which they were met.
  EXPECT_EQ(copies.clf_used[0].cf_new_index, 21);
  ASSERT_EQ(copies.clf_to_copy.size(), 2u);
  EXPECT_EQ(copies.clf_to_copy[0].cf_new_index, 20);
  EXPECT_EQ(copies.clf_next_index, 22);
}

TEST(Unfold, CasesAndPatterns) {
  Copying c;
  FreeVar xs = c.var("xs"), y = c.var("y"), ys = c.var("ys");
  Global<DefinedSymbol> cons = c.cons("Cons", 2);
  // The default uses y, which the pattern binds, so its copy must name the renewed y as well.
  // Nothing here binds xs, so it stays the same variable and keeps number 1.
  const Expression* source =
      c.algebraic_case(c.use(xs), {c.alt(cons, {y, ys}, c.call("f", {c.use(y), c.use(ys)}))}, c.use(y));
  const Case& old = (*std::get<CaseExpr>(*source));
  c.exprs.writePtr(old.case_info_ptr, ExprInfo(EI_Attribute{5}));
  test::BodyPrinter p;
  EXPECT_EQ(p.expr(source), "case xs#1 of {Cons y#2 ys#3 -> f y#2 ys#3; _ -> y#2}");
  const Expression* copied = c.copy(source);
  EXPECT_EQ(p.expr(copied), "case xs#1 of {Cons y#4 ys#5 -> f y#4 ys#5; _ -> y#4}");
  // Without type heaps the information is copied as it is, into a new cell.
  const Case& copy = (*std::get<CaseExpr>(*copied));
  EXPECT_FALSE(copy.case_info_ptr.sameCell(old.case_info_ptr));
  EXPECT_EQ(std::get<EI_Attribute>(c.exprs.readPtr(copy.case_info_ptr)).number, 5);
  EXPECT_TRUE(c.us.us_extended_case_infos.empty());

  // The variables of overloaded list alternatives are renewed before the
  // deconstructor is copied.
  Copying d;
  FreeVar h = d.var("h"), l = d.var("l");
  Case overloaded = d.case_of(d.use(l), OverloadedListPatterns{OverloadedListType(OverloadedList{}),
                                                               d.call("decons", {d.use(h)}),
                                                               AlgebraicAlternatives(d.arena, {d.alt(d.cons("Cons", 1), {h}, d.use(h))})});
  test::BodyPrinter q;
  EXPECT_EQ(q.expr(d.expr(overloaded)), "case l#1 of |{Cons h#2 -> h#2}");
  const Case& o = *std::get<CaseExpr>(*d.copy(d.expr(overloaded)));
  const auto& patterns = std::get<OverloadedListPatterns>(o.case_guards);
  // The printed case does not show the deconstructor, so it is printed by itself. Had it been
  // copied before h was renewed, it would still name the old variable and print as h#2.
  EXPECT_EQ(q.expr(patterns.decons), "decons h#3");
  EXPECT_EQ(q.var(patterns.patterns[0].ap_vars[0]), "h#3");
}

TEST(Unfold, SubstitutesTypesWhenGivenTypeHeaps) {
  Copying c;
  TypeVar a{c.arena.ident("a"), c.type_heaps.th_vars.newPtr(TypeVarInfo(TVI_Empty{}))};
  const Type* int_type = c.arena.make<Type>(TB{BasicType(BT_Int{})});
  // The type variable a stands for Int from here on, so a let type that mentions a must hold the
  // basic type after the copy.
  c.type_heaps.th_vars.writePtr(a.tv_info_ptr, TypeVarInfo(TVI_Type{int_type}));
  const Type* tv = c.arena.make<Type>(TV{a});
  FreeVar x = c.var("x");
  const Expression* let = c.let({}, {c.bind(x, c.integer(1))}, c.use(x));
  c.exprs.writePtr(std::get<Let>(*let).let_info_ptr, ExprInfo(EI_LetType{{AType{TypeAttribute(TA_None{}), tv}}}));
  // With the heaps set, the types in the information cell are substituted; the text of the let
  // would not show this, so the test reads the cell.
  c.us.us_type_heaps = &c.type_heaps;
  const Let& copied = std::get<Let>(*c.copy(let));
  const auto& types = std::get<EI_LetType>(c.exprs.readPtr(copied.let_info_ptr)).types;
  ASSERT_EQ(types.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<TB>(*types[0].at_type));
  // The source keeps its type.
  EXPECT_TRUE(std::holds_alternative<TV>(
      *std::get<EI_LetType>(c.exprs.readPtr(std::get<Let>(*let).let_info_ptr)).types[0].at_type));
}

// Sets up the expression "case v of C -> z". Call make before copying, as source is null until
// then.
struct ActiveCase : Copying {
  FreeVar v = var("v"), z = var("z");
  const Expression* source = nullptr;

  // A case on v in active position, recording z as its free variable.
  void make(FreeVarMode mode_of_z) {
    // The pattern C binds nothing, so z stays free in the case.
    source = algebraic_case(use(v), {alt(cons("C", 0), {}, use(z))});
    ActiveCaseInfo info;
    info.aci_free_variables() = std::vector<BoundVar>{bound(z)};
    exprs.writePtr(
        (*std::get<CaseExpr>(*source)).case_info_ptr,
        ExprInfo(EI_Extended{EI_ExtendedFields{ExtendedExprInfo(EEI_ActiveCase{info}), Shared<ExprInfo>(ExprInfo(EI_Empty{}))}}));
    // Only when free variables are substituted does z stand for v. In the other modes its cell
    // stays as it was made.
    if (mode_of_z == FreeVarMode::SubstituteThem) vars.writePtr(z.fv_info_ptr, VarInfo(VI_Expression{use(v)}));
  }
  // Throws std::bad_variant_access when the cell of the case holds no extension, or one other than
  // that of an active case.
  const ActiveCaseInfo& info_of(const Expression* copied) {
    const auto& extended = std::get<EI_Extended>(exprs.readPtr((*std::get<CaseExpr>(*copied)).case_info_ptr));
    return std::get<EEI_ActiveCase>(extended.fields->extension);
  }
};

TEST(Unfold, CasesInActivePosition) {
  for (FreeVarMode mode : {FreeVarMode::LeaveThem, FreeVarMode::RemoveThem, FreeVarMode::SubstituteThem}) {
    ActiveCase a;
    a.make(mode);
    const Expression* copied = a.copy(a.source, mode);
    ASSERT_EQ(a.us.us_extended_case_infos.size(), 1u);
    // The state collects the cell of the copy, not that of the source.
    EXPECT_TRUE(a.us.us_extended_case_infos[0].sameCell((*std::get<CaseExpr>(*copied)).case_info_ptr));
    const auto& free = a.info_of(copied).aci_free_variables();
    if (mode == FreeVarMode::RemoveThem) {
      EXPECT_FALSE(free.has_value());
    } else {
      ASSERT_TRUE(free.has_value());
      ASSERT_EQ(free->size(), 1u);
      // The recorded list [z] stays [z] under LeaveThem and becomes [v] under SubstituteThem;
      // under RemoveThem there is no list.
      EXPECT_TRUE((*free)[0].var_info_ptr.sameCell(mode == FreeVarMode::LeaveThem ? a.z.fv_info_ptr : a.v.fv_info_ptr));
    }
  }

  // A free variable that carries fusion's extension is replaced as the
  // info under the extension says.
  {
    ActiveCase e;
    e.make(FreeVarMode::SubstituteThem);
    // Replaces what make wrote into the cell of z: the same use of v now lies one level deeper,
    // under the extension.
    e.vars.writePtr(e.z.fv_info_ptr, VarInfo(VI_Extended{ExtendedVarInfo(EVI_VarType{}),
                                                         Shared<VarInfo>(VarInfo(VI_Expression{e.use(e.v)}))}));
    const auto& free = e.info_of(e.copy(e.source, FreeVarMode::SubstituteThem)).aci_free_variables();
    ASSERT_TRUE(free.has_value());
    ASSERT_EQ(free->size(), 1u);
    EXPECT_TRUE((*free)[0].var_info_ptr.sameCell(e.v.fv_info_ptr));
  }

  // A case on a variable that stands for a function's body examines a copy
  // of that body, in which the formal arguments are the parameters.
  ActiveCase b;
  b.make(FreeVarMode::RemoveThem);
  FreeVar formal = b.var("formal"), parameter = b.var("parameter");
  // While the body is copied, formal has to lead to parameter. The count is put here so that the
  // last check on this case can see the old content of the cell come back.
  b.vars.writePtr(formal.fv_info_ptr, VarInfo(VI_Count{2, true}));
  // v stands for g applied to parameter, where g has the argument formal and the body "k formal".
  // The case must then examine "k parameter", and g and its parameter are recorded in the
  // information of the copy.
  b.vars.writePtr(
      b.v.fv_info_ptr,
      VarInfo(VI_Body{VI_BodyFields{b.function("g", 9), TransformedBody{{formal}, b.call("k", {b.use(formal)})}, {parameter}}}));
  const Expression* copied = b.copy(b.source);
  test::BodyPrinter p;
  // Printing parameter first gives it number 1, so the number in the next text proves that it is
  // this variable and not just one of the same name.
  p.var(parameter);
  EXPECT_EQ(p.expr((*std::get<CaseExpr>(*copied)).case_expr), "k parameter#1");
  EXPECT_EQ(b.info_of(copied).aci_fold_params().size(), 1u);
  EXPECT_EQ(b.info_of(copied).aci_fold_symbol()->symb_name.id_name.view(), "g");
  EXPECT_EQ(std::get<VI_Count>(b.vars.readPtr(formal.fv_info_ptr)).count, 2);

  test::ChildResult r = test::runInChild([] {
    ActiveCase c;
    c.make(FreeVarMode::RemoveThem);
    FreeVar formal = c.var("formal");
    // The function has one formal argument but two parameters, p and q, so they cannot be paired
    // and the copy stops.
    c.vars.writePtr(
        c.v.fv_info_ptr,
        VarInfo(VI_Body{VI_BodyFields{c.function("g", 9), TransformedBody{{formal}, c.integer(0)}, {c.var("p"), c.var("q")}}}));
    c.copy(c.source);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "fold_st2: second argument list contains more elements");
}

// The order in which the copier reaches the children of every kind of
// node, as the order in which it registers the local functions the
// children call, and that it makes every node anew, also one none of whose
// children changes. The children are reached in the order of their fields
// but for these.
TEST(Unfold, ReachesEveryChildInOrderAndCopiesEveryNode) {
  const std::map<std::string, std::string> other_order{
      // The alternatives and the default before the expression examined.
      {"Case", "1 2 0"},
      // The alternatives (child 2) before the deconstructor (child 1).
      {"OverloadedListCase", "2 1 0"},
      // The new value before the selection.
      {"Update", "0 2 1"},
  };
  for (const test::NodeWithChildren& node : test::nodes_with_children()) {
    Copying c;
    // New indices start at 100, away from the old ones, which start at 10.
    c.us.us_local_functions = CopiedLocalFunctions{{}, {}, {}, 100};
    std::vector<const Expression*> calls;
    std::vector<const Expression*> constants;
    for (size_t k = 0; k < node.children; ++k) {
      // Each child calls a function of its own, since a function called twice is registered only
      // once. Child k calls function 10 + k, so a registered index of 12 stands for child 2.
      calls.push_back(c.app(c.local_macro_function("l", 10 + static_cast<int32_t>(k))));
      constants.push_back(c.integer(static_cast<int32_t>(k)));
    }
    // Constants give the copier nothing to replace and register no function, so the order read
    // below comes from the second copy alone.
    const Expression* unchanged = node.make(c, constants);
    const Expression* copied = c.copy(unchanged);
    EXPECT_NE(copied, unchanged) << node.kind;
    EXPECT_EQ(copied->index(), unchanged->index()) << node.kind;
    c.copy(node.make(c, calls));
    std::string order;
    for (const CopiedLocalFunction& f : c.us.us_local_functions->clf_to_copy)
      order +=
          (order.empty() ? "" : " ") + std::to_string(std::get<FunctionOrOviMacroIndex>(f.cf_old_index).index - 10);
    EXPECT_EQ(order, other_order.count(node.kind) ? other_order.at(node.kind) : node.field_order()) << node.kind;
  }
}

TEST(Unfold, ACaseWithoutInformationCellStops) {
  test::ChildResult r = test::runInChild([] {
    Copying c;
    Case without = c.case_of(c.integer(1), NoPattern{});
    // A default-made pointer belongs to no heap, so reading the information of this case is what
    // stops the copy.
    without.case_info_ptr = ExprInfoPtr();
    c.copy(c.expr(without));
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "readPtr: Not a pointer of this heap");
}

// ---------------------------------------------------------------------------
// Copying the local functions of macros

struct MacroCopying : test::ModuleBuilder {
  // A definition with a transformed body calling the given local functions
  // (by index), each once, and recording those calls.
  void define(std::string_view name, std::vector<int32_t> locals, bool macro = false, int32_t group = 5) {
    std::vector<const Expression*> args;
    std::vector<FunctionCall> calls;
    for (int32_t l : locals) {
      args.push_back(app(local_macro_function("l" + std::to_string(l), l)));
      calls.push_back(FunCall{l, 0});
    }
    // The body does not call function 70. Its entry shows that a recorded call to a function that
    // is not copied survives, as "f70.0".
    calls.push_back(FunCall{70, 0});
    FunDef def = transformed_function(name, {}, app(constructor("T"), std::move(args)), std::move(calls));
    if (macro) def.fun_kind = FK_Macro{};
    def.fun_info.fi_group_index = group;
    // The position in fun_defs is the index other definitions use, so the order in which a test
    // defines functions matters.
    fun_defs.push_back(std::move(def));
  }
  std::string body(size_t i) { return test::BodyPrinter().body(fun_defs[i].fun_body); }
};

TEST(CopyCurriedMacro, CopiesTheLocalFunctionsItCallsOnce) {
  MacroCopying m;
  m.define("M", {1, 1}, true);
  m.define("f", {});
  // The table holds two functions, so the copy of M gets index 2, which is also the result, and
  // the copy of its local function gets 3.
  EXPECT_EQ(copy_curried_macro(FunctionOrOviMacroIndex{0}, m.es), 2);
  ASSERT_EQ(m.fun_defs.size(), 4u);
  EXPECT_EQ(m.body(2), " = T l1@3 l1@3");
  EXPECT_EQ(m.body(3), " = T");
  // Two calls of function 1 were recorded, but the copy lists its new function only once.
  EXPECT_EQ(calls_text(m.fun_defs[2].fun_info.fi_calls), "f3.-1 f70.0");
  // The originals carry the unfolding mark, the copies do not.
  EXPECT_EQ(m.fun_defs[0].fun_info.fi_group_index, -7);
  EXPECT_EQ(m.fun_defs[1].fun_info.fi_group_index, -7);
  EXPECT_EQ(m.fun_defs[2].fun_info.fi_group_index, 5);
  EXPECT_EQ(m.fun_defs[3].fun_info.fi_group_index, 5);
  EXPECT_TRUE(std::holds_alternative<FK_Macro>(m.fun_defs[2].fun_kind));
  EXPECT_EQ(m.es.es_new_function_starts, std::vector<int32_t>{2});
}

TEST(CopyCurriedMacro, NumbersTheCopiesBreadthFirst) {
  struct CopyCase {
    const char* name;
    std::vector<std::vector<int32_t>> locals;  // of M (index 0), then of the local functions
    std::vector<std::string> copies;           // the bodies of the new functions
  };
  // In "l1@4" the 1 is the old index and the 4 that of the copy. In the last case the table holds
  // four definitions, so M becomes 4; copying it registers l1 as 5 and l2 as 6, and only the copy
  // of l1 then registers l3, as 7.
  const CopyCase cases[] = {
      {"only the local function called is copied", {{2}, {}, {}}, {" = T l2@4", " = T"}},
      {"mutually recursive local functions call each other's copies",
       {{1}, {2}, {1}},
       {" = T l1@4", " = T l2@5", " = T l1@4"}},
      {"a function registered while copying comes after those already registered",
       {{1, 2}, {3}, {}, {}},
       {" = T l1@5 l2@6", " = T l3@7", " = T", " = T"}},
  };
  for (const CopyCase& c : cases) {
    MacroCopying m;
    for (size_t i = 0; i < c.locals.size(); ++i) m.define("d" + std::to_string(i), c.locals[i], i == 0);
    // The size is taken before copying, which makes the table longer.
    const size_t s = m.fun_defs.size();
    EXPECT_EQ(copy_curried_macro(FunctionOrOviMacroIndex{0}, m.es), static_cast<int32_t>(s)) << c.name;
    ASSERT_EQ(m.fun_defs.size(), s + c.copies.size()) << c.name;
    for (size_t i = 0; i < c.copies.size(); ++i) EXPECT_EQ(m.body(s + i), c.copies[i]) << c.name << ", copy " << i;
  }
  MacroCopying m;
  m.define("M", {1});
  m.define("f", {2});
  m.define("g", {1});
  copy_curried_macro(FunctionOrOviMacroIndex{0}, m.es);
  // The copies of M, f and g are 3, 4 and 5. The recorded calls must be renumbered like the
  // bodies, so 4 lists 5 and 5 lists 4.
  EXPECT_EQ(calls_text(m.fun_defs[4].fun_info.fi_calls), "f5.-1 f70.0");
  EXPECT_EQ(calls_text(m.fun_defs[5].fun_info.fi_calls), "f4.-1 f70.0");
}

TEST(CopyCurriedMacro, AMacroOfADefinitionModule) {
  MacroCopying m;
  m.define("f", {});
  m.macro_defs.resize(2);
  // M calls l, which is macro 1 of module 1, and lists f as an ordinary call. After copying, the
  // macro call has become a call of the new function 2, while the call of f stays.
  FunDef macro = m.transformed_function("M", {}, m.app(m.symbol("l", SK_LocalOvdMacroFunction{Global<int32_t>{1, 1}})),
                                        {MacroCall{1, 1, 0}, FunCall{0, 0}});
  macro.fun_kind = FK_Macro{};
  m.macro_defs[1].push_back(macro);
  m.macro_defs[1].push_back(m.transformed_function("l", {}, m.integer(1)));
  // The copies go into fun_defs although the originals are in macro_defs: f is 0 there, so M
  // becomes 1 and l becomes 2.
  EXPECT_EQ(copy_curried_macro(OvdMacroIndex{1, 0}, m.es), 1);
  EXPECT_EQ(m.body(1), " = l@2");
  EXPECT_EQ(m.body(2), " = 1");
  EXPECT_EQ(calls_text(m.fun_defs[1].fun_info.fi_calls), "f2.-1 f0.0");
}

}  // namespace
}  // namespace ovc
