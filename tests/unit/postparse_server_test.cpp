// Definition collection in the compile server: a definition module kept in
// the cache from one command to the next is not read again while its file is
// unchanged. The module is seen being read by the parse warning its text
// gives every time it is read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/compile.h"
#include "ide_peer.h"

namespace ovc {
namespace {

class CollectionServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ide_.ok());
    dir_ = test::make_scratch_folder();
    ASSERT_FALSE(dir_.empty());
    std::ofstream(dir_ + "/M.ovi") << "implementation module M\nf :: Int\nf = 1\n";
    std::ofstream(dir_ + "/M.ovd") << "definition module M\nf :: -> Int\n";
  }
  void TearDown() override {
    if (server_.pid > 0 && !ended_) test::wait_for_exit(server_, std::chrono::milliseconds(1));
    test::remove_tree(dir_);
  }

  void command(const std::string& line, uint32_t lParam = 0) {
    ASSERT_TRUE(ide_.send_command(static_cast<ThreadId>(server_.pid), line)) << line;
    std::optional<ThreadMessage> reply = ide_.wait();
    ASSERT_TRUE(reply.has_value()) << "no reply to " << line;
    EXPECT_EQ(reply->lParam, lParam) << line;
  }

  test::IdePeer ide_;
  std::string dir_;
  test::StartedProgram server_;
  bool ended_ = false;
};

TEST_F(CollectionServer, TheCachedDefinitionModuleIsNotReadAgain) {
  server_ = test::start_program(OVC_BINARY, {"-ide", ide_.thread_argument()}, dir_);
  command("ovc -P . -RE e1.txt M");
  EXPECT_EQ(test::read_file(dir_ + "/e1.txt"),
            "Parse warning [M.ovd,2;6,want SymbolType]: types before -> expected\n");
  command("ovc -P . -RE e2.txt M");
  EXPECT_EQ(test::read_file(dir_ + "/e2.txt"), "");
  // Nor when another module imports it.
  std::ofstream(dir_ + "/N.ovi") << "module N\nimport M\nStart = 0\n";
  command("ovc -P . -RE e3.txt N");
  EXPECT_EQ(test::read_file(dir_ + "/e3.txt"), "");
  ASSERT_TRUE(ide_.send_command(static_cast<ThreadId>(server_.pid), "exit"));
  ended_ = true;
  EXPECT_EQ(test::wait_for_exit(server_), 0);
}

TEST_F(CollectionServer, AnEditedDefinitionModuleIsReadAgain) {
  const std::string ovd = dir_ + "/M.ovd";
  const long written_at = 1200000000;
  ASSERT_TRUE(test::set_file_time(ovd, written_at));
  server_ = test::start_program(OVC_BINARY, {"-ide", ide_.thread_argument()}, dir_);
  command("ovc -P . -RE e1.txt M");
  EXPECT_EQ(test::read_file(dir_ + "/e1.txt"),
            "Parse warning [M.ovd,2;6,want SymbolType]: types before -> expected\n");
  // Opened, even read, but not written: still the cached module.
  { std::ifstream(ovd).get(); }
  command("ovc -P . -RE e2.txt M");
  EXPECT_EQ(test::read_file(dir_ + "/e2.txt"), "");

  // The new text is read, once.
  std::ofstream(ovd) << "definition module M\n\nf :: -> Int\n";
  ASSERT_TRUE(test::set_file_time(ovd, written_at + 1));
  command("ovc -P . -RE e3.txt M");
  EXPECT_EQ(test::read_file(dir_ + "/e3.txt"),
            "Parse warning [M.ovd,3;6,want SymbolType]: types before -> expected\n");
  command("ovc -P . -RE e4.txt M");
  EXPECT_EQ(test::read_file(dir_ + "/e4.txt"), "");

  // A definition module that is gone is not compiled from the cache.
  std::filesystem::remove(ovd);
  command("ovc -P . -RE e5.txt M", 0xFFFFFFFFu);
  EXPECT_EQ(test::read_file(dir_ + "/e5.txt"), "Error : M.ovd could not be imported\n");
  ASSERT_TRUE(ide_.send_command(static_cast<ThreadId>(server_.pid), "exit"));
  ended_ = true;
  EXPECT_EQ(test::wait_for_exit(server_), 0);
}

TEST_F(CollectionServer, EachRunOnItsOwnReadsIt) {
  // Without the server nothing is kept from one run to the next.
  for (const char* file : {"/a.txt", "/b.txt"}) {
    server_ = test::start_program(OVC_BINARY, {"-P", ".", "-RE", std::string(file + 1), "M"}, dir_);
    ended_ = true;
    EXPECT_EQ(test::wait_for_exit(server_), 0);
    EXPECT_EQ(test::read_file(dir_ + file), "Parse warning [M.ovd,2;6,want SymbolType]: types before -> expected\n");
  }
}

}  // namespace
}  // namespace ovc
