#pragma once
// How the arguments of a type occur in it: sign and propagation
// classifications, the algebra on signs, and the memo tables that keep the
// classifications of each type definition.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/general.h"

namespace ovc {

// The property bits of a type definition (its tdi_prop_bits) and of a type
// term, as the analysis of type definitions computes them: the type is
// hyperstrict, it is not coercible, and (for a definition) its group has
// been analysed.
inline constexpr int32_t cIsHyperStrict = 1;
inline constexpr int32_t cIsNonCoercible = 2;
inline constexpr int32_t cIsAnalysed = 4;

// Bit i of sc_pos_vect (sc_neg_vect) set: argument i occurs positively
// (negatively).
struct SignClassification {
  int32_t sc_pos_vect = 0;
  int32_t sc_neg_vect = 0;
};

// The sign of one argument.
struct Sign {
  bool sign_positive = false;
  bool sign_negative = false;

  // The names some phases use.
  bool& sign_pos() { return sign_positive; }
  bool sign_pos() const { return sign_positive; }
  bool& sign_neg() { return sign_negative; }
  bool sign_neg() const { return sign_negative; }
};

// A search tree whose subtrees are shared between versions of the table.
// A subtree pointer that is null reads as BT_Empty.
template <class T>
struct BinTree;
template <class T>
struct BT_Node {
  T value;
  std::shared_ptr<const BinTree<T>> left;
  std::shared_ptr<const BinTree<T>> right;
};
struct BT_Empty {};
template <class T>
struct BinTree : std::variant<BT_Node<T>, BT_Empty> {
  using Base = std::variant<BT_Node<T>, BT_Empty>;
  using Base::Base;
  BinTree() : Base(BT_Empty{}) {}
};

struct TypeSign {
  std::vector<SignClassification> ts_key;
  SignClassification ts_sign;
};

struct TypeProp {
  std::vector<int32_t> tp_key;
  int32_t tp_prop = 0;
};

// The memo trees of one type definition; both empty when made.
struct ClassificationTrees {
  BinTree<TypeProp> ct_props;
  BinTree<TypeSign> ct_signs;
};

// The memo table of one type definition; empty when made.
//
// Note [The entries of the empty key kept inline]
// Nearly every type definition is classified for the empty key alone (no
// classes of higher-order arguments), and is asked for that entry at every
// application of it in a written type. The two trees held in the record
// were 144 bytes of a definition's 248, and most of them empty. The first
// entry made for the empty key, the one a look-up finds (Note [The memo
// tables keep every insertion]), is kept inline, sign and propagation
// apart, each with a flag that it is there; every other entry goes into the
// trees, which lie on the heap behind one shared box and are made only for
// a definition that has such an entry. A copy of a table shares the trees
// until one of the two is given a new entry, so every copy keeps what it
// had, as with the trees alone.
struct TypeClassification {
  SignClassification tc_sign_of_no_classes;
  int32_t tc_prop_of_no_classes = 0;
  bool tc_has_sign_of_no_classes = false;
  bool tc_has_prop_of_no_classes = false;
  SharedBox<ClassificationTrees> tc_trees;
};

// Note [The memo tables keep every insertion]
// A table is a persistent search tree: inserting rebuilds the nodes on the
// path and shares the rest, so whoever still holds the old table keeps it
// unchanged. Keys smaller than a node's go left, equal or larger keys go
// right, so a key inserted twice gets a second entry below the first and a
// lookup, which stops at the first equal key on its way down, finds the
// entry inserted first. The trees are not balanced: a type definition is
// classified for few argument combinations.

TypeClassification empty_type_classification();

// See Note [The memo tables keep every insertion].
TypeClassification insert_sign_classification(const std::vector<SignClassification>& key,
                                               SignClassification value,
                                               const TypeClassification& table);
TypeClassification insert_prop_classification(const std::vector<int32_t>& key, int32_t value,
                                              const TypeClassification& table);
Optional<TypeSign> retrieve_sign_classification(const std::vector<SignClassification>& key,
                                                const TypeClassification& table);
Optional<TypeProp> retrieve_prop_classification(const std::vector<int32_t>& key,
                                                const TypeClassification& table);

// The sign of argument n: bit n of each word. An argument number outside the
// 32 bits of the words occurs in neither direction.
Sign sign_class_bits(int32_t n, SignClassification sc);

// The sign of a position with sign `inner` inside a context with sign
// `outer`: no occurrence stays none, a positive context keeps the inner
// sign, a negative one swaps it, and a context occurring both ways makes
// every position occur both ways.
Sign multiply_signs(Sign outer, Sign inner);

// The key order of sign classifications (`=<`): sc_pos_vect first, then
// sc_neg_vect, as signed Ints; -1, 0 or 1.
int compare_order(SignClassification a, SignClassification b);

}  // namespace ovc
