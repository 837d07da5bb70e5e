/*
 * Follows a command on its way from an IDE to the compiler, first in pieces and then whole. A line
 * is split into words and a thread number is read as hexadecimal; messages go to the queue of a
 * thread, and text lies in a block that its reader copies and gives up. The last test forks a
 * child that runs compiler_loop in its server form: the test sends commands, waits for the reply
 * to each compile command before sending the next, and at the end reads through a pipe the state
 * the child gathered.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/compile.h"
#include "ide_peer.h"
#include "platform/idelink.h"

namespace ovc {
namespace {

using Strings = std::vector<std::string>;

TEST(SplitCommandLine, WordsAndQuotes) {
  struct Case {
    std::string line;
    Strings words;
  };
  // A quote opens a quoted word only at the start of a word, and its closing quote ends the word
  // even without a blank after it. Inside a word a quote is an ordinary character, and one that is
  // never closed is kept, with the rest of the line as one word. Blanks and tabs separate words, a
  // newline does not.
  const Case cases[] = {
      {"a b", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c", {"a\"b", "c"}},
      {"\"\" x", {"", "x"}},
      {"\"a\"b", {"a", "b"}},
      {"\"a b", {"\"a b"}},
      {"  \t a \t\t b  \t", {"a", "b"}},
      {"", {}},
      {" \t ", {}},
      {"ovc -RE \"my errors.txt\" M", {"ovc", "-RE", "my errors.txt", "M"}},
      {"x \"", {"x", "\""}},
      {"\"\"", {""}},
      {"a\nb", {"a\nb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_command_line(c.line), c.words) << c.line;
}

TEST(SplitCommandLine, AMegabyteLine) {
  std::string line = "ovc";
  const int count = 150000;
  // Even numbers give a plain word after a tab, odd ones a quoted word with a blank in it: w0,
  // then "w 1". The line comes to 1313893 characters.
  for (int i = 0; i < count; ++i) line += (i % 2 ? " \"w " : "\tw") + std::to_string(i) + (i % 2 ? "\"" : "");
  ASSERT_GT(line.size(), 1000000u);
  Strings words = split_command_line(line);
  ASSERT_EQ(words.size(), static_cast<std::size_t>(count) + 1);
  EXPECT_EQ(words[0], "ovc");
  EXPECT_EQ(words[1], "w0");
  EXPECT_EQ(words[2], "w 1");
  // Word 0 is the program name, so word i of the loop is found at i + 1. The last, 149999, is odd
  // and therefore has the blank.
  EXPECT_EQ(words[count], "w " + std::to_string(count - 1));
}

TEST(ParseHexInt, UpperCaseHexAndWhatOtherCharactersGive) {
  EXPECT_EQ(parse_hex_int("1A"), 26u);
  EXPECT_EQ(parse_hex_int("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_EQ(parse_hex_int("0"), 0u);
  EXPECT_EQ(parse_hex_int(""), 0u);
  // Nine digits do not fit in 32 bits: the first is shifted out and the low eight remain.
  EXPECT_EQ(parse_hex_int("123456789"), 0x23456789u);
  // A character above '9' always counts as its code minus 55.
  EXPECT_EQ(parse_hex_int("a"), static_cast<uint32_t>('a' - 55));
  // 'a' is 97 and gives 42, so the result is 16 | 42 = 58, not the 26 that "1A" gives. Nothing is
  // rejected here; is_thread_id is the strict check.
  EXPECT_EQ(parse_hex_int("1a"), (1u << 4) | static_cast<uint32_t>('a' - 55));
}

TEST(IsThreadId, UpperCaseHexadecimalOfAtMostThirtyTwoBits) {
  // The value is limited, not the length: leading zeros are accepted, while 100000000, one more
  // than FFFFFFFF, is not.
  for (const char* id : {"0", "1A", "1A2B", "FFFFFFFF", "0FFFFFFFF", "00000000001"}) EXPECT_TRUE(is_thread_id(id)) << id;
  for (const char* id : {"", "zz", "1a2b", "1G", "100000000", "FFFFFFFFF", " 1A", "1A ", "-1", "+1", "0x1A"})
    EXPECT_FALSE(is_thread_id(id)) << id;
}

TEST(CompilerLoop, AnythingButTheServerFormIsOneCommandLine) {
  const Strings cases[] = {{}, {"-ide"}, {"-ide", "1A", "x"}, {"x", "-ide"}, {"M", "-ide", "1A"}};
  for (const Strings& args : cases) {
    std::vector<Strings> seen;
    PerCommandFunction<int> compile = [&](const Strings& a, int& state) {
      seen.push_back(a);
      ++state;
      // Fails for the two cases of three words, so that the loop is seen to return the outcome of
      // the command both ways.
      return a.size() != 3;
    };
    int state = 0;
    bool ok = compiler_loop(compile, args, state);
    EXPECT_EQ(ok, args.size() != 3);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], args);
  }
}

TEST(IdeLink, RegisteredMessagesAreFixedPerName) {
  MessageId a = register_window_message("TovalCompiler");
  EXPECT_EQ(a, register_ide_message());
  EXPECT_EQ(a, register_window_message("TovalCompiler"));
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_NE(a, register_window_message("TovalCompiles"));
}

TEST(IdeLink, AWaitTakesOnlyItsMessageAndLeavesTheOthersQueuedInOrder) {
  ThreadMessageQueue q;
  ASSERT_TRUE(q.is_open());
  const MessageId wanted = 0xC100, other = 0xC200;
  ASSERT_TRUE(post_thread_message(q.thread_id(), other, 1, 2));
  ASSERT_TRUE(post_thread_message(q.thread_id(), other, 3, 4));
  ASSERT_TRUE(post_thread_message(q.thread_id(), wanted, 5, 0xFFFFFFFF));
  ThreadMessage m;
  // The two bounds form a range of message numbers; equal bounds wait for one number. The wanted
  // message was posted last, so the two before it must be passed over and kept.
  ASSERT_EQ(q.get_message(m, wanted, wanted), 1);
  EXPECT_EQ(m.message, wanted);
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_EQ(m.lParam, 0xFFFFFFFFu);
  ASSERT_EQ(q.get_message(m, other, other), 1);
  EXPECT_EQ(m.wParam, 1u);
  // The full range takes whatever is next, which is the second of the others.
  ASSERT_EQ(q.get_message(m, 0, 0xFFFFFFFF), 1);
  EXPECT_EQ(m.wParam, 3u);
}

TEST(IdeLink, StrayDatagramsAreDroppedAndQuitEndsTheWait) {
  ThreadMessageQueue q;
  ASSERT_TRUE(q.is_open());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = thread_queue_path(q.thread_id());
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const char junk[20] = "not a message";
  // Both datagrams go straight to the queue's socket, bypassing post_thread_message. The wait
  // below must skip them and return the real message posted after them.
  ASSERT_EQ(::sendto(fd, junk, 5, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 5);
  ASSERT_EQ(::sendto(fd, junk, 20, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 20);
  ::close(fd);
  ASSERT_TRUE(post_thread_message(q.thread_id(), 0xC100, 7, 8));
  ThreadMessage m;
  ASSERT_EQ(q.get_message(m, 0xC100, 0xC100), 1);
  EXPECT_EQ(m.wParam, 7u);
  ASSERT_TRUE(post_thread_message(q.thread_id(), quit_message, 0, 0));
  // The quit message ends the wait although it is outside the range asked for. m still held 0xC100
  // from the wait before, so the 0 below is set by this call.
  EXPECT_EQ(q.get_message(m, 0xC100, 0xC100), 0);
  EXPECT_EQ(m.message, 0u);
}

TEST(IdeLink, APostToAThreadWithoutAQueueIsRefused) {
  EXPECT_FALSE(post_thread_message(0xFFFFFFF0u, 0xC100, 0, 0));
}

TEST(IdeLink, ReadingABlockCopiesItAndGivesUpTheHandle) {
  test::IdePeer ide;
  ASSERT_TRUE(ide.ok());
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end.
  BlockHandle h = ide.make_block(std::string("exit\0", 5));
  ASSERT_TRUE(test::block_exists(h));
  MappedString s = read_mapped_string(h, 5);
  EXPECT_TRUE(s.ok);
  EXPECT_EQ(s.bytes, std::string("exit\0", 5));
  EXPECT_FALSE(test::block_exists(h));
  // Nothing more to map under that handle.
  EXPECT_FALSE(read_mapped_string(h, 5).ok);
}

TEST(IdeLink, ABlockShorterThanTheRequestCannotBeMapped) {
  test::IdePeer ide;
  ASSERT_TRUE(ide.ok());
  BlockHandle h = ide.make_block("abc");
  EXPECT_FALSE(read_mapped_string(h, 4).ok);
  // A failed mapping does not give up the handle.
  EXPECT_TRUE(test::block_exists(h));
  // The refused request left the block in place, so the same handle can be read again; a length of
  // 0 succeeds with no bytes.
  MappedString none = read_mapped_string(h, 0);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.bytes, "");
}

// The server loop in a child of the test, with a per-command function that
// records every command line in its state and fails on "fail"; the test
// plays the IDE.
TEST(CompileServer, RepliesCarryTheOutcomeAndTheStatePassesFromCommandToCommand) {
  test::IdePeer ide;
  ASSERT_TRUE(ide.ok());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // Empties the buffer before the fork; otherwise the child would inherit a copy of the pending
  // output and could print it a second time.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    PerCommandFunction<std::string> compile = [](const Strings& words, std::string& state) {
      for (const std::string& w : words) state += "<" + w + ">";
      state += ";";
      return !(words.size() == 1 && words[0] == "fail");
    };
    std::string state;
    bool ok = compiler_loop(compile, {"-ide", ide.thread_argument()}, state);
    // The state is short enough for the pipe's buffer, so the child can write it and exit although
    // the parent reads only afterwards. _exit keeps the child from running the test program's own
    // exit steps.
    if (::write(pipe_fds[1], state.data(), state.size()) < 0) _exit(3);
    _exit(ok ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  const MessageId id = register_ide_message();
  // lParam carries the outcome: 0 for success, all bits set for failure.
  auto expect_reply = [&](uint32_t lParam) {
    std::optional<ThreadMessage> reply = ide.wait();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->message, id);
    EXPECT_EQ(reply->wParam, 0u);
    EXPECT_EQ(reply->lParam, lParam);
  };
  // The child's process id serves as its thread id, since on Linux the first thread of a process
  // has the same number. The program name is dropped from the words passed on.
  ASSERT_TRUE(ide.send_command(static_cast<ThreadId>(pid), "ovc a \"b c\""));
  expect_reply(0);
  ASSERT_TRUE(ide.send_command(static_cast<ThreadId>(pid), "ovc fail"));
  expect_reply(0xFFFFFFFFu);
  // No words are left after the program name; the function still runs, succeeds and adds a lone
  // ";".
  ASSERT_TRUE(ide.send_command(static_cast<ThreadId>(pid), "ovc"));
  expect_reply(0);
  ASSERT_TRUE(ide.send_command(static_cast<ThreadId>(pid), "exit"));
  test::StartedProgram child{pid, ""};
  // The status is 0 although one command failed: a failure is told in its reply and does not
  // change what the loop returns after "exit".
  EXPECT_EQ(test::wait_for_exit(child), 0);
  std::string state;
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) state.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  EXPECT_EQ(state, "<a><b c>;<fail>;;");
  // "exit" gets no reply. The child has already ended, so nothing can still arrive and no waiting
  // time is needed.
  EXPECT_FALSE(ide.wait(std::chrono::milliseconds(0)).has_value());
}

}  // namespace
}  // namespace ovc
