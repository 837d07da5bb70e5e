#pragma once
// The error administration of the phases from module checking on: the
// error file, the position context and the ok flag, with the writers of the
// message frames and the operations on the context.
//
// It lives below every phase because type support, typing, grouping and
// fusion report their messages through it too.
//
// Note [Message frames]
// Every message of these phases is one line in one of three frames:
//   "Error " context ": " first " " second "\n"    (report_error)
//   "Error " position ":" item "\n"                 (report_error_at)
//   "Warning " context ": " first " " second "\n"  (report_warning)
// where a position prints as "[" file "," line "," name "]" (without the
// line and its comma when the line is -1), and a missing context is a single
// blank, so that a line without one reads "Error  first second". An item is
// anything that can be written to a File; the writers never look at it.
// Errors clear the ok flag, which nothing sets back; warnings leave it.

#include <string_view>
#include <utility>
#include <vector>

#include "core/syntax.h"
#include "platform/file.h"

namespace ovc {

// The error file, the position context and the ok flag, which an error
// clears and nothing sets back. The context is a stack whose head, the most
// recent position, is its last element: every body check pushes and pops a
// position per alternative and local definition, and a push at the front
// moved the whole context each time.
struct ErrorAdmin {
  File ea_file;
  std::vector<IdentPos> ea_positions;
  bool ea_ok = true;
};

// "[" file "," line "," name "]"; without the line and its comma when the
// line is -1.
File& writeIdentPos(File& f, const IdentPos& pos);
File& operator<<(File& f, const IdentPos& pos);

namespace erroradmin_detail {
// The leading word, the context's head and ": " (a single blank without a
// context).
void start_line(std::string_view word, ErrorAdmin& error);
}  // namespace erroradmin_detail

// See Note [Message frames].
template <class A, class B>
void report_error(const A& first, const B& second, ErrorAdmin& error) {
  erroradmin_detail::start_line("Error ", error);
  error.ea_file << first << " " << second << "\n";
  error.ea_ok = false;
}

// The common case of a name and a fixed text.
void report_ident_error(const Ident& ident, std::string_view text, ErrorAdmin& error);

// At a position of the caller's, not the context's; see Note [Message
// frames]. The context is neither read nor changed.
template <class A>
void report_error_at(const A& item, const IdentPos& pos, ErrorAdmin& error) {
  error.ea_file << "Error ";
  writeIdentPos(error.ea_file, pos);
  error.ea_file << ":" << item << "\n";
  error.ea_ok = false;
}

template <class A, class B>
void report_warning(const A& first, const B& second, ErrorAdmin& error) {
  erroradmin_detail::start_line("Warning ", error);
  error.ea_file << first << " " << second << "\n";
}

// The context: push makes a position the head, set replaces the whole
// context by the one position, pop drops the head (an empty context is an
// internal inconsistency). All three are inline: the body check pushes and
// pops for every alternative and local definition, and typing and the
// transformation set the context several times for every function, so the
// calls cost more than the work. Set nearly always finds the context of
// one position the last set left, and a position is a few plain words, so
// it overwrites that position in place.
inline void push_error_admin(IdentPos pos, ErrorAdmin& error) { error.ea_positions.push_back(std::move(pos)); }
inline void set_error_admin(IdentPos pos, ErrorAdmin& error) {
  if (error.ea_positions.size() == 1) {
    error.ea_positions.front() = std::move(pos);
    return;
  }
  error.ea_positions.clear();
  error.ea_positions.push_back(std::move(pos));
}
inline void popErrorAdmin(ErrorAdmin& error) {
  if (error.ea_positions.empty()) internal_error("popErrorAdmin: empty position context");
  error.ea_positions.pop_back();
}

}  // namespace ovc
