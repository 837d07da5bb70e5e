// Tokens: printed forms, equality, the definition-start tests and the
// comparison of operator priorities.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "parser/scanner.h"
#include "scan_helpers.h"

namespace ovc {
namespace {

using K = TokenKind;

// One row of the print table. The token may only view its text, while printed owns its own copy,
// so a row can be moved about freely as long as the viewed literal or vector stays alive.
struct PrintCase {
  Token token;
  std::string printed;
};

// The texts and code lines are literals and constants of the test, so they
// outlive the tokens that view them.
Token txt(K k, std::string_view s) { return textToken(k, s); }
// These stand at namespace scope because codeBlockToken is handed their address, and the tokens
// made from it are read long after the expression that built them. kLinesA and kLinesBC differ in
// both length and content, so the equality test can show that code lines are not compared.
const std::vector<std::string> kLinesAB{"a", "b"}, kLinesA{"a"}, kLinesBC{"b", "c"};


// Holds at least one row per token kind, then further rows for kinds whose payload changes the
// text. Text kinds print what they view, so a string token brings its own quotes, but a character
// list is wrapped: abc gives ['abc'] and an empty list gives ['']. A code block prints a
// placeholder instead of its lines. Kinds without a text of their own print the "does not know
// this token" message, which is expected here and not a gap in the table.
std::vector<PrintCase> printCases() {
  return {
      {txt(K::IdentToken, "foo"), "foo"},
      {txt(K::UnderscoreIdentToken, "_foo"), "_foo"},
      {txt(K::IntToken, "-15"), "-15"},
      {txt(K::RealToken, "1.5E3"), "1.5E3"},
      {txt(K::StringToken, "\"ab\""), "\"ab\""},
      {txt(K::CharToken, "'a'"), "'a'"},
      {txt(K::CharListToken, "abc"), "['abc']"},
      {flagToken(K::BoolToken, true), "True"},
      {Token(K::OpenToken), "("},
      {Token(K::CloseToken), ")"},
      {Token(K::CurlyOpenToken), "{"},
      {Token(K::CurlyCloseToken), "}"},
      {Token(K::SquareOpenToken), "["},
      {Token(K::SquareCloseToken), "]"},
      {Token(K::DotToken), "."},
      {Token(K::SemicolonToken), ";"},
      {Token(K::ColonToken), ": (ColonToken)"},
      {Token(K::DoubleColonToken), "::"},
      {Token(K::CommaToken), ","},
      {Token(K::ExclamationToken), "!"},
      {Token(K::BarToken), "|"},
      {Token(K::ArrowToken), "->"},
      {Token(K::DoubleArrowToken), "=>"},
      {Token(K::EqualToken), "="},
      {Token(K::DefinesColonToken), "=:"},
      {Token(K::ColonDefinesToken), ":=="},
      {Token(K::WildCardToken), "_"},
      {Token(K::BackSlashToken), "\\"},
      {Token(K::DoubleBackSlashToken), "\\\\"},
      {Token(K::LeftArrowToken), "<-"},
      {Token(K::LeftArrowColonToken), "<-:"},
      {Token(K::LeftArrowWithBarToken), "<|-"},
      {Token(K::DotDotToken), ".."},
      {Token(K::AndToken), "&"},
      {Token(K::HashToken), "#"},
      {Token(K::AsteriskToken), "*"},
      {Token(K::LessThanOrEqualToken), "<="},
      {Token(K::ModuleToken), "module"},
      {Token(K::ImpModuleToken), "implementation"},
      {Token(K::DefModuleToken), "definition"},
      {Token(K::SysModuleToken), "system"},
      {Token(K::ImportToken), "import"},
      {Token(K::FromToken), "from"},
      {Token(K::SpecialToken), "special"},
      {Token(K::IntTypeToken), "Int"},
      {Token(K::CharTypeToken), "Char"},
      {Token(K::RealTypeToken), "Real"},
      {Token(K::BoolTypeToken), "Bool"},
      {Token(K::StringTypeToken), "String"},
      {Token(K::FileTypeToken), "File"},
      {Token(K::WorldTypeToken), "World"},
      {Token(K::ClassToken), "class"},
      {Token(K::InstanceToken), "instance"},
      {Token(K::OtherwiseToken), "otherwise"},
      {Token(K::IfToken), "if"},
      {Token(K::WhereToken), "where"},
      {Token(K::WithToken), "with"},
      {Token(K::CaseToken), "case"},
      {Token(K::OfToken), "of"},
      {flagToken(K::LetToken, true), "let!"},
      {flagToken(K::SeqLetToken, true), "#!"},
      {Token(K::InToken), "in"},
      {Token(K::DynamicToken), "dynamic"},
      {Token(K::DynamicTypeToken), "Dynamic"},
      {priorityToken(Priority(Prio{Assoc::LeftAssoc, 9})), "infixl 9"},
      {Token(K::CodeToken), "code"},
      {Token(K::InlineToken), "inline"},
      {codeBlockToken(&kLinesAB), "<code block>"},
      {Token(K::NewDefinitionToken), "offside token (new def)"},
      {Token(K::EndGroupToken), "offside token (end group)"},
      {Token(K::EndOfFileToken), "end of file"},
      {errorToken("illegal char in input"), "Scanner error: illegal char in input"},
      {Token(K::GenericToken), "toString (Token) does not know this token"},
      {Token(K::DeriveToken), "toString (Token) does not know this token"},
      {Token(K::GenericOpenToken), "{|"},
      {Token(K::GenericCloseToken), "|}"},
      {Token(K::GenericOfToken), "toString (Token) does not know this token"},
      {Token(K::ExistsToken), "E."},
      {Token(K::ForAllToken), "A."},
      // Payload variants.
      {txt(K::CharListToken, ""), "['']"},
      {flagToken(K::BoolToken, false), "False"},
      {flagToken(K::LetToken, false), "let"},
      {flagToken(K::SeqLetToken, false), "#"},
      {priorityToken(Priority(Prio{Assoc::RightAssoc, 3})), "infixr 3"},
      {priorityToken(Priority(Prio{Assoc::NoAssoc, 0})), "infix 0"},
      {priorityToken(Priority(Prio{Assoc::NoAssoc, -2})), "infix -2"},
      {priorityToken(Priority()), "infix"},
  };
}

// Drives both printing routes with the same rows, toString and write_token into a memory file, and
// notes the kind of each row so that the end of the test can tell whether the table is complete.
TEST(Token, EveryKindPrintsAsSpecified) {
  std::set<TokenKind> covered;
  for (const PrintCase& c : printCases()) {
    EXPECT_EQ(toString(c.token), c.printed) << token_kind_name(c.token.kind);
    // A fresh memory file for each row keeps the contents comparable with one printed form; a
    // shared file would accumulate the texts.
    File f = File::memory();
    write_token(f, c.token);
    EXPECT_EQ(f.contents(), c.printed) << "write_token adds nothing around the text";
    covered.insert(c.token.kind);
  }
  // Counts the kinds by including the token list with macros that each expand to one increment. A
  // kind added to the list without a row in printCases leaves kinds one higher than
  // covered.size(), and the last check fails. The macros are defined again further down with other
  // bodies and no #undef in between, so this relies on the list undefining them.
  int kinds = 0;
#define TOKEN_TEXT(name) ++kinds;
#define TOKEN_SPECIAL(name) ++kinds;
#define TOKEN_FIXED(name, printed) ++kinds;
#include "parser/token_kinds.def"
  EXPECT_EQ(static_cast<int>(covered.size()), kinds) << "every token kind has a case";
}

// EXPECT_STREQ compares characters rather than pointers, so the names need not share storage with
// the literals.
TEST(Token, KindNamesAreTheConstructorNames) {
  EXPECT_STREQ(token_kind_name(K::IdentToken), "IdentToken");
  EXPECT_STREQ(token_kind_name(K::ForAllToken), "ForAllToken");
  EXPECT_STREQ(token_kind_name(K::LessThanOrEqualToken), "LessThanOrEqualToken");
}

// A pair of tokens and the verdict expected of token_equal, whichever of the two comes first.
struct EqualCase {
  Token a, b;
  bool equal;
};

// The kind has to match first: an identifier spelled where differs from WhereToken, and the text 1
// as an integer differs from 1 as a real. Texts are then compared as spelled, not by value, so 1
// and 01 differ. Underscore identifiers, priorities and code blocks are equal whatever they carry,
// which is why _x equals _y and infixl 1 equals infixr 7.
TEST(Token, EqualityComparesConstructorsAndTheRightPayloads) {
  std::vector<EqualCase> cases = {
      {txt(K::IdentToken, "x"), txt(K::IdentToken, "x"), true},
      {txt(K::IdentToken, "x"), txt(K::IdentToken, "y"), false},
      {txt(K::IdentToken, "where"), Token(K::WhereToken), false},
      {txt(K::UnderscoreIdentToken, "_x"), txt(K::UnderscoreIdentToken, "_y"), true},
      {txt(K::IntToken, "1"), txt(K::IntToken, "01"), false},
      {txt(K::RealToken, "1.0"), txt(K::RealToken, "1.0"), true},
      {txt(K::StringToken, "\"a\""), txt(K::StringToken, "\"b\""), false},
      {txt(K::CharToken, "'a'"), txt(K::CharToken, "'a'"), true},
      {txt(K::CharListToken, "ab"), txt(K::CharListToken, "abc"), false},
      {errorToken("a"), errorToken("b"), false},
      {errorToken("Skipping"), errorToken("Skipping"), true},
      {flagToken(K::BoolToken, true), flagToken(K::BoolToken, false), false},
      {flagToken(K::LetToken, true), flagToken(K::LetToken, false), false},
      {flagToken(K::SeqLetToken, false), flagToken(K::SeqLetToken, false), true},
      {priorityToken(Priority(Prio{Assoc::LeftAssoc, 1})), priorityToken(Priority(Prio{Assoc::RightAssoc, 7})),
       true},
      {codeBlockToken(&kLinesA), codeBlockToken(&kLinesBC), true},
      {Token(K::OfToken), Token(K::GenericOfToken), false},
      {Token(K::EqualToken), Token(K::EqualToken), true},
      {txt(K::IntToken, "1"), txt(K::RealToken, "1"), false},
  };
  for (const EqualCase& c : cases) {
    EXPECT_EQ(token_equal(c.a, c.b), c.equal) << test::describe(c.a) << " vs " << test::describe(c.b);
    EXPECT_EQ(token_equal(c.b, c.a), c.equal) << "symmetric";
  }
}

// The set is the complete list of exceptions: each kind in the token list is checked, and one
// outside the set must start a definition. A new kind that continues a definition therefore has to
// be added here too.
TEST(Token, StartsDefinitionIsFalseExactlyForTheContinuingTokens) {
  const std::set<TokenKind> continuing = {K::EqualToken,  K::ColonDefinesToken, K::DefinesColonToken,
                                          K::SeqLetToken, K::WhereToken,        K::SpecialToken,
                                          K::WithToken,   K::BarToken,          K::CodeBlockToken};
// count gives 0 or 1, so for BarToken the expected value is !1, false, and for IdentToken !0,
// true. The other two macros forward to this one, which keeps a single check for all three groups
// of the list; #name puts the kind into the failure message.
#define TOKEN_TEXT(name) EXPECT_EQ(startsDefinition(Token(K::name)), !continuing.count(K::name)) << #name;
#define TOKEN_SPECIAL(name) TOKEN_TEXT(name)
#define TOKEN_FIXED(name, printed) TOKEN_TEXT(name)
#include "parser/token_kinds.def"
  // The loop over the list builds tokens from the kind alone. These lines add the flag: neither #
  // nor #! starts a definition, while let! does.
  EXPECT_FALSE(startsDefinition(flagToken(K::SeqLetToken, true)));
  EXPECT_FALSE(startsDefinition(flagToken(K::SeqLetToken, false)));
  EXPECT_TRUE(startsDefinition(flagToken(K::LetToken, true)));
}

// Starting from a call that succeeds, each further line spoils one condition: the flag, the
// equality of the two columns (4 against 5), and the token itself, since a bar continues a
// definition.
TEST(Token, StartsDefinitionAtColumnNeedsTheFlagAndTheColumn) {
  Token id = txt(K::IdentToken, "f");
  EXPECT_TRUE(startsDefinitionAtColumn(id, 5, 5, true));
  EXPECT_FALSE(startsDefinitionAtColumn(id, 5, 5, false));
  EXPECT_FALSE(startsDefinitionAtColumn(id, 4, 5, true));
  EXPECT_FALSE(startsDefinitionAtColumn(Token(K::BarToken), 5, 5, true));
}

// Of the tokens tried, the three opening brackets and a plain identifier can begin a left-hand
// side. An underscore identifier and the wildcard cannot, although both can look like names or
// patterns.
TEST(Token, LhsStartTokens) {
  EXPECT_TRUE(is_lhs_start_token(Token(K::OpenToken)));
  EXPECT_TRUE(is_lhs_start_token(Token(K::SquareOpenToken)));
  EXPECT_TRUE(is_lhs_start_token(Token(K::CurlyOpenToken)));
  EXPECT_TRUE(is_lhs_start_token(txt(K::IdentToken, "x")));
  EXPECT_FALSE(is_lhs_start_token(txt(K::UnderscoreIdentToken, "_x")));
  EXPECT_FALSE(is_lhs_start_token(Token(K::WildCardToken)));
}

// The optional separates three outcomes: true, false, and no value when the two priorities do not
// settle the order.
struct PrioCase {
  Priority left, right;
  std::optional<bool> result;
};

// The higher number decides first, whatever the associativity: 4 against 7 gives false and 7
// against 4 gives true. At equal numbers both sides must associate the same way, left giving true
// and right false; left against right, or two without associativity, give no value. A priority
// that was not specified gives no value either.
TEST(Token, DeterminePriority) {
  auto P = [](Assoc a, int l) { return Priority(Prio{a, l}); };
  const Assoc L = Assoc::LeftAssoc, R = Assoc::RightAssoc, N = Assoc::NoAssoc;
  std::vector<PrioCase> cases = {
      {P(L, 6), P(L, 6), true},          {P(R, 6), P(R, 6), false},
      {P(L, 6), P(R, 6), std::nullopt},  {P(N, 6), P(N, 6), std::nullopt},
      {P(N, 4), P(L, 7), false},         {P(L, 7), P(N, 4), true},
      {P(R, 9), P(L, 0), true},          {Priority(), P(L, 1), std::nullopt},
  };
  for (const PrioCase& c : cases) {
    EXPECT_EQ(determinePriority(c.left, c.right), c.result)
        << toString(priorityToken(c.left)) << " / " << toString(priorityToken(c.right));
  }
}

}  // namespace
}  // namespace ovc
