#pragma once
// The numbering of the variables of every function body before the back
// end converts it: the library's node identifiers are named after these
// numbers.

#include <cstdint>
#include <span>

#include "core/modules.h"
#include "core/syntax.h"

namespace ovc {

// Every variable that the bodies of the functions given (by index into
// ovi_functions, in this order) define gets VI_SequenceNumber n behind its
// cell, n counted from 0 in each function in the order the walk first meets
// its defining occurrence: the arguments, then the variables bound by lets,
// case alternatives and the outputs of code blocks. A variable bound by a let
// to alias_ident applied to a variable is a strict alias: it gets
// VI_AliasSequenceNumber naming that variable (or what that one is an alias
// of) and no number of its own. A variable that already holds a number or
// an alias keeps it. Only variable infos change.
void preprocess_for_back_end(const Ident& alias_ident, std::span<const int32_t> function_indices,
                             const OviModule& ovi_module, VarHeap& var_heap);

// What preprocess_for_back_end stops at before its walk of a body: an index
// outside ovi_functions, or a body that is no transformed one. The back end
// checks the bodies so, and numbers the variables as it declares them (see
// Note [The variables numbered as they are declared] in
// backendconvert_rules.cpp).
void check_bodies_for_back_end(std::span<const int32_t> function_indices, const OviModule& ovi_module);

}  // namespace ovc
