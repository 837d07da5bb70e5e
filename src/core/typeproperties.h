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

// The memo table of one type definition; both trees empty when made. The
// propagation tree comes first: typing asks for a definition's propagation
// before its sign, and that first ask is the one that finds the record out
// of the cache (Note [The fields a classification reads lie first] in
// core/syntax_definitions.h).
struct TypeClassification {
  BinTree<TypeProp> tc_props;
  BinTree<TypeSign> tc_signs;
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
