#pragma once
// The types the back end declares, with every type synonym expanded, stored
// behind the type pointers of the definitions before the back end runs.

#include <cstdint>
#include <vector>

#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// Stand-in for the three entries below: until the expansion exists, nothing
// is expanded or stored.

// The types of the constructors and fields of every module.
void expand_common_def_types(int32_t main_module_index, std::vector<CommonDefs>& common_defs, Heaps& heaps);

// The function types of the definition modules.
void expand_ovd_module_types(int32_t main_module_index, std::vector<OvdModule>& ovd_modules, Heaps& heaps);

// After case conversion: the types of the functions of definition modules
// that case conversion named.
void clear_abstract_type_properties(const std::vector<Global<int32_t>>& functions, int32_t main_module_index,
                                    std::vector<OvdModule>& ovd_modules, Heaps& heaps);

}  // namespace ovc
