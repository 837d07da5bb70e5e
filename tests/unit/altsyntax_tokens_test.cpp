// The token list of the alternative syntax: the scanner with its prefix
// dispatch, literals and errors, the renaming of names, the layout tokens,
// the line sources, and the printed forms and equality of tokens.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "altsyntax/parse.h"

namespace ovc {
namespace {

using K = AltTokenKind;

// Every cell as "line:column printed-form", joined by " | ", End_Of_File
// last.
std::string show(AltTokenList list) {
  std::string out;
  for (const AltTokenCell& c : all_alt_tokens(list)) {
    if (!out.empty()) out += " | ";
    out += std::to_string(c.position.lc_line) + ":" + std::to_string(c.position.lc_column) + " " +
           token_text(c.token);
  }
  return out;
}
std::string scanned(const std::string& text) { return show(AltTokenList::of_module_text(text, false)); }
std::string renamed(const std::string& text) { return show(AltTokenList::of_module_text(text, true)); }

struct Case {
  std::string text;
  std::string tokens;
};

TEST(AltScanner, NamesSymbolsAndReservedWords) {
  const Case cases[] = {
      {"where whereas where1 where' where_", "1:1 newline | 1:1 where | 1:7 beginning of a group | 1:7 varid whereas | 1:15 varid where1 | "
                                             "1:22 varid where' | 1:29 varid where_ | 1:1 end of file"},
      {"Data infixl infixly in infix",
       "1:1 newline | 1:1 conid Data | 1:6 infixl | 1:13 varid infixly | 1:21 in | 1:24 infix | 1:1 end of file"},
      {"_ _x of offset", "1:1 newline | 1:1 _ | 1:3 varid _x | 1:6 of | 1:9 beginning of a group | 1:9 varid offset | 1:1 end of file"},
      {":: ::: => =>> = == \\ \\\\ <- <-- -> . .. ...",
       "1:1 newline | 1:1 :: | 1:4 consym ::: | 1:8 => | 1:11 varsym =>> | 1:15 = | 1:17 varsym == | "
       "1:20 \\ | 1:22 varsym \\\\ | 1:25 <- | 1:28 varsym <-- | 1:32 -> | 1:35 varsym . | 1:37 .. | "
       "1:40 varsym ... | 1:1 end of file"},
      {"x' Maybe :+ +: | @ ~", "1:1 newline | 1:1 varid x' | 1:4 conid Maybe | 1:10 consym :+ | "
                               "1:13 varsym +: | 1:16 | | 1:18 @ | 1:20 ~ | 1:1 end of file"},
      {"((,,;`[]{}))", "1:1 newline | 1:1 ( | 1:2 ( | 1:3 , | 1:4 , | 1:5 ; | 1:6 ` | 1:7 [ | 1:8 ] | 1:9 { | "
                       "1:10 } | 1:11 ) | 1:12 ) | 1:1 end of file"},
      // "()" adjacent is one token; apart, two.
      {"() ( ) (())", "1:1 newline | 1:1 conid Trivial | 1:4 ( | 1:6 ) | 1:8 ( | 1:9 conid Trivial | 1:11 ) | "
                      "1:1 end of file"},
      {"abc(", "1:1 newline | 1:1 varid abc | 1:4 ( | 1:1 end of file"},
      // A qualified name is an error token, and the name after the dot is
      // scanned anew.
      {"List.map A.B A.1 List. x xs.ys",
       "1:1 newline | 1:1 scanner error Qualified name | 1:6 varid map | 1:10 scanner error Qualified name | "
       "1:12 conid B | 1:14 conid A | 1:15 varsym . | 1:16 integer 1 | 1:18 conid List | 1:22 varsym . | "
       "1:24 varid x | 1:26 varid xs | 1:28 varsym . | 1:29 varid ys | 1:1 end of file"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.text), c.tokens) << c.text;
}

TEST(AltScanner, CommentsBlanksAndLineEnds) {
  const Case cases[] = {
      {"x--y", "1:1 newline | 1:1 varid x | 1:1 end of file"},
      {"x-->y ---| --}", "1:1 newline | 1:1 varid x | 1:2 varsym --> | 1:5 varid y | 1:7 varsym ---| | 1:1 end of file"},
      {"-- all of it\nx", "2:1 newline | 2:1 varid x | 2:1 end of file"},
      // Nested block comments end at their own "-}"; "--" inside means
      // nothing.
      {"{- a {- b -} c -} x", "1:19 newline | 1:19 varid x | 1:1 end of file"},
      {"{- --} y", "1:8 newline | 1:8 varid y | 1:1 end of file"},
      {"{- one\n two {- three\n -} four\n -}z", "4:4 newline | 4:4 varid z | 4:1 end of file"},
      // A comment left open ends the list at the last line, silently.
      {"a {- open\nstill\n", "1:1 newline | 1:1 varid a | 2:1 end of file"},
      {"-} x", "1:1 newline | 1:1 scanner error Unexpected end of comment. | 1:4 varid x | 1:1 end of file"},
      // Tabs run to the next multiple of eight.
      {"a\tb", "1:1 newline | 1:1 varid a | 1:9 varid b | 1:1 end of file"},
      {"abc\tb", "1:1 newline | 1:1 varid abc | 1:9 varid b | 1:1 end of file"},
      {"\t\tx {-\t-} y", "1:17 newline | 1:17 varid x | 1:28 varid y | 1:1 end of file"},
      // Trailing blanks, CR LF line ends, a carriage return inside a line,
      // blank lines, and a last line without a line feed.
      {"a   \r\nb\t \r\n", "1:1 newline | 1:1 varid a | 2:1 newline | 2:1 varid b | 2:1 end of file"},
      {"a\rb c\nd", "1:1 newline | 1:1 varid a | 2:1 newline | 2:1 varid d | 2:1 end of file"},
      {"\n \t \n\nx", "4:1 newline | 4:1 varid x | 4:1 end of file"},
      {"", "0:1 end of file"},
      {"\n\n", "2:1 end of file"},
      // Characters that start no token.
      {"\f\x7F\xC8\x01x", "1:1 newline | 1:1 scanner error Unknow char: \\14 | 1:2 scanner error Unknow char: \\177 | "
                          "1:3 scanner error Unknow char: \\310 | 1:4 scanner error Unknow char: \\1 | 1:5 varid x | "
                          "1:1 end of file"},
      {std::string("a\0b", 3), "1:1 newline | 1:1 varid a | 1:2 scanner error Unknow char: \\0 | 1:3 varid b | "
                               "1:1 end of file"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.text), c.tokens) << c.text;
  // A last line without a line feed scans as the same line with one.
  EXPECT_EQ(scanned("module M where\nimport A"), scanned("module M where\nimport A\n"));
}

TEST(AltScanner, CharacterAndStringLiterals) {
  const Case cases[] = {
      {"\"a\\n\"", "1:1 newline | 1:1 string \"a\\12\" | 1:1 end of file"},
      {"\"\\65\\x41\\o101\\300\\x!\"", "1:1 newline | 1:1 string \"AAA,\\0!\" | 1:1 end of file"},
      {"'\\SOH' '\\SOX' '\\DEL' '\\a' '\\&' '\\'' '\\\"'",
       "1:1 newline | 1:1 char '\\1' | 1:8 char '\\16X' | 1:15 char '\\177' | 1:22 char '\\7' | 1:27 char '&' | "
       "1:32 char '\\'' | 1:37 char '\\\"' | 1:1 end of file"},
      {"'ab' '' \"it's\"", "1:1 newline | 1:1 char 'ab' | 1:6 char '' | 1:9 string \"it\\'s\" | 1:1 end of file"},
      // A tab in a literal is kept in printed form and moves the column of
      // what follows.
      {"\"a\tb\" x", "1:1 newline | 1:1 string \"a\\11b\" | 1:12 varid x | 1:1 end of file"},
      // A gap: the literal goes on after the next backslash, on this line
      // or a later one, and keeps the position of its opening quote.
      {"x \"ab\\   \n   \\cd\" y", "1:1 newline | 1:1 varid x | 1:3 string \"abcd\" | 2:9 newline | 2:9 varid y | "
                                  "2:1 end of file"},
      {"\"a\\ x\" z", "1:5 newline | 1:5 scanner error Something inside gap.120 | 1:1 end of file"},
      {"\"a\\q\" z\nw", "1:5 newline | 1:5 scanner error Invalid char: q | 2:1 newline | 2:1 varid w | 2:1 end of file"},
      {"\"a\\^\"", "1:5 newline | 1:5 scanner error Invalid char: ^ | 1:1 end of file"},
      {"x 'a\ny", "1:1 newline | 1:1 varid x | 1:5 scanner error End of line inside string. | 2:1 newline | "
                  "2:1 varid y | 2:1 end of file"},
      // The end of the input inside a gap drops the literal.
      {"x \"a\\\n", "1:1 newline | 1:1 varid x | 1:1 end of file"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.text), c.tokens) << c.text;
}

TEST(AltScanner, NumberLiterals) {
  const Case cases[] = {
      {"0 09 007 4294967297", "1:1 newline | 1:1 integer 0 | 1:3 integer 9 | 1:6 integer 7 | 1:10 integer 1 | "
                              "1:1 end of file"},
      {"0x1F 0XfF 0o17 0O7", "1:1 newline | 1:1 integer 31 | 1:6 integer 255 | 1:11 integer 15 | 1:16 integer 7 | "
                             "1:1 end of file"},
      {"0XG 0o8", "1:1 newline | 1:1 scanner error Hexadecimal digit expected | 1:3 conid G | "
                  "1:5 scanner error Octal digit expected | 1:7 integer 8 | 1:1 end of file"},
      {"1.5 1.25E1 1.5E2 2.0E-3 1.5E+7", "1:1 newline | 1:1 float 1.5 | 1:5 float 12.5 | 1:12 float 150 | "
                                          "1:18 float 0.002 | 1:25 float 1.5e+07 | 1:1 end of file"},
      {"1.5e3 1E5 1. 1..5", "1:1 newline | 1:1 float 1.5 | 1:4 varid e3 | 1:7 integer 1 | 1:8 conid E5 | "
                            "1:11 integer 1 | 1:12 varsym . | 1:14 integer 1 | 1:15 .. | 1:17 integer 5 | "
                            "1:1 end of file"},
      {"1.5E+ x 1.5Ex", "1:1 newline | 1:1 scanner error Digit expected | 1:7 varid x | "
                        "1:9 scanner error Digit expected | 1:13 varid x | 1:1 end of file"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.text), c.tokens) << c.text;
  // Fractions are kept exact, not reduced: 1.50 is 150 / 100, 2.5E3 is
  // 2500 / 1.
  AltTokenList list = AltTokenList::of_module_text("1.50 2.5E3 12.34E-1", false);
  std::vector<AltTokenCell> cells = all_alt_tokens(list);
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[1].token.value, 150);
  EXPECT_EQ(cells[1].token.denominator, 100);
  EXPECT_EQ(cells[2].token.value, 2500);
  EXPECT_EQ(cells[2].token.denominator, 1);
  EXPECT_EQ(cells[3].token.value, 1234);
  EXPECT_EQ(cells[3].token.denominator, 1000);
}

TEST(AltScanner, RenamingIntoTheNameSpaceOfTheSyntax) {
  const Case cases[] = {
      {"map map_ Just + +. :+ x . x__ qualified hiding",
       "1:1 newline | 1:1 varid map_ | 1:5 varid map | 1:10 conid Just_ | 1:15 varsym +. | 1:17 varsym + | "
       "1:20 consym :+. | 1:23 varid x_ | 1:25 varsym .. | 1:27 varid x_ | 1:31 varid qualified_ | "
       "1:41 varid hiding_ | 1:1 end of file"},
      // Reserved words, the wild card, literals and error tokens keep their
      // form; "()" is the constructor Trivial.
      {"where _ 'a' \"s\" 1 () A.b", "1:1 newline | 1:1 where | 1:7 beginning of a group | 1:7 _ | 1:9 char 'a' | 1:13 string \"s\" | "
                                     "1:17 integer 1 | 1:19 conid Trivial_ | 1:22 scanner error Qualified name | "
                                     "1:24 varid b_ | 1:1 end of file"},
  };
  for (const Case& c : cases) EXPECT_EQ(renamed(c.text), c.tokens) << c.text;
}

TEST(AltScanner, LayoutTokens) {
  const Case cases[] = {
      // The leading Newline goes when the module starts with "module" or
      // "{".
      {"module M where\nf x = case x of\n  1 -> a\n  2 -> b\ng = 3",
       "1:1 module | 1:8 conid M | 1:10 where | 2:1 beginning of a group | 2:1 varid f | 2:3 varid x | 2:5 = | "
       "2:7 case | 2:12 varid x | 2:14 of | 3:3 beginning of a group | 3:3 integer 1 | 3:5 -> | 3:8 varid a | "
       "4:3 newline | 4:3 integer 2 | 4:5 -> | 4:8 varid b | 5:1 newline | 5:1 varid g | 5:3 = | 5:5 integer 3 | "
       "5:1 end of file"},
      {"{ x }", "1:1 { | 1:3 varid x | 1:5 } | 1:1 end of file"},
      // A "{" after a group keyword takes the group's place; a Newline
      // stays before it when it starts a line.
      {"let\n{ x }", "1:1 newline | 1:1 let | 2:1 newline | 2:1 { | 2:3 varid x | 2:5 } | 2:1 end of file"},
      {"x where", "1:1 newline | 1:1 varid x | 1:3 where | 1:1 beginning of a group | 1:1 end of file"},
      {"do\n do x", "1:1 newline | 1:1 do | 2:2 beginning of a group | 2:2 do | 2:5 beginning of a group | "
                    "2:5 varid x | 2:1 end of file"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.text), c.tokens) << c.text;
}

TEST(AltScanner, GeneratedTextIsOneLine) {
  EXPECT_EQ(show(AltTokenList::of_generated_text("x == y_ && z", 6)),
            "7:1 newline | 7:1 varid x | 7:3 varsym == | 7:6 varid y_ | 7:9 varsym && | 7:12 varid z | "
            "7:1 end of file");
  // Only what stands before a line feed in it is scanned.
  EXPECT_EQ(show(AltTokenList::of_generated_text("a\nb", 0)), "1:1 newline | 1:1 varid a | 1:1 end of file");
  EXPECT_EQ(show(AltTokenList::of_generated_text("", 3)), "3:1 end of file");
}

TEST(AltTokens, PrintedFormsAndEquality) {
  EXPECT_EQ(token_text(AltToken(K::Int_Token, 42)), "integer 42");
  EXPECT_EQ(token_text(AltToken(K::Int_Token, -5)), "integer -5");
  EXPECT_EQ(token_text(AltToken(K::Float_Token, 5, 2)), "float 2.5");
  EXPECT_EQ(token_text(AltToken(K::Push, 4)), "push");
  EXPECT_EQ(token_text(AltToken(K::Mark, 8)), "mark");
  EXPECT_EQ(token_text(AltToken(K::Prime_Token)), "`");
  EXPECT_EQ(token_text(AltToken(K::BackSlash_Token)), "\\");
  EXPECT_EQ(token_text(AltToken(K::Begin_Group)), "beginning of a group");
  EXPECT_EQ(token_text(AltToken(K::Error_Token, 0, 0, "Digit expected")), "scanner error Digit expected");
  EXPECT_EQ(token_text(AltToken(K::Con_Sym, 0, 0, ":+.")), "consym :+.");

  EXPECT_EQ(AltToken(K::Float_Token, 1, 2), AltToken(K::Float_Token, 2, 4));
  EXPECT_EQ(AltToken(K::Float_Token, 1, 2), AltToken(K::Float_Token, 5, 10));
  EXPECT_FALSE(AltToken(K::Float_Token, 1, 2) == AltToken(K::Float_Token, 1, 3));
  EXPECT_FALSE(AltToken(K::Int_Token, 1) == AltToken(K::Float_Token, 1, 1));
  EXPECT_EQ(AltToken(K::Push, 4), AltToken(K::Push, 8));
  EXPECT_EQ(AltToken(K::Mark, 1), AltToken(K::Mark, 2));
  EXPECT_EQ(AltToken(K::Var_Id, 0, 0, "x_"), AltToken(K::Var_Id, 0, 0, "x_"));
  EXPECT_FALSE(AltToken(K::Var_Id, 0, 0, "x_") == AltToken(K::Con_Id, 0, 0, "x_"));

  EXPECT_EQ(toPrint(7), "\\7");
  EXPECT_EQ(toPrint(10), "\\12");
  EXPECT_EQ(toPrint(127), "\\177");
  EXPECT_EQ(toPrint(200), "\\310");
  EXPECT_EQ(toPrint(0), "\\0");
  EXPECT_EQ(toPrint('\''), "\\'");
  EXPECT_EQ(toPrint('"'), "\\\"");
  EXPECT_EQ(toPrint('\\'), "\\\\");
  EXPECT_EQ(toPrint('~'), "~");
}

}  // namespace
}  // namespace ovc
