#pragma once
// The program representation, third stage: types with their attributes,
// type constructors, kinds, class contexts, symbol types, specialisations and
// the types written in dynamics. See Note [Order of the definitions] in
// syntax.h.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/containers.h"
#include "core/general.h"
#include "core/syntax_entries.h"
#include "core/typeproperties.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Types, kinds and contexts

struct ATypeVar {
  TypeAttribute atv_attribute;
  TypeVar atv_variable;
};

// A type with its uniqueness attribute. at_type always names a node.
struct AType {
  TypeAttribute at_attribute;
  const Type* at_type = nullptr;
};
// Types are made by the hundred thousand: see Note [Attributes in two words].
static_assert(sizeof(AType) == 24);

// Properties of a type constructor for uniqueness typing: its sign
// classification, its propagation bits (bit i: the uniqueness of argument i
// propagates to the application) and whether it is coercible.
struct TypeSymbProperties {
  SignClassification tsp_sign;
  int32_t tsp_int = 0;
  bool tsp_flag = true;

  OVC_FIELD_ALIAS(tsp_propagation, tsp_int)
  OVC_FIELD_ALIAS(tsp_coercible, tsp_flag)
};

// A type constructor used in a type. A default-made one is the template
// newTypeSymbIdentCAF.
struct TypeSymbIdent {
  Ident type_ident;
  int32_t type_arity = 0;
  Global<int32_t> type_index;
  TypeSymbProperties type_prop;
};

// The shared template from which type-constructor references are made by
// replacing type_ident and type_arity: the name "" with the null cell,
// arity 0, index {-1, -1}, properties {{0, 0}, 0, True}.
TypeSymbIdent newTypeSymbIdentCAF();

// The built-in types.
struct BT_Int {};
struct BT_Char {};
struct BT_Real {};
struct BT_Bool {};
struct BT_Dynamic {};
struct BT_File {};
struct BT_World {};
// The type term of a string denotation (a TA).
struct BT_String {
  const Type* type = nullptr;
};
OVC_UNION(BasicType, BT_Int, BT_Char, BT_Real, BT_Bool, BT_Dynamic, BT_File, BT_World, BT_String);

// The variable at the head of a :@: application.
struct CV : TypeVar {};
struct TempCV {
  int32_t number = 0;
};
struct TempQCV {
  int32_t number = 0;
};
OVC_UNION(ConsVariable, CV, TempCV, TempQCV);

// The type terms; see Type below for their order and names.
struct TA {
  TypeSymbIdent type_symb;
  std::vector<AType> type_args;
};
// The strictness of a TAS, kept aside: see Note [The size of a type node].
// It reads as the StrictnessList it holds (NotStrict when empty) and takes
// one; copying copies its number. See Note [A strict application's
// strictness by number] in syntax_types.cpp.
class HeldStrictness {
 public:
  HeldStrictness() = default;
  HeldStrictness(const StrictnessList& list)
      : number_(list.constructor() == StrictnessList::Constructor::NotStrict ? 0 : held_strictness_number(list)) {}

  const StrictnessList& get() const { return number_ == 0 ? not_strict() : held_strictness_list(number_); }
  operator const StrictnessList&() const { return get(); }
  StrictnessList::Constructor constructor() const { return get().constructor(); }
  int32_t word() const { return get().word(); }
  StrictnessList rest() const { return get().rest(); }
  const StrictWords& words() const { return get().words(); }
  bool endsInStrict() const { return get().endsInStrict(); }

  // Equal lists have the same number.
  friend bool operator==(const HeldStrictness& a, const HeldStrictness& b) { return a.number_ == b.number_; }
  friend bool operator==(const HeldStrictness& a, const StrictnessList& b) { return a.get() == b; }

 private:
  static uint32_t held_strictness_number(const StrictnessList& list);
  static const StrictnessList& held_strictness_list(uint32_t number);
  static const StrictnessList& not_strict() {
    static const StrictnessList none;
    return none;
  }
  uint32_t number_ = 0;
};

// The constructor takes the fields in the order they are written; they lie
// in another: see Note [The size of a type node].
struct TAS {
  TAS() = default;
  TAS(const TypeSymbIdent& symb, std::vector<AType> args, HeldStrictness strictness = {})
      : type_symb(symb), type_strictness(strictness), type_args(std::move(args)) {}

  [[no_unique_address]] TypeSymbIdent type_symb;
  HeldStrictness type_strictness;
  std::vector<AType> type_args;
};
// "-->": a function type.
struct TFun {
  AType arg_type;
  AType res_type;
};
struct TArrow {};
struct TArrow1 : AType {};
// ":@:": a type variable applied to arguments.
struct TConsVarApp {
  ConsVariable cons_var;
  std::vector<AType> type_args;
};
struct TB {
  BasicType basic_type;
};
// A universally quantified type: the variables, then the body.
struct TFA {
  std::vector<ATypeVar> vars;
  const Type* type = nullptr;
};
struct GTV : TypeVar {};
struct TV : TypeVar {};
struct TempV {
  int32_t number = 0;
};
struct TQV {
  TypeVar var;
};
struct TempQV {
  int32_t number = 0;
};
struct TLifted : TypeVar {};
struct TE {};

// The type terms, in declaration order (comparison and ordering use this
// order). Two constructors are operators in the language's definition, and
// named so: TFun is "-->" (a function type) and TConsVarApp is ":@:" (a type
// variable applied to arguments). A default-made type is TE.
OVC_UNION_WITH_DEFAULT(Type, TE, TA, TAS, TFun OVC_TEXT("-->"), TArrow, TArrow1, TConsVarApp OVC_TEXT(":@:"),
                       TB, TFA, GTV, TV, TempV, TQV, TempQV, TLifted, TE);
using TypeBase = Type::Base;

// Note [The size of a type node]
// Every type term is one arena node as large as the largest term, and
// typing makes them by the million: a fresh instance of a constructor's
// type costs several per use, so at the peak the nodes are most of
// typing's memory. The largest terms are the type-constructor
// applications. A TAS (a strict one, seldom made) keeps its strictness
// as a number of four bytes in the padding at the end of its constructor
// reference, so it is no larger than a TA, and every other node does not
// pay for the strictness: a node is ten words instead of eleven. Every
// node, that is: a temporary variable is a whole node too (Note
// [Temporary type variables made once] in syntax_types.cpp), a million of
// them for a list denotation of a million elements, with a million copies
// of the list's type.
static_assert(sizeof(HeldStrictness) == sizeof(uint32_t));
static_assert(sizeof(TAS) == sizeof(TA), "See Note [The size of a type node]");
static_assert(sizeof(Type) <= 80, "See Note [The size of a type node]");
inline constexpr const auto& type_kind_names = constructor_names<Type>;

// The node of the temporary type variable of the given number (at least
// 0), made once for the process: see Note [Temporary type variables made
// once] in syntax_types.cpp.
const Type* temp_type_var(int32_t number);

// Note [Type nodes that own nothing]
// A type node is never changed once made: a phase that needs another type
// makes another node. Only the terms with lists of arguments or variables
// (TA, TAS, TConsVarApp, TFA) own memory; a variable, a function type, a
// basic type and the rest are their bytes, attributes included (Note
// [Attribute records live with the cells]). So the arena makes those nodes
// without a finalizer (Arena::make asks node_owns_nothing), which saves two
// words per node and a call when the arena is released. So does a TA
// without arguments, the node of a type constructor named on its own (one
// in two of the parsed TAs): its empty list holds no memory, and the node
// never gets arguments later.
namespace type_detail {
template <size_t... i>
constexpr uint32_t terms_owning_nothing(std::index_sequence<i...>) {
  return ((uint32_t{std::is_trivially_destructible_v<std::variant_alternative_t<i, TypeBase>>} << i) | ...);
}
inline constexpr uint32_t kTermsOwningNothing =
    terms_owning_nothing(std::make_index_sequence<std::variant_size_v<TypeBase>>{});
static_assert(std::variant_size_v<TypeBase> <= 32);
}  // namespace type_detail
inline bool node_owns_nothing(const Type& type) {
  const size_t term = type.index();
  if (term < std::variant_size_v<TypeBase> && ((type_detail::kTermsOwningNothing >> term) & 1u) != 0) return true;
  const auto* ta = std::get_if<TA>(&type);
  return ta != nullptr && ta->type_args.capacity() == 0;
}
static_assert(std::is_trivially_destructible_v<TypeSymbIdent>, "a TA owns nothing but its list");
static_assert(!std::is_trivially_destructible_v<TA> && !std::is_trivially_destructible_v<TFA> &&
              std::is_trivially_destructible_v<TFun> && std::is_trivially_destructible_v<TV>);

// The number of an attribute in the attribute coercions: TA_Unique 0,
// TA_Multi and TA_None 1, TA_TempVar n n. TA_PA_BUG stops with
// "toInt TA_PA_BUG"; any other attribute has no number and stops too.
int32_t toInt(const TypeAttribute& attribute);

// One inequality between two attribute variables of a type.
struct AttrInequality {
  AttributeVar ai_demanded;
  AttributeVar ai_offered;

  OVC_FIELD_ALIAS(ai_bound, ai_offered)
};

// A kind while kinds are inferred.
struct KindInfo;
struct KI_Var {
  KindInfoPtr info;
};
struct KI_Arrow {
  Shared<KindInfo> arg;
  Shared<KindInfo> res;
};
struct KI_Const {};
struct KI_VarBind {
  KindInfoPtr info;
};
struct KI_NormVar {
  int32_t number = 0;
};
OVC_UNION_WITH_DEFAULT(KindInfo, KI_Const, KI_Var, KI_Arrow, KI_Const, KI_VarBind, KI_NormVar);
using KindHeap = Heap<KindInfo>;

// A set of attribute-variable numbers as type inference keeps its coercions:
// a search tree without duplicates, or one of the markers that stand for the
// whole set of an attribute that is fixed unique, fixed non-unique or
// existential. The operations on it belong to type inference and type
// support. See Note [Coercion trees are owned, not shared] in coercions.cpp.
struct CoercionTree;

// A subtree owned by the node above it: copying copies the subtree, and
// nothing else refers to it, so the store can add a leaf in place. An
// empty link reads as CT_Empty. Copying and destroying do not recurse, so a
// tree as deep as it has keys costs no machine stack. The link names its
// subtree by a number in one pool of trees (0: empty), so that a node is
// three words of 32 bits: see Note [The nodes of coercion trees are
// numbered in a pool] in coercions.cpp. A subtree that is one leaf is
// held in the link itself, by its key: see Note [A link holds a leaf in
// itself]. A slot's link may name a pair of keys instead: see Note [A
// slot holds a set of three keys with a pair]. The right link of a root that has a search index names the
// index instead, which names the subtree: see Note [The indexes of
// coercion trees are numbered].
class CT_Link {
 public:
  // Most links made, copied, moved and let go of are empty (every leaf
  // has two, and so has every empty set and marker, Note [A coercion tree
  // is its node]), and cost no call.
  CT_Link() = default;
  CT_Link(CoercionTree tree);
  CT_Link(const CT_Link& other) : number_(owns_nothing(other.number_) ? other.number_ : copy_subtree(other.number_)) {}
  CT_Link(CT_Link&& other) noexcept : number_(std::exchange(other.number_, 0)) {}
  CT_Link& operator=(const CT_Link& other) {
    if (this == &other) return *this;
    // The copy first: the other link may lie inside this one's subtree.
    const uint32_t copy = owns_nothing(other.number_) ? other.number_ : copy_subtree(other.number_);
    if (!owns_nothing(number_)) destroy_subtree(number_);
    number_ = copy;
    return *this;
  }
  CT_Link& operator=(CT_Link&& other) noexcept {
    if (this == &other) return *this;
    const uint32_t taken = std::exchange(other.number_, 0);
    if (!owns_nothing(number_)) destroy_subtree(number_);
    number_ = taken;
    return *this;
  }
  ~CT_Link() {
    if (!owns_nothing(number_)) destroy_subtree(number_);
  }
  void swap(CT_Link& other) noexcept { std::swap(number_, other.number_); }

  // The subtree as a tree; a leaf held in the link is read from a table
  // of leaves that grows with every key asked, so the walks over the store
  // read a link through CT_Sub instead.
  const CoercionTree& get() const;
  bool empty() const { return number_ == 0 || (number_ >= kIndexed && names_empty_subtree()); }
  // Whether the subtree is one leaf held in the link (not one in the
  // pool, nor one below an index), and its key.
  bool holds_leaf() const { return is_leaf(number_); }
  int32_t leaf_key() const { return static_cast<int32_t>(number_ - kLeaf); }
  // A number from here up to 2^31 is a leaf of the key it is past kLeaf,
  // and no tree of the pool has one; see Note [A link holds a leaf in
  // itself].
  static constexpr uint32_t kLeaf = uint32_t{1} << 30;
  // A number from here up to kLeaf names a pair of keys, which only a
  // slot's link holds; see Note [A slot holds a set of three keys with a
  // pair].
  static constexpr uint32_t kPair = uint32_t{1} << 29;
  bool holds_pair() const { return is_pair(number_); }
  uint32_t pair_number() const { return number_ - kPair; }
  // The subtree for a change in place; nullptr for an empty link.
  CoercionTree* mutable_tree();
  // The subtree, leaving the link empty (and the index it named gone).
  CoercionTree take();

 private:
  friend struct CT_LinkOps;
  // A number from here on names an index, not a subtree.
  static constexpr uint32_t kIndexed = uint32_t{1} << 31;
  static bool is_leaf(uint32_t number) { return (number >> 30) == 1; }
  static bool is_pair(uint32_t number) { return (number >> 29) == 1; }
  // An empty link and a leaf held in the link have no subtree to copy or
  // destroy.
  static bool owns_nothing(uint32_t number) { return number == 0 || is_leaf(number); }
  static void destroy_subtree(uint32_t number);
  // A copy of the subtree the number names (not of the index it may name).
  static uint32_t copy_subtree(uint32_t number);
  bool names_empty_subtree() const;
  uint32_t number_ = 0;
};

// The search index of a large tree, kept by its root node only; a copy of a
// tree starts without one. See Note [Coercion trees are owned, not shared].
struct CoercionIndex;

struct CT_Node {
  int32_t key = 0;
  CT_Link left;
  CT_Link right;

  CT_Node() = default;
  // A copy has no index: see Note [Coercion trees are owned, not shared].
  CT_Node(const CT_Node&) = default;
  CT_Node(CT_Node&&) noexcept = default;
  // Both take the other node's contents before they let go of their own:
  // the other node may lie inside this one's subtrees.
  CT_Node& operator=(const CT_Node& other) {
    if (this == &other) return *this;
    CT_Node copy(other);
    return *this = std::move(copy);
  }
  CT_Node& operator=(CT_Node&& other) noexcept {
    if (this == &other) return *this;
    CT_Node taken(std::move(other));
    key = taken.key;
    left.swap(taken.left);
    right.swap(taken.right);
    return *this;  // what this node held goes with taken
  }
  ~CT_Node() = default;
};
struct CT_Empty {};
struct CT_Unique {};
struct CT_NonUnique {};
struct CT_Existential {};

// Note [A coercion tree is its node]
// The attribute store keeps two trees for every attribute variable of a
// component and the pool one for every subtree, which for a list
// denotation of a million elements is nine million trees. A tree is the
// empty set, a node or a marker, and as a variant of the three it took a
// word of 32 bits for its kind beside the node's three. A key is the
// number of an attribute, never negative, so the tree is its node alone: a
// node whose key is negative, with both links empty, is the empty set or
// one of the markers, by the key. The tree is read as the variant was
// (ct_holds, ct_get_if, ct_get and index() in the variant's order
// CT_Empty, CT_Node, CT_Unique, CT_NonUnique, CT_Existential), and a
// default-made tree is the empty set.
struct CoercionTree {
  CoercionTree() : node_(marker(kEmpty)) {}
  CoercionTree(CT_Empty) : CoercionTree() {}  // NOLINT(google-explicit-constructor): read as the variant
  CoercionTree(CT_Unique) : node_(marker(kUnique)) {}  // NOLINT
  CoercionTree(CT_NonUnique) : node_(marker(kNonUnique)) {}  // NOLINT
  CoercionTree(CT_Existential) : node_(marker(kExistential)) {}  // NOLINT
  CoercionTree(const CT_Node& node) : node_(node) { check_key(); }  // NOLINT
  CoercionTree(CT_Node&& node) : node_(std::move(node)) { check_key(); }  // NOLINT

  // 0 the empty set, 1 a node, 2 unique, 3 non-unique, 4 existential: a
  // marker's key is -1 less its index (-2 names nothing).
  size_t index() const { return node_.key >= 0 ? 1 : static_cast<size_t>(-1 - node_.key); }
  bool is_node() const { return node_.key >= 0; }
  CT_Node* node() { return is_node() ? &node_ : nullptr; }
  const CT_Node* node() const { return is_node() ? &node_ : nullptr; }

 private:
  static constexpr int32_t kEmpty = -1;
  static constexpr int32_t kUnique = -3;
  static constexpr int32_t kNonUnique = -4;
  static constexpr int32_t kExistential = -5;
  static CT_Node marker(int32_t kind) {
    CT_Node n;
    n.key = kind;
    return n;
  }
  void check_key() const {
    if (node_.key < 0) index_out_of_range();
  }
  CT_Node node_;
};
// A tree of the pool for every key of the store past a slot's root and
// its one link; see Note [A coercion tree is its node], Note [The indexes
// of coercion trees are numbered], Note [The nodes of coercion trees are
// numbered in a pool] and Note [A slot of the store is 8 bytes].
static_assert(sizeof(CT_Node) == 12 && sizeof(CoercionTree) == 12);

namespace coercion_tree_detail {
template <class T>
inline constexpr size_t kKind = std::is_same_v<T, CT_Empty>          ? 0
                                : std::is_same_v<T, CT_Node>         ? 1
                                : std::is_same_v<T, CT_Unique>       ? 2
                                : std::is_same_v<T, CT_NonUnique>    ? 3
                                : std::is_same_v<T, CT_Existential>  ? 4
                                                                     : 5;
}  // namespace coercion_tree_detail

// The node of the tree, or null (also for no tree).
template <class T>
CT_Node* ct_get_if(CoercionTree* t) {
  static_assert(std::is_same_v<T, CT_Node>, "only a node has contents");
  return t == nullptr ? nullptr : t->node();
}
template <class T>
const CT_Node* ct_get_if(const CoercionTree* t) {
  static_assert(std::is_same_v<T, CT_Node>, "only a node has contents");
  return t == nullptr ? nullptr : t->node();
}
// The node of a tree that must be one.
template <class T>
CT_Node& ct_get(CoercionTree& t) {
  static_assert(std::is_same_v<T, CT_Node>, "only a node has contents");
  if (!t.is_node()) throw std::bad_variant_access();
  return *t.node();
}
template <class T>
const CT_Node& ct_get(const CoercionTree& t) {
  static_assert(std::is_same_v<T, CT_Node>, "only a node has contents");
  if (!t.is_node()) throw std::bad_variant_access();
  return *t.node();
}

// A subtree as the walks over the store hold it: a tree in a slot or in
// the pool, a leaf that a link holds in itself (Note [A link holds a leaf
// in itself] in coercions.cpp), or nothing, for an empty link. A walk
// keeps these on its stack where it kept pointers to trees, so that it
// reads a leaf without a tree made for it.
class CT_Slot;

// The two keys below the root of a set of three that a slot holds: the
// middle node's key and its leaf's side, and the leaf's key; or, with
// kBoth, the two leaves on either side of the root. See Note [A slot holds
// a set of three keys with a pair] in coercions.cpp.
struct CT_Pair {
  static constexpr uint32_t kBoth = uint32_t{1} << 31;
  // The middle key times two and the side of the leaf below it (1: the
  // right), or the left leaf's key times two.
  uint32_t first;
  // The leaf's key, or the right leaf's key and kBoth.
  uint32_t second;

  bool both() const { return (second & kBoth) != 0; }
  int32_t first_key() const { return static_cast<int32_t>(first >> 1); }
  int32_t second_key() const { return static_cast<int32_t>(second & ~kBoth); }
};

class CT_Sub {
 public:
  CT_Sub() = default;
  explicit CT_Sub(const CoercionTree& t) : at_(&t) {}
  explicit CT_Sub(const CT_Slot& s);
  explicit CT_Sub(const CT_Link& l) {
    if (l.holds_leaf()) {
      key_ = l.leaf_key();
    } else if (!l.empty()) {
      at_ = &l.get();
    }
  }
  // Whether it is a node; a marker, the empty set and nothing are not.
  bool is_node() const { return kind_ != kTree ? true : at_ != nullptr ? tree()->is_node() : key_ >= 0; }
  // The node's key, for a node only.
  int32_t key() const { return kind_ == kTree && at_ != nullptr ? tree()->node()->key : key_; }
  // The node's subtrees; a leaf's and a non-node's are nothing.
  CT_Sub left() const {
    if (kind_ != kTree) {
      if (kind_ > kRootLeft) return pair_below(false);
      return kind_ == kRootLeft ? CT_Sub(*link()) : CT_Sub();
    }
    return at_ != nullptr && tree()->is_node() ? CT_Sub(tree()->node()->left) : CT_Sub();
  }
  CT_Sub right() const {
    if (kind_ != kTree) {
      if (kind_ > kRootLeft) return pair_below(true);
      return kind_ == kRootRight ? CT_Sub(*link()) : CT_Sub();
    }
    return at_ != nullptr && tree()->is_node() ? CT_Sub(tree()->node()->right) : CT_Sub();
  }

 private:
  // What at_ names: a tree (or, null, a leaf of key_ or nothing); the one
  // link of a slot's root of key_, on its left or on its right (Note [A
  // slot of the store is 8 bytes] in coercions.cpp); or a pair (Note [A
  // slot holds a set of three keys with a pair]) below a slot's root of
  // key_, as its middle node on the left or on the right or as its two
  // leaves, or below the middle node of key_, as its leaf on the left or
  // on the right. The side is the kind's lowest bit.
  enum Kind : uint8_t {
    kTree = 0,
    kRootRight = 1,
    kRootLeft = 2,
    kRootPairRight = 3,
    kRootPairLeft = 4,
    kPairRight = 5,
    kPairLeft = 6,
    kRootBoth = 8,
  };
  CT_Sub(const CT_Pair* p, int32_t key, Kind kind) : at_(p), key_(key), kind_(kind) {}
  // Out of line, so that the walks that meet no pair inline no more than
  // before.
  CT_Sub pair_below(bool on_right) const;
  void read_pair(const CT_Slot& s, bool on_right);
  const CoercionTree* tree() const { return static_cast<const CoercionTree*>(at_); }
  const CT_Link* link() const { return static_cast<const CT_Link*>(at_); }
  const CT_Pair* pair() const { return static_cast<const CT_Pair*>(at_); }
  const void* at_ = nullptr;
  int32_t key_ = -1;
  Kind kind_ = kTree;
};

// The index of the tree whose root the node is, if it has one.
CoercionIndex* coercion_index(const CT_Node& root);
// Drops the index of the tree whose root the node is, if it has one: a
// change other than an insertion would leave it stale.
void drop_coercion_index(CT_Node& root);

// A slot of the attribute store: one attribute's set of demanded or of
// offered attributes, or a group's set of the partition. Its readers take
// the set through CT_Sub and change it through the store's entry points
// (insert_in_place, assignment of a tree, take, drop_subtrees), never as a
// tree in place, so that the slot keeps the set in two words of 32 bits:
// see Note [A slot of the store is 8 bytes] in coercions.cpp.
class CT_Slot {
 public:
  CT_Slot() = default;
  CT_Slot(CoercionTree tree) { put(std::move(tree)); }  // NOLINT(google-explicit-constructor): a slot is a set
  CT_Slot(CT_Empty) {}  // NOLINT
  CT_Slot(CT_Unique) : code_(kMarker + 2) {}  // NOLINT
  CT_Slot(CT_NonUnique) : code_(kMarker + 3) {}  // NOLINT
  CT_Slot(CT_Existential) : code_(kMarker + 4) {}  // NOLINT
  // The link copies and lets go of the subtree, or of the whole tree.
  CT_Slot(const CT_Slot&) = default;
  CT_Slot& operator=(const CT_Slot&) = default;
  // A slot moved from is empty: its code must not outlive the link.
  CT_Slot(CT_Slot&& other) noexcept : code_(std::exchange(other.code_, kMarker)), link_(std::move(other.link_)) {}
  CT_Slot& operator=(CT_Slot&& other) noexcept {
    if (this == &other) return *this;
    code_ = std::exchange(other.code_, kMarker);
    link_ = std::move(other.link_);
    return *this;
  }
  ~CT_Slot() = default;

  // As CoercionTree::index(): 0 the empty set, 1 a node, 2 unique, 3
  // non-unique, 4 existential.
  size_t index() const { return code_ < kMarker ? 1 : code_ - kMarker; }
  bool is_node() const { return code_ < kMarker || code_ == kWhole; }
  // The root's key, for a node only.
  int32_t key() const { return code_ < kMarker ? static_cast<int32_t>(code_ >> 1) : whole().node()->key; }
  // Whether the root has a subtree, for a node only.
  bool has_subtrees() const {
    if (code_ < kMarker) return !link_.empty();
    const CT_Node* n = whole().node();
    return !n->left.empty() || !n->right.empty();
  }
  // A copy of the set as a tree.
  CoercionTree tree() const {
    CT_Slot copy(*this);
    return copy.take();
  }
  // The set as a tree, leaving the slot empty.
  CoercionTree take();
  // A root keeps its key alone; anything else stays as it is.
  void drop_subtrees();
  // Lets go of the root's search index, if it has one.
  void drop_index();
  // Lets go of whatever the slot held and keeps a root of the key alone,
  // which owns nothing for a key below 2^30.
  void hold_key_alone(int32_t key);

 private:
  friend class CT_Sub;
  friend struct CT_LinkOps;
  friend bool insert_in_place(int32_t key, CT_Slot& s);
  // Codes from here up are the empty set and the markers, by their index,
  // and kWhole; below it, a root's key times two and its side.
  static constexpr uint32_t kMarker = uint32_t{1} << 31;
  static constexpr uint32_t kWhole = kMarker + 1;
  // The tree a slot of kWhole keeps in the pool.
  const CoercionTree& whole() const { return link_.get(); }
  // Puts the tree into an empty slot.
  void put(CoercionTree&& tree);
  uint32_t code_ = kMarker;
  CT_Link link_;
};
// See Note [A slot of the store is 8 bytes] in coercions.cpp.
static_assert(sizeof(CT_Slot) == 8);

// Whether the set, a tree or a slot of the store, is the empty set, a
// node or the marker T: both say so by is_node() and index().
template <class T, class Set>
  requires std::is_same_v<Set, CoercionTree> || std::is_same_v<Set, CT_Slot>
bool ct_holds(const Set& s) {
  static_assert(coercion_tree_detail::kKind<T> < 5, "a set is CT_Empty, CT_Node or a marker");
  if constexpr (std::is_same_v<T, CT_Node>) {
    return s.is_node();
  } else {
    return s.index() == coercion_tree_detail::kKind<T>;
  }
}

inline CT_Sub::CT_Sub(const CT_Slot& s) {
  if (s.code_ < CT_Slot::kMarker) {
    key_ = static_cast<int32_t>(s.code_ >> 1);
    if (s.link_.empty()) return;
    const bool on_right = (s.code_ & 1) != 0;
    if (s.link_.holds_pair()) {
      read_pair(s, on_right);
      return;
    }
    at_ = &s.link_;
    kind_ = on_right ? kRootRight : kRootLeft;
  } else if (s.code_ == CT_Slot::kWhole) {
    at_ = &s.whole();
  }
}

// Kinds.
struct Kind;
struct KindVar {
  KindInfoPtr info;
};
struct KindConst {};
// k1 -> ... -> kn -> *: the argument kinds; the result is always a type.
struct KindArrow {
  std::vector<Kind> args;
};
struct KindCycle {};
struct KindError {};
OVC_UNION_WITH_DEFAULT(Kind, KindError, KindVar, KindConst, KindArrow, KindCycle, KindError);


// A generic function used as a constraint: the generic, the kind at which it
// is used, the class that stands for it at that kind, and the dictionary.
struct GenericTypeContext {
  Global<DefinedSymbol> gtc_generic;
  Kind gtc_kind;
  Global<DefinedSymbol> gtc_class;
  Global<DefinedSymbol> gtc_extra;

  OVC_FIELD_ALIAS(gtc_generic_symbol, gtc_generic)
  OVC_FIELD_ALIAS(gtc_generic_kind, gtc_kind)
  OVC_FIELD_ALIAS(gtc_class_symbol, gtc_class)
  OVC_FIELD_ALIAS(gtc_dictionary, gtc_extra)
};

struct TCClass : Global<DefinedSymbol> {};
struct TCGeneric : GenericTypeContext {};
OVC_UNION(TypeContextClass, TCClass, TCGeneric);

// One class constraint: the class, its arguments, and the cell of the
// dictionary variable that will pass the instance.
struct TypeContext {
  TypeContextClass tc_class;
  std::vector<const Type*> tc_types;
  VarInfoPtr tc_var;

  OVC_FIELD_ALIAS(tc_arg_types, tc_types)
  OVC_FIELD_ALIAS(tc_dict_var, tc_var)
};

// The type of a function, constructor, selector or class member.
struct SymbolType {
  CompactVector<TypeVar> st_vars;
  std::vector<AType> st_args;
  StrictnessList st_args_strictness;
  int32_t st_arity = 0;
  AType st_result;
  RareList<TypeContext> st_context;  // See Note [Rare lists held through one pointer] in containers.h
  CompactVector<AttributeVar> st_attr_vars;
  CompactVector<AttrInequality> st_attr_env;

  OVC_FIELD_ALIAS(st_attr_inequalities, st_attr_env)
};
// Nearly every function's type is boxed on its own: 104 bytes fill a heap
// block of 112, one more word a block of 128.
static_assert(sizeof(SymbolType) <= 104);

// Note [Written function types kept until they are read]
// Nearly every function has a type specification of a few arguments with
// no quantifier, context or coercions, and collection keeps every one of
// them alive (in its function) until the check reads them. Boxed as a
// SymbolType each took a heap block of 112 bytes and one more for its
// arguments. So the parser keeps such a type as a WrittenSymbolType in an
// arena instead (that of the parsed bodies where there is one: Note
// [Written function types go with the parsed bodies] in
// parser/parse_types.cpp): the result, the arguments in an array beside it,
// the arity and the strict positions, 40 bytes and nothing to destroy. A
// SymbolTypeBox holds either that record or a SymbolType of its own; the
// first look at the value makes the SymbolType from the record, and the box
// holds that from then on, so every reader still sees a SymbolType.
// arity() reads the arity without making it. The record is never changed,
// so copies of a box share it.
struct WrittenSymbolType {
  AType wst_result;
  const AType* wst_args = nullptr;  // wst_arity of them, in the same arena
  uint16_t wst_arity = 0;
  bool wst_strict = false;  // the strictness list is Strict(wst_strict_word), else NotStrict
  uint32_t wst_strict_word = 0;
};
static_assert(sizeof(WrittenSymbolType) <= 40 && std::is_trivially_destructible_v<WrittenSymbolType>);

// The written form of st, made in the arena, when st has that form (see the
// Note); otherwise null.
const WrittenSymbolType* written_symbol_type(const SymbolType& st, Arena& arena);
SymbolType symbol_type_of(const WrittenSymbolType& written);

// An optional SymbolType, read like an Optional (bool, *, ->, value,
// has_value) and converted to and from one. One word: a SymbolType on the
// heap, or (the low bit set) a written type in an arena. See Note [Written
// function types kept until they are read] and Note [Optional values held
// through one pointer] in general.h.
class SymbolTypeBox {
 public:
  SymbolTypeBox() = default;
  SymbolTypeBox(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads like an Optional
  SymbolTypeBox(const SymbolType& value) : bits_(own(new SymbolType(value))) {}  // NOLINT
  SymbolTypeBox(SymbolType&& value) : bits_(own(new SymbolType(std::move(value)))) {}  // NOLINT
  SymbolTypeBox(const Optional<SymbolType>& value) {  // NOLINT
    if (value) bits_ = own(new SymbolType(*value));
  }
  SymbolTypeBox(Optional<SymbolType>&& value) {  // NOLINT
    if (value) bits_ = own(new SymbolType(std::move(*value)));
  }
  explicit SymbolTypeBox(const WrittenSymbolType* written)
      : bits_(written != nullptr ? reinterpret_cast<uintptr_t>(written) | kWritten : 0) {}
  SymbolTypeBox(const SymbolTypeBox& other)
      : bits_(other.owned() != nullptr ? own(new SymbolType(*other.owned())) : other.bits_) {}
  SymbolTypeBox(SymbolTypeBox&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  SymbolTypeBox& operator=(const SymbolTypeBox& other) {
    if (this != &other) *this = SymbolTypeBox(other);
    return *this;
  }
  SymbolTypeBox& operator=(SymbolTypeBox&& other) noexcept {
    std::swap(bits_, other.bits_);
    return *this;
  }
  ~SymbolTypeBox() { delete owned(); }

  bool has_value() const { return bits_ != 0; }
  explicit operator bool() const { return bits_ != 0; }
  SymbolType& operator*() { return value(); }
  const SymbolType& operator*() const { return value(); }
  SymbolType* operator->() { return &value(); }
  const SymbolType* operator->() const { return &value(); }
  SymbolType& value() { return get(); }
  const SymbolType& value() const { return get(); }
  // The arity of the value, which must be there; it is not made for this.
  int32_t arity() const {
    if (const WrittenSymbolType* w = written()) return w->wst_arity;
    return owned()->st_arity;
  }
  // The written type the box holds, not yet made into its SymbolType; else
  // null.
  const WrittenSymbolType* written() const {
    return (bits_ & kWritten) != 0 ? reinterpret_cast<const WrittenSymbolType*>(bits_ & ~kWritten) : nullptr;
  }
  // Where the value lies, or the written type it is to be made from, for
  // a caller that asks the cache for it ahead: nothing is read or made.
  const void* address() const { return reinterpret_cast<const void*>(bits_ & ~kWritten); }
  void reset() { *this = SymbolTypeBox(); }
  template <class... A>
  SymbolType& emplace(A&&... args) {
    *this = SymbolTypeBox(SymbolType(std::forward<A>(args)...));
    return *owned();
  }
  // The value as an Optional, copied.
  operator Optional<SymbolType>() const {  // NOLINT(google-explicit-constructor)
    return bits_ != 0 ? Optional<SymbolType>(value()) : Optional<SymbolType>();
  }

 private:
  static constexpr uintptr_t kWritten = 1;
  static uintptr_t own(SymbolType* value) { return reinterpret_cast<uintptr_t>(value); }
  SymbolType* owned() const { return (bits_ & kWritten) != 0 ? nullptr : reinterpret_cast<SymbolType*>(bits_); }
  SymbolType& get() const {
    if (bits_ == 0) throw std::bad_optional_access();
    return (bits_ & kWritten) != 0 ? expand() : *owned();
  }
  // Makes the SymbolType from the written type and holds it from now on.
  SymbolType& expand() const;
  // Changed by a read of a written type only, which does not change the
  // value the box reads as. See Note [Written function types kept until
  // they are read].
  mutable uintptr_t bits_ = 0;
};
static_assert(alignof(WrittenSymbolType) > 1 && sizeof(SymbolTypeBox) == sizeof(void*));

// Specialisation information of a function type, class member or instance.
// A substitution binds types to type variables.
using TypeSubstitution = std::vector<Bind<const Type*, TypeVar>>;

// A checked specialisation: the specialised function (its number and module),
// and the types of the contexts, the type variables and the attribute
// variables of the substituted type.
struct Special {
  Global<int32_t> spec_index;
  std::vector<std::vector<const Type*>> spec_types;
  std::vector<TypeVar> spec_vars;
  std::vector<AttributeVar> spec_attrs;
};

// One substitution of an instance's specialisation: the bindings of the class
// variables, and the instance's context, type variables and attribute
// variables under it.
struct SpecialSubstitution {
  TypeSubstitution ss_environ;
  std::vector<TypeContext> ss_context;
  std::vector<TypeVar> ss_vars;
  std::vector<AttributeVar> ss_attrs;
};

struct SP_ParsedSubstitutions {
  std::vector<TypeSubstitution> substitutions;
};
struct SP_Substitutions {
  std::vector<SpecialSubstitution> substitutions;
};
struct SP_ContextTypes {
  std::vector<Special> specials;
};
struct SP_FunIndex {
  int32_t index = 0;
};
struct SP_TypeOffset {
  int32_t offset = 0;
};
struct SP_None {};
OVC_UNION_WITH_DEFAULT(Specials, SP_None, SP_ParsedSubstitutions, SP_Substitutions, SP_ContextTypes,
                       SP_FunIndex, SP_TypeOffset, SP_None);

// The type written in a dynamic. dt_checked_vars, the global type
// variables (those of the type not quantified in it), is empty when parsed.
struct DynamicType {
  std::vector<ATypeVar> dt_quantified_vars;
  std::vector<TypeVar> dt_checked_vars;
  AType dt_type;

  OVC_FIELD_ALIAS(dt_circumflexed_vars, dt_checked_vars)
  OVC_FIELD_ALIAS(dt_global_vars, dt_checked_vars)
};

}  // namespace ovc
