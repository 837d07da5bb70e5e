#include "core/kept_lists.h"

#include <gtest/gtest.h>

#include <vector>

namespace ovc {
namespace {

using SmallPool = SpareVectors<int, 3, 8>;

std::vector<int> list_with_room(size_t room) {
  std::vector<int> v;
  v.reserve(room);
  v.push_back(7);
  return v;
}

// A list given back is taken again, emptied and in its own room, the last
// given the first taken; an empty pool hands out a new list.
TEST(SpareVectors, TakesBackTheListsGivenLastFirstEmptiedInTheirRoom) {
  SmallPool pool;
  EXPECT_TRUE(pool.take().empty());
  std::vector<int> a = list_with_room(4);
  std::vector<int> b = list_with_room(8);
  const int* room_a = a.data();
  const int* room_b = b.data();
  pool.give_back(std::move(a));
  pool.give_back(std::move(b));
  ASSERT_EQ(pool.size(), 2u);
  std::vector<int> first = pool.take();
  EXPECT_EQ(first.data(), room_b);
  EXPECT_TRUE(first.empty());
  EXPECT_GE(first.capacity(), 8u);
  std::vector<int> second = pool.take();
  EXPECT_EQ(second.data(), room_a);
  EXPECT_TRUE(second.empty());
  EXPECT_TRUE(pool.empty());
  const std::vector<int> fresh = pool.take();
  EXPECT_EQ(fresh.capacity(), 0u);
}

// The two bounds: no list whose room is above the largest kept, none with
// no room, and no more lists than the pool keeps. A list not kept stays
// with its caller as it was.
TEST(SpareVectors, KeepsNoListAboveItsRoomNorMoreThanItsCount) {
  SmallPool pool;
  std::vector<int> large = list_with_room(9);
  pool.give_back(std::move(large));
  EXPECT_TRUE(pool.empty());
  ASSERT_EQ(large.size(), 1u);
  EXPECT_EQ(large[0], 7);
  pool.give_back(std::vector<int>());
  EXPECT_TRUE(pool.empty());
  for (int i = 0; i < 5; ++i) pool.give_back(list_with_room(8));
  EXPECT_EQ(pool.size(), SmallPool::kMaxLists);
  std::vector<int> one_too_many = list_with_room(2);
  pool.give_back(std::move(one_too_many));
  EXPECT_EQ(pool.size(), 3u);
  EXPECT_EQ(one_too_many.size(), 1u);
}

// With no bound given, every list with room is kept, however long.
TEST(SpareVectors, AnUnboundedPoolKeepsEveryListWithRoom) {
  SpareVectors<int, std::numeric_limits<size_t>::max()> pool;
  for (int i = 0; i < 100; ++i) pool.give_back(list_with_room(1000));
  EXPECT_EQ(pool.size(), 100u);
  EXPECT_GE(pool.take().capacity(), 1000u);
}

}  // namespace
}  // namespace ovc
