// The layout rule of the alternative syntax: the braces and semicolons the
// parser is handed for a layout, and the messages of the rule, each in its
// frame and at the token after the one the rule dropped.

#include <gtest/gtest.h>

#include <deque>
#include <span>
#include <string>

#include "altsyntax/parse.h"
#include "core/predef.h"

namespace ovc {
namespace {

class AltLayout : public ::testing::Test {
 protected:
  AltLayout() : table_(newHashTable(SymbolHeap())) {}

  // The printed tokens as delivered, joined by blanks, and the messages.
  std::pair<std::string, std::string> run(const std::string& text) {
    File errors = File::memory();
    std::deque<std::string> texts;
    std::string out;
    for (const AltTokenCell& c : alt_layout_tokens(text, "A_.ovd", table_, errors, texts)) {
      if (!out.empty()) out += " ";
      out += token_text(c.token);
    }
    return {out, errors.contents()};
  }

  struct Case {
    std::string text;
    std::string tokens;
    std::string messages;
  };
  void expect(std::span<const Case> cases) {
    for (const Case& c : cases) {
      const auto [tokens, messages] = run(c.text);
      EXPECT_EQ(tokens, c.tokens) << c.text;
      EXPECT_EQ(messages, c.messages) << c.text;
    }
  }

  HashTable table_;
};

TEST_F(AltLayout, BracesAndSemicolonsOfTheLayout) {
  const Case cases[] = {
      {"module M where\nf x = case x of\n  1 -> a\n  2 -> b\ng = 3",
       "module conid M_ where { varid f_ varid x_ = case varid x_ of { integer 1 -> varid a_ ; integer 2 -> varid b_ "
       "} ; varid g_ = integer 3 } end of file",
       ""},
      // Without a header and braces, no group: nothing between the
      // declarations.
      {"f = 1\ng = 2", "varid f_ = integer 1 varid g_ = integer 2 end of file", ""},
      // A written "{" after a group keyword stands for the group.
      {"module M where {\n x ; y }", "module conid M_ where { varid x_ ; varid y_ } end of file", ""},
      // On one line, "in" is delivered inside the group of "let"; the
      // group closes at the end of the file here.
      {"x = let y = 1 in y", "varid x_ = let { varid y_ = integer 1 in varid y_ } end of file", ""},
      // Implicit groups still open at the end of the file close one by
      // one.
      {"module M where\nf = do\n  x\n  y", "module conid M_ where { varid f_ = do { varid x_ ; varid y_ } } end of file",
       ""},
  };
  expect(cases);
}

TEST_F(AltLayout, MessagesOfTheRule) {
  const Case cases[] = {
      // A "}" with no context to close is dropped.
      {"x }", "varid x_ end of file", "Parse error [A_.ovd,1;1]: missing curly open\n"},
      // A "}" inside a group opened by layout is dropped.
      {"module M where\nx }\ny", "module conid M_ where { varid x_ ; varid y_ } end of file",
       "Parse error [A_.ovd,3;1]: Note 2\n"},
      // A group that does not start to the right of its enclosing one is
      // not opened; its first token follows without a ";".
      {"module M where\nx = let\ny", "module conid M_ where { varid x_ = let varid y_ } end of file",
       "Parse error [A_.ovd,3;1]: Note 3\n"},
      {"module M where\nx where", "module conid M_ where { varid x_ where } end of file",
       "Parse error [A_.ovd,2;1]: Note 3\n"},
      // The end of the file inside a written "{": "no more token" comes
      // first, so "Note 5" after it is not written; the context closes.
      {"{ x", "{ varid x_ } end of file", "Parse error [A_.ovd,1;1]: no more token\n"},
      // Scanner errors become messages at the token after them; a
      // qualified name only warns, and is dropped.
      {"a -} b", "varid a_ varid b_ end of file", "Parse error [A_.ovd,1;6]: Unexpected end of comment.\n"},
      {"import Data.List x", "import conid List_ varid x_ end of file",
       "Parse warning [A_.ovd,1;13]: Qualified name\n"},
      // Only the first error is written, and no warning after it.
      {"x } -} A.b y", "varid x_ varid b_ varid y_ end of file", "Parse error [A_.ovd,1;5]: missing curly open\n"},
      {"A.b } y", "varid b_ varid y_ end of file",
       "Parse warning [A_.ovd,1;3]: Qualified name\nParse error [A_.ovd,1;7]: missing curly open\n"},
  };
  expect(cases);
}

}  // namespace
}  // namespace ovc
