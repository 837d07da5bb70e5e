// The program against hostile files: running out of memory on a module
// file larger than the memory it may use.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "driver/ovcmain.h"
#include "scan_helpers.h"

namespace ovc {
namespace {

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
