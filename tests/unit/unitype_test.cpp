// Uniqueness in type inference: the partition of attribute variables, the
// existential check, the coercion of attributes and of types under a sign,
// the expansion of types before they are coerced, the lifting of the
// substitution and the report of a coercion that fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "body_builders.h"
#include "type_builders.h"
#include "typing/refmark.h"
#include "typing/type_records.h"
#include "typing/unitype.h"

namespace ovc {
namespace {

using test::TypeBuilder;

// A set as "{1,2}" (keys in order), a marker as "U", "N" or "E".
std::string tree_text(const CoercionTree& t) {
  if (ct_holds<CT_Unique>(t)) return "U";
  if (ct_holds<CT_NonUnique>(t)) return "N";
  if (ct_holds<CT_Existential>(t)) return "E";
  std::string keys;
  std::vector<const CoercionTree*> todo;
  const CoercionTree* at = &t;
  while (at != nullptr || !todo.empty()) {
    while (at != nullptr) {
      if (const auto* n = ct_get_if<CT_Node>(at)) {
        todo.push_back(at);
        at = &n->left.get();
      } else {
        at = nullptr;
      }
    }
    if (todo.empty()) break;
    const auto& n = ct_get<CT_Node>(*todo.back());
    todo.pop_back();
    keys += (keys.empty() ? "" : ",") + std::to_string(n.key);
    at = &n.right.get();
  }
  return "{" + keys + "}";
}
std::string tree_text(const CT_Slot& s) { return tree_text(s.tree()); }

// The slots of a store that are not empty: "3:d{4} 4:o{3}", the demanded
// slot of 3 holding 4 and the offered slot of 4 holding 3.
std::string store_text(const Coercions& c) {
  std::string s;
  for (size_t i = 0; i < c.coer_demanded.size(); ++i) {
    for (const auto& [side, trees] : {std::pair{"d", &c.coer_demanded}, std::pair{"o", &c.coer_offered}}) {
      const CT_Slot& t = (*trees)[i];
      if (ct_holds<CT_Empty>(t)) continue;
      s += (s.empty() ? "" : " ") + std::to_string(i) + ":" + side + tree_text(t);
    }
  }
  return s;
}

std::string partition_text(const AttributePartition& p) {
  std::string s;
  for (size_t i = 0; i < p.ap_groups.size(); ++i) s += (i ? " " : "") + std::to_string(p.ap_groups[i]);
  s += " |";
  for (const CT_Slot& t : p.ap_group_coercions) s += " " + tree_text(t);
  return s;
}

// ---------------------------------------------------------------------------
// Partition

struct PartitionCase {
  const char* name;
  int32_t n;
  std::vector<std::pair<int32_t, int32_t>> coercions;  // offered, demanded
  std::vector<int32_t> non_unique, unique;
  const char* expected;  // the group of each attribute | the set of each group
};

TEST(Partition, GroupsAndTheirCoercions) {
  const std::vector<PartitionCase> cases{
      {"no coercions", 5, {}, {}, {}, "-1 -1 -1 0 1 | {} {}"},
      {"a cycle is one group", 5, {{3, 4}, {4, 3}}, {}, {}, "-1 -1 -1 0 0 | {}"},
      {"the offered group closes first", 5, {{3, 4}}, {}, {}, "-1 -1 -1 0 1 | {1} {}"},
      {"a chain", 6, {{3, 4}, {4, 5}}, {}, {}, "-1 -1 -1 0 1 2 | {1} {2} {}"},
      {"two demands of one group", 6, {{3, 4}, {3, 5}}, {}, {}, "-1 -1 -1 0 1 2 | {1,2} {} {}"},
      {"attribute 2 is reached from 3", 4, {{2, 3}}, {}, {}, "-1 -1 0 1 | {1} {}"},
      // Marked non-unique, 3 has no offered set to follow and is a group of
      // its own; the non-unique mark is looked at before the unique one.
      {"non-unique before unique", 5, {}, {3}, {3}, "-1 -1 -1 0 1 | N {}"},
      {"a unique member decides", 5, {{3, 4}}, {}, {3}, "-1 -1 -1 0 1 | U {}"},
      // 3 is reached from nowhere but 6 is offered to it: 6 closes first,
      // then 3, then the cycle of 4 and 5 after groups of one member.
      {"a group of two after groups of one", 7, {{3, 4}, {4, 5}, {5, 4}, {6, 3}}, {}, {}, "-1 -1 -1 1 2 2 0 | {1} {2} {}"},
      // The second member of the cycle decides it; the groups after it
      // still begin where they did.
      {"a later member decides", 7, {{3, 4}, {4, 3}, {5, 6}}, {}, {4}, "-1 -1 -1 0 0 1 2 | U {2} {}"},
      // 3 is offered to 4 and 5, and 5 to 4: 4, offered to none, closes
      // first and alone, and 5 meeting it again keeps its own group.
      {"an attribute offered to none met twice", 6, {{4, 3}, {5, 3}, {4, 5}}, {}, {}, "-1 -1 -1 2 0 1 | {1,2} {2} {}"},
      // A marker offers to none: 4 is reached from 3 and closes first.
      {"a non-unique attribute reached from another", 5, {{4, 3}}, {4}, {}, "-1 -1 -1 1 0 | N {}"},
  };
  for (const PartitionCase& pc : cases) {
    Coercions c;
    c.coer_demanded.assign(static_cast<size_t>(pc.n), CoercionTree(CT_Empty{}));
    c.coer_offered.assign(static_cast<size_t>(pc.n), CoercionTree(CT_Empty{}));
    for (const auto& [x, y] : pc.coercions) add_attribute_coercion(x, y, c);
    for (int32_t a : pc.non_unique) c.coer_offered[static_cast<size_t>(a)] = CT_NonUnique{};
    for (int32_t a : pc.unique) c.coer_demanded[static_cast<size_t>(a)] = CT_Unique{};
    EXPECT_EQ(partition_text(partitionateAttributes(c.coer_offered, c.coer_demanded)), pc.expected) << pc.name;
  }
}

TEST(Partition, ALongChainNeedsNoDeepStack) {
  const int32_t n = 200000;
  Coercions c;
  c.coer_demanded.assign(static_cast<size_t>(n), CoercionTree(CT_Empty{}));
  c.coer_offered.assign(static_cast<size_t>(n), CoercionTree(CT_Empty{}));
  for (int32_t a = 3; a + 1 < n; ++a) add_attribute_coercion(a + 1, a, c);
  add_attribute_coercion(3, n - 1, c);  // closes the chain into one cycle
  const AttributePartition p = partitionateAttributes(c.coer_offered, c.coer_demanded);
  ASSERT_EQ(p.ap_group_coercions.size(), 1u);
  EXPECT_EQ(p.ap_groups[3], 0);
  EXPECT_EQ(p.ap_groups[static_cast<size_t>(n - 1)], 0);
}

// A set as its keys in pre-order, which shows the shape of its tree too.
std::string shape_text(const CoercionTree& t) {
  if (!ct_holds<CT_Node>(t)) return tree_text(t);
  std::string keys;
  std::vector<const CoercionTree*> todo{&t};
  while (!todo.empty()) {
    const CoercionTree* at = todo.back();
    todo.pop_back();
    const auto* n = ct_get_if<CT_Node>(at);
    if (n == nullptr) continue;
    keys += (keys.empty() ? "" : ",") + std::to_string(n->key);
    todo.push_back(&n->right.get());
    todo.push_back(&n->left.get());
  }
  return "[" + keys + "]";
}
std::string shape_text(const CT_Slot& s) { return shape_text(s.tree()); }

std::string partition_shape_text(const AttributePartition& p) {
  std::string s;
  for (size_t i = 0; i < p.ap_groups.size(); ++i) s += (i ? " " : "") + std::to_string(p.ap_groups[i]);
  s += " |";
  for (const CT_Slot& t : p.ap_group_coercions) s += " " + shape_text(t);
  return s;
}

struct GeneratedStore {
  int32_t n;
  std::vector<std::pair<int32_t, int32_t>> coercions;  // offered, demanded
  std::vector<int32_t> non_unique, unique;
};

Coercions store_of(const GeneratedStore& g) {
  Coercions c;
  c.coer_demanded.assign(static_cast<size_t>(g.n), CoercionTree(CT_Empty{}));
  c.coer_offered.assign(static_cast<size_t>(g.n), CoercionTree(CT_Empty{}));
  for (const auto& [x, y] : g.coercions) add_attribute_coercion(x, y, c);
  for (int32_t a : g.non_unique) c.coer_offered[static_cast<size_t>(a)] = CT_NonUnique{};
  for (int32_t a : g.unique) c.coer_demanded[static_cast<size_t>(a)] = CT_Unique{};
  return c;
}

// Two stores partitioned, the first the way for small components, the
// second the way for large ones.
std::pair<AttributePartition, AttributePartition> partitioned_both_ways(Coercions& small_store, Coercions& large_store,
                                                                        int32_t slots) {
  CoercionWorkLists small_way;
  small_way.small_partition_slots = static_cast<size_t>(slots);
  CoercionWorkLists large_way;
  large_way.small_partition_slots = 0;
  AttributePartition small = partitionateAttributes(small_store.coer_offered, small_store.coer_demanded, small_way);
  AttributePartition large = partitionateAttributes(large_store.coer_offered, large_store.coer_demanded, large_way);
  return {std::move(small), std::move(large)};
}

// Stores of every size up to a few dozen slots, with dense and sparse
// coercions (so cycles, long sets whose trees have several levels, keys
// of attribute 2) and a few markers, the same on every run.
std::vector<GeneratedStore> generated_stores() {
  std::vector<GeneratedStore> stores;
  uint32_t r = 12345;
  auto next = [&r](int32_t below) {
    r = r * 1103515245u + 12345u;
    return static_cast<int32_t>((r >> 8) % static_cast<uint32_t>(below));
  };
  for (int32_t round = 0; round < 120; ++round) {
    GeneratedStore g;
    g.n = 3 + round % 45;
    const int32_t density = 1 + round % 4;
    if (g.n > 3)
      for (int32_t k = 0; k < density * (g.n - 2); ++k) g.coercions.emplace_back(2 + next(g.n - 2), 2 + next(g.n - 2));
    if (round % 3 == 1) g.non_unique.push_back(2 + next(g.n - 2));
    if (round % 5 == 2) g.unique.push_back(2 + next(g.n - 2));
    stores.push_back(std::move(g));
  }
  return stores;
}

TEST(Partition, TheWayForSmallComponentsGivesTheGroupsAndTreesOfTheOther) {
  CoercionWorkLists small_way;
  CoercionWorkLists large_way;
  large_way.small_partition_slots = 0;
  for (const GeneratedStore& g : generated_stores()) {
    Coercions a = store_of(g);
    Coercions b = store_of(g);
    AttributePartition small = partitionateAttributes(a.coer_offered, a.coer_demanded, small_way);
    const AttributePartition large = partitionateAttributes(b.coer_offered, b.coer_demanded, large_way);
    ASSERT_EQ(partition_shape_text(small), partition_shape_text(large)) << "store of " << g.n << " slots";
    EXPECT_TRUE(a.coer_demanded.empty());
    EXPECT_TRUE(b.coer_demanded.empty());
    // The next partition takes this one's room.
    keep_partition_room(small, small_way);
    EXPECT_TRUE(small.ap_groups.empty() && small.ap_group_coercions.empty());
  }
}

TEST(Partition, TheLargeWayLetsGoOfTheOfferedSetsAsItVisitsThemAndGivesTheSameGroups) {
  // Three blocks of the offered table and part of a fourth: a chain
  // through all of them, cycles that close across block boundaries, sets
  // deep enough for an index, attribute 2 demanded by a few, and markers on
  // both sides, so that blocks empty while the search still reaches
  // attributes of later ones.
  GeneratedStore g;
  g.n = 3 * 4096 + 77;
  uint32_t r = 777;
  auto next = [&r](int32_t below) {
    r = r * 1103515245u + 12345u;
    return static_cast<int32_t>((r >> 8) % static_cast<uint32_t>(below));
  };
  for (int32_t a = 3; a + 1 < g.n; ++a)
    if (a % 7 != 0) g.coercions.emplace_back(a, a + 1);
  for (int32_t k = 0; k < 2 * g.n; ++k) {
    const int32_t a = 3 + next(g.n - 3);
    const int32_t b = std::min(g.n - 1, std::max(3, a - 600 + next(1200)));
    g.coercions.emplace_back(a, b);
  }
  for (int32_t k = 0; k < 50; ++k) g.coercions.emplace_back(3 + next(g.n - 3), 2);
  for (int32_t k = 0; k < 40; ++k) g.coercions.emplace_back(5000, 3 + next(g.n - 3));
  for (int32_t k = 0; k < 30; ++k) g.non_unique.push_back(3 + next(g.n - 3));
  for (int32_t k = 0; k < 30; ++k) g.unique.push_back(3 + next(g.n - 3));
  Coercions a = store_of(g);
  Coercions b = store_of(g);
  const auto [small, large] = partitioned_both_ways(a, b, g.n);
  EXPECT_EQ(partition_shape_text(small), partition_shape_text(large));
  // The small way leaves the offered sets as they were; the large way
  // leaves none.
  Coercions offered_only = store_of(g);
  offered_only.coer_demanded.assign(offered_only.coer_demanded.size(), CoercionTree(CT_Empty{}));
  a.coer_demanded.assign(a.coer_offered.size(), CoercionTree(CT_Empty{}));
  EXPECT_EQ(store_text(a), store_text(offered_only));
  EXPECT_TRUE(b.coer_offered.empty());
  EXPECT_TRUE(b.coer_demanded.empty());
}

TEST(Partition, TheLargeWayKeepsEveryShapeOfDemandedSetForTheGroupsWithoutCycles) {
  // Every coercion goes to a higher attribute, so every attribute is a
  // group of its own and its demanded set goes into its group's set whole,
  // over three blocks of slots and part of a fourth, in the search's
  // order. By the order of their keys the sets are: a root with a right
  // subtree, with a left one, with both, a single key, chains of three
  // both ways, and one set deep enough for an index; and there are
  // demanded markers of every kind. Every attribute but the last few
  // demands something, so a set lost on the way shows.
  GeneratedStore g;
  g.n = 3 * 4096 + 77;
  const std::vector<std::vector<int32_t>> steps{{1, 3}, {3, 1}, {2, 1, 3}, {1}, {2, 3, 4}, {4, 3, 2}};
  for (int32_t a = 5; a + 4 < g.n; ++a)
    for (const int32_t step : steps[static_cast<size_t>(a) % steps.size()]) g.coercions.emplace_back(a, a + step);
  for (int32_t k = 1; k < 200; ++k) g.coercions.emplace_back(3, 3 + 61 * k);
  for (int32_t k = 199; k > 0; --k) g.coercions.emplace_back(4, 4 + 61 * k);
  g.unique = {8, 5000, g.n - 2};
  g.non_unique = {9, 7001};
  Coercions a = store_of(g);
  Coercions b = store_of(g);
  a.coer_demanded[6000] = CT_NonUnique{};
  b.coer_demanded[6000] = CT_NonUnique{};
  a.coer_demanded[6006] = CT_Existential{};
  b.coer_demanded[6006] = CT_Existential{};
  const auto [small, large] = partitioned_both_ways(a, b, g.n);
  EXPECT_EQ(small.ap_group_coercions.size(), static_cast<size_t>(g.n - 3));
  EXPECT_EQ(partition_shape_text(small), partition_shape_text(large));
  EXPECT_TRUE(b.coer_offered.empty());
  EXPECT_TRUE(b.coer_demanded.empty());
}

TEST(Partition, TheLargeWayReadsEveryMemberOfAListLongerThanTheStretchesItGivesBack) {
  // Groups of three members in a chain of groups, past the first stretch
  // of members whose pages go back as the groups' sets are made (a
  // megabyte, 2^18 members): a member read after its page went back would
  // read as attribute 0 and give its group another set.
  GeneratedStore g;
  g.n = 3 * 100'003;
  for (int32_t a = 3; a + 2 < g.n; a += 3) {
    g.coercions.emplace_back(a, a + 1);
    g.coercions.emplace_back(a + 1, a + 2);
    g.coercions.emplace_back(a + 2, a);
    if (a + 5 < g.n) g.coercions.emplace_back(a + 1, a + 4 + (a / 3) % 2);
  }
  g.unique = {g.n - 4};
  g.non_unique = {g.n - 30};
  Coercions a = store_of(g);
  Coercions b = store_of(g);
  const auto [small, large] = partitioned_both_ways(a, b, g.n);
  // The non-unique attribute offers nothing, so its three are three groups.
  EXPECT_EQ(small.ap_group_coercions.size(), static_cast<size_t>((g.n - 3) / 3 + 2));
  EXPECT_EQ(partition_shape_text(small), partition_shape_text(large));
}

TEST(Partition, AComponentLargerThanTheSmallWayTakesTheOther) {
  // Ten slots, on either side of the limit: a cycle of three, a cycle of
  // two offered to it, and attribute 2 reached from 9 only.
  for (const size_t limit : {size_t{0}, size_t{9}, size_t{10}, size_t{4096}}) {
    CoercionWorkLists lists;
    lists.small_partition_slots = limit;
    Coercions c = store_of({10, {{3, 4}, {4, 5}, {5, 3}, {6, 3}, {7, 6}, {6, 7}, {8, 9}, {2, 9}}, {}, {}});
    EXPECT_EQ(partition_shape_text(partitionateAttributes(c.coer_offered, c.coer_demanded, lists)),
              "-1 -1 3 1 1 1 0 0 2 4 | [1] {} [4] [4] {}")
        << limit;
  }
}

// ---------------------------------------------------------------------------
// The existential check

TEST(ExistentialAttributes, EveryGroupReachedOnceAndUndecided) {
  struct Case {
    const char* name;
    std::vector<CoercionTree> sets;
    std::vector<int32_t> attrs;  // attribute a is in group a
    bool ok;
    const char* marked;
  };
  auto set = [](std::vector<int32_t> keys) {
    CoercionTree t(CT_Empty{});
    for (int32_t k : keys) t = insert(k, t).second;
    return t;
  };
  const std::vector<Case> cases{
      {"an empty set", {set({})}, {0}, true, "{}"},
      {"a unique group", {CT_Unique{}}, {0}, false, "U"},
      {"a non-unique group reached", {set({1}), CT_NonUnique{}}, {0}, false, "E N"},
      {"a chain", {set({1}), set({})}, {0}, true, "E {}"},
      {"an empty group twice", {set({1, 2}), set({3}), set({3}), set({})}, {0}, true, "E E E {}"},
      {"a group with a set twice", {set({1, 2}), set({3}), set({3}), set({4}), set({})}, {0}, false, "E E E E {}"},
      {"two attributes of one group", {set({1}), set({})}, {0, 0}, false, "E {}"},
      // After a failure the next set is still marked, and its first key
      // visited.
      {"marking after a failure", {CT_Unique{}, set({2}), set({})}, {0, 1}, false, "U E {}"},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> groups;
    for (size_t i = 0; i < c.sets.size(); ++i) groups.push_back(static_cast<int32_t>(i));
    CoercionTrees sets(c.sets.begin(), c.sets.end());
    EXPECT_EQ(markExistentialAttributes(c.attrs, groups, sets), c.ok) << c.name;
    std::string marked;
    for (const CT_Slot& t : sets) marked += (marked.empty() ? "" : " ") + tree_text(t);
    EXPECT_EQ(marked, c.marked) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Coercion of attributes

Coercions fresh_store(int32_t n) { return component_coercions(n); }

TEST(CoerceAttributes, TheRowsOfTheTable) {
  const TypeAttribute u(TA_Unique{}), m(TA_Multi{}), none(TA_None{});
  auto v = [](int32_t n) { return TypeAttribute(TA_TempVar{n}); };
  struct Case {
    const char* name;
    TypeAttribute off, dem;
    Sign sign;
    std::vector<int32_t> unique, non_unique;  // marked before
    bool ok;
    const char* store;  // the slots beside those of 0 and 1
  };
  const std::vector<Case> cases{
      {"unique to unique", u, u, kBothWaysSign, {}, {}, true, ""},
      {"unique to a variable, positive", u, v(5), kPositiveSign, {}, {}, true, ""},
      {"unique to a variable, both ways", u, v(5), kBothWaysSign, {}, {}, true, "5:dU"},
      {"unique to a non-unique variable, both ways", u, v(5), kBothWaysSign, {}, {5}, false, "5:oN"},
      {"two variables, positive", v(3), v(4), kPositiveSign, {}, {}, true, "3:d{4} 4:o{3}"},
      {"two variables, negative", v(3), v(4), kNegativeSign, {}, {}, true, "3:o{4} 4:d{3}"},
      {"two variables, both ways", v(3), v(4), kBothWaysSign, {}, {}, true, "3:d{4} 3:o{4} 4:d{3} 4:o{3}"},
      {"two variables, neutral", v(3), v(4), Sign{}, {}, {}, true, ""},
      {"a variable with itself", v(3), v(3), kBothWaysSign, {}, {}, true, ""},
      {"non-unique to unique, positive", m, u, kPositiveSign, {}, {}, false, ""},
      {"non-unique to unique, negative", m, u, kNegativeSign, {}, {}, true, ""},
      {"unique to non-unique, negative", u, m, kNegativeSign, {}, {}, false, ""},
      {"a variable to unique", v(3), u, kPositiveSign, {}, {}, true, "3:dU"},
      {"a non-unique variable to unique", v(3), u, kPositiveSign, {}, {3}, false, "3:oN"},
      {"a variable to non-unique, negative", v(3), m, kNegativeSign, {}, {}, true, "3:oN"},
      {"a unique variable to non-unique, negative", v(3), m, kNegativeSign, {3}, {}, false, "3:dU"},
      {"non-unique to a variable", m, v(4), kPositiveSign, {}, {}, true, "4:oN"},
      {"non-unique to a unique variable", m, v(4), kPositiveSign, {4}, {}, false, "4:dU"},
      {"a unique variable offered, positive", v(3), v(4), kPositiveSign, {3}, {}, true, "3:dU"},
      // u <= v with v unique makes u unique; with u non-unique v becomes so.
      {"demanded unique makes the offered unique", v(3), v(4), kPositiveSign, {4}, {}, true, "3:dU 4:dU"},
      {"offered non-unique makes the demanded so", v(3), v(4), kPositiveSign, {}, {3}, true, "3:oN 4:oN"},
      {"offered non-unique, demanded unique", v(3), v(4), kPositiveSign, {4}, {3}, false, "3:oN 4:dU"},
      {"none to a variable", none, v(4), kBothWaysSign, {}, {}, true, ""},
  };
  for (const Case& c : cases) {
    Coercions store = fresh_store(6);
    for (int32_t a : c.unique) store.coer_demanded[static_cast<size_t>(a)] = CT_Unique{};
    for (int32_t a : c.non_unique) store.coer_offered[static_cast<size_t>(a)] = CT_NonUnique{};
    EXPECT_EQ(coerceAttributes(c.off, c.dem, c.sign, store), c.ok) << c.name;
    std::string text = store_text(store);
    const std::string fixed = "0:dU 1:oN";
    ASSERT_EQ(text.substr(0, fixed.size()), fixed) << c.name;
    text = text.substr(std::min(text.size(), fixed.size() + 1));
    EXPECT_EQ(text, c.store) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Coercion of types

// Types of module 3: T (type 0, one argument, positive and propagating), P
// (type 1, two positive arguments), N (type 2, no arguments, not
// coercible) and S (type 3, a synonym S a = T a).
class Coercing : public ::testing::Test {
 public:
  TypeBuilder t;
  std::vector<CommonDefs> defs = std::vector<CommonDefs>(4);
  TypeDefInfos td_infos = TypeDefInfos(4);
  BitVector coercible_vars = BitVector(1, 0);
  Coercions store = fresh_store(12);
  Substitution subst = Substitution(10, nullptr);
  AttributeCoercionContext cc{subst, store, defs, coercible_vars, td_infos, t.heaps, t.arena};

  Coercing() {
    classify(0, 1, SignClassification{1, 0}, 1, true);
    classify(1, 2, SignClassification{3, 0}, 0, true);
    classify(2, 0, SignClassification{0, 0}, 0, false);
    classify(3, 1, SignClassification{1, 0}, 1, true);
    const TypeVar a = t.var("a");
    CheckedTypeDef& syn = defs[3].com_type_defs[3];
    syn.td_args = {ATypeVar{TypeAttribute(TA_Multi{}), a}};
    syn.td_rhs = SynType{AType{TypeAttribute(TA_Multi{}), T(TypeBuilder::multi(t.tv(a)))}};
    synonym_var = a;
  }
  TypeVar synonym_var;

  void classify(int32_t index, int32_t arity, SignClassification sign, int32_t prop, bool coercible) {
    defs[3].com_type_defs.resize(std::max(defs[3].com_type_defs.size(), static_cast<size_t>(index) + 1));
    defs[3].com_type_defs[static_cast<size_t>(index)].td_arity = arity;
    td_infos[3].resize(std::max(td_infos[3].size(), static_cast<size_t>(index) + 1));
    TypeDefInfo& info = td_infos[3][static_cast<size_t>(index)];
    info.tdi_kinds.assign(static_cast<size_t>(arity), Kind(KindConst{}));
    info.tdi_classification = insert_sign_classification({}, sign, info.tdi_classification);
    info.tdi_classification = insert_prop_classification({}, prop, info.tdi_classification);
    info.tdi_properties = coercible ? 0 : cIsNonCoercible;
  }
  // A binding of each kind the lifting treats apart: an application, a
  // basic type (left as it is), a function inside a variable, a
  // constructor variable bound to the arrow and applied, and a variable
  // bound to another binding.
  void bind_one_of_each_kind(Substitution& s) {
    s[0] = T(TypeBuilder::multi(t.Int()));
    s[1] = t.Int();
    s[2] = T(v(9, t.fun(TypeBuilder::multi(t.Int()), TypeBuilder::multi(t.Bool()))));
    s[6] = t.type(TArrow{});
    s[4] = t.type(TConsVarApp{ConsVariable(TempCV{6}), {v(9, t.Int()), v(9, t.Bool())}});
    s[7] = t.type(TempV{0});
  }
  TypeSymbIdent symb(const char* name, int32_t index, int32_t arity) {
    TypeSymbIdent s = t.symb(name, arity, 3, index);
    const TypeDefInfo& info = td_infos[3][static_cast<size_t>(index)];
    s.type_prop.tsp_sign = retrieve_sign_classification({}, info.tdi_classification)->ts_sign;
    s.type_prop.tsp_int = retrieve_prop_classification({}, info.tdi_classification)->tp_prop;
    s.type_prop.tsp_flag = (info.tdi_properties & cIsNonCoercible) == 0;
    return s;
  }
  const Type* T(AType a) { return t.type(TA{symb("T", 0, 1), {std::move(a)}}); }
  const Type* P(AType a, AType b) { return t.type(TA{symb("P", 1, 2), {std::move(a), std::move(b)}}); }
  const Type* N() { return t.type(TA{symb("N", 2, 0), {}}); }
  const Type* S(AType a) { return t.type(TA{symb("S", 3, 1), {std::move(a)}}); }
  static AType v(int32_t n, const Type* type) { return TypeBuilder::temp(n, type); }

  // The coercion of offered to demanded under the sign: the failing place
  // ("-" for none) and the slots recorded beside those of 0 and 1.
  std::string coerce(const AType& off, const AType& dem, Sign sign = kPositiveSign) {
    CoercionState cs{t.heaps, store, td_infos};
    const Optional<TypePosition> failed = coerce_types(sign, defs, coercible_vars, {}, off, dem, cs, t.arena);
    std::string s = "-";
    if (failed) {
      s = "[";
      for (size_t i = 0; i < failed->size(); ++i) s += (i ? "," : "") + std::to_string((*failed)[i]);
      s += "]";
    }
    return s + " " + recorded_slots();
  }
  // The slots the store records beside those of 0 and 1.
  std::string recorded_slots() const {
    const std::string text = store_text(store);
    return text.substr(std::min(text.size(), std::string("0:dU 1:oN ").size()));
  }

  // A coercion of offered to demanded that may be made without the walk:
  // what it records, as coerce writes it, and whether the walk of
  // coerce_types is to give the same.
  struct WalkCase {
    const char* name;
    AType off, dem;
    bool coercible;
    bool walked;
    const char* expected;
  };
  // Checks that the coercion records what the case expects, and the walk
  // too where it is to; the failure, if any, is handed back.
  Optional<CoercionFailure> expect_as_walk(const WalkCase& k) {
    if (k.walked) {
      store = fresh_store(12);
      EXPECT_EQ(coerce(k.off, k.dem, k.coercible ? kPositiveSign : kBothWaysSign), k.expected) << k.name;
    }
    store = fresh_store(12);
    Optional<CoercionFailure> failure = determine_attribute_coercions(k.off, k.dem, k.coercible, cc);
    std::string recorded = "- ";
    if (failure) {
      recorded = "[";
      for (size_t i = 0; i < failure->cf_position.size(); ++i)
        recorded += (i ? "," : "") + std::to_string(failure->cf_position[i]);
      recorded += "] ";
    }
    EXPECT_EQ(recorded + recorded_slots(), k.expected) << k.name;
    return failure;
  }
};

TEST_F(Coercing, AFunctionTypeCoercesItsArgumentTheOtherWay) {
  // u:Int -> v:Int offered (attribute 7) against w:Int -> x:Int (attribute
  // 8): w <= u, v <= x, and 7 and 8 both ways.
  const AType off = v(7, t.fun(v(3, t.Int()), v(4, t.Int())));
  const AType dem = v(8, t.fun(v(5, t.Int()), v(6, t.Int())));
  EXPECT_EQ(coerce(off, dem), "- 3:o{5} 4:d{6} 5:d{3} 6:o{4} 7:d{8} 7:o{8} 8:d{7} 8:o{7}");
}

TEST_F(Coercing, PropagationAddsTheInequalitiesOfBothSides) {
  // u:(T v:Int) against w:(T x:Int): u <= w, v <= x, then u <= v and w <= x.
  EXPECT_EQ(coerce(v(3, T(v(4, t.Int()))), v(5, T(v(6, t.Int())))),
            "- 3:d{4,5} 4:d{6} 4:o{3} 5:d{6} 5:o{3} 6:o{4,5}");
}

TEST_F(Coercing, WhereTheyDoNotCoerceTheyFail) {
  const AType multi_int = TypeBuilder::multi(t.Int()), unique_int = TypeBuilder::unique(t.Int());
  // A failure in argument 1 of a function's result.
  EXPECT_EQ(coerce(v(3, t.fun(v(4, t.Int()), v(5, P(multi_int, multi_int)))),
                   v(3, t.fun(v(4, t.Int()), v(5, P(multi_int, unique_int))))),
            "[1,1] ");
  // A failure in argument 0 of the argument of a function that is argument
  // 1 of P: the argument is coerced the other way.
  const AType f_off = v(6, t.fun(v(7, T(unique_int)), v(8, t.Int())));
  const AType f_dem = v(6, t.fun(v(7, T(multi_int)), v(8, t.Int())));
  store = fresh_store(12);
  EXPECT_EQ(coerce(v(3, P(multi_int, f_off)), v(3, P(multi_int, f_dem))), "[0,0,1] ");
  // A unique argument offered where a non-unique one is demanded is fine,
  // and makes the whole, through which it propagates, unique.
  store = fresh_store(12);
  EXPECT_EQ(coerce(v(3, T(unique_int)), v(3, T(multi_int))), "- 3:dU");
  store = fresh_store(12);
  EXPECT_EQ(coerce(TypeBuilder::multi(t.Int()), TypeBuilder::unique(t.Int())), "[] ");
  store = fresh_store(12);
  EXPECT_EQ(coerce(TypeBuilder::multi(t.Int()), TypeBuilder::unique(t.Int()), kNegativeSign), "- ");
}

TEST_F(Coercing, TopAttributesOfVariablesAndRigidTypesAreCoercedBothWays) {
  const char* both = "- 3:d{4} 3:o{4} 4:d{3} 4:o{3}";
  const Type* var = t.type(TempV{0});
  EXPECT_EQ(coerce(v(3, var), v(4, var)), both);
  store = fresh_store(12);
  EXPECT_EQ(coerce(v(3, N()), v(4, N())), both);
  store = fresh_store(12);
  EXPECT_EQ(coerce(v(3, t.Int()), v(4, t.Int())), "- 3:d{4} 4:o{3}");
  // A constructor variable is coercible only when the set says so.
  const Type* app = t.type(TConsVarApp{ConsVariable(TempCV{1}), {v(5, t.Int())}});
  store = fresh_store(12);
  EXPECT_EQ(coerce(v(3, app), v(4, app)), both);
  set_bit(1, coercible_vars);
  store = fresh_store(12);
  // Coercible, it is coerced under the sign given, and its arguments
  // propagate: 3 <= 4, then 3 <= 5 and 4 <= 5.
  EXPECT_EQ(coerce(v(3, app), v(4, app)), "- 3:d{4,5} 4:d{5} 4:o{3} 5:o{3,4}");
}

TEST_F(Coercing, ATypeWithItselfRecordsItsPropagationOnly) {
  const AType ta = v(3, T(v(4, t.Int())));
  EXPECT_EQ(coerce(ta, ta), "- 3:d{4} 4:o{3}");
}

TEST_F(Coercing, NotCoercibleMeansBothWaysEverywhere) {
  // Argument 1 of P against itself: under the positive sign only the
  // propagation-free positive inequalities, with coercible False both ways.
  const AType off = v(3, P(v(4, t.Int()), v(5, t.Int())));
  const AType dem = v(6, P(v(7, t.Int()), v(8, t.Int())));
  const Optional<CoercionFailure> f = determine_attribute_coercions(off, dem, false, cc);
  EXPECT_FALSE(f);
  EXPECT_EQ(store_text(store), "0:dU 1:oN 3:d{6} 3:o{6} 4:d{7} 4:o{7} 5:d{8} 5:o{8} 6:d{3} 6:o{3} 7:d{4} 7:o{4} "
                               "8:d{5} 8:o{5}");
}

TEST_F(Coercing, ASynonymIsExpandedWhereTheConstructorsDiffer) {
  const AttributeVar av = t.attr_var("u");
  CheckedTypeDef& syn = defs[3].com_type_defs[3];
  syn.td_args = {ATypeVar{TypeAttribute(TA_Var{av}), synonym_var}};
  syn.td_rhs = SynType{TypeBuilder::multi(T(TypeBuilder::with(av, t.tv(synonym_var))))};
  EXPECT_EQ(coerce(v(3, S(v(4, t.Int()))), v(5, T(v(6, t.Int())))), "- 3:d{4,5} 4:d{6} 4:o{3} 5:d{6} 5:o{3} 6:o{4,5}");
  // The formal variables are free again.
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(t.heaps.th_vars.readPtr(synonym_var.tv_info_ptr)));
  EXPECT_TRUE(std::holds_alternative<AVI_Empty>(t.heaps.th_attrs.readPtr(av.av_info_ptr)));
}

// ---------------------------------------------------------------------------
// Expansion

TEST_F(Coercing, ExpansionReplacesBoundVariables) {
  TypeExpansionState es{t.heaps, td_infos};
  auto expand = [&](const AType& a) { return expand_synonyms_in_type(defs, coercible_vars, a, subst, es, t.arena); };
  // Nothing bound: the very same type, unchanged.
  const AType plain = v(3, t.fun(v(4, T(v(5, t.Int()))), v(6, t.type(TempV{2}))));
  const auto [c0, e0] = expand(plain);
  EXPECT_FALSE(c0);
  EXPECT_EQ(e0.at_type, plain.at_type);
  // 7 bound to 9 is 9, also when 9 is bound: a binding is used as it is.
  subst[7] = t.type(TempV{9});
  subst[9] = t.Int();
  const auto [c1, e1] = expand(v(3, t.type(TempV{7})));
  EXPECT_TRUE(c1);
  EXPECT_EQ(std::get<TempV>(*e1.at_type).number, 9);
  // A constructor variable bound to P applied to one argument takes the
  // second.
  subst[3] = P(v(4, t.Bool()), v(0, t.Int()));
  subst[3] = t.type(TA{symb("P", 1, 1), {v(4, t.Bool())}});
  const auto [c2, e2] = expand(v(2, t.type(TConsVarApp{ConsVariable(TempCV{3}), {v(5, t.Int())}})));
  EXPECT_TRUE(c2);
  ASSERT_TRUE(std::holds_alternative<TA>(*e2.at_type));
  EXPECT_EQ(std::get<TA>(*e2.at_type).type_symb.type_arity, 2);
  EXPECT_EQ(test::printed(e2, 0), "P Bool Int");
  // Bound to the arrow, and to the arrow with its argument.
  subst[3] = t.type(TArrow{});
  const auto [c3, e3] =
      expand(v(2, t.type(TConsVarApp{ConsVariable(TempCV{3}), {v(5, t.Int()), v(6, t.Bool())}})));
  EXPECT_TRUE(c3);
  EXPECT_EQ(test::printed(e3, 0), "Int -> Bool");
  subst[3] = t.type(TArrow1{v(5, t.Bool())});
  EXPECT_EQ(test::printed(expand(v(2, t.type(TConsVarApp{ConsVariable(TempCV{3}), {v(6, t.Int())}}))).second, 0),
            "Bool -> Int");
  // Unbound with an argument that changes: still applied to the variable.
  subst[3] = nullptr;
  const auto [c4, e4] = expand(v(2, t.type(TConsVarApp{ConsVariable(TempCV{3}), {v(6, t.type(TempV{9}))}})));
  EXPECT_TRUE(c4);
  const auto& app = std::get<TConsVarApp>(*e4.at_type);
  EXPECT_EQ(std::get<TempCV>(app.cons_var).number, 3);
  EXPECT_TRUE(std::holds_alternative<TB>(*app.type_args[0].at_type));
  // A written constructor variable is never expanded.
  const Type* cv = t.type(TConsVarApp{ConsVariable(CV{t.var("c")}), {v(6, t.type(TempV{9}))}});
  EXPECT_FALSE(expand(v(2, cv)).first);
}

TEST_F(Coercing, ExpansionRecomputesStaleProperties) {
  TypeExpansionState es{t.heaps, td_infos};
  TypeSymbIdent stale = symb("T", 0, 1);
  stale.type_prop.tsp_int = 0;
  const auto [changed, e] =
      expand_synonyms_in_type(defs, coercible_vars, v(3, t.type(TA{stale, {v(4, t.Int())}})), subst, es, t.arena);
  EXPECT_TRUE(changed);
  EXPECT_EQ(std::get<TA>(*e.at_type).type_symb.type_prop.tsp_int, 1);
}

TEST_F(Coercing, ASynonymInstance) {
  const Type* s = S(v(4, t.Int()));
  const auto [expanded, e] =
      try_expand_type_synonym(defs, coercible_vars, s, TypeAttribute(TA_Multi{}), t.heaps, td_infos, t.arena);
  EXPECT_TRUE(expanded);
  EXPECT_EQ(test::printed(e, 0), "T Int");
  EXPECT_TRUE(std::holds_alternative<TVI_Empty>(t.heaps.th_vars.readPtr(synonym_var.tv_info_ptr)));
  const Type* not_a_synonym = T(v(4, t.Int()));
  EXPECT_FALSE(try_expand_type_synonym(defs, coercible_vars, not_a_synonym, TypeAttribute(TA_Multi{}), t.heaps,
                                       td_infos, t.arena)
                   .first);
}

// ---------------------------------------------------------------------------
// Lifting

TEST_F(Coercing, LiftingGivesBindingsFreshAttributes) {
  // Nothing bound: nothing changes and no attribute is used.
  EXPECT_EQ(liftSubstitution(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena), 20);
  // 3 bound to the unbound 5 stays so; 0 bound to T Int gets a fresh
  // attribute for its argument; 1 bound to T a keeps the variable's.
  subst[3] = t.type(TempV{5});
  subst[0] = T(TypeBuilder::multi(t.Int()));
  subst[1] = T(v(9, t.type(TempV{5})));
  // 2 bound to T (Int -> Bool): the function keeps its attribute, its parts
  // are fresh.
  subst[2] = T(v(9, t.fun(TypeBuilder::multi(t.Int()), TypeBuilder::multi(t.Bool()))));
  // 4 bound to a constructor variable applied to two arguments, bound to
  // the arrow.
  subst[6] = t.type(TArrow{});
  subst[4] = t.type(TConsVarApp{ConsVariable(TempCV{6}), {v(9, t.Int()), v(9, t.Bool())}});
  // 7 and 8 both bound to 0: the same binding gets two sets of attributes.
  subst[7] = t.type(TempV{0});
  subst[8] = t.type(TempV{0});
  const int32_t next = liftSubstitution(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena);
  EXPECT_EQ(std::get<TempV>(*subst[3]).number, 5);
  EXPECT_EQ(test::printed(*subst[0], 1, false), "T u20:Int");
  EXPECT_EQ(test::printed(*subst[1], 1, false), "T u9:v5");
  EXPECT_EQ(test::printed(*subst[2], 1, false), "T u9:(u21:Int -> u22:Bool)");
  EXPECT_EQ(test::printed(*subst[4], 1, false), "u23:Int -> u24:Bool");
  EXPECT_EQ(test::printed(*subst[7], 1, false), "T u25:Int");
  EXPECT_EQ(test::printed(*subst[8], 1, false), "T u26:Int");
  EXPECT_EQ(next, 27);
}

TEST_F(Coercing, LiftingIntoAComponentsPoolNumbersAsTheArenaDoes) {
  // The bindings lifted once into the arena and once into a pool: the same
  // types and numbers, the nodes made in the pool, a binding left as it was
  // (a basic type) outside it, and nothing of it once it lets go.
  auto bind = [&](Substitution& s) {
    s.assign(10, nullptr);
    bind_one_of_each_kind(s);
  };
  Substitution in_arena;
  bind(in_arena);
  const int32_t next_in_arena = liftSubstitution(coercible_vars, defs, in_arena, t.heaps, td_infos, 20, t.arena);
  InstanceCopies pool;
  bind(subst);
  const Type* basic = subst[1];
  EXPECT_EQ(liftSubstitution(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena, nullptr, &pool),
            next_in_arena);
  for (const int32_t i : {0, 2, 4, 7}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(test::printed(*subst[i], 1, false), test::printed(*in_arena[i], 1, false));
    EXPECT_TRUE(pool.owns(subst[i]));
    EXPECT_FALSE(pool.owns(in_arena[i]));
  }
  EXPECT_EQ(subst[1], basic);
  EXPECT_FALSE(pool.owns(basic));
  pool.let_go_of_nodes();
  EXPECT_FALSE(pool.owns(in_arena[0]));
  EXPECT_FALSE(pool.owns(subst[0]));
}

TEST_F(Coercing, DeferredLiftingNumbersAndShapesAsTheLiftingInOrder) {
  // Bindings that read bindings after and before them, through a synonym,
  // a function type and chains of variables: each lifted where it is read
  // prints as the lifting in order makes it, with the same numbers, goes
  // back to its unlifted binding once the coercion is done, and stays once
  // lifted for good; the stand-ins answer reference marking as the lifted
  // bindings do.
  td_infos[3][1].tdi_properties = cIsHyperStrict;
  const Type* temp8 = t.type(TempV{8});
  auto bind = [&](Substitution& s) {
    s.assign(10, nullptr);
    s[0] = P(v(9, t.type(TempV{3})), v(9, t.type(TempV{5})));
    s[1] = t.Int();
    s[2] = T(v(9, t.type(TempV{0})));
    s[3] = S(v(9, t.type(TempV{1})));
    s[4] = t.fun(v(9, t.type(TempV{2})), TypeBuilder::multi(t.Int()));
    s[5] = P(v(9, t.type(TempV{1})), v(9, t.type(TempV{6})));
    s[6] = temp8;
    s[7] = t.type(TempV{2});
    s[9] = P(v(9, t.type(TempV{5})), v(9, t.type(TempV{6})));
  };
  Substitution in_order;
  bind(in_order);
  const int32_t next_in_order = liftSubstitution(coercible_vars, defs, in_order, t.heaps, td_infos, 20, t.arena);
  bind(subst);
  const Substitution unlifted = subst;
  // Each coercion's bindings go after it.
  std::unique_ptr<DeferredLifting> deferred =
      DeferredLifting::of(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena, nullptr, 0, 0);
  ASSERT_NE(deferred, nullptr);
  EXPECT_EQ(deferred->next_attr(), next_in_order);
  const AType plain = TypeBuilder::multi(t.Int());
  for (const int32_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9}) {
    SCOPED_TRACE(i);
    deferred->lift_bindings_met(v(9, t.type(TempV{i})), plain);
    EXPECT_EQ(test::printed(*subst[static_cast<size_t>(i)], 1, false),
              test::printed(*in_order[static_cast<size_t>(i)], 1, false));
    deferred->let_go_of_bindings_met();
    EXPECT_EQ(subst[static_cast<size_t>(i)], unlifted[static_cast<size_t>(i)]);
  }
  // Two variables deep in one type, the second also held by the first's
  // binding.
  deferred->lift_bindings_met(v(9, P(v(9, t.type(TempV{0})), v(9, t.type(TempV{3})))), plain);
  EXPECT_EQ(test::printed(*subst[0], 1, false), test::printed(*in_order[0], 1, false));
  EXPECT_EQ(test::printed(*subst[3], 1, false), test::printed(*in_order[3], 1, false));
  deferred->let_go_of_bindings_met();
  EXPECT_EQ(subst[0], unlifted[0]);
  EXPECT_EQ(subst[3], unlifted[3]);

  const Substitution stand_ins = deferred->observing_stand_ins(t.arena);
  for (int32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    const Type* var = t.type(TempV{i});
    EXPECT_EQ(is_observing_type(var, td_infos, stand_ins), is_observing_type(var, td_infos, in_order));
  }

  InstanceCopies into;
  deferred->lift_bindings_for_good(t.fun(v(9, t.type(TempV{5})), v(9, t.type(TArrow1{v(9, t.type(TempV{7}))}))),
                                   into);
  for (const size_t i : {size_t{5}, size_t{7}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(test::printed(*subst[i], 1, false), test::printed(*in_order[i], 1, false));
    EXPECT_TRUE(into.owns(subst[i]));
  }
  // A coercion after it reads the bindings lifted for good as they are.
  const Type* kept = subst[5];
  deferred->lift_bindings_met(v(9, t.type(TempV{5})), v(9, t.type(TempV{4})));
  deferred->let_go_of_bindings_met();
  EXPECT_EQ(subst[5], kept);
  EXPECT_EQ(subst[4], unlifted[4]);
  deferred.reset();
  into.let_go_of_nodes();

  // Bindings kept from one coercion to the next are read again as they
  // are, and go before any is lifted for good.
  bind(subst);
  const Substitution unlifted_again = subst;
  deferred = DeferredLifting::of(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena, nullptr, 0, 1000);
  ASSERT_NE(deferred, nullptr);
  deferred->lift_bindings_met(v(9, t.type(TempV{0})), plain);
  deferred->let_go_of_bindings_met();
  const Type* held = subst[0];
  EXPECT_NE(held, unlifted_again[0]);
  deferred->lift_bindings_met(v(9, t.type(TempV{0})), v(9, t.type(TempV{2})));
  deferred->let_go_of_bindings_met();
  EXPECT_EQ(subst[0], held);
  EXPECT_EQ(test::printed(*subst[2], 1, false), test::printed(*in_order[2], 1, false));
  InstanceCopies for_good;
  deferred->lift_bindings_for_good(t.type(TempV{2}), for_good);
  EXPECT_EQ(subst[0], unlifted_again[0]);
  EXPECT_TRUE(for_good.owns(subst[2]));
  EXPECT_EQ(test::printed(*subst[2], 1, false), test::printed(*in_order[2], 1, false));
}

TEST_F(Coercing, ABindingOfABoundConstructorVariableOrAFewAttributesAreNotDeferred) {
  // Its lifting takes the properties of the binding's constructor, which a
  // second lifting classifies anew: the substitution is lifted in order.
  bind_one_of_each_kind(subst);
  EXPECT_EQ(DeferredLifting::of(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena, nullptr, 0), nullptr);
  subst.assign(10, nullptr);
  subst[4] = t.type(TConsVarApp{ConsVariable(TempCV{6}), {v(9, t.Int())}});
  EXPECT_NE(DeferredLifting::of(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena, nullptr, 0), nullptr);
  // Nor is a lifting of fewer attributes than it would save.
  EXPECT_EQ(DeferredLifting::of(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena, nullptr, 2), nullptr);
}

// Every node a walk of the type reaches.
void collect_type_nodes(const Type* t, std::vector<const Type*>& out) {
  out.push_back(t);
  auto args = [&](const std::vector<AType>& as) {
    for (const AType& a : as) collect_type_nodes(a.at_type, out);
  };
  if (const auto* ta = std::get_if<TA>(t)) args(ta->type_args);
  if (const auto* tas = std::get_if<TAS>(t)) args(tas->type_args);
  if (const auto* cva = std::get_if<TConsVarApp>(t)) args(cva->type_args);
  if (const auto* f = std::get_if<TFun>(t)) {
    collect_type_nodes(f->arg_type.at_type, out);
    collect_type_nodes(f->res_type.at_type, out);
  }
  if (const auto* a1 = std::get_if<TArrow1>(t)) collect_type_nodes(a1->at_type, out);
  if (const auto* fa = std::get_if<TFA>(t)) collect_type_nodes(fa->type, out);
}

TEST_F(Coercing, TypesCopiedOutOfALiftingsPoolOutliveIt) {
  // Lifted bindings of every kind the lifting makes, and types around
  // them, copied out of the lifting's pool: the copies read as the
  // originals, hold no node of the pool (only basic types and variables
  // are shared), and still read so once the pool has gone.
  std::optional<InstanceCopies> lifting(std::in_place);
  InstanceCopies into;
  bind_one_of_each_kind(subst);
  subst[8] = t.type(TConsVarApp{ConsVariable(TempCV{5}), {v(9, t.type(TempV{0}))}});
  liftSubstitution(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena, nullptr, &*lifting);
  const std::vector<const Type*> types{
      subst[0], subst[2], subst[4], subst[7], subst[8],
      t.fun(v(3, subst[0]), v(4, t.type(TArrow1{v(5, subst[2])}))),
      t.type(TFA{{}, subst[2]}),
      t.type(TV{}),
  };
  std::vector<std::string> before;
  std::vector<const Type*> copies;
  for (const Type* type : types) {
    before.push_back(test::printed(*type, 1, false));
    copies.push_back(copy_out_of_lifting(type, into));
  }
  ASSERT_TRUE(lifting->owns(subst[0]));
  for (size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(before[i]);
    std::vector<const Type*> originals, copied;
    collect_type_nodes(types[i], originals);
    collect_type_nodes(copies[i], copied);
    ASSERT_EQ(originals.size(), copied.size());
    for (size_t k = 0; k < copied.size(); ++k) {
      EXPECT_FALSE(lifting->owns(copied[k]));
      const bool leaf = std::holds_alternative<TB>(*copied[k]) || std::holds_alternative<TV>(*copied[k]) ||
                        std::holds_alternative<TempV>(*copied[k]);
      EXPECT_EQ(copied[k] == originals[k], leaf);
      if (!leaf) {
        EXPECT_TRUE(into.owns(copied[k]));
      }
    }
  }
  const AType attributed = copy_out_of_lifting(v(7, subst[0]), into);
  EXPECT_EQ(std::get<TA_TempVar>(attributed.at_attribute).number, 7);
  EXPECT_FALSE(lifting->owns(attributed.at_type));
  lifting.reset();
  for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(test::printed(*copies[i], 1, false), before[i]);
  EXPECT_EQ(test::printed(*attributed.at_type, 1, false), before[0]);
}

TEST_F(Coercing, LiftingABindingNestedDeeperThanTheStackReaches) {
  // T (T (... (T Int))) nested 200,000 deep, deeper than the first stack
  // holds: every argument gets a fresh attribute, the innermost first.
  const int32_t depth = 200000;
  AType nested = TypeBuilder::multi(t.Int());
  for (int32_t i = 1; i < depth; ++i) nested = TypeBuilder::multi(T(nested));
  subst[0] = T(nested);
  EXPECT_EQ(liftSubstitution(coercible_vars, defs, subst, t.heaps, td_infos, 20, t.arena), 20 + depth);
  const Type* at = subst[0];
  int32_t level = 0;
  bool fresh = true;
  while (const auto* app = std::get_if<TA>(at)) {
    const auto* a = std::get_if<TA_TempVar>(&app->type_args[0].at_attribute);
    fresh = fresh && a != nullptr && a->number == 20 + depth - 1 - level;
    at = app->type_args[0].at_type;
    ++level;
  }
  EXPECT_EQ(level, depth);
  EXPECT_TRUE(fresh);
  EXPECT_TRUE(std::holds_alternative<TB>(*at));
}

// ---------------------------------------------------------------------------
// The report

// Two applications of one type of no arguments are coerced without the
// walk; what they record and how they fail is what the walk gives (walked:
// the walk of coerce_types gives the same), also where the walk is still
// taken: stale properties, expanded first, and two different types.
TEST_F(Coercing, ConstantsOfOneTypeCoerceAsTheWalkDoes) {
  classify(4, 0, SignClassification{0, 0}, 0, true);
  classify(5, 0, SignClassification{0, 0}, 0, true);
  const Type* c = t.type(TA{symb("C", 4, 0), {}});
  const Type* d = t.type(TA{symb("D", 5, 0), {}});
  TypeSymbIdent stale_symb = symb("C", 4, 0);
  stale_symb.type_prop.tsp_flag = false;
  const Type* stale = t.type(TA{stale_symb, {}});
  const AType multi_c = TypeBuilder::multi(c), unique_c = TypeBuilder::unique(c);
  const WalkCase cases[] = {
      {"variables", v(3, c), v(4, c), true, true, "- 3:d{4} 4:o{3}"},
      {"variables, not coercible", v(3, c), v(4, c), false, true, "- 3:d{4} 3:o{4} 4:d{3} 4:o{3}"},
      {"a rigid type both ways", v(3, N()), v(4, N()), true, true, "- 3:d{4} 3:o{4} 4:d{3} 4:o{3}"},
      {"unique to a variable", unique_c, v(4, c), true, true, "- "},
      {"a variable to unique", v(3, c), unique_c, true, true, "- 3:dU"},
      {"non-unique to unique", multi_c, unique_c, true, true, "[] "},
      {"non-unique to unique, not coercible", multi_c, unique_c, false, true, "[] "},
      {"stale properties", v(3, stale), v(4, c), true, false, "- 3:d{4} 4:o{3}"},
      {"two types", v(3, c), v(4, d), true, true, "- 3:d{4} 4:o{3}"},
      {"two types, non-unique to unique", multi_c, TypeBuilder::unique(d), true, true, "[] "},
  };
  for (const WalkCase& k : cases) {
    const Optional<CoercionFailure> failure = expect_as_walk(k);
    if (failure) {
      EXPECT_TRUE(failure->cf_position.empty()) << k.name;
      EXPECT_EQ(failure->cf_offered.at_type, k.off.at_type) << k.name;
      EXPECT_TRUE(std::holds_alternative<TA_Multi>(failure->cf_offered.at_attribute)) << k.name;
    }
  }
}

// Two applications of one type to plain arguments are coerced one level
// down without the walk, under the properties the expansion classifies,
// with the failing place and the offered type as the expansion makes them
// (walked: the walk of coerce_types gives the same).
TEST_F(Coercing, ApplicationsOfPlainArgumentsCoerceAsTheWalkDoes) {
  const AType multi_int = TypeBuilder::multi(t.Int()), unique_int = TypeBuilder::unique(t.Int());
  TypeSymbIdent stale_symb = symb("T", 0, 1);
  stale_symb.type_prop.tsp_int = 0;
  const Type* stale = t.type(TA{stale_symb, {v(4, t.Int())}});
  // Variable 0 is bound to Int.
  const Type* int_binding = t.Int();
  subst[0] = int_binding;
  const Type* bound = t.type(TempV{0});
  const WalkCase cases[] = {
      {"propagation on both sides", v(3, T(v(4, t.Int()))), v(5, T(v(6, t.Int()))), true, true,
       "- 3:d{4,5} 4:d{6} 4:o{3} 5:d{6} 5:o{3} 6:o{4,5}"},
      {"not coercible", v(3, P(v(4, t.Int()), v(5, t.Int()))), v(6, P(v(7, t.Int()), v(8, t.Int()))), false, true,
       "- 3:d{6} 3:o{6} 4:d{7} 4:o{7} 5:d{8} 5:o{8} 6:d{3} 6:o{3} 7:d{4} 7:o{4} 8:d{5} 8:o{5}"},
      {"a failing argument", v(3, P(multi_int, multi_int)), v(3, P(multi_int, unique_int)), true, true, "[1] "},
      {"a failing top", TypeBuilder::multi(T(v(4, t.Int()))), TypeBuilder::unique(T(v(4, t.Int()))), true, true, "[] "},
      {"a unique argument propagates", v(3, T(unique_int)), v(3, T(multi_int)), true, true, "- 3:dU"},
      {"a deeper argument is walked", v(3, T(v(4, T(v(5, t.Int()))))), v(6, T(v(7, T(v(8, t.Int()))))), true, true,
       "- 3:d{4,6} 4:d{5,7} 4:o{3} 5:d{8} 5:o{4} 6:d{7} 6:o{3} 7:d{8} 7:o{4,6} 8:o{5,7}"},
      {"stale properties are classified anew", v(3, stale), v(5, T(v(6, t.Int()))), true, false,
       "- 3:d{4,5} 4:d{6} 4:o{3} 5:d{6} 5:o{3} 6:o{4,5}"},
      {"a bound argument", v(3, P(TypeBuilder::multi(bound), multi_int)), v(3, P(unique_int, multi_int)), true, false,
       "[0] "},
  };
  for (const WalkCase& k : cases) expect_as_walk(k);
  // A failure shows the offered type as expanded: as it was, with its bound
  // argument replaced, or with its properties classified anew.
  store = fresh_store(12);
  const AType plain_off = v(3, P(multi_int, multi_int));
  Optional<CoercionFailure> failure =
      determine_attribute_coercions(plain_off, v(3, P(multi_int, unique_int)), true, cc);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->cf_offered.at_type, plain_off.at_type);
  store = fresh_store(12);
  failure = determine_attribute_coercions(v(3, P(TypeBuilder::multi(bound), multi_int)), v(3, P(unique_int, multi_int)),
                                          true, cc);
  ASSERT_TRUE(failure);
  EXPECT_EQ(std::get<TA>(*failure->cf_offered.at_type).type_args[0].at_type, int_binding);
  store = fresh_store(12);
  failure = determine_attribute_coercions(TypeBuilder::multi(stale), TypeBuilder::unique(T(v(6, t.Int()))), true, cc);
  ASSERT_TRUE(failure);
  EXPECT_EQ(std::get<TA>(*failure->cf_offered.at_type).type_symb.type_prop.tsp_int, 1);

  // A variable bound to such an application is coerced as the walk meets
  // it: the binding as it stands, its bound argument a variable (coerced
  // both ways, where the application itself would have met Int).
  const Type* tree = T(v(4, bound));
  subst[1] = tree;
  const AType tree_var = v(3, t.type(TempV{1}));
  store = fresh_store(12);
  const std::string walked = coerce(v(3, tree), v(5, T(v(6, t.Int()))));
  EXPECT_EQ(walked, "- 3:d{4,5} 4:d{6} 4:o{3,6} 5:d{6} 5:o{3} 6:d{4} 6:o{4,5}");
  store = fresh_store(12);
  EXPECT_FALSE(determine_attribute_coercions(tree_var, v(5, T(v(6, t.Int()))), true, cc));
  EXPECT_EQ("- " + recorded_slots(), walked);
  store = fresh_store(12);
  failure = determine_attribute_coercions(TypeBuilder::multi(t.type(TempV{1})), TypeBuilder::unique(T(v(6, t.Int()))),
                                          true, cc);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->cf_position.empty());
  EXPECT_EQ(failure->cf_offered.at_type, tree);

  // A constant through a variable, against the constant itself (rigid:
  // both ways), and the other way round.
  subst[2] = N();
  const AType constant_var = v(3, t.type(TempV{2}));
  for (const auto& [off, dem] : {std::pair{constant_var, v(4, N())}, std::pair{v(4, N()), constant_var}}) {
    store = fresh_store(12);
    EXPECT_FALSE(determine_attribute_coercions(off, dem, true, cc));
    EXPECT_EQ("- " + recorded_slots(), "- 3:d{4} 3:o{4} 4:d{3} 4:o{3}");
  }
}

TEST_F(Coercing, ACoercionThatFailsIsReportedWithItsPlaceMarked) {
  test::BodyBuilder b;
  ErrorAdmin error = test::memory_error_admin();
  error.ea_positions = {newPosition(b.ident("f"), LinePos{b.arena.name("m.ovi"), 12})};
  const AType off = v(3, P(TypeBuilder::multi(t.Int()), v(4, t.Bool())));
  const AType dem = v(5, P(TypeBuilder::unique(t.Int()), v(6, t.Bool())));
  const Optional<CoercionFailure> failure = determine_attribute_coercions(off, dem, true, cc);
  ASSERT_TRUE(failure);
  const FreeVar x = b.var("x");
  const CoercionPosition at_x = CP_Expression{b.use(x)};
  report_coercion_failure(No, store, at_x, error);
  EXPECT_TRUE(error.ea_ok);
  report_coercion_failure(failure, store, at_x, error);
  report_coercion_failure(failure, store, CP_FunArg{b.ident("g"), 2}, error);
  error.ea_positions.clear();
  report_coercion_failure(failure, store, at_x, error);
  EXPECT_FALSE(error.ea_ok);
  EXPECT_EQ(test::written(error),
            "Uniqueness error [m.ovi,12,f]:attribute at indicated position could not be coerced u:(P ^ Int v:Bool)\n"
            "Uniqueness error [m.ovi,12,f]:\"argument 2 of g\" attribute at indicated position could not be "
            "coerced u:(P ^ Int v:Bool)\n"
            "Uniqueness error:attribute at indicated position could not be coerced u:(P ^ Int v:Bool)\n");
}

}  // namespace
}  // namespace ovc
