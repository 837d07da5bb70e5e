// The walk over type terms that gives each its kind and property bits, and
// the classes of kind cells that the property analysis forms afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analtypes_fixture.h"
#include "check/analtypes.h"
#include "child_process.h"
#include "core/StdCompare.h"
#include "core/typeproperties.h"

namespace ovc {
namespace {

using test::Def;

// One analysed definition of two parameters of kind * in module 0 (P a b),
// and the state of a walk.
class Terms : public ::testing::Test, public test::Program {
 protected:
  // The first definition of module 0, so its info must be the first entry of infos[0]. SetUp
  // pushes it there by hand.
  Def pair = declare("P", {"a", "b"}, 0);
  TypeDefInfos infos{3};
  KindHeap kinds;
  // The state is built from infos and kinds and has to stay declared after them, since members are
  // initialised in the order of their declaration.
  AnalyseState as{infos, heaps.th_vars, kinds, error};
  // Shared by the walks of one test and not cleared between them, so a test that counts binds
  // counts those of its earlier walks too.
  Conditions conds;
  std::vector<CommonDefs> defs;

  void SetUp() override {
    TypeDefInfo p;
    p.tdi_kinds = {KindConst{}, KindConst{}};
    // P counts as analysed already, with bits 1 + 4 = 5. The walks below take these bits as given
    // and no analysis of definitions has to run first.
    p.tdi_prop_bits() = cIsHyperStrict | cIsAnalysed;
    infos[0].push_back(p);
    // Copies taken in module order, with icl at index 1. A definition declared later in module 0
    // is not seen until defs[0] is assigned again.
    defs = {ovd[0].ovd_common, icl, ovd[2].ovd_common};
  }
  // The formals are the kind cells of the parameters that the type is being passed to; an empty
  // list means that it stands in no application whose binds are wanted.
  std::pair<int32_t, KindInfo> walk(const AType& t, const std::vector<KindInfoPtr>& formals = {}) {
    return kind_and_props_of_atype(defs, formals, t, conds, as);
  }
  TypeVar kinded_var(const char* name) {
    TypeVar v = var(name);
    // The walk reads the kind of a variable from its heap info, so a free variable needs a cell
    // before it is walked. A plain var has none.
    new_kind_of_type_var(v, heaps.th_vars, kinds);
    return v;
  }
  KindInfoPtr cell_of(const TypeVar& v) { return std::get<TVI_TypeKind>(heaps.th_vars.readPtr(v.tv_info_ptr)).kind; }
  AType root_var(const Type* t) { return AType{TypeAttribute(TA_RootVar{attr_var("u")}), t}; }
};

TEST_F(Terms, FunctionTypesAreNeverHyperstrictAndARootVariableMakesThemNotCoercible) {
  auto [bits, kind] = walk(multi(fun(Int(), Int())));
  EXPECT_EQ(bits, 0);
  EXPECT_EQ(toString(kind), "*");
  EXPECT_EQ(walk(root_var(fun(Int(), Int()))).first, cIsNonCoercible);
  EXPECT_EQ(messages(), "");
}

TEST_F(Terms, TheArrowConstructorAndItsPartialApplication) {
  auto [bits, kind] = walk(multi(type(TArrow{})));
  EXPECT_EQ(bits, 1);
  EXPECT_EQ(toString(kind), "* -> * -> *");
  // The bare arrow counts as hyperstrict, unlike an applied one. A root variable adds 2, so 1
  // becomes 3.
  EXPECT_EQ(walk(root_var(type(TArrow{}))).first, 3);
  auto [bits1, kind1] = walk(multi(type(TArrow1{multi(Int())})));
  EXPECT_EQ(bits1, 1);
  EXPECT_EQ(toString(kind1), "* -> *");
}

TEST_F(Terms, ATypeVariableIsRecordedOnlyInsideFormalCells) {
  TypeVar a = kinded_var("a");
  // The same variable is walked twice. Without formal cells it leaves no bind; with one, exactly
  // one bind pairs its own cell with that formal.
  EXPECT_EQ(walk(multi(tv(a))).first, 1);
  EXPECT_TRUE(conds.con_var_binds.empty());
  KindInfoPtr formal = new_kind_var_cell(kinds);
  walk(multi(tv(a)), {formal});
  ASSERT_EQ(conds.con_var_binds.size(), 1u);
  EXPECT_TRUE(conds.con_var_binds[0].vb_cell.sameCell(cell_of(a)));
  ASSERT_EQ(conds.con_var_binds[0].vb_formals.size(), 1u);
  EXPECT_TRUE(conds.con_var_binds[0].vb_formals[0].sameCell(formal));
  EXPECT_TRUE(conds.con_top_var_binds.empty());
}

// S a b and R c of the group under analysis (their kinds are variables):
// in S (R a) (R b) each variable is recorded with the parameters it is
// passed to, innermost first, the second argument's as its own.
TEST_F(Terms, AVariableInNestedApplicationsRecordsEachParameterItIsPassedTo) {
  const Def s = declare("S", {"x", "y"}, 0);
  const Def r = declare("R", {"z"}, 0);
  const KindInfoPtr s0 = new_kind_var_cell(kinds), s1 = new_kind_var_cell(kinds), r0 = new_kind_var_cell(kinds);
  // S and R were declared after P, in this order, so their infos have to be pushed in the same
  // order to match the definition indexes. Their kinds are variable cells, as for members of a
  // group still being analysed.
  for (const std::vector<KindInfoPtr>& cells : {std::vector<KindInfoPtr>{s0, s1}, std::vector<KindInfoPtr>{r0}}) {
    TypeDefInfo info;
    for (KindInfoPtr c : cells) info.tdi_kinds.push_back(KindVar{c});
    infos[0].push_back(info);
  }
  // Refreshes the copy made in SetUp, which was taken before S and R were declared.
  defs[0] = ovd[0].ovd_common;
  TypeVar a = kinded_var("a"), b = kinded_var("b");
  walk(multi(apply(s, {apply(r, {tv(a)}), apply(r, {tv(b)})})));
  ASSERT_EQ(conds.con_var_binds.size(), 2u);
  const auto cells_of = [](const VarBind& bind) {
    std::vector<uintptr_t> numbers;
    for (KindInfoPtr f : bind.vb_formals) numbers.push_back(f.toInt());
    return numbers;
  };
  EXPECT_TRUE(conds.con_var_binds[0].vb_cell.sameCell(cell_of(a)));
  // The variable a is passed to the parameter of R, and R a to the first parameter of S: r0, then
  // s0. For b the outer cell is s1; a list carried over from the first argument would show s0
  // here.
  EXPECT_EQ(cells_of(conds.con_var_binds[0]), (std::vector<uintptr_t>{r0.toInt(), s0.toInt()}));
  EXPECT_TRUE(conds.con_var_binds[1].vb_cell.sameCell(cell_of(b)));
  EXPECT_EQ(cells_of(conds.con_var_binds[1]), (std::vector<uintptr_t>{r0.toInt(), s1.toInt()}));
  EXPECT_EQ(messages(), "");
}

TEST_F(Terms, APartialApplicationHasTheKindOfTheMissingArguments) {
  auto [bits, kind] = walk(multi(apply(pair, {Int()})));
  EXPECT_EQ(toString(kind), "* -> *");
  // Joining the 5 of P with the 1 of Int gives 1, because a join drops the analysed bit.
  EXPECT_EQ(bits, cIsHyperStrict);
  EXPECT_EQ(toString(walk(multi(apply(pair, {Int(), Bool()}))).second), "*");
}

TEST_F(Terms, AnApplicationJoinsTheDefinitionsBitsWithItsArguments) {
  // P is hyperstrict; a function argument is not, a root-variable one is
  // not coercible either.
  EXPECT_EQ(walk(multi(apply(pair, {fun(Int(), Int()), Int()}))).first, 0);
  EXPECT_EQ(walk(multi(apply(pair, std::vector<AType>{root_var(fun(Int(), Int())), multi(Int())}))).first,
            cIsNonCoercible);
}

TEST_F(Terms, TooManyArgumentsAreReportedWithoutLookingAtThem) {
  // The third argument, P without arguments, has kind * -> * -> * and would conflict if it were
  // looked at; the single message shows that it is not. The result is kind * with the bits of P
  // unjoined, which is why the analysed bit is still there.
  auto [bits, kind] = walk(multi(apply(pair, {Int(), Int(), apply(pair, {})})));
  EXPECT_EQ(messages(), "Error  P type constructor has too many arguments\n");
  EXPECT_EQ(toString(kind), "*");
  EXPECT_EQ(bits, cIsHyperStrict | cIsAnalysed);
}

TEST_F(Terms, AnArgumentOfAnotherKindThanItsParameterConflicts) {
  walk(multi(apply(pair, {apply(pair, {Int()}), Int()})));
  EXPECT_EQ(messages(), "Error  conflicting kinds:  * -> * and *\n");
}

TEST_F(Terms, AConstructorVariableTakesTheKindOfItsArguments) {
  TypeVar v = kinded_var("v");
  auto [bits, kind] = walk(multi(cv_app(v, {Int(), Bool()})));
  EXPECT_EQ(bits, 0);
  ASSERT_TRUE(std::holds_alternative<KI_Var>(kind));
  const KindInfoPtr r = std::get<KI_Var>(kind).info;
  // The result kind of v is a fresh variable r, printed as a star followed by its cell number. The
  // kind of v must end in that same cell, so the expected text is put together from r.
  EXPECT_EQ(toString(deref_kind_info(KI_Var{cell_of(v)}, kinds)), "* -> * -> *" + std::to_string(ptrToInt(r)));
  // A root-variable function among the arguments: not coercible.
  TypeVar w = kinded_var("w");
  std::vector<AType> args = {multi(Int()), root_var(fun(Int(), Int()))};
  EXPECT_EQ(walk(multi(type(TConsVarApp{ConsVariable(CV{w}), args}))).first, cIsNonCoercible);
}

TEST_F(Terms, QuantifiedVariablesGetFreshKinds) {
  TypeVar a = var("a");
  const Type* body = fun(tv(a), tv(a));
  // The variable a has no kind cell before this walk; the quantifier has to create it before the
  // body reads it. Both uses under the arrow then settle it as *.
  auto [bits, kind] = walk(multi(type(TFA{{ATypeVar{TA_Multi{}, a}}, body})));
  EXPECT_EQ(bits, 0);
  EXPECT_EQ(toString(kind), "*");
  EXPECT_TRUE(std::holds_alternative<TVI_TypeKind>(heaps.th_vars.readPtr(a.tv_info_ptr)));
  EXPECT_EQ(kind_info_to_kind(KI_Var{cell_of(a)}, kinds), Kind(KindConst{}));
}

TEST_F(Terms, KindOfTypeKeepsOnlyTheKind) {
  EXPECT_EQ(toString(kind_of_type(defs, apply(pair, {Int()}), as)), "* -> *");
  EXPECT_EQ(toString(kind_of_atype(defs, multi(type(TArrow{})), as)), "* -> * -> *");
}

TEST_F(Terms, TheCombinators) {
  EXPECT_EQ(join_props(1, 1), 1);
  EXPECT_EQ(join_props(1, 0), 0);
  // The hyperstrict bit survives if both sides have it, and the not coercible bit if either does:
  // 3 and 1 give 1 + 2 = 3. The analysed bit is dropped, so 5 and 5 give 1.
  EXPECT_EQ(join_props(3, 1), 3);
  EXPECT_EQ(join_props(5, 5), 1);
  EXPECT_EQ(join_props_or_non_coercible(true, 1, 1), 1);
  // A false flag adds the not coercible bit to the plain join, 1 + 2 = 3. In the other variant
  // below, a false flag removes the hyperstrict bit: 1 and 1 give 0, while 1 and 2 keep the 2.
  EXPECT_EQ(join_props_or_non_coercible(false, 1, 1), 3);
  EXPECT_EQ(join_props_or_coercion_only(true, 1, 1), 1);
  EXPECT_EQ(join_props_or_coercion_only(false, 1, 1), 0);
  EXPECT_EQ(join_props_or_coercion_only(false, 1, 2), 2);
  EXPECT_TRUE(or_non_coercible(false, 2));
  EXPECT_FALSE(or_non_coercible(false, 1));
  EXPECT_TRUE(or_non_coercible(true, 0));
  EXPECT_TRUE(is_tv_type(tv(var("x"))));
  EXPECT_FALSE(is_tv_type(Int()));
}

TEST_F(Terms, BindingVariablesToKindsWritesTheLastPairFirst) {
  TypeVar a = var("a"), b = var("b");
  KindInfoPtr p = new_kind_var_cell(kinds), q = new_kind_var_cell(kinds);
  bind_type_vars_to_kinds({a, b}, {KindVar{p}, KindVar{q}}, heaps.th_vars);
  EXPECT_TRUE(cell_of(a).sameCell(p));
  EXPECT_TRUE(cell_of(b).sameCell(q));
  // Lists of different length end the process with a message and status 255, so these calls run in
  // a child and the test itself goes on.
  test::ChildResult r = test::runInChild([&] { bind_type_vars_to_kinds({a, b}, {KindVar{p}}, heaps.th_vars); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "fold_st2: first argument list contains more elements");
  r = test::runInChild([&] { bind_type_vars_to_kinds({a}, {KindVar{p}, KindVar{q}}, heaps.th_vars); });
  EXPECT_EQ(r.out, "fold_st2: second argument list contains more elements");
}

class KindCellClasses : public ::testing::Test {
 protected:
  KindHeap kinds;
  KindInfoPtr cell() { return new_kind_var_cell(kinds); }
  // Checks one direct link from p to q, not membership in a class. Longer chains are followed by
  // last_var_bind_cell.
  bool holds_bind_to(KindInfoPtr p, KindInfoPtr q) {
    const auto* b = std::get_if<KI_VarBind>(&kinds.readPtr(p));
    return b != nullptr && b->info.sameCell(q);
  }
};

TEST_F(KindCellClasses, AVariableIsJoinedToTheClassOfItsFormalCell) {
  KindInfoPtr c = cell(), f = cell();
  merge_var_binds({VarBind{c, {f}}}, kinds);
  // The links are checked before the cells are numbered, because numbering overwrites the
  // representative's cell with its number.
  EXPECT_TRUE(holds_bind_to(c, f));
  EXPECT_TRUE(last_var_bind_cell(c, kinds).sameCell(f));
  int32_t next = 0;
  EXPECT_EQ(var_cell_numbers({c, f}, next, kinds), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(next, 1);
}

TEST_F(KindCellClasses, FormalCellsAlreadyInTheClassWriteNothing) {
  KindInfoPtr c = cell(), f = cell();
  kinds.writePtr(f, KindInfo(KI_VarBind{c}));
  const KindInfo before = kinds.readPtr(c);
  // The class of c is represented by c itself, and both formals are already in it. Writing a link
  // here would make c point to itself, so the cell has to keep its KI_Var.
  merge_var_binds({VarBind{c, {f, c}}}, kinds);
  EXPECT_TRUE(std::get<KI_Var>(kinds.readPtr(c)).info.sameCell(std::get<KI_Var>(before).info));
  EXPECT_TRUE(holds_bind_to(f, c));
}

TEST_F(KindCellClasses, WithSeveralFormalCellsTheLastOneWins) {
  // The representative is found once: c joins f1's class, then is rewritten
  // to join f2's; f1 and f2 stay apart.
  KindInfoPtr c = cell(), f1 = cell(), f2 = cell();
  merge_var_binds({VarBind{c, {f1, f2}}}, kinds);
  EXPECT_TRUE(holds_bind_to(c, f2));
  EXPECT_FALSE(last_var_bind_cell(f1, kinds).sameCell(f2));
}

TEST_F(KindCellClasses, BindsAreMergedOldestFirst) {
  KindInfoPtr a = cell(), b = cell();
  // a passed to b's parameter, then b to a's: the first joins a to b, the
  // second finds them in one class.
  merge_var_binds({VarBind{a, {b}}, VarBind{b, {a}}}, kinds);
  EXPECT_TRUE(holds_bind_to(a, b));
  EXPECT_FALSE(std::holds_alternative<KI_VarBind>(kinds.readPtr(b)));
}

TEST_F(KindCellClasses, NumbersAreGivenInCellOrderAndReused) {
  KindInfoPtr c1 = cell(), c2 = cell();
  int32_t next = 5;
  // The third cell was numbered a moment ago and returns its 5 again, so next advances by the two
  // new classes, from 5 to 7, and not by three.
  EXPECT_EQ(var_cell_numbers({c1, c2, c1}, next, kinds), (std::vector<int32_t>{5, 6, 5}));
  EXPECT_EQ(next, 7);
  EXPECT_EQ(std::get<KI_NormVar>(kinds.readPtr(c2)).number, 6);
  // An empty list of cells hands out nothing and leaves next where it was.
  EXPECT_EQ(var_cell_numbers({}, next, kinds), std::vector<int32_t>{});
  EXPECT_EQ(next, 7);
  EXPECT_TRUE(is_member_int(6, {5, 6}));
  EXPECT_FALSE(is_member_int(7, {5, 6}));
}

}  // namespace
}  // namespace ovc
