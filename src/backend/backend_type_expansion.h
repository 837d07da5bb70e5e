#pragma once
// The types the back end declares, with every type synonym expanded, stored
// behind the type pointers of the definitions before the back end runs: the
// types of constructors (cons_type_ptr), record fields (sd_type_ptr) and the
// functions of definition modules (ft_ptr), as VI_ExpandedType. The
// definitions themselves are not changed.

#include <cstdint>
#include <vector>

#include "core/modules.h"
#include "core/syntax.h"
#include "transform/trans.h"

namespace ovc {

// What the three entries read: the module being compiled, the definitions
// of every module by module number (see Note [Arrays the expansion reads by
// module] in transform/trans.h: they must not move or change size while the
// state's views are in use), the definitions that the main module's own
// definition module declares (what its entry among the definition modules
// carried before the analyses gave it the implementation module's; see
// Note [The back end's types read against the definition module's own] in
// driver/frontend.cpp), and the arena the expanded types are made in.
struct TypeExpansionInput {
  int32_t main_module_index = -1;
  const std::vector<CommonDefs>& common_defs;
  const std::vector<OvdModule>& ovd_modules;
  const CommonDefs& own_ovd_common;
  Arena& arena;
};

// The expansion state the three entries thread: the type definitions of
// every module, no collected constructor yet, and the heaps.
ExpandTypeState initial_expand_type_state(const std::vector<CommonDefs>& common_defs, Heaps& heaps);

// See Note [Expanded types of an earlier compilation]. Every VI_Used and
// VI_ExpandedType behind the type pointers of the constructors and fields of
// every module (the main module's definition module's own included), and
// every VI_ExpandedType behind those of the functions of every definition
// module, becomes VI_Empty (under fusion's extension).
void forget_expanded_types(const TypeExpansionInput& input, VarHeap& var_heap);

// Before case conversion: the types of the constructors and then of the
// fields of the main module.
void expand_common_def_types(const TypeExpansionInput& input, ExpandTypeState& state);

// Before case conversion, when the main module's definition module has been
// combined with it: its functions', constructors' and fields' types, each
// read against that definition module's own definitions.
void expand_ovd_module_types(const TypeExpansionInput& input, ExpandTypeState& state);

// After case conversion: the types of the functions of definition modules
// that case conversion named, then of the constructors collected so far (and
// of the fields of those that are record constructors), until none is left.
// Meanwhile the abstract types of the main module's definition module carry
// property bits 0. The collected list is empty afterwards.
void clear_abstract_type_properties(const TypeExpansionInput& input, ExpandTypeState& state,
                                    const std::vector<Global<int32_t>>& functions);

// The type the back end declares a constructor, field or definition-module
// function with: its expanded type when one is stored, else its declared
// type. The reference is valid until the definition's cell is written.
const SymbolType& effective_symbol_type(const ConsDef& def, const VarHeap& var_heap);
const SymbolType& effective_symbol_type(const SelectorDef& def, const VarHeap& var_heap);
const SymbolType& effective_symbol_type(const FunType& def, const VarHeap& var_heap);
// Whether the expansion stored an expanded type for the function.
bool has_expanded_type(const FunType& def, const VarHeap& var_heap);

}  // namespace ovc
