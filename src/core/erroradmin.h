#pragma once
// The error administration of the phases from module checking on: the
// error file, the position context and the ok flag, with the writer of a
// context position and the report of one error line.
//
// It lives below every phase because type support, which stands below the
// phases that own the administration, reports its messages through it too.

#include <string_view>
#include <vector>

#include "core/syntax.h"
#include "platform/file.h"

namespace ovc {

// The error file, the position context (most recent position first) and
// the ok flag, which an error clears and nothing sets back.
struct ErrorAdmin {
  File ea_file;
  std::vector<IdentPos> ea_positions;
  bool ea_ok = true;
};

// "[" file "," line "," name "]"; without the line and its comma when the
// line is -1.
File& writeIdentPos(File& f, const IdentPos& pos);

// "Error ", the most recent position and ": " (a single blank without a
// position), the first item, " ", the second item and a newline; clears the
// ok flag.
void report_error(std::string_view first, std::string_view second, ErrorAdmin& error);
void report_error(const Ident& first, std::string_view second, ErrorAdmin& error);

// The same line with "Warning " in front of the position; the ok flag stays.
void report_warning(std::string_view first, std::string_view second, ErrorAdmin& error);

// The position context becomes the one position.
void set_error_admin(const IdentPos& position, ErrorAdmin& error);

}  // namespace ovc
