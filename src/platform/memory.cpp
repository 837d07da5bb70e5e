#include "platform/memory.h"

#include "platform/cell_chunk_pages.h"
#include "platform/heap_top.h"
#include "platform/huge_page_cost.h"
#include "platform/small_blocks.h"

#include <cstdint>
#include <cstring>
#include <ctime>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#endif
#include <atomic>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ovc {

namespace {

constexpr uintptr_t kMappedPage = 4096;

// Mappings are made and given back in whole pages.
[[maybe_unused]] size_t whole_pages(size_t bytes) { return (bytes + kMappedPage - 1) & ~(kMappedPage - 1); }

// See Note [Huge pages the host backs first] in platform/huge_page_cost.h.
// A huge page that takes longer than its 512 ordinary pages would (about
// 0.75 ms here) does not pay; the two kinds lie a hundredfold apart.
constexpr std::chrono::nanoseconds kDearHugePage = std::chrono::milliseconds(1);
enum class HugePageCost { Unknown, Cheap, Dear };
std::atomic<HugePageCost> huge_page_cost{HugePageCost::Unknown};
// The part of the heap's top last asked to be backed by huge pages past
// its first one, which the heap fills without a word to us: where a huge
// page taken later is judged dear, it is left to ordinary pages from then on.
std::atomic<uintptr_t> asked_top_from{0};
std::atomic<uintptr_t> asked_top_to{0};

// Asks [start, start + bytes), start at a huge-page boundary, to be backed
// by huge pages where they pay: nothing where they were last judged dear,
// unless `top`, the heap's top readied, which is judged again. A range of
// a huge page or more has its first asked alone, backed and timed, and the
// rest asked only where it was cheap. See Note [Huge pages the host backs
// first].
[[maybe_unused]] void ask_huge_pages(void* start, size_t bytes, bool top) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!top && huge_page_cost.load(std::memory_order_relaxed) == HugePageCost::Dear) return;
  // A refusal leaves the range to ordinary pages, which is slower but no
  // less correct.
  if (bytes < kHugePageBytes) {
    (void)madvise(start, bytes, MADV_HUGEPAGE);
    return;
  }
  if (madvise(start, kHugePageBytes, MADV_HUGEPAGE) != 0 || !judge_huge_pages_by(start, kDearHugePage)) return;
  if (bytes == kHugePageBytes) return;
  const auto rest = reinterpret_cast<uintptr_t>(start) + kHugePageBytes;
  (void)madvise(reinterpret_cast<void*>(rest), bytes - kHugePageBytes, MADV_HUGEPAGE);
  if (top) {
    asked_top_from.store(rest, std::memory_order_relaxed);
    asked_top_to.store(rest + (bytes - kHugePageBytes), std::memory_order_relaxed);
  }
#else
  (void)start;
  (void)bytes;
  (void)top;
#endif
}

}  // namespace

bool judge_huge_pages_by(void* page, std::chrono::nanoseconds dearer_than) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // The thread's own time, which a wait for the processor does not count
  // and the system's work for it does.
  const auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto before = now();
  if (madvise(page, kHugePageBytes, MADV_POPULATE_WRITE) != 0) return true;
  const bool dear = now() - before > dearer_than;
  huge_page_cost.store(dear ? HugePageCost::Dear : HugePageCost::Cheap, std::memory_order_relaxed);
  if (dear) {
    const uintptr_t from = asked_top_from.exchange(0, std::memory_order_relaxed);
    const uintptr_t to = asked_top_to.exchange(0, std::memory_order_relaxed);
    // What the heap has backed there already stays as it is.
    if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_NOHUGEPAGE);
  }
  return !dear;
#else
  (void)page;
  (void)dearer_than;
  return true;
#endif
}

bool huge_pages_dear() { return huge_page_cost.load(std::memory_order_relaxed) == HugePageCost::Dear; }

// See Note [Backing fresh memory at once]
void back_fresh_memory(void* start, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const uintptr_t from = whole_pages(reinterpret_cast<uintptr_t>(start));
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kMappedPage - 1);
  if (to <= from) return;
  unsigned char first_page = 0;
  if (mincore(reinterpret_cast<void*>(from), kMappedPage, &first_page) != 0 || (first_page & 1) != 0) return;
  // A refusal (an older kernel) leaves the pages to be backed as they are written.
  (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif
}


// See Note [Blocks backed by huge pages]
void* map_huge_page_block(size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const size_t size = whole_pages(bytes);
  const size_t mapped = size + kHugePageBytes;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  if (aligned > start) munmap(p, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  // See Note [Huge pages the host backs first] in platform/huge_page_cost.h.
  ask_huge_pages(reinterpret_cast<void*>(aligned), size, false);
  return reinterpret_cast<void*>(aligned);
#else
  (void)bytes;
  return nullptr;
#endif
}

void unmap_huge_page_block(void* start, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (start != nullptr) munmap(start, whole_pages(bytes));
#else
  (void)start;
  (void)bytes;
#endif
}

bool huge_pages_on_request() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // The setting in force is the one in brackets: "always [madvise] never".
  static const bool offered = [] {
    std::string setting;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), setting);
    return setting.find("[always]") != std::string::npos || setting.find("[madvise]") != std::string::npos;
  }();
  return offered;
#else
  return false;
#endif
}

std::optional<size_t> free_huge_page_blocks(std::string_view buddyinfo, unsigned huge_page_order) {
  // A line per zone: "Node 0, zone   Normal  n0 n1 ... nk", the free blocks
  // of each order from 0 up.
  size_t blocks = 0;
  bool read_a_zone = false;
  while (!buddyinfo.empty()) {
    const size_t eol = buddyinfo.find('\n');
    std::string_view line = buddyinfo.substr(0, eol);
    buddyinfo.remove_prefix(eol == std::string_view::npos ? buddyinfo.size() : eol + 1);
    const size_t zone = line.find("zone");
    if (zone == std::string_view::npos) continue;
    std::istringstream fields{std::string(line.substr(zone + 4))};
    std::string name;
    fields >> name;
    // The smallest zone is kept for the kernel's own needs.
    if (name.empty() || name == "DMA") continue;
    read_a_zone = true;
    size_t count = 0;
    // A block of a higher order is two of the order below it.
    for (unsigned order = 0; fields >> count; ++order)
      if (order >= huge_page_order && order - huge_page_order < 32) blocks += count << (order - huge_page_order);
  }
  if (!read_a_zone) return std::nullopt;
  return blocks;
}

std::optional<size_t> free_huge_page_blocks() {
#if defined(__linux__)
  std::ifstream file("/proc/buddyinfo");
  const long page = sysconf(_SC_PAGESIZE);
  if (!file || page <= 0) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  unsigned order = 0;
  for (size_t pages = kHugePageBytes / static_cast<size_t>(page); pages > 1; pages /= 2) ++order;
  return free_huge_page_blocks(text.str(), order);
#else
  return std::nullopt;
#endif
}

namespace {

constexpr bool kChunksFromOperatorNew = kUnderAddressSanitizer;

constexpr size_t kChunkAlign = 64;

#if defined(__linux__)
// The request to make a range huge pages at once, which the C library's
// header may not name yet.
#if defined(MADV_COLLAPSE)
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;
#endif
#endif

// Set where the heap starts to grow in huge pages (Note [The heap grows in
// huge pages after collection]); until then the cells' last block is backed
// only as far as it is written, as the heap is.
std::atomic<bool> cell_blocks_in_huge_pages{false};

// See Note [A block apart kept for the next] in platform/memory.h.
std::atomic<bool> keeping_a_block_apart{false};
std::atomic<void*> kept_block_apart{nullptr};

// The block kept, where one of `bytes` is asked for; nullptr otherwise.
void* take_kept_block_apart(size_t bytes) {
  if (bytes != kHugePageBytes) return nullptr;
  return kept_block_apart.exchange(nullptr, std::memory_order_relaxed);
}

// Set while a large module is read (Note [Reading a large module in huge
// pages]): the blocks apart, which only the parsed bodies' arena takes
// then, are in huge pages too.
std::atomic<bool> blocks_apart_in_huge_pages{false};

// The share of the system's free huge pages that blocks of their own may
// take, counted at the first such block; all of them where the table
// cannot be read. See Note [Huge pages only as many as the system has free].
class HugePageBudget {
 public:
  bool take(size_t bytes) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!left_) {
      const std::optional<size_t> blocks = free_huge_page_blocks();
      left_ = blocks ? *blocks / 2 : std::numeric_limits<size_t>::max();
    }
    const size_t huge_pages = (bytes + kHugePageBytes - 1) / kHugePageBytes;
    if (*left_ < huge_pages) return false;
    *left_ -= huge_pages;
    return true;
  }

 private:
  std::mutex mutex_;
  std::optional<size_t> left_;
};

HugePageBudget& huge_page_budget() {
  // Never destroyed, as the pool of cells is not.
  static HugePageBudget* budget = new HugePageBudget;
  return *budget;
}

// A block in huge pages once the heap grows in them and while the budget
// lasts; nullptr otherwise.
void* map_block_in_huge_pages(size_t bytes) {
  if (!cell_blocks_in_huge_pages.load(std::memory_order_relaxed) || !huge_page_budget().take(bytes)) return nullptr;
  return map_huge_page_block(bytes);
}

// Note [Fresh chunks of cells backed at once]
// Where huge pages are dear (Note [Huge pages the host backs first] in
// platform/huge_page_cost.h), or before the heap grows in them, the blocks
// chunks of cells are cut from are in ordinary pages, and the cells filled
// them a fault per 4 KB. A chunk is filled to its end by its store (the
// next one is taken only then), so a chunk cut fresh from its block is
// backed whole as it is cut (Note [Backing fresh memory at once]), which
// costs the system less than its pages' faults one by one; in huge pages
// its first page answers that it is backed, and the question is all it
// costs. What it adds to the highest memory is the unfilled rest of each
// store's last chunk, a few tens of kilobytes each. At 1,000,000 lines with
// huge pages dear that is 55,000 faults fewer; at 100,000 lines the run's
// highest memory is no higher in huge pages, and about 0.1 MB higher where
// they are dear, which lies 4 MB below it.

// See Note [Chunks of cells apart from the heap]. The chunks given back are
// listed by size, through their first word; a store of cells has one size,
// so there are a few lists only.
class CellChunkPool {
 public:
  void* take(size_t bytes) {
    const std::lock_guard<std::mutex> hold(mutex_);
    for (FreeList& list : free_)
      if (list.bytes == bytes && list.first != nullptr) {
        Spare* chunk = list.first;
        list.first = chunk->next;
        return chunk;
      }
    if (static_cast<size_t>(limit_ - cursor_) < bytes) {
      // A chunk larger than a quarter of a block would leave too much of one
      // unused: it gets a block of its own.
      const size_t block = bytes > kHugePageBytes / 4 ? bytes : kHugePageBytes;
      char* start = take_block(block);
      if (block != kHugePageBytes) {
        back_fresh_memory(start, bytes);
        return start;
      }
      cursor_ = start;
      limit_ = start + block;
    }
    void* chunk = cursor_;
    cursor_ += bytes;
    // See Note [Fresh chunks of cells backed at once].
    back_fresh_memory(chunk, bytes);
    return chunk;
  }

  // See Note [Spare chunks of cells taken by an arena]. A list's chunks
  // given back since its pages last went lie before the others, so only
  // the first of each list is looked at.
  SpareCellChunk take_backed(size_t bytes) {
    const std::lock_guard<std::mutex> hold(mutex_);
    for (FreeList& list : free_)
      if (list.bytes >= bytes && list.first != nullptr && !list.first->pages_given_back) {
        Spare* chunk = list.first;
        list.first = chunk->next;
        return SpareCellChunk{chunk, list.bytes};
      }
    return SpareCellChunk{nullptr, 0};
  }

  void give_back(void* chunk, size_t bytes) {
    const std::lock_guard<std::mutex> hold(mutex_);
    FreeList* list = nullptr;
    for (FreeList& l : free_)
      if (l.bytes == bytes) list = &l;
    if (list == nullptr) list = &free_.emplace_back(FreeList{bytes, nullptr});
    auto* spare = static_cast<Spare*>(chunk);
    spare->next = list->first;
    spare->pages_given_back = false;
    list->first = spare;
  }

  // See Note [Reading a large module in huge pages]. As a large module's
  // reading begins, the block chunks are being cut from was taken in
  // ordinary pages, and reading would fill it a fault per page: where more
  // than half of it is still to be cut, it is made one huge page now, the
  // system copying the chunks cut already into it.
  void ready_block_in_huge_pages() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::lock_guard<std::mutex> hold(mutex_);
    if (cursor_ == nullptr || static_cast<size_t>(limit_ - cursor_) < kHugePageBytes / 2) return;
    char* start = limit_ - kHugePageBytes;
    // See Note [Huge pages the host backs first] in platform/huge_page_cost.h.
    if ((reinterpret_cast<uintptr_t>(start) & (kHugePageBytes - 1)) != 0 || huge_pages_dear() ||
        !huge_page_budget().take(kHugePageBytes))
      return;
    // A refusal (an older kernel) leaves the block in ordinary pages.
    if (madvise(start, kHugePageBytes, MADV_HUGEPAGE) == 0) (void)madvise(start, kHugePageBytes, kCollapse);
#endif
  }

  // See Note [Spare chunks of cells given back to the system].
  void give_back_spare_pages() {
    const std::lock_guard<std::mutex> hold(mutex_);
    for (const FreeList& list : free_)
      for (Spare* spare = list.first; spare != nullptr; spare = spare->next) {
        if (spare->pages_given_back) continue;
        give_back_pages_within(reinterpret_cast<char*>(spare) + sizeof(Spare), list.bytes - sizeof(Spare));
        spare->pages_given_back = true;
      }
  }

 private:
  // A spare chunk's first page stays backed, as it holds the list's link.
  struct Spare {
    Spare* next;
    bool pages_given_back;
  };
  struct FreeList {
    size_t bytes;
    Spare* first;
  };
  // Once the heap grows in huge pages, a block in huge pages while half the
  // system's free blocks of a huge page, counted at the first such block,
  // last (see Note [Huge pages only as many as the system has free]; all of
  // them where the table cannot be read); in ordinary pages before, after,
  // or where the system makes no such block.
  char* take_block(size_t bytes) {
    // See Note [A block apart kept for the next] in platform/memory.h.
    if (void* block = take_kept_block_apart(bytes)) return static_cast<char*>(block);
    if (void* block = map_block_in_huge_pages(bytes)) return static_cast<char*>(block);
    // See Note [Reading a large module in huge pages].
    if (blocks_apart_in_huge_pages.load(std::memory_order_relaxed) && huge_page_budget().take(bytes))
      if (void* block = map_huge_page_block(bytes)) return static_cast<char*>(block);
#if defined(__linux__)
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block != MAP_FAILED) return static_cast<char*>(block);
#endif
    return static_cast<char*>(::operator new(bytes, std::align_val_t{kChunkAlign}));
  }

  std::mutex mutex_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  std::vector<FreeList> free_;
};

CellChunkPool& cell_chunk_pool() {
  // Never destroyed: cells of stores that outlive every other static may
  // still be given back.
  static CellChunkPool* pool = new CellChunkPool;
  return *pool;
}

size_t whole_chunk(size_t bytes) { return (bytes + kChunkAlign - 1) & ~(kChunkAlign - 1); }

}  // namespace

// See Note [Blocks apart that go back whole]
void* map_block_apart(size_t bytes) {
  if (kChunksFromOperatorNew) return nullptr;
  if (void* block = take_kept_block_apart(bytes)) return block;
  if (blocks_apart_in_huge_pages.load(std::memory_order_relaxed) && huge_page_budget().take(bytes))
    if (void* block = map_huge_page_block(bytes)) return block;
  if (void* block = map_block_in_huge_pages(bytes)) return block;
#if defined(__linux__)
  // Only a block of whole huge pages needs its start at their boundary.
  void* block = mmap(nullptr, whole_pages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block != MAP_FAILED) return block;
#endif
  return nullptr;
}

void unmap_block_apart(void* block, size_t bytes) {
  // See Note [A block apart kept for the next].
  if (block != nullptr && bytes == kHugePageBytes && keeping_a_block_apart.load(std::memory_order_relaxed)) {
    void* none = nullptr;
    if (kept_block_apart.compare_exchange_strong(none, block, std::memory_order_relaxed)) return;
  }
#if defined(__linux__)
  if (block != nullptr) munmap(block, whole_pages(bytes));
#else
  (void)block;
  (void)bytes;
#endif
}

void keep_a_block_apart(bool keep) {
  keeping_a_block_apart.store(keep, std::memory_order_relaxed);
  if (!keep) unmap_block_apart(kept_block_apart.exchange(nullptr, std::memory_order_relaxed), kHugePageBytes);
}

// See Note [Spare chunks of cells given back to the system].
void give_back_spare_cell_pages() { cell_chunk_pool().give_back_spare_pages(); }

// See Note [Chunks of cells apart from the heap]
void* take_cell_chunk(size_t bytes) {
  if (kChunksFromOperatorNew) return ::operator new(bytes, std::align_val_t{kChunkAlign});
  return cell_chunk_pool().take(whole_chunk(bytes));
}

// See Note [Spare chunks of cells taken by an arena]
SpareCellChunk take_backed_spare_cell_chunk(size_t bytes) {
  if (kChunksFromOperatorNew) return SpareCellChunk{nullptr, 0};
  return cell_chunk_pool().take_backed(bytes);
}

void give_back_cell_chunk(void* chunk, size_t bytes) {
  if (chunk == nullptr) return;
  if (kChunksFromOperatorNew) {
    ::operator delete(chunk, std::align_val_t{kChunkAlign});
    return;
  }
  cell_chunk_pool().give_back(chunk, whole_chunk(bytes));
}

#if defined(__linux__)
namespace {

// See Note [Large arrays grow in huge pages]. The pages the array grows by
// are taken out of the share of the system's free huge pages only once
// each, as the mapping grows to them.
void grow_array_in_huge_pages(void* mapping, size_t old_bytes, size_t new_bytes) {
#if defined(MADV_HUGEPAGE)
  // See Note [Huge pages the host backs first] in platform/huge_page_cost.h.
  if (new_bytes < kHugePageBytes || !cell_blocks_in_huge_pages.load(std::memory_order_relaxed) || huge_pages_dear())
    return;
  if (!huge_page_budget().take(new_bytes - std::min(old_bytes, new_bytes))) return;
  // A refusal leaves the growth to ordinary pages, as before.
  (void)madvise(mapping, whole_pages(new_bytes), MADV_HUGEPAGE);
#else
  (void)mapping;
  (void)old_bytes;
  (void)new_bytes;
#endif
}

}  // namespace
#endif

// See Note [Large arrays in mappings of their own]
void* grow_array_block(void* block, size_t used_bytes, size_t old_bytes, bool mapped, size_t new_bytes) {
#if defined(__linux__)
  if (kChunksFromOperatorNew) return nullptr;
  if (mapped) {
    void* moved = mremap(block, whole_pages(old_bytes), whole_pages(new_bytes), MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    grow_array_in_huge_pages(moved, old_bytes, new_bytes);
    return moved;
  }
  void* fresh = mmap(nullptr, whole_pages(new_bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (fresh == MAP_FAILED) return nullptr;
  grow_array_in_huge_pages(fresh, 0, new_bytes);
  // The copy writes the used part of the fresh mapping at once: backed in
  // one call, not a fault per page (Note [Backing fresh memory at once]).
  back_fresh_memory(fresh, used_bytes);
  if (used_bytes > 0) std::memcpy(fresh, block, used_bytes);
  std::free(block);
  return fresh;
#else
  (void)block;
  (void)used_bytes;
  (void)old_bytes;
  (void)mapped;
  (void)new_bytes;
  return nullptr;
#endif
}

void free_array_block(void* block, size_t bytes, bool mapped) {
  if (!mapped) {
    std::free(block);
    return;
  }
#if defined(__linux__)
  if (block != nullptr) munmap(block, whole_pages(bytes));
#else
  (void)bytes;
#endif
}

void give_back_pages_within(void* start, size_t bytes) {
#if defined(__linux__)
  const uintptr_t from = whole_pages(reinterpret_cast<uintptr_t>(start));
  const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(kMappedPage - 1);
  if (to <= from) return;
  (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#else
  (void)start;
  (void)bytes;
#endif
}

// See Note [Free memory given back in the middle of collection]
void give_back_free_pages() {
  // The empty slabs of small blocks first, so that their pages go back with
  // the heap's other free blocks (Note [Small blocks in slabs of one size]).
  process_small_blocks().give_back_empty_slabs();
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

#if defined(__GLIBC__) && defined(__linux__) && __GLIBC_PREREQ(2, 33)
namespace {

// The break as the program started, or soon after: the heap the allocator
// grows by moving the break lies above it.
const uintptr_t first_break = reinterpret_cast<uintptr_t>(sbrk(0));

// Whether a top of that many bytes, ending at the break, lies wholly in the
// heap grown by the break. Where the break could not grow (a mapping just
// above it, a limit on the data segment, a tool that keeps the break small),
// the allocator maps its heap elsewhere, and its top can be larger than
// all the break ever held: the bytes below the break are then not the top's,
// and may not be mapped at all.
bool top_below_the_break(size_t top, uintptr_t end) {
  return end != static_cast<uintptr_t>(-1) && top <= end && end - top >= first_break;
}

}  // namespace
#endif

void merge_free_blocks() {
#if defined(__GLIBC__)
  // Any change of a setting merges the small free blocks first; this one
  // is set to the value it has, as nothing here changes it.
  (void)mallopt(M_MXFAST, static_cast<int>(64 * sizeof(size_t) / 4));
#endif
}

// See Note [Free memory given back below the heap's top]
void give_back_free_pages_below_top() {
  process_small_blocks().give_back_empty_slabs();
#if defined(__GLIBC__)
  // A pad larger than any top leaves it in place; the bins' holes still go.
  (void)malloc_trim(std::numeric_limits<size_t>::max() / 2);
#endif
}

// See Note [Free memory given back with the heap's top kept]
void give_back_free_pages_keeping_top() {
#if defined(__GLIBC__) && defined(__linux__) && __GLIBC_PREREQ(2, 33)
  give_back_free_pages_below_top();
  const size_t top = mallinfo2().keepcost;
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  if (end == static_cast<uintptr_t>(-1) || top > end || top <= kMappedPage) return;
  // The top ends at the break only while the heap has grown by the break
  // alone; once the allocator had to map its heap elsewhere, the pages below
  // the break hold live blocks, or nothing. A top too large for the break's
  // heap, or a header, its size, that does not match, tells the two apart;
  // then the plain give-back, which asks the allocator itself.
  if (!top_below_the_break(top, end)) {
    give_back_free_pages();
    return;
  }
  size_t header = 0;
  std::memcpy(&header, reinterpret_cast<const void*>(end - top + sizeof(size_t)), sizeof header);
  if ((header & ~size_t{7}) != top) {
    give_back_free_pages();
    return;
  }
  // The top's first page holds its header, which the allocator reads.
  const uintptr_t from = whole_pages(end - top + kMappedPage);
  if (end > from) (void)madvise(reinterpret_cast<void*>(from), end - from, MADV_DONTNEED);
#else
  give_back_free_pages();
#endif
}

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 33)
// The allocator takes no larger threshold for mapping a block of its own.
constexpr int kLargestHeapBlock = 32 << 20;
// A smaller module's growth takes few faults, and there the huge page
// that its last few kilobytes start would be a large part of it.
constexpr size_t kSmallestGrowth = size_t{64} << 20;

// Makes the heap's top `growth` large, keeps up to twice that when freed,
// and asks at most `most` bytes of the top to be backed by huge pages,
// within the system's free blocks. See Note [The heap grows in huge pages
// after collection].
void ready_top_in_huge_pages(size_t growth, size_t most) {
  const struct mallinfo2 before = mallinfo2();
  // The options are ints: twice the largest growth is one more than the
  // largest int, so the kept memory stops there.
  const int kept = static_cast<int>(std::min<size_t>(2 * growth, std::numeric_limits<int>::max()));
  if (mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 0 || mallopt(M_TRIM_THRESHOLD, kept) == 0 ||
      mallopt(M_TOP_PAD, static_cast<int>(growth)) == 0)
    return;
  // A request larger than the top and than any free block makes the heap
  // grow by it and the slack; freed again, it joins the top. Nearly the
  // largest block the heap serves: a free block that large is rare, and
  // where there is one the heap does not grow and only its top is readied.
  constexpr size_t kGrowingRequest = size_t{kLargestHeapBlock} - kHugePageBytes;
  // Through a volatile pointer, so that the pair is not optimised away.
  if (before.keepcost < growth && before.keepcost < kGrowingRequest) {
    void* volatile grown = std::malloc(kGrowingRequest);
    std::free(grown);
  }
  const size_t top = mallinfo2().keepcost;
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0));
  if (!top_below_the_break(top, end)) return;
  // The top's first page holds its header, which the allocator writes.
  const uintptr_t from = (end - top + kMappedPage + kHugePageBytes - 1) & ~(uintptr_t{kHugePageBytes} - 1);
  const uintptr_t to = end & ~(uintptr_t{kHugePageBytes} - 1);
  // See Note [Huge pages only as many as the system has free]. The growth
  // starts at the bottom of the top.
  uintptr_t upto = to;
  if (const std::optional<size_t> blocks = free_huge_page_blocks()) {
    const size_t asked = std::max(*blocks / 2 * kHugePageBytes, kSmallestGrowth);
    if (upto > from && upto - from > asked) upto = from + asked;
  }
  if (upto > from && upto - from > most) upto = from + most;
  // See Note [Huge pages the host backs first] in platform/huge_page_cost.h.
  if (upto > from) ask_huge_pages(reinterpret_cast<void*>(from), upto - from, true);
}
#endif
#endif

}  // namespace

// See Note [The heap grows in huge pages after collection]
void grow_heap_in_huge_pages() {
  // What the parsed bodies' arena takes after reading is no longer
  // reading's (Note [Reading a large module in huge pages]).
  blocks_apart_in_huge_pages.store(false, std::memory_order_relaxed);
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 33)
  // The later phases make four to five times what collection holds; a larger
  // top costs address space only.
  constexpr size_t kGrowthPerByteHeld = 6;
  constexpr size_t kLargestGrowth = size_t{1} << 30;
  if (!huge_pages_on_request()) return;
  const struct mallinfo2 before = mallinfo2();
  const size_t held = before.uordblks + before.hblkhd;
  if (held * kGrowthPerByteHeld < kSmallestGrowth) return;
  cell_blocks_in_huge_pages.store(true, std::memory_order_relaxed);
  ready_top_in_huge_pages(std::min(held * kGrowthPerByteHeld, kLargestGrowth), std::numeric_limits<size_t>::max());
#endif
#endif
}

// See Note [Reading a large module in huge pages]
bool grow_heap_in_huge_pages_for_reading(size_t source_bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(__GLIBC__)
#if __GLIBC_PREREQ(2, 33)
  constexpr size_t kSmallestSource = size_t{2} << 20;
  if (source_bytes < kSmallestSource || kChunksFromOperatorNew || !huge_pages_on_request()) return false;
  // Reading is short next to the later phases: where half the system's
  // free blocks would not back the whole slack, it is left to ordinary
  // pages (Note [Huge pages only as many as the system has free]).
  const std::optional<size_t> blocks = free_huge_page_blocks();
  if (blocks && *blocks / 2 * kHugePageBytes < kSmallestGrowth) return false;
  blocks_apart_in_huge_pages.store(true, std::memory_order_relaxed);
  // Only the first part of reading's growth is asked: what the last huge
  // page asked holds unwritten stays backed, and past about six bytes a
  // source byte that costs more of the run's highest memory than the
  // faults it saves are worth (Note [Reading a large module in huge pages]).
  constexpr size_t kAskedPerSourceByte = 6;
  ready_top_in_huge_pages(kSmallestGrowth, std::min(kSmallestGrowth, kAskedPerSourceByte * source_bytes));
  // After the top, whose first huge page tells what they cost (Note [Huge
  // pages the host backs first] in platform/huge_page_cost.h).
  cell_chunk_pool().ready_block_in_huge_pages();
  return true;
#else
  (void)source_bytes;
  return false;
#endif
#else
  (void)source_bytes;
  return false;
#endif
}

}  // namespace ovc
