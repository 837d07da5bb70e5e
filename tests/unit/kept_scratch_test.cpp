#include "core/kept_scratch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ovc {
namespace {

struct CountedLists final : KeptScratch::Kept {
  explicit CountedLists(int& gone) : gone_(gone) {}
  ~CountedLists() override { ++gone_; }
  std::vector<int> list;

 private:
  int& gone_;
};

struct HeldLists : KeptScratch {
  explicit HeldLists(int& gone) : KeptScratch(std::make_unique<CountedLists>(gone)) {}
};

// The pass reads back the object it made, the same one at every call, with
// what an earlier call left in it; the object goes with its holder.
TEST(KeptScratch, HandsBackTheSameObjectUntilItsHolderGoes) {
  int gone = 0;
  {
    HeldLists held(gone);
    CountedLists& first = held.as<CountedLists>();
    first.list.push_back(3);
    CountedLists& again = held.as<CountedLists>();
    EXPECT_EQ(&first, &again);
    ASSERT_EQ(again.list.size(), 1u);
    EXPECT_EQ(again.list[0], 3);
    EXPECT_EQ(gone, 0);
  }
  EXPECT_EQ(gone, 1);
}

}  // namespace
}  // namespace ovc
