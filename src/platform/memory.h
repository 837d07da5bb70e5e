#pragma once
// What the compiler asks of the operating system about memory: that a large
// block it has just been given is backed at once.

#include <cstddef>

namespace ovc {

// Note [Backing fresh memory at once]
// A module's arena is a few hundred megabytes of fresh memory, and on the
// first parse in a process the kernel backs it one page at a time, at each
// page's first write: a fault per 4 KB, a large part of that parse's time.
// Asked to back a whole block in one call, the kernel does the same work
// for less, and the parse that follows is not broken up by a fault every
// few hundred nodes, so a large block that the system has not backed yet is
// backed as soon as it is made (the first parse of a 20 MB module takes
// about a tenth less time). The symbol cells' small chunks gained nothing
// measurable from it and are left to be backed page by page. A block of reused memory
// (a later arena in the same process mostly gets one) is already backed, and
// asking again would cost a walk over its pages for nothing: its first page
// tells which kind of block it is. Where the system offers neither
// question, the block is backed page by page as before.

// Backs the whole pages of [start, start + bytes) now if the first of them
// is not backed yet; changes no byte of the block.
void back_fresh_memory(void* start, size_t bytes);

}  // namespace ovc
