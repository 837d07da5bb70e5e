#pragma once
// The end of a compilation for the identifier hash table, kept apart from
// hashtable.h so that only the compile loop and the table see it.

#include "core/hashtable.h"

namespace ovc {

// Tells the table that nothing holds the identifiers of the entries removal
// has dropped so far (the module that held them is gone): new names may take
// their cells from now on. See Note [Cells of dropped entries reused once
// released] in hashtable.cpp.
void release_dropped_identifiers(HashTable& table);

}  // namespace ovc
