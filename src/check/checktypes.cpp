#include "check/checktypes.h"

#include <utility>

namespace ovc {

CheckedTypeWithSpecials check_type_with_specials(int32_t, SymbolType type, Specials specials,
                                                 std::vector<CheckedTypeDef>&, std::vector<ClassDef>&,
                                                 const std::vector<OvdModule>&, Heaps&, CheckState&) {
  return CheckedTypeWithSpecials{std::move(type), std::move(specials)};
}

void check_context_type_variables(ClassDef&, CheckState&) {}

SymbolType check_type_of_member(int32_t, SymbolType type, std::vector<CheckedTypeDef>&, std::vector<ClassDef>&,
                                const std::vector<OvdModule>&, Heaps&, CheckState&) {
  return type;
}

}  // namespace ovc
