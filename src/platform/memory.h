#pragma once
// What the compiler asks of the operating system about memory: that a large
// block it has just been given is backed at once, and blocks of their own
// backed by huge pages.

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ovc {

// Whether the address sanitizer watches this build, which should see every
// block: GCC says so by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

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

// Gives the whole pages of [start, start + bytes) back to the system, which
// backs them again, zero-filled, when they are next written: the caller
// holds no value there (the room of a list past its entries). Where the
// system offers no such request this does nothing.
void give_back_pages_within(void* start, size_t bytes);

// Note [Blocks backed by huge pages]
// A table read at random places all over its megabytes (the identifier
// index) misses the address translation caches on nearly every read when
// 4 KB pages back it, and hits them when 2 MB pages do. The system backs an
// anonymous mapping by huge pages where the mapping is asked to be and is
// aligned to them, so such a table gets a mapping of its own: one huge page
// larger than asked, so that a huge-page boundary lies inside it, and
// trimmed on both sides to the block from that boundary, whose parts
// before and after are given back at once. Where the system makes no such
// request, no such block is made, and the caller takes ordinary memory.

// The size of a huge page; smaller blocks gain nothing from one.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// A block of bytes of its own, starting at a huge-page boundary, reading as
// zeros and asked to be backed by huge pages; nullptr where the system makes
// none. See Note [Blocks backed by huge pages]. It is given back by
// unmap_huge_page_block with the same size.
void* map_huge_page_block(size_t bytes);
void unmap_huge_page_block(void* start, size_t bytes);

// Note [Blocks apart that go back whole]
// Memory that is made in one phase and goes as a whole while the next is
// still running (the checked bodies, a part of a few megabytes at a time,
// Note [The checked bodies in blocks of their own] in core/arena_parts.h)
// left, when taken from malloc's heap, holes that the allocator kept backed,
// so their pages had to be given back to the system (give_back_free_pages);
// that cut up the huge pages around them, and what the heap made there
// next was backed again a 4 KB page at a time, a fault each. A block apart
// from the heap goes back whole, at once, and takes nothing else with it.
// Once the heap grows in huge pages (Note [The heap grows in huge pages
// after collection]) such a block is in huge pages too, out of the same
// share of the system's free ones as the chunks of cells (Note [Huge pages
// only as many as the system has free]), so it takes a fault per 2 MB;
// before, and past that share, it is backed as far as it is written. Under
// the address sanitizer, which should see every block, there are none.

// A block of its own of `bytes`, starting at a page boundary (at a huge
// page's where it is in huge pages) and reading as zeros; nullptr where the
// system makes none. See Note [Blocks
// apart that go back whole]. It is given back by unmap_block_apart with the
// same size.
void* map_block_apart(size_t bytes);
void unmap_block_apart(void* block, size_t bytes);

// Note [A block apart kept for the next]
// The checked bodies' parts go one by one while the macro grouping makes
// its nodes (Note [The checked bodies in parts that go one by one] in
// core/arena_parts.h), and the parsed bodies go just before it: unmapped,
// their blocks' pages went back to the system while the grouping had the
// system back and zero as many new ones for its own nodes and cells. So
// while blocks are kept (keep_a_block_apart), one block of a huge page that
// goes back is kept, backed, and the next block of that size asked for
// (map_block_apart, as the grouping's arena takes its chunks: Note [The
// counted bodies in an arena of their own] in driver/frontend.cpp; a block
// chunks of cells are cut from) is that one; a block that goes while one is
// kept is unmapped as before, so at most one block is held unused (more
// kept no more: the grouping asks for blocks faster than the parts go).
// Its bytes are those it held: the next owner writes every byte it reads.
// Keeping stops, and the kept block is unmapped, when the caller says so.
// At 1,000,000 lines with huge pages dear the run touches 31,000 pages
// (120 MB) fewer, and its highest memory is 2 MB higher, 34 bytes a source
// byte as before; at 100,000 lines it is no higher.
void keep_a_block_apart(bool keep);

// Note [Chunks of cells apart from the heap]
// The cells of the shared heaps (variables, expressions, type variables)
// are made in chunks of a thousand, and a compile server keeps for as long
// as it runs the cells made by the first compilation that read its cached
// definition modules (their cells and the module's interleave, so no mark
// parts them). Taken from malloc's heap, those chunks stood every hundred
// kilobytes or so in the memory that compilation used, and what it freed
// around them was cut into holes smaller than the large vectors of the
// compilations after it (the function types of 24,000 functions take 8 MB),
// so the server's memory stepped up by such a vector now and then. Chunks of
// cells are therefore taken from blocks of their own, apart from malloc's
// heap: what a compilation frees there is whole again. A chunk given back
// is kept for the next chunk of its size (the next compilation makes as
// many); the blocks are not given back. Once the heap grows in huge pages
// (Note [The heap grows in huge pages after collection]) new blocks are
// asked to be backed by huge pages too (Note [Blocks backed by huge pages]),
// so the check's cells take a fault per 2 MB as the heap's growth does;
// before, during reading and collection, a block is backed only as far as
// chunks are cut from it (Note [Fresh chunks of cells backed at once] in
// platform/memory.cpp), so that the last one's unused part does not count
// at the peak of collection (but for a large module's, whose reading takes them
// in huge pages too: Note [Reading a large module in huge pages]). Under
// the address sanitizer the chunks come from operator new, which it
// watches.

// A chunk of at least `bytes` bytes, aligned to 64, apart from malloc's heap.
// See Note [Chunks of cells apart from the heap].
void* take_cell_chunk(size_t bytes);
// Gives back a chunk taken with the same size, to be taken again.
void give_back_cell_chunk(void* chunk, size_t bytes);

// Note [Spare chunks of cells taken by an arena]
// A compilation releases the expression cells of its uses just before case
// conversion (Note [The cells of uses made apart] in driver/frontend.cpp),
// 9 MB at 100,000 lines, and the conversion then makes more than that in
// new nodes, about one for every such cell and more besides. Given back to
// the system, the cells' pages were backed again elsewhere a page at a
// time as the nodes came: the same amount of memory unbacked and backed
// anew, about a sixth of the run's page faults. So while the conversion
// runs, the module's arena takes its chunks from the spare chunks of cells
// that are still backed (Arena::take_spare_cells), and gives them back as
// chunks of cells when it lets go of them: the nodes are written over the
// cells' bytes, in pages that stay backed. The conversion's highest memory
// is no higher for it, as its nodes fill those pages before they take any
// of the heap's; what it leaves of them goes back to the system with the
// rest of the spare chunks once it is done. A spare chunk whose pages were
// given back already is no better than the heap's fresh memory, and is
// left for the cells.

// A spare chunk of cells of at least `bytes` whose pages are still backed,
// and its size, to be given back with give_back_cell_chunk; {nullptr, 0}
// where there is none. See Note [Spare chunks of cells taken by an arena].
struct SpareCellChunk {
  void* chunk;
  size_t bytes;
};
SpareCellChunk take_backed_spare_cell_chunk(size_t bytes);

// Note [The heap grows in huge pages after collection]
// After collection a module's later phases (checking, typing) make several
// times as much as the heap holds then, nearly all of it small records
// from malloc, and the kernel backs that growth one 4 KB page at a time:
// a fault per page, which on a virtual machine is dear (at 100,000 lines
// two fifths of the checking phase's time went to the kernel). From there on the heap grows in huge
// pages: the top of malloc's heap is made large enough for that growth in
// one step (the heap's slack is set to it and one allocation larger than
// the top is made and freed) and asked to be backed by huge pages, so the
// growth takes a fault per 2 MB. Large vectors are then taken from the
// heap too, and not mapped and given back each time; memory that is freed
// stays in the heap up to twice the growth, so a compile server's next
// command finds the top ready. Reading and collection are left as they
// were, and so is a small module's heap (a growth under 64 MB): there a
// whole huge page for the last few kilobytes used would be a large part of
// the peak, and a compile server's memory would step by 2 MB. Where the
// allocator is not glibc's, or the system never backs a region by huge
// pages, nothing changes. Where free memory is fragmented, the kernel
// first compacts it for a huge page, and then the growth costs more than in
// ordinary pages; so only part of the top may be asked, see Note [Huge pages
// only as many as the system has free].

// Note [Huge pages only as many as the system has free]
// The kernel backs a page asked to be huge by a free block of 2 MB where it
// has one; where it has none it first makes one, moving the pages of other
// memory (file caches, other processes) out of the way and reclaiming some,
// and on a machine whose free memory other work has cut up that costs more
// per megabyte than ordinary pages: at 1,000,000 lines the checking phase's
// kernel time went from about a tenth of a second, with free blocks enough
// at hand, to more than a second without. So only as much of the top is asked to be backed by
// huge pages as half the free blocks of 2 MB the system lists
// (/proc/buddyinfo) would back, the rest of the growth is left to ordinary
// pages, whose cost does not depend on what else the machine holds; at least
// 64 MB is asked for all the same, which costs little even where every
// block has to be made. The other half is left to the machine's other work,
// which takes free blocks at the same time. Where the table cannot be read,
// the whole top is asked, as before.

// Note [Free memory given back in the middle of collection]
// Collection frees a few large blocks on its way, the list of the main
// module's functions set aside for the reorganisation (700 KB at 100,000
// lines) the largest, and what it makes after them is mostly larger arena
// chunks that do not fit into the holes: the allocator keeps the holes,
// backed, to the end of collection, where the highest memory of reading
// and collection is reached. So once that list is freed, the whole pages
// of every free block are given back to the system (malloc_trim), which
// backs them again only where they are used once more. Where the allocator
// is not glibc's this does nothing.

// Gives the whole pages of the heap's free blocks back to the system. See
// Note [Free memory given back in the middle of collection].
void give_back_free_pages();

// Merges the heap's small free blocks as give_back_free_pages does before
// it gives their pages back, and gives none back: what the heap hands out
// next lies where it would have after a give-back, in pages still backed.
// See Note [Free memory given back after typing] in driver/frontend.cpp.
// Where the allocator is not glibc's this does nothing.
void merge_free_blocks();

// Readies the heap for the growth of the phases after collection. See
// Note [The heap grows in huge pages after collection].
void grow_heap_in_huge_pages();

// Note [Reading a large module in huge pages]
// Reading and collection back a large module's memory one 4 KB page at a
// time as well: at 100,000 lines about 9,000 faults, half the run's, and a
// tenth of its kernel time. For a main module of at least 2 MB, while half
// the system's free blocks of 2 MB would back the slack, the heap grows in
// huge pages from before reading: the same settings as after collection,
// with a slack of 64 MB, of which only the first six bytes a source byte
// are asked to be huge (Note [Huge pages only as many as the system has
// free] bounds it as well). Three things would then raise the run's highest
// memory, and each is kept small. The parsed bodies go at the end of the
// body check (Note [The parsed bodies in an arena of their own] in
// driver/frontend.cpp), and in the heap they would leave a hole of their
// size that the later phases fill only in part: so their arena takes its
// chunks as blocks apart (Arena::with_chunks_apart), a huge page each,
// which go back to the system whole. The last chunk of every arena that
// lives on (the module's, the cache's, the hash table's) is backed by whole
// huge pages, up to 2 MB past its cursor: its pages past the cursor are
// given back at the end of collection (Arena::give_back_unwritten), and
// taken again a fault per 4 KB only as far as the later phases write there.
// And a block the heap holds but has not written to its end (a vector's
// spare room, the unwritten rest of the last huge page) is backed whole
// where it lies in a huge page: that is what stops the part asked at six
// bytes a source byte. At 100,000 lines the whole slack asked cost 1.4 MB
// of the highest memory for 7,500 fewer faults, the part asked 0.3 MB for
// 6,000; at 1,000,000 lines the slack is the bound and the highest memory
// is not raised. The chunks of cells reading makes (the symbols' and the
// identifiers') are taken in huge pages meanwhile as well, within the same
// share, a fault per block of 2 MB instead of 512 (Note [Chunks of cells
// apart from the heap]); the block they were being cut from as reading
// began was taken before it, in ordinary pages, and where more than half
// of it is still to be cut it is made a huge page at once, the chunks cut
// already copied into it by the system. At 100,000 lines that is about 550
// faults fewer in reading and 300 in checking, which fills the last
// block; the highest memory of collection is up to a block higher, the
// run's is not. A smaller module is left as it was: its reading takes few
// faults.

// Readies the heap for reading a main module of `source_bytes`; whether it
// did, and the parsed bodies' arena is then to take its chunks apart. See
// Note [Reading a large module in huge pages].
bool grow_heap_in_huge_pages_for_reading(size_t source_bytes);

// Whether the system backs a region by huge pages when asked to: false
// where it never does (or cannot tell), and then the heap is left as it is.
bool huge_pages_on_request();

// The free blocks of at least a huge page the system has, each counted in
// huge pages, from the text of its free-list table (a line per memory zone:
// "Node 0, zone   Normal  n0 n1 ...", the free blocks of each order from 0
// up; a huge page is a block of huge_page_order). The smallest zone (DMA)
// is the kernel's and not counted. nullopt where the text lists no zone, or
// the table cannot be read. See Note [Huge pages only as many as the system
// has free].
std::optional<size_t> free_huge_page_blocks(std::string_view buddyinfo, unsigned huge_page_order);
std::optional<size_t> free_huge_page_blocks();

// Note [Large arrays grow by moving their pages]
// The code generator keeps every call of a module as a record, some tens of
// millions at 1,000,000 lines, in arrays of a few hundred megabytes that
// grow as the calls come. A std::vector that doubles makes a new block,
// copies the old one into it and frees it: every element is copied about
// once more, and the old blocks are memory the process backed and holds
// until something else fits in them. An array of trivially copyable
// elements grows with realloc instead, which extends a block in place where
// the heap's top lies behind it, and moves a block mapped on its own (as
// glibc maps blocks this large) by remapping its pages, so that nothing is
// copied and no page is backed twice. Elsewhere realloc copies, as the
// vector did.
//
// Note [Large arrays in mappings of their own]
// Once collection is done the heap maps only blocks of 32 MB and more on
// their own (Note [The heap grows in huge pages after collection]), so an
// array of the code generator grew inside the heap up to there: each
// doubling copied it and left the old block behind, backed, a hole of 1,
// 2, 4, 8 and 16 MB that little else filled, at the back end's peak. An
// array of a megabyte or more is therefore given a mapping of its own,
// which grows by moving its pages from then on; the smaller steps before
// it stay in the heap.
//
// Note [Large arrays grow in huge pages]
// An array that grows by moving its pages gets, at each doubling, as many
// fresh pages as it had, and backed 4 KB at a time they were a fault each
// (at 100,000 lines the code generator's arrays took about 700 of the back
// end's 2,300). Once the heap grows in huge pages (Note [The heap grows in
// huge pages after collection]), a mapping of an array of a huge page or
// more is asked to be backed by them too, within the share of the system's
// free ones (Note [Huge pages only as many as the system has free]): the
// system places such a mapping at a huge-page boundary and moves it to one,
// so the pages a doubling adds take a fault per 2 MB; those moved keep
// the ordinary pages they had. The last huge page is backed whole however
// little of it is written, up to 2 MB more at the back end's end, which
// lies below the run's highest memory (at 100,000 lines about 300 faults
// fewer, 1 MB more at the back end's end).
inline constexpr size_t kArrayMappingBytes = size_t{1} << 20;
// The array's block of used_bytes, of old_bytes in all (mapped: a mapping
// of its own, else a block of the heap), in a mapping of new_bytes; the
// old block is given back. Null where the system makes no such mapping (or
// under the address sanitizer, which should see the heap's blocks), and
// where it is out of memory.
void* grow_array_block(void* block, size_t used_bytes, size_t old_bytes, bool mapped, size_t new_bytes);
void free_array_block(void* block, size_t bytes, bool mapped);

template <class T>
class GrowingArray {
  static_assert(std::is_trivially_copyable_v<T>, "the elements are moved as bytes");

 public:
  GrowingArray() = default;
  GrowingArray(const GrowingArray&) = delete;
  GrowingArray& operator=(const GrowingArray&) = delete;
  GrowingArray(GrowingArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        mapped_(std::exchange(other.mapped_, false)) {}
  GrowingArray& operator=(GrowingArray&& other) noexcept {
    if (this != &other) {
      free_block();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
  }
  ~GrowingArray() { free_block(); }

  void push_back(T value) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = value;
  }
  // Appends n elements copied from source, which may lie in the array.
  void append(const T* source, size_t n) {
    if (n == 0) return;
    if (capacity_ - size_ < n) {
      const bool inside = data_ != nullptr && source >= data_ && source < data_ + size_;
      const size_t offset = inside ? static_cast<size_t>(source - data_) : 0;
      grow(size_ + n);
      if (inside) source = data_ + offset;
    }
    std::copy(source, source + n, data_ + size_);
    size_ += n;
  }
  // Counts n more elements in without writing them, for a caller that
  // writes each before it reads it: room made this way is not filled
  // first only to be written over.
  void extend_unwritten(size_t n) {
    if (capacity_ - size_ < n) grow(size_ + n);
    size_ += n;
  }
  // Keeps the memory for the next module.
  void clear() { size_ = 0; }
  // Gives the memory back.
  void release() {
    free_block();
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  void grow(size_t needed) {
    size_t capacity = capacity_ == 0 ? size_t{1024} : capacity_;
    while (capacity < needed) capacity *= 2;
    if (capacity > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    // See Note [Large arrays in mappings of their own].
    if (mapped_ || capacity * sizeof(T) >= kArrayMappingBytes) {
      if (void* grown = grow_array_block(static_cast<void*>(data_), size_ * sizeof(T), capacity_ * sizeof(T), mapped_,
                                         capacity * sizeof(T))) {
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
        mapped_ = true;
        return;
      }
      if (mapped_) throw std::bad_alloc();
    }
    void* grown = std::realloc(static_cast<void*>(data_), capacity * sizeof(T));
    // Runs out of memory as operator new would.
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
  }

  void free_block() { free_array_block(static_cast<void*>(data_), capacity_ * sizeof(T), mapped_); }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;  // a mapping of its own, not a block of the heap
};

}  // namespace ovc
