#pragma once

#include <cstdint>
#include <vector>

#include "core/coercions.h"
#include "typing/type_records.h"

namespace ovc {

// A large component's attribute store is made one side at a time: see Note
// [A large store is made one side at a time] in typing/type_component.cpp.
inline constexpr int32_t kAttributesOfAStoreMadeBySides = int32_t{1} << 16;

// The store of n attribute numbers (unique 0 and non-unique 1 marked) with
// the attribute coercions of every function added, made in the room of the
// spare store; the functions' lists of attribute coercions are left empty.
// From sides_from attributes on, and when the lists allow it, the store is
// made one side at a time.
Coercions store_with_attribute_coercions(int32_t n, std::vector<FunctionRequirements>& reqs,
                                         SpareComponentTables& spare,
                                         int32_t sides_from = kAttributesOfAStoreMadeBySides);

}  // namespace ovc
