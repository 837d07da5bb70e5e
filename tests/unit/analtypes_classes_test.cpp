// The third analysis of type definitions: the kinds of class variables,
// inferred from superclass contexts and member types, and the cycles
// between classes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analtypes_fixture.h"
#include "check/analtypes.h"
#include "core/StdCompare.h"

namespace ovc {
namespace {

using test::Arg;
using test::Def;

Kind kstar() { return KindConst{}; }
Kind karr(std::vector<Kind> args) { return KindArrow{std::move(args)}; }

class ClassKindsTest : public ::testing::Test, public test::Program {
 protected:
  using ClassRef = test::Program::ClassRef;
  const std::vector<Kind>& kinds_of(const ClassesAnalysed& a, const ClassRef& c) {
    return a.class_kinds[static_cast<size_t>(c.module)][static_cast<size_t>(c.index)];
  }
};

TEST_F(ClassKindsTest, TheKindOfAVariableComesFromHowMembersUseIt) {
  // F f where fmap :: (a -> b) (f a) -> f b; E e where eq :: e e -> Bool;
  // U u where none :: Int.
  ClassRef f = add_class("F", {"f"}), e = add_class("E", {"e"}), u = add_class("U", {"u"});
  TypeVar a = var("a"), b = var("b");
  add_member(
      f, "fmap",
      symbol_type({multi(fun(tv(a), tv(b))), multi(cv_app(f.args[0], {tv(a)}))}, multi(cv_app(f.args[0], {tv(b)}))),
      {a, b});
  add_member(e, "eq", symbol_type({multi(tv(e.args[0])), multi(tv(e.args[0]))}, multi(Bool())));
  add_member(u, "none", symbol_type({}, multi(Int())));
  ClassesAnalysed r = analyse_classes();
  EXPECT_EQ(messages(), "");
  EXPECT_TRUE(error.ea_ok);
  EXPECT_EQ(kinds_of(r, f), std::vector<Kind>{karr({kstar()})});
  EXPECT_EQ(kinds_of(r, e), std::vector<Kind>{kstar()});
  EXPECT_EQ(kinds_of(r, u), std::vector<Kind>{kstar()});
}

TEST_F(ClassKindsTest, ASuperclassInAnotherModuleIsAnalysedFirstAndGivesItsKinds) {
  // C c | D c, with D in module 2: D d where m :: d Int -> Int.
  ClassRef c = add_class("C", {"c"}, 0);
  ClassRef d = add_class("D", {"d"}, 2);
  superclass(c, d, {tv(c.args[0])});
  add_member(d, "m", symbol_type({multi(cv_app(d.args[0], {Int()}))}, multi(Int())));
  ClassesAnalysed r = analyse_classes();
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(kinds_of(r, c), std::vector<Kind>{karr({kstar()})});
  EXPECT_EQ(kinds_of(r, d), std::vector<Kind>{karr({kstar()})});
}

TEST_F(ClassKindsTest, AClassThatIsItsOwnSuperclass) {
  ClassRef c = add_class("C", {"c"}, kMain, 3);
  superclass(c, c, {tv(c.args[0])});
  ClassesAnalysed r = analyse_classes();
  EXPECT_EQ(messages(), "Error " + class_pos(c, 3) + ": C cyclic dependencies between type classes\n");
  EXPECT_EQ(kinds_of(r, c), std::vector<Kind>{kstar()});
  EXPECT_TRUE(error.ea_positions.empty());
}

TEST_F(ClassKindsTest, ACycleOfTwoClassesIsReportedOnceAndLaterClassesTakeConstantKinds) {
  // A | B and B | A; F f, analysed after the error, would be * -> *.
  ClassRef a = add_class("A", {"a"}, kMain, 3), b = add_class("B", {"b"}, kMain, 4);
  superclass(a, b, {tv(a.args[0])});
  superclass(b, a, {tv(b.args[0])});
  ClassRef f = add_class("F", {"f"}, kMain, 5);
  add_member(f, "m", symbol_type({multi(cv_app(f.args[0], {Int()}))}, multi(Int())));
  ClassesAnalysed r = analyse_classes();
  EXPECT_EQ(messages(), "Error " + class_pos(b, 4) + ": A cyclic dependencies between type classes\n");
  EXPECT_EQ(kinds_of(r, a), std::vector<Kind>{kstar()});
  EXPECT_EQ(kinds_of(r, b), std::vector<Kind>{kstar()});
  EXPECT_EQ(kinds_of(r, f), std::vector<Kind>{kstar()});
  EXPECT_FALSE(error.ea_ok);
}

TEST_F(ClassKindsTest, AKindConflictInAMemberIsReportedAtTheClass) {
  // T f = T0 (f Int) takes a constructor; K k where m :: T k -> k.
  Def t = declare("T", {"f"});
  algebraic(t, {{Arg{multi(cv_app(t.args[0], {Int()}))}}});
  ClassRef k = add_class("K", {"k"}, kMain, 7);
  add_member(k, "m", symbol_type({multi(apply(t, {tv(k.args[0])}))}, multi(tv(k.args[0]))));
  ClassesAnalysed r = analyse_classes();
  EXPECT_EQ(messages(), "Error " + class_pos(k, 7) + ": conflicting kinds:  * and * -> *\n");
  EXPECT_EQ(kinds_of(r, k), std::vector<Kind>{kstar()});
}

TEST_F(ClassKindsTest, AMemberContextMayNameItsOwnClassOrALaterOne) {
  // C a where f :: a -> b Int | D b; D d where g :: d Int -> Int;
  // E e where h :: e -> x | E x.
  ClassRef c = add_class("C", {"a"}), d = add_class("D", {"d"}), e = add_class("E", {"e"});
  TypeVar b = var("b"), x = var("x");
  add_member(c, "f", symbol_type({multi(tv(c.args[0]))}, multi(cv_app(b, {Int()}))), {b}, {class_context(d, {tv(b)})});
  add_member(d, "g", symbol_type({multi(cv_app(d.args[0], {Int()}))}, multi(Int())));
  add_member(e, "h", symbol_type({multi(tv(e.args[0]))}, multi(tv(x))), {x}, {class_context(e, {tv(x)})});
  ClassesAnalysed r = analyse_classes();
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(kinds_of(r, c), std::vector<Kind>{kstar()});
  EXPECT_EQ(kinds_of(r, d), std::vector<Kind>{karr({kstar()})});
  EXPECT_EQ(kinds_of(r, e), std::vector<Kind>{kstar()});
}

TEST_F(ClassKindsTest, AMemberContextOfTheWrongKindConflicts) {
  // D d where g :: d Int -> Int; C a where f :: a -> b | D b, b used as *.
  ClassRef d = add_class("D", {"d"}), c = add_class("C", {"a"}, kMain, 2);
  TypeVar b = var("b");
  add_member(d, "g", symbol_type({multi(cv_app(d.args[0], {Int()}))}, multi(Int())));
  add_member(c, "f", symbol_type({multi(tv(c.args[0]))}, multi(tv(b))), {b}, {class_context(d, {tv(b)})});
  analyse_classes();
  EXPECT_EQ(messages(), "Error " + class_pos(c, 2) + ": conflicting kinds:  * and * -> *\n");
}

TEST_F(ClassKindsTest, ModulesNotInUseGetNoEntries) {
  used = Numbers(0b011, Numbers());
  ClassRef c = add_class("C", {"c"}, 2);
  superclass(c, c, {tv(c.args[0])});
  ClassesAnalysed r = analyse_classes();
  EXPECT_EQ(messages(), "");
  EXPECT_TRUE(r.class_kinds[2].empty());
}

TEST_F(ClassKindsTest, TheOkFlagIsTheConjunctionWithTheIncomingOne) {
  ClassRef f = add_class("F", {"f"});
  add_member(f, "m", symbol_type({multi(cv_app(f.args[0], {Int()}))}, multi(Int())));
  Analysed a = analyse_properties();
  error.ea_ok = false;
  // An earlier error keeps no class from being analysed.
  ClassKinds k = infer_kinds_of_classes(used, a.common_defs, a.td_infos, heaps.th_vars, error);
  EXPECT_FALSE(error.ea_ok);
  EXPECT_EQ(k[kMain][0], std::vector<Kind>{karr({kstar()})});
}

}  // namespace
}  // namespace ovc
