// The control socket's wire form and limits, on a running server: several lines on one
// connection, a line past the limit, more peers than it takes, and "close" from a peer.
#include "console/control_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console_line.h"
#include "core/ini.h"
#include "server/server.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

// A peer of the socket, as a script with socat would be.
class Peer {
 public:
  explicit Peer(const std::filesystem::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Peer() { ::close(fd_); }
  bool connected() const { return connected_; }

  void Send(std::string_view bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void EndInput() { ::shutdown(fd_, SHUT_WR); }

  // What arrives until `until` has (or the end of the connection, or 5 s without a byte).
  std::string Read(std::string_view until = {}) {
    std::string got;
    char buffer[4096];
    while (until.empty() || got.find(until) == std::string::npos) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 5000) != 1) break;
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  bool ended() const { return ended_; }

 private:
  int fd_;
  bool connected_ = false;
  bool ended_ = false;
};

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start().ok());
    Status opened = Status::Ok();
    server_.Run([&](Server& s) {
      control_ = std::make_unique<ControlSocket>(s.io(), s);
      opened = control_->Open(path_);
      if (opened) control_->Accept();
    });
    ASSERT_TRUE(opened.ok()) << opened.message();
  }
  void TearDown() override {
    if (!server_.server().stopped()) server_.Run([&](Server&) { control_.reset(); });
  }

  TempDir dir_;
  std::filesystem::path path_ = dir_ / "control";
  RunningServer server_{dir_};
  std::unique_ptr<ControlSocket> control_;
};

TEST_F(ControlSocketTest, EachLineGetsItsAnswerAndAnEmptyLine) {
  Peer peer(path_);
  ASSERT_TRUE(peer.connected());
  // Lines in one go, an empty one among them, the last without its LF before the end of input.
  peer.Send("help\r\nkick 99\n\nban 1\nplayers");
  peer.EndInput();
  const std::string answer = peer.Read();
  EXPECT_TRUE(peer.ended());

  std::string help = ConsoleHelpText();
  std::string expected = help + "\n";
  expected += "! No player in slot 99.\n\n";
  expected += "\n";
  expected += "! No player in slot 1.\n\n";
  expected += "No players in play.\n\n";
  EXPECT_EQ(answer, expected);
}

// "status": players in play / MAX_PLAYERS, the port, the uptime, the hash queue and the writes the
// store writer has not finished.
TEST_F(ControlSocketTest, StatusShowsTheServersLoad) {
  server_.Run([](Server& s) {
    s.writer().HoldUntilWaited();
    s.writer().Queue({}, [] {});
    s.writer().Queue({}, [] {});
  });
  Peer peer(path_);
  peer.Send("STATUS\n");
  const std::string answer = peer.Read("\n\n");
  server_.Flush();
  const std::string port = std::to_string(server_.port());
  EXPECT_TRUE(answer.starts_with("players in play: 0 / ")) << answer;
  EXPECT_NE(answer.find("\nport: " + port + "\nuptime: "), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with(
      "\nhash queue: 0\nstore backlog: 2\nstore lost: 0 log lines, 0 writes refused\n\n"))
      << answer;
}

// An edit of an account file is answered once the store writer has written it; the server thread
// does not wait meanwhile, and the peer's next line is answered after it, in order.
TEST_F(ControlSocketTest, AnEditIsAnsweredOnceItsFileIsWrittenAndTheNextLineAfterIt) {
  WriteAccountFile(dir_, "Zed", "pw");
  server_.Run([](Server& s) { s.writer().Stall(); });
  Peer peer(path_);
  ASSERT_TRUE(peer.connected());
  peer.Send("access Zed 3\nplayers\n");
  EXPECT_EQ(server_.Run([](Server& s) { return s.ListeningPort(); }), server_.port());
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Zed.ini", "Account", "Access"), "0");
  server_.Run([](Server& s) { s.writer().EndStall(); });
  EXPECT_EQ(peer.Read("No players in play.\n\n"), "access Zed 3\n\nNo players in play.\n\n");
  EXPECT_EQ(ReadIniValue(dir_ / "accounts/Zed.ini", "Account", "Access"), "3");
}

TEST_F(ControlSocketTest, ALineTooLongIsRefusedAndClosed) {
  Peer peer(path_);
  ASSERT_TRUE(peer.connected());
  peer.Send(std::string(ControlSocket::kMaxLine + 1, 'x'));
  EXPECT_EQ(peer.Read(), "! Line too long: ignored.\n\n");
  EXPECT_TRUE(peer.ended());
  // The next peer is served as before.
  Peer next(path_);
  next.Send("players\n");
  EXPECT_EQ(next.Read("\n\n"), "No players in play.\n\n");
}

TEST_F(ControlSocketTest, PeersBeyondTheLimitAreTurnedAway) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (std::size_t i = 0; i < ControlSocket::kMaxPeers; ++i) {
    peers.push_back(std::make_unique<Peer>(path_));
    peers.back()->Send("players\n");
    ASSERT_EQ(peers.back()->Read("\n\n"), "No players in play.\n\n") << i;
  }
  Peer extra(path_);
  EXPECT_EQ(extra.Read(), "! Too many control connections (at most 16); try again later.\n\n");
  EXPECT_TRUE(extra.ended());
  peers.pop_back();
  // Once one has gone, a new one is served (its end is seen after the answers above).
  std::string answer;
  for (int attempt = 0; attempt < 50 && answer != "No players in play.\n\n"; ++attempt) {
    Peer again(path_);
    again.Send("players\n");
    answer = again.Read("\n\n");
  }
  EXPECT_EQ(answer, "No players in play.\n\n");
}

TEST_F(ControlSocketTest, CloseServerAnswersThenStops) {
  Peer peer(path_);
  peer.Send("closeserver\n");
  EXPECT_EQ(peer.Read(), "stopping without saving\n\n");
  EXPECT_TRUE(peer.ended());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path_)));
  server_.WaitStopped();
}

// On the window's server thread, too: "close" is answered, the server stops, the socket file goes
// and the idle peers are closed.
TEST_F(ControlSocketTest, CloseAnswersThenStopsAndLetsGo) {
  Peer idle(path_);
  Peer closer(path_);
  idle.Send("players\n");
  ASSERT_EQ(idle.Read("\n\n"), "No players in play.\n\n");
  closer.Send("close\nplayers\n");
  EXPECT_EQ(closer.Read(), "closing: saving the accounts in play and the chat panes\n\n");
  EXPECT_TRUE(closer.ended());
  EXPECT_EQ(idle.Read(), "");
  EXPECT_TRUE(idle.ended());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path_)));
  EXPECT_FALSE(Peer(path_).connected());
  server_.WaitStopped();
}

}  // namespace
}  // namespace parlowen::testing
