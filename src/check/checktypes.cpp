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

void check_all_type_definitions(int32_t, const Optional<CopiedDefinitionsInfo>&, CommonDefs&,
                                const std::vector<OvdModule>&, Heaps&, CheckState&) {}

InstanceType check_type_of_instance(int32_t, const ClassInstance& instance, CommonDefs&,
                                    const std::vector<OvdModule>&, Heaps&, CheckState&) {
  return instance.ins_type;
}

ClassDictionaries check_classes_and_create_dictionaries(int32_t, bool, CommonDefs&, const std::vector<OvdModule>&,
                                                        Heaps&, CheckState&) {
  return ClassDictionaries{};
}

void check_type_of_function(const std::vector<ExprInfoPtr>&, int32_t, CommonDefs&, const std::vector<OvdModule>&,
                            Heaps&, CheckState&) {}

}  // namespace ovc
