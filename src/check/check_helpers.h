#pragma once
// Small helpers the files of module checking share: counts and elements of
// the arrays it indexes with int32_t, and tests and visits of variants.

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "core/general.h"
#include "core/syntax.h"
#include "core/utilities.h"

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

template <class K>
bool holds(const STE_Kind& k) {
  return std::holds_alternative<K>(k);
}

}  // namespace ovc
