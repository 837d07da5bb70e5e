#include "typing/convertDynamics.h"

namespace ovc {

void convertDynamicPatternsIntoUnifyAppls(std::vector<Group>&, std::vector<FunDef>&, const std::vector<OvdModule>&,
                                          const OviModule&, int32_t, PredefinedSymbols&, const PredefinedIdents&,
                                          Heaps&, std::optional<File>&) {}

}  // namespace ovc
