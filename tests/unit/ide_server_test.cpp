// The compile server end to end: the real ovc started as "ovc -ide <thread>"
// in a scratch folder, with the test as its IDE.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "driver/compile.h"
#include "ide_peer.h"
#include "platform/idelink.h"
#include "platform/memory.h"

namespace ovc {
namespace {

class IdeServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ide_.ok());
    dir_ = test::make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
    std::ofstream(dir_ + "/M.ovi") << "module M\n\nStart = 42\n";
  }
  void TearDown() override {
    if (server_.pid > 0 && !ended_) test::wait_for_exit(server_, std::chrono::milliseconds(1));
    test::remove_tree(dir_);
  }

  void start() { start({"-ide", ide_.thread_argument()}); }
  void start(const std::vector<std::string>& arguments) {
    started_ = std::filesystem::file_time_type::clock::now();
    server_ = test::start_program(OVC_BINARY, arguments, dir_);
  }
  ThreadId server() const { return static_cast<ThreadId>(server_.pid); }

  // Sends the command line and checks the reply.
  void command(const std::string& line, uint32_t lParam) {
    ASSERT_TRUE(ide_.send_command(server(), line)) << line;
    std::optional<ThreadMessage> reply = ide_.wait();
    ASSERT_TRUE(reply.has_value()) << "no reply to " << line.substr(0, 80);
    EXPECT_EQ(reply->message, register_ide_message());
    EXPECT_EQ(reply->wParam, 0u);
    EXPECT_EQ(reply->lParam, lParam);
  }

  // The server's end: its exit status, no reply left behind, and, however
  // it ended, no queue. See Note [Queues removed however the process ends].
  int end() {
    ended_ = true;
    int status = test::wait_for_exit(server_);
    EXPECT_FALSE(ide_.wait(std::chrono::milliseconds(0)).has_value());
    EXPECT_FALSE(queue_left_behind());
    return status;
  }
  // Process ids are reused quickly, and a queue of the same name may be left
  // over from an earlier process that was killed: only one made since the
  // server started is this server's.
  bool queue_left_behind() const {
    std::error_code ec;
    const auto made = std::filesystem::last_write_time(thread_queue_path(server()), ec);
    return !ec && made >= started_;
  }
  std::string out() const { return test::read_file(dir_ + "/stdout.txt"); }
  std::string err() const { return test::read_file(dir_ + "/stderr.txt"); }

  test::IdePeer ide_;
  std::string dir_;
  test::StartedProgram server_;
  std::filesystem::file_time_type started_;
  bool ended_ = false;
};

TEST_F(IdeServer, ServesCommandsUntilExit) {
  start();
  command("ovc", 0);
  command("ovc -P . -RE e1.txt M", 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/e1.txt"));
  // Quoted words, tabs and repeated blanks.
  command("ovc\t-RE  \"my errors.txt\" \t-P .\t\"M.ovi\"", 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/my errors.txt"));
  // Options do not carry over: this command writes its errors to stderr.
  std::filesystem::remove(dir_ + "/e1.txt");
  command("ovc -P . M", 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/e1.txt"));
  ASSERT_TRUE(ide_.send_command(server(), "exit"));
  EXPECT_EQ(end(), 0);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "");
}

TEST_F(IdeServer, OnlyItsOwnMessageIsTakenAndEveryRequestGivesUpItsBlock) {
  start();
  ASSERT_TRUE(ide_.post(server(), register_ide_message() + 1, 5, 6));
  ASSERT_TRUE(ide_.post(server(), 0x0400, 5, 6));
  BlockHandle h = ide_.make_block(std::string("ovc\0", 4));
  ASSERT_TRUE(ide_.post(server(), register_ide_message(), 4, h));
  std::optional<ThreadMessage> reply = ide_.wait();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->lParam, 0u);
  EXPECT_FALSE(test::block_exists(h));
  ASSERT_TRUE(ide_.send_command(server(), "exit"));
  EXPECT_EQ(end(), 0);
}

TEST_F(IdeServer, AMegabyteCommandLine) {
  std::filesystem::create_directory(dir_ + "/out dir");
  std::string line = "ovc";
  while (line.size() < (1u << 20)) line += " -x \"-y z\"\t-RAE \"out dir/first.txt\"";
  line += " -RE \"out dir/last.txt\" -P . M";
  start();
  command(line, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/out dir/last.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out dir/first.txt"));
  ASSERT_TRUE(ide_.send_command(server(), "exit"));
  EXPECT_EQ(end(), 0);
}

TEST_F(IdeServer, AFailedCompilationIsAnsweredAndTheServerGoesOn) {
  start();
  command("ovc -P . M Missing M", 0xFFFFFFFFu);
  command("ovc -P . M", 0);
  ASSERT_TRUE(ide_.send_command(server(), "exit"));
  EXPECT_EQ(end(), 0);
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "Error : Missing.ovi could not be imported\n");
}

// A command whose imported definition module is cached writes the same
// module file as a process of its own, byte for byte, and so does the
// command after the definition module changed: the types of the cached
// module carry their attribute numbers, which a command must number as a
// fresh process does, whether it converts them or hands over the lines
// kept of them, and so does a command of another module that numbers them
// otherwise.
TEST_F(IdeServer, AWarmCommandWritesTheModuleFileOfAProcessOfItsOwn) {
  const std::string first =
      "definition module D\n\n"
      ":: Tree a = Leaf | Node !(Tree a) a !(Tree a)\n"
      ":: Point = { px :: !Int, py :: Int }\n"
      ":: Box a = { contents :: [a], many :: {a}, strict :: {!a}, both :: (a, Int), run :: Int -> a }\n"
      ":: *Unique = Unique *File [!Int!]\n"
      ":: Hidden\n"
      ":: Deep a b = Deep [(a, [Tree b])] (Box b)\n\n"
      "depth :: (Tree a) -> Int\n";
  // A type in front renumbers the others and their attribute variables.
  const std::string second =
      "definition module D\n\n"
      ":: Front a b = Front a (Front b a) | Back\n"
      ":: Tree a = Leaf | Node !(Tree a) a !(Tree a)\n"
      ":: Point = { px :: !Int, py :: !Int, pz :: [Point] }\n"
      ":: Deep a b = Deep [(a, [Tree b])] (Front b Point)\n\n"
      "depth :: (Tree a) -> Int\n";
  std::ofstream(dir_ + "/M.ovi") << "module M\nimport D\nStart = 42\n";
  const std::filesystem::path d = dir_ + "/D.ovd";
  auto one_shot = [&] {
    const test::StartedProgram p = test::start_program(OVC_BINARY, {"-P", ".", "-RE", "e.txt", "M"}, dir_);
    EXPECT_EQ(test::wait_for_exit(p), 0);
    EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "");
    return test::read_file(dir_ + "/M.ovb");
  };
  std::ofstream(d) << first;
  const std::string expected_first = one_shot();
  ASSERT_NE(expected_first.find("D.2 :: Box u7:a"), std::string::npos) << expected_first;
  start();
  for (int k = 0; k < 3; ++k) {
    std::filesystem::remove(dir_ + "/M.ovb");
    command("ovc -P . -RE e.txt M", 0);
    EXPECT_EQ(test::read_file(dir_ + "/M.ovb"), expected_first) << "command " << k;
  }
  std::ofstream(d) << second;
  std::filesystem::last_write_time(d, std::filesystem::last_write_time(d) + std::chrono::seconds(2));
  const std::string expected_second = one_shot();
  ASSERT_NE(expected_second, expected_first);
  for (int k = 0; k < 2; ++k) {
    std::filesystem::remove(dir_ + "/M.ovb");
    command("ovc -P . -RE e.txt M", 0);
    EXPECT_EQ(test::read_file(dir_ + "/M.ovb"), expected_second) << "command " << k << " after the change";
  }
  // A module with a definition module of its own, whose types are
  // converted before the cached module's and number their attribute
  // variables first, and which uses the cached module's constructors, whose
  // types are then expanded: the cached module's types are numbered anew,
  // and a command of this module writes what a process that compiles M and
  // then it writes, and so do the commands of M after it (which the cache
  // now counts one module more for) what the process writes of M next.
  // It imports instances too, which the commands' type inference keeps the
  // trees of, and enters one of its own into them.
  std::ofstream(dir_ + "/N.ovd") << "definition module N\n\nimport D\n\n:: Pair a b = Pair a [b] (Tree a)\n";
  std::ofstream(dir_ + "/I.ovd") << "definition module I\n\nclass Size a where\n    size :: a -> Int\n\n"
                                    "instance Size Int\ninstance Size Bool\ninstance Size [a]\n";
  std::ofstream(dir_ + "/N.ovi") << "implementation module N\n\nimport D, I\n\n:: Pair a b = Pair a [b] (Tree a)\n\n"
                                    "instance Size Char where\n    size c = 1\n\n"
                                    "Start = (depth (Node Leaf 1 Leaf), size True, size [1], size 'c')\n";
  const test::StartedProgram both =
      test::start_program(OVC_BINARY, {"-P", ".", "-RE", "e.txt", "M", "N", "M"}, dir_);
  EXPECT_EQ(test::wait_for_exit(both), 0);
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "");
  const std::string expected_m = test::read_file(dir_ + "/M.ovb");
  const std::string expected_n = test::read_file(dir_ + "/N.ovb");
  ASSERT_NE(expected_n.find("  D.1 :: Tree "), std::string::npos) << expected_n;
  ASSERT_NE(expected_n.find("(I.size True) (I.size (_Cons 1 _Nil)) (size;1 'c')"), std::string::npos) << expected_n;
  ASSERT_EQ(expected_n.find(expected_second.substr(expected_second.find("  D.1 :: Tree "), 40)), std::string::npos)
      << "the cached module's types are numbered as before";
  for (const std::string module : {"N", "N", "M", "M", "N"}) {
    std::filesystem::remove(dir_ + "/" + module + ".ovb");
    command("ovc -P . -RE e.txt " + module, 0);
    EXPECT_EQ(test::read_file(dir_ + "/" + module + ".ovb"), module == "N" ? expected_n : expected_m)
        << "module " << module;
  }
  ASSERT_TRUE(ide_.send_command(server(), "exit"));
  EXPECT_EQ(end(), 0);
}

// Two cached definition modules whose types number their attribute
// variables from the same number: the type of a function of the first,
// expanded, starts the numbering afresh before the second's types. Every
// command still writes what a process of its own writes, whether the
// types' lines are kept or converted again.
TEST_F(IdeServer, ModulesWhoseTypesShareAttributeNumbersWriteTheFileOfAProcessOfItsOwn) {
  std::ofstream(dir_ + "/D1.ovd") << "definition module D1\n\n:: Syn a :== [a]\n:: T1 a = T1 a [a]\n\n"
                                     "f1 :: (Syn a) -> Syn a\n";
  std::ofstream(dir_ + "/D2.ovd") << "definition module D2\n\n:: T2 a b = T2 a (T2 b a) | E2\n"
                                     ":: R2 a = { r2 :: a, s2 :: [a] }\n";
  std::ofstream(dir_ + "/M.ovi") << "module M\nimport D1, D2\n"
                                    "Start = (f1 [1], T1 1 [2], T2 1 E2, { r2 = 1, s2 = [] })\n";
  const test::StartedProgram p = test::start_program(OVC_BINARY, {"-P", ".", "-RE", "e.txt", "M"}, dir_);
  EXPECT_EQ(test::wait_for_exit(p), 0);
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "");
  const std::string expected = test::read_file(dir_ + "/M.ovb");
  ASSERT_NE(expected.find("  D1.1 :: T1 u5:a = T1 u5:a [u5:a]\n"), std::string::npos) << expected;
  ASSERT_NE(expected.find("  D2.0 :: T2 u5:a u6:b = "), std::string::npos) << expected;
  ASSERT_NE(expected.find("  D1.f1 :: [a] -> [a]\n"), std::string::npos) << expected;
  start();
  for (int k = 0; k < 3; ++k) {
    std::filesystem::remove(dir_ + "/M.ovb");
    command("ovc -P . -RE e.txt M", 0);
    EXPECT_EQ(test::read_file(dir_ + "/M.ovb"), expected) << "command " << k;
  }
  ASSERT_TRUE(ide_.send_command(server(), "exit"));
  EXPECT_EQ(end(), 0);
}

// The resident memory of the process, from the kernel's account.
size_t resident_kilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// What a module leaves is freed once the module is compiled, so the
// server's memory grows with the first compilations (the allocator keeps
// what was freed for what comes next) and then stays: the identifier table
// gives the names only the module had their cells of the command before
// back, where keeping the module would add the whole module every time.
TEST_F(IdeServer, TheMemoryStaysTheSameFromCommandToCommand) {
  // A correct program: it names only what it defines. Each command groups
  // and types it, which under the sanitizers takes seconds, so it is no
  // larger than the measure needs.
  std::string text = "module M\n\nStart = 0\n\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    text += "f" + n + " x y\n    | x = [y, y]\n    = g" + n + " y\nwhere\n    g" + n + " z = [z, z]\n";
  }
  std::ofstream(dir_ + "/M.ovi") << text;
  // The sanitizers' allocator holds freed memory back for a while; asked
  // not to, it reuses it as the ordinary one does. Other builds ignore it.
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string saved = options != nullptr ? options : "";
  const std::string quarantine = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  setenv("ASAN_OPTIONS", (saved.empty() ? quarantine : saved + ":" + quarantine).c_str(), 1);
  start();
  if (options != nullptr)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  command("ovc", 0);
  std::vector<size_t> resident{resident_kilobytes(server_.pid)};
  for (int k = 0; k < 8; ++k) {
    command("ovc -P . -RE e.txt M", 0);
    resident.push_back(resident_kilobytes(server_.pid));
  }
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "");
  auto kb = [&](size_t k) { return static_cast<long long>(resident[k]); };
  const long long one_module = kb(1) - kb(0);
  EXPECT_GT(one_module, 10 * 1024) << "the module is too small to tell";
  const long long per_command = (kb(resident.size() - 1) - kb(2)) / static_cast<long long>(resident.size() - 3);
  EXPECT_LT(per_command, one_module / 4) << "after the first, second and last compilation: " << kb(1) << ", " << kb(2)
                                         << ", " << kb(resident.size() - 1) << " KB";
  ASSERT_TRUE(ide_.send_command(server(), "exit"));
  EXPECT_EQ(end(), 0);
}

// Whether a part of the process's heap is asked to be backed by huge pages
// (unused where the sanitizer's allocator replaces the heap).
[[maybe_unused]] bool heap_has_huge_pages(pid_t pid) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  bool in_heap = false;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's first line starts with its address range, each of the
    // lines after it with a field's name and a colon.
    const std::string first_word = line.substr(0, line.find(' '));
    if (first_word.find('-') != std::string::npos && first_word.back() != ':') {
      in_heap = line.find("[heap]") != std::string::npos;
    } else if (first_word == "VmFlags:" && in_heap && line.find(" hg") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A module large enough for its later phases to grow the heap in huge pages
// (Note [The heap grows in huge pages after collection]): the heap readied
// by one command is what the next finds, and the identifier table gives the
// module's names their cells and room of the command before back, so after
// the twelfth compilation the server holds little more than after the
// second (a megabyte more each command, as it grew without that, would
// pass the limit by the sixth). Under the
// address sanitizer its allocator takes the heap's place and the module
// would take minutes, so the test is left out there.
TEST_F(IdeServer, AModuleWhoseHeapGrowsInHugePagesKeepsTheMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator replaces the heap";
#else
  std::string text = "module M\n\nStart = 0\n\n";
  for (int i = 0; i < 12000; ++i) {
    const std::string n = std::to_string(i);
    text += "f" + n + " x y\n    | x = [y, y]\n    = g" + n + " y\nwhere\n    g" + n + " z = [z, z]\n";
  }
  std::ofstream(dir_ + "/M.ovi") << text;
  start();
  std::vector<size_t> resident;
  for (int k = 0; k < 12; ++k) {
    command("ovc -P . -RE e.txt M", 0);
    resident.push_back(resident_kilobytes(server_.pid));
  }
  EXPECT_EQ(test::read_file(dir_ + "/e.txt"), "");
  if (huge_pages_on_request()) {
    EXPECT_TRUE(heap_has_huge_pages(server_.pid)) << "the module is too small to grow the heap in huge pages";
  }
  std::string each;
  for (const size_t kb : resident) each += " " + std::to_string(kb);
  EXPECT_LE(resident.back(), resident[1] + resident[1] / 20)
      << "after the second and the last compilation: " << resident[1] << ", " << resident.back()
      << " KB (after each:" << each << " KB)";
  ASSERT_TRUE(ide_.send_command(server(), "exit"));
  EXPECT_EQ(end(), 0);
#endif
}

TEST_F(IdeServer, MalformedCommandsStopTheServer) {
  const std::string cases[] = {"exit now", "", "   ", "cc M", "\"ovc M\"", "Exit"};
  for (const std::string& line : cases) {
    SCOPED_TRACE("command '" + line + "'");
    ended_ = false;
    start();
    command("ovc", 0);
    ASSERT_TRUE(ide_.send_command(server(), line));
    EXPECT_EQ(end(), 255);
    EXPECT_EQ(out(), "compile_files 4");
    EXPECT_EQ(err(), "");
  }
}

TEST_F(IdeServer, TheLastByteEndsTheCommandWhateverItIs) {
  start();
  // "exit" without its terminating byte is the command "exi".
  BlockHandle h = ide_.make_block("exit");
  ASSERT_TRUE(ide_.post(server(), register_ide_message(), 4, h));
  EXPECT_EQ(end(), 255);
  EXPECT_EQ(out(), "compile_files 4");
}

TEST_F(IdeServer, AnyTerminatingByteWillDo) {
  start();
  BlockHandle h = ide_.make_block("exitX");
  ASSERT_TRUE(ide_.post(server(), register_ide_message(), 5, h));
  EXPECT_EQ(end(), 0);
  EXPECT_EQ(out(), "");
}

TEST_F(IdeServer, ABlockThatCannotBeMappedStopsTheServer) {
  start();
  command("ovc", 0);
  // No block under this handle at all.
  ASSERT_TRUE(ide_.post(server(), register_ide_message(), 5, 0xFEEDF00Du));
  EXPECT_EQ(end(), 255);
  EXPECT_EQ(out(), "compile_files 2 ");

  ended_ = false;
  start();
  // A block shorter than the request, which the server owns from the post
  // on all the same.
  BlockHandle h = ide_.make_block("exit");
  ASSERT_TRUE(ide_.post(server(), register_ide_message(), 100, h));
  EXPECT_EQ(end(), 255);
  EXPECT_EQ(out(), "compile_files 2 ");
  EXPECT_FALSE(test::block_exists(h));
}

TEST_F(IdeServer, ABlockThatIsAFifoStopsTheServerWithoutWaiting) {
  start();
  command("ovc", 0);
  // A FIFO under a block's name would keep an open for reading waiting for
  // a writer that never comes.
  const BlockHandle h = 0xF1F0F1F0u;
  const std::string fifo = "/dev/shm" + shared_block_name(h);
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(ide_.post(server(), register_ide_message(), 5, h));
  EXPECT_EQ(end(), 255);
  EXPECT_EQ(out(), "compile_files 2 ");
  ::unlink(fifo.c_str());
}

TEST_F(IdeServer, AWaitThatEndsWithoutAMessageStopsTheServer) {
  start();
  command("ovc", 0);
  ASSERT_TRUE(ide_.post(server(), quit_message, 0, 0));
  EXPECT_EQ(end(), 255);
  EXPECT_EQ(out(), "compile_files 1");
}

TEST_F(IdeServer, AFatalStopDuringACommandSendsNoReply) {
  start();
  ASSERT_TRUE(ide_.send_command(server(), "ovc -RE missing/e.txt M"));
  EXPECT_EQ(end(), 255);
  EXPECT_EQ(out(), "couldn't open error file \"missing/e.txt\"\n");
}

TEST_F(IdeServer, ASignalThatEndsTheServerRemovesItsQueueFirst) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    ended_ = false;
    start();
    command("ovc", 0);
    ASSERT_EQ(::kill(server_.pid, signal), 0);
    // Killed by the signal, after its queue went.
    EXPECT_EQ(end(), -1);
  }
}

TEST_F(IdeServer, AThreadIdThatIsNotUpperCaseHexadecimalStopsTheProgramAtOnce) {
  for (const std::string id : {"zz", "1a2b", "", "123456789", " 1A", "1A ", "+1A", "0x1A"}) {
    SCOPED_TRACE("id '" + id + "'");
    start({"-ide", id});
    // A server would wait for requests: it is not given long.
    ended_ = true;
    EXPECT_EQ(test::wait_for_exit(server_, std::chrono::seconds(10)), 255);
    EXPECT_FALSE(queue_left_behind());
    EXPECT_EQ(out(), "-ide \"" + id + "\" is not a thread id in upper-case hexadecimal\n");
    EXPECT_EQ(err(), "");
  }
}

TEST_F(IdeServer, AnOrdinaryCommandLineWithIdeIsNoServer) {
  // Three arguments: compiled once, exit status of the compile. The thread
  // id is the first module argument, and there is no such module.
  test::StartedProgram p = test::start_program(OVC_BINARY, {"-ide", ide_.thread_argument(), "M"}, dir_);
  EXPECT_EQ(test::wait_for_exit(p), 255);
  EXPECT_FALSE(ide_.wait(std::chrono::milliseconds(200)).has_value());
  EXPECT_EQ(out(), "");
  EXPECT_EQ(err(), "Error : " + ide_.thread_argument() + ".ovi could not be imported\n");
}

}  // namespace
}  // namespace ovc
