#include "parser/scanner.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/general.h"
#include "core/utilities.h"
#include "platform/fileinfo.h"

namespace ovc {

// ===========================================================================
// Tokens

TokenPriority::TokenPriority(const Priority& p) {
  const Prio* prio = std::get_if<Prio>(&p);
  if (prio == nullptr) return;
  if (prio->level < INT16_MIN || prio->level > INT16_MAX) internal_error("TokenPriority: level out of range");
  tp_level = static_cast<int16_t>(prio->level);
  tp_assoc = static_cast<uint8_t>(prio->assoc);
}

TokenPriority::operator Priority() const {
  if (tp_assoc == no_priority) return Priority(NoPrio{});
  return Priority(Prio{static_cast<Assoc>(tp_assoc), tp_level});
}

Token textToken(TokenKind kind, std::string_view text) {
  Token t(kind);
  t.text = text;
  return t;
}

Token flagToken(TokenKind kind, bool flag) {
  Token t(kind);
  t.flag = flag;
  return t;
}

Token priorityToken(Priority p) {
  Token t(TokenKind::PriorityToken);
  t.priority = p;
  return t;
}

Token codeBlockToken(const std::vector<std::string>* lines) {
  Token t(TokenKind::CodeBlockToken);
  t.code = lines;
  return t;
}

const std::vector<std::string>& codeBlockLines(const Token& t) {
  static const std::vector<std::string> none;
  return t.code ? *t.code : none;
}

Token errorToken(std::string_view message) { return textToken(TokenKind::ErrorToken, message); }

namespace {

// Token texts are copied into blocks of this size, or of their own size
// when they are larger, so that copying one is usually a copy and a bump.
constexpr size_t text_block_bytes = 16 * 1024;

void newTextBlock(size_t size, Input& in) {
  const size_t bytes = std::max(size, text_block_bytes);
  in.inp_text_free = static_cast<char*>(in.inp_texts.allocate(bytes, 1));
  in.inp_text_room = bytes;
}

// n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two words that may
// overlap.
template <class Word>
inline void copyHeadAndTail(char* to, const char* from, size_t n) {
  Word head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Most token texts are a few bytes long: they are copied in at most four
// moves, without a call. 1 <= n <= 16.
inline void copyText(char* to, const char* from, size_t n) {
  if (n >= 8) {
    copyHeadAndTail<uint64_t>(to, from, n);
  } else if (n >= 4) {
    copyHeadAndTail<uint32_t>(to, from, n);
  } else {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// keep, for a text longer than copyText's short moves or one that needs a
// new block.
[[gnu::noinline]] std::string_view keepRare(std::string_view text, Input& in) {
  if (text.size() > in.inp_text_room) newTextBlock(text.size(), in);
  char* place = in.inp_text_free;
  std::memcpy(place, text.data(), text.size());
  in.inp_text_free += text.size();
  in.inp_text_room -= text.size();
  return std::string_view(place, text.size());
}

// Whether keepShort may keep a text of n > 0 bytes.
inline bool keepsShort(size_t n, const Input& in) { return n <= 16 && n <= in.inp_text_room; }

// A copy of a text for which keepsShort holds, made without a call.
inline std::string_view keepShort(std::string_view text, Input& in) {
  const size_t n = text.size();
  char* place = in.inp_text_free;
  copyText(place, text.data(), n);
  in.inp_text_free += n;
  in.inp_text_room -= n;
  return std::string_view(place, n);
}

// See Note [Token texts]. The usual short text is copied without a call;
// see Note [Identifiers without a stack frame].
inline std::string_view keep(std::string_view text, Input& in) {
  if (text.empty()) return std::string_view();
  if (!keepsShort(text.size(), in)) return keepRare(text, in);
  return keepShort(text, in);
}

inline Token keptToken(TokenKind kind, std::string_view text, Input& in) { return textToken(kind, keep(text, in)); }

// Note [Token texts that stay in the line]
// Most token texts, identifiers, operator symbols and the denotations that
// scanInto makes in short, are slices of the current line. When the reader
// keeps its lines in place until it is destroyed (ours do, holding the
// whole text), such a text views the line instead of being copied into
// inp_texts; the reader lives in the scan state, so the view lives as long
// as a copy would. Rewriting a version marker changes a line before any token is
// scanned from it, so a view sees what a copy would have held. Texts made
// up by the scanner (escapes, messages, numbers it built) are always kept.

// keep, for a slice of the current line.
// See Note [Token texts that stay in the line]
inline std::string_view keepSlice(std::string_view text, Input& in) {
  if (in.inp_lines_in_place) return text;
  return keep(text, in);
}

inline Token keptSliceToken(TokenKind kind, std::string_view text, Input& in) {
  return textToken(kind, keepSlice(text, in));
}

Token keptError(std::string_view message, Input& in) { return errorToken(keep(message, in)); }

}  // namespace

const char* token_kind_name(TokenKind kind) {
  switch (kind) {
#define TOKEN_TEXT(name) \
  case TokenKind::name: return #name;
#define TOKEN_SPECIAL(name) \
  case TokenKind::name: return #name;
#define TOKEN_FIXED(name, printed) \
  case TokenKind::name: return #name;
#include "parser/token_kinds.def"
  }
  return "?";
}

std::string toString(const Token& t) {
  switch (t.kind) {
#define TOKEN_TEXT(name) case TokenKind::name:
#include "parser/token_kinds.def"
      return std::string(t.text);
#define TOKEN_FIXED(name, printed) \
  case TokenKind::name: return printed;
#include "parser/token_kinds.def"
    case TokenKind::CharListToken: return "['" + std::string(t.text) + "']";
    case TokenKind::BoolToken: return t.flag ? "True" : "False";
    case TokenKind::LetToken: return t.flag ? "let!" : "let";
    case TokenKind::SeqLetToken: return t.flag ? "#!" : "#";
    case TokenKind::ErrorToken: return "Scanner error: " + std::string(t.text);
    case TokenKind::PriorityToken: {
      const Priority priority = t.priority;
      const Prio* p = std::get_if<Prio>(&priority);
      if (p == nullptr) return "infix";
      const char* assoc = p->assoc == Assoc::LeftAssoc    ? "infixl "
                          : p->assoc == Assoc::RightAssoc ? "infixr "
                                                          : "infix ";
      return assoc + std::to_string(p->level);
    }
  }
  return "";
}

File& write_token(File& f, const Token& t) { return f << toString(t); }

bool token_equal(const Token& a, const Token& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::IdentToken:
    case TokenKind::IntToken:
    case TokenKind::RealToken:
    case TokenKind::StringToken:
    case TokenKind::CharToken:
    case TokenKind::CharListToken:
    case TokenKind::ErrorToken: return a.text == b.text;
    case TokenKind::BoolToken:
    case TokenKind::LetToken:
    case TokenKind::SeqLetToken: return a.flag == b.flag;
    default: return true;
  }
}

namespace {
bool startsDefinitionKind(TokenKind kind) {
  switch (kind) {
    case TokenKind::EqualToken:
    case TokenKind::ColonDefinesToken:
    case TokenKind::DefinesColonToken:
    case TokenKind::SeqLetToken:
    case TokenKind::WhereToken:
    case TokenKind::SpecialToken:
    case TokenKind::WithToken:
    case TokenKind::BarToken:
    case TokenKind::CodeBlockToken: return false;
    default: return true;
  }
}
}  // namespace

bool startsDefinition(const Token& t) { return startsDefinitionKind(t.kind); }

bool startsDefinitionAtColumn(const Token& t, int32_t column, int32_t group_column, bool group_flag) {
  return group_flag && column == group_column && startsDefinition(t);
}

std::optional<bool> determinePriority(const Priority& left_priority, const Priority& right_priority) {
  // Operators without a declared priority never reach here; grouping them
  // would be a guess, so they are reported as not groupable.
  const Prio* left = std::get_if<Prio>(&left_priority);
  const Prio* right = std::get_if<Prio>(&right_priority);
  if (left == nullptr || right == nullptr) return std::nullopt;
  if (left->level != right->level) return right->level < left->level;
  if (left->assoc == Assoc::LeftAssoc && right->assoc == Assoc::LeftAssoc) return true;
  if (left->assoc == Assoc::RightAssoc && right->assoc == Assoc::RightAssoc) return false;
  return std::nullopt;
}

// ===========================================================================
// Characters and lines

namespace {

struct CharTables {
  static constexpr uint8_t single_token_bit = 0x40;
  bool ident[256] = {};
  // Letters whose token never depends on the context's character rules (all
  // but "E" and "A", which begin quantifiers in TypeContext).
  bool plain_ident_start[256] = {};
  // The letters whose token is an identifier of the usual kind in a context
  // other than TypeContext: plain_ident_start with "E" and "A".
  bool plain_ident_start_untyped[256] = {};
  // The characters a block comment looks at: its brackets, tabs, line ends.
  bool in_comment[256] = {};
  // The characters that are neither white space nor the start of a comment.
  bool starts_token_directly[256] = {};
  // The characters of operator symbols: those of is_special_char, looked up
  // without a call.
  bool special[256] = {};
  // Bit 0: starts_token_directly; bit 1 + c for each ScanContext c: the
  // character starts an identifier of the usual kind in c; bit
  // single_token_bit: the character is a token by itself in every context,
  // of kind single_kind. See Note [One look at the first character of a
  // token]
  uint8_t token_start[256] = {};
  TokenKind single_kind[256] = {};
  constexpr CharTables() {
    for (int c = 'a'; c <= 'z'; ++c) ident[c] = plain_ident_start[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) ident[c] = plain_ident_start[c] = true;
    for (int c = '0'; c <= '9'; ++c) ident[c] = true;
    ident[static_cast<unsigned char>('_')] = true;
    ident[static_cast<unsigned char>('`')] = plain_ident_start[static_cast<unsigned char>('`')] = true;
    for (int c = 0; c < 256; ++c) plain_ident_start_untyped[c] = plain_ident_start[c];
    plain_ident_start[static_cast<unsigned char>('E')] = plain_ident_start[static_cast<unsigned char>('A')] = false;
    for (unsigned char c : std::string_view("/*\t\n\r")) in_comment[c] = true;
    for (int c = 0; c < 256; ++c) starts_token_directly[c] = true;
    for (unsigned char c : std::string_view(" \t\n\r\f\v/")) starts_token_directly[c] = false;
    for (unsigned char c : std::string_view("~@#$%^?!+-*<>\\/|&=:.")) special[c] = true;
    for (int c = 0; c < 256; ++c) {
      token_start[c] = starts_token_directly[c] ? 1 : 0;
      for (int context = 0; context <= static_cast<int>(ScanContext::GenericContext); ++context) {
        const bool* plain =
            context == static_cast<int>(ScanContext::TypeContext) ? plain_ident_start : plain_ident_start_untyped;
        if (plain[c]) token_start[c] |= static_cast<uint8_t>(2u << context);
      }
    }
    const std::pair<char, TokenKind> singles[] = {
        {'(', TokenKind::OpenToken},         {')', TokenKind::CloseToken}, {'[', TokenKind::SquareOpenToken},
        {']', TokenKind::SquareCloseToken}, {',', TokenKind::CommaToken}, {';', TokenKind::SemicolonToken}};
    for (const auto& [c, kind] : singles) {
      token_start[static_cast<unsigned char>(c)] |= single_token_bit;
      single_kind[static_cast<unsigned char>(c)] = kind;
    }
  }
};
constexpr CharTables char_tables;

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isOctDigit(char c) { return c >= '0' && c <= '7'; }
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool isIdentChar(char c, ScanContext context) {
  return char_tables.ident[static_cast<unsigned char>(c)] || (c == '^' && context == ScanContext::TypeContext);
}

inline bool isSpecial(char c) { return char_tables.special[static_cast<unsigned char>(c)]; }

inline bool isWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

inline int32_t nextTabStop(int32_t col, int32_t width) { return (col / width + 1) * width; }

inline void toNextLine(Input& in) {
  in.inp_pos.fp_line += 1;
  in.inp_pos.fp_col = 0;
}

// Note [Lines taken in a run]
// The token scanners stop at a line end wherever they meet one, comparing
// indexes with inp_line_size only as a bound. So the lines of a module are
// not taken from the reader one at a time, each searched for its line end:
// advance_over_lines takes every whole line that is left as one run, and
// the current line runs on over the rest of the run (inp_line_runs_on),
// inp_line_size bounding the run. At a line end it passes into the next
// line of the run itself, as dropLine and loadLine would, without a
// search; a line end is a line feed, a carriage return and a line feed, or
// a carriage return alone, as for the reader. Everything else needs the
// current line exactly as loadLine sets it: reading across line ends
// (readChar, comments, code blocks), the lines that may begin with a
// version marker (any that begins with "/" or "0": it is rewritten as it
// is loaded), and the end of the run. Those first end the run with endRun,
// which cuts the current line at its line end and gives the lines after it
// back to the reader, so that they are loaded one by one until the next
// run is taken.

// The current line, running on in a run of lines, cut at its line feed;
// the reader answers the lines after it again. See Note [Lines taken in a
// run]
[[gnu::noinline]] void endRun(Input& in) {
  in.inp_line_runs_on = false;
  // The token scanners stop at the line end, so it lies at inp_index or
  // after it; the run ends in one.
  const char* line = in.inp_line;
  const size_t run = in.inp_line_size;
  const size_t i = in.inp_index;
  size_t end = std::min(run, i + findLineFeed(line + i, run - i));
  if (const void* cr = std::memchr(line + i, '\r', end - i)) {
    end = static_cast<size_t>(static_cast<const char*>(cr) - line);
    if (end + 1 < run && line[end + 1] == '\n') end += 1;
  }
  in.inp_file.giveBackLines(run - (end + 1));
  in.inp_line_size = end + 1;
}

// The current line exactly as loadLine set it, for what reads past the
// token scanners' bound. See Note [Lines taken in a run]
inline void settleLine(Input& in) {
  if (in.inp_line_runs_on) [[unlikely]]
    endRun(in);
}

// Drops the rest of the current line, which does not run on (see Note
// [Lines taken in a run]); the stream is the file again.
inline void dropLine(Input& in) {
  in.inp_has_line = false;
  toNextLine(in);
}

// The version marker at the start of a line of five or more bytes that
// begins with "/" or "0", rewritten.
[[gnu::noinline]] void rewriteVersionMarker(std::span<char> line) {
  static constexpr struct {
    const char* marker;
    const char* replacement;
  } markers[] = {{"/*2.0", "/***/"}, {"0.2*/", "/***/"}, {"//1.3", "/*1.3"}, {"//3.1", "3.1*/"}};
  for (const auto& m : markers) {
    if (std::memcmp(line.data(), m.marker, 5) == 0) {
      std::memcpy(line.data(), m.replacement, 5);
      break;
    }
  }
}

// Whether the line is one that rewriteVersionMarker may change. Few lines
// begin as a marker does.
inline bool mayBeVersionMarker(std::span<const char> line) {
  return line.size() >= 5 && (line[0] == '/' || line[0] == '0');
}

// rewrite_version_marker_line, inline for loadLine, which takes every line
// of the file.
inline std::span<char> nextLineRewritten(LineReader& file) {
  std::span<char> line = file.nextLine();
  if (mayBeVersionMarker(line)) rewriteVersionMarker(line);
  return line;
}

// Makes the line, not empty and rewritten, the current one; or the first
// line of a run of lines. See Note [Lines taken in a run]
inline void setLine(Input& in, std::span<char> line, bool run = false) {
  in.inp_line = line.data();
  in.inp_line_size = line.size();
  in.inp_index = 0;
  in.inp_has_line = true;
  in.inp_line_runs_on = run;
}

// loadLine, inline where the delivery passes from line to line.
[[gnu::always_inline]] inline bool loadLineInline(Input& in) {
  std::span<char> line = nextLineRewritten(in.inp_file);
  if (line.empty()) return false;
  setLine(in, line);
  return true;
}

bool loadLine(Input& in) { return loadLineInline(in); }

// Note [Reading inside a line]
// Apart from the quoted denotations and code blocks, which read with
// readChar and may cross line ends, every character of a token after the
// first comes from the current line: such a token never continues past a
// line end or a tab, and its scanner reads with readNormalChar, which stops
// there. A line handed out by the
// reader ends in its line end unless it is the last line of the file, so
// readNormalChar, which is only ever called after an ordinary character of
// the line was consumed, finds a character of the same line, a line end or
// the end of the file. That makes reading "the next ordinary character" the
// same as looking at the next byte of the line buffer, which is what the
// token scanners below do, and it makes every character given back one of
// the current line.

// The next ordinary character of the current line without consuming it, or
// -1 when none follows. See Note [Reading inside a line].
inline int peekNormal(const Input& in) {
  if (!in.inp_has_line || in.inp_index >= in.inp_line_size) return -1;
  char c = in.inp_line[in.inp_index];
  if (c == '\n' || c == '\r' || c == '\t') return -1;
  return static_cast<unsigned char>(c);
}

// Consumes the character peekNormal answered.
inline void consume(Input& in) {
  in.inp_index += 1;
  in.inp_pos.fp_col += 1;
}

}  // namespace

std::span<char> rewrite_version_marker_line(LineReader& file) { return nextLineRewritten(file); }

CharRead readChar(Input& in) {
  settleLine(in);
  for (;;) {
    if (in.inp_has_line) {
      if (in.inp_index < in.inp_line_size) {
        char c = in.inp_line[in.inp_index++];
        switch (c) {
          case '\n': toNextLine(in); return {'\n', false};
          case '\r':
            if (in.inp_index < in.inp_line_size && in.inp_line[in.inp_index] == '\n') in.inp_index += 1;
            toNextLine(in);
            return {'\n', false};
          case '\t': in.inp_pos.fp_col = nextTabStop(in.inp_pos.fp_col, in.inp_tabsize); return {'\t', false};
          default: in.inp_pos.fp_col += 1; return {c, false};
        }
      }
      in.inp_has_line = false;
    }
    if (!loadLine(in)) {
      toNextLine(in);
      return {'\n', true};
    }
  }
}

CharRead readNormalChar(Input& in) {
  settleLine(in);
  for (;;) {
    if (in.inp_has_line) {
      if (in.inp_index < in.inp_line_size) {
        char c = in.inp_line[in.inp_index];
        if (c == '\n' || c == '\r' || c == '\t') return {'\n', true};
        consume(in);
        return {c, false};
      }
      // A line without a line end is the last one: the file ends here, and
      // the line stays current so that its last character can be given
      // back. See Note [Reading inside a line].
      if (in.inp_line_size == 0 || !isLineEnd(in.inp_line[in.inp_line_size - 1])) return {'\n', true};
      in.inp_has_line = false;
    }
    if (!loadLine(in)) return {'\n', true};
  }
}

void charBack(Input& in) {
  if (!in.inp_has_line || in.inp_index == 0) internal_error("scanner, charBack: no character to give back");
  in.inp_index -= 1;
  in.inp_pos.fp_col -= 1;
}

namespace {

// Entered after "//".
void skip_line_comment(Input& in) {
  if (in.inp_has_line && in.inp_index < in.inp_line_size) {
    dropLine(in);
    return;
  }
  for (;;) {
    CharRead r = readChar(in);
    if (r.flag || r.c == '\n') return;
  }
}

constexpr std::string_view comment_eof_error = "end of file encountered inside comment";

// Entered after "/*". Nested comments are counted rather than recursed into,
// so that no depth of nesting can exhaust the stack.
std::optional<std::string_view> skip_block_comment(Input& in) {
  int64_t depth = 1;
  for (;;) {
    char c;
    if (in.inp_has_line && in.inp_index < in.inp_line_size) {
      // Characters that mean nothing inside a comment are passed in one go.
      const char* line = in.inp_line;
      size_t i = in.inp_index;
      while (i < in.inp_line_size && !char_tables.in_comment[static_cast<unsigned char>(line[i])]) ++i;
      in.inp_pos.fp_col += static_cast<int32_t>(i - in.inp_index);
      in.inp_index = i;
      if (i == in.inp_line_size) continue;
      c = line[i];
      if (isLineEnd(c)) {
        dropLine(in);
        continue;
      }
      in.inp_index += 1;
      in.inp_pos.fp_col = c == '\t' ? nextTabStop(in.inp_pos.fp_col, in.inp_tabsize) : in.inp_pos.fp_col + 1;
    } else {
      CharRead r = readChar(in);
      if (r.flag) return comment_eof_error;
      c = r.c;
    }
    if (c == '/') {
      CharRead r = readChar(in);
      if (r.flag) return comment_eof_error;
      if (r.c == '/')
        skip_line_comment(in);
      else if (r.c == '*')
        depth += 1;
    } else if (c == '*') {
      for (;;) {
        CharRead n = readNormalChar(in);
        if (n.flag) {
          if (readChar(in).flag) return comment_eof_error;
          break;
        }
        if (n.c == '/') {
          depth -= 1;
          if (depth == 0) return std::nullopt;
          break;
        }
        if (n.c != '*') break;
      }
    }
  }
}

}  // namespace

SkipResult skip_comments(Input& in) {
  settleLine(in);
  for (;;) {
    char c;
    for (;;) {
      if (!in.inp_has_line || in.inp_index >= in.inp_line_size) {
        CharRead r = readChar(in);
        if (r.flag) return {std::nullopt, '\n'};
        if (isWhiteSpace(r.c)) continue;
        c = r.c;
        break;
      }
      // White space within the line, in local variables.
      const char* line = in.inp_line;
      const size_t size = in.inp_line_size;
      size_t i = in.inp_index;
      int32_t col = in.inp_pos.fp_col;
      bool line_end = false;
      for (; i < size; ++i) {
        char w = line[i];
        if (w == ' ' || w == '\f' || w == '\v') {
          col += 1;
        } else if (w == '\t') {
          col = nextTabStop(col, in.inp_tabsize);
        } else {
          line_end = isLineEnd(w);
          break;
        }
      }
      in.inp_index = i;
      in.inp_pos.fp_col = col;
      if (i == size) continue;
      if (line_end) {
        dropLine(in);
        continue;
      }
      c = line[i];
      consume(in);
      break;
    }
    if (c != '/') return {std::nullopt, c};
    CharRead n = readNormalChar(in);
    if (n.flag) return {std::nullopt, '/'};
    if (n.c == '/') {
      skip_line_comment(in);
    } else if (n.c == '*') {
      if (auto error = skip_block_comment(in)) return {error, '\n'};
    } else {
      charBack(in);
      return {std::nullopt, '/'};
    }
  }
}

std::string read_rest_of_line(Input& in) {
  settleLine(in);
  if (in.inp_has_line) {
    if (in.inp_index < in.inp_line_size) {
      std::string rest(in.inp_line + in.inp_index, in.inp_line_size - in.inp_index);
      dropLine(in);
      return rest;
    }
    dropLine(in);
  }
  if (!loadLine(in)) return std::string();
  std::string whole(in.inp_line, in.inp_line_size);
  dropLine(in);
  return whole;
}

int32_t line_index(const Input& in) {
  if (!in.inp_has_line || in.inp_index == 0) return 0;
  return static_cast<int32_t>(in.inp_index - 1);
}

bool at_end_of_file(Input& in) { return !in.inp_has_line && in.inp_file.atEnd(); }

File& write_line_and_column(File& f, int32_t line, int32_t column) { return f << line << ";" << column; }

// ===========================================================================
// Identifiers, keywords and priorities

namespace {

// Note [A priority keyword at the end of the file]
// A priority keyword followed only by white space and comments up to the end
// of the file has nothing to give back: it gets the default level 9, and the
// end of the file is found again by the next token. When one of those
// comments is left open, the priority token gives way to the comment's error
// token, so that the unterminated comment is still reported.

// Reads the level after "infix", "infixl" or "infixr"; No when a comment is
// left open (its text in comment_error).
std::optional<int32_t> scan_priority(Input& in, std::optional<std::string_view>& comment_error) {
  SkipResult r = skip_comments(in);
  if (r.error) {
    comment_error = r.error;
    return std::nullopt;
  }
  if (isDigit(r.c)) return r.c - '0';
  // A line feed is what skip_comments answers at the end of the file only.
  if (r.c != '\n') charBack(in);
  return 9;
}

Token priorityKeyword(Assoc assoc, Input& in) {
  std::optional<std::string_view> comment_error;
  std::optional<int32_t> level = scan_priority(in, comment_error);
  // See Note [A priority keyword at the end of the file]
  if (!level) return errorToken(*comment_error);
  return priorityToken(Prio{assoc, *level});
}

inline bool readOptionalExclamation(Input& in) {
  if (peekNormal(in) == '!') {
    consume(in);
    return true;
  }
  return false;
}

// Note [Keywords listed once]
// The keywords are the TOKEN_KEYWORD lines of token_kinds.def: a word, its
// token, the contexts it is a keyword in and how its token is made. Every
// table of the scanner that knows keywords is expanded from those lines:
// the search that makes a word's token (keyword_into), the question
// whether a word is a keyword in some context (keyword_in_some_context) and
// the table of first letters and lengths (see Note [Telling identifiers
// from keywords by first letter and length]). The search is made per
// length, as a switch over the word's length would be written by hand:
// each case tries, in the table's order, the keywords of that length that
// the context has, each a compare of constant length that GCC makes in
// place.

// The contexts a keyword is one in, as bits by scan context.
enum KeywordContexts : uint8_t {
  KC_General = 1u << static_cast<int>(ScanContext::GeneralContext),
  KC_Type = 1u << static_cast<int>(ScanContext::TypeContext),
  KC_Function = 1u << static_cast<int>(ScanContext::FunctionContext),
  KC_Code = 1u << static_cast<int>(ScanContext::CodeContext),
  KC_Generic = 1u << static_cast<int>(ScanContext::GenericContext),
  KC_Every = KC_General | KC_Type | KC_Function | KC_Code | KC_Generic,
};

// How a keyword's token is made; see token_kinds.def.
enum KeywordMade : uint8_t { KM_Plain, KM_True, KM_False, KM_Strict, KM_NoAssoc, KM_LeftAssoc, KM_RightAssoc };

struct Keyword {
  std::string_view spelling;
  TokenKind kind;
  uint8_t contexts;
  KeywordMade made;
};

// See Note [Keywords listed once]
constexpr Keyword keywords[] = {
#define TOKEN_KEYWORD(spelling, name, contexts, made) Keyword{spelling, TokenKind::name, contexts, made},
#include "parser/token_kinds.def"
};

// No keyword is longer than the lengths that the table of first letters
// and lengths holds, none is empty, and a word listed twice is a keyword in
// contexts that do not meet, so that the order of the lines decides nothing.
constexpr size_t kMaxKeywordLength = 15;
static_assert([] {
  for (size_t i = 0; i < std::size(keywords); ++i) {
    if (keywords[i].spelling.empty() || keywords[i].spelling.size() > kMaxKeywordLength) return false;
    for (size_t j = 0; j < i; ++j)
      if (keywords[i].spelling == keywords[j].spelling && (keywords[i].contexts & keywords[j].contexts) != 0)
        return false;
  }
  return true;
}());

// The token of the keyword k into out.
[[gnu::always_inline]] inline void make_keyword_token(const Keyword& k, Input& in, Token& out) {
  switch (k.made) {
    case KM_Plain: out = Token(k.kind); return;
    case KM_True: out = flagToken(k.kind, true); return;
    case KM_False: out = flagToken(k.kind, false); return;
    case KM_Strict: out = flagToken(k.kind, readOptionalExclamation(in)); return;
    case KM_NoAssoc: out = priorityKeyword(Assoc::NoAssoc, in); return;
    case KM_LeftAssoc: out = priorityKeyword(Assoc::LeftAssoc, in); return;
    case KM_RightAssoc: out = priorityKeyword(Assoc::RightAssoc, in); return;
  }
}

// Whether word, of length N, is the keyword keywords[I] in the context; its
// token is then made into out. See Note [Keywords listed once]
template <size_t I, size_t N>
[[gnu::always_inline]] inline bool is_keyword_at(ScanContext context, std::string_view word, Input& in, Token& out) {
  constexpr Keyword k = keywords[I];
  if constexpr (k.spelling.size() != N) {
    return false;
  } else {
    if (k.contexts != KC_Every && ((k.contexts >> static_cast<int>(context)) & 1) == 0) return false;
    if (std::memcmp(word.data(), k.spelling.data(), N) != 0) return false;
    make_keyword_token(k, in, out);
    return true;
  }
}

// The token of word, of length N, into out when it is a keyword of the
// context. See Note [Keywords listed once]
template <size_t N>
[[gnu::always_inline]] inline bool keyword_of_length(ScanContext context, std::string_view word, Input& in,
                                                     Token& out) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return (is_keyword_at<I, N>(context, word, in, out) || ...);
  }(std::make_index_sequence<std::size(keywords)>{});
}

// Whether word, of length N, is a keyword in some context.
template <size_t N>
[[gnu::always_inline]] inline bool some_keyword_of_length(std::string_view word) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return ((keywords[I].spelling.size() == N && std::memcmp(word.data(), keywords[I].spelling.data(), N) == 0) ||
            ...);
  }(std::make_index_sequence<std::size(keywords)>{});
}

// The cases of a switch over a word's length from 3 on, one per length a
// keyword may have; each is the statement made by ACTION of the length.
// The lengths 1 and 2, which two symbols share with the keywords, have
// cases of their own.
#define OVC_KEYWORD_LENGTHS_FROM_3(ACTION)                                                                  \
  case 3: ACTION(3) case 4: ACTION(4) case 5: ACTION(5) case 6: ACTION(6) case 7: ACTION(7) case 8: ACTION(8) \
  case 9: ACTION(9) case 10: ACTION(10) case 11: ACTION(11) case 12: ACTION(12) case 13: ACTION(13)          \
  case 14: ACTION(14) case 15: ACTION(15)
static_assert(kMaxKeywordLength == 15, "OVC_KEYWORD_LENGTHS_FROM_3 has a case for every length");

// The keyword the word is in the context, or else the identifier; and the
// two symbols that the symbol scanner leaves to this function, "!" and the
// "*/" that ends no comment. The token is written into out, most often a
// slot of the token buffer; see Note [Tokens scanned into their buffer
// slot]. See Note [Keywords listed once]
void keyword_into(ScanContext context, std::string_view word, Input& in, Token& out) {
  switch (word.size()) {
    case 1:
      if (word[0] == '!') {
        out = Token(TokenKind::ExclamationToken);
        return;
      }
      if (keyword_of_length<1>(context, word, in, out)) return;
      break;
    case 2:
      if (std::memcmp(word.data(), "*/", 2) == 0) {
        out = errorToken("Unexpected end of comment, */");
        return;
      }
      if (keyword_of_length<2>(context, word, in, out)) return;
      break;
#define OVC_KEYWORD_INTO(n)                                  \
  if (keyword_of_length<n>(context, word, in, out)) return; \
  break;
      OVC_KEYWORD_LENGTHS_FROM_3(OVC_KEYWORD_INTO)
#undef OVC_KEYWORD_INTO
    default: break;
  }
  out = keptSliceToken(TokenKind::IdentToken, word, in);
}

Token keyword_by_context(ScanContext context, std::string_view word, Input& in) {
  Token t;
  keyword_into(context, word, in, t);
  return t;
}

// Whether keyword_by_context makes something else than an identifier of
// the word in at least one context; asked on the path of given-back
// identifiers. See Note [A given-back identifier that no context changes]
inline bool keyword_in_some_context(std::string_view word) {
  switch (word.size()) {
#define OVC_SOME_KEYWORD(n) return some_keyword_of_length<n>(word);
    case 1: OVC_SOME_KEYWORD(1) case 2: OVC_SOME_KEYWORD(2) OVC_KEYWORD_LENGTHS_FROM_3(OVC_SOME_KEYWORD)
#undef OVC_SOME_KEYWORD
    default: return false;
  }
}
#undef OVC_KEYWORD_LENGTHS_FROM_3

// Note [Telling identifiers from keywords by first letter and length]
// Every identifier and operator symbol is looked up in the keyword tables
// unless it plainly cannot be a keyword. A table gives, for each first
// character, the lengths (as bits) of the words beginning with it that
// keyword_by_context treats specially: the keywords and the two symbols
// "!" and "*/". A word whose first character and length match no such word
// is an identifier without a look at the tables, which is most identifiers
// even where their first letter begins some keyword. No keyword is longer
// than kMaxKeywordLength, so sixteen bits are enough.
struct KeywordLengths {
  uint16_t lengths[256] = {};
  constexpr KeywordLengths() {
    auto add = [this](std::string_view word) {
      lengths[static_cast<unsigned char>(word[0])] |= static_cast<uint16_t>(1u << word.size());
    };
    for (const Keyword& k : keywords) add(k.spelling);
    add("!");
    add("*/");
  }
};
constexpr KeywordLengths keyword_lengths;
static_assert(kMaxKeywordLength < 16);

// Note [Identifier extents in one table]
// The extent of every identifier is a run over its characters, and
// identifiers are nearly half the tokens, so the run looks at one table in
// every context. TypeContext differs from the others only in "^", which
// is an identifier character there: a run that stops at a "^" in that
// context goes on after it. That costs one test per identifier, where
// choosing the table by the context cost more. A line ends in its line end,
// which is no identifier character, or, the last line of a file, right
// before a NUL byte that the reader keeps after it (see Note [The byte
// after the last line] in linereader.h), which is none either: the run
// stops inside the line or at its end without comparing each index with
// the line's size.

// The index of the first byte at or after e that is no identifier
// character in the context, or the line's size; e <= the size.
// See Note [Identifier extents in one table]
inline size_t identEnd(const char* line, size_t e, ScanContext context) {
  for (;;) {
    while (char_tables.ident[static_cast<unsigned char>(line[e])]) ++e;
    if (line[e] != '^' || context != ScanContext::TypeContext) return e;
    ++e;
  }
}

// Consumes the rest of an identifier of which n characters have been
// consumed already from the current line, and answers the whole word (a
// slice of the line). The caller makes sure there is such a line.
inline std::string_view identExtentInLine(size_t n, ScanContext context, Input& in) {
  const char* line = in.inp_line;
  const size_t s = in.inp_index;
  const size_t e = identEnd(line, s, context);
  in.inp_index = e;
  in.inp_pos.fp_col += static_cast<int32_t>(e - s);
  return std::string_view(line + s - n, e - s + n);
}

// identExtentInLine, for callers that do not know there is a current line.
inline std::string_view scanIdentExtent(size_t n, ScanContext context, Input& in) {
  if (!in.inp_has_line || in.inp_index < n) internal_error("scanner, ScanIdentFast: no current line");
  return identExtentInLine(n, context, in);
}

// See Note [Telling identifiers from keywords by first letter and length]
inline bool mayBeKeyword(std::string_view word) {
  return word.size() < 16 && ((keyword_lengths.lengths[static_cast<unsigned char>(word[0])] >> word.size()) & 1) != 0;
}

// n characters of the identifier have been consumed already.
Token ScanIdentFast(size_t n, ScanContext context, Input& in) {
  std::string_view word = scanIdentExtent(n, context, in);
  if (!mayBeKeyword(word)) return keptSliceToken(TokenKind::IdentToken, word, in);
  return keyword_by_context(context, word, in);
}

// After "{" in CodeContext. Reads whole lines; see Note [Reading inside a
// line].
Token scan_code_block(Input& in) {
  std::vector<std::string> lines;
  for (;;) {
    CharRead r = readChar(in);
    if (r.flag) return errorToken("eof in code block");
    char c = r.c;
    if (c == '}') return codeBlockToken(in.inp_texts.make<std::vector<std::string>>(std::move(lines)));
    if (c == '\n' || c == ' ' || c == '\t' || c == '\f' || c == '\v') continue;
    std::string code(1, c);
    code += read_rest_of_line(in);
    if (code.size() >= 2 && code.compare(code.size() - 2, 2, "\r\n") == 0)
      code.resize(code.size() - 2);
    else if (!code.empty() && isLineEnd(code.back()))
      code.pop_back();
    lines.push_back(std::move(code));
  }
}

// ===========================================================================
// Literal denotations

// The canonical text of a character value.
void charValueToText(int value, std::string& text) {
  switch (value) {
    case 10: text += "\\n"; return;
    case 13: text += "\\r"; return;
    case 12: text += "\\f"; return;
    case 9: text += "\\t"; return;
    case 92: text += "\\\\"; return;
    case 34: text += "\\\""; return;
    case 39: text += "\\'"; return;
    default: break;
  }
  if (value >= 32 && value <= 126) {
    text += static_cast<char>(value);
    return;
  }
  text += '\\';
  text += static_cast<char>('0' + (value / 64) % 8);
  text += static_cast<char>('0' + (value / 8) % 8);
  text += static_cast<char>('0' + value % 8);
}

// After a backslash inside quotes; the backslash is not in the text. False
// when a numeric escape exceeds 255.
bool scanEscape(std::string& text, Input& in) {
  int c = peekNormal(in);
  if (c < 0) return true;  // the backslash is dropped
  consume(in);
  int base = 0, max_digits = 0, value = 0;
  switch (c) {
    case 'n':
    case 'r':
    case 'f':
    case 't':
    case '\\':
    case '"':
    case '\'':
      text += '\\';
      text += static_cast<char>(c);
      return true;
    case 'b': charValueToText(8, text); return true;
    case 'v': charValueToText(11, text); return true;
    case 'x':
    case 'X': base = 16, max_digits = 2; break;
    case 'd':
    case 'D': base = 10, max_digits = 3; break;
    case '0': base = 8, max_digits = 3; break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': base = 8, max_digits = 2, value = c - '0'; break;
    default: text += static_cast<char>(c); return true;
  }
  for (int i = 0; i < max_digits; ++i) {
    int d = peekNormal(in);
    if (d < 0) break;
    int v = base == 16 ? hexValue(static_cast<char>(d))
            : (d >= '0' && d < '0' + base) ? d - '0'
                                           : -1;
    if (v < 0) break;
    consume(in);
    value = value * base + v;
  }
  if (value > 255) return false;
  charValueToText(value, text);
  return true;
}

enum class QuotedState { String, EndOfChar, CharList };

// The rest of a string, character or character-list denotation. text holds
// the opening quote and what was read so far.
Token scanQuoted(QuotedState state, std::string text, Input& in) {
  for (;;) {
    if (state == QuotedState::String) {
      // Runs of plain characters are taken from the line in one piece.
      if (in.inp_has_line) {
        const char* line = in.inp_line;
        size_t i = in.inp_index, j = i;
        while (j < in.inp_line_size) {
          char c = line[j];
          if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t') break;
          ++j;
        }
        if (j > i) {
          text.append(line + i, j - i);
          in.inp_index = j;
          in.inp_pos.fp_col += static_cast<int32_t>(j - i);
        }
      }
      CharRead r = readChar(in);
      if (r.flag) return errorToken("End of file inside String denotation");
      if (r.c == '\\') {
        if (!scanEscape(text, in)) return errorToken("invalid char, value > 255");
      } else if (r.c == '"') {
        text += '"';
        return keptToken(TokenKind::StringToken, text, in);
      } else if (r.c == '\n') {
        return errorToken("new line in string denotation");
      } else {
        text += r.c;
      }
    } else if (state == QuotedState::EndOfChar) {
      CharRead r = readChar(in);
      if (r.flag) return errorToken("End of file inside char denotation");
      if (r.c == '\'') {
        text += '\'';
        return keptToken(TokenKind::CharToken, text, in);
      }
      if (r.c == '\\') {
        if (!scanEscape(text, in)) return errorToken("invalid char, value > 255");
      } else {
        text += r.c;
      }
      state = QuotedState::CharList;
    } else {
      CharRead r = readChar(in);
      if (r.flag) return errorToken("End of file inside char list denotation");
      if (r.c == '\'') return keptToken(TokenKind::CharListToken, std::string_view(text).substr(1), in);
      if (r.c == '\\') {
        if (!scanEscape(text, in)) return errorToken("invalid char, value > 255");
      } else if (r.c == '\n') {
        return errorToken("newline in char list");
      } else {
        text += r.c;
      }
    }
  }
}

Token scanCharDenotation(Input& in) {
  std::string text = "'";
  CharRead r = readChar(in);
  if (r.flag) return errorToken("End of file inside Char denotation");
  if (r.c == '\'') return textToken(TokenKind::CharListToken, std::string_view());
  if (r.c == '\\') {
    if (!scanEscape(text, in)) return errorToken("invalid char, value > 255");
  } else {
    text += r.c;
  }
  return scanQuoted(QuotedState::EndOfChar, std::move(text), in);
}

// Exponent digits, after "E" and an optional sign.
Token scanExponentDigits(std::string& text, Input& in) {
  for (int c; (c = peekNormal(in)) >= 0;) {
    if (!isDigit(static_cast<char>(c))) {
      if (isDigit(text.back())) return keptToken(TokenKind::RealToken, text, in);
      return keptError("Digit expected after " + text, in);
    }
    consume(in);
    text += static_cast<char>(c);
  }
  return keptToken(TokenKind::RealToken, text, in);
}

// Entered with "E" appended to the text.
Token scanExponent(std::string& text, Input& in) {
  int c = peekNormal(in);
  if (c < 0) return keptToken(TokenKind::RealToken, text, in);
  if (c == '+') {
    consume(in);
  } else if (c == '-' || isDigit(static_cast<char>(c))) {
    consume(in);
    text += static_cast<char>(c);
  } else {
    return keptError("Digit or sign expected after " + text, in);
  }
  return scanExponentDigits(text, in);
}

// Entered after a "." that is not yet in the text.
Token scanFraction(std::string& text, Input& in) {
  int c = peekNormal(in);
  if (c < 0) return keptError("Incorrect Real at end of file: " + text + ".", in);
  if (!isDigit(static_cast<char>(c))) {
    charBack(in);  // the "."
    return keptToken(TokenKind::IntToken, text, in);
  }
  consume(in);
  text += '.';
  text += static_cast<char>(c);
  while ((c = peekNormal(in)) >= 0) {
    if (isDigit(static_cast<char>(c))) {
      consume(in);
      text += static_cast<char>(c);
    } else if (c == 'E') {
      consume(in);
      text += 'E';
      return scanExponent(text, in);
    } else {
      break;
    }
  }
  return keptToken(TokenKind::RealToken, text, in);
}

// Octal and hexadecimal denotations keep the low 32 bits of their value.
Token radixDenotation(uint32_t value, int base, bool negative, Input& in) {
  for (int c; (c = peekNormal(in)) >= 0;) {
    int d = base == 16 ? hexValue(static_cast<char>(c)) : isOctDigit(static_cast<char>(c)) ? c - '0' : -1;
    if (d < 0) break;
    consume(in);
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  if (negative) value = 0u - value;
  return keptToken(TokenKind::IntToken, std::to_string(static_cast<int32_t>(value)), in);
}

// sign is 0, '-' or '+'; the first digit has been consumed.
Token scanNumeral(char sign, char first, Input& in) {
  std::string text;
  if (sign != 0) text += sign;
  text += first;
  if (first == '0') {
    int c = peekNormal(in);
    if (c < 0) return keptToken(TokenKind::IntToken, text, in);
    if (c == 'x') {
      consume(in);
      int c2 = peekNormal(in);
      int d = c2 < 0 ? -1 : hexValue(static_cast<char>(c2));
      if (d < 0) {
        charBack(in);  // the "x"
        return textToken(TokenKind::IntToken, "0");
      }
      consume(in);
      return radixDenotation(static_cast<uint32_t>(d), 16, sign == '-', in);
    }
    if (isOctDigit(static_cast<char>(c))) {
      consume(in);
      return radixDenotation(static_cast<uint32_t>(c - '0'), 8, sign == '-', in);
    }
    if (c == '.') {
      consume(in);
      return scanFraction(text, in);
    }
    return textToken(TokenKind::IntToken, "0");
  }
  // The digits of the line in one piece; see Note [Reading inside a line].
  const char* line = in.inp_line;
  size_t i = in.inp_index;
  while (i < in.inp_line_size && isDigit(line[i])) ++i;
  text.append(line + in.inp_index, i - in.inp_index);
  in.inp_pos.fp_col += static_cast<int32_t>(i - in.inp_index);
  in.inp_index = i;
  int c = peekNormal(in);
  if (c == 'E') {
    consume(in);
    text += 'E';
    return scanExponent(text, in);
  }
  if (c == '.') {
    consume(in);
    return scanFraction(text, in);
  }
  return keptToken(TokenKind::IntToken, text, in);
}

// ===========================================================================
// Character dispatch and operator symbols

// The operator symbol that began at index start of the current line: its
// rest of the run of special characters is consumed. See Note [Reading
// inside a line]: the symbol is the slice of the line.
inline std::string_view operatorExtent(size_t start, Input& in) {
  const char* line = in.inp_line;
  size_t e = in.inp_index;
  while (e < in.inp_line_size && isSpecial(line[e])) ++e;
  in.inp_pos.fp_col += static_cast<int32_t>(e - in.inp_index);
  in.inp_index = e;
  return std::string_view(line + start, e - start);
}

// The operator symbol that began at index start of the current line,
// classified by the keyword tables.
Token scanOperator(size_t start, ScanContext context, Input& in) {
  const std::string_view symbol = operatorExtent(start, in);
  if (!mayBeKeyword(symbol)) return keptSliceToken(TokenKind::IdentToken, symbol, in);
  return keyword_by_context(context, symbol, in);
}

Token scanOperatorWithDefault(size_t start, TokenKind default_token, ScanContext context, Input& in) {
  int c = peekNormal(in);
  if (c >= 0 && isSpecial(static_cast<char>(c))) return scanOperator(start, context, in);
  return Token(default_token);
}

inline bool nextIsSpecial(const Input& in) {
  int c = peekNormal(in);
  return c >= 0 && isSpecial(static_cast<char>(c));
}

// The character before the one read last on the current line; a line feed
// when that one is the first of its line.
inline char previousChar(const Input& in) { return in.inp_index >= 2 ? in.inp_line[in.inp_index - 2] : '\n'; }

inline bool signMayStartNumber(char p) {
  return p == ',' || p == '[' || p == '(' || p == '{' || p == '/' || isWhiteSpace(p);
}

}  // namespace

Token scan_char_token(char c, ScanContext context, Input& in) {
  using K = TokenKind;
  const bool type = context == ScanContext::TypeContext;
  // See Note [Reading inside a line]: c is the character before inp_index.
  if (!in.inp_has_line || in.inp_index == 0 || in.inp_line[in.inp_index - 1] != c)
    internal_error("scanner, scan_char_token: the first character is not the one read last");
  const size_t start = in.inp_index - 1;
  switch (c) {
    case '(': return Token(K::OpenToken);
    case ')': return Token(K::CloseToken);
    case '}': return Token(K::CurlyCloseToken);
    case '[': return Token(K::SquareOpenToken);
    case ']': return Token(K::SquareCloseToken);
    case ',': return Token(K::CommaToken);
    case ';': return Token(K::SemicolonToken);
    case '{':
      if (context == ScanContext::CodeContext) return scan_code_block(in);
      if (peekNormal(in) == '|') {
        consume(in);
        return Token(K::GenericOpenToken);
      }
      return Token(K::CurlyOpenToken);
    case '|': {
      int n = peekNormal(in);
      if (n == '}') {
        consume(in);
        return Token(K::GenericCloseToken);
      }
      if (n >= 0 && isSpecial(static_cast<char>(n))) return scanOperator(start, context, in);
      return Token(K::BarToken);
    }
    case '#':
      if (type) return Token(K::HashToken);
      if (readOptionalExclamation(in)) return flagToken(K::SeqLetToken, true);
      if (nextIsSpecial(in)) return scanOperator(start, context, in);
      return flagToken(K::SeqLetToken, false);
    case '*':
      if (type) return Token(K::AsteriskToken);
      return scanOperator(start, context, in);
    case '!':
      if (type) return Token(K::ExclamationToken);
      return scanOperator(start, context, in);
    case '&': return scanOperatorWithDefault(start, K::AndToken, context, in);
    case '.':
      if (type) return Token(K::DotToken);
      if (peekNormal(in) == '.') {
        consume(in);
        if (nextIsSpecial(in)) return scanOperator(start, context, in);
        return Token(K::DotDotToken);
      }
      if (nextIsSpecial(in)) return scanOperator(start, context, in);
      return Token(K::DotToken);
    case '\\':
      if (peekNormal(in) == '\\') {
        consume(in);
        return scanOperatorWithDefault(start, K::DoubleBackSlashToken, context, in);
      }
      if (nextIsSpecial(in)) return scanOperator(start, context, in);
      return Token(K::BackSlashToken);
    case '_': {
      const char* line = in.inp_line;
      size_t j = in.inp_index;
      while (j < in.inp_line_size && line[j] == '_') ++j;
      size_t further = j - in.inp_index;
      if (j < in.inp_line_size && isIdentChar(line[j], context)) {
        in.inp_index = j;
        in.inp_pos.fp_col += static_cast<int32_t>(further);
        Token t = ScanIdentFast(1 + further, context, in);
        if (t.kind == K::IdentToken) t.kind = K::UnderscoreIdentToken;
        return t;
      }
      if (further == 0) return Token(K::WildCardToken);
      std::string underscores(1 + further, '_');
      in.inp_index = j;
      in.inp_pos.fp_col += static_cast<int32_t>(further);
      return keptError(underscores + " is an illegal token", in);
    }
    case '<': {
      int n = peekNormal(in);
      if (type) {
        if (n < 0) return errorToken("< just before end of file in TypeContext");
        if (n == '=') {
          consume(in);
          return Token(K::LessThanOrEqualToken);
        }
        return scanOperator(start, context, in);
      }
      if (n < 0) return textToken(K::IdentToken, "<");
      if (n == '-') {
        consume(in);
        int m = peekNormal(in);
        if (m == ':') {
          consume(in);
          if (nextIsSpecial(in)) return scanOperator(start, context, in);
          return Token(K::LeftArrowColonToken);
        }
        if (m >= 0 && isSpecial(static_cast<char>(m))) return scanOperator(start, context, in);
        return Token(K::LeftArrowToken);
      }
      if (n == '|') {
        consume(in);
        int m = peekNormal(in);
        if (m < 0) return textToken(K::IdentToken, "<|");
        if (m == '-') {
          consume(in);
          if (nextIsSpecial(in)) return scanOperator(start, context, in);
          return Token(K::LeftArrowWithBarToken);
        }
        if (isSpecial(static_cast<char>(m))) return scanOperator(start, context, in);
        return textToken(K::IdentToken, "<|");
      }
      return scanOperator(start, context, in);
    }
    case '-': {
      char p = previousChar(in);
      int n = peekNormal(in);
      if (n < 0) return textToken(K::IdentToken, "-");
      if (isDigit(static_cast<char>(n)) && signMayStartNumber(p)) {
        consume(in);
        return scanNumeral('-', static_cast<char>(n), in);
      }
      if (n == '>') {
        consume(in);
        if (type) return Token(K::ArrowToken);
        if (nextIsSpecial(in)) return scanOperator(start, context, in);
        return Token(K::ArrowToken);
      }
      return scanOperator(start, context, in);
    }
    case '+': {
      char p = previousChar(in);
      int n = peekNormal(in);
      if (n < 0) return textToken(K::IdentToken, "+");
      if (isDigit(static_cast<char>(n)) && signMayStartNumber(p)) {
        consume(in);
        return scanNumeral('+', static_cast<char>(n), in);
      }
      return scanOperator(start, context, in);
    }
    case '=': {
      int n = peekNormal(in);
      if (n == ':') {
        consume(in);
        return scanOperatorWithDefault(start, K::DefinesColonToken, context, in);
      }
      if (n == '>') {
        consume(in);
        return scanOperatorWithDefault(start, K::DoubleArrowToken, context, in);
      }
      if (n >= 0 && isSpecial(static_cast<char>(n))) return scanOperator(start, context, in);
      return Token(K::EqualToken);
    }
    case ':': {
      int n = peekNormal(in);
      if (n < 0) return Token(K::ColonToken);
      if (n == ':') {
        consume(in);
        int m = peekNormal(in);
        if (m >= 0 && m != '!' && m != '*' && m != '.' && isSpecial(static_cast<char>(m)))
          return scanOperator(start, context, in);
        return Token(K::DoubleColonToken);
      }
      if (n == '=') {
        consume(in);
        if (peekNormal(in) == '=') {
          consume(in);
          return Token(K::ColonDefinesToken);
        }
        return scanOperator(start, context, in);
      }
      if (isSpecial(static_cast<char>(n))) return scanOperator(start, context, in);
      return Token(K::ColonToken);
    }
    case '\'': return scanCharDenotation(in);
    case '"': return scanQuoted(QuotedState::String, std::string(1, '"'), in);
    case 'E':
    case 'A':
      if (type) {
        int n = peekNormal(in);
        if (n < 0) return keptToken(K::IdentToken, std::string_view(&c, 1), in);
        if (n == '.') {
          consume(in);
          return Token(c == 'E' ? K::ExistsToken : K::ForAllToken);
        }
        return ScanIdentFast(1, context, in);
      }
      break;
    default: break;
  }
  if (isDigit(c)) return scanNumeral(0, c, in);
  if (isIdentChar(c, context)) return ScanIdentFast(1, context, in);
  if (isSpecial(c)) return scanOperator(start, context, in);
  return errorToken("illegal char in input");
}

// ===========================================================================
// Opening and closing

namespace {

// Note [The offside column at hand]
// The layout rule looks at every token scanned, and nearly every one stands
// to the right of the innermost group's column and neither opens nor closes
// a group, which changes nothing. So that this test reads one number,
// ss_offside_column holds the column to compare with: the innermost
// group's while the layout rule is on and a group is open, one that no
// column exceeds while it is on and no group is open, and one that every
// column exceeds while it is off (a token that opens or closes a group
// then reaches layout_rule_slow, which does nothing without the layout
// rule). Every change of the offside stack or of the flags sets it again.

void offsides_changed(ScanState& state) {
  if (!(state.ss_flags & SF_UseLayout))
    state.ss_offside_column = INT32_MIN;
  else if (state.ss_offsides.empty())
    state.ss_offside_column = INT32_MAX;
  else
    state.ss_offside_column = state.ss_offsides.back().og_column;
}

ScanState newScanState(LineReader file, const std::string& file_name) {
  ScanState s;
  s.ss_input.si_input.inp_lines_in_place = file.keepsLinesInPlace();
  s.ss_input.si_input.inp_file = std::move(file);
  s.ss_input.si_input.inp_filename = file_name;
  s.ss_input.si_input.inp_pos = FilePosition{1, 0};
  s.ss_input.si_input.inp_tabsize = 4;
  s.ss_offsides.push_back(OffsideGroup{1, false});
  offsides_changed(s);
  return s;
}

// Note [Module files that are no regular files]
// A module file is read whole, so one that never ends (a device such as
// /dev/zero) would be read until memory runs out, and opening a FIFO waits
// for a writer that may never come. The search takes only regular files
// (through a symbolic link too): it passes over a folder of the name, as
// over no file at all, and stops at anything else of the name, which is
// refused, so that the module is not silently read from a later folder.

// The file of the name in the search folders, opened, and its path. The
// search stops at a file of the name that is neither a regular file nor a
// folder; refused is then True. See Note [Module files that are no regular
// files].
std::optional<LineReader> open_in_search_paths(const std::string& file_name, const SearchPaths& search_paths,
                                               std::string& path, bool& refused) {
  refused = false;
  auto open_at = [&](const std::string& candidate) -> std::optional<LineReader> {
    path = candidate;
    if (std::optional<LineReader> file = LineReader::open(path)) return file;
    refused = file_kind(path) == FileKind::Other;
    return std::nullopt;
  };
  for (const FileLocation& loc : search_paths.sp_locations) {
    if (loc.file_name == file_name) return open_at(loc.folder + file_name);
  }
  for (const std::string& folder : search_paths.sp_paths) {
    if (auto file = open_at(folder + file_name)) return file;
    if (refused) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_module_file(const std::string& file_name, const SearchPaths& search_paths) {
  std::string path;
  bool refused = false;
  if (!open_in_search_paths(file_name, search_paths, path, refused)) return std::nullopt;
  return path;
}

std::optional<std::string> refused_module_file(const std::string& file_name, const SearchPaths& search_paths) {
  std::string path;
  bool refused = false;
  if (open_in_search_paths(file_name, search_paths, path, refused) || !refused) return std::nullopt;
  return path;
}

std::optional<OpenedScanner> open_scanner(const std::string& file_name, const SearchPaths& search_paths,
                                          const FileTimeFunction& file_time) {
  std::string path;
  bool refused = false;
  std::optional<LineReader> file = open_in_search_paths(file_name, search_paths, path, refused);
  if (!file) return std::nullopt;
  std::string time = file_time ? file_time(path) : std::string();
  return OpenedScanner{newScanState(std::move(*file), file_name), std::move(time)};
}

ScanState scanner_from_text(const std::string& file_name, std::string text) {
  return newScanState(LineReader::fromText(std::move(text)), file_name);
}

void close_scanner(ScanState& state) {
  state.ss_input.si_input.inp_has_line = false;
  state.ss_input.si_input.inp_line_runs_on = false;
  state.ss_input.si_input.inp_file.close();
}

const std::string& scan_file_name(const ScanState& state) { return state.ss_input.si_input.inp_filename; }

size_t scan_source_bytes(const ScanState& state) { return state.ss_input.si_input.inp_file.bytesRead(); }

int scan_read_error(ScanState& state) {
  LineReader& file = state.ss_input.si_input.inp_file;
  // The first read takes in the whole file, so asking whether a line
  // follows makes it. See Note [Buffer of the line reader] in
  // linereader.cpp.
  (void)file.atEnd();
  return file.readError();
}

// ===========================================================================
// Token buffer

// Note [Given-back tokens stay in the ring]
// The parser tries a token and gives it back far more often than the
// scanner scans one, so giving back and delivering again must not move
// tokens. A token given back stays in its slot of the ring: the newest
// delivered token becomes the one beneath it, and the given-back tokens are
// the slots right above the newest, in the order they come back (a
// look-ahead of the layout rule, which gives back what it scanned, leaves
// them in that order too). Delivering one again only moves the newest one
// slot up. Nothing is ever written above the newest token while tokens are
// held there, with one exception: the layout rule puts a token of its own
// in front of a token it gave back, at nearly every line that begins a
// definition. Before that, the held tokens move one slot up, and the
// layout token takes the slot they leave; they stay held in the same
// order. Only where the ring could not take one more token are the held
// tokens moved onto the stack si_pushed instead, which is delivered after
// the held ones and so keeps the order too. The stack also takes the held
// tokens in the unreachable case that more than max_held of them pile up.

// Note [The stack behind a marker]
// Tokens reach the stack si_pushed only when the layout rule closes more
// groups at once than the ring can hold, yet the delivery of every fresh
// token would have to ask whether the stack is empty. Instead, while the
// stack holds any, the last held token in the ring is a marker that stands
// for all of it: its context is stack_marker_context, in which no token is
// ever asked for, so the parser's inline delivery never takes it as it
// stands and calls deliver_next_token, which finds the marker and delivers
// from the stack. A fresh token is then scanned only while the ring holds
// nothing, when the stack is empty too. The marker moves up as the tokens in
// front of it do, and goes when the stack's last token is delivered.

// Note [Token buffer bookkeeping]
// The parser delivers and gives back a token about three times for every
// token scanned, so these steps are kept to a few instructions. The ring
// holds 256 slots and its indices are bytes: stepping up or down is a byte's
// wrap-around, with no mask. The held tokens are counted by the slot of the
// last of them, top_, which moves only when a token is pushed, dropped or
// spilled: giving the newest token back and delivering a held one again
// move newest_ alone, and no held count is kept up to date beside it. A
// token pushed while none is held sets top_ to its own slot with a store.

// The held tokens moved onto the stack, and a marker left in the ring for
// the stack; see Note [The stack behind a marker].
static void spill_to_stack(ScanState& state) {
  TokenBuffer& tokens = state.ss_tokens;
  std::vector<LongToken>& stack = state.ss_input.si_pushed;
  if (!stack.empty()) tokens.drop_last_held();  // the marker, behind the others
  tokens.spill_held(stack);
  if (!stack.empty()) tokens.hold_slot_behind().lt_context = stack_marker_context;
}

void TokenBuffer::spill_held(std::vector<LongToken>& stack) {
  for (int i = held(); i > 0; --i) stack.push_back(slots_[static_cast<uint8_t>(newest_ + i)]);
  top_ = newest_;
}

LongToken& TokenBuffer::push_slot_before_held() {
  if (held() >= max_held) internal_error("scanner, push_slot_before_held: no room above the held tokens");
  for (int i = held(); i > 0; --i) slots_[static_cast<uint8_t>(newest_ + i + 1)] = slots_[static_cast<uint8_t>(newest_ + i)];
  top_ += 1;
  newest_ += 1;
  if (count_ < capacity) count_ += 1;
  return slots_[newest_];
}

void TokenBuffer::buffer_restore(Mark m) {
  if (m.newest != newest_) internal_error("scanner, buffer_restore: the look-ahead left tokens behind");
  count_ = m.count;
}

// ===========================================================================
// Token stream and layout rule

namespace {

bool context_free_token(TokenKind kind) {
  switch (kind) {
    case TokenKind::NewDefinitionToken:
    case TokenKind::EndGroupToken:
    case TokenKind::EndOfFileToken:
    case TokenKind::InToken:
    case TokenKind::ErrorToken:
    case TokenKind::CodeBlockToken:
    case TokenKind::OpenToken:
    case TokenKind::CloseToken:
    case TokenKind::CurlyOpenToken:
    case TokenKind::CurlyCloseToken:
    case TokenKind::SquareOpenToken:
    case TokenKind::SquareCloseToken:
    case TokenKind::SemicolonToken:
    case TokenKind::CommaToken:
    case TokenKind::ExclamationToken:
    case TokenKind::ClassToken:
    case TokenKind::InstanceToken:
    case TokenKind::OtherwiseToken:
    case TokenKind::IfToken:
    case TokenKind::WhereToken:
    case TokenKind::WithToken: return true;
    default: return false;
  }
}

inline bool opens_group(TokenKind kind) {
  switch (kind) {
    case TokenKind::LetToken:
    case TokenKind::SeqLetToken:
    case TokenKind::WhereToken:
    case TokenKind::WithToken:
    case TokenKind::SpecialToken:
    case TokenKind::OfToken: return true;
    default: return false;
  }
}

// The tokens that the layout rule looks at wherever they stand: those that
// open a group and "in", which closes one. One test, for every token: it
// repeats opens_group's cases because GCC makes one bit test of this switch
// but two tests of "in" or opens_group (about 1 M more instructions on a
// 2 MB module).
inline bool opens_group_or_in(TokenKind kind) {
  switch (kind) {
    case TokenKind::LetToken:
    case TokenKind::SeqLetToken:
    case TokenKind::WhereToken:
    case TokenKind::WithToken:
    case TokenKind::SpecialToken:
    case TokenKind::OfToken:
    case TokenKind::InToken: return true;
    default: return false;
  }
}

inline bool group_allowed(TokenKind kind, int32_t flags) {
  return opens_group(kind) && !((flags & SF_HashOpensNoGroup) && kind == TokenKind::SeqLetToken);
}

// Where the real token stands that made the layout rule act.
struct LayoutCause {
  FilePosition position;
  int32_t index;
};

LayoutCause causeOf(const LongToken& t) { return LayoutCause{t.lt_position, t.lt_index}; }

// Records a token that the layout rule makes, at the place of the real token
// that caused it; it becomes the token delivered.
void recordLayoutToken(ScanState& state, Token t, LayoutCause cause) {
  // See Note [Given-back tokens stay in the ring]
  TokenBuffer& tokens = state.ss_tokens;
  if (tokens.holds_any() && tokens.held() >= TokenBuffer::max_held) spill_to_stack(state);
  LongToken& slot = tokens.holds_any() ? tokens.push_slot_before_held() : tokens.buffer_push_slot();
  slot.lt_position = cause.position;
  slot.lt_index = cause.index;
  slot.lt_token = std::move(t);
  slot.lt_context = ScanContext::FunctionContext;
}

// Note [The delivered token is the newest buffered one]
// Every token the stream delivers, whether scanned, given back earlier or
// made by the layout rule, is recorded in the token buffer as it is
// delivered. So the steps below only leave the token to deliver as the
// newest entry of the buffer, and delivered_token copies it out once.

void advance(ScanContext context, ScanState& state);

// Note [Tokens scanned into their buffer slot]
// Delivering a token copies it out of the token buffer once. The common
// tokens, identifiers and punctuation, are written straight into the
// buffer's slot, reusing its storage; every other token is made by
// scan_char_token and moved there.
// Note [The common symbols and denotations in short]
// Most tokens besides identifiers and brackets are a lone "=", "|" or ":",
// a "::" or "->", another operator symbol, a decimal number, or a string or
// character denotation without escapes on one line. scanInto recognises
// those shapes by looking at the bytes of the line that follow, and makes
// their token without scan_char_token's general machinery; a token of any
// other shape is left, with nothing consumed, to scan_char_token. Each shape is exactly the case
// of scan_char_token that makes the same token from the same characters,
// with the same columns: a denotation's text is the slice of the line from
// its first character to its last, as the general scanner builds it.

// Note [A token stored as the parser reads it]
// The parser copies a token out of its slot right after the scanner wrote
// it, and once more when it was given back, as two loads of sixteen bytes.
// A load that takes bytes of more than one store still on its way to the
// cache waits until they have landed, and the token's fields, written one
// by one, were five stores: every token waited. So a token of a kind, no
// flag, no priority and a text is written as the two halves that the
// parser reads.
static_assert(offsetof(Token, kind) == 0 && offsetof(Token, flag) == 1 && offsetof(Token, priority) == 2 &&
                  sizeof(TokenPriority) == 4 && offsetof(Token, text) == 8 && offsetof(Token, code) == 24 &&
                  sizeof(Token) == 32 && sizeof(std::string_view) == 16,
              "See Note [A token stored as the parser reads it]");

// The bytes of no priority: the level and the associativity, not the
// padding behind them. Worked out once: copied out of a TokenPriority where
// a token is made, they went through the stack.
const uint64_t kNoPriorityBytes = [] {
  const TokenPriority none;
  uint64_t bytes = 0;
  std::memcpy(&bytes, &none, 3);
  return bytes;
}();

// The first eight bytes of Token(kind): the kind, no flag, no priority, and
// zeros in the padding.
inline uint64_t plainTokenHead(TokenKind kind) { return static_cast<uint64_t>(kind) | kNoPriorityBytes << 16; }

// out = Token(kind) with the text. See Note [A token stored as the parser
// reads it]
inline void setToken(Token& out, TokenKind kind, std::string_view text = std::string_view()) {
  uint64_t text_words[2];
  std::memcpy(text_words, &text, sizeof text);
#if defined(__SSE2__)
  auto* halves = reinterpret_cast<__m128i*>(&out);
  _mm_storeu_si128(halves, _mm_set_epi64x(static_cast<long long>(text_words[0]),
                                          static_cast<long long>(plainTokenHead(kind))));
  _mm_storeu_si128(halves + 1, _mm_set_epi64x(0, static_cast<long long>(text_words[1])));
#else
  Token t(kind);
  t.text = text;
  out = t;
#endif
}

void layout_rule_slow(ScanState& state);

// Note [The layout rule at the end of a token's scan]
// The token scanners below write their token into its buffer slot, the
// newest one, and then apply the layout rule to it themselves, as the last
// thing they do. So the delivery leaves the whole rest of its work to them
// with a jump, and the parser's call returns from the scanner: the delivery
// builds no frame, and nothing is reloaded after the scan to find the slot
// again. The layout rule's common case is a test of the column and, unless
// the token is an identifier or of a kind known here, of the kind; the rest
// is layout_rule_slow, called last in the same way.

// The layout rule for the token just scanned into its slot. Inline by
// force: GCC called it from most token scanners, for two tests.
// See Note [The layout rule at the end of a token's scan]
[[gnu::always_inline]] inline void layoutAfterScan(ScanState& state, const LongToken& slot) {
  // The common case: see Note [The offside column at hand]
  if (slot.lt_position.fp_col > state.ss_offside_column && !opens_group_or_in(slot.lt_token.kind)) return;
  layout_rule_slow(state);
}

// layoutAfterScan for a token that neither opens nor closes a group, as
// identifiers do not.
inline void layoutAfterOrdinary(ScanState& state, const LongToken& slot) {
  if (slot.lt_position.fp_col > state.ss_offside_column) return;
  layout_rule_slow(state);
}

// A token of the kind without payload, into the slot.
inline void tokenInto(TokenKind kind, ScanState& state, LongToken& slot) {
  setToken(slot.lt_token, kind);
  layoutAfterScan(state, slot);
}

// peekNormal for the k-th character after the next one; -1 past the line.
inline int peekNormalAfter(const Input& in, size_t k) {
  if (!in.inp_has_line || in.inp_index + k >= in.inp_line_size) return -1;
  char c = in.inp_line[in.inp_index + k];
  if (c == '\n' || c == '\r' || c == '\t') return -1;
  return static_cast<unsigned char>(c);
}

inline bool isSpecialCode(int c) { return c >= 0 && isSpecial(static_cast<char>(c)); }

// sliceToken's token, for a reader that does not keep its lines in place.
[[gnu::noinline]] void keptSliceInto(TokenKind kind, std::string_view text, ScanState& state, LongToken& slot) {
  setToken(slot.lt_token, kind, keep(text, state.ss_input.si_input));
  layoutAfterScan(state, slot);
}

// Consumes n characters of the current line and makes the token of the
// slice from the first character (read before them) to the last. The copy
// of the text is left to a call made last, so that scanOtherInto makes
// none that it returns from; see Note [Identifiers without a stack frame].
inline void sliceToken(size_t n, TokenKind kind, ScanState& state, LongToken& slot) {
  Input& in = state.ss_input.si_input;
  const std::string_view text(in.inp_line + in.inp_index - 1, n + 1);
  in.inp_index += n;
  in.inp_pos.fp_col += static_cast<int32_t>(n);
  // See Note [Token texts that stay in the line]
  if (!in.inp_lines_in_place) return keptSliceInto(kind, text, state, slot);
  setToken(slot.lt_token, kind, text);
  layoutAfterScan(state, slot);
}

// What the plain denotations below answer when the denotation is of
// another shape.
constexpr size_t no_plain_extent = SIZE_MAX;

// The characters after its first digit of a number of decimal digits that
// neither a fraction nor an exponent follows, or no_plain_extent. See Note
// [The common symbols and denotations in short]
inline size_t plainDecimalExtent(const Input& in) {
  const char* line = in.inp_line;
  size_t j = in.inp_index;
  while (j < in.inp_line_size && isDigit(line[j])) ++j;
  if (j < in.inp_line_size && (line[j] == 'E' || line[j] == '.')) return no_plain_extent;
  return j - in.inp_index;
}

// The characters after its opening quote of a string denotation without
// escapes that ends on its line, or no_plain_extent.
inline size_t plainStringExtent(const Input& in) {
  const char* line = in.inp_line;
  size_t j = in.inp_index;
  for (; j < in.inp_line_size; ++j) {
    char c = line[j];
    if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t') break;
  }
  if (j == in.inp_line_size || line[j] != '"') return no_plain_extent;
  return j + 1 - in.inp_index;
}

// Whether a character denotation of one plain character follows its
// opening quote.
inline bool isPlainChar(const Input& in) {
  const size_t i = in.inp_index;
  if (i + 1 >= in.inp_line_size || in.inp_line[i + 1] != '\'') return false;
  char c = in.inp_line[i];
  return !(c == '\'' || c == '\\' || c == '\n' || c == '\r' || c == '\t');
}

// Note [Identifiers without a stack frame]
// Nearly half the tokens are identifiers of letters and digits. The
// delivery sends them straight to a small function of their own (the
// extent of the word, the test that it is no keyword, the copy of a short
// text, the token), which leaves everything that needs more (a keyword, a
// long text, a new text block) to functions that it calls last. So the
// usual identifier saves one register and builds no frame, where the
// general scanner, with its many calls, saved six. The short symbols of
// scanInto leave the rest to scan_char_token in the same way, and keep
// copies a short text without a call for the same reason.

// Note [One look at the first character of a token]
// The delivery asks two things of the first character of nearly every
// token: whether a token begins right there (rather than white space or a
// comment), and whether it begins an identifier of the usual kind in the
// context. Both answers are bits of one byte of char_tables.token_start,
// loaded once: the first bit, and the bit of the context.

// Whether the token whose first character is of token_start class start
// is an identifier of the usual kind in the context, made alike by
// scanIdentInto and scan_char_token. See Note [One look at the first
// character of a token]
inline bool startsPlainIdentIn(unsigned start, ScanContext context) {
  return ((start >> (static_cast<unsigned>(context) + 1)) & 1) != 0;
}

inline unsigned tokenStartClass(char c) { return char_tables.token_start[static_cast<unsigned char>(c)]; }

inline bool startsPlainIdent(char c, ScanContext context) {
  return startsPlainIdentIn(tokenStartClass(c), context);
}

[[gnu::noinline]] void keywordInto(ScanContext context, std::string_view word, ScanState& state, LongToken& slot) {
  keyword_into(context, word, state.ss_input.si_input, slot.lt_token);
  layoutAfterScan(state, slot);
}

[[gnu::noinline]] void keptIdentInto(std::string_view word, ScanState& state, LongToken& slot) {
  setToken(slot.lt_token, TokenKind::IdentToken, keepSlice(word, state.ss_input.si_input));
  layoutAfterOrdinary(state, slot);
}

// The identifier whose first character has been consumed. Kept out of line:
// inlined into the delivery, it makes that path save registers again.
// See Note [Identifiers without a stack frame]
[[gnu::noinline]] void scanIdentInto(ScanContext context, ScanState& state, LongToken& slot) {
  Input& in = state.ss_input.si_input;
  // Its callers have just consumed the first letter from the current line.
  const std::string_view word = identExtentInLine(1, context, in);
  if (mayBeKeyword(word)) return keywordInto(context, word, state, slot);
  // See Note [Token texts that stay in the line]
  if (!in.inp_lines_in_place && !keepsShort(word.size(), in)) return keptIdentInto(word, state, slot);
  setToken(slot.lt_token, TokenKind::IdentToken, in.inp_lines_in_place ? word : keepShort(word, in));
  // See Note [The layout rule at the end of a token's scan]
  layoutAfterOrdinary(state, slot);
}

// scanOperator into the token, for an operator symbol that began at index
// start of the line.
[[gnu::noinline]] void operatorInto(size_t start, ScanContext context, ScanState& state, LongToken& slot) {
  Input& in = state.ss_input.si_input;
  const std::string_view symbol = operatorExtent(start, in);
  if (mayBeKeyword(symbol)) return keywordInto(context, symbol, state, slot);
  // See Note [Token texts that stay in the line]; the copy is left to a call
  // made last, as sliceToken does.
  if (!in.inp_lines_in_place) return keptSliceInto(TokenKind::IdentToken, symbol, state, slot);
  setToken(slot.lt_token, TokenKind::IdentToken, symbol);
  layoutAfterOrdinary(state, slot);
}

// Every token that scanInto makes no short work of.
[[gnu::noinline]] void generalInto(char c, ScanContext context, ScanState& state, LongToken& slot) {
  slot.lt_token = scan_char_token(c, context, state.ss_input.si_input);
  layoutAfterScan(state, slot);
}

// scanInto for a token that begins with no usual identifier's letter.
// The symbol of the character c, read before, or of c written twice, when
// no further operator character follows; otherwise the operator they begin.
// Inline by force in scanOtherInto's two cases: GCC's choice here comes and
// goes with unrelated edits of this file.
[[gnu::always_inline]] inline void singleOrDoubledInto(char c, TokenKind single, TokenKind doubled, size_t start,
                                                       ScanContext context, ScanState& state, LongToken& slot) {
  Input& in = state.ss_input.si_input;
  const int n = peekNormal(in);
  if (n == c) {
    consume(in);
    if (isSpecialCode(peekNormal(in))) return operatorInto(start, context, state, slot);
    return tokenInto(doubled, state, slot);
  }
  if (isSpecialCode(n)) return operatorInto(start, context, state, slot);
  tokenInto(single, state, slot);
}

// See Note [The layout rule at the end of a token's scan]
[[gnu::noinline]] void scanOtherInto(char c, ScanContext context, ScanState& state, LongToken& slot) {
  using K = TokenKind;
  // Brackets and separators, the most common of these tokens, before the
  // switch, which needs a frame for its other cases.
  if (char_tables.token_start[static_cast<unsigned char>(c)] & CharTables::single_token_bit) {
    setToken(slot.lt_token, char_tables.single_kind[static_cast<unsigned char>(c)]);
    return layoutAfterOrdinary(state, slot);
  }
  Input& in = state.ss_input.si_input;
  const bool type = context == ScanContext::TypeContext;
  // Where an operator symbol would begin: c was read last from the line.
  const size_t start = in.inp_index - 1;
  // See Note [The common symbols and denotations in short]
  switch (c) {
    // See Note [Curly brackets counted as scanned]
    case '{':
      if (context != ScanContext::CodeContext && peekNormal(in) != '|') {
        state.ss_open_braces += 1;
        return tokenInto(K::CurlyOpenToken, state, slot);
      }
      break;
    case '}': state.ss_open_braces -= 1; return tokenInto(K::CurlyCloseToken, state, slot);
    case '=': {
      const int n = peekNormal(in);
      if (!isSpecialCode(n)) {
        return tokenInto(K::EqualToken, state, slot);
      }
      if (n == ':' || n == '>') {
        consume(in);
        if (isSpecialCode(peekNormal(in))) return operatorInto(start, context, state, slot);
        return tokenInto(n == ':' ? K::DefinesColonToken : K::DoubleArrowToken, state, slot);
      }
      return operatorInto(start, context, state, slot);
    }
    case '|': {
      const int n = peekNormal(in);
      if (n == '}') break;
      if (isSpecialCode(n)) return operatorInto(start, context, state, slot);
      return tokenInto(K::BarToken, state, slot);
    }
    case ':': {
      const int n = peekNormal(in);
      if (!isSpecialCode(n)) {
        return tokenInto(K::ColonToken, state, slot);
      }
      if (n == ':') {
        const int m = peekNormalAfter(in, 1);
        if (m == '!' || m == '*' || m == '.' || !isSpecialCode(m)) {
          consume(in);
          return tokenInto(K::DoubleColonToken, state, slot);
        }
        return operatorInto(start, context, state, slot);
      }
      if (n == '=') break;
      return operatorInto(start, context, state, slot);
    }
    case '-': {
      const int n = peekNormal(in);
      if (n == '>' && (type || !isSpecialCode(peekNormalAfter(in, 1)))) {
        consume(in);
        return tokenInto(K::ArrowToken, state, slot);
      }
      // A digit may make a signed number, depending on what came before.
      if (n >= 0 && !isDigit(static_cast<char>(n))) return operatorInto(start, context, state, slot);
      break;
    }
    case '+': {
      const int n = peekNormal(in);
      if (n >= 0 && !isDigit(static_cast<char>(n))) return operatorInto(start, context, state, slot);
      break;
    }
    case '<': {
      const int n = peekNormal(in);
      if (n < 0) break;
      if (type) {
        if (n == '=') {
          consume(in);
          return tokenInto(K::LessThanOrEqualToken, state, slot);
        }
        return operatorInto(start, context, state, slot);
      }
      if (n == '-') {
        const int m = peekNormalAfter(in, 1);
        if (m == ':') break;
        consume(in);
        if (isSpecialCode(m)) return operatorInto(start, context, state, slot);
        return tokenInto(K::LeftArrowToken, state, slot);
      }
      if (n == '|') break;
      return operatorInto(start, context, state, slot);
    }
    case '*':
      if (type) {
        return tokenInto(K::AsteriskToken, state, slot);
      }
      return operatorInto(start, context, state, slot);
    case '!':
      if (type) {
        return tokenInto(K::ExclamationToken, state, slot);
      }
      return operatorInto(start, context, state, slot);
    case '&':
      if (isSpecialCode(peekNormal(in))) return operatorInto(start, context, state, slot);
      return tokenInto(K::AndToken, state, slot);
    case '.': {
      if (type) {
        return tokenInto(K::DotToken, state, slot);
      }
      return singleOrDoubledInto('.', K::DotToken, K::DotDotToken, start, context, state, slot);
    }
    case '\\': return singleOrDoubledInto('\\', K::BackSlashToken, K::DoubleBackSlashToken, start, context, state, slot);
    case '#': {
      if (type) {
        return tokenInto(K::HashToken, state, slot);
      }
      const int n = peekNormal(in);
      if (n == '!') consume(in);
      if (n != '!' && isSpecialCode(n)) return operatorInto(start, context, state, slot);
      setToken(slot.lt_token, K::SeqLetToken);
      slot.lt_token.flag = n == '!';
      return layoutAfterScan(state, slot);
    }
    case '^':
      // An identifier character in TypeContext.
      if (type) break;
      return operatorInto(start, context, state, slot);
    case '>':
    case '~':
    case '@':
    case '$':
    case '%':
    case '?': return operatorInto(start, context, state, slot);
    case '0': {
      const int n = peekNormal(in);
      if (n != 'x' && n != '.' && !(n >= '0' && n <= '7')) {
        setToken(slot.lt_token, K::IntToken, "0");
        return layoutAfterScan(state, slot);
      }
      break;
    }
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      if (const size_t n = plainDecimalExtent(in); n != no_plain_extent)
        return sliceToken(n, TokenKind::IntToken, state, slot);
      break;
    case '"':
      if (const size_t n = plainStringExtent(in); n != no_plain_extent)
        return sliceToken(n, TokenKind::StringToken, state, slot);
      break;
    case '\'':
      if (isPlainChar(in)) return sliceToken(2, TokenKind::CharToken, state, slot);
      break;
    default: break;
  }
  generalInto(c, context, state, slot);
}

// scan_char_token, into the slot of a token that already exists, and the
// layout rule. See Note [Tokens scanned into their buffer slot] and Note
// [The layout rule at the end of a token's scan]
inline void scanInto(char c, ScanContext context, ScanState& state, LongToken& slot) {
  if (startsPlainIdent(c, context)) return scanIdentInto(context, state, slot);
  scanOtherInto(c, context, state, slot);
}

// Note [Look-ahead of the layout rule]
// A token that opens a group looks at the next token to learn the group's
// column: it scans that token, under the layout rule, and gives it back. The
// look-ahead may find another group-opening token, which looks ahead in its
// turn; whatever those inner look-aheads do to the offside stack is undone,
// and the only column that counts is that of the token right after the
// opener. The undoing costs what the look-ahead changed, not the depth of
// the stack, which a crafted module makes as deep as it has openers: the
// groups it closed that were there before it are kept as they are taken off
// (ss_peek_popped, below the lowest size the stack reached, ss_peek_floor)
// and put back, and those it opened are dropped. Two things keep this sound
// on any input:
//  - The token buffer is as it was after the look-ahead, so the opener is
//    again the newest token with the tokens before it beneath it. Otherwise
//    every look-ahead would push an older token out of the three-token
//    buffer, and a run of three openers would push out the opener itself,
//    which the parser may then no longer give back. (The buffer's ring is
//    large enough that no look-ahead overwrites them; only the count of
//    tokens is restored.)
//  - Look-aheads nest at most max_peek_depth deep. A deeper opener opens no
//    group of its own, which no program can tell from the unbounded
//    behaviour short of writing that many openers in a row, and no run of
//    openers can exhaust the stack.

// Takes the innermost group off the offside stack; in a look-ahead, a
// group that was there when it began is kept to be put back. See Note
// [Look-ahead of the layout rule].
inline void pop_group(ScanState& state) {
  if (state.ss_peek_depth > 0 && state.ss_offsides.size() == state.ss_peek_floor) {
    state.ss_peek_popped.push_back(state.ss_offsides.back());
    state.ss_peek_floor -= 1;
  }
  state.ss_offsides.pop_back();
}

// Opens a group for the newest token when it opens one.
// See Note [The delivered token is the newest buffered one]
void push_offside_group(ScanState& state) {
  if (!group_allowed(state.ss_tokens.newest().lt_token.kind, state.ss_flags) ||
      state.ss_peek_depth >= max_peek_depth)
    return;
  // See Note [Look-ahead of the layout rule]
  const LayoutCause opener = causeOf(state.ss_tokens.newest());
  const TokenKind opener_kind = state.ss_tokens.newest().lt_token.kind;
  const TokenBuffer::Mark mark = state.ss_tokens.buffer_mark();
  const size_t outer_floor = state.ss_peek_floor;
  const size_t popped_before = state.ss_peek_popped.size();
  state.ss_peek_floor = state.ss_offsides.size();
  state.ss_peek_depth += 1;
  advance(ScanContext::FunctionContext, state);
  state.ss_peek_depth -= 1;
  int32_t col2 = state.ss_tokens.newest().lt_position.fp_col;
  tokenBack(state);
  state.ss_tokens.buffer_restore(mark);
  // The groups the look-ahead opened go, and those it closed come back.
  state.ss_offsides.resize(state.ss_peek_floor);
  for (size_t i = state.ss_peek_popped.size(); i-- > popped_before;)
    state.ss_offsides.push_back(state.ss_peek_popped[i]);
  state.ss_peek_popped.resize(popped_before);
  state.ss_peek_floor = outer_floor;
  offsides_changed(state);
  if (col2 == 1) {
    tokenBack(state);
    recordLayoutToken(state, errorToken("groups should not start in column 1"), opener);
    return;
  }
  bool of_or_special = opener_kind == TokenKind::OfToken || opener_kind == TokenKind::SpecialToken;
  state.ss_offsides.push_back(OffsideGroup{col2, of_or_special});
  offsides_changed(state);
}

void layout_rule_slow(ScanState& state);

// Applied to the newest buffered token, freshly scanned.
inline void layout_rule(ScanState& state) {
  // The common case: a token to the right of its group's column that
  // neither opens nor closes a group. See Note [The offside column at hand]
  const LongToken& t = state.ss_tokens.newest();
  TokenKind k = t.lt_token.kind;
  if (t.lt_position.fp_col > state.ss_offside_column && !opens_group_or_in(k)) return;
  layout_rule_slow(state);
}

// layout_rule_slow for a token that does not begin a definition in the
// innermost group. See Note [The first token of a definition in few
// instructions]
[[gnu::noinline]] void layout_rule_at_group_change(ScanState& state) {
  const LongToken& newest = state.ss_tokens.newest();
  const LayoutCause cause = causeOf(newest);
  const TokenKind kind = newest.lt_token.kind;  // all that the tests below look at
  const int32_t col = cause.position.fp_col;
  const OffsideGroup inner = state.ss_offsides.back();
  if (col < inner.og_column && kind != TokenKind::InToken) {
    int n = 0;
    bool b_last = false;
    int32_t last_column = 0;
    while (!state.ss_offsides.empty() && state.ss_offsides.back().og_column > col) {
      b_last = state.ss_offsides.back().og_of_or_special;
      last_column = state.ss_offsides.back().og_column;
      pop_group(state);
      n += 1;
    }
    offsides_changed(state);
    int32_t c_next = state.ss_offsides.empty() ? last_column : state.ss_offsides.back().og_column;
    push_offside_group(state);
    // startsDefinitionAtColumn, on the token's kind
    if (b_last && col == c_next && startsDefinitionKind(kind)) {
      tokenBack(state);
      recordLayoutToken(state, Token(TokenKind::NewDefinitionToken), cause);
    }
    for (int i = 0; i < n; ++i) {
      tokenBack(state);
      recordLayoutToken(state, Token(TokenKind::EndGroupToken), cause);
    }
    return;
  }
  if (kind == TokenKind::InToken) {
    pop_group(state);
    offsides_changed(state);
    return;
  }
  push_offside_group(state);
}

// Note [The first token of a definition in few instructions]
// Of the tokens that reach layout_rule_slow, most begin a definition in the
// column of the innermost group, and get a NewDefinitionToken put in front
// of them. layout_rule_slow does that case itself and leaves every other to
// layout_rule_at_group_change, called last, so that it calls nothing that
// it returns from and builds no stack frame.

void layout_rule_slow(ScanState& state) {
  if (!(state.ss_flags & SF_UseLayout)) return;
  if (state.ss_offsides.empty()) return push_offside_group(state);
  const LongToken& newest = state.ss_tokens.newest();
  if (newest.lt_position.fp_col == state.ss_offsides.back().og_column && startsDefinitionKind(newest.lt_token.kind)) {
    // tokenBack and recordLayoutToken, for the freshly scanned token that
    // nothing is held above: the usual first token of a definition.
    LongToken& slot = state.ss_tokens.push_slot_before_newest();
    setToken(slot.lt_token, TokenKind::NewDefinitionToken);
    slot.lt_context = ScanContext::FunctionContext;
    return;
  }
  layout_rule_at_group_change(state);
}

// Note [Scanning a given-back token again]
// A token given back is delivered unchanged when it is asked for in the
// context it was scanned in, or when no context changes it. Otherwise it is
// scanned afresh from its first character, which is possible while its line
// is still the current one and no other given-back token lies beneath it.
// The fresh token joins the token buffer like any delivered token; the
// buffer is not shortened, because the given-back token already left it.
// Note [A given-back identifier that no context changes]
// Most tokens scanned again in another context are identifiers met at the
// start of a definition, and most identifiers come out of every context
// alike: scanning them again would only copy their text once more. An
// identifier of letters is the same in every context unless it is a
// keyword somewhere, or "^" (an identifier character in TypeContext only)
// is in it or right after it, or it is "E" or "A", which begin quantifiers
// in TypeContext. Such a token is delivered as it is, recorded as scanned in
// the context asked for, with the input left where it stands: right after
// the token, which is where scanning it again would leave it. The same holds
// for "::", the other token often given back at the start of a definition
// (after the name of a type specification): whether its characters make
// "::" or an operator depends on the character after them alone.
// Whether same_in_every_context holds: Yes, No, or Yes unless the word is
// a keyword in some context, which is asked last; see Note [Given-back
// tokens without a stack frame].
enum class SameEverywhere { Yes, No, UnlessKeyword };

// Whether one of the bytes of the word w is a "^".
inline bool caretInWord(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t carets = ones * static_cast<unsigned char>('^');
  const uint64_t x = w ^ carets;
  return ((x - ones) & ~x & (ones << 7)) != 0;
}

// Whether "^" is in the word. Eight bytes at a time, the last eight
// overlapping those before, and a short word byte by byte, rather than
// find, whose call of memchr would make deliver_given_back build a stack
// frame; see Note [Given-back tokens without a stack frame]. No byte
// outside the word is read.
inline bool hasCaret(std::string_view word) {
  const char* p = word.data();
  const size_t n = word.size();
  if (n < 8) {
    for (size_t i = 0; i < n; ++i)
      if (p[i] == '^') return true;
    return false;
  }
  uint64_t w;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&w, p + i, sizeof w);
    if (caretInWord(w)) return true;
  }
  std::memcpy(&w, p + n - 8, sizeof w);
  return caretInWord(w);
}

// Made inline in both its callers by force: GCC would call it, which
// costs the delivery more than its tests do.
[[gnu::always_inline]] inline SameEverywhere same_in_every_context(const LongToken& lt, const Input& in) {
  const Token& t = lt.lt_token;
  if (t.kind == TokenKind::DoubleColonToken)
    return static_cast<size_t>(lt.lt_index) + 2 == in.inp_index ? SameEverywhere::Yes : SameEverywhere::No;
  if (t.kind != TokenKind::IdentToken && t.kind != TokenKind::UnderscoreIdentToken) return SameEverywhere::No;
  const std::string_view word = t.text;
  if (word.empty()) return SameEverywhere::No;
  const unsigned char first = static_cast<unsigned char>(word[0]);
  if (word.size() == 1 && (first == 'E' || first == 'A')) return SameEverywhere::No;
  if (!char_tables.plain_ident_start_untyped[first] && first != '_') return SameEverywhere::No;
  if (static_cast<size_t>(lt.lt_index) + word.size() != in.inp_index) return SameEverywhere::No;
  if (in.inp_index < in.inp_line_size && in.inp_line[in.inp_index] == '^') return SameEverywhere::No;
  // Only TypeContext makes "^" a character of an identifier, and a token
  // recorded in another context that was scanned in TypeContext passed this
  // test before; so only such a token is searched.
  if (lt.lt_context == ScanContext::TypeContext && hasCaret(word)) return SameEverywhere::No;
  return mayBeKeyword(word) ? SameEverywhere::UnlessKeyword : SameEverywhere::Yes;
}

// Whether the given-back token lt, delivered next, was scanned in another
// context and may be scanned again in this one; given_back tokens are
// given back in all.
// See Note [Scanning a given-back token again]
inline bool may_scan_again(const LongToken& lt, ScanContext context, size_t given_back, const Input& in) {
  return lt.lt_context != context && !context_free_token(lt.lt_token.kind) && given_back == 1 && in.inp_has_line &&
         in.inp_pos.fp_line == lt.lt_position.fp_line && static_cast<size_t>(lt.lt_index) < in.inp_line_size;
}

// The number of given-back tokens, in the ring and on the stack.
inline size_t given_back_count(const ScanState& state) {
  // See Note [The stack behind a marker]: a marker is counted by held().
  const size_t stacked = state.ss_input.si_pushed.size();
  return static_cast<size_t>(state.ss_tokens.held()) + stacked - (stacked > 0 ? 1 : 0);
}

// The only given-back token, the next held one or the one on the stack,
// scanned again in the context. See Note [Scanning a given-back token again]
[[gnu::noinline]] void scan_given_back_again(ScanContext context, ScanState& state) {
  ScanInput& si = state.ss_input;
  Input& in = si.si_input;
  TokenBuffer& tokens = state.ss_tokens;
  // See Note [The stack behind a marker]: the only token on the stack has
  // the marker as the only held token.
  const bool held = !is_stack_marker(tokens.next_held());
  const LongToken& lt = held ? tokens.next_held() : si.si_pushed.back();
  const FilePosition pos = lt.lt_position;
  const int32_t index = lt.lt_index;
  if (!held) si.si_pushed.pop_back();
  tokens.drop_next_held();
  in.inp_index = static_cast<size_t>(index) + 1;
  in.inp_pos = pos;
  LongToken& slot = tokens.buffer_push_slot();
  slot.lt_token = scan_char_token(in.inp_line[index], context, in);
  slot.lt_position = pos;
  slot.lt_index = index;
  slot.lt_context = context;
}

// The next given-back token, held in the ring or on the stack; some token
// is held. See Note [The stack behind a marker]
inline const LongToken& next_given_back(const ScanState& state) {
  const LongToken& next = state.ss_tokens.next_held();
  return is_stack_marker(next) ? state.ss_input.si_pushed.back() : next;
}

// Delivers the next given-back token, the one on top of the stack,
// unchanged. Out of line, so that the deliveries from the ring need not
// save the registers that moving a token off the stack uses.
[[gnu::noinline]] void deliver_from_stack(ScanState& state) {
  TokenBuffer& tokens = state.ss_tokens;
  // See Note [The stack behind a marker]: the marker, the only held token,
  // moves one slot up behind the token taken off the stack.
  std::vector<LongToken>& pushed = state.ss_input.si_pushed;
  tokens.push_slot_before_held() = std::move(pushed.back());
  pushed.pop_back();
  if (pushed.empty()) tokens.drop_next_held();
}

// Delivers the next given-back token unchanged, from the ring or the stack.
inline void deliver_as_it_is(ScanState& state) {
  TokenBuffer& tokens = state.ss_tokens;
  if (!is_stack_marker(tokens.next_held())) {
    tokens.deliver_held();
    return;
  }
  deliver_from_stack(state);
}

// See Note [A given-back identifier that no context changes]
inline void deliver_as_scanned_in(ScanContext context, ScanState& state) {
  deliver_as_it_is(state);
  state.ss_tokens.newest_slot().lt_context = context;
}

// The next given-back token, an identifier that no context changes unless
// it is a keyword in some context.
[[gnu::noinline]] void deliver_unless_keyword(ScanContext context, ScanState& state) {
  const LongToken& lt = next_given_back(state);
  if (keyword_in_some_context(lt.lt_token.text)) return scan_given_back_again(context, state);
  deliver_as_scanned_in(context, state);
}

// Note [Given-back tokens without a stack frame]
// A given-back token asked for in another context than the one it was
// scanned in, about one token in ten, is decided with a few tests. The
// delivery makes them itself and leaves scanning again and the keyword
// tables to functions that it calls last, so that it saves few registers;
// see Note [The usual token in few instructions]. Tokens on the stack,
// which are rare, are left to a function of their own as well: without
// them, the delivery of a token held in the ring reads nothing but the
// ring and the input, and calls nothing that it returns from.

// deliver_given_back while the next given-back token stands on the stack.
// See Note [The stack behind a marker]
[[gnu::noinline]] void deliver_given_back_from_stack(ScanContext context, ScanState& state) {
  const LongToken& lt = next_given_back(state);
  if (may_scan_again(lt, context, given_back_count(state), state.ss_input.si_input)) {
    // See Note [A given-back identifier that no context changes]
    switch (same_in_every_context(lt, state.ss_input.si_input)) {
      case SameEverywhere::Yes: return deliver_as_scanned_in(context, state);
      case SameEverywhere::UnlessKeyword: return deliver_unless_keyword(context, state);
      case SameEverywhere::No: return scan_given_back_again(context, state);
    }
  }
  deliver_as_it_is(state);
}

// The next given-back token in the context.
// See Note [Given-back tokens without a stack frame]
[[gnu::noinline]] void deliver_given_back(ScanContext context, ScanState& state) {
  // See Note [Given-back tokens stay in the ring]
  TokenBuffer& tokens = state.ss_tokens;
  const LongToken& lt = tokens.next_held();
  if (is_stack_marker(lt)) return deliver_given_back_from_stack(context, state);
  // While the stack holds tokens, their marker is held behind this token,
  // so that more than one is given back; held() counts this case right.
  if (may_scan_again(lt, context, static_cast<size_t>(tokens.held()), state.ss_input.si_input)) {
    // See Note [A given-back identifier that no context changes]
    switch (same_in_every_context(lt, state.ss_input.si_input)) {
      case SameEverywhere::Yes:
        // deliver_as_scanned_in, without its look at the stack.
        tokens.deliver_held();
        tokens.newest_slot().lt_context = context;
        return;
      case SameEverywhere::UnlessKeyword: return deliver_unless_keyword(context, state);
      case SameEverywhere::No: return scan_given_back_again(context, state);
    }
  }
  tokens.deliver_held();
}

// Note [From a line end to the first token of the next line]
// Most line ends are followed by a line of indentation (blanks and tabs)
// and an ordinary token. advance_over_lines takes that path itself: it
// drops the line, loads the next one exactly as readChar would, passes the
// indentation as advance passes blanks, and scans the token in the same
// way. Whatever else it meets (a comment, "/", a form feed, a vertical tab,
// a last line without a line end, the end of the file) it leaves to
// skip_comments where it stands: every step taken before is one that
// skip_comments would have taken too, with the same effect on the line,
// the index and the position, so the general path goes on as if it had
// done them itself. Version markers are rewritten by loadLine on both
// paths. The lines it passes come in runs; see Note [Lines taken in a run].

// Passes the blanks and tabs of the current line from inp_index on. Bounded,
// the run compares each index with the line's size. Unbounded, it does not:
// for the indentation of a line just loaded, which ends in a line end or is
// followed by a NUL byte (see Note [The byte after the last line] in
// linereader.h), neither of which is passed, so the run stops inside the
// line or at its end. (In advance_unheld, the bounded run makes the shorter
// code.)
template <bool kBounded>
inline void passBlanksAndTabs(Input& in) {
  const char* line = in.inp_line;
  const size_t size = in.inp_line_size;
  size_t i = in.inp_index;
  int32_t col = in.inp_pos.fp_col;
  for (; !kBounded || i < size; ++i) {
    if (line[i] == ' ')
      col += 1;
    else if (line[i] == '\t')
      col = nextTabStop(col, in.inp_tabsize);
    else
      break;
  }
  in.inp_index = i;
  in.inp_pos.fp_col = col;
}
inline void skipBlanksAndTabs(Input& in) { passBlanksAndTabs<true>(in); }

// Note [Indentation passed eight blanks at a time]
// Nearly every line begins with a few blanks and no tab. A line of a run
// (see Note [Lines taken in a run]) ends in a line end, and the reader keeps
// initialised bytes after the last byte it holds (see Note [Searching for
// the line feed] in linereader.h), so the eight bytes from any index up to
// the line end may be read. So the indentation of such a line is passed a
// word at a time: a word of nothing but blanks lies wholly inside the line,
// and the first other byte of a word is where the run stops. A tab there
// leaves the rest of the indentation to the run by bytes, which gives tabs
// their columns.

// The indentation of a line that quickLines answered, just set or passed
// into in its run.
// See Note [Indentation passed eight blanks at a time]
inline void skipQuickLineIndentation(Input& in) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t blanks = 0x2020202020202020ull;
  const char* line = in.inp_line;
  size_t i = in.inp_index;
  for (;;) {
    uint64_t word;
    std::memcpy(&word, line + i, sizeof word);
    if (const uint64_t other = word ^ blanks; other != 0) {
      i += static_cast<size_t>(__builtin_ctzll(other)) / 8;
      break;
    }
    i += sizeof word;
  }
  in.inp_pos.fp_col += static_cast<int32_t>(i - in.inp_index);
  in.inp_index = i;
  if (line[i] != '\t') return;
#endif
  passBlanksAndTabs<false>(in);
}

// Note [A position put together in registers]
// The column of a token's first character has just been stored into the
// input's position, four bytes of its eight, when the token's slot gets the
// position: copying the whole position read it back as one word of eight
// bytes, which the processor cannot take from the narrower store still on
// its way to the cache, so every token waited for that store to land (at
// 1,000,000 lines three quarters of the samples of delivering a token).
// The line and the new column are taken as they are and the slot is given
// them from there.

// Scans the token whose first character c, of token_start class start,
// stands at index i of the current line into a new slot of the token
// buffer, and applies the layout rule to it. blanks blanks before it have
// been passed, from inp_index on.
inline void deliverTokenAt(ScanContext context, ScanState& state, size_t i, size_t blanks, char c, unsigned start) {
  Input& in = state.ss_input.si_input;
  in.inp_index = i + 1;
  // See Note [A position put together in registers]
  const int32_t line = in.inp_pos.fp_line;
  const int32_t column = in.inp_pos.fp_col + static_cast<int32_t>(blanks) + 1;
  in.inp_pos.fp_col = column;
  LongToken& slot = state.ss_tokens.buffer_push_slot();
  slot.lt_context = context;
  slot.lt_position = FilePosition{line, column};
  slot.lt_index = static_cast<int32_t>(i);
  // See Note [Identifiers without a stack frame] and Note [The layout rule
  // at the end of a token's scan]
  if (startsPlainIdentIn(start, context)) return scanIdentInto(context, state, slot);
  scanOtherInto(c, context, state, slot);
}

// Delivers the token that begins at inp_index, when one begins directly
// there, and answers whether it did.
inline bool deliverTokenAtIndex(ScanContext context, ScanState& state) {
  const Input& in = state.ss_input.si_input;
  const size_t i = in.inp_index;
  if (i >= in.inp_line_size) return false;
  const char c = in.inp_line[i];
  const unsigned start = tokenStartClass(c);
  if (!(start & 1)) return false;
  deliverTokenAt(context, state, i, 0, c, start);
  return true;
}

// advance_over_lines where its quick path stops: comments, "/", form
// feeds, a last line without a line end and the end of the file. Out of
// line, and called last, so that the quick path builds no stack frame.
// See Note [From a line end to the first token of the next line]
[[gnu::noinline]] void advance_over_comments(ScanContext context, ScanState& state) {
  Input& in = state.ss_input.si_input;
  SkipResult skipped = skip_comments(in);
  if (skipped.error) {
    LongToken& slot = state.ss_tokens.buffer_push_slot();
    slot.lt_token = errorToken(*skipped.error);
    slot.lt_position = in.inp_pos;
    slot.lt_index = line_index(in);
    slot.lt_context = context;
    return;
  }
  LongToken& slot = state.ss_tokens.buffer_push_slot();
  slot.lt_context = context;
  if (skipped.c == '\n' && at_end_of_file(in)) {
    slot.lt_token = Token(TokenKind::EndOfFileToken);
    slot.lt_position = in.inp_pos;
    slot.lt_index = 0;
    layout_rule(state);
    return;
  }
  slot.lt_position = in.inp_pos;
  slot.lt_index = static_cast<int32_t>(in.inp_index - 1);  // skip_comments read c from the line
  scanInto(skipped.c, context, state, slot);
}

// Whether a line end stands at inp_index.
inline bool atLineEnd(const Input& in) {
  return in.inp_has_line && in.inp_index < in.inp_line_size && isLineEnd(in.inp_line[in.inp_index]);
}

// advance_over_lines for every kind of line.
[[gnu::noinline]] void advance_over_lines_slowly(ScanContext context, ScanState& state) {
  Input& in = state.ss_input.si_input;
  // See Note [From a line end to the first token of the next line]
  while (atLineEnd(in)) {
    dropLine(in);
    if (!loadLineInline(in)) break;
    skipBlanksAndTabs(in);
    if (deliverTokenAtIndex(context, state)) return;
  }
  advance_over_comments(context, state);
}

// Passes from a line end at inp_index into the next line of the run that
// the current line runs on in, unless no line end stands there, the run
// ends there or the next line may begin with a version marker; answers
// whether it did. See Note [Lines taken in a run]
inline bool passIntoNextLineOfRun(Input& in) {
  size_t next = in.inp_index + 1;
  if (next > in.inp_line_size) return false;
  // Line feeds first: nearly every line ends in one.
  if (const char c = in.inp_line[next - 1]; c != '\n') {
    if (c != '\r') return false;
    if (next < in.inp_line_size && in.inp_line[next] == '\n') next += 1;
  }
  if (next >= in.inp_line_size || in.inp_line[next] == '/' || in.inp_line[next] == '0') return false;
  in.inp_line += next;
  in.inp_line_size -= next;
  in.inp_index = 0;
  toNextLine(in);
  skipQuickLineIndentation(in);
  return true;
}

// advance_over_lines where the lines of a run do not take it on: it ends
// the run, takes the next run and passes its lines as well, and leaves
// every other line to advance_over_lines_slowly, called last.
// See Note [From a line end to the first token of the next line]
[[gnu::noinline]] void advance_over_lines_into_runs(ScanContext context, ScanState& state) {
  Input& in = state.ss_input.si_input;
  settleLine(in);
  while (atLineEnd(in)) {
    if (!in.inp_line_runs_on || !passIntoNextLineOfRun(in)) {
      settleLine(in);
      const std::span<char> lines = in.inp_file.quickLines();
      // The slow path rewrites a version marker where the run's first line
      // may begin with one.
      if (lines.empty() || mayBeVersionMarker(lines)) return advance_over_lines_slowly(context, state);
      in.inp_file.takeQuickLines(lines);
      dropLine(in);
      setLine(in, lines, true);
      skipQuickLineIndentation(in);
    }
    if (deliverTokenAtIndex(context, state)) return;
  }
  advance_over_comments(context, state);
}

// advance, after blanks and tabs that lead to no token on the same line:
// line ends, comments, "/", form feeds and the end of the file. It passes
// the lines of the run that the current line runs on in itself; at any
// other line it leaves the rest to advance_over_lines_into_runs, called
// last, so that it calls nothing that it returns from and saves few
// registers. See Note [From a line end to the first token of the next
// line] and Note [Lines taken in a run]
[[gnu::noinline]] void advance_over_lines(ScanContext context, ScanState& state) {
  Input& in = state.ss_input.si_input;
  if (in.inp_line_runs_on) {
    while (passIntoNextLineOfRun(in))
      if (deliverTokenAtIndex(context, state)) return;
  }
  advance_over_lines_into_runs(context, state);
}

// Note [The usual token in few instructions]
// Nearly every token follows blanks or tabs on the line of the token before
// it and is delivered for the first time. advance does only that case
// itself and leaves given-back tokens and line ends to functions of their
// own, so that the common path saves and restores few registers. The
// parser's inline delivery has just seen whether the ring holds a
// given-back token; when it holds none, it enters at advance_unheld
// (deliver_unheld_token), and when it holds one, at deliver_given_back
// (deliver_held_token): neither asks again.

// advance, while no given-back token is held in the ring, and so none is
// on the stack either (see Note [The stack behind a marker]).
// See Note [The usual token in few instructions]
[[gnu::always_inline]] inline void advance_unheld(ScanContext context, ScanState& state) {
  Input& in = state.ss_input.si_input;
  if (in.inp_has_line) {
    // Most tokens follow the token before them after exactly one blank, or
    // right after it: those two cases are settled first, looking at no more
    // than two bytes. See Note [One look at the first character of a token]
    const size_t i = in.inp_index;
    if (i + 1 < in.inp_line_size) {
      size_t at = i;
      char c = in.inp_line[i];
      if (c == ' ') c = in.inp_line[++at];
      const unsigned start = tokenStartClass(c);
      if (start & 1) return deliverTokenAt(context, state, at, at - i, c, start);
      // A line feed right after the token before, in a run of lines, where
      // the line's size no longer tells it. See Note [Lines taken in a run]
      if (c == '\n' && at == i) return advance_over_lines(context, state);
    }
    skipBlanksAndTabs(in);
    if (deliverTokenAtIndex(context, state)) return;
  }
  advance_over_lines(context, state);
}

void advance(ScanContext context, ScanState& state) {
  if (state.ss_tokens.holds_any()) {
    deliver_given_back(context, state);
    return;
  }
  advance_unheld(context, state);
}

}  // namespace

void deliver_next_token(ScanContext context, ScanState& state) {
  // See Note [The delivered token is the newest buffered one]
  advance(context, state);
}

void deliver_unheld_token(ScanContext context, ScanState& state) { advance_unheld(context, state); }

void deliver_held_token(ScanContext context, ScanState& state) { deliver_given_back(context, state); }

void token_back_rare(ScanState& state) {
  if (state.ss_tokens.buffer_is_empty()) internal_error("tokenBack with empty token buffer");
  // See Note [Given-back tokens stay in the ring]
  spill_to_stack(state);
  state.ss_tokens.hold_newest();
}

namespace {
void setFlag(ScanState& state, int32_t flag, bool on) {
  state.ss_flags = on ? (state.ss_flags | flag) : (state.ss_flags & ~flag);
  offsides_changed(state);
}
}  // namespace

void set_use_layout(bool on, ScanState& state) { setFlag(state, SF_UseLayout, on); }
void set_underscore_idents(bool on, ScanState& state) { setFlag(state, SF_UnderscoreIdents, on); }

// Note [Groups as the parser sees them]
// The layout rule closes groups when it scans the token that closes them:
// it takes them off the offside stack at once and puts one EndGroupToken
// per group in front of that token. Until the parser has taken those
// tokens, the groups are closed on the stack but still open for the
// parser, so they are counted with the stack. A group that "in" closes has
// no token of its own and is closed once "in" is scanned.
int32_t open_layout_groups(const ScanState& state) {
  int32_t groups = static_cast<int32_t>(state.ss_offsides.size());
  const TokenBuffer& tokens = state.ss_tokens;
  for (int i = 0; i < tokens.held(); ++i) {
    const LongToken& lt = tokens.held_at(i);
    if (is_stack_marker(lt)) {
      // See Note [The stack behind a marker]
      for (const LongToken& pushed : state.ss_input.si_pushed)
        if (pushed.lt_token.kind == TokenKind::EndGroupToken) groups += 1;
    } else if (lt.lt_token.kind == TokenKind::EndGroupToken) {
      groups += 1;
    }
  }
  return groups;
}

void pop_offside_group(ScanState& state) {
  if (!state.ss_offsides.empty()) state.ss_offsides.pop_back();
  offsides_changed(state);
}

}  // namespace ovc
