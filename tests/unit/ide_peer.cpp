/*
 * Plays the IDE for tests over Unix datagram sockets and POSIX shared memory, and runs programs
 * under time limits. A peer binds a queue named after its own thread id; a command line goes into
 * a new shared block, whose size and handle are then posted to the other thread. Answers arrive on
 * the peer's queue as 12-byte messages. The free functions start a child with redirected output,
 * wait for it and handle scratch files.
 */
#include "ide_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ovc::test {

// Any failure returns early with fd_ still -1, which is what ok() reports.
IdePeer::IdePeer() : thread_(static_cast<ThreadId>(::gettid())) {
  // The link folder is made by whoever comes first.
  std::string folder = ide_link_folder();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  std::string path = thread_queue_path(thread_);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its NUL too, so a length equal to the array's is already too long.
  if (path.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  // Processes with different ids start at least 1024 handles apart, so tests running side by side
  // seldom try the same block names.
  next_handle_ = (static_cast<uint32_t>(::getpid()) << 10) ^ 0x5a5u;
}

IdePeer::~IdePeer() {
  for (BlockHandle h : made_) close_handle(h);
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(thread_queue_path(thread_).c_str());
  }
}

// Upper-case hexadecimal without prefix or padding: thread 6699 gives "1A2B".
std::string IdePeer::thread_argument() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(thread_));
  return buf;
}

BlockHandle IdePeer::make_block(const std::string& bytes) {
  for (;;) {
    BlockHandle h = next_handle_++;
    int fd = ::shm_open(shared_block_name(h).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd < 0) {
      // O_EXCL refuses a name already in use, so the next number is tried rather than sharing
      // another's block.
      if (errno == EEXIST) continue;
      return 0;
    }
    // Recorded before the block is sized, so the destructor closes it even when ftruncate fails.
    made_.push_back(h);
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) {
      ::close(fd);
      return h;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return h;
  }
}

bool IdePeer::post(ThreadId to, MessageId message, uint32_t wParam, uint32_t lParam,
                   std::chrono::milliseconds patience) {
  auto until = std::chrono::steady_clock::now() + patience;
  // Tried before the clock is read, so even zero patience gives one attempt.
  while (!post_thread_message(to, message, wParam, lParam)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The size sent counts the NUL: "exit" goes out as 5 bytes.
bool IdePeer::send_command(ThreadId to, const std::string& command_line) {
  std::string bytes = command_line;
  bytes.push_back('\0');
  BlockHandle h = make_block(bytes);
  return post(to, register_window_message("TovalCompiler"), static_cast<uint32_t>(bytes.size()), h);
}

std::optional<ThreadMessage> IdePeer::wait(std::chrono::milliseconds patience) {
  if (fd_ < 0) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(patience.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    // One byte more than a message, so an overlong datagram reads as 13 and is refused instead of
    // being cut to a valid-looking 12.
    unsigned char buf[13];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n != 12) return std::nullopt;
    // Lowest byte first: 01 02 00 00 gives 513.
    auto u32 = [&](int at) {
      return static_cast<uint32_t>(buf[at]) | static_cast<uint32_t>(buf[at + 1]) << 8 |
             static_cast<uint32_t>(buf[at + 2]) << 16 | static_cast<uint32_t>(buf[at + 3]) << 24;
    };
    return ThreadMessage{u32(0), u32(4), u32(8)};
  }
}

bool block_exists(BlockHandle handle) {
  int fd = ::shm_open(shared_block_name(handle).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& folder) {
  StartedProgram p;
  p.folder = folder;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) _exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  p.pid = pid;
  return p;
}

// Polls without blocking so the deadline can be kept; after SIGKILL a blocking waitpid reaps the
// child, leaving no zombie.
int wait_for_exit(const StartedProgram& p, std::chrono::milliseconds patience) {
  auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(p.pid, &st, WNOHANG);
    if (r == p.pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(p.pid, SIGKILL);
      ::waitpid(p.pid, &st, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string make_scratch_folder() {
  std::string templ = (std::filesystem::temp_directory_path() / "ovc-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return "";
  return buf.data();
}

void remove_tree(const std::string& path) {
  // With an error code remove_all reports failures there instead of throwing, and they are
  // ignored.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bool set_file_time(const std::string& path, long seconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace ovc::test
