#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/cell_chunk_pages.h"
#include "platform/heap_top.h"
#include "platform/huge_page_cost.h"
#include "platform/memory.h"

#if defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace ovc {
namespace {

// Backing changes no byte, whatever the block's bounds: a block that is
// already backed and written, an unaligned one, one smaller than a page and
// an empty one.
TEST(BackFreshMemory, ChangesNoByte) {
  std::vector<unsigned char> buffer(3 << 20);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 7 + 3);
  const std::vector<unsigned char> before = buffer;
  struct Range {
    size_t offset;
    size_t bytes;
  };
  for (const Range r : {Range{0, buffer.size()}, Range{5, (1 << 20) + 17}, Range{4099, 100}, Range{12, 0}}) {
    back_fresh_memory(buffer.data() + r.offset, r.bytes);
    EXPECT_EQ(buffer, before) << "offset " << r.offset << ", " << r.bytes << " bytes";
  }
}

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// A fresh mapping is backed in one call, every whole page of it, and reads
// as zeros; a kernel that refuses the request leaves it to be backed page by
// page, which this test cannot see.
TEST(BackFreshMemory, BacksEveryPageOfAFreshBlock) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = 64 * page;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  std::vector<unsigned char> resident(bytes / page);
  ASSERT_EQ(mincore(block, bytes, resident.data()), 0);
  EXPECT_EQ(resident[0] & 1, 0) << "a fresh mapping should not be backed yet";
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool supported = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  munmap(probe, page);
  if (supported) {
    back_fresh_memory(block, bytes);
    ASSERT_EQ(mincore(block, bytes, resident.data()), 0);
    size_t unbacked = 0;
    for (unsigned char r : resident) unbacked += (r & 1) == 0;
    EXPECT_EQ(unbacked, 0u);
  }
  const auto* bytes_of = static_cast<const unsigned char*>(block);
  size_t nonzero = 0;
  for (size_t i = 0; i < bytes; ++i) nonzero += bytes_of[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  munmap(block, bytes);
}
#endif

#if defined(__linux__)
// Only the whole pages inside the range go back, and read as zeros when
// next read; every byte outside them, in the range's partial first and
// last pages and past its end, keeps its value, and the pages given back
// can be written again. A range inside one page gives back nothing.
TEST(GiveBackPagesWithin, ZeroesTheWholePagesInsideTheRangeAlone) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = 16 * page;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  auto* b = static_cast<unsigned char*>(block);
  struct Range {
    size_t offset;
    size_t bytes;
  };
  for (const Range r : {Range{100, 5 * page}, Range{page, 3 * page}, Range{2 * page + 7, 100}, Range{0, 0}}) {
    std::memset(b, 0xAB, bytes);
    give_back_pages_within(b + r.offset, r.bytes);
    const size_t from = (r.offset + page - 1) / page * page;
    const size_t to = (r.offset + r.bytes) / page * page;
    size_t wrong = 0;
    for (size_t i = 0; i < bytes; ++i) wrong += b[i] != (from <= i && i < to ? 0 : 0xAB);
    EXPECT_EQ(wrong, 0u) << "offset " << r.offset << ", " << r.bytes << " bytes";
    b[from] = 1;
    EXPECT_EQ(b[from], 1);
  }
  munmap(block, bytes);
}
#endif

// A block backed by huge pages starts at a huge-page boundary, reads as
// zeros and can be written to its last byte, whatever its size: a whole
// huge page, more, and a size that ends inside a page. Where the system
// makes no such block there is none.
TEST(HugePageBlock, IsAlignedZeroedAndWritable) {
  for (const size_t bytes : {kHugePageBytes, 3 * kHugePageBytes + 17, size_t{4096} * 3 + 5}) {
    auto* block = static_cast<unsigned char*>(map_huge_page_block(bytes));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    ASSERT_NE(block, nullptr) << bytes << " bytes";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePageBytes, 0u) << bytes << " bytes";
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i) nonzero += block[i] != 0;
    EXPECT_EQ(nonzero, 0u) << bytes << " bytes";
    block[0] = 1;
    block[bytes - 1] = 2;
    EXPECT_EQ(block[0] + block[bytes - 1], 3);
    unmap_huge_page_block(block, bytes);
#else
    EXPECT_EQ(block, nullptr);
#endif
  }
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
// The mapping is trimmed to the block: the page after its end, which the
// larger mapping it was cut from held, is given back at once, and giving
// the block back unmaps it too.
TEST(HugePageBlock, KeepsNothingMappedBeyondTheBlock) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = kHugePageBytes + 3 * page;
  auto* block = static_cast<unsigned char*>(map_huge_page_block(bytes));
  ASSERT_NE(block, nullptr);
  unsigned char resident = 0;
  errno = 0;
  EXPECT_EQ(mincore(block + bytes, page, &resident), -1);
  EXPECT_EQ(errno, ENOMEM) << "the page after the block should not be mapped";
  EXPECT_EQ(mincore(block, page, &resident), 0);
  unmap_huge_page_block(block, bytes);
  errno = 0;
  EXPECT_EQ(mincore(block, page, &resident), -1);
  EXPECT_EQ(errno, ENOMEM) << "the block should be unmapped";
}
#endif

// A chunk of cells is aligned, usable to its last byte and apart from every
// other chunk taken; one given back is taken again for the next chunk of its
// size, and not for another size. Where the address sanitizer watches the
// chunks they come from operator new, and reuse is up to it.
TEST(CellChunks, AreAlignedAndGivenBackChunksAreTakenAgain) {
  constexpr size_t kBytes = 72 * 1024;
  std::vector<unsigned char*> chunks;
  for (int i = 0; i < 40; ++i) {
    auto* chunk = static_cast<unsigned char*>(take_cell_chunk(kBytes));
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk) % 64, 0u);
    std::memset(chunk, i, kBytes);
    chunks.push_back(chunk);
  }
  for (size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i][0], i) << "chunk " << i;
    EXPECT_EQ(chunks[i][kBytes - 1], i) << "chunk " << i;
  }
  // A chunk larger than a quarter of a huge page.
  auto* large = static_cast<unsigned char*>(take_cell_chunk(kHugePageBytes));
  large[0] = 1;
  large[kHugePageBytes - 1] = 2;
  EXPECT_EQ(large[0] + large[kHugePageBytes - 1], 3);
  give_back_cell_chunk(large, kHugePageBytes);
#if !defined(__SANITIZE_ADDRESS__)
  unsigned char* const last = chunks.back();
  give_back_cell_chunk(last, kBytes);
  chunks.pop_back();
  void* other_size = take_cell_chunk(kBytes / 2);
  EXPECT_NE(other_size, last);
  void* again = take_cell_chunk(kBytes);
  EXPECT_EQ(again, last);
  give_back_cell_chunk(other_size, kBytes / 2);
  chunks.push_back(static_cast<unsigned char*>(again));
#endif
  for (unsigned char* chunk : chunks) give_back_cell_chunk(chunk, kBytes);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// The spare chunks' pages go back to the system, all but each chunk's
// first: its whole pages after that read as zeros, the chunk still in use
// keeps every byte, and the spare chunks are all taken again and can be
// written. A chunk given back after that is given back again at the next
// call, while the chunks in use keep their bytes. See Note
// [Spare chunks of cells given back to the system].
TEST(CellChunks, SpareChunksGiveTheirPagesBackAndAreTakenAgain) {
  // A size no other test takes, so that the spare chunks are these alone.
  constexpr size_t kBytes = 88 * 1024;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto pages_after_the_first = [&](unsigned char* chunk) {
    const uintptr_t from = (reinterpret_cast<uintptr_t>(chunk) + page) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(chunk) + kBytes) & ~(page - 1);
    return std::make_pair(reinterpret_cast<unsigned char*>(from), static_cast<size_t>(to - from));
  };
  auto nonzero_after_the_first_page = [&](unsigned char* chunk) {
    const auto [from, bytes] = pages_after_the_first(chunk);
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i) nonzero += from[i] != 0;
    return nonzero;
  };
  auto backed_pages_after_the_first = [&](unsigned char* chunk) {
    const auto [from, bytes] = pages_after_the_first(chunk);
    std::vector<unsigned char> resident(bytes / page);
    EXPECT_EQ(mincore(from, bytes, resident.data()), 0);
    size_t backed = 0;
    for (unsigned char r : resident) backed += r & 1;
    return backed;
  };
  std::vector<unsigned char*> spare;
  for (int i = 0; i < 8; ++i) {
    spare.push_back(static_cast<unsigned char*>(take_cell_chunk(kBytes)));
    std::memset(spare.back(), 0xAB, kBytes);
  }
  auto* in_use = static_cast<unsigned char*>(take_cell_chunk(kBytes));
  std::memset(in_use, 0xCD, kBytes);
  for (unsigned char* chunk : spare) give_back_cell_chunk(chunk, kBytes);
  give_back_spare_cell_pages();
  for (unsigned char* chunk : spare) {
    EXPECT_EQ(backed_pages_after_the_first(chunk), 0u);
    EXPECT_EQ(nonzero_after_the_first_page(chunk), 0u);
  }
  size_t changed = 0;
  for (size_t i = 0; i < kBytes; ++i) changed += in_use[i] != 0xCD;
  EXPECT_EQ(changed, 0u);

  std::vector<unsigned char*> again;
  for (size_t i = 0; i < spare.size(); ++i) {
    again.push_back(static_cast<unsigned char*>(take_cell_chunk(kBytes)));
    std::memset(again.back(), 0x5A, kBytes);
    EXPECT_EQ(again.back()[kBytes - 1], 0x5A);
  }
  std::vector<unsigned char*> sorted_spare = spare;
  std::vector<unsigned char*> sorted_again = again;
  std::sort(sorted_spare.begin(), sorted_spare.end());
  std::sort(sorted_again.begin(), sorted_again.end());
  EXPECT_EQ(sorted_again, sorted_spare);

  // One given back now, among spare chunks whose pages went back before.
  give_back_cell_chunk(again[0], kBytes);
  give_back_cell_chunk(in_use, kBytes);
  give_back_spare_cell_pages();
  EXPECT_EQ(nonzero_after_the_first_page(again[0]), 0u);
  EXPECT_EQ(nonzero_after_the_first_page(in_use), 0u);
  for (size_t i = 1; i < again.size(); ++i) EXPECT_EQ(again[i][kBytes - 1], 0x5A) << "chunk " << i;
  for (size_t i = 1; i < again.size(); ++i) give_back_cell_chunk(again[i], kBytes);
}
#endif

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// Where malloc's heap begins, from the process's mappings; 0 when it has none.
uintptr_t start_of_mallocs_heap() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("[heap]") != std::string::npos) return std::stoull(line.substr(0, line.find('-')), nullptr, 16);
  return 0;
}
#endif

#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// A chunk of cells lies outside malloc's heap, which ends at the break,
// while blocks from malloc of the same size lie inside it. See Note [Chunks
// of cells apart from the heap].
TEST(CellChunks, LieOutsideMallocsHeap) {
  const uintptr_t heap_start = start_of_mallocs_heap();
  if (heap_start == 0) GTEST_SKIP() << "the process has no heap mapping";
  void* chunk = take_cell_chunk(72 * 1024);
  void* block = std::malloc(72 * 1024);
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  auto in_heap = [&](const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    return heap_start <= at && at < end;
  };
  EXPECT_TRUE(in_heap(block)) << "a block from malloc should be in the heap";
  EXPECT_FALSE(in_heap(chunk)) << "the chunk should not be in the heap";
  std::free(block);
  give_back_cell_chunk(chunk, 72 * 1024);
}
#endif

// A block apart reads as zeros and can be written to its last byte, whatever
// its size (a huge page, more, a size that ends inside a page); it lies
// outside malloc's heap, and given back, no page of it is mapped. Where the
// system makes none, or the address sanitizer should see every block, there
// is none. See Note [Blocks apart that go back whole].
TEST(BlockApart, IsZeroedWritableAndGivenBackWhole) {
  for (const size_t bytes : {kHugePageBytes, 2 * kHugePageBytes + 17, size_t{4096} * 3 + 5}) {
    auto* block = static_cast<unsigned char*>(map_block_apart(bytes));
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
    ASSERT_NE(block, nullptr) << bytes << " bytes";
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i) nonzero += block[i] != 0;
    EXPECT_EQ(nonzero, 0u) << bytes << " bytes";
    block[0] = 1;
    block[bytes - 1] = 2;
    EXPECT_EQ(block[0] + block[bytes - 1], 3);
#if defined(__GLIBC__)
    const uintptr_t heap_start = start_of_mallocs_heap();
    const auto at = reinterpret_cast<uintptr_t>(block);
    EXPECT_FALSE(heap_start != 0 && heap_start <= at && at < reinterpret_cast<uintptr_t>(sbrk(0)))
        << bytes << " bytes: the block should not be in the heap";
#endif
    unmap_block_apart(block, bytes);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    for (const size_t offset : {size_t{0}, (bytes - 1) & ~(page - 1)}) {
      errno = 0;
      EXPECT_EQ(mincore(block + offset, page, &resident), -1) << bytes << " bytes, at " << offset;
      EXPECT_EQ(errno, ENOMEM) << bytes << " bytes, at " << offset << ": the block should be unmapped";
    }
#else
    EXPECT_EQ(block, nullptr);
#endif
  }
}

// While blocks are kept, the first block of a huge page that goes back is
// the next one asked for, bytes and all; one that goes while it is kept,
// and one of another size, are unmapped, and so is the kept one when
// keeping stops, after which a block that goes is unmapped at once. See
// Note [A block apart kept for the next].
TEST(BlockApart, WhileKeepingTheFirstToGoIsTheNextTakenAndTheRestAreUnmapped) {
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto unmapped = [page](const void* at) {
    unsigned char resident = 0;
    errno = 0;
    return mincore(const_cast<void*>(at), page, &resident) == -1 && errno == ENOMEM;
  };
  const size_t other_bytes = kHugePageBytes + page;
  keep_a_block_apart(true);
  auto* first = static_cast<unsigned char*>(map_block_apart(kHugePageBytes));
  auto* second = static_cast<unsigned char*>(map_block_apart(kHugePageBytes));
  auto* other = static_cast<unsigned char*>(map_block_apart(other_bytes));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(other, nullptr);
  first[100] = 7;
  unmap_block_apart(first, kHugePageBytes);
  unmap_block_apart(second, kHugePageBytes);
  unmap_block_apart(other, other_bytes);
  EXPECT_FALSE(unmapped(first));
  EXPECT_TRUE(unmapped(second));
  EXPECT_TRUE(unmapped(other));
  auto* again = static_cast<unsigned char*>(map_block_apart(kHugePageBytes));
  ASSERT_EQ(again, first);
  EXPECT_EQ(again[100], 7);
  // Taken, it is kept no longer: the next block is a fresh one.
  auto* fresh = static_cast<unsigned char*>(map_block_apart(kHugePageBytes));
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, first);
  EXPECT_EQ(fresh[100], 0);
  unmap_block_apart(again, kHugePageBytes);
  EXPECT_FALSE(unmapped(again));
  keep_a_block_apart(false);
  EXPECT_TRUE(unmapped(again));
  unmap_block_apart(fresh, kHugePageBytes);
  EXPECT_TRUE(unmapped(fresh));
#else
  GTEST_SKIP() << "no blocks apart here";
#endif
}

// An array keeps every element as it grows from the heap into a mapping
// of its own and on within it, through an append of its own elements, a
// move and a clear; given back, it grows again. See Note [Large arrays in
// mappings of their own].
TEST(GrowingArray, KeepsItsElementsAcrossTheMoveIntoAMappingOfItsOwn) {
  constexpr size_t kElements = 3 * kArrayMappingBytes / sizeof(int32_t);
  GrowingArray<int32_t> a;
  for (size_t i = 0; i < kElements; ++i) a.push_back(static_cast<int32_t>(i * 3 + 1));
  a.append(a.data() + 5, 10);
  ASSERT_EQ(a.size(), kElements + 10);
  for (size_t i = 0; i < kElements; ++i) ASSERT_EQ(a[i], static_cast<int32_t>(i * 3 + 1)) << i;
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(a[kElements + i], static_cast<int32_t>((i + 5) * 3 + 1));
  GrowingArray<int32_t> b;
  b.push_back(7);
  b = std::move(a);
  EXPECT_EQ(b.size(), kElements + 10);
  EXPECT_EQ(b[kElements - 1], static_cast<int32_t>((kElements - 1) * 3 + 1));
  b.clear();
  b.push_back(9);
  EXPECT_EQ(b[0], 9);
  b.release();
  for (size_t i = 0; i < kElements; ++i) b.push_back(static_cast<int32_t>(i));
  EXPECT_EQ(b[kElements - 1], static_cast<int32_t>(kElements - 1));
}

// Elements counted in unwritten take their places after those before, which
// keep their values as the array grows for them, into a mapping of its own
// too; written, they read back as written.
TEST(GrowingArray, ElementsCountedInUnwrittenKeepTheOthersAndTheirPlaces) {
  GrowingArray<int32_t> a;
  for (int32_t i = 0; i < 3; ++i) a.push_back(i + 1);
  a.extend_unwritten(0);
  ASSERT_EQ(a.size(), 3u);
  const size_t far = kArrayMappingBytes / sizeof(int32_t) + 5;
  for (const size_t n : {size_t{2}, size_t{5000}, far}) {
    const size_t before = a.size();
    a.extend_unwritten(n);
    ASSERT_EQ(a.size(), before + n);
    for (size_t i = 0; i < n; ++i) a[before + i] = static_cast<int32_t>(before + i + 1);
  }
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], static_cast<int32_t>(i + 1)) << i;
  a.push_back(-1);
  EXPECT_EQ(a[a.size() - 1], -1);
}

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// A large array lies outside malloc's heap, however the heap maps its own
// blocks.
TEST(GrowingArray, ALargeArrayLiesOutsideMallocsHeap) {
  const uintptr_t heap_start = start_of_mallocs_heap();
  if (heap_start == 0) GTEST_SKIP() << "the process has no heap mapping";
  GrowingArray<char> a;
  for (size_t i = 0; i < 2 * kArrayMappingBytes; ++i) a.push_back('x');
  const auto at = reinterpret_cast<uintptr_t>(a.data());
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  EXPECT_FALSE(heap_start <= at && at < end) << "the array should not be in the heap";
}
#endif

#if defined(__linux__) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// Blocks freed in the middle of the heap stay backed until their pages are
// given back; then a page inside them is no longer backed, and the blocks
// still held keep their bytes. See Note [Free memory given back in the
// middle of collection].
TEST(GiveBackFreePages, UnbacksTheFreedBlocksInTheHeap) {
  // Below the size for which the allocator maps a block of its own.
  constexpr size_t kBlock = 64 << 10;
  constexpr uintptr_t kPage = 4096;
  std::vector<char*> blocks;
  for (int i = 0; i < 32; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    std::memset(blocks.back(), i + 1, kBlock);
  }
  // The last block keeps the freed ones away from the heap's top, which
  // free gives back of itself.
  const auto probe = (reinterpret_cast<uintptr_t>(blocks[10]) + 8 * kPage) & ~(kPage - 1);
  for (int i = 0; i < 31; ++i) std::free(blocks[i]);
  unsigned char backed = 0;
  ASSERT_EQ(mincore(reinterpret_cast<void*>(probe), kPage, &backed), 0);
  EXPECT_EQ(backed & 1, 1) << "a freed block in the middle of the heap is still backed";
  give_back_free_pages();
  ASSERT_EQ(mincore(reinterpret_cast<void*>(probe), kPage, &backed), 0);
  EXPECT_EQ(backed & 1, 0) << "given back";
  EXPECT_EQ(blocks[31][0], 32);
  EXPECT_EQ(blocks[31][kBlock - 1], 32);
  std::free(blocks[31]);
}
#endif

// The free blocks of a huge page or more, counted in huge pages, from the
// system's table of free lists: a block of a higher order counts as two of
// the order below; the smallest zone is not counted, nor a line that names
// no zone; zones with more or fewer orders than this system's are read all
// the same.
TEST(FreeHugePageBlocks, CountsTheBlocksOfEveryZoneButTheSmallest) {
  struct Case {
    const char* name;
    const char* table;
    unsigned order;
    std::optional<size_t> blocks;
  };
  const Case cases[] = {
      {"this system's table",
       "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
       "Node 0, zone    DMA32   1753   1058    497    196     81     40      3      3      2     10      6 \n"
       "Node 0, zone   Normal     61     21   1757   1142    133     16      7      8      2      2      0 \n",
       9, size_t{10 + 2 * 6 + 2 + 2 * 0}},
      {"a zone of higher orders", "Node 1, zone   Normal  5 0 0 4 1 2\n", 3, size_t{4 + 2 * 1 + 4 * 2}},
      {"a zone without a block large enough", "Node 0, zone   Normal  7 7 7\n", 9, size_t{0}},
      {"the smallest zone alone", "Node 0, zone      DMA      0 0 0 0 0 0 0 0 1 1 3\n", 9, std::nullopt},
      {"no zone at all", "", 9, std::nullopt},
      {"a line that names no zone", "Node 0, free   3 3 3\n", 1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(free_huge_page_blocks(c.table, c.order), c.blocks) << c.name;
}

#if defined(__linux__)
// This system's own table is read where it lists its zones.
TEST(FreeHugePageBlocks, ReadsThisSystemsTable) {
  if (!std::ifstream("/proc/buddyinfo")) GTEST_SKIP() << "the system shows no table of free lists";
  EXPECT_TRUE(free_huge_page_blocks().has_value());
}
#endif

// The address sanitizer's allocator takes the place of glibc's, whose heap
// then holds next to nothing and is left alone.
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// The flags of the mapping that holds the address ("hg": asked to be backed
// by huge pages) and the process's resident kilobytes, from /proc.
std::string mapping_flags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0;
    uintptr_t to = 0;
    char dash = 0;
    std::istringstream fields(line);
    if (fields >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

size_t resident_kilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// After it, large blocks from malloc (a small one may reuse a block freed
// before) come from the heap's top, asked to be backed by huge pages, are usable to their last byte, and the room made
// for them is not made resident ahead of use; asked again (a compile
// server's next command), it finds the room there and adds none.
TEST(HeapGrowth, LaterBlocksComeFromAHeapBackedByHugePages) {
  if (!huge_pages_on_request()) GTEST_SKIP() << "the system backs no region by huge pages on request";
  // What collection leaves held, for the growth to be sized by: that of a
  // module large enough for it.
  std::vector<std::vector<char>> held(192, std::vector<char>(64 << 10, 'h'));
  const size_t resident_before = resident_kilobytes();
  grow_heap_in_huge_pages();
  EXPECT_LT(resident_kilobytes(), resident_before + 8 * 1024) << "the room should not be resident yet";
  if (huge_pages_dear()) GTEST_SKIP() << "huge pages cost more than ordinary ones here";
  const void* end_after_first = sbrk(0);
  grow_heap_in_huge_pages();
  EXPECT_EQ(sbrk(0), end_after_first) << "a second call should find the room made by the first";
  for (const size_t bytes : {size_t{4} << 20, size_t{16} << 20}) {
    auto* block = static_cast<unsigned char*>(std::malloc(bytes));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[bytes - 1] = 2;
    EXPECT_EQ(block[0] + block[bytes - 1], 3);
    // A block is inside the heap, which ends at the break.
    EXPECT_LT(static_cast<void*>(block), sbrk(0)) << bytes << " bytes";
    EXPECT_NE(mapping_flags(block + bytes / 2).find(" hg"), std::string::npos) << bytes << " bytes";
    std::free(block);
  }
}

// Once the heap grows in huge pages, an array that doubles past a few of
// them keeps every element, and its mapping is asked to be backed by huge
// pages. See Note [Large arrays grow in huge pages].
TEST(HeapGrowth, ALargeArrayGrowsInHugePagesAfterTheHeap) {
  if (!huge_pages_on_request()) GTEST_SKIP() << "the system backs no region by huge pages on request";
  if (const std::optional<size_t> blocks = free_huge_page_blocks(); blocks && *blocks < 64)
    GTEST_SKIP() << "the system has too few free huge pages to share";
  std::vector<std::vector<char>> held(192, std::vector<char>(64 << 10, 'h'));
  grow_heap_in_huge_pages();
  if (huge_pages_dear()) GTEST_SKIP() << "huge pages cost more than ordinary ones here";
  constexpr size_t kElements = 3 * kHugePageBytes / sizeof(int32_t);
  GrowingArray<int32_t> a;
  for (size_t i = 0; i < kElements; ++i) a.push_back(static_cast<int32_t>(i * 5 + 2));
  for (size_t i = 0; i < kElements; ++i) ASSERT_EQ(a[i], static_cast<int32_t>(i * 5 + 2)) << i;
  EXPECT_NE(mapping_flags(a.data() + kElements - 1).find(" hg"), std::string::npos);
}

// A large module's reading takes the chunks of cells in huge pages: the
// block chunks were being cut from, three quarters of it still to be cut,
// is asked to be backed by them from then on, and the bytes of the chunk
// cut from it before stay. See Note [Reading a large module in huge pages].
TEST(HeapGrowth, ReadingALargeModuleTakesTheCellsInHugePages) {
  if (!huge_pages_on_request()) GTEST_SKIP() << "the system backs no region by huge pages on request";
  // A size no other test takes, a quarter of a block but for a few lines;
  // taken until one starts a block (one that the system placed at a huge
  // page's boundary).
  constexpr size_t kBytes = kHugePageBytes / 4 - 3 * 64;
  std::vector<unsigned char*> taken;
  unsigned char* first = nullptr;
  for (int i = 0; i < 8 && first == nullptr; ++i) {
    auto* chunk = static_cast<unsigned char*>(take_cell_chunk(kBytes));
    taken.push_back(chunk);
    if ((reinterpret_cast<uintptr_t>(chunk) & (kHugePageBytes - 1)) == 0) first = chunk;
  }
  const auto give_back_all = [&] {
    for (unsigned char* chunk : taken) give_back_cell_chunk(chunk, kBytes);
  };
  if (first == nullptr) {
    give_back_all();
    GTEST_SKIP() << "no block of cells starts at a huge page's boundary";
  }
  std::memset(first, 0x5a, kBytes);
  if (!grow_heap_in_huge_pages_for_reading(size_t{8} << 20)) {
    give_back_all();
    GTEST_SKIP() << "the system has too few free huge pages for reading in them";
  }
  if (huge_pages_dear()) {
    give_back_all();
    GTEST_SKIP() << "huge pages cost more than ordinary ones here";
  }
  EXPECT_NE(mapping_flags(first + kBytes).find(" hg"), std::string::npos);
  EXPECT_EQ(std::count(first, first + kBytes, 0x5a), static_cast<std::ptrdiff_t>(kBytes));
  auto* next = static_cast<unsigned char*>(take_cell_chunk(kBytes));
  taken.push_back(next);
  std::memset(next, 0x33, kBytes);
  EXPECT_EQ(next[0] + next[kBytes - 1], 2 * 0x33);
  EXPECT_EQ(first[kBytes - 1], 0x5a);
  give_back_all();
}

// A huge page judged dear (here: one that took any time at all) leaves
// everything after it to ordinary pages: a block of huge pages, the heap
// grown after collection and a large array are all asked for none, and
// keep their bytes; the page judged is backed and reads as zeros. One
// judged cheap asks them again. See Note [Huge pages the host backs first].
TEST(HugePageCost, ADearHugePageLeavesWhatComesAfterToOrdinaryPages) {
  if (!huge_pages_on_request()) GTEST_SKIP() << "the system backs no region by huge pages on request";
  std::vector<std::vector<char>> held(192, std::vector<char>(64 << 10, 'h'));
  // A huge page of its own, asked as the heap's top is.
  void* mapped = mmap(nullptr, 2 * kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* page = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(mapped) + kHugePageBytes - 1) &
                                                ~(uintptr_t{kHugePageBytes} - 1));
  ASSERT_EQ(madvise(page, kHugePageBytes, MADV_HUGEPAGE), 0);
  if (judge_huge_pages_by(page, std::chrono::nanoseconds(0))) {
    munmap(mapped, 2 * kHugePageBytes);
    GTEST_SKIP() << "the system cannot back a range at once";
  }
  EXPECT_TRUE(huge_pages_dear());
  unsigned char resident = 0;
  EXPECT_EQ(mincore(page + kHugePageBytes - 4096, 4096, &resident), 0);
  EXPECT_EQ(resident & 1, 1) << "the page judged should be backed";
  EXPECT_EQ(std::count(page, page + kHugePageBytes, 0), static_cast<std::ptrdiff_t>(kHugePageBytes));

  const size_t bytes = 2 * kHugePageBytes;
  auto* block = static_cast<unsigned char*>(map_huge_page_block(bytes));
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  block[bytes - 1] = 2;
  EXPECT_EQ(block[0] + block[bytes - 1], 3);
  EXPECT_EQ(mapping_flags(block).find(" hg"), std::string::npos);
  unmap_huge_page_block(block, bytes);

  // The top's first huge page is judged again, here cheap or dear. Where it
  // was cheap, the top's rest is asked, and left to ordinary pages again
  // once a huge page is judged dear.
  grow_heap_in_huge_pages();
  constexpr size_t kLarge = size_t{16} << 20;
  auto* large = static_cast<unsigned char*>(std::malloc(kLarge));
  ASSERT_NE(large, nullptr);
  ASSERT_LT(static_cast<void*>(large), sbrk(0)) << "the block should have come from the heap's top";
  if (!huge_pages_dear()) {
    EXPECT_NE(mapping_flags(large + kLarge / 2).find(" hg"), std::string::npos);
    EXPECT_FALSE(judge_huge_pages_by(page, std::chrono::nanoseconds(0)));
  }
  EXPECT_EQ(mapping_flags(large + kLarge / 2).find(" hg"), std::string::npos);
  large[kLarge - 1] = 7;
  EXPECT_EQ(large[kLarge - 1], 7);
  std::free(large);

  constexpr size_t kElements = 3 * kHugePageBytes / sizeof(int32_t);
  GrowingArray<int32_t> a;
  for (size_t i = 0; i < kElements; ++i) a.push_back(static_cast<int32_t>(i * 3 + 1));
  for (size_t i = 0; i < kElements; ++i) ASSERT_EQ(a[i], static_cast<int32_t>(i * 3 + 1)) << i;
  EXPECT_EQ(mapping_flags(a.data() + kElements - 1).find(" hg"), std::string::npos);

  // Judged cheap, a block is asked for huge pages again.
  EXPECT_TRUE(judge_huge_pages_by(page, std::chrono::hours(1)));
  EXPECT_FALSE(huge_pages_dear());
  block = static_cast<unsigned char*>(map_huge_page_block(bytes));
  ASSERT_NE(block, nullptr);
  EXPECT_NE(mapping_flags(block).find(" hg"), std::string::npos);
  unmap_huge_page_block(block, bytes);
  munmap(mapped, 2 * kHugePageBytes);
}

// A small module's heap is left as it is: the break does not move.
TEST(HeapGrowth, LeavesTheHeapOfASmallModuleAsItIs) {
  std::vector<std::vector<char>> held(16, std::vector<char>(64 << 10, 'h'));
  const void* end = sbrk(0);
  grow_heap_in_huge_pages();
  EXPECT_EQ(sbrk(0), end);
}

// Where the break cannot grow, the allocator maps its heap elsewhere, and
// the top it reports is not the bytes below the break: the kept give-back
// then leaves the pages to the allocator, and every block held keeps its
// bytes. A tool that keeps the break small (valgrind) brings the same
// about for the whole compiler.
TEST(GiveBackFreePagesKeepingTop, LeavesAHeapMappedAwayFromTheBreakToTheAllocator) {
  constexpr uintptr_t kPage = 4096;
  std::vector<std::vector<char>> held(8, std::vector<char>(64 << 10, 'h'));
  // A mapping just above the break, so that the break cannot move.
  const uintptr_t above = (reinterpret_cast<uintptr_t>(sbrk(0)) + kPage - 1) & ~(kPage - 1);
  constexpr size_t kFence = size_t{64} << 20;
  void* fence = mmap(reinterpret_cast<void*>(above), kFence, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (fence == MAP_FAILED || fence != reinterpret_cast<void*>(above)) GTEST_SKIP() << "no room above the break";
  // A block larger than all the break ever held, from the heap itself rather
  // than a mapping of its own; freed, it leaves a top that large elsewhere.
  ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, 32 << 20), 1);
  constexpr size_t kLarge = size_t{24} << 20;
  auto* large = static_cast<char*>(std::malloc(kLarge));
  ASSERT_NE(large, nullptr);
  std::memset(large, 'l', kLarge);
  std::vector<char> after(64 << 10, 'a');
  std::free(large);
  give_back_free_pages_keeping_top();
  size_t wrong = 0;
  for (const std::vector<char>& block : held) wrong += static_cast<size_t>(std::count(block.begin(), block.end(), 'h') != 64 << 10);
  wrong += static_cast<size_t>(std::count(after.begin(), after.end(), 'a') != 64 << 10);
  EXPECT_EQ(wrong, 0u);
  munmap(fence, kFence);
}

// Kept, the top of a heap that grows in huge pages stays where it is and
// asked to be backed by them, while its pages and those of a hole freed in
// the middle go back, and the blocks still held keep their bytes; the plain
// give-back gives the top back too. See Note [Free memory given back with
// the heap's top kept].
TEST(GiveBackFreePagesKeepingTop, UnbacksTheHolesAndTheTopAndKeepsTheTopMapped) {
  if (!huge_pages_on_request()) GTEST_SKIP() << "the system backs no region by huge pages on request";
  constexpr uintptr_t kPage = 4096;
  std::vector<std::vector<char>> held(192, std::vector<char>(64 << 10, 'h'));
  grow_heap_in_huge_pages();
  if (huge_pages_dear()) GTEST_SKIP() << "huge pages cost more than ordinary ones here";
  const auto backed = [](uintptr_t page) {
    unsigned char resident = 0;
    EXPECT_EQ(mincore(reinterpret_cast<void*>(page), kPage, &resident), 0) << "the page should stay mapped";
    return (resident & 1) != 0;
  };
  const auto hole = (reinterpret_cast<uintptr_t>(held[100].data()) + 8 * kPage) & ~(kPage - 1);
  std::vector<char>().swap(held[100]);
  // A block written and freed again at the top leaves the top's pages backed.
  constexpr size_t kTopBlock = size_t{8} << 20;
  auto* top_block = static_cast<char*>(std::malloc(kTopBlock));
  ASSERT_NE(top_block, nullptr);
  // Through a volatile pointer, so that the writes to a block freed unread stay.
  volatile char* const written = top_block;
  for (size_t i = 0; i < kTopBlock; i += kPage) written[i] = 't';
  const auto in_top = (reinterpret_cast<uintptr_t>(top_block) + kTopBlock / 2) & ~(kPage - 1);
  std::free(top_block);
  const void* end = sbrk(0);
  ASSERT_LT(in_top, reinterpret_cast<uintptr_t>(end)) << "the block should have come from the heap's top";
  EXPECT_TRUE(backed(hole));
  EXPECT_TRUE(backed(in_top));

  give_back_free_pages_keeping_top();
  EXPECT_EQ(sbrk(0), end) << "the top should be kept";
  EXPECT_FALSE(backed(hole));
  EXPECT_FALSE(backed(in_top));
  EXPECT_NE(mapping_flags(reinterpret_cast<void*>(in_top)).find(" hg"), std::string::npos);
  EXPECT_EQ(held[99].front() + held[101].back(), 'h' + 'h');
  // The top serves the next block as before.
  auto* again = static_cast<char*>(std::malloc(kTopBlock));
  ASSERT_NE(again, nullptr);
  again[0] = 1;
  again[kTopBlock - 1] = 2;
  EXPECT_EQ(again[0] + again[kTopBlock - 1], 3);
  EXPECT_LT(static_cast<void*>(again), sbrk(0));
  std::free(again);

  give_back_free_pages();
  EXPECT_LT(sbrk(0), end) << "the plain give-back should give the top back";
}
#endif

}  // namespace
}  // namespace ovc
