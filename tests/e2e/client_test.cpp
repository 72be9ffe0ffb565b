// parlowen-client against the real parlowen-server: every command of the client, the README's
// session through the real program, and the exit statuses of a script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/loopback_peer.h"
#include "client/messages.h"
#include "client/session.h"
#include "server_process.h"
#include "store/password_hash.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

#ifndef PARLOWEN_CLIENT_BINARY
#error "PARLOWEN_CLIENT_BINARY must name the parlowen-client executable"
#endif

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the client
// inherits the test's environment.
extern char** environ;

namespace parlowen::testing {
namespace {

using client::test_support::InputOf;

// status stays -1 when the program could not be started or was ended by a signal, so such a run
// cannot pass for a real exit status.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs the client program with the arguments, standard input from `input` (a file), and waits.
ProgramRun RunClientProgram(const TempDir& dir, std::vector<std::string> args,
                            const std::string& input = "") {
  // Numbers the runs so that several in one folder keep separate input, output and error files.
  // The counter is not synchronized: call this from one thread.
  static int runs = 0;
  const std::string tag = "client-" + std::to_string(++runs);
  // Written even when input is empty, because the child opens it without O_CREAT; it then reads
  // end of file at once.
  dir.Write(tag + ".in", input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string in = (dir / (tag + ".in")).string();
  const std::string out = (dir / (tag + ".out")).string();
  const std::string err = (dir / (tag + ".err")).string();
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  // Output goes to files, not pipes: this process sits in waitpid until the child ends, and a full
  // pipe that nobody reads would block both for good.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string binary = PARLOWEN_CLIENT_BINARY;
  // argv holds pointers into binary and args, which must stay unchanged until the spawn. Taking
  // args by value gives the writable characters that char* needs, and the null pointer ends the
  // list.
  std::vector<char*> argv = {binary.data()};
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ProgramRun run;
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = dir.Read(tag + ".out");
  run.err = dir.Read(tag + ".err");
  return run;
}

// Each line of `lines` appears in `text`, in this order.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& line : lines) {
    // The added line feed ties the match to the end of a line, but not to its start. Other lines
    // may stand between two expected ones.
    const std::size_t found = text.find(line + "\n", at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure()
             << "no \"" << line << "\" after offset " << at << " in:\n"
             << text;
    }
    // The search goes on behind the match, so a line expected twice has to occur twice.
    at = found + line.size() + 1;
  }
  return ::testing::AssertionSuccess();
}

// The real server in a temporary folder with the accounts Zed (access 4), Bob and Cy (access 0),
// and a games list.
class ClientTest : public ::testing::Test {
 protected:
  // The data files are written before the server starts, and Data.ini carries the same port that
  // the tests connect to. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    port_ = FreePort();
    dir_.Write("Data.ini", DataIni(port_));
    dir_.Write("games.ini", "[Games]\r\nMAX_GAMES=2\r\n1=Chess\r\n2=Checkers\r\n");
    const std::string stored = HashPassword("pw", 1000);
    WriteAccountFile(dir_, "Zed", stored, 4);
    // The stats answer in the first test depends on these fields: Location comes back as it is,
    // while the date 1/5/2024 comes back as 01/05/2024.
    WriteAccountFile(dir_, "Bob", stored, 0, "Registered=1/5/2024\r\nLocation=Here\r\n");
    WriteAccountFile(dir_, "Cy", stored, 0);
    server_ = std::make_unique<ServerProcess>(dir_.path());
    ASSERT_TRUE(WaitListening(port_)) << server_->Errors();
  }

  // A logged-in player that only listens.
  client::Connection Player(std::string_view name) {
    auto connected = client::Connection::Connect("127.0.0.1", port_);
    // EXPECT, since gtest's ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_TRUE(connected.Ok()) << connected.error;
    client::LoginCodes codes = Codes();
    connected.connection.Send(client::LoginFields(name, "pw", "1", "0", "0", codes.code1,
                                                  codes.code2, codes.code3, codes.number));
    EXPECT_TRUE(connected.connection.ReadUntil("MAXINFO")) << name;
    return std::move(connected.connection);
  }

  // SetUp writes no auth.ini, so this works only once the server is running. On a read error the
  // failure is recorded and empty codes are returned, which avoids dereferencing an empty
  // optional.
  client::LoginCodes Codes() {
    std::string error;
    auto codes = client::ReadLoginCodes(dir_ / "auth.ini", &error);
    EXPECT_TRUE(codes) << error;
    return codes.value_or(client::LoginCodes{});
  }

  // The login's answer waits for its password hash, which a machine busy with the other tests
  // (or a sanitizer build) can hold past the client's 5 seconds; a passing run waits for nothing.
  client::ClientOptions Options() {
    client::ClientOptions options;
    options.timeout = std::chrono::seconds(60);
    options.port = port_;
    options.auth_file = (dir_ / "auth.ini").string();
    // Every answer these scripts wait for comes: the deadline only ends a failing run. A created
    // account is hashed with the server's full iteration count, which takes some seconds on a
    // loaded machine under a sanitizer.
    options.timeout = std::chrono::seconds(30);
    return options;
  }

  // Declared before server_ on purpose to keep: members are destroyed in reverse order, so the
  // server object goes before its folder does.
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

// Every command once, typed: each answer printed readable, a typo refused without a kick, and the
// codes never printed.
TEST_F(ClientTest, EveryCommandAgainstTheRealServer) {
  // Bob and Cy must be in play before the script starts, as Zed's tell, kick and ban are aimed at
  // them.
  client::Connection bob = Player("Bob");
  client::Connection cy = Player("Cy");
  // The order of the commands matters. "say before login" has to precede the login and "create
  // Late" has to follow it, for each to be refused; the kick of Bob comes after the commands that
  // need him online, and the second "bans" lists the ban of Cy.
  const int input = InputOf(
      "create Newbie pw1\n"
      "delete Newbie pw1\n"
      "say before login\n"
      "login Zed pw\n"
      "say hi\n"
      "emote waves\n"
      "broadcast hello\n"
      "global hi all\n"
      "admin admins only\n"
      "tell Bob hi Bob\n"
      "sya oops\n"
      "tell Bob still here\n"
      "makeguild Bob Knights\n"
      "trainee Bob\n"
      "member Bob\n"
      "rank Bob 3\n"
      "disown Bob\n"
      "leaveguild\n"
      "friend Bob\n"
      "games\n"
      "stats Bob\n"
      "newroom\n"
      "bans\n"
      "kick Nobody\n"
      "kick Bob\n"
      "ban Cy\n"
      "bans\n"
      "bandestroy\n"
      "raw playermsg | Zed | to myself\n"
      "create Late pw\n"
      "status\n");
  std::ostringstream out, err;
  // The client runs inside this process here, with string streams in place of its output. It
  // returns 0 although three lines are refused, whereas a script file with an unknown command ends
  // with 1.
  EXPECT_EQ(client::RunClient(Options(), out, err, input), 0) << err.str();
  ::close(input);
  // The stats line below is one line of output, split in two literals.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  EXPECT_TRUE(InOrder(
      out.str(),
      {"[PLAINMSG 1] Your account has been created!",
       "[PLAINMSG 2] Your account has been deleted.",
       "[MAXINFO] logged in to Parlowen (at most 16 players, 3 rooms)",
       "[GLOBALMSG 15] Zed: hello",
       "[GLOBALMSG 2] (global) Zed: hi all",
       "[ADMINMSG 11] (admin Zed) admins only",
       "[PLAYERMSG 15] You tell Bob, 'hi Bob'",
       "[PLAYERMSG 15] You tell Bob, 'still here'",
       "[PLAYERMSG 4] Player is already in a guild",
       "[PLAYERMSG 4] That player is not in your guild",
       "[PLAYERMSG 4] Player Is Not In your guild",
       "[PLAYERMSG 4] Player is not in your guild",
       "[PLAYERMSG 4] You are not in a guild.",
       "[GAMESLIST 2] Chess, Checkers",
       "[PLAYERSTATSPACKET] Bob: Points=0, Location=Here, RealName=, Website=, Email=, Avatar=, "
       "Registered=01/05/2024, Message=, Guild=, GuildAccess=, Access=0",
       "[PLAYERMSG 15] Player is not online.",
       "[GLOBALMSG 15] Bob has been kicked from Parlowen by Zed!",
       "[GLOBALMSG 15] Cy has been banned from Parlowen by Zed!",
       "[PLAYERMSG 15] 1: Banned IP 127.0.0. by Zed",
       "[PLAYERMSG 15] Ban list destroyed.",
       "[STATUS] 1 playing",
       "[closed]"}));
  // NOLINTEND(bugprone-suspicious-missing-comma)
  EXPECT_EQ(out.str().find("booted"), std::string::npos) << out.str();
  // Compared as a whole, so a fourth complaint from the client would fail the test as well.
  EXPECT_EQ(err.str(),
            "connected to 127.0.0.1:" + std::to_string(port_) +
                "; type help for the commands\n"
                "error: say not sent: log in first (the server ignores it before a login)\n"
                "error: unknown command sya (not sent; type help for the commands)\n"
                "error: create not sent: already logged in (the server kicks a player who sends "
                "it)\n");
  // The others heard it: Bob the private messages and his kick, Cy the ban.
  EXPECT_TRUE(bob.ReadUntil("ALERTMSG"));
  EXPECT_NE(server_->Output().find("[Admin] Zed: admins only"), std::string::npos);
  EXPECT_TRUE(cy.WaitClosed());
  const client::LoginCodes codes = Codes();
  // Looking for the first 16 characters also finds a code that was printed cut short.
  for (const std::string& secret : {codes.code1, codes.code2, codes.code3, codes.number}) {
    EXPECT_EQ(out.str().find(secret.substr(0, 16)), std::string::npos);
  }
  // The friend went into Zed's file.
  EXPECT_NE(dir_.Read("accounts/Zed.ini").find("1=Bob"), std::string::npos);
}

// The session the README shows, through the program itself, with the codes from auth.ini.
TEST_F(ClientTest, TheReadmeSessionCreatesAnAccountLogsInAndChats) {
  const ProgramRun run =
      RunClientProgram(dir_,
                       {std::to_string(port_), "--data-dir", dir_.path().string(), "--timeout",
                        "60"},  // the create and the login wait for full-cost hashes
                       "create Ann secret\nlogin Ann secret\nadmin hello operator\nquit\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(InOrder(run.out, {"[PLAINMSG 1] Your account has been created!",
                                "[MAXINFO] logged in to Parlowen (at most 16 players, 3 rooms)"}));
  EXPECT_TRUE(server_->WaitForOutput("[Admin] Ann: hello operator"));
}

// A script ends 0 when it runs to its end, 1 when the server closes the connection unasked (here
// a player without access is kicked for "kick"), 1 on a typo (nothing sent), 2 on bad arguments.
TEST_F(ClientTest, ScriptExitStatuses) {
  struct Case {
    std::string script;
    int status;
    std::string err_part;
  };
  // In the second row the wait gives the kick time to arrive, so the closed connection is noticed
  // before the last line is sent. The last row shows that a refused login alone does not make a
  // script fail.
  const Case cases[] = {
      {"login Bob pw\nexpect MAXINFO\nstats Cy\nexpect PLAYERSTATSPACKET\n", 0, ""},
      {"login Bob pw\nkick Cy\nwait 2000\nsay not sent\n", 1,
       "error: the server closed the connection\n"},
      {"login Bob pw\nsya hi\n", 1, "error: unknown command sya"},
      {"login Bob wrong\n", 0, ""},
  };
  for (const Case& c : cases) {
    // The same file is overwritten for each case, which works because RunClientProgram returns
    // only after the client has ended.
    dir_.Write("script.txt", c.script);
    const ProgramRun run = RunClientProgram(
        dir_, {"127.0.0.1:" + std::to_string(port_), "--auth", (dir_ / "auth.ini").string(),
               "--script", (dir_ / "script.txt").string()});
    EXPECT_EQ(run.status, c.status) << c.script << run.out << run.err;
    EXPECT_NE(run.err.find(c.err_part), std::string::npos) << c.script << run.err;
  }
  EXPECT_EQ(server_->Output().find("booted for ()"), std::string::npos) << "a typo was sent";
  // No address or codes are passed, so the refusal comes from the arguments alone. The complaint
  // and the usage text go to standard error with status 2, while --help prints to standard output
  // and ends with 0.
  const ProgramRun bad = RunClientProgram(dir_, {"--bogus"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("parlowen-client: unknown option '--bogus'\nusage: ")) << bad.err;
  const ProgramRun help = RunClientProgram(dir_, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("login NAME PASS"), std::string::npos);
}

}  // namespace
}  // namespace parlowen::testing
