// The parser's state: reading and giving back tokens, the parse-error and
// parse-warning frames, skipping, the want operations, identifiers and the
// module header.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hashtable.h"
#include "parser/parse_original.h"
#include "scan_helpers.h"

namespace ovc {
namespace {

using test::describe;
using C = ScanContext;
// Shorthands for the contexts a token is read in. The context can change the token's kind: the
// text "of" gives OfToken under F and GenericOfToken under T.
const C F = C::FunctionContext;
const C G = C::GeneralContext;
const C T = C::TypeContext;

// A parser state over a text, with its own error file and hash table.
struct Fixture {
  // Declared before ps because members are initialised in declaration order and ps is built from
  // errors, table, arena and predefined. The parser writes its messages to this same file, so
  // written() sees them at once.
  File errors = File::memory();
  HashTable table = newHashTable(SymbolHeap());
  Arena arena;
  PredefinedIdents predefined;
  ParseState ps;
  // The file name is only a label for the scanner, which takes its input from text; the default is
  // the M.ovi that the expected messages show.
  explicit Fixture(const std::string& text, const std::string& file = "M.ovi")
      : ps{scanner_from_text(file, text), ParseErrorAdmin{errors, true}, false, table, true, arena, predefined} {}
  std::string written() const { return errors.contents(); }
};

// Reads n tokens and drops them, which leaves the last one as the current token whose position a
// message reports. With n = 0 nothing has been read, and a message then stands at 1;0.
void read(int n, C context, ParseState& ps) {
  for (int i = 0; i < n; ++i) parse_next_token(context, ps);
}

// One row of the message table: the state to set up, the arguments for parse_error and the exact
// text it must write.
struct FrameCase {
  std::string text;
  int tokens_read;  // the last one read is the current token
  // When empty, the comma and the context are both left out of the brackets: [M.ovi,3;5] and not
  // [M.ovi,3;5,].
  std::string context;
  // False passes no token, and the "instead of" part disappears from the message.
  bool with_found;
  std::string written;
};

// Lines and columns count from 1, and a tab moves to the next stop of four columns. In "\tab\t:"
// the first tab puts a at column 5 and b at 6, the second tab puts the colon at 9, hence 1;9.
// Reading past the end of "x" gives 2;0, the line after the last one with column 0.
TEST(ParseState, ParseErrorFrameByteForByte) {
  std::vector<FrameCase> cases = {
      {"x\n\n    (", 2, "Type Variable", true,
       "Parse error [M.ovi,3;5,Type Variable]: type variable expected instead of (\n"},
      {"x\n\n    (", 2, "", true, "Parse error [M.ovi,3;5]: type variable expected instead of (\n"},
      {"x\n\n    (", 2, "Type Variable", false, "Parse error [M.ovi,3;5,Type Variable]: type variable expected\n"},
      {"\tab\t:", 2, "c", true, "Parse error [M.ovi,1;9,c]: type variable expected instead of : (ColonToken)\n"},
      {"  1.", 1, "", true,
       "Parse error [M.ovi,1;3]: type variable expected instead of Scanner error: Incorrect Real at end of file: "
       "1.\n"},
      {"generic", 1, "", true,
       "Parse error [M.ovi,1;1]: type variable expected instead of toString (Token) does not know this token\n"},
      {"x", 2, "", true, "Parse error [M.ovi,2;0]: type variable expected instead of end of file\n"},
      {"", 0, "", false, "Parse error [M.ovi,1;0]: type variable expected\n"},
  };
  // Each row needs a state of its own: parse_error leaves ps_skipping on, and a shared state would
  // neither read the next row's tokens nor write its message.
  for (const FrameCase& c : cases) {
    Fixture fx(c.text);
    read(c.tokens_read, F, fx.ps);
    std::optional<Token> found;
    // The newest buffered token is the one read last, the same token whose position the message
    // shows. The row that reads nothing has with_found false, so the buffer isn't asked for a
    // token it never got.
    if (c.with_found) found = fx.ps.ps_scan_state.ss_tokens.newest().lt_token;
    parse_error(c.context, found, "type variable", fx.ps);
    EXPECT_EQ(fx.written(), c.written) << c.text;
    EXPECT_FALSE(fx.ps.ps_error.pea_ok);
    EXPECT_TRUE(fx.ps.ps_skipping);
  }
}

// Errors and warnings share the position and context layout but not the effect: a warning changes
// neither pea_ok nor ps_skipping, while an error clears the first and sets the second. The
// warnings come first because the error would silence them.
TEST(ParseState, MessagesAndWarningsUseTheSameFrame) {
  Fixture fx("a\n\tb c");
  read(2, F, fx.ps);
  parse_warning("Definition", "something odd", fx.ps);
  parse_warning("", "twice", fx.ps);
  EXPECT_TRUE(fx.ps.ps_error.pea_ok) << "warnings leave the ok flag";
  EXPECT_FALSE(fx.ps.ps_skipping);
  parse_error_message("Definition", "free text", fx.ps);
  EXPECT_EQ(fx.written(),
            "Parse warning [M.ovi,2;5,Definition]: something odd\n"
            "Parse warning [M.ovi,2;5]: twice\n"
            "Parse error [M.ovi,2;5,Definition]: free text\n");
  EXPECT_FALSE(fx.ps.ps_error.pea_ok);
  EXPECT_TRUE(fx.ps.ps_skipping);
}

// The first error stands at a, so b is the next token to read. Everything up to the reset of
// ps_skipping must leave both the error file and the reading position as they are.
TEST(ParseState, SkippingSuppressesReadingGivingBackAndMessages) {
  Fixture fx("a b c d");
  read(1, F, fx.ps);
  parse_error("", std::nullopt, "first", fx.ps);
  const std::string after_first = fx.written();
  // Nothing is read while skipping.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(describe(parse_next_token(F, fx.ps)), "ErrorToken Skipping");
  // Giving back must do nothing here as well. If it took effect, a would be read again below
  // instead of b.
  parse_token_back(fx.ps);
  parse_error("", std::nullopt, "second", fx.ps);
  parse_error_message("", "third", fx.ps);
  parse_warning("", "fourth", fx.ps);
  // Given a real annotation, this would write a warning if the parser weren't skipping.
  warn_strictness_ignored(StrictAnnotWithPosition{FilePosition{1, 1}}, fx.ps);
  EXPECT_EQ(fx.written(), after_first);
  // The end of the definition turns skipping off; the next error is written
  // again, and reading goes on where it stopped.
  fx.ps.ps_skipping = false;
  // Three reads and one give-back were tried while skipping, and b still comes next.
  EXPECT_EQ(describe(parse_next_token(F, fx.ps)), "IdentToken b");
  parse_error("", std::nullopt, "next", fx.ps);
  EXPECT_EQ(fx.written(), after_first + "Parse error [M.ovi,1;3]: next expected\n");
  // Turning skipping off doesn't restore pea_ok; it stays false from the first error on.
  EXPECT_FALSE(fx.ps.ps_error.pea_ok);
}

// The current token is c at 1;5, and 7;12 lies outside the text altogether, so the position in the
// warning can only come from the annotation. NoAnnot writes nothing.
TEST(ParseState, StrictnessWarningStandsAtTheAnnotationsOwnPosition) {
  Fixture fx("a b c");
  read(3, F, fx.ps);
  warn_strictness_ignored(NoAnnot{}, fx.ps);
  EXPECT_EQ(fx.written(), "");
  warn_strictness_ignored(StrictAnnotWithPosition{FilePosition{7, 12}}, fx.ps);
  EXPECT_EQ(fx.written(), "Parse warning [M.ovi,7;12]: ! ignored\n");
  EXPECT_TRUE(fx.ps.ps_error.pea_ok);
}

// A token that was given back is classified anew when it is read again, by the flags and the
// context in force at that moment. That is how _x changes from UnderscoreIdentToken to IdentToken
// and "of" from OfToken to GenericOfToken.
TEST(ParseState, ReadingAndGivingBack) {
  Fixture fx("_x of");
  EXPECT_EQ(describe(parse_next_token(G, fx.ps)), "UnderscoreIdentToken _x");
  parse_token_back(fx.ps);
  set_underscore_idents(true, fx.ps.ps_scan_state);
  EXPECT_EQ(describe(parse_next_token(G, fx.ps)), "IdentToken _x");
  EXPECT_EQ(describe(parse_next_token(F, fx.ps)), "OfToken");
  parse_token_back(fx.ps);
  EXPECT_EQ(describe(parse_next_token(T, fx.ps)), "GenericOfToken");
  // The position survives giving back and reading again: "of" starts at column 4 of "_x of".
  FilePosition p = parse_get_position(fx.ps);
  EXPECT_EQ(p.fp_line, 1);
  EXPECT_EQ(p.fp_col, 4);
  EXPECT_EQ(parse_get_file_name(fx.ps), "M.ovi");
  FileAndLine fl = parse_get_file_and_line(fx.ps);
  EXPECT_EQ(fl.file_name, "M.ovi");
  EXPECT_EQ(fl.line, 1);
}

// wantToken reads one token and compares it with the wanted one. The comparison covers the kind
// and also the text or flag the token carries, so "let!" doesn't satisfy a wanted "let". On a
// mismatch the message names the wanted token first, then the one found.
TEST(ParseState, WantToken) {
  {
    Fixture fx(": x");
    wantToken(T, "Universal Quantified Variables", Token(TokenKind::ColonToken), fx.ps);
    EXPECT_EQ(fx.written(), "");
    EXPECT_TRUE(fx.ps.ps_error.pea_ok);
    EXPECT_EQ(describe(parse_next_token(T, fx.ps)), "IdentToken x") << "the wanted token is consumed";
  }
  {
    Fixture fx("x :");
    wantToken(T, "Universal Quantified Variables", Token(TokenKind::ColonToken), fx.ps);
    EXPECT_EQ(fx.written(),
              "Parse error [M.ovi,1;1,Universal Quantified Variables]: : (ColonToken) expected instead of x\n");
  }
  {
    // Tokens with text must have the same text.
    Fixture fx("y");
    wantToken(F, "c", textToken(TokenKind::IdentToken, "x"), fx.ps);
    EXPECT_EQ(fx.written(), "Parse error [M.ovi,1;1,c]: x expected instead of y\n");
  }
  {
    Fixture fx("let!");
    wantToken(F, "c", flagToken(TokenKind::LetToken, false), fx.ps);
    EXPECT_EQ(fx.written(), "Parse error [M.ovi,1;1,c]: let expected instead of let!\n");
  }
}

// On failure wantConstructorName writes the error and returns an empty name, so callers can tell
// the two outcomes apart by the name alone. Operator names such as :+: count as constructor names.
TEST(ParseState, WantConstructorName) {
  struct Case {
    std::string text;
    std::string name;  // empty: an error
    std::string written;
  };
  std::vector<Case> cases = {
      {"Cons", "Cons", ""},
      // Without flag 2 a leading underscore makes an UnderscoreIdentToken.
      {"_Cons", "", "Parse error [M.ovi,1;1,import type]: upper case ident expected instead of _Cons\n"},
      {":+:", ":+:", ""},
      {"cons", "", "Parse error [M.ovi,1;1,import type]: upper case ident expected instead of cons\n"},
      {"__cons", "", "Parse error [M.ovi,1;1,import type]: upper case ident expected instead of __cons\n"},
      {"(", "", "Parse error [M.ovi,1;1,import type]: upper case ident expected instead of (\n"},
      {"Int", "Int", ""},
  };
  for (const Case& c : cases) {
    Fixture fx(c.text);
    EXPECT_EQ(wantConstructorName("import type", fx.ps), c.name) << c.text;
    EXPECT_EQ(fx.written(), c.written) << c.text;
  }
  // With the flag set before the first read, _Cons arrives as an ordinary identifier and is
  // accepted, whereas the same text is refused in the table above.
  Fixture fx("_Cons");
  set_underscore_idents(true, fx.ps.ps_scan_state);
  EXPECT_EQ(wantConstructorName("import type", fx.ps), "_Cons");
}

// Identity lies in id_info, not in the name: the same name in the same name space gives the same
// id_info, while another name space gives a different one although id_name is equal.
TEST(ParseState, StringToIdentInternsPerNameSpace) {
  Fixture fx("");
  Ident a = stringToIdent("x", IC_Expression{}, fx.ps);
  Ident b = stringToIdent("x", IC_Expression{}, fx.ps);
  Ident c = stringToIdent("x", IC_Type{}, fx.ps);
  Ident d = stringToIdent("y", IC_Expression{}, fx.ps);
  EXPECT_TRUE(a.id_info == b.id_info);
  EXPECT_FALSE(a.id_info == c.id_info);
  EXPECT_FALSE(a.id_info == d.id_info);
  EXPECT_EQ(a.id_name.view(), "x");
  EXPECT_EQ(c.id_name.view(), "x");
  // New identifiers take the table's mark, which removal looks at.
  set_hash_table_mark(fx.table, 1);
  Ident marked = stringToIdent("z", IC_Expression{}, fx.ps);
  remove_marked_identifiers(fx.table);
  EXPECT_FALSE(stringToIdent("z", IC_Expression{}, fx.ps).id_info == marked.id_info);
  EXPECT_TRUE(stringToIdent("x", IC_Expression{}, fx.ps).id_info == a.id_info);
}

// An opening keyword that doesn't suit the kind of module asked for gives MK_None and is itself
// the next token. If the keyword suits but the rest fails, the kind is kept and the token that
// broke the header comes next: "implementation M" gives MK_Module and then M. "system module" is
// accepted for both values of the argument, plain "module" only for true.
TEST(ParseState, ModuleHeaders) {
  struct Case {
    std::string text;
    // Passed to read_module_header; it selects which opening keywords are accepted.
    bool implementation;
    bool found;
    ModuleKind kind;
    std::string name;
    std::string next;  // the token read after the header
  };
  std::vector<Case> cases = {
      {"module M", true, true, MK_Main, "M", "EndOfFileToken"},
      {"implementation module M;", true, true, MK_Module, "M", "SemicolonToken"},
      {"system module M", true, true, MK_System, "M", "EndOfFileToken"},
      {"definition module M", false, true, MK_Module, "M", "EndOfFileToken"},
      {"system module M", false, true, MK_System, "M", "EndOfFileToken"},
      {"definition module M", true, false, MK_None, "", "DefModuleToken"},
      {"module M", false, false, MK_None, "", "ModuleToken"},
      {"implementation module M", false, false, MK_None, "", "ImpModuleToken"},
      {"implementation M", true, false, MK_Module, "", "IdentToken M"},
      {"definition x M", false, false, MK_Module, "", "IdentToken x"},
      {"module (", true, false, MK_Main, "", "OpenToken"},
      {"f x = 1", true, false, MK_None, "", "IdentToken f"},
      {"", true, false, MK_None, "", "EndOfFileToken"},
      {"/* c */ module\n  M", true, true, MK_Main, "M", "EndOfFileToken"},
  };
  for (const Case& c : cases) {
    // The header is read from the scanner alone, without an error file, so a failure shows only in
    // found and in the token left to read.
    ScanState s = scanner_from_text("M.ovi", c.text);
    ModuleHeader h = read_module_header(c.implementation, s);
    EXPECT_EQ(h.found, c.found) << c.text;
    EXPECT_EQ(h.kind, c.kind) << c.text;
    EXPECT_EQ(h.name, c.name) << c.text;
    EXPECT_EQ(describe(scan_next_token(G, s)), c.next) << c.text;
    // None of the names in the table starts with an underscore, so the flag must stay clear.
    EXPECT_EQ(s.ss_flags & SF_UnderscoreIdents, 0);
  }
}

// Reading the header sets the underscore flag as a side effect of the module's own name, and the
// flag stays on for the text that follows.
TEST(ParseState, AnUnderscoreModuleNameMakesUnderscoreIdentifiersOrdinary) {
  ScanState s = scanner_from_text("_M.ovi", "module _M\n_x");
  ModuleHeader h = read_module_header(true, s);
  EXPECT_TRUE(h.found);
  EXPECT_EQ(h.name, "_M");
  EXPECT_EQ(describe(scan_next_token(F, s)), "IdentToken _x");
}

// The token after the header decides. A semicolon is consumed and leaves layout off, the end of
// the file leaves it off too, and any other token in these rows turns it on and is given back,
// even on the header's own line as in "module M f".
TEST(ParseState, HeaderTerminatorSetsTheLayoutRule) {
  struct Case {
    std::string text;
    bool layout;
    std::string next;
  };
  std::vector<Case> cases = {
      {"module M;\nf = 1", false, "IdentToken f"},
      {"module M", false, "EndOfFileToken"},
      // The first token was read before the layout rule was on; it comes
      // back as it was.
      {"module M\nf = 1", true, "IdentToken f"},
      {"module M f", true, "IdentToken f"},
  };
  for (const Case& c : cases) {
    Fixture fx(c.text);
    // The header has to be read first, since read_header_terminator looks at whatever token comes
    // next.
    ASSERT_TRUE(read_module_header(true, fx.ps.ps_scan_state).found);
    read_header_terminator(fx.ps);
    EXPECT_EQ(UseLayout(fx.ps.ps_scan_state), c.layout) << c.text;
    EXPECT_EQ(describe(parse_next_token(F, fx.ps)), c.next) << c.text;
  }
}

// The two values share 2, and true adds 1 to it.
TEST(ParseState, InitialParseContext) {
  EXPECT_EQ(initial_parse_context(true), 3);
  EXPECT_EQ(initial_parse_context(false), 2);
}

}  // namespace
}  // namespace ovc
