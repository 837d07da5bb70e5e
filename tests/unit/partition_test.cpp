/*
 * Checks how functions are split into groups of mutual recursion, with the groups of callees ahead
 * of those of their callers. The grouping is driven over recorded calls, over calls searched for
 * in transformed bodies, over a list of functions from the array and the heap, and over checked
 * bodies that are transformed on the way. The fixtures build on one another: one makes bodies and
 * finds their calls, the next adds a function array, the next generated functions. A function's
 * index is the number calls name it by, so definitions must be made in that order. Groupings
 * change the definitions in place, so the tests read numbers, flags and calls back from them;
 * cases that end the program run in a child process.
 */
#include "transform/partition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "body_builders.h"
#include "child_process.h"
#include "transform/classify.h"
#include "transform/counted_bodies.h"
#include "transform/transform.h"

namespace ovc {
namespace {

using test::calls_text;
using test::kPredefs;

using Members = std::vector<int32_t>;

// Functions named f0, f1, ... whose recorded calls are the given ones.
struct FunctionsWithCalls {
  // Declared ahead of the definitions, whose names are made in it, so that it is destroyed after
  // them.
  Arena arena;
  std::vector<FunDef> fun_defs;

  // The position in the outer list is the number a call refers to: {to({1}), to({})} makes f0,
  // which calls f1, and f1, which calls nothing. All functions start with the same flags, and
  // their group number is left as the definition has it, which the cases below expect to be -1.
  explicit FunctionsWithCalls(const std::vector<std::vector<FunctionCall>>& calls, int32_t flags = 0) {
    for (size_t i = 0; i < calls.size(); ++i) {
      FunDef def;
      def.fun_symb = arena.ident("f" + std::to_string(i));
      def.fun_info.fi_calls = calls[i];
      def.fun_info.fi_flags() = flags;
      fun_defs.push_back(std::move(def));
    }
  }
};

// Order and duplicates are kept, since the order of the calls decides which callee is visited, and
// so grouped, first. An empty list stands for a function that calls nothing.
std::vector<FunctionCall> to(std::initializer_list<int32_t> callees) {
  std::vector<FunctionCall> calls;
  for (int32_t c : callees) calls.push_back(FunCall{c, 0});
  return calls;
}

// The members are copied in the order each group holds them, so a comparison with the result
// checks the order inside a group as well as the order of the groups.
std::vector<Members> members(const std::vector<Group>& groups) {
  std::vector<Members> out;
  for (const Group& g : groups) out.push_back(g.gr_members.vec());
  return out;
}

struct PartitionCase {
  const char* name;
  std::vector<std::vector<FunctionCall>> calls;
  // A range takes in its first index and leaves out its last: {3, 5} covers functions 3 and 4,
  // while {1, 1} covers none.
  std::vector<IndexRange> ranges;
  // The position of a group here is the number its members must carry in group_numbers: for {{2},
  // {1}, {0}} function 2 has number 0 and function 0 has number 2. Inside a group the members
  // stand in the order the search met them, so a cycle entered at 0 that runs over 3, 2 and 1 is
  // {0, 3, 2, 1}.
  std::vector<Members> groups;
  // Per function: its group number, and whether it has the non-recursive bit.
  std::vector<int32_t> group_numbers;
  // False for two different reasons: the function is recursive, through others or by calling
  // itself, or it was not grouped at all and its flags were left as they were. The group number -1
  // tells the second from the first.
  std::vector<bool> non_recursive;
};

// In the case with a self call, 0 leads to 1 and 1 to 2, which calls 1 again, so {1, 2} closes as
// group 0. Then 3, which calls itself, closes as 1, then 0 as 2, and 4 is taken from the range as
// 3. With the ranges {3, 5} and {0, 2}, 3 closes first, then 4 reaches 1 ahead of itself, and 0
// comes last; 2 is in no range and has no caller, so it keeps -1.
TEST(PartitionFunctions, GroupsCalleesFirst) {
  const PartitionCase cases[] = {
      {"chain", {to({1}), to({2}), to({})}, {{0, 3}}, {{2}, {1}, {0}}, {2, 1, 0}, {true, true, true}},
      {"one cycle, entered at 0",
       {to({3}), to({0}), to({1}), to({2})},
       {{0, 4}},
       {{0, 3, 2, 1}},
       {0, 0, 0, 0},
       {false, false, false, false}},
      {"a cycle, a self call and two callers",
       {to({1, 3}), to({2}), to({1}), to({3}), to({0})},
       {{0, 5}},
       {{1, 2}, {3}, {0}, {4}},
       {2, 0, 0, 1, 3},
       {true, false, false, false, true}},
      {"ranges in list order; a function outside them and not called stays out",
       {to({}), to({3}), to({}), to({}), to({1})},
       {{3, 5}, {0, 2}},
       {{3}, {1}, {4}, {0}},
       {3, 1, -1, 0, 2},
       {true, true, false, true, true}},
      {"a callee outside every range is grouped too", {to({1}), to({})}, {{0, 1}}, {{1}, {0}}, {1, 0}, {true, true}},
      {"calls of other modules make no edge",
       {{OvdFunCall{3, 1}}, {OvdFunCall{5, 0}, FunCall{0, 0}}},
       {{0, 2}},
       {{0}, {1}},
       {0, 1},
       {true, true}},
      {"no ranges", {to({1}), to({})}, {}, {}, {-1, -1}, {false, false}},
      {"empty ranges", {to({1}), to({})}, {{1, 1}, {0, 0}}, {}, {-1, -1}, {false, false}},
  };
  for (const PartitionCase& c : cases) {
    FunctionsWithCalls f(c.calls);
    std::vector<Group> groups = partition_functions(f.fun_defs, c.ranges);
    EXPECT_EQ(members(groups), c.groups) << c.name;
    // Goes over the whole array and not just the groups, so that a function wrongly numbered
    // although it belongs to no group is noticed too.
    for (size_t i = 0; i < f.fun_defs.size(); ++i) {
      EXPECT_EQ(f.fun_defs[i].fun_info.fi_group_index, c.group_numbers[i]) << c.name << ", function " << i;
      EXPECT_EQ((f.fun_defs[i].fun_info.fi_flags() & kNonRecursiveFunction) != 0, c.non_recursive[i])
          << c.name << ", function " << i;
    }
  }
}

// With 255 all the low eight bits start set. Functions 0 and 1 call each other, so their
// non-recursive bit has to be cleared, which leaves 251; function 2 calls nothing, so its bit
// stays set and the value stays 255. The bit is thus written both ways, not just added.
TEST(PartitionFunctions, TouchesNoOtherFlagAndNoOtherField) {
  FunctionsWithCalls f({to({1}), to({0}), to({})}, 255);
  f.fun_defs[2].fun_arity = 3;
  partition_functions(f.fun_defs, {{0, 3}});
  EXPECT_EQ(f.fun_defs[0].fun_info.fi_flags(), 251);
  EXPECT_EQ(f.fun_defs[1].fun_info.fi_flags(), 251);
  EXPECT_EQ(f.fun_defs[2].fun_info.fi_flags(), 255);
  EXPECT_EQ(f.fun_defs[2].fun_arity, 3);
  EXPECT_EQ(f.fun_defs[0].fun_info.fi_calls.size(), 1u);
}

// The last function calls the first, so no group can close before all 100000 functions have been
// entered. A search that used a level of the program's stack for each call would be that deep
// here.
TEST(PartitionFunctions, LongChainNeedsNoDeepStack) {
  std::vector<std::vector<FunctionCall>> calls;
  const int32_t n = 100000;
  for (int32_t i = 0; i < n; ++i) calls.push_back(i + 1 < n ? to({i + 1}) : to({0}));
  FunctionsWithCalls f(calls);
  std::vector<Group> groups = partition_functions(f.fun_defs, {{0, n}});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].gr_members.size(), static_cast<size_t>(n));
  // Function 1 is the second one met from 0, so this checks the order of the members without
  // comparing them all.
  EXPECT_EQ(groups[0].gr_members[1], 1);
}

// A recorded call of a macro is not accepted by this grouping: the program ends with status 255
// after writing the calling function's name and the first two numbers of the call. The child
// process takes that end, so the test can go on and look at its output.
TEST(PartitionFunctions, MacroCallStops) {
  test::ChildResult r = test::runInChild([] {
    FunctionsWithCalls f({{MacroCall{7, 9, 0}}});
    // Gives the function a name other than the f0 it was made with, so the message is seen to take
    // the name from the definition.
    f.fun_defs[0].fun_symb = f.arena.ident("g");
    partition_functions(f.fun_defs, {{0, 1}});
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "visit_functions g 7 9");
}

// ---------------------------------------------------------------------------
// The calls of a body

constexpr int32_t kMain = test::BodyBuilder::kMainModule;

struct BodyCalls : test::BodyBuilder {
  // The number serves both as the index of the function called and as part of its name. The
  // function called need not be defined yet, or at all, for the call to be made and found.
  const Expression* call(int32_t f, std::vector<const Expression*> args = {}) {
    return app(function("f" + std::to_string(f), f), std::move(args));
  }
  // FindCallsInfo takes the upper bound of the stretch ahead of the lower one, so end is passed
  // before begin. The default bounds are equal and make the stretch empty, so a call of the main
  // module is then found as a plain function call.
  std::string found(const Expression* rhs, int32_t begin = 0, int32_t end = 0) {
    return calls_text(find_calls({}, TransformedBody{{}, rhs}, FindCallsInfo{kMain, end, begin, 0}));
  }
};

// In the texts f9.1 is FunCall{9, 1} and o7.4 is OvdFunCall{7, 4}. The call found last stands
// first, so each expected text reads backwards: "f7.0 f6.0 f5.0" says that the function applied,
// 5, was found first and then its arguments from left to right.
TEST(FindCalls, OrderOfTheWalk) {
  BodyCalls b;
  EXPECT_EQ(b.found(b.call(5, {b.call(6), b.call(7)})), "f7.0 f6.0 f5.0");
  FreeVar s1 = b.var("s1"), s2 = b.var("s2"), l3 = b.var("l3"), l4 = b.var("l4");
  // Read from the back, the walk meets the let's body (5), then the first list of bindings (1, 2),
  // then the second (3, 4).
  EXPECT_EQ(b.found(b.let({b.bind(s1, b.call(1)), b.bind(s2, b.call(2))},
                          {b.bind(l3, b.call(3)), b.bind(l4, b.call(4))}, b.call(5))),
            "f4.0 f3.0 f2.0 f1.0 f5.0");
  Global<DefinedSymbol> c = b.cons("C", 0);
  // Read from the back, the walk meets the expression the case looks at (1), then the default (4),
  // and after it the alternatives in their order (2, 3). The default comes before the alternatives
  // although it is written after them.
  EXPECT_EQ(b.found(b.algebraic_case(b.call(1), {b.alt(c, {}, b.call(2)), b.alt(c, {}, b.call(3))}, b.call(4))),
            "f3.0 f2.0 f4.0 f1.0");
  // A constructor contributes nothing, nor do the alternatives of NoPattern.
  EXPECT_EQ(b.found(b.app(b.constructor("C"), {b.call(1)})), "f1.0");
  EXPECT_EQ(b.found(b.expr(b.case_of(b.call(1), NoPattern{}, b.call(2)))), "f2.0 f1.0");
  // A function applied twice is found twice; the calls passed stay behind.
  EXPECT_EQ(calls_text(find_calls({FunCall{9, 1}}, TransformedBody{{}, b.call(2, {b.call(2)})},
                                  FindCallsInfo{kMain, 0, 0, 0})),
            "f2.0 f2.0 f9.1");
}

TEST(FindCalls, KindsOfCalls) {
  BodyCalls b;
  auto of = [&](int32_t index) { return b.call(index); };
  // The stretch runs from 1000 up to but not including 3000. Calls of 1000, 1500 and 2999 become
  // definition-module calls of the main module, which is number 3 here, while 999 and 3000 just
  // outside it remain plain calls.
  EXPECT_EQ(b.found(b.app(b.function("f", 0), {of(999), of(1000), of(2999), of(3000), of(1500)}), 1000, 3000),
            "o3.1500 f3000.0 o3.2999 o3.1000 f999.0 f0.0");
  // The third argument is the module of the function. A function of another module is a
  // definition-module call whatever the bounds of the stretch are.
  EXPECT_EQ(b.found(b.app(b.function("g", 4, 7))), "o7.4");
  EXPECT_EQ(b.found(b.app(b.local_macro_function("l", 12))), "f12.0");
  // The pointer to the function's information is left empty, since the number 40 in the symbol is
  // what the call is made from.
  const SK_GeneratedFunction generated(b.arena, SK_GeneratedFunctionFields{FunctionInfoPtr(), 40});
  EXPECT_EQ(b.found(b.app(b.symbol("n", generated))), "f40.0");
}

TEST(FindCalls, Stops) {
  struct StopCase {
    const char* text;
    // A function and not a finished expression, because each body is made by a builder that lives
    // inside the child process.
    std::function<const Expression*(test::BodyBuilder&)> rhs;
  };
  const StopCase cases[] = {
      {"SK_OverloadedFunction",
       [](test::BodyBuilder& b) {
         return b.app(b.symbol("o", SK_OverloadedFunction{Global<int32_t>{0, 1}}));
       }},
      {"SK_OviMacro", [](test::BodyBuilder& b) { return b.app(b.ovi_macro("m", 1)); }},
      {"Conditional",
       [](test::BodyBuilder& b) {
         return b.expr(Conditional{b.integer(1), b.integer(2), No});
       }},
      {"DynamicExpr",
       [](test::BodyBuilder& b) {
         return b.expr(DynamicExpr{DynamicExprFields{b.integer(1), No, ExprInfoPtr(), {}}});
       }},
      {"WildCard", [](test::BodyBuilder& b) { return b.expr(WildCard{}); }},
  };
  for (const StopCase& c : cases) {
    test::ChildResult r = test::runInChild([&] {
      test::BodyBuilder b;
      find_calls({}, TransformedBody{{}, c.rhs(b)}, FindCallsInfo{kMain, 0, 0, 0});
    });
    EXPECT_EQ(r.status, 255) << c.text;
    EXPECT_EQ(r.out, c.text);
  }
  // A body that is not a transformed one stops the search too. The message puts the fourth field
  // of the info first and then the second and third: FindCallsInfo{kMain, 1000, 3000, 1} gives
  // 1?1000?3000.
  test::ChildResult r = test::runInChild([] {
    find_calls({}, FunctionBody(GeneratedBody{}), FindCallsInfo{kMain, 1000, 3000, 1});
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "Undefined pattern in FunctionBody: 1?1000?3000\n");
}

// The tolerant search finds what the search finds, in the order of its
// walk, and where the search would stop the program it says so instead,
// whatever lies after the place it stopped at.
TEST(TryCallsInto, FindsTheCallsOrSaysWhereTheSearchWouldStop) {
  BodyCalls b;
  FreeVar s1 = b.var("s1"), l2 = b.var("l2");
  Global<DefinedSymbol> c = b.cons("C", 0);
  const Expression* found_in[] = {
      b.integer(1),
      b.call(5, {b.call(6), b.call(7)}),
      b.let({b.bind(s1, b.call(1))}, {b.bind(l2, b.call(2))}, b.call(3)),
      b.algebraic_case(b.call(1), {b.alt(c, {}, b.call(2)), b.alt(c, {}, b.call(3))}, b.call(4)),
      b.app(b.function("g", 4, 7), {b.app(b.local_macro_function("l", 12))}),
  };
  // Starts with a call that none of the bodies holds, and the same list is used for all of them. A
  // search that added to the list instead of replacing what is there would leave f99.0 in the
  // first result.
  std::vector<FunctionCall> found{FunCall{99, 0}};
  for (const Expression* rhs : found_in) {
    const TransformedBody body{{}, rhs};
    ASSERT_TRUE(try_calls_into(found, body, FindCallsInfo{kMain, 0, 0, 0}));
    std::vector<FunctionCall> in_walk_order = find_calls({}, body, FindCallsInfo{kMain, 0, 0, 0});
    // find_calls puts the latest call first and try_calls_into puts it last, so one of the two has
    // to be turned round: for 5 applied to 6 and 7 the first gives 7, 6, 5 and the second 5, 6, 7.
    std::reverse(in_walk_order.begin(), in_walk_order.end());
    EXPECT_EQ(calls_text(found), calls_text(in_walk_order));
  }
  // The place the search stops at lies in an argument ahead of another call, in a sole argument,
  // in a binding beside a call in the body, and at the top. The contents of the list after a false
  // answer are not compared, so nothing may be read from them.
  const Expression* stopped_in[] = {
      b.call(1, {b.app(b.ovi_macro("m", 1)), b.call(2)}),
      b.call(1, {b.expr(Conditional{b.integer(1), b.integer(2), No})}),
      b.let({b.bind(s1, b.expr(WildCard{}))}, {}, b.call(3)),
      b.app(b.symbol("o", SK_OverloadedFunction{Global<int32_t>{0, 1}})),
  };
  for (const Expression* rhs : stopped_in)
    EXPECT_FALSE(try_calls_into(found, TransformedBody{{}, rhs}, FindCallsInfo{kMain, 0, 0, 0}));
  // The same kind of body ends the program in find_calls; here it must come back as false, or the
  // whole test program would end.
  EXPECT_FALSE(try_calls_into(found, FunctionBody(GeneratedBody{}), FindCallsInfo{kMain, 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// The regrouping after fusion

struct Regrouping : BodyCalls {
  PredefinedIdents idents;
  PredefinedSymbols predef_symbols{};
  ErrorAdmin error = test::memory_error_admin();
  std::vector<FunDef> fun_defs;

  // Function i of the array, with a transformed body.
  void define(const Expression* rhs, std::vector<FreeVar> args = {}) {
    // The name is taken from the size before the push, so f2 is the function at index 2. A body
    // may call functions defined after it, but they must be defined before the regrouping follows
    // those calls.
    fun_defs.push_back(transformed_function("f" + std::to_string(fun_defs.size()), std::move(args), rhs));
  }
  // Takes the lower bound first but hands the upper one on first, the order the grouping expects.
  // The range covers all functions defined so far, and the context refers to the fixture's own
  // array, so what is written can be read from fun_defs afterwards.
  std::vector<Group> regroup(int32_t lower = 0, int32_t upper = 0) {
    return partition_functions_and_macros({{0, static_cast<int32_t>(fun_defs.size())}}, kMain, upper, lower,
                                          RegroupContext{.fun_defs = fun_defs,
                                                         .predef_symbols = predef_symbols,
                                                         .var_heap = vars,
                                                         .expression_heap = exprs,
                                                         .error = error,
                                                         .predefined_idents = idents,
                                                         .arena = arena});
  }
  bool non_recursive(size_t i) const { return (fun_defs[i].fun_info.fi_flags() & kNonRecursiveFunction) != 0; }
};

TEST(PartitionFunctionsAndMacros, GroupsByTheCallsInTheBodies) {
  Regrouping r;
  r.define(r.call(1));
  r.define(r.call(2));
  r.define(r.integer(7));
  EXPECT_EQ(members(r.regroup()), (std::vector<Members>{{2}, {1}, {0}}));
  EXPECT_EQ(calls_text(r.fun_defs[0].fun_info.fi_calls), "f1.0");
  EXPECT_EQ(calls_text(r.fun_defs[2].fun_info.fi_calls), "");
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(r.non_recursive(i)) << i;

  // Functions 0 and 1 are recursive through each other and 2 by calling itself. A group of one
  // member is therefore not enough for the non-recursive bit.
  Regrouping s;
  s.define(s.call(1));
  s.define(s.call(0));
  s.define(s.call(2));
  EXPECT_EQ(members(s.regroup()), (std::vector<Members>{{0, 1}, {2}}));
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(s.non_recursive(i)) << i;

  // The calls are found in the order 1, 2, 3 but stored with the last first, and the grouping
  // follows them as stored. So 3 is visited first, and the groups come out as {3}, {2}, {1}, {0}.
  Regrouping t;
  t.define(t.call(1, {t.call(2), t.call(3)}));
  for (int i = 0; i < 3; ++i) t.define(t.integer(i));
  EXPECT_EQ(members(t.regroup()), (std::vector<Members>{{3}, {2}, {1}, {0}}));
  EXPECT_EQ(calls_text(t.fun_defs[0].fun_info.fi_calls), "f3.0 f2.0 f1.0");

  // The recorded calls are replaced; a callee applied twice is listed twice.
  Regrouping u;
  u.define(u.call(1, {u.call(1)}));
  u.define(u.integer(0));
  // A left-over call back to function 0. If it were still followed, 0 and 1 would call each other
  // and fall into one group; the body of function 1 is an integer, so the new list of calls has to
  // be empty.
  u.fun_defs[1].fun_info.fi_calls = {FunCall{0, 0}};
  EXPECT_EQ(members(u.regroup()), (std::vector<Members>{{1}, {0}}));
  EXPECT_EQ(calls_text(u.fun_defs[0].fun_info.fi_calls), "f1.0 f1.0");
  EXPECT_EQ(calls_text(u.fun_defs[1].fun_info.fi_calls), "");
}

// With the stretch from 1 up to 2, the call of function 1 becomes o3.1, which is no edge. What
// remains is the call from 1 to 0, so there are two groups; with both edges there would be one,
// {0, 1}. In the second half the call goes to function 1 of module 5, which must not be taken for
// index 1 of the array.
TEST(PartitionFunctionsAndMacros, CallsOfTheStretchAndOfOtherModulesMakeNoEdge) {
  Regrouping r;
  r.define(r.call(1));
  r.define(r.call(0));
  EXPECT_EQ(members(r.regroup(1, 2)), (std::vector<Members>{{0}, {1}}));
  EXPECT_EQ(calls_text(r.fun_defs[0].fun_info.fi_calls), "o3.1");

  Regrouping s;
  s.define(s.app(s.function("g", 1, 5)));
  s.define(s.call(0));
  EXPECT_EQ(members(s.regroup()), (std::vector<Members>{{0}, {1}}));
  EXPECT_EQ(calls_text(s.fun_defs[0].fun_info.fi_calls), "o5.1");
}

// The number after the colon is the count: x is used twice in the body and y not at all. An
// argument without a use must be given 0 and not be left out.
TEST(PartitionFunctionsAndMacros, CountsTheVariablesOfEveryReachedBody) {
  Regrouping r;
  FreeVar x = r.var("x"), y = r.var("y");
  r.define(r.call(0, {r.use(x), r.use(x)}), {x, y});
  r.regroup();
  const auto& body = std::get<TransformedBody>(r.fun_defs[0].fun_body);
  EXPECT_EQ(test::BodyPrinter().counted(body.tb_args), "x#1:2 y#2:0");
}

TEST(DetermineVariablesOfAllFunctions, CountsTransformedBodiesAndKeepsTheGroups) {
  Regrouping r;
  FreeVar x = r.var("x");
  r.define(r.call(1, {r.use(x)}), {x});
  r.fun_defs.push_back(r.checked_function("c", {}, {r.integer(1)}));
  r.fun_defs.push_back(FunDef{});
  // Group 4 and a call of function 7, which is beyond the array, are marks that a regrouping would
  // overwrite or follow. Counting alone must leave both as they are, and must pass over the
  // checked body and the missing body of the other two functions.
  r.fun_defs[0].fun_info.fi_group_index = 4;
  r.fun_defs[0].fun_info.fi_calls = {FunCall{7, 0}};
  determine_variables_of_all_functions(RegroupContext{.fun_defs = r.fun_defs,
                                                      .predef_symbols = r.predef_symbols,
                                                      .var_heap = r.vars,
                                                      .expression_heap = r.exprs,
                                                      .error = r.error,
                                                      .predefined_idents = r.idents,
                                                      .arena = r.arena});
  EXPECT_EQ(std::get<TransformedBody>(r.fun_defs[0].fun_body).tb_args[0].fv_count, 1);
  EXPECT_EQ(r.fun_defs[0].fun_info.fi_group_index, 4);
  EXPECT_EQ(calls_text(r.fun_defs[0].fun_info.fi_calls), "f7.0");
  EXPECT_TRUE(std::holds_alternative<CheckedBody>(r.fun_defs[1].fun_body));
  EXPECT_TRUE(std::holds_alternative<NoBody>(r.fun_defs[2].fun_body));
}

// A function whose body is the one the regroupings counted last is not
// counted again; one whose body changed since, or for which no count
// vouched, is. The arguments' counts, left stale on purpose, show which.
TEST(DetermineVariablesOfAllFunctions, PassesOverTheBodiesCountedLastAsTheyAre) {
  Regrouping r;
  FreeVar x = r.var("x"), y = r.var("y"), z = r.var("z");
  r.define(r.call(0, {r.use(x)}), {x});
  r.define(r.call(1, {r.use(y)}), {y});
  r.define(r.call(2, {r.use(z)}), {z});
  const Expression* other = r.integer(5);
  // Each argument is used once in its body, so a count that is made writes 1. The value 7 can
  // remain only where the body was passed over.
  for (FunDef& def : r.fun_defs) std::get<TransformedBody>(def.fun_body).tb_args[0].fv_count = 7;
  // Entry i belongs to function i: the body itself for 0, some other expression for 1, and null,
  // meaning no count, for 2. The expected counts 7, 1, 1 follow from that.
  const std::vector<const Expression*> counted{std::get<TransformedBody>(r.fun_defs[0].fun_body).tb_rhs, other,
                                               nullptr};
  determine_variables_of_all_functions(RegroupContext{.fun_defs = r.fun_defs,
                                                      .predef_symbols = r.predef_symbols,
                                                      .var_heap = r.vars,
                                                      .expression_heap = r.exprs,
                                                      .error = r.error,
                                                      .predefined_idents = r.idents,
                                                      .arena = r.arena,
                                                      .counted_bodies = counted});
  const int32_t expected[] = {7, 1, 1};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(std::get<TransformedBody>(r.fun_defs[i].fun_body).tb_args[0].fv_count, expected[i]) << i;
}

// ---------------------------------------------------------------------------
// The grouping of fusion's new functions

struct NewFunctions : Regrouping {
  FunctionHeap fun_heap;
  // The heap cells of the generated functions in the order they were made. A function is looked up
  // by the number kept in its cell and not by its place in this list.
  std::vector<FunctionInfoPtr> generated;

  // A call of function i: of the array below 3, generated from 3 on.
  const Expression* call_of(int32_t i) {
    // The border of 3 is fixed and does not follow the size of the array, so tests that mix both
    // kinds define three functions in the array and number the generated ones from 3 on.
    if (i < 3) return call(i);
    const SK_GeneratedFunction generated(arena, SK_GeneratedFunctionFields{FunctionInfoPtr(), i});
    return app(symbol("g" + std::to_string(i), generated));
  }
  // A constructor adds no call of its own, so the calls of such a body are the listed ones, found
  // in the order given.
  const Expression* calling(std::initializer_list<int32_t> callees) {
    std::vector<const Expression*> args;
    for (int32_t c : callees) args.push_back(call_of(c));
    return app(constructor("T"), std::move(args));
  }
  // The number must be the one call_of is given for this function, because it is the link between
  // a call and its definition. The function has no arguments; a test that needs some puts in
  // another body.
  void generate(int32_t number, const Expression* rhs) {
    FI_Function f;
    f.gf_fun_def = transformed_function("g" + std::to_string(number), {}, rhs);
    f.gf_number = number;
    generated.push_back(fun_heap.newPtr(FunctionInfo(std::move(f))));
  }
  const FunDef& fun(int32_t i) {
    // Indexes the array without a check, so a function below 3 must have been defined before it is
    // asked for. Other numbers are searched for in the heap, and one that was not generated
    // throws.
    if (i < 3) return fun_defs[static_cast<size_t>(i)];
    for (FunctionInfoPtr p : generated) {
      const auto& f = std::get<FI_Function>(fun_heap.readPtr(p));
      if (f.gf_number == i) return f.gf_fun_def;
    }
    throw std::logic_error("no such function");
  }
  PartitionNewFunctionsResult group(const std::vector<int32_t>& indices, int32_t first_group = 1000,
                                    int32_t closed_mark = 100) {
    // The two zeros after the main module are the bounds of the stretch, upper first, so by
    // default no call of the main module is turned into a definition-module call.
    return partition_new_functions(fun_defs, generated, indices, fun_heap, predef_symbols, vars, exprs, error,
                                   first_group, closed_mark, kMain, 0, 0, idents, arena);
  }
  bool non_recursive(int32_t i) { return (fun(i).fun_info.fi_flags() & kNonRecursiveFunction) != 0; }
};

TEST(PartitionNewFunctions, GroupsListedFunctionsWhereverTheyLive) {
  // Functions 3 and 4 call each other, and the search enters the cycle at the first one listed. So
  // the order of the list shows in the members: {3, 4} for the first list and {4, 3} for the
  // second.
  for (const auto& [indices, expected] :
       std::vector<std::pair<std::vector<int32_t>, Members>>{{{3, 4}, {3, 4}}, {{4, 3}, {4, 3}}}) {
    NewFunctions n;
    for (int i = 0; i < 3; ++i) n.define(n.integer(i));
    n.generate(3, n.calling({1, 4}));
    n.generate(4, n.calling({3}));
    PartitionNewFunctionsResult r = n.group(indices);
    EXPECT_EQ(members(r.groups), std::vector<Members>{expected});
    EXPECT_EQ(r.next_group_number, 1001);
    for (int32_t i : {3, 4}) {
      EXPECT_EQ(n.fun(i).fun_info.fi_group_index, 1000);
      EXPECT_FALSE(n.non_recursive(i));
    }
    // The call of the unlisted function 1 made no edge and stays a call.
    EXPECT_EQ(calls_text(n.fun(3).fun_info.fi_calls), "f4.0 f1.0");
    EXPECT_EQ(n.fun(1).fun_info.fi_group_index, -1);
  }

  NewFunctions n;
  n.define(n.integer(0));
  n.define(n.call(0));
  n.define(n.integer(2));
  n.generate(3, n.calling({1, 4}));
  n.generate(4, n.calling({3}));
  // Function 1 is taken first but calls 0, so {0} closes as 1000 and {1} as 1001. Then 3 and 4
  // close together as 1002, which leaves 1003 as the next number. The entry 0 at the end of the
  // list is already grouped and makes no second group, and the unlisted function 2 keeps -1.
  PartitionNewFunctionsResult r = n.group({1, 3, 4, 0});
  EXPECT_EQ(members(r.groups), (std::vector<Members>{{0}, {1}, {3, 4}}));
  EXPECT_EQ(r.next_group_number, 1003);
  const int32_t expected_numbers[] = {1000, 1001, -1, 1002, 1002};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(n.fun(i).fun_info.fi_group_index, expected_numbers[i]) << i;
  EXPECT_TRUE(n.non_recursive(0));
  EXPECT_TRUE(n.non_recursive(1));
  EXPECT_FALSE(n.non_recursive(3));
  EXPECT_FALSE(n.non_recursive(4));
  EXPECT_TRUE(n.fun(2).fun_info.fi_calls.empty());
}

// Generated function 3 calls itself, so its group of one lacks the non-recursive bit. An empty
// list makes no groups and hands the first number back unchanged, 17, for the next regrouping to
// go on from.
TEST(PartitionNewFunctions, SelfCallAndNoFunctions) {
  NewFunctions n;
  for (int i = 0; i < 3; ++i) n.define(n.integer(i));
  n.generate(3, n.calling({3}));
  PartitionNewFunctionsResult r = n.group({3}, 0, 1);
  EXPECT_EQ(members(r.groups), std::vector<Members>{{3}});
  EXPECT_EQ(r.next_group_number, 1);
  EXPECT_EQ(n.fun(3).fun_info.fi_group_index, 0);
  EXPECT_FALSE(n.non_recursive(3));

  PartitionNewFunctionsResult none = n.group({}, 17);
  EXPECT_TRUE(none.groups.empty());
  EXPECT_EQ(none.next_group_number, 17);
}

// Each function the regrouping counts is handed out with the locals its
// count vouches the consumer analysis would find in the counted body, in
// the order of the functions, the list emptied first; -1 where the count
// cannot vouch for them.
TEST(PartitionNewFunctions, HandsOutTheLocalsEachCountVouchesFor) {
  NewFunctions n;
  FreeVar a = n.var("a"), b = n.var("b"), u = n.var("u");
  // Two variables are bound but u has no use, and the expected number of locals is 1, so an unused
  // binding is not among them. The use of a counts once although it stands there twice.
  n.define(n.let({}, {n.bind(a, n.integer(1)), n.bind(u, n.integer(2))},
                 n.app(n.constructor("T"), {n.use(a), n.use(a), n.call_of(3)})));
  // The selections of a dictionary's own, which the consumer analysis's
  // walk does not look into.
  FreeVar x = n.var("x"), d = n.var("d");
  std::vector<Selection> inner{ArraySelection{Global<DefinedSymbol>{}, ExprInfoPtr(), n.integer(0)}};
  std::vector<Selection> steps{DictionarySelection{n.bound(d), inner, ExprInfoPtr(), n.integer(1)}};
  n.define(n.expr(ExprSelection{SelectionKind::NormalSelector, n.use(x), steps}), {x, d});
  // Fills the third place of the array, so that the generated function can have number 3. It is
  // not listed in the first regrouping, so it has no entry in the list handed out.
  n.define(n.integer(2));
  n.generate(3, n.let({}, {n.bind(b, n.call_of(0))}, n.use(b)));
  // A left-over entry, which has to be gone afterwards.
  std::vector<std::pair<int32_t, int32_t>> used{{7, 7}};
  partition_new_functions(n.fun_defs, n.generated, {3, 1, 0}, n.fun_heap, n.predef_symbols, n.vars, n.exprs, n.error,
                          1000, 100, kMain, 0, 0, n.idents, n.arena, nullptr, nullptr, &used);
  // The functions were listed as 3, 1, 0, but the entries come in the order of their numbers.
  // Function 1 still has an entry, with -1, so a reader of the list has to look for that value
  // before using it as a number of locals.
  EXPECT_EQ(used, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, -1}, {3, 1}}));
  for (const auto& [f, locals] : used) {
    if (locals < 0) continue;
    EXPECT_EQ(locals, count_locals(std::get<TransformedBody>(n.fun(f).fun_body).tb_rhs, 0)) << f;
  }
  // Without a list, none is made.
  PartitionNewFunctionsResult r = n.group({2});
  EXPECT_EQ(members(r.groups), std::vector<Members>{{2}});
}

// The record vouches for a function's body only while it is the very body
// recorded, with the same argument cells and counts, and only when the
// count recorded vouched.
TEST(CountedBodies, VouchesOnlyForTheVeryBodyWithItsArguments) {
  test::ModuleBuilder b;
  const FreeVar x = b.var("x"), y = b.var("y");
  const Expression* body = b.use(x);
  const Expression* other = b.integer(1);
  // Two cells for the same variable that differ in the count alone. They show that a record
  // compares the counts of the arguments too, not just which variables they are.
  FreeVar x2 = x;
  x2.fv_count = 2;
  FreeVar x1 = x;
  x1.fv_count = 1;
  CountedBodies counted;
  // Room made for functions records nothing for them.
  counted.reserve(3);
  counted.record(1, std::vector<FreeVar>{x1}, body, 3);
  // Recording function 4 makes the record five entries long, 0 to 4, although room was made for 3.
  // The entries passed over vouch for nothing, so asking for function 0 gives -1.
  counted.record(4, std::vector<FreeVar>{}, other, 0);
  counted.record(2, std::vector<FreeVar>{x1, y}, other, 1);
  struct Case {
    const char* what;
    size_t function;
    std::vector<FreeVar> args;
    const Expression* rhs;
    // A number of locals, where 0 is a proper answer, or -1 when the record does not vouch for the
    // body asked about.
    int32_t expected;
  };
  const std::vector<Case> cases{
      {"as recorded", 1, {x1}, body, 3},
      {"no arguments", 4, {}, other, 0},
      {"arguments where none were recorded", 4, {x1}, other, -1},
      {"two arguments", 2, {x1, y}, other, 1},
      {"the first of two", 2, {x1}, other, -1},
      {"the two the other way round", 2, {y, x1}, other, -1},
      {"another body", 1, {x1}, other, -1},
      {"another count", 1, {x2}, body, -1},
      {"another variable", 1, {y}, body, -1},
      {"an argument more", 1, {x1, y}, body, -1},
      {"an argument fewer", 1, {}, body, -1},
      {"no body", 1, {x1}, nullptr, -1},
      {"a function not recorded", 0, {x1}, body, -1},
      {"a function beyond the record", 9, {x1}, body, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(counted.vouched_locals(c.function, c.args, c.rhs), c.expected) << c.what;
  // A count that vouched for nothing forgets what was recorded before it.
  counted.record(1, std::vector<FreeVar>{x1}, body, -1);
  EXPECT_EQ(counted.vouched_locals(1, std::vector<FreeVar>{x1}, body), -1);
  // Beyond the functions recorded, it records nothing.
  counted.record(20, std::vector<FreeVar>{}, body, -1);
  EXPECT_EQ(counted.size(), 5u);
}

// A record follows its body to a copy of it, and a record of any other body
// than the one copied is forgotten.
TEST(CountedBodies, FollowsABodyToItsCopyAndForgetsAnyOtherRecord) {
  test::ModuleBuilder b;
  const FreeVar x = b.var("x");
  // The body and its copy are separate nodes with the same content. The record has to tell them
  // apart by which node it is, or the checks below could not give 3 for the one and -1 for the
  // other.
  const Expression* body = b.use(x);
  const Expression* copy = b.use(x);
  const Expression* other = b.integer(1);
  const std::vector<FreeVar> args{x};
  CountedBodies counted;
  counted.record(0, args, body, 3);
  counted.record(1, args, other, 2);
  counted.record(2, args, body, 1);
  // Record 0 holds the body that was copied, so it moves to the copy and no longer answers for the
  // old body. Record 1 holds another body and is forgotten, so it vouches neither for that one nor
  // for the copy. Record 2 is asked to follow a null body, which is not what it holds, and is
  // forgotten too. Function 7 is beyond the record, which stays three entries long.
  counted.follow_copy(0, body, copy);
  counted.follow_copy(1, body, copy);
  counted.follow_copy(2, nullptr, nullptr);
  counted.follow_copy(7, body, copy);
  EXPECT_EQ(counted.vouched_locals(0, args, copy), 3);
  EXPECT_EQ(counted.vouched_locals(0, args, body), -1);
  EXPECT_EQ(counted.vouched_locals(1, args, other), -1);
  EXPECT_EQ(counted.vouched_locals(1, args, copy), -1);
  EXPECT_EQ(counted.vouched_locals(2, args, body), -1);
  EXPECT_EQ(counted.size(), 3u);
}

// A function of the array whose body the macro grouping counted, and that
// is still that body with those arguments, is not counted again: the locals
// recorded are handed out for it. Every other function is counted. The
// arguments' counts, left stale on purpose, show which were counted.
TEST(PartitionNewFunctions, PassesOverTheBodiesTheMacroGroupingCountedAsTheyAre) {
  NewFunctions n;
  FreeVar a = n.var("a"), b = n.var("b"), c = n.var("c"), g = n.var("g");
  n.define(n.app(n.constructor("T"), {n.use(a)}), {a});
  n.define(n.app(n.constructor("T"), {n.use(b)}), {b});
  n.define(n.app(n.constructor("T"), {n.use(c)}), {c});
  n.generate(3, n.app(n.constructor("T"), {n.use(g)}));
  // The function was generated without arguments, so its body is replaced by one that has g as
  // argument and the same right-hand side. Its count can then be checked as those of the array's
  // functions are.
  std::get<FI_Function>(n.fun_heap.editPtr(n.generated[0])).gf_fun_def.fun_body =
      TransformedBody{{g}, std::get<TransformedBody>(n.fun(3).fun_body).tb_rhs};
  for (FunDef& def : n.fun_defs) std::get<TransformedBody>(def.fun_body).tb_args[0].fv_count = 7;
  auto body_of = [&](int32_t f) -> const TransformedBody& { return std::get<TransformedBody>(n.fun(f).fun_body); };
  CountedBodies counted;
  // Function 0 as it is; function 1 with a body since replaced; function 2
  // with another count of its argument.
  counted.record(0, body_of(0).tb_args, body_of(0).tb_rhs, 5);
  counted.record(1, body_of(1).tb_args, n.integer(3), 5);
  FreeVar stale = body_of(2).tb_args[0];
  stale.fv_count = 6;
  counted.record(2, std::vector<FreeVar>{stale}, body_of(2).tb_rhs, 5);
  // A generated function's number is no index of the record.
  counted.record(3, body_of(3).tb_args, body_of(3).tb_rhs, 5);
  std::vector<std::pair<int32_t, int32_t>> used;
  partition_new_functions(n.fun_defs, n.generated, {0, 1, 2, 3}, n.fun_heap, n.predef_symbols, n.vars, n.exprs,
                          n.error, 1000, 100, kMain, 0, 0, n.idents, n.arena, nullptr, nullptr, &used, nullptr,
                          &counted);
  // The 5 for function 0 is not its real number of locals, which is 0 as for the others, so it can
  // have come from the record alone. The other three were counted and show 0.
  EXPECT_EQ(used, (std::vector<std::pair<int32_t, int32_t>>{{0, 5}, {1, 0}, {2, 0}, {3, 0}}));
  const int32_t expected[] = {7, 1, 1, 1};
  for (int32_t f = 0; f < 4; ++f) EXPECT_EQ(body_of(f).tb_args[0].fv_count, expected[f]) << f;
}

// A regrouping of one function of the array, the commonest of all, makes
// the writes the search makes for it when it is listed twice (the second
// entry is then passed over): the same group and next number, the same
// calls stored (a call of the stretch as a definition-module call), the
// recursive bit set or cleared as the calls say, the same locals handed
// out, the count passed over where the record vouches for the body.
TEST(PartitionNewFunctions, OneFunctionOfTheArrayIsGroupedAsTheSearchGroupsIt) {
  struct Case {
    const char* what;
    // Below the use of the function's argument x.
    std::function<const Expression*(NewFunctions&)> rhs;
    // In each case the opposite of the bit expected afterwards, so a regrouping that left the flag
    // alone would fail, whether the bit has to be set or cleared.
    bool non_recursive_before;
    bool vouched;
    std::string calls;
    bool non_recursive;
    int32_t locals;
  };
  const std::vector<Case> cases{
      {"calls nothing", [](NewFunctions& n) { return n.integer(1); }, false, false, "", true, 0},
      {"calls itself", [](NewFunctions& n) { return n.call(1); }, true, false, "f1.0", false, 0},
      {"calls unlisted functions", [](NewFunctions& n) { return n.calling({0, 3}); }, false, false,
       "f3.0 f0.0", true, 0},
      {"calls itself among others", [](NewFunctions& n) { return n.calling({0, 1, 0}); }, true, false,
       "f0.0 f1.0 f0.0", false, 0},
      {"calls the stretch", [](NewFunctions& n) { return n.calling({2, 1}); }, true, false, "f1.0 o3.2",
       false, 0},
      {"a local used", [](NewFunctions& n) {
         FreeVar a = n.var("a");
         return n.let({}, {n.bind(a, n.call(0))}, n.app(n.constructor("T"), {n.use(a), n.use(a)}));
       },
       false, false, "f0.0", true, 1},
      {"counted before", [](NewFunctions& n) { return n.integer(1); }, false, true, "", true, 5},
  };
  for (const Case& c : cases) {
    // Everything a regrouping writes or returns for the function, gathered so that the two runs
    // can be compared field by field.
    struct Outcome {
      std::vector<Members> groups;
      int32_t next = 0;
      int32_t group = 0;
      std::string calls;
      bool non_recursive = false;
      std::vector<std::pair<int32_t, int32_t>> used;
      int32_t argument_count = 0;
    };
    // Each run builds its functions anew, because a regrouping changes them and the second run
    // would otherwise start from what the first one left.
    auto regroup = [&](const std::vector<int32_t>& indices) {
      NewFunctions n;
      FreeVar x = n.var("x");
      n.define(n.integer(0));
      n.define(n.app(n.constructor("T"), {n.use(x), c.rhs(n)}), {x});
      n.define(n.integer(2));
      auto& info = n.fun_defs[1].fun_info;
      // The old call, the group number 7 and the argument's count 9 are all wrong for this body.
      // Whatever still has its old value afterwards was not written.
      info.fi_calls = {FunCall{2, 0}};
      info.fi_group_index = 7;
      if (c.non_recursive_before) info.fi_flags() |= kNonRecursiveFunction;
      TransformedBody& body = std::get<TransformedBody>(n.fun_defs[1].fun_body);
      body.tb_args[0].fv_count = 9;
      CountedBodies counted;
      // Must come after the count is set to 9, since the record vouches only for arguments with
      // the same counts. The 5 recorded differs from the real number, 0, and so shows where the
      // locals came from.
      if (c.vouched) counted.record(1, body.tb_args, body.tb_rhs, 5);
      Outcome out;
      out.used = {{4, 4}};
      WalkRoom room;
      SearchRoom search_room;
      PartitionNewFunctionsResult r =
          partition_new_functions(n.fun_defs, n.generated, indices, n.fun_heap, n.predef_symbols, n.vars, n.exprs,
                                  n.error, 1000, 100, kMain, 3, 2, n.idents, n.arena, &room, nullptr, &out.used,
                                  &search_room, &counted);
      out.groups = members(r.groups);
      out.next = r.next_group_number;
      out.group = info.fi_group_index;
      out.calls = calls_text(info.fi_calls);
      out.non_recursive = n.non_recursive(1);
      out.argument_count = std::get<TransformedBody>(n.fun_defs[1].fun_body).tb_args[0].fv_count;
      // Checked for both lists: whichever way the regrouping is done, the room must be left with
      // no pending function or visit.
      EXPECT_TRUE(search_room.sr_stack.empty()) << c.what;
      EXPECT_TRUE(search_room.sr_visits.empty()) << c.what;
      return out;
    };
    const Outcome alone = regroup({1});
    EXPECT_EQ(alone.groups, std::vector<Members>{{1}}) << c.what;
    EXPECT_EQ(alone.next, 1001) << c.what;
    EXPECT_EQ(alone.group, 1000) << c.what;
    EXPECT_EQ(alone.calls, c.calls) << c.what;
    EXPECT_EQ(alone.non_recursive, c.non_recursive) << c.what;
    EXPECT_EQ(alone.used, (std::vector<std::pair<int32_t, int32_t>>{{1, c.locals}})) << c.what;
    // Counted, the argument's count is put right; passed over, it stays.
    EXPECT_EQ(alone.argument_count, c.vouched ? 9 : 1) << c.what;
    const Outcome twice = regroup({1, 1});
    EXPECT_EQ(twice.groups, alone.groups) << c.what;
    EXPECT_EQ(twice.next, alone.next) << c.what;
    EXPECT_EQ(twice.group, alone.group) << c.what;
    EXPECT_EQ(twice.calls, alone.calls) << c.what;
    EXPECT_EQ(twice.non_recursive, alone.non_recursive) << c.what;
    EXPECT_EQ(twice.used, alone.used) << c.what;
    EXPECT_EQ(twice.argument_count, alone.argument_count) << c.what;
  }
}

// One search room serves regrouping after regrouping: what a search finds
// there from before (here a stale stack, visit and list of calls) is
// dropped, and each search leaves its stacks empty.
TEST(PartitionNewFunctions, OneSearchRoomServesOneRegroupingAfterAnother) {
  NewFunctions n;
  n.define(n.integer(0));
  n.define(n.call(0));
  n.define(n.integer(2));
  n.generate(3, n.calling({1, 4}));
  n.generate(4, n.calling({3}));
  SearchRoom room;
  // The left-over entries name functions 2 and 0, which exist, so a search that went on from them
  // would run and give wrong groups instead of failing at once.
  room.sr_stack = {2, 0};
  room.sr_visits = {SearchVisit{2, 0, 0, {}, 0}};
  room.sr_found = {FunCall{2, 0}};
  auto regroup = [&](const std::vector<int32_t>& indices, int32_t first_group) {
    return partition_new_functions(n.fun_defs, n.generated, indices, n.fun_heap, n.predef_symbols, n.vars, n.exprs,
                                   n.error, first_group, 100, kMain, 0, 0, n.idents, n.arena, nullptr, nullptr,
                                   nullptr, &room);
  };
  PartitionNewFunctionsResult first = regroup({1, 3, 4, 0}, 1000);
  EXPECT_EQ(members(first.groups), (std::vector<Members>{{0}, {1}, {3, 4}}));
  EXPECT_EQ(first.next_group_number, 1003);
  EXPECT_TRUE(room.sr_stack.empty());
  EXPECT_TRUE(room.sr_visits.empty());
  // Functions 3 and 4 still carry 1002 from the first regrouping. An old number must not make them
  // count as grouped already: being listed, they are searched again and both get 2000.
  PartitionNewFunctionsResult second = regroup({4, 3}, 2000);
  EXPECT_EQ(members(second.groups), (std::vector<Members>{{4, 3}}));
  EXPECT_EQ(second.next_group_number, 2001);
  // A regrouping of one function of the array hands out its group in the
  // list the room holds, emptied of what an earlier one left there.
  room.sr_groups = std::move(first.groups);
  PartitionNewFunctionsResult third = regroup({2}, 3000);
  EXPECT_EQ(members(third.groups), std::vector<Members>{{2}});
  room.sr_groups = std::move(third.groups);
  PartitionNewFunctionsResult fourth = regroup({0}, 4000);
  EXPECT_EQ(members(fourth.groups), std::vector<Members>{{0}});
  EXPECT_EQ(fourth.next_group_number, 4001);
  // Each function has the number of the last regrouping that listed it: 0 was in the fourth, 2 in
  // the third, 3 and 4 in the second, and 1 in the first alone, which numbered it 1001.
  const int32_t expected_numbers[] = {4000, 1001, 3000, 2000, 2000};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(n.fun(i).fun_info.fi_group_index, expected_numbers[i]) << i;
  // The calls each visit followed are the ones stored with its function.
  EXPECT_EQ(calls_text(n.fun(3).fun_info.fi_calls), "f4.0 f1.0");
  EXPECT_EQ(calls_text(n.fun(4).fun_info.fi_calls), "f3.0");
  EXPECT_EQ(calls_text(n.fun(1).fun_info.fi_calls), "f0.0");
  EXPECT_TRUE(n.fun(2).fun_info.fi_calls.empty());
  EXPECT_TRUE(room.sr_stack.empty());
  EXPECT_TRUE(room.sr_visits.empty());
}

// A regrouping of one function of the array whose calls the search room
// holds for its very body takes them as its calls, without a walk; any
// regrouping forgets them, and calls held for another function or another
// body are not taken.
TEST(PartitionNewFunctions, TakesTheCallsHeldForTheVeryBody) {
  struct Case {
    const char* what;
    int32_t held_of;
    bool same_body;
    std::string calls;
  };
  // The calls held (f2 twice) are not those of the body (f0).
  const Case cases[] = {
      {"held for the body", 1, true, "f2.0 f2.0"},
      {"held for another function", 0, true, "f0.0"},
      {"held for another body", 1, false, "f0.0"},
  };
  for (const Case& c : cases) {
    NewFunctions n;
    n.define(n.integer(0));
    n.define(n.call(0));
    n.define(n.integer(2));
    SearchRoom room;
    room.sr_found = {FunCall{2, 0}, FunCall{2, 0}};
    // The function and the body must both agree before the held calls are used. The second case
    // has the right body under another function's number, the third the right number with another
    // body, and in both the calls have to be searched for again.
    room.sr_found_of = c.held_of;
    room.sr_found_in = c.same_body ? std::get<TransformedBody>(n.fun_defs[1].fun_body).tb_rhs : n.integer(3);
    PartitionNewFunctionsResult r =
        partition_new_functions(n.fun_defs, n.generated, {1}, n.fun_heap, n.predef_symbols, n.vars, n.exprs, n.error,
                                1000, 100, kMain, 0, 0, n.idents, n.arena, nullptr, nullptr, nullptr, &room);
    EXPECT_EQ(members(r.groups), std::vector<Members>{{1}}) << c.what;
    EXPECT_EQ(calls_text(n.fun(1).fun_info.fi_calls), c.calls) << c.what;
    // Cleared whether or not the held calls were taken, so they cannot serve a later regrouping,
    // by which time the body may have changed.
    EXPECT_EQ(room.sr_found_of, -1) << c.what;
    EXPECT_EQ(room.sr_found_in, nullptr) << c.what;
    // The room holds the calls stored, the other way round, and says whose.
    EXPECT_EQ(room.sr_stored_of, 1) << c.what;
    EXPECT_EQ(calls_text(std::vector<FunctionCall>(room.sr_found.rbegin(), room.sr_found.rend())), c.calls) << c.what;
  }
}

// The room says whose stored calls it holds only after a regrouping of one
// function of the array, and a regrouping of several forgets it.
TEST(PartitionNewFunctions, TheRoomSaysWhoseStoredCallsItHolds) {
  NewFunctions n;
  n.define(n.calling({1, 2}));
  n.define(n.call(0));
  n.define(n.integer(2));
  SearchRoom room;
  auto regroup = [&](const std::vector<int32_t>& indices) {
    return partition_new_functions(n.fun_defs, n.generated, indices, n.fun_heap, n.predef_symbols, n.vars, n.exprs,
                                   n.error, 0, 100, kMain, 0, 0, n.idents, n.arena, nullptr, nullptr, nullptr, &room);
  };
  regroup({0});
  EXPECT_EQ(room.sr_stored_of, 0);
  // The room keeps the calls in the order of the walk, f1 and then f2, while the definition stores
  // the last one first. The list is therefore read from its end for the comparison.
  EXPECT_EQ(calls_text(std::vector<FunctionCall>(room.sr_found.rbegin(), room.sr_found.rend())),
            calls_text(n.fun(0).fun_info.fi_calls));
  EXPECT_FALSE(n.fun(0).fun_info.fi_calls.empty());
  regroup({0, 1});
  EXPECT_EQ(room.sr_stored_of, -1);
  // Function 2 calls nothing, so the list in the room is empty. The room must still name 2 as its
  // owner, which tells an empty list of calls from no list held.
  regroup({2});
  EXPECT_EQ(room.sr_stored_of, 2);
  EXPECT_TRUE(room.sr_found.empty());
}

// The array has one function and nothing was generated, so number 5 is found in neither place. The
// program ends with status 255 and a fixed message that does not name the function.
TEST(PartitionNewFunctions, UnknownGeneratedFunctionStops) {
  test::ChildResult r = test::runInChild([] {
    NewFunctions n;
    n.define(n.integer(0));
    n.group({5});
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "drat");
}

// ---------------------------------------------------------------------------
// Group completion steps

std::vector<std::string> closed_text(const ClosedGroups& groups) {
  std::vector<std::string> out;
  for (const auto& g : groups) {
    std::string text;
    for (const FunctionOrMacroIndex& m : g) {
      if (!text.empty()) text += " ";
      if (const auto* f = std::get_if<FunctionOrOviMacroIndex>(&m)) text += std::to_string(f->index);
      if (const auto* o = std::get_if<OvdMacroIndex>(&m))
        text += std::to_string(o->module) + "." + std::to_string(o->index);
    }
    out.push_back(text);
  }
  return out;
}

// Function 0 calls 1, so 1 gets number 4 and its group comes first, then 0 gets 5. Function 2
// already has group 9 and is passed over. The counter is moved past the two groups made, from 4 to
// 6, ready for the next.
TEST(AddCalledMacros, CalleesGetTheirGroupsFirst) {
  test::BodyBuilder b;
  std::vector<FunDef> fun_defs{b.transformed_function("f", {}, b.integer(0), {FunCall{1, 0}}),
                               b.transformed_function("g", {}, b.integer(0)),
                               b.transformed_function("h", {}, b.integer(0))};
  fun_defs[2].fun_info.fi_group_index = 9;
  ClosedGroups groups;
  int32_t next = 4;
  add_called_macros(std::vector<FunctionCall>{FunCall{0, 0}, FunCall{2, 0}}, fun_defs, groups, next);
  EXPECT_EQ(closed_text(groups), (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(fun_defs[1].fun_info.fi_group_index, 4);
  EXPECT_EQ(fun_defs[0].fun_info.fi_group_index, 5);
  EXPECT_EQ(fun_defs[2].fun_info.fi_group_index, 9);
  EXPECT_EQ(next, 6);
}

TEST(AddMacroRangesToGroups, PlacesTheAppendedFunctions) {
  test::BodyBuilder b;
  // Enough copies for all the indices used below to exist. Their names are alike because the
  // functions are told apart by index here.
  std::vector<FunDef> fun_defs(25, b.transformed_function("f", {}, b.integer(0)));
  auto group_numbers = [&](std::initializer_list<std::pair<int32_t, int32_t>> numbers) {
    for (auto [f, g] : numbers) fun_defs[static_cast<size_t>(f)].fun_info.fi_group_index = g;
  };
  // Appended at 10 (10, 11, 12) and at 13 (13); group 2 is the one closing.
  group_numbers({{10, 5}, {11, 3}, {12, 5}, {13, 2}, {20, 2}, {21, 2}});
  std::vector<FunctionOrMacroIndex> members{FunctionOrOviMacroIndex{0}};
  ClosedGroups groups;
  // Each start ends the stretch before it and 14 ends the last, so 10 to 12 and 13 are looked at,
  // and 20 and 21 are not. Group 3 is {11} and group 5 is {10, 12}, put out by rising number, and
  // 13 joins the closing group ahead of its member 0. The result is the closing group's number
  // plus the groups made: 2 + 2 = 4.
  EXPECT_EQ(add_macro_ranges_to_groups({10, 13}, 14, 2, members, groups, fun_defs), 4);
  EXPECT_EQ(closed_text(groups), (std::vector<std::string>{"11", "10 12"}));
  EXPECT_EQ(closed_text({members}), std::vector<std::string>{"13 0"});

  // Appended functions all of the closing group make no new group.
  ClosedGroups none;
  std::vector<FunctionOrMacroIndex> only{FunctionOrOviMacroIndex{0}};
  // Functions 20 and 21 both belong to group 2, the one closing, so no group is added and the
  // number comes back as 2. It is the same when nothing was appended at all.
  EXPECT_EQ(add_macro_ranges_to_groups({20}, 22, 2, only, none, fun_defs), 2);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(add_macro_ranges_to_groups({}, 22, 2, only, none, fun_defs), 2);
}

// The functions have not been given a group, and an appended function must have one before it can
// be placed. The message ends with the index of the function concerned, 1.
TEST(AddMacroRangesToGroups, AFunctionOfNoGroupStops) {
  test::ChildResult r = test::runInChild([] {
    test::BodyBuilder b;
    std::vector<FunDef> fun_defs(3, b.transformed_function("f", {}, b.integer(0)));
    std::vector<FunctionOrMacroIndex> members;
    ClosedGroups groups;
    add_macro_ranges_to_groups({1}, 3, 0, members, groups, fun_defs);
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "add_macros_to_current_group: 1");
}

// ---------------------------------------------------------------------------
// Grouping during module checking

struct MacroGroupingTest : test::ModuleBuilder {
  // A function (or macro) with a checked body and the calls given.
  int32_t checked(std::vector<FunctionCall> calls, const Expression* rhs = nullptr, bool macro = false) {
    // Made before the push, so the number in the name is the index the function will have; the
    // letter tells a macro from a function in the messages.
    const std::string name = (macro ? "m" : "f") + std::to_string(fun_defs.size());
    // The calls are recorded as given and not taken from the body. A test whose body applies a
    // macro has to name that call as well, while one that is about grouping alone can leave the
    // body an integer.
    FunDef def = checked_function(name, {}, {rhs != nullptr ? rhs : integer(0)}, std::move(calls));
    // The index serves as the line number, so a message such as [m.ovi,1,m1] tells which function
    // it is about.
    def.fun_pos = Position(arena, FunPos{arena.name("m.ovi"), static_cast<int32_t>(fun_defs.size()), def.fun_symb.id_name});
    if (macro) def.fun_kind = FK_Macro{};
    fun_defs.push_back(std::move(def));
    return static_cast<int32_t>(fun_defs.size()) - 1;
  }
  int32_t transformed(std::vector<FunctionCall> calls, int32_t group = -1) {
    fun_defs.push_back(transformed_function("t" + std::to_string(fun_defs.size()), {}, integer(0), std::move(calls)));
    fun_defs.back().fun_info.fi_group_index = group;
    return static_cast<int32_t>(fun_defs.size()) - 1;
  }
  // Changes fun_defs in place and may append to it, so references into the array must be fetched
  // again afterwards.
  std::vector<Members> run(std::vector<IndexRange> ranges) {
    return members(
        partition_macros(ranges, kMain, kPredefs, fun_defs, macro_defs, vars, exprs, symbols, error, idents, arena));
  }
  std::vector<Members> run_all() { return run({{0, static_cast<int32_t>(fun_defs.size())}}); }
  int32_t group_of(size_t f) const { return fun_defs[f].fun_info.fi_group_index; }
  std::string body_kind(size_t f) const { return std::string(constructorName(fun_defs[f].fun_body)); }
};

TEST(PartitionMacros, GroupsAndTransformsTheFunctions) {
  MacroGroupingTest e;
  // Neither no range nor an empty one reaches the function, so its body must still be the checked
  // one: transforming is part of the grouping and happens to grouped functions alone.
  e.checked({});
  EXPECT_TRUE(e.run({}).empty());
  EXPECT_TRUE(e.run({{0, 0}}).empty());
  EXPECT_EQ(e.body_kind(0), "CheckedBody");

  MacroGroupingTest c;
  c.checked({FunCall{1, 0}});
  c.checked({FunCall{2, 0}});
  c.checked({});
  EXPECT_EQ(c.run_all(), (std::vector<Members>{{2}, {1}, {0}}));
  for (size_t f = 0; f < 3; ++f) {
    EXPECT_EQ(c.group_of(f), 2 - static_cast<int32_t>(f)) << f;
    EXPECT_EQ(c.body_kind(f), "TransformedBody") << f;
  }

  MacroGroupingTest d;
  d.checked({FunCall{1, 0}});
  d.checked({FunCall{2, 0}});
  d.checked({FunCall{0, 0}});
  d.checked({FunCall{0, 0}});
  d.checked({});
  EXPECT_EQ(d.run_all(), (std::vector<Members>{{0, 1, 2}, {3}, {4}}));

  MacroGroupingTest r;
  for (FunctionCall call : std::vector<FunctionCall>{FunCall{1, 0}, FunCall{0, 0}, FunCall{0, 0}, FunCall{3, 0}})
    r.checked({call});
  // The first range starts at 2, which calls 0, so the cycle of 0 and 1 closes before 2 although
  // its own range comes later. When the second range is reached, both are done and nothing is
  // added.
  EXPECT_EQ(r.run({{2, 4}, {0, 2}}), (std::vector<Members>{{0, 1}, {2}, {3}}));
}

// Each function's counted body is recorded with its arguments and the
// locals its count vouched for, which are those the consumer analysis
// finds; a count that could not vouch records nothing.
TEST(PartitionMacros, RecordsTheBodyEachCountLeft) {
  MacroGroupingTest m;
  FreeVar u = m.var("u"), v = m.var("v"), w = m.var("w");
  m.checked({}, m.let({}, {m.bind(u, m.integer(1)), m.bind(v, m.integer(2))}, m.app(m.constructor("T"), {m.use(u), m.use(u)})));
  m.checked({}, m.integer(0));
  // A cyclic let, for which no count vouches.
  m.checked({}, m.let({}, {m.bind(w, m.use(w))}, m.use(w)));
  // A function of two arguments, one of them used twice.
  FreeVar a = m.var("a"), b = m.var("b");
  m.checked({});
  FunDef& pair = m.fun_defs.back();
  // The helper makes functions without arguments. The body of a separately made function that has
  // two is put in here, and the arity has to be set along with it to match.
  pair.fun_body = m.checked_function("f3", {a, b}, {m.app(m.constructor("T"), {m.use(a), m.use(a)})}).fun_body;
  pair.fun_arity = 2;
  CountedBodies counted;
  partition_macros({{0, 4}}, kMain, kPredefs, m.fun_defs, m.macro_defs, m.vars, m.exprs, m.symbols, m.error, m.idents,
                   m.arena, nullptr, &counted);
  const TransformedBody& two = std::get<TransformedBody>(m.fun_defs[3].fun_body);
  ASSERT_EQ(two.tb_args.size(), 2u);
  EXPECT_EQ(two.tb_args[0].fv_count, 2);
  EXPECT_EQ(counted.vouched_locals(3, two.tb_args, two.tb_rhs), 0);
  for (size_t f = 0; f < 2; ++f) {
    const TransformedBody& body = std::get<TransformedBody>(m.fun_defs[f].fun_body);
    EXPECT_EQ(counted.vouched_locals(f, body.tb_args, body.tb_rhs), count_locals(body.tb_rhs, 0)) << f;
  }
  // Ties the comparison above to a known number: u is used and v is not, so there is one local.
  // Without this line the two sides could agree on a wrong value.
  EXPECT_EQ(count_locals(std::get<TransformedBody>(m.fun_defs[0].fun_body).tb_rhs, 0), 1);
  const TransformedBody& cyclic = std::get<TransformedBody>(m.fun_defs[2].fun_body);
  EXPECT_EQ(counted.vouched_locals(2, cyclic.tb_args, cyclic.tb_rhs), -1);
}

TEST(PartitionMacros, MacrosTakePartAndLeaveTheGroups) {
  MacroGroupingTest m;
  m.checked({FunCall{1, 0}});
  m.checked({}, nullptr, true);
  m.checked({});
  EXPECT_EQ(m.run_all(), (std::vector<Members>{{0}, {2}}));
  // A macro that belongs to group g is marked with -2 - g: here g is 0, which gives -2, and -1
  // still means no group. The macro's group takes the number 0 although it is not in the result,
  // so function 0 gets 1 and function 2 gets 2.
  EXPECT_EQ(m.group_of(1), -2);
  EXPECT_EQ(m.group_of(0), 1);
  EXPECT_EQ(m.group_of(2), 2);

  // A macro in a cycle with a function it is applied by: transformed first
  // and unfolded into the function.
  MacroGroupingTest c;
  c.checked({FunCall{1, 0}}, nullptr);
  c.checked({FunCall{0, 0}}, c.app(c.constructor("C")), true);
  // Function 0 applies the macro at index 1, and the macro's recorded call leads back to 0, which
  // makes the cycle. Once the macro is unfolded the body is just C, with no trace of the
  // application.
  c.fun_defs[0].fun_body =
      CheckedBody{{}, CheckedAlternativeList(c.arena, {CheckedAlternative{c.app(c.ovi_macro("m1", 1)), NoPos{}}})};
  EXPECT_EQ(c.run_all(), (std::vector<Members>{{0}}));
  EXPECT_EQ(c.group_of(1), -2);
  EXPECT_EQ(c.group_of(0), 0);
  EXPECT_EQ(test::BodyPrinter().body(c.fun_defs[0].fun_body), " = C");
}

TEST(PartitionMacros, MacrosOfAGroupAreTransformedBeforeItsFunctions) {
  MacroGroupingTest m;
  // 0 (a function) -> 1 (a macro) -> 2 (a function) -> 3 (a macro) -> 0;
  // each body holds a cyclic let, so the messages tell the order.
  auto cyclic = [&] {
    // Makes new variables each time it is called, so the four bodies share none. Here x stands for
    // y and y for x, so the let has no value to reach and is reported once for each body
    // transformed.
    FreeVar x = m.var("x"), y = m.var("y");
    return m.let({}, {m.bind(x, m.use(y)), m.bind(y, m.use(x))}, m.use(x));
  };
  m.checked({FunCall{1, 0}}, cyclic());
  m.checked({FunCall{2, 0}}, cyclic(), true);
  m.checked({FunCall{3, 0}}, cyclic());
  m.checked({FunCall{0, 0}}, cyclic(), true);
  EXPECT_EQ(m.run_all(), (std::vector<Members>{{0, 2}}));
  EXPECT_EQ(test::written(m.error),
            "Error [m.ovi,1,m1]:  cyclic let definition\n"
            "Error [m.ovi,3,m3]:  cyclic let definition\n"
            "Error [m.ovi,0,f0]:  cyclic let definition\n"
            "Error [m.ovi,2,f2]:  cyclic let definition\n");
}

TEST(PartitionMacros, TransformedAndGeneratedFunctions) {
  MacroGroupingTest t;
  t.checked({FunCall{1, 0}});
  t.transformed({FunCall{2, 0}});
  t.transformed({});
  t.transformed({}, 7);
  // Function 3 already has group 7. The call must neither put it into a new group nor change its
  // number, while 1 and 2, transformed but without a group, are still numbered.
  t.fun_defs[0].fun_info.fi_calls.push_back(FunCall{3, 0});
  EXPECT_EQ(t.run({{0, 1}}), (std::vector<Members>{{2}, {1}, {0}}));
  EXPECT_EQ(t.group_of(0), 2);
  EXPECT_EQ(t.group_of(1), 1);
  EXPECT_EQ(t.group_of(2), 0);
  EXPECT_EQ(t.group_of(3), 7);

  MacroGroupingTest g;
  g.fun_defs.push_back(g.checked_function("gen", {}, {g.integer(0)}, {FunCall{1, 0}}));
  // A function with a generated body gets no group, although it lies in the range and has a call
  // recorded. Function 1 is grouped because the range covers it too.
  g.fun_defs[0].fun_body = GeneratedBody{};
  g.checked({});
  EXPECT_EQ(g.run_all(), (std::vector<Members>{{1}}));
  EXPECT_EQ(g.group_of(0), -1);
}

TEST(PartitionMacros, FunctionsMadeByTheTransformation) {
  // The body applies M to no arguments. With arity 0 that is a complete application, which leaves
  // no extra function; with arity 1 an argument is lacking, and a new function is appended at
  // index 2, with a group of its own in the result.
  for (const int32_t arity : {0, 1}) {
    // The macro belongs to the earlier group 5.
    MacroGroupingTest m;
    m.checked({FunCall{1, 0}}, m.app(m.ovi_macro("M", 1)));
    FreeVar a = m.var("a");
    a.fv_count = 0;
    FunDef macro =
        m.transformed_function("M", arity == 1 ? std::vector<FreeVar>{a} : std::vector<FreeVar>{}, m.integer(3));
    macro.fun_kind = FK_Macro{};
    // The mark of a macro in group 5: -2 - 5 = -7. The function made from it must get 5, the
    // macro's group, and not the next free number.
    macro.fun_info.fi_group_index = -7;
    m.fun_defs.push_back(macro);
    EXPECT_EQ(m.run({{0, 1}}), arity == 1 ? (std::vector<Members>{{2}, {0}}) : (std::vector<Members>{{0}})) << arity;
    EXPECT_EQ(m.group_of(0), 0) << arity;
    if (arity == 1) {
      EXPECT_EQ(m.group_of(2), 5);
    }
  }
  for (const int32_t arity : {0, 1}) {
    // The macro of no group gets one when the function's call reaches it.
    MacroGroupingTest m;
    m.checked({FunCall{1, 0}}, m.app(m.ovi_macro("M", 1)));
    FunDef macro = m.transformed_function("M", arity == 1 ? std::vector<FreeVar>{m.var("a")} : std::vector<FreeVar>{},
                                          m.integer(3));
    macro.fun_kind = FK_Macro{};
    m.fun_defs.push_back(macro);
    EXPECT_EQ(m.run({{0, 1}}), arity == 1 ? (std::vector<Members>{{2}, {0}}) : (std::vector<Members>{{0}})) << arity;
    // The macro is reached first and takes group 0, stored as -2, so the function that calls it
    // gets 1. The function made from the macro at index 2 is given the macro's group, 0.
    EXPECT_EQ(m.group_of(0), 1) << arity;
    EXPECT_EQ(m.group_of(1), -2) << arity;
    if (arity == 1) {
      EXPECT_EQ(m.group_of(2), 0);
    }
  }
}

TEST(PartitionMacros, LongChainsNeedNoDeepStack) {
  // Functions 0 -> 1 -> ... and a group of them all, closed by the last.
  for (const bool cycle : {false, true}) {
    MacroGroupingTest m;
    const int32_t n = 20000;
    // Without the cycle each function closes by itself, the last one first, which gives 20000
    // groups. With it, nothing closes until the last function has called 0, so all of them are
    // pending at once and form one group that starts with 0.
    for (int32_t i = 0; i < n; ++i)
      m.checked(i + 1 < n ? std::vector<FunctionCall>{FunCall{i + 1, 0}}
                          : (cycle ? std::vector<FunctionCall>{FunCall{0, 0}} : std::vector<FunctionCall>{}));
    std::vector<Members> groups = m.run_all();
    ASSERT_EQ(groups.size(), cycle ? 1u : static_cast<size_t>(n));
    EXPECT_EQ(groups[0].front(), cycle ? 0 : n - 1);
    EXPECT_EQ(m.body_kind(static_cast<size_t>(n / 2)), "TransformedBody");
  }
}

TEST(PartitionMacros, CallsThroughTheDefinitionModules) {
  MacroGroupingTest o;
  o.checked({OvdFunCall{kMain, 1}});
  o.checked({FunCall{0, 0}});
  // The range holds function 0 alone. Function 1 is in the group because a definition-module call
  // that names the main module itself is an edge to that index of the array; in the next case the
  // same index in module 5 is none.
  EXPECT_EQ(o.run({{0, 1}}), (std::vector<Members>{{0, 1}}));

  MacroGroupingTest p;
  p.checked({OvdFunCall{5, 1}});
  p.checked({FunCall{0, 0}});
  EXPECT_EQ(p.run({{0, 1}}), (std::vector<Members>{{0}}));

  // A definition-module macro is grouped and transformed for the module,
  // and afterwards is the definition it was.
  MacroGroupingTest m;
  // Makes the outer list long enough for module 4, whose first macro is the one the call
  // MacroCall{4, 0, 0} refers to.
  m.macro_defs.resize(5);
  FunDef d = m.checked_function("D", {}, {m.app(m.constructor("K"))});
  d.fun_kind = FK_Macro{};
  m.macro_defs[4].push_back(d);
  m.checked({MacroCall{4, 0, 0}}, m.app(m.ovd_macro("D", 4, 0)));
  EXPECT_EQ(m.run_all(), (std::vector<Members>{{0}}));
  EXPECT_EQ(test::BodyPrinter().body(m.fun_defs[0].fun_body), " = K");
  EXPECT_EQ(std::string(constructorName(m.macro_defs[4][0].fun_body)), "CheckedBody");
  EXPECT_EQ(m.macro_defs[4][0].fun_info.fi_group_index, -1);
  // The macro took group 0 while it was being grouped, so the function gets 1, even though the
  // macro's own number is back at -1 and its group is not in the result.
  EXPECT_EQ(m.group_of(0), 1);
}

// A group's members are held in place while there are two and on the heap
// beyond; every way of making, copying and moving one keeps them, whichever
// of the two forms source and target are in.
TEST(GroupMembers, KeepsItsMembersInPlaceAndOnTheHeap) {
  // The sizes from 0 to 5 cross the border between the two forms, which lies after the second
  // member.
  for (int32_t n = 0; n <= 5; ++n) {
    SCOPED_TRACE(n);
    Members expected;
    GroupMembers pushed;
    for (int32_t i = 0; i < n; ++i) {
      expected.push_back(10 + i);
      pushed.push_back(10 + i);
    }
    EXPECT_EQ(pushed.vec(), expected);
    EXPECT_EQ(pushed.size(), expected.size());
    EXPECT_EQ(pushed.empty(), n == 0);
    GroupMembers assigned;
    assigned.assign(expected.begin(), expected.end());
    EXPECT_EQ(assigned.vec(), expected);
    // Targets that are empty, held in place and held on the heap. Assigning to them makes the
    // target give up each form it can have had, with longer and with shorter contents than the
    // source.
    for (const Members& other : {Members{}, Members{7}, Members{7, 8, 9, 10}}) {
      GroupMembers target;
      target.assign(other.begin(), other.end());
      target = pushed;
      EXPECT_EQ(target.vec(), expected);
      GroupMembers moved_into;
      moved_into.assign(other.begin(), other.end());
      GroupMembers source = pushed;
      moved_into = std::move(source);
      EXPECT_EQ(moved_into.vec(), expected);
      EXPECT_TRUE(source.empty());  // NOLINT: read after the move on purpose
      // A list that was moved from must be empty and fit for use again, not merely fit to be
      // destroyed.
      source.push_back(1);
      EXPECT_EQ(source.vec(), Members{1});
    }
    GroupMembers copied(pushed);
    GroupMembers moved(std::move(pushed));
    EXPECT_EQ(copied.vec(), expected);
    EXPECT_EQ(moved.vec(), expected);
    if (n > 0) {
      // Changes one list and looks at the other, which shows that a copy has members of its own
      // and does not share them. With no members there is nothing to write to, hence the test for
      // n.
      moved[0] = 99;
      EXPECT_EQ(moved[0], 99);
      EXPECT_EQ(copied[0], 10);
    }
  }
  EXPECT_EQ((GroupMembers{4, 5, 6}).vec(), (Members{4, 5, 6}));
}

}  // namespace
}  // namespace ovc
