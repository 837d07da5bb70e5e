#pragma once
// Fusion: consumers applied to producers become calls of generated fused
// functions.

#include <cstdint>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// Transforms the module's functions group by group with the classifications
// of analyseGroups; the functions it makes are appended to fun_defs. Only
// with fusion are producers fused into their consumers.
//
// Stand-in: until fusion exists, the groups and functions pass through,
// nothing is written and no error is reported.
void transformGroups(std::vector<ConsClasses>& cons_classes, std::vector<Group>& groups,
                     std::vector<FunDef>& fun_defs, const std::vector<CommonDefs>& common_defs,
                     const std::vector<OvdModule>& ovd_modules, bool fusion, int32_t main_module_index,
                     PredefinedSymbols& predef_symbols, const PredefinedIdents& predefined_idents, Heaps& heaps,
                     ErrorAdmin& error);

}  // namespace ovc
