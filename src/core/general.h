#pragma once
// The small vocabulary every phase shares.

#include <string_view>

namespace ovc {

// An internal inconsistency: the front end found its own data in a state
// that cannot occur. Writes the fixed text (no line end is added) on
// standard output and stops the program with exit status -1.
[[noreturn]] void internal_error(std::string_view text);

}  // namespace ovc
