#pragma once
// The scanner of the native syntax: module files found through the search
// folders, lines and characters with their positions, comments, tokens in
// the five scan contexts, and the token stream with its give-back buffer and
// the layout rule.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/syntax_names.h"
#include "platform/file.h"
#include "platform/linereader.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Tokens

enum class TokenKind : uint8_t {
#define TOKEN_TEXT(name) name,
#define TOKEN_SPECIAL(name) name,
#define TOKEN_FIXED(name, printed) name,
#include "parser/token_kinds.def"
};

// Note [Token texts]
// A token is copied on every delivery and every give-back, so it owns
// nothing: its text and code lines are views of storage that lives at least
// as long as the token is used. The scanner keeps the texts of the tokens it
// makes in the Input's inp_texts, or in the lines of a text that its reader
// keeps in place (see Note [Token texts that stay in the line] in
// scanner.cpp); either lives as long as the scan state (a whole module).
// Tokens made elsewhere view string literals or storage of their maker's.

// Note [Token size]
// The parser copies a token out of the stream for nearly every token it
// tries, so a token is kept at 32 bytes: the kind, the Bool and the priority
// share the first eight, beside the text and the code lines. A priority is
// held as a level of 16 bits and one byte for the associativity, which the
// scanner's levels (0 to 9) fit easily; it reads back as a Priority.

// The Priority of a PriorityToken. See Note [Token size]
class TokenPriority {
 public:
  TokenPriority() = default;
  // A level outside 16 bits stops with an internal error.
  TokenPriority(const Priority& p);  // NOLINT: stands in for a Priority
  operator Priority() const;         // NOLINT
 private:
  static constexpr uint8_t no_priority = 0xFF;
  int16_t tp_level = 0;
  uint8_t tp_assoc = no_priority;  // an Assoc, or no_priority for NoPrio
};

// One token with its payload. Which payload field a token uses depends on
// its kind; the others stay at their defaults.
struct Token {
  TokenKind kind = TokenKind::EndOfFileToken;
  bool flag = false;       // BoolToken, LetToken ("let!"), SeqLetToken ("#!")
  TokenPriority priority;  // PriorityToken
  std::string_view text;   // identifiers, literals, ErrorToken's message
  const std::vector<std::string>* code = nullptr;  // CodeBlockToken: see codeBlockLines

  Token() = default;
  explicit Token(TokenKind k) : kind(k) {}
};
static_assert(sizeof(Token) <= 32, "See Note [Token size]");

// See Note [Token texts]: the text and the lines must outlive the token.
Token textToken(TokenKind kind, std::string_view text);
Token flagToken(TokenKind kind, bool flag);
Token priorityToken(Priority p);
Token codeBlockToken(const std::vector<std::string>* lines);
Token errorToken(std::string_view message);
// The code lines of a CodeBlockToken, in order (none for other tokens).
const std::vector<std::string>& codeBlockLines(const Token& t);

// The constructor's name, for diagnostics of our own and tests.
const char* token_kind_name(TokenKind kind);

// The printed form that messages show.
std::string toString(const Token& t);
File& write_token(File& f, const Token& t);
// Same constructor, and the same payload for the identifier, literal and
// error tokens and for the tokens that carry a Bool.
bool token_equal(const Token& a, const Token& b);
// False for the tokens with which a definition goes on after its first line.
bool startsDefinition(const Token& t);
bool startsDefinitionAtColumn(const Token& t, int32_t column, int32_t group_column, bool group_flag);
// The tokens that can begin the left-hand side of a definition. Inline: the
// parser asks at nearly every definition.
inline bool is_lhs_start_token(const Token& t) {
  switch (t.kind) {
    case TokenKind::OpenToken:
    case TokenKind::SquareOpenToken:
    case TokenKind::CurlyOpenToken:
    case TokenKind::IdentToken: return true;
    default: return false;
  }
}

// For two adjacent infix operators, the left one first: Yes True when the
// left one binds first, Yes False when the right one does, No when they
// cannot be grouped.
std::optional<bool> determinePriority(const Priority& left, const Priority& right);

// ---------------------------------------------------------------------------
// Input

enum class ScanContext : uint8_t { GeneralContext, TypeContext, FunctionContext, CodeContext, GenericContext };

struct FilePosition {
  int32_t fp_line = 1;  // from 1
  int32_t fp_col = 0;   // of the last character read; 0 before the first of a line
};

// The characters not yet read, with their bookkeeping. The current line
// (when there is one) is held in place in the reader's buffer; once it is
// used up or dropped the stream is the file again.
struct Input {
  LineReader inp_file;
  char* inp_line = nullptr;  // the current line, line end included
  size_t inp_line_size = 0;
  size_t inp_index = 0;        // next character of the current line
  bool inp_has_line = false;   // False: the stream is the file itself
  // The current line runs on into the lines after it, up to the end of a
  // run of lines taken from the reader at once: then inp_line_size bounds
  // the run, not the line. See Note [Lines taken in a run] in scanner.cpp.
  bool inp_line_runs_on = false;
  std::string inp_filename;    // as given to open_scanner, without folder
  FilePosition inp_pos;        // of the last character read
  int32_t inp_tabsize = 4;
  Arena inp_texts;             // the texts of the tokens scanned; see Note [Token texts]
  // The reader keeps its lines in place: token texts that are slices of a
  // line view it. See Note [Token texts that stay in the line] in scanner.cpp.
  bool inp_lines_in_place = false;
  // The unused rest of the block of inp_texts that token texts are copied
  // into, one after another.
  char* inp_text_free = nullptr;
  size_t inp_text_room = 0;
};

struct CharRead {
  char c;
  // readChar: the end of the file was reached; readNormalChar: no ordinary
  // character follows on the current line (nothing was consumed).
  bool flag;
};

// The next character of any kind; line ends (LF, CR LF, a lone CR) come as
// one line feed, and the end of the file as a line feed with the flag set.
CharRead readChar(Input& input);
// The next ordinary character of the current line, or none at a line end, a
// tab or the end of the file.
CharRead readNormalChar(Input& input);
// Un-reads the ordinary character read last from the current line.
void charBack(Input& input);
// The next line of the file with its version marker rewritten.
std::span<char> rewrite_version_marker_line(LineReader& file);

struct SkipResult {
  // The text of a block comment left open at the end of the file.
  std::optional<std::string_view> error;
  // The first significant character, consumed; a line feed at end of file.
  char c = '\n';
};
SkipResult skip_comments(Input& input);
// The unread rest of the current line, line end included.
std::string read_rest_of_line(Input& input);
// Index in the current line of the character read last (0 without a line).
int32_t line_index(const Input& input);
bool at_end_of_file(Input& input);
File& write_line_and_column(File& f, int32_t line, int32_t column);

// The token that begins with the character c, already consumed.
Token scan_char_token(char c, ScanContext context, Input& input);

// ---------------------------------------------------------------------------
// Token stream

// A delivered token with where and how it was scanned. It fills one cache
// line of 64 bytes, and the parser reaches the token buffer's slots for
// nearly every token: a slot is then found with a shift, and never shares a
// line with another.
struct alignas(64) LongToken {
  FilePosition lt_position;  // of its first character
  int32_t lt_index = 0;      // index of that character in its line
  ScanContext lt_context = ScanContext::GeneralContext;
  Token lt_token;
};

// Group-opening tokens look ahead at most this deep inside one another; see
// Note [Look-ahead of the layout rule] in scanner.cpp.
constexpr int32_t max_peek_depth = 64;

// The last delivered tokens, at most three, newest first, and above them
// the tokens given back, in the order they come back. The ring holds more
// slots than that: a layout look-ahead pushes and takes back only tokens of
// its own, so the tokens beneath it stay in place and only their count needs
// restoring afterwards. See Note [Given-back tokens stay in the ring] in
// scanner.cpp.
class TokenBuffer {
 public:
  static constexpr int capacity = 3;
  // A slot index is a byte, so stepping round the ring is its wrap-around.
  // See Note [Token buffer bookkeeping]
  static constexpr int ring_size = 256;
  static_assert(ring_size >= 2 * max_peek_depth + 16 && ring_size == 1 << 8);
  // At most this many given-back tokens stay in the ring; no client of the
  // stream comes near it.
  static constexpr int max_held = ring_size - 2 * capacity;

  bool buffer_is_empty() const { return count_ == 0; }
  int size() const { return count_; }
  // Makes room for a new newest token and answers its slot, to be filled.
  // Only while no given-back token is held.
  LongToken& buffer_push_slot() {
    newest_ += 1;
    top_ = newest_;
    if (count_ < capacity) count_ += 1;
    return slots_[newest_];
  }
  const LongToken& newest() const { return slots_[newest_]; }
  LongToken& newest_slot() { return slots_[newest_]; }
  // i = 0 is the newest; i < size().
  const LongToken& at(int i) const { return slots_[static_cast<uint8_t>(newest_ - i)]; }

  // The given-back tokens held in the ring, right above the newest
  // delivered one: the first of them is delivered next.
  int held() const { return static_cast<uint8_t>(top_ - newest_); }
  bool holds_any() const { return top_ != newest_; }
  const LongToken& next_held() const { return slots_[static_cast<uint8_t>(newest_ + 1)]; }
  // i = 0 is the first held token, the one delivered next; i < held().
  const LongToken& held_at(int i) const { return slots_[static_cast<uint8_t>(newest_ + 1 + i)]; }
  // Gives the newest token back where it stands.
  void hold_newest() {
    newest_ -= 1;
    count_ -= 1;
  }
  // Delivers the first held token again where it stands; adding a fourth
  // delivered token drops the oldest.
  void deliver_held() {
    newest_ += 1;
    if (count_ < capacity) count_ += 1;
  }
  // deliver_held and hold_newest in one: the first held token stays where
  // it is. See Note [Peeking at the next token]
  void peek_held() {
    if (count_ == capacity) count_ -= 1;
  }
  // Forgets the first held token, the only one held; its slot is the next
  // one pushed.
  void drop_next_held() { top_ = newest_; }
  // Forgets the last held token.
  void drop_last_held() { top_ -= 1; }
  // Adds a held token behind the others, to be filled. Only while fewer
  // than max_held are held.
  LongToken& hold_slot_behind() {
    top_ += 1;
    return slots_[top_];
  }
  // Moves the held tokens onto a stack whose last token is delivered first.
  void spill_held(std::vector<LongToken>& stack);
  // buffer_push_slot while tokens are held: they move one slot up, and the
  // new newest token comes in front of them. Only while fewer than max_held
  // are held.
  LongToken& push_slot_before_held();
  // hold_newest and then push_slot_before_held, in one step: the newest
  // token moves one slot up as the only held one, and the slot it leaves is
  // answered as the new newest. Only while no token is held.
  LongToken& push_slot_before_newest() {
    top_ = static_cast<uint8_t>(newest_ + 1);
    slots_[top_] = slots_[newest_];
    return slots_[newest_];
  }

  struct Mark {
    int newest;
    int count;
  };
  Mark buffer_mark() const { return Mark{newest_, count_}; }
  // Back to a mark taken before tokens were pushed and all given back again.
  void buffer_restore(Mark m);

 private:
  // In place rather than on the heap: every delivery finds its slot from
  // the scan state itself, without loading where the ring begins.
  std::array<LongToken, ring_size> slots_{};
  uint8_t newest_ = 0;
  // The slot of the last held token, or newest_ when none is held.
  uint8_t top_ = 0;
  int count_ = 0;
};

// The context recorded in the ring's marker of given-back tokens on the
// stack; no token is asked for in it. See Note [The stack behind a marker]
// in scanner.cpp.
constexpr ScanContext stack_marker_context = static_cast<ScanContext>(0xFF);

inline bool is_stack_marker(const LongToken& lt) { return lt.lt_context == stack_marker_context; }

// What the token scanner reads next: the tokens given back (those held in
// the token buffer's ring first, then these), then the characters of the
// input.
struct ScanInput {
  // Given-back tokens that could not stay in the ring, the last one
  // delivered first; see Note [Given-back tokens stay in the ring]. While
  // it holds any, the ring's last held token is a marker that stands for
  // them; see Note [The stack behind a marker] in scanner.cpp.
  std::vector<LongToken> si_pushed;
  Input si_input;
};

// One group of the layout rule: the column of its first token, and whether
// "of" or "special" opened it.
struct OffsideGroup {
  int32_t og_column;
  bool og_of_or_special;
};

enum ScanFlags : int32_t {
  SF_UseLayout = 1,
  SF_UnderscoreIdents = 2,
  SF_HashOpensNoGroup = 4,
  // Set by the parser whenever it starts skipping; the scanner does not
  // look at it. See Note [Deliveries that need a second look].
  SF_ParserMaySkip = 8,
};

// Note [Deliveries that need a second look]
// The parser's delivery of a token has two rare cases besides the stream's
// own: skipping after a parse error, when it delivers an ErrorToken in
// place of the next token, and underscore identifiers made ordinary, which
// it must turn into IdentTokens. Both are flags of the scan state, so one
// test of the flags finds whether either may apply, and the usual delivery
// makes no other: the stream's token is taken as it stands. The parser
// keeps its skipping mode in its own state and sets SF_ParserMaySkip
// whenever it turns it on, so the flag is set while it skips; a flag left
// set after skipping ends only sends deliveries the longer way, which asks
// the parser's state again.
constexpr int32_t kSecondLookFlags = SF_UnderscoreIdents | SF_ParserMaySkip;

struct ScanState {
  ScanInput ss_input;
  std::vector<OffsideGroup> ss_offsides;  // the last one is the innermost
  int32_t ss_flags = 0;
  // What the layout rule's common test compares a token's column with,
  // kept with ss_offsides and ss_flags; see Note [The offside column at
  // hand] in scanner.cpp.
  int32_t ss_offside_column = INT32_MIN;
  TokenBuffer ss_tokens;
  // How many layout look-aheads are running, the lowest size of the offside
  // stack in the innermost one, and the groups they took off below where
  // they began; see Note [Look-ahead of the layout rule].
  int32_t ss_peek_depth = 0;
  size_t ss_peek_floor = 0;
  std::vector<OffsideGroup> ss_peek_popped;
  // The curly brackets "{" scanned so far less the "}"; see Note [Curly
  // brackets counted as scanned].
  int64_t ss_open_braces = 0;
};

// Note [Curly brackets counted as scanned]
// Without the layout rule the groups of a module are its curly brackets, and
// a parser that gives up a construct part way needs to know which of them it
// is inside to find the end of the definition. The scanner counts them when
// it first scans them: a curly bracket is delivered again unchanged in any
// context, so it is never scanned twice, and the count runs at most the few
// tokens that the parser has been given back ahead of what it has taken.
// (Under the layout rule a group-opening token's look-ahead scans ahead
// too; the parser then counts groups instead, see open_layout_groups.)

// The last-write time of the file at a path, as text.
using FileTimeFunction = std::function<std::string(const std::string& path)>;

struct OpenedScanner {
  ScanState scan_state;
  std::string file_time;
};

// Looks the module file (name with extension) up in the search folders and
// opens it; No when it is found nowhere or is refused (refused_module_file).
std::optional<OpenedScanner> open_scanner(const std::string& file_name, const SearchPaths& search_paths,
                                          const FileTimeFunction& file_time);
// The path of the file that open_scanner would open for the module file, the
// same search in the same order; No when it is found nowhere.
std::optional<std::string> find_module_file(const std::string& file_name, const SearchPaths& search_paths);
// The path at which that search stopped because the file there is no
// regular file (a FIFO, a device); No when it did not. See Note [Module
// files that are no regular files] in scanner.cpp.
std::optional<std::string> refused_module_file(const std::string& file_name, const SearchPaths& search_paths);
// A scanner over text held in memory, read as a file of that name would be.
ScanState scanner_from_text(const std::string& file_name, std::string text);
void close_scanner(ScanState& state);
const std::string& scan_file_name(const ScanState& state);
// The size of the source read so far (all of it once the module header has
// been read from a file or a text held in memory).
size_t scan_source_bytes(const ScanState& state);
// The error (an errno value) that reading the scanner's file ended with, 0
// when it was read whole; asks for the file's text first. See Note [A
// module file whose read fails] in parse_original.cpp.
int scan_read_error(ScanState& state);

// Makes the next token of the stream the newest entry of the token buffer.
void deliver_next_token(ScanContext context, ScanState& state);
// deliver_next_token, while the token buffer holds no given-back token.
void deliver_unheld_token(ScanContext context, ScanState& state);
// deliver_next_token, while the token buffer holds a given-back token.
void deliver_held_token(ScanContext context, ScanState& state);
// tokenBack where the token cannot simply be held in the ring.
void token_back_rare(ScanState& state);

// The three below are inline: the parser calls them for nearly every token,
// and a token given back and asked for again in the context it was scanned
// in is delivered where it stands. See Note [Given-back tokens stay in the
// ring] in scanner.cpp.

inline const Token& delivered_token(ScanContext context, ScanState& state) {
  TokenBuffer& tokens = state.ss_tokens;
  if (!tokens.holds_any())
    deliver_unheld_token(context, state);
  else if (tokens.next_held().lt_context == context)
    tokens.deliver_held();
  else
    deliver_held_token(context, state);
  return tokens.newest().lt_token;
}

// The next token for the parser: the delivered token, with underscore
// identifiers made ordinary when flag 2 is set.
inline Token scan_next_token(ScanContext context, ScanState& state) {
  Token t = delivered_token(context, state);
  if (t.kind == TokenKind::UnderscoreIdentToken && (state.ss_flags & SF_UnderscoreIdents))
    t.kind = TokenKind::IdentToken;
  return t;
}

// Gives the newest delivered token back.
inline void tokenBack(ScanState& state) {
  TokenBuffer& tokens = state.ss_tokens;
  if (tokens.buffer_is_empty() || tokens.held() == TokenBuffer::max_held) {
    token_back_rare(state);
    return;
  }
  tokens.hold_newest();
}

// Note [Peeking at the next token]
// The parser often asks for a token only to see whether it is one it wants,
// and gives it back when it is not. peek_token_kind answers the kind that
// scan_next_token would deliver and leaves the stream exactly as delivering
// and giving back would, without copying the token out: a token held in the
// ring for the same context is looked at where it stands, and the buffer of
// delivered tokens loses its oldest entry when it was full, as it does when
// a fourth token is delivered and given back again. Any other token is
// delivered and given back.

// The kind of the next token as it stands in the stream, left there.
// See Note [Peeking at the next token]
inline TokenKind peek_delivered_kind(ScanContext context, ScanState& state) {
  TokenBuffer& tokens = state.ss_tokens;
  if (tokens.holds_any() && tokens.next_held().lt_context == context) {
    const TokenKind kind = tokens.next_held().lt_token.kind;
    tokens.peek_held();
    return kind;
  }
  if (tokens.holds_any())
    deliver_held_token(context, state);
  else
    deliver_unheld_token(context, state);
  const TokenKind kind = tokens.newest().lt_token.kind;
  tokenBack(state);
  return kind;
}

// The kind of the next token, left in the stream.
// See Note [Peeking at the next token]
inline TokenKind peek_token_kind(ScanContext context, ScanState& state) {
  const TokenKind kind = peek_delivered_kind(context, state);
  if (kind == TokenKind::UnderscoreIdentToken && (state.ss_flags & SF_UnderscoreIdents)) return TokenKind::IdentToken;
  return kind;
}

// The position of the current token. Inline: the parser asks for it at
// most definitions and many expressions.
inline FilePosition current_position(const ScanState& state) {
  const TokenBuffer& tokens = state.ss_tokens;
  if (!tokens.buffer_is_empty()) return tokens.newest().lt_position;
  if (tokens.holds_any()) {
    // See Note [The stack behind a marker] in scanner.cpp.
    const LongToken& next = tokens.next_held();
    return is_stack_marker(next) ? state.ss_input.si_pushed.back().lt_position : next.lt_position;
  }
  return state.ss_input.si_input.inp_pos;
}
inline FilePosition scan_get_position(const ScanState& state) { return current_position(state); }

// Inline: the parser asks at nearly every definition and alternative.
inline bool UseLayout(const ScanState& state) { return (state.ss_flags & SF_UseLayout) != 0; }
void set_use_layout(bool on, ScanState& state);
void set_underscore_idents(bool on, ScanState& state);
// Inline: the parser sets and clears this around the first token of every
// list. The flag has no bearing on ss_offside_column (see Note [The offside
// column at hand] in scanner.cpp), so it is set alone.
inline void hash_opens_no_group(ScanState& state) { state.ss_flags |= SF_HashOpensNoGroup; }
inline void hash_opens_group(ScanState& state) { state.ss_flags &= ~SF_HashOpensNoGroup; }
void pop_offside_group(ScanState& state);
// The groups of the layout rule that are open for the parser: those on the
// offside stack and those whose EndGroupToken it has not taken yet. See
// Note [Groups as the parser sees them] in scanner.cpp.
int32_t open_layout_groups(const ScanState& state);

}  // namespace ovc
