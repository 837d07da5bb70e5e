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

// Note [Free memory given back below the heap's top]
// In the middle of collection (Note [Free memory given back in the middle
// of collection] in platform/memory.h) the heap's top is where collection
// grows next, at once: given back with the free blocks, its pages were
// faulted and zeroed again within the same phase. There only the free
// blocks below the top give their pages back, and the top stays backed: at
// 1,000,000 lines about 3,000 pages fewer are touched, and the highest
// memory is no higher at 100,000 or 1,000,000 lines. Where the allocator is
// not glibc's this is give_back_free_pages.
// Where huge pages are dear (Note [Huge pages the host backs first] in
// platform/huge_page_cost.h), nothing is given back there either, and the
// free blocks are only merged (merge_free_blocks in platform/memory.h):
// the check's small records fill much of them, in pages still backed, and
// what they leave goes back before typing (Note [Free memory given back
// before typing] in typing/type.cpp).
// At 1,000,000 lines that is 7,300 pages fewer touched (1,000 at 100,000),
// and the highest memory is no higher at either.

// Gives the whole pages of the heap's free blocks back to the system, and
// keeps its top mapped and backed. See Note [Free memory given back below
// the heap's top].
void give_back_free_pages_below_top();

}  // namespace ovc
