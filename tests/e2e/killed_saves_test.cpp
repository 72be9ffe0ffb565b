// A crowd leaves and the server is killed (SIGKILL) while their saves are being written in
// batches: every account file is whole afterwards, either as it was or as the save wrote it, and
// the next start clears the temporary files the batch left.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "client/messages.h"
#include "core/data_folder.h"
#include "core/ini.h"
#include "core/posix_file.h"
#include "server_process.h"
#include "store/auth_codes.h"
#include "store/password_hash.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// More than two batches of the store writer.
constexpr int kPlayers = 1200;
// Logins in flight at once: the server lets an address have 16 connections before login.
constexpr int kLoginsInFlight = 16;

std::string PlayerName(int i) {
  return "K" + std::to_string(i);
}

bool HasTemporaryFile(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().native().starts_with(kTemporaryPrefix)) return true;
  }
  return false;
}

TEST(KilledSaves, ASigkillInTheMiddleOfABatchLeavesEveryAccountFileWhole) {
  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port, kPlayers + 8));
  const std::string password = HashPassword("pw", 1);
  std::vector<std::string> before(kPlayers + 1);
  for (int i = 1; i <= kPlayers; ++i) {
    WriteAccountFile(dir, PlayerName(i), password, 0, "Points=0\r\n");
    before[static_cast<std::size_t>(i)] = dir.Read("accounts/" + PlayerName(i) + ".ini");
  }
  auto server = std::make_unique<ServerProcess>(dir.path());
  ASSERT_TRUE(WaitListening(port)) << server->Errors();
  std::string c1, c2, c3, number;
  ASSERT_TRUE(AuthCodes::ReadForClient(DataFolder(dir.path()), c1, c2, c3, number).ok());

  std::vector<client::Connection> players;
  for (int first = 1; first <= kPlayers; first += kLoginsInFlight) {
    const std::size_t from = players.size();
    for (int i = first; i < first + kLoginsInFlight && i <= kPlayers; ++i) {
      auto connected = client::Connection::Connect("127.0.0.1", port);
      ASSERT_TRUE(connected.Ok()) << connected.error;
      connected.connection.Send(
          client::LoginFields(PlayerName(i), "pw", "1", "0", "0", c1, c2, c3, number));
      players.push_back(std::move(connected.connection));
    }
    for (std::size_t k = from; k < players.size(); ++k) {
      ASSERT_TRUE(players[k].ReadUntil("MAXINFO")) << k;
    }
    server->Output();  // keeps the server's standard output moving
  }

  // Everybody leaves at once. The server is killed while a batch has its temporary files on the
  // disk, before their renames: a later batch when one is seen (the first one committed, files
  // saved before the kill), else the first.
  for (client::Connection& c : players) c.Close();
  const fs::path accounts = dir / "accounts";
  int batches_seen = 0;
  bool staging = false;
  for (const auto end = Clock::now() + std::chrono::seconds(30);
       Clock::now() < end && batches_seen < 2;) {
    const bool now = HasTemporaryFile(accounts);
    if (now && !staging) ++batches_seen;
    staging = now;
    server->Output();
  }
  server->Signal(SIGKILL);
  server.reset();
  ASSERT_GT(batches_seen, 0) << "no batch of saves was seen on the disk";

  int saved = 0;
  for (int i = 1; i <= kPlayers; ++i) {
    const std::string file = "accounts/" + PlayerName(i) + ".ini";
    const std::string now = dir.Read(file);
    if (now == before[static_cast<std::size_t>(i)]) continue;
    // Not as it was: then wholly as the save wrote it.
    ++saved;
    const IniDocument doc = IniDocument::Load(dir / file);
    EXPECT_EQ(doc.Find("Account", "Name"), PlayerName(i)) << now;
    EXPECT_EQ(doc.Find("Account", "Password"), password) << now;
    EXPECT_EQ(doc.Find("Account", "Points"), "0") << now;
    EXPECT_EQ(doc.Find("Account", "GuildAccess"), "0") << now;
    EXPECT_TRUE(now.ends_with("\r\n")) << now;
  }
  std::printf("[ killed ] %d of %d account files were saved before the kill\n", saved, kPlayers);
  EXPECT_LT(saved, kPlayers) << "the kill came after every save";
  EXPECT_TRUE(HasTemporaryFile(accounts)) << "the kill came between batches";

  // The next start clears what the killed batch left, and the accounts log in again.
  const std::uint16_t again = FreePort();
  dir.Write("Data.ini", DataIni(again, kPlayers + 8));
  ServerProcess restarted(dir.path());
  ASSERT_TRUE(WaitListening(again)) << restarted.Errors();
  EXPECT_FALSE(HasTemporaryFile(accounts));
  auto connected = client::Connection::Connect("127.0.0.1", again);
  ASSERT_TRUE(connected.Ok()) << connected.error;
  connected.connection.Send(
      client::LoginFields(PlayerName(kPlayers), "pw", "1", "0", "0", c1, c2, c3, number));
  EXPECT_TRUE(connected.connection.ReadUntil("MAXINFO"));
}

}  // namespace
}  // namespace parlowen::testing
