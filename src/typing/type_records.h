#pragma once
// The records of the type pass, and the operations that relate derived with
// specified function types. Type inference's own modules, overloading and
// fusion read them; the front end sees only typing/type.h, which does not
// include type support (the parser has a record of the same name as one of
// type support's).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/coercions.h"
#include "core/erroradmin.h"
#include "core/kept_lists.h"
#include "core/modules.h"
#include "core/syntax.h"
#include "core/containers.h"
#include "core/predef.h"
#include "core/utilities.h"
#include "platform/file.h"
#include "typesupport/typesupport.h"
#include "typing/front_list.h"
#include "typing/overloading.h"
#include "typing/type.h"
#include "typing/unitype.h"
#include "typing/variable_chains.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Records of the type pass

// What the typing of every component only reads: per module number the
// definitions (the implementation module's own at the main module's
// index) and the function types its definition module declares.
struct TypeInput {
  std::vector<CommonDefs> ti_common_defs;
  std::vector<const std::vector<FunType>*> ti_ovd_functions;
  int32_t ti_main_module_index = -1;

  OVC_FIELD_ALIAS(ti_module_fun_types, ti_ovd_functions)
};

// A position where the attribute variables listed must stay universally
// quantifiable.
using QuantificationCheck = std::pair<CoercionPosition, std::vector<int32_t>>;

// At most four argument lists of at most 16 entries: see Note [An
// instance's argument list is used again] in typing/type_fresh.cpp.
using SpareArgLists = SpareVectors<AType, 4, 16>;

// The environments of the tidy-up, sized for the component and shared by
// its members: all TE and all TA_None between two of them. A written type's
// solved instance and its comparison with the written type use an
// attribute environment of their own, as long as the component has
// attribute variables or groups, whichever is more.
struct TidyUpEnvironments {
  TypeVarEnv type_env;
  AttributeEnv attr_env;
  AttributeEnv written_attr_env;
};
// The state threaded through the whole pass. It owns the heaps, the error
// administration and the function definitions while the pass runs; the
// pass hands them back when it ends. New type nodes go into the arena,
// which lives as long as the function definitions.
// A component's attribute store and marking bit set, emptied and kept for
// the next component to fill in the room they have, and the environments
// of its tidy-up when they are small.
struct SpareComponentTables {
  CoercionTrees sct_demanded;
  CoercionTrees sct_offered;
  BitVector sct_coercible_vars;
  TidyUpEnvironments sct_tidy_up_envs;
};

// The type pass's pool for the copies of fresh instances of symbol types:
// type nodes in chunks, made one after the other, those that own a list
// apart from the others, and destroyed when the pool goes or when a
// component lets go of its copies, whose room the next component's copies
// fill. See Note [The copies of instances are nodes of one size] and Note
// [A component's copies of instances go with it] in typing/type_fresh.cpp.
class InstanceCopies {
 public:
  InstanceCopies() = default;
  InstanceCopies(const InstanceCopies&) = delete;
  InstanceCopies& operator=(const InstanceCopies&) = delete;
  ~InstanceCopies();

  // Whether the node lies in the pool's room, among the nodes made since
  // the pool was last let go of.
  bool owns(const void* node) const { return owners_.owns(node) || others_.owns(node); }
  // The room of the next node, which the caller makes there at once: a
  // node that owns a list goes with those that the pool destroys.
  void* room(bool owner) { return owner ? owners_.room() : others_.room(); }
  // Destroys every node made and keeps the room for the next ones.
  void let_go_of_nodes();

 private:
  class Nodes {
   public:
    void* room() {
      if (in_use_ != 0 && made_in_last_ < kNodes) return chunks_[in_use_ - 1].get() + made_in_last_++ * sizeof(Type);
      return next_chunk();
    }
    bool owns(const void* node) const;
    // Each node made, the last first.
    template <class F>
    void for_each_node(F&& f) {
      for (size_t c = in_use_; c-- > 0;)
        for (size_t i = c + 1 == in_use_ ? made_in_last_ : kNodes; i-- > 0;)
          f(std::launder(reinterpret_cast<Type*>(chunks_[c].get() + i * sizeof(Type))));
    }
    // Every chunk is free again; the nodes must have been destroyed.
    void rewind() {
      in_use_ = 0;
      made_in_last_ = 0;
    }

   private:
    static constexpr size_t kNodes = 1024;
    void* next_chunk();
    // The chunks made; the first in_use_ of them hold nodes.
    std::vector<std::unique_ptr<std::byte[]>> chunks_;
    size_t in_use_ = 0;
    size_t made_in_last_ = 0;
  };
  Nodes owners_;
  Nodes others_;
};

// Entries of N numbers each that step evenly from one entry to the next,
// kept as the first entry and the step until an entry falls out of step,
// and one by one from then on.
template <size_t N>
class NumbersInStep {
 public:
  using Entry = std::array<int32_t, N>;
  size_t size() const { return count_; }
  void add(const Entry& e) {
    if (count_ == 0) {
      first_ = e;
    } else if (uneven_.empty()) {
      Entry step = step_;
      bool in_step = true;
      for (size_t i = 0; i < N; ++i) {
        if (count_ == 1) step[i] = e[i] - first_[i];
        in_step = in_step && e[i] == first_[i] + static_cast<int64_t>(count_) * step[i];
      }
      if (in_step) {
        step_ = step;
      } else {
        uneven_.reserve(count_ + 1);
        for (size_t k = 0; k < count_; ++k) uneven_.push_back(in_step_at(k));
        uneven_.push_back(e);
      }
    } else {
      uneven_.push_back(e);
    }
    ++count_;
  }
  // The kth entry added.
  Entry operator[](size_t k) const { return uneven_.empty() ? in_step_at(k) : uneven_[k]; }

 private:
  Entry in_step_at(size_t k) const {
    Entry e = first_;
    for (size_t i = 0; i < N; ++i) e[i] += static_cast<int32_t>(k) * step_[i];
    return e;
  }

  Entry first_{};
  Entry step_{};
  size_t count_ = 0;
  std::vector<Entry> uneven_;
};

// The coercions of the Cons applications of a list of literals, by
// attribute number: each literal offered to the element its Cons demands
// (a head), and each tail offered to the list its Cons demands. Both sides
// of a head are the literals' type, at the Cons's first argument; both
// sides of a tail are lists of that type, at its second. Their numbers
// step evenly along the list but for the innermost tail, whose list is the
// Nil's. See Note [The coercions of a list of literals are kept by number]
// in type_literal_lists.cpp.
class ListOfLiteralsCoercions {
 public:
  // A head: the literal's attribute, then the element's.
  using Head = std::array<int32_t, 2>;
  // A tail: the list's attribute and its element's, the offered list's
  // first.
  using Tail = std::array<int32_t, 4>;

  ListOfLiteralsCoercions(const Ident& cons, const Type* element, const TypeSymbIdent& list)
      : cons_(&cons), element_(element), list_(list) {}
  const Ident& cons() const { return *cons_; }
  const Type* element() const { return element_; }
  const TypeSymbIdent& list() const { return list_; }
  size_t size() const { return heads_.size() + tails_.size() + (innermost_ ? 1 : 0); }
  void add_head(const Head& h) { heads_.add(h); }
  // The innermost tail is added first.
  void add_tail(const Tail& t) {
    if (!innermost_) {
      innermost_ = t;
    } else {
      tails_.add(t);
    }
  }
  // Each coercion as the function's group reads it, the one added last
  // first: every tail, then every head.
  template <class OfTail, class OfHead>
  void each_as_read(OfTail&& of_tail, OfHead&& of_head) const {
    for (size_t k = tails_.size(); k-- > 0;) of_tail(tails_[k]);
    if (innermost_) of_tail(*innermost_);
    for (size_t k = heads_.size(); k-- > 0;) of_head(heads_[k]);
  }

 private:
  const Ident* cons_;
  const Type* element_;
  TypeSymbIdent list_;
  std::optional<Tail> innermost_;
  NumbersInStep<4> tails_;
  NumbersInStep<2> heads_;
};

// Whether the type of each function of each other module is its own
// instance: see Note [Whether a type is its own instance, decided once per
// function] in typing/type_requirements.cpp.
struct OwnInstanceVerdict {
  // Whether the verdict is known; once it is, the type when the function's
  // type is its own instance, nothing when it is not.
  bool known = false;
  std::optional<Shared<SymbolType>> type;
};
using OwnInstanceVerdicts = std::vector<std::vector<OwnInstanceVerdict>>;

struct TypeState {
  // See Note [A checked type is read where it lies] in
  // typesupport/typesupport.h.
  FunctionTypes ts_fun_types;
  int32_t ts_next_type_var = 0;
  int32_t ts_next_attr_var = 3;
  VarHeap ts_var_heap;
  TypeHeaps ts_type_heaps;
  ExpressionHeap ts_expr_heap;
  GenericHeap ts_generic_heap;
  TypeDefInfos ts_td_infos;
  // The constructor variables of the contexts instantiated so far, in no
  // order that matters (each marks a bit), the latest last.
  std::vector<int32_t> ts_type_vars_to_check;
  std::vector<QuantificationCheck> ts_quantification_checks;
  ErrorAdmin ts_error;
  std::vector<FunDef> ts_fun_defs;
  // See Note [Applications of first order classified once].
  FirstOrderClassifications ts_first_order;
  OwnInstanceVerdicts ts_own_instance_verdicts;
  // See Note [An instance's argument list is used again] in
  // typing/type_fresh.cpp.
  SpareArgLists ts_spare_arg_lists;
  // See Note [A small component's tables serve the next] in
  // typing/type_component.cpp.
  SpareComponentTables ts_spare_tables;
  // Where the fresh instances of symbol types are copied, when typing has
  // a pool for them apart from the module's arena: see Note [The copies of
  // an instance go with typing] in typing/type_fresh.cpp.
  InstanceCopies* ts_instance_copies = nullptr;
  // While the requirements of a list of literals are made, their type,
  // which every instance of a constructor binds its first variable to; null
  // otherwise. See Note [The elements of a list of literals share their
  // type] in typing/type_requirements.cpp.
  const Type* ts_literal_list_element = nullptr;
  // The coercions of the list of literals that the component's function
  // is, kept by number, to the component's end; null for every other
  // component. See Note [The coercions of a list of literals are kept by
  // number] in typing/type_literal_lists.cpp.
  std::unique_ptr<ListOfLiteralsCoercions> ts_list_of_literals;
  // An arena of typing's own for what typing alone reads, let go when it
  // ends; null without one (a TypeState made for one step). See Note [A
  // written type's attributed copy goes with typing] in
  // typing/type_component.cpp.
  Arena* ts_typing_arena = nullptr;

  void use_instance_copies(InstanceCopies* copies) { ts_instance_copies = copies; }

  OVC_FIELD_ALIAS(ts_cons_vars, ts_type_vars_to_check)
  OVC_FIELD_ALIAS(ts_quantified_attr_vars, ts_quantification_checks)
};

// Note [A type coercion's position in one word]
// A body's type coercions are two for every argument of an application,
// and all of them are held until the coercion of attributes, while the
// attribute store is already made: they set typing's peak on a long list
// denotation. A position names an expression, or an argument of a
// function by the function's identifier and the argument's number, or a
// lifted argument by two identifiers, which made a position 40 bytes and a
// coercion 96. A coercion keeps its position in one word instead: the
// expression, or the function's identifier where the application that
// holds it lies (the caller vouches that it outlives the coercion) with
// the argument's number in the top bits (a user address leaves them
// clear, and an argument's number is small), or any other position on the
// heap of its own; the kind is told by the two lowest bits (an
// expression, an identifier and a heap record lie on 8-byte boundaries).
// The third lowest bit is left to the holder: the coercion keeps its flag
// there, so that a coercion is 32 bytes; see Note [A coercion's attributes in
// one word] for the rest. An identifier or a number that does not
// fit goes to the heap as any other position.
class HeldCoercionPosition {
 public:
  HeldCoercionPosition(const CoercionPosition& position)  // NOLINT(google-explicit-constructor)
      : word_(hold(position)) {}
  // Argument k of the function named by fun, which must outlive the
  // position.
  static HeldCoercionPosition function_argument(const Ident& fun, int32_t k) {
    HeldCoercionPosition p;
    const auto at = reinterpret_cast<uintptr_t>(&fun);
    if ((at & kLowBits) == 0 && (at >> kArgumentShift) == 0 && k >= 0 && k <= kLargestArgument)
      p.word_ = at | (static_cast<uintptr_t>(k) << kArgumentShift) | kFunctionArgument;
    else
      p.word_ = hold(CoercionPosition(CP_FunArg{fun, k}));
    return p;
  }
  HeldCoercionPosition(const HeldCoercionPosition& other) : word_(copy_word(other.word_)) {}
  HeldCoercionPosition(HeldCoercionPosition&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  HeldCoercionPosition& operator=(const HeldCoercionPosition& other) {
    if (this != &other) replace(copy_word(other.word_));
    return *this;
  }
  HeldCoercionPosition& operator=(HeldCoercionPosition&& other) noexcept {
    if (this != &other) replace(std::exchange(other.word_, 0));
    return *this;
  }
  ~HeldCoercionPosition() { replace(0); }

  CoercionPosition get() const {
    switch (kind()) {
      case kHeld:
        return *reinterpret_cast<const CoercionPosition*>(word_ & ~kLowBits);
      case kFunctionArgument:
        return CoercionPosition(CP_FunArg{*reinterpret_cast<const Ident*>(word_ & kAddressBits & ~kLowBits),
                                          static_cast<int32_t>(word_ >> kArgumentShift)});
      default:
        return CoercionPosition(CP_Expression{reinterpret_cast<const Expression*>(word_ & ~kLowBits)});
    }
  }
  operator CoercionPosition() const { return get(); }  // NOLINT(google-explicit-constructor)

  // The bit left to the holder; see Note [A type coercion's position in
  // one word]. Copies carry it.
  bool holder_bit() const { return (word_ & kHolderBit) != 0; }
  void set_holder_bit(bool on) { word_ = (word_ & ~kHolderBit) | (on ? kHolderBit : 0); }

 private:
  static constexpr uintptr_t kExpression = 0;
  static constexpr uintptr_t kHeld = 1;
  static constexpr uintptr_t kFunctionArgument = 2;
  static constexpr uintptr_t kKindBits = 3;
  static constexpr uintptr_t kHolderBit = 4;
  static constexpr uintptr_t kLowBits = kKindBits | kHolderBit;
  static constexpr unsigned kArgumentShift = 48;
  static constexpr uintptr_t kAddressBits = (uintptr_t{1} << kArgumentShift) - 1;
  static constexpr int32_t kLargestArgument = (int32_t{1} << 16) - 1;
  static_assert(sizeof(uintptr_t) == 8);

  HeldCoercionPosition() = default;
  uintptr_t kind() const { return word_ & kKindBits; }
  static uintptr_t hold(const CoercionPosition& position) {
    if (const auto* e = std::get_if<CP_Expression>(&position)) {
      const auto word = reinterpret_cast<uintptr_t>(e->expr);
      if ((word & kLowBits) == kExpression) return word;
    }
    return reinterpret_cast<uintptr_t>(new CoercionPosition(position)) | kHeld;
  }
  static uintptr_t copy_word(uintptr_t word) {
    if ((word & kKindBits) != kHeld) return word;
    return hold(*reinterpret_cast<const CoercionPosition*>(word & ~kLowBits)) | (word & kHolderBit);
  }
  // Nearly every position is in its word: the deletion stays out of the
  // way of the moves and destructors that every coercion makes.
  void replace(uintptr_t word) {
    if (kind() == kHeld) [[unlikely]]
      drop_held(word_);
    word_ = word;
  }
  [[gnu::noinline, gnu::cold]] static void drop_held(uintptr_t word) {
    delete reinterpret_cast<CoercionPosition*>(word & ~kLowBits);
  }
  uintptr_t word_ = 0;
};
static_assert(sizeof(HeldCoercionPosition) == sizeof(void*));

// Note [A coercion's attributes in one word]
// A type with its attribute is three words, and a coercion holds two of
// them for every argument of an application until the attributes are
// coerced: a list denotation of a million elements held 2,000,001
// coercions of 64 bytes at typing's highest point. Nearly every attribute
// a coercion meets is a constant or a temporary variable (the instances of
// symbol types number their variables afresh), a tag and at most a number,
// so a coercion keeps its two types' nodes and both their attributes in
// one word: its lowest bit set, then the demanded attribute in the next 31
// bits and the offered one in the top half, each its tag in its lowest
// three bits and its number above them. A pair of which either attribute
// names a record, or has a number that does not fit, is copied to the heap
// of its own, and the word is the pointer to it (its lowest bit clear). A
// coercion is then 32 bytes with its position (Note [A type coercion's
// position in one word]). The attributes read back as the same
// alternatives with the same contents, so nothing that reads a coercion
// sees the difference.
class HeldAttributes {
 public:
  HeldAttributes(const TypeAttribute& demanded, const TypeAttribute& offered) : word_(hold(demanded, offered)) {}
  HeldAttributes(const HeldAttributes& other) : word_(copy_word(other.word_)) {}
  HeldAttributes(HeldAttributes&& other) noexcept : word_(std::exchange(other.word_, kNoneWord)) {}
  HeldAttributes& operator=(const HeldAttributes& other) {
    if (this != &other) replace(copy_word(other.word_));
    return *this;
  }
  HeldAttributes& operator=(HeldAttributes&& other) noexcept {
    if (this != &other) replace(std::exchange(other.word_, kNoneWord));
    return *this;
  }
  ~HeldAttributes() { replace(kNoneWord); }

  TypeAttribute demanded() const {
    if (!packed(word_)) [[unlikely]]
      return reinterpret_cast<const Pair*>(word_)->demanded;
    return unpack(static_cast<uint32_t>(word_ >> 1) & kHalf);
  }
  TypeAttribute offered() const {
    if (!packed(word_)) [[unlikely]]
      return reinterpret_cast<const Pair*>(word_)->offered;
    return unpack(static_cast<uint32_t>(word_ >> 32));
  }

 private:
  enum class Tag : uint32_t { None, Unique, Multi, TempVar, Anonymous, MultiOfPropagatingConsVar, PA_BUG };
  struct Pair {
    TypeAttribute demanded;
    TypeAttribute offered;
  };
  static constexpr unsigned kTagBits = 3;
  static constexpr uint32_t kHalf = (uint32_t{1} << 31) - 1;
  static constexpr int32_t kLargestNumber = static_cast<int32_t>(kHalf >> kTagBits);
  // No attribute is held in this many bits.
  static constexpr uint32_t kUnpackable = ~uint32_t{0};
  static constexpr uint64_t kNoneWord = 1;
  static bool packed(uint64_t word) { return (word & 1) != 0; }
  static constexpr uint32_t half(Tag tag, int32_t number = 0) {
    return (static_cast<uint32_t>(number) << kTagBits) | static_cast<uint32_t>(tag);
  }
  static uint32_t pack(const TypeAttribute& a) {
    if (const auto* v = std::get_if<TA_TempVar>(&a))
      return v->number >= 0 && v->number <= kLargestNumber ? half(Tag::TempVar, v->number) : kUnpackable;
    if (std::holds_alternative<TA_Multi>(a)) return half(Tag::Multi);
    if (std::holds_alternative<TA_Unique>(a)) return half(Tag::Unique);
    if (std::holds_alternative<TA_None>(a)) return half(Tag::None);
    if (std::holds_alternative<TA_Anonymous>(a)) return half(Tag::Anonymous);
    if (std::holds_alternative<TA_MultiOfPropagatingConsVar>(a)) return half(Tag::MultiOfPropagatingConsVar);
    if (std::holds_alternative<TA_PA_BUG>(a)) return half(Tag::PA_BUG);
    return kUnpackable;
  }
  static uint64_t hold(const TypeAttribute& demanded, const TypeAttribute& offered) {
    const uint32_t d = pack(demanded);
    const uint32_t o = pack(offered);
    if (d == kUnpackable || o == kUnpackable) [[unlikely]] {
      static_assert(alignof(Pair) >= 2);
      return reinterpret_cast<uint64_t>(new Pair{demanded, offered});
    }
    return (uint64_t{o} << 32) | (uint64_t{d} << 1) | 1;
  }
  static TypeAttribute unpack(uint32_t h) {
    const auto number = static_cast<int32_t>(h >> kTagBits);
    // The attributes of nearly every coercion, ahead of the others.
    const auto tag = static_cast<Tag>(h & ((uint32_t{1} << kTagBits) - 1));
    if (tag == Tag::TempVar) return TypeAttribute(TA_TempVar{number});
    if (tag == Tag::Multi) return TypeAttribute(TA_Multi{});
    switch (tag) {
      case Tag::Unique: return TypeAttribute(TA_Unique{});
      case Tag::Multi: return TypeAttribute(TA_Multi{});
      case Tag::TempVar: return TypeAttribute(TA_TempVar{number});
      case Tag::Anonymous: return TypeAttribute(TA_Anonymous{});
      case Tag::MultiOfPropagatingConsVar: return TypeAttribute(TA_MultiOfPropagatingConsVar{});
      case Tag::PA_BUG: return TypeAttribute(TA_PA_BUG{});
      case Tag::None: break;
    }
    return TypeAttribute(TA_None{});
  }
  static uint64_t copy_word(uint64_t word) {
    return packed(word) ? word : reinterpret_cast<uint64_t>(new Pair(*reinterpret_cast<const Pair*>(word)));
  }
  void replace(uint64_t word) {
    if (!packed(word_)) [[unlikely]]
      delete reinterpret_cast<Pair*>(word_);
    word_ = word;
  }
  uint64_t word_;
};
static_assert(sizeof(HeldAttributes) == 8);

// One demand that a delivered type be coercible to the type expected. See
// Note [A type coercion's position in one word] and Note [A coercion's
// attributes in one word].
struct TypeCoercion {
  TypeCoercion(const AType& demanded, const AType& offered, HeldCoercionPosition position, bool coercible)
      : tco_demanded_type(demanded.at_type),
        tco_offered_type(offered.at_type),
        tco_attributes(demanded.at_attribute, offered.at_attribute),
        tco_position(std::move(position)) {
    tco_position.set_holder_bit(coercible);
  }
  bool tco_coercible() const { return tco_position.holder_bit(); }
  AType tco_demanded() const { return AType{tco_attributes.demanded(), tco_demanded_type}; }
  AType tco_offered() const { return AType{tco_attributes.offered(), tco_offered_type}; }

  const Type* tco_demanded_type;
  const Type* tco_offered_type;
  HeldAttributes tco_attributes;
  HeldCoercionPosition tco_position;
};
static_assert(sizeof(TypeCoercion) == 32);

// A body's coercions, held in pieces: see Note [A long list of coercions
// gives its storage back as it is read] in typing/front_list.h.
using TypeCoercions = FrontListInPieces<TypeCoercion>;

struct TypeCoercionGroup {
  TypeCoercions tcg_coercions;
  Position tcg_position;

  OVC_FIELD_ALIAS(tcg_type_coercions, tcg_coercions)
};

// The constraints collected over the bodies of one function. Every list
// holds its latest entry first.
struct Requirements {
  FrontList<ExprInfoPtr> req_overloaded_calls;
  TypeCoercions req_type_coercions;
  FrontList<TypeCoercionGroup> req_type_coercion_groups;
  FrontList<AttrCoercion> req_attr_coercions;
  FrontList<ExprInfoPtr> req_case_and_let_infos;

  OVC_FIELD_ALIAS(req_case_and_let_exprs, req_case_and_let_infos)
};

struct FunctionRequirements {
  Requirements fr_requirements;
  Optional<std::vector<TypeContext>> fr_context;
  int32_t fr_fun_index = -1;
  IdentPos fr_location;

  OVC_FIELD_ALIAS(fr_specified_context, fr_context)
  OVC_FIELD_ALIAS(fr_position, fr_location)
};

// The state of addPropagationAttributesToAType: the heaps and properties
// it reads, the attribute variables and inequalities it made, and the
// error administration when errors are reported (null: they are ignored).
struct PropState {
  TypeHeaps& prop_type_heaps;
  TypeDefInfos& prop_td_infos;
  std::vector<AttributeVar> prop_attr_vars;
  std::vector<AttrInequality> prop_attr_env;
  ErrorAdmin* prop_error_report = nullptr;

  OVC_FIELD_ALIAS(prop_error_admin, prop_error_report)
};


// Gives every type-constructor application the attribute its propagating
// arguments require, adding the attribute variables and inequalities that
// takes; returns the type's propagation classification (0 for anything but
// an application).
std::pair<AType, int32_t> addPropagationAttributesToAType(const std::vector<CommonDefs>& modules, const AType& type,
                                                          PropState& ps, Arena& arena);
// The same type alone, for a caller that reads no classification: see Note
// [A classification no one reads is not made] in type_propagation.cpp.
AType atype_with_propagation_attributes(const std::vector<CommonDefs>& modules, const AType& type, PropState& ps,
                                        Arena& arena);
// Whether a part that walk made is the written part itself: the same node
// with an attribute of the same constructor. See Note [An application that
// propagates nothing is its own copy] in type_propagation.cpp.
inline bool same_atype(const AType& made, const AType& written) {
  return made.at_type == written.at_type && made.at_attribute.index() == written.at_attribute.index();
}
// The types with their propagation attributes, without their
// classifications: no caller reads them.
std::vector<AType> atypes_with_propagation_attributes(const std::vector<CommonDefs>& modules,
                                                      const std::vector<AType>& types, PropState& ps, Arena& arena);
const Type* add_propagation_attributes_to_type(const std::vector<CommonDefs>& modules, const Type* t, PropState& ps,
                                               Arena& arena);

// Closes the requirements of one function body: the coercion of the body
// to the function's result, if there is one to file, goes in front of the
// open coercions, which become a group at the function's position.
void close_function_requirements(std::optional<TypeCoercion> result, const Position& fun_pos, Requirements& reqs);

// ---------------------------------------------------------------------------
// Derived and specified types

// After all components and the special functions are typed: the checked
// type of each member that its table entry still holds goes into its
// fun_type (a specified type is only widened by the arguments the derived
// type has in front of it); a type that settled at its component's end is
// there already. A derived type is moved out of the table, which must not
// be read for that member again.
void store_component_types(std::span<const int32_t> members, FunctionTypes& fun_types,
                           std::vector<FunDef>& fun_defs);

// The specified type widened by the first d derived arguments; the derived
// type's new variables go after the specified ones, its new contexts and
// attribute variables in front of them.
SymbolType extend_specified_type(const SymbolType& specified, int32_t d, const std::vector<AType>& derived_args,
                                 const std::vector<TypeVar>& derived_vars,
                                 const std::vector<AttributeVar>& derived_attr_vars,
                                 const std::vector<TypeContext>& derived_context);

// "Type error" at the current position, " specified type ", the specified
// type, " conflicts with derived type ", the derived type and a newline.
void report_type_conflict(const SymbolType& derived, const SymbolType& specified, ErrorAdmin& error);

// "Type error" and " attribute variable could not be universally
// quantified", at the position of the generated function the expression
// lies in when its name tells one.
void existentialError(const CoercionPosition& position, ErrorAdmin& error);

// Makes unique the attribute variables of applications of unique types in
// the given types, inner types first.
void require_unique_type_attributes(const std::vector<CommonDefs>& common_defs, std::span<const AType> types,
                                    Coercions& coercions);

int32_t listing_properties(bool attributes);

// The pieces of the generated name of the function an expression applies,
// or of a named case.
Optional<GeneratedName> generated_origin_of_expression(const Expression* e);
// "Type error" at the position of a generated function: the current
// position with the origin's name and line. The context must not be empty.
void heading_at_generated_origin(const GeneratedName& origin, ErrorAdmin& error);

template <class T>
std::vector<T> lookup_by_index(const std::vector<std::pair<int32_t, std::vector<T>>>& list, int32_t key) {
  for (const auto& [k, v] : list)
    if (k == key) return v;
  return {};
}

// ---------------------------------------------------------------------------
// Unification

// Makes the two types equal by binding temporary variables in the
// substitution; attributes are only carried along for the expansion of
// synonyms. Bindings made before a failure stay.
bool unify_types(const AType& a, const AType& b, const TypeInput& ti, Substitution& subst, TypeHeaps& heaps,
                 Arena& arena);
bool unify_type_terms(const Type* t1, const TypeAttribute& a1, const Type* t2, const TypeAttribute& a2,
                      const TypeInput& ti, Substitution& subst, TypeHeaps& heaps, Arena& arena);
// unify_types of two types as a coercion holds them; see Note [Unification
// unpacks a coercion's attributes only for a synonym] in type_unify.cpp.
bool unify_held_types(const TypeCoercion& c, const TypeInput& ti, Substitution& subst, TypeHeaps& heaps,
                      Arena& arena);
bool unify_type_lists(const std::vector<AType>& l1, const std::vector<AType>& l2, const TypeInput& ti,
                      Substitution& subst, TypeHeaps& heaps, Arena& arena);
bool unify_after_expansion(const Type* t1, const TypeAttribute& a1, const Type* t2, const TypeAttribute& a2,
                           const TypeInput& ti, Substitution& subst, TypeHeaps& heaps, Arena& arena);
// One level of a synonym application expanded; False with the type as it
// is for anything else.
std::pair<bool, const Type*> tryToExpand(const Type* type, const TypeAttribute& attr,
                                         const std::vector<CommonDefs>& common_defs, TypeHeaps& heaps, Arena& arena);
bool occurs_in_type(int32_t n, const Type* t, const Substitution& subst);

// What the unification of constructor-variable applications reads and
// threads: the definitions, the substitution it binds, the heaps and the
// arena of the terms it builds.
struct ConsVarUnification {
  const TypeInput& ti;
  Substitution& subst;
  TypeHeaps& heaps;
  Arena& arena;
};
bool unifyTypeApplications(const ConsVariable& cv, const TypeAttribute& a1, const std::vector<AType>& args1,
                           const Type* t2, const TypeAttribute& a2, ConsVarUnification& u);
bool unify_cons_var_application(bool quantified, int32_t n, const std::vector<AType>& args1, const Type* t2,
                                ConsVarUnification& u);
bool unify_cons_var_applications(bool p, int32_t i, const std::vector<AType>& args1, bool q, int32_t j,
                                 const std::vector<AType>& args2, ConsVarUnification& u);
// The type applied to further arguments as an ordinary term, when it can
// take them.
std::pair<bool, const Type*> apply_type_to_args(const Type* t, const std::vector<AType>& args, Arena& arena);

// ---------------------------------------------------------------------------
// Fresh copies of written types, under the bindings their variables' cells
// hold (TVI_Type, AVI_Attr)

TypeAttribute fresh_copy_attribute(const TypeAttribute& attr, const AttrVarHeap& th_attrs);
TypeAttribute freshCopyOfAttributeVar(const AttributeVar& av, const AttrVarHeap& th_attrs);
ConsVariable to_constructor_variable(const TypeVarInfo& info);
AType fresh_copy_atype(const AType& type, TypeHeaps& heaps, Arena& arena);
// Whether two references to a type constructor are alike in every field
// that a coercion or a message reads: the test by which an instance's copy
// uses an equal application again.
bool same_type_symbol(const TypeSymbIdent& a, const TypeSymbIdent& b);
const Type* fresh_copy_type(const Type* type, TypeHeaps& heaps, Arena& arena);
std::vector<AType> fresh_copy_atypes(const std::vector<AType>& types, TypeHeaps& heaps, Arena& arena);
// The same, with the nodes an instance's copy makes in the pool when it is
// set (see Note [The copies of an instance go with typing] in
// typing/type_fresh.cpp); the quantified types inside go into arena as
// before.
AType fresh_copy_atype_apart(const AType& type, TypeHeaps& heaps, Arena& arena, InstanceCopies* pool);
std::vector<AType> fresh_copy_atypes_apart(const std::vector<AType>& types, TypeHeaps& heaps, Arena& arena,
                                           InstanceCopies* pool);
// A quantified type met inside a copy keeps its quantifier, its variables
// standing for themselves (in reverse order).
const Type* fresh_copy_quantified_type(const std::vector<ATypeVar>& vars, const Type* type, TypeHeaps& heaps,
                                       Arena& arena);
std::vector<ATypeVar> bind_quantified_variables(const std::vector<ATypeVar>& vars, TypeHeaps& heaps, Arena& arena);
void clear_quantified_vars(const std::vector<ATypeVar>& vars, TypeHeaps& heaps);
// With fresh_dictionary, each context gets a new dictionary cell.
TypeContext fresh_copy_type_context(bool fresh_dictionary, const TypeContext& tc, TypeHeaps& heaps, VarHeap& var_heap,
                                    Arena& arena);
std::vector<TypeContext> fresh_copy_type_contexts(bool fresh_dictionary, const std::vector<TypeContext>& tcs,
                                                  TypeHeaps& heaps, VarHeap& var_heap, Arena& arena);
// A universally quantified argument instantiated at an application: its
// variables become TempQV and TA_TempVar variables, and the new attribute
// numbers must stay quantifiable at the position.
AType instantiate_quantified_argument(const CoercionPosition& pos, const AType& type, int32_t& next_type_var,
                                      int32_t& next_attr_var, std::vector<QuantificationCheck>& checks,
                                      TypeHeaps& heaps, Arena& arena);
void record_quantified_attr_vars(const CoercionPosition& pos, std::vector<int32_t> attrs,
                                 std::vector<QuantificationCheck>& checks);
void reset_type_var_infos(const std::vector<TypeVar>& vars, TypeVarHeap& th_vars);

// ---------------------------------------------------------------------------
// Fresh instances of symbol types (the counters of the TypeState number the
// new variables)

// A fresh variable with a fresh attribute variable, made where it is asked
// for: the requirements of every case and let variable of a body ask for
// one. The variables need no room of the arena: see Note [Temporary type
// variables made once] in core/syntax_types.cpp.
inline AType fresh_attributed_variable(TypeState& ts, [[maybe_unused]] Arena& arena) {
  return AType{TypeAttribute(TA_TempVar{ts.ts_next_attr_var++}), temp_type_var(ts.ts_next_type_var++)};
}
AType fresh_non_unique_variable(TypeState& ts, Arena& arena);
// n fresh variables in front of the list, the one made last first.
std::vector<AType> prepend_fresh_variables(int32_t n, std::vector<AType> types, TypeState& ts, Arena& arena);
// The temporary type of a function without a written one.
TempSymbolType fresh_temporary_function_type(bool world, bool caf, int32_t arity, int32_t lifted, TypeState& ts,
                                             Arena& arena);
// The symbol type with its variables bound to fresh temporary ones and
// copied; with a position, quantified arguments are instantiated there.
// Given `first_var`, the first variable is bound to it instead, its number
// still counted: see Note [The elements of a list of literals share their
// type] in typing/type_requirements.cpp.
TempSymbolType freshSymbolType(const Optional<CoercionPosition>& pos, bool fresh_dictionary, const SymbolType& st,
                               const std::vector<CommonDefs>& modules, TypeState& ts, Arena& arena,
                               const Type* first_var = nullptr);
// An instance's argument list that its reader is done with, kept for the
// next instance to fill.
void give_back_arg_list(std::vector<AType>&& args, TypeState& ts);
const TempSymbolType& type_of(const FunctionType& ft);
std::pair<TypeAttribute, const Type*> add_quantifier(const std::vector<ATypeVar>& vars, const TypeAttribute& attr,
                                                     const Type* type, Arena& arena);

// ---------------------------------------------------------------------------
// Fresh constructor types of case patterns

bool attr_coercion_not_in(const std::vector<AttrCoercion>& list, int32_t x, int32_t y);
void bind_fresh_type_vars(const std::vector<ATypeVar>& vars, int32_t& next_type_var, TypeVarHeap& th_vars);
void bind_fresh_attr_vars(std::span<const AttributeVar> vars, int32_t& next_attr_var, AttrVarHeap& th_attrs);
// Each inequality between two temporary attribute variables becomes a
// coercion in front of the list, once.
void collect_attr_coercions(const std::vector<AttrInequality>& inequalities, std::vector<AttrCoercion>& coercions,
                            const AttrVarHeap& th_attrs);
// The variables become TempQV variables, their attribute variables
// temporary ones; gives the new attribute numbers, the last first.
std::vector<int32_t> bind_fresh_quantified_vars(const std::vector<ATypeVar>& vars, int32_t& next_attr_var,
                                                int32_t& next_type_var, TypeHeaps& heaps, Arena& arena);
// The variable becomes TempQV of the next type number; its attribute, when
// it is a variable, a new TA_TempVar whose number goes in front of
// new_attrs.
void quantify_type_variable(const TypeVar& v, const TypeAttribute& attr, std::vector<int32_t>& new_attrs,
                            TypeHeaps& heaps, int32_t& next_type_var, int32_t& next_attr_var, Arena& arena);
// The variable stands for itself in a copy; the quantified variable goes in
// front of kept, non-unique when its attribute variable is bound to a
// temporary one already.
void keep_quantified_variable(const TypeVar& v, const TypeAttribute& attr, std::vector<ATypeVar>& kept,
                              TypeHeaps& heaps, Arena& arena);

// The argument types of each alternative's constructor (in the order of
// the alternatives), the case's result type and the constructors'
// attribute coercions.
struct FreshConsTypes {
  std::vector<std::vector<AType>> fct_arg_types;
  AType fct_result;
  std::vector<AttrCoercion> fct_attr_env;
};
FreshConsTypes fresh_symbol_types(AlgebraicAlternativesView patterns, const std::vector<ConsDef>& cons_defs,
                                  int32_t& next_type_var, int32_t& next_attr_var, TypeHeaps& heaps,
                                  std::vector<QuantificationCheck>& checks, Arena& arena,
                                  InstanceCopies* pool = nullptr);

// ---------------------------------------------------------------------------
// Types of variables, literals, constructor instances and applied symbols

// The type of a variable occurrence: its type, or a fresh instance of its
// universally quantified type.
AType requirements_of_bound_variable(const BoundVar& var, TypeState& ts, Arena& arena);
TypeAttribute bind_fresh_attribute(const TypeAttribute& attr, int32_t& next_attr_var, AttrVarHeap& th_attrs);
const Type* type_of_basic_value(const BasicValue& value, const PredefinedIdents& idents, Arena& arena);
const Type* string_type(const PredefinedIdents& idents, Arena& arena);
TypeSymbIdent pair_type_symbol(const PredefinedIdents& idents);
TempSymbolType fresh_constructor_type(int32_t module, int32_t index, const CoercionPosition& pos,
                                      const std::vector<CommonDefs>& defs, TypeState& ts, Arena& arena);
TempSymbolType fresh_selector_type(const Global<int32_t>& selector, const CoercionPosition& pos,
                                   const std::vector<CommonDefs>& defs, TypeState& ts, Arena& arena);
// The instance of a function from the tuple type to its component n.
TempSymbolType tuple_select_type(int32_t cons_index, int32_t n, const CoercionPosition& pos,
                                 const std::vector<CommonDefs>& defs, TypeState& ts, Arena& arena);
// With an expression pointer, a fresh variable that the argument type is
// coerced to, its attribute stored at the pointer.
AType demanded_argument_type(Optional<ExprInfoPtr> ptr, const AType& type, const Expression* applied, TypeState& ts,
                             TypeCoercions& coercions, Arena& arena);
bool name_is_generated(std::string_view name);
VarTypeInfo generated_variable_info(const Ident& id, const Expression* e);
TypeAttribute combine_attributes(const TypeAttribute& a1, const TypeAttribute& a2, std::vector<AttrCoercion>& env,
                                 int32_t& next_attr_var);
void coercions_to_attribute(std::vector<AttrCoercion>& acc, const std::vector<AType>& types, int32_t m);
AType curried_function_type(const std::vector<AType>& args, const AType& result, const TypeAttribute& closure,
                            std::vector<AttrCoercion>& env, int32_t& next_attr_var, Arena& arena);
// Whether one of the first n arguments is unique, and those arguments.
std::pair<bool, std::vector<AType>> split_args(int32_t n, const std::vector<AType>& args);
// The instance adapted to n arguments: the others go into a curried result.
TempSymbolType curry_symbol_type(const TempSymbolType& tst, int32_t n, int32_t& next_attr_var, Arena& arena);
TempSymbolType curry_symbol_type(TempSymbolType&& tst, int32_t n, int32_t& next_attr_var, Arena& arena);
// Its first variable is bound to ts_literal_list_element when there is one
// (see freshSymbolType).
TempSymbolType constructor_symbol_type(const std::vector<CommonDefs>& defs, int32_t module, int32_t index,
                                       const CoercionPosition& pos, int32_t n, TypeState& ts, Arena& arena);

struct SymbolTypeOfApplication {
  TempSymbolType sta_type;
  std::vector<Special> sta_specials;
};
// The fresh instance of an applied symbol, adapted to its n arguments.
SymbolTypeOfApplication getSymbolType(const CoercionPosition& pos, const TypeInput& ti, const SymbIdent& symb, int32_t n,
                                      TypeState& ts, Arena& arena);
// The number of lifted arguments of the applied function and its
// arguments, read in place: the walk of the bodies never writes the
// function array.
std::pair<int32_t, std::span<const FreeVar>> get_lifted_arguments(const SymbKind& kind,
                                                                 const std::vector<FunDef>& fun_defs,
                                                                 int32_t main_module_index);
// The instance of an imported function's or a member's type, whose
// propagation attributes are computed once and kept in its cell.
TempSymbolType instantiate_propagation_type(const SymbolType& st, VarInfoPtr cache, const CoercionPosition& pos,
                                            int32_t n, const TypeInput& ti, TypeState& ts, Arena& arena);
std::vector<Special> get_specials(const Specials& specials);
// EI_Attribute with the attribute's number at the pointer, when there is
// one.
void store_attribute(const Optional<ExprInfoPtr>& ptr, const TypeAttribute& attr, ExpressionHeap& heap);

// ---------------------------------------------------------------------------
// Requirements of expressions and function bodies

// An expression's attributed type, and the cell where a caller stores the
// attribute it demands of the expression (a variable occurrence's own).
struct RequirementsResult {
  AType rr_type;
  Optional<ExprInfoPtr> rr_ptr;
};
// See Note [The requirements walk].
RequirementsResult requirements(const TypeInput& ti, const PredefinedIdents& idents, const Expression* e,
                                Requirements& reqs, TypeState& ts, Arena& arena);
// A body that is a list of literals of one basic type, with the number of
// its elements; the type is null for any other body.
struct ListOfLiterals {
  const Type* element = nullptr;
  size_t elements = 0;
};
// The requirements of such a body, in a walk of its own (type_literal_lists.cpp);
// see Note [The coercions of a list of literals are kept by number] there.
RequirementsResult requirements_of_list_of_literals(const TypeInput& ti, const PredefinedIdents& idents,
                                                    const Expression* rhs, const ListOfLiterals& list,
                                                    Requirements& reqs, TypeState& ts, Arena& arena);
// Where a coercion of the expression is reported: a variable's own position
// when its type information holds one.
CoercionPosition coercion_position_of_expression(const Expression* e, const VarHeap& var_heap);
void set_variable_type(VarInfoPtr p, const TypeAttribute& attr, const Type* type, VarTypeInfo viti, VarHeap& heap);
// The formal arguments get their argument types; those with generated
// names report at their argument position (numbered from n).
void makeBase(const Ident& fun, int32_t n, std::span<const FreeVar> vars, const std::vector<AType>& types,
              VarHeap& heap);
// A case on a variable with one alternative records the pattern's argument
// types with the variable.
void update_case_variable(const Expression* e, const std::vector<std::vector<AType>>& types, VarHeap& heap);
FreshConsTypes algebraic_case_type(AlgebraicAlternativesView alts, const Global<int32_t>& type,
                                   const std::vector<CommonDefs>& defs, TypeState& ts, Arena& arena);
bool same_position_line(const Position& a, const Position& b);
// `alone`: the function is the only member of its component.
FunctionRequirements requirements_of_function_body(const TypeInput& ti, const PredefinedIdents& idents, int32_t f,
                                                   TypeState& ts, Arena& arena, bool alone = false);
std::vector<FunctionRequirements> requirements_of_component(const TypeInput& ti, const PredefinedIdents& idents,
                                                            const std::vector<int32_t>& members, TypeState& ts,
                                                            Arena& arena);

// ---------------------------------------------------------------------------
// Requirements of selections and updates

// The demanded array type, the demanded index type and the remaining
// argument types of an array member's instance.
std::tuple<AType, AType, std::vector<AType>> array_and_index_type(const std::vector<AType>& args);
struct UselectTypes {
  std::vector<AType> ut_args;
  AType ut_result;
};
// See Note [The element of a unique selection shares one attribute].
UselectTypes change_uselect_attributes(const std::vector<AType>& args, const TypeAttribute& result_attr,
                                       const Type* result_type, TypeState& ts, Arena& arena);
// The adjustment above for the member named "uselect" when the flag is
// set; otherwise the instance as it is.
UselectTypes maybe_change_uselect_attributes(std::string_view name, bool unique_select, const std::vector<AType>& args,
                                             const AType& result, TypeState& ts, Arena& arena);
// Whether the path went through an array, and the selected type.
struct SelectorResult {
  bool sr_through_array = false;
  AType sr_type;
};
// The state that every requirement function of one body shares: what it
// reads (the definitions, the predefined identifiers) and what it adds to
// (the body's requirements, the type state, the arena of new type nodes).
struct RequirementsWalk {
  const TypeInput& ti;
  const PredefinedIdents& idents;
  Requirements& reqs;
  TypeState& ts;
  Arena& arena;
};
void requirements_of_update(RequirementsWalk& w, Optional<const Expression*> value, const std::vector<AType>& types);
SelectorResult requirementsOfSelector(RequirementsWalk& w, Optional<const Expression*> value, const Expression* whole,
                                      const Selection& selector, bool coercible, bool unique_select,
                                      const AType& selected_type, const Expression* selected);
SelectorResult requirementsOfSelectors(RequirementsWalk& w, Optional<const Expression*> value, const Expression* whole,
                                       const std::vector<Selection>& selectors, bool coercible, bool unique_select,
                                       const AType& selected_type, const Expression* selected);
RequirementsResult requirements_of_selection(RequirementsWalk& w, SelectionKind kind, const Expression* expr,
                                             const std::vector<Selection>& selectors);
RequirementsResult requirements_of_element_update(RequirementsWalk& w, const Update& update);
void requirements_of_field_assignment(RequirementsWalk& w, const Expression* record,
                                      const Bind<const Expression*, Global<FieldSymbol>>& field, const AType& demanded,
                                      const AType& offered);
void requirements_of_fields(RequirementsWalk& w, const Expression* record, const FieldUpdates& fields,
                            const std::vector<AType>& demanded, const std::vector<AType>& offered);
std::vector<AType> requirements_of_record_expression(RequirementsWalk& w, const CoercionPosition& pos,
                                                     const RequirementsResult& record, int32_t module, int32_t index,
                                                     int32_t arity);
RequirementsResult requirements_of_record_update(RequirementsWalk& w, const RecordUpdate& update);

// ---------------------------------------------------------------------------
// Substitution

// The value with every bound temporary variable replaced, and whether
// anything changed; an unchanged value is handed back as it was.
std::pair<bool, const Type*> arraySubst(const Type* t, const Substitution& subst, Arena& arena);
std::pair<bool, AType> arraySubst(const AType& t, const Substitution& subst, Arena& arena);
std::pair<bool, TypeContext> arraySubst(const TypeContext& tc, const Substitution& subst, Arena& arena);
std::pair<bool, TempSymbolType> arraySubst(const TempSymbolType& tst, const Substitution& subst, Arena& arena);
std::pair<bool, CaseType> arraySubst(const CaseType& ct, const Substitution& subst, Arena& arena);
// The substitution applied to an instance in place; false, with the
// instance untouched and nothing copied, when nothing changed.
bool subst_in_place(TempSymbolType& tst, const Substitution& subst, Arena& arena);
template <class T>
std::pair<bool, std::vector<T>> arraySubst(const std::vector<T>& xs, const Substitution& subst, Arena& arena) {
  return map_copied_on_change(xs, [&](const T& x) { return arraySubst(x, subst, arena); });
}
// The substitution applied to the contexts of overloaded applications and
// to the types of cases and lets; a cell is written only when its types
// changed.
void subst_overloaded_call_contexts(const std::vector<ExprInfoPtr>& ptrs, const Substitution& subst,
                                    ExpressionHeap& heap, Arena& arena);
void subst_case_and_let_types(const FrontList<ExprInfoPtr>& ptrs, const Substitution& subst, ExpressionHeap& heap,
                              Arena& arena);

// ---------------------------------------------------------------------------
// Typing of one component

// What stays the same over all components of a module.
struct ComponentInput {
  const std::vector<OvdModule>& ovd_modules;
  int32_t main_module_index = -1;
  Optional<bool> list_inferred_types;
  const InstanceTable& class_instances;
  const TypeInput& type_input;
  const PredefinedIdents& predefined_idents;
};

// The five values threaded from one component to the next.
class RefMarkState;

struct ComponentState {
  bool type_error = false;
  PredefinedSymbols& predef_symbols;
  SpecialInstances& special_instances;
  File& out_file;
  TypeState& type_state;
  // Kept from one component's reference marking to the next.
  RefMarkState& refmark_state;
  // Kept from one component's propagations and partition to the next.
  CoercionWorkLists& coercion_lists;
  // Whether a derived type goes into its function's definition at the end
  // of its component; a special function's stays in the table. See Note [A
  // checked type is read where it lies] in typesupport/typesupport.h.
  bool stores_derived_types = true;
};

// Types the components from the index on, in order, each once; an error in
// one does not stop the others.
void type_all_components(size_t index, const std::vector<Group>& components, const ComponentInput& input,
                         ComponentState& state, Arena& arena);

// The functions from a up to b, each typed on its own as a component of one
// function, in the order of their numbers.
void type_new_functions(int32_t a, int32_t b, const ComponentInput& input, ComponentState& state, Arena& arena);

// Infers and checks the types of the functions of one component and has
// their bodies rewritten for explicit dictionaries. New type nodes go into
// the arena.
void type_component(const std::vector<int32_t>& members, const ComponentInput& input, ComponentState& state,
                    Arena& arena);

// The start function's number when the main module defines "Start", else
// -1.
int32_t start_function_index(const PredefinedSymbols& predef_symbols, int32_t main_module_index);
// The coercions of n attribute numbers: unique 0 and non-unique 1 marked.
Coercions component_coercions(int32_t n);
// The same, made in the room of the spare store, which is left empty.
Coercions component_coercions(int32_t n, SpareComponentTables& spare);
// The marking bit set of n type variables.
BitVector new_marking_bit_set(int32_t n);
// The same, made in the room of the spare bit set, which is left empty.
BitVector new_marking_bit_set(int32_t n, SpareComponentTables& spare);
// Empties the store and the bit set, and keeps them as the spare tables
// when they are small; a large one's room goes. See Note [A small
// component's tables serve the next] in typing/type_component.cpp.
void keep_small_tables(Coercions& coercions, BitVector& coercible_vars, SpareComponentTables& spare);

// ---------------------------------------------------------------------------
// Dynamics

// Each variable gets TempQV n, n from the counter; the numbers in the order
// of the variables.
std::vector<int32_t> fresh_quantified_type_vars(const std::vector<TypeVar>& vars, TypeVarHeap& th_vars,
                                                int32_t& next_type_var, Arena& arena);
// The class applied to the type the variable is bound to, with a new
// dictionary cell; one per variable in the list form.
TypeContext class_context_of_type_var(const Global<DefinedSymbol>& type_class, const TypeVar& v, VarHeap& var_heap,
                                      const TypeVarHeap& th_vars);
std::vector<TypeContext> class_contexts_of_type_vars(const Global<DefinedSymbol>& type_class,
                                                     const std::vector<TypeVar>& vars, VarHeap& var_heap,
                                                     const TypeVarHeap& th_vars);
// The temporary type of a dynamic expression (EI_TempDynamicType) or
// pattern (EI_TempDynamicPattern) behind its cell, with one type-code
// context per global type variable, and then those of the dynamics nested
// in it. An unmarked dynamic is left as it is, with what it holds.
void type_dynamic(ExprInfoPtr handle, TypeState& ts, const PredefinedSymbols& predef_symbols,
                  const PredefinedIdents& idents, Arena& arena);
void type_dynamics(std::span<const ExprInfoPtr> handles, TypeState& ts, const PredefinedSymbols& predef_symbols,
                   const PredefinedIdents& idents, Arena& arena);
// Frees the global type variables of the dynamics and of those nested in
// them, before a function's dynamics are typed.
void reset_dynamic_global_variables(std::span<const ExprInfoPtr> handles, TypeVarHeap& th_vars,
                                    const ExpressionHeap& expr_heap);

// The steps of a component, in the order the component typing runs them.
// Each member, under its own position, gets a SpecifiedType with a fresh
// instance of its written type, or an UncheckedType with a fresh temporary
// type of its arity. The written type is instantiated with the attributes
// its type constructors propagate, and with the inequalities they take.
// The dynamics of each member are typed once its type is made, so that a
// written type's variable used in a dynamic is the instance's.
void create_initial_function_types(const std::vector<int32_t>& members, int32_t start_index,
                                   PredefinedSymbols& predef_symbols, const std::vector<CommonDefs>& common_defs,
                                   const PredefinedIdents& idents, TypeState& ts, Arena& arena);
std::vector<FunctionRequirements> collect_component_requirements(const TypeInput& ti, const PredefinedIdents& idents,
                                                                 const std::vector<int32_t>& members, TypeState& ts,
                                                                 Arena& arena);
// Unifies the type coercions of every group of every function, reporting
// each coercion that cannot be unified.
void unify_requirements(const TypeInput& ti, const std::vector<FunctionRequirements>& reqs, Substitution& subst,
                        TypeHeaps& heaps, ErrorAdmin& error, Arena& arena);
// Sets bit n for a variable n unbound in the substitution, bit m for one
// bound to TempV m.
void mark_type_vars_to_check(const std::vector<int32_t>& vars, BitVector& bits, const Substitution& subst);
// The substitution applied to each function's specified context and to
// its case, let and overloaded-call types (the case and let types only with
// case_and_let_types: a small component's tidy-up reads them through the
// substitution instead); one request per function, the last first.
std::vector<OverloadingRecord> prepare_overloading_records(const std::vector<FunctionRequirements>& reqs,
                                                           const Substitution& subst, ExpressionHeap& expr_heap,
                                                           Arena& arena, bool case_and_let_types = true);
// Whether no function applies anything overloaded or has a written context:
// see Note [A component that applies nothing overloaded] in type_loops.cpp.
bool applies_nothing_overloaded(const std::vector<FunctionRequirements>& reqs);
// The substitution applied to each function's case and let types, as
// prepare_overloading_records applies it.
void subst_case_and_let_types_of(const std::vector<FunctionRequirements>& reqs, const Substitution& subst,
                                 ExpressionHeap& expr_heap, Arena& arena);
void add_requirement_attribute_coercions(const std::vector<FunctionRequirements>& reqs, Coercions& coercions);
// Turns the type coercions of every group of every function into attribute
// coercions (coerce_coercion_group), taking them out of their groups.
// A list of literals' coercions, when the component is its function, are
// read after the function's first group.
void coerce_requirement_groups(std::vector<FunctionRequirements>& reqs, AttributeCoercionContext& cc,
                               ErrorAdmin& error, const ListOfLiteralsCoercions* list = nullptr);
// The substitution applied to the members' instances: a SpecifiedType
// becomes an ExpandedType (keeping the instance as it was beside it), an
// UncheckedType stays one. With read_through, a SpecifiedType whose
// instance has no context stays as it is: the tidy-up reads it through the
// substitution.
void substitute_function_types(const std::vector<int32_t>& members, const Substitution& subst,
                               FunctionTypes& fun_types, Arena& arena, bool read_through = false);
void make_unique_types_unique(const std::vector<CommonDefs>& common_defs, const std::vector<int32_t>& members,
                              const FunctionTypes& fun_types, Coercions& coercions);
void check_existential_attributes(const std::vector<QuantificationCheck>& checks, AttributePartition& partition,
                                  ErrorAdmin& error);
// What the tidy-up of every member of one component shares: the listing
// flag ("-lt" lists derived types, with or without attributes), the
// solved component (its contexts are what overloading resolution left
// open), the state it threads and the environments of the tidy-up.
struct TidyUpComponent {
  Optional<bool> list_inferred_types;
  const std::vector<CommonDefs>& common_defs;
  const AttributePartition& partition;
  const Coercions& coercions;
  File& out_file;
  TypeState& ts;
  Arena& arena;
  const std::vector<TypeContext>& contexts;
  // What the instances of written types that were left as SpecifiedTypes,
  // and the types of the cases and lets, are read through, when they were
  // not substituted.
  const TidyUpBindings* bindings = nullptr;
  // Environments kept from an earlier component, used when set: see Note
  // [The tidy-up's environments serve the next component] in
  // type_component.cpp. Otherwise the tidy-up makes its own when it first
  // needs them, on the heap: room for them in the record was cleared for
  // every component, whose tidy-up nearly always uses the kept ones.
  TidyUpEnvironments* kept_envs = nullptr;
  std::unique_ptr<TidyUpEnvironments> own_envs{};

  TidyUpEnvironments& environments() {
    if (kept_envs != nullptr) return *kept_envs;
    if (!own_envs) own_envs = std::make_unique<TidyUpEnvironments>();
    return *own_envs;
  }
};
// The final CheckedType of one member; a derived one is listed on the out
// file with "-lt".
// A derived type is tidied by type support's check of derived types, and
// keeps those of the component's contexts (what overloading resolution left
// open) that concern it; a specified type is kept, and reported as
// conflicting with the derived one when the derived type is not equivalent
// to it (see Note [A written type must survive typing]). Its written
// contexts are tied to the equal contexts of the component (see Note
// [Written contexts meet the component's dictionaries] in
// type_component.cpp).
void tidy_up_function_type(int32_t fi, const std::vector<ExprInfoPtr>& ptrs, bool is_start, TidyUpComponent& tc);
// Hands each member, with the types of its dictionaries (the first entry
// of extra for it), cases and lets, and the component's contexts, to the
// tidy-up.
void tidyUpAndCheckFunctionTypes(const std::vector<int32_t>& members, const std::vector<FunctionRequirements>& reqs,
                                 const DictionaryPointers& extra, int32_t start_index, TidyUpComponent& tc);
// The walks of the coercion groups of one function, and the report of a
// coercion whose types cannot be unified (types without attributes; at the
// position of the generated function an expression applies, when it does).
void unify_coercion_group(const TypeInput& ti, const Ident& fun, const TypeCoercions& coercions,
                          const Position& pos, Substitution& subst, TypeHeaps& heaps, ErrorAdmin& error, Arena& arena);
void unify_coercion_groups(const TypeInput& ti, const Ident& fun, const std::vector<TypeCoercionGroup>& groups,
                           Substitution& subst, TypeHeaps& heaps, ErrorAdmin& error, Arena& arena);
void unify_coercion_groups(const TypeInput& ti, const Ident& fun, const FrontList<TypeCoercionGroup>& groups,
                           Substitution& subst, TypeHeaps& heaps, ErrorAdmin& error, Arena& arena);
void report_unification_error(const AType& t1, const AType& t2, const CoercionPosition& position, ErrorAdmin& error);
// A quoted argument position and a blank; nothing for an expression.
void write_quoted_position(const CoercionPosition& position, File& f);
// Enters the attribute coercions that coercing each offered type to its
// demanded type requires, under the context of the function and the
// group's position, and reports every coercion that fails. The types it
// makes on the way are given back after each coercion (Note [The types of a
// coercion are given back] in type_loops.cpp).
void coerce_coercion_group(const Ident& fun, TypeCoercions& coercions, const Position& pos,
                           AttributeCoercionContext& cc, ErrorAdmin& error);

// Makes the entry of every member a CheckedType, naming the variables of
// types that are not checked yet.
void store_final_function_types(const std::vector<int32_t>& members, TypeState& ts, Arena& arena);

// ---------------------------------------------------------------------------
// Class instances

// One empty tree per class of every module.
InstanceTable class_instance_trees(const std::vector<CommonDefs>& common_defs);
// The tree with the instance added; an instance whose types compare equal
// to those of one already in the tree is reported as overlapping instead.
InstanceTree add_instance_to_tree(const std::vector<CommonDefs>& common_defs, const std::vector<const Type*>& types,
                                  const Global<int32_t>& instance, const InstanceTree& tree, ErrorAdmin& error);
// The instance types of the class's constructor variables must be
// coercible, with no negative sign among their unapplied parameters.
void check_instance_coercible(const Global<int32_t>& class_index, const std::vector<CommonDefs>& common_defs,
                              const Position& pos, const std::vector<const Type*>& types, ErrorAdmin& error,
                              TypeVarHeap& th_vars, TypeDefInfos& td_infos);
void check_coercible_instance_type(const std::vector<CommonDefs>& common_defs, const Position& pos, const Type* type,
                                   ErrorAdmin& error, TypeVarHeap& th_vars, TypeDefInfos& td_infos);
void check_non_negative_signs(const Type* type, int32_t neg, int32_t td_arity, int32_t type_arity,
                              ErrorAdmin& error);
// Enters and checks the imported instances (in the order of the imported
// declarations) and then the module's own. The imported instances' trees
// are taken from kept when they were built from the same instances, and
// given back when they were built now and may be kept. See Note [The
// imported instances' trees kept] in type.h.
std::optional<ImportedInstanceTrees> collect_and_check_instances(
    const std::vector<CommonDefs>& common_defs, const std::vector<Declaration>& imported, int32_t main_module_index,
    InstanceTable& class_instances, ErrorAdmin& error, TypeVarHeap& th_vars, TypeDefInfos& td_infos,
    const ImportedInstanceTrees* kept = nullptr);

// ---------------------------------------------------------------------------
// The pass over a module

// What the pass hands back besides the function definitions, heaps and
// files it was given.
struct TypeModuleResult {
  bool ok = false;
  ArrayAndListInstances array_and_list_instances;
  std::vector<TypeCodeConstructor> type_code_constructors;
  // What the components were typed against, less the definitions, which
  // went back into the context's common_defs.
  TypeInput type_input;
  std::optional<ImportedInstanceTrees> imported_instances;
};

// The type pass of one module: enters and checks the instances, types
// every component in order and then the special functions, stores the
// derived types, turns the special instances into functions, and clears the
// cells of the declared function types. The error administration's file is
// used; its position context is replaced and its ok flag tells the result.
TypeModuleResult type_module(const std::vector<Group>& components, const TypePassContext& context);

// The array k entries longer, each new entry a placeholder function.
void extend_fun_defs(std::vector<FunDef>& fun_defs, int32_t k);
// Writes VI_Empty into the cell of every declared function type that has
// one.
void clear_declared_type_infos(const std::vector<OvdModule>& ovd_modules, VarHeap& var_heap);
// The index of the first member of each special instance.
std::vector<int32_t> first_member_indices(const std::vector<ArrayInstance>& instances);

// The symbol and arguments of a TA or TAS.
struct Application {
  const TypeSymbIdent* symb = nullptr;
  const std::vector<AType>* args = nullptr;
};
inline Application application_of(const Type* t) {
  if (const auto* ta = std::get_if<TA>(t)) return {&ta->type_symb, &ta->type_args};
  if (const auto* tas = std::get_if<TAS>(t)) return {&tas->type_symb, &tas->type_args};
  return {};
}

// Note [An argument of the plain basic type it is demanded as]
// Most arguments of arithmetic and comparisons are themselves applications
// of such operators: an Int result with a plain attribute, demanded as an
// Int with that same attribute. Unifying two equal basic types binds
// nothing, coercing an attribute to itself adds nothing, and such a
// coercion can never fail, so it has nothing to report: it is not filed.
// The same holds wherever a body is required as such a type: the body of a
// function against its written result, a record field against the field's
// type. A string is left out (its basic type names a type of its own), and
// so is any attribute but a plain unique or non-unique one.
inline bool is_plain_basic(const AType& t) {
  const auto* b = t.at_type != nullptr ? std::get_if<TB>(t.at_type) : nullptr;
  return b != nullptr && !std::holds_alternative<BT_String>(b->basic_type) &&
         (std::holds_alternative<TA_Multi>(t.at_attribute) || std::holds_alternative<TA_Unique>(t.at_attribute));
}

inline bool holds_without_coercion(const AType& demanded, const AType& offered) {
  return is_plain_basic(demanded) && is_plain_basic(offered) &&
         std::get<TB>(*demanded.at_type).basic_type.index() == std::get<TB>(*offered.at_type).basic_type.index() &&
         demanded.at_attribute.index() == offered.at_attribute.index();
}

// Note [A literal argument of the plain basic type it is demanded as]
// A literal argument (the 1 of n + 1), or a literal body or field, offers
// its basic type with an attribute variable of its own, made for it and
// named nowhere else: not in a cell, a type, a case or a let. Demanded as
// the same basic type with a plain unique or non-unique attribute,
// unification binds nothing, and coercing that attribute only fixes the
// literal's own variable, which can never fail and which no other
// attribute is coerced with: nothing reads what it was fixed to, and its
// group of the partition stays a group of one, numbered where it was. So
// the coercion is not filed, as in Note [An argument of the plain basic
// type it is demanded as]; the variable is still counted, so every other
// one keeps its number. A string is left out: its type is a type of its
// own.
inline bool literal_holds_without_coercion(const AType& demanded, const Expression* arg, const AType& offered) {
  return arg != nullptr && std::holds_alternative<BasicExpr>(*arg) && is_plain_basic(demanded) &&
         offered.at_type != nullptr && std::holds_alternative<TB>(*offered.at_type) &&
         std::get<TB>(*demanded.at_type).basic_type.index() == std::get<TB>(*offered.at_type).basic_type.index();
}

inline void add_coercion(Requirements& reqs, const AType& demanded, const AType& offered, HeldCoercionPosition pos,
                         bool coercible = true) {
  reqs.req_type_coercions.emplace_front(demanded, offered, std::move(pos), coercible);
}

inline void prepend(FrontList<AttrCoercion>& to, const std::vector<AttrCoercion>& front) { to.prepend(front); }

}  // namespace ovc
