#include <gtest/gtest.h>

#include <string>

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
