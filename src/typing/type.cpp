#include "typing/type.h"

namespace ovc {

InferModuleTypesResult infer_module_types(std::vector<FunDef>&, const std::vector<IndexRange>&, Optional<bool>,
                                          const CommonDefs&, const std::vector<OvdModule>&, Heaps&,
                                          PredefinedSymbols&, int32_t, ErrorAdmin& error, File&) {
  InferModuleTypesResult result;
  result.ok = error.ea_ok;
  return result;
}

}  // namespace ovc
