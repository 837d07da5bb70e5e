#pragma once
// How the arguments of a type occur in it: sign and propagation
// classifications and the memo tables that keep them per type definition.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace ovc {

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

// The memo table of one type definition; both trees empty when made.
struct TypeClassification {
  BinTree<TypeSign> tc_signs;
  BinTree<TypeProp> tc_props;
};

}  // namespace ovc
