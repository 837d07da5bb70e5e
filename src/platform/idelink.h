#pragma once
// The IDE link: thread messages and shared blocks, through which an IDE hands
// command lines to the compile server and receives its replies.
//
// Note [The IDE link on POSIX]
// The IDE and the server talk in the terms of window thread messages: a
// message is a 32-bit number with two 32-bit parameters (wParam, lParam),
// posted to a thread's queue; a request's command line lies in a shared block
// that the message names by a 32-bit handle. Here:
// - Every participant lives under the link folder "/tmp/ovc-idelink-<uid>"
//   (decimal user id), a folder of mode 0700 owned by that user, so only the
//   user's own processes can post to its queues.
// - The queue of a thread is a Unix-domain datagram socket bound at
//   "<link folder>/<thread id in upper-case hexadecimal>". The thread that
//   owns the queue binds it; the compile server's thread is its process's
//   main thread, so its id is the server's process id.
// - A message is one datagram of 12 bytes: the message number, wParam and
//   lParam, each 4 bytes with the least significant byte first. Datagrams of
//   any other length are dropped by the receiver.
// - A registered message's number is computed from its name (0xC000 to
//   0xFFFF, the range of registered window messages), so every process finds
//   the same number without a registry.
// - A shared block named by handle h is the POSIX shared-memory object
//   "/ovc-idelink-<uid>-<h as 8 upper-case hexadecimal digits>", created by
//   the IDE with mode 0600. The receiver of the handle owns it: closing the
//   handle removes the object's name.
// - Message 0x0012 (the quit message) ends a wait, whatever the filter.
// - A queue's file goes when its process ends, however it ends short of
//   being killed outright (SIGKILL).
// - A thread id is written in upper-case hexadecimal, a number of at most
//   32 bits (leading zeros may come before it).
// The same description, for someone writing an IDE, is in the README.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace ovc {

using MessageId = uint32_t;
using ThreadId = uint32_t;
using BlockHandle = uint32_t;

inline constexpr MessageId quit_message = 0x0012;

// The number of the message registered under the name; every process of the
// same user gets the same number for the same name.
MessageId register_window_message(std::string_view name);

struct ThreadMessage {
  MessageId message = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
};

// The calling thread's message queue, open for as long as the value lives.
class ThreadMessageQueue {
 public:
  // Opens the queue of the calling thread, replacing a queue of the same
  // thread id that a finished process left behind.
  ThreadMessageQueue();
  ThreadMessageQueue(const ThreadMessageQueue&) = delete;
  ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;
  ~ThreadMessageQueue();

  bool is_open() const { return fd_ >= 0; }
  ThreadId thread_id() const { return thread_; }

  // Waits for the first message whose number lies in [first, last] and takes
  // it from the queue; other messages stay queued, in their order. 1 with the
  // message; 0 (and an all-zero message) when a quit message arrives or no
  // message can be taken at all.
  int get_message(ThreadMessage& out, MessageId first, MessageId last);

 private:
  int fd_ = -1;
  ThreadId thread_ = 0;
  std::string path_;
  // Its place in the process's list of open queues, -1 for none; see Note
  // [Queues removed however the process ends] in idelink.cpp.
  int listed_ = -1;
  std::deque<ThreadMessage> set_aside_;
};

// Removes the files of every queue the process has open, for a program that
// ends without destroying them; the queues themselves stay open until it
// ends. See Note [Queues removed however the process ends] in idelink.cpp.
void remove_open_thread_queues();

// Puts the message into the thread's queue without waiting. False when it is
// refused: there is no such queue, or it is full.
bool post_thread_message(ThreadId thread, MessageId message, uint32_t wParam, uint32_t lParam);

// A read-only view of the first bytes of a shared block.
struct MappedView {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// A view of the first n bytes of the block named by the handle; no value
// when the block does not exist, belongs to another user or is shorter than
// n bytes.
std::optional<MappedView> map_view_of_file(BlockHandle handle, std::size_t n);
void unmap_view_of_file(MappedView& view);
// Gives up the handle: the block's name is removed.
bool close_handle(BlockHandle handle);

// The names the link gives its queues and blocks.
std::string ide_link_folder();
std::string thread_queue_path(ThreadId thread);
std::string shared_block_name(BlockHandle handle);

}  // namespace ovc
