#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/Heap.h"

namespace ovc {
namespace {

TEST(Heap, WriteThenReadSeesNewValueThroughEveryCopy) {
  Heap<std::string> h;
  Ptr<std::string> p = h.newPtr(std::string("old"));
  Ptr<std::string> copy = p;
  h.writePtr(p, std::string("new"));
  EXPECT_EQ(h.readPtr(copy), "new");
  EXPECT_EQ(h.sreadPtr(p), "new");
}

TEST(Heap, AnEditInPlaceIsSeenThroughEveryCopy) {
  Heap<std::string> h;
  Ptr<std::string> p = h.newPtr(std::string("old"));
  Ptr<std::string> copy = p;
  h.editPtr(p) += "er";
  EXPECT_EQ(h.readPtr(copy), "older");
}

TEST(Heap, EqualValuesGiveDifferentCells) {
  Heap<int> h;
  Ptr<int> a = h.newPtr(5), b = h.newPtr(5);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == a);
  EXPECT_NE(ptrToInt(a), ptrToInt(b));
  EXPECT_NE(ptrToInt(a), 0u);
}

TEST(Heap, NilPtr) {
  Heap<int> h;
  Ptr<int> p = h.newPtr(1);
  CellStore<int> store;
  Ptr<int> u = store.makeUninitialised();
  EXPECT_TRUE(nilPtr<int>() == nilPtr<int>());
  EXPECT_TRUE(isNilPtr(nilPtr<int>()));
  EXPECT_FALSE(isNilPtr(p));
  EXPECT_FALSE(isNilPtr(u));
  EXPECT_EQ(ptrToInt(nilPtr<int>()), 0u);
  // The address alone tells the same, for every kind of handle.
  EXPECT_TRUE(nilPtr<int>().isNilCell());
  EXPECT_FALSE(p.isNilCell());
  EXPECT_FALSE(u.isNilCell());
}

TEST(Heap, UninitialisedCellsCompareByCell) {
  CellStore<int> store;
  Ptr<int> u = store.makeUninitialised(), v = store.makeUninitialised();
  EXPECT_TRUE(u == u);
  EXPECT_FALSE(u == v);
}

TEST(Heap, InitPtrAttachesOnce) {
  CellStore<int> store;
  Ptr<int> u = store.makeUninitialised();
  Heap<int> h;
  h.initPtr(u, 42);
  EXPECT_EQ(h.readPtr(u), 42);
  EXPECT_TRUE(h.owns(u));
}

TEST(Heap, CellsSurviveGrowthAndMoves) {
  Heap<int> h;
  std::vector<Ptr<int>> ptrs;
  for (int i = 0; i < 5000; ++i) ptrs.push_back(h.newPtr(i));
  Heap<int> moved = std::move(h);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(moved.readPtr(ptrs[static_cast<size_t>(i)]), i);
}

// See Note [Releasing the cells made since a mark]. Cells hold a shared
// value, so its use count tells how many are alive; the cases put the mark
// and the end around the edges of the store's chunks of 1024 cells.
TEST(Heap, ReleasingSinceAMarkDestroysTheLaterCellsAndKeepsTheEarlierOnes) {
  struct Case {
    size_t before;  // cells made before the mark
    size_t after;   // cells made after it
  };
  const Case cases[] = {{0, 0},    {0, 1},    {0, 1024},    {0, 3000},    {1, 1},     {1023, 1},
                        {1024, 1}, {1024, 0}, {1025, 2047}, {2048, 5000}, {700, 300}, {3000, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " before, " + std::to_string(c.after) + " after");
    auto shared = std::make_shared<int>(7);
    Heap<std::shared_ptr<int>> h;
    std::vector<Ptr<std::shared_ptr<int>>> kept;
    for (size_t i = 0; i < c.before; ++i) kept.push_back(h.newPtr(shared));
    const HeapMark mark = h.mark();
    for (size_t i = 0; i < c.after; ++i) h.newPtr(shared);
    ASSERT_EQ(shared.use_count(), static_cast<long>(1 + c.before + c.after));
    h.releaseSince(mark);
    EXPECT_EQ(shared.use_count(), static_cast<long>(1 + c.before));
    EXPECT_EQ(h.cellCount(), c.before);
    // Releasing again, or since a mark past the end, changes nothing.
    h.releaseSince(mark);
    h.releaseSince(HeapMark{c.before + 10});
    EXPECT_EQ(h.cellCount(), c.before);
    // The heap goes on making cells after the kept ones, in chunks that
    // hold, and every cell reads back what it was given.
    std::vector<Ptr<std::shared_ptr<int>>> made;
    for (size_t i = 0; i < 2100; ++i) made.push_back(h.newPtr(std::make_shared<int>(static_cast<int>(i))));
    EXPECT_EQ(h.cellCount(), c.before + 2100);
    for (Ptr<std::shared_ptr<int>> p : kept) ASSERT_EQ(h.readPtr(p), shared);
    for (size_t i = 0; i < made.size(); ++i) ASSERT_EQ(*h.readPtr(made[i]), static_cast<int>(i));
    // Moving the heap keeps its marks.
    Heap<std::shared_ptr<int>> moved = std::move(h);
    moved.releaseSince(mark);
    EXPECT_EQ(moved.cellCount(), c.before);
    EXPECT_EQ(shared.use_count(), static_cast<long>(1 + c.before));
  }
}

// Messages name variables by the numbers of their cells, so the numbers
// must be the same on every run: they count the cells of their store from
// 1, across chunks and moves, and a cell made after a release takes the
// number of the one it replaces.
TEST(Heap, CellsAreNumberedInTheOrderTheirStoreMadeThem) {
  Heap<int> h;
  std::vector<Ptr<int>> cells;
  for (int i = 0; i < 2500; ++i) cells.push_back(h.newPtr(i));
  for (size_t i = 0; i < cells.size(); ++i) ASSERT_EQ(ptrToInt(cells[i]), i + 1);
  Heap<int> moved = std::move(h);
  EXPECT_EQ(ptrToInt(moved.newPtr(0)), 2501u);
  moved.releaseSince(HeapMark{1030});
  EXPECT_EQ(ptrToInt(moved.newPtr(0)), 1031u);
  EXPECT_EQ(ptrToInt(cells[1029]), 1030u);
  // Another heap numbers its own cells from 1 again.
  Heap<int> other;
  EXPECT_EQ(ptrToInt(other.newPtr(7)), 1u);
  CellStore<int> store;
  EXPECT_EQ(ptrToInt(store.makeUninitialised()), 1u);
}

// See Note [Cells made apart]. The cases interleave cells made apart with
// ordinary ones, around the edges of the chunks; whatever the order, every
// cell is the heap's, its number is the one it would have had in one store,
// the release of the second store takes its cells alone, and a release
// since a mark taken among them gives the next cell the number it would
// have had.
TEST(Heap, CellsMadeApartAreTheHeapsAndGoTogether) {
  struct Case {
    size_t before;    // ordinary cells made before the second store opens
    size_t apart;     // cells made apart, each followed by `between` ordinary ones
    size_t between;
  };
  const Case cases[] = {{0, 0, 0}, {0, 1, 0}, {3, 1, 1}, {1023, 2, 0}, {10, 1500, 1}, {1, 3000, 0}, {5, 700, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " before, " + std::to_string(c.apart) + " apart, " +
                 std::to_string(c.between) + " between");
    auto shared = std::make_shared<int>(7);
    Heap<std::shared_ptr<int>> h;
    std::vector<Ptr<std::shared_ptr<int>>> ordinary;
    for (size_t i = 0; i < c.before; ++i) ordinary.push_back(h.newPtr(std::make_shared<int>(static_cast<int>(i))));
    // Closed, the second store makes nothing.
    const Ptr<std::shared_ptr<int>> first = h.newPtrApart(std::make_shared<int>(-1));
    ordinary.push_back(first);
    EXPECT_EQ(h.cellsApart(), 0u);
    const HeapMark mark = h.mark();
    h.openApart(true);
    std::vector<Ptr<std::shared_ptr<int>>> apart;
    size_t number = c.before + 1;
    for (size_t i = 0; i < c.apart; ++i) {
      apart.push_back(h.newPtrApart(shared));
      ASSERT_EQ(ptrToInt(apart.back()), ++number);
      for (size_t k = 0; k < c.between; ++k) {
        ordinary.push_back(h.newPtr(std::make_shared<int>(static_cast<int>(number))));
        ASSERT_EQ(ptrToInt(ordinary.back()), ++number);
      }
    }
    h.openApart(false);
    EXPECT_EQ(h.cellsApart(), c.apart);
    EXPECT_EQ(h.cellCount(), ordinary.size());
    EXPECT_EQ(shared.use_count(), static_cast<long>(1 + c.apart));
    // Moved, the heap keeps both stores, and a cell made apart is read and
    // written as any of the heap's.
    Heap<std::shared_ptr<int>> moved = std::move(h);
    for (Ptr<std::shared_ptr<int>> p : apart) ASSERT_TRUE(moved.owns(p));
    if (!apart.empty()) {
      moved.writePtr(apart.front(), shared);
      EXPECT_EQ(moved.readPtr(apart.front()), shared);
    }
    moved.releaseApart();
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(moved.cellsApart(), 0u);
    EXPECT_EQ(moved.cellCount(), ordinary.size());
    EXPECT_EQ(*moved.readPtr(first), -1);
    for (size_t i = 0; i < c.before; ++i) ASSERT_EQ(*moved.readPtr(ordinary[i]), static_cast<int>(i));
    for (size_t i = c.before + 1; i < ordinary.size(); ++i)
      ASSERT_EQ(*moved.readPtr(ordinary[i]), static_cast<int>(ptrToInt(ordinary[i]) - 1));
    // Released, the second store makes no more until it is opened again.
    EXPECT_EQ(ptrToInt(moved.newPtrApart(shared)), number + 1);
    EXPECT_EQ(moved.cellsApart(), 0u);
    moved.releaseSince(mark);
    EXPECT_EQ(moved.cellCount(), c.before + 1);
    EXPECT_EQ(ptrToInt(moved.newPtr(shared)), c.before + 2);
  }
}

struct StopCase {
  const char* name;
  void (*body)();
  const char* text;
};

const StopCase kStops[] = {
    {"read nil", [] { Heap<int> h; (void)h.readPtr(nilPtr<int>()); },
     "readPtr: Not a pointer of this heap"},
    {"read other heap", [] { Heap<int> a, b; (void)b.readPtr(a.newPtr(1)); },
     "readPtr: Not a pointer of this heap"},
    {"read uninitialised",
     [] {
       CellStore<int> s;
       Heap<int> h;
       (void)h.readPtr(s.makeUninitialised());
     },
     "readPtr: Not a pointer of this heap"},
    {"sread other heap", [] { Heap<int> a, b; (void)b.sreadPtr(a.newPtr(1)); },
     "sreadPtr: Not a pointer of this heap"},
    {"write other heap", [] { Heap<int> a, b; b.writePtr(a.newPtr(1), 2); },
     "writePtr: Not a pointer of this heap"},
    {"write nil", [] { Heap<int> h; h.writePtr(nilPtr<int>(), 2); },
     "writePtr: Not a pointer of this heap"},
    {"edit other heap", [] { Heap<int> a, b; b.editPtr(a.newPtr(1)) = 2; },
     "editPtr: Not a pointer of this heap"},
    {"compare with nil", [] { Heap<int> h; (void)(h.newPtr(1) == nilPtr<int>()); },
     "equal_pointer: Pointers to different heaps or a nilPtr"},
    {"compare two heaps", [] { Heap<int> a, b; (void)(a.newPtr(1) == b.newPtr(1)); },
     "equal_pointer: Pointers to different heaps or a nilPtr"},
    {"init twice",
     [] {
       CellStore<int> s;
       Heap<int> h;
       Ptr<int> u = s.makeUninitialised();
       h.initPtr(u, 1);
       h.initPtr(u, 2);
     },
     "initPtr: Pointer already initialized"},
    {"init ordinary", [] { Heap<int> h; h.initPtr(h.newPtr(1), 2); },
     "initPtr: Pointer already initialized"},
    {"init nil", [] { Heap<int> h; h.initPtr(nilPtr<int>(), 2); },
     "initPtr: Pointer already initialized"},
};

TEST(Heap, OwnerChecksStopWithTheirFixedText) {
  for (const auto& c : kStops) {
    test::ChildResult r = test::runInChild(c.body);
    EXPECT_EQ(r.out, c.text) << c.name;
    EXPECT_EQ(r.status, 255) << c.name;
  }
}

}  // namespace
}  // namespace ovc
