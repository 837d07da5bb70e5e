#pragma once
// Uniqueness in type inference: the attribute coercions of a module's
// functions, and their solution.
//
// The store of coercions and the insertion of one coercion are in
// core/coercions.h, since type support works on them too; the functions of
// uniqueness inference are declared here as they come.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/coercions.h"
#include "core/containers.h"
#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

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
// The solving of a component's coercions

// Brings every binding of the substitution into its final form after
// unification (bound variables replaced, synonyms expanded, constructor
// variables resolved, fresh attribute variables numbered from
// next_attr_var on); gives the next attribute number.
//
// Stand-in: until the lifting exists, the substitution stays as it is and
// no attribute variable is made.
int32_t liftSubstitution(const BitVector& coercible_vars, const std::vector<CommonDefs>& common_defs,
                         std::vector<const Type*>& subst, TypeHeaps& heaps, TypeDefInfos& td_infos,
                         int32_t next_attr_var);

// The attribute variables grouped by the coercions between them: per
// attribute number its group (-1 when never visited), and per group the
// set of groups it demands or the marker that decided it.
struct AttributePartition {
  std::vector<int32_t> ap_groups;
  CoercionTrees ap_group_coercions;
};

// Stand-in: until the partition exists, attribute n is group n and the
// group coercions are the demanded slots as they are.
AttributePartition partitionateAttributes(const CoercionTrees& coer_offered, const CoercionTrees& coer_demanded);

// Whether the listed attribute variables can be universally quantified;
// marks the groups they reach.
//
// Stand-in: until the partition exists, every list can, and nothing is
// marked.
bool markExistentialAttributes(const std::vector<int32_t>& attrs, const std::vector<int32_t>& groups,
                               CoercionTrees& group_coercions);

}  // namespace ovc
