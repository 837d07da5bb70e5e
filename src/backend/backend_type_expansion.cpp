#include "backend/backend_type_expansion.h"

namespace ovc {

void expand_common_def_types(int32_t, std::vector<CommonDefs>&, Heaps&) {}

void expand_ovd_module_types(int32_t, std::vector<OvdModule>&, Heaps&) {}

void clear_abstract_type_properties(const std::vector<Global<int32_t>>&, int32_t, std::vector<OvdModule>&, Heaps&) {}

}  // namespace ovc
