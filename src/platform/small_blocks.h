#pragma once
// Small blocks in slabs of one size each: what stands behind the compiler's
// operator new and delete for every request of a few hundred bytes or less.

#include <cstddef>
#include <cstdint>

namespace ovc {

// Note [Small blocks in slabs of one size]
// The phases make and drop some million and a half small records in a
// compile of 100,000 lines (nodes, list cells, the boxes of shared
// pointers), thousands of one size in a row. malloc keeps only seven freed
// blocks of a size at hand for each thread, so most of those calls went its
// long way, about 110 instructions each, an eighth of the whole command;
// and each block carried a header and rounding (a 64-byte request took 80
// bytes). Requests of up to kLargestBlock bytes are therefore served here
// instead, rounded up to a multiple of 16 (which keeps operator new's
// alignment): each size has slabs of 16 KB that hold blocks of that size
// only, with no header of their own. A slab's own record lies at its start
// and the slab is aligned to its size, so a block's slab is its address
// with the low bits cleared; a block is taken from the slab's list of
// given-back blocks, else cut from the slab's untouched rest (so a slab's
// pages are backed only as far as it is used), and given back to the front
// of its slab's list.
//
// Each size serves from one slab, its current one, until that is full; a
// slab that is not current and gets a block back is listed with its size,
// which takes its next current slab from that list, so both steps take a
// constant number of operations. A slab whose last block comes back goes to
// a pool of empty slabs that every size takes from, so that what one phase
// freed in records of one size serves the next phase's records of another.
// The pool keeps kKeptEmptySlabs of them backed; the pages of the others go
// back to the system, as do all of theirs where the heap's free pages go
// back (give_back_free_pages), so an empty slab weighs nothing at the peak.
//
// Slabs are cut from blocks of malloc's heap, so the heap's policy for its
// growth (Note [The heap grows in huge pages after collection]) applies to
// small blocks as before, and the holes that freed vectors leave in the
// heap are filled with slabs as they were with small blocks: in chunks of
// 2 MB mapped on their own, the small blocks left those holes empty, and the
// 1,000,000-element list's peak rose by a tenth. A slab is small so that it
// fits the holes (with one of 32 KB the list's peak stood 4 % above what
// malloc's own small blocks gave), slabs come in runs (Note [Slabs in runs
// from the heap] in small_blocks.cpp), and a slab is never given back to
// malloc: its hole would be too small for the next run (at 100,000 lines
// the peak rose by 6 % when slabs past the kept ones were freed one by
// one). A block that operator delete gets without its size is ours when
// its slab is listed in a table of slab addresses, a bit per slab.
//
// Nothing here takes a lock: the compiler runs one thread at a time. The
// only other thread it makes is a stack segment's (platform/stack.cpp),
// which runs while the thread that made it waits for it to end, so the two
// never use the blocks at once, and the thread's start and its join order
// what each of them wrote.

class SmallBlocks {
 public:
  static constexpr size_t kGrain = 16;
  static constexpr size_t kLargestBlock = 512;
  static constexpr size_t kSizes = kLargestBlock / kGrain;
  static constexpr size_t kSlabBytes = size_t{16} << 10;
  static constexpr size_t kKeptEmptySlabs = 16;
  static constexpr size_t kSlabsPerRun = 16;

  // The size a request of `bytes` (at most kLargestBlock) is served from, and
  // the bytes of its blocks. A request of no bytes takes the smallest block.
  static constexpr size_t size_index(size_t bytes) { return bytes == 0 ? 0 : (bytes - 1) / kGrain; }
  static constexpr size_t block_bytes(size_t index) { return (index + 1) * kGrain; }

  constexpr SmallBlocks() {
    for (Slab*& slab : current_) slab = &none_;
  }
  SmallBlocks(const SmallBlocks&) = delete;
  SmallBlocks& operator=(const SmallBlocks&) = delete;
  // Gives every slab back to malloc, blocks still held or not.
  ~SmallBlocks();

  // A block of at least `bytes` bytes (at most kLargestBlock), aligned to 16;
  // null when malloc has no slab to give.
  void* take(size_t bytes) {
    Slab* slab = current_[size_index(bytes)];
    if (FreeBlock* block = slab->free) {
      slab->free = block->next;
      ++slab->used;
      return block;
    }
    if (slab->rest != slab->end) {
      char* block = slab->rest;
      slab->rest += slab->block_bytes;
      ++slab->used;
      return block;
    }
    return take_from_another_slab(size_index(bytes));
  }

  // Gives back a block that take gave.
  void give_back(void* block) {
    Slab* slab = slab_of(block);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = slab->free;
    slab->free = freed;
    if (--slab->used == 0 || !slab->findable) slab_changed(slab);
  }

  // Gives back a block of ours, or frees one of malloc's: what operator
  // delete does with a block whose size it is not told.
  void give_back_any(void* block);

  // Whether `block` lies in one of the slabs held.
  bool owns(const void* block) const {
    const uintptr_t slab = reinterpret_cast<uintptr_t>(block) / kSlabBytes;
    if (slab >= kSlabNumbers) return false;
    const uint64_t* leaf = leaves_[slab / kSlabsPerLeaf];
    return leaf != nullptr && (leaf[slab % kSlabsPerLeaf / 64] >> (slab % 64) & 1) != 0;
  }

  // Gives the pages of every empty slab back to the system.
  void give_back_empty_slabs();

  // What is held, for the tests and the measurements.
  size_t slabs_held() const { return slabs_; }
  size_t empty_slabs() const { return empty_slabs_; }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  struct Slab {
    FreeBlock* free = nullptr;
    char* rest = nullptr;  // the slab's untouched part, up to end
    char* end = nullptr;
    uint32_t used = 0;
    uint32_t block_bytes = 0;
    uint32_t size = 0;
    // The current slab of its size, or listed with its size: a block given
    // back to a slab that is neither makes it listed.
    bool findable = false;
    Slab* previous = nullptr;  // in its size's list
    Slab* next = nullptr;      // in its size's list, or in the pool
    // The first slab of each run taken from malloc lists the next run's.
    Slab* next_run = nullptr;
  };
  // A multiple of 16, so that the blocks after it keep their alignment.
  static constexpr size_t kSlabRecordBytes = 80;
  static_assert(sizeof(Slab) <= kSlabRecordBytes);
  // Slab numbers of a 48-bit address space, in leaves of 2^20 bits; a leaf
  // is made when a slab first lies in its 16 GB.
  static constexpr size_t kSlabNumbers = (uint64_t{1} << 48) / kSlabBytes;
  static constexpr size_t kSlabsPerLeaf = size_t{1} << 20;
  static constexpr size_t kLeaves = kSlabNumbers / kSlabsPerLeaf;

  static Slab* slab_of(void* block) {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kSlabBytes} - 1));
  }

  void* take_from_another_slab(size_t size);
  void slab_changed(Slab* slab);
  Slab* empty_slab();
  static void give_back_pages_of(Slab* slab);
  bool mark_slab(uintptr_t slab, bool held);

  // Stands as the current slab of a size none has served yet: it has no room.
  Slab none_;
  Slab* current_[kSizes] = {};
  // Doubly linked, through previous and next.
  Slab* with_room_[kSizes] = {};
  // The empty slabs, backed and given back: singly linked, through next.
  Slab* pool_ = nullptr;
  Slab* bare_pool_ = nullptr;
  size_t empty_slabs_ = 0;
  size_t backed_empty_slabs_ = 0;
  size_t slabs_ = 0;
  Slab* runs_ = nullptr;  // through next_run
  // The slabs of the newest run not cut yet.
  char* run_rest_ = nullptr;
  char* run_end_ = nullptr;
  uint64_t* leaves_[kLeaves] = {};
};

// The blocks behind the executables' operator new (small_blocks_new.cpp),
// where it is replaced; never destroyed, since blocks are given back until
// the process ends. The one object of its kind in the process: operator new
// has no other to ask.
namespace small_blocks_detail {
union ProcessBlocks {
  SmallBlocks blocks;
  constexpr ProcessBlocks() : blocks() {}
  ~ProcessBlocks() {}
};
extern constinit ProcessBlocks process_blocks;
}  // namespace small_blocks_detail

inline SmallBlocks& process_small_blocks() { return small_blocks_detail::process_blocks.blocks; }

}  // namespace ovc
