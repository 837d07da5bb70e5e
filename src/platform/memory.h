#pragma once
// Large blocks of memory straight from the operating system, for the arenas
// that hold a module's nodes.

#include <cstddef>

namespace ovc {

// The granule of large blocks: a block's size is a multiple of it.
inline constexpr size_t kLargeBlockBytes = size_t(2) << 20;

// A zero-filled block of size bytes (a multiple of kLargeBlockBytes) whose
// pages are all there already, or nullptr when the system has none. Having
// the system provide the pages of a whole block at once costs far less than
// taking a fault on the first touch of every page.
void* allocate_large_block(size_t size);
// Gives a block from allocate_large_block back.
void free_large_block(void* block, size_t size);

}  // namespace ovc
