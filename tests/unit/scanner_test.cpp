// The token scanners: character dispatch, operators, identifiers and
// keywords by context, priorities, code blocks, literal denotations,
// comments, version markers and positions.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/utilities.h"
#include "parser/scanner.h"
#include "scan_helpers.h"

namespace ovc {
namespace {

using test::scanAll;
using test::scanWithPositions;
using C = ScanContext;
using Tokens = std::vector<std::string>;

// One row of a scanner table: the whole source text, the context it is scanned in, and the
// descriptions of its tokens in order. A description is the token kind, followed by its value
// where it has one, as in "IntToken -1". The end of the file is not listed, so a text of blanks or
// comments alone would have an empty list.
struct ScanCase {
  std::string text;
  C context;
  Tokens tokens;
};

// Compares the complete token list of a row, so a surplus or missing token at the end fails as
// surely as a wrong one. EXPECT_EQ lets the remaining rows run after a failure, and because the
// rows share one source position, the printed text is what tells which of them failed.
void runCases(const std::vector<ScanCase>& cases) {
  for (const ScanCase& c : cases) EXPECT_EQ(scanAll(c.text, c.context), c.tokens) << "text: " << c.text;
}

// Short names keep a table row on one line. The same characters often give different tokens by
// context, so a row's context is part of its expectation: "*" is an identifier under F and an
// AsteriskToken under T.
const C F = C::FunctionContext;
const C T = C::TypeContext;
const C G = C::GeneralContext;
const C Code = C::CodeContext;
const C Gen = C::GenericContext;

// Under F a run of operator characters is read as far as it goes, and only an exact match is a
// fixed token: "=>" is DoubleArrowToken but "=>=" is one identifier. Some symbols end without
// regard to what follows: ":===" gives ColonDefinesToken and then EqualToken. Under T symbols
// split sooner, so "->*" is an arrow and an asterisk there but one identifier under F. The
// backslashes are doubled for C++: "\\\\=" is two backslashes and an equals sign.
TEST(Scanner, PunctuationAndFixedOperators) {
  runCases({
      {"(),;[]{}", F,
       {"OpenToken", "CloseToken", "CommaToken", "SemicolonToken", "SquareOpenToken", "SquareCloseToken",
        "CurlyOpenToken", "CurlyCloseToken"}},
      {"{", F, {"CurlyOpenToken"}},
      {"{|", F, {"GenericOpenToken"}},
      {"{|", G, {"GenericOpenToken"}},
      {"{|", T, {"GenericOpenToken"}},
      {"|}", F, {"GenericCloseToken"}},
      {"|}", T, {"GenericCloseToken"}},
      {"|", F, {"BarToken"}},
      {"| x", F, {"BarToken", "IdentToken x"}},
      {"||", F, {"IdentToken ||"}},
      {"|=", F, {"IdentToken |="}},
      {"#", F, {"SeqLetToken False"}},
      {"# x", F, {"SeqLetToken False", "IdentToken x"}},
      {"#!", F, {"SeqLetToken True"}},
      {"#!+", F, {"SeqLetToken True", "IdentToken +"}},
      {"##", F, {"IdentToken ##"}},
      {"#", T, {"HashToken"}},
      {"#!", T, {"HashToken", "ExclamationToken"}},
      {"&", F, {"AndToken"}},
      {"& x", F, {"AndToken", "IdentToken x"}},
      {"&&", F, {"IdentToken &&"}},
      {".", F, {"DotToken"}},
      {".x", F, {"DotToken", "IdentToken x"}},
      {"..", F, {"DotDotToken"}},
      {"..]", F, {"DotDotToken", "SquareCloseToken"}},
      {"...", F, {"IdentToken ..."}},
      {".=", F, {"IdentToken .="}},
      {"...", T, {"DotToken", "DotToken", "DotToken"}},
      {"\\", F, {"BackSlashToken"}},
      {"\\x", F, {"BackSlashToken", "IdentToken x"}},
      {"\\\\", F, {"DoubleBackSlashToken"}},
      {"\\\\ x", F, {"DoubleBackSlashToken", "IdentToken x"}},
      {"\\\\=", F, {"IdentToken \\\\="}},
      {"\\=", F, {"IdentToken \\="}},
      {"*", F, {"IdentToken *"}},
      {"*", T, {"AsteriskToken"}},
      {"**", T, {"AsteriskToken", "AsteriskToken"}},
      {"!", F, {"ExclamationToken"}},
      {"!!", F, {"IdentToken !!"}},
      {"!!", T, {"ExclamationToken", "ExclamationToken"}},
      {"*/", F, {"ErrorToken Unexpected end of comment, */"}},
      {"*/", T, {"AsteriskToken", "IdentToken /"}},
      {"=", F, {"EqualToken"}},
      {"==", F, {"IdentToken =="}},
      {"=: x", F, {"DefinesColonToken", "IdentToken x"}},
      {"=:", F, {"DefinesColonToken"}},
      {"=:=", F, {"IdentToken =:="}},
      {"=>", F, {"DoubleArrowToken"}},
      {"=>=", F, {"IdentToken =>="}},
      {":", F, {"ColonToken"}},
      {":x", F, {"ColonToken", "IdentToken x"}},
      {":+", F, {"IdentToken :+"}},
      {"::", F, {"DoubleColonToken"}},
      {"::x", F, {"DoubleColonToken", "IdentToken x"}},
      {"::!", F, {"DoubleColonToken", "ExclamationToken"}},
      {"::*", F, {"DoubleColonToken", "IdentToken *"}},
      {"::.", F, {"DoubleColonToken", "DotToken"}},
      {"::*", T, {"DoubleColonToken", "AsteriskToken"}},
      {"::=", F, {"IdentToken ::="}},
      {":==", F, {"ColonDefinesToken"}},
      {":===", F, {"ColonDefinesToken", "EqualToken"}},
      {":= x", F, {"IdentToken :=", "IdentToken x"}},
      {":=", F, {"IdentToken :="}},
      {":=+", F, {"IdentToken :=+"}},
      {"<", F, {"IdentToken <"}},
      {"<=", F, {"IdentToken <="}},
      {"<-", F, {"LeftArrowToken"}},
      {"<- x", F, {"LeftArrowToken", "IdentToken x"}},
      {"<-=", F, {"IdentToken <-="}},
      {"<-:", F, {"LeftArrowColonToken"}},
      {"<-: x", F, {"LeftArrowColonToken", "IdentToken x"}},
      {"<-:=", F, {"IdentToken <-:="}},
      {"<|", F, {"IdentToken <|"}},
      {"<| x", F, {"IdentToken <|", "IdentToken x"}},
      {"<|-", F, {"LeftArrowWithBarToken"}},
      {"<|- x", F, {"LeftArrowWithBarToken", "IdentToken x"}},
      {"<|-=", F, {"IdentToken <|-="}},
      {"<|=", F, {"IdentToken <|="}},
      {"<x", F, {"IdentToken <", "IdentToken x"}},
      {"<=", T, {"LessThanOrEqualToken"}},
      {"<", T, {"ErrorToken < just before end of file in TypeContext"}},
      {"<\tx", T, {"ErrorToken < just before end of file in TypeContext", "IdentToken x"}},
      {"<>", T, {"IdentToken <>"}},
      {"<x", T, {"IdentToken <", "IdentToken x"}},
      {"->", F, {"ArrowToken"}},
      {"->x", F, {"ArrowToken", "IdentToken x"}},
      {"->*", F, {"IdentToken ->*"}},
      {"->*", T, {"ArrowToken", "AsteriskToken"}},
      {"-", F, {"IdentToken -"}},
      {"-x", F, {"IdentToken -", "IdentToken x"}},
      {"-+", F, {"IdentToken -+"}},
      {"+", F, {"IdentToken +"}},
      {"++", F, {"IdentToken ++"}},
      {"~@$%?^", F, {"IdentToken ~@$%?^"}},
      {"a^b", F, {"IdentToken a", "IdentToken ^", "IdentToken b"}},
      {"a^b", T, {"IdentToken a^b"}},
      {"E.x", T, {"ExistsToken", "IdentToken x"}},
      {"A.x", T, {"ForAllToken", "IdentToken x"}},
      {"E", T, {"IdentToken E"}},
      {"Ex", T, {"IdentToken Ex"}},
      {"E.x", F, {"IdentToken E", "DotToken", "IdentToken x"}},
      {"A.", G, {"IdentToken A", "DotToken"}},
  });
}

// Identifiers are ended here by a tab, the three kinds of line end and the end of the text, places
// where there is no ordinary next character to look at. The caret belongs to an identifier only
// under T: "a^b^" is one token there and four under F. The rows with a caret just before a line
// end, a tab or the end check that it is neither lost nor split off.
TEST(Scanner, IdentifiersEndAtLineEndsTabsAndTheEndOfTheFile) {
  runCases({
      {"abc", F, {"IdentToken abc"}},
      {"ab\ncd", F, {"IdentToken ab", "IdentToken cd"}},
      {"ab\r\ncd\r\n", F, {"IdentToken ab", "IdentToken cd"}},
      {"ab\rcd\r", F, {"IdentToken ab", "IdentToken cd"}},
      {"ab\tcd", F, {"IdentToken ab", "IdentToken cd"}},
      {"a^b^", T, {"IdentToken a^b^"}},
      {"a^b^", F, {"IdentToken a", "IdentToken ^", "IdentToken b", "IdentToken ^"}},
      {"a^^b c^\nd^", T, {"IdentToken a^^b", "IdentToken c^", "IdentToken d^"}},
      {"a^\r\nb^\r", T, {"IdentToken a^", "IdentToken b^"}},
      {"x1_y`^\tz", T, {"IdentToken x1_y`^", "IdentToken z"}},
  });
}

// A sign joins the number after it only if what stands before the sign separates tokens. In "a -1"
// the blank does, giving IdentToken a and IntToken -1; in "a-1" nothing does, so the minus is an
// operator and 1 a number of its own. An opening bracket, a comma, a tab, a line end, a comment
// and the start of the text also separate, but a closing parenthesis does not. A blank between
// sign and digit, as in "x - 1", keeps them apart too.
TEST(Scanner, SignsStartNumbersOnlyAfterSeparators) {
  runCases({
      {"a-1", F, {"IdentToken a", "IdentToken -", "IntToken 1"}},
      {"a -1", F, {"IdentToken a", "IntToken -1"}},
      {"(-1)", F, {"OpenToken", "IntToken -1", "CloseToken"}},
      {"x - 1", F, {"IdentToken x", "IdentToken -", "IntToken 1"}},
      {"-1", F, {"IntToken -1"}},
      {"x\n-1", F, {"IdentToken x", "IntToken -1"}},
      {"[-1,-2]", F, {"SquareOpenToken", "IntToken -1", "CommaToken", "IntToken -2", "SquareCloseToken"}},
      {"{+1", F, {"CurlyOpenToken", "IntToken +1"}},
      {"/**/-1", F, {"IntToken -1"}},
      {"x\t-1", F, {"IdentToken x", "IntToken -1"}},
      {")-1", F, {"CloseToken", "IdentToken -", "IntToken 1"}},
      {"a+1", F, {"IdentToken a", "IdentToken +", "IntToken 1"}},
      {"+1", F, {"IntToken +1"}},
      {"->1", F, {"ArrowToken", "IntToken 1"}},
  });
}

// One underscore alone is the wildcard, underscores with a letter or digit after them make an
// identifier, and two or more alone are an error whose text begins with the underscores
// themselves. Illegal characters are reported byte by byte: the two bytes of one UTF-8 letter give
// two error tokens, and scanning goes on with the x behind them.
TEST(Scanner, UnderscoresAndIllegalCharacters) {
  // The text with a zero byte is built with an explicit length of 3. Made from the literal alone,
  // the string would end at the zero and hold just "a", and the row would no longer test the zero
  // byte.
  runCases({
      {"_", F, {"WildCardToken"}},
      {"_ x", F, {"WildCardToken", "IdentToken x"}},
      {"_x", F, {"UnderscoreIdentToken _x"}},
      {"__x", F, {"UnderscoreIdentToken __x"}},
      {"_1", F, {"UnderscoreIdentToken _1"}},
      {"__ x", F, {"ErrorToken __ is an illegal token", "IdentToken x"}},
      {"___", F, {"ErrorToken ___ is an illegal token"}},
      {"_+", F, {"WildCardToken", "IdentToken +"}},
      {"_^a", T, {"UnderscoreIdentToken _^a"}},
      {"_where", F, {"UnderscoreIdentToken _where"}},
      {"x_y`z", F, {"IdentToken x_y`z"}},
      {"\xc3\xa9x", F, {"ErrorToken illegal char in input", "ErrorToken illegal char in input", "IdentToken x"}},
      {std::string("a\0b", 3), F, {"IdentToken a", "ErrorToken illegal char in input", "IdentToken b"}},
      {"\"", F, {"ErrorToken End of file inside String denotation"}},
  });
}

TEST(Scanner, UnderscoreIdentifiersBecomeOrdinaryUnderFlag2) {
  ScanState s = scanner_from_text("T.ovi", "_x _x");
  EXPECT_EQ(test::describe(scan_next_token(F, s)), "UnderscoreIdentToken _x");
  // The flag is changed between two reads of one state, so equal source words come out as
  // different kinds: the first _x was delivered before the change, the second comes after it.
  set_underscore_idents(true, s);
  EXPECT_EQ(test::describe(scan_next_token(F, s)), "IdentToken _x");
  // Gives the second _x back so that the next read delivers the same token again. Without this the
  // text would be used up and the last check would meet the end of the file.
  tokenBack(s);
  // The buffer keeps what the scanner made; the flag applies on delivery.
  set_underscore_idents(false, s);
  EXPECT_EQ(test::describe(scan_next_token(F, s)), "UnderscoreIdentToken _x");
}

// Each word in each context: General, Type, Function, Code, Generic.
struct KeywordCase {
  // The source text of the row, usually one word. It may be longer if it still makes a single
  // token, as "infixr 5" does.
  std::string word;
  // Column i is the token expected in contexts[i] of the test below, so the two orders must change
  // together. A row with too few columns still compiles, because the missing strings are empty,
  // and then fails when it is compared.
  std::array<std::string, 5> tokens;
};

// Shows where a word is reserved and where it stays an ordinary identifier. One word can be a
// keyword of different kinds: "of" is GenericOfToken in the Type and Generic contexts, OfToken in
// the Function context and an identifier in the other two. The last rows guard against loose
// matching: "Module" differs in case, while "lets" and "whereas" merely begin with a keyword.
TEST(Scanner, KeywordsByContext) {
  // The prefix for the contexts in which the word is not reserved. It has to be a std::string,
  // since two string literals cannot be joined with +.
  const std::string id = "IdentToken ";
  std::vector<KeywordCase> cases = {
      {"module", {"ModuleToken", id + "module", id + "module", id + "module", id + "module"}},
      {"definition", {"DefModuleToken", id + "definition", id + "definition", id + "definition", id + "definition"}},
      {"implementation",
       {"ImpModuleToken", id + "implementation", id + "implementation", id + "implementation",
        id + "implementation"}},
      {"system", {"SysModuleToken", id + "system", "SysModuleToken", id + "system", id + "system"}},
      {"from", {"FromToken", "FromToken", "FromToken", id + "from", id + "from"}},
      {"in", {"InToken", id + "in", "InToken", id + "in", id + "in"}},
      {"Int", {id + "Int", "IntTypeToken", id + "Int", id + "Int", id + "Int"}},
      {"Char", {id + "Char", "CharTypeToken", id + "Char", id + "Char", id + "Char"}},
      {"Real", {id + "Real", "RealTypeToken", id + "Real", id + "Real", id + "Real"}},
      {"Bool", {id + "Bool", "BoolTypeToken", id + "Bool", id + "Bool", id + "Bool"}},
      {"String", {id + "String", "StringTypeToken", id + "String", id + "String", id + "String"}},
      {"File", {id + "File", "FileTypeToken", id + "File", id + "File", id + "File"}},
      {"World", {id + "World", "WorldTypeToken", id + "World", id + "World", id + "World"}},
      {"Dynamic", {id + "Dynamic", "DynamicTypeToken", id + "Dynamic", id + "Dynamic", id + "Dynamic"}},
      {"special", {id + "special", "SpecialToken", id + "special", id + "special", id + "special"}},
      {"of", {id + "of", "GenericOfToken", "OfToken", id + "of", "GenericOfToken"}},
      {"if", {id + "if", id + "if", "IfToken", id + "if", id + "if"}},
      {"True", {id + "True", id + "True", "BoolToken True", id + "True", id + "True"}},
      {"False", {id + "False", id + "False", "BoolToken False", id + "False", id + "False"}},
      {"case", {id + "case", id + "case", "CaseToken", id + "case", id + "case"}},
      {"let", {id + "let", id + "let", "LetToken False", id + "let", id + "let"}},
      {"dynamic", {id + "dynamic", id + "dynamic", "DynamicToken", id + "dynamic", id + "dynamic"}},
      {"code", {id + "code", id + "code", "CodeToken", id + "code", id + "code"}},
      {"inline", {id + "inline", id + "inline", id + "inline", "InlineToken", id + "inline"}},
      {"where", {"WhereToken", "WhereToken", "WhereToken", "WhereToken", "WhereToken"}},
      {"with", {"WithToken", "WithToken", "WithToken", "WithToken", "WithToken"}},
      {"class", {"ClassToken", "ClassToken", "ClassToken", "ClassToken", "ClassToken"}},
      {"instance", {"InstanceToken", "InstanceToken", "InstanceToken", "InstanceToken", "InstanceToken"}},
      {"generic", {"GenericToken", "GenericToken", "GenericToken", "GenericToken", "GenericToken"}},
      {"derive", {"DeriveToken", "DeriveToken", "DeriveToken", "DeriveToken", "DeriveToken"}},
      {"otherwise", {"OtherwiseToken", "OtherwiseToken", "OtherwiseToken", "OtherwiseToken", "OtherwiseToken"}},
      {"import", {"ImportToken", "ImportToken", "ImportToken", "ImportToken", "ImportToken"}},
      {"infixr 5",
       {"PriorityToken infixr 5", "PriorityToken infixr 5", "PriorityToken infixr 5", "PriorityToken infixr 5",
        "PriorityToken infixr 5"}},
      {"Module", {id + "Module", id + "Module", id + "Module", id + "Module", id + "Module"}},
      {"lets", {id + "lets", id + "lets", id + "lets", id + "lets", id + "lets"}},
      {"whereas", {id + "whereas", id + "whereas", id + "whereas", id + "whereas", id + "whereas"}},
  };
  // The order of the columns in KeywordCase::tokens. Exchanging two entries here without
  // exchanging the columns would compare words with the expectation of another context.
  const C contexts[5] = {G, T, F, Code, Gen};
  for (const KeywordCase& c : cases) {
    for (int i = 0; i < 5; ++i) {
      // The expected list has exactly one element, so the word must make one token in each of the
      // five contexts. Words followed by something of their own, such as "let!", are therefore
      // tested in LetAndPriorities instead.
      EXPECT_EQ(scanAll(c.word, contexts[i]), Tokens{c.tokens[i]})
          << c.word << " in context " << static_cast<int>(contexts[i]);
    }
  }
}

// The exclamation mark belongs to let only when it follows directly, and only one is taken:
// "let!!" leaves an ExclamationToken. A priority takes a single digit, so "infixl 65" is priority
// 6 and then the number 5. The search for the digit passes blanks, comments and line ends; if
// something else comes first, the priority is 9 and that character must still be there for the
// next token, as the slash in "infix /x" is. A comment left open on the way turns the whole
// priority into an error token.
TEST(Scanner, LetAndPriorities) {
  runCases({
      {"let!", F, {"LetToken True"}},
      {"let !", F, {"LetToken False", "ExclamationToken"}},
      {"let!!", F, {"LetToken True", "ExclamationToken"}},
      {"let!", T, {"IdentToken let", "ExclamationToken"}},
      {"infixr 5", F, {"PriorityToken infixr 5"}},
      {"infixl 65", F, {"PriorityToken infixl 6", "IntToken 5"}},
      {"infix\nx", F, {"PriorityToken infix 9", "IdentToken x"}},
      {"infix /* c */ // d\n  3 x", F, {"PriorityToken infix 3", "IdentToken x"}},
      {"infixl\n\n7", F, {"PriorityToken infixl 7"}},
      {"infix", F, {"PriorityToken infix 9"}},
      {"infix \n  ", F, {"PriorityToken infix 9"}},
      {"infix /* open", F, {"ErrorToken end of file encountered inside comment"}},
      {"infix /x", F, {"PriorityToken infix 9", "IdentToken /", "IdentToken x"}},
      {"infix /", F, {"PriorityToken infix 9", "IdentToken /"}},
      {"infix0", F, {"IdentToken infix0"}},
  });
}

// A closing brace ends the block only as the first non-blank character of a line, or of what
// follows the opening brace. So "{ push 1 }\n}" has one line, "push 1 }", and "{ abc }" runs into
// the end of the file. Leading blanks and tabs are dropped, trailing blanks are kept and blank
// lines are left out. Under Code "{|" opens a block as well; it is no GenericOpenToken there.
TEST(Scanner, CodeBlocks) {
  runCases({
      {"{\n  line one  \n\tline two\r\n}", Code, {"CodeBlockToken [line one  ] [line two]"}},
      {"{ }", Code, {"CodeBlockToken"}},
      {"{}x", Code, {"CodeBlockToken", "IdentToken x"}},
      {"{\n a\n\n   \n b }\n}", Code, {"CodeBlockToken [a] [b }]"}},
      {"{ push 1 }\n}", Code, {"CodeBlockToken [push 1 }]"}},
      {"{ a\rb\r}", Code, {"CodeBlockToken [a] [b]"}},
      {"{ abc }", Code, {"ErrorToken eof in code block"}},
      {"{", Code, {"ErrorToken eof in code block"}},
      {"{|x}\n}", Code, {"CodeBlockToken [|x}]"}},
      {"inline {\n x\n}", Code, {"InlineToken", "CodeBlockToken [x]"}},
  });
}

// Escapes take a limited number of digits and leave the rest as text. Two hexadecimal digits:
// "\x414" is 41, the letter A, then 4. Three decimal digits: "\d1000" is 100, the letter d, then
// 0. Three octal digits, or four when the first is 0: "\1018" is A and then 8. Results that are
// control characters, quotes or above 126 are shown in escaped form, so 255 appears as \377.
TEST(Scanner, StringDenotations) {
  // Each literal is escaped twice, once for C++ and once for the scanned language. After a value
  // above 255 the scanner goes on directly behind the digits, so the closing quote of "\d256"
  // opens a new string; the line feed added to such a row ends that one with a second, known
  // error. An unclosed string also uses up its line end, and the next token comes from the
  // following line.
  runCases({
      {"\"ab\"", F, {"StringToken \"ab\""}},
      {"\"\"", F, {"StringToken \"\""}},
      {"\"a\tb\"", F, {"StringToken \"a\tb\""}},
      {"\"a b\" x", F, {"StringToken \"a b\"", "IdentToken x"}},
      {"\"ab\nx", F, {"ErrorToken new line in string denotation", "IdentToken x"}},
      {"\"ab\r\nx", F, {"ErrorToken new line in string denotation", "IdentToken x"}},
      {"\"a\rb", F, {"ErrorToken new line in string denotation", "IdentToken b"}},
      {"\"ab", F, {"ErrorToken End of file inside String denotation"}},
      {"\"ab\\\nx", F, {"ErrorToken new line in string denotation", "IdentToken x"}},
      {"\"\\n\\r\\f\\t\\\\\\\"\\'\"", F, {"StringToken \"\\n\\r\\f\\t\\\\\\\"\\'\""}},
      {"\"\\x41\"", F, {"StringToken \"A\""}},
      {"\"\\X41\"", F, {"StringToken \"A\""}},
      {"\"\\x7f\\xFF\\x0a\\x7\"", F, {"StringToken \"\\177\\377\\n\\007\""}},
      {"\"\\x414\"", F, {"StringToken \"A4\""}},
      {"\"\\xg\"", F, {"StringToken \"\\000g\""}},
      {"\"\\d9\"", F, {"StringToken \"\\t\""}},
      {"\"\\D65\"", F, {"StringToken \"A\""}},
      {"\"\\d39\\d34\\d92\\d10\\d13\\d12\"", F, {"StringToken \"\\'\\\"\\\\\\n\\r\\f\""}},
      {"\"\\d255\"", F, {"StringToken \"\\377\""}},
      {"\"\\d1000\"", F, {"StringToken \"d0\""}},
      {"\"\\d256\"\n", F, {"ErrorToken invalid char, value > 255", "ErrorToken new line in string denotation"}},
      {"\"\\d256 x", F, {"ErrorToken invalid char, value > 255", "IdentToken x"}},
      {"\"\\0101\"", F, {"StringToken \"A\""}},
      {"\"\\101\"", F, {"StringToken \"A\""}},
      {"\"\\0\"", F, {"StringToken \"\\000\""}},
      {"\"\\1018\"", F, {"StringToken \"A8\""}},
      {"\"\\0777\"\n", F, {"ErrorToken invalid char, value > 255", "ErrorToken new line in string denotation"}},
      {"\"\\777\"\n", F, {"ErrorToken invalid char, value > 255", "ErrorToken new line in string denotation"}},
      {"\"\\b\\v\"", F, {"StringToken \"\\010\\013\""}},
      {"\"\\q\"", F, {"StringToken \"q\""}},
      {"\"\\\tx\"", F, {"StringToken \"\tx\""}},
      {"\"\\", F, {"ErrorToken End of file inside String denotation"}},
  });
}

// One character between the quotes makes a CharToken, none or several make a CharListToken. A line
// end is accepted as the first or second character, but after two characters it is an error. The
// end-of-file text depends on how far the scanner came: nothing read gives "Char", one character
// "char" and two "char list". After \d300 scanning resumes at the closing quote, which then begins
// a denotation of its own and meets the end of the file.
TEST(Scanner, CharacterAndCharacterListDenotations) {
  runCases({
      {"''", F, {"CharListToken "}},
      {"'a'", F, {"CharToken 'a'"}},
      {"'ab'", F, {"CharListToken ab"}},
      {"'a\\nb'", F, {"CharListToken a\\nb"}},
      {"'\\n'", F, {"CharToken '\\n'"}},
      {"'\\x41'", F, {"CharToken 'A'"}},
      {"'\\d7'", F, {"CharToken '\\007'"}},
      {"'\\''", F, {"CharToken '\\''"}},
      {"'\"'", F, {"CharToken '\"'"}},
      {"'\\d300'", F, {"ErrorToken invalid char, value > 255", "ErrorToken End of file inside Char denotation"}},
      {"'a\\d300'", F, {"ErrorToken invalid char, value > 255", "ErrorToken End of file inside Char denotation"}},
      {"'\n'", F, {"CharToken '\n'"}},
      {"'\r\n'", F, {"CharToken '\n'"}},
      {"'\t'", F, {"CharToken '\t'"}},
      {"'", F, {"ErrorToken End of file inside Char denotation"}},
      {"'a", F, {"ErrorToken End of file inside char denotation"}},
      {"'ab", F, {"ErrorToken End of file inside char list denotation"}},
      {"'ab\nx", F, {"ErrorToken newline in char list", "IdentToken x"}},
      {"'a\nb'", F, {"CharListToken a\nb"}},
      {"'\\", F, {"ErrorToken End of file inside char denotation"}},
  });
}

// Decimal numbers keep their digits as text, so twenty nines come back unchanged. Octal and
// hexadecimal ones are converted and wrap to 32 bits with a sign: 0xffffffff is -1 and its
// negation 1, 0x80000000 is its own negation, and 040000000000 is 4 times 8 to the 10th, or 2 to
// the 32nd, which leaves 0.
TEST(Scanner, IntegerDenotations) {
  // A prefix counts only when a fitting digit follows; otherwise the 0 stands alone and the rest
  // is scanned afresh. "08" is 0 and 8, "019" is octal 1 and then 9, "0xg" is 0 and the identifier
  // xg. A signed zero keeps its sign only at the very end of the text: "-0" gives -0, but "-0 "
  // gives 0.
  runCases({
      {"0", F, {"IntToken 0"}},
      {"123", F, {"IntToken 123"}},
      {"123abc", F, {"IntToken 123", "IdentToken abc"}},
      {"0x1F", F, {"IntToken 31"}},
      {"0xff", F, {"IntToken 255"}},
      {"017", F, {"IntToken 15"}},
      {"-017", F, {"IntToken -15"}},
      {"-0x1F", F, {"IntToken -31"}},
      {"+017", F, {"IntToken 15"}},
      {"+0x1F", F, {"IntToken 31"}},
      {"08", F, {"IntToken 0", "IntToken 8"}},
      {"019", F, {"IntToken 1", "IntToken 9"}},
      {"0X1F", F, {"IntToken 0", "IdentToken X1F"}},
      {"0x ", F, {"IntToken 0", "IdentToken x"}},
      {"0x", F, {"IntToken 0", "IdentToken x"}},
      {"0xg", F, {"IntToken 0", "IdentToken xg"}},
      {"+0x", F, {"IntToken 0", "IdentToken x"}},
      {"-0", F, {"IntToken -0"}},
      {"-0 ", F, {"IntToken 0"}},
      {"+0", F, {"IntToken +0"}},
      {"+0 ", F, {"IntToken 0"}},
      {"0E5", F, {"IntToken 0", "IdentToken E5"}},
      {"-00", F, {"IntToken 0"}},
      {"0x100000000", F, {"IntToken 0"}},
      {"0xffffffff", F, {"IntToken -1"}},
      {"-0xffffffff", F, {"IntToken 1"}},
      {"0x80000000", F, {"IntToken -2147483648"}},
      {"-0x80000000", F, {"IntToken -2147483648"}},
      {"040000000000", F, {"IntToken 0"}},
      {"99999999999999999999", F, {"IntToken 99999999999999999999"}},
      {"1\t2", F, {"IntToken 1", "IntToken 2"}},
  });
}

// A point belongs to the number only if a digit follows: "1.x" is 1, a dot and x, which is also
// what lets "[1..5]" be read as a range. A point just before a line end gives the same error as
// one before the end of the file. Only a capital E starts an exponent, and its plus sign is
// dropped from the text, so "1E+5" becomes 1E5 and the error for "1E+ " names 1E. At the end of
// the text an unfinished exponent is delivered as it stands.
TEST(Scanner, RealDenotations) {
  runCases({
      {"1.5", F, {"RealToken 1.5"}},
      {"0.5", F, {"RealToken 0.5"}},
      {"-0.5", F, {"RealToken -0.5"}},
      {"-2.5", F, {"RealToken -2.5"}},
      {"+2.5", F, {"RealToken +2.5"}},
      {"1.x", F, {"IntToken 1", "DotToken", "IdentToken x"}},
      {"1.+", F, {"IntToken 1", "IdentToken .+"}},
      {"1..", F, {"IntToken 1", "DotDotToken"}},
      {"[1..5]", F, {"SquareOpenToken", "IntToken 1", "DotDotToken", "IntToken 5", "SquareCloseToken"}},
      {"1.", F, {"ErrorToken Incorrect Real at end of file: 1."}},
      {"1.\nx", F, {"ErrorToken Incorrect Real at end of file: 1.", "IdentToken x"}},
      {"0.", F, {"ErrorToken Incorrect Real at end of file: 0."}},
      {"1E5", F, {"RealToken 1E5"}},
      {"1.5E-3", F, {"RealToken 1.5E-3"}},
      {"1E+5", F, {"RealToken 1E5"}},
      {"1.5E+10x", F, {"RealToken 1.5E10", "IdentToken x"}},
      {"1E ", F, {"ErrorToken Digit or sign expected after 1E", }},
      {"1Ex", F, {"ErrorToken Digit or sign expected after 1E", "IdentToken x"}},
      {"1E- ", F, {"ErrorToken Digit expected after 1E-"}},
      {"1E+ ", F, {"ErrorToken Digit expected after 1E"}},
      {"1E", F, {"RealToken 1E"}},
      {"1E-", F, {"RealToken 1E-"}},
      {"1.5e3", F, {"RealToken 1.5", "IdentToken e3"}},
      {"1e3", F, {"IntToken 1", "IdentToken e3"}},
      {"1.5.5", F, {"RealToken 1.5", "DotToken", "IntToken 5"}},
  });
}

TEST(Scanner, Comments) {
  runCases({
      {"a /* b */ c", F, {"IdentToken a", "IdentToken c"}},
      {"a /* b /* c */ d */ e", F, {"IdentToken a", "IdentToken e"}},
      {"a /* b /* c */ d", F, {"IdentToken a", "ErrorToken end of file encountered inside comment"}},
      {"a /* b // */ c\n */ e", F, {"IdentToken a", "IdentToken e"}},
      {"a /* b // */ c", F, {"IdentToken a", "ErrorToken end of file encountered inside comment"}},
      {"a // x */\nb", F, {"IdentToken a", "IdentToken b"}},
      {"a //", F, {"IdentToken a"}},
      {"a /* b", F, {"IdentToken a", "ErrorToken end of file encountered inside comment"}},
      {"/*", F, {"ErrorToken end of file encountered inside comment"}},
      {"/*/", F, {"ErrorToken end of file encountered inside comment"}},
      {"/*/ x */ y", F, {"IdentToken y"}},
      {"/**/x", F, {"IdentToken x"}},
      {"/* **/x", F, {"IdentToken x"}},
      {"/* *\n/ */x", F, {"IdentToken x"}},
      {"/* *\t/ */x", F, {"IdentToken x"}},
      {"/* *", F, {"ErrorToken end of file encountered inside comment"}},
      {"/* \n\n */x", F, {"IdentToken x"}},
      {"a/b", F, {"IdentToken a", "IdentToken /", "IdentToken b"}},
      {"a /\nb", F, {"IdentToken a", "IdentToken /", "IdentToken b"}},
      {"a /", F, {"IdentToken a", "IdentToken /"}},
      {"a /=", F, {"IdentToken a", "IdentToken /="}},
      {"x // a\r y", F, {"IdentToken x", "IdentToken y"}},
      {"x\f\vy", F, {"IdentToken x", "IdentToken y"}},
  });
}

TEST(Scanner, VersionMarkerLines) {
  runCases({
      {"/*2.0\nx\n0.2*/\ny", F, {"IdentToken x", "IdentToken y"}},
      {"//1.3\nx\n//3.1\ny", F, {"IdentToken y"}},
      // The rewritten closing marker opens and closes a nested comment, so an
      // ordinary comment opened by the indented marker stays open.
      {"  /*2.0\nx\n0.2*/\ny", F, {"ErrorToken end of file encountered inside comment"}},
      {"  /*2.0\nx\n */\ny", F, {"IdentToken y"}},
      {"a //1.3\nx\n//3.1\ny", F,
       {"IdentToken a", "IdentToken x", "RealToken 3.1", "ErrorToken Unexpected end of comment, */", "IdentToken y"}},
      {"/*2.", F, {"ErrorToken end of file encountered inside comment"}},
      {"//3.1", F, {"RealToken 3.1", "ErrorToken Unexpected end of comment, */"}},
      {"x\r/*2.0\ny", F, {"IdentToken x", "IdentToken y"}},
  });
}

// Positions are line and column of a token's first character, both counted from 1. A tab moves on
// to the next multiple of four: in "abc\tx" it goes from 3 to 4 and x stands at 5, in "abcd\tx"
// from 4 to 8 and x stands at 9. Tabs inside comments and strings count in the same way.
TEST(Scanner, PositionsCountTabsToMultiplesOfFourAndEveryLineEnd) {
  struct PosCase {
    std::string text;
    Tokens tokens;
  };
  std::vector<PosCase> cases = {
      {"x", {"IdentToken x @1:1"}},
      {"\tx", {"IdentToken x @1:5"}},
      {"ab\tx", {"IdentToken ab @1:1", "IdentToken x @1:5"}},
      {"abc\tx", {"IdentToken abc @1:1", "IdentToken x @1:5"}},
      {"abcd\tx", {"IdentToken abcd @1:1", "IdentToken x @1:9"}},
      {"\t\t x", {"IdentToken x @1:10"}},
      {"a\nb", {"IdentToken a @1:1", "IdentToken b @2:1"}},
      {"a\r\nb", {"IdentToken a @1:1", "IdentToken b @2:1"}},
      {"a\rb", {"IdentToken a @1:1", "IdentToken b @2:1"}},
      {"a\n\r\n\rb", {"IdentToken a @1:1", "IdentToken b @4:1"}},
      {"a /* \t\n */ b", {"IdentToken a @1:1", "IdentToken b @2:5"}},
      {"/* x\t*/y", {"IdentToken y @1:11"}},
      {"\"a\tb\" c", {"StringToken \"a\tb\" @1:1", "IdentToken c @1:8"}},
      {"foo  bar", {"IdentToken foo @1:1", "IdentToken bar @1:6"}},
      {"  -1 x", {"IntToken -1 @1:3", "IdentToken x @1:6"}},
      {"__ x", {"ErrorToken __ is an illegal token @1:1", "IdentToken x @1:4"}},
      {"'a\nb' c", {"CharListToken a\nb @1:1", "IdentToken c @2:4"}},
      {"infixl\n 5 x", {"PriorityToken infixl 5 @1:1", "IdentToken x @2:4"}},
      {"{\n x\n} y", {"IdentToken y @3:3"}},
  };
  for (const PosCase& c : cases) {
    // Only a text that starts with a brace needs the Code context, where the brace opens a block
    // spanning several lines. The other rows are scanned under F.
    Tokens got = scanWithPositions(c.text, c.text[0] == '{' ? Code : F);
    // Drops the code block itself, so that the row states just the token behind it and thereby
    // where the block left the input.
    if (c.text[0] == '{') got.erase(got.begin());
    EXPECT_EQ(got, c.tokens) << "text: " << c.text;
  }
}

TEST(Scanner, EndOfFilePositionIsTheLineAfterTheLastLineEnd) {
  struct EofCase {
    std::string text;
    int line;
  };
  for (const EofCase& c : std::vector<EofCase>{{"", 2}, {"x", 2}, {"x\n", 3}, {"x\n\n", 4}, {"x //c", 3}}) {
    ScanState s = scanner_from_text("T.ovi", c.text);
    // Starts with a kind other than EndOfFileToken so that the loop is entered. The limit of ten
    // reads keeps the test from hanging if the end is not delivered; these texts need two at most.
    Token t(TokenKind::ErrorToken);
    for (int i = 0; i < 10 && t.kind != TokenKind::EndOfFileToken; ++i) t = scan_next_token(F, s);
    // Stops the test here if the end was not reached, since the position checks below would then
    // describe some other token.
    ASSERT_EQ(t.kind, TokenKind::EndOfFileToken);
    EXPECT_EQ(scan_get_position(s).fp_line, c.line) << c.text;
    EXPECT_EQ(scan_get_position(s).fp_col, 0);
    // Every further read answers the end of the file again.
    EXPECT_EQ(scan_next_token(F, s).kind, TokenKind::EndOfFileToken);
  }
}

// Callers of readChar see a single line feed for all three spellings, and the two characters of
// "\r\n" advance the line only once, so b is at 2:1 in each round.
TEST(Scanner, ReadCharDeliversEveryLineEndAsOneLineFeed) {
  for (std::string end : {"\n", "\r\n", "\r"}) {
    ScanState s = scanner_from_text("T.ovi", "a" + end + "b");
    Input& in = s.ss_input.si_input;
    EXPECT_EQ(readChar(in).c, 'a');
    CharRead r = readChar(in);
    EXPECT_EQ(r.c, '\n');
    EXPECT_FALSE(r.flag);
    EXPECT_EQ(readChar(in).c, 'b');
    EXPECT_EQ(in.inp_pos.fp_line, 2);
    EXPECT_EQ(in.inp_pos.fp_col, 1);
    // At the end of the file readChar again answers a line feed, and only the flag tells it from a
    // real line end, for which the flag was false above. Code that looks at the character alone
    // would take the end for one more line.
    r = readChar(in);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.c, '\n');
    EXPECT_TRUE(readChar(in).flag) << "the end of the file stays the end";
  }
}

TEST(Scanner, ReadNormalCharStopsAtLineEndsAndTabsWithoutConsuming) {
  ScanState s = scanner_from_text("T.ovi", "ab\tc\nd");
  Input& in = s.ss_input.si_input;
  EXPECT_EQ(readChar(in).c, 'a');
  EXPECT_EQ(readNormalChar(in).c, 'b');
  // The set flag means that there is no normal character here. The column stays at 2, which shows
  // that the tab has not been consumed; it takes a readChar to pass it.
  CharRead none = readNormalChar(in);
  EXPECT_TRUE(none.flag);
  EXPECT_EQ(in.inp_pos.fp_col, 2);
  EXPECT_EQ(readChar(in).c, '\t');
  EXPECT_EQ(in.inp_pos.fp_col, 4);
  EXPECT_EQ(readNormalChar(in).c, 'c');
  // Giving a character back must restore the column as well. It returns to 4, the place after the
  // tab, and the next read delivers c once more.
  charBack(in);
  EXPECT_EQ(in.inp_pos.fp_col, 4);
  EXPECT_EQ(readNormalChar(in).c, 'c');
  EXPECT_TRUE(readNormalChar(in).flag);
  // Takes up where the refused read stopped. The answer includes the line end, so a bare line feed
  // means an empty rest, while the empty string two reads later means that the file is used up.
  // The "d" comes without a line feed because the text has none there.
  EXPECT_EQ(read_rest_of_line(in), "\n");
  EXPECT_EQ(in.inp_pos.fp_line, 2);
  EXPECT_EQ(read_rest_of_line(in), "d");
  EXPECT_EQ(read_rest_of_line(in), "");
}

TEST(Scanner, SkipCommentsAnswersTheFirstSignificantCharacter) {
  ScanState s = scanner_from_text("T.ovi", "  // c\n /* d */ \t x /");
  Input& in = s.ss_input.si_input;
  SkipResult r = skip_comments(in);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.c, 'x');
  EXPECT_EQ(in.inp_pos.fp_line, 2);
  EXPECT_EQ(in.inp_pos.fp_col, 14);
  // A slash that begins no comment is significant and is returned itself, even as the last
  // character of the text, where nothing follows to decide by.
  r = skip_comments(in);
  EXPECT_EQ(r.c, '/');
  r = skip_comments(in);
  // With nothing left the answer is a line feed and not an error, so a caller needs at_end_of_file
  // to recognise the end.
  EXPECT_EQ(r.c, '\n');
  EXPECT_TRUE(at_end_of_file(in));
}

// scan_char_token requires that its character is the one just read from the same input, and
// charBack requires that one has been read. The first case passes the right character but has read
// nothing; the second has read x and passes y.
TEST(Scanner, MisusedCharacterReadersStopWithTheirFixedTexts) {
  struct Case {
    std::function<void(Input&)> misuse;
    std::string text;
  };
  std::vector<Case> cases = {
      {[](Input& in) { scan_char_token('x', F, in); },
       "scanner, scan_char_token: the first character is not the one read last"},
      {[](Input& in) {
         readChar(in);
         scan_char_token('y', F, in);
       },
       "scanner, scan_char_token: the first character is not the one read last"},
      {[](Input& in) { charBack(in); }, "scanner, charBack: no character to give back"},
  };
  for (const Case& c : cases) {
    // A misuse ends the process, so it runs in a child and the test program goes on to the next
    // case. The scanner state is made inside the child and is therefore new for each case.
    test::ChildResult r = test::runInChild([&c] {
      ScanState s = scanner_from_text("T.ovi", "x");
      c.misuse(s.ss_input.si_input);
    });
    // The output must be the fixed text exactly, without a line end or anything else around it,
    // and the exit status shows that the child did not run on to a normal end.
    EXPECT_EQ(r.out, c.text);
    EXPECT_EQ(r.status, 255);
  }
}


// The scanner takes short paths for the common tokens and for the way from
// one line end to the first token of the next line. Each must make the
// same token, consume the same characters and leave the same position as
// the general scanner.

// The token that the stream delivers first, with where the input stands
// afterwards.
std::string firstDelivered(const std::string& text, C context) {
  // Token, position and input index are joined in one string so that a single comparison covers
  // them. A path that makes the right token but takes a character too many or too few still
  // differs in the position or the index.
  ScanState s = scanner_from_text("T.ovi", text);
  Token t = scan_next_token(context, s);
  const Input& in = s.ss_input.si_input;
  return test::describe(t) + " @" + std::to_string(in.inp_pos.fp_line) + ":" + std::to_string(in.inp_pos.fp_col) +
         " next " + std::to_string(in.inp_index);
}

// The same token made by scan_char_token from the text's first character.
std::string firstByCharToken(const std::string& text, C context) {
  ScanState s = scanner_from_text("T.ovi", text);
  Input& in = s.ss_input.si_input;
  // The character has to be read first, because scan_char_token refuses one that was not read
  // last. The text must therefore begin with the token itself: a leading blank would be handed
  // over here as the first character, while scan_next_token skips it.
  CharRead r = readChar(in);
  Token t = scan_char_token(r.c, context, in);
  return test::describe(t) + " @" + std::to_string(in.inp_pos.fp_line) + ":" + std::to_string(in.inp_pos.fp_col) +
         " next " + std::to_string(in.inp_index);
}

// Only agreement between the two ways is checked; which token is right is stated by the tables of
// the Scanner tests. The texts put a common symbol or denotation before a blank, a tab, a line
// end, the end of the text and a character that lengthens it, since these are the places where a
// short path must decide whether it may finish alone.
TEST(ScannerShortPaths, CommonSymbolsAndDenotationsAreTheGeneralScannersTokens) {
  const std::vector<std::string> texts = {
      "=", "= x", "==", "=:", "=>", "=\t", "=\n", "=}", "|", "| x", "|}", "||", "|\n", "|-", ":", ": x", "::",
      ":: x", "::!", "::*", "::.", "::=", ":::", "::\n", "::\t", ":=", ":\n", "->", "-> x", "->>", "->.", "->\t",
      "->\n", "-", "- 1", "-1", "0", "0 ", "0\n", "0x1F", "0x", "0xg", "07", "08", "0.5", "0.", "0.x", "0E1", "00",
      "1", "123", "123 ", "123\r\n", "12.5", "12E3", "12.", "12..", "9\n", "1x", "1_", "4\t", "\"\"", "\"abc\"",
      "\"a\\nb\"", "\"ab", "\"ab\n\"", "\"a\tb\"", "\"a\r\"", "\"x\" y", "'a'", "'\\n'", "''", "'ab'",
      "'a", "'\t'", "' '", "'''", "'\n'", "'a'b", "'\"'"};
  for (C context : {G, T, F, Code, Gen})
    for (const std::string& text : texts)
      EXPECT_EQ(firstDelivered(text, context), firstByCharToken(text, context))
          << "text: " << text << ", context " << static_cast<int>(context);
}

// Combines the symbols with ten continuations in five contexts, so that cases nobody would list by
// hand are met too. Some pairs form a new token: "-" with "1" can be a signed number, "{" with "|"
// a generic bracket and, under Code, "{" with "}" an empty code block. A symbol added to the list
// is covered with all continuations at once.
TEST(ScannerShortPaths, OperatorSymbolsAndBracesAreTheGeneralScannersTokens) {
  const std::vector<std::string> symbols = {
      "<",  "<-", "<-:", "<-:=", "<->", "<|", "<|-", "<|->", "<|=", "<=", "<<", ">",  ">=", ">>", "+",   "++",
      "+-", "-",  "--",  "-->",  "->",  "->>", "-=", "*",   "*/",  "**", "*/*", "!",  "!!", "!=", "&",   "&&",
      "&=", ".",  "..",  "...",  ".=",  "..=", "\\", "\\\\", "\\\\=", "\\=", "=",  "==", "=:", "=:=", "=>",  "=>>",
      "=<", "|",  "||",  "|}",   "|=",  ":",   "::",   "::!", "::*", "::=", ":::", ":=", ":==", ":>", "#", "#!",
      "#!!", "##", "#=", "{",    "{|",  "}",   "^",    "^^",  "^x",  "~",   "~~",  "@",  "$",  "%",  "?",  "?!"};
  const std::vector<std::string> after = {"", " x", "x", "1", "(", "\t", "\n", "\r\n", "}", "|"};
  for (C context : {G, T, F, Code, Gen})
    for (const std::string& symbol : symbols)
      for (const std::string& rest : after) {
        const std::string text = symbol + rest;
        EXPECT_EQ(firstDelivered(text, context), firstByCharToken(text, context))
            << "text: " << text << ", context " << static_cast<int>(context);
      }
}

// Ties the operator path to is_special_char over all 256 byte values, so the two cannot drift
// apart unnoticed. A special character must lengthen the identifier that ~ begins; another one
// must end it. Only the first token is compared, because the second character may start something
// of its own, such as an unclosed string.
TEST(ScannerShortPaths, OperatorRunsAreTheCharactersOfIsSpecialChar) {
  for (int c = 0; c < 256; ++c) {
    // The counter is an int because a char could not reach 256 and the loop would not end. Where
    // char is signed, the values from 128 on become negative here, which tests that the lookup
    // accepts them.
    const char ch = static_cast<char>(c);
    const std::string text = std::string("~") + ch + "\n";
    const std::string expected = is_special_char(ch) ? "IdentToken ~" + std::string(1, ch) : "IdentToken ~";
    const Tokens tokens = scanAll(text);
    // Guards the access to tokens[0] below, which would be undefined on an empty list.
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens[0], expected) << "character " << c;
  }
}

// With the layout rule on, a token in the column of the current group gets a NewDefinitionToken
// with its own position before it, and the end of the file gives an EndGroupToken at column 0. In
// the first row g at column 1 starts a definition, while the equals sign at column 3 continues f.
// The last row has a group opened by let: its column is 9, that of y, so z at 3:9 starts a new
// definition there.
TEST(ScannerShortPaths, LineEndsIndentationCommentsAndMarkersUnderTheLayoutRule) {
  struct LineCase {
    std::string text;
    Tokens tokens;
  };
  const std::vector<LineCase> cases = {
      {"f x\r\n  = x\r\ng\r\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @1:3", "EqualToken @2:3", "IdentToken x @2:5", "NewDefinitionToken @3:1", "IdentToken g @3:1", "EndGroupToken @5:0"}},
      {"f x\r  = x\rg",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @1:3", "EqualToken @2:3", "IdentToken x @2:5", "NewDefinitionToken @3:1", "IdentToken g @3:1", "EndGroupToken @4:0"}},
      {"f\n\t\tx\n  \t y\n\t  z\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:9", "IdentToken y @3:6", "IdentToken z @4:7", "EndGroupToken @6:0"}},
      {"f\n// note\n  x\n/* a\n b */ y\n   /* c */ z\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @3:3", "IdentToken y @5:7", "IdentToken z @6:12", "EndGroupToken @8:0"}},
      {"f\n   \n\t\n\n  x\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @5:3", "EndGroupToken @7:0"}},
      {"f\n  x",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "EndGroupToken @3:0"}},
      {"f\n  x\n  ",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "EndGroupToken @4:0"}},
      {"f\n/*2.0\nx\n0.2*/\ny\n//1.3\nz\n//3.1\nw\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "NewDefinitionToken @3:1", "IdentToken x @3:1", "NewDefinitionToken @5:1", "IdentToken y @5:1", "NewDefinitionToken @9:1", "IdentToken w @9:1", "EndGroupToken @11:0"}},
      {"f\n\f  x\n\v y\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:4", "IdentToken y @3:3", "EndGroupToken @5:0"}},
      {"f\n/ x\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "NewDefinitionToken @2:1", "IdentToken / @2:1", "IdentToken x @2:3", "EndGroupToken @4:0"}},
      {"f x =\n    let y = 1\n        z = 2\n    in y\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @1:3", "EqualToken @1:5", "LetToken False @2:5", "IdentToken y @2:9", "EqualToken @2:11", "IntToken 1 @2:13", "NewDefinitionToken @3:9", "IdentToken z @3:9", "EqualToken @3:11", "IntToken 2 @3:13", "InToken @4:5", "IdentToken y @4:8", "EndGroupToken @6:0"}},
  };
  for (const LineCase& c : cases) EXPECT_EQ(scanWithPositions(c.text, F, true), c.tokens) << "text: " << c.text;
}

// The lines are passed as one run, with every kind of line end; whatever
// needs a line exactly as it is loaded (a line that may begin with a
// version marker, a comment, a denotation read across line ends, the last
// line) ends the run there, and the lines after it are loaded one by one
// until the next run.
TEST(ScannerShortPaths, LinesPassedInARunEndWhereALineIsNeededWhole) {
  struct LineCase {
    std::string text;
    Tokens tokens;
  };
  // Lines that begin with 0 or / at the first column might be markers, so the rows include some
  // that turn out to be plain tokens: "0", "0.5", "00" and "/". They must be scanned like any
  // other line. The last two rows repeat the crossing comments, denotations and unclosed strings
  // with the other line ends, including two bare carriage returns that make an empty line.
  const std::vector<LineCase> cases = {
      {"f\n  x\n\r  y\n  z\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "IdentToken y @4:3", "IdentToken z @5:3", "EndGroupToken @7:0"}},
      {"f\n  x\r\n  y\n\n  z\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "IdentToken y @3:3", "IdentToken z @5:3", "EndGroupToken @7:0"}},
      {"f\n  x\n/*2.0\ny\n0.2*/\n  z\n0\n  w\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "NewDefinitionToken @4:1", "IdentToken y @4:1", "IdentToken z @6:3", "NewDefinitionToken @7:1", "IntToken 0 @7:1", "IdentToken w @8:3", "EndGroupToken @10:0"}},
      {"f\n  x\n//1.3\n  y\n//3.1\n  z\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "IdentToken z @6:3", "EndGroupToken @8:0"}},
      {"f\n  x /* a\n b */ y\n\n  z // c\n  w\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "IdentToken y @3:7", "IdentToken z @5:3", "IdentToken w @6:3", "EndGroupToken @8:0"}},
      {"f\n  'a\nb' c\n  \"d\n  z\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "CharListToken a\nb @2:3", "IdentToken c @3:4", "ErrorToken new line in string denotation @4:3", "IdentToken z @5:3", "EndGroupToken @7:0"}},
      {"f\n  x\n\n  y z",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "IdentToken y @4:3", "IdentToken z @4:5", "EndGroupToken @5:0"}},
      {"f\n  x\n0.5\n00\n/\n  y\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "NewDefinitionToken @3:1", "RealToken 0.5 @3:1", "NewDefinitionToken @4:1", "IntToken 0 @4:1", "NewDefinitionToken @5:1", "IdentToken / @5:1", "IdentToken y @6:3", "EndGroupToken @8:0"}},
      {"f\r\n  x // c\r\n  y\r\n  'a\r\nb' z\r\n0\r\n  w\r\n",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "IdentToken y @3:3", "CharListToken a\nb @4:3", "IdentToken z @5:4", "NewDefinitionToken @6:1", "IntToken 0 @6:1", "IdentToken w @7:3", "EndGroupToken @9:0"}},
      {"f\r  x /* a\r b */ y\r\r  \"c\r  z\r",
       {"NewDefinitionToken @1:1", "IdentToken f @1:1", "IdentToken x @2:3", "IdentToken y @3:7", "ErrorToken new line in string denotation @5:3", "IdentToken z @6:3", "EndGroupToken @8:0"}},
  };
  for (const LineCase& c : cases) EXPECT_EQ(scanWithPositions(c.text, F, true), c.tokens) << "text: " << c.text;
}

}  // namespace
}  // namespace ovc
