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

inline const SymbolTableEntry& entry_of(const Ident& ident, const SymbolTable& symbols) {
  return symbols.readPtr(ident.id_info);
}

// Two identifiers are the same when they share their symbol-table cell.
inline bool same_ident(const Ident& a, const Ident& b) { return a.id_info.sameCell(b.id_info); }

}  // namespace ovc
