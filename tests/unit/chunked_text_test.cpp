#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/chunked_text.h"
#include "scan_helpers.h"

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

TEST(ChunkedText, KeptInAFileGivesTheSameText) {
  // Where the file is asked for, and what the text then keeps in it: the
  // chunks filled after the ask, none where no file was made or a chunk
  // was already full in memory. Every prefix reads the same in all cases.
  test::TempDir folder;
  struct Case {
    const char* what;
    std::string folder;
    size_t before;  // bytes appended before the ask
    bool kept;
    size_t chunks_in_file;
  };
  const std::string whole = "rules written as they are linked, and their text kept aside";
  const Case cases[] = {
      {"asked first", folder.path(), 0, true, whole.size() / 4},
      {"asked inside the first chunk", folder.path(), 3, true, whole.size() / 4},
      {"asked after a full chunk", folder.path(), 4, false, 0},
      {"no such folder", folder.path() + "missing/", 0, false, 0},
  };
  for (const Case& c : cases) {
    ChunkedText text(4);
    text.append(std::string_view(whole).substr(0, c.before));
    EXPECT_EQ(text.keep_in_file(c.folder), c.kept) << c.what;
    for (size_t i = c.before; i < whole.size(); i += 5) text.append(std::string_view(whole).substr(i, 5));
    EXPECT_EQ(text.chunks_in_file(), c.chunks_in_file) << c.what;
    for (size_t end = 0; end <= whole.size(); ++end) {
      std::vector<size_t> sizes;
      EXPECT_EQ(prefix(text, end, &sizes), whole.substr(0, end)) << c.what << " " << end;
      EXPECT_EQ(sizes.size(), (end + 3) / 4) << c.what << " " << end;
    }
    // The file is unnamed: nothing shows in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << c.what;
    // Cleared, it forgets the file and keeps a new text in memory.
    text.clear();
    text.append("abcdefghij");
    EXPECT_EQ(text.chunks_in_file(), 0u) << c.what;
    EXPECT_EQ(prefix(text, 10), "abcdefghij") << c.what;
  }
}

}  // namespace
}  // namespace ovc
