// The executables' operator new and delete: blocks of up to
// SmallBlocks::kLargestBlock bytes come from the process's small blocks,
// larger ones from malloc as before (Note [Small blocks in slabs of one
// size]). This source is linked into the executables and not into the
// library, where a replacement would be linked only when something pulled
// its object in; the sanitizer and fuzz builds leave it out, so that their
// checks see every block. The forms with an alignment of their own are
// left to the standard library, which serves them from malloc.

#include <cstdlib>
#include <new>

#include "platform/small_blocks.h"

namespace {

// Whether a request is served from the small blocks. A request of no bytes
// goes to malloc, as the sized delete of its block does: the unsigned
// difference wraps, which spares the fast path a test of its own.
inline bool small(std::size_t bytes) { return bytes - 1 < ovc::SmallBlocks::kLargestBlock; }

// Runs the new-handler until a block is found, or throws when there is no
// handler.
[[gnu::noinline]] void* take_after_new_handler(std::size_t bytes) {
  for (;;) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    void* block = small(bytes) ? ovc::process_small_blocks().take(bytes) : std::malloc(bytes);
    if (block != nullptr) return block;
  }
}

inline void* take_block(std::size_t bytes) {
  void* block = small(bytes) ? ovc::process_small_blocks().take(bytes) : std::malloc(bytes);
  if (block != nullptr) [[likely]]
    return block;
  return take_after_new_handler(bytes);
}

inline void give_back_sized(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (small(bytes))
    ovc::process_small_blocks().give_back(block);
  else
    std::free(block);
}

inline void give_back_unsized(void* block) {
  if (block != nullptr) ovc::process_small_blocks().give_back_any(block);
}

}  // namespace

void* operator new(std::size_t bytes) { return take_block(bytes); }
void* operator new[](std::size_t bytes) { return take_block(bytes); }

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return take_block(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return take_block(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void operator delete(void* block) noexcept { give_back_unsized(block); }
void operator delete[](void* block) noexcept { give_back_unsized(block); }
void operator delete(void* block, std::size_t bytes) noexcept { give_back_sized(block, bytes); }
void operator delete[](void* block, std::size_t bytes) noexcept { give_back_sized(block, bytes); }
void operator delete(void* block, const std::nothrow_t&) noexcept { give_back_unsized(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { give_back_unsized(block); }
