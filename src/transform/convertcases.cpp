#include "transform/convertcases.h"

namespace ovc {

std::vector<Global<int32_t>> convert_function_cases(std::vector<Group>&, std::vector<FunDef>&,
                                                    std::vector<CommonDefs>&, std::vector<OvdModule>&,
                                                    PredefinedSymbols&, Heaps&, int32_t) {
  return {};
}

}  // namespace ovc
