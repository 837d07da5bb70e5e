#include "typing/overloading.h"

namespace ovc {

ResolvedOverloading resolve_overloading(const std::vector<CommonDefs>&, const std::vector<OverloadingRecord>&,
                                        int32_t, const InstanceTable&, Coercions&, TypeHeaps&, VarHeap&,
                                        ExpressionHeap&, GenericHeap&, PredefinedSymbols&, SpecialInstances&,
                                        ErrorAdmin&, const std::vector<OvdModule>&) {
  return ResolvedOverloading{};
}

OverloadingTypeCodeInfo rewrite_overloaded_bodies(const std::vector<int32_t>&, const ResolvedOverloading&, int32_t,
                                                  std::vector<FunDef>&, VarHeap&, ExpressionHeap&, TypeHeaps&,
                                                  const SpecialInstances& special_instances,
                                                  const std::vector<OvdModule>&, const std::vector<CommonDefs>&,
                                                  ErrorAdmin&, PredefinedSymbols&) {
  return OverloadingTypeCodeInfo{special_instances.spi_next_type_code_index,
                                 special_instances.spi_type_code_instances,
                                 special_instances.spi_type_constructors_in_patterns};
}

}  // namespace ovc
