#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/small_blocks.h"

namespace ovc {
namespace {

using Blocks = SmallBlocks;

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
uintptr_t slab_start(const void* p) { return address(p) & ~(uintptr_t{Blocks::kSlabBytes} - 1); }

// Every request is rounded up to the next multiple of 16, from one byte (or
// none) to the largest served.
TEST(SmallBlocks, ARequestIsServedFromTheNextMultipleOfSixteen) {
  struct Case {
    size_t bytes;
    size_t index;
    size_t block;
  };
  for (const Case c : {Case{0, 0, 16}, Case{1, 0, 16}, Case{16, 0, 16}, Case{17, 1, 32}, Case{24, 1, 32},
                       Case{64, 3, 64}, Case{65, 4, 80}, Case{208, 12, 208}, Case{500, 31, 512},
                       Case{512, 31, 512}}) {
    EXPECT_EQ(Blocks::size_index(c.bytes), c.index) << c.bytes << " bytes";
    EXPECT_EQ(Blocks::block_bytes(Blocks::size_index(c.bytes)), c.block) << c.bytes << " bytes";
  }
  EXPECT_EQ(Blocks::size_index(Blocks::kLargestBlock), Blocks::kSizes - 1);
}

// Blocks are aligned to 16, do not overlap, and those of one size share a
// slab until it is full.
TEST(SmallBlocks, BlocksAreAlignedAndApart) {
  auto blocks = std::make_unique<Blocks>();
  for (size_t bytes : {size_t{0}, size_t{1}, size_t{8}, size_t{24}, size_t{100}, size_t{512}}) {
    std::vector<char*> taken;
    for (int i = 0; i < 300; ++i) {
      auto* p = static_cast<char*>(blocks->take(bytes));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(address(p) % 16, 0u) << bytes << " bytes";
      EXPECT_TRUE(blocks->owns(p));
      taken.push_back(p);
    }
    const size_t block = Blocks::block_bytes(Blocks::size_index(bytes));
    std::set<uintptr_t> starts;
    for (char* p : taken) starts.insert(address(p));
    ASSERT_EQ(starts.size(), taken.size());
    for (auto it = starts.begin(); std::next(it) != starts.end(); ++it)
      EXPECT_GE(*std::next(it) - *it, block) << bytes << " bytes";
    EXPECT_EQ(slab_start(taken[0]), slab_start(taken[1]));
    for (char* p : taken) blocks->give_back(p);
  }
}

// A block given back is the next one of its size to be taken.
TEST(SmallBlocks, ABlockGivenBackIsTakenAgain) {
  auto blocks = std::make_unique<Blocks>();
  void* a = blocks->take(40);
  void* b = blocks->take(40);
  blocks->give_back(a);
  EXPECT_EQ(blocks->take(48), a);
  blocks->give_back(b);
  EXPECT_EQ(blocks->take(33), b);
}

// The blocks of one size taken until one lies in another slab, which is
// left in `next`: the blocks of the slab the first lies in.
std::vector<void*> fill_a_slab(Blocks& blocks, size_t bytes, void*& next) {
  std::vector<void*> taken{blocks.take(bytes)};
  while (true) {
    void* p = blocks.take(bytes);
    if (slab_start(p) != slab_start(taken[0])) {
      next = p;
      return taken;
    }
    taken.push_back(p);
  }
}

// A slab that is not current and falls empty goes to the pool, and serves
// the next size that needs a slab.
TEST(SmallBlocks, ASlabThatFallsEmptyServesAnotherSize) {
  auto blocks = std::make_unique<Blocks>();
  void* current = nullptr;
  std::vector<void*> first = fill_a_slab(*blocks, 64, current);
  EXPECT_GT(first.size(), Blocks::kSlabBytes / 64 - 4);
  EXPECT_EQ(blocks->empty_slabs(), 0u);
  for (void* p : first) blocks->give_back(p);
  EXPECT_EQ(blocks->empty_slabs(), 1u);
  void* other = blocks->take(256);
  EXPECT_EQ(slab_start(other), slab_start(first[0]));
  EXPECT_EQ(blocks->empty_slabs(), 0u);
  // The current slab keeps its room even when it falls empty.
  blocks->give_back(current);
  EXPECT_EQ(blocks->empty_slabs(), 0u);
  EXPECT_EQ(blocks->take(64), current);
}

// A full slab given a block back serves its size again once the current
// slab is full, before any empty slab is taken.
TEST(SmallBlocks, AFullSlabGivenABlockBackServesItsSizeAgain) {
  auto blocks = std::make_unique<Blocks>();
  void* current = nullptr;
  std::vector<void*> first = fill_a_slab(*blocks, 32, current);
  void* freed = first[7];
  blocks->give_back(freed);
  void* next = nullptr;
  std::vector<void*> second = fill_a_slab(*blocks, 32, next);
  EXPECT_EQ(slab_start(second[0]), slab_start(current));
  EXPECT_EQ(next, freed);
  EXPECT_NE(slab_start(blocks->take(32)), slab_start(first[0]));
}

// Past the empty slabs kept backed, an empty slab's pages go back to the
// system; the slab stays ours and serves again, reading as zeros.
TEST(SmallBlocks, EmptySlabsPastTheKeptOnesGiveBackTheirPages) {
  auto blocks = std::make_unique<Blocks>();
  std::vector<void*> taken;
  std::set<uintptr_t> slabs;
  // Blocks of 512 in kKeptEmptySlabs + 3 slabs, the last one current.
  while (slabs.size() < Blocks::kKeptEmptySlabs + 3) {
    void* p = blocks->take(512);
    std::memset(p, 0x77, 512);
    taken.push_back(p);
    slabs.insert(slab_start(p));
  }
  EXPECT_EQ(blocks->slabs_held(), Blocks::kKeptEmptySlabs + 3);
  void* in_current = taken.back();
  taken.pop_back();
  for (void* p : taken) blocks->give_back(p);
  EXPECT_EQ(blocks->empty_slabs(), Blocks::kKeptEmptySlabs + 2);
  EXPECT_EQ(blocks->slabs_held(), Blocks::kKeptEmptySlabs + 3);
  for (void* p : taken) EXPECT_TRUE(blocks->owns(p));
  // Every empty slab serves again before a new one is taken: the backed
  // ones first, then the two whose pages went back.
  std::set<uintptr_t> served;
  std::vector<void*> again;
  while (served.size() < Blocks::kKeptEmptySlabs + 2) {
    void* p = blocks->take(16);
    again.push_back(p);
    served.insert(slab_start(p));
  }
  EXPECT_EQ(blocks->slabs_held(), Blocks::kKeptEmptySlabs + 3);
  EXPECT_EQ(blocks->empty_slabs(), 0u);
#if defined(__linux__)
  // The last slab served is one whose pages went back: its whole pages
  // after the first (the last one ends in malloc's next header) read as
  // zeros where the blocks of 512 were.
  const char* last_slab = reinterpret_cast<const char*>(slab_start(again.back()));
  for (size_t k = 4096; k < Blocks::kSlabBytes - 4096; ++k) ASSERT_EQ(last_slab[k], 0) << "byte " << k;
#endif
  for (void* p : again) blocks->give_back(p);
  blocks->give_back(in_current);
}

// Without its size, a block of ours goes back to its slab and one of
// malloc's to malloc.
TEST(SmallBlocks, ABlockGivenBackWithoutItsSizeGoesWhereItCameFrom) {
  auto blocks = std::make_unique<Blocks>();
  void* ours = blocks->take(24);
  void* malloced = std::malloc(24);
  ASSERT_NE(malloced, nullptr);
  EXPECT_TRUE(blocks->owns(ours));
  EXPECT_FALSE(blocks->owns(malloced));
  EXPECT_FALSE(blocks->owns(nullptr));
  EXPECT_FALSE(blocks->owns(reinterpret_cast<void*>(~uintptr_t{0} - 15)));
  blocks->give_back_any(malloced);
  blocks->give_back_any(ours);
  EXPECT_EQ(blocks->take(24), ours);
}

// Empty slabs whose pages went back to the system serve again, zeroed.
TEST(SmallBlocks, AnEmptySlabsPagesGivenBackServeAgain) {
  auto blocks = std::make_unique<Blocks>();
  void* current = nullptr;
  std::vector<void*> first = fill_a_slab(*blocks, 128, current);
  for (void* p : first) std::memset(p, 0x5a, 128);
  for (void* p : first) blocks->give_back(p);
  blocks->give_back_empty_slabs();
  EXPECT_EQ(blocks->empty_slabs(), 1u);
  void* after = nullptr;
  std::vector<void*> again = fill_a_slab(*blocks, 400, after);
  EXPECT_EQ(slab_start(again[0]), slab_start(first[0]));
#if defined(__linux__)
  // A block on the slab's second page lies on a page that was given back:
  // it reads as zeros.
  const unsigned char* on_second_page = nullptr;
  for (void* p : again)
    if (address(p) - slab_start(p) >= 4096 && on_second_page == nullptr) on_second_page = static_cast<unsigned char*>(p);
  ASSERT_NE(on_second_page, nullptr);
  for (size_t k = 0; k < 400; ++k) ASSERT_EQ(on_second_page[k], 0) << "byte " << k;
#endif
  for (void* p : again) std::memset(p, 0x33, 400);
  for (void* p : again) blocks->give_back(p);
  blocks->give_back(after);
  blocks->give_back(current);
}

// A long random run of takes and gives back of every size: each block keeps
// what it was filled with until it is given back, and once all are back no
// slab is held but the current ones and the empty ones in the pool.
TEST(SmallBlocks, ARandomMixKeepsEveryBlocksBytes) {
  auto blocks = std::make_unique<Blocks>();
  struct Held {
    unsigned char* p;
    size_t bytes;
    unsigned char fill;
  };
  std::vector<Held> held;
  std::mt19937 random(75);
  auto check_and_give_back = [&](size_t i) {
    const Held h = held[i];
    for (size_t k = 0; k < h.bytes; ++k)
      ASSERT_EQ(h.p[k], h.fill) << "block of " << h.bytes << " bytes, byte " << k;
    blocks->give_back(h.p);
    held[i] = held.back();
    held.pop_back();
  };
  for (int step = 0; step < 200000; ++step) {
    // Phases that mostly take, then mostly give back.
    const bool taking = (step / 20000) % 2 == 0 ? random() % 4 != 0 : random() % 4 == 0;
    if (taking || held.empty()) {
      const size_t bytes = random() % (Blocks::kLargestBlock + 1);
      auto* p = static_cast<unsigned char*>(blocks->take(bytes));
      ASSERT_NE(p, nullptr);
      const auto fill = static_cast<unsigned char>(random());
      std::memset(p, fill, bytes);
      held.push_back({p, bytes, fill});
    } else {
      check_and_give_back(random() % held.size());
      if (HasFatalFailure()) return;
    }
  }
  while (!held.empty()) {
    check_and_give_back(held.size() - 1);
    if (HasFatalFailure()) return;
  }
  // Only the current slabs, one per size at most, are not in the pool.
  EXPECT_LE(blocks->slabs_held() - blocks->empty_slabs(), Blocks::kSizes);
}

// The executables' operator new serves small blocks from the process's
// small blocks and larger ones from malloc.
TEST(SmallBlocks, TheExecutablesOperatorNewIsTheSmallBlocks) {
#if defined(OVC_SMALL_BLOCKS_NEW)
  auto small = std::make_unique<int>(7);
  auto array = std::make_unique<char[]>(300);
  const std::string text(100, 'x');
  EXPECT_TRUE(process_small_blocks().owns(small.get()));
  EXPECT_TRUE(process_small_blocks().owns(array.get()));
  EXPECT_TRUE(process_small_blocks().owns(text.data()));
  auto large = std::make_unique<char[]>(SmallBlocks::kLargestBlock + 1);
  EXPECT_FALSE(process_small_blocks().owns(large.get()));
  int* nothrow = new (std::nothrow) int(3);
  EXPECT_TRUE(process_small_blocks().owns(nothrow));
  delete nothrow;
  // A request of no bytes gets a block of its own, given back by its size.
  void* none = ::operator new(0);
  void* other = ::operator new(0);
  EXPECT_NE(none, nullptr);
  EXPECT_NE(none, other);
  ::operator delete(none, size_t{0});
  ::operator delete(other);
  ::operator delete(nullptr);
  ::operator delete(nullptr, size_t{16});
#else
  GTEST_SKIP() << "the sanitizer builds keep the standard library's operator new";
#endif
}

}  // namespace
}  // namespace ovc
