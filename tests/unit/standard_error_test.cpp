// The messages on standard error: written a line at a time, not a piece at
// a time (see Note [Standard error written a line at a time]).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ide_peer.h"

namespace ovc {
namespace {

// The write calls a finished child made, from its /proc entry, read
// before the child is reaped; -1 when it cannot be read.
long write_calls_of_finished_child(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return -1;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = -1;
  long calls = -1;
  while (io >> key >> value)
    if (key == "syscw:") calls = value;
  return calls;
}

TEST(StandardError, TakesOneWritePerMessageLine) {
  const std::string dir = test::make_scratch_folder();
  ASSERT_FALSE(dir.empty());
  const int messages = 2000;
  {
    std::ofstream m(dir + "/M.ovi");
    m << "module M\n";
    for (int i = 0; i < messages; ++i) m << "f" << i << " = )\n";
  }
  const std::string err_path = dir + "/stderr.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(err, 2);
    execl(OVC_BINARY, OVC_BINARY, "-P", ".", "M", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const long calls = write_calls_of_finished_child(pid);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255);
  std::ifstream in(err_path);
  std::stringstream text;
  text << in.rdbuf();
  test::remove_tree(dir);
  const std::string written = text.str();
  EXPECT_EQ(written.rfind("Parse error [M.ovi,2;4,RHS expression]: <expression> expected instead of )\n", 0), 0u);
  int lines = 0;
  for (char c : written) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, messages);
  // Every message is one line; a few calls more are the reading of the
  // module files and what the C library writes for itself.
  ASSERT_GE(calls, 0) << "no /proc/<pid>/io";
  EXPECT_LE(calls, lines + 10);
}

}  // namespace
}  // namespace ovc
