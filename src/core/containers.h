#pragma once
// Small packed containers: strictness lists, bit vectors, number sets,
// tables keyed by Int and lists that join in constant time.
//
// Every container here numbers bits from the least significant end: bit k of
// a word has the value 2^k, and position p lies in word p div 32 at bit
// p mod 32. Words are 32-bit two's-complement integers, so the word with all
// bits set reads as -1 and bit 31 alone as -2147483648.

#include <cstddef>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/general.h"

namespace ovc {

// The vector cut back to its first n elements: by erase, which is inlined,
// where resize, which may also grow, is not (a walk's stacks are cut back
// once for every node).
template <class T, class A>
void cut_back(std::vector<T, A>& v, size_t n) {
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
}

// A strictness annotation on one argument. The strictness lists are where
// annotations are read back from positions, so the type lives here and the
// type representation takes it from this header.
enum Annotation { AN_Strict, AN_None };

// ---------------------------------------------------------------------------
// Strictness lists

// Note [How a strictness list is held]
// A strictness list is a chain of cells: zero or more `StrictList` cells, each
// with one word, ending either in `NotStrict` or in a `Strict` cell with the
// last word. The chain is kept flat: the words of all cells in order, and
// whether the last word belongs to a `Strict` cell. So
//   NotStrict                      words []      ends in NotStrict
//   Strict w                       words [w]     ends in Strict
//   StrictList w NotStrict         words [w]     ends in NotStrict
//   StrictList a (Strict b)        words [a, b]  ends in Strict
// The shape is kept exactly, words equal to 0 included, because the printed
// text of a list shows every cell; what a list *means* (which positions are
// strict) ignores zero words and the kind of the last cell, and
// equal_strictness_lists compares only that.
//
// Nearly every list has at most two words (64 arguments), and a symbol type,
// a strict type application and every function type hold one, so the words
// are kept in a StrictWords: up to two in place, more on the heap, with
// their count. A list is 16 bytes and an ordinary one allocates nothing.

// The words of a strictness list. See Note [How a strictness list is held].
class StrictWords {
 public:
  using value_type = int32_t;
  using const_iterator = const int32_t*;
  using iterator = const int32_t*;

  StrictWords() = default;
  StrictWords(const StrictWords& other) : ends_in_strict(other.ends_in_strict) { assign(other.begin(), other.end()); }
  StrictWords(StrictWords&& other) noexcept : ends_in_strict(other.ends_in_strict), size_(other.size_) {
    store_ = other.store_;
    other.size_ = 0;
  }
  StrictWords& operator=(const StrictWords& other) {
    if (this != &other) {
      assign(other.begin(), other.end());
      ends_in_strict = other.ends_in_strict;
    }
    return *this;
  }
  StrictWords& operator=(StrictWords&& other) noexcept {
    if (this != &other) {
      release();
      store_ = other.store_;
      size_ = other.size_;
      ends_in_strict = other.ends_in_strict;
      other.size_ = 0;
    }
    return *this;
  }
  ~StrictWords() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const int32_t* data() const { return size_ <= kInPlace ? store_.in_place : store_.heap; }
  int32_t* data() { return size_ <= kInPlace ? store_.in_place : store_.heap; }
  const int32_t* begin() const { return data(); }
  const int32_t* end() const { return data() + size_; }
  int32_t front() const { return data()[0]; }
  int32_t operator[](size_t i) const { return data()[i]; }
  int32_t& operator[](size_t i) { return data()[i]; }

  // n words; those kept are the first ones, new ones are 0. Both sizes in
  // place is nearly every call, answered here; a move to or from the heap
  // is out of line, so that the callers do not pay for it.
  [[gnu::always_inline]] void resize(size_t n) {
    if (n <= kInPlace && size_ <= kInPlace) {
      for (size_t q = size_; q < n; ++q) store_.in_place[q] = 0;
      size_ = static_cast<uint32_t>(n);
      return;
    }
    resize_moving(n);
  }
  void assign(size_t n, int32_t w) {
    resize(0);
    resize(n);
    std::fill(data(), data() + n, w);
  }
  // The words alone; the kind of the last cell stays.
  void assign(const int32_t* first, const int32_t* last) {
    const size_t n = static_cast<size_t>(last - first);
    if (first >= begin() && first < end()) {  // a part of these words
      StrictWords copy;
      copy.assign(first, last);
      copy.ends_in_strict = ends_in_strict;
      *this = std::move(copy);
      return;
    }
    resize(0);
    resize(n);
    std::copy(first, last, data());
  }
  void push_back(int32_t w) {
    resize(size_ + 1);
    data()[size_ - 1] = w;
  }
  void push_front(int32_t w) {
    resize(size_ + 1);
    int32_t* d = data();
    std::copy_backward(d, d + size_ - 1, d + size_);
    d[0] = w;
  }
  void append(const StrictWords& more) {
    const size_t old = size_;
    resize(old + more.size_);
    std::copy(more.begin(), more.end(), data() + old);
  }

  friend bool operator==(const StrictWords& a, const StrictWords& b) {
    return a.ends_in_strict == b.ends_in_strict && std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  // The words alone.
  friend bool operator==(const StrictWords& a, const std::vector<int32_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr size_t kInPlace = 2;
  void resize_moving(size_t n);
  void release() {
    if (size_ > kInPlace) delete[] store_.heap;
    size_ = 0;
  }
  union Store {
    int32_t in_place[kInPlace];
    int32_t* heap;
  };
  Store store_{{0, 0}};

 public:
  // Whether the last word is a Strict cell's (see the Note): the list's own
  // flag, kept here in the room after the count.
  bool ends_in_strict = false;

 private:
  uint32_t size_ = 0;
};
class StrictnessList {
 public:
  enum class Constructor { NotStrict, Strict, StrictList };

  // NotStrict.
  StrictnessList() = default;

  Constructor constructor() const {
    if (words_.empty()) return Constructor::NotStrict;
    if (words_.size() == 1 && words_.ends_in_strict) return Constructor::Strict;
    return Constructor::StrictList;
  }
  // The word of the first cell; the list must not be NotStrict.
  int32_t word() const;
  // What follows the first `StrictList` cell; the list must be a StrictList.
  StrictnessList rest() const;

  // The words of all cells, first cell first.
  const StrictWords& words() const { return words_; }
  bool endsInStrict() const { return words_.ends_in_strict; }

  // The same cells with the same words (not the same strict positions: that
  // is equal_strictness_lists).
  friend bool operator==(const StrictnessList&, const StrictnessList&) = default;

 private:
  friend StrictnessList Strict(int32_t word);
  friend StrictnessList StrictList(int32_t word, StrictnessList rest);
  friend StrictnessList append_strictness(int32_t w, StrictnessList l);
  friend StrictnessList first_n_strict(int32_t n);
  friend StrictnessList add_strictness(int32_t i, StrictnessList l);
  friend StrictnessList insert_n_strict_at_beginning(int32_t n, StrictnessList l);
  friend StrictnessList insert_n_not_strict_at_beginning(int32_t n, StrictnessList l);

  StrictWords words_;  // with the kind of the last cell
};
static_assert(sizeof(StrictnessList) <= 16, "See Note [How a strictness list is held]");

StrictnessList NotStrict();
StrictnessList Strict(int32_t word);
StrictnessList StrictList(int32_t word, StrictnessList rest);

bool arg_is_strict(int32_t i, const StrictnessList& l);
Annotation arg_strictness_annotation(int32_t i, const StrictnessList& l);
bool strictness_list_none_strict(const StrictnessList& l);
bool equal_strictness_lists(const StrictnessList& l1, const StrictnessList& l2);
StrictnessList append_strictness(int32_t w, StrictnessList l);

// The position-by-position builder. The state is (word being filled, index of
// the next position in it, list of full words); start from (0, 0, NotStrict),
// take one step per position, and finish with append_strictness of the word
// when it is not 0.
std::tuple<int32_t, int32_t, StrictnessList> add_next_strict(int32_t w, int32_t k,
                                                             StrictnessList l);
std::tuple<int32_t, int32_t, StrictnessList> add_next_not_strict(int32_t w, int32_t k,
                                                                 StrictnessList l);

StrictnessList first_n_strict(int32_t n);
StrictnessList add_strictness(int32_t i, StrictnessList l);
StrictnessList insert_n_strict_at_beginning(int32_t n, StrictnessList l);
StrictnessList insert_n_not_strict_at_beginning(int32_t n, StrictnessList l);

// ---------------------------------------------------------------------------
// Bit vectors: words addressed by bit number, changed in place by their only
// owner.

using BitVector = std::vector<int32_t>;

BitVector bitvectCreate(int32_t n);
void bitvectSet(int32_t b, BitVector& v);
void bitvect_reset(int32_t b, BitVector& v);
bool bitvect_select(int32_t b, const BitVector& v);
void bitvectResetAll(BitVector& v);

// ---------------------------------------------------------------------------
// Number sets: the cell at position k holds the members 32k .. 32k + 31.
// Missing cells count as empty; zero cells are kept where the operations make
// them.

class Numbers {
 public:
  // EndNumbers.
  Numbers() = default;
  // The cell `Numbers word rest`.
  Numbers(int32_t word, Numbers rest);

  bool isEndNumbers() const { return cells_.empty(); }
  const std::vector<int32_t>& cells() const { return cells_; }

  friend bool operator==(const Numbers&, const Numbers&) = default;

 private:
  friend Numbers addNr(int32_t m, Numbers set);
  friend Numbers numberSetUnion(Numbers s1, const Numbers& s2);
  friend Numbers numbers_below(int32_t n);
  friend Numbers numbers_from_bits(const BitVector& v);
  std::vector<int32_t> cells_;
};

Numbers EndNumbers();
bool in_number_set(int32_t m, const Numbers& set);
Numbers addNr(int32_t m, Numbers set);
Numbers numberSetUnion(Numbers s1, const Numbers& s2);
Numbers numbers_below(int32_t n);
Numbers numbers_from_bits(const BitVector& v);

// ---------------------------------------------------------------------------
// Tables keyed by Int: a power-of-two array of buckets, each a search tree.

// Note [Where the nodes of an int-keyed table live]
// The trees of one table keep their nodes in one array of the table, and a
// tree is the index of its root node in it (IKT_Leaf for no node). Search
// and insertion walk down by index without recursion, and dropping or copying
// a table never walks a tree, so keys that all fall into one bucket (a long,
// unbalanced tree) cost time but never stack depth.

inline constexpr int32_t IKT_Leaf = -1;

// A tree: the index of its root node, or IKT_Leaf.
using IntKeyTree = int32_t;

template <class A>
struct IKT_Node {
  int32_t ikt_key;
  A ikt_value;
  IntKeyTree ikt_left;
  IntKeyTree ikt_right;
};

template <class A>
struct IntKeyHashtable {
  int32_t ikh_limit = 0;  // entries at which the next insertion grows the table
  int32_t ikh_count = 0;
  int32_t ikh_mask = 0;   // bucket count - 1
  std::vector<IntKeyTree> ikh_buckets;
  // See Note [Where the nodes of an int-keyed table live]
  std::vector<IKT_Node<A>> ikh_nodes;
};

template <class A>
IntKeyHashtable<A> ikhEmpty() {
  return IntKeyHashtable<A>{};
}

template <class A>
IntKeyHashtable<A> ikh_new() {
  return IntKeyHashtable<A>{};
}

namespace containers_detail {

// The node that holds k in the tree of its bucket, or IKT_Leaf.
template <class A>
IntKeyTree find_node(int32_t k, const IntKeyHashtable<A>& t) {
  IntKeyTree n = t.ikh_buckets[static_cast<size_t>(k & t.ikh_mask)];
  while (n != IKT_Leaf) {
    const IKT_Node<A>& node = t.ikh_nodes[static_cast<size_t>(n)];
    if (k < node.ikt_key)
      n = node.ikt_left;
    else if (k > node.ikt_key)
      n = node.ikt_right;
    else
      return n;
  }
  return IKT_Leaf;
}

// Insertion into a table that has room; true when k was new.
template <class A, class V>
bool insert_no_growth(bool overwrite, int32_t k, V&& value, IntKeyHashtable<A>& t) {
  size_t bucket = static_cast<size_t>(k & t.ikh_mask);
  IntKeyTree n = t.ikh_buckets[bucket];
  IntKeyTree parent = IKT_Leaf;
  bool on_left = false;
  while (n != IKT_Leaf) {
    IKT_Node<A>& node = t.ikh_nodes[static_cast<size_t>(n)];
    if (k == node.ikt_key) {
      if (overwrite) node.ikt_value = std::forward<V>(value);
      return false;
    }
    parent = n;
    on_left = k < node.ikt_key;
    n = on_left ? node.ikt_left : node.ikt_right;
  }
  IntKeyTree fresh = static_cast<IntKeyTree>(t.ikh_nodes.size());
  t.ikh_nodes.push_back(IKT_Node<A>{k, A(std::forward<V>(value)), IKT_Leaf, IKT_Leaf});
  if (parent == IKT_Leaf)
    t.ikh_buckets[bucket] = fresh;
  else if (on_left)
    t.ikh_nodes[static_cast<size_t>(parent)].ikt_left = fresh;
  else
    t.ikh_nodes[static_cast<size_t>(parent)].ikt_right = fresh;
  ++t.ikh_count;
  return true;
}

// Doubles the bucket count and re-inserts every entry, old buckets in index
// order and each bucket in ascending key order.
template <class A>
void grow(IntKeyHashtable<A>& t) {
  int64_t count = t.ikh_buckets.empty() ? 2 : 2 * static_cast<int64_t>(t.ikh_buckets.size());
  if (count > (int64_t{1} << 30)) internal_error("containers, ikh_insert: table too large");
  IntKeyHashtable<A> grown;
  grown.ikh_limit = static_cast<int32_t>(count * 80 / 100);
  grown.ikh_mask = static_cast<int32_t>(count - 1);
  grown.ikh_buckets.assign(static_cast<size_t>(count), IKT_Leaf);
  grown.ikh_nodes.reserve(t.ikh_nodes.size());
  std::vector<IntKeyTree> pending;
  for (IntKeyTree root : t.ikh_buckets) {
    IntKeyTree n = root;
    while (n != IKT_Leaf || !pending.empty()) {
      while (n != IKT_Leaf) {
        pending.push_back(n);
        n = t.ikh_nodes[static_cast<size_t>(n)].ikt_left;
      }
      n = pending.back();
      pending.pop_back();
      IKT_Node<A>& node = t.ikh_nodes[static_cast<size_t>(n)];
      insert_no_growth(false, node.ikt_key, std::move(node.ikt_value), grown);
      n = node.ikt_right;
    }
  }
  t = std::move(grown);
}

}  // namespace containers_detail

// Adds k with value, or finds k already there and replaces its value only
// when overwrite is set. True when k was not in the table before. The load
// test comes before every insertion, so even one that only finds its key may
// grow the table.
template <class A, class V>
bool ikh_insert(bool overwrite, int32_t k, V&& value, IntKeyHashtable<A>& t) {
  if (t.ikh_count >= t.ikh_limit) containers_detail::grow(t);
  return containers_detail::insert_no_growth(overwrite, k, std::forward<V>(value), t);
}

template <class A>
Optional<A> ikh_search_unique(int32_t k, const IntKeyHashtable<A>& t) {
  if (t.ikh_buckets.empty()) return No;
  IntKeyTree n = containers_detail::find_node(k, t);
  if (n == IKT_Leaf) return No;
  return Yes(t.ikh_nodes[static_cast<size_t>(n)].ikt_value);
}

// The value of a key the caller has inserted; any other key is an internal
// error.
template <class A>
const A& ikhSearch_(int32_t k, const IntKeyHashtable<A>& t) {
  if (t.ikh_buckets.empty()) internal_error("ikhSearch`: key not found");
  IntKeyTree n = containers_detail::find_node(k, t);
  if (n == IKT_Leaf) internal_error("iktSearch`: key not found");
  return t.ikh_nodes[static_cast<size_t>(n)].ikt_value;
}

// ---------------------------------------------------------------------------
// Join lists

// Note [Lists that join in constant time]
// A JoinList is a sequence that is joined to others again and again, each
// join leaving both sides as they were: the lists of uses of a variable in
// reference marking, joined at every case, where one side may hold the uses
// in every guard of a long run. A short list is flat, copied and joined as
// a vector is. A longer join makes a node that shares both sides,
// so that joining and copying a long list cost as little as a short one,
// and the elements are read out in order by a walk with a stack of its own.
// Nodes are never changed once made; dropping the last holder of a deep
// chain of them takes the chain apart with a stack of its own too, not the
// machine's.
//
// Note [Short join lists in place]
// Nearly every list of uses holds one or two elements: a variable's one
// use, or the join of two such at a case. A vector made an allocation for
// each of them, and so did every copy of a count that held them (about a
// fifth of the marking's allocations at 100,000 lines); up to kInline
// elements are therefore kept in the list itself, and only a longer flat
// list takes a node.
//
// Note [A join list of three words]
// A list is copied, moved and dropped with every count of reference marking
// that is saved, joined or popped, so its size matters more than its
// shape: it is its length and either its elements in place (up to kInline)
// or one node of its own. A longer flat list is a leaf node, a joined one
// an inner node; both are counted by their holders, so that copying a list
// of any length copies its length and one pointer, and a join hands a flat
// side to its new node as it is. Only a join whose front is a leaf's one
// holder changes the leaf in place; a leaf also held elsewhere (by a copy,
// or inside a tree) is copied first, so that no holder sees another's join.
//
// Note [Join lists copied without a call]
// A list held in place has zero, one or two elements, and copying just
// those took a call of the library's block copy for every copy, move and
// assignment of a list, at every save, join and pop of a count. The place
// is copied whole instead, node pointer or elements, as a block of fixed
// size, which the compiler turns into two moves; the length tells which of
// the two the copy holds. Putting one element in front of a short list
// shifts it in place, and the join of two lists of one element each writes
// the second after the first.
template <class T>
class JoinList {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // Not defaulted: the elements held in place may have a constructor of
  // their own, which would make the defaulted one deleted. The place is set
  // whole, so that a copy of it copies no unset bytes (see Note [Join lists
  // copied without a call]).
  JoinList() : place_{} {}
  JoinList(std::initializer_list<T> items) : place_{} { assign(items.begin(), items.size()); }
  explicit JoinList(std::vector<T> items) : place_{} {
    if (items.size() > kInline) {
      Node* leaf = new Node;
      leaf->size = items.size();
      leaf->items = std::move(items);
      node_ = leaf;
      size_ = leaf->size;
    } else {
      assign(items.data(), items.size());
    }
  }
  JoinList(const JoinList& o) : size_(o.size_) {
    copy_place(o);
    if (o.holds_node()) ++node_->holders;
  }
  // A list held in place is copied and left as it was; one held by a node
  // hands the node over and is left empty.
  JoinList(JoinList&& o) noexcept : size_(o.size_) {
    copy_place(o);
    if (o.holds_node()) o.size_ = 0;
  }
  JoinList& operator=(const JoinList& o) {
    if (this != &o) {
      JoinList copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  JoinList& operator=(JoinList&& o) noexcept {
    if (this == &o) return *this;
    if (holds_node()) release(node_);
    size_ = o.size_;
    copy_place(o);
    if (o.holds_node()) o.size_ = 0;
    return *this;
  }
  ~JoinList() {
    if (holds_node()) release(node_);
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // front, then back.
  static JoinList join(JoinList front, JoinList back);
  // This list followed by back (another list), made in this list, as join
  // makes it in its front: no list is made or moved on the way. back is
  // taken over when given as an rvalue, and left as it was otherwise.
  void append(JoinList&& back);
  void append(const JoinList& back) {
    if (!back.empty()) append(JoinList(back));
  }
  void push_front(T x) {
    if (size_ < kInline) {
      // See Note [Join lists copied without a call].
      if (size_ == 1) in_place_[1] = in_place_[0];
      in_place_[0] = x;
      ++size_;
      return;
    }
    *this = join(JoinList{std::move(x)}, std::move(*this));
  }
  void clear() {
    if (holds_node()) release(node_);
    size_ = 0;
  }

  // Calls f on each element, in order.
  template <class F>
  void for_each(F&& f) const;
  std::vector<T> to_vector() const {
    std::vector<T> r;
    r.reserve(size());
    for_each([&](const T& x) { r.push_back(x); });
    return r;
  }

  friend bool operator==(const JoinList& a, const JoinList& b) {
    return a.size() == b.size() && a.to_vector() == b.to_vector();
  }

 private:
  // A leaf holds its elements; an inner node (front set) holds none.
  struct Node {
    size_t holders = 1;
    size_t size = 0;
    std::vector<T> items;
    Node* front = nullptr;
    Node* back = nullptr;
  };
  // Up to this many elements a join copies into one flat list, and up to
  // kInline of them are held in place (see Note [Short join lists in
  // place]).
  static constexpr size_t kFlat = 16;
  static constexpr size_t kInline = 2;
  // The copies of elements held in place name both places.
  static_assert(kInline == 2);

  bool holds_node() const { return size_ > kInline; }
  bool holds_tree() const { return holds_node() && node_->front != nullptr; }
  // The flat elements, while no inner node is held.
  const T* flat_data() const { return holds_node() ? node_->items.data() : in_place_; }
  void assign(const T* items, size_t n) {
    if (n > kInline) {
      Node* leaf = new Node;
      leaf->size = n;
      leaf->items.assign(items, items + n);
      node_ = leaf;
    } else {
      if (n > 0) in_place_[0] = items[0];
      if (n > 1) in_place_[1] = items[1];
    }
    size_ = n;
  }
  // The node pointer or the elements held in place, whichever o holds, as
  // one block of a fixed size: see Note [Join lists copied without a call].
  void copy_place(const JoinList& o) { std::memcpy(static_cast<void*>(&place_), &o.place_, sizeof place_); }

  // Drops one holder of n, and the nodes that had no other holder.
  static void release(Node* n);
  // The node of this list, made for a list held in place, handed over.
  Node* take_node() &&;

  union {
    Node* node_;
    T in_place_[kInline];
    // The whole of the place, for copy_place.
    unsigned char place_[kInline * sizeof(T) > sizeof(Node*) ? kInline * sizeof(T) : sizeof(Node*)];
  };
  size_t size_ = 0;
};

template <class T>
void JoinList<T>::release(Node* n) {
  if (--n->holders != 0) return;
  if (!n->front) {
    delete n;
    return;
  }
  std::vector<Node*> doomed{n};
  while (!doomed.empty()) {
    Node* d = doomed.back();
    doomed.pop_back();
    if (d->front && --d->front->holders == 0) doomed.push_back(d->front);
    if (d->back && --d->back->holders == 0) doomed.push_back(d->back);
    delete d;
  }
}

template <class T>
typename JoinList<T>::Node* JoinList<T>::take_node() && {
  if (holds_node()) {
    size_ = 0;
    return node_;
  }
  Node* leaf = new Node;
  leaf->size = size_;
  leaf->items.assign(in_place_, in_place_ + size_);
  return leaf;
}

template <class T>
void JoinList<T>::append(JoinList&& back) {
  if (back.empty()) return;
  if (empty()) {
    *this = std::move(back);
    return;
  }
  const size_t n = size_ + back.size_;
  if (!holds_tree() && !back.holds_tree()) {
    if (n <= kInline) {
      // Both lists hold one element in place.
      in_place_[1] = back.in_place_[0];
      size_ = n;
      return;
    }
    if (n <= kFlat) {
      if (!holds_node() || node_->holders > 1) {
        Node* leaf = new Node;
        leaf->items.reserve(n);
        leaf->items.assign(flat_data(), flat_data() + size_);
        clear();
        node_ = leaf;
      }
      node_->items.insert(node_->items.end(), back.flat_data(), back.flat_data() + back.size_);
      node_->size = n;
      size_ = n;
      return;
    }
  }
  Node* inner = new Node;
  inner->size = n;
  inner->front = std::move(*this).take_node();
  inner->back = std::move(back).take_node();
  node_ = inner;
  size_ = n;
}

template <class T>
JoinList<T> JoinList<T>::join(JoinList front, JoinList back) {
  front.append(std::move(back));
  return front;
}

template <class T>
template <class F>
void JoinList<T>::for_each(F&& f) const {
  if (!holds_tree()) {
    const T* items = flat_data();
    for (size_t i = 0; i < size_; ++i) f(items[i]);
    return;
  }
  std::vector<const Node*> todo{node_};
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (!n->front) {
      for (const T& x : n->items) f(x);
      continue;
    }
    todo.push_back(n->back);
    todo.push_back(n->front);
  }
}

// ---------------------------------------------------------------------------
// Rare vectors

// A vector that is nearly always empty, held in a record of which a great
// many are copied and moved: one pointer wide, and no room on the heap
// while it is empty. Its elements are held by that one pointer, copied with
// the vector; clearing it gives its room back.
template <class T>
class RareVector {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  RareVector() = default;
  RareVector(std::initializer_list<T> items) {
    if (items.size() != 0) items_ = std::make_unique<std::vector<T>>(items);
  }
  RareVector(const RareVector& o) {
    if (!o.empty()) items_ = std::make_unique<std::vector<T>>(*o.items_);
  }
  RareVector(RareVector&&) noexcept = default;
  RareVector& operator=(const RareVector& o) {
    if (this == &o) return *this;
    if (o.empty()) {
      clear();
    } else if (items_) {
      *items_ = *o.items_;
    } else {
      items_ = std::make_unique<std::vector<T>>(*o.items_);
    }
    return *this;
  }
  RareVector& operator=(RareVector&&) noexcept = default;
  ~RareVector() = default;

  bool empty() const { return !items_ || items_->empty(); }
  size_t size() const { return items_ ? items_->size() : 0; }
  void clear() { items_.reset(); }
  void reserve(size_t n) {
    if (n != 0) vec().reserve(n);
  }

  T* begin() { return items_ ? items_->data() : nullptr; }
  T* end() { return begin() + size(); }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return begin() + size(); }
  T& operator[](size_t i) { return (*items_)[i]; }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  T& back() { return items_->back(); }
  const T& back() const { return items_->back(); }

  void push_back(T x) { vec().push_back(std::move(x)); }
  T* insert(const T* at, T x) {
    const auto i = static_cast<std::ptrdiff_t>(at - begin());
    std::vector<T>& v = vec();
    v.insert(v.begin() + i, std::move(x));
    return v.data() + i;
  }
  template <class It>
  void insert(const T* at, It first, It last) {
    if (first == last) return;
    const auto i = static_cast<std::ptrdiff_t>(at - begin());
    std::vector<T>& v = vec();
    v.insert(v.begin() + i, first, last);
  }

  friend bool operator==(const RareVector& a, const RareVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::vector<T>& vec() {
    if (!items_) items_ = std::make_unique<std::vector<T>>();
    return *items_;
  }

  std::unique_ptr<std::vector<T>> items_;
};

// ---------------------------------------------------------------------------
// Short lists

// A list of plain values that lives on the stack while it is short: the
// first N elements are held in place, more move to the heap. For the
// short-lived lists a walk builds per node (the operands of one operand
// list, for instance), nearly all of which are short, so that building one
// costs no allocation. Cleared, a list that moved to the heap keeps its room
// there for its next use. A copy holds its elements in place when they fit
// and takes room of its own on the heap when they do not; a move takes the
// other list's heap room, leaving that list empty and in place.
template <class T, size_t N>
class ShortList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

 public:
  ShortList() = default;
  explicit ShortList(size_t n) { resize(n); }
  ShortList(const ShortList& other) { assign(other); }
  ShortList(ShortList&& other) noexcept { take(other); }
  ShortList& operator=(const ShortList& other) {
    if (this != &other) assign(other);
    return *this;
  }
  ShortList& operator=(ShortList&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ShortList() {
    if (data_ != inline_) delete[] data_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }

  void push_back(const T& x) {
    if (size_ == capacity_) grow(capacity_ * 2);
    data_[size_++] = x;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  // New elements are value-initialised.
  void resize(size_t n) {
    if (n > capacity_) grow(std::max(n, capacity_ * 2));
    for (size_t i = size_; i < n; ++i) data_[i] = T{};
    size_ = n;
  }

 private:
  // The other list's elements, in the room this one has when they fit.
  void assign(const ShortList& other) {
    size_ = 0;
    if (other.size_ > capacity_) grow(other.size_);
    if (other.size_ != 0) std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
  }
  // The other list's elements, and its heap room if it has any; the other
  // is left empty and in place. This list holds no heap room and has its
  // own room in place.
  // The room in place is copied whole, a few words without a branch.
  void take(ShortList& other) noexcept {
    size_ = other.size_;
    if (other.data_ != other.inline_) {
      data_ = other.data_;
      capacity_ = other.capacity_;
      other.data_ = other.inline_;
      other.capacity_ = N;
    } else {
      std::memcpy(static_cast<void*>(inline_), other.inline_, sizeof(inline_));
    }
    other.size_ = 0;
  }
  void release() {
    if (data_ != inline_) delete[] data_;
    data_ = inline_;
    capacity_ = N;
    size_ = 0;
  }
  void grow(size_t at_least) {
    const size_t capacity = std::max({at_least, size_ + 1, 2 * N});
    T* bigger = new T[capacity];
    for (size_t i = 0; i < size_; ++i) bigger[i] = data_[i];
    if (data_ != inline_) delete[] data_;
    data_ = bigger;
    capacity_ = capacity;
  }

  T inline_[N];
  T* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = N;
};

// ---------------------------------------------------------------------------
// Lists held by one pointer

// Note [Lists held by one pointer]
// Every function definition keeps four lists of what the phases learn about
// it (the functions it calls, its free and local variables, its dynamics),
// and a std::vector is three words even while empty, as all four are when
// collection makes the function. A CompactVector is one pointer, null while
// the list is empty, to a block that holds the count and the room in front
// of the elements, so a function definition is 64 bytes smaller in every
// phase. It reads and grows like a std::vector of plain values and converts
// to and from one, so that code written for a vector keeps working; moving
// one out as a std::vector leaves it empty, as moving a vector does. A
// conversion to a vector copies every element into a new block, so the
// phases read the lists through a std::span (or the list itself) and copy
// one, by vec(), only where the function's list may change under them.
template <class T>
class CompactVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> &&
                alignof(T) <= alignof(std::max_align_t));
  struct Header {
    uint32_t size;
    uint32_t capacity;
  };
  static constexpr size_t kOffset = (sizeof(Header) + alignof(T) - 1) / alignof(T) * alignof(T);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  CompactVector() = default;
  CompactVector(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  CompactVector(const std::vector<T>& items) { assign(items.begin(), items.end()); }  // NOLINT: reads like a vector
  CompactVector(const CompactVector& other) { assign(other.begin(), other.end()); }
  CompactVector(CompactVector&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  CompactVector& operator=(const CompactVector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  CompactVector& operator=(CompactVector&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  CompactVector& operator=(const std::vector<T>& items) {
    assign(items.begin(), items.end());
    return *this;
  }
  CompactVector& operator=(std::initializer_list<T> items) {
    assign(items.begin(), items.end());
    return *this;
  }
  ~CompactVector() { release(); }

  size_t size() const { return block_ == nullptr ? 0 : header()->size; }
  bool empty() const { return size() == 0; }
  T* data() { return block_ == nullptr ? nullptr : elements(); }
  const T* data() const { return block_ == nullptr ? nullptr : elements(); }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  std::reverse_iterator<const T*> rbegin() const { return std::reverse_iterator<const T*>(end()); }
  std::reverse_iterator<const T*> rend() const { return std::reverse_iterator<const T*>(begin()); }
  T& operator[](size_t i) { return elements()[i]; }
  const T& operator[](size_t i) const { return elements()[i]; }
  T& front() { return elements()[0]; }
  const T& front() const { return elements()[0]; }
  T& back() { return elements()[size() - 1]; }
  const T& back() const { return elements()[size() - 1]; }

  void push_back(const T& x) {
    const T copy = x;  // x may be an element of this list
    reserve(size() + 1);
    new (elements() + header()->size) T(copy);
    ++header()->size;
  }
  template <class... A>
  T& emplace_back(A&&... args) {
    push_back(T(std::forward<A>(args)...));
    return back();
  }
  void pop_back() { --header()->size; }
  // x before the element at pos (at the end for end()); returns where x now
  // is.
  T* insert(const T* pos, const T& x) {
    const T copy = x;  // x may be an element of this list
    const size_t at = static_cast<size_t>(pos - begin());
    reserve(size() + 1);
    T* place = elements() + at;
    std::memmove(static_cast<void*>(place + 1), place, (header()->size - at) * sizeof(T));
    new (place) T(copy);
    ++header()->size;
    return place;
  }
  // The elements of [first, last) before the element at pos; returns where
  // the first of them now is. The range may lie in this list: it is copied
  // before the list moves.
  template <std::forward_iterator It>
  T* insert(const T* pos, It first, It last) {
    const size_t at = static_cast<size_t>(pos - begin());
    const auto n = static_cast<size_t>(std::distance(first, last));
    if (n == 0) return begin() + at;
    const size_t old_size = size();
    char* block = new_block(std::max(old_size + n, 2 * (block_ == nullptr ? 0 : size_t{header()->capacity})));
    T* out = reinterpret_cast<T*>(block + kOffset);
    if (at > 0) std::memcpy(static_cast<void*>(out), begin(), at * sizeof(T));
    copy_into(block, at, first, n);
    if (old_size > at) std::memcpy(static_cast<void*>(out + at + n), begin() + at, (old_size - at) * sizeof(T));
    release();
    block_ = block;
    header()->size = static_cast<uint32_t>(old_size + n);
    return out + at;
  }
  // Takes out the element at pos; returns where the one after it now is.
  T* erase(const T* pos) {
    T* place = begin() + (pos - begin());
    std::memmove(static_cast<void*>(place), place + 1, (end() - place - 1) * sizeof(T));
    --header()->size;
    return place;
  }
  // Gives the room back, as the list was when made.
  void clear() { release(); }
  void reserve(size_t n) {
    const size_t capacity = block_ == nullptr ? 0 : header()->capacity;
    if (n <= capacity) return;
    grow(std::max(n, 2 * capacity));
  }
  // The range may lie in this list: the elements are copied into a new
  // block while the old one still holds them.
  template <std::forward_iterator It>
  void assign(It first, It last) {
    const auto n = static_cast<size_t>(std::distance(first, last));
    if (n == 0) {
      release();
      return;
    }
    char* block = new_block(n);
    copy_into(block, 0, first, n);
    release();
    block_ = block;
    header()->size = static_cast<uint32_t>(n);
  }
  // The elements of [first, last) after the last one.
  template <std::forward_iterator It>
  void append(It first, It last) {
    const auto n = static_cast<size_t>(std::distance(first, last));
    if (n == 0) return;
    const size_t old_size = size();
    const size_t capacity = block_ == nullptr ? 0 : header()->capacity;
    if (old_size + n <= capacity) {
      // A range in this list lies below old_size, so it is not overwritten.
      copy_into(block_, old_size, first, n);
    } else {
      char* block = new_block(std::max(old_size + n, 2 * capacity));
      if (old_size > 0) std::memcpy(block + kOffset, block_ + kOffset, old_size * sizeof(T));
      copy_into(block, old_size, first, n);
      release();
      block_ = block;
    }
    header()->size = static_cast<uint32_t>(old_size + n);
  }
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }
  operator std::vector<T>() const& { return vec(); }  // NOLINT(google-explicit-constructor)
  operator std::vector<T>() && {                        // NOLINT(google-explicit-constructor)
    std::vector<T> out = vec();
    release();
    return out;
  }

  friend bool operator==(const CompactVector& a, const CompactVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  Header* header() const { return reinterpret_cast<Header*>(block_); }
  T* elements() const { return reinterpret_cast<T*>(block_ + kOffset); }
  // A block with room for capacity elements; its count is left to the caller.
  static char* new_block(size_t capacity) {
    auto* block = static_cast<char*>(::operator new(kOffset + capacity * sizeof(T)));
    reinterpret_cast<Header*>(block)->capacity = static_cast<uint32_t>(capacity);
    return block;
  }
  template <class It>
  static void copy_into(char* block, size_t at, It first, size_t n) {
    T* out = reinterpret_cast<T*>(block + kOffset) + at;
    for (size_t i = 0; i < n; ++i, ++first) new (out + i) T(*first);
  }
  void grow(size_t capacity) {
    auto* bigger = static_cast<char*>(::operator new(kOffset + capacity * sizeof(T)));
    const size_t n = size();
    if (n > 0) std::memcpy(bigger + kOffset, block_ + kOffset, n * sizeof(T));
    release();
    block_ = bigger;
    header()->size = static_cast<uint32_t>(n);
    header()->capacity = static_cast<uint32_t>(capacity);
  }
  void release() {
    if (block_ != nullptr) ::operator delete(block_);
    block_ = nullptr;
  }

  char* block_ = nullptr;
};

// Note [A list of one held in place]
// A function's classes of arguments live from the consumer analysis to the
// end of fusion, one list per function, and most functions take one
// argument: a CompactVector took a block of the heap for that one element,
// 175,000 blocks at a million lines, each made, and most copied, in the
// analysis. A list of at most one element is held in the word that would
// point at the block instead: its lower half marks it (a block's address is
// even, its low bit set here) with the count, its upper half holds the
// element. A longer list takes a block as a CompactVector does, and keeps it
// while it is emptied. It reads like a CompactVector and converts to and
// from a std::vector the same way.
template <class T>
class OneInPlaceVector {
  static_assert(sizeof(T) == sizeof(uint32_t) && std::is_trivially_copyable_v<T> &&
                std::is_trivially_destructible_v<T> && alignof(T) <= alignof(uint32_t));
  struct Header {
    uint32_t size;
    uint32_t capacity;
  };
  static constexpr size_t kOffset = sizeof(Header);
  static constexpr uint32_t kInPlace = 1;

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  OneInPlaceVector() = default;
  OneInPlaceVector(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  OneInPlaceVector(const std::vector<T>& items) { assign(items.begin(), items.end()); }  // NOLINT: reads like a vector
  OneInPlaceVector(const OneInPlaceVector& other) { assign(other.begin(), other.end()); }
  OneInPlaceVector(OneInPlaceVector&& other) noexcept : low_(other.low_), high_(other.high_) { other.make_empty(); }
  OneInPlaceVector& operator=(const OneInPlaceVector& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  OneInPlaceVector& operator=(OneInPlaceVector&& other) noexcept {
    if (this != &other) {
      release();
      low_ = other.low_;
      high_ = other.high_;
      other.make_empty();
    }
    return *this;
  }
  OneInPlaceVector& operator=(const std::vector<T>& items) {
    assign(items.begin(), items.end());
    return *this;
  }
  OneInPlaceVector& operator=(std::initializer_list<T> items) {
    assign(items.begin(), items.end());
    return *this;
  }
  ~OneInPlaceVector() { release(); }

  size_t size() const { return in_place() ? low_ >> 1 : header()->size; }
  bool empty() const { return size() == 0; }
  T* data() { return in_place() ? &high_ : elements(); }
  const T* data() const { return in_place() ? &high_ : elements(); }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& front() { return data()[0]; }
  const T& front() const { return data()[0]; }
  T& back() { return data()[size() - 1]; }
  const T& back() const { return data()[size() - 1]; }

  void push_back(const T& x) {
    const T copy = x;  // x may be an element of this list
    if (in_place() && low_ == kInPlace) {
      high_ = copy;
      low_ = kInPlace | 2;
      return;
    }
    reserve(size() + 1);
    elements()[header()->size++] = copy;
  }
  // Room for n elements; a list of one needs none beyond its word.
  void reserve(size_t n) {
    const size_t capacity = in_place() ? 1 : header()->capacity;
    if (n > capacity) grow(std::max(n, 2 * capacity));
  }
  // Empty; a block is kept for the list's next elements.
  void clear() {
    if (in_place())
      low_ = kInPlace;
    else
      header()->size = 0;
  }
  void assign(size_t n, const T& value) {
    const T copy = value;
    resize_for_assign(n);
    std::fill_n(data(), n, copy);
  }
  // The range may lie in this list only as a whole list of at most one: a
  // longer one is copied into a new block while the old one still holds it.
  template <std::forward_iterator It>
  void assign(It first, It last) {
    const auto n = static_cast<size_t>(std::distance(first, last));
    if (n <= 1) {
      const T copy = n == 1 ? T(*first) : T();
      release();
      low_ = kInPlace | static_cast<uint32_t>(n << 1);
      high_ = copy;
      return;
    }
    char* block = new_block(n);
    std::copy(first, last, reinterpret_cast<T*>(block + kOffset));
    release();
    set_block(block);
    header()->size = static_cast<uint32_t>(n);
  }
  std::vector<T> vec() const { return std::vector<T>(begin(), end()); }
  operator std::vector<T>() const { return vec(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const OneInPlaceVector& a, const OneInPlaceVector& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool in_place() const { return (low_ & kInPlace) != 0; }
  void make_empty() {
    low_ = kInPlace;
    high_ = T();
  }
  char* block() const {
    uint32_t high;
    std::memcpy(&high, &high_, sizeof high);
    return reinterpret_cast<char*>(static_cast<uintptr_t>(uint64_t{high} << 32 | low_));
  }
  void set_block(char* block) {
    const auto word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
    low_ = static_cast<uint32_t>(word);
    const auto high = static_cast<uint32_t>(word >> 32);
    std::memcpy(&high_, &high, sizeof high);
  }
  Header* header() const { return reinterpret_cast<Header*>(block()); }
  T* elements() const { return reinterpret_cast<T*>(block() + kOffset); }
  static char* new_block(size_t capacity) {
    auto* block = static_cast<char*>(::operator new(kOffset + capacity * sizeof(T)));
    reinterpret_cast<Header*>(block)->capacity = static_cast<uint32_t>(capacity);
    return block;
  }
  void grow(size_t capacity) {
    char* bigger = new_block(capacity);
    const size_t n = size();
    if (n > 0) std::memcpy(bigger + kOffset, data(), n * sizeof(T));
    release();
    set_block(bigger);
    header()->size = static_cast<uint32_t>(n);
  }
  // Room for exactly n elements, their values left to the caller.
  void resize_for_assign(size_t n) {
    if (n <= 1) {
      release();
      low_ = kInPlace | static_cast<uint32_t>(n << 1);
      return;
    }
    if (!in_place() && header()->capacity >= n) {
      header()->size = static_cast<uint32_t>(n);
      return;
    }
    char* block = new_block(n);
    release();
    set_block(block);
    header()->size = static_cast<uint32_t>(n);
  }
  void release() {
    if (!in_place()) ::operator delete(block());
    make_empty();
  }

  // See Note [A list of one held in place]. The block's address is the two
  // halves together, the lower first.
  uint32_t low_ = kInPlace;
  T high_ = T();
};
static_assert(sizeof(OneInPlaceVector<int32_t>) == sizeof(void*));

// Note [Bits held in place up to a word]
// A function's linear bits live from the consumer analysis to the end of
// fusion, one list per function. A std::vector<bool> is five words and a
// block of its own for even one bit, and fresh pages are dear at a million
// lines. Nearly every function has at most 64 variables, whose bits fit the
// word that would otherwise point at a block; only a longer list takes a
// block of words on the heap, which it keeps, emptied, for its next use.
// So do the lists of linearity of the active cases fusion marks, one per
// constructor alternative: with fusion every active case of the module is
// marked, and a block for each alternative with variables was a hundred
// thousand blocks at a million lines.
class BitList {
  static constexpr uint32_t kInlineBits = 64;

 public:
  // What a bit of a list that may change reads as and is set through.
  class Reference {
   public:
    Reference(BitList& list, size_t i) : list_(list), i_(i) {}
    operator bool() const { return std::as_const(list_)[i_]; }  // NOLINT(google-explicit-constructor)
    Reference& operator=(bool b) {
      list_.set(i_, b);
      return *this;
    }
    Reference& operator=(const Reference& other) { return *this = static_cast<bool>(other); }

   private:
    BitList& list_;
    size_t i_;
  };
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = bool;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = bool;
    Iterator() = default;
    Iterator(const BitList* list, size_t i) : list_(list), i_(i) {}
    bool operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++i_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const BitList* list_ = nullptr;
    size_t i_ = 0;
  };

  BitList() = default;
  BitList(std::initializer_list<bool> bits) { assign_from(bits.begin(), bits.size()); }
  BitList(const std::vector<bool>& bits) { assign_from(bits.begin(), bits.size()); }  // NOLINT: reads like a vector
  BitList(const BitList& other) { assign_from(other.begin(), other.size()); }
  BitList(BitList&& other) noexcept
      : size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, kInlineBits)),
        word_(std::exchange(other.word_, 0)) {}
  BitList& operator=(const BitList& other) {
    if (this != &other) assign_from(other.begin(), other.size());
    return *this;
  }
  BitList& operator=(BitList&& other) noexcept {
    if (this != &other) {
      release();
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, kInlineBits);
      word_ = std::exchange(other.word_, 0);
    }
    return *this;
  }
  BitList& operator=(const std::vector<bool>& bits) {
    assign_from(bits.begin(), bits.size());
    return *this;
  }
  BitList& operator=(std::initializer_list<bool> bits) {
    assign_from(bits.begin(), bits.size());
    return *this;
  }
  ~BitList() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator[](size_t i) const { return ((words()[i / 64] >> (i % 64)) & 1) != 0; }
  Reference operator[](size_t i) { return Reference(*this, i); }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size_); }

  void set(size_t i, bool b) {
    uint64_t& w = words()[i / 64];
    const uint64_t bit = uint64_t{1} << (i % 64);
    w = b ? w | bit : w & ~bit;
  }
  void push_back(bool b) {
    if (size_ == capacity_) grow(2 * size_t{capacity_});
    set(size_++, b);
  }
  // Keeps the room, as a vector does.
  void clear() { size_ = 0; }
  // n bits of the value, set a word at a time.
  void assign(size_t n, bool value) {
    if (n > capacity_) grow(n);
    std::fill_n(words(), (n + 63) / 64, value ? ~uint64_t{0} : 0);
    size_ = static_cast<uint32_t>(n);
  }

  friend bool operator==(const BitList& a, const BitList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const BitList& a, const std::vector<bool>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool on_heap() const { return capacity_ > kInlineBits; }
  uint64_t* words() { return on_heap() ? heap_ : &word_; }
  const uint64_t* words() const { return on_heap() ? heap_ : &word_; }
  // Room for at least n bits, the bits held kept.
  void grow(size_t n) {
    const size_t count = (n + 63) / 64;
    auto* bigger = new uint64_t[count]();
    std::copy_n(words(), (size_t{size_} + 63) / 64, bigger);
    release();
    heap_ = bigger;
    capacity_ = static_cast<uint32_t>(count * 64);
  }
  template <class It>
  void assign_from(It first, size_t n) {
    if (n > capacity_) grow(n);
    size_ = 0;
    for (size_t i = 0; i < n; ++i, ++first) set(size_++, static_cast<bool>(*first));
  }
  void release() {
    if (on_heap()) delete[] heap_;
    capacity_ = kInlineBits;
    word_ = 0;
  }

  uint32_t size_ = 0;
  uint32_t capacity_ = kInlineBits;
  union {
    uint64_t word_ = 0;
    uint64_t* heap_;
  };
};

// Note [Rare lists held through one pointer]
// Some lists of the definition records are empty in nearly every record:
// the existential variables of a constructor and of a selector, the class
// context of a type definition's left-hand side. A std::vector is three
// words even while empty, and a large module has thousands of each record,
// all alive at the highest memory of collection. A RareList holds the list
// on the heap, one pointer, null while empty, and reads as a const
// std::vector (it converts to a reference to one, the empty list when it
// has none), so code that reads the list as a vector keeps working without
// a copy; it is written by assigning a whole list, or in place through
// edit() where a list is changed element by element. Unlike CompactVector it
// takes elements of any type. The class context of a symbol type is one: the
// types of nearly all functions have none.
template <class T>
class RareList {
 public:
  RareList() = default;
  RareList(std::vector<T> items) { assign(std::move(items)); }  // NOLINT(google-explicit-constructor): a list
  RareList(std::initializer_list<T> items) { assign(std::vector<T>(items)); }
  RareList(const RareList& other) { assign(other.get()); }
  RareList(RareList&&) noexcept = default;
  RareList& operator=(const RareList& other) {
    if (this != &other) assign(other.get());
    return *this;
  }
  RareList& operator=(RareList&&) noexcept = default;
  RareList& operator=(std::vector<T> items) {
    assign(std::move(items));
    return *this;
  }
  RareList& operator=(std::initializer_list<T> items) {
    assign(std::vector<T>(items));
    return *this;
  }
  ~RareList() = default;

  const std::vector<T>& get() const { return list_ ? *list_ : empty_list(); }
  operator const std::vector<T>&() const { return get(); }  // NOLINT(google-explicit-constructor)
  size_t size() const { return get().size(); }
  bool empty() const { return list_ == nullptr || list_->empty(); }
  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  const T& operator[](size_t i) const { return get()[i]; }
  const T& at(size_t i) const { return get().at(i); }
  const T& front() const { return get().front(); }
  friend bool operator==(const RareList& a, const RareList& b) { return a.get() == b.get(); }
  // The list to change in place, made (empty) when there is none: for the
  // few that are written element by element.
  std::vector<T>& edit() {
    if (!list_) list_ = std::make_unique<std::vector<T>>();
    return *list_;
  }
  void push_back(T x) { edit().push_back(std::move(x)); }
  // The elements to change in place, none made when there are none.
  std::span<T> items() { return list_ ? std::span<T>(*list_) : std::span<T>(); }

 private:
  static const std::vector<T>& empty_list() {
    static const std::vector<T> none;
    return none;
  }
  void assign(std::vector<T> items) {
    if (items.empty())
      list_.reset();
    else
      list_ = std::make_unique<std::vector<T>>(std::move(items));
  }

  std::unique_ptr<std::vector<T>> list_;
};

// Takes out the elements for which pred holds, as std::erase_if does for a
// vector; returns how many.
template <class T, class Pred>
size_t erase_if(CompactVector<T>& list, Pred pred) {
  T* kept = std::remove_if(list.begin(), list.end(), pred);
  const auto removed = static_cast<size_t>(list.end() - kept);
  for (size_t i = 0; i < removed; ++i) list.pop_back();
  return removed;
}

// What was last found for a few global numbers (a module's and an object's
// in it, with a small tag that tells two kinds of object apart), in a table
// of a slot per hash of the number, each holding the last number that
// hashed there: a number not held, or pushed out, is the caller's to look up
// again. For a pass that asks the same question of the same few imported
// symbols at every use, where the answer cannot change while it runs.
template <class Value, size_t kSlots = 256>
class RecentGlobals {
 public:
  // The value held for the number, or null.
  const Value* find(int32_t module, int32_t object, uint32_t tag = 0) const {
    const Slot& s = slot(module, object);
    return s.module == module && s.object == object && s.tag == tag + 1 ? &s.value : nullptr;
  }
  void put(int32_t module, int32_t object, Value value, uint32_t tag = 0) {
    slot(module, object) = Slot{module, object, tag + 1, value};
  }

 private:
  struct Slot {
    int32_t module = 0;
    int32_t object = 0;
    // Nought in a slot never written.
    uint32_t tag = 0;
    Value value{};
  };
  static size_t index(int32_t module, int32_t object) {
    return (static_cast<uint32_t>(object) * 31u + static_cast<uint32_t>(module)) % kSlots;
  }
  const Slot& slot(int32_t module, int32_t object) const { return slots_[index(module, object)]; }
  Slot& slot(int32_t module, int32_t object) { return slots_[index(module, object)]; }

  std::array<Slot, kSlots> slots_{};
};

}  // namespace ovc
