#include "parser/parse_original.h"

#include "core/utilities.h"

namespace ovc {

// Note [Skipping after a parse error]
// One bad definition gives one message. The first parse error of a
// definition clears pea_ok (for good: the module has failed) and turns
// skipping on. While skipping, reading a token answers ErrorToken "Skipping"
// without touching the scanner, giving a token back does nothing, and no
// error or warning is written; the parsing operations still run, take their
// error paths on these tokens (which match nothing) and return their
// defaults. The end of the definition, where the parser recovers, turns
// skipping off again and discards tokens up to the next definition.

Token parse_next_token(ScanContext context, ParseState& ps) {
  // See Note [Skipping after a parse error]
  if (ps.ps_skipping) return errorToken("Skipping");
  return scan_next_token(context, ps.ps_scan_state);
}

void parse_token_back(ParseState& ps) {
  if (ps.ps_skipping) return;
  tokenBack(ps.ps_scan_state);
}

FilePosition parse_get_position(const ParseState& ps) { return scan_get_position(ps.ps_scan_state); }

const std::string& parse_get_file_name(const ParseState& ps) { return scan_file_name(ps.ps_scan_state); }

FileAndLine parse_get_file_and_line(const ParseState& ps) {
  return FileAndLine{parse_get_file_name(ps), parse_get_position(ps).fp_line};
}

namespace {

// "Parse error [" or "Parse warning [", the file, the line and column of the
// current token, the context when there is one, and "]: ".
void writeFrameStart(std::string_view kind, std::string_view context, ParseState& ps) {
  FilePosition pos = parse_get_position(ps);
  File& f = ps.ps_error.pea_file;
  f << kind << " [" << parse_get_file_name(ps) << ",";
  write_line_and_column(f, pos.fp_line, pos.fp_col);
  if (!context.empty()) f << "," << context;
  f << "]: ";
}

void startSkipping(ParseState& ps) {
  ps.ps_error.pea_ok = false;
  ps.ps_skipping = true;
}

}  // namespace

void parse_error(std::string_view context, const std::optional<Token>& found, std::string_view what,
                 ParseState& ps) {
  // See Note [Skipping after a parse error]
  if (ps.ps_skipping) return;
  writeFrameStart("Parse error", context, ps);
  File& f = ps.ps_error.pea_file;
  f << what;
  if (found) {
    f << " expected instead of ";
    write_token(f, *found);
    f << "\n";
  } else {
    f << " expected\n";
  }
  startSkipping(ps);
}

void parse_error_message(std::string_view context, std::string_view message, ParseState& ps) {
  if (ps.ps_skipping) return;
  writeFrameStart("Parse error", context, ps);
  ps.ps_error.pea_file << message << "\n";
  startSkipping(ps);
}

void parse_warning(std::string_view context, std::string_view message, ParseState& ps) {
  if (ps.ps_skipping) return;
  writeFrameStart("Parse warning", context, ps);
  ps.ps_error.pea_file << message << "\n";
}

void warn_strictness_ignored(const AnnotWithPosition& annot, ParseState& ps) {
  const StrictAnnotWithPosition* strict = std::get_if<StrictAnnotWithPosition>(&annot);
  if (strict == nullptr || ps.ps_skipping) return;
  File& f = ps.ps_error.pea_file;
  f << "Parse warning [" << parse_get_file_name(ps) << ",";
  write_line_and_column(f, strict->position.fp_line, strict->position.fp_col);
  f << "]: ! ignored\n";
}

void wantToken(ScanContext scan_context, std::string_view context, const Token& wanted, ParseState& ps) {
  Token t = parse_next_token(scan_context, ps);
  if (token_equal(t, wanted)) return;
  parse_error(context, t, toString(wanted), ps);
}

std::string wantConstructorName(std::string_view context, ParseState& ps) {
  Token t = parse_next_token(ScanContext::GeneralContext, ps);
  if (t.kind == TokenKind::IdentToken && !t.text.empty() &&
      (is_upper_case_name(t.text) || starts_with_special_char(t.text)))
    return t.text;
  parse_error(context, t, "upper case ident", ps);
  return std::string();
}

Ident stringToIdent(std::string_view name, const IdentClass& ident_class, ParseState& ps) {
  return putIdentInHashTable(name, ident_class, ps.ps_hash_table).boxed_ident;
}

ModuleHeader read_module_header(bool is_implementation, ScanState& s) {
  const ScanContext G = ScanContext::GeneralContext;
  Token first = scan_next_token(G, s);
  ModuleKind kind;
  bool keyword_module_follows;
  switch (first.kind) {
    case TokenKind::ModuleToken:
      if (!is_implementation) {
        tokenBack(s);
        return ModuleHeader{false, MK_None, ""};
      }
      kind = MK_Main;
      keyword_module_follows = false;
      break;
    case TokenKind::ImpModuleToken:
      if (!is_implementation) {
        tokenBack(s);
        return ModuleHeader{false, MK_None, ""};
      }
      kind = MK_Module;
      keyword_module_follows = true;
      break;
    case TokenKind::DefModuleToken:
      if (is_implementation) {
        tokenBack(s);
        return ModuleHeader{false, MK_None, ""};
      }
      kind = MK_Module;
      keyword_module_follows = true;
      break;
    case TokenKind::SysModuleToken:
      kind = MK_System;
      keyword_module_follows = true;
      break;
    default: tokenBack(s); return ModuleHeader{false, MK_None, ""};
  }
  if (keyword_module_follows) {
    Token module = scan_next_token(G, s);
    if (module.kind != TokenKind::ModuleToken) {
      tokenBack(s);
      return ModuleHeader{false, kind, ""};
    }
  }
  Token name = scan_next_token(G, s);
  if (name.kind == TokenKind::IdentToken) return ModuleHeader{true, kind, name.text};
  if (name.kind == TokenKind::UnderscoreIdentToken) {
    set_underscore_idents(true, s);
    return ModuleHeader{true, kind, name.text};
  }
  tokenBack(s);
  return ModuleHeader{false, kind, ""};
}

void read_header_terminator(ParseState& ps) {
  Token t = parse_next_token(ScanContext::GeneralContext, ps);
  bool layout = true;
  if (t.kind == TokenKind::SemicolonToken || t.kind == TokenKind::EndOfFileToken)
    layout = false;
  else
    parse_token_back(ps);
  set_use_layout(layout, ps.ps_scan_state);
}

int32_t initial_parse_context(bool is_implementation) { return is_implementation ? 3 : 2; }

}  // namespace ovc
