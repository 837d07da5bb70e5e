// The program against hostile files: message files that are module files,
// and running out of memory on a module file larger than the memory it may
// use.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "child_process.h"
#include "driver/compile.h"
#include "driver/ovcmain.h"
#include "scan_helpers.h"

namespace ovc {
namespace {

// See Note [Message files that are module files].
TEST(ModuleFilesAsMessageFiles, AreFoundByDeviceAndInode) {
  test::TempDir first, second;
  const std::string module = first.write("M.ovi", "module M\n");
  const std::string definition = second.write("A.ovd", "definition module A\n");
  const std::string other = first.write("notes.txt", "x");
  first.write("M.bak", "module M\n");
  ASSERT_EQ(::symlink(definition.c_str(), (first.path() + "link.txt").c_str()), 0);
  ASSERT_EQ(::link(module.c_str(), (second.path() + "hard.txt").c_str()), 0);
  const SearchPaths paths{{}, {first.path(), second.path()}};
  // The folder's own name, with its "/".
  const std::string first_name = first.path().substr(first.path().rfind('/', first.path().size() - 2) + 1);
  struct Case {
    std::string path;
    std::string module;  // empty: none
  };
  const Case cases[] = {
      {module, module},
      {first.path() + "./M.ovi", module},
      {first.path() + "../" + first_name + "M.ovi", module},
      {first.path() + "link.txt", definition},
      {second.path() + "hard.txt", module},
      {other, ""},
      // A copy is another file, and a name the reader never reads counts
      // for nothing.
      {first.path() + "M.bak", ""},
      {first.path() + "absent.txt", ""},
      {"_stderr_", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> found = module_file_at(c.path, paths);
    EXPECT_EQ(found.value_or(""), c.module);
  }
  // A module at a fixed location counts like one in a folder.
  const SearchPaths located{{{"A.ovd", second.path()}}, {}};
  EXPECT_EQ(module_file_at(first.path() + "link.txt", located).value_or(""), definition);
  EXPECT_FALSE(module_file_at(module, SearchPaths{}));
}

// See Note [Message files that are module files]. A hard link cannot be kept
// among the program cases, whose files are copied one by one.
TEST(ModuleFilesAsMessageFiles, ATypeInformationFileThatIsAHardLinkIsNotOpened) {
  test::TempDir dir;
  const std::string text = "module M\n\nStart = 42\n";
  const std::string module = dir.write("M.ovi", text);
  ASSERT_EQ(::mkdir((dir.path() + "Toval System Files").c_str(), 0700), 0);
  ASSERT_EQ(::link(module.c_str(), (dir.path() + "Toval System Files/M.ovt").c_str()), 0);
  const test::ChildResult r = test::runProgram(OVC_BINARY, {"-dynamics", "-P", ".", "M"}, dir.path());
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "couldn't open file \"Toval System Files/M.ovt\": it is the module file \"./M.ovi\"\n");
  std::ifstream in(module);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

// See Note [Running out of memory]. The address sanitizer reserves far more
// address space than any limit a test could set, and reports a failed
// allocation itself, so the test is made in the normal build only.
TEST(Program, RunningOutOfMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "address space limits do not apply under the address sanitizer";
#else
  test::TempDir dir;
  // Eight gigabytes of nothing, which the reader takes in at once.
  const std::string module = dir.write("M.ovi", "");
  const int fd = ::open(module.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
  ::close(fd);
  test::ChildResult r = test::runInChild([&] {
    const rlimit limit{rlim_t{2} << 30, rlim_t{2} << 30};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    _exit(ovcmain({"-P", dir.path(), "M"}));
  });
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "out of memory\n");
  EXPECT_EQ(r.err, "");
#endif
}

}  // namespace
}  // namespace ovc
