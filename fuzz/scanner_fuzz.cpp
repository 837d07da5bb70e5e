// Fuzz target for the native-syntax scanner.
//
// The first bytes of the input steer a parser-like client (the scan context
// of each read, when to give tokens back, when to switch the scanner's
// flags); the rest is the module text. Whatever the input, the scanner must
// come to the end of the file within a bounded number of reads, deliver only
// its own error messages, and keep positions inside the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed = seed << 8 | data[i];
  Steering steer{seed};
  std::string text(reinterpret_cast<const char*>(data) + 8, size - 8);
  const int32_t lines = 1 + static_cast<int32_t>(text.size());

  ScanState s = scanner_from_text("F.ovi", text);
  set_use_layout(steer.next() % 2 == 0, s);
  const size_t bound = 64 * text.size() + 1000;
  int eofs = 0;
  for (size_t steps = 0; eofs < 2; ++steps) {
    check(steps < bound);
    ScanContext context = static_cast<ScanContext>(steer.next() % 5);
    Token t = scan_next_token(context, s);
    std::string printed = toString(t);
    check(token_equal(t, t));
    if (t.kind == TokenKind::ErrorToken) check(ovc::test::is_scanner_error_message(t.text));
    FilePosition p = scan_get_position(s);
    check(p.fp_line >= 1 && p.fp_line <= lines + 4 * (eofs + 2));
    check(p.fp_col >= 0);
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
