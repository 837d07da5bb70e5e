#include "check/analtypes.h"

namespace ovc {

ExpandTypeSynonymsResult expand_type_synonyms(const CommonDefs& main_common_defs,
                                              const std::vector<OvdModule>& ovd_modules, const Numbers&, int32_t,
                                              TypeHeaps&, ErrorAdmin&) {
  ExpandTypeSynonymsResult result;
  result.common_defs.reserve(ovd_modules.size());
  for (const OvdModule& m : ovd_modules) result.common_defs.push_back(m.ovd_common);
  result.main_common_defs = main_common_defs;
  result.td_infos.resize(ovd_modules.size());
  return result;
}

void compute_type_definition_properties(std::vector<CommonDefs>&, TypeDefInfos&, Heaps&, ErrorAdmin&) {}

void infer_kinds_of_classes(const Numbers&, std::vector<CommonDefs>&, TypeDefInfos&, Heaps&, ErrorAdmin&) {}

void infer_kinds_of_all_definitions(int32_t, const Numbers&, const std::vector<IndexRange>&, std::vector<CommonDefs>&,
                                    std::vector<FunDef>&, const std::vector<OvdModule>&, TypeDefInfos&, Heaps&,
                                    ErrorAdmin&) {}

}  // namespace ovc
