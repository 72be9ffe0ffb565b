// The descriptor budget of the real parlowen-server under a small open-files limit: the start says
// when MAX_PLAYERS does not fit, and a flood of status queries whose senders never close leaves
// the logins of others answered correctly.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "client/connection.h"
#include "client/messages.h"
#include "core/data_folder.h"
#include "server_process.h"
#include "store/auth_codes.h"
#include "store/password_hash.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

using namespace std::chrono_literals;

// parlowen-server in the data folder with both its open-files limits at `limit`, set by the shell
// that then becomes the server.
std::unique_ptr<ServerProcess> ServerWithOpenFilesLimit(const std::filesystem::path& data_dir,
                                                        int limit) {
  return std::make_unique<ServerProcess>(
      ServerProcess::Program{"/bin/sh"},
      std::vector<std::string>{"-c",
                               "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                               PARLOWEN_SERVER_BINARY, "--data-dir", data_dir.string()});
}

TEST(DescriptorBudget, AnOpenFilesLimitTooSmallForMaxPlayersIsSaidAtStart) {
  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port, 2000));
  auto process = ServerWithOpenFilesLimit(dir.path(), 1024);
  ServerProcess& server = *process;
  ASSERT_TRUE(WaitListening(port)) << server.Errors();
  EXPECT_TRUE(server.WaitForErrors("fewer than MAX_PLAYERS (2000)")) << server.Errors();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  const std::string& errors = server.Errors();
  const std::size_t at = errors.find("The open-files limit (1024) leaves room for ");
  ASSERT_NE(at, std::string::npos) << errors;
  EXPECT_EQ(errors.find("open-files", errors.find('\n', at)), std::string::npos) << errors;
}

// How often `needle` occurs in `text`.
long Occurrences(const std::string& text, std::string_view needle) {
  long n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(DescriptorBudget, PastTheRoomConnectionsWaitInTheBacklogAndALoginStillReadsItsFile) {
  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port, 100));
  WriteAccountFile(dir, "Bob", HashPassword("pw", 1000), 3, "Points=77\r\n");
  auto process = ServerWithOpenFilesLimit(dir.path(), 80);
  ServerProcess& server = *process;
  ASSERT_TRUE(WaitListening(port)) << server.Errors();
  ASSERT_TRUE(server.WaitForErrors(" connections, fewer than MAX_PLAYERS (100)"));
  const std::string& errors = server.Errors();
  const std::size_t at = errors.find("leaves room for ") + 16;
  const long room = std::stol(errors.substr(at));
  ASSERT_GT(room, 1);
  ASSERT_LT(room, 60);
  std::string c1, c2, c3, number;
  ASSERT_TRUE(AuthCodes::ReadForClient(DataFolder(dir.path()), c1, c2, c3, number).ok());

  // Far more peers than descriptors: the operating system holds those past the room.
  std::vector<client::Connection> peers;
  for (long i = 0; i < room + 60; ++i) {
    auto connected = client::Connection::Connect("127.0.0.1", port);
    ASSERT_TRUE(connected.Ok()) << connected.error;
    peers.push_back(std::move(connected.connection));
  }
  const std::string placed = "[Main] Received connection from 127.0.0.1.";
  // WaitListening's probe took a slot and gave it back.
  const auto placed_count = [&] { return Occurrences(server.Output(), placed) - 1; };
  for (int i = 0; i < 100 && placed_count() < room; ++i) (void)server.WaitForOutput("\x01", 10ms);
  (void)server.WaitForOutput("\x01", 300ms);
  EXPECT_EQ(placed_count(), room);

  // The first peer was placed: its login opens the account file within the reserve.
  peers.front().Send(client::LoginFields("Bob", "pw", "1", "0", "0", c1, c2, c3, number));
  auto welcome = peers.front().ReadMessage(5000ms);
  ASSERT_TRUE(welcome.has_value());
  EXPECT_EQ(welcome->word, "MAXINFO") << welcome->Field(0);

  // Descriptors that come back let the waiting peers in, as many as were freed.
  for (long i = 1; i <= 3; ++i) peers[static_cast<std::size_t>(i)].Close();
  for (int i = 0; i < 100 && placed_count() < room + 3; ++i)
    (void)server.WaitForOutput("\x01", 10ms);
  (void)server.WaitForOutput("\x01", 300ms);
  EXPECT_EQ(placed_count(), room + 3);
  server.Type("close");
  EXPECT_EQ(server.Wait(10000ms), 0);
  EXPECT_NE(dir.Read("accounts/Bob.ini").find("Points=77\r\n"), std::string::npos);
}

// Connects a raw socket, sends "top" and keeps the socket without reading or closing it: the
// server answers, closes its side and waits for the peer. -1 when it could not connect.
int StatusQueryLeftOpen(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, "top", 3, MSG_NOSIGNAL) != 3) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(DescriptorBudget, UnderAFloodOfStatusQueriesLoginsAreAnsweredCorrectly) {
  // The flood's sockets live in this process: give it room for them.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 8192) GTEST_SKIP() << "this process may not open 8192 descriptors";
  const rlimit saved = own;
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);

  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port, 500));
  constexpr int kAccounts = 10;
  const std::string stored = HashPassword("pw", 1000);
  for (int i = 0; i < kAccounts; ++i) {
    WriteAccountFile(dir, "Bob" + std::to_string(i), stored, 3, "Points=77\r\n");
  }
  auto process = ServerWithOpenFilesLimit(dir.path(), 1024);
  ServerProcess& server = *process;
  ASSERT_TRUE(WaitListening(port)) << server.Errors();
  std::string c1, c2, c3, number;
  ASSERT_TRUE(AuthCodes::ReadForClient(DataFolder(dir.path()), c1, c2, c3, number).ok());

  // The server's standard output gets a line per connection: it is read all along (by this
  // thread alone while the flood runs), or the pipe fills and stops the server.
  std::atomic<bool> pumping{true};
  std::thread pump([&] {
    while (pumping) (void)server.WaitForOutput("\x01", 5ms);
  });
  std::atomic<bool> flooding{true};
  std::atomic<long> queries{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 3; ++t) {
    flood.emplace_back([&] {
      std::deque<int> open;  // at most 2000 per thread, the oldest closed first
      while (flooding) {
        const int fd = StatusQueryLeftOpen(port);
        if (fd >= 0) {
          ++queries;
          open.push_back(fd);
        }
        if (open.size() > 2000) {
          ::close(open.front());
          open.pop_front();
        }
      }
      for (int fd : open) ::close(fd);
    });
  }
  std::this_thread::sleep_for(500ms);  // the flood is under way

  const auto read_message = [](client::Connection& c) { return c.ReadMessage(10000ms); };
  int answered = 0;
  std::vector<std::string> wrong;
  for (int i = 0; i < kAccounts; ++i) {
    const std::string name = "Bob" + std::to_string(i);
    auto connected = client::Connection::Connect("127.0.0.1", port, 10000ms);
    if (!connected.Ok()) {  // no ASSERT here: the threads must be joined first
      wrong.push_back(name + " could not connect: " + connected.error);
      break;
    }
    client::Connection& c = connected.connection;
    // An empty password first: refused, however short of descriptors the server may be.
    c.Send(client::LoginFields(name, "", "1", "0", "0", c1, c2, c3, number));
    auto refusal = read_message(c);
    if (!refusal || refusal->word != "PLAINMSG" || refusal->Field(0) != "Incorrect password.") {
      wrong.push_back(name + " empty password: " + (refusal ? refusal->word : "no answer") + " " +
                      std::string(refusal ? refusal->Field(0) : ""));
    }
    c.Send(client::LoginFields(name, "pw", "1", "0", "0", c1, c2, c3, number));
    auto welcome = read_message(c);
    if (!welcome || welcome->word != "MAXINFO") {
      wrong.push_back(name + " real password: " + (welcome ? welcome->word : "no answer") + " " +
                      std::string(welcome ? welcome->Field(0) : ""));
    }
    ++answered;
  }
  flooding = false;
  for (std::thread& t : flood) t.join();
  pumping = false;
  pump.join();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  std::printf("%ld status queries flooded; %d logins, %zu answered wrongly\n", queries.load(),
              answered, wrong.size());
  EXPECT_GT(queries.load(), 2000);
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  server.Type("close");
  EXPECT_EQ(server.Wait(10000ms), 0);
  for (int i = 0; i < answered; ++i) {
    const std::string file = dir.Read("accounts/Bob" + std::to_string(i) + ".ini");
    EXPECT_NE(file.find("Access=3\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Points=77\r\n"), std::string::npos) << file;
  }
}

}  // namespace
}  // namespace parlowen::testing
