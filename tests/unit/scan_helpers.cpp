/*
 * Turns scanner output into strings that tests can compare as tables, and gives a test a folder
 * for its files. scanAll and scanWithPositions share one loop, which builds a scanner over the
 * text, sets the layout rule before the first token is read, and passes each token through
 * describe. A TempDir makes its folder when constructed, gains files through write, and deletes
 * folder and files together when it goes out of scope.
 */
#include "scan_helpers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ovc::test {

std::string describe(const Token& t) {
  std::string s = token_kind_name(t.kind);
  switch (t.kind) {
    case TokenKind::IdentToken:
    case TokenKind::UnderscoreIdentToken:
    case TokenKind::IntToken:
    case TokenKind::RealToken:
    case TokenKind::StringToken:
    case TokenKind::CharToken:
    case TokenKind::CharListToken:
    case TokenKind::ErrorToken: s += " " + std::string(t.text); break;
    case TokenKind::BoolToken:
    case TokenKind::LetToken:
    case TokenKind::SeqLetToken: s += t.flag ? " True" : " False"; break;
    case TokenKind::PriorityToken: s += " " + toString(t); break;
    case TokenKind::CodeBlockToken:
      for (const std::string& line : codeBlockLines(t)) s += " [" + line + "]";
      break;
    default: break;
  }
  return s;
}

namespace {
std::vector<std::string> scan(const std::string& text, ScanContext context, bool layout, bool positions) {
  ScanState state = scanner_from_text("T.ovi", text);
  set_use_layout(layout, state);
  std::vector<std::string> out;
  // Reaching the bound adds an entry that no real token yields, so the comparison with the
  // expected table fails instead of the test hanging.
  for (int i = 0; i < 100000; ++i) {
    Token t = scan_next_token(context, state);
    if (t.kind == TokenKind::EndOfFileToken) return out;
    std::string d = describe(t);
    if (positions) {
      // Asked after the token has been scanned, so it is the scanner's position at that moment.
      FilePosition p = scan_get_position(state);
      d += " @" + std::to_string(p.fp_line) + ":" + std::to_string(p.fp_col);
    }
    out.push_back(d);
  }
  out.push_back("<no end of file>");
  return out;
}
}  // namespace

std::vector<std::string> scanAll(const std::string& text, ScanContext context, bool layout) {
  return scan(text, context, layout, false);
}

std::vector<std::string> scanWithPositions(const std::string& text, ScanContext context, bool layout) {
  return scan(text, context, layout, true);
}

TempDir::TempDir() {
  // A new folder every time, never one left behind by a killed run whose
  // process number has come round again: the tests rely on it being empty.
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("ovc_test_" + std::to_string(::getpid()) + "_XXXXXX")).string();
  // mkdtemp puts the name it chose into the pattern itself, so path_ may be set only after it
  // succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder from " + pattern);
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code the removal reports failure without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
  std::string file = path_ + name;
  std::ofstream out(file, std::ios::binary);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return file;
}

}  // namespace ovc::test
