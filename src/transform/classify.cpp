#include "transform/classify.h"

namespace ovc {

std::vector<ConsClasses> analyseGroups(const std::vector<CommonDefs>&, const std::vector<OvdModule>&,
                                       PredefinedSymbol, int32_t, std::vector<Group>&,
                                       std::vector<FunDef>& fun_defs, Heaps&) {
  return std::vector<ConsClasses>(fun_defs.size());
}

}  // namespace ovc
