#include "check/explicitimports.h"

namespace ovc {

SolvedImports solve_explicit_imports(int32_t, const std::vector<ImportTriple>&, const std::vector<OvdModule>&,
                                     CheckState&) {
  return SolvedImports{};
}

void check_explicit_import_completeness(int32_t, const SolvedImports&, const std::vector<OvdModule>&,
                                        CheckState&) {}

}  // namespace ovc
