#include "transform/trans.h"

namespace ovc {

void transformGroups(std::vector<ConsClasses>&, std::vector<Group>&, std::vector<FunDef>&,
                     const std::vector<CommonDefs>&, const std::vector<OvdModule>&, bool, int32_t,
                     PredefinedSymbols&, const PredefinedIdents&, Heaps&, ErrorAdmin&) {}

}  // namespace ovc
