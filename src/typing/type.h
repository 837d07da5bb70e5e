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
  // The constructor of every global type-code instance of the module, by
  // its number; a number no instance carries holds the function arrow.
  std::vector<TypeCodeConstructor> type_code_constructors;
};

// What the type pass reads and the state it threads, from the driver's
// front-end context: common_defs are the definitions of every module by
// module number, the main module's own at its index (the pass takes them
// over for its run and gives them back unchanged; see Note [The definitions
// the type pass takes over] in type.cpp), imported the main module's import
// array, special_functions the range of its special functions. See Note
// [The front end's context] in driver/frontend.h.
struct TypePassContext {
  std::vector<FunDef>& fun_defs;
  Optional<bool> list_option;
  std::vector<CommonDefs>& common_defs;
  const std::vector<Declaration>& imported;
  const std::vector<OvdModule>& ovd_modules;
  TypeDefInfos& td_infos;
  Heaps& heaps;
  PredefinedSymbols& predef_symbols;
  int32_t main_module_index;
  const IndexRange& special_functions;
  // The ranges of the generic cases' functions and of the functions generic
  // specialisation made.
  const std::vector<IndexRange>& generic_ranges;
  ErrorAdmin& error;
  File& out_file;
  const PredefinedIdents& predefined_idents;
  Arena& arena;
};

// Infers and checks the types of the module's functions, component by
// component in the order given: the groups of module checking, then those
// generic specialisation appended (see Note [The components the driver
// hands over] for the members left out); then the special functions one by
// one. With list_option Yes the inferred types are listed on the out file,
// with attributes when it holds True. The error administration's file
// receives the messages; its ok flag tells the result.
InferModuleTypesResult infer_module_types(const std::vector<Group>& components, const TypePassContext& context);

}  // namespace ovc
