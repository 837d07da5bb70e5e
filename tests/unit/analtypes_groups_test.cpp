// The first analysis of type definitions: groups of mutually dependent
// definitions, cyclic synonyms, and the one-level expansion of synonyms.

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

// Writes the pairs in list order with nothing between them, so a comparison checks the order of
// the members as well as which ones are there.
std::string text(const std::vector<GlobalIndex>& g) {
  std::string s;
  for (const GlobalIndex& x : g) s += "(" + std::to_string(x.gi_module) + "," + std::to_string(x.gi_index) + ")";
  return s;
}
// One pair of square brackets per group: "[(1,2)(1,1)][(1,0)]" is a group of two definitions of
// module 1, followed by a group of one.
std::string text(const TypeDefGroups& groups) {
  std::string s;
  for (const auto& g : groups) s += "[" + text(g) + "]";
  return s;
}

// Deriving from Program lets the test bodies call declare, synonym and group_and_expand directly.
// Googletest makes a new object per test, so modules, heaps and the error file start out fresh.
class Grouping : public ::testing::Test, public test::Program {
 protected:
  // Hides Program::info, which takes the result of the later analyses; here only the first
  // analysis has run. The index must be that of an own type definition, since dictionary types
  // have no entry.
  const TypeDefInfo& info(const GroupAndExpandResult& r, const Def& d) {
    return r.td_infos[static_cast<size_t>(d.module)][static_cast<size_t>(d.index)];
  }
  const AType& rhs_of(const std::vector<CommonDefs>& defs, const Def& d) {
    return std::get<SynType>(defs[static_cast<size_t>(d.module)].com_type_defs[static_cast<size_t>(d.index)].td_rhs);
  }
  // The main module is read from main_common_defs, because common_defs[kMain] holds the definition
  // module's own copy, which can be shorter. std::get throws unless the definition is a synonym.
  std::string printed_rhs(const GroupAndExpandResult& r, const Def& d) {
    const CommonDefs& defs = d.module == kMain ? r.main_common_defs : r.common_defs[static_cast<size_t>(d.module)];
    const AType& t = std::get<SynType>(defs.com_type_defs[static_cast<size_t>(d.index)].td_rhs);
    return test::printed(t, cAttributed);
  }
};

TEST_F(Grouping, DefinitionsThatUseNothingAreGroupsOfTheirOwnInRootOrder) {
  // Declaring comes before giving right-hand sides, since apply needs the index and name of a
  // definition that already exists.
  Def a = declare("A"), b = declare("B");
  algebraic(a, {{}});
  algebraic(b, {{Arg{multi(Int())}}});
  GroupAndExpandResult r = group_and_expand();
  EXPECT_EQ(text(r.groups), "[(1,0)][(1,1)]");
  EXPECT_EQ(info(r, a).tdi_group_number(), 0);
  EXPECT_EQ(info(r, b).tdi_group_number(), 1);
  EXPECT_EQ(info(r, b).tdi_position_in_group(), 0);
  EXPECT_EQ(text(*info(r, b).tdi_group_members()), "(1,1)");
  EXPECT_TRUE(info(r, a).tdi_alone_in_group);
  EXPECT_TRUE(info(r, b).tdi_alone_in_group);
  EXPECT_EQ(messages(), "");
}

TEST_F(Grouping, MutuallyRecursiveTypesShareAGroupThatComesBeforeItsUsers) {
  // C uses A; A and B use each other; C is visited first.
  Def c = declare("C"), a = declare("A"), b = declare("B");
  algebraic(c, {{Arg{multi(apply(a, {}))}}});
  algebraic(a, {{Arg{multi(apply(b, {}))}}, {}});
  algebraic(b, {{Arg{multi(apply(a, {}))}}});
  GroupAndExpandResult r = group_and_expand();
  // The visit goes from C to A to B, and B leads back to A. So A and B close as one group before
  // C, which uses them, can close.
  EXPECT_EQ(text(r.groups), "[(1,2)(1,1)][(1,0)]");
  // Positions run against the member list: the list reads B, A, yet A has position 0 and B
  // position 1.
  EXPECT_EQ(info(r, a).tdi_position_in_group(), 0);
  EXPECT_EQ(info(r, b).tdi_position_in_group(), 1);
  EXPECT_EQ(info(r, a).tdi_group_number(), 0);
  EXPECT_EQ(info(r, b).tdi_group_number(), 0);
  EXPECT_EQ(info(r, c).tdi_group_number(), 1);
  EXPECT_EQ(text(*info(r, a).tdi_group_members()), "(1,2)(1,1)");
  EXPECT_FALSE(info(r, a).tdi_alone_in_group);
  EXPECT_FALSE(info(r, b).tdi_alone_in_group);
  EXPECT_TRUE(info(r, c).tdi_alone_in_group);
  EXPECT_EQ(messages(), "");
}

TEST_F(Grouping, AGroupOfAnAlgebraicTypeAndTwoSynonymsPutsTheUsedSynonymFirst) {
  // A uses S, S uses T, T uses A: visited A, S, T.
  Def a = declare("A"), s = declare("S"), t = declare("T");
  algebraic(a, {{Arg{multi(apply(s, {}))}}});
  // The helpers also record the used type definitions, and these form the edges of the dependency
  // graph: here S to T, and T to A on the next line.
  synonym(s, apply(t, {}));
  synonym(t, apply(a, {}));
  GroupAndExpandResult r = group_and_expand();
  // The list is the visiting order reversed: T, S, A. T stands before S, the synonym that applies
  // it.
  EXPECT_EQ(text(r.groups), "[(1,2)(1,1)(1,0)]");
  EXPECT_EQ(info(r, a).tdi_position_in_group(), 0);
  EXPECT_EQ(info(r, s).tdi_position_in_group(), 1);
  EXPECT_EQ(info(r, t).tdi_position_in_group(), 2);
  for (const Def& d : {a, s, t}) {
    EXPECT_EQ(text(*info(r, d).tdi_group_members()), "(1,2)(1,1)(1,0)");
    EXPECT_FALSE(info(r, d).tdi_alone_in_group);
  }
  // One list for the whole group, not a copy per member.
  EXPECT_EQ(&*info(r, a).tdi_group_members(), &*info(r, s).tdi_group_members());
  EXPECT_EQ(&*info(r, a).tdi_group_members(), &*info(r, t).tdi_group_members());
  // The cycle runs through the constructor of A, so it is not one of synonyms alone and gives no
  // message.
  EXPECT_EQ(messages(), "");
}

TEST_F(Grouping, GroupNumbersRunAcrossModulesInClosingOrder) {
  Def list = declare("List", {"a"}, 0);
  algebraic(list, {{Arg{multi(tv(list.args[0]))}, Arg{multi(apply(list, {tv(list.args[0])}))}}, {}});
  Def other = declare("Other", {}, 2);
  algebraic(other, {{}});
  Def t = declare("T");
  // The used definitions of T are List and, from inside the argument, Other. Both groups must
  // close before T's.
  algebraic(t, {{Arg{multi(apply(list, {apply(other, {})}))}}});
  GroupAndExpandResult r = group_and_expand();
  // Module 2 comes before module 1 here: numbers follow the closing of groups, not the module
  // numbers, so what T uses has lower numbers than T.
  EXPECT_EQ(text(r.groups), "[(0,0)][(2,0)][(1,0)]");
  EXPECT_EQ(info(r, other).tdi_group_number(), 1);
  EXPECT_EQ(info(r, t).tdi_group_number(), 2);
  // A definition that applies itself is still alone in its group.
  EXPECT_TRUE(info(r, list).tdi_alone_in_group);
}

TEST_F(Grouping, ModulesNotInUseAreNotGroupedAndKeepTheirDefinitions) {
  // Bit m stands for module m, so 0b010 leaves only the main module in use, where the fixture's
  // default 0b111 has all three.
  used = Numbers(0b010, Numbers());
  Def other = declare("Other", {}, 2);
  algebraic(other, {{}});
  Def t = declare("T");
  algebraic(t, {{}});
  GroupAndExpandResult r = group_and_expand();
  EXPECT_EQ(text(r.groups), "[(1,0)]");
  // The outer array still has an element for the unused module, so indexing by module number stays
  // valid.
  EXPECT_TRUE(r.td_infos[2].empty());
  // The fixture assigns common_defs[m] back to modules 0 and 2 whether they are in use or not.
  // Definitions missing here would be lost from the module.
  ASSERT_EQ(r.common_defs[2].com_type_defs.size(), 1u);
  EXPECT_EQ(r.common_defs[2].com_type_defs[0].td_name.id_name.view(), "Other");
  EXPECT_TRUE(r.common_defs[0].com_type_defs.empty());
}

TEST_F(Grouping, DictionaryTypesOfClassesGetNoGroupButArePutBack) {
  // The fixture puts C's dictionary type after T, in both modules.
  Def t = declare("T", {}, 0);
  algebraic(t, {{}});
  // Only the class is added here; group_and_expand in the fixture appends its dictionary type,
  // which gets index 1 after T at index 0.
  add_class("C", {"c"}, 0);
  Def u = declare("U");
  algebraic(u, {{}});
  add_class("D", {"d"});
  GroupAndExpandResult r = group_and_expand();
  EXPECT_EQ(text(r.groups), "[(0,0)][(1,0)]");
  // There is one info for T and none for the dictionary type, so this array is shorter than
  // com_type_defs and must not be indexed with a dictionary's index.
  EXPECT_EQ(r.td_infos[0].size(), 1u);
  EXPECT_EQ(r.td_infos[kMain].size(), 1u);
  EXPECT_EQ(r.common_defs[0].com_type_defs.size(), 2u);
  EXPECT_EQ(ovd[0].ovd_common.com_type_defs.size(), 2u);
  EXPECT_EQ(r.main_common_defs.com_type_defs.size(), 2u);
  EXPECT_EQ(r.main_common_defs.com_type_defs[1].td_name.id_name.view(), "dictionary");
}

TEST_F(Grouping, CyclicSynonymsAreReportedOncePerCycle) {
  struct Case {
    const char* name;
    int length;
    // Which synonym the message names and under whose position.
    int named, at;
  };
  const std::vector<Case> cases = {{"self", 1, 0, 0}, {"two", 2, 0, 1}, {"three", 3, 0, 2}};
  for (const Case& c : cases) {
    // A Program of its own per case keeps the messages and definitions of one cycle out of the
    // next.
    test::Program p;
    std::vector<Def> defs;
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < c.length; ++i) defs.push_back(p.declare(names[i], {}, kMain, 10 + i));
    // The modulo closes the cycle: with length 3, A applies B, B applies C and C applies A; with
    // length 1, A applies itself.
    for (int i = 0; i < c.length; ++i) p.synonym(defs[i], p.apply(defs[(i + 1) % c.length], {}));
    GroupAndExpandResult r = p.group_and_expand();
    // The position is that of the last synonym visited and the name that of the one it leads back
    // to. For "two" this gives "[M1.ovi,11,B]: A cyclic dependency between type synonyms".
    EXPECT_EQ(p.messages(), "Error " + p.pos(defs[c.at], 10 + c.at) + ": " + names[c.named] +
                                " cyclic dependency between type synonyms\n")
        << c.name;
    EXPECT_FALSE(p.error.ea_ok) << c.name;
    EXPECT_EQ(r.groups.size(), 1u) << c.name;
    // The position entered for the message must be gone again, or later errors would be reported
    // under it.
    EXPECT_TRUE(p.error.ea_positions.empty()) << c.name;
  }
}

TEST_F(Grouping, ACycleThroughAnAlgebraicTypeIsNoError) {
  // S is a list of A, and A holds an S.
  Def list = declare("List", {"a"}, 0);
  algebraic(list, {{Arg{multi(tv(list.args[0]))}}, {}});
  Def s = declare("S"), a = declare("A");
  // The fixture collects uses inside arguments too, so S depends on both List and A, and A's
  // constructor leads back to S.
  synonym(s, apply(list, {apply(a, {})}));
  algebraic(a, {{Arg{multi(apply(s, {}))}}});
  GroupAndExpandResult r = group_and_expand();
  EXPECT_EQ(messages(), "");
  EXPECT_EQ(text(r.groups), "[(0,0)][(1,1)(1,0)]");
}

TEST_F(Grouping, ASynonymCycleSkipsEveryExpansion) {
  // B f :== f Int would not take Int in A :== B Int, but nothing is
  // expanded once a cycle was found.
  Def b = declare("B", {"f"}), a = declare("A"), x = declare("X"), y = declare("Y");
  synonym(b, cv_app(b.args[0], {Int()}));
  synonym(a, apply(b, {Int()}));
  synonym(x, apply(y, {}));
  synonym(y, apply(x, {}));
  group_and_expand();
  // The exact comparison also shows that A gave no kind conflict, although it is outside the cycle
  // of X and Y.
  EXPECT_EQ(messages(), "Error " + pos(y) + ": X cyclic dependency between type synonyms\n");
}

// Adds nothing to Grouping; it only gives the expansion tests a suite name of their own.
class Expansion : public Grouping {};

TEST_F(Expansion, ASynonymOfASynonymTakesItsRightHandSideWithItsOwnAttribute) {
  Def list = declare("List", {"a"}, 0);
  algebraic(list, {{Arg{multi(tv(list.args[0]))}}, {}});
  Def b = declare("B", {"a"});
  synonym(b, apply(list, {tv(b.args[0])}));
  Def a = declare("A");
  synonym(a, unique(apply(b, {Int()})));
  GroupAndExpandResult r = group_and_expand();
  EXPECT_EQ(messages(), "");
  // The body of B is List a, with Int put in for a. The unique attribute comes from A's right-hand
  // side, not from B's body.
  EXPECT_EQ(printed_rhs(r, a), "*(List Int)");
  // B still has its variable: the substitution made for A must not change the body it was taken
  // from.
  EXPECT_EQ(printed_rhs(r, b), "List a");
}

TEST_F(Expansion, AChainOfSynonymsIsExpandedOneLevelEach) {
  Def list = declare("List", {"a"}, 0);
  algebraic(list, {{Arg{multi(tv(list.args[0]))}}, {}});
  Def c = declare("C", {"a"});
  synonym(c, apply(list, {tv(c.args[0])}));
  Def b = declare("B", {"a"});
  synonym(b, apply(c, {tv(b.args[0])}));
  Def a = declare("A");
  synonym(a, apply(b, {Int()}));
  GroupAndExpandResult r = group_and_expand();
  // Closed C, B, A; expanded A, B, C.
  EXPECT_EQ(printed_rhs(r, a), "C Int");
  // A was expanded while B's body was still C a, which gave C Int. Only then does B take List a
  // from C. Expanding B first would have given A List Int.
  EXPECT_EQ(printed_rhs(r, b), "List a");
  EXPECT_EQ(printed_rhs(r, c), "List a");
}

TEST_F(Expansion, StrictnessMarksOfAnApplicationAreDropped) {
  Def b = declare("B", {"a"});
  Def list = declare("List", {"a"}, 0);
  algebraic(list, {{}});
  synonym(b, apply(list, {tv(b.args[0])}));
  Def a = declare("A");
  // Built by hand because apply makes only a TA; the arity and index must match the declaration of
  // B.
  TypeSymbIdent s = symb("B", 1, kMain, b.index);
  // The marks belong to the application of B, which disappears when it is replaced by B's body.
  synonym(a, type(TAS{s, {multi(Int())}, Strict(1)}));
  GroupAndExpandResult r = group_and_expand();
  EXPECT_EQ(printed_rhs(r, a), "List Int");
}

TEST_F(Expansion, OnlyApplicationsOfSynonymsAreExpanded) {
  Def list = declare("List", {"a"}, 0);
  algebraic(list, {{}});
  Def abs = declare("Abs", {"a"}, 0);
  // Set directly because the fixture has no helper for abstract synonyms. The Int stored in it
  // must not turn up in S below.
  def(abs).td_rhs = AbstractSynType{0, multi(Int())};
  // The right-hand sides cover a variable, a function type, an algebraic type, an abstract synonym
  // and a basic type, none of which is an application of a plain synonym.
  Def v = declare("V", {"a"}), f = declare("F"), l = declare("L"), s = declare("S"), n = declare("N");
  synonym(v, tv(v.args[0]));
  synonym(f, fun(Int(), Int()));
  synonym(l, apply(list, {Int()}));
  synonym(s, apply(abs, {Int()}));
  synonym(n, Int());
  GroupAndExpandResult r = group_and_expand();
  EXPECT_EQ(printed_rhs(r, v), "a");
  EXPECT_EQ(printed_rhs(r, f), "Int -> Int");
  EXPECT_EQ(printed_rhs(r, l), "List Int");
  EXPECT_EQ(printed_rhs(r, s), "Abs Int");
  EXPECT_EQ(printed_rhs(r, n), "Int");
  EXPECT_EQ(messages(), "");
}

TEST_F(Expansion, AnArgumentThatDoesNotFitIsAKindConflictAndTheSynonymStays) {
  Def b = declare("B", {"f"}, kMain, 3);
  synonym(b, cv_app(b.args[0], {Int()}));
  Def a = declare("A", {}, kMain, 4);
  // B applies its parameter to Int, so f must take an argument, which Int does not.
  synonym(a, apply(b, {Int()}));
  Def a2 = declare("A2", {}, kMain, 5);
  synonym(a2, apply(b, {Int(), Int()}));
  GroupAndExpandResult r = group_and_expand();
  // A2's group was closed last, so it is expanded first.
  EXPECT_EQ(messages(), "Error " + pos(a2, 5) + ": B kind conflict in argument of type synonym\n" + "Error " +
                            pos(a, 4) + ": B kind conflict in argument of type synonym\n");
  // After the error A keeps its application of B unchanged, rather than a half substituted body.
  EXPECT_EQ(printed_rhs(r, a), "B Int");
  EXPECT_TRUE(error.ea_positions.empty());
}

TEST_F(Expansion, TheDefinitionModulesOwnCopyIsExpandedForItsOwnIndexesOnly) {
  // The definition module declares A and B as the implementation has them;
  // the implementation's C lies past its declarations.
  Def list = declare("List", {"a"}, 0);
  algebraic(list, {{}});
  Def b = declare("B", {"a"});
  synonym(b, apply(list, {tv(b.args[0])}));
  Def a = declare("A");
  synonym(a, apply(b, {Int()}));
  Def c = declare("C");
  synonym(c, apply(b, {Bool()}));
  // Copied only after the right-hand sides are set. B and A must stand at the same indexes as in
  // the implementation, 0 and 1; C has index 2, past the end of this list.
  ovd[kMain].ovd_common.com_type_defs = {def(b), def(a)};
  GroupAndExpandResult r = group_and_expand();
  EXPECT_EQ(printed_rhs(r, a), "List Int");
  EXPECT_EQ(printed_rhs(r, c), "List Bool");
  // The definition module's copy: element 1 is A.
  const auto& own = r.common_defs[kMain].com_type_defs;
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(test::printed(std::get<SynType>(own[1].td_rhs), cAttributed), "List Int");
  // The fixture does not put the main module's definitions back, so the analysis itself must have
  // left them in place.
  EXPECT_EQ(ovd[kMain].ovd_common.com_type_defs.size(), 2u);
  EXPECT_EQ(r.main_common_defs.com_type_defs.size(), 3u);
}

}  // namespace
}  // namespace ovc
