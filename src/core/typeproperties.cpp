#include "core/typeproperties.h"

#include <utility>

#include "core/StdCompare.h"

namespace ovc {

namespace {

template <class T>
const BinTree<T>& subtree(const std::shared_ptr<const BinTree<T>>& p, const BinTree<T>& empty) {
  return p == nullptr ? empty : *p;
}

// Note [An empty subtree is a null pointer]
// Nearly every type definition is classified for one combination of its
// arguments' classes, so most tables hold a single entry, and a new entry
// is always a leaf. A leaf's two empty subtrees were a shared empty tree
// each, two heap blocks per entry; a null subtree reads as the empty tree
// (see subtree), so a new leaf has null ones instead. A node on the path
// copied for an insertion keeps the subtrees it had, null or not.

// See Note [The memo tables keep every insertion]. The path is walked and
// rebuilt without recursion.
template <class T, class Compare>
BinTree<T> insertEntry(const BinTree<T>& tree, T entry, Compare compareKeys) {
  struct Step {
    const BT_Node<T>* node;
    bool went_left;
  };
  const BinTree<T> empty;
  std::vector<Step> path;
  const BinTree<T>* at = &tree;
  while (const auto* node = std::get_if<BT_Node<T>>(at)) {
    bool left = compareKeys(entry, node->value) < 0;
    path.push_back(Step{node, left});
    at = &subtree(left ? node->left : node->right, empty);
  }
  // See Note [An empty subtree is a null pointer].
  BinTree<T> rebuilt = BT_Node<T>{std::move(entry), nullptr, nullptr};
  for (size_t i = path.size(); i-- > 0;) {
    BT_Node<T> copy = *path[i].node;
    (path[i].went_left ? copy.left : copy.right) = std::make_shared<const BinTree<T>>(std::move(rebuilt));
    rebuilt = std::move(copy);
  }
  return rebuilt;
}

template <class T, class Key, class Compare>
Optional<T> findEntry(const BinTree<T>& tree, const Key& key, Compare compareKeyWithEntry) {
  const BinTree<T> empty;
  const BinTree<T>* at = &tree;
  while (const auto* node = std::get_if<BT_Node<T>>(at)) {
    int r = compareKeyWithEntry(key, node->value);
    if (r == 0) return Yes(node->value);
    at = &subtree(r < 0 ? node->left : node->right, empty);
  }
  return No;
}

int compareSignKeys(const std::vector<SignClassification>& a, const std::vector<SignClassification>& b) {
  return compare_lists([](SignClassification x, SignClassification y) { return compare_order(x, y); }, a, b);
}

int comparePropKeys(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  return compare_lists(compare_int, a, b);
}

}  // namespace

TypeClassification empty_type_classification() { return TypeClassification{}; }

// See Note [The entries of the empty key kept inline] in typeproperties.h.
TypeClassification insert_sign_classification(const std::vector<SignClassification>& key,
                                               SignClassification value, const TypeClassification& table) {
  TypeClassification inserted = table;
  if (key.empty() && !table.tc_has_sign_of_no_classes) {
    inserted.tc_sign_of_no_classes = value;
    inserted.tc_has_sign_of_no_classes = true;
    return inserted;
  }
  inserted.tc_trees.edit().ct_signs =
      insertEntry(table.tc_trees->ct_signs, TypeSign{key, value},
                  [](const TypeSign& a, const TypeSign& b) { return compareSignKeys(a.ts_key, b.ts_key); });
  return inserted;
}

TypeClassification insert_prop_classification(const std::vector<int32_t>& key, int32_t value,
                                              const TypeClassification& table) {
  TypeClassification inserted = table;
  if (key.empty() && !table.tc_has_prop_of_no_classes) {
    inserted.tc_prop_of_no_classes = value;
    inserted.tc_has_prop_of_no_classes = true;
    return inserted;
  }
  inserted.tc_trees.edit().ct_props =
      insertEntry(table.tc_trees->ct_props, TypeProp{key, value},
                  [](const TypeProp& a, const TypeProp& b) { return comparePropKeys(a.tp_key, b.tp_key); });
  return inserted;
}

Optional<TypeSign> retrieve_sign_classification(const std::vector<SignClassification>& key,
                                                const TypeClassification& table) {
  if (key.empty() && table.tc_has_sign_of_no_classes) return TypeSign{{}, table.tc_sign_of_no_classes};
  return findEntry(table.tc_trees->ct_signs, key, [](const std::vector<SignClassification>& k, const TypeSign& e) {
    return compareSignKeys(k, e.ts_key);
  });
}

Optional<TypeProp> retrieve_prop_classification(const std::vector<int32_t>& key,
                                                const TypeClassification& table) {
  if (key.empty() && table.tc_has_prop_of_no_classes) return TypeProp{{}, table.tc_prop_of_no_classes};
  return findEntry(table.tc_trees->ct_props, key,
                   [](const std::vector<int32_t>& k, const TypeProp& e) { return comparePropKeys(k, e.tp_key); });
}

Sign sign_class_bits(int32_t n, SignClassification sc) {
  if (n < 0 || n > 31) return Sign{false, false};
  auto bit = [n](int32_t word) { return ((static_cast<uint32_t>(word) >> n) & 1u) != 0; };
  return Sign{bit(sc.sc_pos_vect), bit(sc.sc_neg_vect)};
}

Sign multiply_signs(Sign outer, Sign inner) {
  if (outer.sign_positive && outer.sign_negative) return Sign{true, true};
  if (outer.sign_positive) return inner;
  if (outer.sign_negative) return Sign{inner.sign_negative, inner.sign_positive};
  return Sign{false, false};
}

int compare_order(SignClassification a, SignClassification b) {
  if (int r = compare_int(a.sc_pos_vect, b.sc_pos_vect); r != 0) return r;
  return compare_int(a.sc_neg_vect, b.sc_neg_vect);
}

}  // namespace ovc
