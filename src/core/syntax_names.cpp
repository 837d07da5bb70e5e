#include "core/syntax_names.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>

#include "platform/memory.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Arena

namespace {
// Small enough that an arena for a handful of nodes stays small, large enough
// that a module's bodies take few chunks.
constexpr size_t kFirstChunkBytes = 4096;
// Note [Small chunks under the address sanitizer]
// A chunk may go before its arena does (Note [The parsed bodies going while
// they are checked] in check/check_functions.cpp), and a node read after its
// chunk went is a fault that only a program of several chunks shows. Under
// the address sanitizer, which catches such a read, no chunk is larger than
// the first, so that every test program with more than a few definitions
// lets chunks go, not only the largest ones.
constexpr size_t kLargestChunkBytes = kUnderAddressSanitizer ? kFirstChunkBytes : size_t{1} << 20;
// Below this a chunk is too small to be worth asking about.
constexpr size_t kBackedAtOnceBytes = size_t{256} << 10;
// How far ahead of the cursor a large chunk is backed. See Note [Large
// chunks backed a step at a time].
constexpr size_t kBackedStepBytes = size_t{128} << 10;
constexpr uintptr_t kPageBytes = 4096;

char* alignUp(char* p, size_t align) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<char*>((v + align - 1) & ~(uintptr_t(align) - 1));
}

// Backs the next step of a large chunk from `from`, up to a page boundary a
// step past `needed` (or the chunk's end); answers the new limit.
// See Note [Large chunks backed a step at a time]
char* backStep(char* from, char* needed, char* end) {
  char* to = end;
  if (static_cast<size_t>(end - needed) > kBackedStepBytes)
    to = std::min(end, alignUp(needed + kBackedStepBytes, kPageBytes));
  back_fresh_memory(from, static_cast<size_t>(to - from));
  return to;
}
}  // namespace

// Note [Large chunks backed a step at a time]
// A large chunk is backed by the system as soon as it is made (Note [Backing
// fresh memory at once] in platform/memory.h), but backed whole, the unused
// rest of the last chunk of every arena that lives to the end of collection
// (the module's, the hash table's names and entries) counts in its highest
// memory: up to a megabyte each. So a large chunk is backed a step ahead of
// its cursor: the arena's limit stops at the end of the part backed, and
// the request that goes past it backs the next step and moves the limit on,
// which costs a call per step where the quick path stayed out of the
// allocator for the whole chunk anyway. A limit that a rewind puts back
// inside the part already backed is moved on the same way; asking again
// about memory already backed changes nothing (its first page answers).
// A block of its own (a part of the checked bodies, a chunk apart of the
// parsed bodies) is backed in steps as well: where huge pages are dear
// (Note [Huge pages the host backs first] in platform/huge_page_cost.h) it
// is in ordinary pages, and at 1,000,000 lines those blocks took some
// 60,000 faults, each dearer than its page's share of a step; in huge
// pages a step's first page answers that it is backed already. Its first
// page, which holds the chunk's record, is left out of the question.
Arena::Arena(void* block, size_t bytes) {
  auto* chunk = static_cast<Chunk*>(block);
  chunk->size = bytes;
  chunk->from = Chunk::From::kHeap;
  borrowed_ = chunk;
  // Begun empty, and backed in steps as a large chunk of the heap is (Note
  // [Large chunks backed a step at a time]).
  startChunk(chunk, 0, 1);
  limit_ = backStep(reinterpret_cast<char*>(chunk + 1), cursor_, limit_);
}

Arena Arena::with_chunks_apart() {
  Arena arena;
  arena.chunks_apart_ = true;
  return arena;
}

void Arena::give_back_unwritten() const {
  if (chunks_ == nullptr) return;
  give_back_pages_within(cursor_, static_cast<size_t>(reinterpret_cast<char*>(chunks_) + chunks_->size - cursor_));
}

void* Arena::allocateInNewChunk(size_t size, size_t align) {
  // See Note [Large chunks backed a step at a time]
  if (cursor_ != nullptr) {
    char* const end = reinterpret_cast<char*>(chunks_) + chunks_->size;
    char* const at = alignUp(cursor_, align);
    if (limit_ < end && at <= end && size <= static_cast<size_t>(end - at)) {
      limit_ = backStep(limit_, at + size, end);
      cursor_ = at + size;
      used_ += size;
      return at;
    }
  }
  // At least twice the last chunk (up to a bound) and always large enough
  // for this request.
  size_t last = chunks_ == nullptr ? kFirstChunkBytes / 2 : chunks_->size;
  size_t want = std::max(std::min(last * 2, kLargestChunkBytes), size + align + sizeof(Chunk));
  // See Note [Arenas rewound to a mark]: a chunk given up by a rewind is
  // already backed.
  if (spare_ != nullptr && spare_->size >= size + align + sizeof(Chunk)) {
    Chunk* chunk = spare_;
    spare_ = chunk->next;
    return startChunk(chunk, size, align);
  }
  // See Note [Spare chunks of cells taken by an arena] in platform/memory.h:
  // backed already, so not backed in steps either.
  if (spare_cells_first_) {
    const SpareCellChunk spare = take_backed_spare_cell_chunk(size + align + sizeof(Chunk));
    if (spare.chunk != nullptr) {
      auto* chunk = static_cast<Chunk*>(spare.chunk);
      chunk->size = spare.bytes;
      chunk->from = Chunk::From::kSpareCells;
      return startChunk(chunk, size, align);
    }
  }
  if (chunks_apart_) {
    // A huge page each, backed in steps as a large chunk of the heap is
    // (Note [Large chunks backed a step at a time]).
    want = std::max(want, kHugePageBytes);
    if (void* block = map_block_apart(want)) {
      auto* chunk = static_cast<Chunk*>(block);
      chunk->size = want;
      chunk->from = Chunk::From::kApart;
      void* start = startChunk(chunk, size, align);
      limit_ = backStep(reinterpret_cast<char*>(chunk + 1), cursor_, limit_);
      return start;
    }
    // Where the system makes no block apart, this chunk is the heap's.
  }
  // Through operator new, so that running out of memory here ends the way
  // it does anywhere else: in the program's new handler.
  void* raw = ::operator new(want);
  auto* chunk = static_cast<Chunk*>(raw);
  chunk->size = want;
  chunk->from = Chunk::From::kHeap;
  void* start = startChunk(chunk, size, align);
  // See Note [Backing fresh memory at once] in platform/memory.h, and Note
  // [Large chunks backed a step at a time].
  if (want >= kBackedAtOnceBytes) limit_ = backStep(static_cast<char*>(raw), cursor_, limit_);
  return start;
}

void* Arena::startChunk(Chunk* chunk, size_t size, size_t align) {
  forgetNear();
  chunk->next = chunks_;
  chunks_ = chunk;
  // See Note [Chunks kept by address].
  by_address_.insert(std::upper_bound(by_address_.begin(), by_address_.end(), chunk, std::less<const Chunk*>()),
                     chunk);
  limit_ = reinterpret_cast<char*>(chunk) + chunk->size;
  char* start = alignUp(reinterpret_cast<char*>(chunk + 1), align);
  cursor_ = start + size;
  used_ += size;
  return start;
}

// See Note [Arenas rewound to a mark]
void Arena::rewindPastChunksOrFinalizers(const Mark& m) {
  // Last made, first destroyed; the blocks of the finalizers lie in the
  // chunks, which are given up only after.
  while (finalizers_ != m.finalizers) {
    for (uint32_t i = finalizers_->count; i > 0; --i)
      finalizers_->entries()[i - 1].destroy(finalizers_->entries()[i - 1].object);
    finalizers_ = finalizers_->next;
  }
  if (finalizers_ != nullptr)
    for (; finalizers_->count > m.finalizer_count; --finalizers_->count)
      finalizers_->entries()[finalizers_->count - 1].destroy(finalizers_->entries()[finalizers_->count - 1].object);
  if (chunks_ != m.chunk) forgetNear();
  while (chunks_ != m.chunk) {
    Chunk* chunk = chunks_;
    chunks_ = chunk->next;
    if (chunks_ == nullptr) {
      // Marked while empty: the first chunk stays, emptied, so that the
      // next nodes need not take it from the spare ones.
      chunks_ = chunk;
      cursor_ = reinterpret_cast<char*>(chunk + 1);
      limit_ = reinterpret_cast<char*>(chunk) + chunk->size;
      used_ = m.used;
      return;
    }
    chunk->next = spare_;
    spare_ = chunk;
    forgetChunk(chunk);
  }
  cursor_ = m.cursor;
  limit_ = m.limit;
  used_ = m.used;
}

// See Note [Finalizers in blocks]
void Arena::addFinalizerBlock(void* object, void (*destroy)(void*)) {
  constexpr uint32_t kFirstFinalizers = 8;
  constexpr uint32_t kMostFinalizers = 4096;
  const uint32_t capacity =
      finalizers_ == nullptr ? kFirstFinalizers : std::min(2 * finalizers_->capacity, kMostFinalizers);
  const size_t bytes = sizeof(FinalizerBlock) + size_t(capacity) * sizeof(Finalizer);
  auto* block = static_cast<FinalizerBlock*>(allocate(bytes, alignof(FinalizerBlock)));
  block->next = finalizers_;
  block->count = 1;
  block->capacity = capacity;
  block->entries()[0] = Finalizer{destroy, object};
  finalizers_ = block;
}

// See Note [Copying short names]
IdentName Arena::longName(std::string_view text) {
  if (text.size() > UINT32_MAX) internal_error("Arena: identifier name too long");
  auto n = static_cast<uint32_t>(text.size());
  auto* place = static_cast<char*>(allocate(sizeof n + text.size() + 1, alignof(uint32_t)));
  std::memcpy(place, &n, sizeof n);
  std::memcpy(place + sizeof n, text.data(), text.size());
  place[sizeof n + text.size()] = '\0';
  return IdentName(place + sizeof n);
}

// See Note [Chunks kept by address]
bool Arena::ownsInOlderChunk(uintptr_t at) const {
  // See Note [The stretch of the last search kept].
  if (at >= near_[0].from && at < near_[0].to) return near_[0].owned;
  if (at >= near_[1].from && at < near_[1].to) {
    std::swap(near_[0], near_[1]);
    return near_[0].owned;
  }
  // An address below the lowest chunk or past the end of the highest is
  // answered without the search: the copies of bodies ask about every
  // node they walk, and many of the places that are not the arena's lie
  // outside all its chunks.
  if (by_address_.empty() || at < reinterpret_cast<uintptr_t>(by_address_.front())) return false;
  const Chunk* const highest = by_address_.back();
  if (at >= reinterpret_cast<uintptr_t>(highest) + highest->size) return false;
  // The last chunk that starts at or below the address.
  auto after = std::upper_bound(by_address_.begin(), by_address_.end(), at,
                                [](uintptr_t a, const Chunk* c) { return a < reinterpret_cast<uintptr_t>(c); });
  const Chunk* c = *(after - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(c) + c->size;
  if (at >= end) {
    // Between two chunks (the highest's end was answered above).
    return keepNear(end, reinterpret_cast<uintptr_t>(*after), false);
  }
  // The current chunk's room past the cursor is not handed out.
  if (c == chunks_) return false;
  const uintptr_t room = reinterpret_cast<uintptr_t>(c + 1);
  if (at < room) return false;
  return keepNear(room, end, true);
}

// Note [The stretch of the last search kept]
// Case conversion asks the arena of the counted bodies, for every leaf it
// takes over, whether the leaf lies there; most leaves lie in the module's
// arena instead (copied there after the grouping), in few chunks whose
// addresses fall between two of the asked arena's, and the leaves of one
// body lie near one another. So the search keeps the stretch it found
// the address in: the room of an older chunk, which is owned, or the room
// between two chunks, which is not; the next address in that stretch is
// answered by two compares. Yet the leaves of one body lie in turn in the
// module's arena and in the asked one, and with one stretch kept every
// change of place took a search. So the two stretches found last are kept,
// the last first, and an address found in the second moves it to the
// front: at 100,000 lines that halves the searches of case conversion. The
// current chunk is never kept, since its cursor moves; the stretches are
// forgotten whenever the chunks change (a chunk begun or given up, a
// rewind, a move, a release), as a stretch between chunks may then hold a
// new one, and an older chunk become the current one.

void Arena::forgetChunk(const Chunk* chunk) {
  auto at = std::lower_bound(by_address_.begin(), by_address_.end(), chunk, std::less<const Chunk*>());
  if (at == by_address_.end() || *at != chunk) internal_error("Arena: a chunk given up that it did not hold");
  by_address_.erase(at);
  forgetNear();
}

void Arena::steal(Arena& other) {
  forgetNear();
  other.forgetNear();
  chunks_ = other.chunks_;
  cursor_ = other.cursor_;
  limit_ = other.limit_;
  finalizers_ = other.finalizers_;
  borrowed_ = other.borrowed_;
  chunks_apart_ = other.chunks_apart_;
  spare_cells_first_ = other.spare_cells_first_;
  used_ = other.used_;
  by_address_ = std::move(other.by_address_);
  other.by_address_.clear();
  other.chunks_ = nullptr;
  other.cursor_ = other.limit_ = nullptr;
  other.finalizers_ = nullptr;
  other.borrowed_ = nullptr;
  other.chunks_apart_ = false;
  other.spare_cells_first_ = false;
  other.used_ = 0;
  // The chunks this arena kept for later stay, before the other's.
  Chunk** spare_end = &spare_;
  while (*spare_end != nullptr) spare_end = &(*spare_end)->next;
  *spare_end = other.spare_;
  other.spare_ = nullptr;
}

void Arena::give_back_chunk(Chunk* chunk, const Chunk* borrowed) {
  if (chunk->from == Chunk::From::kApart)
    unmap_block_apart(chunk, chunk->size);
  else if (chunk->from == Chunk::From::kSpareCells)
    give_back_cell_chunk(chunk, chunk->size);
  else if (chunk != borrowed)
    ::operator delete(chunk);
}

void Arena::let_go_of_chunk(const void* room) {
  if (finalizers_ != nullptr) internal_error("Arena: a chunk let go of before its finalizers");
  if (chunks_ == nullptr || room == chunks_ + 1) internal_error("Arena: the current chunk let go of");
  for (Chunk** link = &chunks_->next; *link != nullptr; link = &(*link)->next) {
    Chunk* chunk = *link;
    if (chunk + 1 != room) continue;
    *link = chunk->next;
    forgetChunk(chunk);
    give_back_chunk(chunk, borrowed_);
    if (chunk == borrowed_) borrowed_ = nullptr;
    return;
  }
  internal_error("Arena: a chunk let go of that it did not hold");
}

void Arena::release() {
  // Last made, first destroyed.
  for (FinalizerBlock* b = finalizers_; b != nullptr; b = b->next)
    for (uint32_t i = b->count; i > 0; --i) b->entries()[i - 1].destroy(b->entries()[i - 1].object);
  finalizers_ = nullptr;
  for (Chunk* list : {chunks_, spare_}) {
    while (list != nullptr) {
      Chunk* next = list->next;
      give_back_chunk(list, borrowed_);
      list = next;
    }
  }
  chunks_ = spare_ = nullptr;
  borrowed_ = nullptr;
  cursor_ = limit_ = nullptr;
  used_ = 0;
  by_address_.clear();
  forgetNear();
}

// ---------------------------------------------------------------------------
// Positions

// See Note [The file read when the message is written]
IdentPos newPosition(Ident ident, const Position& pos) {
  switch (pos.kind()) {
    case Position::Kind::FunPos:
      return IdentPos{ident, pos.line(), PositionFile(*pos.origin())};
    case Position::Kind::LinePos:
      return IdentPos{ident, pos.line(), pos.line_pos()->file_name};
    case Position::Kind::PreDefPos:
      return IdentPos{ident, -1, pos.predef_pos()->ident.id_name};
    case Position::Kind::NoPos:
      break;
  }
  return IdentPos{ident, -1, "???"};
}

std::string_view constructorName(const Position& pos) {
  switch (pos.kind()) {
    case Position::Kind::FunPos:
      return "FunPos";
    case Position::Kind::LinePos:
      return "LinePos";
    case Position::Kind::PreDefPos:
      return "PreDefPos";
    case Position::Kind::NoPos:
      break;
  }
  return "NoPos";
}

}  // namespace ovc
