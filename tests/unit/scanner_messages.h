#pragma once
// The texts of the scanner's error tokens, whole or by their fixed start or
// end, for the tests and the fuzz target that check that every error the
// scanner delivers is one of its own.

#include <string_view>

namespace ovc::test {

inline bool is_scanner_error_message(std::string_view m) {
  static constexpr std::string_view whole[] = {
      "illegal char in input",
      "< just before end of file in TypeContext",
      "Unexpected end of comment, */",
      "eof in code block",
      "End of file inside String denotation",
      "new line in string denotation",
      "End of file inside Char denotation",
      "End of file inside char denotation",
      "End of file inside char list denotation",
      "newline in char list",
      "invalid char, value > 255",
      "end of file encountered inside comment",
      "groups should not start in column 1",
  };
  for (std::string_view w : whole)
    if (m == w) return true;
  for (std::string_view start : {"Incorrect Real at end of file: ", "Digit or sign expected after ", "Digit expected after "})
    if (m.substr(0, start.size()) == start) return true;
  constexpr std::string_view tail = " is an illegal token";
  if (m.size() <= tail.size() || m.substr(m.size() - tail.size()) != tail) return false;
  return m.substr(0, m.size() - tail.size()).find_first_not_of('_') == std::string_view::npos;
}

}  // namespace ovc::test
