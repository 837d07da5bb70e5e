#pragma once
// A list that grows at its front in constant time: the requirement lists
// hold their latest entry first, and a body of 50,000 nodes puts 100,000
// coercions in front of each other. The entries are kept back to front in
// a vector; every read sees them front first.

#include <algorithm>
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
