// Three real lobbies on one real PostgreSQL and one real nats-server: an account made on one plays
// on another and on one only, a global line crosses to every lobby's players once and in order, a
// ban on one refuses the address on the others, a lobby killed frees its accounts after the lease
// with their last save intact, and PostgreSQL stopped and started while a player plays keeps his
// save.
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "lobby_fixture.h"
#include "support/throwaway_nats.h"

namespace parlowen::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kInPlay = "Multiple account logins is not authorized.";

// Logs in until the answer is MAXINFO (another lobby's index or lease may lag a moment); the last
// login.
LobbyTest::Login LogInWhenFree(LobbyProcess& lobby, const std::string& name) {
  LobbyTest::Login login;
  const auto deadline = std::chrono::steady_clock::now() + seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    login = LobbyTest::LogIn(lobby, name);
    if (login.answer == "MAXINFO") break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return login;
}

// The texts of the messages of `word` that reach `c` until one whose text is `last`.
std::vector<std::string> TextsUntil(client::Connection& c, const std::string& word,
                                    const std::string& last) {
  std::vector<std::string> texts;
  while (auto m = c.ReadUntil(word, seconds(10))) {
    texts.emplace_back(m->Field(0));
    if (texts.back() == last) break;
  }
  return texts;
}

TEST_F(LobbyTest, ThreeLobbiesShareAccountsLeasesBansAndChat) {
  ThrowawayNats nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  ImportAccounts({"Ann", "Eve"});
  LobbyProcess& a = StartLobby("A", 2, nats.Url());
  LobbyProcess& b = StartLobby("B", 2, nats.Url());
  LobbyProcess& c = StartLobby("C", 2, nats.Url());

  // Dan is made on A, logs in on B, and is refused on C while he plays on B.
  {
    auto connected = client::Connection::Connect("127.0.0.1", a.port);
    ASSERT_TRUE(connected.Ok()) << connected.error;
    connected.connection.Send(client::CreateAccountFields("Dan", "pw", a.c1, a.c2, a.c3, a.number));
    auto made = connected.connection.ReadUntil("PLAINMSG", seconds(60));
    ASSERT_TRUE(made);
    ASSERT_EQ(made->Field(0), "Your account has been created!");
  }
  Login dan = LogInWhenFree(b, "Dan");
  ASSERT_EQ(dan.answer, "MAXINFO");
  EXPECT_EQ(LogIn(c, "Dan").answer, kInPlay);
  Login ann = LogIn(a, "Ann");
  ASSERT_EQ(ann.answer, "MAXINFO");
  Login eve = LogIn(c, "Eve");
  ASSERT_EQ(eve.answer, "MAXINFO");

  // A global line of A reaches B's and C's players once each and in order (each lobby's status
  // first shows the network, so the lobbies know each other).
  for (LobbyProcess* lobby : {&a, &b, &c}) {
    bool network = false;
    for (int tries = 0; tries < 100 && !network; ++tries) {
      lobby->server->Type("status");
      network = lobby->server->WaitForOutput("players in the network: 3", milliseconds(100));
    }
    ASSERT_TRUE(network) << lobby->server->Output();
    EXPECT_NE(lobby->server->Output().find("database backlog: "), std::string::npos)
        << "the status shows what waits for the database";
  }
  std::vector<std::string> expected;
  for (int n = 1; n <= 10; ++n) {
    ann.connection.Send({"globalmsg", "line " + std::to_string(n)});
    expected.push_back("(global) Ann: line " + std::to_string(n));
  }
  EXPECT_EQ(TextsUntil(dan.connection, "GLOBALMSG", expected.back()), expected);
  EXPECT_EQ(TextsUntil(eve.connection, "GLOBALMSG", expected.back()), expected);

  // PostgreSQL stopped and started while Ann plays on A: she leaves meanwhile, and her save is
  // stored after the restart.
  ASSERT_EQ(Query("SELECT coalesce(guild_access, 'none') FROM accounts WHERE name = 'Ann'"),
            "none");
  ASSERT_TRUE(pg().Stop());
  ann.connection.Close();
  bool left = false;
  for (int tries = 0; tries < 100 && !left; ++tries) {
    a.server->Type("players");
    left = a.server->WaitForOutput("No players in play.", milliseconds(100));
  }
  ASSERT_TRUE(left);
  ASSERT_TRUE(pg().Start()) << pg().error();
  bool saved = false;
  for (int tries = 0; tries < 600 && !saved; ++tries) {
    saved = Query("SELECT guild_access FROM accounts WHERE name = 'Ann'") == "0";
    if (!saved) std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_TRUE(saved) << a.server->Errors();

  // A ban made on B refuses the address on A and C; lifted on B, it lets it in again.
  b.server->Type("ban 1 testing");
  ASSERT_TRUE(dan.connection.ReadUntil("ALERTMSG", seconds(10)));
  for (LobbyProcess* lobby : {&a, &c}) {
    bool refused = false;
    for (int tries = 0; tries < 100 && !refused; ++tries) {
      auto connected = client::Connection::Connect("127.0.0.1", lobby->port);
      ASSERT_TRUE(connected.Ok()) << connected.error;
      auto alert = connected.connection.ReadUntil("ALERTMSG", milliseconds(200));
      refused = alert && alert->Field(0).find("banned") != std::string_view::npos;
    }
    EXPECT_TRUE(refused) << lobby->name;
  }
  b.server->Type("unban 1");
  ASSERT_TRUE(b.server->WaitForOutput("unbanned 1: Banned IP 127.0.0. by Server"));

  // Dan plays on B again; B is killed: his account is free on C once the lease has run out, with
  // the row as his last save left it.
  dan = LogInWhenFree(b, "Dan");
  ASSERT_EQ(dan.answer, "MAXINFO");
  const auto before = Query("SELECT version::text || password FROM accounts WHERE name = 'Dan'");
  ASSERT_TRUE(before);
  b.server->Signal(SIGKILL);
  (void)b.server->Wait(seconds(10));
  Login again = LogInWhenFree(c, "Dan");
  EXPECT_EQ(again.answer, "MAXINFO");
  EXPECT_EQ(Query("SELECT version::text || password FROM accounts WHERE name = 'Dan'"), before);
  // Eve on C played on through all of it.
  eve.connection.Send({"globalmsg", "still here"});
  EXPECT_EQ(TextsUntil(eve.connection, "GLOBALMSG", "(global) Eve: still here").back(),
            "(global) Eve: still here");
}

}  // namespace
}  // namespace parlowen::testing
