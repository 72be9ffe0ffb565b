// Three real parlowen-server processes on one real nats-server (--bus, --lobby): a fan-out of one
// lobby reaches the players of the others once each and in order, private messages find players
// of another lobby, and losing the bus is said once while local chat goes on.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>

#include "bus/nats_bus.h"
#include "client/connection.h"
#include "client/messages.h"
#include "core/data_folder.h"
#include "server_process.h"
#include "store/auth_codes.h"
#include "store/password_hash.h"
#include "support/http_get.h"
#include "support/running_server.h"
#include "support/temp_dir.h"
#include "support/throwaway_nats.h"

namespace parlowen::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One lobby: its data folder, its process and its players.
struct TestLobby {
  std::string name;
  TempDir dir;
  std::uint16_t port = 0;
  std::unique_ptr<ServerProcess> server;
  std::string c1, c2, c3, number;

  client::Connection LogIn(const std::string& player) {
    auto connected = client::Connection::Connect("127.0.0.1", port);
    EXPECT_TRUE(connected.Ok()) << connected.error;
    client::Connection c = std::move(connected.connection);
    c.Send(client::LoginFields(player, "pw", "1", "0", "0", c1, c2, c3, number));
    EXPECT_TRUE(c.ReadUntil("MAXINFO")) << player << " on " << name;
    EXPECT_TRUE(server->WaitForOutput("[Main] " + player + " has logged in from")) << player;
    return c;
  }

  // Asks for the status until one answer shows every line; false when none did in time.
  bool WaitForStatus(const std::vector<std::string>& lines) {
    for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
      server->Type("status");
      if (server->WaitForOutput("bus lost:", milliseconds(2000))) {
        const std::string& out = server->Output();
        const std::size_t answer = out.rfind("players in play:");
        bool all = true;
        for (const std::string& line : lines) {
          const std::size_t at = out.rfind(line);
          all = all && at != std::string::npos && at > answer;
        }
        if (all) return true;
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
    return false;
  }
  // Every lobby's six players counted, and those of the two others known by name.
  bool WaitForNetwork() {
    return WaitForStatus(
        {"2 other lobbies, 2 with their players known", "players in the network: 6"});
  }
};

class LobbyBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nats_.ok()) << nats_.error();
    const std::string hashed = HashPassword("pw", 1000);
    // A: Ann (administrator) and Al; B: Bob and Bea (administrator); C: Cid and Bobby.
    const std::array<std::vector<std::pair<std::string, int>>, 3> players = {{
        {{"Ann", 2}, {"Al", 0}},
        {{"Bob", 0}, {"Bea", 1}},
        {{"Cid", 0}, {"Bobby", 0}},
    }};
    for (std::size_t i = 0; i < lobbies_.size(); ++i) {
      TestLobby& lobby = lobbies_[i];
      lobby.name = std::string(1, static_cast<char>('A' + i));
      lobby.port = FreePort();
      lobby.dir.Write("Data.ini", DataIni(lobby.port));
      for (const auto& [name, access] : players[i]) {
        WriteAccountFile(lobby.dir, name, hashed, access);
      }
      std::vector<std::string> args{"--bus", nats_.Url(), "--lobby", lobby.name};
      if (i == 0) args.insert(args.end(), {"--metrics", "127.0.0.1:0"});
      lobby.server = std::make_unique<ServerProcess>(lobby.dir.path(), args);
      ASSERT_TRUE(WaitListening(lobby.port)) << lobby.server->Errors();
      ASSERT_TRUE(AuthCodes::ReadForClient(DataFolder(lobby.dir.path()), lobby.c1, lobby.c2,
                                           lobby.c3, lobby.number)
                      .ok());
    }
    ann_ = A().LogIn("Ann");
    al_ = A().LogIn("Al");
    bob_ = B().LogIn("Bob");
    bea_ = B().LogIn("Bea");
    cid_ = C().LogIn("Cid");
    bobby_ = C().LogIn("Bobby");
    // Every lobby knows the others' six players once the rosters have gone round.
    for (TestLobby& lobby : lobbies_) {
      ASSERT_TRUE(lobby.WaitForNetwork()) << lobby.server->Output();
    }
  }

  TestLobby& A() { return lobbies_[0]; }
  TestLobby& B() { return lobbies_[1]; }
  TestLobby& C() { return lobbies_[2]; }

  // The texts of the messages of `word` that reach `c` until one whose text is `last`.
  static std::vector<std::string> TextsUntil(client::Connection& c, const std::string& word,
                                             const std::string& last) {
    std::vector<std::string> texts;
    while (auto m = c.ReadUntil(word, std::chrono::seconds(5))) {
      texts.emplace_back(m->Field(0));
      if (texts.back() == last) break;
    }
    return texts;
  }

  ThrowawayNats nats_;
  std::array<TestLobby, 3> lobbies_;
  client::Connection ann_, al_, bob_, bea_, cid_, bobby_;
};

TEST_F(LobbyBusTest, GlobalLinesReachEveryLobbysPlayersOnceEachAndInOrder) {
  std::vector<std::string> expected;
  for (int n = 1; n <= 30; ++n) {
    const std::string text = "line " + std::to_string(n);
    ann_.Send({"globalmsg", text});
    expected.push_back("(global) Ann: " + text);
  }
  ann_.Send({"globalmsg", "end"});
  expected.push_back("(global) Ann: end");
  for (client::Connection* c : {&ann_, &al_, &bob_, &bea_, &cid_, &bobby_}) {
    EXPECT_EQ(TextsUntil(*c, "GLOBALMSG", expected.back()), expected);
  }
  // Logged and shown once, on the sender's lobby only.
  EXPECT_TRUE(A().server->WaitForOutput("[Main] (global) Ann: end"));
  B().server->Type("status");
  ASSERT_TRUE(B().server->WaitForOutput("bus lost:"));
  EXPECT_EQ(B().server->Output().find("(global) Ann"), std::string::npos);
}

// The administrators' channel reaches the administrators of every lobby; broadcasts, kick
// notices and the operator's lines reach everybody, as on one lobby.
TEST_F(LobbyBusTest, AdminLinesBroadcastsAndNoticesCrossAsTheyWouldLocally) {
  bea_.Send({"adminmsg", "admins only"});
  for (client::Connection* c : {&bea_, &ann_}) {
    auto m = c->ReadUntil("ADMINMSG");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Field(0), "(admin Bea) admins only");
  }
  ann_.Send({"broadcastmsg", "hello all"});
  ann_.Send({"kickplayer", "Al"});
  // Lines of two lobbies keep each lobby's order, not one between them: the operator of C
  // speaks once A's lines are in.
  const std::vector<std::string> from_a = {"Ann: hello all",
                                           "Al has been kicked from Parlowen by Ann!"};
  ASSERT_EQ(TextsUntil(cid_, "GLOBALMSG", from_a.back()), from_a);
  C().server->Type("global from the operator of C");
  for (client::Connection* c : {&bob_, &bobby_, &cid_}) {
    std::vector<std::string> notices;
    while (auto m = c->ReadMessage(std::chrono::seconds(5))) {
      EXPECT_NE(m->word, "ADMINMSG") << "an administrators' line for a player";
      if (m->word != "GLOBALMSG") continue;
      notices.emplace_back(m->Field(0));
      if (notices.back() == "from the operator of C") break;
    }
    std::vector<std::string> expected = {"from the operator of C"};
    if (c != &cid_) expected.insert(expected.begin(), from_a.begin(), from_a.end());
    EXPECT_EQ(notices, expected);
  }
}

// This lobby's players first, then the other lobbies' in order of their names: "bo" from A goes
// to Bob on B, not Bobby on C; "bobb" to Bobby.
TEST_F(LobbyBusTest, PrivateMessagesFindPlayersOfTheOtherLobbies) {
  ann_.Send({"playermsg", "bo", "psst"});
  auto told = bob_.ReadUntil("PLAYERMSG");
  ASSERT_TRUE(told);
  EXPECT_EQ(told->Field(0), "Ann tells you, 'psst'");
  auto confirmed = ann_.ReadUntil("PLAYERMSG");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->Field(0), "You tell Bob, 'psst'");

  ann_.Send({"playermsg", "BOBB", "you too"});
  told = bobby_.ReadUntil("PLAYERMSG");
  ASSERT_TRUE(told);
  EXPECT_EQ(told->Field(0), "Ann tells you, 'you too'");
  confirmed = ann_.ReadUntil("PLAYERMSG");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->Field(0), "You tell Bobby, 'you too'");

  // C's own Bobby before Bob of B; "a" from C finds A's lowest slot of the two whose names
  // begin so, Ann.
  cid_.Send({"playermsg", "bo", "local"});
  told = bobby_.ReadUntil("PLAYERMSG");
  ASSERT_TRUE(told);
  EXPECT_EQ(told->Field(0), "Cid tells you, 'local'");
  cid_.Send({"playermsg", "a", "hi"});
  told = ann_.ReadUntil("PLAYERMSG");
  ASSERT_TRUE(told);
  EXPECT_EQ(told->Field(0), "Cid tells you, 'hi'");
  // Bob heard nothing more than the first.
  ann_.Send({"globalmsg", "mark"});
  auto next = bob_.ReadMessage(std::chrono::seconds(5));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->Field(0), "(global) Ann: mark");

  ann_.Send({"playermsg", "nobody", "x"});
  auto answer = ann_.ReadUntil("PLAYERMSG");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Field(0), "Player is not online.");
}

TEST_F(LobbyBusTest, LosingTheBusIsSaidOnceLocalChatGoesOnAndRemoteChatResumes) {
  ASSERT_TRUE(nats_.Stop());
  const std::string lost = "The lobby bus is lost";
  ASSERT_TRUE(A().server->WaitForErrors(lost));
  ASSERT_TRUE(A().server->WaitForOutput("[Main] " + lost));
  ann_.Send({"globalmsg", "while away"});
  EXPECT_EQ(TextsUntil(al_, "GLOBALMSG", "(global) Ann: while away"),
            std::vector<std::string>{"(global) Ann: while away"});

  ASSERT_TRUE(nats_.Start());
  ASSERT_TRUE(A().server->WaitForErrors("The lobby bus is back", milliseconds(10000)));
  ASSERT_TRUE(B().server->WaitForErrors("The lobby bus is back", milliseconds(10000)));
  ASSERT_TRUE(C().server->WaitForErrors("The lobby bus is back", milliseconds(10000)));
  for (TestLobby& lobby : lobbies_) {
    ASSERT_TRUE(lobby.WaitForNetwork()) << lobby.name;
  }
  ann_.Send({"globalmsg", "back again"});
  for (client::Connection* c : {&bob_, &cid_}) {
    const std::vector<std::string> texts = TextsUntil(*c, "GLOBALMSG", "(global) Ann: back again");
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "(global) Ann: back again");
  }
  const std::string errors = A().server->Errors();
  EXPECT_EQ(errors.find(lost), errors.rfind(lost)) << errors;
}

// Whatever comes over the bus is outside input: a text that would forge a message for the
// players (MSG_END, a zero byte), fields too many or out of range, a roster of slots that cannot
// be, a payload past the bound. Each is refused and counted; nothing reaches a player, nothing
// stops a lobby, and a sound line after them is delivered.
TEST_F(LobbyBusTest, MalformedBusMessagesAreRefusedAndCounted) {
  asio::io_context io;
  NatsBus forger(io);
  ASSERT_TRUE(forger.Connect(nats_.Url()).ok());
  const auto join = [](std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string& f : fields) out += (out.empty() ? "" : std::string(1, '\0')) + f;
    return out;
  };
  const std::string forged_frame =
      "x\xed"
      "GLOBALMSG";
  const std::vector<std::pair<std::string, std::string>> attacks = {
      {"parlowen.lines", join({"line", "Z", "g", "2", "hi" + forged_frame})},
      {"parlowen.lines", join({"line", "Z", "g", "2", "a", "b"})},
      {"parlowen.lines", join({"line", "Z", "q", "2", "hi"})},
      {"parlowen.lines", join({"line", "Z", "g", "999", "hi"})},
      {"parlowen.lines", join({"line", "a.b", "g", "2", "hi"})},
      {"parlowen.lines", std::string(300 * 1024, 'x')},
      {"parlowen.pm.A", join({"pm", "Z", "Eve", "Ann", std::string(70 * 1024, 'y')})},
      {"parlowen.pm.A", join({"pm", "Z", "Eve\r\n", "Ann", "hi"})},
      {"parlowen.roster.Z",
       join({"roster", "Z", "snap", "1", "1", "1", "0", "1", "+", "0", "Eve"})},
      {"parlowen.roster.Z", join({"roster", "Z", "change", "ff", "1", "1", "0", "1", "+", "1"})},
      {"parlowen.sync", join({"sync", "Z", "*"})},
      {"parlowen.lines", ""},
  };
  for (const auto& [subject, payload] : attacks) {
    ASSERT_TRUE(forger.Publish(subject, payload).ok()) << subject;
  }
  ASSERT_TRUE(forger.Publish("parlowen.lines", join({"line", "Z", "g", "2", "sound"})).ok());
  ASSERT_TRUE(forger.Flush(std::chrono::seconds(5)).ok());
  for (client::Connection* c : {&ann_, &bob_, &cid_}) {
    auto m = c->ReadMessage(std::chrono::seconds(5));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->word, "GLOBALMSG");
    EXPECT_EQ(m->Field(0), "sound");
  }
  // The payload past the bound is dropped before it is read; the others are refused whole:
  // every lobby hears the lines, the rosters and the asks, A alone its private messages.
  EXPECT_TRUE(A().WaitForStatus({"bus lost: 1 messages, 11 refused"}));
  EXPECT_TRUE(B().WaitForStatus({"bus lost: 1 messages, 9 refused"}));
  EXPECT_TRUE(C().WaitForStatus({"bus lost: 1 messages, 9 refused"}));
  // A's metrics say the same, with the bus up and the four players of the two other lobbies.
  const auto port = MetricsPortIn(A().server->Errors());
  ASSERT_TRUE(port) << A().server->Errors();
  const std::vector<std::pair<std::string, double>> samples = {
      {"parlowen_bus_refused_total", 11}, {"parlowen_bus_lost_total", 1},
      {"parlowen_bus_connected", 1},      {"parlowen_bus_other_lobbies", 2},
      {"parlowen_bus_remote_players", 4},
  };
  // The lobby brings its bus figures up to date at least every tenth of a second.
  HttpAnswer answer;
  const auto all_shown = [&] {
    for (const auto& [series, value] : samples) {
      if (SampleValue(answer.body, series) != value) return false;
    }
    return true;
  };
  for (const auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
    answer = Scrape(*port);
    if (answer.status == 200 && all_shown()) break;
    std::this_thread::sleep_for(milliseconds(100));
  }
  ASSERT_EQ(answer.status, 200) << answer.head;
  for (const auto& [series, value] : samples) {
    EXPECT_EQ(SampleValue(answer.body, series), value) << series << "\n" << answer.body;
  }
  EXPECT_EQ(answer.body.find("parlowen_database_backlog"), std::string::npos)
      << "accounts in files have no database";
}

TEST(LobbyBusStartTest, ABusThatDoesNotAnswerStopsTheStartWithOneLine) {
  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port));
  ServerProcess server(dir.path(),
                       {"--bus", "nats://127.0.0.1:" + std::to_string(FreePort()), "--lobby", "A"});
  EXPECT_EQ(server.Wait(milliseconds(10000)), 1);
  EXPECT_NE(server.Errors().find("cannot join the lobby bus"), std::string::npos)
      << server.Errors();
  EXPECT_TRUE(Refused(port));
}

}  // namespace
}  // namespace parlowen::testing
