/*
 * Checks that handle_argument_file saves the arguments after a leading --dump-args to ovcargs.txt,
 * one per line, and returns them, and that a lone --restore-args reads them back. The file name is
 * relative, so the fixture makes a new scratch folder current before each test. Calls expected to
 * return run in the test process; those expected to end it go through test::runInChild, which
 * reports the exit status and output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "driver/ovcmain.h"
#include "ide_peer.h"

namespace ovc {
namespace {

using Strings = std::vector<std::string>;

// Every test runs in a scratch folder of its own, which holds the argument file.
class ArgumentFile : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = test::make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave the scratch folder before deleting it, so that the process is not left in a current
    // folder that no longer exists.
    std::filesystem::current_path(old_);
    test::remove_tree(dir_);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a test reads it.
  static void write(const std::string& bytes) { std::ofstream("ovcargs.txt", std::ios::binary) << bytes; }
  static std::string contents() { return test::read_file("ovcargs.txt"); }
  std::filesystem::path old_;
  std::string dir_;
};

TEST_F(ArgumentFile, DumpAloneWritesAnEmptyFile) {
  EXPECT_EQ(handle_argument_file({"--dump-args"}), Strings{});
  EXPECT_TRUE(std::filesystem::exists("ovcargs.txt"));
  EXPECT_EQ(contents(), "");
}

TEST_F(ArgumentFile, DumpRecordsTheRestAndRunsItRestoreRunsItAgain) {
  EXPECT_EQ(handle_argument_file({"--dump-args", "a", "-P", "x", "b"}), (Strings{"a", "-P", "x", "b"}));
  EXPECT_EQ(contents(), "a\n-P\nx\nb\n");
  EXPECT_EQ(handle_argument_file({"--restore-args"}), (Strings{"a", "-P", "x", "b"}));
}

TEST_F(ArgumentFile, ServerArgumentsAreRecordedLikeAnyOther) {
  EXPECT_EQ(handle_argument_file({"--dump-args", "-ide", "1A"}), (Strings{"-ide", "1A"}));
  EXPECT_EQ(contents(), "-ide\n1A\n");
}

TEST_F(ArgumentFile, OtherShapesPassUnchangedAndTouchNoFile) {
  // An option counts only in its exact spelling and as the first argument, and --restore-args only
  // when nothing follows it.
  const Strings cases[] = {
      {},
      {"--restore-args", "M"},
      {"M", "--dump-args", "x"},
      {"--Dump-args", "x"},
      {"--restore-args", "--restore-args"},
  };
  for (const Strings& args : cases) EXPECT_EQ(handle_argument_file(args), args);
  EXPECT_FALSE(std::filesystem::exists("ovcargs.txt"));
}

TEST_F(ArgumentFile, ReadingLines) {
  struct Case {
    std::string bytes;
    Strings lines;
  };
  // A newline ends a line instead of separating two, so "a\nb\n" and "a\nb" both give two
  // arguments and "\n" gives one empty argument. A carriage return is dropped before a newline but
  // kept inside a line.
  const Case cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"x y\t\"z\"\n", {"x y\t\"z\""}},
  };
  for (const Case& c : cases) {
    write(c.bytes);
    EXPECT_EQ(handle_argument_file({"--restore-args"}), c.lines) << c.bytes;
  }
}

TEST_F(ArgumentFile, WritingLines) {
  File f = File::memory();
  write_argument_lines({"a", "", "b c"}, f);
  EXPECT_EQ(f.contents(), "a\n\nb c\n");
}

TEST_F(ArgumentFile, AMissingFileStopsTheRestore) {
  test::ChildResult r = test::runInChild([] { handle_argument_file({"--restore-args"}); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "--restore-args ovcargs.txt could not be opened\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ArgumentFile, AFolderOfThatNameStopsBothDirections) {
  // On Linux a folder can be opened for reading, so a successful open alone does not prove that
  // the arguments can be read.
  std::filesystem::create_directory("ovcargs.txt");
  test::ChildResult restore = test::runInChild([] { handle_argument_file({"--restore-args"}); });
  EXPECT_EQ(restore.status, 255);
  EXPECT_EQ(restore.out, "--restore-args ovcargs.txt could not be opened\n");
  test::ChildResult dump = test::runInChild([] { handle_argument_file({"--dump-args", "a"}); });
  EXPECT_EQ(dump.status, 255);
  EXPECT_EQ(dump.out, "--dump-args ovcargs.txt could not be opened\n");
}

TEST_F(ArgumentFile, ALostWriteStopsTheDumpAtTheClose) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Opening /dev/full succeeds but writing to it fails for lack of space. With output this short
  // and buffered, the error surfaces only when the close flushes it.
  std::filesystem::create_symlink("/dev/full", "ovcargs.txt");
  test::ChildResult r = test::runInChild([] { handle_argument_file({"--dump-args", "a", "b"}); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "--dump-args ovcargs.txt could not be closed\n");
}

}  // namespace
}  // namespace ovc
