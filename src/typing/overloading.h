#pragma once
// Overloading resolution: the class instance trees, the special instances
// of unboxed arrays and lists, and the resolution of the overloaded
// applications of a component with the rewriting of its bodies for
// explicit dictionary passing.
//
// Type inference builds the instance trees and the special instances and
// threads them through its components; the resolution itself is built with
// the overloading phase.

#include <cstdint>
#include <tuple>
#include <vector>

#include "core/coercions.h"
#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/predef.h"
#include "core/syntax.h"

namespace ovc {

// A special instance of one of the classes Array, UList and UTSList for a
// record type: the record type and the member functions made for it.
struct ArrayInstance {
  TypeSymbIdent arin_type;
  std::vector<DefinedSymbol> arin_members;
};

// The special instances of a module. The last three fields belong to the
// type codes of the rewriting, which hands them back after each component.
struct SpecialInstances {
  int32_t spi_next_function_index = 0;
  std::vector<ArrayInstance> spi_array_instances;
  std::vector<ArrayInstance> spi_list_instances;
  std::vector<ArrayInstance> spi_tail_strict_list_instances;
  int32_t spi_next_type_code_index = 0;
  std::vector<int32_t> spi_type_code_instances;
  std::vector<int32_t> spi_type_constructors_in_patterns;
};

// The instances of one class, as a search tree ordered by their instance
// types: smaller instances in the first subtree.
struct InstanceTree;
struct IT_Empty {};
struct IT_Node {
  Global<int32_t> instance;
  Shared<InstanceTree> smaller;
  Shared<InstanceTree> greater;
};
OVC_UNION(InstanceTree, IT_Empty, IT_Node);

// Per module number, per class index.
using InstanceTable = std::vector<std::vector<InstanceTree>>;

// What overloading resolution is asked for one function of a component:
// the context of its specified type (No when derived), its overloaded
// applications, its position and its number.
using OverloadingRecord = std::tuple<Optional<std::vector<TypeContext>>, std::vector<ExprInfoPtr>, IdentPos, int32_t>;

// What resolution hands the rewriting of the bodies.
struct ResolvedOverloading {
  std::vector<TypeContext> ro_contexts;
};

// Resolves every overloaded application of the records against the
// instances, reporting overloading errors.
//
// Stand-in: until overloading resolution exists, nothing is resolved or
// reported and the values pass through.
ResolvedOverloading resolve_overloading(const std::vector<CommonDefs>& common_defs,
                                        const std::vector<OverloadingRecord>& records, int32_t main_module_index,
                                        const InstanceTable& class_instances, Coercions& coercions,
                                        TypeHeaps& type_heaps, VarHeap& var_heap, ExpressionHeap& expr_heap,
                                        GenericHeap& generic_heap, PredefinedSymbols& predef_symbols,
                                        SpecialInstances& special_instances, ErrorAdmin& error,
                                        const std::vector<OvdModule>& ovd_modules);

// The type-code state of the rewriting: what it gives back of the special
// instances. (The data model's TypeCodeInfo is the variable-heap record of a
// type-code variable, hence the longer name.)
struct OverloadingTypeCodeInfo {
  int32_t tci_next_index = 0;
  std::vector<int32_t> tci_instances;
  std::vector<int32_t> tci_type_constructors_in_patterns;
};

// Rewrites the bodies of the members with explicit dictionaries, without
// testing the ok flag first.
//
// Stand-in: until overloading resolution exists, the bodies stay as they
// are and the type-code state is the special instances' own.
OverloadingTypeCodeInfo rewrite_overloaded_bodies(const std::vector<int32_t>& members,
                                                  const ResolvedOverloading& resolved, int32_t main_module_index,
                                                  std::vector<FunDef>& fun_defs, VarHeap& var_heap,
                                                  ExpressionHeap& expr_heap, TypeHeaps& type_heaps,
                                                  const SpecialInstances& special_instances,
                                                  const std::vector<OvdModule>& ovd_modules,
                                                  const std::vector<CommonDefs>& common_defs, ErrorAdmin& error,
                                                  PredefinedSymbols& predef_symbols);

}  // namespace ovc
