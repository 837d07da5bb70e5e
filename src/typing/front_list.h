#pragma once
// A list that grows at its front in constant time: the requirement lists
// hold their latest entry first, and a body of 50,000 nodes puts 100,000
// coercions in front of each other. The entries are kept back to front in
// a vector; every read sees them front first.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "core/general.h"

namespace ovc {

template <class T>
class FrontList {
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

  void push_front(T x) { back_to_front_.push_back(std::move(x)); }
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
// and kFirstPiece together. Every piece but the front one is full, so an
// entry's place follows from its distance to the back.
template <class T>
class FrontListInPieces {
  // Powers of two, so that a full piece has no spare room.
  static constexpr size_t kFirstPiece = 4;
  static constexpr size_t kPiece = 1024;
  static constexpr size_t kGrowingPieces = std::bit_width(kPiece / kFirstPiece) - 1;
  // The entries of the pieces below the full size.
  static constexpr size_t kInGrowingPieces = kFirstPiece * ((size_t{1} << kGrowingPieces) - 1);
  static_assert(std::has_single_bit(kFirstPiece) && std::has_single_bit(kPiece) && kFirstPiece <= kPiece);

  static constexpr size_t piece_size(size_t piece) {
    return piece < kGrowingPieces ? kFirstPiece << piece : kPiece;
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
    reference operator*() const { return (*pieces_)[piece_ - 1][entry_ - 1]; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (--entry_ == 0 && --piece_ > 0) entry_ = (*pieces_)[piece_ - 1].size();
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
    // One past the piece and the entry in it, both counted from the front
    // of the vectors: (0, 0) is the end.
    const_iterator(const std::vector<std::vector<T>>* pieces, size_t piece)
        : pieces_(pieces), piece_(piece), entry_(piece == 0 ? 0 : (*pieces)[piece - 1].size()) {}
    const std::vector<std::vector<T>>* pieces_ = nullptr;
    size_t piece_ = 0;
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
  FrontListInPieces(const FrontListInPieces&) = default;
  FrontListInPieces& operator=(const FrontListInPieces&) = default;
  FrontListInPieces(FrontListInPieces&& other) noexcept
      : pieces_(std::move(other.pieces_)), size_(std::exchange(other.size_, 0)) {
    other.pieces_.clear();
  }
  FrontListInPieces& operator=(FrontListInPieces&& other) noexcept {
    pieces_ = std::move(other.pieces_);
    other.pieces_.clear();
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  void push_front(T x) {
    if (pieces_.empty() || pieces_.back().size() == piece_size(pieces_.size() - 1)) {
      pieces_.emplace_back().reserve(piece_size(pieces_.size() - 1));
    }
    pieces_.back().push_back(std::move(x));
    ++size_;
  }
  // The front entry, read in place. The list must not be empty.
  const T& front() const { return pieces_.back().back(); }
  // Drops the front entry; a piece left empty gives its storage back. The
  // list must not be empty.
  void pop_front() {
    std::vector<T>& piece = pieces_.back();
    piece.pop_back();
    if (piece.empty()) pieces_.pop_back();
    --size_;
  }
  // The front entry, taken out of the list; a piece left empty gives its
  // storage back. The list must not be empty.
  T take_front() {
    std::vector<T>& piece = pieces_.back();
    T x = std::move(piece.back());
    piece.pop_back();
    if (piece.empty()) pieces_.pop_back();
    --size_;
    return x;
  }

  const_iterator begin() const { return const_iterator(&pieces_, pieces_.size()); }
  const_iterator end() const { return const_iterator(&pieces_, 0); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    pieces_.clear();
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

  // Entry i from the front; every piece but the front one is full.
  const T& operator[](size_t i) const {
    const size_t from_back = size_ - 1 - i;
    if (from_back >= kInGrowingPieces) {
      const size_t rest = from_back - kInGrowingPieces;
      return pieces_[kGrowingPieces + rest / kPiece][rest % kPiece];
    }
    const size_t piece = std::bit_width(from_back / kFirstPiece + 1) - 1;
    return pieces_[piece][from_back - kFirstPiece * ((size_t{1} << piece) - 1)];
  }
  const T& at(size_t i) const {
    if (i >= size_) index_out_of_range();
    return (*this)[i];
  }

 private:
  // Back to front, and so is each piece.
  std::vector<std::vector<T>> pieces_;
  size_t size_ = 0;
};

}  // namespace ovc
