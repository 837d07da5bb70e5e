#pragma once
// Counts and elements of the arrays module checking indexes with int32_t.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/general.h"

namespace ovc {

template <class T>
int32_t count(const std::vector<T>& xs) {
  return static_cast<int32_t>(xs.size());
}

// Element i of an array whose index the data guarantees; anything else is
// the run-time system's index error.
template <class T>
T& at(std::vector<T>& xs, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= xs.size()) index_out_of_range();
  return xs[static_cast<size_t>(i)];
}
template <class T>
const T& at(const std::vector<T>& xs, int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= xs.size()) index_out_of_range();
  return xs[static_cast<size_t>(i)];
}

}  // namespace ovc
