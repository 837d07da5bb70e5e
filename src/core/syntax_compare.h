#pragma once
// The program representation's comparison stage: the equalities of the data
// model's own small types. The others, and the orderings, are in
// StdCompare.h (see Note [What an equality looks at] there), which includes
// this header.

#include "core/syntax_checked.h"

namespace ovc {

// See Note [Identity of identifiers]: one identity test of the two cells,
// the names are never looked at.
inline bool operator==(const Ident& a, const Ident& b) { return a.id_info == b.id_info; }

// Attributes are equal when their constructors are: the variables and the
// arguments of TA_List and TA_Locked are not looked at. Annotation is a plain
// enum, whose built-in == already compares constructors.
inline bool operator==(const TypeAttribute& a, const TypeAttribute& b) { return a.index() == b.index(); }

// Both KindConst, or both KindArrow with pairwise equal argument kinds.
// Nothing else is equal, not even a KindVar, KindCycle or KindError to
// itself: a kind not yet known tells nothing.
bool operator==(const Kind& a, const Kind& b);
inline bool equal_kind(const Kind& a, const Kind& b) { return a == b; }

bool equal_macro_index(const FunctionOrMacroIndex& a, const FunctionOrMacroIndex& b);
inline bool operator==(const FunctionOrMacroIndex& a, const FunctionOrMacroIndex& b) {
  return equal_macro_index(a, b);
}

inline bool equal_int_pair(const GlobalIndex& a, const GlobalIndex& b) {
  return a.gi_module == b.gi_module && a.gi_index == b.gi_index;
}
inline bool operator==(const GlobalIndex& a, const GlobalIndex& b) { return equal_int_pair(a, b); }

// The same kind of list; the list type and the member indexes are not
// looked at.
inline bool operator==(const OverloadedListType& a, const OverloadedListType& b) {
  return a.index() == b.index();
}

}  // namespace ovc
