// The control socket of the real parlowen-server, driven with the real parlowen-ctl: the
// commands and their answers, who may connect, and the socket file a server finds at start-up.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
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

struct CtlRun {
  int status = -1;
  std::string out;
  std::string err;
};

CtlRun Ctl(const std::filesystem::path& control, const std::vector<std::string>& command) {
  std::vector<std::string> arguments = {"--control", control.string()};
  arguments.insert(arguments.end(), command.begin(), command.end());
  ServerProcess ctl(ServerProcess::Program{PARLOWEN_CTL_BINARY}, arguments);
  ctl.CloseInput();
  CtlRun run;
  run.status = ctl.Wait(milliseconds(20000)).value_or(-1);
  run.out = ctl.Output();
  run.err = ctl.Errors();
  return run;
}

// A socket file that nobody listens on, as a killed server leaves it.
void LeaveStaleSocket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The real server with --control DIR/control in a data folder of its own.
class ControlTest : public ::testing::Test {
 protected:
  ::testing::AssertionResult StartServer() {
    port_ = FreePort();
    dir_.Write("Data.ini", DataIni(port_));
    server_ = std::make_unique<ServerProcess>(
        dir_.path(), std::vector<std::string>{"--control", control_.string()});
    if (!WaitListening(port_)) {
      return ::testing::AssertionFailure() << "not listening: " << server_->Errors();
    }
    return ::testing::AssertionSuccess();
  }

  ::testing::AssertionResult LogIn(const char* name) {
    std::string c1, c2, c3, number;
    if (Status s = AuthCodes::ReadForClient(DataFolder(dir_.path()), c1, c2, c3, number); !s) {
      return ::testing::AssertionFailure() << s.message();
    }
    auto connected = client::Connection::Connect("127.0.0.1", port_);
    if (!connected.Ok()) return ::testing::AssertionFailure() << connected.error;
    clients_.push_back(std::move(connected.connection));
    clients_.back().Send(client::LoginFields(name, "pw", "1", "0", "0", c1, c2, c3, number));
    if (!clients_.back().ReadUntil("MAXINFO")) {
      return ::testing::AssertionFailure() << "no MAXINFO for " << name;
    }
    return ::testing::AssertionSuccess();
  }

  TempDir dir_;
  std::filesystem::path control_ = dir_ / "control";
  std::uint16_t port_ = 0;
  std::unique_ptr<ServerProcess> server_;
  std::vector<client::Connection> clients_;
};

TEST_F(ControlTest, PlayersAccessAndCloseOverTheSocket) {
  WriteAccountFile(dir_, "Ann", HashPassword("pw", 1000), 0);
  ASSERT_TRUE(StartServer());
  ASSERT_TRUE(LogIn("Ann"));
  struct stat socket_file {};
  ASSERT_EQ(::stat(control_.c_str(), &socket_file), 0);
  EXPECT_TRUE(S_ISSOCK(socket_file.st_mode));
  EXPECT_EQ(socket_file.st_mode & 07777, 0660u);
  EXPECT_EQ(socket_file.st_uid, ::geteuid());
  EXPECT_EQ(socket_file.st_gid, ::getegid());

  // "SLOT: ..." (the slot is the first free one once WaitListening's probe has gone).
  CtlRun run = Ctl(control_, {"players"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string slot = run.out.substr(0, run.out.find(':'));
  EXPECT_EQ(run.out, slot + ": Ann, 127.0.0.1, access 0, no guild\n");
  EXPECT_EQ(run.err, "");

  // "access NAME LEVEL" in the file and in play.
  run = Ctl(control_, {"access", "Ann", "4"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "access Ann 4\n");
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Ann.ini", "Account", "Access"), "4");
  EXPECT_EQ(Ctl(control_, {"players"}).out, slot + ": Ann, 127.0.0.1, access 4, no guild\n");

  // Refusals: the terminal's error line on standard error, exit status 1.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"kick", "9"}, "No player in slot 9.\n"},
      {{"frobnicate"}, "Unknown command \"frobnicate\"; type help for the list.\n"},
      {{"access", "Nobody", "300"},
       "Access not changed: \"300\" is not a whole number from 0 to "
       "255.\n"},
  };
  for (const auto& [command, error] : refused) {
    run = Ctl(control_, command);
    EXPECT_EQ(run.status, 1) << command[0];
    EXPECT_EQ(run.err, error);
    EXPECT_EQ(run.out, "");
  }
  run = Ctl(control_, {"status"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(
      run.out.starts_with("players in play: 1 / 16\nport: " + std::to_string(port_) + "\nuptime: "))
      << run.out;

  // The answers went to the peer alone.
  EXPECT_EQ(server_->Output().find("access Ann 4"), std::string::npos) << server_->Output();
  EXPECT_EQ(server_->Errors().find("No player in slot 9."), std::string::npos);

  run = Ctl(control_, {"close"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "closing: saving the accounts in play and the chat panes\n");
  // Answered once the accounts are saved.
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Ann.ini", "Account", "Points"), "0");
  EXPECT_EQ(server_->Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(control_)));
  run = Ctl(control_, {"status"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.starts_with("parlowen-ctl: no server answers on " + control_.string()))
      << run.err;
}

// The credentials are the guard, not only the file's mode: with the socket opened to everybody,
// a peer of another user and group is still refused.
TEST_F(ControlTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_TRUE(StartServer());
  ::chmod(dir_.path().c_str(), 0711);
  ::chmod(control_.c_str(), 0666);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, control_.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    if (::write(fd, "players\n", 8) != 8) _exit(5);
    char buffer[512];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      if (::write(pipe_fds[1], buffer, static_cast<std::size_t>(n)) != n) _exit(6);
    }
    _exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not connect";
  EXPECT_EQ(answer,
            "! Permission denied: user 65534 is neither root nor the server's user, nor in its "
            "group.\n\n");
  // Root still may.
  EXPECT_EQ(Ctl(control_, {"players"}).out, "No players in play.\n");
  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0);
}

TEST_F(ControlTest, AStaleSocketIsReplacedAndALiveOneRefusesTheStart) {
  LeaveStaleSocket(control_);
  ASSERT_TRUE(StartServer());
  EXPECT_EQ(Ctl(control_, {"players"}).out, "No players in play.\n");

  // A second server on the same socket: refused before it touches its data folder.
  TempDir other;
  ServerProcess second(other.path(), {"--control", control_.string()});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Errors().find("parlowen-server: the control socket " + control_.string() +
                                 " is in use: another server answers on it"),
            std::string::npos)
      << second.Errors();
  EXPECT_FALSE(other.Exists("Data.ini"));
  // The first one still answers, on the same file.
  EXPECT_EQ(Ctl(control_, {"players"}).status, 0);

  // A file that is not a socket is never removed.
  other.Write("not-a-socket", "keep");
  ServerProcess third(other.path(), {"--control", (other / "not-a-socket").string()});
  EXPECT_EQ(third.Wait(), 1);
  EXPECT_NE(third.Errors().find("exists and is not a socket"), std::string::npos);
  EXPECT_EQ(other.Read("not-a-socket"), "keep");

  server_->Signal(SIGTERM);
  EXPECT_EQ(server_->Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(control_)));
}

}  // namespace
}  // namespace parlowen::testing
