#pragma once
// The comparison of a definition module with its implementation module, and
// the correspondence of two types written in the two modules.

#include <cstdint>
#include <vector>

#include "core/erroradmin.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Correspondence of types

// A heap with the next correspondence number it hands out.
template <class H>
struct HeapWithNumber {
  H& hwn_cells;
  int32_t hwn_next_number = 0;
};

// What a correspondence of types threads: the variables' heaps with their
// counters, and whether strictness lists are passed over.
struct TypesCorrespondState {
  HeapWithNumber<TypeVarHeap> tcs_type_vars;
  HeapWithNumber<AttrVarHeap> tcs_attr_vars;
  bool tcs_ignore_strictness = false;
};

// Whether two types (the definition module's first) are the same up to a
// consistent renaming of their variables; the pairing is left in the
// variables' cells as correspondence numbers.
bool t_corresponds(const AType& x, const AType& y, TypesCorrespondState& s);
bool t_corresponds(const SymbolType& x, const SymbolType& y, TypesCorrespondState& s);

// Empties the cells of the variables of both symbol types, so that earlier
// correspondence numbers pair nothing.
void reset_symbol_type_vars(const SymbolType& st1, const SymbolType& st2, TypesCorrespondState& s);

// Which part of two symbol types differs first: -1 none, -2 the number of
// arguments, 0 the result, n >= 1 the n-th argument, -3 the contexts, -4 the
// attribute inequalities. Strictness is not compared.
int32_t compare_symbol_types(const SymbolType& st1, const SymbolType& st2, TypeHeaps& heaps);

// ---------------------------------------------------------------------------
// The comparison of the two modules

// Compares what the module's own definition module (number
// main_module_index) declares with the implementation module's definitions
// and functions: the type definitions and classes not copied from the
// definition module, the instances, the generic functions not copied, then
// the exported function types. A module not combined with its definition
// module (no conversion table) is not compared.
//
// Stand-in: until macros are compared, only type definitions, classes,
// instances, generic functions and exported function types are.
void compare_definition_and_implementation(const OvdModule& own, int32_t main_module_index,
                                           const CopiedDefinitions& copied, const CommonDefs& icl_common,
                                           const std::vector<FunDef>& fun_defs, Heaps& heaps, ErrorAdmin& error);

}  // namespace ovc
