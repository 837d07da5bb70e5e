#include "platform/small_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/huge_page_cost.h"
#include "platform/memory.h"

namespace ovc {

namespace small_blocks_detail {
constinit ProcessBlocks process_blocks;
}  // namespace small_blocks_detail

namespace {

// Note [Slabs in runs from the heap]
// malloc gives a block aligned to a slab by cutting it from a free block
// as large as the block and the alignment together, and it keeps the part
// before the aligned start as a free block of its own: up to a slab's bytes
// of heap that only a later request of that size or less fills, and that
// huge pages back. With a slab a request the 1,000,000-element list's peak
// stood 9 MB above what malloc's own small blocks gave; slabs are therefore
// asked for in runs of kSlabsPerRun (8 MB above with runs of four, 4 MB
// with six, 2 MB with sixteen, 1 MB with sixty-four), one such part a run,
// and cut from the run as they are needed. A run is asked for as its bytes less the two
// words glibc's malloc puts before each block, so that it ends where the
// header of the block after it lies, and runs taken one after another from
// the top of the heap follow each other without a gap; every slab's blocks
// stay inside those bytes. Until the heap grows in huge pages, malloc maps
// a run of 256 KB on its own, and there the part before the aligned start
// is never written and never backed. With another allocator this costs 16
// bytes a slab.
constexpr size_t kMallocHeaderBytes = 2 * sizeof(size_t);

// Note [Slabs backed a few at a time]
// Where huge pages are dear (Note [Huge pages the host backs first] in
// platform/huge_page_cost.h), a run from the heap's top is in ordinary
// pages, and the slabs cut from it took a fault per 4 KB (at 1,000,000
// lines about 40,000 faults). Slabs are cut from a run in order, so the
// next kSlabsBackedAtOnce slabs of a run are backed in one call as the
// first of them is cut (Note [Backing fresh memory at once] in
// platform/memory.h), which costs the system less than their pages' faults
// one by one; memory reused answers by its first page that it is backed.
// What it costs is the pages of each size's current slab that its blocks
// have not reached yet, a few hundred kilobytes in all: where huge pages
// are cheap, the runs lie mostly in them and gain nothing, and those pages
// raised the highest memory at 100,000 lines by about 0.2 MB, so they are
// backed so only where huge pages are dear (the highest memory there lies
// 4 MB lower). The run's last two words are the next block's header, the
// allocator's to write.
constexpr size_t kSlabsBackedAtOnce = 4;
constexpr size_t kSlabRequestBytes = SmallBlocks::kSlabBytes - kMallocHeaderBytes;
constexpr size_t kRunRequestBytes = SmallBlocks::kSlabsPerRun * SmallBlocks::kSlabBytes - kMallocHeaderBytes;

// Links into and out of a doubly linked list of slabs, through the two
// members given.
template <class Slab>
void push_slab(Slab*& list, Slab* slab, Slab* Slab::*previous, Slab* Slab::*next) {
  slab->*previous = nullptr;
  slab->*next = list;
  if (list != nullptr) list->*previous = slab;
  list = slab;
}

template <class Slab>
void unlink_slab(Slab*& list, Slab* slab, Slab* Slab::*previous, Slab* Slab::*next) {
  if (slab->*previous != nullptr)
    (slab->*previous)->*next = slab->*next;
  else
    list = slab->*next;
  if (slab->*next != nullptr) (slab->*next)->*previous = slab->*previous;
  slab->*previous = slab->*next = nullptr;
}

}  // namespace

SmallBlocks::~SmallBlocks() {
  while (runs_ != nullptr) {
    Slab* run = runs_;
    runs_ = run->next_run;
    std::free(run);
  }
  for (uint64_t* leaf : leaves_) std::free(leaf);
}

void SmallBlocks::give_back_any(void* block) {
  if (owns(block))
    give_back(block);
  else
    std::free(block);
}

void* SmallBlocks::take_from_another_slab(size_t size) {
  // The current slab has no room left; a block given back to it from now on
  // lists it with its size.
  current_[size]->findable = false;
  current_[size] = &none_;
  Slab* slab = with_room_[size];
  if (slab != nullptr) {
    unlink_slab(with_room_[size], slab, &Slab::previous, &Slab::next);
  } else {
    slab = empty_slab();
    if (slab == nullptr) return nullptr;
    char* const start = reinterpret_cast<char*>(slab);
    char* const blocks = start + kSlabRecordBytes;
    const size_t bytes = block_bytes(size);
    slab->free = nullptr;
    slab->rest = blocks;
    slab->end = blocks + (kSlabRequestBytes - kSlabRecordBytes) / bytes * bytes;
    slab->used = 0;
    slab->block_bytes = static_cast<uint32_t>(bytes);
    slab->size = static_cast<uint32_t>(size);
  }
  slab->findable = true;
  current_[size] = slab;
  return take(block_bytes(size));
}

void SmallBlocks::slab_changed(Slab* slab) {
  if (slab->used == 0 && slab != current_[slab->size]) {
    // Empty and not current: to the pool, for any size. A slab of one block
    // empties straight from full, unlisted.
    if (slab->findable) unlink_slab(with_room_[slab->size], slab, &Slab::previous, &Slab::next);
    slab->findable = false;
    // Past the empty slabs kept backed, a slab's pages go back to the system.
    if (backed_empty_slabs_ == kKeptEmptySlabs) {
      give_back_pages_of(slab);
      slab->next = bare_pool_;
      bare_pool_ = slab;
    } else {
      slab->next = pool_;
      pool_ = slab;
      ++backed_empty_slabs_;
    }
    ++empty_slabs_;
    return;
  }
  if (!slab->findable) {
    push_slab(with_room_[slab->size], slab, &Slab::previous, &Slab::next);
    slab->findable = true;
  }
}

SmallBlocks::Slab* SmallBlocks::empty_slab() {
  if (pool_ != nullptr) {
    Slab* slab = pool_;
    pool_ = slab->next;
    slab->next = nullptr;
    --backed_empty_slabs_;
    --empty_slabs_;
    return slab;
  }
  if (bare_pool_ != nullptr) {
    Slab* slab = bare_pool_;
    bare_pool_ = slab->next;
    slab->next = nullptr;
    --empty_slabs_;
    return slab;
  }
  const bool new_run = run_rest_ == run_end_;
  if (new_run) {
    // See Note [Slabs in runs from the heap].
    void* start = nullptr;
    if (posix_memalign(&start, kSlabBytes, kRunRequestBytes) != 0) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) / kSlabBytes;
    for (size_t i = 0; i < kSlabsPerRun; ++i)
      if (!mark_slab(first + i, true)) {
        for (size_t j = 0; j < i; ++j) (void)mark_slab(first + j, false);
        std::free(start);
        return nullptr;
      }
    run_rest_ = static_cast<char*>(start);
    run_end_ = run_rest_ + kSlabsPerRun * kSlabBytes;
  }
  // See Note [Slabs backed a few at a time]: before the slab's record is
  // written, as its first page tells whether they are backed.
  const auto uncut = static_cast<size_t>(run_end_ - run_rest_);
  if (uncut % (kSlabsBackedAtOnce * kSlabBytes) == 0 && huge_pages_dear())
    back_fresh_memory(run_rest_, std::min(kSlabsBackedAtOnce * kSlabBytes, uncut - kMallocHeaderBytes));
  auto* slab = new (run_rest_) Slab;
  if (new_run) {
    slab->next_run = runs_;
    runs_ = slab;
  }
  run_rest_ += kSlabBytes;
  ++slabs_;
  return slab;
}

void SmallBlocks::give_back_pages_of(Slab* slab) {
  // The first page holds the slab's record.
  give_back_pages_within(reinterpret_cast<char*>(slab) + kSlabRecordBytes, kSlabRequestBytes - kSlabRecordBytes);
}

void SmallBlocks::give_back_empty_slabs() {
  while (pool_ != nullptr) {
    Slab* slab = pool_;
    pool_ = slab->next;
    give_back_pages_of(slab);
    slab->next = bare_pool_;
    bare_pool_ = slab;
  }
  backed_empty_slabs_ = 0;
}

bool SmallBlocks::mark_slab(uintptr_t slab, bool held) {
  // A slab above the 48-bit addresses that the system gives a process is
  // not taken, so the table needs no more leaves than those.
  if (slab >= kSlabNumbers) return false;
  uint64_t*& leaf = leaves_[slab / kSlabsPerLeaf];
  if (leaf == nullptr) {
    if (!held) return true;
    leaf = static_cast<uint64_t*>(std::calloc(kSlabsPerLeaf / 64, sizeof(uint64_t)));
    if (leaf == nullptr) return false;
  }
  const uint64_t bit = uint64_t{1} << (slab % 64);
  uint64_t& word = leaf[slab % kSlabsPerLeaf / 64];
  word = held ? (word | bit) : (word & ~bit);
  return true;
}

}  // namespace ovc
