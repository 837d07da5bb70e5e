#pragma once
// Support of generic functions shared with module checking.

#include "core/syntax.h"

namespace ovc {

// The name of the function of a generic case: the case's name, "_", and the
// text of its type constructor (the type's name, the basic type's name,
// "ARROW", or the variable's name). The identifier is made in the arena with
// no symbol-table cell and is not entered in the hash table.
Ident genericIdentToFunIdent(const Ident& case_name, const TypeCons& type_cons, Arena& arena);

// The identifier of the class generated for a generic at a kind: the
// generic's name, "_" and the kind's text; a generated identifier (the null
// cell).
Ident genericIdentToClassIdent(const Ident& generic_name, const Kind& kind, Arena& arena);

}  // namespace ovc
