// A data folder kept from an older server, copied as it was: the folders spelled "Accounts" and
// "Logs", "Registered" dates in the older forms, plain passwords and a number the field cannot
// hold (Access=300).
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "client/session.h"
#include "core/ini.h"
#include "server_process.h"
#include "store/password_hash.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(OldDataFolderTest, LoginsStatisticsAndSavesUseTheKeptFoldersAndValues) {
  TempDir dir, scratch;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port));
  dir.Write("Accounts/accountlist.txt", "");
  dir.Write("Accounts/Ann.ini",
            "[Account]\r\nName=Ann\r\nPassword=pw\r\nAccess=300\r\nRegistered=1/5/2024\r\n");
  dir.Write("Accounts/Bob.ini",
            "[Account]\r\nName=Bob\r\nPassword=pw\r\nRegistered=12/21/2023 2:05:09 PM\r\n");
  dir.Write("Accounts/Cy.ini",
            "[Account]\r\nName=Cy\r\nPassword=pw\r\nRegistered=1/5/2024 9:03:00\n");
  dir.Write("Logs/player.txt", "2:05:09 PM: Ann has logged in from 10.0.0.7.\r\n");
  dir.Write("Logs/12.21.23/14.05.09/Main.txt", "\r\n");

  ServerProcess server(dir.path());
  ASSERT_TRUE(WaitListening(port)) << server.Errors();
  scratch.Write("script.txt",
                "login Ann pw\nstats Ann\nstats Bob\nstats Cy\nexpect PLAYERSTATSPACKET\n"
                "expect PLAYERSTATSPACKET\nexpect PLAYERSTATSPACKET\nquit\n");
  client::ClientOptions options;
  options.timeout = std::chrono::seconds(60);  // the plain password is hashed at full cost first
  options.port = port;
  options.auth_file = (dir / "auth.ini").string();
  options.script = (scratch / "script.txt").string();
  std::ostringstream out, err;
  ASSERT_EQ(client::RunClient(options, out, err), 0) << err.str() << out.str();
  EXPECT_NE(out.str().find("[MAXINFO]"), std::string::npos) << out.str();
  for (const char* date : {"Registered=01/05/2024,", "Registered=12/21/2023 14:05:09,",
                           "Registered=01/05/2024 09:03:00,"}) {
    EXPECT_NE(out.str().find(date), std::string::npos) << date << "\n" << out.str();
  }

  // The save at the end of the connection went into the kept file (it writes Points, which the
  // file did not hold): the password in its hashed form if the workers had made it by then, else
  // as stored, and the number Ann's play did not touch is there as it was stored.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  IniDocument ann;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ann = IniDocument::Load(dir / "Accounts/Ann.ini");
  } while (!ann.Find("Account", "Points") && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(ann.Find("Account", "Points"), "0") << "not saved";
  EXPECT_TRUE(VerifyPassword("pw", ann.Find("Account", "Password").value_or("")));
  EXPECT_EQ(ann.Find("Account", "Access"), "300");
  EXPECT_EQ(ann.Find("Account", "Registered"), "1/5/2024");
  server.Type("close");
  EXPECT_EQ(server.Wait(), 0) << server.Errors();

  // Nothing beside the kept folders: the log line, the snapshot and the list are in them.
  const std::set<std::string> root = Entries(dir.path());
  EXPECT_FALSE(root.contains("accounts")) << ::testing::PrintToString(root);
  EXPECT_FALSE(root.contains("logs")) << ::testing::PrintToString(root);
  EXPECT_EQ(Entries(dir / "Accounts"),
            (std::set<std::string>{"Ann.ini", "Bob.ini", "Cy.ini", "accountlist.txt"}));
  EXPECT_NE(dir.Read("Logs/player.txt").find("Ann has logged in from 127.0.0.1."),
            std::string::npos);
  EXPECT_GE(Entries(dir / "Logs").size(), 3u) << "player.txt, the old and the new snapshot";
}

}  // namespace
}  // namespace parlowen::testing
