#pragma once
// The error administration of the checking and typing phases.
//
// Only what the type support needs so far is here: the record, the writer
// of a context position and the report of one error line.

#include <string_view>
#include <utility>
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

}  // namespace ovc
