#pragma once
// Heaps of mutable cells.
//
// Note [Cells, owners and the cost of an access]
// A Ptr<T> is the address of a cell; a cell is an owner word followed by the
// value. A heap's identity is a serial number drawn once when the heap is
// made, so two heaps never share an identity however they are moved.
// Reading or writing through a handle compares the cell's owner with the
// heap's identity and then touches the value: one compare and one load.
// The null cell and the uninitialised cells carry marker owners that are no
// heap's identity, so every owner check on them fails without a special test.
// Cells live in chunks owned by their store and never move, so handles stay
// valid for as long as the store lives, or until the cells are released
// (see Note [Releasing the cells made since a mark]).
//
// Note [The number of a cell]
// Messages name a type or attribute variable by its cell ("a<12>",
// "u[3]:"), and an address would make that text differ from run to run.
// So a cell also carries its number: 1 for the first cell its store made, 2
// for the next, and so on (0 is the null cell's). Cells are made in the
// same order on every run, so the numbers are the same on every run. The
// owner and the number share the header word, which stays as large as it
// was; a cell made again after a release takes the number of the cell it
// replaces.
//
// Note [Releasing the cells made since a mark]
// A heap makes its cells one after the other in its store, so the cells made
// since some moment are the last ones of the store: a mark (the number of
// cells made at that moment) bounds them, and releasing the heap since the
// mark destroys them, frees the chunks that held only them, and lets the
// next cell be made where the first released one was. It is a region of the
// heap that goes at once, without a list of its cells. Nothing may use a
// handle of a released cell again; whoever releases a region knows that no
// value still reachable holds one. Marks count cells, so they stay valid
// when the heap is moved (a phase that takes the heap over and hands it
// back), and a mark at or beyond the store's end releases nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/general.h"
#include "platform/memory.h"

namespace ovc {

// Note [Cells fetched ahead]
// A loop over a long list of identifiers (a module's declarations, entered
// into the symbol table and taken out again) touches one cell per element,
// and the cells lie in the order the names were first read, not in the
// list's: once the cells outgrow the cache (at 1,000,000 lines they are
// 24 MB), nearly every element waits for main memory. The loop asks for the
// cell of an element a few places ahead, so that the waits overlap. A cell
// may straddle two cache lines; both are asked for.

// Note [A prefetch the compiler keeps]
// To GCC a prefetch is a statement without an effect. A function that does
// nothing but ask for memory ahead (fetch_declaration_ahead, say) is taken
// for a pure one, and its call, whose result nothing reads, is dropped
// before it is inlined: the program then asks for nothing at all. So every
// prefetch goes through these two, whose empty volatile assembly statement
// is an effect the compiler must keep; it makes no instruction.
inline void fetch_ahead(const void* p) {
  __builtin_prefetch(p);
  asm volatile("");
}
inline void fetch_ahead_to_write(const void* p) {
  __builtin_prefetch(p, 1);
  asm volatile("");
}

// Every cache line of the `bytes` from `p`: what is more than a line long
// may lie over one line more than its length is lines, and a variant's
// alternative is told by its last word.
inline void fetch_lines_ahead(const void* p, size_t bytes) {
  constexpr size_t kLine = 64;
  const auto* first = static_cast<const char*>(p);
  for (size_t at = 0; at < bytes; at += kLine) fetch_ahead(first + at);
  fetch_ahead(first + bytes - 1);
}
template <class T>
void fetch_record_ahead(const T* p) {
  fetch_lines_ahead(p, sizeof(T));
}

using HeapIdentity = uint32_t;

struct CellHeader {
  HeapIdentity owner;
  // See Note [The number of a cell].
  uint32_t number;
};

namespace heap_detail {
// The two markers: owners that no heap identity can take.
inline constexpr HeapIdentity nil_marker = 0;
inline constexpr HeapIdentity uninitialised_marker = 1;
// A fresh identity; never one of the markers.
HeapIdentity newHeapIdentity();
}  // namespace heap_detail

template <class T>
struct Cell : CellHeader {
  T value;
  template <class... A>
  explicit Cell(HeapIdentity o, uint32_t n, A&&... a) : CellHeader{o, n}, value(std::forward<A>(a)...) {}
};

namespace heap_detail {
// The null cell of each value type. Its owner is the nil marker from the
// moment the program starts (0 is also what static storage starts with), and
// its value is never read, because every owner check fails on it.
template <class T>
inline Cell<T> nil_cell{nil_marker, 0};
}  // namespace heap_detail

template <class T>
class Ptr {
 public:
  // The handle of the null cell.
  Ptr() : cell_(&heap_detail::nil_cell<T>) {}

  bool isNil() const { return cell_->owner == heap_detail::nil_marker; }
  // isNil told by the address alone, which every null handle holds (only
  // Ptr() makes one): reads no cell, for a walk that would otherwise wait
  // for a cell it does not read.
  bool isNilCell() const { return cell_ == &heap_detail::nil_cell<T>; }
  bool isUninitialised() const { return cell_->owner == heap_detail::uninitialised_marker; }
  // 0 for the null cell, otherwise the number of the cell among those its
  // store made. See Note [The number of a cell].
  uintptr_t toInt() const { return cell_->number; }
  HeapIdentity owner() const { return cell_->owner; }

  // Identity of cells, without the owner check; for hashing and ordering
  // handles in our own containers.
  bool sameCell(Ptr other) const { return cell_ == other.cell_; }
  const CellHeader* raw() const { return cell_; }
  // Asks the cache for the cell ahead of its use, to be written. See Note
  // [Cells fetched ahead].
  void prefetch() const {
    fetch_ahead_to_write(cell_);
    fetch_ahead_to_write(reinterpret_cast<const char*>(cell_) + sizeof(Cell<T>) - 1);
  }

 private:
  template <class>
  friend class Heap;
  template <class>
  friend class CellStore;
  explicit Ptr(const CellHeader* c) : cell_(c) {}
  Cell<T>* cell() const { return static_cast<Cell<T>*>(const_cast<CellHeader*>(cell_)); }
  const CellHeader* cell_;
};

// Chunked storage for cells; addresses never change once a cell is made.
template <class T>
class CellStore {
 public:
  CellStore() = default;
  CellStore(CellStore&& other) noexcept { swap(other); }
  CellStore& operator=(CellStore&& other) noexcept {
    CellStore gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~CellStore() {
    for (auto& chunk : chunks_) {
      auto* cells = reinterpret_cast<Cell<T>*>(chunk.get());
      size_t n = (&chunk == &chunks_.back()) ? lastChunkUsed() : kChunkCells;
      for (size_t i = 0; i < n; ++i) cells[i].~Cell<T>();
    }
  }

  template <class... A>
  Ptr<T> make(HeapIdentity owner, A&&... a) {
    return makeNumbered(owner, ++made_, std::forward<A>(a)...);
  }
  // A cell whose number another store drew (see Note [Cells made apart]).
  template <class... A>
  Ptr<T> makeNumbered(HeapIdentity owner, uint32_t number, A&&... a) {
    if (next_ == end_) addChunk();
    auto* c = new (next_) Cell<T>(owner, number, std::forward<A>(a)...);
    ++next_;
    return Ptr<T>(c);
  }
  // The number of the next cell, drawn for a cell made in another store.
  uint32_t drawNumber() { return ++made_; }
  uint32_t numbersDrawn() const { return made_; }

  // A cell with the uninitialised marker; its value is default-made and
  // is replaced when a heap adopts the cell.
  Ptr<T> makeUninitialised() { return make(heap_detail::uninitialised_marker); }

  size_t size() const {
    return chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunkCells + lastChunkUsed();
  }

  // Destroys the cells from the n-th on and frees the chunks that held only
  // them; the next cell made takes the number after `made`. See Note
  // [Releasing the cells made since a mark].
  void truncate(size_t n, uint32_t made) {
    const size_t used = size();
    if (n >= used) return;
    for (size_t i = n; i < used; ++i)
      reinterpret_cast<Cell<T>*>(chunks_[i / kChunkCells].get())[i % kChunkCells].~Cell<T>();
    made_ = made;
    const size_t kept_chunks = (n + kChunkCells - 1) / kChunkCells;
    chunks_.resize(kept_chunks);
    if (kept_chunks == 0) {
      next_ = end_ = nullptr;
      return;
    }
    auto* last = reinterpret_cast<Cell<T>*>(chunks_.back().get());
    next_ = last + (n - (kept_chunks - 1) * kChunkCells);
    end_ = last + kChunkCells;
  }

 private:
  static constexpr size_t kChunkCells = 1024;
  struct alignas(Cell<T>) Storage {
    unsigned char bytes[sizeof(Cell<T>)];
  };
  // A symbol table makes a cell for every new name: the next free cell and
  // the end of the last chunk are kept at hand, so that making one is a
  // comparison and a store.
  [[gnu::noinline]] void addChunk() {
    // See Note [Chunks of cells apart from the heap] in platform/memory.h.
    chunks_.emplace_back(static_cast<Storage*>(take_cell_chunk(kChunkBytes)));
    next_ = reinterpret_cast<Cell<T>*>(chunks_.back().get());
    end_ = next_ + kChunkCells;
  }
  size_t lastChunkUsed() const {
    return static_cast<size_t>(next_ - reinterpret_cast<const Cell<T>*>(chunks_.back().get()));
  }
  void swap(CellStore& other) noexcept {
    chunks_.swap(other.chunks_);
    std::swap(next_, other.next_);
    std::swap(end_, other.end_);
    std::swap(made_, other.made_);
  }

  static constexpr size_t kChunkBytes = sizeof(Storage) * kChunkCells;
  struct GiveBack {
    void operator()(Storage* chunk) const { give_back_cell_chunk(chunk, kChunkBytes); }
  };

  std::vector<std::unique_ptr<Storage[], GiveBack>> chunks_;
  Cell<T>* next_ = nullptr;  // in the last chunk
  Cell<T>* end_ = nullptr;   // of the last chunk
  uint32_t made_ = 0;        // the number of the last cell made
};

// How many cells a heap had made at one moment. See Note [Releasing the
// cells made since a mark].
struct HeapMark {
  HeapMark() = default;
  HeapMark(size_t cells, Optional<uint32_t> numbers = No) : hm_cells(cells), hm_numbers(numbers) {}  // NOLINT
  size_t hm_cells = 0;
  // The numbers drawn by then, cells made apart among them (see Note
  // [Cells made apart]); a mark of a heap that made none apart needs
  // only hm_cells.
  Optional<uint32_t> hm_numbers;
};

// Note [Cells made apart]
// Nearly all of a module's expression cells are those of its applications
// and variable uses, which typing reads and writes and nothing reads after
// the transformations; the cells of its cases and lets, which case
// conversion reads to its end, lie among them, so no mark parted the two,
// and at 100,000 lines 150,000 dead cells of 64 bytes lay under the end of
// the conversion, the run's highest memory. A heap can therefore make
// cells in a second store of its own while that store is open: the cells
// have the heap's identity, so every reader and writer treats them as its
// own, and their numbers are drawn from the heap's one count, so a cell
// has the number it would have had in one store and every message and
// listing reads the same. The whole second store goes at once when its
// owner knows that no cell of it is read again. A mark of the first store
// keeps the count of numbers drawn, cells apart included, so that a
// release since the mark gives the next cell the number it would have had.

template <class T>
class Heap {
 public:
  // A heap with a new identity, owning no cell yet.
  Heap() : identity_(heap_detail::newHeapIdentity()) {}
  Heap(Heap&& other) noexcept
      : identity_(other.identity_),
        cells_(std::move(other.cells_)),
        apart_(std::move(other.apart_)),
        apart_open_(other.apart_open_) {
    other.identity_ = heap_detail::nil_marker;
  }
  Heap& operator=(Heap&& other) noexcept {
    identity_ = other.identity_;
    cells_ = std::move(other.cells_);
    apart_ = std::move(other.apart_);
    apart_open_ = other.apart_open_;
    other.identity_ = heap_detail::nil_marker;
    return *this;
  }

  template <class V>
  Ptr<T> newPtr(V&& value) {
    return cells_.make(identity_, std::forward<V>(value));
  }
  // A cell holding a default-made value, made in its place.
  Ptr<T> newPtr() { return cells_.make(identity_); }

  const T& readPtr(Ptr<T> p) const {
    if (p.cell_->owner != identity_) internal_error("readPtr: Not a pointer of this heap");
    return p.cell()->value;
  }
  // The same read for callers that do not thread the heap.
  const T& sreadPtr(Ptr<T> p) const {
    if (p.cell_->owner != identity_) internal_error("sreadPtr: Not a pointer of this heap");
    return p.cell()->value;
  }
  template <class V>
  void writePtr(Ptr<T> p, V&& value) {
    if (p.cell_->owner != identity_) internal_error("writePtr: Not a pointer of this heap");
    p.cell()->value = std::forward<V>(value);
  }

  // The cell's value to change in place, for a writer that changes one
  // field of the constructor the cell holds: assigning a whole value would
  // make and destroy a value of the largest constructor on every write.
  T& editPtr(Ptr<T> p) {
    if (p.cell_->owner != identity_) internal_error("editPtr: Not a pointer of this heap");
    return p.cell()->value;
  }

  // Attaches an uninitialised cell (made before any heap existed) to this heap.
  template <class V>
  void initPtr(Ptr<T> p, V&& value) {
    if (!p.isUninitialised()) internal_error("initPtr: Pointer already initialized");
    p.cell()->value = std::forward<V>(value);
    p.cell()->owner = identity_;
  }

  bool owns(Ptr<T> p) const { return p.cell_->owner == identity_; }
  size_t cellCount() const { return cells_.size(); }

  // The mark of the cells made so far, and the release of those made since
  // one. See Note [Releasing the cells made since a mark].
  HeapMark mark() const { return HeapMark{cells_.size(), cells_.numbersDrawn()}; }
  void releaseSince(HeapMark m) {
    cells_.truncate(m.hm_cells, m.hm_numbers.value_or(static_cast<uint32_t>(m.hm_cells)));
  }

  // A cell made in the second store while it is open, in the first one
  // otherwise; the opening and the release of the second store. See Note
  // [Cells made apart].
  template <class V>
  Ptr<T> newPtrApart(V&& value) {
    if (!apart_open_) return newPtr(std::forward<V>(value));
    return apart_.makeNumbered(identity_, cells_.drawNumber(), std::forward<V>(value));
  }
  void openApart(bool open) { apart_open_ = open; }
  void releaseApart() {
    apart_open_ = false;
    apart_.truncate(0, 0);
  }
  size_t cellsApart() const { return apart_.size(); }

 private:
  HeapIdentity identity_;
  CellStore<T> cells_;
  CellStore<T> apart_;
  bool apart_open_ = false;
};

template <class T>
inline Ptr<T> nilPtr() {
  return Ptr<T>();
}

template <class T>
inline bool isNilPtr(Ptr<T> p) {
  return p.isNil();
}

template <class T>
inline uintptr_t ptrToInt(Ptr<T> p) {
  return p.toInt();
}

// Handles compare by cell, but only handles that share an owner may be
// compared at all.
template <class T>
inline bool operator==(Ptr<T> a, Ptr<T> b) {
  if (a.owner() != b.owner()) internal_error("equal_pointer: Pointers to different heaps or a nilPtr");
  return a.sameCell(b);
}

}  // namespace ovc

template <class T>
struct std::hash<ovc::Ptr<T>> {
  size_t operator()(ovc::Ptr<T> p) const noexcept { return std::hash<const void*>()(p.raw()); }
};
