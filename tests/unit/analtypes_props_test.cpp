// The second analysis of type definitions: kinds and property bits of every
// type definition, the numbering of the kind variables of their
// parameters, the checks of abstract types and of left-hand-side roots.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analtypes_fixture.h"
#include "check/analtypes.h"
#include "core/StdCompare.h"
#include "core/typeproperties.h"

namespace ovc {
namespace {

using test::Arg;
using test::Def;

Kind kstar() { return KindConst{}; }
// The list holds the argument kinds and the result is left implicit, so karr({kstar()}) stands for
// * -> *.
Kind karr(std::vector<Kind> args) { return KindArrow{std::move(args)}; }

// A program that has the list type in module 0: List a = Cons a (List a) |
// Nil; the definition module of the main module may declare T abstract.
class Lib : public test::Program {
 public:
  Def list = declare("List", {"a"}, 0);
  // The position text that errors about the abstract type carry. It has to agree with the file,
  // line and type name that declare_abstract sets: M1.ovd, 9 and T.
  const std::string declaration = "[M1.ovd,9,T]";

  // The right-hand side is set in the body because Cons refers to List itself, whose index and
  // parameter exist once the member list is declared. Neither argument of Cons is marked strict,
  // so List is not hyperstrict; the empty second constructor is Nil.
  Lib() { algebraic(list, {{Arg{multi(tv(list.args[0]))}, Arg{multi(apply(list, {tv(list.args[0])}))}}, {}}); }
  // The function type a -> r under a root attribute variable u. That variable makes a function not
  // coercible; the same function without it stays coercible.
  AType root_var_fun(const Type* a, const Type* r) {
    return AType{TypeAttribute(TA_RootVar{attr_var("u")}), fun(a, r)};
  }
  // The definition module declares T abstract with the given bits; the
  // implementation defines it with the right-hand side set later.
  Def declare_abstract(int32_t declared, std::vector<std::string_view> args = {}) {
    // Each caller does this before it declares another type of the main module, so T is declared
    // first on both sides.
    Def t = declare("T", args, kMain, 2);
    // Starts from a copy of the implementation's definition, so name and parameters agree; the
    // right-hand side and the position are then changed in the copy alone.
    CheckedTypeDef d = def(t);
    d.td_rhs = AbstractType{declared};
    d.td_pos = LinePos{arena.name("M1.ovd"), 9};
    ovd[kMain].ovd_common.com_type_defs.push_back(d);
    return t;
  }
};

// Each test starts from a fresh program that already holds List. The table-driven tests build one
// more program per case instead of using the fixture's own.
class Properties : public ::testing::Test, public Lib {};

// The expected numbers are sums of property bits: 1 for hyperstrict, 2 for not coercible and 4 for
// analysed. A definition without arguments has nothing lazy in it and gets 1 + 4 = 5; one lazy
// argument takes the 1 away and leaves 4.
TEST_F(Properties, BitsOfRightHandSides) {
  struct Case {
    const char* name;
    std::function<void(test::Program&, const Def&)> rhs;
    int32_t bits;
  };
  const std::vector<Case> cases = {
      {"no constructors", [](test::Program& p, const Def& d) { p.algebraic(d, {}); }, 5},
      {"a constructor without arguments", [](test::Program& p, const Def& d) { p.algebraic(d, {{}}); }, 5},
      {"a lazy hyperstrict argument", [](test::Program& p, const Def& d) { p.algebraic(d, {{Arg{p.multi(p.Int())}}}); },
       4},
      {"a strict hyperstrict argument",
       [](test::Program& p, const Def& d) {
         // The second member of Arg marks the argument strict. Int is hyperstrict and a strict
         // argument keeps that, so the result is 1 + 4 = 5, where the lazy Int of the case above
         // gives 4.
         p.algebraic(d, {{Arg{p.multi(p.Int()), true}}});
       },
       5},
      {"a strict argument not coercible",
       [](test::Program& p, const Def& d) {
         // Being strict does not help here: a function type is never hyperstrict, and its root
         // variable adds the not coercible bit, which gives 2 + 4 = 6.
         p.algebraic(d, {{Arg{AType{TypeAttribute(TA_RootVar{p.attr_var("u")}), p.fun(p.Int(), p.Int())}, true}}});
       },
       6},
      {"a function without root variable",
       [](test::Program& p, const Def& d) { p.algebraic(d, {{Arg{p.multi(p.fun(p.Int(), p.Int()))}}}); }, 4},
      {"a record of a strict field",
       [](test::Program& p, const Def& d) {
         p.record(d, {Arg{p.multi(p.Int()), true}});
       },
       5},
      {"a synonym of an arrow", [](test::Program& p, const Def& d) { p.synonym(d, p.fun(p.Int(), p.Int())); }, 6},
      {"a synonym of a basic type", [](test::Program& p, const Def& d) { p.synonym(d, p.Int()); }, 5},
      {"an existential root variable",
       [](test::Program& p, const Def& d) {
         // The existential variable belongs to a constructor without arguments, so the hyperstrict
         // bit stays while the root variable adds the not coercible one: 1 + 2 + 4 = 7.
         p.algebraic(d, {{}}, {{ATypeVar{TypeAttribute(TA_RootVar{p.attr_var("u")}), p.var("e")}}});
       },
       7},
      {"the arrow constructor", [](test::Program& p, const Def& d) { p.synonym(d, p.type(TArrow{})); }, 7},
      // Arguments that apply a definition analysed before, L a = L0 a.
      {"a strict argument applying an analysed definition",
       [](test::Program& p, const Def& d) {
         // L stands in module 0 and has a lazy argument, so its own bits are 4. The strict
         // argument L Int of T is therefore not hyperstrict, and T ends with 4 although Int itself
         // is.
         const Def l = p.declare("L", {"a"}, 0);
         p.algebraic(l, {{Arg{p.multi(p.tv(l.args[0]))}}});
         p.algebraic(d, {{Arg{p.multi(p.apply(l, {p.Int()})), true}}});
       },
       4},
      {"a strict argument applying an analysed definition to a function of a root variable",
       [](test::Program& p, const Def& d) {
         const Def l = p.declare("L", {"a"}, 0);
         p.algebraic(l, {{Arg{p.multi(p.tv(l.args[0]))}}});
         // The root variable sits inside the argument of L, not at the top of T's field. Joining
         // the bits of L with those of its argument has to carry the 2 outward, for 2 + 4 = 6.
         const AType f{TypeAttribute(TA_RootVar{p.attr_var("u")}), p.fun(p.Int(), p.Int())};
         p.algebraic(d, {{Arg{p.multi(p.apply(l, std::vector<AType>{f})), true}}});
       },
       6},
      {"a strict function of a root variable from an analysed application",
       [](test::Program& p, const Def& d) {
         const Def l = p.declare("L", {"a"}, 0);
         // This L has a strict argument, so L Int is hyperstrict. It stands to the left of an
         // arrow, though, and the function around it decides: no hyperstrict bit, and 2 from the
         // root variable, so 6.
         p.algebraic(l, {{Arg{p.multi(p.tv(l.args[0])), true}}});
         const AType f{TypeAttribute(TA_RootVar{p.attr_var("u")}), p.fun(p.apply(l, {p.Int()}), p.Int())};
         p.algebraic(d, {{Arg{f, true}}});
       },
       6},
  };
  for (const Case& c : cases) {
    // A fresh program per case keeps T and L from being declared twice and lets the check for
    // empty messages speak for this case alone.
    test::Program p;
    Def t = p.declare("T");
    c.rhs(p, t);
    test::Program::Analysed a = p.analyse_properties();
    EXPECT_EQ(test::Program::info(a, t).tdi_prop_bits(), c.bits) << c.name;
    EXPECT_EQ(p.messages(), "") << c.name;
  }
}

TEST_F(Properties, ARecursiveTypeOfOneParameter) {
  Analysed a = analyse_properties();
  const TypeDefInfo& i = info(a, list);
  EXPECT_EQ(i.tdi_prop_bits(), cIsAnalysed);  // a lazy argument
  EXPECT_EQ(i.tdi_kinds, std::vector<Kind>{kstar()});
  // The one parameter gets number 0. Its kind is *, not an arrow, so it gets no constructor
  // variable number and the list checked next is empty.
  EXPECT_EQ(i.tdi_arg_var_numbers(), std::vector<int32_t>{0});
  EXPECT_TRUE(i.tdi_cons_var_numbers().empty());
  EXPECT_EQ(messages(), "");
}

TEST_F(Properties, MutuallyRecursiveTypesStoreTheBitsOfTheirGroup) {
  // A = A0 !B (hyperstrict), B = B0 Int A (lazy).
  Def da = declare("A"), db = declare("B");
  // Taken alone, A has one strict argument and would be hyperstrict. The lazy arguments of B take
  // that bit from the whole group, so A and B both end with the analysed bit alone.
  algebraic(da, {{Arg{multi(apply(db, {})), true}}});
  algebraic(db, {{Arg{multi(Int())}, Arg{multi(apply(da, {}))}}});
  Analysed a = analyse_properties();
  EXPECT_EQ(info(a, da).tdi_prop_bits(), cIsAnalysed);
  EXPECT_EQ(info(a, db).tdi_prop_bits(), cIsAnalysed);
  EXPECT_EQ(info(a, da).tdi_group_number(), info(a, db).tdi_group_number());
  // A user of the group in a later group takes the group's bits.
  Def dc = declare("C");
  algebraic(dc, {{Arg{multi(apply(da, {})), true}}});
  // C was added after the first analysis, so the program is analysed again into a new result. C
  // applies A strictly and would be hyperstrict if A were; the 4 stored for A's group decides that
  // it is not.
  test::Program::Analysed b = analyse_properties();
  EXPECT_EQ(info(b, dc).tdi_prop_bits(), cIsAnalysed);
}

TEST_F(Properties, AHyperstrictDefinitionAppliedStrictlyStaysHyperstrict) {
  Def h = declare("H"), u = declare("U");
  algebraic(h, {{Arg{multi(Int()), true}}});
  algebraic(u, {{Arg{multi(apply(h, {})), true}}});
  Analysed a = analyse_properties();
  EXPECT_EQ(info(a, h).tdi_prop_bits(), cIsHyperStrict | cIsAnalysed);
  EXPECT_EQ(info(a, u).tdi_prop_bits(), cIsHyperStrict | cIsAnalysed);
}

TEST_F(Properties, AParameterAppliedToAnArgumentHasAnArrowKindAndAConstructorNumber) {
  // T t = C (t Int)
  Def t = declare("T", {"t"});
  algebraic(t, {{Arg{multi(cv_app(t.args[0], {Int()}))}}});
  Analysed a = analyse_properties();
  // Applying t to Int forces its kind to * -> *. A parameter of arrow kind also appears among the
  // constructor variable numbers, here with the same number 0 as in the argument list.
  EXPECT_EQ(info(a, t).tdi_kinds, std::vector<Kind>{karr({kstar()})});
  EXPECT_EQ(info(a, t).tdi_arg_var_numbers(), std::vector<int32_t>{0});
  EXPECT_EQ(info(a, t).tdi_cons_var_numbers(), std::vector<int32_t>{0});
  EXPECT_EQ(info(a, t).tdi_prop_bits(), cIsAnalysed);
}

TEST_F(Properties, ATopVariableOfArrowKindIsStoredNegative) {
  // T f = C (f Int) (T List): T's parameter receives List, no variable.
  Def t = declare("T", {"f"});
  algebraic(t, {{Arg{multi(cv_app(t.args[0], {Int()}))}, Arg{multi(apply(t, {apply(list, {})}))}}});
  Analysed a = analyse_properties();
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(info(a, t).tdi_kinds, std::vector<Kind>{karr({kstar()})});
  EXPECT_EQ(info(a, t).tdi_arg_var_numbers(), std::vector<int32_t>{0});
  // Number 0 is stored as -1 because a plain minus sign would leave 0 unchanged. The recursive T
  // List is what makes the difference: with the first field alone, as in the test before, the
  // stored number is 0.
  EXPECT_EQ(info(a, t).tdi_cons_var_numbers(), std::vector<int32_t>{-1});
}

TEST_F(Properties, ParametersPassedToEachOtherShareTheirNumber) {
  // S a b = S0 (S b a) shares; P a b = P0 (P a b) does not.
  Def s = declare("S", {"a", "b"});
  algebraic(s, {{Arg{multi(apply(s, {tv(s.args[1]), tv(s.args[0])}))}}});
  Def p = declare("P", {"a", "b"});
  algebraic(p, {{Arg{multi(apply(p, {tv(p.args[0]), tv(p.args[1])}))}}});
  Analysed a = analyse_properties();
  // In S, a goes to the place of b and b to the place of a, which puts both in one class with
  // number 0. In P each parameter goes to its own place, so the classes stay apart as 0 and 1.
  EXPECT_EQ(info(a, s).tdi_arg_var_numbers(), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(info(a, p).tdi_arg_var_numbers(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(info(a, s).tdi_kinds, (std::vector<Kind>{kstar(), kstar()}));
}

TEST_F(Properties, MembersOfOneGroupNumberTheirVariablesInMemberOrder) {
  // A a = A0 (B a); B b = B0 (A b) Int: a and b are one class.
  Def da = declare("A", {"a"}), db = declare("B", {"b"});
  // Numbers are handed out across the group, not per definition. Since a is passed to the
  // parameter of B and b to that of A, the two are one class and both definitions show 0.
  algebraic(da, {{Arg{multi(apply(db, {tv(da.args[0])}))}}});
  algebraic(db, {{Arg{multi(apply(da, {tv(db.args[0])}))}, Arg{multi(Int())}}});
  Analysed a = analyse_properties();
  EXPECT_EQ(info(a, da).tdi_arg_var_numbers(), std::vector<int32_t>{0});
  EXPECT_EQ(info(a, db).tdi_arg_var_numbers(), std::vector<int32_t>{0});
}

TEST_F(Properties, KindConflictsAndSurplusArgumentsAreReportedAtTheDefinition) {
  Def t = declare("T", {}, kMain, 4);
  algebraic(t, {{Arg{multi(apply(list, {apply(list, {})}))}}});
  Def u = declare("U", {}, kMain, 5);
  algebraic(u, {{Arg{multi(apply(list, {Int(), Int()}))}}});
  Analysed a = analyse_properties();
  EXPECT_EQ(messages(), "Error " + pos(t, 4) + ": conflicting kinds:  * -> * and *\n" + "Error " + pos(u, 5) +
                            ": List type constructor has too many arguments\n");
  // An error clears ea_ok but must not leave a position behind: the stack of positions is empty
  // again once the analysis returns.
  EXPECT_FALSE(error.ea_ok);
  EXPECT_TRUE(error.ea_positions.empty());
  // The analysis went on: both have their infos.
  EXPECT_EQ(info(a, u).tdi_prop_bits() & cIsAnalysed, cIsAnalysed);
}

TEST_F(Properties, ConflictsOfOneConstructorComeLastArgumentFirst) {
  Def t = declare("T", {}, kMain, 3);
  TypeSymbIdent bare = symb("List", 0, 0, list.index);
  // List with no arguments at all, of kind * -> *. It is wrong both as a constructor field and as
  // the argument of a function type, so the constructor below has two conflicts, and the first one
  // reported must not hide the other.
  const Type* list_alone = type(TA{bare, {}});
  algebraic(t, {{Arg{multi(list_alone)}, Arg{multi(fun(list_alone, Int()))}}});
  analyse_properties();
  EXPECT_EQ(messages(), "Error " + pos(t, 3) + ": conflicting kinds:  * -> * and *\n" + "Error " + pos(t, 3) +
                            ": conflicting kinds:  * -> * and *\n");
}

TEST_F(Properties, AGroupWithAnAbstractMemberTakesItsDeclaration) {
  Def abs = declare("Abs", {"a", "b"}, 0);
  abstract(abs, 3);
  Analysed a = analyse_properties();
  EXPECT_EQ(info(a, abs).tdi_kinds, (std::vector<Kind>{kstar(), kstar()}));
  // An abstract type has no right-hand side to derive bits from, so the declared 3 is taken as it
  // is and the analysed bit added. Its parameters get kind * and separate numbers by position.
  EXPECT_EQ(info(a, abs).tdi_prop_bits(), 3 | cIsAnalysed);
  EXPECT_EQ(info(a, abs).tdi_arg_var_numbers(), (std::vector<int32_t>{0, 1}));
}

using AbstractTypes = Properties;

// A declared bit 1 promises hyperstrict; a declared bit 2 admits that the type is not coercible.
// The implementation may be better than declared but not worse, and an empty message stands for no
// error.
TEST_F(AbstractTypes, ImplementationsAreComparedWithTheDeclaredBits) {
  struct Case {
    const char* name;
    int32_t declared;
    std::function<void(Lib&, const Def&)> rhs;
    std::string message;
  };
  const std::string not_coercible = "abstract type as defined in the implementation module is not coercible";
  const std::string not_hyperstrict = "abstract type as defined in the implementation module is not hyperstrict";
  const std::vector<Case> cases = {
      {"coercible but a root-variable function", 0,
       [](Lib& p, const Def& d) {
         // Declared 0 promises nothing about strictness, so the function not being hyperstrict is
         // accepted. Its root variable breaks the promise to be coercible, and that is the one
         // message.
         p.algebraic(d, {{Arg{p.root_var_fun(p.Int(), p.Int()), true}}});
       },
       not_coercible},
      {"declared not coercible", 2,
       [](Lib& p, const Def& d) { p.algebraic(d, {{Arg{p.root_var_fun(p.Int(), p.Int())}}}); }, ""},
      {"hyperstrict but a lazy argument", 1, [](Lib& p, const Def& d) { p.algebraic(d, {{Arg{p.multi(p.Int())}}}); },
       not_hyperstrict},
      {"hyperstrict and strict", 1,
       [](Lib& p, const Def& d) {
         p.algebraic(d, {{Arg{p.multi(p.Int()), true}}});
       },
       ""},
      {"not coercible comes before not hyperstrict", 1,
       [](Lib& p, const Def& d) { p.algebraic(d, {{Arg{p.root_var_fun(p.Int(), p.Int())}}}); }, not_coercible},
  };
  for (const Case& c : cases) {
    Lib p;
    Def t = p.declare_abstract(c.declared);
    c.rhs(p, t);
    p.analyse_properties();
    // Errors point at the declaration in the definition module, not at the implementation, and end
    // with a space before the line break.
    EXPECT_EQ(p.messages(), c.message.empty() ? "" : "Error " + p.declaration + ": " + c.message + " \n") << c.name;
    EXPECT_TRUE(p.error.ea_positions.empty()) << c.name;
  }
}

TEST_F(AbstractTypes, ACoercibleAbstractTypeMustUseItsParametersPositively) {
  Def t = declare_abstract(0, {"a"});
  // The parameter stands to the left of an arrow, a negative use, which a declaration of 0 does
  // not permit. The function has no root variable, so the bits agree and the sign message stands
  // alone.
  algebraic(t, {{Arg{multi(fun(tv(t.args[0]), Int()))}}});
  Def pos_only = declare("P", {"a"}, kMain, 3);
  // P is not declared abstract in the definition module. It adds no message of its own.
  algebraic(pos_only, {{Arg{multi(apply(list, {tv(pos_only.args[0])}))}}});
  analyse_properties();
  EXPECT_EQ(messages(), "Error " + declaration + ": signs of abstract type variables should be positive \n");
}

TEST_F(AbstractTypes, APositiveUseGivesNoSignMessageAndNotCoercibleIsNotSignChecked) {
  for (int32_t declared : {0, 2}) {
    Lib p;
    Def t = p.declare_abstract(declared, {"a"});
    if (declared == 0)
      p.algebraic(t, {{Arg{p.multi(p.apply(p.list, {p.tv(t.args[0])}))}}});
    else
      p.algebraic(t, {{Arg{p.multi(p.fun(p.tv(t.args[0]), p.Int()))}}});
    p.analyse_properties();
    EXPECT_EQ(p.messages(), "") << declared;
  }
}

TEST_F(AbstractTypes, AMemberOfARecursiveGroupIsComparedWithTheBitsOfTheGroup) {
  // T = T0 !U is hyperstrict alone; U = U0 Int T is not, so the group is not.
  Def t = declare_abstract(1);
  Def u = declare("U", {}, kMain, 3);
  algebraic(t, {{Arg{multi(apply(u, {})), true}}});
  algebraic(u, {{Arg{multi(Int())}, Arg{multi(apply(t, {}))}}});
  analyse_properties();
  EXPECT_EQ(messages(),
            "Error " + declaration + ": abstract type as defined in the implementation module is not hyperstrict \n");
}

TEST_F(AbstractTypes, DefinitionsPastTheDeclarationsAreNotCompared) {
  Def t = declare_abstract(2);
  algebraic(t, {{}});
  Def extra = declare("X", {}, kMain, 4);
  // X is not coercible, which would be an error against a declaration of 0 or 1. The definition
  // module lists T alone, so there is nothing to compare X with.
  algebraic(extra, {{Arg{root_var_fun(Int(), Int())}}});
  analyse_properties();
  EXPECT_EQ(messages(), "");
}

class LeftRoots : public Properties {
 protected:
  std::string expected(const Def& d) { return "Error " + pos(d) + ": left root * attribute expected\n"; }
};

TEST_F(LeftRoots, AUniqueArgumentOfTheFirstConstructorNeedsAUniqueLeftHandSide) {
  Def t = declare("T"), s = declare("S");
  algebraic(t, {{Arg{unique(Int())}}, {}});
  // S has its unique argument in the second constructor and gives no message; T has it in the
  // first and does. The expected text names T alone.
  algebraic(s, {{}, {Arg{unique(Int())}}});
  analyse_properties();
  EXPECT_EQ(messages(), expected(t));
}

TEST_F(LeftRoots, AUniqueLeftHandSideNeedsNothing) {
  Def t = declare("T");
  algebraic(t, {{Arg{unique(Int())}}});
  // The attribute is set on the definition after its constructors and before the analysis, which
  // reads both.
  def(t).td_attribute = TA_Unique{};
  analyse_properties();
  EXPECT_EQ(messages(), "");
}

TEST_F(LeftRoots, ASynonymOfATypeWithAUniqueLeftHandSide) {
  Def w = declare("W"), s = declare("S");
  algebraic(w, {{}});
  def(w).td_attribute = TA_Unique{};
  // The right-hand side shows no unique attribute itself; the demand comes from the left-hand side
  // of W, and the message names the synonym S.
  synonym(s, apply(w, {}));
  analyse_properties();
  EXPECT_EQ(messages(), expected(s));
}

TEST_F(LeftRoots, AFieldThatAppliesAPropagatingDefinitionToAUniqueType) {
  // List propagates its element's uniqueness; N a = N0 (a -> Int) does not.
  Def n = declare("N", {"a"});
  algebraic(n, {{Arg{multi(fun(tv(n.args[0]), Int()))}}});
  Def r = declare("R"), q = declare("Q");
  record(r, {Arg{multi(apply(list, {unique(Int())}))}});
  // Q differs from R in the applied type alone. The parameter of N stands under a function type,
  // so the unique Int does not make the field unique and Q gives no message.
  record(q, {Arg{multi(apply(n, {unique(Int())}))}});
  analyse_properties();
  EXPECT_EQ(messages(), expected(r));
}

}  // namespace
}  // namespace ovc
