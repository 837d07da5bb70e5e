#pragma once
// Case conversion: the last rewrite of all function bodies before the back
// end.

#include <cstdint>
#include <vector>

#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// Converts the case expressions of every function. The result names the
// functions of definition modules whose types the back end needs expanded.
//
// Stand-in: until case conversion exists, every function passes through and
// no function is named.
std::vector<Global<int32_t>> convert_function_cases(std::vector<Group>& groups, std::vector<FunDef>& fun_defs,
                                                    std::vector<CommonDefs>& common_defs,
                                                    std::vector<OvdModule>& ovd_modules,
                                                    PredefinedSymbols& predef_symbols, Heaps& heaps,
                                                    int32_t main_module_index);

}  // namespace ovc
