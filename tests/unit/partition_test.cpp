#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "transform/partition.h"

namespace ovc {
namespace {

using Members = std::vector<int32_t>;

// Functions named f0, f1, ... whose recorded calls are the given ones.
struct FunctionsWithCalls {
  Arena arena;
  std::vector<FunDef> fun_defs;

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

std::vector<FunctionCall> to(std::initializer_list<int32_t> callees) {
  std::vector<FunctionCall> calls;
  for (int32_t c : callees) calls.push_back(FunCall{c, 0});
  return calls;
}

std::vector<Members> members(const std::vector<Group>& groups) {
  std::vector<Members> out;
  for (const Group& g : groups) out.push_back(g.gr_members);
  return out;
}

struct PartitionCase {
  const char* name;
  std::vector<std::vector<FunctionCall>> calls;
  std::vector<IndexRange> ranges;
  std::vector<Members> groups;
  // Per function: its group number, and whether it has the non-recursive bit.
  std::vector<int32_t> group_numbers;
  std::vector<bool> non_recursive;
};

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
    for (size_t i = 0; i < f.fun_defs.size(); ++i) {
      EXPECT_EQ(f.fun_defs[i].fun_info.fi_group_index, c.group_numbers[i]) << c.name << ", function " << i;
      EXPECT_EQ((f.fun_defs[i].fun_info.fi_flags() & kNonRecursiveFunction) != 0, c.non_recursive[i])
          << c.name << ", function " << i;
    }
  }
}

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

TEST(PartitionFunctions, LongChainNeedsNoDeepStack) {
  std::vector<std::vector<FunctionCall>> calls;
  const int32_t n = 100000;
  for (int32_t i = 0; i < n; ++i) calls.push_back(i + 1 < n ? to({i + 1}) : to({0}));
  FunctionsWithCalls f(calls);
  std::vector<Group> groups = partition_functions(f.fun_defs, {{0, n}});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].gr_members.size(), static_cast<size_t>(n));
  EXPECT_EQ(groups[0].gr_members[1], 1);
}

TEST(PartitionFunctions, MacroCallStops) {
  test::ChildResult r = test::runInChild([] {
    FunctionsWithCalls f({{MacroCall{7, 9, 0}}});
    f.fun_defs[0].fun_symb = f.arena.ident("g");
    partition_functions(f.fun_defs, {{0, 1}});
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "visit_functions g 7 9");
}

}  // namespace
}  // namespace ovc
