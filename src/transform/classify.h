#pragma once
// Consumer analysis: how every function consumes each of its arguments.

#include <cstdint>
#include <vector>

#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// Classifies the arguments of the module's functions, group by group.
// strict_lists is where the strict-list module's predefined symbol was found.
//
// Stand-in: until the analysis exists, the groups and functions pass through
// and the result holds one default classification per function.
std::vector<ConsClasses> analyseGroups(const std::vector<CommonDefs>& common_defs,
                                       const std::vector<OvdModule>& ovd_modules, PredefinedSymbol strict_lists,
                                       int32_t main_module_index, std::vector<Group>& groups,
                                       std::vector<FunDef>& fun_defs, Heaps& heaps);

}  // namespace ovc
