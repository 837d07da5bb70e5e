#pragma once

// The written form of a symbol type, made in two places: by the parser from
// the arguments it has just parsed, and by written_symbol_type from a whole
// SymbolType. Both ask the same question of the type and make the same
// record, through these. See Note [Written function types kept until they
// are read] in core/syntax_types.h.

#include <cstddef>
#include <cstdint>

#include "core/syntax_types.h"

namespace ovc {

// Whether a symbol type with st's quantified variables, context and
// attributes and with arity arguments can have the written form; its strict
// positions must then be one word (see make_written_symbol_type). st's own
// arguments, arity and strictness are not looked at.
inline bool fits_written_form(const SymbolType& st, size_t arity) {
  return st.st_vars.empty() && st.st_context.empty() && st.st_attr_vars.empty() && st.st_attr_env.empty() &&
         arity <= 32;
}

// Room in the arena for the arity arguments of a written form, not yet
// made; null for none.
inline AType* written_args_room(size_t arity, Arena& arena) {
  if (arity == 0) return nullptr;
  return static_cast<AType*>(arena.allocate(sizeof(AType) * arity, alignof(AType)));
}

// The record of a symbol type that fits the written form, of its result,
// its arguments (made in the room above) and its strict positions, bit i
// for argument i: the strictness list is Strict of that word, or NotStrict
// when it is 0.
inline const WrittenSymbolType* make_written_symbol_type(const AType& result, const AType* args, size_t arity,
                                                         uint32_t strict_word, Arena& arena) {
  return arena.make<WrittenSymbolType>(
      WrittenSymbolType{result, args, static_cast<uint16_t>(arity), strict_word != 0, strict_word});
}

}  // namespace ovc
