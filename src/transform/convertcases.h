#pragma once
// Case conversion: the last rewrite of all function bodies before the back
// end. Lazy let bindings move into the alternatives that use them, every
// case gets its kind and the places where it must be cut, and the imported
// functions and constructors the bodies use are collected for the back end.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/modules.h"
#include "core/syntax.h"
#include "transform/trans.h"

namespace ovc {

// What case conversion of one module reads and threads. The expansion state
// holds the imported type definitions, the imported constructors (the
// latest at the back), the type heaps and the variable heap that the
// expansion of the generated functions' types threads; the constructors the
// bodies use are added to its list. fun_types are read for the type cells
// of the definition modules' functions (ovd_functions of each module).
struct ConvertCasesContext {
  std::vector<Group>& groups;
  const std::vector<OvdModule>& fun_types;
  const std::vector<CommonDefs>& common_defs;
  std::vector<FunDef>& fun_defs;
  ExpandTypeState& expansion;
  VarHeap& var_heap;
  ExpressionHeap& expr_heap;
  int32_t main_module_index = -1;
  // Where the rewritten nodes are made.
  Arena& arena;
  // The arena of the bodies read, when they are in one of their own that is
  // dropped once they are converted, or null: what the result keeps of
  // them is copied out. See Note [The counted bodies in an arena of their
  // own] in driver/frontend.cpp.
  const Arena* bodies = nullptr;
  // Called once every body is converted, before the generated functions
  // are appended to fun_defs, which grows then: the driver drops the
  // bodies' arena there. Nothing reads the bodies after it.
  std::function<void()> once_converted = nullptr;
  // Whether nothing reads the expression cells of a converted function once
  // it is done, so that those the conversion made for it go at once. See
  // Note [The cells a function's conversion made, given back] in
  // transform/convertcases.cpp.
  bool cells_die_with_function = false;
};

// Converts the cases of every function, group by group; the functions it
// generates are appended to fun_defs and join their groups. The result is
// the imported functions the bodies use, the first collected first, for the
// back end's clear_abstract_type_properties; the imported constructors are
// pushed on the expansion state's list.
std::vector<Global<int32_t>> convert_function_cases(ConvertCasesContext& context);

}  // namespace ovc
