#include "transform/transform.h"

namespace ovc {

void expand_group_macros(const PredefinedSymbol&, const PredefinedSymbol&, const PredefinedSymbol&,
                         std::vector<FunDef>&, std::vector<std::vector<FunDef>>&, Heaps&, ErrorAdmin&) {}

}  // namespace ovc
