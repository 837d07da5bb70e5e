#pragma once
// The free pages of malloc's heap given back with its top kept.

namespace ovc {

// Note [Free memory given back with the heap's top kept]
// Giving the free blocks' pages back (give_back_free_pages in
// platform/memory.h) also gives the system the heap's top above its last
// block, and with it the region that was asked to be backed by huge pages
// (Note [The heap grows in huge pages after collection]): the heap that
// grows after it is a new region, backed a 4 KB page at a time, a fault
// each (at typing's start about 35,000 at 1,000,000 lines). Where a phase
// grows the heap right after the give-back, the top stays mapped instead
// and its pages go back as those of the free blocks do, so that the growth
// takes a fault per huge page as before. The top itself goes back at the
// next give_back_free_pages. Where the allocator is not glibc's this is
// give_back_free_pages.

// Gives the whole pages of the heap's free blocks and of its top back to
// the system, and keeps the top mapped. See Note [Free memory given back
// with the heap's top kept].
void give_back_free_pages_keeping_top();

}  // namespace ovc
