#pragma once
// The IDE's side of the IDE link, for tests: a queue of its own, shared blocks
// holding command lines, and waits that give up instead of hanging a test.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/idelink.h"

namespace ovc::test {

class IdePeer {
 public:
  IdePeer();
  IdePeer(const IdePeer&) = delete;
  IdePeer& operator=(const IdePeer&) = delete;
  ~IdePeer();

  bool ok() const { return fd_ >= 0; }
  ThreadId thread() const { return thread_; }
  // The thread id as the server expects it on its command line.
  std::string thread_argument() const;

  // A new shared block holding the bytes; its handle.
  BlockHandle make_block(const std::string& bytes);
  // Posts until the thread accepts the message (it may not have opened its
  // queue yet) or the time is up.
  bool post(ThreadId to, MessageId message, uint32_t wParam, uint32_t lParam,
            std::chrono::milliseconds patience = std::chrono::seconds(30));
  // A request: the command line and one terminating NUL in a new block.
  bool send_command(ThreadId to, const std::string& command_line);
  // The next message on our queue, or no value when none comes in time.
  std::optional<ThreadMessage> wait(std::chrono::milliseconds patience = std::chrono::seconds(60));

 private:
  int fd_ = -1;
  ThreadId thread_ = 0;
  uint32_t next_handle_ = 0;
  std::vector<BlockHandle> made_;
};

// A block exists under the handle's name.
bool block_exists(BlockHandle handle);

// A program started in a folder with its standard output and standard error
// going to files there ("stdout.txt", "stderr.txt").
struct StartedProgram {
  pid_t pid = -1;
  std::string folder;
};
StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& folder);
// The exit status, or -1 when it was killed or did not end in time (it is
// then killed).
int wait_for_exit(const StartedProgram& p, std::chrono::milliseconds patience = std::chrono::seconds(60));
std::string read_file(const std::string& path);

// A new empty folder under the system's temporary folder.
std::string make_scratch_folder();
void remove_tree(const std::string& path);
// Sets the file's last access and last write to that many seconds after the
// epoch: file times have whole seconds, so tests set them rather than wait.
bool set_file_time(const std::string& path, long seconds);

}  // namespace ovc::test
