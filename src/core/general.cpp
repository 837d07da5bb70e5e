#include "core/general.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/idelink.h"

namespace ovc {

namespace {

// Every stop of the program: flushes `first` (every output stream when it
// is null), writes the text on `stream` and ends the process with status -1.
[[noreturn]] void stop_program(std::FILE* first, std::FILE* stream, std::string_view text) {
  std::fflush(first);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  // No destructor runs from here; see Note [Queues removed however the
  // process ends] in platform/idelink.cpp.
  remove_open_thread_queues();
  std::_Exit(-1 & 0xff);
}

}  // namespace

void internal_error(std::string_view text) { stop_program(stderr, stdout, text); }

void internal_error_on_stderr(std::string_view text) { stop_program(stdout, stderr, text); }

// See Note [Fatal stops].
void fatal_stop(std::string_view message) { stop_program(nullptr, stdout, message); }

void fatal_stop_on_stderr(std::string_view message) { stop_program(nullptr, stderr, message); }

namespace {

std::string rule_does_not_match_text(std::string_view rule, std::string_view module) {
  std::string text = "Run time error, rule '";
  text += rule;
  text += "' in module '";
  text += module;
  text += "' does not match\n";
  return text;
}

}  // namespace

void rule_does_not_match(std::string_view rule, std::string_view module) {
  internal_error_on_stderr(rule_does_not_match_text(rule, module));
}

void rule_does_not_match_on_stdout(std::string_view rule, std::string_view module) {
  internal_error(rule_does_not_match_text(rule, module));
}

void selector_does_not_match() { internal_error_on_stderr("Run time error, selector does not match\n"); }

void index_out_of_range() { internal_error_on_stderr("Run Time Error: index out of range\n"); }

File& operator<<(File& f, bool b) { return f << (b ? "True" : "False"); }

}  // namespace ovc
