#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/memory.h"

#if defined(__linux__)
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

}  // namespace
}  // namespace ovc
