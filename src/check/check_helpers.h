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

// Note [Error contexts made in place]
// The check pushes the position of every definition, alternative and scope
// it enters as the context of the messages given inside, and pops it again:
// at 100,000 lines over 80,000 of them, nearly all a definition's FunPos or
// a scope's LinePos, and nearly none ever read. Those two kinds are made
// here, in the caller, as newPosition makes them; newPosition, out of line,
// cost a call, a switch over the kinds and a copy of the result for each.
// Every other kind goes through newPosition. Typing sets the context of
// every function it types several times over, and makes it the same way.
inline IdentPos error_context(const Ident& ident, const Position& pos) {
  if (const PositionOrigin* origin = pos.origin()) return IdentPos{ident, pos.line(), PositionFile(*origin)};
  if (pos.kind() == Position::Kind::LinePos) return IdentPos{ident, pos.line(), pos.line_pos()->file_name};
  return newPosition(ident, pos);
}

}  // namespace ovc
