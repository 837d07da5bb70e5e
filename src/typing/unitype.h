#pragma once
// Uniqueness in type inference: the attribute coercions of a module's
// functions, and their solution.
//
// The store of coercions and the insertion of one coercion are in
// core/coercions.h, since type support works on them too; the functions of
// uniqueness inference are declared here as they come.

#include "core/coercions.h"
