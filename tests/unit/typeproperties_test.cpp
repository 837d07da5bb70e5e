#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/StdCompare.h"
#include "core/typeproperties.h"

namespace ovc {
namespace {

std::string text(Sign s) {
  return std::string(s.sign_positive ? "+" : "") + (s.sign_negative ? "-" : "") +
         (!s.sign_positive && !s.sign_negative ? "0" : "");
}

const Sign kNone{false, false};
const Sign kPos{true, false};
const Sign kNeg{false, true};
const Sign kBoth{true, true};

TEST(Signs, MultiplyEveryCombination) {
  // Rows: the outer sign; columns: the inner sign none, +, -, both.
  struct Row {
    Sign outer;
    std::string results[4];
  };
  const Row rows[] = {
      {kNone, {"0", "0", "0", "0"}},
      {kPos, {"0", "+", "-", "+-"}},
      {kNeg, {"0", "-", "+", "+-"}},
      {kBoth, {"+-", "+-", "+-", "+-"}},
  };
  const Sign inners[] = {kNone, kPos, kNeg, kBoth};
  for (const Row& row : rows) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(text(multiply_signs(row.outer, inners[i])), row.results[i])
          << text(row.outer) << " times " << text(inners[i]);
    }
  }
}

TEST(Signs, BitsOfAClassification) {
  struct Case {
    int32_t n;
    SignClassification sc;
    std::string sign;
  };
  const Case cases[] = {
      {0, {1, 2}, "+"},
      {1, {1, 2}, "-"},
      {2, {1, 2}, "0"},
      {3, {8, 8}, "+-"},
      {31, {INT32_MIN, 0}, "+"},  // the sign bit is argument 31
      {31, {-1, -1}, "+-"},
      // Outside the 32 bits of a word nothing occurs.
      {32, {-1, -1}, "0"},
      {-1, {-1, -1}, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(sign_class_bits(c.n, c.sc)), c.sign) << "argument " << c.n;
  }
}

TEST(Signs, ClassificationsAreEqualWhenBothWordsAre) {
  EXPECT_TRUE((SignClassification{3, 4} == SignClassification{3, 4}));
  EXPECT_FALSE((SignClassification{3, 4} == SignClassification{3, 5}));
  EXPECT_FALSE((SignClassification{3, 4} == SignClassification{2, 4}));
}

TEST(Signs, OrderOfClassifications) {
  struct Case {
    SignClassification a, b;
    int order;
  };
  const Case cases[] = {
      {{0, 5}, {1, 0}, -1},  // sc_pos_vect decides first
      {{1, 1}, {1, 0}, 1},   // then sc_neg_vect
      {{1, 0}, {1, 0}, 0},
      {{-1, 0}, {0, 0}, -1},  // as signed Ints
      {{0, INT32_MIN}, {0, INT32_MAX}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_order(c.a, c.b), c.order) << c.a.sc_pos_vect << "," << c.a.sc_neg_vect;
    EXPECT_EQ(compare_order(c.b, c.a), -c.order);
  }
}

// ---------------------------------------------------------------------------
// Memo tables

using SignKey = std::vector<SignClassification>;

TEST(TypeClassification, AnEmptyTableFindsNothing) {
  TypeClassification t = empty_type_classification();
  EXPECT_TRUE(std::holds_alternative<BT_Empty>(t.tc_trees->ct_signs));
  EXPECT_TRUE(std::holds_alternative<BT_Empty>(t.tc_trees->ct_props));
  EXPECT_FALSE(t.tc_has_sign_of_no_classes);
  EXPECT_FALSE(t.tc_has_prop_of_no_classes);
  EXPECT_FALSE(retrieve_sign_classification({}, t).has_value());
  EXPECT_FALSE(retrieve_prop_classification({1}, t).has_value());
}

TEST(TypeClassification, SignKeysAreFoundByTheirOrder) {
  // Keys chosen so that every comparison of the key order is met on the way
  // down: a proper prefix, sc_pos_vect deciding, sc_neg_vect deciding.
  const std::vector<std::pair<SignKey, SignClassification>> entries = {
      {{{1, 0}}, {1, 0}},
      {{{1, 0}, {2, 2}}, {2, 0}},
      {{{0, 5}}, {3, 0}},
      {{{1, 1}}, {4, 0}},
      {{}, {5, 0}},
      {{{1, 0}, {2, 1}}, {6, 0}},
  };
  TypeClassification t = empty_type_classification();
  for (const auto& [k, v] : entries) t = insert_sign_classification(k, v, t);
  for (const auto& [k, v] : entries) {
    auto found = retrieve_sign_classification(k, t);
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->ts_key == k);
    EXPECT_EQ(found->ts_sign, v);
  }
  EXPECT_FALSE(retrieve_sign_classification({{1, 0}, {2, 2}, {0, 0}}, t).has_value());
  EXPECT_FALSE(retrieve_sign_classification({{0, 4}}, t).has_value());
  // The sign tree does not answer for the propagation tree.
  EXPECT_FALSE(retrieve_prop_classification({}, t).has_value());

  // The shape follows the key order: [{0,5}] goes left of [{1,0}], the
  // longer keys and [{1,1}] right; [] is kept inline, not in the tree.
  EXPECT_TRUE(t.tc_has_sign_of_no_classes);
  EXPECT_EQ(t.tc_sign_of_no_classes.sc_pos_vect, 5);
  const auto& root = std::get<BT_Node<TypeSign>>(t.tc_trees->ct_signs);
  EXPECT_EQ(root.value.ts_sign.sc_pos_vect, 1);
  const auto& left = std::get<BT_Node<TypeSign>>(*root.left);
  EXPECT_EQ(left.value.ts_sign.sc_pos_vect, 3);
  EXPECT_EQ(left.left, nullptr);
  const auto& right = std::get<BT_Node<TypeSign>>(*root.right);
  EXPECT_EQ(right.value.ts_sign.sc_pos_vect, 2);
  EXPECT_EQ(std::get<BT_Node<TypeSign>>(*right.right).value.ts_sign.sc_pos_vect, 4);
  EXPECT_EQ(std::get<BT_Node<TypeSign>>(*right.left).value.ts_sign.sc_pos_vect, 6);
}

TEST(TypeClassification, PropKeysAreFoundByTheirOrder) {
  const std::vector<std::pair<std::vector<int32_t>, int32_t>> entries = {
      {{3}, 30}, {{1, 2}, 12}, {{}, 0}, {{3, 0}, 31}, {{-4}, -4}, {{1}, 1},
  };
  TypeClassification t = empty_type_classification();
  for (const auto& [k, v] : entries) t = insert_prop_classification(k, v, t);
  for (const auto& [k, v] : entries) {
    auto found = retrieve_prop_classification(k, t);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->tp_key, k);
    EXPECT_EQ(found->tp_prop, v);
  }
  EXPECT_FALSE(retrieve_prop_classification({2}, t).has_value());
  EXPECT_FALSE(retrieve_sign_classification({}, t).has_value());
  // [1, 2] is smaller than [3]: it lies left of the root.
  const auto& root = std::get<BT_Node<TypeProp>>(t.tc_trees->ct_props);
  EXPECT_EQ(std::get<BT_Node<TypeProp>>(*root.left).value.tp_prop, 12);
}

TEST(TypeClassification, AKeyInsertedTwiceFindsTheFirstEntry) {
  TypeClassification t = empty_type_classification();
  t = insert_prop_classification({5}, 7, t);
  t = insert_prop_classification({5}, 9, t);
  auto found = retrieve_prop_classification({5}, t);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->tp_prop, 7);
  // The second entry is kept below the first, in its right subtree.
  const auto& root = std::get<BT_Node<TypeProp>>(t.tc_trees->ct_props);
  EXPECT_EQ(std::get<BT_Node<TypeProp>>(*root.right).value.tp_prop, 9);

  t = insert_sign_classification({{1, 1}}, {1, 0}, t);
  t = insert_sign_classification({{1, 1}}, {0, 1}, t);
  EXPECT_EQ(retrieve_sign_classification({{1, 1}}, t)->ts_sign, (SignClassification{1, 0}));
}

TEST(TypeClassification, InsertingLeavesTheOldTableAsItWas) {
  TypeClassification t0 = empty_type_classification();
  TypeClassification t1 = insert_prop_classification({1}, 10, t0);
  TypeClassification t2 = insert_prop_classification({2}, 20, t1);
  TypeClassification t3 = insert_sign_classification({{1, 0}}, {1, 1}, t2);
  EXPECT_FALSE(retrieve_prop_classification({1}, t0).has_value());
  EXPECT_FALSE(retrieve_prop_classification({2}, t1).has_value());
  EXPECT_EQ(retrieve_prop_classification({1}, t1)->tp_prop, 10);
  EXPECT_EQ(retrieve_prop_classification({2}, t3)->tp_prop, 20);
  EXPECT_FALSE(retrieve_sign_classification({{1, 0}}, t2).has_value());
  // The subtree off the path is shared, not copied.
  const auto& root1 = std::get<BT_Node<TypeProp>>(t1.tc_trees->ct_props);
  const auto& root2 = std::get<BT_Node<TypeProp>>(t2.tc_trees->ct_props);
  EXPECT_EQ(root1.left.get(), root2.left.get());
  EXPECT_NE(root1.right.get(), root2.right.get());
}

TEST(TypeClassification, TheFirstEntryOfTheEmptyKeyIsKeptInline) {
  // The empty key alone makes no trees; a second entry for it goes into the
  // tree and is not the one found; copies keep what they had.
  const TypeClassification t0 = empty_type_classification();
  const TypeClassification t1 = insert_prop_classification({}, 3, t0);
  EXPECT_TRUE(t1.tc_has_prop_of_no_classes);
  EXPECT_FALSE(t1.tc_has_sign_of_no_classes);
  EXPECT_TRUE(std::holds_alternative<BT_Empty>(t1.tc_trees->ct_props));
  EXPECT_FALSE(retrieve_sign_classification({}, t1).has_value());
  const TypeClassification t2 = insert_prop_classification({}, 4, t1);
  EXPECT_EQ(retrieve_prop_classification({}, t2)->tp_prop, 3);
  EXPECT_EQ(std::get<BT_Node<TypeProp>>(t2.tc_trees->ct_props).value.tp_prop, 4);
  EXPECT_TRUE(std::holds_alternative<BT_Empty>(t1.tc_trees->ct_props));
  // An entry of another key after the empty one; the copy before it has none.
  const TypeClassification t3 = insert_sign_classification({{1, 0}}, {1, 1}, t2);
  const TypeClassification t4 = insert_sign_classification({}, {2, 0}, t3);
  EXPECT_EQ(retrieve_sign_classification({{1, 0}}, t4)->ts_sign, (SignClassification{1, 1}));
  EXPECT_EQ(retrieve_sign_classification({}, t4)->ts_sign, (SignClassification{2, 0}));
  EXPECT_TRUE(retrieve_sign_classification({}, t4)->ts_key.empty());
  EXPECT_FALSE(retrieve_sign_classification({}, t3).has_value());
  EXPECT_FALSE(retrieve_sign_classification({{1, 0}}, t2).has_value());
  EXPECT_EQ(retrieve_prop_classification({}, t4)->tp_prop, 3);
  EXPECT_FALSE(retrieve_prop_classification({}, t0).has_value());
}

TEST(TypeClassification, ALongChainOfKeys) {
  // Ascending keys make the unbalanced tree a chain; inserting and finding
  // walk it without recursion.
  TypeClassification t = empty_type_classification();
  const int n = 1000;
  for (int i = 0; i < n; ++i) t = insert_prop_classification({i}, i * 2, t);
  for (int i = 0; i < n; i += 97) EXPECT_EQ(retrieve_prop_classification({i}, t)->tp_prop, i * 2);
  EXPECT_FALSE(retrieve_prop_classification({n}, t).has_value());
}

}  // namespace
}  // namespace ovc
