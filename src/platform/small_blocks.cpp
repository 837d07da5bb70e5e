#include "platform/small_blocks.h"

#include <cstdlib>
#include <new>

#include "platform/memory.h"

namespace ovc {

namespace small_blocks_detail {
constinit ProcessBlocks process_blocks;
}  // namespace small_blocks_detail

namespace {

// Note [A slab and the header of the block after it]
// glibc's malloc puts two words of its own before each block. A slab asked
// for as kSlabBytes less those two words, aligned to kSlabBytes, ends where
// the header of the block after it lies, so slabs taken one after another
// from the top of the heap follow each other without a gap; a slab of the
// full size would leave a free block of nearly a slab before each of them.
// The slab's blocks stay inside what it was given. With another allocator
// this costs 16 bytes a slab.
constexpr size_t kMallocHeaderBytes = 2 * sizeof(size_t);
constexpr size_t kSlabRequestBytes = SmallBlocks::kSlabBytes - kMallocHeaderBytes;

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
  while (held_ != nullptr) {
    Slab* slab = held_;
    held_ = slab->next_held;
    std::free(slab);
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
  // See Note [A slab and the header of the block after it].
  void* start = nullptr;
  if (posix_memalign(&start, kSlabBytes, kSlabRequestBytes) != 0) return nullptr;
  if (!mark_slab(reinterpret_cast<uintptr_t>(start) / kSlabBytes, true)) {
    std::free(start);
    return nullptr;
  }
  auto* slab = new (start) Slab;
  push_slab(held_, slab, &Slab::previous_held, &Slab::next_held);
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
