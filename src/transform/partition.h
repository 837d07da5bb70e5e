#pragma once
// Grouping of a module's functions into groups of mutually recursive
// functions.

#include <cstdint>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/predef.h"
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

// The groups of the implementation module's macros (the range) and of the
// local functions declared with them, given where "&&",
// "_dummyForStrictAlias" and "||" are defined; the macros of the definition
// modules (one array per module) are the ones expanded into them.
//
// Stand-in: until macro grouping exists, no macro is grouped; the functions
// and macros are left as they are and the result holds no group.
std::vector<Group> partition_macros(IndexRange macro_range, int32_t main_module_index,
                                    const std::vector<Declaration>& local_function_declarations,
                                    std::vector<FunDef>& fun_defs, const PredefinedSymbol& and_symbol,
                                    const PredefinedSymbol& dummy_for_strict_alias, const PredefinedSymbol& or_symbol,
                                    std::vector<std::vector<FunDef>>& macro_defs, Heaps& heaps, ErrorAdmin& error);

}  // namespace ovc
