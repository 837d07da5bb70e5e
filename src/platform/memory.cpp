#include "platform/memory.h"

#include <sys/mman.h>

namespace ovc {

void* allocate_large_block(size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void free_large_block(void* block, size_t size) {
  if (block != nullptr) munmap(block, size);
}

}  // namespace ovc
