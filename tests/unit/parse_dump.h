#pragma once
// A compact printed form of parsed definitions, expressions and types for
// the parser tests, so that expected structures read as short strings. The
// data model's own writers (`<<` on File) print the compiler's texts, which
// leave out what these tests check: function kinds, positions, priorities,
// strictness marks, classes, instances and imports.
//
//   PE_Ident x          x
//   PE_List [a, b]      (a b)
//   PE_Basic            the denotation text; BVInt as its value, BVI as #text
//   PE_Tuple            (tuple a b)
//   other constructors  (Name part ...)
// Types: TA T [a]  ->  (T a); TB BT_Int -> Int; TV a -> a; a --> b -> (a -> b);
// an attribute stands in front of its type: *T, u:a, .T.

#include <string>

#include "core/syntax.h"

namespace ovc::test {

std::string dumpExpr(const ParsedExpr* e);
std::string dumpType(const Type* t);
std::string dumpAType(const AType& t);
std::string dumpDef(const ParsedDefinition* d);

}  // namespace ovc::test
