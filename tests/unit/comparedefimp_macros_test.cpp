// The comparison of the macros of a definition module with the functions
// of the implementation module that define them: bodies node by node, the
// variables paired at their first meeting, the symbols they apply, and the
// macros paired and compared as they are met.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "body_builders.h"
#include "check/checkFunctionBodies.h"
#include "check/comparedefimp.h"

namespace ovc {
namespace {

constexpr int32_t kOwn = 3;  // the definition module's number
constexpr const char* kConflict = " definition in the impl module conflicts with the def module\n";

class CompareMacros : public ::testing::Test {
 protected:
  test::BodyBuilder b;
  std::vector<FunDef> ovi;                   // the implementation module's functions
  std::vector<std::vector<FunDef>> ovd{4};   // every module's macros; the own one is kOwn
  ErrorAdmin error = test::memory_error_admin();

  // A macro of the definition module at line `line` of A.ovd.
  int32_t ovd_macro(FunDef def, int32_t line) {
    def.fun_kind = FK_Macro{};
    def.fun_pos = LinePos{b.arena.name("A.ovd"), line};
    ovd[kOwn].push_back(std::move(def));
    return static_cast<int32_t>(ovd[kOwn].size()) - 1;
  }
  int32_t ovi_function(FunDef def) {
    def.fun_kind = FK_Macro{};
    def.fun_pos = LinePos{b.arena.name("A.ovi"), 1};
    ovi.push_back(std::move(def));
    return static_cast<int32_t>(ovi.size()) - 1;
  }
  // Compares macro i with function j and returns what was written.
  std::string compare(int32_t i, int32_t j) {
    TypesCorrespondState types{{b.type_heaps.th_vars, 0}, {b.type_heaps.th_attrs, 0}, false};
    ExpressionsCorrespondState s{std::vector<int32_t>(ovi.size(), -1),
                                 std::vector<int32_t>(ovd[kOwn].size(), -1),
                                 {b.vars, 0},
                                 b.exprs,
                                 ovi,
                                 ovd,
                                 error,
                                 types,
                                 kOwn};
    compare_macro(kOwn, i, j, s);
    return test::written(error);
  }
  // The macro "m x y" with right-hand side d(x, y) against "m a b" with
  // i(a, b), both with checked bodies.
  std::string compare_two(const std::function<const Expression*(const FreeVar&, const FreeVar&)>& d,
                          const std::function<const Expression*(const FreeVar&, const FreeVar&)>& i) {
    const FreeVar x = b.var("x"), y = b.var("y"), a = b.var("a"), c = b.var("b");
    const int32_t k = ovd_macro(b.checked_function("m", {x, y}, {d(x, y)}), 5);
    const int32_t j = ovi_function(b.checked_function("m", {a, c}, {i(a, c)}));
    return compare(k, j);
  }
};

const std::string kAt = "Error [A.ovd,5,m]: ";

// The lines of messages at macro m whose first items are given ("" for a
// difference of form or of a literal).
std::string messages(const std::vector<std::string>& first_items) {
  std::string text;
  for (const std::string& item : first_items) text += kAt + item + kConflict;
  return text;
}

struct BodyCase {
  const char* what;
  std::function<const Expression*(test::BodyBuilder&, const FreeVar&, const FreeVar&)> d, i;
  std::vector<std::string> expected;  // the first items of the messages
};

TEST_F(CompareMacros, BodiesCorrespondNodeByNode) {
  using B = test::BodyBuilder;
  using V = const FreeVar&;
  const SymbIdent f = b.function("f", 7), g = b.function("g", 8);
  const SymbIdent other_f = b.function("f", 7, 5);
  const std::vector<BodyCase> cases = {
      {"the same body, other names", [](B& b, V x, V y) { return b.app(b.function("f", 7), {b.use(x), b.use(y)}); },
       [](B& b, V a, V c) { return b.app(b.function("f", 7), {b.use(a), b.use(c)}); }, {}},
      {"x against b: variables pair at their first meeting", [](B& b, V x, V) { return b.use(x); },
       [](B& b, V, V c) { return b.use(c); }, {"b"}},
      {"another function, and the arguments still compared",
       [f](B& b, V x, V) { return b.app(f, {b.use(x), b.integer(1)}); },
       [g](B& b, V a, V) { return b.app(g, {b.use(a), b.integer(2)}); },
       {"f", ""}},
      {"the same function name of another module", [f](B& b, V x, V) { return b.app(f, {b.use(x)}); },
       [other_f](B& b, V a, V) { return b.app(other_f, {b.use(a)}); }, {"f"}},
      {"argument lists of different lengths", [f](B& b, V x, V y) { return b.app(f, {b.use(x), b.use(y)}); },
       [f](B& b, V a, V) { return b.app(f, {b.use(a)}); }, {""}},
      {"constructors of one module by name, whatever their numbers",
       [](B& b, V x, V) { return b.app(b.constructor("C", 0), {b.use(x)}); },
       [](B& b, V a, V) { return b.app(b.constructor("C", 4), {b.use(a)}); }, {}},
      {"a constructor of the same name in another module",
       [](B& b, V x, V) { return b.app(b.constructor("C", 0), {b.use(x)}); },
       [](B& b, V a, V) { return b.app(b.constructor("C", 0, 6), {b.use(a)}); }, {"C"}},
      {"a default on one side only, after the alternatives",
       [](B& b, V x, V y) { return b.int_case(b.use(x), {b.alt(BasicValue(BVInt{1}), b.use(y))}, b.integer(0)); },
       [](B& b, V a, V c) { return b.int_case(b.use(a), {b.alt(BasicValue(BVInt{1}), b.use(c))}); },
       {""}},
      {"a literal of another value", [](B& b, V, V) { return b.integer(1); }, [](B& b, V, V) { return b.integer(2); },
       {""}},
      {"equal strings", [](B& b, V, V) { return b.expr(BasicExpr{BasicValue(BVS{b.arena.name("\"ab\"")})}); },
       [](B& b, V, V) { return b.expr(BasicExpr{BasicValue(BVS{b.arena.name("\"ab\"")})}); }, {}},
      {"strings that differ in one character",
       [](B& b, V, V) { return b.expr(BasicExpr{BasicValue(BVS{b.arena.name("\"ab\"")})}); },
       [](B& b, V, V) { return b.expr(BasicExpr{BasicValue(BVS{b.arena.name("\"ac\"")})}); }, {""}},
      {"code blocks with other flags", [](B& b, V, V) { return b.expr(ABCCodeExpr{{"push_a 0"}, false}); },
       [](B& b, V, V) { return b.expr(ABCCodeExpr{{"push_a 0"}, true}); }, {""}},
      {"code blocks with other lines and flags", [](B& b, V, V) { return b.expr(ABCCodeExpr{{"push_a 0"}, false}); },
       [](B& b, V, V) { return b.expr(ABCCodeExpr{{"push_a 0", "pop_a 1"}, true}); },
       {"", ""}},
      {"wild cards never correspond", [](B& b, V, V) { return b.expr(WildCard{}); },
       [](B& b, V, V) { return b.expr(WildCard{}); }, {""}},
      {"a record selection against an array selection",
       [](B& b, V x, V) {
         return b.expr(ExprSelection{SelectionKind::NormalSelector, b.use(x), {Selection(RecordSelection{})}});
       },
       [](B& b, V a, V) {
         ArraySelection s;
         s.index = b.integer(0);
         return b.expr(ExprSelection{SelectionKind::NormalSelector, b.use(a), {Selection(s)}});
       },
       {""}},
      {"a let whose variable is met in its own right-hand side first",
       [](B& b, V x, V) {
         const FreeVar v = b.var("v");
         return b.let({}, {b.bind(v, b.app(b.function("f", 7), {b.use(v), b.use(x)}))}, b.use(v));
       },
       [](B& b, V a, V) {
         const FreeVar w = b.var("w");
         return b.let({}, {b.bind(w, b.app(b.function("f", 7), {b.use(w), b.use(a)}))}, b.use(w));
       },
       {}},
      {"two different forms", [](B& b, V x, V) { return b.use(x); }, [](B& b, V, V) { return b.integer(1); },
       {""}},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    error = test::memory_error_admin();
    const std::string text = compare_two([&](const FreeVar& x, const FreeVar& y) { return c.d(b, x, y); },
                                         [&](const FreeVar& a, const FreeVar& y) { return c.i(b, a, y); });
    EXPECT_EQ(text, messages(c.expected));
    EXPECT_EQ(error.ea_ok, c.expected.empty());
  }
}

// Every child of every node is compared: a difference in each gives one
// message each. The constructor and tuple symbols these nodes hold have an
// identifier of their own on each side, and identifiers are the same only
// when they share their cell, so each adds a message; the deconstructor of
// an overloaded list case is not compared.
TEST_F(CompareMacros, EveryChildOfEveryNodeIsCompared) {
  const std::map<std::string, size_t> messages_of = {
      {"App", 2},         {"ExprApp", 3},      {"Let", 3},          {"Case", 4},
      {"OverloadedListCase", 3}, {"ExprSelection", 2}, {"Update", 3}, {"RecordUpdate", 4},
      {"TupleSelect", 2}, {"MatchExpr", 2},    {"DynamicExpr", 1},
  };
  for (const test::NodeWithChildren& node : test::nodes_with_children()) {
    SCOPED_TRACE(node.kind);
    error = test::memory_error_admin();
    std::vector<const Expression*> ds, is;
    for (size_t k = 0; k < node.children; ++k) {
      ds.push_back(b.integer(static_cast<int32_t>(k)));
      is.push_back(b.integer(static_cast<int32_t>(k) + 100));
    }
    const int32_t i = ovd_macro(b.checked_function("m", {}, {node.make(b, ds)}), 5);
    const int32_t j = ovi_function(b.checked_function("m", {}, {node.make(b, is)}));
    EXPECT_EQ(compare(i, j), messages(std::vector<std::string>(messages_of.at(node.kind), "")));
  }
}

TEST_F(CompareMacros, MacrosMetInTheBodiesArePairedAndComparedOnce) {
  // The definition module's n x = x + 0 against the implementation's
  // n a = a + 1: a difference reported at n, while m is compared.
  const FreeVar x = b.var("x"), a = b.var("a");
  const int32_t n = ovd_macro(b.checked_function("n", {x}, {b.app(b.function("+", 9), {b.use(x), b.integer(0)})}), 9);
  const int32_t on = ovi_function(b.checked_function("n", {a}, {b.app(b.function("+", 9), {b.use(a), b.integer(1)})}));
  // m applies n twice on both sides; the second meeting finds the pair.
  const int32_t m = ovd_macro(
      b.checked_function("m", {}, {b.app(b.function("f", 7), {b.app(b.ovd_macro("n", kOwn, n), {b.integer(1)}),
                                                              b.app(b.ovd_macro("n", kOwn, n), {b.integer(1)})})}),
      5);
  const int32_t om = ovi_function(
      b.checked_function("m", {}, {b.app(b.function("f", 7), {b.app(b.ovi_macro("n", on), {b.integer(1)}),
                                                              b.app(b.ovi_macro("n", on), {b.integer(1)})})}));
  EXPECT_EQ(compare(m, om), "Error [A.ovd,9,n]:  definition in the impl module conflicts with the def module\n");
}

TEST_F(CompareMacros, AMacroMetWithTwoPartnersIsAConflictNamingTheSecond) {
  const int32_t n = ovd_macro(b.checked_function("n", {}, {b.integer(1)}), 9);
  const int32_t on = ovi_function(b.checked_function("n", {}, {b.integer(1)}));
  const int32_t other = ovi_function(b.checked_function("n", {}, {b.integer(1)}));
  const int32_t m = ovd_macro(b.checked_function("m", {}, {b.app(b.function("f", 7), {b.app(b.ovd_macro("n", kOwn, n)),
                                                                                   b.app(b.ovd_macro("n", kOwn, n))})}),
                              5);
  const int32_t om = ovi_function(b.checked_function(
      "m", {}, {b.app(b.function("f", 7), {b.app(b.ovi_macro("n", on)), b.app(b.ovi_macro("n2", other))})}));
  EXPECT_EQ(compare(m, om), kAt + "n2" + kConflict);
}

TEST_F(CompareMacros, MacrosAreMatchedByNameAndKind) {
  struct Case {
    const char* what;
    const char* ovi_name;
    bool ovd_generated, ovi_generated;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the same name", "n", false, false, ""},
      {"another name", "k", false, false, kAt + "k" + kConflict},
      {"two generated functions, whatever their names", "k", true, true, ""},
      {"a generated function against a macro", "n", true, false, kAt + "n" + kConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    error = test::memory_error_admin();
    ovi.clear();
    ovd[kOwn].clear();
    const int32_t n = ovd_macro(b.checked_function("n", {}, {b.integer(1)}), 9);
    if (c.ovd_generated) ovd[kOwn][static_cast<size_t>(n)].fun_kind = FK_Function{true};
    const int32_t on = ovi_function(b.checked_function(c.ovi_name, {}, {b.integer(1)}));
    if (c.ovi_generated) ovi[static_cast<size_t>(on)].fun_kind = FK_Function{true};
    const int32_t m = ovd_macro(b.checked_function("m", {}, {b.app(b.ovd_macro("n", kOwn, n))}), 5);
    const int32_t om = ovi_function(b.checked_function("m", {}, {b.app(b.ovi_macro(c.ovi_name, on))}));
    EXPECT_EQ(compare(m, om), c.expected);
  }
}

TEST_F(CompareMacros, ARecursiveMacroIsComparedOnce) {
  const FreeVar x = b.var("x"), a = b.var("a");
  // m x = m x, on both sides (macro 0 and function 0).
  ovd_macro(b.checked_function("m", {x}, {b.app(b.ovd_macro("m", kOwn, 0), {b.use(x)})}), 5);
  ovi_function(b.checked_function("m", {a}, {b.app(b.ovi_macro("m", 0), {b.use(a)})}));
  EXPECT_EQ(compare(0, 0), "");
  EXPECT_TRUE(error.ea_ok);
}

TEST_F(CompareMacros, PrioritiesAndMacroFlagsAreComparedBeforeTheBodies) {
  struct Case {
    const char* what;
    Priority ovi_priority;
    int32_t ovi_flags;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the same", Prio{Assoc::LeftAssoc, 6}, 0, ""},
      {"another level", Prio{Assoc::LeftAssoc, 7}, 0, kAt + "m" + kConflict},
      {"another associativity", Prio{Assoc::RightAssoc, 6}, 0, kAt + "m" + kConflict},
      {"a priority on one side only", NoPrio{}, 0, kAt + "m" + kConflict},
      {"another macro flag", Prio{Assoc::LeftAssoc, 6}, kFunIsMacroFun, kAt + "m" + kConflict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    error = test::memory_error_admin();
    ovi.clear();
    ovd[kOwn].clear();
    // The bodies differ too, but are not compared after a difference.
    FunDef d = b.checked_function("m", {}, {b.integer(1)});
    d.fun_priority = Prio{Assoc::LeftAssoc, 6};
    FunDef o = b.checked_function("m", {}, {c.expected.empty() ? b.integer(1) : b.integer(2)});
    o.fun_priority = c.ovi_priority;
    o.fun_info.fi_aux = c.ovi_flags;
    EXPECT_EQ(compare(ovd_macro(std::move(d), 5), ovi_function(std::move(o))), c.expected);
  }
}

TEST_F(CompareMacros, AnExpandedMacroAgainstOneStillCheckedIsPairedWithoutComparison) {
  const int32_t i = ovd_macro(b.transformed_function("m", {}, b.integer(1)), 5);
  const int32_t j = ovi_function(b.checked_function("m", {}, {b.integer(2)}));
  EXPECT_EQ(compare(i, j), "");
  // Two transformed bodies are compared.
  const int32_t k = ovd_macro(b.transformed_function("k", {}, b.integer(1)), 5);
  const int32_t l = ovi_function(b.transformed_function("k", {}, b.integer(2)));
  EXPECT_EQ(compare(k, l), "Error [A.ovd,5,k]:  definition in the impl module conflicts with the def module\n");
}

TEST_F(CompareMacros, NothingIsComparedWithoutAPartner) {
  const int32_t i = ovd_macro(b.checked_function("m", {}, {b.integer(1)}), 5);
  EXPECT_EQ(compare(i, -1), "");
}

// A definition module's macros stay in a compile server's cache: after a
// run every numbered cell holds what it held before, so comparing the same
// macros again pairs their variables afresh.
TEST_F(CompareMacros, ARunGivesBackTheCellsItNumbered) {
  const FreeVar x = b.var("x"), a = b.var("a");
  const int32_t i = ovd_macro(b.checked_function("m", {x}, {b.use(x)}), 5);
  const int32_t j = ovi_function(b.checked_function("m", {a}, {b.use(a)}));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    TypesCorrespondState types{{b.type_heaps.th_vars, 0}, {b.type_heaps.th_attrs, 0}, false};
    ExpressionsCorrespondState s{{-1}, {-1}, {b.vars, 0}, b.exprs, ovi, ovd, error, types, kOwn};
    compare_macro(kOwn, i, j, s);
    EXPECT_TRUE(std::holds_alternative<VI_CorrespondenceNumber>(b.vars.readPtr(x.fv_info_ptr)));
    give_back_overwritten_cells(s);
    EXPECT_TRUE(std::holds_alternative<VI_Empty>(b.vars.readPtr(x.fv_info_ptr)));
    EXPECT_TRUE(std::holds_alternative<VI_Empty>(b.vars.readPtr(a.fv_info_ptr)));
  }
  EXPECT_EQ(test::written(error), "");
}

// The variables of the types written in dynamic patterns hold what their
// check left in their cells; they are compared as fresh ones, consistently
// across the dynamics of a body, and get their contents back.
TEST_F(CompareMacros, TypesOfDynamicPatternsCorrespondByTheirVariables) {
  auto variable = [&](const char* name) {
    return TypeVar{b.ident(name), b.type_heaps.th_vars.newPtr(TypeVarInfo(TVI_AttrAndRefCount{TA_Multi{}, 1}))};
  };
  const Ident list_name = b.ident("_List");
  auto list_of = [&](const TypeVar& v) {
    TypeSymbIdent list;
    list.type_ident = list_name;
    list.type_index = Global<int32_t>{0, 1};
    list.type_arity = 1;
    return AType{TA_Multi{}, b.arena.make<Type>(TA{list, {AType{TA_Multi{}, b.arena.make<Type>(TV{v})}}})};
  };
  // case d of (p :: [v]) -> case d of (q :: [w]) -> 1, with the inner
  // pattern's variable the outer one's or another.
  auto body = [&](const TypeVar& outer, const TypeVar& inner) {
    auto pattern = [&](const TypeVar& v, const Expression* rhs) {
      DynamicPattern p;
      p.dp_var = b.var("p");
      p.dp_type_info_ptr = b.exprs.newPtr(ExprInfo(EI_DynamicTypeWithVars{{v}, DynamicType{{}, {}, list_of(v)}, {}}));
      p.dp_rhs = rhs;
      return p;
    };
    const FreeVar d = b.var("d");
    const Expression* in = b.expr(b.case_of(b.use(d), DynamicPatterns{{pattern(inner, b.integer(1))}}));
    return std::pair{d, b.expr(b.case_of(b.use(d), DynamicPatterns{{pattern(outer, in)}}))};
  };
  struct Case {
    const char* what;
    bool ovd_shares, ovi_shares;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"both share the variable", true, true, {}},
      {"neither shares it", false, false, {}},
      {"one side shares it", true, false, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    error = test::memory_error_admin();
    ovi.clear();
    ovd[kOwn].clear();
    const TypeVar v = variable("v"), v2 = variable("v2"), w = variable("w"), w2 = variable("w2");
    const auto [d, dbody] = body(v, c.ovd_shares ? v : v2);
    const auto [e, ibody] = body(w, c.ovi_shares ? w : w2);
    const int32_t i = ovd_macro(b.checked_function("m", {d}, {dbody}), 5);
    const int32_t j = ovi_function(b.checked_function("m", {e}, {ibody}));
    TypesCorrespondState types{{b.type_heaps.th_vars, 0}, {b.type_heaps.th_attrs, 0}, false};
    ExpressionsCorrespondState s{std::vector<int32_t>(ovi.size(), -1),
                                 std::vector<int32_t>(ovd[kOwn].size(), -1),
                                 {b.vars, 0},
                                 b.exprs,
                                 ovi,
                                 ovd,
                                 error,
                                 types,
                                 kOwn};
    compare_macro(kOwn, i, j, s);
    give_back_overwritten_cells(s);
    EXPECT_EQ(test::written(error), messages(c.expected));
    for (const TypeVar& t : {v, v2, w, w2})
      EXPECT_TRUE(std::holds_alternative<TVI_AttrAndRefCount>(b.type_heaps.th_vars.readPtr(t.tv_info_ptr)));
  }
}

// The comparison keeps its own stack: a body as deep as a long list
// denotation is compared, and a difference at the bottom found.
TEST_F(CompareMacros, DeepBodiesAreComparedWithoutTheMachineStack) {
  const SymbIdent cons = b.constructor("_Cons", 1);
  auto list = [&](int32_t last) {
    const Expression* e = b.integer(last);
    for (int32_t k = 0; k < 200000; ++k) e = b.app(cons, {b.integer(k), e});
    return e;
  };
  const int32_t i = ovd_macro(b.checked_function("m", {}, {list(0)}), 5);
  const int32_t j = ovi_function(b.checked_function("m", {}, {list(1)}));
  EXPECT_EQ(compare(i, j), messages({""}));
}

}  // namespace
}  // namespace ovc
