#pragma once
// A list that grows at its front in constant time: the requirement lists
// hold their latest entry first, and a body of 50,000 nodes puts 100,000
// coercions in front of each other. The entries are kept back to front in
// a vector; every read sees them front first.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/general.h"

namespace ovc {

template <class T>
class FrontList {
  static constexpr size_t kFirstRoom = 4;

 public:
  using value_type = T;
  using iterator = typename std::vector<T>::reverse_iterator;
  using const_iterator = typename std::vector<T>::const_reverse_iterator;

  FrontList() = default;
  // The entries in the order given, the first in front.
  FrontList(std::initializer_list<T> xs) : back_to_front_(xs.begin(), xs.end()) {
    std::reverse(back_to_front_.begin(), back_to_front_.end());
  }

  // A vector's entries, its first in front.
  FrontList(const std::vector<T>& xs) : back_to_front_(xs.rbegin(), xs.rend()) {}  // NOLINT(google-explicit-constructor)

  void push_front(T x) {
    // Most of a body's lists hold a few entries, and a vector grown from
    // nothing is reallocated at its second, third and fifth: its first
    // entry makes room for kFirstRoom at once.
    if (back_to_front_.capacity() == 0) back_to_front_.reserve(kFirstRoom);
    back_to_front_.push_back(std::move(x));
  }
  // Puts xs, in their order, in front of the list.
  template <class Range>
  void prepend(const Range& xs) {
    back_to_front_.insert(back_to_front_.end(), std::rbegin(xs), std::rend(xs));
  }
  // Rare: the last entry costs a move of every other.
  void push_back(T x) { back_to_front_.insert(back_to_front_.begin(), std::move(x)); }

  iterator begin() { return back_to_front_.rbegin(); }
  iterator end() { return back_to_front_.rend(); }
  const_iterator begin() const { return back_to_front_.rbegin(); }
  const_iterator end() const { return back_to_front_.rend(); }

  size_t size() const { return back_to_front_.size(); }
  bool empty() const { return back_to_front_.empty(); }
  void clear() { back_to_front_.clear(); }

  const T& operator[](size_t i) const { return back_to_front_[back_to_front_.size() - 1 - i]; }
  T& operator[](size_t i) { return back_to_front_[back_to_front_.size() - 1 - i]; }
  const T& at(size_t i) const {
    if (i >= back_to_front_.size()) index_out_of_range();
    return (*this)[i];
  }
  const T& front() const { return back_to_front_.back(); }

  // The entries front first, taken out of the list.
  std::vector<T> take_vector() {
    std::vector<T> r(std::make_move_iterator(back_to_front_.rbegin()), std::make_move_iterator(back_to_front_.rend()));
    back_to_front_.clear();
    return r;
  }
  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

 private:
  std::vector<T> back_to_front_;
};

}  // namespace ovc

namespace ovc {

// Note [A long list of coercions gives its storage back as it is read]
// A body's type coercions become one group, two coercions for every
// argument of an application: a list denotation of a million elements
// makes a group of two million. The group is read twice, by unification
// and by the coercion of attributes, and the second reading is its last,
// while the attribute store it fills grows the most. So the list keeps its
// entries in pieces of a bounded size, and the last reading takes the
// entries out front first, giving each piece back once it is empty: the
// store's new nodes then take the place of the coercions already done
// instead of coming on top of all of them.
//
// Note [Pieces that double up to their full size]
// Most groups are short (a case alternative, a let line), and a piece
// grown as a vector is reallocated and moved at every doubling: that was
// the most of what the requirements step spent on its lists. So the
// pieces themselves double, from kFirstPiece entries up to kPiece, and
// each is allocated once at its size and never moved: a list of n entries
// makes about log2(n / kFirstPiece) pieces below the full size and then one
// per kPiece entries, and its spare room is never more than its entries
// and kFirstPiece together. Every piece but the front one is full.
//
// Note [The pieces are chained]
// Most lists never grow past their first piece, and a vector holding the
// pieces was a second allocation for each of them: half of what the
// requirements allocated for their lists. So each piece is one block that
// begins with a link to the piece behind it, and the list holds its front
// piece only. The front entry, the growth and the reading front first,
// which are all the requirements and their coercion do, follow the links
// from the front; only a read by position walks them, and nothing but the
// tests reads so. A move of the list takes over one pointer.
template <class T>
class FrontListInPieces {
  // Powers of two, so that a full piece has no spare room. A function's
  // coercions and most groups of a body hold five to eight entries, so a
  // first piece of eight holds them in one block where four took two; one
  // of sixteen (a block past the small blocks' largest) cost more than it
  // saved.
  static constexpr size_t kFirstPiece = 8;
  static constexpr size_t kPiece = 1024;
  static constexpr size_t kGrowingPieces = std::bit_width(kPiece / kFirstPiece) - 1;
  // The entries of the pieces below the full size.
  static constexpr size_t kInGrowingPieces = kFirstPiece * ((size_t{1} << kGrowingPieces) - 1);
  static_assert(std::has_single_bit(kFirstPiece) && std::has_single_bit(kPiece) && kFirstPiece <= kPiece);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  // A piece's entries follow it in its block, back to front.
  struct Piece {
    Piece* behind;
    uint32_t count;
    uint32_t room;
  };
  static constexpr size_t kEntriesAt = (sizeof(Piece) + alignof(T) - 1) / alignof(T) * alignof(T);
  static T* entries(Piece* p) { return std::launder(reinterpret_cast<T*>(reinterpret_cast<std::byte*>(p) + kEntriesAt)); }
  static const T* entries(const Piece* p) {
    return std::launder(reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(p) + kEntriesAt));
  }
  // A piece's block is given back with its size, which the piece keeps: a
  // block given back without it is first looked for among the small
  // blocks' slabs. The allocator gives the size on where the compiler
  // has sized deallocation.
  static size_t piece_bytes(size_t room) { return kEntriesAt + room * sizeof(T); }
  static Piece* new_piece(size_t room, Piece* behind) {
    void* block = std::allocator<std::byte>().allocate(piece_bytes(room));
    return ::new (block) Piece{behind, 0, static_cast<uint32_t>(room)};
  }
  static void delete_piece(Piece* p) {
    std::destroy_n(entries(p), p->count);
    const size_t bytes = piece_bytes(p->room);
    p->~Piece();
    std::allocator<std::byte>().deallocate(reinterpret_cast<std::byte*>(p), bytes);
  }

 public:
  using value_type = T;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return entries(piece_)[entry_ - 1]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (--entry_ == 0) {
        piece_ = piece_->behind;
        entry_ = piece_ == nullptr ? 0 : piece_->count;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator r = *this;
      ++*this;
      return r;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.piece_ == b.piece_ && a.entry_ == b.entry_;
    }

   private:
    friend class FrontListInPieces;
    // The piece and one past the entry in it: (null, 0) is the end.
    explicit const_iterator(const Piece* piece) : piece_(piece), entry_(piece == nullptr ? 0 : piece->count) {}
    const Piece* piece_ = nullptr;
    size_t entry_ = 0;
  };
  using iterator = const_iterator;

  FrontListInPieces() = default;
  // The entries in the order given, the first in front.
  FrontListInPieces(std::initializer_list<T> xs) {
    for (auto it = std::rbegin(xs); it != std::rend(xs); ++it) push_front(*it);
  }
  // A vector's entries, its first in front.
  FrontListInPieces(const std::vector<T>& xs) {  // NOLINT(google-explicit-constructor)
    for (auto it = xs.rbegin(); it != xs.rend(); ++it) push_front(*it);
  }
  FrontListInPieces(const FrontListInPieces& other) { copy_from(other); }
  FrontListInPieces& operator=(const FrontListInPieces& other) {
    if (this != &other) {
      clear();
      copy_from(other);
    }
    return *this;
  }
  FrontListInPieces(FrontListInPieces&& other) noexcept
      : front_(std::exchange(other.front_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  FrontListInPieces& operator=(FrontListInPieces&& other) noexcept {
    if (this != &other) {
      clear();
      front_ = std::exchange(other.front_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~FrontListInPieces() { clear(); }

  void push_front(T x) { emplace_front(std::move(x)); }
  // An entry made in front from the arguments, in its place.
  // Every coercion of a body is made here, so the entry is made where the
  // caller stands and only a new piece is called for.
  template <class... A>
  [[gnu::always_inline]] void emplace_front(A&&... args) {
    if (front_ == nullptr || front_->count == front_->room) add_piece();
    std::construct_at(entries(front_) + front_->count, std::forward<A>(args)...);
    ++front_->count;
    ++size_;
  }
  // The front entry, read in place. The list must not be empty.
  const T& front() const { return entries(front_)[front_->count - 1]; }
  // Drops the front entry; a piece left empty gives its storage back. The
  // list must not be empty.
  void pop_front() {
    std::destroy_at(entries(front_) + --front_->count);
    drop_empty_front();
  }
  // The front entry, taken out of the list; a piece left empty gives its
  // storage back. The list must not be empty.
  T take_front() {
    T* slot = entries(front_) + --front_->count;
    T x = std::move(*slot);
    std::destroy_at(slot);
    drop_empty_front();
    return x;
  }

  // Hands every entry to f front first, each dropped once f is done with it
  // and each piece given back as soon as it is empty, and leaves the list
  // empty: the last reading of a list, as pop_front after front would be
  // without its checks for every entry. An entry that f throws on stays
  // in the list.
  template <class F>
  void take_each_front_first(F&& f) {
    while (front_ != nullptr) {
      Piece* p = front_;
      T* es = entries(p);
      for (uint32_t k = p->count; k != 0; k = p->count) {
        T& x = es[k - 1];
        f(static_cast<const T&>(x));
        std::destroy_at(&x);
        p->count = k - 1;
        --size_;
      }
      front_ = p->behind;
      delete_piece(p);
    }
  }

  const_iterator begin() const { return const_iterator(front_); }
  const_iterator end() const { return const_iterator(nullptr); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    while (front_ != nullptr) delete_piece(std::exchange(front_, front_->behind));
    size_ = 0;
  }

  // Rare: the last entry costs a move of every other.
  void push_back(T x) {
    std::vector<T> front_first;
    front_first.reserve(size_ + 1);
    while (!empty()) front_first.push_back(take_front());
    front_first.push_back(std::move(x));
    for (auto it = front_first.rbegin(); it != front_first.rend(); ++it) push_front(std::move(*it));
  }

  // Entry i from the front, found along the pieces: see Note [The pieces
  // are chained].
  const T& operator[](size_t i) const {
    const Piece* p = front_;
    for (; i >= p->count; p = p->behind) i -= p->count;
    return entries(p)[p->count - 1 - i];
  }
  const T& at(size_t i) const {
    if (i >= size_) index_out_of_range();
    return (*this)[i];
  }

 private:
  // The room of the next piece when every piece is full: the pieces behind
  // are those the list began with, so their entries tell how many they are.
  size_t next_room() const { return size_ < kInGrowingPieces ? size_ + kFirstPiece : kPiece; }

  [[gnu::noinline]] void add_piece() { front_ = new_piece(next_room(), front_); }

  void drop_empty_front() {
    --size_;
    if (front_->count == 0) delete_piece(std::exchange(front_, front_->behind));
  }

  // Into an empty list, piece by piece at the same sizes.
  void copy_from(const FrontListInPieces& other) {
    Piece** link = &front_;
    for (const Piece* p = other.front_; p != nullptr; p = p->behind) {
      Piece* copy = new_piece(p->room, nullptr);
      *link = copy;
      link = &copy->behind;
      // Counted as it is filled, so that a copy that throws midway ends
      // the entries it made.
      for (uint32_t k = 0; k < p->count; ++k, ++copy->count) std::construct_at(entries(copy) + k, entries(p)[k]);
    }
    size_ = other.size_;
  }

  // The front piece, which is the only one that may have spare room. See
  // Note [The pieces are chained].
  Piece* front_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ovc
