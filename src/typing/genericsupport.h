#pragma once
// Support of generic functions shared with module checking and type
// inference: the names of the functions and classes made for generics, and
// the table of the classes made for one generic, one per kind.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/syntax.h"

namespace ovc {

// An identifier of the given text with no symbol-table cell, made in the
// arena; it never enters the hash table.
Ident makeIdent(std::string_view text, Arena& arena);

// The name of the function of a generic case: the case's name, "_", and the
// text of its type constructor (the type's name, the basic type's name,
// "ARROW", or the variable's name). The identifier is made in the arena with
// no symbol-table cell and is not entered in the hash table.
Ident genericIdentToFunIdent(const Ident& case_name, const TypeCons& type_cons, Arena& arena);

// The name of the class made for a generic at a kind: the generic's name,
// "_" and kind_to_str of the kind. Made like genericIdentToFunIdent's.
Ident genericIdentToClassIdent(const Ident& generic_name, const Kind& kind, Arena& arena);

// "s" for *; for k1 -> ... -> kn -> * the text of each argument ("s" for
// *, "o" text "c" for an arrow kind) and a final "s". Another kind is an
// internal inconsistency.
std::string kind_to_str(const Kind& kind);

// * equals *; two arrow kinds are equal when their argument kinds are,
// element by element; every other pair differs.
bool equal_kinds(const Kind& a, const Kind& b);

// The class table of a generic (gen_classes) holds one list per kind hash:
// 0 for *, the number of argument kinds for an arrow kind. See Note [Kinds
// with 32 or more arguments].
std::vector<std::vector<GenericClassInfo>> empty_generic_class_table();

// A new table in which the kind's list has the new entry in front; the
// given table is left as it is.
std::vector<std::vector<GenericClassInfo>> add_generic_class_info(
    const std::vector<std::vector<GenericClassInfo>>& table, const Kind& kind, int32_t module, int32_t class_index,
    int32_t member_index);

// The first entry of the kind's list whose kind equals the given one.
Optional<GenericClassInfo> lookupGenericClassInfo(const Kind& kind,
                                                  const std::vector<std::vector<GenericClassInfo>>& table);

}  // namespace ovc
