// The removal of a case's alternatives and default that are cases without
// alternatives and default, one level deep.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "body_builders.h"
#include "core/modules.h"
#include "transform/trans_private.h"

namespace ovc {
namespace {

// Builds small case expressions on one variable x, runs removeNeverMatchingSubcases on them and
// compares the outcome as text. An alternative or default counts as dead when its body is what
// never() builds.
class NeverMatching : public ::testing::Test {
 protected:
  // A case without alternatives and without default.
  const Expression* never() { return b.expr(b.case_of(b.use(x), CasePatterns(NoPattern{}))); }

  // Turns the result into a string so that the table can hold plain expectations. A FailExpr is
  // written by hand as "fail " and its identifier, which makes visible whose name the failure
  // carries; any other result goes through the printer.
  std::string removed(const Expression* e, RootCaseMode mode) {
    ReadOnlyTI ro = context();
    ro.ro_root_case_mode = mode;
    ro.ro_fun_case = b.function("f", 0);
    const Expression* r = removeNeverMatchingSubcases(e, ro, b.arena);
    if (const auto* fail = std::get_if<FailExpr>(r)) return "fail " + fail->ident.id_name.str();
    return test::print(r);
  }

  // Filled by position, so the values must follow the field order of ReadOnlyTI. The module and
  // definition lists are the fixture's empty vectors, so the removal has to do without any
  // definitions.
  ReadOnlyTI context() {
    const SymbIdent f = b.function("f", 0);
    return ReadOnlyTI{modules, defs, RootCaseMode::NotRootCase, f, f, {}, -1, -1, f, 3, true, -1};
  }

  // Must stay ahead of x, a, bc and c, whose initialisers call it; members are initialised in the
  // order of declaration.
  test::BodyBuilder b;
  std::vector<OvdModule> modules;
  std::vector<CommonDefs> defs;
  FreeVar x = b.var("x");
  Global<DefinedSymbol> a = b.cons("A", 0, 0);
  Global<DefinedSymbol> bc = b.cons("B", 0, 1);
  Global<DefinedSymbol> c = b.cons("C", 0, 2);
};

TEST_F(NeverMatching, DeadAlternativesAndDefaults) {
  // The empty patterns only get the case built; the guards set two lines below replace them. It
  // has a single alternative, a dead one, and no default.
  Case named = b.case_of(b.use(x), CasePatterns(AlgebraicPatterns{{}, {}}));
  named.case_ident = b.ident("g");
  named.case_guards = AlgebraicPatterns{{0, 3}, AlgebraicAlternatives(b.arena, {b.alt(a, {}, never())})};
  // One node serves two rows: below the root it fails with the case's own g, at the root with the
  // function's f.
  const Expression* named_all_dead = b.expr(named);
  const Expression* overloaded = b.expr(b.case_of(
      b.use(x), OverloadedListPatterns{OverloadedListType(OverloadedList{}), b.use(x),
                                       AlgebraicAlternatives(b.arena, {b.alt(a, {}, b.integer(1)), b.alt(bc, {}, never())})}));
  // A row that loses all its alternatives shows three outcomes: a live default takes the place of
  // the whole case, a missing default gives a failure, and a failure without a case identifier is
  // named neverMatchingCase. In the last row the inner case has an alternative, though a dead one,
  // so it does not count as dead itself and stays.
  const struct {
    const char* what;
    const Expression* e;
    RootCaseMode mode;
    const char* expected;
  } cases[] = {
      {"a variable", b.use(x), RootCaseMode::NotRootCase, "x#1"},
      {"the never-matching case itself", never(), RootCaseMode::NotRootCase, "case x#1 of {}"},
      {"the second of three alternatives",
       b.algebraic_case(b.use(x), {b.alt(a, {}, b.integer(1)), b.alt(bc, {}, never()), b.alt(c, {}, b.integer(3))},
                        b.integer(4)),
       RootCaseMode::NotRootCase, "case x#1 of {A -> 1; C -> 3; _ -> 4}"},
      {"a dead default", b.algebraic_case(b.use(x), {b.alt(a, {}, b.integer(1))}, never()), RootCaseMode::NotRootCase,
       "case x#1 of {A -> 1}"},
      {"every alternative dead, a live default", b.algebraic_case(b.use(x), {b.alt(a, {}, never())}, b.integer(4)),
       RootCaseMode::NotRootCase, "4"},
      {"every alternative dead below the root, no identifier",
       b.algebraic_case(b.use(x), {b.alt(a, {}, never())}), RootCaseMode::NotRootCase, "fail neverMatchingCase"},
      {"every alternative dead below the root, the case's identifier", named_all_dead, RootCaseMode::NotRootCase, "fail g"},
      {"every alternative dead at the root", named_all_dead, RootCaseMode::RootCase, "fail f"},
      {"literals", b.int_case(b.use(x), {b.alt(BasicValue(BVInt{1}), never()), b.alt(BasicValue(BVInt{2}), b.integer(2))}),
       RootCaseMode::NotRootCase, "case x#1 of {2 -> 2}"},
      {"the last alternative dead, no default",
       b.algebraic_case(b.use(x), {b.alt(a, {}, b.integer(1)), b.alt(bc, {}, b.integer(2)), b.alt(c, {}, never())}),
       RootCaseMode::NotRootCase, "case x#1 of {A -> 1; B -> 2}"},
      {"overloaded list alternatives", overloaded, RootCaseMode::NotRootCase, "case x#1 of |{A -> 1}"},
      // Nothing in it can be removed, so it is no internal error.
      {"no alternatives and a default", b.expr(b.case_of(b.use(x), CasePatterns(NoPattern{}), b.integer(4))),
       RootCaseMode::NotRootCase, "case x#1 of {_ -> 4}"},
      {"only one level is looked at",
       b.algebraic_case(b.use(x), {b.alt(a, {}, b.algebraic_case(b.use(x), {b.alt(a, {}, never())})),
                                   b.alt(bc, {}, b.integer(2))}),
       RootCaseMode::NotRootCase, "case x#1 of {A -> case x#1 of {A -> case x#1 of {}}; B -> 2}"},
  };
  for (const auto& k : cases) EXPECT_EQ(removed(k.e, k.mode), k.expected) << k.what;
}

// A case that loses nothing comes back as the very same node.
TEST_F(NeverMatching, NothingRemovedKeepsTheNode) {
  // Both the alternative and the default are live. The comparison below is of pointers, so an
  // equal copy would fail the test.
  const Expression* e = b.algebraic_case(b.use(x), {b.alt(a, {}, b.integer(1))}, b.integer(2));
  const ReadOnlyTI ro = context();
  EXPECT_EQ(removeNeverMatchingSubcases(e, ro, b.arena), e);
}

}  // namespace
}  // namespace ovc
