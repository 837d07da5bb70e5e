#include "typing/generics1.h"

namespace ovc {

SpecialiseGenericsResult specialise_generics(std::vector<OvdModule> ovd_modules, std::vector<CommonDefs> common_defs,
                                             CommonDefs main_common_defs, std::vector<FunDef>&,
                                             const std::vector<IndexRange>& function_ranges, HashTable&,
                                             PredefinedSymbols&, const PredefinedIdents&, Heaps&, int32_t,
                                             ErrorAdmin& error) {
  SpecialiseGenericsResult result;
  result.ok = error.ea_ok;
  result.common_defs = std::move(common_defs);
  result.function_ranges = function_ranges;
  result.ovd_modules = std::move(ovd_modules);
  result.main_common_defs = std::move(main_common_defs);
  return result;
}

Optional<Global<int32_t>> generic_class_for_kind(const Global<int32_t>&, const Kind&, const std::vector<CommonDefs>&) {
  return No;
}

}  // namespace ovc
