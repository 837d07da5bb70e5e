// Module files: the line reader, finding files through the search folders,
// and inputs that must neither crash, hang nor read out of bounds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "parser/scanner.h"
#include "platform/linereader.h"
#include "scan_helpers.h"
#include "scanner_messages.h"

namespace ovc {
namespace {

using test::describe;
using test::scanAll;
using test::TempDir;
using Tokens = std::vector<std::string>;
using C = ScanContext;

// An empty span is the one sign of the end: a blank line still carries its line end, so it comes
// as one or two bytes and does not stop the loop. Lines are copied by length, so a NUL inside one
// survives.
std::vector<std::string> allLines(LineReader& r) {
  std::vector<std::string> lines;
  for (std::span<char> l; !(l = r.nextLine()).empty();) lines.emplace_back(l.data(), l.size());
  return lines;
}

TEST(LineReader, SplitsAtEveryLineEndAndKeepsIt) {
  // The length is given because the text holds a NUL, at which a plain C string would stop. A
  // carriage return and a line feed together make one line end, while the two carriage returns in
  // a row make two lines of one byte each.
  const std::string text = std::string("a\nb\r\nc\rd\0e\n\n\r\rf", 15);
  const std::vector<std::string> expected = {"a\n", "b\r\n", "c\r", std::string("d\0e\n", 4), "\n", "\r", "\r", "f"};
  LineReader memory = LineReader::fromText(text);
  EXPECT_EQ(allLines(memory), expected);
  EXPECT_TRUE(memory.nextLine().empty()) << "the end stays the end";
  TempDir dir;
  std::optional<LineReader> disk = LineReader::open(dir.write("t.txt", text));
  ASSERT_TRUE(disk);
  EXPECT_EQ(allLines(*disk), expected);
  EXPECT_TRUE(disk->atEnd());
}

TEST(LineReader, LinesAcrossBlockBoundariesAndLongLines) {
  // A carriage return as the last byte of a block, a line feed as the first
  // byte of the next, and lines much longer than a block.
  std::string crlf_at_boundary = std::string(65535, 'x') + "\r\n" + "y";
  std::string cr_at_boundary = std::string(65535, 'x') + "\r" + "y\n";
  std::string long_lines = std::string(3 << 20, 'a') + "\n" + std::string(100, 'b') + "\n" + std::string(1 << 20, 'c');
  TempDir dir;
  struct Case {
    std::string text;
    std::vector<size_t> sizes;
  };
  // The sizes rest on blocks of 65536 bytes: 65535 x's put the carriage return at offset 65535.
  // With a line feed next, the first line has 65535 + 2 = 65537 bytes; with a y next it has 65536.
  // The reader can tell the two apart only by looking into the following block. An empty text
  // gives no line at all.
  for (const Case& c : std::vector<Case>{{crlf_at_boundary, {65537, 1}},
                                         {cr_at_boundary, {65536, 2}},
                                         {long_lines, {(3u << 20) + 1, 101, 1u << 20}},
                                         {"", {}}}) {
    std::optional<LineReader> r = LineReader::open(dir.write("t.txt", c.text));
    ASSERT_TRUE(r);
    // The sizes show where the lines were split, the joined text that no byte was lost, doubled or
    // changed on the way.
    std::vector<size_t> sizes;
    std::string joined;
    for (std::span<char> l; !(l = r->nextLine()).empty();) {
      sizes.push_back(l.size());
      joined.append(l.data(), l.size());
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(joined, c.text);
  }
}

TEST(LineReader, ALastLineWithoutLineEndComesWholeFromAFile) {
  // The last line longer than the lines before it, and one across blocks.
  const std::vector<std::vector<std::string>> cases = {
      {"x\n", "abc def ghi"},
      {"ab\n", "cd\r\n", "a last line longer than the others"},
      {"\r", "last"},
      {std::string(65535, 'x') + "\n", std::string(100000, 'y')},
  };
  TempDir dir;
  // The text is made by joining the expected lines, so every line but the last of a case needs its
  // own line end. A line ending in a bare carriage return must not be followed by one starting
  // with a line feed, or the reader would take the two as one line end.
  for (const std::vector<std::string>& lines : cases) {
    std::string text;
    for (const std::string& l : lines) text += l;
    std::optional<LineReader> disk = LineReader::open(dir.write("t.txt", text));
    ASSERT_TRUE(disk);
    EXPECT_EQ(allLines(*disk), lines) << "text: " << text.substr(0, 40);
    LineReader memory = LineReader::fromText(text);
    EXPECT_EQ(allLines(memory), lines);
  }
}

TEST(LineReader, EveryLineLengthAroundTheSearchWidthAndEveryLineEnd) {
  // Line ends at every offset within and just past the first chunks of
  // bytes that the line feed is looked for in, with carriage returns
  // before line feeds of the same chunk, and as the last bytes of the text.
  const std::vector<std::string> ends = {"\n", "\r\n", "\r"};
  std::vector<std::string> lines;
  std::string text;
  // Makes 41 * 3 = 123 lines, with the order of the line ends rotated by the length. For length 0
  // the order is line feed, both, carriage return, so no bare carriage return comes just before an
  // empty line that starts with a line feed; those would merge and the expected list would be
  // wrong.
  for (size_t length = 0; length <= 40; ++length)
    for (size_t e = 0; e < ends.size(); ++e) {
      std::string line(length, static_cast<char>('a' + length % 26));
      // Puts a NUL in the middle of every fifth length, such as offset 3 of the line of 6 bytes,
      // since a NUL is an ordinary byte of a line and must not end it.
      if (length % 5 == 1) line[length / 2] = '\0';
      lines.push_back(line + ends[(length + e) % ends.size()]);
      text += lines.back();
    }
  TempDir dir;
  for (size_t cut : {text.size(), text.size() - 1, text.size() - 2}) {
    std::vector<std::string> expected = lines;
    std::string prefix = text.substr(0, cut);
    // Takes the cut bytes off the back of the expected lines and drops a line that becomes empty.
    // The last line is 40 letters and a line feed, so a cut of one byte leaves 40 bytes with no
    // line end, and a cut of two leaves 39.
    for (size_t dropped = text.size() - cut; dropped > 0;) {
      const size_t n = std::min(dropped, expected.back().size());
      expected.back().resize(expected.back().size() - n);
      dropped -= n;
      if (expected.back().empty()) expected.pop_back();
    }
    LineReader memory = LineReader::fromText(prefix);
    EXPECT_EQ(allLines(memory), expected) << "cut " << cut;
    std::optional<LineReader> disk = LineReader::open(dir.write("t.txt", prefix));
    ASSERT_TRUE(disk);
    EXPECT_EQ(allLines(*disk), expected) << "cut " << cut;
  }
}

TEST(LineReader, QuickLineAnswersTheNextLineWithoutTakingIt) {
  // Lines with each line end, a NUL, and a last line without one; from
  // memory and from a file whose lines cross a block.
  const std::string text = std::string("ab\ncd\r\ne\rf\n\ng\0h\n", 17) + std::string(70000, 'x') + "\nlast";
  TempDir dir;
  std::optional<LineReader> disk = LineReader::open(dir.write("t.txt", text));
  ASSERT_TRUE(disk);
  LineReader memory = LineReader::fromText(text);
  for (LineReader* r : {&memory, &*disk}) {
    std::string joined;
    size_t quick = 0;
    // The flag flips on every round, also after a line that came by nextLine, so that both ways of
    // taking a quick line are used in turn on the same reader.
    for (bool take = false;; take = !take) {
      const std::span<char> q = r->quickLine();
      // An empty quick line does not mean the end of the text, only that this line cannot be had
      // quickly. nextLine must then be asked, and only when it is empty as well is the text used
      // up.
      if (q.empty()) {
        const std::span<char> l = r->nextLine();
        if (l.empty()) break;
        joined.append(l.data(), l.size());
        continue;
      }
      ++quick;
      EXPECT_EQ(q.back(), '\n') << "a quick line ends in a line feed";
      const std::span<char> again = r->quickLine();
      EXPECT_TRUE(again.data() == q.data() && again.size() == q.size()) << "quickLine takes nothing";
      // Taking it either way answers the same line.
      if (take) {
        r->takeQuickLine(q);
      } else {
        const std::span<char> l = r->nextLine();
        // Comparing the pointers and not just the bytes shows that nextLine hands out the very
        // line that quickLine had shown, not the one after it or a copy.
        EXPECT_TRUE(l.data() == q.data() && l.size() == q.size());
      }
      joined.append(q.data(), q.size());
    }
    EXPECT_EQ(joined, text);
    EXPECT_GT(quick, 0u);
  }
  // Where no carriage return comes, every line after the first (which
  // starts the search for carriage returns) comes quickly.
  LineReader plain = LineReader::fromText("a\n\nbc\n" + std::string(40, 'd') + "\n");
  EXPECT_EQ(plain.nextLine().size(), 2u);
  // After the two bytes of the first line come the blank line with 1 byte, bc and its line feed
  // with 3, and forty d's and theirs with 41. Each must be taken before the next quickLine call,
  // which would otherwise show the same line again.
  for (size_t size : {1u, 3u, 41u}) {
    const std::span<char> q = plain.quickLine();
    EXPECT_EQ(q.size(), size);
    plain.takeQuickLine(q);
  }
  EXPECT_TRUE(plain.quickLine().empty());
  EXPECT_TRUE(plain.nextLine().empty());
}

// The length of the first line of the text, by the reader's line ends.
size_t firstLineLength(const std::string& text) {
  const size_t e = text.find_first_of("\r\n");
  if (e == std::string::npos) return text.size();
  // A carriage return directly before a line feed counts with it as one line end. A text starting
  // with cd and both bytes gives 2 + 2 = 4, while e, a carriage return and f give 1 + 1 = 2. The
  // bound on e + 1 keeps a carriage return in last place from being looked past.
  return text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n' ? e + 2 : e + 1;
}

// A run holds every whole line that is left, with every kind of line end,
// and the lines given back from it come again, one by one or in a run.
TEST(LineReader, QuickLinesAnswerEveryWholeLineThatIsLeft) {
  const std::string text = std::string("ab\ncd\r\ne\rf\n\ng\0h\n", 17) + std::string(70000, 'x') + "\r\nlast";
  TempDir dir;
  std::optional<LineReader> disk = LineReader::open(dir.write("t.txt", text));
  ASSERT_TRUE(disk);
  LineReader memory = LineReader::fromText(text);
  for (LineReader* r : {&memory, &*disk}) {
    std::string joined;
    // The text has eight lines. The first and the last come by nextLine, and each of the six
    // between starts a run of its own, because all but the first line of every run is given back.
    size_t runs = 0;
    for (;;) {
      const std::span<char> q = r->quickLines();
      if (q.empty()) {
        const std::span<char> l = r->nextLine();
        if (l.empty()) break;
        joined.append(l.data(), l.size());
        continue;
      }
      ++runs;
      const std::string run(q.data(), q.size());
      // The four bytes taken off are the word last, which has no line end and so belongs to no
      // run. What was read before plus the run must reach exactly to that word, even on disk,
      // where the run crosses a block.
      EXPECT_EQ(joined.size() + run.size(), text.size() - 4) << "a run ends at the last line end";
      // Only the run's first line is kept; the rest comes again.
      r->takeQuickLines(q);
      // giveBackLines counts bytes from the end of the run just taken, so the amount must fall on
      // the start of a line. For the run that starts at cd, first is 4 and everything from e
      // onwards goes back to be read again.
      const size_t first = firstLineLength(run);
      r->giveBackLines(run.size() - first);
      joined += run.substr(0, first);
    }
    EXPECT_EQ(joined, text);
    // The first line comes by nextLine, which reads the text; the last,
    // without a line end, too.
    EXPECT_EQ(runs, 6u);
  }
  // A text with no line end has no run.
  LineReader single = LineReader::fromText("no line end");
  EXPECT_EQ(single.nextLine().size(), 11u);
  EXPECT_TRUE(single.quickLines().empty());
}

TEST(LineReader, LinesStayInPlaceUntilTheReaderIsDestroyed) {
  // Enough lines for several blocks of the file.
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    lines.push_back("line " + std::to_string(i) + (i % 7 == 0 ? "\r\n" : "\n"));
    text += lines.back();
  }
  TempDir dir;
  std::optional<LineReader> disk = LineReader::open(dir.write("t.txt", text));
  ASSERT_TRUE(disk);
  LineReader memory = LineReader::fromText(text);
  for (LineReader* r : {&*disk, &memory}) {
    // The lines are gathered as spans without copying, which works only for a reader that keeps
    // them in place. Otherwise a later nextLine could overwrite the bytes that an earlier span
    // points to.
    EXPECT_TRUE(r->keepsLinesInPlace());
    std::vector<std::span<char>> spans;
    for (std::span<char> l; !(l = r->nextLine()).empty();) spans.push_back(l);
    // Closing comes before the comparison, so the spans must still be readable when the reader has
    // let go of its input. The reader itself is still alive here, which is what the spans depend
    // on.
    r->close();
    ASSERT_EQ(spans.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
      ASSERT_EQ(std::string(spans[i].data(), spans[i].size()), lines[i]) << "line " << i;
  }
}

TEST(LineReader, MissingFileDoesNotOpen) {
  TempDir dir;
  EXPECT_FALSE(LineReader::open(dir.path() + "absent.ovi"));
  EXPECT_FALSE(LineReader::open(dir.path())) << "a folder is no file";
}

// See Note [Module files that are no regular files]. Opening a FIFO used to
// wait for a writer, so the looks are made in a child that an alarm ends.
TEST(LineReader, OnlyARegularFileOpensAndOpeningNeverWaits) {
  TempDir dir;
  const std::string fifo = dir.path() + "F.ovi";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = dir.path() + "D.ovi";
  ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
  const std::string regular = dir.write("R.ovi", "module R\n");
  const std::string linked = dir.path() + "L.ovi";
  ASSERT_EQ(::symlink(regular.c_str(), linked.c_str()), 0);
  // An open that waits would hang the whole test program, and the alarm's signal ends the process
  // it goes to, so both are kept to a child. Killed that way it would not end with status 0, and
  // the check below fails.
  test::ChildResult r = test::runInChild([&] {
    ::alarm(10);
    std::printf("%d%d%d%d", LineReader::open(fifo).has_value(), LineReader::open(device).has_value(),
                LineReader::open(regular).has_value(), LineReader::open(linked).has_value());
  });
  EXPECT_EQ(r.status, 0);
  // The digits stand in the order of the calls: FIFO, device, regular file, link. The device is
  // reached through a link too, so it is the target that decides: a link to a regular file opens
  // and a link to a device does not.
  EXPECT_EQ(r.out, "0011");
}

TEST(OpenScanner, TheSearchStopsAtAFileOfTheNameThatIsNoRegularFile) {
  TempDir fifo_folder, device_folder, folder_folder, regular;
  ASSERT_EQ(::mkfifo((fifo_folder.path() + "M.ovi").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (device_folder.path() + "M.ovi").c_str()), 0);
  ASSERT_EQ(::mkdir((folder_folder.path() + "M.ovi").c_str(), 0700), 0);
  regular.write("M.ovi", "from_regular");
  struct Case {
    SearchPaths paths;
    std::string refused;  // the path refused; empty: none
    bool found;           // the regular file is opened
  };
  // In the first two cases the folder with the refused file comes first, so the regular file
  // behind it must not be reached. In the third the refused file is in the fixed location. In the
  // last the regular file comes first, so the FIFO after it does no harm.
  const Case cases[] = {
      {SearchPaths{{}, {fifo_folder.path(), regular.path()}}, fifo_folder.path() + "M.ovi", false},
      {SearchPaths{{}, {device_folder.path(), regular.path()}}, device_folder.path() + "M.ovi", false},
      {SearchPaths{{{"M.ovi", fifo_folder.path()}}, {regular.path()}}, fifo_folder.path() + "M.ovi", false},
      // A folder of the name is no file at all: the search goes on.
      {SearchPaths{{}, {folder_folder.path(), regular.path()}}, "", true},
      {SearchPaths{{}, {regular.path(), fifo_folder.path()}}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.sp_paths.front());
    test::ChildResult r = test::runInChild([&] {
      ::alarm(10);
      std::optional<OpenedScanner> opened = open_scanner("M.ovi", c.paths, nullptr);
      std::optional<std::string> found = find_module_file("M.ovi", c.paths);
      std::optional<std::string> refused = refused_module_file("M.ovi", c.paths);
      // The three calls must agree on each case. A found file prints as 1, its path and a dash; a
      // refused one as 0, a dash and the path that stopped the search.
      std::printf("%d %s|%s", opened.has_value(), found ? found->c_str() : "-", refused ? refused->c_str() : "-");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.found ? "1 " + regular.path() + "M.ovi|-" : "0 -|" + c.refused);
  }
}

TEST(TokenBuffer, AgreesWithAPlainModelAcrossTheRing) {
  // The seed is fixed, so a failure comes back at the same run and step that its message names.
  std::mt19937 random(11);
  for (int run = 0; run < 40; ++run) {
    TokenBuffer buffer;
    std::vector<int> delivered;  // newest last; only the last `count` may come back
    std::vector<int> held;       // the next one to deliver first
    int count = 0;
    int next_id = 0;
    std::vector<LongToken> spilled;
    int full_spills = 0;
    // Most runs give back a few tokens at a time; some pile them up.
    const unsigned pile = run % 4 == 0 ? 2 : 40;
    for (int step = 0; step < 6000; ++step) {
      // An op of 4 gives back the newest token. In a piling run it is forced on about every second
      // step, in the others on about one in 40, besides the times the second draw picks it. An op
      // whose condition does not hold falls through to a later branch or does nothing.
      const unsigned op = random() % pile == 0 ? 4 : random() % 8;
      if (op <= 1 && held.empty()) {  // a fresh token
        buffer.buffer_push_slot().lt_index = next_id;
        delivered.push_back(next_id++);
        count = std::min(count + 1, TokenBuffer::capacity);
      } else if (op <= 1 && static_cast<int>(held.size()) < TokenBuffer::max_held) {  // a layout token
        // A token pushed while others are held counts as delivered before them, so it becomes the
        // newest and the held ones keep their order.
        buffer.push_slot_before_held().lt_index = next_id;
        delivered.push_back(next_id++);
        count = std::min(count + 1, TokenBuffer::capacity);
      } else if (op <= 1) {
        // The spilled tokens come out as a stack, with the next one to deliver at the back. If 5,
        // 6 and 7 are held, to be delivered in that order, the vector receives 7, 6, 5. The
        // delivered tokens are not touched.
        buffer.spill_held(spilled);
        std::vector<int> stack;
        for (const LongToken& t : spilled) stack.push_back(t.lt_index);
        EXPECT_EQ(stack, std::vector<int>(held.rbegin(), held.rend()));
        if (static_cast<int>(held.size()) == TokenBuffer::max_held) full_spills += 1;
        spilled.clear();
        held.clear();
      } else if (op <= 4 && count > 0 && static_cast<int>(held.size()) < TokenBuffer::max_held) {
        // The newest delivered token becomes the first to be delivered again. The count goes down
        // and no older token takes the free place: the model still lists ids beyond the capacity,
        // but the buffer has given them up.
        buffer.hold_newest();
        held.insert(held.begin(), delivered.back());
        delivered.pop_back();
        count -= 1;
      } else if (op == 5 && !held.empty()) {  // looked at where it stands
        buffer.peek_held();
        // Peeking costs the oldest token of a full buffer: with count at capacity, only capacity -
        // 1 can still come back afterwards. With fewer delivered tokens nothing is lost, and the
        // held tokens stay as they are.
        count = std::min(count, TokenBuffer::capacity - 1);
      } else if (op <= 6 && !held.empty()) {
        buffer.deliver_held();
        delivered.push_back(held.front());
        held.erase(held.begin());
        count = std::min(count + 1, TokenBuffer::capacity);
      } else if (op == 7 && held.size() == 1) {  // scanned again in another context
        buffer.drop_next_held();
        held.clear();
      }
      ASSERT_EQ(buffer.size(), count) << "run " << run << " step " << step;
      ASSERT_EQ(buffer.held(), static_cast<int>(held.size())) << "run " << run << " step " << step;
      ASSERT_EQ(buffer.holds_any(), !held.empty());
      // Index 0 is the newest delivered token and higher ones go back in time. Checking all of
      // them after each step catches an entry overwritten in the ring at the step that did it.
      for (int i = 0; i < count; ++i)
        ASSERT_EQ(buffer.at(i).lt_index, delivered[delivered.size() - 1 - i]) << "run " << run << " step " << step;
      if (!held.empty()) {
        ASSERT_EQ(buffer.next_held().lt_index, held.front()) << "run " << run << " step " << step;
      }
    }
    // Without more pushes than twice the ring's size, the wrapped indexes would hardly be tried
    // and the run would prove little.
    EXPECT_GT(next_id, 2 * TokenBuffer::ring_size) << "the run went round the ring";
    if (pile == 2) {
      EXPECT_GT(full_spills, 0) << "the held tokens filled the ring";
    }
  }
}

TEST(OpenScanner, LooksInTheFixedLocationThenInTheFoldersInOrder) {
  TempDir a, b, c;
  b.write("M.ovi", "from_b");
  c.write("M.ovi", "from_c");
  std::vector<std::string> asked;
  // Records each path whose time is asked for. The list is emptied before every case, so it shows
  // what that one search looked at.
  FileTimeFunction time = [&asked](const std::string& path) {
    asked.push_back(path);
    return std::string("time of ") + path;
  };
  struct Case {
    SearchPaths paths;
    std::string first_token;  // empty: not found
  };
  std::vector<Case> cases = {
      {SearchPaths{{}, {a.path(), b.path(), c.path()}}, "from_b"},
      {SearchPaths{{}, {c.path(), b.path()}}, "from_c"},
      {SearchPaths{{{"M.ovi", c.path()}}, {b.path()}}, "from_c"},
      // A fixed location without the file: the folders are not tried.
      {SearchPaths{{{"M.ovi", a.path()}}, {b.path()}}, ""},
      // A fixed location of another file does not count.
      {SearchPaths{{{"N.ovi", a.path()}}, {b.path()}}, "from_b"},
      {SearchPaths{{}, {a.path()}}, ""},
      {SearchPaths{}, ""},
  };
  for (const Case& k : cases) {
    asked.clear();
    std::optional<OpenedScanner> opened = open_scanner("M.ovi", k.paths, time);
    if (k.first_token.empty()) {
      EXPECT_FALSE(opened);
      EXPECT_TRUE(asked.empty());
      continue;
    }
    ASSERT_TRUE(opened);
    std::string folder = k.first_token == "from_b" ? b.path() : c.path();
    // The time is asked once, for the file that was opened, and not for the folders passed over.
    // The path is folder and name put together as they are, which is why the folders must end in a
    // slash.
    EXPECT_EQ(asked, std::vector<std::string>{folder + "M.ovi"});
    EXPECT_EQ(opened->file_time, "time of " + folder + "M.ovi");
    EXPECT_EQ(scan_file_name(opened->scan_state), "M.ovi");
    EXPECT_EQ(describe(scan_next_token(C::FunctionContext, opened->scan_state)), "IdentToken " + k.first_token);
    close_scanner(opened->scan_state);
    // A closed scanner may still be asked for tokens and answers with the end of the file.
    EXPECT_EQ(scan_next_token(C::FunctionContext, opened->scan_state).kind, TokenKind::EndOfFileToken);
  }
}

TEST(OpenScanner, TokenTextsOutliveClosingTheScanner) {
  const std::string text = "f xs = [x \\\\ x <- xs | x <> 0] ++ \"str\" ++ ['c'] ->> 123 + abc_long_identifier_name\n";
  const Tokens expected = {"IdentToken f",   "IdentToken xs",  "EqualToken",   "SquareOpenToken",
                           "IdentToken x",   "DoubleBackSlashToken", "IdentToken x", "LeftArrowToken",
                           "IdentToken xs",  "BarToken",       "IdentToken x", "IdentToken <>",
                           "IntToken 0",     "SquareCloseToken", "IdentToken ++", "StringToken \"str\"",
                           "IdentToken ++",  "SquareOpenToken", "CharToken 'c'", "SquareCloseToken",
                           "IdentToken ->>", "IntToken 123",   "IdentToken +", "IdentToken abc_long_identifier_name"};
  TempDir dir;
  dir.write("M.ovi", text);
  std::optional<OpenedScanner> opened = open_scanner("M.ovi", SearchPaths{{}, {dir.path()}}, nullptr);
  ASSERT_TRUE(opened);
  ScanState from_text = scanner_from_text("M.ovi", text);
  for (ScanState* s : {&opened->scan_state, &from_text}) {
    // The tokens are described only after the scanner is closed, so a text that pointed into freed
    // memory would show here. The file and the memory scanner go through the same steps, as their
    // lines may be stored differently.
    std::vector<Token> tokens;
    for (Token t; (t = scan_next_token(C::FunctionContext, *s)).kind != TokenKind::EndOfFileToken;)
      tokens.push_back(t);
    close_scanner(*s);
    Tokens described;
    for (const Token& t : tokens) described.push_back(describe(t));
    EXPECT_EQ(described, expected);
  }
}

TEST(OpenScanner, FileNamesCompareExactly) {
  TempDir a;
  a.write("M.ovi", "x");
  EXPECT_FALSE(open_scanner("m.ovi", SearchPaths{{}, {a.path()}}, nullptr));
  // The fixed location is for m.ovi and must not count for M.ovi. If it did, the search would go
  // to a folder that does not hold the file and stop there, as a fixed location is not followed by
  // the folders.
  EXPECT_TRUE(open_scanner("M.ovi", SearchPaths{{{"m.ovi", "nowhere/"}}, {a.path()}}, nullptr));
}

// Scans the whole text, switching contexts and giving tokens back as a
// parser might, and checks that it ends, that every error is one of the
// scanner's own, and that positions stay inside the text.
void scanThoroughly(const std::string& text, unsigned seed, bool layout) {
  std::mt19937 rng(seed);
  ScanState s = scanner_from_text("R.ovi", text);
  set_use_layout(layout, s);
  // An upper bound and not the exact number: a carriage return with a line feed counts twice, so a
  // text of two lines joined by both gives 1 + 2 = 3.
  int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n') +
                                   std::count(text.begin(), text.end(), '\r'));
  // Giving tokens back makes the loop scan them again, on average about half a token for each scan
  // (one time in four, one to three tokens). Twenty steps for each byte, and 1000 more for short
  // texts, leave ample room, so reaching the bound means the scanner is stuck.
  const size_t bound = 20 * text.size() + 1000;
  size_t steps = 0;
  int eofs = 0;
  // Goes on past the first end of file, since a parser may ask again: the scanner must keep
  // answering with it, and its position must stay within the limits below.
  while (eofs < 3) {
    ASSERT_LT(++steps, bound) << "the scanner does not come to the end of the file";
    C context = static_cast<C>(rng() % 5);
    Token t = scan_next_token(context, s);
    if (t.kind == TokenKind::ErrorToken) {
      EXPECT_TRUE(test::is_scanner_error_message(t.text)) << t.text;
    }
    FilePosition p = scan_get_position(s);
    EXPECT_GE(p.fp_line, 1);
    EXPECT_LE(p.fp_line, lines + 8 + 2 * eofs);
    EXPECT_GE(p.fp_col, 0);
    if (t.kind == TokenKind::EndOfFileToken) {
      ++eofs;
      continue;
    }
    int backs = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 3) : 0;
    // Only tokens that the buffer still has may be given back, so its size limits the loop. Right
    // after the start there may be fewer than the one to three that were drawn.
    for (int i = 0; i < backs && i < s.ss_tokens.size(); ++i) tokenBack(s);
    if (rng() % 16 == 0) set_use_layout(!UseLayout(s), s);
    if (rng() % 16 == 0) hash_opens_no_group(s);
    if (rng() % 16 == 0) hash_opens_group(s);
    if (rng() % 32 == 0) pop_offside_group(s);
  }
}

TEST(ScannerRobustness, RandomBytes) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 8; ++round) {
    std::string text(20000, '\0');
    // Draws from all 256 byte values, so NULs, stray carriage returns and bytes above 127 turn up
    // anywhere, also inside strings and comments.
    for (char& c : text) c = static_cast<char>(rng() & 0xff);
    scanThoroughly(text, static_cast<unsigned>(round), round % 2 == 0);
  }
}

TEST(ScannerRobustness, RandomSourceLikeText) {
  static const std::vector<std::string> pieces = {
      "let",  "let!", "where", "with", "of",   "case", "in",    "special", "#",   "#!",  "=",     "|",    "(",
      ")",    "{",    "}",     "{|",   "|}",   "[",    "]",     ",",       ";",   "x",   "Int",   "_",    "__",
      "_x",   "\"",   "'",     "\\",   "\\x",  "\\d9", "/*",    "*/",      "//",  "0x",  "1.",    "1E",   "-1",
      "+",    "::",   ":==",   "<-:",  "<|-",  "..",   "infix", "code",    "E.",  "\n",  "\r",    "\r\n", "\t",
      " ",    "    ", "\n\t",  "0",    "9",    "1.5E", "-",     "!",       "*",   "<",   "/*2.0", "0.2*/"};
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    int n = 50 + static_cast<int>(rng() % 400);
    // The pieces are joined with nothing between them, so neighbours can form new tokens: 1.
    // followed by 9 reads as 1.9, and a / before a * may open a comment. This reaches far more of
    // the scanner than random bytes do.
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    scanThoroughly(text, static_cast<unsigned>(round), true);
  }
}

// The scanner runs over an identifier at the end of a file without looking
// at the line's size: it stops at the NUL byte after the last line.
TEST(LineReader, ANulByteFollowsTheLastLine) {
  const std::vector<std::string> texts = {"abc", "x\nyz", "a\r\nb^", "\r", "x\n", std::string(100000, 'y'),
                                          std::string(65535, 'x') + "\n" + std::string(70000, 'y')};
  TempDir dir;
  for (const std::string& text : texts) {
    std::optional<LineReader> disk = LineReader::open(dir.write("t.txt", text));
    ASSERT_TRUE(disk);
    LineReader memory = LineReader::fromText(text);
    for (LineReader* r : {&*disk, &memory}) {
      std::string last;
      // Starts as something other than NUL, so the check cannot pass without a byte having been
      // read.
      char after = 'x';
      for (std::span<char> l; !(l = r->nextLine()).empty();) {
        last.assign(l.data(), l.size());
        // Reads one byte past the span. For an earlier line that is the first byte of the next
        // one; for the last line it is the NUL that the reader has to keep there. The long texts
        // try this where the last line crosses a block.
        after = l.data()[l.size()];
      }
      EXPECT_EQ(last.back(), text.back()) << text.substr(0, 20);
      if (text.back() != '\n' && text.back() != '\r') {
        EXPECT_EQ(after, '\0') << text.substr(0, 20);
      }
    }
  }
}

TEST(ScannerRobustness, NoFinalNewline) {
  EXPECT_EQ(scanAll("f = x"), (Tokens{"IdentToken f", "EqualToken", "IdentToken x"}));
  // With the layout rule on, the end of the file must close the group that the definition opened,
  // although no line end comes before it.
  EXPECT_EQ(scanAll("f = x", C::FunctionContext, true),
            (Tokens{"NewDefinitionToken", "IdentToken f", "EqualToken", "IdentToken x", "EndGroupToken"}));
  EXPECT_EQ(scanAll("x +"), (Tokens{"IdentToken x", "IdentToken +"}));
  EXPECT_EQ(scanAll("'a'"), (Tokens{"CharToken 'a'"}));
  EXPECT_EQ(scanAll("12"), (Tokens{"IntToken 12"}));
  EXPECT_EQ(scanAll("_"), (Tokens{"WildCardToken"}));
  EXPECT_EQ(scanAll("x\t"), (Tokens{"IdentToken x"}));
  EXPECT_EQ(scanAll("f xyz1"), (Tokens{"IdentToken f", "IdentToken xyz1"}));
  EXPECT_EQ(scanAll("T a^", C::TypeContext), (Tokens{"IdentToken T", "IdentToken a^"}));
  EXPECT_EQ(scanAll("T a^b", C::TypeContext), (Tokens{"IdentToken T", "IdentToken a^b"}));
}

TEST(ScannerRobustness, UnterminatedAtEndOfFile) {
  EXPECT_EQ(scanAll("x = \"abc"), (Tokens{"IdentToken x", "EqualToken", "ErrorToken End of file inside String denotation"}));
  EXPECT_EQ(scanAll("x = 'abc"), (Tokens{"IdentToken x", "EqualToken", "ErrorToken End of file inside char list denotation"}));
  EXPECT_EQ(scanAll("x /* abc\n\n"), (Tokens{"IdentToken x", "ErrorToken end of file encountered inside comment"}));
  // Comments nest, so one closing mark for two opening ones leaves the outer comment open until
  // the end of the file.
  EXPECT_EQ(scanAll("x /* /* */"), (Tokens{"IdentToken x", "ErrorToken end of file encountered inside comment"}));
  EXPECT_EQ(scanAll("{ abc", C::CodeContext), (Tokens{"ErrorToken eof in code block"}));
}

TEST(ScannerRobustness, OneMegabyteLines) {
  const size_t mb = 1 << 20;
  TempDir dir;
  struct Case {
    std::string text;
    Tokens tokens;
  };
  std::string ident(mb, 'a');
  std::string op(mb, '+');
  std::string str = "\"" + std::string(mb, 's') + "\"";
  std::vector<Case> cases = {
      {ident + " x\n", {"IdentToken " + ident, "IdentToken x"}},
      {op + "\n", {"IdentToken " + op}},
      {str + " x", {"StringToken " + str, "IdentToken x"}},
      {"/*" + std::string(mb, '*') + "/ x", {"IdentToken x"}},
      {std::string(mb, ' ') + "x", {"IdentToken x"}},
      {"// " + std::string(mb, '/') + "\nx", {"IdentToken x"}},
      {"\"" + std::string(mb, 't'), {"ErrorToken End of file inside String denotation"}},
      {std::string(mb, '_') + " x", {"ErrorToken " + std::string(mb, '_') + " is an illegal token", "IdentToken x"}},
  };
  for (const Case& c : cases) {
    // The file does not exist yet, so the first search must fail, and the second must find it once
    // it is written: a failed search may not be remembered. This is why each round removes the
    // file at its end.
    std::optional<OpenedScanner> opened = open_scanner("L.ovi", SearchPaths{{}, {dir.path()}}, nullptr);
    EXPECT_FALSE(opened);
    dir.write("L.ovi", c.text);
    opened = open_scanner("L.ovi", SearchPaths{{}, {dir.path()}}, nullptr);
    ASSERT_TRUE(opened);
    Tokens got;
    for (Token t; (t = scan_next_token(C::FunctionContext, opened->scan_state)).kind != TokenKind::EndOfFileToken;)
      got.push_back(describe(t));
    EXPECT_EQ(got.size(), c.tokens.size());
    // Compares inside EXPECT_TRUE because EXPECT_EQ would print both lists on failure, with tokens
    // of a megabyte each. The message names just the size and the first three bytes.
    EXPECT_TRUE(got == c.tokens) << "a line of " << c.text.size() << " bytes starting with " << c.text.substr(0, 3);
    close_scanner(opened->scan_state);
    std::remove((dir.path() + "L.ovi").c_str());
  }
  // The column of a token after a long run stays exact.
  ScanState s = scanner_from_text("L.ovi", std::string(mb, ' ') + "\tx");
  scan_next_token(C::FunctionContext, s);
  // Expects column 1048576 + 5 = 1048581, far beyond 16 bits, so a column counted in a narrow type
  // or lost during a long run of spaces would fail here.
  EXPECT_EQ(scan_get_position(s).fp_col, static_cast<int32_t>(mb) + 5);
}

TEST(ScannerRobustness, NestingDepthDoesNotExhaustTheStack) {
  std::string opens;
  for (int i = 0; i < 200000; ++i) opens += "/*";
  std::string closes;
  for (int i = 0; i < 200000; ++i) closes += "*/";
  // A scanner that called itself for each opening mark would need 200000 nested calls here and run
  // out of stack. All the closing marks must be matched before x is read; without them the whole
  // text gives a single error token.
  EXPECT_EQ(scanAll(opens + "\n" + closes + " x"), (Tokens{"IdentToken x"}));
  EXPECT_EQ(scanAll(opens + " x"), (Tokens{"ErrorToken end of file encountered inside comment"}));
}

}  // namespace
}  // namespace ovc
