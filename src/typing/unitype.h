#pragma once
// Uniqueness in type inference: the attribute coercions of a module's
// functions, and their solution.
//
// The store of coercions and the insertion of one coercion are in
// core/coercions.h, since type support works on them too; the functions of
// uniqueness inference are declared here as they come.

#include <cstdint>
#include <string_view>

#include "core/coercions.h"
#include "core/erroradmin.h"
#include "core/syntax.h"

namespace ovc {

// Makes attribute a unique: its demanded slot becomes the CT_Unique marker
// and every attribute offered to it is made unique in turn. Markers met on
// the way are overwritten; callers test for conflicts first.
void makeUnique(int32_t a, Coercions& coercions);
// The mirror image: a becomes non-unique, and so does every attribute
// demanded of it.
void makeNonUnique(int32_t a, Coercions& coercions);

// False, with the store unchanged, when a is already non-unique; otherwise
// a is made unique.
bool tryToMakeUnique(int32_t a, Coercions& coercions);
// False, with the store unchanged, when a must be unique; otherwise a is
// made non-unique.
bool tryToMakeNonUnique(int32_t a, Coercions& coercions);

// "Uniqueness error " and the current position, ": \"", the coercion
// position in its short form, "\"", the message and a newline; clears the
// ok flag. The position context must not be empty.
void uniquenessError(const CoercionPosition& position, std::string_view message, ErrorAdmin& error);

}  // namespace ovc
