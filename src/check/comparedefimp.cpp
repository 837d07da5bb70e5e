#include "check/comparedefimp.h"

namespace ovc {

void compare_definition_and_implementation(const OvdModule&, int32_t, const CommonDefs&, const std::vector<FunDef>&,
                                           Heaps&, ErrorAdmin&) {}

}  // namespace ovc
