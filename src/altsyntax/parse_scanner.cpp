// The scanner of the alternative syntax: line sources, the prefix dispatch
// table, the recognizers of names, symbols, comments and literals, the
// printed forms of tokens, and the token list with its renaming and layout
// pass.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>
#include <type_traits>

#include "altsyntax/parse_private.h"

namespace ovc {

using namespace altsyntax_detail;
using K = AltTokenKind;

// ===========================================================================
// Tokens: equality and printed forms

namespace {

// The tokens whose text is part of them: literals, names, scanner errors.
bool carries_text(AltTokenKind k) {
  return k == K::String_Token || k == K::Char_Token || k == K::Var_Id || k == K::Con_Id || k == K::Var_Sym ||
         k == K::Con_Sym || k == K::Error_Token;
}

}  // namespace

bool operator==(const AltToken& a, const AltToken& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == K::Int_Token) return a.value == b.value;
  if (a.kind == K::Float_Token)
    return static_cast<int32_t>(static_cast<uint32_t>(a.value) * static_cast<uint32_t>(b.denominator)) ==
           static_cast<int32_t>(static_cast<uint32_t>(a.denominator) * static_cast<uint32_t>(b.value));
  return !carries_text(a.kind) || a.text == b.text;
}

namespace {

std::string_view fixed_text(AltTokenKind kind) {
  switch (kind) {
#define ALT_TOKEN_VALUE(kind, prefix) \
  case K::kind:                       \
    return prefix;
#define ALT_TOKEN_FIXED(kind, spelling) \
  case K::kind:                         \
    return spelling;
#define ALT_TOKEN_LAYOUT(kind, printed) \
  case K::kind:                         \
    return printed;
#include "altsyntax/alt_token_kinds.def"
  }
  return {};
}

// The textual form of the real n / d: the shortest decimal that reads back
// as the same double.
std::string real_text(int32_t n, int32_t d) {
  const double v = static_cast<double>(n) / static_cast<double>(d);
  char buf[64];
  const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string token_text(const AltToken& t) {
  std::string out(fixed_text(t.kind));
  if (t.kind == K::Int_Token)
    out += std::to_string(t.value);
  else if (t.kind == K::Float_Token)
    out += real_text(t.value, t.denominator);
  else if (carries_text(t.kind))
    out += t.text;
  return out;
}

namespace {

// toPrint of c, appended.
void append_printed(std::string& out, unsigned char c) {
  if (c == '\'' || c == '"' || c == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(c));
  } else if (c >= 32 && c <= 126) {
    out.push_back(static_cast<char>(c));
  } else {
    char digits[4];
    int n = 0;
    unsigned v = c;
    do {
      digits[n++] = static_cast<char>('0' + (v & 7u));
      v >>= 3;
    } while (v != 0);
    out.push_back('\\');
    while (n > 0) out.push_back(digits[--n]);
  }
}

}  // namespace

std::string toPrint(unsigned char c) {
  std::string out;
  append_printed(out, c);
  return out;
}

namespace altsyntax_detail {

// ===========================================================================
// Texts of tokens

void TextStore::new_block(size_t n) {
  constexpr size_t kBlock = 64 * 1024;
  const size_t size = std::max(kBlock, n);
  blocks_.push_back(std::make_unique<char[]>(size));
  next_ = blocks_.back().get();
  left_ = size;
}

std::string_view TextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  char* p = room(text.size());
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

// ===========================================================================
// Line sources

// Note [Lines of the alternative syntax end at a line feed]
// A module of the alternative syntax is read line by line, a line running
// up to and with the next line feed; a carriage return is an ordinary
// character of its line, which the normalisation removes at the end of a
// line (so CR LF files read as LF files) and which the scanner, met inside
// a line, takes as the end of what it scans of that line. (The native
// reader has its own rule, which also ends a line at a lone carriage
// return.) The file is read whole at the first line asked for, through the
// platform's line reader, whose pieces are joined again byte for byte; a
// last line without a line feed is given one, which scans the same.

void ModuleFileLines::load() {
  loaded_ = true;
  if (file_.isOpen()) {
    for (;;) {
      std::span<char> piece = file_.nextLine();
      if (piece.empty()) break;
      buffer_.append(piece.data(), piece.size());
    }
  }
  finish_buffer();
}

void ModuleFileLines::finish_buffer() {
  if (!buffer_.empty() && buffer_.back() != '\n') buffer_.push_back('\n');
}

std::span<char> ModuleFileLines::readline() {
  if (!loaded_) load();
  if (next_ >= buffer_.size()) return {};
  char* start = buffer_.data() + next_;
  const size_t rest = buffer_.size() - next_;
  const void* lf = std::memchr(start, '\n', rest);
  // See Note [Lines of the alternative syntax end at a line feed]: the
  // buffer ends in one.
  const size_t n = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
  next_ += n;
  return {start, n};
}

std::span<char> GeneratedTextLines::readline() {
  if (read_ || text_.size() == 1) {
    read_ = true;
    return {};
  }
  read_ = true;
  return {text_.data(), text_.size()};
}

std::span<char> readline(LineSource& source) {
  return std::visit([](auto& s) { return s.readline(); }, source);
}

std::ptrdiff_t last_non_blank(std::span<const char> line, std::ptrdiff_t i) {
  while (i >= 0) {
    const char c = line[static_cast<size_t>(i)];
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') return i;
    --i;
  }
  return -1;
}

std::span<char> normalise_line(std::span<char> raw) {
  const std::ptrdiff_t j = last_non_blank(raw, static_cast<std::ptrdiff_t>(raw.size()) - 1);
  const size_t n = static_cast<size_t>(j + 1);
  // The raw line ends in a line feed at or after n.
  raw[n] = '\n';
  return raw.first(n + 1);
}

std::string_view module_file_extension(bool implementation) { return implementation ? ".ovi" : ".ovd"; }

// ===========================================================================
// Character classes and number steps

namespace {

enum CharClass : uint8_t { kIdentChar = 1, kSymbolChar = 2, kUpper = 4, kLetter = 8, kDigit = 16, kHexDigit = 32, kOctalDigit = 64 };

constexpr std::array<uint8_t, 256> make_char_classes() {
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kIdentChar | kUpper | kLetter;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kIdentChar | kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kIdentChar | kDigit | kHexDigit;
  for (int c = '0'; c <= '7'; ++c) t[c] |= kOctalDigit;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHexDigit;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHexDigit;
  t['_'] |= kIdentChar;
  t['\''] |= kIdentChar;
  for (char c : std::string_view("!#$%&*+./<=>?@\\^|-~:")) t[static_cast<unsigned char>(c)] |= kSymbolChar;
  return t;
}
constexpr std::array<uint8_t, 256> kCharClasses = make_char_classes();

constexpr bool has_class(unsigned char c, uint8_t cls) { return (kCharClasses[c] & cls) != 0; }
bool is_decimal_digit(unsigned char c) { return has_class(c, kDigit); }
bool is_hexadecimal_digit(unsigned char c) { return has_class(c, kHexDigit); }
bool is_octal_digit(unsigned char c) { return has_class(c, kOctalDigit); }

inline int32_t wrap_add_mul(int32_t acc, int32_t base, int32_t d) {
  return static_cast<int32_t>(static_cast<uint32_t>(acc) * static_cast<uint32_t>(base) + static_cast<uint32_t>(d));
}

int32_t power_of_ten(int32_t k) {
  uint32_t p = 1;
  for (int32_t i = 0; i < k; ++i) p *= 10u;
  return static_cast<int32_t>(p);
}

// The decimal value of line[from, to), an optional sign first.
int32_t decimal_value(std::string_view line, size_t from, size_t to) {
  bool negative = false;
  if (from < to && (line[from] == '-' || line[from] == '+')) negative = line[from++] == '-';
  int32_t v = 0;
  for (size_t i = from; i < to; ++i) v = wrap_add_mul(v, 10, digit_value(static_cast<unsigned char>(line[i])));
  return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}

// skip_chars: the first index at or after i whose character is not of the
// class (the line feed that ends every line is of none).
size_t skip_chars(uint8_t cls, std::string_view line, size_t i) {
  while (has_class(static_cast<unsigned char>(line[i]), cls)) ++i;
  return i;
}

}  // namespace

bool is_alpha_char_or_apostrophe(unsigned char c) { return has_class(c, kIdentChar); }
bool is_symbol_char_or_colon(unsigned char c) { return has_class(c, kSymbolChar); }

namespace {

// Every identifier and operator asks what its first character makes of it,
// so the answer is a table.
constexpr std::array<IdentTokenKind, 256> make_ident_token_kinds() {
  std::array<IdentTokenKind, 256> t{};
  for (size_t c = 0; c < t.size(); ++c) {
    const auto u = static_cast<unsigned char>(c);
    if (u == ':')
      t[c] = {K::Con_Sym, kSymbolChar};
    else if (has_class(u, kSymbolChar))
      t[c] = {K::Var_Sym, kSymbolChar};
    else if (u >= 'A' && u <= 'Z')
      t[c] = {K::Con_Id, kIdentChar};
    else
      t[c] = {K::Var_Id, kIdentChar};
  }
  return t;
}
constexpr std::array<IdentTokenKind, 256> kIdentTokenKinds = make_ident_token_kinds();

}  // namespace

IdentTokenKind ident_token_kind(unsigned char c) { return kIdentTokenKinds[c]; }

int32_t digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return static_cast<int32_t>(c) - 'a' + 10;
}

DigitRun digit_run(bool (*p)(unsigned char), std::string_view line, size_t index, int32_t column,
                   std::vector<int32_t>& digits) {
  digits.clear();
  while (p(static_cast<unsigned char>(line[index]))) {
    digits.push_back(digit_value(static_cast<unsigned char>(line[index])));
    ++index;
    ++column;
  }
  std::reverse(digits.begin(), digits.end());
  return {index, column};
}

int32_t digits_value(std::span<const int32_t> digits, int32_t base) {
  int32_t v = 0;
  for (size_t i = digits.size(); i-- > 0;) v = wrap_add_mul(v, base, digits[i]);
  return v;
}

AltToken float_fraction(int32_t iv, int32_t fv, int32_t nf, int32_t e) {
  const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(iv) * static_cast<uint32_t>(power_of_ten(nf)) +
                                         static_cast<uint32_t>(fv));
  AltToken t{K::Float_Token};
  if (e > nf) {
    t.value = static_cast<int32_t>(static_cast<uint32_t>(m) * static_cast<uint32_t>(power_of_ten(e - nf)));
    t.denominator = 1;
  } else {
    t.value = m;
    t.denominator = power_of_ten(nf - e);
  }
  return t;
}

ExponentPart exponent_part(std::string_view line, size_t i) {
  if (line[i] != 'E') return {true, 0, i};
  if (line[i + 1] == '-' || line[i + 1] == '+') {
    if (!is_decimal_digit(static_cast<unsigned char>(line[i + 2]))) return {false, 0, i + 2};
    const size_t j = skip_chars(kDigit, line, i + 3);
    return {true, decimal_value(line, i + 1, j), j};
  }
  if (is_decimal_digit(static_cast<unsigned char>(line[i + 1]))) {
    const size_t j = skip_chars(kDigit, line, i + 2);
    return {true, decimal_value(line, i + 1, j), j};
  }
  return {false, 0, i + 1};
}

AltToken literal_token(bool is_char, std::string_view text) {
  return AltToken{is_char ? K::Char_Token : K::String_Token, 0, 0, text};
}

namespace {

struct Escape {
  std::string_view name;
  unsigned char character;
};
constexpr Escape kEscapes[] = {
    {"NUL", 0},   {"SOH", 1},  {"STX", 2},  {"ETX", 3},  {"EOT", 4},   {"ENQ", 5},  {"ACK", 6},  {"BEL", 7},
    {"BS", 8},    {"HT", 9},   {"LF", 10},  {"VT", 11},  {"FF", 12},   {"CR", 13},  {"SO", 14},  {"SI", 15},
    {"DLE", 16},  {"DC1", 17}, {"DC2", 18}, {"DC3", 19}, {"DC4", 20},  {"NAK", 21}, {"SYN", 22}, {"ETB", 23},
    {"CAN", 24},  {"EM", 25},  {"SUB", 26}, {"ESC", 27}, {"FS", 28},   {"GS", 29},  {"RS", 30},  {"US", 31},
    {"SP", 32},   {"DEL", 127}, {"a", 7},   {"b", 8},    {"f", 12},    {"n", 10},   {"r", 13},   {"t", 9},
    {"v", 11},    {"\\", '\\'}, {"\"", '"'}, {"'", '\''},
};

}  // namespace

std::optional<EscapeMatch> table_matches(std::string_view line, size_t p) {
  const std::string_view rest = line.substr(std::min(p + 1, line.size()));
  if (rest.empty()) return std::nullopt;
  // The first characters are compared first: most entries differ there.
  for (const Escape& e : kEscapes)
    if (e.name[0] == rest[0] && rest.substr(0, e.name.size()) == e.name) return EscapeMatch{e.character, e.name.size()};
  return std::nullopt;
}

// ===========================================================================
// The prefix dispatch table

namespace {

// Note [The dispatch table made by the compiler]
// The table that chooses a recognizer by the prefix at the current
// character is a constant: it is made from the list of prefix entries
// (the explicit prefixes, the reserved tokens by their printed forms, the
// one-character tokens, the starts of names and numbers, and an unknown
// character for every code) by sorting them stably by first character,
// longer prefixes first, grouping them by first character, dropping a key
// that repeats the one before it and keeping the rest of each key, all at
// compile time. So there is nothing to build on first use and nothing held
// between scans; both kinds of line source share it. A chain tries its
// entries in order and takes the first whose rest matches the characters
// after the current one; every chain ends in an entry with an empty rest,
// so one always matches.

enum class Recognizer : uint8_t {
  NextLine,
  OneLineComment,
  Blank,
  Tab,
  BeginBlockComment,
  UnexpectedEndOfComment,
  DoubleQuote,
  SingleQuote,
  OctalNumber,
  HexadecimalNumber,
  TrivialExpression,
  ReservedWord,
  OneCharToken,
  Identifier,
  Number,
  UnknownChar,
};

struct PrefixEntry {
  std::string_view key;
  Recognizer recognizer = Recognizer::UnknownChar;
  AltTokenKind token = K::End_Of_File;
};

constexpr std::array<char, 256> make_all_chars() {
  std::array<char, 256> a{};
  for (int i = 0; i < 256; ++i) a[static_cast<size_t>(i)] = static_cast<char>(i);
  return a;
}
constexpr std::array<char, 256> kAllChars = make_all_chars();
constexpr std::string_view one_char(unsigned char c) { return std::string_view(&kAllChars[c], 1); }

constexpr std::string_view spelling_of(AltTokenKind t) {
  switch (t) {
#define ALT_TOKEN_FIXED(kind, spelling) \
  case K::kind:                         \
    return spelling;
#include "altsyntax/alt_token_kinds.def"
    default:
      return {};
  }
}

constexpr AltTokenKind kReservedTokens[] = {
    K::Case_Token,     K::Class_Token,       K::Data_Token,    K::Default_Token,    K::Deriving_Token,
    K::Do_Token,       K::Else_Token,        K::If_Token,      K::Import_Token,     K::In_Token,
    K::Infix_Token,    K::Infixl_Token,      K::Infixr_Token,  K::Instance_Token,   K::Let_Token,
    K::Module_Token,   K::Newtype_Token,     K::Of_Token,      K::Then_Token,       K::Type_Token,
    K::WildCard_Token, K::Where_Token,       K::DotDot_Token,  K::DoubleColon_Token, K::Equal_Token,
    K::BackSlash_Token, K::Bar_Token,        K::LeftArrow_Token, K::Arrow_Token,    K::At_Token,
    K::Tilde_Token,    K::DoubleArrow_Token,
};
static_assert(std::size(kReservedTokens) == 32);
constexpr AltTokenKind kOneCharTokens[] = {
    K::Comma_Token, K::Semicolon_Token, K::Prime_Token,     K::SquareOpen_Token, K::SquareClose_Token,
    K::Open_Token,  K::Close_Token,     K::CurlyOpen_Token, K::CurlyClose_Token,
};
constexpr std::string_view kIdentStarts = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_!#$%&*+./<=>?@\\^|-~:";

constexpr size_t kEntryCount = 14 + 32 + 9 + kIdentStarts.size() + 10 + 256;

constexpr std::array<PrefixEntry, kEntryCount> prefix_entries() {
  std::array<PrefixEntry, kEntryCount> e{};
  size_t n = 0;
  using R = Recognizer;
  // (a) the explicit prefixes
  e[n++] = {one_char('\r'), R::NextLine};
  e[n++] = {one_char('\n'), R::NextLine};
  e[n++] = {"--", R::OneLineComment};
  e[n++] = {one_char(' '), R::Blank};
  e[n++] = {one_char('\t'), R::Tab};
  e[n++] = {"{-", R::BeginBlockComment};
  e[n++] = {"-}", R::UnexpectedEndOfComment};
  e[n++] = {one_char('"'), R::DoubleQuote};
  e[n++] = {one_char('\''), R::SingleQuote};
  e[n++] = {"0o", R::OctalNumber};
  e[n++] = {"0O", R::OctalNumber};
  e[n++] = {"0x", R::HexadecimalNumber};
  e[n++] = {"0X", R::HexadecimalNumber};
  e[n++] = {"()", R::TrivialExpression};
  // (b) the reserved tokens, (c) the one-character tokens
  for (AltTokenKind t : kReservedTokens) e[n++] = {spelling_of(t), R::ReservedWord, t};
  for (AltTokenKind t : kOneCharTokens) e[n++] = {spelling_of(t), R::OneCharToken, t};
  // (d) the starts of names, (e) of numbers, (f) every character
  for (char c : kIdentStarts) e[n++] = {one_char(static_cast<unsigned char>(c)), R::Identifier};
  for (char c = '0'; c <= '9'; ++c) e[n++] = {one_char(static_cast<unsigned char>(c)), R::Number};
  for (int c = 0; c < 256; ++c) e[n++] = {one_char(static_cast<unsigned char>(c)), R::UnknownChar};
  if (n != kEntryCount) throw "the entries do not fill the list";
  return e;
}

// prefix_order: by the first character's code, a longer key first.
constexpr bool prefix_order(const PrefixEntry& x, const PrefixEntry& y) {
  const auto cx = static_cast<unsigned char>(x.key[0]);
  const auto cy = static_cast<unsigned char>(y.key[0]);
  if (cx != cy) return cx < cy;
  return x.key.size() > y.key.size();
}

struct ChainEntry {
  std::string_view rest;
  Recognizer recognizer = Recognizer::UnknownChar;
  AltTokenKind token = K::End_Of_File;
};
constexpr size_t kMaxChain = 9;
struct Chain {
  uint8_t size = 0;
  std::array<ChainEntry, kMaxChain> entries{};
};

constexpr std::array<Chain, 256> make_dispatch_table() {
  std::array<PrefixEntry, kEntryCount> e = prefix_entries();
  // A stable insertion sort (the standard stable sort is not constexpr).
  for (size_t i = 1; i < e.size(); ++i) {
    PrefixEntry x = e[i];
    size_t j = i;
    while (j > 0 && prefix_order(x, e[j - 1])) {
      e[j] = e[j - 1];
      --j;
    }
    e[j] = x;
  }
  std::array<Chain, 256> table{};
  size_t i = 0;
  for (int group = 0; group < 256; ++group) {
    Chain& chain = table[static_cast<size_t>(group)];
    bool has_last = false;
    std::string_view last;
    // prepare_group: the first character removed, repeated keys dropped.
    while (i < e.size() && static_cast<unsigned char>(e[i].key[0]) == group) {
      const std::string_view rest = e[i].key.substr(1);
      if (!has_last || rest != last) {
        if (chain.size == kMaxChain) throw "a chain longer than kMaxChain";
        chain.entries[chain.size++] = {rest, e[i].recognizer, e[i].token};
      }
      has_last = true;
      last = rest;
      ++i;
    }
  }
  return table;
}

constexpr std::array<Chain, 256> scan_dispatch_table = make_dispatch_table();

// Every chain ends in an entry that always matches.
constexpr bool every_chain_ends_in_a_default() {
  for (const Chain& c : scan_dispatch_table)
    if (c.size == 0 || !c.entries[c.size - 1].rest.empty()) return false;
  return true;
}
static_assert(every_chain_ends_in_a_default());
static_assert(scan_dispatch_table['i'].entries[0].rest == "nstance" &&
              scan_dispatch_table['i'].entries[4].rest == "nfix" && scan_dispatch_table['i'].size == 8);
static_assert(scan_dispatch_table['0'].entries[4].recognizer == Recognizer::Number);

// prefix_matches: the rest of a key against the characters after the
// current one. A key holds no line feed, and the line ends in one, so the
// comparison stops inside the line.
inline bool prefix_matches(std::string_view rest, const char* after) {
  for (size_t j = 0; j < rest.size(); ++j)
    if (rest[j] != after[j]) return false;
  return true;
}

inline const ChainEntry& merge_cases(const Chain& chain, const char* after) {
  const ChainEntry* e = chain.entries.data();
  while (!prefix_matches(e->rest, after)) ++e;
  return *e;
}

}  // namespace

// ===========================================================================
// The scanner driver and the recognizers

Scanner::Scanner(LineSource source, int32_t first_line, int32_t tab_width, TextStore& texts)
    : state_{std::move(source), {}, first_line, 0, 0, tab_width, false}, texts_(texts) {}

bool Scanner::read_next_line() {
  std::span<char> raw = altsyntax_detail::readline(state_.source);
  if (raw.empty()) return false;
  state_.line = normalise_line(raw);
  ++state_.line_number;
  state_.index = 0;
  state_.column = 0;
  return true;
}

AltTokenCell Scanner::end_of_file() {
  ended_ = true;
  return AltTokenCell{{state_.line_number, 1}, AltToken{K::End_Of_File}};
}

AltTokenCell Scanner::emit_token(AltToken token, size_t new_index) {
  AltTokenCell cell{{state_.line_number, state_.column + 1}, token};
  state_.column += static_cast<int32_t>(new_index - state_.index);
  state_.index = new_index;
  return cell;
}

AltTokenCell Scanner::emit_at(AltToken token, LineAndColumn position, size_t new_index) {
  state_.column += static_cast<int32_t>(new_index - state_.index);
  state_.index = new_index;
  return AltTokenCell{position, token};
}

namespace {

inline int32_t next_tab_stop(int32_t column, int32_t tab_width) { return (column / tab_width + 1) * tab_width; }

AltToken text_token(AltTokenKind kind, std::string_view text) { return AltToken{kind, 0, 0, text}; }

}  // namespace

AltTokenCell Scanner::identifier(unsigned char c) {
  const std::string_view line(state_.line.data(), state_.line.size());
  const size_t i = state_.index;
  const IdentTokenKind kind = kIdentTokenKinds[c];
  const size_t e = skip_chars(kind.continues, line, i + 1);
  if (kind.maker == K::Con_Id && line[e] == '.' && has_class(static_cast<unsigned char>(line[e + 1]), kLetter))
    return emit_token(text_token(K::Error_Token, "Qualified name"), e + 1);
  return emit_token(text_token(kind.maker, line.substr(i, e - i)), e);
}

AltTokenCell Scanner::reserved_word(AltTokenKind token, size_t length) {
  const std::string_view line(state_.line.data(), state_.line.size());
  const size_t i = state_.index;
  const IdentTokenKind kind = kIdentTokenKinds[static_cast<unsigned char>(line[i])];
  if (!has_class(static_cast<unsigned char>(line[i + length]), kind.continues))
    return emit_token(AltToken{token}, i + length);
  const size_t e = skip_chars(kind.continues, line, i + length);
  return emit_token(text_token(kind.maker, line.substr(i, e - i)), e);
}

AltTokenCell Scanner::number() {
  const std::string_view line(state_.line.data(), state_.line.size());
  const size_t i = state_.index;
  const size_t e1 = skip_chars(kDigit, line, i + 1);
  if (line[e1] == '.' && is_decimal_digit(static_cast<unsigned char>(line[e1 + 1]))) {
    const size_t e2 = skip_chars(kDigit, line, e1 + 2);
    const auto nf = static_cast<int32_t>(e2 - e1 - 1);
    const ExponentPart x = exponent_part(line, e2);
    if (!x.ok) return emit_token(text_token(K::Error_Token, "Digit expected"), x.index);
    return emit_token(float_fraction(decimal_value(line, i, e1), decimal_value(line, e1 + 1, e2), nf, x.exponent),
                      x.index);
  }
  return emit_token(AltToken{K::Int_Token, decimal_value(line, i, e1)}, e1);
}

AltTokenCell Scanner::radix_number(int32_t base, const char* message) {
  const std::string_view line(state_.line.data(), state_.line.size());
  const size_t i = state_.index;
  const uint8_t cls = base == 16 ? kHexDigit : kOctalDigit;
  if (!has_class(static_cast<unsigned char>(line[i + 2]), cls))
    return emit_token(text_token(K::Error_Token, message), i + 2);
  const DigitRun run = digit_run(base == 16 ? is_hexadecimal_digit : is_octal_digit, line, i + 2, 0, digits_);
  return emit_token(AltToken{K::Int_Token, digits_value(digits_, base)}, run.index);
}

// Note [A literal scanned with its own position]
// A character or string literal keeps the position of its opening quote,
// but its scan moves the column by tabs and may cross lines in a gap, so
// it counts the column itself as it goes and leaves the scan state at the
// character after the closing quote with that column. Its characters are
// collected as they stand and written in printed form at the end, so that
// the token's text holds no control character.
AltTokenCell Scanner::string(char quote) {
  const LineAndColumn start{state_.line_number, state_.column + 1};
  collected_.clear();
  size_t i = state_.index + 1;
  int32_t col = state_.column + 1;
  // Moves the scan state to index ni with column c.
  auto place = [&](size_t ni, int32_t c) {
    state_.index = ni;
    state_.column = c;
  };
  auto line_feed_index = [&] { return state_.line.size() - 1; };
  for (;;) {
    const char c = at(i);
    if (c == '\\') {
      const auto c1 = static_cast<unsigned char>(at(i + 1));
      if (c1 == ' ' || c1 == '\t' || c1 == '\n') {
        // A gap: blanks, tabs and line ends up to the next backslash.
        ++i;
        ++col;
        for (;;) {
          const char g = at(i);
          if (g == ' ') {
            ++i;
            ++col;
          } else if (g == '\t') {
            ++i;
            col = next_tab_stop(col, state_.tab_width);
          } else if (g == '\n') {
            if (!read_next_line()) return end_of_file();
            i = 0;
            col = 0;
          } else if (g == '\\') {
            ++i;
            ++col;
            break;
          } else {
            place(i, col);
            return emit_token(
                text_token(K::Error_Token, texts_.keep("Something inside gap." +
                                                       std::to_string(static_cast<unsigned char>(g)))),
                line_feed_index());
          }
        }
        continue;
      }
      const std::string_view line(state_.line.data(), state_.line.size());
      if (is_decimal_digit(c1)) {
        const DigitRun run = digit_run(is_decimal_digit, line, i + 1, col + 1, digits_);
        collected_.push_back(static_cast<char>(digits_value(digits_, 10) & 0xFF));
        col = run.column;
        i = run.index;
      } else if (c1 == '&') {
        collected_.push_back('&');
        i += 2;
        col += 2;
      } else if (c1 == 'x' || c1 == 'o') {
        const bool hex = c1 == 'x';
        const DigitRun run = digit_run(hex ? is_hexadecimal_digit : is_octal_digit, line, i + 2, col + 2, digits_);
        collected_.push_back(static_cast<char>(digits_value(digits_, hex ? 16 : 8) & 0xFF));
        col = run.column;
        i = run.index;
      } else if (const std::optional<EscapeMatch> m = escape_matches(line, i)) {
        collected_.push_back(static_cast<char>(m->character));
        i += 1 + m->length;
        col += static_cast<int32_t>(1 + m->length);
      } else {
        place(i + 2, col + 2);
        return emit_token(text_token(K::Error_Token, texts_.keep("Invalid char: " + toPrint(c1))), line_feed_index());
      }
    } else if (c == quote) {
      std::string& text = printed_;
      text.assign(1, quote);
      for (char k : collected_) append_printed(text, static_cast<unsigned char>(k));
      text.push_back(quote);
      place(i, col);
      return emit_at(literal_token(quote == '\'', texts_.keep(text)), start, i + 1);
    } else if (c == '\n') {
      place(i, col);
      return emit_token(text_token(K::Error_Token, "End of line inside string."), i);
    } else if (c == '\t') {
      collected_.push_back(c);
      ++i;
      col = next_tab_stop(col, state_.tab_width);
    } else {
      collected_.push_back(c);
      ++i;
      ++col;
    }
  }
}

// Note [Nested comments counted]
// A "{-" inside a block comment needs its own "-}", so the comment ends
// only after as many "-}" as it has "{-", itself included. The nesting is
// counted rather than followed by a call per level, so that no input
// nests the scanner's calls.
bool Scanner::skip_comment() {
  state_.index += 2;
  state_.column += 2;
  size_t depth = 1;
  for (;;) {
    const char c = at(state_.index);
    if (c == '\r' || c == '\n') {
      if (!read_next_line()) return false;
    } else if (c == '-' && at(state_.index + 1) == '}') {
      state_.index += 2;
      state_.column += 2;
      if (--depth == 0) return true;
    } else if (c == '{' && at(state_.index + 1) == '-') {
      state_.index += 2;
      state_.column += 2;
      ++depth;
    } else if (c == '\t') {
      ++state_.index;
      state_.column = next_tab_stop(state_.column, state_.tab_width);
    } else {
      ++state_.index;
      ++state_.column;
    }
  }
}

AltTokenCell Scanner::next() {
  if (ended_) return end_of_file();
  if (!started_) {
    started_ = true;
    if (!read_next_line()) return end_of_file();
  }
  using R = Recognizer;
  for (;;) {
    const char* here = state_.line.data() + state_.index;
    const auto c = static_cast<unsigned char>(*here);
    const ChainEntry& e = merge_cases(scan_dispatch_table[c], here + 1);
    switch (e.recognizer) {
      case R::Blank: {
        // A run of blanks at once.
        size_t i = state_.index + 1;
        while (state_.line[i] == ' ') ++i;
        state_.column += static_cast<int32_t>(i - state_.index);
        state_.index = i;
        continue;
      }
      case R::Tab:
        ++state_.index;
        state_.column = next_tab_stop(state_.column, state_.tab_width);
        continue;
      case R::NextLine:
        if (!read_next_line()) return end_of_file();
        continue;
      case R::Identifier:
        return identifier(c);
      case R::ReservedWord:
        return reserved_word(e.token, e.rest.size() + 1);
      case R::OneCharToken:
        return emit_token(AltToken{e.token}, state_.index + 1);
      case R::Number:
        return number();
      case R::OneLineComment: {
        const std::string_view line(state_.line.data(), state_.line.size());
        size_t d = state_.index + 2;
        while (line[d] == '-') ++d;
        const size_t end = skip_chars(kSymbolChar, line, d);
        if (end == d) {
          if (!read_next_line()) return end_of_file();
          continue;
        }
        return emit_token(text_token(K::Var_Sym, line.substr(state_.index, end - state_.index)), end);
      }
      case R::BeginBlockComment:
        if (!skip_comment()) return end_of_file();
        continue;
      case R::UnexpectedEndOfComment:
        return emit_token(text_token(K::Error_Token, "Unexpected end of comment."), state_.index + 2);
      case R::DoubleQuote:
        return string('"');
      case R::SingleQuote:
        return string('\'');
      case R::OctalNumber:
        return radix_number(8, "Octal digit expected");
      case R::HexadecimalNumber:
        return radix_number(16, "Hexadecimal digit expected");
      case R::TrivialExpression:
        return emit_token(text_token(K::Con_Id, "Trivial"), state_.index + 2);
      case R::UnknownChar:
        return emit_token(text_token(K::Error_Token, texts_.keep("Unknow char: " + toPrint(c))), state_.index + 1);
    }
  }
}

// ===========================================================================
// Renaming

bool ends_with_suffix(std::string_view name, char suffix) { return name.size() > 1 && name.back() == suffix; }

namespace {

std::string_view suffix_name(std::string_view name, char suffix, TextStore& texts) {
  if (name.empty()) return name;
  if (ends_with_suffix(name, suffix)) return name.substr(0, name.size() - 1);
  return texts.keep(name, suffix);
}

}  // namespace

void rename_in_place(AltToken& t, TextStore& texts) {
  switch (t.kind) {
    case K::Var_Id:
    case K::Con_Id:
      t.text = suffix_name(t.text, '_', texts);
      break;
    case K::Var_Sym:
    case K::Con_Sym:
      t.text = suffix_name(t.text, '.', texts);
      break;
    default:
      break;
  }
}

}  // namespace altsyntax_detail

// ===========================================================================
// The token list and the layout pass

AltTokenList::Impl::Impl(LineSource source, int32_t first_line, bool rename_)
    : scanner(std::move(source), first_line, 8, texts), rename(rename_) {}

namespace {

using altsyntax_detail::rename_in_place;

// Asked of every token: a switch, which the compiler makes one test of a
// mask of the kinds, where the chain of comparisons was four.
bool opens_group(AltTokenKind k) {
  switch (k) {
    case K::Let_Token:
    case K::Where_Token:
    case K::Do_Token:
    case K::Of_Token:
      return true;
    default:
      return false;
  }
}

}  // namespace

// add_newlines_and_begin_groups, one cell at a time: a Newline before the
// first token of each new line, a Begin_Group in its place after "let",
// "where", "do" and "of" (unless a "{" follows), and no Newline before a
// first "module" or "{".
//
// Note [A scanned cell renamed in its place]
// Every token passes through here, and a cell is five words: the scanned
// cell is kept where it is handed out from, renamed there, and a layout
// token is handed out from a cell of its own before it, rather than the
// cell being copied from the scanner's result to the renaming's and on to
// the one handed out (each copy a load of what was just stored in other
// widths, which the processor cannot forward and waits for). The scanner
// makes the cell in that place itself, rather than in a temporary that is
// copied there.
const AltTokenCell& AltTokenList::Impl::next() {
  if (holding) {
    holding = false;
    return held;
  }
  if (ended) return held;
  // Made in its place by the scanner (a cell has no destructor to run).
  static_assert(std::is_trivially_destructible_v<AltTokenCell>);
  AltTokenCell& cell = *new (&held) AltTokenCell(scanner.next());
  if (rename) rename_in_place(cell.token, texts);
  const AltTokenKind t = cell.token.kind;
  const bool was_first = std::exchange(first, false);
  if (t == K::End_Of_File) {
    ended = true;
    if (group_pending) {
      group_pending = false;
      holding = true;
      out = AltTokenCell{cell.position, AltToken{K::Begin_Group}};
      return out;
    }
    return held;
  }
  AltTokenKind layout = K::End_Of_File;  // none
  if (group_pending && t != K::CurlyOpen_Token)
    layout = K::Begin_Group;
  else if (cell.position.lc_line > previous_line && !(was_first && (t == K::Module_Token || t == K::CurlyOpen_Token)))
    layout = K::Newline;
  previous_line = cell.position.lc_line;
  group_pending = opens_group(t);
  if (layout == K::End_Of_File) return held;
  holding = true;
  out = AltTokenCell{cell.position, AltToken{layout}};
  return out;
}

AltTokenList::AltTokenList() = default;
AltTokenList::AltTokenList(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AltTokenList::AltTokenList(AltTokenList&&) noexcept = default;
AltTokenList& AltTokenList::operator=(AltTokenList&&) noexcept = default;
AltTokenList::~AltTokenList() = default;

AltTokenList AltTokenList::of_module_text(std::string text, bool rename) {
  return AltTokenList(
      std::make_unique<Impl>(LineSource(std::in_place_type<ModuleFileLines>, std::move(text)), 0, rename));
}

AltTokenList AltTokenList::of_generated_text(std::string text, int32_t first_line) {
  return AltTokenList(
      std::make_unique<Impl>(LineSource(std::in_place_type<GeneratedTextLines>, std::move(text)), first_line, false));
}

const AltTokenCell& AltTokenList::next() { return impl_->next(); }

size_t AltTokenList::source_bytes() const {
  return std::visit([](const auto& s) { return s.bytes(); }, impl_->scanner.source());
}

std::vector<AltTokenCell> all_alt_tokens(AltTokenList& list) {
  std::vector<AltTokenCell> cells;
  for (;;) {
    cells.push_back(list.next());
    if (cells.back().token.kind == AltTokenKind::End_Of_File) return cells;
  }
}

}  // namespace ovc
