#pragma once
// The store of attribute coercions of type inference: per attribute number,
// the set of attribute numbers it demands and the set it is offered.
//
// Only the part that type support works with is here so far: the trees,
// the store, the insertion of one coercion and the marker tests.

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace ovc {

struct CoercionTree;

// A set of attribute numbers as an unbalanced binary search tree: keys in
// the left subtree are smaller than the node's key, those in the right
// subtree larger; no key occurs twice.
struct CT_Node {
  int32_t key = 0;
  std::unique_ptr<CoercionTree> left;
  std::unique_ptr<CoercionTree> right;
};
struct CT_Empty {};
// Markers that stand in place of a whole tree.
struct CT_Unique {};
struct CT_NonUnique {};
struct CT_Existential {};

// A tree is used by one owner at a time and changed in place; it is moved,
// never copied.
struct CoercionTree : std::variant<CT_Node, CT_Empty, CT_Unique, CT_NonUnique, CT_Existential> {
  using Base = std::variant<CT_Node, CT_Empty, CT_Unique, CT_NonUnique, CT_Existential>;
  using Base::Base;
  CoercionTree() : Base(CT_Empty{}) {}
  CoercionTree(CoercionTree&&) noexcept = default;
  CoercionTree& operator=(CoercionTree&&) noexcept = default;
  // Takes the nodes apart one by one, so that a degenerate tree of any depth
  // is dropped without deep recursion.
  ~CoercionTree();
};

// The node CT_Node key left right.
CoercionTree ctNode(int32_t key, CoercionTree left, CoercionTree right);

using CoercionTrees = std::vector<CoercionTree>;

struct Coercions {
  CoercionTrees coer_demanded;
  CoercionTrees coer_offered;
};

// Inserts key into t in place; True when the key was new. A marker stops
// the program.
bool insert(int32_t key, CoercionTree& t);

// Records that x is offered where y is demanded: y goes into coer_demanded[x]
// and, when it was new there, x into coer_offered[y].
void add_attribute_coercion(int32_t x, int32_t y, Coercions& coercions);

bool isUniqueCoercion(const CoercionTree& t);
bool isNonUniqueCoercion(const CoercionTree& t);
bool isExistentialCoercion(const CoercionTree& t);
bool isUniqueCoercionAt(const CoercionTrees& trees, int32_t n);
bool isNonUniqueCoercionAt(const CoercionTrees& trees, int32_t n);

}  // namespace ovc
