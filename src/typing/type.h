#pragma once
// Type inference: the uniqueness-attributed types of all functions of a
// module, component by component, and the records the pass threads.

#include <cstdint>
#include <optional>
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

// Note [The imported instances' trees kept]
// Every compilation enters every instance the main module imports into its
// class's tree before its own, and for a module that imports a large
// definition module the compile server has cached, that was the largest
// part of what type inference spent on a command. The trees the imported
// instances make depend only on those instances, in their order, and on the
// instance types they are compared by, which a cached module keeps. So the
// plain trees (see Note [The instance trees built in place] in
// type_instances.cpp) as they stand after the imported instances are
// given back with what they were built from, and a later compilation
// whose imported instances are the same takes them instead of entering
// those instances again; its own are entered into them as before. They are
// given back only when entering the imported instances reported nothing and
// checked the coercibility of none (that check reads and writes the heaps),
// and when none of them is an instance of the main module or of a class of
// it, whose definitions are made anew for each compilation.
struct PlainInstanceNode {
  Global<int32_t> instance;
  int32_t smaller = -1;
  int32_t greater = -1;
};
struct ImportedInstanceTrees {
  // What the trees were built from: the main module's number, the imported
  // instances in order, and the number of classes and of instances of every
  // module.
  int32_t iit_main_module_index = -1;
  std::vector<Global<int32_t>> iit_instances;
  std::vector<size_t> iit_class_counts;
  std::vector<size_t> iit_instance_counts;
  // The nodes, and per module, per class, the root node (-1: none).
  std::vector<PlainInstanceNode> iit_nodes;
  std::vector<std::vector<int32_t>> iit_roots;
};

struct InferModuleTypesResult {
  bool ok = false;
  ArrayAndListInstances array_and_list_instances;
  // The constructor of every global type-code instance of the module, by
  // its number; a number no instance carries holds the function arrow.
  std::vector<TypeCodeConstructor> type_code_constructors;
  // The imported instances' trees built now, to be handed in again. See
  // Note [The imported instances' trees kept].
  std::optional<ImportedInstanceTrees> imported_instances;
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
  // The imported instances' trees of an earlier compilation, if any. See
  // Note [The imported instances' trees kept].
  const ImportedInstanceTrees* kept_instances = nullptr;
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
