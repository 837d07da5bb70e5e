#pragma once
// Function body checking: a function's parsed body turned into a checked
// body, its argument patterns into nested cases.

#include <cstdint>
#include <vector>

#include "check/checksupport.h"
#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// Stand-in: until function bodies are checked, check_body_of_function hands
// every body back as it was collected, and the checks that need a checked
// body pass the others by while this is false.
inline constexpr bool kFunctionBodiesAreChecked = false;

// What the check of one body is told: the level of its expressions and of
// its function (the function's definition level + 1), the function, the
// module, the offset by which the indexes of local functions moved when the
// module was renumbered, and the macro flag.
struct ExpressionInput {
  int32_t ei_expr_level = 0;
  int32_t ei_fun_level = 0;
  FunctionOrMacroIndex ei_fun_index;
  int32_t ei_mod_index = 0;
  int32_t ei_local_functions_index_offset = 0;
  int32_t ei_macro_flag = 0;
};

// What the check of a body collects: the dynamics met, the functions and
// macros called, and the count of dynamics.
struct ExpressionState {
  std::vector<ExprInfoPtr> es_dynamics;
  std::vector<FunctionCall> es_calls;
  int32_t es_dynamic_count = 0;
};

struct CheckedFunctionBody {
  FunctionBody cfb_body;
  std::vector<FreeVar> cfb_free_vars;
  ExpressionState cfb_state;
  int32_t cfb_macro_flag = 0;
};

// Checks one body; errors are named by the identifier.
//
// Stand-in: until function bodies are checked, the body comes back as it
// was, with no free variables, calls or dynamics, and the macro flag as it
// was given.
CheckedFunctionBody check_body_of_function(const FunctionBody& body, const Ident& ident, const ExpressionInput& input,
                                           ExpressionState state, ExpressionInfo& info, Heaps& heaps, CheckState& cs);

}  // namespace ovc
