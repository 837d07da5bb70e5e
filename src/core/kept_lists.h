#pragma once
// What a pass keeps from one call to the next so that it does not allocate
// its working lists anew each time: a pool of emptied lists given back for
// the next user.

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace ovc {

// Note [A pool of spare lists]
// Several walks make a short list for nearly every node they pass and are
// done with it soon after: an instance's argument list, the pattern
// variables of an alternative, the free variables of a counted
// alternative. Each such list is given back to a pool once its user is done
// with it, emptied but with its room, and the next user takes it from
// there instead of a new block. The pool keeps at most MaxLists lists, and
// none whose room is above MaxRoom, so that what it holds stays small
// while a long list's block goes back to the allocator at once; a list
// with no room is not worth keeping. Lists go and come last in, first out,
// so the list taken is the one whose room is most likely still in cache.
template <typename T, size_t MaxLists, size_t MaxRoom = std::numeric_limits<size_t>::max()>
class SpareVectors {
 public:
  static constexpr size_t kMaxLists = MaxLists;
  static constexpr size_t kMaxRoom = MaxRoom;

  // The list given back last, empty; a new empty list when none is kept.
  std::vector<T> take() {
    if (spares_.empty()) return std::vector<T>();
    std::vector<T> v = std::move(spares_.back());
    spares_.pop_back();
    return v;
  }

  // Keeps v, emptied, for a later take() when there is room for it in the
  // pool and its own room is within the bound; otherwise v is left to its
  // caller as it was.
  void give_back(std::vector<T>&& v) {
    if (v.capacity() == 0 || v.capacity() > MaxRoom || spares_.size() >= MaxLists) return;
    v.clear();
    spares_.push_back(std::move(v));
  }

  size_t size() const { return spares_.size(); }
  bool empty() const { return spares_.empty(); }

 private:
  std::vector<std::vector<T>> spares_;
};

}  // namespace ovc
