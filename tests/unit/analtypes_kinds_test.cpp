// The kind inference core of the analyses of type definitions: kind cells,
// unification with its occurs check and conflict messages, and the reading
// back of final kinds.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analtypes_fixture.h"
#include "check/analtypes.h"
#include "child_process.h"
#include "core/StdCompare.h"

namespace ovc {
namespace {

KindInfo star() { return KI_Const{}; }
KindInfo arr(KindInfo a, KindInfo r) { return KI_Arrow{std::move(a), std::move(r)}; }
KindInfo var(KindInfoPtr p) { return KI_Var{p}; }
// Printed kind variables carry the number of their cell, so expected messages are built from it
// instead of a fixed number.
std::string num(KindInfoPtr p) { return std::to_string(ptrToInt(p)); }

Kind kstar() { return KindConst{}; }
// A stored kind lists only the arguments and leaves the result * implicit: karr({kstar()}) is * ->
// *. Terms made with arr are binary and spell the result out.
Kind karr(std::vector<Kind> args) { return KindArrow{std::move(args)}; }

class KindCore : public ::testing::Test {
 protected:
  KindHeap kinds;
  ErrorAdmin error{File::memory(), {}, true};

  void unify(const KindInfo& a, const KindInfo& b) { unify_kind_infos(a, b, kinds, error); }
  std::string messages() const { return error.ea_file.contents(); }
  // Follows the cell's bindings to a stored kind; a variable still unbound at the end reads as *.
  Kind final_kind(KindInfoPtr p) { return retrieve_kind(KindVar{p}, kinds); }
};

TEST_F(KindCore, AFreshVariableIsUnboundAndRetrievesAsStar) {
  KindInfoPtr p = new_kind_var_cell(kinds);
  KindInfo d = deref_kind_info(var(p), kinds);
  ASSERT_TRUE(std::holds_alternative<KI_Var>(d));
  // An unbound variable is a cell that refers to itself, so dereferencing stops at p.
  EXPECT_TRUE(std::get<KI_Var>(d).info.sameCell(p));
  EXPECT_EQ(final_kind(p), kstar());
}

TEST_F(KindCore, UnifyingAVariableWithItselfDirectlyOrThroughAChainChangesNothing) {
  KindInfoPtr p = new_kind_var_cell(kinds);
  KindInfoPtr q = new_kind_var_cell(kinds);
  // This must not count as p occurring in a term, which would be reported as a conflict.
  unify(var(p), var(p));
  unify(var(p), var(q));  // p is bound to q
  unify(var(p), var(q));
  // p leads to q, so this compares q with itself. Binding q to p here would close a loop between
  // the two cells.
  unify(var(q), var(p));
  EXPECT_EQ(messages(), "");
  EXPECT_TRUE(error.ea_ok);
  // q stays unbound; p holds KI_Var q.
  EXPECT_TRUE(std::get<KI_Var>(kinds.readPtr(q)).info.sameCell(q));
  EXPECT_TRUE(std::get<KI_Var>(kinds.readPtr(p)).info.sameCell(q));
}

TEST_F(KindCore, TheFirstVariableIsBoundToTheSecondAndAVariableToATerm) {
  KindInfoPtr p = new_kind_var_cell(kinds);
  KindInfoPtr q = new_kind_var_cell(kinds);
  KindInfoPtr r = new_kind_var_cell(kinds);
  unify(var(p), var(q));
  unify(arr(star(), star()), var(r));  // the variable on the right is bound too
  unify(var(q), var(r));
  // p was bound to q before q had a kind, so its result is found through the chain at reading
  // time.
  EXPECT_EQ(final_kind(p), karr({kstar()}));
  EXPECT_EQ(final_kind(q), karr({kstar()}));
  EXPECT_EQ(final_kind(r), karr({kstar()}));
  EXPECT_EQ(messages(), "");
}

TEST_F(KindCore, ConflictsOfConstantsNameTheSubTermsInTheOrderGiven) {
  struct Case {
    const char* name;
    KindInfo a, b;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"star against arrow", star(), arr(star(), star()), "Error  conflicting kinds:  * and * -> *\n"},
      {"arrow against star", arr(star(), star()), star(), "Error  conflicting kinds:  * -> * and *\n"},
      {"arrow of an arrow", arr(arr(star(), star()), star()), star(),
       "Error  conflicting kinds:  (* -> *) -> * and *\n"},
      {"right-nested arrow", star(), arr(star(), arr(star(), star())),
       "Error  conflicting kinds:  * and * -> * -> *\n"},
  };
  for (const Case& c : cases) {
    // A new error file per case keeps the messages apart. The heap can be shared, as these terms
    // contain no cells.
    ErrorAdmin e{File::memory(), {}, true};
    unify_kind_infos(c.a, c.b, kinds, e);
    EXPECT_EQ(e.ea_file.contents(), c.expected) << c.name;
    EXPECT_FALSE(e.ea_ok) << c.name;
  }
}

TEST_F(KindCore, AConflictCarriesTheCurrentPosition) {
  // The empty Ident leaves the last field of the position empty, hence "[M.ovi,7,]" in the
  // message.
  error.ea_positions.push_back(IdentPos{Ident{}, 7, "M.ovi"});
  unify(star(), arr(star(), star()));
  EXPECT_EQ(messages(), "Error [M.ovi,7,]: conflicting kinds:  * and * -> *\n");
}

TEST_F(KindCore, TheOccursCheckReportsAndLeavesTheVariableUnbound) {
  KindInfoPtr p = new_kind_var_cell(kinds);
  // Binding p to p -> * would make an infinite kind.
  unify(var(p), arr(var(p), star()));
  EXPECT_EQ(messages(), "Error  conflicting kinds:  *" + num(p) + " and *" + num(p) + " -> *\n");
  // The check must come before the binding: with p bound to a term containing itself, the
  // retrieval below would have no end.
  EXPECT_TRUE(std::get<KI_Var>(kinds.readPtr(p)).info.sameCell(p));
  EXPECT_EQ(final_kind(p), kstar());
}

TEST_F(KindCore, TheOccursCheckSeesThroughBoundVariablesInsideTheTerm) {
  KindInfoPtr p = new_kind_var_cell(kinds);
  KindInfoPtr q = new_kind_var_cell(kinds);
  unify(var(q), var(p));  // q -> p
  // A bound variable inside the arrow prints as a variable, its own cell.
  unify(arr(star(), var(q)), var(p));
  // The variable is named first although it was given second, unlike conflicts between constants,
  // which keep the order given.
  EXPECT_EQ(messages(), "Error  conflicting kinds:  *" + num(p) + " and * -> *" + num(q) + "\n");
}

TEST_F(KindCore, ArrowsUnifyResultsFirstAndGoOnAfterAConflict) {
  // The results are * and * -> * -> *, which gives the first message; the arguments are * and * ->
  // *, which gives the second. Stopping at the first conflict would lose the latter.
  unify(arr(star(), star()), arr(arr(star(), star()), arr(star(), arr(star(), star()))));
  EXPECT_EQ(messages(),
            "Error  conflicting kinds:  * and * -> * -> *\n"
            "Error  conflicting kinds:  * and * -> *\n");
}

TEST_F(KindCore, ChainsOfBoundVariablesRetrieveTheirFinalKind) {
  KindInfoPtr p = new_kind_var_cell(kinds);
  KindInfoPtr q = new_kind_var_cell(kinds);
  KindInfoPtr r = new_kind_var_cell(kinds);
  unify(var(p), var(q));
  unify(var(q), star());
  EXPECT_EQ(final_kind(p), kstar());
  KindInfoPtr s = new_kind_var_cell(kinds);
  unify(var(r), arr(var(s), star()));
  // The argument s was left unbound and reads as *, so s -> * becomes * -> *.
  EXPECT_EQ(final_kind(r), karr({kstar()}));
  // The kinds come back in the order of the cells given, not in the order the cells were made.
  EXPECT_EQ(retrieve_kinds_of_cells({r, p}, kinds), (std::vector<Kind>{karr({kstar()}), kstar()}));
}

TEST_F(KindCore, StoredKindsConvertToTermsAndBack) {
  const Kind k = karr({kstar(), karr({kstar()})});
  KindInfo ki = kindToKindInfo(k);
  // The two listed arguments become nested arrows ending in *. Only the arrow in argument position
  // needs parentheses.
  EXPECT_EQ(toString(ki), "* -> (* -> *) -> *");
  EXPECT_EQ(kind_info_to_kind(ki, kinds), k);
  // With no arguments only the implicit result is left.
  EXPECT_EQ(toString(kind_list_to_kind_info({})), "*");
  // A kind variable stays the same cell.
  KindInfoPtr p = new_kind_var_cell(kinds);
  EXPECT_TRUE(std::get<KI_Var>(kindToKindInfo(KindVar{p})).info.sameCell(p));
  EXPECT_EQ(retrieve_kinds({KindVar{p}}, kinds), std::vector<Kind>{kstar()});
}

TEST_F(KindCore, TypeVariablesGetFreshKindsInTheirCells) {
  TypeVarHeap th_vars;
  Arena arena;
  auto tv = [&](const char* n) { return TypeVar{arena.ident(n), th_vars.newPtr(TypeVarInfo(TVI_Empty{}))}; };
  TypeVar a = tv("a"), b = tv("b");
  // The result tells whether the arguments are free of root variable attributes, so an empty list
  // gives true.
  EXPECT_TRUE(new_kinds_of_type_args({}, th_vars, kinds));
  std::vector<ATypeVar> args = {ATypeVar{TA_Multi{}, a}, ATypeVar{TA_RootVar{}, b}};
  // The attribute of b makes the result false, but this must not cut short the handing out of
  // kinds.
  EXPECT_FALSE(new_kinds_of_type_args(args, th_vars, kinds));
  // Both still got their kind variable, and distinct ones.
  const auto* ka = std::get_if<TVI_TypeKind>(&th_vars.readPtr(a.tv_info_ptr));
  const auto* kb = std::get_if<TVI_TypeKind>(&th_vars.readPtr(b.tv_info_ptr));
  ASSERT_TRUE(ka != nullptr && kb != nullptr);
  EXPECT_FALSE(ka->kind.sameCell(kb->kind));
  // Solving the cell found through b gives b the kind * -> * in the next line, while a, left
  // unbound, falls back to *.
  unify(var(kb->kind), arr(star(), star()));
  EXPECT_EQ(retrieve_kinds_of_type_vars({a, b}, th_vars, kinds), (std::vector<Kind>{kstar(), karr({kstar()})}));
  std::vector<Kind> fresh = new_kinds_of_type_vars(args, th_vars, kinds);
  ASSERT_EQ(fresh.size(), 2u);
  // The returned kind refers to the very cell that b now holds, so whatever unification binds
  // there is seen through both.
  EXPECT_TRUE(std::get<KindVar>(fresh[1]).info.sameCell(std::get<TVI_TypeKind>(th_vars.readPtr(b.tv_info_ptr)).kind));
  EXPECT_TRUE(is_root_var_attribute(TA_RootVar{}));
  EXPECT_FALSE(is_root_var_attribute(TA_Multi{}));
}

// These calls end the process, so they run in a child, and its exit status and exact output are
// compared.
TEST(KindCoreStops, InconsistenciesStopTheProgram) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"KindCycle to a term", [] { kindToKindInfo(KindCycle{}); }, "analtypes, kindToKindInfo: KindCycle or KindError"},
      {"retrieve a constant", [] { retrieve_kind(KindConst{}, KindHeap()); },
       "analtypes, retrieve_kind: not a kind variable"},
      {"occurs check meets a class link",
       [] {
         // The bodies capture nothing and make their own heaps, so no case depends on cells left
         // by another.
         KindHeap h;
         KindInfoPtr p = new_kind_var_cell(h);
         contains_kind_ptr(p, KI_NormVar{0}, h);
       },
       "analtypes, contains_kind_ptr: KI_VarBind or KI_NormVar during unification"},
      {"type variable without a kind",
       [] {
         TypeVarHeap th;
         // The variable holds TVI_Empty because new_kinds_of_type_args was not run on it; reading
         // kinds back requires a TVI_TypeKind.
         TypeVar v{Ident{}, th.newPtr(TypeVarInfo(TVI_Empty{}))};
         retrieve_kinds_of_type_vars({v}, th, KindHeap());
       },
       "analtypes, retrieve_kinds_of_type_vars: a type variable without a kind"},
  };
  for (const Case& c : cases) {
    test::ChildResult r = test::runInChild(c.body);
    EXPECT_EQ(r.status, 255) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
  }
}

}  // namespace
}  // namespace ovc
