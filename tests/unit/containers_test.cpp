#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "core/containers.h"

namespace ovc {
namespace {

// The printed form of a list, cell by cell, so that failures show the shape.
std::string shape(const StrictnessList& l) {
  switch (l.constructor()) {
    case StrictnessList::Constructor::NotStrict: return "NotStrict";
    case StrictnessList::Constructor::Strict: return "Strict " + std::to_string(l.word());
    case StrictnessList::Constructor::StrictList:
      return "StrictList " + std::to_string(l.word()) + " (" + shape(l.rest()) + ")";
  }
  return "?";
}

const int32_t kBit31 = INT32_MIN;

// ---------------------------------------------------------------------------
// Strictness lists

TEST(StrictnessList, ConstructorsKeepTheirShape) {
  EXPECT_EQ(shape(NotStrict()), "NotStrict");
  EXPECT_EQ(shape(Strict(0)), "Strict 0");
  EXPECT_EQ(shape(StrictList(-1, NotStrict())), "StrictList -1 (NotStrict)");
  EXPECT_EQ(shape(StrictList(0, StrictList(3, Strict(0)))), "StrictList 0 (StrictList 3 (Strict 0))");
  EXPECT_EQ(StrictList(7, Strict(1)).words(), (std::vector<int32_t>{7, 1}));
}

// Lists of up to two words are held in place and longer ones on the heap;
// copies, moves and assignments between the two keep every cell and leave
// the source as it was (or, moved from, a list that can be assigned again).
TEST(StrictnessList, CopiesAndMovesKeepTheCells) {
  const StrictnessList lists[] = {NotStrict(), Strict(5), StrictList(7, Strict(1)), first_n_strict(70),
                                  StrictList(3, StrictList(4, StrictList(5, StrictList(6, NotStrict()))))};
  for (const StrictnessList& a : lists)
    for (const StrictnessList& b : lists) {
      StrictnessList copy = a;
      EXPECT_EQ(shape(copy), shape(a));
      copy = b;
      EXPECT_EQ(shape(copy), shape(b)) << shape(a);
      StrictnessList moved = std::move(copy);
      EXPECT_EQ(shape(moved), shape(b));
      copy = a;
      EXPECT_EQ(shape(copy), shape(a)) << shape(b);
      moved = std::move(copy);
      EXPECT_EQ(shape(moved), shape(a)) << shape(b);
      const StrictnessList& self = moved;
      moved = self;
      EXPECT_EQ(shape(moved), shape(a));
      EXPECT_EQ(moved, a);
      EXPECT_EQ(moved == b, shape(a) == shape(b));
    }
  // A list that grows past two words keeps its first ones.
  StrictnessList l = Strict(9);
  for (int32_t i = 0; i < 4; ++i) l = StrictList(i, l);
  EXPECT_EQ(shape(l), "StrictList 3 (StrictList 2 (StrictList 1 (StrictList 0 (Strict 9))))");
  EXPECT_EQ(shape(append_strictness(8, l)),
            "StrictList 3 (StrictList 2 (StrictList 1 (StrictList 0 (StrictList 9 (Strict 8)))))");
}

struct PositionCase {
  int32_t i;
  StrictnessList l;
  bool strict;
};

TEST(StrictnessList, ReadingPositions) {
  const PositionCase cases[] = {
      {40, Strict(-1), false},
      {35, StrictList(0, Strict(8)), true},
      {3, StrictList(0, Strict(8)), false},
      {31, Strict(kBit31), true},
      {30, Strict(kBit31), false},
      {0, NotStrict(), false},
      {31, StrictList(-1, NotStrict()), true},
      {32, StrictList(-1, NotStrict()), false},
      {64, StrictList(0, StrictList(0, Strict(1))), true},
      {1000, StrictList(-1, StrictList(-1, Strict(-1))), false},
      {-1, Strict(-1), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arg_is_strict(c.i, c.l), c.strict) << c.i << " in " << shape(c.l);
    EXPECT_EQ(arg_strictness_annotation(c.i, c.l), c.strict ? AN_Strict : AN_None)
        << c.i << " in " << shape(c.l);
  }
}

TEST(StrictnessList, NoneStrictIgnoresZeroWords) {
  const std::pair<StrictnessList, bool> cases[] = {
      {NotStrict(), true},
      {Strict(0), true},
      {StrictList(0, StrictList(0, Strict(0))), true},
      {StrictList(0, NotStrict()), true},
      {Strict(kBit31), false},
      {StrictList(0, Strict(1)), false},
  };
  for (const auto& [l, none] : cases) EXPECT_EQ(strictness_list_none_strict(l), none) << shape(l);
}

struct EqualCase {
  StrictnessList a;
  StrictnessList b;
  bool equal;
};

TEST(StrictnessList, EqualityTreatsZeroWordsAsMissing) {
  const EqualCase cases[] = {
      {NotStrict(), NotStrict(), true},
      {NotStrict(), StrictList(0, Strict(0)), true},
      {NotStrict(), Strict(0), true},
      {NotStrict(), Strict(1), false},
      {NotStrict(), StrictList(0, Strict(4)), false},
      {Strict(5), StrictList(5, Strict(1)), false},
      {Strict(5), StrictList(5, Strict(0)), true},
      {Strict(5), StrictList(5, NotStrict()), true},
      {Strict(5), Strict(5), true},
      {Strict(5), Strict(4), false},
      {StrictList(1, Strict(2)), StrictList(1, StrictList(2, Strict(0))), true},
      {StrictList(1, Strict(2)), StrictList(1, Strict(3)), false},
      {StrictList(1, Strict(2)), StrictList(0, Strict(2)), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_strictness_lists(c.a, c.b), c.equal) << shape(c.a) << " vs " << shape(c.b);
    EXPECT_EQ(equal_strictness_lists(c.b, c.a), c.equal) << shape(c.b) << " vs " << shape(c.a);
  }
}

TEST(StrictnessList, AppendPutsTheWordLast) {
  const std::pair<StrictnessList, std::string> cases[] = {
      {append_strictness(9, NotStrict()), "Strict 9"},
      {append_strictness(9, Strict(1)), "StrictList 1 (Strict 9)"},
      {append_strictness(9, StrictList(1, NotStrict())), "StrictList 1 (Strict 9)"},
      {append_strictness(0, StrictList(1, Strict(2))), "StrictList 1 (StrictList 2 (Strict 0))"},
  };
  for (const auto& [l, text] : cases) EXPECT_EQ(shape(l), text);
}

// Builds `count` positions with the builder, strict at the given positions,
// and finishes as the builder's callers do.
StrictnessList build(int32_t count, const std::vector<int32_t>& strict) {
  int32_t w = 0, k = 0;
  StrictnessList l = NotStrict();
  for (int32_t p = 0; p < count; ++p) {
    bool s = false;
    for (int32_t q : strict) s = s || q == p;
    std::tie(w, k, l) = s ? add_next_strict(w, k, std::move(l)) : add_next_not_strict(w, k, std::move(l));
  }
  return w != 0 ? append_strictness(w, std::move(l)) : l;
}

struct BuildCase {
  int32_t count;
  std::vector<int32_t> strict;
  std::string shape;
};

TEST(StrictnessList, BuilderLayout) {
  const BuildCase cases[] = {
      {0, {}, "NotStrict"},
      {3, {}, "NotStrict"},
      {3, {1}, "Strict 2"},
      {32, {0}, "Strict 1"},
      {33, {0, 32}, "StrictList 1 (Strict 1)"},
      {33, {31}, "Strict -2147483648"},
      {33, {32}, "StrictList 0 (Strict 1)"},
      {64, {63}, "StrictList 0 (Strict -2147483648)"},
      {65, {64}, "StrictList 0 (StrictList 0 (Strict 1))"},
      {40, {0, 1, 2, 33}, "StrictList 7 (Strict 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(build(c.count, c.strict)), c.shape) << c.count;
}

TEST(StrictnessList, BuilderSteps) {
  auto [w1, k1, l1] = add_next_strict(0, 32, Strict(3));
  EXPECT_EQ(w1, 1);
  EXPECT_EQ(k1, 1);
  EXPECT_EQ(shape(l1), "StrictList 3 (Strict 0)");
  auto [w2, k2, l2] = add_next_not_strict(5, 32, NotStrict());
  EXPECT_EQ(w2, 0);
  EXPECT_EQ(k2, 1);
  EXPECT_EQ(shape(l2), "Strict 5");
  auto [w3, k3, l3] = add_next_strict(0, 31, NotStrict());
  EXPECT_EQ(w3, kBit31);
  EXPECT_EQ(k3, 32);
  EXPECT_EQ(shape(l3), "NotStrict");
}

TEST(StrictnessList, FirstNStrict) {
  const std::pair<int32_t, std::string> cases[] = {
      {0, "NotStrict"},
      {1, "Strict 1"},
      {31, "Strict 2147483647"},
      {32, "StrictList -1 (NotStrict)"},
      {33, "StrictList -1 (Strict 1)"},
      {64, "StrictList -1 (StrictList -1 (NotStrict))"},
      {70, "StrictList -1 (StrictList -1 (Strict 63))"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(shape(first_n_strict(n)), text) << n;
}

struct AddCase {
  int32_t i;
  StrictnessList l;
  std::string shape;
};

TEST(StrictnessList, AddStrictness) {
  const AddCase cases[] = {
      {0, NotStrict(), "Strict 1"},
      {31, NotStrict(), "Strict -2147483648"},
      {3, Strict(1), "Strict 9"},
      {3, StrictList(1, NotStrict()), "StrictList 9 (NotStrict)"},
      {32, NotStrict(), "StrictList 0 (Strict 1)"},
      {33, Strict(1), "StrictList 1 (Strict 2)"},
      {40, StrictList(1, Strict(2)), "StrictList 1 (Strict 258)"},
      {64, StrictList(-1, NotStrict()), "StrictList -1 (StrictList 0 (Strict 1))"},
      {64, Strict(5), "StrictList 5 (StrictList 0 (Strict 1))"},
      {33, StrictList(1, StrictList(0, Strict(0))), "StrictList 1 (StrictList 2 (Strict 0))"},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(add_strictness(c.i, c.l)), c.shape) << c.i << " " << shape(c.l);
}

struct InsertCase {
  bool strict;
  int32_t n;
  StrictnessList l;
  std::string shape;
};

TEST(StrictnessList, InsertAtBeginning) {
  const InsertCase cases[] = {
      {true, 2, Strict(1), "Strict 7"},
      {false, 2, Strict(1), "Strict 4"},
      {false, 1, Strict(kBit31), "StrictList 0 (Strict 1)"},
      {true, 1, Strict(kBit31), "StrictList 1 (Strict 1)"},
      {true, 32, Strict(1), "StrictList -1 (Strict 1)"},
      {false, 32, Strict(1), "StrictList 0 (Strict 1)"},
      {true, 0, StrictList(0, Strict(0)), "StrictList 0 (Strict 0)"},
      {false, 0, Strict(6), "Strict 6"},
      {true, 3, NotStrict(), "Strict 7"},
      {false, 3, NotStrict(), "NotStrict"},
      {false, 40, NotStrict(), "NotStrict"},
      {true, 40, NotStrict(), "StrictList -1 (Strict 255)"},
      {false, 40, Strict(1), "StrictList 0 (Strict 256)"},
      {true, 1, StrictList(-1, NotStrict()), "StrictList -1 (Strict 1)"},
      {false, 1, StrictList(kBit31, Strict(kBit31)), "StrictList 0 (StrictList 1 (Strict 1))"},
      {false, 4, StrictList(0, Strict(0)), "StrictList 0 (Strict 0)"},
      {false, 33, StrictList(1, NotStrict()), "StrictList 0 (StrictList 2 (NotStrict))"},
      {true, 64, Strict(3), "StrictList -1 (StrictList -1 (Strict 3))"},
  };
  for (const auto& c : cases) {
    StrictnessList r = c.strict ? insert_n_strict_at_beginning(c.n, c.l) : insert_n_not_strict_at_beginning(c.n, c.l);
    EXPECT_EQ(shape(r), c.shape) << (c.strict ? "strict " : "not strict ") << c.n << " " << shape(c.l);
  }
}

TEST(StrictnessList, InsertingShiftsEveryPosition) {
  const StrictnessList lists[] = {Strict(kBit31 | 5), StrictList(-1, Strict(9)),
                                  StrictList(0, StrictList(kBit31, NotStrict())), first_n_strict(45)};
  for (const StrictnessList& l : lists)
    for (int32_t n : {1, 5, 31, 32, 33, 63, 64, 70})
      for (bool strict : {false, true}) {
        StrictnessList r = strict ? insert_n_strict_at_beginning(n, l) : insert_n_not_strict_at_beginning(n, l);
        for (int32_t p = 0; p < n; ++p) ASSERT_EQ(arg_is_strict(p, r), strict) << shape(l) << " " << n;
        for (int32_t p = 0; p < 200; ++p)
          ASSERT_EQ(arg_is_strict(p + n, r), arg_is_strict(p, l)) << shape(l) << " " << n << " " << p;
      }
}

// ---------------------------------------------------------------------------
// Bit vectors

TEST(BitVector, WordCount) {
  const std::pair<int32_t, size_t> cases[] = {{0, 0}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}};
  for (const auto& [n, words] : cases) {
    BitVector v = bitvectCreate(n);
    EXPECT_EQ(v.size(), words) << n;
    for (int32_t w : v) EXPECT_EQ(w, 0);
  }
}

TEST(BitVector, BitLayout) {
  BitVector v = bitvectCreate(96);
  for (int32_t b : {0, 31, 32, 33, 95}) bitvectSet(b, v);
  EXPECT_EQ(v, (BitVector{kBit31 | 1, 3, kBit31}));
  for (int32_t b = 0; b < 96; ++b)
    EXPECT_EQ(bitvect_select(b, v), b == 0 || b == 31 || b == 32 || b == 33 || b == 95) << b;
  bitvect_reset(31, v);
  bitvect_reset(30, v);
  EXPECT_EQ(v, (BitVector{1, 3, kBit31}));
  bitvectResetAll(v);
  EXPECT_EQ(v, (BitVector{0, 0, 0}));
}

struct StopCase {
  const char* name;
  void (*body)();
  const char* text;
};

TEST(BitVector, BitNumbersOutsideTheVectorStop) {
  const StopCase stops[] = {
      {"set past end", [] { BitVector v = bitvectCreate(32); bitvectSet(32, v); },
       "containers, bitvectSet: bit number out of range"},
      {"set in empty", [] { BitVector v = bitvectCreate(0); bitvectSet(0, v); },
       "containers, bitvectSet: bit number out of range"},
      {"reset negative", [] { BitVector v = bitvectCreate(8); bitvect_reset(-1, v); },
       "containers, bitvect_reset: bit number out of range"},
      {"select past end", [] { BitVector v = bitvectCreate(33); (void)bitvect_select(64, v); },
       "containers, bitvect_select: bit number out of range"},
  };
  for (const auto& c : stops) {
    test::ChildResult r = test::runInChild(c.body);
    EXPECT_EQ(r.out, c.text) << c.name;
    EXPECT_EQ(r.status, 255) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Number sets

Numbers cells(const std::vector<int32_t>& words) {
  Numbers s = EndNumbers();
  for (size_t i = words.size(); i > 0; --i) s = Numbers(words[i - 1], s);
  return s;
}

TEST(Numbers, Membership) {
  const std::tuple<int32_t, std::vector<int32_t>, bool> cases[] = {
      {37, {0, 32}, true}, {5, {0, 32}, false},   {100, {1}, false}, {31, {kBit31}, true},
      {0, {}, false},      {-1, {-1}, false},     {64, {0, 0, 1}, true},
  };
  for (const auto& [m, words, member] : cases) EXPECT_EQ(in_number_set(m, cells(words)), member) << m;
}

TEST(Numbers, CellLayout) {
  const std::pair<Numbers, std::vector<int32_t>> cases[] = {
      {addNr(40, EndNumbers()), {0, 256}},
      {addNr(1, cells({0, 256})), {2, 256}},
      {addNr(70, cells({1})), {1, 0, 64}},
      {addNr(31, EndNumbers()), {kBit31}},
      {numbers_below(0), {}},
      {numbers_below(-3), {}},
      {numbers_below(1), {1}},
      {numbers_below(31), {INT32_MAX}},
      {numbers_below(32), {-1}},
      {numbers_below(33), {-1, 1}},
      {numbers_from_bits({0, 5, 0}), {0, 5}},
      {numbers_from_bits({}), {}},
      {numbers_from_bits({0, 0}), {}},
      {numbers_from_bits({3}), {3}},
      {numberSetUnion(cells({1}), cells({2, 5, 6})), {3, 5, 6}},
      {numberSetUnion(cells({2, 5, 6}), cells({1})), {3, 5, 6}},
      {numberSetUnion(EndNumbers(), cells({4})), {4}},
      {numberSetUnion(cells({0, 0}), EndNumbers()), {0, 0}},
  };
  for (const auto& [set, words] : cases) EXPECT_EQ(set.cells(), words);
}

// ---------------------------------------------------------------------------
// Int-keyed tables

struct GrowthCase {
  int32_t insertions;
  size_t buckets;
  int32_t limit;
};

TEST(IntKeyHashtable, GrowsByDoublingAtEightyPercent) {
  const GrowthCase cases[] = {
      {0, 0, 0},  {1, 2, 1},   {2, 4, 3},   {3, 4, 3},   {4, 8, 6},   {6, 8, 6},     {7, 16, 12},
      {12, 16, 12}, {13, 32, 25}, {25, 32, 25}, {26, 64, 51}, {52, 128, 102}, {103, 256, 204},
  };
  for (const auto& c : cases) {
    IntKeyHashtable<int> t = ikh_new<int>();
    for (int32_t k = 0; k < c.insertions; ++k) EXPECT_TRUE(ikh_insert(false, k * 7, k, t));
    EXPECT_EQ(t.ikh_buckets.size(), c.buckets) << c.insertions;
    EXPECT_EQ(t.ikh_limit, c.limit) << c.insertions;
    EXPECT_EQ(t.ikh_mask, c.buckets == 0 ? 0 : static_cast<int32_t>(c.buckets) - 1) << c.insertions;
    EXPECT_EQ(t.ikh_count, c.insertions);
    for (int32_t k = 0; k < c.insertions; ++k) EXPECT_EQ(ikhSearch_(k * 7, t), k);
  }
}

TEST(IntKeyHashtable, InsertingAKeyAgain) {
  IntKeyHashtable<std::string> t = ikhEmpty<std::string>();
  EXPECT_TRUE(ikh_insert(false, 3, std::string("first"), t));
  EXPECT_EQ(t.ikh_buckets.size(), 2u);
  // The load test comes first, so finding the key still grows the table.
  EXPECT_FALSE(ikh_insert(false, 3, std::string("second"), t));
  EXPECT_EQ(t.ikh_buckets.size(), 4u);
  EXPECT_EQ(t.ikh_count, 1);
  EXPECT_EQ(ikhSearch_(3, t), "first");
  EXPECT_FALSE(ikh_insert(true, 3, std::string("third"), t));
  EXPECT_EQ(t.ikh_count, 1);
  EXPECT_EQ(ikhSearch_(3, t), "third");
}

// The key of the node at the end of a path from the root of a bucket's tree
// ('l' and 'r' steps), or "leaf".
std::string key_at(const IntKeyHashtable<int>& t, size_t bucket, const std::string& path) {
  IntKeyTree n = t.ikh_buckets[bucket];
  for (char step : path) {
    if (n == IKT_Leaf) return "leaf";
    const IKT_Node<int>& node = t.ikh_nodes[static_cast<size_t>(n)];
    n = step == 'l' ? node.ikt_left : node.ikt_right;
  }
  return n == IKT_Leaf ? "leaf" : std::to_string(t.ikh_nodes[static_cast<size_t>(n)].ikt_key);
}

TEST(IntKeyHashtable, KeysOfOneBucketFormASearchTree) {
  for (bool five_first : {true, false}) {
    IntKeyHashtable<int> t = ikh_new<int>();
    for (int32_t k : {0, 1, 2, 3}) ikh_insert(false, k, k, t);
    ASSERT_EQ(t.ikh_buckets.size(), 8u);
    ikh_insert(false, five_first ? 5 : 13, 0, t);
    ikh_insert(false, five_first ? 13 : 5, 0, t);
    ASSERT_EQ(t.ikh_buckets.size(), 8u);
    if (five_first) {
      EXPECT_EQ(key_at(t, 5, ""), "5");
      EXPECT_EQ(key_at(t, 5, "r"), "13");
      EXPECT_EQ(key_at(t, 5, "l"), "leaf");
    } else {
      EXPECT_EQ(key_at(t, 5, ""), "13");
      EXPECT_EQ(key_at(t, 5, "l"), "5");
      EXPECT_EQ(key_at(t, 5, "r"), "leaf");
    }
  }
}

TEST(IntKeyHashtable, GrowingReinsertsEachBucketInAscendingKeyOrder) {
  IntKeyHashtable<int> t = ikh_new<int>();
  for (int32_t k : {10, 2, 18}) ikh_insert(false, k, k, t);
  ASSERT_EQ(t.ikh_buckets.size(), 4u);
  EXPECT_EQ(key_at(t, 2, ""), "10");
  EXPECT_EQ(key_at(t, 2, "l"), "2");
  EXPECT_EQ(key_at(t, 2, "r"), "18");
  ikh_insert(false, 7, 7, t);
  ASSERT_EQ(t.ikh_buckets.size(), 8u);
  // 2, 10 and 18 all land in bucket 2 again, re-inserted as 2, 10, 18.
  EXPECT_EQ(key_at(t, 2, ""), "2");
  EXPECT_EQ(key_at(t, 2, "l"), "leaf");
  EXPECT_EQ(key_at(t, 2, "r"), "10");
  EXPECT_EQ(key_at(t, 2, "rr"), "18");
  EXPECT_EQ(key_at(t, 7, ""), "7");
}

TEST(IntKeyHashtable, Search) {
  IntKeyHashtable<int> t = ikh_new<int>();
  EXPECT_EQ(ikh_search_unique(4, t), No);
  for (int32_t k : {-1, -7, 4, INT32_MIN, INT32_MAX}) ikh_insert(false, k, k / 2, t);
  for (int32_t k : {-1, -7, 4, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(ikh_search_unique(k, t), Yes(k / 2)) << k;
    EXPECT_EQ(ikhSearch_(k, t), k / 2) << k;
  }
  EXPECT_EQ(ikh_search_unique(5, t), No);
  EXPECT_EQ(ikh_search_unique(-2, t), No);
}

TEST(IntKeyHashtable, ManyKeysInFewBuckets) {
  // Multiples of 4096 share few buckets, so the trees grow long; search and
  // growth must cope without deep recursion.
  IntKeyHashtable<int> t = ikh_new<int>();
  const int32_t n = 6000;
  for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(ikh_insert(false, i * 4096, i, t));
  EXPECT_EQ(t.ikh_count, n);
  for (int32_t i = 0; i < n; ++i) ASSERT_EQ(ikhSearch_(i * 4096, t), i);
  IntKeyHashtable<int> copy = t;
  EXPECT_EQ(ikhSearch_((n - 1) * 4096, copy), n - 1);
}

TEST(IntKeyHashtable, SearchingAMissingKeyStops) {
  const StopCase stops[] = {
      {"empty table", [] { (void)ikhSearch_(1, ikh_new<int>()); }, "ikhSearch`: key not found"},
      {"absent key",
       [] {
         IntKeyHashtable<int> t = ikh_new<int>();
         ikh_insert(false, 1, 1, t);
         (void)ikhSearch_(3, t);
       },
       "iktSearch`: key not found"},
  };
  for (const auto& c : stops) {
    test::ChildResult r = test::runInChild(c.body);
    EXPECT_EQ(r.out, c.text) << c.name;
    EXPECT_EQ(r.status, 255) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Join lists

// Joins, pushes and copies in a fixed pseudo-random order, each checked
// against the same operations on plain vectors; the lists grow past the
// length up to which a join copies, so both forms and their mixtures are
// joined.
TEST(JoinList, JoinsKeepTheOrderOfAPlainConcatenation) {
  std::vector<JoinList<int>> lists;
  std::vector<std::vector<int>> model;
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int i = 0; i < 8; ++i) {
    lists.push_back(JoinList<int>{i, 100 + i});
    model.push_back({i, 100 + i});
  }
  lists.emplace_back();
  model.emplace_back();
  for (int step = 0; step < 400; ++step) {
    const size_t a = next(static_cast<uint32_t>(lists.size()));
    const size_t b = next(static_cast<uint32_t>(lists.size()));
    switch (next(3)) {
      case 0: {
        if (model[a].size() + model[b].size() > 5000) break;
        lists.push_back(JoinList<int>::join(lists[a], lists[b]));
        std::vector<int> m = model[a];
        m.insert(m.end(), model[b].begin(), model[b].end());
        model.push_back(std::move(m));
        break;
      }
      case 1:
        lists[a].push_front(step);
        model[a].insert(model[a].begin(), step);
        break;
      default:
        lists[a] = lists[b];
        model[a] = model[b];
        break;
    }
    if (lists.size() > 24) {
      const auto gone = static_cast<std::ptrdiff_t>(next(static_cast<uint32_t>(lists.size())));
      lists.erase(lists.begin() + gone);
      model.erase(model.begin() + gone);
    }
  }
  size_t longest = 0;
  for (size_t i = 0; i < lists.size(); ++i) {
    ASSERT_EQ(lists[i].size(), model[i].size()) << i;
    EXPECT_EQ(lists[i].empty(), model[i].empty()) << i;
    EXPECT_EQ(lists[i].to_vector(), model[i]) << i;
    longest = std::max(longest, model[i].size());
  }
  EXPECT_GT(longest, 100u);
  EXPECT_TRUE(JoinList<int>::join(JoinList<int>{1}, (JoinList<int>{2, 3})) == (JoinList<int>{1, 2, 3}));
  EXPECT_FALSE((JoinList<int>{1, 2}) == (JoinList<int>{2, 1}));
  JoinList<int> cleared = lists[0];
  cleared.clear();
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(lists[0].to_vector(), model[0]);
}

// Lists of every length around the ones held in place, in a vector or in
// a tree, made from vectors, each beside the vector it was made from.
std::pair<std::vector<JoinList<int>>, std::vector<std::vector<int>>> lists_of_every_length() {
  std::vector<JoinList<int>> lists;
  std::vector<std::vector<int>> model;
  for (const size_t n : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 40u}) {
    std::vector<int> items;
    for (size_t i = 0; i < n; ++i) items.push_back(static_cast<int>(100 * n + i));
    lists.emplace_back(items);
    model.push_back(items);
  }
  return {std::move(lists), std::move(model)};
}

// Lists of every length around the ones held in place, in a vector or in
// a tree, made from a vector or an initializer list and joined in every
// pair, give the plain concatenation; a copy changes with neither side,
// and a cleared list is joined as an empty one.
TEST(JoinList, JoinsAcrossEveryFormGiveTheConcatenation) {
  auto [lists, model] = lists_of_every_length();
  lists.push_back(JoinList<int>{7, 8});
  model.push_back({7, 8});
  for (size_t a = 0; a < lists.size(); ++a)
    for (size_t b = 0; b < lists.size(); ++b) {
      JoinList<int> copy = lists[a];
      const JoinList<int> joined = JoinList<int>::join(copy, lists[b]);
      std::vector<int> expected = model[a];
      expected.insert(expected.end(), model[b].begin(), model[b].end());
      EXPECT_EQ(joined.to_vector(), expected) << a << " " << b;
      EXPECT_EQ(joined.size(), expected.size()) << a << " " << b;
      EXPECT_EQ(copy.to_vector(), model[a]) << a;
      copy.clear();
      EXPECT_EQ(JoinList<int>::join(copy, lists[b]).to_vector(), model[b]) << b;
      EXPECT_EQ(JoinList<int>::join(lists[b], copy).to_vector(), model[b]) << b;
    }
}

// Appending in place across every form gives what a join gives: a back
// given as an lvalue is left as it was, one given as an rvalue is taken
// over, and a copy of the front, which shares its node, changes with
// neither. Putting one element in front of every form does the same.
TEST(JoinList, AppendsAndPushesInPlaceGiveWhatAJoinGives) {
  auto [lists, model] = lists_of_every_length();
  lists.push_back(JoinList<int>::join(lists[3], lists[7]));
  model.push_back(model[3]);
  model.back().insert(model.back().end(), model[7].begin(), model[7].end());
  for (size_t a = 0; a < lists.size(); ++a) {
    for (size_t b = 0; b < lists.size(); ++b) {
      std::vector<int> expected = model[a];
      expected.insert(expected.end(), model[b].begin(), model[b].end());
      for (const bool moved : {false, true}) {
        JoinList<int> front = lists[a];
        const JoinList<int> other_holder = front;
        JoinList<int> back = lists[b];
        if (moved) {
          front.append(std::move(back));
        } else {
          front.append(back);
          EXPECT_EQ(back.to_vector(), model[b]) << a << " " << b;
        }
        EXPECT_EQ(front.to_vector(), expected) << a << " " << b << " " << moved;
        EXPECT_EQ(front.size(), expected.size()) << a << " " << b << " " << moved;
        EXPECT_EQ(other_holder.to_vector(), model[a]) << a << " " << b << " " << moved;
        EXPECT_EQ(lists[b].to_vector(), model[b]) << a << " " << b << " " << moved;
      }
    }
    JoinList<int> pushed = lists[a];
    const JoinList<int> other_holder = pushed;
    pushed.push_front(-1);
    std::vector<int> expected{-1};
    expected.insert(expected.end(), model[a].begin(), model[a].end());
    EXPECT_EQ(pushed.to_vector(), expected) << a;
    EXPECT_EQ(pushed.size(), expected.size()) << a;
    EXPECT_EQ(other_holder.to_vector(), model[a]) << a;
  }
}

// A flat list too long to be held in place shares its elements with its
// copies; a join that takes one holder over, moved in or with a tree also
// holding the elements, extends that holder alone, and a list moved from
// is left empty.
TEST(JoinList, AJoinTakingOverASharedListChangesNoOtherHolder) {
  const std::vector<int> first{1, 2, 3};
  JoinList<int> kept(first);
  JoinList<int> taken = kept;
  const JoinList<int> long_list(std::vector<int>(17, 9));
  const JoinList<int> tree = JoinList<int>::join(kept, long_list);
  JoinList<int> joined = JoinList<int>::join(std::move(taken), JoinList<int>{4});
  EXPECT_EQ(joined.to_vector(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(kept.to_vector(), first);
  std::vector<int> tree_items = first;
  tree_items.insert(tree_items.end(), 17, 9);
  EXPECT_EQ(tree.to_vector(), tree_items);
  JoinList<int> alone = std::move(kept);
  alone = JoinList<int>::join(std::move(alone), JoinList<int>{5, 6});
  EXPECT_EQ(alone.to_vector(), (std::vector<int>{1, 2, 3, 5, 6}));
  EXPECT_EQ(tree.to_vector(), tree_items);
}

// A list joined to itself forty times is as long as 2^40 of its first
// form at once: each join shares its sides and copies nothing.
TEST(JoinList, AJoinCopiesNeitherSide) {
  JoinList<int> l{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  for (int i = 0; i < 40; ++i) l = JoinList<int>::join(l, l);
  EXPECT_EQ(l.size(), size_t{17} << 40);
  JoinList<int> small{1};
  for (int i = 0; i < 3; ++i) small = JoinList<int>::join(small, small);
  EXPECT_EQ(small.to_vector(), std::vector<int>(8, 1));
}

// Chains as long as a long run of guards makes them, pushed in front or
// joined at the end, are read and dropped without a frame per node.
TEST(JoinList, LongChainsAreReadAndDroppedWithoutDeepRecursion) {
  constexpr int n = 300000;
  JoinList<int> front;
  JoinList<int> back;
  for (int i = n; i-- > 0;) front.push_front(i);
  for (int i = 0; i < n; ++i) back = JoinList<int>::join(back, JoinList<int>{i});
  ASSERT_EQ(front.size(), static_cast<size_t>(n));
  const std::vector<int> seen = front.to_vector();
  EXPECT_EQ(back.to_vector(), seen);
  bool counting = true;
  for (int i = 0; i < n; ++i) counting = counting && seen[static_cast<size_t>(i)] == i;
  EXPECT_TRUE(counting);
  {
    // Dropping one holder of a shared chain leaves the other whole.
    JoinList<int> copy = front;
    front = JoinList<int>{};
    EXPECT_EQ(copy.size(), static_cast<size_t>(n));
  }
  EXPECT_TRUE(front.empty());
}

// A rare vector takes no room on the heap while it is empty, however it
// came to be empty; filled, it keeps the order a vector keeps, and a copy
// is its own.
TEST(RareVector, HoldsNoRoomWhileEmptyAndKeepsTheOrderOfAVector) {
  RareVector<int> v;
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.begin(), nullptr);
  const std::vector<int> none;
  v.insert(v.end(), none.begin(), none.end());
  v.reserve(0);
  EXPECT_EQ(v.begin(), nullptr);
  v.push_back(3);
  v.insert(v.begin(), 1);
  int* at = v.insert(v.begin() + 1, 2);
  EXPECT_EQ(*at, 2);
  const std::vector<int> more{4, 5};
  v.insert(v.end(), more.begin(), more.end());
  EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(v.size(), 5u);
  EXPECT_EQ(v.back(), 5);
  RareVector<int> copy = v;
  copy[0] = 9;
  EXPECT_EQ(v[0], 1);
  EXPECT_FALSE(copy == v);
  copy = v;
  EXPECT_TRUE(copy == v);
  RareVector<int> moved = std::move(copy);
  EXPECT_TRUE(moved == v);
  EXPECT_TRUE(copy.empty());
  v.clear();
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.begin(), nullptr);
  EXPECT_TRUE((RareVector<int>{} == RareVector<int>{}));
}

// A short list keeps its elements in order whether they fit in place or
// have moved to the heap, across the boundary both ways of filling it.
TEST(ShortList, KeepsItsElementsInPlaceAndOnTheHeap) {
  for (size_t n : {0u, 1u, 3u, 4u, 5u, 9u, 100u}) {
    ShortList<int32_t, 4> pushed;
    for (size_t i = 0; i < n; ++i) pushed.push_back(static_cast<int32_t>(i * 7));
    ASSERT_EQ(pushed.size(), n);
    EXPECT_EQ(pushed.empty(), n == 0);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(pushed[i], static_cast<int32_t>(i * 7)) << n << " at " << i;
    if (n > 0) {
      EXPECT_EQ(pushed.back(), static_cast<int32_t>((n - 1) * 7));
    }

    // Sized at once, the elements start as zero and can be written in any
    // order, the way an operand list is filled from its end.
    ShortList<int32_t, 4> sized(n);
    for (size_t i = n; i-- > 0;) sized[i] = static_cast<int32_t>(i + 1);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(sized[i], static_cast<int32_t>(i + 1));
  }
}

TEST(ShortList, ResizingAndClearingReuseTheList) {
  ShortList<int32_t, 2> l;
  for (int32_t i = 0; i < 6; ++i) l.push_back(i);
  l.pop_back();
  EXPECT_EQ(std::vector<int32_t>(l.begin(), l.end()), (std::vector<int32_t>{0, 1, 2, 3, 4}));
  l.resize(2);
  l.resize(4);
  EXPECT_EQ(std::vector<int32_t>(l.begin(), l.end()), (std::vector<int32_t>{0, 1, 0, 0}));
  l.clear();
  EXPECT_TRUE(l.empty());
  l.push_back(9);
  EXPECT_EQ(std::vector<int32_t>(l.begin(), l.end()), (std::vector<int32_t>{9}));
}

// Copies and moves between lists held in place and on the heap, either way
// round: a copy has the same elements and leaves its source as it was; a
// move leaves its source empty, in place and usable again.
TEST(ShortList, CopiesAndMovesInPlaceAndOnTheHeap) {
  using L = ShortList<int32_t, 4>;
  auto filled = [](size_t n, int32_t from) {
    L l;
    for (size_t i = 0; i < n; ++i) l.push_back(from + static_cast<int32_t>(i));
    return l;
  };
  auto elements = [](const L& l) { return std::vector<int32_t>(l.begin(), l.end()); };
  auto expected = [](size_t n, int32_t from) {
    std::vector<int32_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(from + static_cast<int32_t>(i));
    return v;
  };
  const size_t sizes[] = {0, 3, 4, 5, 40};
  for (size_t n : sizes) {
    const L source = filled(n, 100);
    L copied(source);
    EXPECT_EQ(elements(copied), expected(n, 100)) << n;
    EXPECT_EQ(elements(source), expected(n, 100)) << n;
    copied.push_back(7);
    EXPECT_EQ(elements(source), expected(n, 100)) << n;

    L moving = filled(n, 200);
    L moved(std::move(moving));
    EXPECT_EQ(elements(moved), expected(n, 200)) << n;
    EXPECT_TRUE(moving.empty()) << n;  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    moving.push_back(1);
    EXPECT_EQ(elements(moving), (std::vector<int32_t>{1})) << n;

    for (size_t m : sizes) {
      L copy_target = filled(m, 300);
      copy_target = source;
      EXPECT_EQ(elements(copy_target), expected(n, 100)) << n << " over " << m;
      L move_target = filled(m, 400);
      L from = filled(n, 500);
      move_target = std::move(from);
      EXPECT_EQ(elements(move_target), expected(n, 500)) << n << " over " << m;
      EXPECT_TRUE(from.empty()) << n << " over " << m;  // NOLINT(bugprone-use-after-move)
      for (int32_t i = 0; i < 6; ++i) from.push_back(i);
      EXPECT_EQ(elements(from), expected(6, 0)) << n << " over " << m;
    }
    L self = filled(n, 600);
    L& alias = self;
    self = alias;
    EXPECT_EQ(elements(self), expected(n, 600)) << n;
  }
}

// A list held by one pointer grows, copies and moves like a vector, reads
// its own elements while it grows, and converts both ways; moved out as a
// vector, it is left empty.
TEST(CompactVector, BehavesLikeAVectorInOnePointer) {
  static_assert(sizeof(CompactVector<int64_t>) == sizeof(void*));
  using V = std::vector<int32_t>;
  CompactVector<int32_t> l;
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.begin(), l.end());
  for (int32_t i = 0; i < 100; ++i) l.push_back(i);
  ASSERT_EQ(l.size(), 100u);
  // An element of the list pushed while the list moves to a larger block.
  while (l.size() < 128) l.push_back(l[0]);
  l.push_back(l.back());
  EXPECT_EQ(l.size(), 129u);
  EXPECT_EQ(l[99], 99);
  EXPECT_EQ(l[128], 0);

  CompactVector<int32_t> copy = l;
  copy.append(l.begin(), l.begin() + 2);
  EXPECT_EQ(copy.size(), 131u);
  EXPECT_EQ(l.size(), 129u);
  copy.assign(copy.rbegin(), copy.rend());
  EXPECT_EQ(copy.front(), 1);
  EXPECT_EQ(copy.back(), 0);
  // Its own elements appended, in the room it has and into a larger block.
  CompactVector<int32_t> own{1, 2, 3};
  own.reserve(8);
  own.append(own.begin(), own.end());
  EXPECT_EQ(own.vec(), (V{1, 2, 3, 1, 2, 3}));
  own.append(own.rbegin(), own.rend());
  EXPECT_EQ(own.vec(), (V{1, 2, 3, 1, 2, 3, 3, 2, 1, 3, 2, 1}));
  own.assign(own.begin() + 9, own.end());
  EXPECT_EQ(own.vec(), (V{3, 2, 1}));
  own.assign(own.end(), own.end());
  EXPECT_EQ(own.data(), nullptr);

  const V written{3, 1, 2};
  CompactVector<int32_t> from(written);
  EXPECT_EQ(V(from), written);
  EXPECT_TRUE(from == CompactVector<int32_t>({3, 1, 2}));
  from = {7};
  EXPECT_EQ(from.vec(), V{7});
  CompactVector<int32_t> moved = std::move(from);
  EXPECT_TRUE(from.empty());  // NOLINT(bugprone-use-after-move): a moved list is empty
  const V out = std::move(moved);
  EXPECT_EQ(out, V{7});
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)
  l.clear();
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.data(), nullptr);
}

// Inserting and erasing keep the other elements in order: in front of the
// first, in the middle, at the end, into an empty list, with an element of
// the list itself while the list moves to a larger block.
TEST(CompactVector, InsertsAndErasesAnywhere) {
  using V = std::vector<int32_t>;
  CompactVector<int32_t> l;
  EXPECT_EQ(*l.insert(l.begin(), 5), 5);
  l.insert(l.begin(), 4);
  l.insert(l.end(), 7);
  EXPECT_EQ(*l.insert(l.begin() + 2, 6), 6);
  EXPECT_EQ(l.vec(), (V{4, 5, 6, 7}));
  while (l.size() < 16) l.insert(l.begin(), l.back());
  EXPECT_EQ(l.size(), 16u);
  EXPECT_EQ(l[0], 7);
  EXPECT_EQ(l.vec(), (V{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 4, 5, 6, 7}));

  CompactVector<int32_t> e{1, 2, 3, 4};
  EXPECT_EQ(*e.erase(e.begin() + 1), 3);
  EXPECT_EQ(e.vec(), (V{1, 3, 4}));
  const int32_t* after_last = e.erase(e.begin() + 2);
  EXPECT_EQ(after_last, e.end());
  e.erase(e.begin());
  EXPECT_EQ(e.vec(), V{3});
  e.erase(e.begin());
  EXPECT_TRUE(e.empty());
}

// A range goes in before any element, into an empty list, and from the list
// itself; erase_if keeps the rest in order and says how many went.
TEST(CompactVector, InsertsRangesAndErasesByCondition) {
  using V = std::vector<int32_t>;
  const V more{8, 9};
  CompactVector<int32_t> l;
  EXPECT_EQ(l.insert(l.begin(), more.end(), more.end()), l.begin());
  EXPECT_EQ(*l.insert(l.begin(), more.begin(), more.end()), 8);
  EXPECT_EQ(*l.insert(l.begin(), more.begin(), more.begin() + 1), 8);
  EXPECT_EQ(*l.insert(l.end(), more.begin() + 1, more.end()), 9);
  EXPECT_EQ(l.vec(), (V{8, 8, 9, 9}));
  EXPECT_EQ(*l.insert(l.begin() + 2, l.begin(), l.end()), 8);
  EXPECT_EQ(l.vec(), (V{8, 8, 8, 8, 9, 9, 9, 9}));

  CompactVector<int32_t> e{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(erase_if(e, [](int32_t x) { return x % 2 == 0; }), 3u);
  EXPECT_EQ(e.vec(), (V{1, 3, 5}));
  EXPECT_EQ(erase_if(e, [](int32_t) { return false; }), 0u);
  EXPECT_EQ(erase_if(e, [](int32_t) { return true; }), 3u);
  EXPECT_TRUE(e.empty());
  CompactVector<int32_t> none;
  EXPECT_EQ(erase_if(none, [](int32_t) { return true; }), 0u);
}


// A rarely filled list is one pointer, null while empty, and reads as a
// vector without a copy: every empty list reads as the same empty vector, a
// filled one as its own. Copies are deep, assigning an empty list lets the
// room go, and a moved list is empty.
// Every size on both sides of the one element held in place: pushed,
// assigned, copied, moved, cleared and filled again, and an element of the
// list pushed while the list leaves its word for a block.
TEST(OneInPlaceVector, HoldsOneInPlaceAndMoreOnTheHeap) {
  static_assert(sizeof(OneInPlaceVector<int32_t>) == sizeof(void*));
  using V = std::vector<int32_t>;
  for (size_t n : {0u, 1u, 2u, 3u, 17u}) {
    V want;
    for (size_t i = 0; i < n; ++i) want.push_back(static_cast<int32_t>(i) * 7 - 3);
    OneInPlaceVector<int32_t> pushed;
    for (int32_t x : want) pushed.push_back(x);
    ASSERT_EQ(pushed.size(), n);
    EXPECT_EQ(pushed.empty(), n == 0);
    EXPECT_EQ(pushed.vec(), want) << n;
    EXPECT_EQ(V(std::span<const int32_t>(pushed).begin(), std::span<const int32_t>(pushed).end()), want) << n;

    OneInPlaceVector<int32_t> assigned;
    assigned.assign(want.begin(), want.end());
    EXPECT_TRUE(assigned == pushed) << n;
    EXPECT_TRUE(OneInPlaceVector<int32_t>(want) == pushed) << n;

    OneInPlaceVector<int32_t> copied(pushed);
    if (n > 0) copied[0] = 100;
    EXPECT_EQ(pushed.vec(), want) << n << ": a copy is a list of its own";
    copied = pushed;
    EXPECT_EQ(copied.vec(), want) << n;

    OneInPlaceVector<int32_t> moved(std::move(copied));
    EXPECT_EQ(moved.vec(), want) << n;
    EXPECT_TRUE(copied.empty()) << n;  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    copied = std::move(moved);
    EXPECT_EQ(copied.vec(), want) << n;
    EXPECT_TRUE(moved.empty()) << n;  // NOLINT(bugprone-use-after-move)

    // Cleared, it is empty, and what is pushed next reads alone.
    copied.clear();
    EXPECT_TRUE(copied.empty()) << n;
    copied.push_back(5);
    copied.push_back(copied.front());
    EXPECT_EQ(copied.vec(), (V{5, 5})) << n;

    copied.assign(n, -2);
    EXPECT_EQ(copied.vec(), V(n, -2)) << n;
    // Its own element assigned over it.
    if (n > 0) {
      copied.assign(copied.begin(), copied.begin() + 1);
      EXPECT_EQ(copied.vec(), V{-2}) << n;
    }
  }
  OneInPlaceVector<int32_t> reserved{4};
  reserved.reserve(3);
  EXPECT_EQ(reserved.vec(), V{4});
  reserved = {1, 2, 3};
  EXPECT_EQ(reserved.back(), 3);
  reserved = V{};
  EXPECT_TRUE(reserved.empty());
}

TEST(RareList, ReadsAsAVectorInOnePointer) {
  static_assert(sizeof(RareList<std::string>) == sizeof(void*));
  using V = std::vector<std::string>;
  RareList<std::string> none;
  RareList<std::string> other_none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(&none.get(), &other_none.get());

  RareList<std::string> l{"a", "b"};
  const V& read = l;
  EXPECT_EQ(&read, &l.get());
  EXPECT_EQ(read, (V{"a", "b"}));
  EXPECT_EQ(l[1], "b");
  EXPECT_EQ(l.at(0), "a");
  EXPECT_THROW((void)l.at(2), std::out_of_range);

  RareList<std::string> copy = l;
  copy = V{"c"};
  EXPECT_EQ(l.get(), (V{"a", "b"}));
  EXPECT_EQ(copy.get(), V{"c"});
  copy = V{};
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(&copy.get(), &none.get());

  RareList<std::string> moved = std::move(l);
  EXPECT_TRUE(l.empty());  // NOLINT(bugprone-use-after-move): a moved list is empty
  EXPECT_EQ(std::vector<std::string>(moved.begin(), moved.end()), (V{"a", "b"}));
}

// The few lists changed element by element: changing the elements of an
// empty list makes none, and a list emptied in place reads as empty.
TEST(RareList, ChangesInPlace) {
  using V = std::vector<std::string>;
  RareList<std::string> none;
  RareList<std::string> other_none;
  EXPECT_TRUE(none.items().empty());
  EXPECT_EQ(&none.get(), &other_none.get());  // still the shared empty list

  RareList<std::string> l;
  l.push_back("a");
  l.push_back("b");
  EXPECT_EQ(l.get(), (V{"a", "b"}));
  EXPECT_EQ(l.front(), "a");
  for (std::string& x : l.items()) x += "!";
  EXPECT_EQ(l.get(), (V{"a!", "b!"}));
  l.edit().insert(l.edit().begin(), "c");
  EXPECT_EQ(l.get(), (V{"c", "a!", "b!"}));
  l.edit().clear();
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.size(), 0u);
  EXPECT_TRUE(l == none);
}

}  // namespace
TEST(RecentGlobals, HoldsTheLastNumberOfEachSlotByNumberAndTag) {
  RecentGlobals<uint32_t, 8> recent;
  EXPECT_EQ(recent.find(0, 0), nullptr);  // a slot never written holds nothing, not the number 0 of module 0
  recent.put(2, 5, 7);
  ASSERT_NE(recent.find(2, 5), nullptr);
  EXPECT_EQ(*recent.find(2, 5), 7u);
  EXPECT_EQ(recent.find(2, 5, 1), nullptr);  // another kind of the same number
  EXPECT_EQ(recent.find(5, 2), nullptr);
  recent.put(2, 5, 9, 1);  // both kinds hash alike: the later one pushes the earlier out
  EXPECT_EQ(recent.find(2, 5), nullptr);
  ASSERT_NE(recent.find(2, 5, 1), nullptr);
  EXPECT_EQ(*recent.find(2, 5, 1), 9u);
  // A number of the same slot (5 * 31 + 2 and 5 * 31 + 10 agree modulo 8)
  // takes it over; one of another slot leaves it.
  recent.put(10, 5, 3);
  EXPECT_EQ(recent.find(2, 5, 1), nullptr);
  recent.put(3, 5, 4);
  ASSERT_NE(recent.find(10, 5), nullptr);
  EXPECT_EQ(*recent.find(10, 5), 3u);
  EXPECT_EQ(*recent.find(3, 5), 4u);
}

// ---------------------------------------------------------------------------
// Lists of bits

// A pattern of n bits no word boundary hides: every third bit and the last.
std::vector<bool> bit_pattern(size_t n) {
  std::vector<bool> bits(n);
  for (size_t i = 0; i < n; ++i) bits[i] = i % 3 == 0 || i + 1 == n;
  return bits;
}

// Sizes held in the word in place (up to 64) and on the heap (65 on), built
// by pushes, from a vector, by copy and by move; each keeps its bits.
TEST(BitList, HoldsItsBitsInPlaceAndOnTheHeap) {
  for (size_t n : {0u, 1u, 63u, 64u, 65u, 128u, 200u}) {
    const std::vector<bool> want = bit_pattern(n);
    BitList pushed;
    for (bool b : want) pushed.push_back(b);
    ASSERT_EQ(pushed.size(), n);
    EXPECT_EQ(pushed.empty(), n == 0);
    EXPECT_EQ(pushed, want) << n;
    EXPECT_EQ(std::vector<bool>(pushed.begin(), pushed.end()), want) << n;

    const BitList from_vector(want);
    EXPECT_EQ(from_vector, pushed) << n;

    BitList copied(pushed);
    if (n > 0) copied[0] = !copied[0];
    EXPECT_EQ(pushed, want) << n << ": a copy is a list of its own";
    copied = pushed;
    EXPECT_EQ(copied, want) << n;

    BitList moved(std::move(copied));
    EXPECT_EQ(moved, want) << n;
    EXPECT_TRUE(copied.empty()) << n;  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    copied.push_back(true);
    EXPECT_EQ(copied, (std::vector<bool>{true})) << n;
  }
}

// assign sets whole words, yet no bit past the size shows, and a list
// cleared and filled again reads only its new bits.
TEST(BitList, AssignClearAndSetKeepToTheSize) {
  const std::pair<size_t, bool> cases[] = {{0, true}, {1, true}, {64, true}, {65, false}, {65, true}, {130, true}};
  for (const auto& [n, value] : cases) {
    BitList bits{false, true, false};
    bits.assign(n, value);
    EXPECT_EQ(bits, std::vector<bool>(n, value)) << n;
    if (n > 0) {
      bits[n - 1] = !value;
      EXPECT_EQ(bits[n - 1], !value) << n;
      EXPECT_EQ(bits[0], n == 1 ? !value : value) << n;
    }
    bits.clear();
    EXPECT_TRUE(bits.empty());
    bits.push_back(false);
    bits.push_back(true);
    EXPECT_EQ(bits, (std::vector<bool>{false, true})) << n;
  }
}

}  // namespace ovc
