#pragma once
// Grouping of a module's functions into groups of mutually recursive
// functions.

#include <cstdint>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// The groups of the functions of the given ranges.
//
// Stand-in: until grouping exists, no function is grouped; the function
// array is left as it is and the result holds no group.
std::vector<Group> partition_functions(std::vector<FunDef>& fun_defs, const std::vector<IndexRange>& ranges);

// The regrouping after fusion, starting from the functions of the root
// ranges; False when it reported an error.
//
// Stand-in: until the regrouping exists, the groups and the functions are
// left as they are and the result is True.
bool partition_functions_and_macros(const std::vector<IndexRange>& roots, std::vector<Group>& groups,
                                    std::vector<FunDef>& fun_defs, Heaps& heaps, ErrorAdmin& error);

// The regrouping after fusion without roots: every function keeps its group.
//
// Stand-in: as above.
bool partition_functions_and_macros(std::vector<Group>& groups, std::vector<FunDef>& fun_defs, Heaps& heaps,
                                    ErrorAdmin& error);

}  // namespace ovc
