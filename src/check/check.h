#pragma once
// Module checking: the symbol tables of a module and its imports, and the
// checks of its definitions.

#include <cstdint>
#include <vector>

#include "check/checksupport.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "parser/postparse.h"

namespace ovc {

// What module checking keeps in the definition-module cache beside the
// definition modules: per definition module, the macro definitions it
// checked. The driver only carries it from one compilation to the next.
using CheckArray = std::vector<std::vector<FunDef>>;

struct CheckModuleResult {
  bool ok = false;
  OviModule ovi_module;
  // Every definition module of the compilation, indexed by module number.
  std::vector<OvdModule> ovd_modules;
  // The groups of the module's macros.
  std::vector<Group> groups;
  // The index of the main module's own definition module in ovd_modules.
  int32_t main_module_index = 0;
};

// Checks the collected main module with the definition modules it uses: the
// cached ones and those definition collection read now.
//
// Stand-in: until module checking exists, the implementation module is the
// collected main module as it is (its name, functions, the range of its
// own functions, its time and imported objects); the definition modules are
// the cached ones, and the main module's own entry is the cached one of its
// name or, when there is none, a new one made from the main module (kind
// MK_NoMainOvd, the time of the definition module it has read), put after
// them; no group is made; the check array passes through, nothing is
// written, and the result is ok.
CheckModuleResult check_module(ScanModuleResult scanned, std::vector<OvdModule> cached_modules,
                               CheckArray& check_array, PredefinedSymbols& predef_symbols,
                               const PredefinedIdents& predefined_idents, SymbolHeap& symbol_heap, Heaps& heaps,
                               ErrorAdmin& error);

}  // namespace ovc
