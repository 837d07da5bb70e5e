#pragma once
// The substitution of a component, and its chains of temporary type
// variables bound to temporary type variables, as unification leaves them,
// followed in amortised constant time.

#include <utility>
#include <vector>

#include "core/syntax.h"

namespace ovc {

// Per variable, the binding it had when a walk passed it and the node that
// walk ended in. See Note [Following chains of variables] in
// type_unify.cpp.
struct ChainShortcut {
  const Type* binding = nullptr;
  const Type* end = nullptr;
};

// The substitution of a component: per temporary variable number its
// binding, null (TE) while unbound. It holds the shortcuts the walks along
// its chains leave (see Note [Following chains of variables] in
// type_unify.cpp), which belong to its bindings and go with them; a walk
// leaves them in a substitution it only reads, so they are mutable.
struct Substitution : std::vector<const Type*> {
  using std::vector<const Type*>::vector;
  Substitution() = default;
  Substitution(std::vector<const Type*>&& bindings) : std::vector<const Type*>(std::move(bindings)) {}

  mutable std::vector<ChainShortcut> sub_shortcuts;
};

// The walk of follow_bound_variables from a TempV.
const Type* follow_bound_variable_chain(const Type* t, const Substitution& subst);

// The type t stands for when every bound temporary variable on its way is
// replaced by its binding: t itself unless it is a bound TempV, otherwise
// the node the chain of its bindings ends in (an unbound TempV, or a type
// that is no TempV). Most types asked for are no variable at all, answered
// where they are asked.
inline const Type* follow_bound_variables(const Type* t, const Substitution& subst) {
  if (t == nullptr || !std::holds_alternative<TempV>(*t)) return t;
  return follow_bound_variable_chain(t, subst);
}

// Forgets the shortcuts learnt so far in subst, and gives back their
// storage; a lifted substitution's chains are one step long.
void forget_variable_chains(const Substitution& subst);

}  // namespace ovc
