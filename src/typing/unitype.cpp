#include "typing/unitype.h"

#include "core/general.h"

namespace ovc {

CoercionTree::~CoercionTree() {
  std::vector<std::unique_ptr<CoercionTree>> pending;
  auto detach = [&pending](CoercionTree& t) {
    if (auto* n = std::get_if<CT_Node>(&t)) {
      if (n->left) pending.push_back(std::move(n->left));
      if (n->right) pending.push_back(std::move(n->right));
    }
  };
  detach(*this);
  while (!pending.empty()) {
    std::unique_ptr<CoercionTree> t = std::move(pending.back());
    pending.pop_back();
    detach(*t);
  }
}

CoercionTree ctNode(int32_t key, CoercionTree left, CoercionTree right) {
  return CoercionTree(CT_Node{key, std::make_unique<CoercionTree>(std::move(left)),
                              std::make_unique<CoercionTree>(std::move(right))});
}

bool insert(int32_t key, CoercionTree& t) {
  CoercionTree* at = &t;
  for (;;) {
    if (auto* n = std::get_if<CT_Node>(at)) {
      if (key < n->key)
        at = n->left.get();
      else if (key > n->key)
        at = n->right.get();
      else
        return false;
    } else if (std::holds_alternative<CT_Empty>(*at)) {
      *at = ctNode(key, CT_Empty{}, CT_Empty{});
      return true;
    } else {
      rule_does_not_match("insert;53", "unitype");
    }
  }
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
  if (insert(y, slot(coercions.coer_demanded, x))) insert(x, slot(coercions.coer_offered, y));
}

bool isUniqueCoercion(const CoercionTree& t) { return std::holds_alternative<CT_Unique>(t); }
bool isNonUniqueCoercion(const CoercionTree& t) { return std::holds_alternative<CT_NonUnique>(t); }
bool isExistentialCoercion(const CoercionTree& t) { return std::holds_alternative<CT_Existential>(t); }
bool isUniqueCoercionAt(const CoercionTrees& trees, int32_t n) { return isUniqueCoercion(slot(trees, n)); }
bool isNonUniqueCoercionAt(const CoercionTrees& trees, int32_t n) {
  return isNonUniqueCoercion(slot(trees, n));
}

}  // namespace ovc
