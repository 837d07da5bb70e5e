#pragma once
// The comparison of a definition module with its implementation module.

#include <cstdint>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// Compares what the module's own definition module declares with the
// implementation module's definitions and functions.
//
// Stand-in: until the comparison exists, nothing is compared or reported.
void compare_definition_and_implementation(const OvdModule& own, int32_t main_module_index,
                                           const CommonDefs& icl_common, const std::vector<FunDef>& fun_defs,
                                           Heaps& heaps, ErrorAdmin& error);

}  // namespace ovc
