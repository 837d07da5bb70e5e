// The token stream: the layout rule, the give-back buffer, scanning a given
// token again in another context, and positions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "child_process.h"
#include "parser/scanner.h"
#include "scan_helpers.h"

namespace ovc {
namespace {

using test::describe;
using test::scanAll;
using test::scanWithPositions;
using C = ScanContext;
using Tokens = std::vector<std::string>;
// The expected lists below would be hard to read with full names, so the two contexts used most
// have one-letter forms. The context is an argument of every read, so one stream can switch
// between them from token to token.
const C F = C::FunctionContext;
const C T = C::TypeContext;

// Tokens are compared by their printed form, so these helpers must match what describe returns to
// the letter. A kind with a value prints it after one space: id("f") is "IdentToken f" and
// num("1") is "IntToken 1".
const std::string ND = "NewDefinitionToken";
const std::string EG = "EndGroupToken";
std::string id(const std::string& s) { return "IdentToken " + s; }
std::string num(const std::string& s) { return "IntToken " + s; }
const std::string EQ = "EqualToken";

// One text and the complete list of tokens that a scan in the function context with layout on must
// give. The name serves only to tell the failing row apart in the output.
struct LayoutCase {
  std::string name;
  std::string text;
  Tokens tokens;
};

TEST(Layout, InsertedTokens) {
  // The rows leave out EndOfFileToken. What follows a closed group depends on its opener: after a
  // where group, the next definition g in column 1 gets just EndGroupToken, while after a case
  // group it gets EndGroupToken and then NewDefinitionToken. An in closes its let group by itself,
  // with no EndGroupToken before it. The last EndGroupToken of each row closes the group of the
  // definitions themselves.
  std::vector<LayoutCase> cases = {
      {"definitions in column 1", "f = 1\ng = 2\n",
       {ND, id("f"), EQ, num("1"), ND, id("g"), EQ, num("2"), EG}},
      {"= and | in column 1 continue the definition", "f\n= 1\n| x",
       {ND, id("f"), EQ, num("1"), "BarToken", id("x"), EG}},
      {"continuing tokens in column 1", "f\n=: x\n:== y\n# z\nwith\n  w",
       {ND, id("f"), "DefinesColonToken", id("x"), "ColonDefinesToken", id("y"), "SeqLetToken False", id("z"),
        EG, "WithToken", id("w"), EG, EG}},
      {"where group", "f = x\n  where\n    a = 1\n    b = 2\ng = 3",
       {ND, id("f"), EQ, id("x"), "WhereToken", id("a"), EQ, num("1"), ND, id("b"), EQ, num("2"), EG, id("g"), EQ,
        num("3"), EG}},
      {"case group closed by a definition", "f x = case x of\n        1 -> 2\n        _ -> 3\ng = 4",
       {ND, id("f"), id("x"), EQ, "CaseToken", id("x"), "OfToken", num("1"), "ArrowToken", num("2"), ND,
        "WildCardToken", "ArrowToken", num("3"), EG, ND, id("g"), EQ, num("4"), EG}},
      {"a group may not start in column 1", "f = x where\ng = 1",
       {ND, id("f"), EQ, id("x"), "ErrorToken groups should not start in column 1", "WhereToken", ND, id("g"), EQ,
        num("1"), EG}},
      {"in closes the innermost group", "f = let\n      x = 1\n    in x",
       {ND, id("f"), EQ, "LetToken False", id("x"), EQ, num("1"), "InToken", id("x"), EG}},
      {"in on the same line", "f = let x = 1 in x",
       {ND, id("f"), EQ, "LetToken False", id("x"), EQ, num("1"), "InToken", id("x"), EG}},
      {"# opens a group", "f\n  # x = 1\n  = x",
       {ND, id("f"), "SeqLetToken False", id("x"), EQ, num("1"), EG, EQ, id("x"), EG}},
      {"end of file closes every group", "f = x\n  where\n    g = y\n      where\n        h = z",
       {ND, id("f"), EQ, id("x"), "WhereToken", id("g"), EQ, id("y"), "WhereToken", id("h"), EQ, id("z"), EG, EG,
        EG}},
      {"two groups closed at once", "f = x\n  where\n    g = y\n      where\n        h = z\nk",
       {ND, id("f"), EQ, id("x"), "WhereToken", id("g"), EQ, id("y"), "WhereToken", id("h"), EQ, id("z"), EG, EG,
        id("k"), EG}},
      {"a closing token that opens a group itself", "f = x\n    where\n      y = 1\n  with\n    z = 2",
       {ND, id("f"), EQ, id("x"), "WhereToken", id("y"), EQ, num("1"), EG, "WithToken", id("z"), EQ, num("2"), EG,
        EG}},
  };
  // A failing row does not stop the others, since EXPECT_EQ lets the loop go on.
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(scanAll(c.text, F, true), c.tokens) << c.name;
  }
}

TEST(Layout, SpecialGroupClosedAtItsParentsColumn) {
  // "special" opens a group only in the type context; its group remembers
  // that, so a definition at the parent's column after it gets a new
  // definition token.
  ScanState s = scanner_from_text("T.ovi", "f :: a\n  special\n    a = Int\ng");
  set_use_layout(true, s);
  Tokens got;
  // One context for each of the thirteen expected tokens. The type context starts at the a behind
  // the double colon and lasts through the EndGroupToken of the special group; the
  // NewDefinitionToken before g is already read in the function context. So the group's kind has
  // to survive the change of context. The last entry reads EndOfFileToken itself.
  const C contexts[] = {F, F, F, T, T, T, T, T, T, F, F, F, F};
  for (C c : contexts) got.push_back(describe(scan_next_token(c, s)));
  EXPECT_EQ(got, (Tokens{ND, id("f"), "DoubleColonToken", id("a"), "SpecialToken", id("a"), EQ, "IntTypeToken",
                         EG, ND, id("g"), EG, "EndOfFileToken"}));
}

TEST(Layout, LayoutTokensStandAtTheTokenThatCausedThem) {
  // An inserted token has the position of the token behind it: the NewDefinitionToken is at 1:1
  // with f, and the first EndGroupToken at 4:1 with g. The text has four lines and no newline at
  // its end, yet the group closed by the end of file is reported at 5:0.
  EXPECT_EQ(scanWithPositions("f = x\n  where\n    a = 1\ng", F, true),
            (Tokens{ND + " @1:1", id("f") + " @1:1", EQ + " @1:3", id("x") + " @1:5", "WhereToken @2:3",
                    id("a") + " @3:5", EQ + " @3:7", num("1") + " @3:9", EG + " @4:1", id("g") + " @4:1",
                    EG + " @5:0"}));
}

// The text of the test above, read with the flag off: the same eight scanned tokens come, without
// the NewDefinitionToken in front or an EndGroupToken, not even at the end of the file.
TEST(Layout, OffWithoutTheFlag) {
  EXPECT_EQ(scanAll("f = x\n  where\n    a = 1\ng", F, false),
            (Tokens{id("f"), EQ, id("x"), "WhereToken", id("a"), EQ, num("1"), id("g")}));
}

TEST(Layout, HashOpensNoGroupUnderFlag4) {
  ScanState s = scanner_from_text("T.ovi", "f\n  # x = 1\n  = x");
  set_use_layout(true, s);
  // The text is that of the row "# opens a group" in the table above. There an EndGroupToken
  // stands between the 1 and the second equal sign; with this flag set it is absent, and just the
  // definition's own group is closed at the end.
  hash_opens_no_group(s);
  Tokens got;
  for (Token t; (t = scan_next_token(F, s)).kind != TokenKind::EndOfFileToken;) got.push_back(describe(t));
  EXPECT_EQ(got, (Tokens{ND, id("f"), "SeqLetToken False", id("x"), EQ, num("1"), EQ, id("x"), EG}));
  // The setting belongs to the scanner's state and lasts until it is taken back, so the flag bit
  // must be clear again after this call.
  hash_opens_group(s);
  EXPECT_EQ(s.ss_flags & SF_HashOpensNoGroup, 0);
}

TEST(Layout, PoppedGroupIsNotClosedAgain) {
  // Both runs differ only in the pop. The 1 opens the case group at column 15 and y stands at
  // column 3, left of it, so y normally brings an EndGroupToken. Once the group is popped, y comes
  // bare. The EndGroupToken at the end of the file remains in both runs, as it belongs to the
  // definition's group.
  for (bool pop : {false, true}) {
    ScanState s = scanner_from_text("T.ovi", "f = case x of 1\n  y");
    set_use_layout(true, s);
    for (int i = 0; i < 7; ++i) scan_next_token(F, s);  // up to and including 1
    if (pop) pop_offside_group(s);
    Tokens got;
    for (Token t; (t = scan_next_token(F, s)).kind != TokenKind::EndOfFileToken;) got.push_back(describe(t));
    EXPECT_EQ(got, pop ? (Tokens{id("y"), EG}) : (Tokens{EG, id("y"), EG}));
  }
}

// An opener needs a look at the token behind it to know the column of its group, and here that
// token is 5000 times in a row another opener or the final x. Depth must therefore cost neither
// the stack nor buffered tokens.
TEST(Layout, LongRunsOfGroupOpenersNeitherCrashNorLoseTokens) {
  std::string text = "f =";
  for (int i = 0; i < 5000; ++i) text += " let";
  text += "\n x";
  Tokens got = scanAll(text, F, true);
  // NewDefinitionToken, f, the equal sign and the 5000 lets make 5003. This is a lower bound: the
  // number of closing tokens is left open, and the checks below count the lets and look for the x
  // behind them.
  ASSERT_GE(got.size(), 5003u);
  EXPECT_EQ(std::count(got.begin(), got.end(), "LetToken False"), 5000);
  EXPECT_EQ(got[0], ND);
  EXPECT_NE(std::find(got.begin(), got.end(), id("x")), got.end());
}

TEST(Layout, NestedOpenersKeepEveryTokenInTheBuffer) {
  // Three group openers in a row: each look-ahead is undone, and the first
  // opener can still be given back afterwards.
  ScanState s = scanner_from_text("T.ovi", "f = let let let\n        x");
  set_use_layout(true, s);
  Tokens got;
  for (int i = 0; i < 4; ++i) got.push_back(describe(scan_next_token(F, s)));
  EXPECT_EQ(got, (Tokens{ND, id("f"), EQ, "LetToken False"}));
  // Four tokens were delivered, so three give-backs leave just the NewDefinitionToken behind. The
  // next read must start at f and still reach the second and third let, which the first one has
  // looked ahead to.
  tokenBack(s);
  tokenBack(s);
  tokenBack(s);
  got.clear();
  for (Token t; (t = scan_next_token(F, s)).kind != TokenKind::EndOfFileToken;) got.push_back(describe(t));
  EXPECT_EQ(got, (Tokens{id("f"), EQ, "LetToken False", "LetToken False", "LetToken False", id("x"), EG, EG}));
}

TEST(TokenStream, GivenBackTokensComeBackInOrder) {
  ScanState s = scanner_from_text("T.ovi", "a b c d");
  // Layout is off, so the four reads are exactly a, b, c and d. They are given back newest first,
  // d, c, b, and must be read again in the order of the text.
  for (int i = 0; i < 4; ++i) scan_next_token(F, s);
  tokenBack(s);
  tokenBack(s);
  tokenBack(s);
  Tokens got;
  for (Token t; (t = scan_next_token(F, s)).kind != TokenKind::EndOfFileToken;) got.push_back(describe(t));
  EXPECT_EQ(got, (Tokens{id("b"), id("c"), id("d")}));
}

TEST(TokenStream, AFourthGiveBackStopsWithTheFixedText) {
  // Two ways to run out of tokens: with nothing read, the first give-back already fails; with four
  // read, three succeed and the fourth fails although a fourth token had been delivered. The
  // failure ends the process, so each run needs a child whose output and status can be examined.
  for (int read : {0, 4}) {
    test::ChildResult r = test::runInChild([read] {
      ScanState s = scanner_from_text("T.ovi", "a b c d");
      for (int i = 0; i < read; ++i) scan_next_token(F, s);
      for (int i = 0; i < 3 && read > 0; ++i) tokenBack(s);
      tokenBack(s);
    });
    EXPECT_EQ(r.out, "tokenBack with empty token buffer");
    EXPECT_EQ(r.status, 255);
  }
}

TEST(TokenStream, AnOpenerCanBeGivenBackWithTheTwoTokensBeforeIt) {
  ScanState s = scanner_from_text("T.ovi", "f a b where\n    c = 1");
  set_use_layout(true, s);
  // The five reads are NewDefinitionToken, f, a, b and where. Where has looked ahead to c for its
  // group's column, and that must not use up the room for giving back all three of where, b and a.
  for (int i = 0; i < 5; ++i) scan_next_token(F, s);
  tokenBack(s);
  tokenBack(s);
  tokenBack(s);
  Tokens got;
  for (Token t; (t = scan_next_token(F, s)).kind != TokenKind::EndOfFileToken;) got.push_back(describe(t));
  EXPECT_EQ(got, (Tokens{id("a"), id("b"), "WhereToken", id("c"), EQ, num("1"), EG, EG}));
}

// A token and the position current_position reports for it.
std::string describeAt(const Token& t, const ScanState& s) {
  // The position comes from the scanner's state and not from t, so the call must follow the
  // delivery of t directly, before another read or give-back moves the state.
  FilePosition p = current_position(s);
  return describe(t) + " @" + std::to_string(p.fp_line) + ":" + std::to_string(p.fp_col);
}

// Groups nested n deep, all closed by the last line at once: more layout
// tokens are given back together than the token ring holds.
std::string deeplyNested(int n) {
  // With n = 2 the lines are "f = let", " x = let", "  x = let", "   y = 1" and "q". Each line
  // starts one column further right than the one before, so every let opens a group of its own, n
  // + 1 in all, until q returns to column 1.
  std::string text = "f = let\n";
  for (int i = 1; i <= n; ++i) text += std::string(i, ' ') + "x = let\n";
  return text + std::string(n + 1, ' ') + "y = 1\nq";
}

TEST(TokenStream, GivingBackAndReadingAgainChangesNothing) {
  // At every token, give back one, two or three tokens (fewer where fewer
  // are buffered) and read them again: the stream and its positions are
  // those of a straight read. The texts make the layout rule insert tokens
  // in front of given-back ones and look ahead behind group openers.
  const std::vector<std::string> texts = {
      "f = let\n      x = 1\n    in x\ng = 2",
      "f x = case x of\n        1 -> 2\n        _ -> 3\ng = 4",
      "f = x\n  where\n    a = let let b = 1\n      in b\n\nh",
      "f = x where\ng = 1",
      "f = let\n  x = let\n    y = let\n      z = 1\nq",
      deeplyNested(300),
  };
  for (const std::string& text : texts) {
    // A plain read of the text, without any give-back, is the measure for all three runs below.
    ScanState straight = scanner_from_text("T.ovi", text);
    set_use_layout(true, straight);
    Tokens expected;
    for (Token t; (t = scan_next_token(F, straight)).kind != TokenKind::EndOfFileToken;)
      expected.push_back(describeAt(t, straight));
    for (int backs = 1; backs <= 3; ++backs) {
      ScanState s = scanner_from_text("T.ovi", text);
      set_use_layout(true, s);
      Tokens got;
      // The limit only keeps a faulty scanner that repeats tokens from looping for ever; a sound
      // run leaves at EndOfFileToken. If the limit is reached, got is longer than expected and the
      // last comparison fails.
      for (size_t i = 0; i < 4 * expected.size() + 8; ++i) {
        Token t = scan_next_token(F, s);
        if (t.kind == TokenKind::EndOfFileToken) break;
        got.push_back(describeAt(t, s));
        // Giving back more than the buffer holds would end the whole test process, so the first
        // tokens are given back in smaller numbers: after the first token n is 1 even when backs
        // is 3.
        const int n = std::min(backs, s.ss_tokens.size());
        for (int k = 0; k < n; ++k) tokenBack(s);
        for (int k = 0; k < n; ++k) {
          Token again = scan_next_token(F, s);
          // The last n tokens delivered are read again, oldest first. With five tokens in got and
          // n = 2, these are the expected entries 3 and 4.
          ASSERT_EQ(describeAt(again, s), expected[got.size() - n + k]) << text << " giving back " << n;
        }
      }
      // Catches what the inner check cannot: a token lost or added after the tokens were read
      // again, or a stream that ends too early.
      EXPECT_EQ(got, expected) << text << " giving back " << backs;
    }
  }
}

TEST(TokenStream, PeekingLeavesTheStreamAsDeliveringAndGivingBack) {
  // Two scanners run the same steered reads; before every read one of them
  // peeks and the other delivers and gives back. The peeked kind is the kind
  // delivered, and the streams, positions and buffer sizes stay alike. The
  // texts bring layout tokens, look-aheads, rescans in another context and
  // underscore identifiers.
  const std::vector<std::string> texts = {
      "f = let\n      x = 1\n    in x\ng = 2",
      "f x = case x of\n        1 -> 2\n        _ -> 3\ng = 4",
      "f = x where\ng = 1",
      "a^b :: Int -> of _x\n  where\n    __y = a.b ! [c] <:- d\n",
  };
  const C contexts[] = {C::GeneralContext, C::TypeContext, C::FunctionContext, C::CodeContext, C::GenericContext};
  for (const std::string& text : texts) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      ScanState peeking = scanner_from_text("T.ovi", text);
      ScanState plain = scanner_from_text("T.ovi", text);
      // Both scanners get the same flags. Layout is off for every fourth seed and underscore
      // identifiers are on for every third, so the 40 seeds cover all four combinations; seed 12,
      // for one, has layout off and underscore identifiers on.
      for (ScanState* s : {&peeking, &plain}) {
        set_use_layout(seed % 4 != 0, *s);
        set_underscore_idents(seed % 3 == 0, *s);
      }
      uint32_t r = seed;
      // A small generator with fixed constants makes a failure repeatable from the seed in its
      // message. The unsigned product wraps round by design, and the high bits are used because
      // the low bits of such a generator repeat after a few steps.
      auto choose = [&r](uint32_t n) {
        r = r * 1103515245u + 12345u;
        return (r >> 16) % n;
      };
      for (int step = 0; step < 60; ++step) {
        const C look = contexts[choose(5)];
        // The peek must equal a delivery followed by a give-back in everything a caller can see:
        // the kind, the buffer size and the position. The three assertions below check these
        // before the next read could hide a difference.
        const TokenKind peeked = peek_token_kind(look, peeking);
        const TokenKind delivered = scan_next_token(look, plain).kind;
        tokenBack(plain);
        ASSERT_EQ(peeked, delivered) << text << " seed " << seed << " step " << step;
        ASSERT_EQ(peeking.ss_tokens.size(), plain.ss_tokens.size()) << text << " seed " << seed << " step " << step;
        // An empty token is printed on both sides, so only the positions can differ here.
        ASSERT_EQ(describeAt(Token(), peeking), describeAt(Token(), plain)) << text << " seed " << seed;
        // At least half of the reads use the context of the peek; the others draw one from all
        // five, so a token peeked in one context is often read in another and may have to be
        // scanned anew.
        const C read = choose(2) == 0 ? look : contexts[choose(5)];
        const Token a = scan_next_token(read, peeking);
        const Token b = scan_next_token(read, plain);
        ASSERT_EQ(describeAt(a, peeking), describeAt(b, plain)) << text << " seed " << seed << " step " << step;
        ASSERT_EQ(peeking.ss_tokens.size(), plain.ss_tokens.size()) << text << " seed " << seed << " step " << step;
        // About every third step gives back one to three tokens, so that later peeks also meet
        // tokens waiting to be read again. The buffer sizes were just found equal, so one bound
        // holds for both scanners.
        if (choose(3) == 0) {
          const int n = std::min(static_cast<int>(1 + choose(3)), plain.ss_tokens.size());
          for (int k = 0; k < n; ++k) {
            tokenBack(peeking);
            tokenBack(plain);
          }
        }
      }
    }
  }
}

// The token printed as before is read in the first context, given back, and must print as after
// when read in the second.
struct RescanCase {
  std::string text;
  C first, second;
  std::string before, after;
};

TEST(TokenStream, AGivenBackTokenIsScannedAgainInANewContext) {
  // A new scan can make the token longer or shorter: a^b is only a in the function context but one
  // identifier in the type context, and the rows go both ways. Other rows change just the kind, as
  // with of, or nothing at all.
  std::vector<RescanCase> cases = {
      {"a^b", F, T, id("a"), id("a^b")},
      {"a^b", T, F, id("a^b"), id("a")},
      {"of", F, T, "OfToken", "GenericOfToken"},
      {"Int", F, T, id("Int"), "IntTypeToken"},
      {"->*", F, T, id("->*"), "ArrowToken"},
      {"(", F, T, "OpenToken", "OpenToken"},
      {"x -1", F, T, "IntToken -1", "IntToken -1"},
      {"#!", F, T, "SeqLetToken True", "HashToken"},
      {"::", F, C::GeneralContext, "DoubleColonToken", "DoubleColonToken"},
      {"::^", T, C::GeneralContext, id("::^"), id("::^")},
      {"::! x", T, F, "DoubleColonToken", "DoubleColonToken"},
  };
  for (const RescanCase& c : cases) {
    ScanState s = scanner_from_text("T.ovi", c.text);
    Token t = scan_next_token(c.first, s);
    // In this row the token under test is the second one, so x is read and dropped first.
    if (c.text == "x -1") t = scan_next_token(c.first, s);
    EXPECT_EQ(describe(t), c.before) << c.text;
    tokenBack(s);
    EXPECT_EQ(describe(scan_next_token(c.second, s)), c.after) << c.text;
    // A context-free token comes back as it was; any other was scanned anew.
    EXPECT_EQ(s.ss_tokens.newest().lt_context, c.text == "(" ? c.first : c.second) << c.text;
  }
}

TEST(TokenStream, AGivenBackIdentifierComesBackAsANewContextScansIt) {
  // Every keyword (and words that look like keywords or change with the
  // context's character rules) that one context reads as an identifier,
  // given back and read in another context, is the token a fresh scan in the
  // second context makes.
  std::vector<std::string> words = {"generic", "derive", "infix", "infixl", "infixr", "True", "False", "let",
                                    "a^b",     "a ^b",   "ab^",   "E",      "A",      "E.x",  "A.x",   "Ex",
                                    "Ax",      "_x",     "__x^y", "x_y",    "lets",   "`x",   "x `y",
                                    // Long words, with a "^" at either end of a word of eight or
                                    // across two, or none.
                                    "abcdefg^h", "abcdefgh^", "a^cdefghijklmnopqr", "abcdefghijklmn^op",
                                    "abcdefghijklmnop^", "abcdefgh", "abcdefghijklmnopq", "_bcdefghi^"};
  // The printed forms that are words; the others are context-free or not
  // scanned from their printed form. And every word of the keyword table.
#define TOKEN_FIXED(name, printed) \
  if (std::isalpha(static_cast<unsigned char>(printed[0]))) words.push_back(printed);
// The include below turns each table entry into a push_back statement at this place, so it must
// stay inside the function and after words. Keyword spellings are added without the letter test
// that the printed forms go through.
#define TOKEN_KEYWORD(spelling, name, contexts, made) words.push_back(spelling);
#include "parser/token_kinds.def"
  const C contexts[] = {C::GeneralContext, C::TypeContext, C::FunctionContext, C::CodeContext, C::GenericContext};
  for (const std::string& word : words) {
    for (C first : contexts) {
      for (C second : contexts) {
        // The 5 and z behind the word show where the scan stopped. A word such as infixl may take
        // the 5 into its own token, so after a new scan as something else, the next token tells
        // whether the 5 was lost or read twice.
        ScanState fresh = scanner_from_text("T.ovi", word + " 5 z");
        const std::string expected = describe(scan_next_token(second, fresh));
        const std::string expected_next = describe(scan_next_token(second, fresh));
        ScanState s = scanner_from_text("T.ovi", word + " 5 z");
        const TokenKind kind = scan_next_token(first, s).kind;
        // Keywords that no context changes come back as they were.
        if (kind != TokenKind::IdentToken && kind != TokenKind::UnderscoreIdentToken) continue;
        tokenBack(s);
        EXPECT_EQ(describe(scan_next_token(second, s)), expected) << word << " " << int(first) << int(second);
        EXPECT_EQ(describe(scan_next_token(second, s)), expected_next) << word << " " << int(first) << int(second);
      }
    }
  }
}

// Alone, a given-back of turns into GenericOfToken in the type context, as a row above shows. Here
// x was given back before it and already waits behind it, so of keeps the kind from its first
// scan.
TEST(TokenStream, AGivenBackTokenWithAnotherBeneathItIsNotScannedAgain) {
  ScanState s = scanner_from_text("T.ovi", "of x");
  scan_next_token(F, s);
  scan_next_token(F, s);
  tokenBack(s);
  tokenBack(s);
  EXPECT_EQ(describe(scan_next_token(T, s)), "OfToken");
  EXPECT_EQ(describe(scan_next_token(T, s)), id("x"));
}

TEST(TokenStream, ATokenOnAnEarlierLineIsDeliveredAsScanned) {
  ScanState s = scanner_from_text("T.ovi", "infixl\n 5 x");
  EXPECT_EQ(describe(scan_next_token(F, s)), "PriorityToken infixl 5");
  tokenBack(s);
  EXPECT_EQ(describe(scan_next_token(T, s)), "PriorityToken infixl 5");
  EXPECT_EQ(describe(scan_next_token(T, s)), id("x"));
}

TEST(TokenStream, CurrentPosition) {
  ScanState s = scanner_from_text("T.ovi", "ab\n  cd ef");
  FilePosition p = current_position(s);
  EXPECT_EQ(p.fp_line, 1);
  EXPECT_EQ(p.fp_col, 0);
  scan_next_token(F, s);
  scan_next_token(F, s);
  p = current_position(s);
  EXPECT_EQ(p.fp_line, 2);
  EXPECT_EQ(p.fp_col, 3);
  tokenBack(s);
  p = current_position(s);
  EXPECT_EQ(p.fp_line, 1) << "the newest token left in the buffer";
  tokenBack(s);
  // Both tokens are given back now, so the answer comes from ab, the token to be read next, at
  // 1:1, and not from the 1:0 of an unread text.
  p = scan_get_position(s);
  EXPECT_EQ(p.fp_line, 1) << "the first given-back token";
  EXPECT_EQ(p.fp_col, 1);
}

TEST(TokenStream, LayoutFlag) {
  ScanState s = scanner_from_text("T.ovi", "");
  EXPECT_FALSE(UseLayout(s));
  set_use_layout(true, s);
  EXPECT_TRUE(UseLayout(s));
  // Both settings share ss_flags. Layout is cleared after the other flag is set, and the whole
  // value is compared at the end, so a setter that overwrote its neighbour's bit or left its own
  // behind would fail.
  set_underscore_idents(true, s);
  set_use_layout(false, s);
  EXPECT_FALSE(UseLayout(s));
  EXPECT_EQ(s.ss_flags, SF_UnderscoreIdents);
}

}  // namespace
}  // namespace ovc
