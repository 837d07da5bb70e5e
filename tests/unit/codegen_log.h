#pragma once
// What the code-generator library was called with, as the back-end tests
// compare it.

#include <cstddef>
#include <regex>
#include <string>
#include <vector>

namespace ovc::test {

// The calls of a log from a position on, handles shown as "#", so that an
// expectation does not depend on how many handles came before.
inline std::vector<std::string> calls_without_handles(const std::vector<std::string>& log, size_t start) {
  std::vector<std::string> out;
  const std::regex handle("#[0-9]+");
  for (size_t i = start; i < log.size(); ++i) out.push_back(std::regex_replace(log[i], handle, "#"));
  return out;
}

}  // namespace ovc::test
