#pragma once
// The analyses of the type definitions of all modules of a compilation:
// expansion of type synonyms, properties of the type definitions, and the
// kinds of classes and of all other definitions.

#include <cstdint>
#include <vector>

#include "check/checksupport.h"
#include "core/syntax.h"

namespace ovc {

struct ExpandTypeSynonymsResult {
  // One element per module.
  std::vector<CommonDefs> common_defs;
  // The main module's definitions, which the driver writes into common_defs
  // at the main module's index.
  CommonDefs main_common_defs;
  TypeDefInfos td_infos;
};

// Stand-in for the four analyses below: until they exist, each leaves every
// definition as it is, writes nothing and clears no ok flag.

// Stand-in: common_defs holds each definition module's ovd_common, the main
// module's definitions pass through, and td_infos holds one empty array per
// module.
ExpandTypeSynonymsResult expand_type_synonyms(const CommonDefs& main_common_defs,
                                              const std::vector<OvdModule>& ovd_modules,
                                              const Numbers& used_modules, int32_t main_module_index,
                                              TypeHeaps& type_heaps, ErrorAdmin& error);

void compute_type_definition_properties(std::vector<CommonDefs>& common_defs, TypeDefInfos& td_infos,
                                        Heaps& heaps, ErrorAdmin& error);

void infer_kinds_of_classes(const Numbers& used_modules, std::vector<CommonDefs>& common_defs,
                            TypeDefInfos& td_infos, Heaps& heaps, ErrorAdmin& error);

void infer_kinds_of_all_definitions(int32_t main_module_index, const Numbers& used_modules,
                                    const std::vector<IndexRange>& function_ranges,
                                    std::vector<CommonDefs>& common_defs, std::vector<FunDef>& fun_defs,
                                    const std::vector<OvdModule>& ovd_modules, TypeDefInfos& td_infos,
                                    Heaps& heaps, ErrorAdmin& error);

}  // namespace ovc
