// The terminal console of the real parlowen-server, driven through its standard input with game
// clients connected: both ways of stopping, the signals, and each operator command's effect.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "client/connection.h"
#include "client/messages.h"
#include "console/probe.h"
#include "core/data_folder.h"
#include "core/ini.h"
#include "server_process.h"
#include "store/auth_codes.h"
#include "store/password_hash.h"
#include "support/running_server.h"
#include "support/temp_dir.h"
#include "wire/frame.h"

namespace parlowen::testing {
namespace {

constexpr std::string_view kPassword = "pw";

struct Player {
  const char* name;
  int access;
};

// A data folder with Data.ini on a free port and the players' account files, the real server
// running in it, and one logged-in client per player (player i in slot i + 1).
class TerminalTest : public ::testing::Test {
 protected:
  ::testing::AssertionResult Start(std::initializer_list<Player> players) {
    port_ = FreePort();
    dir_.Write("Data.ini", DataIni(port_));
    // Hashed with few iterations: the real server would spend 600,000 on a plain one at login.
    const std::string stored = HashPassword(kPassword, 1000);
    for (const Player& p : players) WriteAccountFile(dir_, p.name, stored, p.access);
    server_ = std::make_unique<ServerProcess>(dir_.path());
    if (!WaitListening(port_)) {
      return ::testing::AssertionFailure() << "not listening: " << server_->Errors();
    }
    std::string c1, c2, c3, number;
    if (Status s = AuthCodes::ReadForClient(DataFolder(dir_.path()), c1, c2, c3, number); !s) {
      return ::testing::AssertionFailure() << s.message();
    }
    for (const Player& p : players) {
      auto connected = client::Connection::Connect("127.0.0.1", port_);
      if (!connected.Ok()) return ::testing::AssertionFailure() << connected.error;
      clients_.push_back(std::move(connected.connection));
      clients_.back().Send(
          client::LoginFields(p.name, kPassword, "1", "0", "0", c1, c2, c3, number));
      if (!clients_.back().ReadUntil("MAXINFO")) {
        return ::testing::AssertionFailure() << "no MAXINFO for " << p.name;
      }
      if (!server_->WaitForOutput(std::string("[Main] ") + p.name + " has logged in from")) {
        return ::testing::AssertionFailure() << "no login line for " << p.name;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // A client that connects and does not log in; the server has placed it when this returns.
  ::testing::AssertionResult ConnectIdle() {
    auto connected = client::Connection::Connect("127.0.0.1", port_);
    if (!connected.Ok()) return ::testing::AssertionFailure() << connected.error;
    clients_.push_back(std::move(connected.connection));
    if (!server_->WaitForOutput("[Main] Received connection from 127.0.0.1.")) {
      return ::testing::AssertionFailure() << "the connection was not placed";
    }
    return ::testing::AssertionSuccess();
  }

  // Types the line, then a marker line that the console answers on standard error, and waits for
  // that answer: lines run in order, so the command has run when it shows.
  void Command(std::string_view line) {
    const std::string marker = "sync-" + std::to_string(++commands_);
    ASSERT_TRUE(server_->Type(line));
    ASSERT_TRUE(server_->Type(marker));
    ASSERT_TRUE(server_->WaitForErrors("\"" + marker + "\"")) << line;
  }

  // The lines on standard error other than the listening line and the markers' answers.
  long ErrorLines() {
    long lines = 0;
    const std::string listening = ListeningLine(port_, dir_.path());
    std::size_t start = 0;
    const std::string& errors = server_->Errors();
    if (errors.starts_with(listening)) start = listening.size();
    for (std::size_t end = errors.find('\n', start); end != std::string::npos;
         start = end + 1, end = errors.find('\n', start)) {
      if (errors.substr(start, end - start).find("\"sync-") == std::string::npos) ++lines;
    }
    return lines;
  }

  // The player's slot from the answer to "players" ("SLOT: NAME, ADDRESS, access N, GUILD").
  int SlotOf(std::string_view name) {
    Command("players");
    const std::string& out = server_->Output();
    const std::size_t at = out.rfind(": " + std::string(name) + ", ");
    if (at == std::string::npos) return 0;
    const std::size_t line = out.rfind('\n', at);
    return std::stoi(out.substr(line == std::string::npos ? 0 : line + 1));
  }

  std::string Text(std::string_view relative) const {
    return dir_.Exists(relative) ? dir_.Read(relative) : std::string();
  }

  // The snapshot folders logs/D/T that hold a Main.txt.
  std::set<std::filesystem::path> Snapshots() const {
    std::set<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "logs")) {
      if (entry.path().filename() == "Main.txt") found.insert(entry.path().parent_path());
    }
    return found;
  }

  // Every file below the data folder with its content.
  std::string FolderImage() const { return dir_.Image(); }

  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ServerProcess> server_;
  std::vector<client::Connection> clients_;
  int commands_ = 0;
};

// "close", SIGTERM, SIGINT and SIGHUP stop the server the same way.
class CloseTest : public TerminalTest, public ::testing::WithParamInterface<int> {};

TEST_P(CloseTest, SavesBothAccountsAndTheSnapshot) {
  ASSERT_TRUE(Start({{"Ann", 1}, {"Bob", 0}}));
  ASSERT_EQ(ReadIniValue(dir_ / "accounts/Ann.ini", "Account", "Points"), "");
  if (GetParam() == 0) {
    ASSERT_TRUE(server_->Type("close"));
  } else {
    server_->Signal(GetParam());
  }
  for (client::Connection& c : clients_) {
    const std::string bytes = c.ReadUntilClosed(milliseconds(5000));
    EXPECT_TRUE(c.PeerClosed());
    EXPECT_TRUE(bytes.ends_with(ShutdownNoticeBytes())) << bytes;
    c.Close();
  }
  EXPECT_EQ(server_->Wait(), 0);
  EXPECT_EQ(server_->Errors(), ListeningLine(port_, dir_.path()));
  for (const char* name : {"Ann", "Bob"}) {
    const auto file = dir_ / (std::string("accounts/") + name + ".ini");
    EXPECT_EQ(ReadIniValue(file, "Account", "Points"), "0") << name;
    EXPECT_TRUE(VerifyPassword(kPassword, ReadIniValue(file, "Account", "Password"))) << name;
  }
  const auto snapshots = Snapshots();
  ASSERT_EQ(snapshots.size(), 1u);
  const std::filesystem::path folder = *snapshots.begin();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(ReadFile(entry.path()).rfind("\r\n", 0), 0u) << entry.path().filename();
  }
  EXPECT_EQ(files, 7u);
  EXPECT_TRUE(std::filesystem::exists(folder / "Map.txt"));
  EXPECT_NE(ReadFile(folder / "Main.txt").find("Bob has logged in from 127.0.0.1."),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseTest, ::testing::Values(0, SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return p.param == 0         ? std::string("Command")
                                  : p.param == SIGTERM ? std::string("Sigterm")
                                  : p.param == SIGINT  ? std::string("Sigint")
                                                       : std::string("Sighup");
                         });

// A terminal that hangs up (a dropped ssh session) ends the server as "close" does: what changed
// in play is saved, and the exit status is 0. The signals that mean nothing here do nothing.
TEST_F(TerminalTest, SighupSavesAnAccountChangedInPlay) {
  ASSERT_TRUE(Start({{"Ann", 0}}));
  clients_[0].Send(std::vector<std::string>{"makeguild", "Ann", "Knights"});
  // The guild change has no answer and the command comes by another way: the probe's answer says
  // the server has handled it.
  ASSERT_FALSE(DrainToProbe(clients_[0]).closed);
  Command("players");
  ASSERT_NE(server_->Output().find(": Ann, 127.0.0.1, access 0, guild Knights\n"),
            std::string::npos)
      << server_->Output();
  for (const int ignored : {SIGUSR1, SIGUSR2, SIGPIPE}) server_->Signal(ignored);
  Command("players");
  ASSERT_EQ(ReadIniValue(dir_ / "accounts/Ann.ini", "Account", "Guild"), "");
  server_->Signal(SIGHUP);
  EXPECT_EQ(server_->Wait(), 0);
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Ann.ini", "Account", "Guild"), "Knights");
  EXPECT_EQ(Snapshots().size(), 1u);
}

TEST_F(TerminalTest, CloseServerSendsTheNoticeAndWritesNothing) {
  ASSERT_TRUE(Start({{"Ann", 0}}));
  ASSERT_TRUE(ConnectIdle());
  // The login's log line is appended by the store writer; the image is taken once it is there.
  for (int i = 0; i < 500 && Text("logs/player.txt").find("Ann has logged in") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  const std::string before = FolderImage();
  ASSERT_TRUE(server_->Type("closeserver"));
  EXPECT_TRUE(clients_[0].ReadUntilClosed(milliseconds(5000)).ends_with(ShutdownNoticeBytes()));
  EXPECT_EQ(clients_[1].ReadUntilClosed(milliseconds(5000)), ShutdownNoticeBytes());
  for (client::Connection& c : clients_) {
    EXPECT_TRUE(c.PeerClosed());
    c.Close();
  }
  EXPECT_EQ(server_->Wait(), 0);
  EXPECT_EQ(FolderImage(), before);
  EXPECT_TRUE(Refused(port_));
}

TEST_F(TerminalTest, OperatorCommandsReachTheClients) {
  ASSERT_TRUE(Start({{"Ann", 1}, {"Bob", 0}}));
  const int ann = SlotOf("Ann");
  const int bob = SlotOf("Bob");
  ASSERT_TRUE(ann > 0 && bob > 0 && ann != bob) << server_->Output();
  const std::string ann_line = std::to_string(ann) + ": Ann, 127.0.0.1, access 1, no guild\n";
  const std::string bob_line = std::to_string(bob) + ": Bob, 127.0.0.1, access 0, no guild\n";
  EXPECT_NE(server_->Output().find(ann < bob ? ann_line + bob_line : bob_line + ann_line),
            std::string::npos)
      << server_->Output();
  const std::string bob_slot = std::to_string(bob);

  struct Step {
    std::string line;
    std::string to_ann;
    std::string to_bob;
  };
  const Step steps[] = {
      {"admin hi", wire::Frame({"ADMINMSG", "hi", "11"}), ""},
      {"GLOBAL  hi", wire::Frame({"GLOBALMSG", " hi", "2"}),
       wire::Frame({"GLOBALMSG", " hi", "2"})},
      {"broadcast raw text", "raw text", "raw text"},
      {"emote waves", "waves", "waves"},
      {"room 1 anyone?", "", ""},
      {"private " + bob_slot + " psst", "", wire::Frame({"PLAYERMSG", "psst", "0"})},
      {"ban " + bob_slot, "", ""},  // an empty reason bans nobody
  };
  for (const Step& step : steps) {
    Command(step.line);
    EXPECT_EQ(DrainToProbe(clients_[0]).bytes, step.to_ann) << step.line;
    EXPECT_EQ(DrainToProbe(clients_[1]).bytes, step.to_bob) << step.line;
  }
  EXPECT_EQ(Text("banlist.txt"), "");

  Command("points " + bob_slot + " 77");
  // The confirmation comes once the store writer has written the file.
  ASSERT_TRUE(server_->WaitForOutput("points " + bob_slot + " Bob 77\n"));
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Bob.ini", "Account", "Points"), "77");

  // An empty reason still kicks.
  Command("kick " + bob_slot);
  EXPECT_EQ(DrainToProbe(clients_[0]).bytes,
            wire::Frame({"GLOBALMSG", "Bob has been booted for ()", "15"}));
  const Drained kicked = DrainToProbe(clients_[1]);
  EXPECT_TRUE(kicked.closed);
  EXPECT_NE(kicked.bytes.find("ALERTMSG"), std::string::npos) << kicked.bytes;
  clients_[1].Close();

  // Two spaces after the slot: a reason of one space, a ban without a reason.
  Command("ban " + std::to_string(ann) + "  ");
  EXPECT_TRUE(DrainToProbe(clients_[0]).closed);
  clients_[0].Close();
  EXPECT_NE(Text("banlist.txt").find("127.0.0.,"), std::string::npos) << Text("banlist.txt");

  ASSERT_TRUE(server_->Type("close"));
  EXPECT_EQ(server_->Wait(), 0);
  // The only answers on standard error: the hint for the empty ban reason.
  EXPECT_EQ(ErrorLines(), 1) << server_->Errors();
}

// Every command that acts answers one line on standard output; a score that is no whole number
// within MAX_POINTS is refused; the ban list is listed and one line of it lifted; an account is
// made an administrator; the operator's actions are in logs/admin.txt.
TEST_F(TerminalTest, EachCommandConfirmsWhatItDid) {
  ASSERT_TRUE(Start({{"Ann", 1}, {"Bob", 0}, {"Cid", 0}}));
  const std::string ann = std::to_string(SlotOf("Ann"));
  const std::string cid = std::to_string(SlotOf("Cid"));
  ASSERT_TRUE(ann != "0" && cid != "0") << server_->Output();
  dir_.Write("banlist.txt", "10.0.0.,Ann\r\n192.168.7.,Server\r\n172.16.0.,Bob\r\n");

  struct Step {
    std::string line;
    std::string out;  // the line the console answers on standard output
  };
  const Step steps[] = {
      {"global hello", "sent to 3 players\n"},
      {"admin admins only", "sent to 1 player\n"},
      {"broadcast raw", "sent to 3 players\n"},
      {"emote waves", "sent to 3 players\n"},
      {"room 1 anyone?", "sent to 0 players\n"},
      {"private " + cid + " psst", "sent to 1 player\n"},
      {"points " + cid + " 120", "points " + cid + " Cid 120\n"},
      {"access Bob 2", "access Bob 2\n"},
      {"bans",
       "1: Banned IP 10.0.0. by Ann\n2: Banned IP 192.168.7. by Server\n"
       "3: Banned IP 172.16.0. by Bob\n"},
      {"unban 2", "unbanned 2: Banned IP 192.168.7. by Server\n"},
      {"bans", "1: Banned IP 10.0.0. by Ann\n2: Banned IP 172.16.0. by Bob\n"},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(server_->Type(step.line));
    EXPECT_TRUE(server_->WaitForOutput(step.out)) << step.line << "\n" << server_->Output();
  }
  EXPECT_EQ(Text("banlist.txt"), "10.0.0.,Ann\r\n172.16.0.,Bob\r\n");
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Cid.ini", "Account", "Points"), "120");
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Bob.ini", "Account", "Access"), "2");

  // "points SLOT lots": refused with the reason, and the file keeps its score.
  Command("points " + cid + " lots");
  EXPECT_NE(server_->Errors().find("Score not changed: \"lots\" is not a whole number from "
                                   "-10000 to 10000."),
            std::string::npos)
      << server_->Errors();
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Cid.ini", "Account", "Points"), "120");
  ASSERT_TRUE(server_->Type("kick " + cid + " spam"));
  EXPECT_TRUE(server_->WaitForOutput("kicked " + cid + " Cid\n"));
  ASSERT_TRUE(server_->Type("ban " + ann + " cheat"));
  EXPECT_TRUE(server_->WaitForOutput("banned " + ann + " Ann\n"));
  EXPECT_EQ(Text("banlist.txt"), "10.0.0.,Ann\r\n172.16.0.,Bob\r\n127.0.0.,Server\r\n");

  // Bob, now an administrator, may talk on the global channel at once.
  DrainToProbe(clients_[1]);
  (void)clients_[1].Send({"globalmsg", "I am an admin now"});
  EXPECT_TRUE(server_->WaitForOutput("[Global] Bob: I am an admin now"));
  EXPECT_TRUE(DrainToProbe(clients_[1]).bytes.find("(global) Bob: I am an admin now") !=
              std::string::npos);

  ASSERT_TRUE(server_->Type("close"));
  EXPECT_TRUE(server_->WaitForOutput("closing: saving the accounts in play and the chat panes\n"));
  EXPECT_EQ(server_->Wait(), 0);
  // The save at the end keeps the operator's level.
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Bob.ini", "Account", "Access"), "2");
  const std::string log = Text("logs/admin.txt");
  for (const char* line :
       {"The server has set the points of Cid to 120.",
        "The server has set the access of Bob to 2.",
        "The server has lifted the ban on 192.168.7. (banned by Server).",
        "The server has kicked Cid.  Reason(spam)", "The server has banned Ann.  Reason(cheat)"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(TerminalTest, BadCommandsAreAnsweredOnStandardError) {
  ASSERT_TRUE(Start({}));
  Command("shout hi");
  Command("kick 7 x");
  EXPECT_EQ(ErrorLines(), 2) << server_->Errors();
  Command("help");
  EXPECT_NE(server_->Output().find("closeserver"), std::string::npos);
  ASSERT_TRUE(server_->Type("closeserver"));
  EXPECT_EQ(server_->Wait(), 0);
}

}  // namespace
}  // namespace parlowen::testing
