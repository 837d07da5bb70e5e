#pragma once
// Macro expansion, the lifting of local functions and the determination of
// the variables of function bodies.

#include <vector>

#include "core/erroradmin.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// Expands the macros in the checked functions and in the macros of the
// definition modules (one array per module), given where "&&",
// "_dummyForStrictAlias" and "||" are defined.
//
// Stand-in: until macro expansion exists, every function and macro stays as
// it is and nothing is reported.
void expand_group_macros(const PredefinedSymbol& and_symbol, const PredefinedSymbol& dummy_for_strict_alias,
                         const PredefinedSymbol& or_symbol, std::vector<FunDef>& fun_defs,
                         std::vector<std::vector<FunDef>>& macro_defs, Heaps& heaps, ErrorAdmin& error);

}  // namespace ovc
