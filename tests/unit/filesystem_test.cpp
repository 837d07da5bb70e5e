/*
 * Tests the driver's file and folder functions against the real file system, and the functions
 * that end the program or choose its exit status. The fixture gives each test that touches files a
 * folder of its own, so paths are built through it and no test sees another's leavings. Calls
 * expected to stop the program run in a child process, whose exit status and two output streams
 * are then compared exactly. Files are closed before they are read back, because the content
 * checks need everything written to be on disk.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "core/general.h"
#include "driver/OvcSystemDependent.h"
#include "driver/compile.h"
#include "driver/filesystem.h"
#include "ide_peer.h"
#include "typesupport/type_io.h"

namespace ovc {
namespace {

// The aliases of this fixture further down exist so that each group of tests gets its own suite
// name while sharing one setup.
class Scratch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_scratch_folder();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so at() never builds a path
    // such as "/M.ovi" from an empty folder name.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { test::remove_tree(dir_); }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  // The stream is a temporary, closed at the end of the statement, so the one-byte file is
  // complete on return. The parent folder must already exist; a failed open is not reported here.
  void touch(const std::string& name) const { std::ofstream(at(name)) << "x"; }
  std::string dir_;
};

// ASSERT_EQ needs a function returning void. When it fails it leaves only this helper, and the
// calling test carries on.
void set_local_mtime(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0: 5 March 2004 becomes tm_year 104, tm_mon 2,
  // tm_mday 5.
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  // A negative value lets mktime decide whether daylight saving applies on that date; a fixed 0 or
  // 1 could shift the hour in some time zones.
  t.tm_isdst = -1;
  timespec times[2];
  // Entry 0 is the access time and entry 1 the modification time; both get the same whole second.
  times[0].tv_sec = times[1].tv_sec = std::mktime(&t);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

using FileTimes = Scratch;

TEST_F(FileTimes, LocalTimeOfTheLastWriteAsFourteenDigits) {
  touch("M.ovi");
  set_local_mtime(at("M.ovi"), 2004, 3, 5, 7, 8, 9);
  // Single-digit fields are padded with zeros: month 3, day 5, hour 7 give 03, 05, 07.
  EXPECT_EQ(fmodificationtime(at("M.ovi")), "20040305070809");
  set_local_mtime(at("M.ovi"), 1999, 12, 31, 23, 59, 58);
  EXPECT_EQ(fmodificationtime(at("M.ovi")), "19991231235958");
}

TEST_F(FileTimes, AFolderHasItsOwnTimeAndNothingGivesTheEmptyString) {
  std::filesystem::create_directory(at("sub"));
  set_local_mtime(at("sub"), 2010, 1, 2, 3, 4, 5);
  EXPECT_EQ(fmodificationtime(at("sub")), "20100102030405");
  EXPECT_EQ(fmodificationtime(at("missing.ovi")), "");
  // Here the folder in the path is missing too, not just the file, and the answer is the same
  // empty string.
  EXPECT_EQ(fmodificationtime(at("missing/M.ovi")), "");
  EXPECT_EQ(fmodificationtime(""), "");
}

using Folders = Scratch;

TEST_F(Folders, EnsureFolder) {
  EXPECT_TRUE(ensure_folder(at("new")));
  EXPECT_TRUE(std::filesystem::is_directory(at("new")));
  // A marker inside the folder, to show that the second call leaves existing contents alone.
  touch("new/keep");
  // Already there: nothing changes.
  EXPECT_TRUE(ensure_folder(at("new")));
  EXPECT_TRUE(std::filesystem::exists(at("new/keep")));
  // Only one level is made.
  EXPECT_FALSE(ensure_folder(at("a/b")));
  EXPECT_FALSE(std::filesystem::exists(at("a")));
  // A file of that name counts as there.
  touch("plain");
  // So true means that the name exists, not that files can be created below it.
  EXPECT_TRUE(ensure_folder(at("plain")));
  EXPECT_TRUE(std::filesystem::is_regular_file(at("plain")));
}

TEST(DirectoryErrorCode, SystemErrorsMapToTheDriversCodes) {
  // Several system errors may share one code. EIO and ENOMEM both expect the general -1, and 0
  // stays 0.
  const std::pair<int, int> cases[] = {
      {0, 0},          {ENOENT, -2}, {ENOTDIR, -2}, {ENAMETOOLONG, -3}, {ENOSPC, -4}, {EDQUOT, -4},
      {EEXIST, -5},    {EACCES, -6}, {EROFS, -6},   {ENOTEMPTY, -9},    {EIO, -1},    {ENOMEM, -1},
  };
  for (const auto& [err, code] : cases) EXPECT_EQ(directory_error_code(err), code) << err;
}

using TypeInfoFile = Scratch;

TEST_F(TypeInfoFile, WithoutDynamicsNothingIsTouched) {
  std::optional<File> f = open_type_info_file(false, at("M"));
  EXPECT_FALSE(f.has_value());
  EXPECT_FALSE(std::filesystem::exists(at("Toval System Files")));
  // Closing an empty optional counts as success, so callers need not test whether a file was
  // opened.
  EXPECT_TRUE(close_type_info_file(f));
}

TEST_F(TypeInfoFile, TheFolderIsMadeBesideTheModuleAndTheFileTruncated) {
  std::optional<File> f = open_type_info_file(true, at("M"));
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->path(), at("Toval System Files/M.ovt"));
  f->writeInt32(0x01020304);
  EXPECT_TRUE(close_type_info_file(f));
  EXPECT_FALSE(f.has_value());
  // The least significant byte comes first, so 0x01020304 is stored as 04 03 02 01.
  EXPECT_EQ(test::read_file(at("Toval System Files/M.ovt")), std::string("\x04\x03\x02\x01", 4));
  // A second open finds the folder and truncates the file.
  std::optional<File> again = open_type_info_file(true, at("M"));
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(close_type_info_file(again));
  EXPECT_EQ(test::read_file(at("Toval System Files/M.ovt")), "");
}

TEST_F(TypeInfoFile, AModulePathEndingInASlashGivesTheFileDotOvt) {
  std::filesystem::create_directory(at("src"));
  // With nothing after the last slash the module's name is empty, leaving just the extension as
  // file name, while the folder part is still src.
  std::optional<File> f = open_type_info_file(true, at("src/"));
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(close_type_info_file(f));
  EXPECT_TRUE(std::filesystem::is_regular_file(at("src/Toval System Files/.ovt")));
}

TEST_F(TypeInfoFile, AFolderThatCannotBeMadeStopsTheProgram) {
  std::string module = at("missing/M");
  // The call ends its process, so it runs in a child. Folder "missing" does not exist and
  // ensure_folder makes a single level, hence the failure.
  test::ChildResult r = test::runInChild([&] { open_type_info_file(true, module); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "can't create folder \"" + at("missing/Toval System Files") + "\"\n");
}

TEST_F(TypeInfoFile, AFileThatCannotBeMadeStopsTheProgram) {
  // A folder occupying the file's own path lets the folder step succeed and makes the open fail,
  // which reaches the second message.
  std::filesystem::create_directories(at("Toval System Files/M.ovt"));
  std::string module = at("M");
  test::ChildResult r = test::runInChild([&] { open_type_info_file(true, module); });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "couldn't open file \"" + at("Toval System Files/M.ovt") + "\"\n");
}

using MessageFiles = Scratch;

TEST_F(MessageFiles, StandardErrorIsNotOpenedAndTheModesKeepTheirMeaning) {
  std::optional<File> e = open_message_file("_stderr_", FileMode::AppendText);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->isConsole());
  EXPECT_FALSE(std::filesystem::exists(at("_stderr_")));

  std::ofstream(at("e.txt")) << "old\n";
  std::optional<File> a = open_message_file(at("e.txt"), FileMode::AppendText);
  ASSERT_TRUE(a.has_value());
  *a << "more\n";
  EXPECT_TRUE(a->close());
  EXPECT_EQ(test::read_file(at("e.txt")), "old\nmore\n");
  std::optional<File> w = open_message_file(at("e.txt"), FileMode::WriteText);
  ASSERT_TRUE(w.has_value());
  // Nothing is written between open and close, so the empty content below comes from opening in
  // WriteText mode alone.
  EXPECT_TRUE(w->close());
  EXPECT_EQ(test::read_file(at("e.txt")), "");

  EXPECT_FALSE(open_message_file(at("missing/e.txt"), FileMode::WriteText).has_value());
}

TEST_F(MessageFiles, AFolderCannotBeOpenedAsAFile) {
  std::filesystem::create_directory(at("d"));
  EXPECT_FALSE(File::open(at("d"), FileMode::ReadText).has_value());
  EXPECT_FALSE(File::open(at("d"), FileMode::WriteText).has_value());
}

TEST(FatalStop, WritesTheMessageAfterWhatWasWrittenAndEndsWith255) {
  test::ChildResult out = test::runInChild([] {
    // This text may still sit in the stdio buffer when fatal_stop runs; the expected output
    // requires it to appear, and before the message.
    std::fputs("before ", stdout);
    fatal_stop("compile_files 4");
  });
  EXPECT_EQ(out.status, 255);
  EXPECT_EQ(out.out, "before compile_files 4");
  EXPECT_EQ(out.err, "");
  test::ChildResult err = test::runInChild([] { fatal_stop_on_stderr("stop\n"); });
  EXPECT_EQ(err.status, 255);
  EXPECT_EQ(err.out, "");
  EXPECT_EQ(err.err, "stop\n");
}

TEST(ReturnCode, ExitStatusIsTheLowByte) {
  ReturnCode c;
  EXPECT_EQ(c.exit_status(), 0);
  c.set_return_code(-1);
  EXPECT_EQ(c.code(), -1);
  // -1 keeps its value in code(), while its low byte, 0xFF, is 255.
  EXPECT_EQ(c.exit_status(), 255);
}

}  // namespace
}  // namespace ovc
