#pragma once
// Type inference: the uniqueness-attributed types of all functions of a
// module, component by component, and the records the pass threads.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/coercions.h"
#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "platform/file.h"

namespace ovc {

// ---------------------------------------------------------------------------
// The pass over a module

struct InferModuleTypesResult {
  bool ok = false;
  ArrayAndListInstances array_and_list_instances;
};

// Infers and checks the types of the module's functions, those made by
// generic specialisation (generated_ranges) included. With list_option Yes
// the inferred types are listed on the out file, with attributes when it
// holds True.
//
// Stand-in: until type inference exists, the functions pass through, nothing
// is listed or written, the instances are three empty lists with the range
// {0, 0}, and the result is ok.
InferModuleTypesResult infer_module_types(std::vector<FunDef>& fun_defs,
                                          const std::vector<IndexRange>& generated_ranges,
                                          Optional<bool> list_option, const CommonDefs& main_common_defs,
                                          const std::vector<OvdModule>& ovd_modules, Heaps& heaps,
                                          PredefinedSymbols& predef_symbols, int32_t main_module_index,
                                          ErrorAdmin& error, File& out_file);

}  // namespace ovc
