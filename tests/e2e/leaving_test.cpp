// Saves never hash on the server thread: a hundred players whose files hold plain passwords leave
// at once, and later the operator closes the server with a hundred of them in play. The real
// parlowen-server with its default 600,000 PBKDF2 iterations, so that hashing on the server thread
// would take a quarter of a second for each of them. Their logins made the hashed forms on the
// workers, so every file is written with its password hashed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "client/messages.h"
#include "core/data_folder.h"
#include "core/ini.h"
#include "server_process.h"
#include "store/auth_codes.h"
#include "store/password_hash.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPlayers = 100;

std::string PlayerName(int i) {
  return "P" + std::to_string(i);
}

class LeavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    dir_.Write("Data.ini", DataIni(port_, 2 * kPlayers + 8));
    WriteAccountFile(dir_, "Watcher", HashPassword("pw", 1000), 1);
    for (int i = 1; i <= kPlayers; ++i) {
      WriteAccountFile(dir_, PlayerName(i), "pw", 0, "Points=" + std::to_string(i) + "\r\n");
    }
    server_ = std::make_unique<ServerProcess>(dir_.path());
    ASSERT_TRUE(WaitListening(port_)) << server_->Errors();
    ASSERT_TRUE(AuthCodes::ReadForClient(DataFolder(dir_.path()), c1_, c2_, c3_, number_).ok());
    watcher_ = LogIn("Watcher");
  }

  client::Connection Connect(const std::string& name) {
    auto connected = client::Connection::Connect("127.0.0.1", port_);
    EXPECT_TRUE(connected.Ok()) << connected.error;
    client::Connection c = std::move(connected.connection);
    c.Send(client::LoginFields(name, "pw", "1", "0", "0", c1_, c2_, c3_, number_));
    return c;
  }
  // A full-cost hash can take seconds on a loaded machine, more under a sanitizer.
  void AwaitLogin(client::Connection& c, const std::string& name) {
    EXPECT_TRUE(c.ReadUntil("MAXINFO", std::chrono::seconds(120))) << name;
    EXPECT_TRUE(server_->WaitForOutput("[Main] " + name + " has logged in from")) << name;
  }
  client::Connection LogIn(const std::string& name) {
    client::Connection c = Connect(name);
    AwaitLogin(c, name);
    return c;
  }

  // A few logins at a time, as many as the hash pool takes from one address at once, so that
  // the hashes run side by side on the workers.
  std::vector<client::Connection> LogInPlayers() {
    constexpr int kAtOnce = 4;
    std::vector<client::Connection> players;
    for (int first = 1; first <= kPlayers; first += kAtOnce) {
      const int last = std::min(kPlayers, first + kAtOnce - 1);
      for (int i = first; i <= last; ++i) players.push_back(Connect(PlayerName(i)));
      for (int i = first; i <= last; ++i)
        AwaitLogin(players[static_cast<std::size_t>(i - 1)], PlayerName(i));
    }
    return players;
  }

  // Every stored form (index 1..kPlayers) verifies "pw". Each is a full-cost hash, so they are
  // checked side by side.
  static void ExpectPasswords(const std::vector<std::string>& stored) {
    std::vector<std::future<bool>> checks;
    for (std::size_t i = 1; i < stored.size(); ++i) {
      checks.push_back(
          std::async(std::launch::async, [&stored, i] { return VerifyPassword("pw", stored[i]); }));
    }
    for (std::size_t i = 0; i < checks.size(); ++i) EXPECT_TRUE(checks[i].get()) << i + 1;
  }

  // The watcher's broadcast back to himself, in milliseconds; -1 when it did not come.
  double RoundTrip(int n) {
    const std::string text = "ping " + std::to_string(n);
    server_->Output();  // keeps the server's standard output moving
    const auto start = Clock::now();
    watcher_.Send({"broadcastmsg", text});
    for (;;) {
      auto message = watcher_.ReadUntil("GLOBALMSG", std::chrono::seconds(2));
      if (!message) return -1;
      if (message->Field(0) == "Watcher: " + text) break;
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ServerProcess> server_;
  std::string c1_, c2_, c3_, number_;
  client::Connection watcher_;
};

TEST_F(LeavingTest, AHundredPlainPasswordPlayersLeaveAndCloseWithoutHashing) {
  std::vector<client::Connection> players = LogInPlayers();
  double before = 0;
  for (int n = 0; n < 20; ++n) before = std::max(before, RoundTrip(n));

  for (client::Connection& c : players) c.Close();
  double during = 0;
  int n = 100;
  for (const auto end = Clock::now() + std::chrono::seconds(1); Clock::now() < end; ++n) {
    const double trip = RoundTrip(n);
    ASSERT_GE(trip, 0) << "no answer to the watcher while the players left: "
                       << server_->Errors().substr(0, 2000);
    during = std::max(during, trip);
  }
  // Every file has been saved (a save writes GuildAccess, which the files did not hold).
  for (int i = 1; i <= kPlayers; ++i) {
    const std::string file = "accounts/" + PlayerName(i) + ".ini";
    for (int tries = 0; tries < 500 && dir_.Read(file).find("GuildAccess=") == std::string::npos;
         ++tries) {
      server_->Output();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(dir_.Read(file).find("GuildAccess="), std::string::npos) << file;
  }
  int plain = 0;
  std::vector<std::string> stored(kPlayers + 1);
  for (int i = 1; i <= kPlayers; ++i) {
    const IniDocument file = IniDocument::Load(dir_ / ("accounts/" + PlayerName(i) + ".ini"));
    stored[static_cast<std::size_t>(i)] = file.Find("Account", "Password").value_or("");
    EXPECT_EQ(file.Find("Account", "Points"), std::to_string(i)) << i;
    if (!IsHashedPassword(stored[static_cast<std::size_t>(i)])) ++plain;
  }
  EXPECT_EQ(plain, 0);
  ExpectPasswords(stored);

  players = LogInPlayers();
  const auto closing = Clock::now();
  ASSERT_TRUE(server_->Type("close"));
  // The players' programs end their connections once the server has ended its side.
  for (client::Connection& c : players) {
    c.ReadUntilClosed(std::chrono::seconds(5));
    c.Close();
  }
  watcher_.ReadUntilClosed(std::chrono::seconds(5));
  watcher_.Close();
  EXPECT_EQ(server_->Wait(std::chrono::seconds(5)), 0) << "close took over 5 s";
  const double close_ms = std::chrono::duration<double, std::milli>(Clock::now() - closing).count();
  for (int i = 1; i <= kPlayers; ++i) {
    const IniDocument file = IniDocument::Load(dir_ / ("accounts/" + PlayerName(i) + ".ini"));
    stored[static_cast<std::size_t>(i)] = file.Find("Account", "Password").value_or("");
  }
  ExpectPasswords(stored);
  std::printf(
      "[ leaving ] watcher's round trip at most %.1f ms before, %.1f ms while %d players left "
      "(%d files written back with the plain password); close with %d in play: %.0f ms\n",
      before, during, kPlayers, plain, kPlayers, close_ms);
  RecordProperty("round_trip_while_leaving_ms", static_cast<int>(during));
  RecordProperty("close_ms", static_cast<int>(close_ms));
}

}  // namespace
}  // namespace parlowen::testing
