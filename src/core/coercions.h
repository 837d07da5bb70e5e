#pragma once
// The store of attribute coercions of type inference: per attribute number,
// the set of attribute numbers it demands and the set it is offered; the
// insertion of one coercion and the marker tests; and one coercion between
// two attribute numbers as a function type's attribute environment holds it.
//
// Type inference fills the store and type support reads and rewrites it
// (printing, tidy-up, elimination of variables), so it lives below both.

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/general.h"
#include "core/kept_scratch.h"
#include "core/syntax.h"

namespace ovc {

using CoercionTrees = std::vector<CT_Slot>;

struct Coercions {
  CoercionTrees coer_demanded;
  CoercionTrees coer_offered;
  // The working lists of the propagation of a marker through the store,
  // lent by whoever owns the store's work and kept by it from one store to
  // the next; with none lent, each propagation makes its own. See Note
  // [Working lists kept from one component to the next] in
  // typing/unitype.cpp.
  KeptScratch* coer_work_lists = nullptr;
};

// One coercion between two attribute numbers (0 unique, 1 non-unique,
// variables from 2).
struct AttrCoercion {
  int32_t ac_demanded = 0;
  int32_t ac_offered = 0;
};

// The node CT_Node key left right.
CoercionTree ctNode(int32_t key, CoercionTree left, CoercionTree right);

// The tree with key inserted, and whether the key was new. A marker stops
// the program.
std::pair<bool, CoercionTree> insert(int32_t key, const CoercionTree& t);
// The same insertion into t itself, which costs no copy; whether the key
// was new.
bool insert_in_place(int32_t key, CoercionTree& t);
// The same into a slot of the store.
bool insert_in_place(int32_t key, CT_Slot& s);

// Records that x is offered where y is demanded: y goes into coer_demanded[x]
// and, when it was new there, x into coer_offered[y].
void add_attribute_coercion(int32_t x, int32_t y, Coercions& coercions);

// The marker tests, inline: inference and the tidy-up ask them for about
// every attribute they coerce or read.
inline bool isUniqueCoercion(const CoercionTree& t) { return ct_holds<CT_Unique>(t); }
inline bool isNonUniqueCoercion(const CoercionTree& t) { return ct_holds<CT_NonUnique>(t); }
inline bool isExistentialCoercion(const CoercionTree& t) { return ct_holds<CT_Existential>(t); }
inline bool isUniqueCoercion(const CT_Slot& s) { return ct_holds<CT_Unique>(s); }
inline bool isNonUniqueCoercion(const CT_Slot& s) { return ct_holds<CT_NonUnique>(s); }
inline bool isExistentialCoercion(const CT_Slot& s) { return ct_holds<CT_Existential>(s); }
inline bool isUniqueCoercionAt(const CoercionTrees& trees, int32_t n) { return isUniqueCoercion(at(trees, n)); }
inline bool isNonUniqueCoercionAt(const CoercionTrees& trees, int32_t n) { return isNonUniqueCoercion(at(trees, n)); }

}  // namespace ovc
