#include "core/general.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ovc {

void internal_error(std::string_view text) {
  std::fflush(stderr);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  std::_Exit(-1 & 0xff);
}

void internal_error_on_stderr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(-1 & 0xff);
}

void rule_does_not_match(std::string_view rule, std::string_view module) {
  std::string text = "Run time error, rule '";
  text += rule;
  text += "' in module '";
  text += module;
  text += "' does not match\n";
  internal_error_on_stderr(text);
}

void selector_does_not_match() { internal_error_on_stderr("Run time error, selector does not match\n"); }

void index_out_of_range() { internal_error_on_stderr("Run Time Error: index out of range\n"); }

File& operator<<(File& f, bool b) { return f << (b ? "True" : "False"); }

}  // namespace ovc
