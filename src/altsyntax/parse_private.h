#pragma once
// What the parts of the alternative-syntax reader share: the line sources
// and the scanner (parse_scanner.cpp), the token list with its renaming and
// layout pass, the parser state with the layout rule, the messages, the
// backtracking and the combinators (parse_state.cpp), and the module frame
// (parse_module.cpp). Only those parts include this header.

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "altsyntax/parse.h"
#include "platform/linereader.h"

namespace ovc::altsyntax_detail {

using PDef = const ParsedDefinition*;

// ---------------------------------------------------------------------------
// Texts of tokens

// The texts the scanner and the renaming make themselves (literals in
// printed form, renamed names, messages), copied one after another into
// blocks that never move, so that a token's view stays valid as long as its
// token list.
class TextStore {
 public:
  std::string_view keep(std::string_view text);
  // text followed by one more character. Inline: the renaming keeps nearly
  // every name it reads so, and a name is a few bytes, copied by words.
  std::string_view keep(std::string_view text, char suffix) {
    const size_t n = text.size();
    char* p = room(n + 1);
    const char* from = text.data();
    if (n >= 8 && n <= 16) {
      const uint64_t a = word(from);
      const uint64_t b = word(from + n - 8);
      std::memcpy(p, &a, 8);
      std::memcpy(p + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a;
      uint32_t b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + n - 4, 4);
      std::memcpy(p, &a, 4);
      std::memcpy(p + n - 4, &b, 4);
    } else if (n > 16) {
      std::memcpy(p, from, n);
    } else {
      for (size_t i = 0; i < n; ++i) p[i] = from[i];
    }
    p[n] = suffix;
    return {p, n + 1};
  }

 private:
  static uint64_t word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  char* room(size_t n) {
    if (n > left_) [[unlikely]]
      new_block(n);
    char* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }
  void new_block(size_t n);
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// ---------------------------------------------------------------------------
// Line sources

// The lines of a module file: read whole at the first line asked for, and
// handed out in place, each up to and with its line feed (a last line
// without one gets one; only a line feed ends a line). The buffer never
// moves once read, so token texts may view it.
class ModuleFileLines {
 public:
  explicit ModuleFileLines(LineReader file) : file_(std::move(file)) {}
  explicit ModuleFileLines(std::string text) : buffer_(std::move(text)), loaded_(true) { finish_buffer(); }
  // The next raw line, or the empty span at the end.
  std::span<char> readline();
  void close() { file_.close(); }
  size_t bytes() const { return buffer_.size(); }

 private:
  void load();
  void finish_buffer();
  LineReader file_;
  std::string buffer_;
  size_t next_ = 0;
  bool loaded_ = false;
};

// A text the front end generated: the whole text is one line, and the read
// after it ends the input.
class GeneratedTextLines {
 public:
  explicit GeneratedTextLines(std::string text) : text_(std::move(text)) { text_.push_back('\n'); }
  std::span<char> readline();
  void close() {}
  size_t bytes() const { return text_.size() - 1; }

 private:
  std::string text_;
  bool read_ = false;
};

// readline: the class of line sources, one instance per kind of source.
using LineSource = std::variant<ModuleFileLines, GeneratedTextLines>;
std::span<char> readline(LineSource& source);

// The greatest j <= i with line[j] no blank, carriage return, line feed or
// tab; -1 when there is none.
std::ptrdiff_t last_non_blank(std::span<const char> line, std::ptrdiff_t i);
// The raw line without its trailing blanks, tabs, carriage returns and line
// feeds, followed by one line feed, written in place: the line feed takes
// the place of the first character removed (a raw line always has room for
// it: a line feed ends every raw line).
std::span<char> normalise_line(std::span<char> raw);
// ".ovi" for an implementation module, else ".ovd".
std::string_view module_file_extension(bool implementation);

// ---------------------------------------------------------------------------
// Character classes and number steps (scanner support)

bool is_alpha_char_or_apostrophe(unsigned char c);
bool is_symbol_char_or_colon(unsigned char c);
// The token constructor of a name by its first character, and the test of
// the characters that may continue it.
struct IdentTokenKind {
  AltTokenKind maker;
  uint8_t continues;  // the character class of what continues it
};
IdentTokenKind ident_token_kind(unsigned char c);
int32_t digit_value(unsigned char c);
// The digit values of the run of characters from the index that pass the
// test, the last digit first (into digits), and the index and column after
// the run.
struct DigitRun {
  size_t index;
  int32_t column;
};
DigitRun digit_run(bool (*p)(unsigned char), std::string_view line, size_t index, int32_t column,
                   std::vector<int32_t>& digits);
// The value of digit values, the last digit first, in the base (wrapping).
int32_t digits_value(std::span<const int32_t> digits, int32_t base);
// The Float_Token of integer part iv, fraction part fv of nf digits and
// exponent e (wrapping).
AltToken float_fraction(int32_t iv, int32_t fv, int32_t nf, int32_t e);
struct ExponentPart {
  bool ok;
  int32_t exponent;
  size_t index;
};
ExponentPart exponent_part(std::string_view line, size_t i);
// Char_Token of the text when the literal's quote was "'", else String_Token.
AltToken literal_token(bool is_char, std::string_view text);
// The first entry of the escape table whose name follows the backslash at
// index p of the line: its character and the length of its name.
struct EscapeMatch {
  unsigned char character;
  size_t length;
};
std::optional<EscapeMatch> table_matches(std::string_view line, size_t p);
inline std::optional<EscapeMatch> escape_matches(std::string_view line, size_t p) { return table_matches(line, p); }

// ---------------------------------------------------------------------------
// The scanner

// ScanState_: where the scanner stands. The line is the normalised current
// line (it ends with a line feed; empty only before the first line).
struct ScanState_ {
  LineSource source;
  std::span<char> line;
  int32_t line_number = 0;
  size_t index = 0;
  int32_t column = 0;
  int32_t tab_width = 8;
  bool literate = false;
};

class Scanner {
 public:
  Scanner(LineSource source, int32_t first_line, int32_t tab_width, TextStore& texts);
  // The next token; End_Of_File again and again at the end.
  AltTokenCell next();
  LineSource& source() { return state_.source; }
  const LineSource& source() const { return state_.source; }

 private:
  bool read_next_line();
  AltTokenCell end_of_file();
  AltTokenCell emit_token(AltToken token, size_t new_index);
  AltTokenCell emit_at(AltToken token, LineAndColumn position, size_t new_index);
  AltTokenCell string(char quote);
  AltTokenCell number();
  AltTokenCell radix_number(int32_t base, const char* message);
  AltTokenCell identifier(unsigned char c);
  AltTokenCell reserved_word(AltTokenKind token, size_t length);
  // Skips a block comment whose "{-" is at the index; False at the end of
  // the input.
  bool skip_comment();
  char at(size_t i) const { return state_.line[i]; }

  ScanState_ state_;
  TextStore& texts_;
  bool started_ = false;
  bool ended_ = false;
  std::string collected_;
  std::string printed_;
  std::vector<int32_t> digits_;
};

// transform_ids on one token, in its place: a name gets the suffix of its
// name space, or loses it when it already ends in it.
void rename_in_place(AltToken& t, TextStore& texts);
bool ends_with_suffix(std::string_view name, char suffix);

}  // namespace ovc::altsyntax_detail

namespace ovc {

// The stream behind an AltTokenList: the scanner, the renaming of the
// names (module files only) and the layout pass.
struct AltTokenList::Impl {
  using TextStore = altsyntax_detail::TextStore;
  using Scanner = altsyntax_detail::Scanner;
  using LineSource = altsyntax_detail::LineSource;

  Impl(LineSource source, int32_t first_line, bool rename);
  const AltTokenCell& next();

  TextStore texts;
  Scanner scanner;
  bool rename;
  // The layout pass: see add_newlines_and_begin_groups.
  int32_t previous_line = 0;
  bool group_pending = false;
  bool first = true;
  bool ended = false;
  // The cell scanned last, and the layout token handed out in front of it
  // (while holding); see Note [A scanned cell renamed in its place].
  AltTokenCell held;
  bool holding = false;
  AltTokenCell out;
};

}  // namespace ovc

namespace ovc::altsyntax_detail {

// ---------------------------------------------------------------------------
// The parser state

// The tokens not yet consumed: the cells given back, in front, then the
// stream.
class TokenCells {
 public:
  explicit TokenCells(AltTokenList list) : list_(std::move(list)) {}
  // Inlined always: see Note [Plain tokens fetched inline].
  [[gnu::always_inline]] const AltTokenCell& front() {
    if (!given_back_.empty()) return given_back_.back();
    if (current_ == nullptr) current_ = &list_.next();
    return *current_;
  }
  [[gnu::always_inline]] void pop_front() {
    if (!given_back_.empty())
      given_back_.pop_back();
    else
      current_ = nullptr;
  }
  void push_front(const AltTokenCell& cell) { given_back_.push_back(cell); }
  AltTokenList& list() { return list_; }

 private:
  AltTokenList list_;
  std::vector<AltTokenCell> given_back_;  // the first cell last
  // The stream's next cell where the stream hands it out, valid until the
  // stream is asked for the one after it (see Note [A scanned cell renamed
  // in its place] in parse_scanner.cpp); null before it is asked for.
  const AltTokenCell* current_ = nullptr;
};

// Note [The undo log appended inline]
// Every consumed token is copied into the undo log, so its append is on the
// way of every token. A vector's push_back is not inlined in the units the
// reader is compiled in; here the append is a store and a test, and only
// the growth is a call. The log keeps what it grew to: it is cleared at
// each definition of the module and fills again to about the same length.
class UndoLog {
 public:
  UndoLog() = default;
  UndoLog(UndoLog&& other) noexcept : cells_(std::move(other.cells_)), size_(std::exchange(other.size_, 0)) {}
  UndoLog& operator=(UndoLog&& other) noexcept {
    cells_ = std::move(other.cells_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  [[gnu::always_inline]] void push_back(const AltTokenCell& cell) {
    if (size_ == cells_.size()) [[unlikely]]
      grow();
    cells_[size_++] = cell;
  }
  bool empty() const { return size_ == 0; }
  const AltTokenCell& back() const { return cells_[size_ - 1]; }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }

 private:
  void grow();
  std::vector<AltTokenCell> cells_;  // in use: the first size_
  size_t size_ = 0;
};

// An argument of a data constructor: whether it carries the strictness
// mark, and its type.
struct ConstructorArg {
  bool strict = false;
  const Type* type = nullptr;
};

struct State {
  std::string file_name;
  bool implementation = false;
  TokenCells tokens;
  std::vector<int32_t> contexts;  // the innermost context last
  UndoLog taken;  // the newest entry last
  File& error_file;
  bool error_reported = false;
  bool ok = true;
  HashTable& hash_table;
  int32_t counter = 0;
  // Where the parsed definitions are made, and the file name of their
  // positions in it.
  Arena& arena;
  IdentName position_file;
  // The predefined identifiers of lists and tuples (null only for the tests
  // of the layout rule, which parse nothing), and the one "_Nil" node that
  // every list literal shares.
  const PredefinedIdents* predefined = nullptr;
  const ParsedExpr* nil_node = nullptr;
  // The last warning written and where. See Note [A warning written once
  // where the parse goes back].
  LineAndColumn last_warning_at{-1, -1};
  std::string last_warning;
  // The elements of the operator sequences and pattern applications being
  // read (see Note [Lists built on scratch stacks] in parser/parse_original.h).
  ScratchStack<const ParsedExpr*> expr_scratch{};
  // The same for the atoms of type applications and the types between
  // parentheses.
  ScratchStack<const Type*> type_scratch{};
  // The arguments of the data constructor being read.
  ScratchStack<ConstructorArg> constructor_args{};
  // The alternatives of the case expressions being read.
  ScratchStack<CaseAlt> case_alts{};
  // The nodes of the identifiers and type values met last; see Note [One
  // node per identifier read] in parse_rhs.cpp.
  RecentNodesByIdent<ParsedExpr, 4096> ident_nodes{};
  TypeValueNodes type_nodes{};
  // The nodes of the small integers and of their literals; see Note [One
  // node per small integer literal] in parse_patterns.cpp.
  std::array<const ParsedExpr*, 256> small_int_nodes{};
  std::array<const ParsedExpr*, 256> small_int_literals{};

  OVC_FIELD_ALIAS(state_file_name, file_name)
  OVC_FIELD_ALIAS(state_is_implementation, implementation)
  OVC_FIELD_ALIAS(state_tokens, tokens)
  OVC_FIELD_ALIAS(state_contexts, contexts)
  OVC_FIELD_ALIAS(state_undo_log, taken)
  OVC_FIELD_ALIAS(state_error_file, error_file)
  OVC_FIELD_ALIAS(state_error_reported, error_reported)
  OVC_FIELD_ALIAS(state_ok, ok)
  OVC_FIELD_ALIAS(state_hash_table, hash_table)
  OVC_FIELD_ALIAS(state_counter, counter)
};

// The starting state of a module's parse: contexts [0], nothing taken, no
// error, counter 0.
State initial_state(AltTokenList tokens, std::string file_name, bool implementation, HashTable& hash_table,
                    File& error_file, Arena& arena, const PredefinedIdents* predefined);

// ---------------------------------------------------------------------------
// The layout rule, messages and required tokens

// What consumes the token that get_a_token delivers.
struct Consume {
  enum Kind : uint8_t { Identity, SkipTok, DecStack, SkipTokAndDecStack, SkipTokAndPush } kind = Identity;
  int32_t column = 0;  // of SkipTokAndPush
};
struct Fetched {
  AltToken token;
  Consume consume;
};
// The next token under the layout rule, and what consumes it; layout and
// error tokens that the rule passes over are dropped on the way.
Fetched get_a_token_under_layout(State& s);
void apply_under_layout(const Consume& consume, State& s);
void skip_tok_at_end(State& s);

// Note [Plain tokens fetched inline]
// Every alternative of the grammar starts by fetching the next token, so
// that a token is fetched several times before one alternative takes it.
// Only the layout tokens, the braces, the end of the file and the scanner's
// errors depend on the contexts or report anything; every other token is
// delivered as it stands and consumed by moving it to the undo log. That
// case is decided here, without a call; the rest goes to the layout rule.
// The reader's sources are compiled several to a unit, whose budget for
// inlining the compiler spends before it reaches the later ones, so these
// few steps on the way of every token are inlined always.
[[gnu::always_inline]] inline bool is_plain_token(AltTokenKind k) {
  switch (k) {
    case AltTokenKind::Newline:
    case AltTokenKind::Begin_Group:
    case AltTokenKind::End_Of_File:
    case AltTokenKind::CurlyOpen_Token:
    case AltTokenKind::CurlyClose_Token:
    case AltTokenKind::Error_Token:
      return false;
    default:
      return true;
  }
}
[[gnu::always_inline]] inline void skip_tok(State& s) {
  const AltTokenCell& front = s.tokens.front();
  if (front.token.kind == AltTokenKind::End_Of_File) return skip_tok_at_end(s);
  s.taken.push_back(front);
  s.tokens.pop_front();
}
[[gnu::always_inline]] inline Fetched get_a_token(State& s) {
  // See Note [Plain tokens fetched inline]
  const AltTokenCell& cell = s.tokens.front();
  if (is_plain_token(cell.token.kind)) return {cell.token, {Consume::SkipTok}};
  return get_a_token_under_layout(s);
}
[[gnu::always_inline]] inline void apply(const Consume& consume, State& s) {
  if (consume.kind == Consume::SkipTok) return skip_tok(s);
  apply_under_layout(consume, s);
}
// The next token, when it is a plain one (see Note [Plain tokens fetched
// inline]); null when the layout rule must decide what it is.
[[gnu::always_inline]] inline const AltToken* plain_next_token(State& s) {
  const AltTokenCell& cell = s.tokens.front();
  return is_plain_token(cell.token.kind) ? &cell.token : nullptr;
}
void add_to_stack(int32_t column, State& s);
void dec_stack(State& s);

LineAndColumn getLineAndColumn(State& s);
void token_error(std::string_view message, State& s);
void token_warning(std::string_view message, State& s);
inline void parse_error_message(std::string_view message, State& s) { token_error(message, s); }
inline void warning(std::string_view message, State& s) { token_warning(message, s); }

void want_token(AltTokenKind t, State& s);
void expected(std::string_view what, State& s);

// ---------------------------------------------------------------------------
// Backtracking

int32_t remember(State& s);
void tokens_back(int32_t mark, State& s);
// The tokens given back to the mark, which stays for a later tokens_back.
void rewind_to(int32_t mark, State& s);

// ---------------------------------------------------------------------------
// Identifiers

std::string_view get_conId(const AltToken& t);
std::string_view get_varId(const AltToken& t);
std::string_view get_varSym(const AltToken& t);
std::string_view get_conSym(const AltToken& t);
Ident into_ht(const IdentClass& ident_class, std::string_view name, State& s);
// The same for a name space that carries nothing beside the name, nearly
// every one the reader asks for: the table's search for it is worked out
// where it is called.
template <PlainIdentClass C>
Ident into_ht(C ident_class, std::string_view name, State& s) {
  return putIdentInHashTable(name, ident_class, s.hash_table).boxed_ident;
}
Ident positional_ident(std::string_view prefix, LineAndColumn lc, State& s);
Position getPos(State& s);

// ---------------------------------------------------------------------------
// Combinators
//
// A parser is a callable from State& to its value; it yields the failure
// value of its type, having consumed nothing, when nothing of its kind
// starts at the next token. ParseValue<T> gives each value type its failure
// value and its test of a good value. See Note [Parsers over one state] in
// parse_state.cpp.

template <class T>
struct ParseValue;
template <>
struct ParseValue<bool> {
  static bool failure() { return false; }
  static bool good(bool b) { return b; }
};
template <>
struct ParseValue<std::string_view> {
  static std::string_view failure() { return {}; }
  static bool good(std::string_view v) { return !v.empty(); }
};
template <>
struct ParseValue<std::string> {
  static std::string failure() { return {}; }
  static bool good(const std::string& v) { return !v.empty(); }
};
template <>
struct ParseValue<Ident> {
  static Ident failure() { return Ident{}; }
  static bool good(const Ident& v) { return !v.id_name.view().empty(); }
};
template <class T>
struct ParseValue<std::vector<T>> {
  static std::vector<T> failure() { return {}; }
  static bool good(const std::vector<T>& v) { return !v.empty(); }
};
template <class T>
struct ParseValue<Optional<T>> {
  static Optional<T> failure() { return No; }
  static bool good(const Optional<T>& v) { return v.has_value(); }
};
// A definition: the failure value stands for PD_Import of the empty list,
// the definition that defines nothing.
template <>
struct ParseValue<PDef> {
  static PDef failure() { return nullptr; }
  static bool good(PDef d) { return d != nullptr; }
};
// An import item: the failure value ID_OldSyntax of the empty list.
template <>
struct ParseValue<ImportDeclaration> {
  static ImportDeclaration failure() { return ID_OldSyntax{}; }
  static bool good(const ImportDeclaration& d) {
    const auto* old = std::get_if<ID_OldSyntax>(&d);
    return old == nullptr || !old->idents.empty();
  }
};

template <class T>
bool good(const T& v) {
  return ParseValue<T>::good(v);
}
template <class T>
T failure() {
  return ParseValue<T>::failure();
}

template <class P>
using ValueOf = std::decay_t<std::invoke_result_t<P&, State&>>;

// p, then q given p's value.
template <class P, class Q>
auto seq_st(P p, Q q) {
  return [=](State& s) mutable {
    auto v = p(s);
    return q(std::move(v), s);
  };
}
template <class P, class Q>
auto seq(P p, Q q) {
  return seq_st(std::move(p), std::move(q));
}
// The parser that yields v.
template <class T>
auto add(T v) {
  return [=](State&) { return v; };
}
// p; when its value is not good, q on the state p left.
template <class P, class Q>
auto alt_st(P p, Q q) {
  return [=](State& s) mutable -> ValueOf<P> {
    ValueOf<P> v = p(s);
    if (good(v)) return v;
    return q(s);
  };
}
// The same, with the second parser first.
template <class D, class P>
auto or_else(D d, P p) {
  return alt_st(std::move(p), std::move(d));
}
// k on a good value; the failure value of k's type otherwise.
template <class V, class K>
auto if_ok(V&& v, K k, State& s) {
  using R = std::decay_t<std::invoke_result_t<K&, V&&, State&>>;
  if (!good(v)) return failure<R>();
  return k(std::forward<V>(v), s);
}
// p; when its value is not good, the tokens it consumed are given back (the
// messages, flags, identifiers and counter it changed stay).
template <class P>
auto protect(P p) {
  return [=](State& s) mutable -> ValueOf<P> {
    const int32_t mark = remember(s);
    ValueOf<P> v = p(s);
    if (!good(v)) tokens_back(mark, s);
    return v;
  };
}
// The value when good; else the placeholder, with the missing item
// reported as what.
template <class T>
T to_want(std::string_view what, T v, T placeholder, State& s) {
  if (good(v)) return v;
  expected(what, s);
  return placeholder;
}
// The value, the token t wanted after it.
template <class T>
T app_st(AltTokenKind t, T v, State& s) {
  want_token(t, s);
  return v;
}
// The value kept when the token test that follows it succeeds.
template <class T, class P>
T add_val_if(T v, P p, State& s) {
  if (p(s)) return v;
  return failure<T>();
}
// maplSt: f on each element in order.
template <class F, class T>
auto maplSt(F f, const std::vector<T>& xs, State& s) {
  std::vector<std::decay_t<std::invoke_result_t<F&, const T&, State&>>> out;
  out.reserve(xs.size());
  for (const T& x : xs) out.push_back(f(x, s));
  return out;
}
// When c, the message m: an error, or a warning for the warning form.
inline void if_(bool c, std::string_view m, State& s) {
  if (c) expected(m, s);
}
inline void if_warning(bool c, std::string_view m, State& s) {
  if (c) warning(m, s);
}

bool try_token_under_layout(const AltToken& t, State& s);
// The next token consumed when it equals t.
[[gnu::always_inline]] inline bool try_token(const AltToken& t, State& s) {
  if (const AltToken* next = plain_next_token(s)) {
    if (next->kind != t.kind || !(*next == t)) return false;
    skip_tok(s);
    return true;
  }
  return try_token_under_layout(t, s);
}
// Whether every token of the kind equals every other of its kind: the
// kinds that carry neither a text nor a number (see operator== of
// AltToken). Nearly every token the grammar tries is one of them, so it is
// told where it is called, without the comparison.
constexpr bool equal_by_kind(AltTokenKind k) {
  switch (k) {
    case AltTokenKind::Int_Token:
    case AltTokenKind::Float_Token:
    case AltTokenKind::String_Token:
    case AltTokenKind::Char_Token:
    case AltTokenKind::Var_Id:
    case AltTokenKind::Con_Id:
    case AltTokenKind::Var_Sym:
    case AltTokenKind::Con_Sym:
    case AltTokenKind::Error_Token:
      return false;
    default:
      return true;
  }
}
[[gnu::always_inline]] inline bool try_token(AltTokenKind t, State& s) {
  if (const AltToken* next = plain_next_token(s)) {
    if (next->kind != t || (!equal_by_kind(t) && !(*next == AltToken{t}))) return false;
    skip_tok(s);
    return true;
  }
  return try_token_under_layout(AltToken{t}, s);
}
// The name the getter finds in the next token, which is consumed when the
// name is not empty.
template <class G>
std::string_view try_token_by(G g, State& s) {
  Fetched f = get_a_token(s);
  std::string_view name = g(f.token);
  if (!name.empty()) apply(f.consume, s);
  return name;
}
// The next token t consumed and p, else q with nothing consumed.
template <class P, class Q>
auto iff(AltTokenKind t, P p, Q q, State& s) {
  Fetched f = get_a_token(s);
  if (f.token.kind == t) {
    apply(f.consume, s);
    return p(s);
  }
  return q(s);
}

// Zero or more p, while its value is good.
template <class P>
auto many_st(P p) {
  return [=](State& s) mutable {
    std::vector<ValueOf<P>> out;
    for (;;) {
      ValueOf<P> v = p(s);
      if (!good(v)) return out;
      out.push_back(std::move(v));
    }
  };
}
template <class P>
auto many(P p) {
  return many_st(std::move(p));
}
// One or more p separated by the token; an item is read after every
// separator without a test of its own.
template <class P>
auto separated_st(P p, AltTokenKind separator) {
  return [=](State& s) mutable {
    std::vector<ValueOf<P>> out;
    out.push_back(p(s));
    while (try_token(separator, s)) out.push_back(p(s));
    return out;
  };
}
// The same, the items pushed onto a scratch list (see Note [Lists built on
// scratch stacks] in parser/parse_original.h) instead of a vector of their
// own: each item is read to its end before it is pushed.
template <class P, class T>
void separated_onto(P p, AltTokenKind separator, ScratchList<T>& out, State& s) {
  out.push_back(p(s));
  while (try_token(separator, s)) out.push_back(p(s));
}
template <class P>
auto comma_list_st(P p) {
  return separated_st(std::move(p), AltTokenKind::Comma_Token);
}
template <class P>
auto comma_list(P p) {
  return comma_list_st(std::move(p));
}
// "{" p {";" p} "}", the braces and semicolons written or those of the
// layout rule.
template <class P>
auto block_st(P p) {
  return [=](State& s) mutable {
    want_token(AltTokenKind::CurlyOpen_Token, s);
    auto items = separated_st(p, AltTokenKind::Semicolon_Token)(s);
    want_token(AltTokenKind::CurlyClose_Token, s);
    return items;
  };
}

// ---------------------------------------------------------------------------
// Values of the grammar
//
// The null pointer is the failure value of expressions and patterns (it
// stands for PE_Empty) and of types (it stands for TE): nothing of the kind
// starts at the next token. Nodes are made in the module's arena.

using PExpr = const ParsedExpr*;
using PType = const Type*;

template <>
struct ParseValue<PExpr> {
  static PExpr failure() { return nullptr; }
  static bool good(PExpr e) { return e != nullptr; }
};
template <>
struct ParseValue<PType> {
  static PType failure() { return nullptr; }
  static bool good(PType t) { return t != nullptr; }
};

// Note [The arguments of a left-hand side held inline]
// Every equation's left-hand side gathers its argument patterns, and nearly
// every one has a few, which are copied where the definition is made: they
// are held in the left-hand side itself, and only a longer list goes to the
// heap, rather than each equation allocating and freeing a vector.
class LhsArgs {
 public:
  LhsArgs() = default;
  LhsArgs(std::initializer_list<PExpr> patterns) {
    for (PExpr p : patterns) push_back(p);
  }
  void push_back(PExpr p) {
    if (size_ < kInline) {
      inline_[size_++] = p;
      return;
    }
    if (size_ == kInline) spilled_.assign(inline_.begin(), inline_.end());
    spilled_.push_back(p);
    ++size_;
  }
  std::span<const PExpr> span() const {
    return size_ <= kInline ? std::span<const PExpr>(inline_.data(), size_) : std::span<const PExpr>(spilled_);
  }

 private:
  static constexpr size_t kInline = 6;
  std::array<PExpr, kInline> inline_{};
  size_t size_ = 0;
  std::vector<PExpr> spilled_;  // all of them, once there are more than kInline
};

// A left-hand side: the defined name and its argument patterns; No when no
// left-hand side starts here. The name is empty for a pattern definition.
struct Lhs {
  Ident name;
  Optional<LhsArgs> args;
};
template <>
struct ParseValue<Lhs> {
  static Lhs failure() { return Lhs{}; }
  static bool good(const Lhs& v) { return v.args.has_value(); }
};

// The statements of comprehensions (and do blocks).
struct HGenerator {
  Position position;
  LineAndColumn line_and_column;
  PExpr pattern = nullptr;
  PExpr expr = nullptr;
};
struct HLocal {
  LocalDefs defs;
};
struct HGuard {
  PExpr expr = nullptr;
};
struct HEmptyQualifier {};
using Statement = std::variant<HGenerator, HLocal, HGuard, HEmptyQualifier>;

template <class Alt>
PExpr mk(Alt&& alt, State& s) {
  return s.arena.make<ParsedExpr>(std::forward<Alt>(alt));
}
template <class Alt>
PType mk_type(Alt&& alt, State& s) {
  return s.arena.make<Type>(std::forward<Alt>(alt));
}
template <class Alt>
PDef make_definition(Alt&& alt, State& s) {
  return s.arena.make<ParsedDefinition>(std::forward<Alt>(alt));
}
// An identifier that is not entered in the hash table.
Ident plain_ident(std::string_view name, State& s);
const Ident& predefined_ident(int32_t index, State& s);

inline constexpr std::string_view dummy_name = "<<dummy>>";

// ---------------------------------------------------------------------------
// Right-hand sides and the builders of generated code (parse_rhs.cpp)

PExpr error_placeholder(State& s);
// The value of to_want for an expression or pattern, whose placeholder is
// made only when it is needed.
inline PExpr to_want_or_error(std::string_view what, PExpr v, State& s) {
  if (good(v)) return v;
  expected(what, s);
  return error_placeholder(s);
}
PExpr make_ident(std::string_view name, State& s);
// The node of the identifier, shared with its uses read lately.
PExpr ident_node(const Ident& id, State& s);
PExpr make_application(std::string_view name, std::vector<PExpr> args, State& s);
PExpr make_application(std::string_view name, std::initializer_list<PExpr> args, State& s);
PExpr next_fresh_variable(State& s);
std::string fresh_name(State& s);
Rhs plain_rhs(PExpr expr);
UnGuardedExpr expr_without_local_defs(const Position& position, PExpr expr);
// The generated definitions, the optional guard and the new patterns.
struct LiftedPatterns {
  std::vector<PDef> generated;
  Optional<PExpr> guard;
  std::vector<PExpr> patterns;
};
LiftedPatterns lift_argument_patterns(const std::vector<PExpr>& patterns, State& s);
struct LiftedPattern {
  std::vector<PDef> generated;
  Optional<PExpr> guard;
  PExpr pattern = nullptr;
};
LiftedPattern lift_argument_pattern(PExpr pattern, State& s);
Optional<PExpr> merge_guard(Optional<PExpr> a, Optional<PExpr> b, State& s);
RhsAlts guard_alternatives(Optional<PExpr> guard, const RhsAlts& alternatives, State& s);
LocalDefs add_to_locals(const std::vector<PDef>& generated, const LocalDefs& where_definitions, State& s);
LocalDefs local_parsed_defs(const std::vector<PDef>& defs, State& s);
RhsAlts guarded_rhs(const std::vector<GuardedExpr>& alternatives, State& s);
// The definition of an equation or a pattern binding (the name empty).
PDef make_rhs(const Position& position, const Ident& name, std::span<const PExpr> args, const RhsAlts& alternatives,
              const LocalDefs& where_definitions, State& s);
PDef make_function(const Position& position, const Ident& name, bool is_infix, const std::vector<PExpr>& args,
                   const Rhs& rhs, FunKind kind, State& s);
// The same, the arguments in the arena already.
PDef make_function_node(const Position& position, const Ident& name, bool is_infix, ArenaList<PExpr> args,
                        const Rhs& rhs, FunKind kind, State& s);
// The identifier of a guard of the given line: "_g;" line ";".
Ident guard_ident(int32_t line, State& s);

std::string_view pd_name(const ParsedDefinition& definition);
bool is_ts(const ParsedDefinition& definition);
std::vector<PDef> bind_types_and_bodies(std::vector<PDef> definitions, State& s);
// A definition with what bind_types_and_bodies reads of it; see Note [What
// the joining of equations reads of a definition made at once] in
// parse_rhs.cpp.
struct NamedDefinition {
  PDef definition = nullptr;
  const char* name_data = nullptr;
  uint32_t name_size = 0;
  uint32_t hash : 30 = 0;
  uint32_t signature : 1 = 0;
  // An equation of a named function with arguments, not written infix.
  uint32_t equation : 1 = 0;
  std::string_view name() const { return {name_data, name_size}; }
};
NamedDefinition named_definition(PDef definition);
std::vector<PDef> bind_named_types_and_bodies(std::span<const NamedDefinition> definitions, State& s);
std::vector<PDef> add_instance_defs(std::vector<PDef> definitions, State& s);

// ---------------------------------------------------------------------------
// Types (parse_types.cpp)

AType add_TA_None(PType type);
PType error_type(State& s);
PType type_atom(State& s);
// The type atom of the type constructor name, as type_atom reads it.
PType constructor_type_atom(std::string_view name, State& s);
PType type_application(State& s);
PType make_btype(std::span<const PType> atoms, State& s);
PType type_expression(State& s);
std::vector<TypeContext> type_context(State& s);
Optional<SymbolType> signature_type(State& s);
PExpr make_type_inside(const Position& position, LineAndColumn lc, PExpr expr, Optional<SymbolType> signature,
                       State& s);
ATypeVar parse_type_var(State& s);
struct TypeHead {
  Ident name;
  std::vector<ATypeVar> vars;
};
TypeHead type_head(State& s);
ParsedTypeDef make_type_def(const Position& position, const Ident& name, std::vector<TypeContext> context,
                            std::vector<ATypeVar> vars, ParsedTypeRhs rhs);
inline PType parse_atype(State& s) { return type_atom(s); }
inline PType parse_btype(State& s) { return type_application(s); }
inline PType parse_type(State& s) { return type_expression(s); }
inline std::vector<TypeContext> parse_context(State& s) { return type_context(s); }
inline Optional<SymbolType> parse_context_type(State& s) { return signature_type(s); }

// ---------------------------------------------------------------------------
// Literals and patterns (parse_patterns.cpp)

PExpr literal(State& s);
PExpr make_float(int32_t numerator, int32_t denominator, State& s);
PExpr make_list(std::span<const PExpr> elements, State& s);
// The list of the elements written out, without a vector made for them.
inline PExpr make_list(std::initializer_list<PExpr> elements, State& s) {
  return make_list(std::span<const PExpr>(elements.begin(), elements.size()), s);
}
PExpr atomic_pattern(bool k, State& s);
PExpr argument_pattern(bool k, State& s);
PExpr pattern(bool k, State& s);
PExpr binding_pattern(bool k, State& s);
PExpr tuple_or_parenthesized(std::span<const PExpr> elements, State& s);
bool is_constructor_application(PExpr head, PExpr argument);
inline PExpr parse_literal(State& s) { return literal(s); }
inline PExpr parse_apattern(bool k, State& s) { return argument_pattern(k, s); }
inline PExpr parse_pattern(bool k, State& s) { return pattern(k, s); }
inline PExpr parse_statement_pattern(bool k, State& s) { return binding_pattern(k, s); }

// ---------------------------------------------------------------------------
// Expressions (parse_expressions.cpp)

PExpr expression(State& s);
// An expression, required under the word "exp".
PExpr wanted_expression(State& s);
PExpr atomic_expression(State& s);
inline PExpr operator_expression(State& s) { return expression(s); }
inline PExpr expression_element(State& s) { return atomic_expression(s); }
PExpr make_operator_expression(PExpr first, std::vector<PExpr> rest, State& s);
bool is_operator_element(PExpr e);
PExpr make_varsym(std::string_view name, State& s);
PExpr make_bracketed_expr(std::span<const PExpr> expressions, State& s);
PExpr make_tuple_fun(int32_t n, State& s);
Ident internalIdent(std::string_view prefix, State& s);
Statement statement(State& s);
PExpr transform_do(const std::vector<Statement>& statements, State& s);
PExpr transform_qualifier(PExpr e, const std::vector<Statement>& qualifiers, State& s);
bool always_match(PExpr pattern);
CaseAlt make_alt(const Position& position, PExpr pattern, PExpr expr, const LocalDefs& locals, State& s);
std::string_view want_var(State& s);
// The text of a string literal token, else the empty text.
std::string_view get_string(const AltToken& t);
std::string_view parse_var_name(State& s);

// ---------------------------------------------------------------------------
// Declarations (parse_declarations.cpp)

std::vector<PDef> top_declaration(State& s);
// The same, the definitions appended to defs.
void top_declaration_onto(std::vector<PDef>& defs, State& s);
void value_declaration(std::vector<PDef>& defs, State& s);
LocalDefs declaration_block(State& s);
// The definition of the left-hand side with the right-hand side that
// follows; null when none follows.
PDef try_rhs(const Lhs& lhs, State& s);
std::vector<PDef> fixity_or_signature(State& s);
inline std::vector<PDef> parse_fixity_or_signature(State& s) { return fixity_or_signature(s); }
Lhs function_lhs(State& s);
Lhs pattern_lhs(State& s);
inline Lhs parse_lhs(State& s) { return function_lhs(s); }
inline Lhs parse_pattern_lhs(State& s) { return pattern_lhs(s); }
std::string_view variable_operator(State& s);
std::string_view signature_variable(State& s);

// ---------------------------------------------------------------------------
// The module frame

// parse_alt_module: the module header or "main", the body, the implicit
// import.
ParsedModule parse_alt_module(const std::string& module_name, const std::string& time, State& s);
// expect_end_of_module: "end of file" wanted, then the whole token list
// read to its end; the ok flag.
bool expect_end_of_module(State& s);
inline bool finish_module(State& s) { return expect_end_of_module(s); }
std::vector<PDef> bind(std::vector<PDef> definitions, State& s);
bool is_declaration(const ParsedDefinition& definition);

}  // namespace ovc::altsyntax_detail
