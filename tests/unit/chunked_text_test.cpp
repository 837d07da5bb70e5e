#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chunked_text.h"

namespace ovc {
namespace {

using namespace std::literals;

// The first `end` bytes of the text, as its pieces give them, and the
// sizes of those pieces.
std::string prefix(const ChunkedText& text, size_t end, std::vector<size_t>* sizes = nullptr) {
  std::string out;
  text.for_each_piece(end, [&](std::string_view piece) {
    out += piece;
    if (sizes != nullptr) sizes->push_back(piece.size());
  });
  return out;
}

TEST(ChunkedText, AnEmptyTextHasNoPieces) {
  ChunkedText text(4);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.size(), 0u);
  std::vector<size_t> sizes;
  EXPECT_EQ(prefix(text, 10, &sizes), "");
  EXPECT_TRUE(sizes.empty());
  text.append("");
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(prefix(text, 0), "");
}

TEST(ChunkedText, AppendsAcrossChunkBoundaries) {
  // Appends that end inside a chunk, exactly at its end, and that span
  // several chunks.
  ChunkedText text(4);
  std::string whole;
  for (const std::string_view part : {"ab"sv, "cd"sv, "efghijklmn"sv, "o"sv, ""sv, "pqr"sv, "stuvwxyz"sv}) {
    text.append(part);
    whole += part;
    EXPECT_EQ(text.size(), whole.size());
    EXPECT_EQ(prefix(text, text.size()), whole);
  }
  std::vector<size_t> sizes;
  EXPECT_EQ(prefix(text, whole.size(), &sizes), whole);
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 4, 4, 4, 4, 4, 2}));
}

TEST(ChunkedText, WritesEveryPrefixAtAndAcrossBoundaries) {
  ChunkedText text(5);
  const std::string whole = "the rules as they are linked, in chunks";
  for (size_t i = 0; i < whole.size(); i += 3) text.append(std::string_view(whole).substr(i, 3));
  for (size_t end = 0; end <= whole.size(); ++end) {
    std::vector<size_t> sizes;
    EXPECT_EQ(prefix(text, end, &sizes), whole.substr(0, end)) << end;
    EXPECT_EQ(sizes.size(), (end + 4) / 5) << end;
  }
  // A prefix past the end is the whole text.
  EXPECT_EQ(prefix(text, whole.size() + 7), whole);
}

TEST(ChunkedText, ClearedItIsEmptyAndTakesTextAgain) {
  ChunkedText text(3);
  text.append("abcdefg");
  text.clear();
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(prefix(text, 7), "");
  text.append("xyzw");
  EXPECT_EQ(prefix(text, 4), "xyzw");
  EXPECT_EQ(prefix(text, 3), "xyz");
}

}  // namespace
}  // namespace ovc
