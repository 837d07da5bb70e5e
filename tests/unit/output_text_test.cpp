#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/output_text.h"

namespace ovc {
namespace {

using namespace std::literals;

TEST(OutputText, AnEmptyTextIsEmpty) {
  OutputText text;
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.view(), ""sv);
  // Nothing appended makes no room and no text.
  text.append(""sv);
  text.append(0, 'x');
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.find('x'), OutputText::npos);
}

TEST(OutputText, KeepsWhatIsAppendedAcrossItsGrowing) {
  // Pieces of every kind, far more than the first room, against the same
  // made in a std::string.
  OutputText text;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "name" + std::to_string(i);
    text += name;
    expected += name;
    text += ' ';
    expected += ' ';
    text.append(static_cast<size_t>(i % 7), '-');
    expected.append(static_cast<size_t>(i % 7), '-');
    text.append_number(i - 1000);
    expected += std::to_string(i - 1000);
    text += "\n"sv;
    expected += "\n";
    ASSERT_EQ(text.size(), expected.size()) << i;
  }
  EXPECT_EQ(text.view(), expected);
}

TEST(OutputText, CopiesPiecesOfEveryLength) {
  // Short pieces are copied by overlapping words: every length around
  // their bounds, at every place in the room, each piece its own bytes.
  const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  OutputText text;
  std::string expected;
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t from = 0; from < 3; ++from) {
      const std::string_view piece = std::string_view(source).substr(from, n);
      text.append(piece);
      expected += piece;
      text += '|';
      expected += '|';
    }
  }
  EXPECT_EQ(text.view(), expected);
}

TEST(OutputText, WritesTheNumbersAtTheEndsOfTheirRange) {
  const struct {
    int64_t n;
    std::string_view written;
  } cases[] = {
      {0, "0"},
      {-1, "-1"},
      {9, "9"},
      {10, "10"},
      {-10, "-10"},
      {99, "99"},
      {-99, "-99"},
      {100, "100"},
      {-100, "-100"},
      {999, "999"},
      {1000, "1000"},
      {4096, "4096"},
      {12345, "12345"},
      {100000, "100000"},
      {-1000001, "-1000001"},
      {2147483647, "2147483647"},
      {-2147483648LL, "-2147483648"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    OutputText text;
    text += "x"sv;
    text.append_number(c.n);
    EXPECT_EQ(text.view(), "x"s + std::string(c.written)) << c.n;
  }
}

// Every number of up to seven digits, either sign, is written as the
// library writes it: the short ones, the ones put two digits at a time and
// the first ones past them.
TEST(OutputText, WritesEveryNumberOfUpToSevenDigitsAsTheLibraryDoes) {
  char room[OutputText::kNumberRoom];
  char expected[OutputText::kNumberRoom];
  for (int64_t n = -1000100; n <= 1000100; ++n) {
    const char* end = OutputText::put_number(room, n);
    const char* expected_end = std::to_chars(expected, expected + sizeof expected, n).ptr;
    ASSERT_EQ(std::string_view(room, static_cast<size_t>(end - room)),
              std::string_view(expected, static_cast<size_t>(expected_end - expected)))
        << n;
  }
}

// Pieces put in room made once for them come out as the same pieces
// appended one by one: from no room at all, across the text's growing,
// after room asked for and not all taken, and numbers at the ends of
// their range.
TEST(OutputText, PiecesPutInRoomMadeOnceForThemAreTheTextAppended) {
  const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  OutputText text;
  std::string expected;
  // Room asked for and none taken leaves the text as it was.
  text.end_at(text.room_for(10));
  EXPECT_TRUE(text.empty());
  const int64_t numbers[] = {0, -1, 9, 10, 99, 100, -100, 4096, 2147483647, INT64_MIN, INT64_MAX};
  for (size_t i = 0; i < 3000; ++i) {
    const std::string_view name = std::string_view(source).substr(i % 5, i % 41);
    const int64_t n = numbers[i % std::size(numbers)];
    char* at = text.room_for(name.size() + 2 + OutputText::kNumberRoom + 10);
    at = OutputText::put(at, name);
    *at++ = '#';
    at = OutputText::put_number(at, n);
    *at++ = ' ';
    text.end_at(at);
    expected += std::string(name) + "#" + std::to_string(n) + " ";
    ASSERT_EQ(text.size(), expected.size()) << i;
  }
  EXPECT_EQ(text.view(), expected);
  // And appended to after.
  text += "end"sv;
  EXPECT_EQ(text.view(), expected + "end");
}

TEST(OutputText, InsertsBeforeAByteAndFindsFromAPlace) {
  OutputText text;
  text += "f (g x) y"sv;
  EXPECT_EQ(text.find(' '), 1u);
  EXPECT_EQ(text.find(' ', 2), 4u);
  EXPECT_EQ(text.find(' ', 8), OutputText::npos);
  EXPECT_EQ(text.find(' ', 100), OutputText::npos);
  text.insert(2, '(');
  text += ')';
  EXPECT_EQ(text.view(), "f ((g x) y)"sv);
  // At the very start and at the very end.
  text.insert(0, '[');
  text.insert(text.size(), ']');
  EXPECT_EQ(text.view(), "[f ((g x) y)]"sv);
}

TEST(OutputText, ClearedItKeepsItsRoomAndTakesTextAgain) {
  OutputText text;
  text.reserve(100);
  text += "the first rule"sv;
  const char* room = text.data();
  text.clear();
  EXPECT_TRUE(text.empty());
  text += "the next"sv;
  EXPECT_EQ(text.view(), "the next"sv);
  EXPECT_EQ(text.data(), room);
  text.release();
  EXPECT_TRUE(text.empty());
  text += 'z';
  EXPECT_EQ(text.view(), "z"sv);
}

}  // namespace
}  // namespace ovc
