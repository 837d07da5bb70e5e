#pragma once
// Conversion of dynamic expressions, dynamic patterns and type codes into
// ordinary code.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "platform/file.h"

namespace ovc {

// Converts the dynamics of the module's functions, group by group; with a
// type-information file, the types of its dynamics are written there.
//
// Stand-in: until the conversion exists, the groups and functions pass
// through and nothing is written.
void convertDynamicPatternsIntoUnifyAppls(std::vector<Group>& groups, std::vector<FunDef>& fun_defs,
                                          const std::vector<OvdModule>& ovd_modules, const OviModule& ovi_module,
                                          int32_t main_module_index, PredefinedSymbols& predef_symbols,
                                          const PredefinedIdents& predefined_idents, Heaps& heaps,
                                          std::optional<File>& type_info_file);

}  // namespace ovc
