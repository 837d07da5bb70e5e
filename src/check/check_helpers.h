#pragma once
// Small helpers the files of module checking share: tests of the kinds of
// symbol-table entries. The counts and elements of arrays indexed with
// int32_t are in core/utilities.h.

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "core/general.h"
#include "core/syntax.h"
#include "core/utilities.h"

namespace ovc {

template <class K>
bool holds(const STE_Kind& k) {
  return std::holds_alternative<K>(k);
}

}  // namespace ovc
