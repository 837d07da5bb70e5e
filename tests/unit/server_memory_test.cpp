// The compile server's memory over many commands: a module that imports a
// large definition module, compiled again and again, must not make the
// server grow.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/compile.h"
#include "ide_peer.h"

namespace ovc {
namespace {

// The resident set of the process in bytes, from /proc/<pid>/statm; 0 when
// it cannot be read.
long resident_bytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long size = 0;
  long resident = 0;
  if (!(statm >> size >> resident)) return 0;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// A definition module of about 16 KB: types, specifications, a class and
// macros, whose bodies definition collection takes in too.
std::string big_definition_module() {
  std::ostringstream s;
  s << "definition module Big\n\nclass Size a where\n  size :: a -> Int\n\n";
  for (int i = 0; s.tellp() < 16 * 1024; ++i) {
    s << ":: Tree" << i << " a = Leaf" << i << " | Node" << i << " (Tree" << i << " a) a (Tree" << i << " a)\n";
    s << "insert" << i << " :: a (Tree" << i << " a) -> Tree" << i << " a | Size a\n";
    s << "twice" << i << " x :== (x, \\y -> [y \\\\ y <- [x]])\n";
    s << "instance Size (Tree" << i << " a)\n";
  }
  return s.str();
}

class ServerMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ide_.ok());
    dir_ = test::make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directory(dir_ + "/mods");
    std::ofstream(dir_ + "/mods/Big.ovd") << big_definition_module();
    std::ofstream(dir_ + "/mods/Small.ovd") << "definition module Small\nimport Big\nsmall :: Int\n";
    std::ofstream(dir_ + "/mods/UsesBig.ovi")
        << "module UsesBig\nimport Big, Small\n\ninstance Size Int where\n  size x = 0\n\nStart = insert0 1 Leaf0\n";
    // An error after the imports were read: the cache forgets them, and
    // every command reads them again.
    std::ofstream(dir_ + "/mods/FailsAfterBig.ovi")
        << "module FailsAfterBig\nimport Big, Small\n\nStart = insert0 1 Leaf0\n\ng :: Int\ng x = x\n";
  }
  void TearDown() override {
    if (server_.pid > 0 && !ended_) test::wait_for_exit(server_, std::chrono::milliseconds(1));
    test::remove_tree(dir_);
  }

  // Sends the command line and checks that the reply says whether it
  // compiled.
  void command(const std::string& line, bool compiles) {
    ASSERT_TRUE(ide_.send_command(static_cast<ThreadId>(server_.pid), line)) << line;
    std::optional<ThreadMessage> reply = ide_.wait();
    ASSERT_TRUE(reply.has_value()) << "no reply to " << line;
    ASSERT_EQ(reply->lParam == 0u, compiles) << line;
  }

  test::IdePeer ide_;
  std::string dir_;
  test::StartedProgram server_;
  bool ended_ = false;
};

// See Note [Who owns the nodes of cached definition modules]: the
// definition modules read for one command and not kept are released after
// it, and those kept are not read again. Under the address sanitizer a
// command takes some hundred times as long, so fewer are run there; and the
// sanitizer holds freed memory back for a while (256 MB of it), which would
// grow the server as much, so the server it starts holds none back.
TEST_F(ServerMemory, StaysFlatOverTwoThousandCommandsOfAModuleWithImports) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int commands = 200;
  const char* const options = std::getenv("ASAN_OPTIONS");
  const std::string before = options != nullptr ? options : "";
  const std::string held_back_none = (before.empty() ? "" : before + ":") + "quarantine_size_mb=0";
  ::setenv("ASAN_OPTIONS", held_back_none.c_str(), 1);
  struct Restore {
    const char* const was;
    const std::string before;
    ~Restore() { was != nullptr ? ::setenv("ASAN_OPTIONS", before.c_str(), 1) : ::unsetenv("ASAN_OPTIONS"); }
  } restore{options, before};
#else
  constexpr int commands = 2000;
#endif
  struct Case {
    const char* what;
    const char* module;
    bool compiles;
    const char* error;  // what the error file holds after each command
  };
  const Case cases[] = {
      {"a module that compiles, whose imports stay in the cache", "UsesBig", true, ""},
      {"a module that fails after its imports were read, which the cache forgets", "FailsAfterBig", false,
       "Error [FailsAfterBig.ovi,7,g]: This alternative has 1 argument instead of 0.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = std::string("ovc -RE errors.txt -P mods ") + c.module;
    ended_ = false;
    server_ = test::start_program(OVC_BINARY, {"-ide", ide_.thread_argument()}, dir_);
    long after_100 = 0;
    for (int i = 1; i <= commands; ++i) {
      command(line, c.compiles);
      if (HasFatalFailure()) return;
      if (i == 100) after_100 = resident_bytes(server_.pid);
    }
    const long after_last = resident_bytes(server_.pid);
    ASSERT_GT(after_100, 0);
    EXPECT_LE(after_last, after_100 + after_100 / 10)
        << "after 100: " << after_100 << ", after " << commands << ": " << after_last;
    EXPECT_EQ(test::read_file(dir_ + "/errors.txt"), c.error);
    ASSERT_TRUE(ide_.send_command(static_cast<ThreadId>(server_.pid), "exit"));
    ended_ = true;
    EXPECT_EQ(test::wait_for_exit(server_), 0);
    EXPECT_EQ(test::read_file(dir_ + "/stdout.txt"), "");
    EXPECT_EQ(test::read_file(dir_ + "/stderr.txt"), "");
  }
}

}  // namespace
}  // namespace ovc
