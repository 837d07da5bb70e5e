#pragma once
// The numbering of the variables of every function body before the module
// is converted into calls of the code-generator library.

#include <vector>

#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// Gives every variable that the bodies of the listed functions define its
// number within its function, and every strict alias the variable it
// renames.
//
// Stand-in: until the numbering exists the heap is left as it is; no body
// is converted yet, so nothing reads a number.
void preprocess_for_back_end(const std::vector<int32_t>& functions, const OviModule& ovi, VarHeap& var_heap,
                             const Ident& strict_alias);

}  // namespace ovc
