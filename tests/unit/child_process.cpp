/*
 * Forks a child whose standard output and error go into two pipes, and collects what it writes
 * along with its exit status. Both entry points hand a body to the same fork helper; for a
 * program, that body sets up the process and then replaces it by exec. The parent reads both pipes
 * to their ends before it waits, since a child blocked on a full pipe would never exit.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ovc::test {
namespace {

// Reads both pipes to their ends without letting either fill up.
void drain(int outFd, int errFd, ChildResult& r) {
  std::string* sinks[2] = {&r.out, &r.err};
  int fds[2] = {outFd, errFd};
  bool open[2] = {true, true};
  char buf[4096];
  while (open[0] || open[1]) {
    // select overwrites the set with the ready descriptors, so each round rebuilds it from the
    // pipes still open.
    fd_set set;
    FD_ZERO(&set);
    int maxFd = -1;
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        FD_SET(fds[i], &set);
        if (fds[i] > maxFd) maxFd = fds[i];
      }
    if (select(maxFd + 1, &set, nullptr, nullptr, nullptr) < 0) break;
    for (int i = 0; i < 2; ++i)
      if (open[i] && FD_ISSET(fds[i], &set)) {
        ssize_t n = read(fds[i], buf, sizeof buf);
        if (n <= 0)
          open[i] = false;
        else
          sinks[i]->append(buf, static_cast<size_t>(n));
      }
  }
}

ChildResult finish(pid_t pid, int outFd, int errFd) {
  ChildResult r;
  drain(outFd, errFd, r);
  close(outFd);
  close(errFd);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Forks with the child's standard output and error going into pipes; the
// child runs `body` and ends with status 0 if the body returns.
ChildResult forkWithPipes(const std::function<void()>& body) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) std::abort();
  // Text still buffered here would be copied into the child and turn up in its captured output
  // too.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    // Leaves without running the exit handlers and static destructors inherited from the test
    // process.
    _exit(0);
  }
  // A pipe reports its end only once every write end is closed, so keeping these would leave the
  // drain waiting forever.
  close(out[1]);
  close(err[1]);
  return finish(pid, out[0], err[0]);
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body) { return forkWithPipes(body); }

ChildResult runProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::string& workdir, size_t stack_limit_bytes) {
  return forkWithPipes([&] {
    if (stack_limit_bytes != 0) {
      rlimit limit{};
      if (getrlimit(RLIMIT_STACK, &limit) != 0) _exit(127);
      // Only the soft limit changes; it survives exec, and a value above the hard limit ends the
      // child with 127.
      limit.rlim_cur = stack_limit_bytes;
      if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(127);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (chdir(workdir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails, as on success it does not return.
    _exit(127);
  });
}

}  // namespace ovc::test
