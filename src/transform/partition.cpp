#include "transform/partition.h"

namespace ovc {

std::vector<Group> partition_functions(std::vector<FunDef>&, const std::vector<IndexRange>&) { return {}; }

bool partition_functions_and_macros(const std::vector<IndexRange>&, std::vector<Group>&, std::vector<FunDef>&,
                                    Heaps&, ErrorAdmin&) {
  return true;
}

bool partition_functions_and_macros(std::vector<Group>&, std::vector<FunDef>&, Heaps&, ErrorAdmin&) {
  return true;
}

std::vector<Group> partition_macros(IndexRange, int32_t, const std::vector<Declaration>&, std::vector<FunDef>&,
                                    const PredefinedSymbol&, const PredefinedSymbol&, const PredefinedSymbol&,
                                    std::vector<std::vector<FunDef>>&, Heaps&, ErrorAdmin&) {
  return {};
}

}  // namespace ovc
