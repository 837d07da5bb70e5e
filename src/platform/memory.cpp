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

}  // namespace ovc
