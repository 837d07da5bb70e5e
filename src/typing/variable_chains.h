#pragma once
// Chains of temporary type variables bound to temporary type variables, as
// unification leaves them, followed in amortised constant time.

#include <vector>

#include "core/syntax.h"

namespace ovc {

// The type t stands for when every bound temporary variable on its way is
// replaced by its binding: t itself unless it is a bound TempV, otherwise
// the node the chain of its bindings ends in (an unbound TempV, or a type
// that is no TempV). See Note [Following chains of variables] in
// type_unify.cpp.
const Type* follow_bound_variables(const Type* t, const std::vector<const Type*>& subst);

// Forgets the shortcuts learnt so far, and gives back their storage when
// it is large; each component's unification starts with a new
// substitution.
void forget_variable_chains();

}  // namespace ovc
