#include "core/coercions.h"

#include <cassert>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "core/general.h"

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
// deep keeps an index in its root: an ordered map from each key to its node
// (the root itself as nullptr, since the root lives in the slot and moves
// with it, while the other nodes stay where they were allocated). A new
// leaf hangs below a neighbour in key order: on the right of the next
// smaller key when that node has no right subtree, else on the left of the
// next larger key, which then has none (of two neighbours in key order one
// lies in the subtree of the other). So an insertion costs a lookup in the
// map. The index is built the first time a descent is longer than
// kIndexAfterDepth, and dropped by anything else that changes the tree
// (removal in type support, hanging it below another node) or copies it;
// the next long descent builds it again from the tree.

struct CoercionIndex {
  std::map<int32_t, CT_Node*> nodes;
};

// Note [The indexes of coercion trees are numbered]
// A component's attribute store has two slots for every attribute
// variable, a million of them for a list denotation of a few hundred
// thousand elements, and nearly none of its trees ever grows deep enough
// for an index. A pointer to the index beside the key and the two links
// made every node, and so every slot, 40 bytes; the root names its index
// by a number instead, which fits in the key's word, so a slot is 32. The
// numbers name the entries of one table of indexes, whose free entries are
// used again; it lives to the end of the process and is only ever reached
// from the holders, which hand their entry back when they let go of it.
namespace {

struct CoercionIndexTable {
  // Entry 0 names no index.
  std::vector<std::unique_ptr<CoercionIndex>> entries = std::vector<std::unique_ptr<CoercionIndex>>(1);
  std::vector<uint32_t> free;
};

CoercionIndexTable& index_table() {
  static auto* table = new CoercionIndexTable;
  return *table;
}

uint32_t number_index(CoercionIndex* index) {
  CoercionIndexTable& t = index_table();
  if (t.free.empty()) {
    if (t.entries.size() >= std::numeric_limits<uint32_t>::max()) fatal_stop("out of memory\n");
    t.entries.emplace_back(index);
    return static_cast<uint32_t>(t.entries.size() - 1);
  }
  const uint32_t n = t.free.back();
  t.free.pop_back();
  t.entries[n].reset(index);
  return n;
}

void free_index(uint32_t number) {
  if (number == 0) return;
  CoercionIndexTable& t = index_table();
  t.entries[number].reset();
  t.free.push_back(number);
}

}  // namespace

struct CT_LinkOps {
  static CoercionTree*& raw(CT_Link& l) { return l.tree_; }
  static const CoercionTree* raw(const CT_Link& l) { return l.tree_; }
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
void destroy_tree(CoercionTree* t) {
  // Most links that go are empty: every leaf has two.
  if (t == nullptr) return;
  std::vector<CoercionTree*> todo;
  for (;;) {
    while (t != nullptr) {
      CoercionTree* l = nullptr;
      CoercionTree* r = nullptr;
      if (auto* n = std::get_if<CT_Node>(t)) {
        std::swap(l, CT_LinkOps::raw(n->left));
        std::swap(r, CT_LinkOps::raw(n->right));
      }
      delete t;
      if (l != nullptr && r != nullptr) todo.push_back(r);
      t = l != nullptr ? l : r;
    }
    if (todo.empty()) return;
    t = todo.back();
    todo.pop_back();
  }
}

// The node itself without its subtrees, or a marker as it is.
CoercionTree* copy_of_top(const CoercionTree& t) {
  if (const auto* n = std::get_if<CT_Node>(&t)) return new CoercionTree(leaf(n->key));
  return new CoercionTree(t);
}

// A copy of a tree made without recursing along its depth.
CoercionTree* copy_tree(const CoercionTree* t) {
  if (t == nullptr) return nullptr;
  CoercionTree* copy = copy_of_top(*t);
  std::vector<std::pair<const CT_Node*, CT_Node*>> todo;
  if (const auto* n = std::get_if<CT_Node>(t)) todo.emplace_back(n, std::get_if<CT_Node>(copy));
  while (!todo.empty()) {
    const auto [from, to] = todo.back();
    todo.pop_back();
    for (const auto& [f, d] : {std::pair{&from->left, &to->left}, std::pair{&from->right, &to->right}}) {
      const CoercionTree* sub = CT_LinkOps::raw(*f);
      if (sub == nullptr) continue;
      CoercionTree* made = copy_of_top(*sub);
      CT_LinkOps::raw(*d) = made;
      if (const auto* n = std::get_if<CT_Node>(sub)) todo.emplace_back(n, std::get_if<CT_Node>(made));
    }
  }
  return copy;
}

const CoercionTree& empty_tree() {
  static const CoercionTree empty{CT_Empty{}};
  return empty;
}

CT_Node* index_node(CT_Node* entry, CT_Node& root) { return entry == nullptr ? &root : entry; }

CT_Node* node_below(CT_Link& link) {
  CoercionTree* t = link.mutable_tree();
  return t == nullptr ? nullptr : std::get_if<CT_Node>(t);
}

// See Note [Coercion trees are owned, not shared].
void build_index(CT_Node& root) {
  auto* index = new CoercionIndex;
  std::vector<CT_Node*> spine;
  CT_Node* at = &root;
  for (;;) {
    while (at != nullptr) {
      spine.push_back(at);
      at = node_below(at->left);
    }
    if (spine.empty()) break;
    CT_Node* n = spine.back();
    spine.pop_back();
    index->nodes.emplace_hint(index->nodes.end(), n->key, n == &root ? nullptr : n);
    at = node_below(n->right);
  }
  root.ct_index.reset(index);
}

bool insert_by_index(int32_t key, CT_Node& root, CoercionIndex& index) {
  const auto [it, added] = index.nodes.try_emplace(key, nullptr);
  if (!added) return false;
  CT_Link* link = nullptr;
  if (it != index.nodes.begin()) {
    CT_Node* smaller = index_node(std::prev(it)->second, root);
    if (smaller->right.empty()) link = &smaller->right;
  }
  if (link == nullptr) {
    assert(std::next(it) != index.nodes.end());
    CT_Node* larger = index_node(std::next(it)->second, root);
    assert(larger->left.empty());
    link = &larger->left;
  }
  *link = CT_Link(CoercionTree(leaf(key)));
  it->second = std::get_if<CT_Node>(link->mutable_tree());
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Links and the index of a tree

CT_Link::CT_Link() = default;

CT_Link::CT_Link(CoercionTree tree) {
  if (std::holds_alternative<CT_Empty>(tree)) return;
  tree_ = new CoercionTree(std::move(tree));
  // A tree hung below a node is no longer a root; its index would go stale.
  if (auto* n = std::get_if<CT_Node>(tree_)) n->ct_index.reset();
}

CT_Link::CT_Link(const CT_Link& other) : tree_(copy_tree(other.tree_)) {}

CT_Link::CT_Link(CT_Link&& other) noexcept : tree_(other.tree_) { other.tree_ = nullptr; }

CT_Link& CT_Link::operator=(const CT_Link& other) {
  if (this == &other) return *this;
  // The copy first: the other link may lie inside this one's subtree.
  CoercionTree* copy = copy_tree(other.tree_);
  destroy_tree(tree_);
  tree_ = copy;
  return *this;
}

CT_Link& CT_Link::operator=(CT_Link&& other) noexcept {
  if (this == &other) return *this;
  CoercionTree* taken = other.tree_;
  other.tree_ = nullptr;
  destroy_tree(tree_);
  tree_ = taken;
  return *this;
}

CT_Link::~CT_Link() { destroy_tree(tree_); }

const CoercionTree& CT_Link::get() const { return tree_ == nullptr ? empty_tree() : *tree_; }

CoercionTree CT_Link::take() {
  if (tree_ == nullptr) return CoercionTree(CT_Empty{});
  CoercionTree out = std::move(*tree_);
  delete tree_;  // its links have moved out with it
  tree_ = nullptr;
  return out;
}

// See Note [The indexes of coercion trees are numbered].
CoercionIndex* CT_IndexHolder::indexed(uint32_t number) { return index_table().entries[number].get(); }

CT_IndexHolder::CT_IndexHolder(CT_IndexHolder&& other) noexcept : number_(std::exchange(other.number_, 0)) {}

CT_IndexHolder& CT_IndexHolder::operator=(const CT_IndexHolder& other) {
  if (this != &other) reset();
  return *this;
}

CT_IndexHolder& CT_IndexHolder::operator=(CT_IndexHolder&& other) noexcept {
  if (this == &other) return *this;
  free_index(number_);
  number_ = std::exchange(other.number_, 0);
  return *this;
}

CT_IndexHolder::~CT_IndexHolder() { free_index(number_); }

void CT_IndexHolder::reset(CoercionIndex* index) {
  free_index(number_);
  number_ = index == nullptr ? 0 : number_index(index);
}

CT_Node& CT_Node::operator=(const CT_Node& other) {
  if (this == &other) return *this;
  CT_Node copy(other);
  return *this = std::move(copy);
}

CT_Node& CT_Node::operator=(CT_Node&& other) noexcept {
  if (this == &other) return *this;
  CT_Node taken(std::move(other));
  key = taken.key;
  std::swap(CT_LinkOps::raw(left), CT_LinkOps::raw(taken.left));
  std::swap(CT_LinkOps::raw(right), CT_LinkOps::raw(taken.right));
  ct_index = std::move(taken.ct_index);
  return *this;
}

// ---------------------------------------------------------------------------
// Insertion

CoercionTree ctNode(int32_t key, CoercionTree left, CoercionTree right) {
  CT_Node n = leaf(key);
  n.left = CT_Link(std::move(left));
  n.right = CT_Link(std::move(right));
  return CoercionTree(std::move(n));
}

bool insert_in_place(int32_t key, CoercionTree& t) {
  if (std::holds_alternative<CT_Empty>(t)) {
    t = CoercionTree(leaf(key));
    return true;
  }
  auto* root = std::get_if<CT_Node>(&t);
  if (root == nullptr) rule_does_not_match("insert;53", "unitype");
  if (CoercionIndex* index = root->ct_index.get()) return insert_by_index(key, *root, *index);
  CT_Node* at = root;
  for (int depth = 0;; ++depth) {
    if (key == at->key) return false;
    CT_Link& next = key < at->key ? at->left : at->right;
    if (next.empty()) {
      next = CT_Link(CoercionTree(leaf(key)));
      if (depth >= kIndexAfterDepth) build_index(*root);
      return true;
    }
    at = std::get_if<CT_Node>(next.mutable_tree());
    if (at == nullptr) rule_does_not_match("insert;53", "unitype");
  }
}

std::pair<bool, CoercionTree> insert(int32_t key, const CoercionTree& t) {
  CoercionTree tree = t;
  const bool added = insert_in_place(key, tree);
  return {added, std::move(tree)};
}

namespace {
CoercionTree& slot(CoercionTrees& trees, int32_t i) {
  return at(trees, i);
}
const CoercionTree& slot(const CoercionTrees& trees, int32_t i) {
  return at(trees, i);
}
}  // namespace

void add_attribute_coercion(int32_t x, int32_t y, Coercions& coercions) {
  if (!insert_in_place(y, slot(coercions.coer_demanded, x))) return;
  insert_in_place(x, slot(coercions.coer_offered, y));
}

bool isUniqueCoercion(const CoercionTree& t) { return std::holds_alternative<CT_Unique>(t); }
bool isNonUniqueCoercion(const CoercionTree& t) { return std::holds_alternative<CT_NonUnique>(t); }
bool isExistentialCoercion(const CoercionTree& t) { return std::holds_alternative<CT_Existential>(t); }
bool isUniqueCoercionAt(const CoercionTrees& trees, int32_t n) { return isUniqueCoercion(slot(trees, n)); }
bool isNonUniqueCoercionAt(const CoercionTrees& trees, int32_t n) {
  return isNonUniqueCoercion(slot(trees, n));
}

}  // namespace ovc
