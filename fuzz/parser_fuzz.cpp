// Fuzz target for the whole reader: the bytes are a module file, read by the
// scanner and the parser into a Module, as an implementation or a definition
// module, with or without generics; a module that parsed goes on through
// definition collection (whose imports find no module file).
//
// Whatever the input, the parse must end; every message of the error file
// must be one of the parser's in its frame, at a position inside the
// module's lines; the ok flag must agree with the error file (a module that
// parsed wrote no error, and one that failed wrote why); and every definition
// must be there to be read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "altsyntax/parse.h"
#include "core/hashtable.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "parser/parse_original.h"
#include "parser/postparse.h"
#include "parser_fuzz_input.h"
#include "parser_messages.h"

namespace {

using namespace ovc;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr int32_t kTabSize = 4;

// The widest column of each line of the text, as the scanner counts
// columns; see scanner_fuzz.cpp.
std::vector<int32_t> line_widths(std::string_view text) {
  std::vector<int32_t> widths{0};
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      widths.push_back(0);
      continue;
    }
    int32_t& w = widths.back();
    w = c == '\t' ? (w / kTabSize + 1) * kTabSize : w + 1;
  }
  return widths;
}

// A message stands at a token: a character of one of the module's lines, or
// the end of the file, past the last line in column 0. The end is read as
// one more line end; it stands one line further when a token ran into it
// before (a priority keyword looking for its level, a code block, a
// comment), one more when a last line without a line end had its rest
// dropped (by a line comment) as if it had one, and every read that meets
// the end again stands a line further down. The parse meets it again only
// after a message: a report takes the token it found (the end, or a token
// that ran into it) as read, and skipping reads on.
void check_position(const ovc::test::MessageFrame& f, const std::vector<int32_t>& widths, int32_t reported) {
  const auto lines = static_cast<int32_t>(widths.size());
  check(f.line >= 1 && f.column >= 0);
  if (f.line <= lines) {
    check(f.column <= widths[static_cast<size_t>(f.line - 1)]);
    return;
  }
  check(f.column == 0 && f.line <= lines + 3 + reported);
}

// The length of the escape at text[i], a backslash, in a character
// denotation, as the scanner reads it: a backslash before a line end is
// dropped alone.
size_t escape_length(std::string_view text, size_t i) {
  const auto digits_after = [text](size_t from, size_t most, bool (*digit)(char)) {
    size_t k = from;
    while (k < text.size() && k - from < most && digit(text[k])) ++k;
    return k;
  };
  const auto decimal = [](char c) { return c >= '0' && c <= '9'; };
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  const auto hexadecimal = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  const size_t j = i + 1;
  if (j >= text.size() || text[j] == '\n' || text[j] == '\r') return 1;
  switch (text[j]) {
    case 'x':
    case 'X': return digits_after(j + 1, 2, hexadecimal) - i;
    case 'd':
    case 'D': return digits_after(j + 1, 3, decimal) - i;
    case '0': return digits_after(j + 1, 3, octal) - i;
    default: return octal(text[j]) ? digits_after(j + 1, 2, octal) - i : 2;
  }
}

// A character denotation takes its first and second character as they are,
// a line end too (after the second the scanner goes on with a list of
// characters, which stops at a line end); a message that prints such a
// token runs on over the next line. Whether some quote of the text is
// followed by a line end as one of these two.
bool quotes_a_line_end(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'') continue;
    size_t k = i + 1;
    for (int element = 0; element < 2 && k < text.size(); ++element) {
      const char c = text[k];
      if (c == '\n' || c == '\r') return true;
      if (c == '\'') break;
      k += c == '\\' ? escape_length(text, k) : 1;
    }
  }
  return false;
}

// What one message of the error file says about the parse.
enum class Said { Nothing, Warning, Error, WrongHeader };

// The message, which must be one of the parser's, in its frame and at a
// position inside the module's lines.
Said check_message(std::string_view message, const std::string& file_name, const std::vector<int32_t>& widths,
                   int32_t reported) {
  if (ovc::test::is_module_message(message, file_name))
    return message.ends_with("]: incorrect module header") ? Said::WrongHeader : Said::Error;
  const std::optional<ovc::test::MessageFrame> frame = ovc::test::read_message_frame(message, file_name);
  check(frame.has_value());
  check(ovc::test::find_parser_message(*frame) != nullptr);
  check_position(*frame, widths, reported);
  return frame->warning ? Said::Warning : Said::Error;
}

bool starts_frame(std::string_view line) {
  return line.starts_with("Parse error [") || line.starts_with("Parse warning [") || line.starts_with("Error [");
}

bool is_message(std::string_view message, const std::string& file_name) {
  if (ovc::test::is_module_message(message, file_name)) return true;
  const std::optional<ovc::test::MessageFrame> frame = ovc::test::read_message_frame(message, file_name);
  return frame && ovc::test::find_parser_message(*frame) != nullptr;
}

void parseOnce(const std::string& text, bool implementation, bool generics) {
  // The run's attributes go with it, not into the process's arena, which
  // would grow run after run. See Note [Attribute records live with the
  // cells].
  Arena attribute_records;
  const AttributeRecordsIn records_in(attribute_records);
  const PredefinedIdents predefined;
  HashTable table = newHashTable(SymbolHeap());
  Arena arena;
  File errors = File::memory();
  const std::string file_name = implementation ? "M.ovi" : "M.ovd";
  OpenedScanner opened{scanner_from_text(file_name, text), std::string()};
  Ident module = putIdentInHashTable("M", IC_Module{}, table).boxed_ident;
  ParseModuleResult r =
      parse_opened_module(std::move(opened), module, implementation, table, generics, errors, arena, predefined);

  const std::string& written = errors.contents();
  // Every message ends its line.
  check(written.empty() || written.back() == '\n');
  // The messages, each one line unless a token it prints holds a line end
  // (see quotes_a_line_end): then a line that starts no frame goes on with
  // the message before it, and so does one that only looks like a frame,
  // being a part of a token's text.
  const bool lines_may_run_on = quotes_a_line_end(text);
  std::vector<std::string> messages;
  for (std::string_view line : ovc::test::error_file_lines(written)) {
    if (lines_may_run_on && !messages.empty() && !starts_frame(line))
      messages.back().append("\n").append(line);
    else
      messages.emplace_back(line);
  }
  for (size_t i = 1; lines_may_run_on && i < messages.size();) {
    if (is_message(messages[i], file_name)) {
      ++i;
      continue;
    }
    messages[i - 1].append("\n").append(messages[i]);
    messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(i));
  }
  const std::vector<int32_t> widths = line_widths(text);
  bool failed = false;
  bool header_failed = false;
  int32_t reported = 0;
  for (const std::string& message : messages) {
    const Said said = check_message(message, file_name, widths, reported);
    failed = failed || said == Said::Error || said == Said::WrongHeader;
    header_failed = header_failed || said == Said::WrongHeader;
    ++reported;
  }
  check(r.ok == !failed);
  // A module without a header has no definitions, and nothing is written
  // after its message.
  if (header_failed) check(r.module.mod_defs.empty() && reported == 1);
  // Every definition is there to be read, to its last node.
  File dump = File::memory();
  for (const ParsedDefinition* d : r.module.mod_defs) {
    check(d != nullptr);
    dump << d;
  }
  // Collection must end too, whatever the definitions hold.
  if (!r.ok) return;
  Arena ovd_arena;
  const FileTimeFunction no_time = [](const std::string&) { return std::string(); };
  scan_module(std::move(r.module), CollectContext{.cached_ovd_names = {},
                                                  .hash_table = table,
                                                  .search_paths = SearchPaths{},
                                                  .file_time = no_time,
                                                  .error_file = errors,
                                                  .support_generics = generics,
                                                  .type_info = false,
                                                  .main_arena = arena,
                                                  .ovd_arena = ovd_arena,
                                                  .predefined_idents = predefined,
                                                  .read_module = read_module});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ovc::fuzz::ParserFuzzInput in = ovc::fuzz::parser_fuzz_input(data, size);
  parseOnce(in.text, in.implementation, in.generics);
  return 0;
}
