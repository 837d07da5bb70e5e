// Fuzz target for the native-syntax scanner.
//
// The first bytes of the input steer a parser-like client (the scan context
// of each read, when to give tokens back, when to switch the scanner's
// flags); the rest is the module text. Whatever the input, the scanner must
// come to the end of the file within a bounded number of reads, deliver only
// its own error messages, keep every position inside the text's lines, and
// print every token that stands for its own spelling so that the printed
// form, scanned on its own, gives the same token again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "parser/scanner.h"
#include "scanner_messages.h"

namespace {

using namespace ovc;

// A small generator of choices, from the steering bytes.
struct Steering {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr int32_t kTabSize = 4;

// The widest column of each line of the text, as the scanner counts
// columns: one per character, a tab to the next multiple of the tab size.
// Lines end at a line feed, a carriage return with a line feed, or a lone
// carriage return.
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

// A token read from the text stands at its first character, which is a
// character of one of the text's lines. The end of the file is read as one
// more line end, so the end of the file, the layout tokens it causes and the
// errors of a comment left open stand past the last line, in column 0: one
// line past it, one line further when a token ran into the end before it (a
// priority keyword looking for its level, a code block, a comment), one
// more when a last line without a line end had its rest dropped (by a line
// comment) as if it had one, and a line further for every read since the
// end was first met, each of which may meet it again.
bool stands_for_text(const Token& t) {
  switch (t.kind) {
    case TokenKind::EndOfFileToken:
    case TokenKind::NewDefinitionToken:
    case TokenKind::EndGroupToken:
    case TokenKind::ErrorToken: return false;
    default: return true;
  }
}

bool within_text(const FilePosition& p, const std::vector<int32_t>& widths, int32_t first_column) {
  const auto lines = static_cast<int32_t>(widths.size());
  return p.fp_line >= 1 && p.fp_line <= lines && p.fp_col >= first_column &&
         p.fp_col <= widths[static_cast<size_t>(p.fp_line - 1)];
}

void check_position(const Token& t, const FilePosition& p, const std::vector<int32_t>& widths,
                    int32_t reads_since_end) {
  if (stands_for_text(t)) {
    check(within_text(p, widths, 1));
    return;
  }
  if (within_text(p, widths, 0)) return;
  const auto lines = static_cast<int32_t>(widths.size());
  check(p.fp_col == 0 && p.fp_line > lines && p.fp_line <= lines + 3 + reads_since_end);
}

// Whether the printed form of a token is the text it was scanned from: the
// tokens with a text of their own, and the fixed tokens printed as they are
// written. The layout tokens, the end of the file, code blocks, error tokens
// and the few whose printed form is only a description are not.
bool printed_as_written(const Token& t) {
  switch (t.kind) {
    case TokenKind::CharListToken:
    case TokenKind::ColonToken:
    case TokenKind::CodeBlockToken:
    case TokenKind::NewDefinitionToken:
    case TokenKind::EndGroupToken:
    case TokenKind::EndOfFileToken:
    case TokenKind::ErrorToken:
    case TokenKind::GenericToken:
    case TokenKind::DeriveToken:
    case TokenKind::GenericOfToken: return false;
    default: return true;
  }
}

// Whether a denotation's text holds a character below 64 written as its
// canonical escape (a backslash, "0" and two octal digits) right before an
// octal digit. An escape that begins with "0" takes up to three more octal
// digits, so that text reads back as another character: it does not scan
// back to itself.
bool has_escape_before_octal_digit(std::string_view text) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == '0' && i + 4 < text.size() && octal(text[i + 4])) return true;
    ++i;  // the escaped character is no backslash of its own
  }
  return false;
}

// The printed form of t, scanned alone in the context t was scanned in and
// with the same identifier mode, is t again and nothing after it.
void check_printed_form_scans_back(const Token& t, ScanContext context, bool underscore_idents) {
  if (!printed_as_written(t)) return;
  // The type context reads "<" with the character after it (for "<="), and
  // "<" at the end of a line is an error there.
  if (context == ScanContext::TypeContext && t.kind == TokenKind::IdentToken && t.text == "<") return;
  if ((t.kind == TokenKind::StringToken || t.kind == TokenKind::CharToken) && has_escape_before_octal_digit(t.text))
    return;
  ScanState s = scanner_from_text("P.ovi", toString(t));
  set_underscore_idents(underscore_idents, s);
  const Token again = scan_next_token(context, s);
  check(token_equal(again, t));
  // The priority is the token's payload that token_equal leaves out.
  if (t.kind == TokenKind::PriorityToken) check(toString(again) == toString(t));
  check(scan_next_token(context, s).kind == TokenKind::EndOfFileToken);
  close_scanner(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed = seed << 8 | data[i];
  Steering steer{seed};
  std::string text(reinterpret_cast<const char*>(data) + 8, size - 8);
  const std::vector<int32_t> widths = line_widths(text);

  ScanState s = scanner_from_text("F.ovi", text);
  set_use_layout(steer.next() % 2 == 0, s);
  const size_t bound = 64 * text.size() + 1000;
  int eofs = 0;
  // Reads since the first that may have met the end of the file (one that
  // delivered the end, an error or a token past the last line); -1 before.
  int32_t reads_since_end = -1;
  for (size_t steps = 0; eofs < 2; ++steps) {
    check(steps < bound);
    ScanContext context = static_cast<ScanContext>(steer.next() % 5);
    Token t = scan_next_token(context, s);
    if (t.kind == TokenKind::ErrorToken) check(ovc::test::is_scanner_error_message(t.text));
    const FilePosition p = scan_get_position(s);
    if (reads_since_end >= 0)
      ++reads_since_end;
    else if (t.kind == TokenKind::EndOfFileToken || t.kind == TokenKind::ErrorToken ||
             p.fp_line > static_cast<int32_t>(widths.size()))
      reads_since_end = 0;
    check_position(t, p, widths, reads_since_end);
    // A given-back token may come back unchanged in another context; it is
    // the context it was scanned in that its printed form is scanned in.
    check_printed_form_scans_back(t, s.ss_tokens.newest().lt_context, (s.ss_flags & SF_UnderscoreIdents) != 0);
    if (t.kind == TokenKind::EndOfFileToken) {
      ++eofs;
      continue;
    }
    uint32_t choice = steer.next();
    if (choice % 4 == 0) {
      int backs = 1 + static_cast<int>((choice >> 2) % 3);
      for (int i = 0; i < backs && !s.ss_tokens.buffer_is_empty(); ++i) tokenBack(s);
    }
    switch ((choice >> 4) % 32) {
      case 0: set_use_layout(!UseLayout(s), s); break;
      case 1: set_underscore_idents(!(s.ss_flags & SF_UnderscoreIdents), s); break;
      case 2: hash_opens_no_group(s); break;
      case 3: hash_opens_group(s); break;
      case 4: pop_offside_group(s); break;
      default: break;
    }
  }
  close_scanner(s);
  return 0;
}
