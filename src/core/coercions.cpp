#include "core/coercions.h"

#include "core/general.h"

namespace ovc {

CoercionTree ctNode(int32_t key, CoercionTree left, CoercionTree right) {
  return CoercionTree(CT_Node{key, Shared<CoercionTree>(std::move(left)), Shared<CoercionTree>(std::move(right))});
}

std::pair<bool, CoercionTree> insert(int32_t key, const CoercionTree& t) {
  // The nodes on the way down and the side taken at each; the new leaf is
  // hung in and the path rebuilt from the bottom, without recursion.
  std::vector<std::pair<const CT_Node*, bool>> path;
  const CoercionTree* at = &t;
  for (;;) {
    if (const auto* n = std::get_if<CT_Node>(at)) {
      if (key == n->key) return {false, t};
      const bool left = key < n->key;
      path.emplace_back(n, left);
      at = left ? &n->left.get() : &n->right.get();
    } else if (std::holds_alternative<CT_Empty>(*at)) {
      break;
    } else {
      rule_does_not_match("insert;53", "unitype");
    }
  }
  CoercionTree tree = ctNode(key, CT_Empty{}, CT_Empty{});
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const CT_Node& n = *it->first;
    tree = it->second ? CoercionTree(CT_Node{n.key, Shared<CoercionTree>(std::move(tree)), n.right})
                      : CoercionTree(CT_Node{n.key, n.left, Shared<CoercionTree>(std::move(tree))});
  }
  return {true, std::move(tree)};
}

namespace {
CoercionTree& slot(CoercionTrees& trees, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= trees.size()) index_out_of_range();
  return trees[static_cast<size_t>(i)];
}
const CoercionTree& slot(const CoercionTrees& trees, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= trees.size()) index_out_of_range();
  return trees[static_cast<size_t>(i)];
}
}  // namespace

void add_attribute_coercion(int32_t x, int32_t y, Coercions& coercions) {
  CoercionTree& demanded = slot(coercions.coer_demanded, x);
  auto [added, tree] = insert(y, demanded);
  if (!added) return;
  demanded = std::move(tree);
  CoercionTree& offered = slot(coercions.coer_offered, y);
  offered = insert(x, offered).second;
}

bool isUniqueCoercion(const CoercionTree& t) { return std::holds_alternative<CT_Unique>(t); }
bool isNonUniqueCoercion(const CoercionTree& t) { return std::holds_alternative<CT_NonUnique>(t); }
bool isExistentialCoercion(const CoercionTree& t) { return std::holds_alternative<CT_Existential>(t); }
bool isUniqueCoercionAt(const CoercionTrees& trees, int32_t n) { return isUniqueCoercion(slot(trees, n)); }
bool isNonUniqueCoercionAt(const CoercionTrees& trees, int32_t n) {
  return isNonUniqueCoercion(slot(trees, n));
}

}  // namespace ovc
