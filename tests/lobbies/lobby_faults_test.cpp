// Lobbies on a real PostgreSQL when it goes away and comes back, and when a lobby is killed.
#include <csignal>
#include <string>
#include <thread>

#include "lobby_fixture.h"

namespace parlowen::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kUnreadable =
    "Sorry, the server could not read that account, please try again later.";
constexpr std::string_view kInPlay = "Multiple account logins is not authorized.";

// Waits until `sql` answers `expected`; false after a minute.
bool WaitForAnswer(LobbyTest& test, const std::function<std::optional<std::string>()>& ask,
                   const std::string& expected) {
  (void)test;
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ask() == expected) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

// PostgreSQL stopped while Ann plays: logins are refused as unreadable, chat goes on, and the
// save of Ann's leaving waits and is stored once the database is back; then logins work again.
TEST_F(LobbyTest, ADatabaseAwayRefusesLoginsKeepsChatAndStoresTheSaveWhenBack) {
  ImportAccounts({"Ann", "Bob"});
  LobbyProcess& a = StartLobby("a");
  Login ann = LogIn(a, "Ann");
  ASSERT_EQ(ann.answer, "MAXINFO");
  // The imported row has no GuildAccess: the save of the session writes one.
  ASSERT_EQ(Query("SELECT coalesce(guild_access, 'none') FROM accounts WHERE name = 'Ann'"),
            "none");

  ASSERT_TRUE(pg().Stop());
  EXPECT_EQ(LogIn(a, "Bob").answer, kUnreadable);
  ann.connection.Send({"broadcastmsg", "still here"});
  auto line = ann.connection.ReadUntil("GLOBALMSG", seconds(10));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Field(0), "Ann: still here");

  // Once nobody is in play, the save of her leaving has been handed to the database threads.
  ann.connection.Close();
  bool left = false;
  for (int tries = 0; tries < 100 && !left; ++tries) {
    a.server->Type("players");
    left = a.server->WaitForOutput("No players in play.", milliseconds(100));
  }
  ASSERT_TRUE(left) << a.server->Output();
  ASSERT_TRUE(pg().Start()) << pg().error();
  EXPECT_TRUE(WaitForAnswer(
      *this, [this] { return Query("SELECT guild_access FROM accounts WHERE name = 'Ann'"); }, "0"))
      << a.server->Errors();
  // Her lease went with the save.
  EXPECT_EQ(Query("SELECT count(*) FROM leases"), "0");
  EXPECT_EQ(LogIn(a, "Bob").answer, "MAXINFO");
  a.server->Type("close");
  EXPECT_EQ(a.server->Wait(seconds(60)), 0) << a.server->Errors();
}

// An account made on one lobby logs in on another; one in play on one lobby is refused on
// another; a lobby killed frees its accounts once their leases run out, and the other lobby's
// players are not touched.
TEST_F(LobbyTest, AKilledLobbyFreesItsAccountsAfterTheLease) {
  ImportAccounts({"Ann", "Bob"});
  LobbyProcess& a = StartLobby("a", 2);
  LobbyProcess& b = StartLobby("b", 2);
  // An account made on a logs in on b: b's index has heard of it.
  {
    auto connected = client::Connection::Connect("127.0.0.1", a.port);
    ASSERT_TRUE(connected.Ok()) << connected.error;
    connected.connection.Send(client::CreateAccountFields("Cid", "pw", a.c1, a.c2, a.c3, a.number));
    auto made = connected.connection.ReadUntil("PLAINMSG", seconds(60));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->Field(0), "Your account has been created!");
  }
  std::string cid;
  for (int tries = 0; tries < 100 && cid != "MAXINFO"; ++tries) {
    cid = LogIn(b, "Cid").answer;
    if (cid != "MAXINFO") std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(cid, "MAXINFO");

  Login ann = LogIn(a, "Ann");
  ASSERT_EQ(ann.answer, "MAXINFO");
  Login bob = LogIn(b, "Bob");
  ASSERT_EQ(bob.answer, "MAXINFO");
  EXPECT_EQ(LogIn(b, "Ann").answer, kInPlay);
  EXPECT_EQ(LogIn(a, "Bob").answer, kInPlay);

  a.server->Signal(SIGKILL);
  (void)a.server->Wait(seconds(10));
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  Login again;
  while (std::chrono::steady_clock::now() < deadline) {
    again = LogIn(b, "Ann");
    if (again.answer != kInPlay) break;
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_EQ(again.answer, "MAXINFO");
  // Bob, on the lobby that lives, plays on.
  bob.connection.Send({"broadcastmsg", "hello"});
  auto line = bob.connection.ReadUntil("GLOBALMSG", seconds(10));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->Field(0), "Bob: hello");
  EXPECT_EQ(Query("SELECT lobby FROM leases l JOIN accounts a ON a.id = l.account_id "
                  "WHERE a.name = 'Bob'"),
            "b");
}

}  // namespace
}  // namespace parlowen::testing

namespace parlowen::testing {
namespace {

// A ban made on one lobby refuses the address on the other, from the copy its watcher keeps;
// "bans" lists it on both with the same number, and "unban 1" on either lifts it everywhere.
TEST_F(LobbyTest, ABanOnOneLobbyRefusesTheAddressOnTheOther) {
  ImportAccounts({"Ann"});
  LobbyProcess& a = StartLobby("a");
  LobbyProcess& b = StartLobby("b");
  Login ann = LogIn(a, "Ann");
  ASSERT_EQ(ann.answer, "MAXINFO");
  a.server->Type("ban 1 spam");
  ASSERT_TRUE(ann.connection.ReadUntil("ALERTMSG", seconds(10)));

  // Refused on b once its copy has the ban (the announcement takes a moment).
  bool refused = false;
  for (int tries = 0; tries < 100 && !refused; ++tries) {
    auto connected = client::Connection::Connect("127.0.0.1", b.port);
    ASSERT_TRUE(connected.Ok()) << connected.error;
    auto alert = connected.connection.ReadUntil("ALERTMSG", milliseconds(200));
    refused = alert && alert->Field(0).find("banned") != std::string_view::npos;
  }
  EXPECT_TRUE(refused);
  b.server->Type("bans");
  EXPECT_TRUE(b.server->WaitForOutput("1: Banned IP 127.0.0. by Server")) << b.server->Output();

  b.server->Type("unban 1");
  EXPECT_TRUE(b.server->WaitForOutput("unbanned 1: Banned IP 127.0.0. by Server"))
      << b.server->Output() << b.server->Errors();
  std::string answer;
  for (int tries = 0; tries < 100 && answer != "MAXINFO"; ++tries) {
    answer = LogIn(a, "Ann").answer;
    if (answer != "MAXINFO") std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(answer, "MAXINFO") << a.server->Output();
}

}  // namespace
}  // namespace parlowen::testing
