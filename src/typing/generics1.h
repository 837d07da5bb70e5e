#pragma once
// Generic functions: generic definitions and their cases become classes,
// instances and functions.

#include <cstdint>
#include <span>
#include <vector>

#include "core/erroradmin.h"
#include "core/hashtable.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

struct SpecialiseGenericsResult {
  bool ok = false;
  // One element per module.
  std::vector<CommonDefs> common_defs;
  // The ranges of the module's functions, followed in grouping by the
  // module's other ranges and by generated_ranges.
  std::vector<IndexRange> function_ranges;
  // The ranges of the functions made here.
  std::vector<IndexRange> generated_ranges;
  std::vector<OvdModule> ovd_modules;
  CommonDefs main_common_defs;
};

// Specialises the generic functions of the module.
//
// Stand-in: until generic functions exist, every definition passes through
// as given (function_ranges are the given ones), no function is made,
// nothing is written, and the result is ok.
SpecialiseGenericsResult specialise_generics(std::vector<OvdModule> ovd_modules, std::vector<CommonDefs> common_defs,
                                             CommonDefs main_common_defs, std::vector<FunDef>& fun_defs,
                                             const std::vector<IndexRange>& function_ranges,
                                             HashTable& hash_table, PredefinedSymbols& predef_symbols,
                                             const PredefinedIdents& predefined_idents, Heaps& heaps,
                                             int32_t main_module_index, ErrorAdmin& error);

// The class member generated for a generic at a kind, when there is one.
//
// Stand-in: until the classes of generics are looked up, there is none.
Optional<Global<int32_t>> generic_class_for_kind(const Global<int32_t>& generic, const Kind& kind,
                                                 const std::vector<CommonDefs>& common_defs);

}  // namespace ovc
