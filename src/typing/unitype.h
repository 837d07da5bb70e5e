#pragma once
// Uniqueness in type inference: the attribute coercions of a module's
// functions, and their solution.
//
// The store of coercions and the insertion of one coercion are in
// core/coercions.h, since type support works on them too; the functions of
// uniqueness inference are declared here as they come.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/coercions.h"
#include "core/containers.h"
#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/syntax.h"
#include "typing/variable_chains.h"

namespace ovc {

class InstanceCopies;
class DeferredLifting;

// The working lists of the propagation of a marker and of the partition of
// a component's attributes, which the typing of a module keeps from one
// component to the next and lends to each component's store of coercions
// (Coercions::coer_work_lists) and partition; what they are is the
// propagation's own business. See Note [Working lists kept from one
// component to the next] in unitype.cpp.
class CoercionWorkLists : public KeptScratch {
 public:
  CoercionWorkLists();
  // The partition of a component of at most this many attribute slots
  // reads the demanded sets in place (see Note [A small component's
  // partition reads the demanded sets where they are] in unitype.cpp); the
  // tests lower it to hold the two ways to the same result.
  size_t small_partition_slots;
};

// Makes attribute a unique: its demanded slot becomes the CT_Unique marker
// and every attribute offered to it is made unique in turn. Markers met on
// the way are overwritten; callers test for conflicts first.
void makeUnique(int32_t a, Coercions& coercions);
// The mirror image: a becomes non-unique, and so does every attribute
// demanded of it.
void makeNonUnique(int32_t a, Coercions& coercions);

// False, with the store unchanged, when a is already non-unique; otherwise
// a is made unique.
bool tryToMakeUnique(int32_t a, Coercions& coercions);
// False, with the store unchanged, when a must be unique; otherwise a is
// made non-unique.
bool tryToMakeNonUnique(int32_t a, Coercions& coercions);

// "Uniqueness error " and the current position, ": \"", the coercion
// position in its short form, "\"", the message and a newline; clears the
// ok flag. The position context must not be empty.
void uniquenessError(const CoercionPosition& position, std::string_view message, ErrorAdmin& error);

}  // namespace ovc

namespace ovc {

// ---------------------------------------------------------------------------
// Small helpers of the store

// A copy of the store for a second reader. The trees are never changed in
// place (an insertion rebuilds its path), so the two share their nodes and
// still cannot see each other's later changes.
Coercions copyCoercions(const Coercions& coercions);

// Bit n of a bit set (word n / 32, bit n % 32); a word outside the set stops
// with the index error.
void set_bit(int32_t n, BitVector& set);
bool bit_is_set(int32_t n, const BitVector& set);

// The sign under which the top attributes of the offered type and of the
// type demanded of it are coerced: both ways for a type variable, a
// function type, an application of a constructor variable that is not
// coercible and a constructor that is not coercible; the given sign
// otherwise.
Sign top_attribute_sign(Sign sign, const Type* offered, const BitVector& coercible_vars);

// The signs of this module's walks.
inline constexpr Sign kPositiveSign{true, false};
inline constexpr Sign kNegativeSign{false, true};
inline constexpr Sign kBothWaysSign{true, true};

// ---------------------------------------------------------------------------
// Expansion of types (bound variables, constructor-variable applications
// whose head is bound, the properties of constructor applications)

// Note [Applications of first order classified once]
// The expansion and the lifting classify every constructor application
// anew, for the properties its arguments give it. An application none of
// whose arguments is of arrow kind has the properties of its definition
// alone, which the definition's memo table gives at the cost of several
// hundred instructions, and a module's typing asks for them for nearly
// every application it expands. So a table of the module keeps them once
// asked, one entry per type definition; a definition's properties do not
// change while its module is typed.
class FirstOrderClassifications {
 public:
  // The properties of an application of the type definition whose
  // arguments are none of arrow kind; one asked before is read where the
  // caller stands.
  const TypeSymbProperties& of(const Global<int32_t>& index, const std::vector<CommonDefs>& common_defs,
                               TypeVarHeap& th_vars, TypeDefInfos& td_infos) {
    const auto module = static_cast<size_t>(index.glob_module);
    const auto object = static_cast<size_t>(index.glob_object);
    // A negative index is past every row, as a size_t.
    if (module < table_.size() && object < table_[module].size() && table_[module][object])
      return *table_[module][object];
    return first_of(index, common_defs, th_vars, td_infos);
  }

 private:
  const TypeSymbProperties& first_of(const Global<int32_t>& index, const std::vector<CommonDefs>& common_defs,
                                     TypeVarHeap& th_vars, TypeDefInfos& td_infos);

  std::vector<std::vector<Optional<TypeSymbProperties>>> table_;
};

// The state of the expansion (named apart from the expansion of macros);
// without a table of first-order classifications, every application is
// classified anew.
struct TypeExpansionState {
  TypeHeaps& es_type_heaps;
  TypeDefInfos& es_td_infos;
  FirstOrderClassifications* es_first_order = nullptr;
};

// The attributed type with every variable bound in the substitution
// replaced by its binding, every bound TV by its type and every bound TA_Var
// by its attribute, and the properties of each constructor application
// computed for its arguments. Unchanged parts are shared; the flag tells
// whether anything changed. Type synonyms stay as they are.
std::pair<bool, AType> expand_synonyms_in_type(const std::vector<CommonDefs>& common_defs,
                                               const BitVector& coercible_vars, const AType& type,
                                               const std::vector<const Type*>& subst, TypeExpansionState& es,
                                               Arena& arena);
// A TA or TAS of a type synonym instantiated with its arguments (the
// synonym's own right-hand side, one level), True; anything else as it
// is, False. attr is the attribute of the application.
std::pair<bool, const Type*> try_expand_type_synonym(const std::vector<CommonDefs>& common_defs,
                                                     const BitVector& coercible_vars, const Type* type,
                                                     const TypeAttribute& attr, TypeHeaps& heaps,
                                                     TypeDefInfos& td_infos, Arena& arena);

// ---------------------------------------------------------------------------
// Coercion of types under a sign

// A place inside a type: the steps taken from the top, innermost first
// (0 and 1 the argument and result of a function type, i the argument i of
// an application).
using TypePosition = std::vector<int32_t>;

struct CoercionState {
  TypeHeaps& crc_type_heaps;
  Coercions& crc_coercions;
  TypeDefInfos& crc_td_infos;
};

// Whether the offered attribute can be coerced to the demanded one under
// the sign; records the inequality or the unique / non-unique attribute it
// implies.
bool coerceAttributes(const TypeAttribute& offered, const TypeAttribute& demanded, Sign sign,
                      Coercions& coercions);

// Coerces the offered type to the demanded one place by place; No, or the
// first place whose attributes (or the propagation inequalities of whose
// types) cannot be coerced.
Optional<TypePosition> coerce_types(Sign sign, const std::vector<CommonDefs>& common_defs,
                                    const BitVector& coercible_vars, const TypePosition& pos, const AType& offered,
                                    const AType& demanded, CoercionState& cs, Arena& arena);

// The failing place of a coercion and the offered type as it was expanded
// for it.
struct CoercionFailure {
  TypePosition cf_position;
  AType cf_offered;
};

// What the coercion of the type coercions of one component reads (the
// definitions, the variables that may be coerced, the substitution that
// the expansion of synonyms extends) and threads (the store of attribute
// coercions, the heaps, the properties of the type definitions); new type
// nodes go into the arena.
struct AttributeCoercionContext {
  Substitution& subst;
  Coercions& coercions;
  const std::vector<CommonDefs>& common_defs;
  const BitVector& coercible_vars;
  TypeDefInfos& td_infos;
  TypeHeaps& heaps;
  Arena& arena;
  // See Note [Applications of first order classified once].
  FirstOrderClassifications* first_order = nullptr;
  // The room of the walk's steps down a type, kept from one coercion to
  // the next (most coercions of a body go a level or two down).
  std::vector<int32_t> steps_room = {};
  // See Note [A large component lifts its bindings where they are read]
  // in unitype_coerce.cpp.
  DeferredLifting* deferred = nullptr;
};

// The coercion of one type coercion: both types expanded, then coerced
// under the positive sign when coercible, both ways otherwise.
Optional<CoercionFailure> determine_attribute_coercions(const AType& offered, const AType& demanded, bool coercible,
                                                        AttributeCoercionContext& cc);

// "Uniqueness error" with the current position, the quoted argument
// position, "attribute at indicated position could not be coerced " and the
// offered type with the failing attribute marked; nothing on success.
void report_coercion_failure(const Optional<CoercionFailure>& failure, const Coercions& coercions,
                             const CoercionPosition& position, ErrorAdmin& error);

// ---------------------------------------------------------------------------
// The solving of a component's coercions

// Brings every binding of the substitution into its final form after
// unification: bound variables replaced by their lifted bindings, synonyms
// expanded, applications of bound constructor variables made ordinary, the
// properties of constructor applications computed again, and every
// attribute inside a binding whose type is not variable-like replaced by a
// fresh attribute variable numbered from next_attr_var on. Gives the next
// attribute number. With a pool of the component's, the nodes made go into
// it and with it (see Note [Lifted bindings go with the component] in
// typing/unitype_coerce.cpp); without one, into the arena.
int32_t liftSubstitution(const BitVector& coercible_vars, const std::vector<CommonDefs>& common_defs,
                         Substitution& subst, TypeHeaps& heaps, TypeDefInfos& td_infos,
                         int32_t next_attr_var, Arena& arena, FirstOrderClassifications* first_order = nullptr,
                         InstanceCopies* pool = nullptr);

// The lifting of a large component's substitution, numbered as
// liftSubstitution numbers it but made only where a reader meets a bound
// variable: for the length of one coercion, or for good for the types the
// component hands on. See Note [A large component lifts its bindings where
// they are read] in typing/unitype_coerce.cpp.
class DeferredLifting {
 public:
  // Nothing when a binding applies a bound constructor variable, whose
  // lifting is only numbered the same when it is lifted in order, or when
  // the lifting makes fewer than fewest_lifted attributes, which cost less
  // than lifting them again for each coercion: the substitution is then
  // lifted at once. The bindings lifted for the coercions stay for the next
  // ones until they hold more than held_most attributes.
  static std::unique_ptr<DeferredLifting> of(const BitVector& coercible_vars,
                                             const std::vector<CommonDefs>& common_defs, Substitution& subst,
                                             TypeHeaps& heaps, TypeDefInfos& td_infos, int32_t next_attr_var,
                                             Arena& arena, FirstOrderClassifications* first_order,
                                             size_t fewest_lifted = kFewestLifted,
                                             size_t held_most = kHeldForCoercions);
  static constexpr size_t kFewestLifted = size_t{1} << 16;
  // Bindings of fewer than kFewestLifted / kLiftedForEachBinding variables
  // are lifted at once without being counted: their copies would have to
  // hold that many attributes for each.
  static constexpr size_t kLiftedForEachBinding = 64;
  static constexpr size_t kHeldForCoercions = size_t{1} << 14;
  DeferredLifting(const DeferredLifting&) = delete;
  DeferredLifting& operator=(const DeferredLifting&) = delete;
  ~DeferredLifting();

  // The next attribute number after the lifted bindings.
  int32_t next_attr() const { return next_attr_; }
  // A substitution that answers the one question reference marking asks
  // of it, whether a bound variable's lifted binding is observing.
  Substitution observing_stand_ins(Arena& arena) const;
  // The bindings of the variables the two types hold, lifted into the
  // substitution until let_go_of_bindings_met lets go of them.
  void lift_bindings_met(const AType& offered, const AType& demanded);
  // After a coercion: the bindings lifted for the coercions go back to
  // their unlifted form once they hold more than held_most attributes.
  void let_go_of_bindings_met();
  // The bindings of the variables the type holds, lifted into the
  // substitution for good, their nodes in the pool; those lifted for the
  // coercions go first.
  void lift_bindings_for_good(const Type* type, InstanceCopies& into);

 private:
  DeferredLifting() = default;
  struct State;
  std::unique_ptr<State> state_;
  int32_t next_attr_ = 0;
};

// A copy of the type in the pool, sharing only the nodes of the kinds
// that the lifting never makes, so that the type outlives the pool the
// substitution was lifted into. See Note [A large component lets go of its
// lifted bindings before its partition] in typing/unitype_coerce.cpp.
AType copy_out_of_lifting(const AType& type, InstanceCopies& into);
const Type* copy_out_of_lifting(const Type* type, InstanceCopies& into);

// The attribute variables grouped by the coercions between them: per
// attribute number its group (-1 when never visited), and per group the
// set of groups it demands or the marker that decided it.
struct AttributePartition {
  std::vector<int32_t> ap_groups;
  CoercionTrees ap_group_coercions;
};

// The strongly connected components of the coercions, numbered in the
// order they are completed, with the groups each one demands. The
// demanded sets are taken over: coer_demanded is left empty. A component
// of more than the working lists' small_partition_slots slots leaves
// coer_offered empty too (see Note [A large component's search keeps its
// numbers in the offered table] in unitype.cpp); a smaller one leaves it
// as it was.
AttributePartition partitionateAttributes(CoercionTrees& coer_offered, CoercionTrees& coer_demanded);
// The same, in working lists kept from an earlier partition.
AttributePartition partitionateAttributes(CoercionTrees& coer_offered, CoercionTrees& coer_demanded,
                                          CoercionWorkLists& lists);

// Empties the partition, keeping the room of its tables in the working
// lists for the next partition when it is small.
void keep_partition_room(AttributePartition& partition, CoercionWorkLists& lists);

// Whether the listed attribute variables can be universally quantified:
// every group reached from theirs, along the group coercions, must be
// reached once and be neither unique nor non-unique. Marks the groups it
// reaches existential.
bool markExistentialAttributes(const std::vector<int32_t>& attrs, const std::vector<int32_t>& groups,
                               CoercionTrees& group_coercions);

}  // namespace ovc
