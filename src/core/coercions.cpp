#include "core/coercions.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "core/general.h"
#include "platform/memory.h"

namespace ovc {

// Note [Coercion trees are owned, not shared]
// The sets of the store are unbalanced search trees, and the order in which
// their readers visit the keys (pre-order for the propagation of markers and
// the search for groups, post-order for the sets of the groups) is a
// function of the tree's shape, that is of the keys and of the order in
// which they came. Attribute numbers mostly come in ascending order, so a set
// that grows long is a chain, and the descent from the root to the place of
// a new key walks the whole chain: copying that path for every insertion, as
// a persistent tree does, made a long run of coercions on one attribute
// quadratic in time and in garbage.
//
// So a tree owns its nodes (CT_Link): a copy of a tree copies its nodes, and
// nothing else ever refers to a node of a tree, which is what lets an
// insertion hang the new leaf in place. The store has one owner at a time
// and is changed in place anyway; the readers that take a tree out of a slot
// move it. The shape stays exactly that of the plain insertion.
//
// To find the place of a new key without the descent, a tree that has grown
// deep keeps an index in its root: the keys in order, each with its node
// (the root itself as number 0, since the root lives in the slot and moves
// with it, while the other nodes stay where the pool put them). A new leaf
// hangs below a neighbour in key order: on the right of the next smaller
// key when that node has no right subtree, else on the left of the next
// larger key, which then has none (of two neighbours in key order one lies
// in the subtree of the other). So an insertion costs a lookup in the
// index. The index is built the first time a descent is longer than
// kIndexAfterDepth, and dropped by anything else that changes the tree
// (removal in type support, hanging it below another node) or copies it;
// the next long descent builds it again from the tree.
//
// Note [An index is a list of short sorted runs]
// The derived generic of a type of n constructors coerces each attribute
// of its result type from every alternative, so a few hundred of its sets
// grow deep, and an ordered map of their keys took a node of 64 bytes
// with the allocator's share for every key: at 400 constructors 14 MB of
// its peak of 173. The index keeps the pool numbers of the nodes in their
// keys' order, in sorted runs of at most kIndexRun entries, the runs in
// key order: a lookup is a binary search for the run and one in it, an
// insertion moves at most a run's entries, and a full run splits in two.
// A single sorted list would move the whole list for every key that comes
// lower than the last. An entry is the number alone, 4 bytes, and the
// search reads each key it compares from its node: the large offered sets
// of the derived generic keep their indexes to the end of inference, where
// its peak is, and a key beside every number made them half as large
// again as the nodes they index.

// Note [An index makes its runs once a key comes out of the stretch]
// The deep sets of the derived generic of a type of many constructors
// are chains whose keys come in one stretch: every key goes between the
// last one and its neighbour, so it hangs below the leaf the key before it
// made. Their runs were about 9 bytes for every key of them, 3 for every
// attribute of the component at its peak, and were only ever read to find
// that leaf. So an index starts
// with the last leaf hung and the two keys between which a key descends
// to that leaf (its neighbours in key order, or none), and a key between
// them hangs below it and becomes the last leaf in turn; the runs are made
// from the tree the first time a key comes out of that stretch, and serve
// every insertion after. A leaf hangs where the descent would have hung
// it, so the shape is the same.
struct CoercionIndex {
  // The pool number of a key's node; 0 for the root.
  using Entry = uint32_t;
  // See Note [An index is a list of short sorted runs]: every run holds at
  // least one entry, once there are runs.
  std::vector<std::vector<Entry>> runs;
  // See Note [An index makes its runs once a key comes out of the
  // stretch]: while there are no runs, the pool number of the last leaf
  // hung, and the keys between which a key descends to it.
  uint32_t last = 0;
  int64_t above = std::numeric_limits<int64_t>::min();
  int64_t below = std::numeric_limits<int64_t>::max();
};

// Note [The indexes of coercion trees are numbered]
// A component's attribute store has two slots for every attribute
// variable, a million of them for a list denotation of a few hundred
// thousand elements, and nearly none of its trees ever grows deep enough
// for an index. A pointer to the index beside the key and the two links
// made every node, and so every slot, 40 bytes; a number of the index
// beside them, 20. A root that has an index keeps its number in its right
// link instead, with the link's top bit set (no pool has 2^31 trees), and
// the entry of the index holds the number of the right subtree: the links
// read through it, so no reader sees the difference, and a node is three
// words of 32 bits and a slot 16 bytes. The index moves with the root's
// right link, as the root moves from slot to slot; a copy of the link
// copies the subtree alone, and taking the subtree out, hanging the root
// below another node or destroying it gives the entry back. The numbers
// name the entries of one table of indexes, whose free entries are used
// again; it lives to the end of the process and is only ever reached from
// the links.
namespace {

struct CoercionIndexEntry {
  std::unique_ptr<CoercionIndex> index;
  // The root's right subtree, 0 for none.
  uint32_t subtree = 0;
};

struct CoercionIndexTable {
  std::vector<CoercionIndexEntry> entries;
  std::vector<uint32_t> free;
};

CoercionIndexTable& index_table() {
  static auto* table = new CoercionIndexTable;
  return *table;
}

}  // namespace

// Note [The nodes of coercion trees are numbered in a pool]
// The subtrees below the roots were allocated one by one, a tree of 32
// bytes that the allocator took 48 for, and a link was a pointer, which
// made a node 24 bytes and so every slot of the store 32. A link names its
// subtree by a number in one pool instead: the pool keeps its trees in
// chunks that never move (an index, the walks and the insertion hold
// pointers into them), hands out the numbers of freed trees again, and
// gives its chunks back once no tree is left in it, as at the end of every
// component. A node is then three words of 32 bits, and so is a subtree
// (Note [A coercion tree is its node] in syntax_types.h); a slot is two,
// Note [A slot of the store is 8 bytes]. As
// the table of indexes, the pool lives to the end of the process, is only
// reached from the links, and is used by one thread at a time.
//
// The freed trees wait for their numbers to be handed out again in a list
// that runs through the trees themselves: a freed tree is a node whose
// key is the number freed before it. A separate list of free numbers grew
// to one for every tree while a large component let go of its trees, the
// last of them before the pool was empty again (a list denotation of a
// million elements: 4 MB on top of typing's tables as its partition went).
namespace {

// Note [A pool's chunks go back to the system with it]
// A pool empties at the end of every component, and for the derived
// generic of a type of many constructors in the middle of the partition,
// when the search lets go of the large offered sets: the allocator kept
// the megabytes of their chunks backed for requests that never came, under
// the partition's tables at their largest. So the chunks past the first
// give their pages back to the system as they go; a component small
// enough for one chunk makes no request.
template <class T>
[[gnu::noinline]] void let_go_of_chunks_past_first(std::vector<std::unique_ptr<T[]>>& chunks, size_t chunk) {
  for (size_t i = 1; i < chunks.size(); ++i) give_back_pages_within(chunks[i].get(), chunk * sizeof(T));
  chunks.resize(1);
}

// The numbering both pools share: elements in chunks that never move,
// numbered from 1 (0 names none), the freed ones in a list through a word
// of their own (Link says which: its next(e) reads it, link(e, n) writes
// it), and the chunks past the first going back once none is left.
template <class T, class Link, uint32_t kLargest>
class NumberedChunks {
 public:
  T& at(uint32_t number) { return chunks_[number >> kChunkBits][number & (kChunk - 1)]; }

  uint32_t take() {
    ++live_;
    if (first_free_ != 0) {
      const uint32_t number = first_free_;
      first_free_ = Link::next(at(number));
      return number;
    }
    if (next_ >= kLargest) fatal_stop("out of memory\n");
    const uint32_t number = next_++;
    if ((number >> kChunkBits) >= chunks_.size()) chunks_.push_back(std::make_unique<T[]>(kChunk));
    return number;
  }

  void give_back(uint32_t number) {
    if (--live_ > 0) {
      Link::link(at(number), first_free_);
      first_free_ = number;
      return;
    }
    // The last one went: everything but the first chunk goes back.
    if (chunks_.size() > 1) let_go_of_chunks_past_first(chunks_, kChunk);
    first_free_ = 0;
    next_ = 1;
  }

 private:
  static constexpr uint32_t kChunkBits = 12;
  static constexpr uint32_t kChunk = uint32_t{1} << kChunkBits;
  std::vector<std::unique_ptr<T[]>> chunks_;
  // The last one freed, 0 for none.
  uint32_t first_free_ = 0;
  uint32_t next_ = 1;
  size_t live_ = 0;
};

// A freed tree is a node whose key is the next freed tree's number, made
// in place: the tree's links are empty, so there is nothing to let go of.
struct FreeTreeLink {
  static uint32_t next(const CoercionTree& t) { return static_cast<uint32_t>(ct_get<CT_Node>(t).key); }
  static void link(CoercionTree& t, uint32_t next) {
    CT_Node n;
    n.key = static_cast<int32_t>(next);
    new (&t) CoercionTree(std::move(n));
  }
};

// See Note [The nodes of coercion trees are numbered in a pool]. Numbers
// from 2^29 on name pairs, are leaves held in links or name indexes: see
// Note [A slot holds a set of three keys with a pair], Note [A link holds
// a leaf in itself] and Note [The indexes of coercion trees are numbered].
class CoercionTreePool {
 public:
  CoercionTree& at(uint32_t number) { return trees_.at(number); }

  uint32_t make(CoercionTree&& tree) {
    const uint32_t number = trees_.take();
    at(number) = std::move(tree);
    return number;
  }

  // A leaf of the key, made in place: a free tree's links are empty, and
  // so are those of a tree never used, so there is nothing to let go of.
  uint32_t make_leaf(int32_t key) {
    const uint32_t number = trees_.take();
    CT_Node n;
    n.key = key;
    new (&at(number)) CoercionTree(std::move(n));
    return number;
  }

  // The tree's links must be empty already, and it has no index (only a
  // root has one, and a root lives in a slot): it becomes the front of the
  // list of freed trees until the number is handed out again.
  void release(uint32_t number) { trees_.give_back(number); }

 private:
  NumberedChunks<CoercionTree, FreeTreeLink, CT_Link::kPair - 1> trees_;
};

CoercionTreePool& tree_pool() {
  static auto* pool = new CoercionTreePool;
  return *pool;
}

// A freed pair's first word is the next freed pair's number.
struct FreePairLink {
  static uint32_t next(const CT_Pair& p) { return p.first; }
  static void link(CT_Pair& p, uint32_t next) { p.first = next; }
};

// See Note [A slot holds a set of three keys with a pair]: the pairs are
// kept as the trees of the pool are.
class CoercionPairPool {
 public:
  CT_Pair& at(uint32_t number) { return pairs_.at(number); }

  uint32_t make(CT_Pair pair) {
    const uint32_t number = pairs_.take();
    at(number) = pair;
    return number;
  }

  void release(uint32_t number) { pairs_.give_back(number); }

 private:
  NumberedChunks<CT_Pair, FreePairLink, CT_Link::kLeaf - CT_Link::kPair> pairs_;
};

CoercionPairPool& pair_pool() {
  static auto* pool = new CoercionPairPool;
  return *pool;
}

}  // namespace

void CT_Sub::read_pair(const CT_Slot& s, bool on_right) {
  const CT_Pair* p = &pair_pool().at(s.link_.pair_number());
  at_ = p;
  kind_ = p->both() ? kRootBoth : on_right ? kRootPairRight : kRootPairLeft;
}

CT_Sub CT_Sub::pair_below(bool on_right) const {
  const bool right_kind = (kind_ & 1) != 0;
  switch (kind_) {
    case kRootPairLeft:
    case kRootPairRight:
      if (on_right != right_kind) return CT_Sub();
      return CT_Sub(pair(), pair()->first_key(), (pair()->first & 1) != 0 ? kPairRight : kPairLeft);
    case kRootBoth: {
      CT_Sub leaf;
      leaf.key_ = on_right ? pair()->second_key() : pair()->first_key();
      return leaf;
    }
    default: {
      CT_Sub leaf;
      if (on_right == right_kind) leaf.key_ = pair()->second_key();
      return leaf;
    }
  }
}

// Note [A link holds a leaf in itself]
// Most sets of the store hold one, two or three keys, and for the derived
// generic of a type of many constructors nearly all of them do: the second
// key of a set hangs below the root as a leaf, the third below the root or
// that leaf, so two keys of every three past a root were leaves, each a
// tree of 12 bytes in the pool. A link that names a leaf holds its key
// instead, as a number from kLeaf up (attribute numbers stay far below
// 2^30; a larger key takes a leaf in the pool as before), which is nothing
// to copy or destroy. The leaf goes into the pool as a node only when it
// gets a subtree: an insertion below it, a change in place through
// mutable_tree, and every leaf of a tree that gets an index, whose entries
// name the nodes where new leaves hang. A tree's shape is the same either
// way; the walks read a link through CT_Sub, which reads the key where it
// is, and get() hands out a tree for a leaf from a table that grows with
// every key it is asked for, which none of the store's walks asks.
struct CT_LinkOps {
  static uint32_t& raw(CT_Link& l) { return l.number_; }
  static uint32_t raw(const CT_Link& l) { return l.number_; }
  static bool names_index(uint32_t number) { return number >= CT_Link::kIndexed; }
  static bool is_leaf(uint32_t number) { return CT_Link::is_leaf(number); }
  static bool is_pair(uint32_t number) { return CT_Link::is_pair(number); }
  // See Note [A slot holds a set of three keys with a pair].
  static uint32_t make_pair(CT_Pair pair) { return CT_Link::kPair + pair_pool().make(pair); }
  static CT_Pair& pair(uint32_t number) { return pair_pool().at(number - CT_Link::kPair); }
  static void release_pair(uint32_t number) { pair_pool().release(number - CT_Link::kPair); }
  static int32_t leaf_key(uint32_t number) { return static_cast<int32_t>(number - CT_Link::kLeaf); }
  // A link's number for a new leaf of the key: the key itself where it
  // fits, else a leaf in the pool.
  static uint32_t leaf_number(int32_t key) {
    const auto k = static_cast<uint32_t>(key);
    return k < CT_Link::kLeaf ? CT_Link::kLeaf + k : tree_pool().make_leaf(key);
  }
  // A leaf held in the number goes into the pool, where it can get a
  // subtree and be named by an index.
  static void to_pool(uint32_t& number) {
    if (is_leaf(number)) number = tree_pool().make_leaf(leaf_key(number));
  }
  // The number of the subtree a link names, through the index it may name.
  static uint32_t& subtree_of(CT_Link& l) { return names_index(l.number_) ? entry(l.number_).subtree : l.number_; }
  static CoercionIndexEntry& entry(uint32_t number) { return index_table().entries[number - CT_Link::kIndexed]; }
  // The subtree a link's number names, through the index it may name.
  static uint32_t subtree(uint32_t number) { return names_index(number) ? entry(number).subtree : number; }
  // Gives back the entry of the index the number names; the subtree it
  // held, which it returns, is the caller's now.
  static uint32_t free_index(uint32_t number) {
    CoercionIndexEntry& e = entry(number);
    const uint32_t subtree = e.subtree;
    e.index.reset();
    e.subtree = 0;
    index_table().free.push_back(number - CT_Link::kIndexed);
    return subtree;
  }
  static uint32_t number_index(CoercionIndex* index, uint32_t subtree) {
    CoercionIndexTable& t = index_table();
    uint32_t n = 0;
    if (t.free.empty()) {
      if (t.entries.size() >= CT_Link::kIndexed) fatal_stop("out of memory\n");
      n = static_cast<uint32_t>(t.entries.size());
      t.entries.emplace_back();
    } else {
      n = t.free.back();
      t.free.pop_back();
    }
    t.entries[n].index.reset(index);
    t.entries[n].subtree = subtree;
    return n + CT_Link::kIndexed;
  }
};

namespace {

constexpr int kIndexAfterDepth = 32;

CT_Node leaf(int32_t key) {
  CT_Node n;
  n.key = key;
  return n;
}

// Deletes a tree without recursing along its depth: the links of a node are
// emptied before the node goes, and a second subtree waits on a work list.
void destroy_tree(uint32_t t) {
  // Most links that go are empty: every leaf has two.
  if (t == 0) return;
  CoercionTreePool& pool = tree_pool();
  std::vector<uint32_t> todo;
  for (;;) {
    while (t != 0) {
      uint32_t l = 0;
      uint32_t r = 0;
      if (auto* n = ct_get_if<CT_Node>(&pool.at(t))) {
        std::swap(l, CT_LinkOps::raw(n->left));
        std::swap(r, CT_LinkOps::raw(n->right));
        if (CT_LinkOps::names_index(r)) r = CT_LinkOps::free_index(r);
        // See Note [A link holds a leaf in itself].
        if (CT_LinkOps::is_leaf(l)) l = 0;
        if (CT_LinkOps::is_leaf(r)) r = 0;
      }
      pool.release(t);
      if (l != 0 && r != 0) todo.push_back(r);
      t = l != 0 ? l : r;
    }
    if (todo.empty()) return;
    t = todo.back();
    todo.pop_back();
  }
}

// The node itself without its subtrees, or a marker as it is, in the pool.
uint32_t copy_of_top(const CoercionTree& t) {
  if (const auto* n = ct_get_if<CT_Node>(&t)) return tree_pool().make(CoercionTree(leaf(n->key)));
  return tree_pool().make(CoercionTree(t));
}

// A copy of a tree made without recursing along its depth.
uint32_t copy_tree(uint32_t t) {
  if (t == 0 || CT_LinkOps::is_leaf(t)) return t;
  CoercionTreePool& pool = tree_pool();
  const uint32_t copy = copy_of_top(pool.at(t));
  std::vector<std::pair<uint32_t, uint32_t>> todo;
  if (ct_holds<CT_Node>(pool.at(t))) todo.emplace_back(t, copy);
  while (!todo.empty()) {
    const auto [from, to] = todo.back();
    todo.pop_back();
    for (const bool left : {true, false}) {
      const CT_Node& f = ct_get<CT_Node>(pool.at(from));
      const uint32_t sub = CT_LinkOps::subtree(CT_LinkOps::raw(left ? f.left : f.right));
      if (sub == 0) continue;
      // See Note [A link holds a leaf in itself].
      if (CT_LinkOps::is_leaf(sub)) {
        CT_LinkOps::raw(left ? ct_get<CT_Node>(pool.at(to)).left : ct_get<CT_Node>(pool.at(to)).right) = sub;
        continue;
      }
      const uint32_t made = copy_of_top(pool.at(sub));
      CT_Node& d = ct_get<CT_Node>(pool.at(to));
      CT_LinkOps::raw(left ? d.left : d.right) = made;
      if (ct_holds<CT_Node>(pool.at(sub))) todo.emplace_back(sub, made);
    }
  }
  return copy;
}

const CoercionTree& empty_tree() {
  static const CoercionTree empty{CT_Empty{}};
  return empty;
}

// See Note [An index is a list of short sorted runs].
constexpr size_t kIndexRun = 64;

CT_Node* index_node(uint32_t tree, CT_Node& root) {
  return tree == 0 ? &root : &ct_get<CT_Node>(tree_pool().at(tree));
}

// The pool number of the node below the link, 0 for none; a leaf held in
// the link goes into the pool first, since the index names its node (see
// Note [A link holds a leaf in itself]).
uint32_t node_number_below(CT_Link& link) {
  uint32_t& t = CT_LinkOps::subtree_of(link);
  CT_LinkOps::to_pool(t);
  return t != 0 && ct_holds<CT_Node>(tree_pool().at(t)) ? t : 0;
}

// The runs of an index that has none, made from the tree below the root.
void make_runs(CoercionIndex* index, CT_Node& root) {
  // The nodes still to list, by pool number (0: the root).
  std::vector<uint32_t> spine;
  uint32_t at = 0;
  bool at_root = true;
  auto add = [&](uint32_t tree) {
    if (index->runs.empty() || index->runs.back().size() == kIndexRun) index->runs.emplace_back();
    index->runs.back().push_back(tree);
  };
  for (;;) {
    while (at_root || at != 0) {
      spine.push_back(at);
      at = node_number_below(index_node(at, root)->left);
      at_root = false;
    }
    if (spine.empty()) break;
    const uint32_t number = spine.back();
    spine.pop_back();
    CT_Node* n = index_node(number, root);
    add(number);
    at = node_number_below(n->right);
  }
}

// See Note [Coercion trees are owned, not shared] and Note [An index
// makes its runs once a key comes out of the stretch]: the leaf just hung
// on the link, below the root's other links, descends from the keys
// between above and below.
void build_index(CT_Node& root, CT_Link& leaf_link, int64_t above, int64_t below) {
  auto* index = new CoercionIndex;
  uint32_t& leaf = CT_LinkOps::raw(leaf_link);
  CT_LinkOps::to_pool(leaf);
  index->last = leaf;
  index->above = above;
  index->below = below;
  uint32_t& right = CT_LinkOps::raw(root.right);
  if (CT_LinkOps::names_index(right)) right = CT_LinkOps::free_index(right);
  right = CT_LinkOps::number_index(index, right);
}

// Hangs a leaf on an empty link, keeping the index that a root's right
// link may name.
void hang_leaf(int32_t key, CT_Link& link) {
  const uint32_t number = CT_LinkOps::raw(link);
  // In the pool, not in the link: the index names the leaf's node.
  if (!CT_LinkOps::names_index(number)) {
    assert(number == 0);
    CT_LinkOps::raw(link) = tree_pool().make_leaf(key);
    return;
  }
  CoercionIndexEntry& e = CT_LinkOps::entry(number);
  assert(e.subtree == 0);
  e.subtree = tree_pool().make_leaf(key);
}

bool insert_by_index(int32_t key, CT_Node& root, CoercionIndex& index) {
  using Entry = CoercionIndex::Entry;
  std::vector<std::vector<Entry>>& runs = index.runs;
  // See Note [An index makes its runs once a key comes out of the
  // stretch].
  if (runs.empty()) {
    if (key > index.above && key < index.below) {
      CT_Node& last = *index_node(index.last, root);
      if (key == last.key) return false;
      CT_Link& link = key < last.key ? last.left : last.right;
      hang_leaf(key, link);
      (key < last.key ? index.below : index.above) = last.key;
      index.last = CT_LinkOps::subtree(CT_LinkOps::raw(link));
      return true;
    }
    make_runs(&index, root);
  }
  auto key_of = [&root](Entry e) { return index_node(e, root)->key; };
  // The first run whose last key is not below the key, or the last run.
  auto run = std::lower_bound(runs.begin(), runs.end(), key,
                              [&](const std::vector<Entry>& r, int32_t k) { return key_of(r.back()) < k; });
  if (run == runs.end()) run = std::prev(runs.end());
  auto it = std::lower_bound(run->begin(), run->end(), key, [&](Entry e, int32_t k) { return key_of(e) < k; });
  if (it != run->end() && key_of(*it) == key) return false;
  // The neighbours in key order, in this run or the next one out.
  const Entry* smaller = it != run->begin() ? &*std::prev(it) : run != runs.begin() ? &std::prev(run)->back() : nullptr;
  const Entry* larger = it != run->end() ? &*it : std::next(run) != runs.end() ? &std::next(run)->front() : nullptr;
  CT_Link* link = nullptr;
  if (smaller != nullptr) {
    CT_Node* n = index_node(*smaller, root);
    if (n->right.empty()) link = &n->right;
  }
  if (link == nullptr) {
    assert(larger != nullptr);
    CT_Node* n = index_node(*larger, root);
    assert(n->left.empty());
    link = &n->left;
  }
  hang_leaf(key, *link);
  const uint32_t made = CT_LinkOps::subtree(CT_LinkOps::raw(*link));
  run->insert(it, made);
  if (run->size() > kIndexRun) {
    // A full run splits in two: see Note [An index is a list of short
    // sorted runs].
    std::vector<Entry> upper(run->begin() + static_cast<std::ptrdiff_t>(run->size() / 2), run->end());
    run->resize(run->size() / 2);
    runs.insert(std::next(run), std::move(upper));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Links and the index of a tree

CT_Link::CT_Link(CoercionTree tree) {
  if (ct_holds<CT_Empty>(tree)) return;
  // See Note [A link holds a leaf in itself].
  if (CT_Node* n = tree.node(); n != nullptr && n->left.empty() && n->right.empty()) {
    drop_coercion_index(*n);
    number_ = CT_LinkOps::leaf_number(n->key);
    return;
  }
  number_ = tree_pool().make(std::move(tree));
  // A tree hung below a node is no longer a root; its index would go stale.
  if (auto* n = ct_get_if<CT_Node>(&tree_pool().at(number_))) drop_coercion_index(*n);
}

uint32_t CT_Link::copy_subtree(uint32_t number) {
  if (is_pair(number)) return CT_LinkOps::make_pair(CT_LinkOps::pair(number));
  return copy_tree(CT_LinkOps::subtree(number));
}

void CT_Link::destroy_subtree(uint32_t number) {
  if (is_pair(number)) {
    CT_LinkOps::release_pair(number);
    return;
  }
  const uint32_t t = CT_LinkOps::names_index(number) ? CT_LinkOps::free_index(number) : number;
  if (!CT_LinkOps::is_leaf(t)) destroy_tree(t);
}

namespace {

// See Note [A link holds a leaf in itself]: the trees handed out for the
// leaves held in links, one for each key asked; a leaf has no links, so
// one tree serves every link that holds its key.
const CoercionTree& leaf_tree(int32_t key) {
  static auto* leaves = new std::unordered_map<int32_t, CoercionTree>;
  auto [it, added] = leaves->try_emplace(key);
  if (added) it->second = CoercionTree(leaf(key));
  return it->second;
}

}  // namespace

bool CT_Link::names_empty_subtree() const { return CT_LinkOps::entry(number_).subtree == 0; }

const CoercionTree& CT_Link::get() const {
  const uint32_t t = CT_LinkOps::subtree(number_);
  if (CT_LinkOps::is_leaf(t)) return leaf_tree(CT_LinkOps::leaf_key(t));
  return t == 0 ? empty_tree() : tree_pool().at(t);
}

CoercionTree* CT_Link::mutable_tree() {
  uint32_t& t = CT_LinkOps::subtree_of(*this);
  // A change in place may hang a subtree below the leaf.
  CT_LinkOps::to_pool(t);
  return t == 0 ? nullptr : &tree_pool().at(t);
}

CoercionTree CT_Link::take() {
  uint32_t t = std::exchange(number_, 0);
  if (CT_LinkOps::names_index(t)) t = CT_LinkOps::free_index(t);
  if (t == 0) return CoercionTree(CT_Empty{});
  if (CT_LinkOps::is_leaf(t)) return CoercionTree(leaf(CT_LinkOps::leaf_key(t)));
  CoercionTree out = std::move(tree_pool().at(t));
  tree_pool().release(t);  // its links have moved out with it
  return out;
}

// See Note [The indexes of coercion trees are numbered].
CoercionIndex* coercion_index(const CT_Node& root) {
  const uint32_t right = CT_LinkOps::raw(root.right);
  return CT_LinkOps::names_index(right) ? CT_LinkOps::entry(right).index.get() : nullptr;
}

void drop_coercion_index(CT_Node& root) {
  uint32_t& right = CT_LinkOps::raw(root.right);
  if (CT_LinkOps::names_index(right)) right = CT_LinkOps::free_index(right);
}

// ---------------------------------------------------------------------------
// Insertion

CoercionTree ctNode(int32_t key, CoercionTree left, CoercionTree right) {
  CT_Node n = leaf(key);
  n.left = CT_Link(std::move(left));
  n.right = CT_Link(std::move(right));
  return CoercionTree(std::move(n));
}

namespace {

// The root of a slot's set held in the slot, of the code and with the
// number its link held, as a node that owns the subtree; a pair's keys go
// back to a node of the pool and leaves held in links. See Note [A slot
// holds a set of three keys with a pair].
CT_Node slot_root(uint32_t code, uint32_t number) {
  CT_Node root = leaf(static_cast<int32_t>(code >> 1));
  CT_Link& side = (code & 1) != 0 ? root.right : root.left;
  if (!CT_LinkOps::is_pair(number)) {
    CT_LinkOps::raw(side) = number;
    return root;
  }
  const CT_Pair p = CT_LinkOps::pair(number);
  CT_LinkOps::release_pair(number);
  if (p.both()) {
    CT_LinkOps::raw(root.left) = CT_LinkOps::leaf_number(p.first_key());
    CT_LinkOps::raw(root.right) = CT_LinkOps::leaf_number(p.second_key());
    return root;
  }
  const uint32_t middle = tree_pool().make_leaf(p.first_key());
  CT_Node& m = ct_get<CT_Node>(tree_pool().at(middle));
  CT_LinkOps::raw((p.first & 1) != 0 ? m.right : m.left) = CT_LinkOps::leaf_number(p.second_key());
  CT_LinkOps::raw(side) = middle;
  return root;
}

// The insertion below a root, wherever the root lives.
bool insert_below(int32_t key, CT_Node* root) {
  if (CoercionIndex* index = coercion_index(*root)) return insert_by_index(key, *root, *index);
  CT_Node* at = root;
  // The keys between which the descent goes on, for the index the leaf
  // may start.
  int64_t above = std::numeric_limits<int64_t>::min();
  int64_t below = std::numeric_limits<int64_t>::max();
  for (int depth = 0;; ++depth) {
    if (key == at->key) return false;
    (key < at->key ? below : above) = at->key;
    CT_Link& next = key < at->key ? at->left : at->right;
    if (next.empty()) {
      // Not the root's right link, which names an index only when the
      // root has one: the link holds no number, and a leaf is all it
      // takes.
      CT_LinkOps::raw(next) = CT_LinkOps::leaf_number(key);
      if (depth >= kIndexAfterDepth) build_index(*root, next, above, below);
      return true;
    }
    if (next.holds_leaf()) {
      // See Note [A link holds a leaf in itself]: the leaf gets a subtree
      // and goes into the pool as a node.
      const int32_t leaf_key = next.leaf_key();
      if (key == leaf_key) return false;
      (key < leaf_key ? below : above) = leaf_key;
      CT_LinkOps::to_pool(CT_LinkOps::raw(next));
      CT_Node& n = ct_get<CT_Node>(tree_pool().at(CT_LinkOps::raw(next)));
      CT_Link& link = key < leaf_key ? n.left : n.right;
      CT_LinkOps::raw(link) = CT_LinkOps::leaf_number(key);
      if (depth + 1 >= kIndexAfterDepth) build_index(*root, link, above, below);
      return true;
    }
    at = ct_get_if<CT_Node>(next.mutable_tree());
    if (at == nullptr) rule_does_not_match("insert;53", "unitype");
  }
}

}  // namespace

bool insert_in_place(int32_t key, CoercionTree& t) {
  if (ct_holds<CT_Empty>(t)) {
    t = CoercionTree(leaf(key));
    return true;
  }
  auto* root = ct_get_if<CT_Node>(&t);
  if (root == nullptr) rule_does_not_match("insert;53", "unitype");
  return insert_below(key, root);
}

// See Note [A slot of the store is 8 bytes].
bool insert_in_place(int32_t key, CT_Slot& s) {
  const uint32_t code = s.code_;
  if (code < CT_Slot::kMarker) {
    const auto k = static_cast<int32_t>(code >> 1);
    if (key == k) return false;
    uint32_t& below = CT_LinkOps::raw(s.link_);
    if (below == 0) {
      // The second key hangs below the root as a leaf, on its side.
      s.code_ = (code & ~uint32_t{1}) | (key > k ? 1 : 0);
      below = CT_LinkOps::leaf_number(key);
      return true;
    }
    // See Note [A slot holds a set of three keys with a pair].
    if (CT_LinkOps::is_leaf(below) && key >= 0) {
      const int32_t m = CT_LinkOps::leaf_key(below);
      if (key == m) return false;
      const auto u = static_cast<uint32_t>(key);
      const auto um = static_cast<uint32_t>(m);
      const bool m_on_right = (code & 1) != 0;
      if ((key > k) == m_on_right) {
        below = CT_LinkOps::make_pair(CT_Pair{um * 2 + (key > m ? 1 : 0), u});
      } else {
        s.code_ = code & ~uint32_t{1};
        below = CT_LinkOps::make_pair(m_on_right ? CT_Pair{u * 2, um | CT_Pair::kBoth} : CT_Pair{um * 2, u | CT_Pair::kBoth});
      }
      return true;
    }
    if (CT_LinkOps::is_pair(below)) {
      const CT_Pair& p = CT_LinkOps::pair(below);
      if (key == p.first_key() || key == p.second_key()) return false;
    }
    // The root is made a node for the insertion, and put back: into the
    // pool whole if it has grown a subtree on its other side.
    CT_Node root = slot_root(code, std::exchange(below, 0));
    s.code_ = CT_Slot::kMarker;
    const bool added = insert_below(key, &root);
    s.put(CoercionTree(std::move(root)));
    return added;
  }
  if (code == CT_Slot::kWhole) {
    return insert_below(key, ct_get_if<CT_Node>(&tree_pool().at(CT_LinkOps::raw(s.link_))));
  }
  if (code != CT_Slot::kMarker) rule_does_not_match("insert;53", "unitype");
  s.put(CoercionTree(leaf(key)));
  return true;
}

// ---------------------------------------------------------------------------
// Slots

// Note [A slot of the store is 8 bytes]
// A component's store has two slots for every attribute variable, and the
// partition a third for every group, which for the derived generic of a
// type of many constructors is nearly every attribute: at 1,250
// constructors ten million slots. As a tree, a slot was its root node,
// the key and two links in 12 bytes, although nearly every set is empty,
// a marker, or a root with a subtree on one side only: a chain of two or
// three keys. So a slot is a code and one link. The code is a root's key
// times two and its side (1: the link is the right subtree) for a key
// below 2^30, or from 2^31 up the empty set and the markers by their
// index; a root with subtrees on both sides, or with a key too large to
// share its word with the side, goes into the pool whole, as a tree
// behind the link, with the code kWhole. The index that a root's right
// link may name (Note [The indexes of coercion trees are numbered]) stays
// in the link: a root with it and a left subtree is whole, and one with
// nothing on its left keeps it in the slot's link on its right.
//
// No reader holds a slot's set as a tree in place: the walks read it
// through CT_Sub, which takes the root from the code and its subtree from
// the link, and the changes go through insert_in_place, an assignment of
// a tree, take and drop_subtrees. An insertion into a root that lives in
// the slot makes the root a node on the stack for the descent (an index
// names the root as 0, wherever it is) and puts it back, so a set's shape,
// and so the order of every walk over it, is the same as the plain tree's.

// Note [A slot holds a set of three keys with a pair]
// For the derived generic of a type of many constructors a third of the
// demanded sets hold three keys, and so do the groups' sets made from
// them: a root in the slot, and below it a node of the pool of 12 bytes
// whose link held the third key, or a whole tree of the pool for a root
// with a leaf on either side. Those nodes, a third of a million at 400
// constructors, kept the pool alive through the partition, and with it
// every chunk that the search indexes of the large offered sets had
// filled before the search let go of them. So a slot's link names a pair
// of 8 bytes instead, in a pool of pairs of its own: the middle node's key
// with its leaf's side, and the leaf's key; or the two leaves of a root
// with one on either side. The pair is made as the third key comes and
// whenever a tree of that shape is put into a slot, and goes back to a
// tree (a node of the pool and leaves held in links) when a fourth key
// comes or the set is taken out; CT_Sub reads its keys in place, so the
// walks see the plain tree's shape. Only a slot's link names a pair:
// every other link, and every tree, is as before.

void CT_Slot::put(CoercionTree&& tree) {
  CT_Node* n = tree.node();
  if (n == nullptr) {
    code_ = kMarker + static_cast<uint32_t>(tree.index());
    return;
  }
  uint32_t& left = CT_LinkOps::raw(n->left);
  uint32_t& right = CT_LinkOps::raw(n->right);
  if (static_cast<uint32_t>(n->key) < CT_Link::kLeaf && (left == 0 || right == 0)) {
    // The one subtree moves into the slot's link, with the index that a
    // root's right link may name.
    const bool on_right = right != 0;
    code_ = static_cast<uint32_t>(n->key) * 2 + (on_right ? 1 : 0);
    uint32_t& sub = on_right ? right : left;
    // See Note [A slot holds a set of three keys with a pair]: a node of
    // the pool with one leaf below it makes a pair.
    if (sub != 0 && sub < CT_Link::kPair) {
      if (CT_Node* m = tree_pool().at(sub).node()) {
        uint32_t& ml = CT_LinkOps::raw(m->left);
        uint32_t& mr = CT_LinkOps::raw(m->right);
        if ((ml == 0 && CT_LinkOps::is_leaf(mr)) || (mr == 0 && CT_LinkOps::is_leaf(ml))) {
          const bool leaf_on_right = mr != 0;
          const CT_Pair p{static_cast<uint32_t>(m->key) * 2 + (leaf_on_right ? 1 : 0),
                          static_cast<uint32_t>(CT_LinkOps::leaf_key(leaf_on_right ? mr : ml))};
          ml = 0;
          mr = 0;
          tree_pool().release(std::exchange(sub, 0));
          CT_LinkOps::raw(link_) = CT_LinkOps::make_pair(p);
          return;
        }
      }
    }
    CT_LinkOps::raw(link_) = std::exchange(sub, 0);
    return;
  }
  if (static_cast<uint32_t>(n->key) < CT_Link::kLeaf && CT_LinkOps::is_leaf(left) && CT_LinkOps::is_leaf(right)) {
    // See Note [A slot holds a set of three keys with a pair]: the two
    // leaves make a pair.
    code_ = static_cast<uint32_t>(n->key) * 2;
    CT_LinkOps::raw(link_) = CT_LinkOps::make_pair(
        CT_Pair{static_cast<uint32_t>(CT_LinkOps::leaf_key(left)) * 2,
                static_cast<uint32_t>(CT_LinkOps::leaf_key(right)) | CT_Pair::kBoth});
    left = 0;
    right = 0;
    return;
  }
  code_ = kWhole;
  CT_LinkOps::raw(link_) = tree_pool().make(std::move(tree));
}

CoercionTree CT_Slot::take() {
  const uint32_t code = std::exchange(code_, kMarker);
  const uint32_t number = std::exchange(CT_LinkOps::raw(link_), 0);
  if (code < kMarker) return CoercionTree(slot_root(code, number));
  if (code == kWhole) {
    CoercionTree out = std::move(tree_pool().at(number));
    tree_pool().release(number);  // its links have moved out with it
    return out;
  }
  switch (code - kMarker) {
    case 2:
      return CT_Unique{};
    case 3:
      return CT_NonUnique{};
    case 4:
      return CT_Existential{};
    default:
      return CT_Empty{};
  }
}

void CT_Slot::drop_subtrees() {
  if (code_ < kMarker) {
    link_ = CT_Link();
    code_ &= ~uint32_t{1};
    return;
  }
  if (code_ != kWhole) return;
  const int32_t k = key();
  // The whole tree goes back to the pool, its index with it.
  link_ = CT_Link();
  code_ = kMarker;
  put(CoercionTree(leaf(k)));
}

void CT_Slot::hold_key_alone(int32_t key) {
  link_ = CT_Link();
  if (key >= 0 && static_cast<uint32_t>(key) < CT_Link::kLeaf) {
    code_ = static_cast<uint32_t>(key) << 1;
    return;
  }
  code_ = kMarker;
  put(CoercionTree(leaf(key)));
}

void CT_Slot::drop_index() {
  uint32_t& number = CT_LinkOps::raw(link_);
  if (code_ < kMarker) {
    if (CT_LinkOps::names_index(number)) number = CT_LinkOps::free_index(number);
  } else if (code_ == kWhole) {
    drop_coercion_index(*ct_get_if<CT_Node>(&tree_pool().at(number)));
  }
}

std::pair<bool, CoercionTree> insert(int32_t key, const CoercionTree& t) {
  CoercionTree tree = t;
  const bool added = insert_in_place(key, tree);
  return {added, std::move(tree)};
}

namespace {
CT_Slot& slot(CoercionTrees& trees, int32_t i) {
  return at(trees, i);
}
}  // namespace

void add_attribute_coercion(int32_t x, int32_t y, Coercions& coercions) {
  if (!insert_in_place(y, slot(coercions.coer_demanded, x))) return;
  insert_in_place(x, slot(coercions.coer_offered, y));
}

}  // namespace ovc
