#pragma once
// The module reader: every module, the main module and each definition
// module, is read through read_module, which decides by the module's name in
// which syntax it is written. A module of the alternative syntax (a name of
// two or more characters ending in '_') is read here, by a scanner and
// parser of its own; every other module goes to the native reader.
//
// Besides the reader, this header gives the token vocabulary of the
// alternative syntax and its lazy token list, which the tests and the
// benchmark read directly. The scanner, the layout rule and the grammar are
// private to the parts of this module (see parse_private.h).

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashtable.h"
#include "core/predef.h"
#include "core/syntax.h"
#include "parser/parse_original.h"
#include "parser/scanner.h"
#include "platform/file.h"

namespace ovc {

// ---------------------------------------------------------------------------
// Tokens

enum class AltTokenKind : uint8_t {
#define ALT_TOKEN_VALUE(kind, prefix) kind,
#define ALT_TOKEN_FIXED(kind, spelling) kind,
#define ALT_TOKEN_LAYOUT(kind, printed) kind,
#include "altsyntax/alt_token_kinds.def"
};

// One token. value is the value of an Int_Token, the numerator of a
// Float_Token and the number of a Push or Mark; denominator that of a
// Float_Token; text the name of an identifier token, the text of a literal
// (quotes included, every character in printed form) and the message of an
// Error_Token. The text is held by the token list that made the token, and
// lives as long as it does.
struct AltToken {
  constexpr AltToken() = default;
  constexpr explicit AltToken(AltTokenKind k, int32_t v = 0, int32_t d = 0, std::string_view t = {})
      : kind(k), value(v), denominator(d), text(t) {}

  AltTokenKind kind = AltTokenKind::End_Of_File;
  int32_t value = 0;
  int32_t denominator = 0;
  std::string_view text;
};

// Tokens of one constructor are equal when their texts are equal, and
// Int_Tokens when their values are; two Float_Tokens when their fractions
// are (cross products in wrapping 32-bit arithmetic). Push and Mark are
// equal whatever their numbers.
bool operator==(const AltToken& a, const AltToken& b);
// The printed form of a token, as parse messages name it.
std::string token_text(const AltToken& t);
// The printed form of a character in literals and scanner messages.
std::string toPrint(unsigned char c);

// A token and where it stands: its line from 1 and column from 1, tabs
// expanded to multiples of eight.
struct AltTokenCell {
  LineAndColumn position;
  AltToken token;
};

// Note [The token list as a stream]
// The token list of a module is lazy: a line is read only when a token
// beyond those of the lines read so far is asked for. Here it is a stream
// that hands out one cell at a time (the scanner, then the renaming, then
// the layout pass, each pulled by the next); the parser's state keeps the
// cells it was given back in front of it (see parse_private.h). The list
// ends with End_Of_File, which the stream hands out again on every further
// call.
class AltTokenList {
 public:
  struct Impl;
  AltTokenList();
  explicit AltTokenList(std::unique_ptr<Impl> impl);
  AltTokenList(AltTokenList&&) noexcept;
  AltTokenList& operator=(AltTokenList&&) noexcept;
  ~AltTokenList();

  // The token list of a module file with this text (lines end at a line
  // feed; a carriage return ends what is scanned of its line), its names
  // renamed into the name space of the alternative syntax when rename.
  static AltTokenList of_module_text(std::string text, bool rename);
  // The token list of text the front end generated: one line, numbered one
  // after first_line, never renamed.
  static AltTokenList of_generated_text(std::string text, int32_t first_line);

  // The next cell. The reference stays valid until the next call.
  const AltTokenCell& next();
  // The bytes of the source read so far.
  size_t source_bytes() const;

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The cells of a whole token list, End_Of_File last; for tests. Their texts
// live as long as the list.
std::vector<AltTokenCell> all_alt_tokens(AltTokenList& list);

// What the parser sees of a module text: each token as the layout rule
// delivers it, consumed at once, up to End_Of_File, and the messages of
// the layout rule on error_file (the module read as an implementation
// module of the name file_name). For tests of the layout rule.
std::vector<AltTokenCell> alt_layout_tokens(std::string text, const std::string& file_name, HashTable& hash_table,
                                            File& error_file, std::deque<std::string>& texts);

// ---------------------------------------------------------------------------
// The module reader

// Both readers give the same result: whether the module was read without
// error, and the module.
using ReadModuleResult = ParseModuleResult;

// True for a name of the alternative syntax: two or more characters, the
// last one '_'.
bool is_alternative_syntax_name(std::string_view name);

// Reads the module named by the identifier: its implementation module when
// is_implementation, else its definition module. import_position is where
// the module is imported (NoPos for the main module and its own definition
// module). A module of the native syntax is read by parse_module with these
// arguments unchanged; see Note [Modules of the alternative syntax].
ReadModuleResult read_module(const Ident& module_ident, const Position& import_position, bool is_implementation,
                             ReaderContext& rc);

// An alternative-syntax module held in memory, read as its file would be
// (the modification time given); for tests and the benchmark.
ReadModuleResult read_alt_module_text(const std::string& module_name, std::string text, std::string time,
                                      bool is_implementation, HashTable& hash_table, File& error_file,
                                      Arena& arena, const PredefinedIdents& predefined_idents);

// The same, with a text of the kind the reader generates parsed as a
// top-level declaration at the module's first token, before the module is
// read (as the instance of a deriving clause is parsed at the token after
// the clause): the definitions of that text, then the module. For tests of
// generated text.
struct AltGeneratedRead {
  std::vector<const ParsedDefinition*> generated;
  ReadModuleResult module;
};
AltGeneratedRead read_alt_module_text_after_generated(const std::string& module_name, std::string text,
                                                      std::string generated, bool is_implementation,
                                                      HashTable& hash_table, File& error_file, Arena& arena,
                                                      const PredefinedIdents& predefined_idents);

}  // namespace ovc
