#include "platform/idelink.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ovc {
namespace {

constexpr std::size_t message_bytes = 12;
// A sender that floods the queue with messages nobody waits for must not make
// the server grow without bound; beyond this many such messages the newest
// are dropped, as a full queue would refuse them.
constexpr std::size_t max_set_aside = 10000;

std::string upper_hex(uint32_t value, int min_digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", min_digits, static_cast<unsigned>(value));
  return buf;
}

// The link folder made if needed, and only when it is a folder of ours that
// no one else can enter.
bool usable_link_folder(const std::string& folder, bool create) {
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

bool socket_address(const std::string& path, sockaddr_un& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

uint32_t get_u32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Note [Queues removed however the process ends]
// A window thread's queue goes with its thread; the socket file of a queue
// here stays in the link folder until someone removes it. The queue's
// destructor does, but the program ends in most of its stops (a fatal
// stop, an internal error, running out of memory) without running any
// destructor, and an IDE ends a server it no longer wants with a signal.
// So the open queues are also listed for the process as a whole, the one
// place where every way out of it can find them: the program's stops call
// remove_open_thread_queues, and a handler of the signals that end a
// process by default (SIGTERM, SIGINT, SIGHUP) removes them before the
// signal ends it. The list is fixed arrays, so that a signal handler may
// read it.
constexpr int max_listed_queues = 8;
struct ListedQueues {
  char paths[max_listed_queues][sizeof(sockaddr_un{}.sun_path)];
  volatile sig_atomic_t listed[max_listed_queues];
};

ListedQueues& listed_queues() {
  static ListedQueues queues{};
  return queues;
}

void remove_listed_queues() {
  ListedQueues& queues = listed_queues();
  for (int i = 0; i < max_listed_queues; ++i)
    if (queues.listed[i]) ::unlink(queues.paths[i]);
}

void remove_queues_and_end(int signal) {
  remove_listed_queues();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void handle_ending_signals() {
  static bool handled = false;
  if (handled) return;
  handled = true;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction old {};
    // A signal the process was told to ignore stays ignored.
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_queues_and_end;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

// The slot the queue's path is listed in, or -1 when every slot is taken.
int list_queue(const std::string& path) {
  ListedQueues& queues = listed_queues();
  for (int i = 0; i < max_listed_queues; ++i) {
    if (queues.listed[i]) continue;
    std::memcpy(queues.paths[i], path.c_str(), path.size() + 1);
    queues.listed[i] = 1;
    return i;
  }
  return -1;
}

}  // namespace

void remove_open_thread_queues() { remove_listed_queues(); }

MessageId register_window_message(std::string_view name) {
  // FNV-1a: any fixed function of the name would do, as long as every
  // process computes the same one.
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return 0xC000u + (h % 0x4000u);
}

std::string ide_link_folder() { return "/tmp/ovc-idelink-" + std::to_string(::getuid()); }

std::string thread_queue_path(ThreadId thread) { return ide_link_folder() + "/" + upper_hex(thread, 1); }

std::string shared_block_name(BlockHandle handle) {
  return "/ovc-idelink-" + std::to_string(::getuid()) + "-" + upper_hex(handle, 8);
}

ThreadMessageQueue::ThreadMessageQueue() : thread_(static_cast<ThreadId>(::gettid())) {
  if (!usable_link_folder(ide_link_folder(), true)) return;
  std::string path = thread_queue_path(thread_);
  sockaddr_un addr;
  socklen_t len;
  if (!socket_address(path, addr, len)) return;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A queue file of this id can only be left over from a finished thread:
  // thread ids are unique among the living.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  path_ = std::move(path);
  // See Note [Queues removed however the process ends]
  handle_ending_signals();
  listed_ = list_queue(path_);
}

ThreadMessageQueue::~ThreadMessageQueue() {
  if (fd_ >= 0) {
    if (listed_ >= 0) listed_queues().listed[listed_] = 0;
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

int ThreadMessageQueue::get_message(ThreadMessage& out, MessageId first, MessageId last) {
  out = ThreadMessage{};
  auto wanted = [&](const ThreadMessage& m) { return m.message >= first && m.message <= last; };
  for (auto it = set_aside_.begin(); it != set_aside_.end(); ++it)
    if (wanted(*it)) {
      out = *it;
      set_aside_.erase(it);
      return 1;
    }
  if (fd_ < 0) return 0;
  for (;;) {
    unsigned char buf[message_bytes + 1];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (static_cast<std::size_t>(n) != message_bytes) continue;
    ThreadMessage m{get_u32(buf), get_u32(buf + 4), get_u32(buf + 8)};
    if (m.message == quit_message) return 0;
    if (wanted(m)) {
      out = m;
      return 1;
    }
    if (set_aside_.size() < max_set_aside) set_aside_.push_back(m);
  }
}

bool post_thread_message(ThreadId thread, MessageId message, uint32_t wParam, uint32_t lParam) {
  sockaddr_un addr;
  socklen_t len;
  if (!socket_address(thread_queue_path(thread), addr, len)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  unsigned char buf[message_bytes];
  put_u32(buf, message);
  put_u32(buf + 4, wParam);
  put_u32(buf + 8, lParam);
  ssize_t n = ::sendto(fd, buf, sizeof buf, MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&addr), len);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof buf);
}

std::optional<MappedView> map_view_of_file(BlockHandle handle, std::size_t n) {
  // Anything may stand under the block's name: a FIFO would block the open
  // for as long as no writer comes, and a device or a FIFO is no block to
  // map. The open does not wait, and only a regular file is taken.
  int fd = ::shm_open(shared_block_name(handle).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Reading past the end of the object would fault, so a block shorter than
  // the request cannot be mapped.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || st.st_size < 0 ||
      static_cast<uint64_t>(st.st_size) < n) {
    ::close(fd);
    return std::nullopt;
  }
  MappedView view;
  if (n > 0) {
    void* p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      return std::nullopt;
    }
    view.data = static_cast<const unsigned char*>(p);
    view.size = n;
  }
  ::close(fd);
  return view;
}

void unmap_view_of_file(MappedView& view) {
  if (view.data != nullptr) ::munmap(const_cast<unsigned char*>(view.data), view.size);
  view = MappedView{};
}

bool close_handle(BlockHandle handle) { return ::shm_unlink(shared_block_name(handle).c_str()) == 0; }

}  // namespace ovc
