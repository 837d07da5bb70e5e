#pragma once

// The written form of a symbol type, made in two places: by the parser from
// the arguments it has just parsed, and by written_symbol_type from a whole
// SymbolType. Both ask the same question of the type and make the same
// record, through these. See Note [Written function types kept until they
// are read] in core/syntax_types.h.

#include <cstddef>

#include "core/containers.h"
#include "core/syntax_types.h"

namespace ovc {

// Whether a symbol type with st's quantified variables, context and
// attributes, arity arguments and these strict positions has the written
// form. st's own arguments, arity and strictness are not looked at.
bool fits_written_form(const SymbolType& st, size_t arity, const StrictnessList& strictness);

// Room in the arena for the arity arguments of a written form, not yet
// made; null for none.
AType* written_args_room(size_t arity, Arena& arena);

// The record of a symbol type that fits the written form, of its result,
// its arguments (made in the room above) and its strict positions.
const WrittenSymbolType* make_written_symbol_type(const AType& result, const AType* args, size_t arity,
                                                  const StrictnessList& strictness, Arena& arena);

}  // namespace ovc
