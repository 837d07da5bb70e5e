#pragma once
// The parser of the native syntax.
//
// This part holds the parser's state and the services through which every
// parsing operation reads tokens, reports errors and warnings, and makes
// identifiers; the grammar is built on them.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/hashtable.h"
#include "core/syntax.h"
#include "parser/scanner.h"
#include "platform/file.h"

namespace ovc {

// The parser's error administration. See Note [Skipping after a parse error]
// in parse_original.cpp.
struct ParseErrorAdmin {
  File& pea_file;      // where parse errors and warnings go
  bool pea_ok = true;  // no parse error in this module so far
};

// The state of the parser for one module. The error file and the hash table
// belong to the caller and are used through the state.
struct ParseState {
  ScanState ps_scan_state;
  ParseErrorAdmin ps_error;
  bool ps_skipping = false;
  HashTable& ps_hash_table;
  bool ps_support_generics = false;
};

// A strictness annotation that remembers where it was written: the position
// of the token after the "!".
struct NoAnnot {};
struct StrictAnnotWithPosition {
  FilePosition position;
};
struct AnnotWithPosition : std::variant<NoAnnot, StrictAnnotWithPosition> {
  using Base = std::variant<NoAnnot, StrictAnnotWithPosition>;
  using Base::Base;
  AnnotWithPosition() : Base(NoAnnot{}) {}
};

// The next token in the scan context; ErrorToken "Skipping" while skipping.
Token parse_next_token(ScanContext context, ParseState& ps);
// Gives the newest token back; nothing while skipping.
void parse_token_back(ParseState& ps);
FilePosition parse_get_position(const ParseState& ps);
const std::string& parse_get_file_name(const ParseState& ps);

struct FileAndLine {
  std::string file_name;
  int32_t line;
};
FileAndLine parse_get_file_and_line(const ParseState& ps);

// Reports that what was expected, instead of the found token when there is
// one, and starts skipping.
void parse_error(std::string_view context, const std::optional<Token>& found, std::string_view what,
                 ParseState& ps);
// Reports a free-text parse error and starts skipping.
void parse_error_message(std::string_view context, std::string_view message, ParseState& ps);
// Reports a warning at the current token; leaves pea_ok and skipping alone.
void parse_warning(std::string_view context, std::string_view message, ParseState& ps);
// "! ignored" at the annotation's own position; nothing for NoAnnot.
void warn_strictness_ignored(const AnnotWithPosition& annot, ParseState& ps);

// Reads one token and requires it to equal the wanted one (token_equal);
// otherwise reports it, and the parse goes on as if it had been there.
void wantToken(ScanContext scan_context, std::string_view context, const Token& wanted, ParseState& ps);
// Reads one token and requires an upper-case or operator name; "" after
// reporting anything else.
std::string wantConstructorName(std::string_view context, ParseState& ps);

// The identifier of the name in the name space, from the hash table.
Ident stringToIdent(std::string_view name, const IdentClass& ident_class, ParseState& ps);

struct ModuleHeader {
  bool found = false;
  ModuleKind kind = MK_None;
  std::string name;
};
// Reads the header keywords and the module name, without the layout rule.
ModuleHeader read_module_header(bool is_implementation, ScanState& scan_state);
// After the module name: ";" or the end of the file switch the layout rule
// off, anything else (left unread) switches it on.
void read_header_terminator(ParseState& ps);
// The definition-context flags the module's definitions are parsed with.
int32_t initial_parse_context(bool is_implementation);

}  // namespace ovc
