// The sets of the attribute coercion store keep the shape of a plain
// unbalanced search tree whatever the store does to find a key's place
// quickly: their walks give the keys in the same orders as a straightforward
// tree built from the same insertions and removals, and a long run of
// insertions takes a time linear in its length.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/coercions.h"
#include "typesupport/typesupport.h"

namespace ovc {
namespace {

// The tree as the store's sets are defined: a new key becomes a leaf, a
// removed node gives its place to its left subtree, with its right subtree
// hung below that one's largest key.
class ModelTree {
 public:
  bool insert(int32_t key) {
    std::unique_ptr<Node>* at = &root_;
    while (*at != nullptr) {
      if (key == (*at)->key) return false;
      at = key < (*at)->key ? &(*at)->left : &(*at)->right;
    }
    *at = std::make_unique<Node>(key);
    return true;
  }

  void remove(int32_t key) {
    std::unique_ptr<Node>* at = &root_;
    while (*at != nullptr && (*at)->key != key) at = key < (*at)->key ? &(*at)->left : &(*at)->right;
    if (*at == nullptr) return;
    std::unique_ptr<Node> gone = std::move(*at);
    std::unique_ptr<Node> rest = std::move(gone->left);
    std::unique_ptr<Node>* end = &rest;
    while (*end != nullptr) end = &(*end)->right;
    *end = std::move(gone->right);
    *at = std::move(rest);
  }

  // Pre-order with the shape: each key followed by which subtrees it has.
  std::string shape() const {
    std::string s;
    std::vector<const Node*> todo{root_.get()};
    while (!todo.empty()) {
      const Node* n = todo.back();
      todo.pop_back();
      if (n == nullptr) continue;
      s += std::to_string(n->key) + (n->left ? "L" : "") + (n->right ? "R" : "") + " ";
      todo.push_back(n->right.get());
      todo.push_back(n->left.get());
    }
    return s;
  }

  ~ModelTree() {
    // Without recursion: a chain of thousands of nodes.
    std::vector<std::unique_ptr<Node>> todo;
    todo.push_back(std::move(root_));
    while (!todo.empty()) {
      std::unique_ptr<Node> n = std::move(todo.back());
      todo.pop_back();
      if (n == nullptr) continue;
      todo.push_back(std::move(n->left));
      todo.push_back(std::move(n->right));
    }
  }

 private:
  struct Node {
    explicit Node(int32_t k) : key(k) {}
    int32_t key;
    std::unique_ptr<Node> left, right;
  };
  std::unique_ptr<Node> root_;
};

std::string shape(const CoercionTree& t) {
  std::string s;
  std::vector<const CoercionTree*> todo{&t};
  while (!todo.empty()) {
    const auto* n = ct_get_if<CT_Node>(todo.back());
    todo.pop_back();
    if (n == nullptr) continue;
    const bool l = ct_holds<CT_Node>(n->left.get());
    const bool r = ct_holds<CT_Node>(n->right.get());
    s += std::to_string(n->key) + (l ? "L" : "") + (r ? "R" : "") + " ";
    todo.push_back(&n->right.get());
    todo.push_back(&n->left.get());
  }
  return s;
}

std::string shape(const CT_Slot& s) { return shape(s.tree()); }

struct Sequence {
  const char* name;
  std::vector<int32_t> keys;
};

// Runs long enough that the store finds places through its index, in the
// orders that make chains (ascending, descending, alternating ends) and in
// orders that do not, with repeated keys. The chains' keys come in one
// stretch, each between the last one and its neighbour, which an index
// follows without its runs until a key comes out of it: the last key
// again, or a neighbour of it again, stays in the stretch or leaves it by
// a key that is there already.
std::vector<Sequence> sequences() {
  const int32_t n = 3000;
  std::mt19937 random(20261228);
  std::vector<Sequence> out;
  Sequence up{"ascending", {}}, down{"descending", {}}, ends{"alternating ends", {}};
  Sequence mostly{"mostly ascending", {}}, any{"random with repeats", {}}, blocks{"ascending blocks", {}};
  Sequence again{"descending, each key twice", {}}, neighbour{"alternating ends, then a neighbour again", {}};
  for (int32_t i = 0; i < n; ++i) {
    up.keys.push_back(i + 2);
    down.keys.push_back(n + 2 - i);
    ends.keys.push_back(i % 2 == 0 ? i / 2 + 2 : 2 * n - i / 2);
    mostly.keys.push_back(random() % 8 == 0 ? static_cast<int32_t>(random() % n) + 2 : i + 2);
    any.keys.push_back(static_cast<int32_t>(random() % (n / 2)) + 2);
    blocks.keys.push_back((i % 100) * 100 + i / 100 + 2);
    again.keys.push_back(n + 2 - i / 2);
    // Past the depth of an index, the key before the last comes again: it
    // bounds the stretch, and is there.
    neighbour.keys.push_back(i == 100 ? ends.keys[98] : ends.keys.back());
  }
  for (Sequence* s : {&up, &down, &ends, &mostly, &any, &blocks, &again, &neighbour}) out.push_back(std::move(*s));
  return out;
}

TEST(CoercionStore, SetsKeepTheShapeOfThePlainTree) {
  for (const Sequence& seq : sequences()) {
    ModelTree model;
    CoercionTree tree;
    Coercions store;
    store.coer_demanded.assign(10003, CoercionTree(CT_Empty{}));
    store.coer_offered.assign(store.coer_demanded.size(), CoercionTree(CT_Empty{}));
    size_t step = 0;
    for (int32_t k : seq.keys) {
      const bool added = model.insert(k);
      EXPECT_EQ(insert_in_place(k, tree), added) << seq.name << " at " << step;
      // Through the store: k offered where 1 is demanded, so the offered
      // set of 1 grows by every new k.
      add_attribute_coercion(k, 1, store);
      if (++step % 1000 == 0) {
        // A copy of a large set is a tree of its own that grows on its own.
        CoercionTree copy = tree;
        ASSERT_TRUE(insert_in_place(0, copy));
        ASSERT_FALSE(insert_in_place(0, copy));
        ModelTree copied;
        for (size_t i = 0; i < step; ++i) copied.insert(seq.keys[i]);
        copied.insert(0);
        EXPECT_EQ(shape(copy), copied.shape()) << seq.name << " copy at " << step;
        // The set moved to another place goes on as before.
        CoercionTree moved = std::move(tree);
        tree = std::move(moved);
      }
    }
    EXPECT_EQ(shape(tree), model.shape()) << seq.name;
    EXPECT_EQ(shape(store.coer_offered[1]), model.shape()) << seq.name;
    // The old functional insertion gives the same tree and leaves its
    // argument as it was.
    const CoercionTree before = tree;
    const auto [added, grown] = insert(1, tree);
    EXPECT_TRUE(added);
    EXPECT_EQ(shape(tree), shape(before)) << seq.name;
    model.insert(1);
    EXPECT_EQ(shape(grown), model.shape()) << seq.name;
    tree = grown;
    add_attribute_coercion(1, 1, store);

    // Removals and insertions interleaved, as the tidy-up of derived types
    // does them.
    std::mt19937 random(7);
    for (int32_t i = 0; i < 600; ++i) {
      const int32_t k = seq.keys[random() % seq.keys.size()];
      if (i % 3 == 2) {
        EXPECT_EQ(insert_in_place(k, tree), model.insert(k)) << seq.name;
      } else {
        model.remove(k);
        remove_inequality(k, 1, store);
        tree = removeNode(k, tree);
      }
      if (i % 3 == 2) add_attribute_coercion(k, 1, store);
    }
    EXPECT_EQ(shape(tree), model.shape()) << seq.name << " after removals";
    EXPECT_EQ(shape(store.coer_offered[1]), model.shape()) << seq.name << " after removals";
  }
}

// Deep sets keep their indexes in one numbered table: sets made, dropped
// and made again side by side, in another order than they were made, each
// go on with their own index and keep the plain tree's shape.
TEST(CoercionStore, IndexedSetsLiveSideBySide) {
  auto grown = [](int32_t first, int32_t n) {
    CoercionTree t;
    for (int32_t k = first; k < first + n; ++k) insert_in_place(k, t);
    return t;
  };
  auto ascending_shape = [](int32_t first, int32_t n) {
    ModelTree m;
    for (int32_t k = first; k < first + n; ++k) m.insert(k);
    return m.shape();
  };
  std::vector<CoercionTree> sets;
  for (int32_t i = 0; i < 6; ++i) sets.push_back(grown(100 * i, 60));
  sets.erase(sets.begin() + 1);
  sets.erase(sets.begin() + 3);
  for (int32_t i = 6; i < 9; ++i) sets.push_back(grown(100 * i, 60));
  const std::vector<int32_t> firsts{0, 200, 300, 500, 600, 700, 800};
  ASSERT_EQ(sets.size(), firsts.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    EXPECT_TRUE(insert_in_place(firsts[i] + 70, sets[i]));
    EXPECT_FALSE(insert_in_place(firsts[i] + 10, sets[i]));
    ModelTree m;
    for (int32_t k = firsts[i]; k < firsts[i] + 60; ++k) m.insert(k);
    m.insert(firsts[i] + 70);
    EXPECT_EQ(shape(sets[i]), m.shape()) << i;
  }
  sets.clear();
  const CoercionTree again = grown(5, 80);
  EXPECT_EQ(shape(again), ascending_shape(5, 80));
}

// A tree is its node, with the empty set and the markers as nodes of
// negative keys: every kind reads back as itself (its index in the order
// CT_Empty, CT_Node, CT_Unique, CT_NonUnique, CT_Existential, and only its
// own ct_holds) after a copy, a move and an assignment over a tree of every
// other kind, and a node keeps its keys and shape through them.
TEST(CoercionStore, EveryKindOfTreeReadsBackAsItselfOverEveryOther) {
  auto node_of = [](std::initializer_list<int32_t> keys) {
    CoercionTree t;
    for (int32_t k : keys) insert_in_place(k, t);
    return t;
  };
  struct Case {
    const char* name;
    CoercionTree tree;
    size_t index;
    std::string shape;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", CoercionTree(), 0, ""});
  cases.push_back({"empty written", CoercionTree(CT_Empty{}), 0, ""});
  cases.push_back({"leaf of key 0", node_of({0}), 1, "0 "});
  cases.push_back({"node", node_of({5, 3, 8, 7}), 1, "5LR 3 8L 7 "});
  cases.push_back({"largest key", node_of({INT32_MAX}), 1, "2147483647 "});
  cases.push_back({"unique", CoercionTree(CT_Unique{}), 2, ""});
  cases.push_back({"non-unique", CoercionTree(CT_NonUnique{}), 3, ""});
  cases.push_back({"existential", CoercionTree(CT_Existential{}), 4, ""});
  auto expect_is = [](const CoercionTree& t, const Case& c, const std::string& how) {
    EXPECT_EQ(t.index(), c.index) << c.name << how;
    EXPECT_EQ(ct_holds<CT_Empty>(t), c.index == 0) << c.name << how;
    EXPECT_EQ(ct_holds<CT_Node>(t), c.index == 1) << c.name << how;
    EXPECT_EQ(ct_get_if<CT_Node>(&t) != nullptr, c.index == 1) << c.name << how;
    EXPECT_EQ(ct_holds<CT_Unique>(t), c.index == 2) << c.name << how;
    EXPECT_EQ(ct_holds<CT_NonUnique>(t), c.index == 3) << c.name << how;
    EXPECT_EQ(ct_holds<CT_Existential>(t), c.index == 4) << c.name << how;
    EXPECT_EQ(shape(t), c.shape) << c.name << how;
  };
  for (const Case& c : cases) {
    expect_is(c.tree, c, " as made");
    const CoercionTree copy = c.tree;
    expect_is(copy, c, " copied");
    CoercionTree moved_from = c.tree;
    const CoercionTree moved = std::move(moved_from);
    expect_is(moved, c, " moved");
    for (const Case& over : cases) {
      CoercionTree t = over.tree;
      t = c.tree;
      expect_is(t, c, std::string(" copied over ") + over.name);
      CoercionTree u = over.tree;
      CoercionTree from = c.tree;
      u = std::move(from);
      expect_is(u, c, std::string(" moved over ") + over.name);
    }
  }
  EXPECT_FALSE(ct_get_if<CT_Node>(static_cast<const CoercionTree*>(nullptr)));
  EXPECT_THROW((void)ct_get<CT_Node>(CoercionTree(CT_Unique{})), std::bad_variant_access);
}

// A negative key would read as the empty set or a marker, so a node is
// never made with one.
TEST(CoercionStore, ANodeOfANegativeKeyIsNeverMade) {
  CT_Node node;
  node.key = -1;
  EXPECT_EXIT((void)CoercionTree(node), ::testing::ExitedWithCode(255), "index out of range");
  CoercionTree t;
  EXPECT_EXIT(insert_in_place(-3, t), ::testing::ExitedWithCode(255), "index out of range");
}

TEST(CoercionStore, ATreeTakesOverOneOfItsOwnSubtrees) {
  CoercionTree t;
  for (int32_t k : {5, 3, 8, 7, 9, 6}) insert_in_place(k, t);
  t = ct_get<CT_Node>(t).right.get();  // a copy of the subtree of 8
  EXPECT_EQ(shape(t), "8LR 7L 6 9 ");
  t = std::move(*ct_get<CT_Node>(t).left.mutable_tree());  // the subtree of 7, moved
  EXPECT_EQ(shape(t), "7L 6 ");
  EXPECT_TRUE(insert_in_place(4, t));
  EXPECT_EQ(shape(t), "7L 6L 4 ");
}

// A root with an index keeps it in its right link: that link reads, grows,
// moves and gives its subtree up as any other, whether the subtree is
// empty or not, and the tree keeps the plain tree's shape through it.
TEST(CoercionStore, TheRightLinkOfAnIndexedRootReadsAsItsSubtree) {
  struct Case {
    const char* name;
    std::vector<int32_t> keys;  // deep enough for an index
    int32_t larger;             // a key above every other, on the root's right
  };
  std::vector<Case> cases{{"ascending", {}, 500}, {"descending", {}, 500}};
  for (int32_t k = 100; k < 200; ++k) cases[0].keys.push_back(k);
  for (int32_t k = 200; k > 100; --k) cases[1].keys.push_back(k);
  for (const Case& c : cases) {
    ModelTree model;
    std::vector<CoercionTree> slots(3);
    for (int32_t k : c.keys) {
      model.insert(k);
      insert_in_place(k, slots[0]);
    }
    // The descending tree's root has nothing on its right yet.
    EXPECT_EQ(ct_get<CT_Node>(slots[0]).right.empty(), c.keys[0] > c.keys[1]) << c.name;
    // Moved from slot to slot as the partition moves sets, and grown there.
    std::swap(slots[0], slots[2]);
    EXPECT_TRUE(insert_in_place(c.larger, slots[2])) << c.name;
    EXPECT_FALSE(insert_in_place(c.keys[50], slots[2])) << c.name;
    model.insert(c.larger);
    EXPECT_EQ(shape(slots[2]), model.shape()) << c.name;
    const CoercionTree copy = slots[2];
    EXPECT_EQ(shape(copy), model.shape()) << c.name;
    // The right subtree taken out: the rest is a plain tree that still grows
    // as the plain tree does.
    CoercionTree right = ct_get<CT_Node>(slots[2]).right.take();
    EXPECT_TRUE(ct_get<CT_Node>(slots[2]).right.empty()) << c.name;
    ModelTree rest;
    for (int32_t k : c.keys)
      if (k <= c.keys[0]) rest.insert(k);
    EXPECT_TRUE(insert_in_place(c.larger + 1, slots[2])) << c.name;
    rest.insert(c.larger + 1);
    EXPECT_EQ(shape(slots[2]), rest.shape()) << c.name;
    EXPECT_EQ(ct_get<CT_Node>(right).key, c.keys[0] < c.keys[1] ? c.keys[1] : c.larger) << c.name;
    // An indexed tree hung below another node goes on without its index.
    CoercionTree indexed;
    for (int32_t k : c.keys) insert_in_place(k, indexed);
    insert_in_place(c.larger, indexed);
    CoercionTree above = ctNode(50, CoercionTree(CT_Empty{}), std::move(indexed));
    EXPECT_TRUE(insert_in_place(c.larger + 2, above)) << c.name;
    model.insert(c.larger + 2);
    EXPECT_EQ(shape(above), "50R " + model.shape()) << c.name;
  }
}

// The subtrees of all trees live in one pool, which hands the room of a
// freed subtree to the next and starts afresh once the last one goes: a
// copy must keep its keys while the tree it was copied from goes, and the
// trees made after the pool emptied must not meet what was there before.
TEST(CoercionStore, ACopyOutlivesItsOriginalAndTreesMadeAfterTheLastOneWentStandAlone) {
  for (int round = 0; round < 2; ++round) {
    std::string copied_shape;
    std::optional<CoercionTree> copy;
    {
      CoercionTree original;
      // Deep enough for an index, wide enough for several chunks of the pool.
      for (int32_t k = 0; k < 10000; ++k) insert_in_place((k * 7919) % 10007, original);
      for (int32_t k = 20000; k < 20040; ++k) insert_in_place(k, original);
      copy = original;
      copied_shape = shape(original);
      CoercionTree other;
      for (int32_t k : {5, 3, 8}) insert_in_place(k, other);
      EXPECT_EQ(shape(other), "5LR 3 8 ");
    }
    EXPECT_EQ(shape(*copy), copied_shape);
    // The copy's room freed numbers; the new keys take them.
    EXPECT_TRUE(insert_in_place(20040, *copy));
    EXPECT_FALSE(insert_in_place(20040, *copy));
    copy.reset();
    CoercionTree fresh;
    for (int32_t k : {2, 1, 4, 3}) insert_in_place(k, fresh);
    EXPECT_EQ(shape(fresh), "2LR 1 4L 3 ");
  }
}

// The pool hands the numbers of freed subtrees out again, the last freed
// first, while other trees still live: trees freed among living ones, and
// trees grown and made afterwards in their room, keep the shapes their
// insertions give them.
TEST(CoercionStore, TreesMadeInTheRoomOfFreedOnesAmongLivingOnesKeepTheirShapes) {
  auto keys_of = [](int32_t tree, int32_t count) {
    std::vector<int32_t> keys;
    for (int32_t k = 0; k < count; ++k) keys.push_back((k * 37 + tree * 11) % 101 + 2);
    return keys;
  };
  auto build = [](const std::vector<int32_t>& keys) {
    CoercionTree t;
    for (int32_t k : keys) insert_in_place(k, t);
    return t;
  };
  const CoercionTree keep_the_pool_in_use = build({50, 20, 80});
  std::vector<std::optional<CoercionTree>> trees;
  std::vector<std::vector<int32_t>> inserted;
  for (int32_t i = 0; i < 60; ++i) {
    inserted.push_back(keys_of(i, 40 + i % 7));
    trees.emplace_back(build(inserted.back()));
  }
  // Every other tree goes, and every third of them comes back with other keys.
  for (size_t i = 1; i < trees.size(); i += 2) trees[i].reset();
  for (size_t i = 1; i < trees.size(); i += 6) {
    inserted[i] = keys_of(static_cast<int32_t>(i) + 1000, 30);
    trees[i] = build(inserted[i]);
  }
  // The living ones grow into the rest of the freed room.
  for (size_t i = 0; i < trees.size(); i += 2) {
    for (int32_t k = 200; k < 230; ++k) {
      insert_in_place(k + static_cast<int32_t>(i), *trees[i]);
      inserted[i].push_back(k + static_cast<int32_t>(i));
    }
  }
  for (size_t i = 0; i < trees.size(); ++i) {
    if (!trees[i]) continue;
    EXPECT_EQ(shape(*trees[i]), shape(build(inserted[i]))) << i;
  }
  EXPECT_EQ(shape(keep_the_pool_in_use), "50LR 20 80 ");
}

// The shape as the store's walks read it, through CT_Sub.
std::string shape_read_in_place(CT_Sub root) {
  std::string s;
  std::vector<CT_Sub> todo{root};
  while (!todo.empty()) {
    const CT_Sub n = todo.back();
    todo.pop_back();
    if (!n.is_node()) continue;
    s += std::to_string(n.key()) + (n.left().is_node() ? "L" : "") + (n.right().is_node() ? "R" : "") + " ";
    todo.push_back(n.right());
    todo.push_back(n.left());
  }
  return s;
}

std::string shape_read_in_place(const CoercionTree& t) { return shape_read_in_place(CT_Sub(t)); }
std::string shape_read_in_place(const CT_Slot& s) { return shape_read_in_place(CT_Sub(s)); }

// A slot keeps a root with a subtree on one side in itself and puts a root
// with both, or with a key too large to share its word with the side, into
// the pool whole: every such set, grown key by key, reads the plain tree's
// shape through the walks' reading and as a tree, in a copy that grows on
// its own, taken out and put back, and with its subtrees dropped.
TEST(CoercionStore, ASlotKeepsThePlainTreesShapeInItselfOrWhole) {
  const int32_t large = int32_t{1} << 30;
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
  };
  std::vector<Case> cases{
      {"one key", {5}},
      {"a leaf on the left", {5, 3}},
      {"a leaf on the right", {5, 8}},
      {"both sides", {5, 3, 8}},
      {"both sides, the right first", {5, 8, 3}},
      {"three keys, right and right", {5, 8, 9}},
      {"three keys, right and left", {5, 8, 7}},
      {"three keys, left and left", {5, 3, 1}},
      {"three keys, left and right", {5, 3, 4}},
      {"three keys, a large one last", {5, 8, large}},
      {"three keys, a large one in the middle", {5, large, large + 1}},
      {"three keys, both sides, a large one last", {5, 3, large}},
      {"a chain on the right", {5, 8, 9, 7, 8}},
      {"a chain on the left, then the right", {5, 3, 1, 4, 9}},
      {"a large root", {large + 1}},
      {"a large root with both sides", {large + 1, large, INT32_MAX}},
      {"a small root and a large key", {5, large}},
      {"ascending, deep enough for an index", {}},
      {"descending, deep enough for an index", {}},
      {"an index, then the other side", {}},
  };
  const size_t indexed = cases.size() - 3;
  for (int32_t k = 100; k < 200; ++k) cases[indexed].keys.push_back(k);
  for (int32_t k = 200; k > 100; --k) cases[indexed + 1].keys.push_back(k);
  cases[indexed + 2].keys = cases[indexed].keys;
  cases[indexed + 2].keys.push_back(50);
  cases[indexed + 2].keys.push_back(150);
  for (const Case& c : cases) {
    ModelTree model;
    CT_Slot slot;
    for (int32_t k : c.keys) EXPECT_EQ(insert_in_place(k, slot), model.insert(k)) << c.name << " " << k;
    EXPECT_TRUE(slot.is_node()) << c.name;
    EXPECT_EQ(slot.key(), c.keys[0]) << c.name;
    EXPECT_EQ(slot.has_subtrees(), c.keys.size() > 1) << c.name;
    EXPECT_EQ(shape_read_in_place(slot), model.shape()) << c.name;
    EXPECT_EQ(shape(slot), model.shape()) << c.name;
    // A copy is a set of its own.
    CT_Slot copy = slot;
    ModelTree copied;
    for (int32_t k : c.keys) copied.insert(k);
    for (int32_t k : {0, 1000, 150}) EXPECT_EQ(insert_in_place(k, copy), copied.insert(k)) << c.name;
    EXPECT_EQ(shape_read_in_place(copy), copied.shape()) << c.name << " copy";
    EXPECT_EQ(shape_read_in_place(slot), model.shape()) << c.name << " after the copy grew";
    // A copy that lets go of its set for a key alone keeps nothing of it,
    // whether it held the set in itself or whole, and from a large key too.
    CT_Slot held = slot;
    for (int32_t k : {7, large + 2, 9}) {
      held.hold_key_alone(k);
      EXPECT_TRUE(held.is_node()) << c.name << " " << k;
      EXPECT_EQ(held.key(), k) << c.name;
      EXPECT_FALSE(held.has_subtrees()) << c.name << " " << k;
      EXPECT_EQ(shape_read_in_place(held), std::to_string(k) + " ") << c.name;
    }
    EXPECT_EQ(shape_read_in_place(slot), model.shape()) << c.name << " after a copy held a key alone";
    // Taken out as the same tree, and put back to go on growing.
    CoercionTree taken = slot.take();
    EXPECT_TRUE(ct_holds<CT_Empty>(slot)) << c.name;
    EXPECT_EQ(shape(taken), model.shape()) << c.name << " taken";
    slot = std::move(taken);
    for (int32_t k : {2, 1000}) EXPECT_EQ(insert_in_place(k, slot), model.insert(k)) << c.name;
    EXPECT_EQ(shape_read_in_place(slot), model.shape()) << c.name << " put back";
    // A move leaves the slot it came from empty.
    CT_Slot moved = std::move(slot);
    EXPECT_TRUE(ct_holds<CT_Empty>(slot)) << c.name;
    EXPECT_EQ(shape(moved), model.shape()) << c.name << " moved";
    moved.drop_index();
    EXPECT_EQ(shape_read_in_place(moved), model.shape()) << c.name << " without its index";
    moved.drop_subtrees();
    EXPECT_FALSE(moved.has_subtrees()) << c.name;
    EXPECT_EQ(shape_read_in_place(moved), std::to_string(c.keys[0]) + " ") << c.name;
  }
  // The markers stay markers, and a marker takes no key.
  const CT_Slot markers[] = {CT_Slot(CT_Empty{}), CT_Slot(CT_Unique{}), CT_Slot(CT_NonUnique{}),
                             CT_Slot(CT_Existential{})};
  const size_t kinds[] = {0, 2, 3, 4};
  for (size_t i = 0; i < 4; ++i) {
    CT_Slot m = markers[i];
    EXPECT_EQ(m.index(), kinds[i]);
    EXPECT_EQ(m.tree().index(), kinds[i]);
    EXPECT_FALSE(CT_Sub(m).is_node());
    m.drop_subtrees();
    EXPECT_EQ(m.index(), kinds[i]);
    m.hold_key_alone(3);
    EXPECT_TRUE(m.is_node() && !m.has_subtrees() && m.key() == 3) << kinds[i];
  }
}

// A slot keeps a set of three keys in a pair of its own, and the pairs are
// handed out again as the trees of the pool are: sets of three keys of
// every shape, more than a chunk of them, freed among living ones, made
// again in their room, copied, and grown to a fourth key, read back the
// plain tree's shape, and so do trees made after every pair went.
TEST(CoercionStore, SetsOfThreeKeysMadeInTheRoomOfFreedOnesKeepTheirShapes) {
  // The shapes of three keys, rotated by the set's number.
  auto keys_of = [](int32_t set) {
    const int32_t base = 10 * set + 100;
    const std::vector<std::vector<int32_t>> shapes{{5, 8, 9}, {5, 8, 7}, {5, 3, 1}, {5, 3, 4}, {5, 3, 8}, {5, 8, 3}};
    std::vector<int32_t> keys;
    for (int32_t k : shapes[static_cast<size_t>(set) % shapes.size()]) keys.push_back(base + k);
    return keys;
  };
  auto model_of = [](const std::vector<int32_t>& keys) {
    auto m = std::make_unique<ModelTree>();
    for (int32_t k : keys) m->insert(k);
    return m;
  };
  const int32_t count = 10000;
  std::vector<CT_Slot> slots(static_cast<size_t>(count));
  std::vector<std::vector<int32_t>> inserted(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    inserted[static_cast<size_t>(i)] = keys_of(i);
    for (int32_t k : inserted[static_cast<size_t>(i)]) insert_in_place(k, slots[static_cast<size_t>(i)]);
  }
  // Every other set goes; every third of those comes back with the keys of
  // another shape, half of them put in as a tree, and every fifth living
  // one grows a fourth key.
  for (size_t i = 1; i < slots.size(); i += 2) slots[i] = CT_Slot();
  for (size_t i = 1; i < slots.size(); i += 6) {
    inserted[i] = keys_of(static_cast<int32_t>(i) + 1);
    if (i % 4 == 1) {
      CoercionTree t;
      for (int32_t k : inserted[i]) insert_in_place(k, t);
      slots[i] = std::move(t);
    } else {
      for (int32_t k : inserted[i]) insert_in_place(k, slots[i]);
    }
  }
  for (size_t i = 0; i < slots.size(); i += 10) {
    const int32_t k = inserted[i][2] + 1;
    EXPECT_TRUE(insert_in_place(k, slots[i])) << i;
    inserted[i].push_back(k);
  }
  std::vector<CT_Slot> copies(slots.begin(), slots.begin() + 20);
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i].is_node()) continue;
    // Every key already held is no new key.
    for (int32_t k : inserted[i]) EXPECT_FALSE(insert_in_place(k, slots[i])) << i << " " << k;
    const std::string expected = model_of(inserted[i])->shape();
    ASSERT_EQ(shape_read_in_place(slots[i]), expected) << i;
    ASSERT_EQ(shape(slots[i]), expected) << i;
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    if (!copies[i].is_node()) continue;
    EXPECT_EQ(shape_read_in_place(copies[i]), model_of(inserted[i])->shape()) << i;
    slots[i] = CT_Slot();
    EXPECT_EQ(shape_read_in_place(copies[i]), model_of(inserted[i])->shape()) << i << " without the original";
  }
  slots.clear();
  copies.clear();
  // With every pair gone, the pool of pairs starts again.
  CT_Slot after;
  for (int32_t k : {20, 10, 15}) insert_in_place(k, after);
  EXPECT_EQ(shape_read_in_place(after), "20L 10R 15 ");
  EXPECT_EQ(shape(after.take()), "20L 10R 15 ");
}

// A leaf is held in the link above it while its key fits, and goes into the
// pool when it gets a subtree: every order of insertion of a few keys, with
// keys that fit and keys too large to, reads the plain tree's shape through
// the walks' reading and through get(), in a copy, after removals one by
// one, and after each leaf was grown in place below its link.
TEST(CoercionStore, LeavesHeldInTheirLinksKeepThePlainTreesShape) {
  const int32_t large = int32_t{1} << 30;
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
  };
  std::vector<Case> cases;
  std::vector<int32_t> four{3, 5, 7, 9};
  do {
    cases.push_back({"four small keys", four});
  } while (std::next_permutation(four.begin(), four.end()));
  cases.push_back({"keys too large for a link", {large, large + 4, large - 2, INT32_MAX, large + 2}});
  cases.push_back({"small and large keys", {large, 8, large + 6, 4, 9, INT32_MAX, large + 3}});
  cases.push_back({"repeated leaves", {10, 20, 20, 5, 5, 10, 15, 15}});
  for (const Case& c : cases) {
    ModelTree model;
    CoercionTree t;
    for (int32_t k : c.keys) EXPECT_EQ(insert_in_place(k, t), model.insert(k)) << c.name;
    EXPECT_EQ(shape_read_in_place(t), model.shape()) << c.name;
    EXPECT_EQ(shape(t), model.shape()) << c.name;
    std::vector<int32_t> sorted(c.keys);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(flattenCoercionTree(t), sorted) << c.name;
    const CoercionTree copy = t;
    // Each leaf grown below its own link, through a change in place, in the
    // tree and not in its copy.
    CoercionTree grown = t;
    ModelTree grown_model;
    for (int32_t k : c.keys) grown_model.insert(k);
    std::vector<CoercionTree*> todo{&grown};
    while (!todo.empty()) {
      CT_Node* n = ct_get_if<CT_Node>(todo.back());
      todo.pop_back();
      if (n == nullptr) continue;
      for (CT_Link* link : {&n->left, &n->right}) {
        if (!link->holds_leaf()) {
          if (!link->empty()) todo.push_back(link->mutable_tree());
          continue;
        }
        const int32_t below = link->leaf_key() + 1;
        CoercionTree* leaf = link->mutable_tree();
        ASSERT_NE(leaf, nullptr) << c.name;
        EXPECT_FALSE(link->holds_leaf()) << c.name;
        if (grown_model.insert(below)) {
          EXPECT_TRUE(insert_in_place(below, *leaf)) << c.name;
        }
      }
    }
    EXPECT_EQ(shape_read_in_place(grown), grown_model.shape()) << c.name << " grown in place";
    EXPECT_EQ(shape_read_in_place(copy), model.shape()) << c.name << " copy";
    CoercionTree removed = t;
    for (int32_t k : c.keys) {
      model.remove(k);
      removed = removeNode(k, removed);
      EXPECT_EQ(shape_read_in_place(removed), model.shape()) << c.name << " without " << k;
    }
    EXPECT_TRUE(ct_holds<CT_Empty>(removed)) << c.name;
  }
}

// A deep tree whose every node of a chain has a leaf on its left gets an
// index, which names the node of every key: its leaves go into the pool,
// and keys hung below them through the index keep the plain tree's shape.
TEST(CoercionStore, TheLeavesOfATreeThatGetsAnIndexHangKeysBelowThem) {
  ModelTree model;
  CoercionTree t;
  auto add = [&](int32_t k) { EXPECT_EQ(insert_in_place(k, t), model.insert(k)) << k; };
  for (int32_t i = 0; i < 100; ++i) {
    add(1000 + 4 * i);
    if (i > 0) add(1000 + 4 * i - 2);
  }
  EXPECT_EQ(shape_read_in_place(t), model.shape());
  for (int32_t i = 1; i < 100; ++i) {
    add(1000 + 4 * i - 1);
    add(1000 + 4 * i - 3);
    add(1000 + 4 * i - 2);
  }
  EXPECT_EQ(shape_read_in_place(t), model.shape());
  EXPECT_EQ(shape(t), model.shape());
}

// Seconds to add n coercions of ascending attributes to one attribute, the
// best of three runs.
double seconds_to_add(int32_t n) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    Coercions c;
    c.coer_demanded.assign(static_cast<size_t>(n) + 3, CoercionTree(CT_Empty{}));
    c.coer_offered.assign(static_cast<size_t>(n) + 3, CoercionTree(CT_Empty{}));
    // Processor time: on a loaded test run the wall clock counts the time
    // other processes had.
    const std::clock_t started = std::clock();
    for (int32_t x = 3; x < n + 3; ++x) add_attribute_coercion(x, 2, c);
    best = std::min(best, static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC);
    EXPECT_EQ(c.coer_offered[2].key(), 3);
  }
  return best;
}

TEST(CoercionStore, ALongRunOfCoercionsOnOneAttributeTakesLinearTime) {
  const double small = seconds_to_add(25000);
  const double large = seconds_to_add(100000);
  // Four times as many: four times as long (a little more for the index),
  // sixteen times for a descent along the whole chain. The margin is for a
  // busy machine.
  EXPECT_LT(large, 8 * small + 0.5) << small << " s, then " << large << " s";
}

}  // namespace
}  // namespace ovc
