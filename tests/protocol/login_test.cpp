// "logination" over real loopback connections: the checks in their order, the MAXINFO reply, the
// binding to the verified account file, and the slot held while the password hash runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "client/messages.h"
#include "core/ini.h"
#include "server/server.h"
#include "session/slots.h"
#include "store/auth_codes.h"
#include "store/file_account_store.h"
#include "store/hash_pool.h"
#include "store/password_hash.h"
#include "support/running_server.h"
#include "support/temp_dir.h"
#include "wire/frame.h"

namespace parlowen {
namespace {

using client::Connection;
using Clock = std::chrono::steady_clock;

struct Codes {
  std::string c1, c2, c3, number;
};

class LoginTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options = {}) {
    server_ = std::make_unique<testing::RunningServer>(dir_, options);
    const Status started = server_->Start();
    ASSERT_TRUE(started.ok()) << started.message();
    ASSERT_TRUE(AuthCodes::ReadForClient(DataFolder(dir_.path()), codes_.c1, codes_.c2, codes_.c3,
                                         codes_.number)
                    .ok());
  }

  Connection Connect() {
    auto result = Connection::Connect("127.0.0.1", server_->port());
    EXPECT_TRUE(result.Ok()) << result.error;
    return std::move(result.connection);
  }

  std::vector<std::string> Login(std::string_view name, std::string_view password,
                                 std::string_view major = "1", std::string_view minor = "0",
                                 std::string_view revision = "0") const {
    return client::LoginFields(name, password, major, minor, revision, codes_.c1, codes_.c2,
                               codes_.c3, codes_.number);
  }

  // A login without the authenticity codes: short enough that a run of refusals before the
  // codes stays below the flood limit of 1000 bytes a second.
  static std::vector<std::string> Uncoded(std::string_view name, std::string_view password,
                                          std::string_view major = "1",
                                          std::string_view minor = "0",
                                          std::string_view revision = "0") {
    return client::LoginFields(name, password, major, minor, revision, "", "", "", "");
  }

  // Sends a valid login and reads its first reply: true when it was MAXINFO.
  bool LogIn(Connection& c, std::string_view name, std::string_view password) {
    c.Send(Login(name, password));
    auto reply = c.ReadMessage();
    return reply && reply->word == "MAXINFO";
  }

  // Polls the server thread until `done` holds (at most a few seconds).
  template <typename F>
  bool WaitUntil(F done) {
    for (int i = 0; i < 500; ++i) {
      if (server_->Run(done)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The player log, with every line handed to the store writer so far in it.
  std::string PlayerLog() const {
    if (server_) server_->Flush();
    return dir_.Exists("logs/player.txt") ? dir_.Read("logs/player.txt") : "";
  }
  std::string MainPane() {
    return server_->Run([](Server& s) { return s.panes().Text(Pane::Main); });
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::RunningServer> server_;
  Codes codes_;
};

// Up to a minute: a reply may wait for a full-cost hash, which a loaded machine or a sanitizer
// build can hold for many seconds; a passing run waits for nothing.
void ExpectPlain(Connection& c, std::string_view text) {
  auto reply = c.ReadMessage(std::chrono::seconds(60));
  ASSERT_TRUE(reply) << "no reply; expected \"" << text << "\"";
  EXPECT_EQ(reply->word, "PLAINMSG");
  EXPECT_EQ(reply->Field(0), text);
  EXPECT_EQ(reply->Field(1), "3");
}

TEST_F(LoginTest, RefusalsComeInTheOrderOfTheChecksAndLeaveTheSlotAsItWas) {
  dir_.Write("Data.ini",
             "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=  www.example.org  \r\nPort=0\r\n"
             "[MAX]\r\nMAX_PLAYERS=16\r\nMAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\n"
             "MAX_GUILD_MEMBERS=25\r\nMAX_POINTS=10000\r\n");
  testing::WriteAccountFile(dir_, "Bob", "secret");
  testing::WriteAccountFile(dir_, "Amy", "pw");
  StartServer();
  Connection amy = Connect();
  ASSERT_TRUE(LogIn(amy, "Amy", "pw"));

  const std::string outdated = "Version outdated, please visit www.example.org";
  struct Case {
    std::vector<std::string> fields;
    std::string reply;
  };
  const std::vector<Case> before_codes = {
      {Uncoded("a-b", "secret"), "Account duping is not allowed!"},
      {Uncoded("Bob.", "x", "0", "0", "0"), "Account duping is not allowed!"},
      {Uncoded("Nobody", "x", "0", "9", "9"), outdated},
      {Uncoded("Bob", "secret", "1", "-1", "0"), outdated},
      {Uncoded("Bob", "secret", "1", "0", "-0.5"), outdated},
      {Uncoded("Bob", "secret", "abc", "0", "0"), outdated},
      {{"logination"}, outdated},  // missing fields read as empty: version 0
  };
  Connection c = Connect();
  for (const Case& test : before_codes) {
    SCOPED_TRACE(test.fields.size() > 1 ? test.fields[1] : "(no fields)");
    c.Send(test.fields);
    ExpectPlain(c, test.reply);
  }
  // The checks after the codes, with the codes; one connection each, as a login with the codes
  // is half the flood limit.
  const std::vector<Case> after_codes = {
      {Login("Nobody", "x", " 2.5", "0", "0"), "That account name does not exist."},
      {Login("Bob", "wrong"), "Incorrect password."},
      {Login("Bob", ""), "Incorrect password."},
      {Login(" aMY ", "PW"), "Multiple account logins is not authorized."},
  };
  for (const Case& test : after_codes) {
    SCOPED_TRACE(test.fields[1]);
    Connection fresh = Connect();
    fresh.Send(test.fields);
    ExpectPlain(fresh, test.reply);
  }

  // The web address is read when the reply is made, not at start-up.
  ASSERT_TRUE(WriteIniValue(dir_ / "Data.ini", "CONFIG", "WebSite", "").ok());
  c.Send(Uncoded("Bob", "secret", "0"));
  ExpectPlain(c, "Version outdated, please visit ");

  ASSERT_TRUE(LogIn(c, "Bob", "secret"));
  const std::string log = PlayerLog();
  EXPECT_NE(log.find("Amy has logged in from 127.0.0.1."), std::string::npos);
  EXPECT_NE(log.find("Bob has logged in from 127.0.0.1."), std::string::npos);
  EXPECT_EQ(log.find("Nobody"), std::string::npos);
}

TEST_F(LoginTest, MaxInfoWithTheDefaultsAndTheLoginLineShowTheFilesName) {
  dir_.Write("Data.ini",
             "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=500\r\n"
             "MAX_ROOMS=300\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
             "MAX_POINTS=10000\r\n");
  testing::WriteAccountFile(dir_, "Bob", "secret");
  StartServer();
  Connection c = Connect();
  c.Send(Login("bOB", " SECRET "));
  using namespace std::string_literals;
  const std::string expected =
      "MAXINFO\0Parlowen\0"s
      "500\0"s
      "300\0\xED"s;
  auto bytes = c.ReadBytes(expected.size());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, expected);

  ASSERT_TRUE(WaitUntil([](Server& s) { return SlotPlaying(s.lobby(), 1); }));
  EXPECT_EQ(server_->Run([](Server& s) { return s.state().SlotName(1); }), "Bob");
  EXPECT_NE(PlayerLog().find(": Bob has logged in from 127.0.0.1.\r\n"), std::string::npos);
  EXPECT_NE(MainPane().find("Bob has logged in from 127.0.0.1."), std::string::npos);
}

TEST_F(LoginTest, TheSlotIsBoundToTheVerifiedFileWhateverItsNameKeySays) {
  dir_.Write("accounts/NoName.ini", "[Account]\r\nPassword=pw\r\n");
  dir_.Write("accounts/Alias.ini", "[Account]\r\nName=Someone Else\r\nPassword=pw\r\n");
  StartServer();
  struct Case {
    std::string login, slot_name, file;
  };
  for (const Case& test :
       {Case{" noname ", "noname", "NoName.ini"}, Case{"alias", "Someone Else", "Alias.ini"}}) {
    SCOPED_TRACE(test.login);
    Connection first = Connect();
    ASSERT_TRUE(LogIn(first, test.login, "pw"));
    const auto [name, file] = server_->Run([&](Server& s) {
      const int slot = FindPlayingByPrefix(s.lobby(), test.slot_name);
      return std::make_pair(s.state().SlotName(slot),
                            FileAccountStore::FileOf(s.state().Slot(slot)->Account));
    });
    EXPECT_EQ(name, test.slot_name);
    EXPECT_EQ(file.filename(), test.file);
    EXPECT_NE(PlayerLog().find(test.slot_name + " has logged in from"), std::string::npos);

    // The account stays in play under that binding: a second login of it is refused.
    Connection second = Connect();
    second.Send(Login(test.login, "pw"));
    ExpectPlain(second, "Multiple account logins is not authorized.");
  }
}

TEST_F(LoginTest, ADuplicateLoginIsRefusedUntilTheFirstConnectionEnds) {
  testing::WriteAccountFile(dir_, "Bob", "secret");
  StartServer();
  Connection first = Connect();
  ASSERT_TRUE(LogIn(first, "Bob", "secret"));
  Connection second = Connect();
  second.Send(Login("BOB", "secret"));
  ExpectPlain(second, "Multiple account logins is not authorized.");

  first.Close();
  ASSERT_TRUE(WaitUntil([](Server& s) { return !NameLoggedIn(s.lobby(), "Bob"); }));
  EXPECT_TRUE(LogIn(second, "BOB", "secret"));
}

TEST_F(LoginTest, AWrongAuthenticityCodeGetsTheAlertAndTheConnectionClosed) {
  testing::WriteAccountFile(dir_, "Bob", "secret");
  StartServer();
  // The code with one character changed: a letter or a digit stays one.
  auto altered = [](std::string code, std::size_t pos) {
    const char ch = code[pos];
    code[pos] = static_cast<char>(ch == 'a' || ch == '0' ? ch + 1 : ch - 1);
    return code;
  };
  for (int field = 6; field <= 9; ++field) {
    SCOPED_TRACE(field);
    std::vector<std::string> fields = Login("Bob", "secret");
    fields[field] = altered(fields[field], field == 9 ? 0 : fields[field].size() - 1);
    Connection c = Connect();
    // What follows the login in the same write must not be handled on a closed connection.
    c.SendRaw(wire::Frame(fields) + wire::Frame({"newfaccountied", "a-b", "x"}));
    auto alert = c.ReadMessage();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->word, "ALERTMSG");
    EXPECT_EQ(alert->Field(0), "Script Kiddy Alert!");
    EXPECT_TRUE(c.WaitClosed());
  }
  // Whatever the name and password, a client without the codes gets the alert, and nothing of the
  // account is looked at: no hash is spent on it. With the codes, a wrong password is told as such.
  const auto hashes_before = server_->Run([](Server& s) { return s.hashes().started(); });
  for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
           {"Bob", "wrong"}, {"Bob", "secret"}, {"Nobody", "x"}}) {
    SCOPED_TRACE(name + " / " + password);
    Connection c = Connect();
    c.Send(Uncoded(name, password));
    auto alert = c.ReadMessage();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->word, "ALERTMSG");
    EXPECT_EQ(alert->Field(0), "Script Kiddy Alert!");
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_EQ(server_->Run([](Server& s) { return s.hashes().started(); }), hashes_before);
  {
    Connection c = Connect();
    c.Send(Login("Bob", "wrong"));
    ExpectPlain(c, "Incorrect password.");
  }

  const std::string log = PlayerLog();
  const std::string pane = MainPane();
  EXPECT_EQ(log.find("has logged in"), std::string::npos);
  for (const std::string& code : {codes_.c1, codes_.c2, codes_.c3, codes_.number}) {
    EXPECT_EQ(log.find(code), std::string::npos);
    EXPECT_EQ(pane.find(code), std::string::npos);
  }

  // The numeric code is compared as a double: a change past its precision still passes.
  std::vector<std::string> fields = Login("Bob", "secret");
  fields[9] = altered(fields[9], fields[9].size() - 1);
  Connection c = Connect();
  c.Send(fields);
  auto reply = c.ReadMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->word, "MAXINFO");
}

TEST_F(LoginTest, TwoLoginsOfOneAccountRacingGiveOnePlayer) {
  // A slow hash keeps both logins waiting for their verdict at the same time.
  dir_.Write("accounts/Racer.ini",
             "[Account]\r\nName=Racer\r\nPassword=" + HashPassword("pw", 200000) + "\r\n");
  StartServer();
  Connection a = Connect();
  Connection b = Connect();
  a.Send(Login("Racer", "pw"));
  b.Send(Login("racer", "pw"));
  auto reply_a = a.ReadMessage();
  auto reply_b = b.ReadMessage();
  ASSERT_TRUE(reply_a && reply_b);
  EXPECT_EQ((reply_a->word == "MAXINFO") + (reply_b->word == "MAXINFO"), 1);
  const auto& refused = reply_a->word == "MAXINFO" ? *reply_b : *reply_a;
  EXPECT_EQ(refused.Field(0), "Multiple account logins is not authorized.");
  EXPECT_EQ(server_->Run([](Server& s) { return CountPlaying(s.lobby()); }), 1);
}

// While one login waits for a hash at the full iteration count, a playing client's requests are
// answered at once; the waiting client's own later messages are handled after its login, in order.
TEST_F(LoginTest, OtherPlayersAreAnsweredWhileALoginWaitsForItsHash) {
  dir_.Write("accounts/Slow.ini", "[Account]\r\nName=Slow\r\nPassword=" +
                                      HashPassword("pw", kDefaultPbkdf2Iterations) + "\r\n");
  testing::WriteAccountFile(dir_, "Quick", "pw");
  StartServer();
  Connection quick = Connect();
  ASSERT_TRUE(LogIn(quick, "Quick", "pw"));

  Connection slow = Connect();
  const auto login_sent = Clock::now();
  slow.SendRaw(wire::Frame(Login("Slow", "pw")) + wire::Frame({"playermsg", "Nobody1", "first"}) +
               wire::Frame({"playermsg", "Nobody2", "second"}));

  // Round trips of the playing client while the login is pending.
  std::vector<double> round_trips_ms;
  for (int i = 0; i < 5; ++i) {
    const auto sent = Clock::now();
    quick.Send({"playermsg", "Nobody", "ping"});
    auto reply = quick.ReadMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Field(0), "Player is not online.");
    round_trips_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    // Nothing of the login has been answered yet: the round trip did not wait for the hash.
    slow.Receive(std::chrono::milliseconds(0));
    EXPECT_TRUE(slow.Buffered().empty());
  }

  // A full-cost hash can take many seconds on a loaded machine.
  auto maxinfo = slow.ReadMessage(std::chrono::seconds(60));
  const double login_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - login_sent).count();
  ASSERT_TRUE(maxinfo);
  EXPECT_EQ(maxinfo->word, "MAXINFO");
  // Both follow-ups were handled as a playing slot's messages, after the login and in order.
  for (int i = 0; i < 2; ++i) {
    auto reply = slow.ReadMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->word, "PLAYERMSG");
    EXPECT_EQ(reply->Field(0), "Player is not online.");
  }
  double worst = 0;
  for (double ms : round_trips_ms) worst = std::max(worst, ms);
  std::cout << "login with a 600000-iteration hash: " << login_ms
            << " ms; private-message round trip meanwhile: worst " << worst << " ms, first "
            << round_trips_ms.front() << " ms\n";
  RecordProperty("login_ms", std::to_string(login_ms));
  RecordProperty("round_trip_worst_ms", std::to_string(worst));
}

// Over real connections, at the full iteration count: the sixth wrong password within a minute is
// answered without a hash, and a connection that keeps trying gets one reply a second.
TEST_F(LoginTest, TheSixthWrongPasswordIsThrottledWithoutAHashAndRepliesAreASecondApart) {
  dir_.Write("accounts/Bob.ini", "[Account]\r\nName=Bob\r\nPassword=" +
                                     HashPassword("secret", kDefaultPbkdf2Iterations) + "\r\n");
  StartServer();
  double wrong_ms = 0;
  for (int i = 0; i < 5; ++i) {
    Connection c = Connect();
    const auto sent = Clock::now();
    c.Send(Login("Bob", "wrong"));
    ExpectPlain(c, "Incorrect password.");
    wrong_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  }
  const auto hashes = server_->Run([](Server& s) { return s.hashes().started(); });
  Connection c = Connect();
  std::vector<double> reply_ms;
  for (const char* password : {"wrong", "secret"}) {
    const auto sent = Clock::now();
    c.Send(Login("Bob", password));
    ExpectPlain(c, "Too many failed logins, please wait a minute.");
    reply_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  EXPECT_EQ(server_->Run([](Server& s) { return s.hashes().started(); }), hashes);
  EXPECT_GE(reply_ms[1], 900.0);  // the second reply to one connection waits out its second
  std::cout << "wrong password (with its hash): " << wrong_ms << " ms; throttled: " << reply_ms[0]
            << " ms, the same connection again: " << reply_ms[1] << " ms\n";
}

int ConnectedSlots(Server& s) {
  int count = 0;
  for (int slot = 1; slot <= s.state().MaxPlayers(); ++slot)
    count += SlotConnected(s.lobby(), slot);
  return count;
}

// One address floods logins (twenty that wait for their verdict, and connect-login-close cycles)
// on one hash worker at the full iteration count. A login from another address waits for at most
// the one flood hash under way, not for the flood; once the flood's connections close, none of
// them holds a slot, and their checks are dropped unrun.
TEST_F(LoginTest, AFloodFromOneAddressNeitherDelaysAnotherAddressNorHoldsSlots) {
  dir_.Write("Data.ini",
             "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=100\r\n"
             "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
             "MAX_POINTS=10000\r\n");
  const std::string hashed = HashPassword("pw", kDefaultPbkdf2Iterations);
  dir_.Write("accounts/Flood.ini", "[Account]\r\nName=Flood\r\nPassword=" + hashed + "\r\n");
  dir_.Write("accounts/Honest.ini", "[Account]\r\nName=Honest\r\nPassword=" + hashed + "\r\n");
  ServerOptions options;
  options.hash_threads = 1;
  StartServer(options);
  const std::uint16_t port = server_->port();

  std::vector<Connection> standing;
  for (int i = 0; i < 20; ++i) {
    standing.push_back(Connect());
    standing.back().Send(Login("Flood", "pw"));
  }
  std::atomic<bool> stop = false;
  std::atomic<int> cycles = 0;
  std::jthread cycler([&] {
    while (!stop) {
      auto cycle = Connection::Connect("127.0.0.1", port);
      if (!cycle.Ok()) continue;
      cycle.connection.Send(Login("Flood", "pw"));
      cycle.connection.Close();
      ++cycles;
    }
  });
  // Stops the cycles also when an assertion below ends the test early.
  struct StopAtExit {
    std::atomic<bool>& stop;
    ~StopAtExit() { stop = true; }
  } stop_at_exit{stop};
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto honest = Connection::ConnectFrom("127.0.0.2", "127.0.0.1", port);
  ASSERT_TRUE(honest.Ok()) << honest.error;
  const auto sent = Clock::now();
  honest.connection.Send(Login("Honest", "pw"));
  auto reply = honest.connection.ReadMessage(std::chrono::seconds(60));
  const double login_ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->word, "MAXINFO");
  // Checked, that is: those refused at once (too many connections or checks from the address
  // waiting) do not count.
  int answered = 0;
  for (Connection& c : standing) {
    c.Receive(std::chrono::milliseconds(0));
    answered += !c.Buffered().empty() && c.Buffered().find("Too many") == std::string_view::npos;
  }
  EXPECT_LE(answered, 2) << "the other address waited for the flood";

  stop = true;
  cycler.join();
  const auto closed = Clock::now();
  for (Connection& c : standing) c.Close();
  ASSERT_TRUE(
      WaitUntil([](Server& s) { return ConnectedSlots(s) == 1 && s.hashes().waiting() == 0; }));
  const double freed_ms = std::chrono::duration<double, std::milli>(Clock::now() - closed).count();
  const auto [started, dropped] = server_->Run(
      [](Server& s) { return std::make_pair(s.hashes().started(), s.hashes().dropped()); });
  EXPECT_GE(dropped, 10u);
  std::cout << "flood: " << cycles << " connect-login-close cycles and 20 waiting logins from "
            << "127.0.0.1, one hash worker; login from 127.0.0.2: " << login_ms << " ms ("
            << answered << " flood verdicts before it); all flood slots free " << freed_ms
            << " ms after the close; " << started << " checks run, " << dropped
            << " dropped unrun\n";
  RecordProperty("other_address_login_ms", std::to_string(login_ms));
  RecordProperty("slots_freed_ms", std::to_string(freed_ms));
}

// The attack over loopback: one address opens more silent connections than the server has slots
// for players. Past its cap they are refused at once, so another address still logs in and a
// third still gets the count.
TEST_F(LoginTest, SilentConnectionsFromOneAddressLeaveRoomForOthers) {
  dir_.Write("Data.ini",
             "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=24\r\n"
             "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
             "MAX_POINTS=10000\r\n");
  testing::WriteAccountFile(dir_, "Honest", "pw");
  StartServer();
  std::vector<Connection> silent;
  int refused = 0;
  for (int i = 0; i < 30; ++i) {
    silent.push_back(Connect());
    if (i < 16) continue;
    auto alert = silent.back().ReadMessage();
    refused += alert && alert->word == "ALERTMSG" && silent.back().WaitClosed();
  }
  EXPECT_EQ(refused, 14);
  auto honest = Connection::ConnectFrom("127.0.0.2", "127.0.0.1", server_->port());
  ASSERT_TRUE(honest.Ok()) << honest.error;
  EXPECT_TRUE(LogIn(honest.connection, "Honest", "pw"));
  auto query = Connection::ConnectFrom("127.0.0.3", "127.0.0.1", server_->port());
  ASSERT_TRUE(query.Ok()) << query.error;
  query.connection.SendRaw("top");
  EXPECT_EQ(query.connection.ReadUntilClosed(), " 1 ");
  for (int i = 0; i < 16; ++i) {
    silent[static_cast<std::size_t>(i)].Receive(std::chrono::milliseconds(0));
    EXPECT_FALSE(silent[static_cast<std::size_t>(i)].PeerClosed()) << i;
  }
}

}  // namespace
}  // namespace parlowen
