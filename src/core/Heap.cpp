#include "core/Heap.h"

#include <atomic>

namespace ovc::heap_detail {

HeapIdentity newHeapIdentity() {
  // The counter only hands out names; no heap state lives here.
  static std::atomic<HeapIdentity> next{uninitialised_marker + 1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ovc::heap_detail
