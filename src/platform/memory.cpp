#include "platform/memory.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ovc {

// See Note [Backing fresh memory at once]
void back_fresh_memory(void* start, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr uintptr_t kPage = 4096;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + kPage - 1) & ~(kPage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kPage - 1);
  if (to <= from) return;
  unsigned char first_page = 0;
  if (mincore(reinterpret_cast<void*>(from), kPage, &first_page) != 0 || (first_page & 1) != 0) return;
  // A refusal (an older kernel) leaves the pages to be backed as they are written.
  (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
namespace {

constexpr uintptr_t kMappedPage = 4096;

// Mappings are made and given back in whole pages.
size_t whole_pages(size_t bytes) { return (bytes + kMappedPage - 1) & ~(kMappedPage - 1); }

}  // namespace
#endif

// See Note [Blocks backed by huge pages]
void* map_huge_page_block(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const size_t size = whole_pages(bytes);
  const size_t mapped = size + kHugePageBytes;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned > start) munmap(p, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  // A refusal leaves the block backed by ordinary pages, which is slower
  // but no less correct.
  (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
#else
  (void)bytes;
  return nullptr;
#endif
}

void unmap_huge_page_block(void* start, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (start != nullptr) munmap(start, whole_pages(bytes));
#else
  (void)start;
  (void)bytes;
#endif
}

}  // namespace ovc
