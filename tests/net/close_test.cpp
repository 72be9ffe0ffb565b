// How connections end on the shutdown paths and when the listener fails: the last output gets out
// before the close, and afterwards the network leaves nothing for the io_context to run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "net/network.h"
#include "server/server.h"
#include "session/slots.h"
#include "support/net_fixture.h"
#include "wire/notices.h"

namespace parlowen::testing::net {
namespace {

using client::Connection;

// A Server on its own io_context without a work guard: the thread's run() returns as soon as
// nothing is left to run.
class BareServer {
 public:
  explicit BareServer(const TempDir& dir) {
    ServerOptions options;
    options.data_dir = dir.path();
    options.port_override = 0;
    options.listen_address = "127.0.0.1";
    options.pbkdf2_iterations = 1000;
    dir.Write("Data.ini",
              "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=4\r\n"
              "MAX_ROOMS=3\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
              "MAX_POINTS=10000\r\n");
    server_ = std::make_unique<Server>(io_, options);
    std::promise<bool> started;
    auto ok = started.get_future();
    thread_ = std::thread([&] {
      started.set_value(server_->Start().ok());
      io_.run();
      ran_out_.set_value();
    });
    started_ = ok.get();
  }
  ~BareServer() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  bool started() const { return started_; }
  std::uint16_t port() { return server_->ListeningPort(); }
  template <typename F>
  void Post(F f) {
    asio::post(io_, [this, f] { f(*server_); });
  }
  int Connected() {
    std::promise<int> count;
    auto result = count.get_future();
    Post([&](Server& s) {
      int n = 0;
      for (int slot = 1; slot <= s.state().MaxPlayers(); ++slot) n += s.net().Connected(slot);
      count.set_value(n);
    });
    return result.get();
  }
  // True once io_context::run() has returned by itself.
  bool RanOut(std::chrono::milliseconds within) {
    return ran_out_future_.wait_for(within) == std::future_status::ready;
  }

 private:
  asio::io_context io_;
  std::unique_ptr<Server> server_;
  std::promise<void> ran_out_;
  std::future<void> ran_out_future_ = ran_out_.get_future();
  std::thread thread_;
  bool started_ = false;
};

TEST(Close, TheShutdownNoticeGetsOutBeforeTheCloseAndThenNothingKeepsTheLoopRunning) {
  TempDir dir;
  BareServer server(dir);
  ASSERT_TRUE(server.started());
  auto a = Connection::Connect("127.0.0.1", server.port());
  auto b = Connection::Connect("127.0.0.1", server.port());
  ASSERT_TRUE(a.Ok() && b.Ok());
  ASSERT_TRUE(WaitFor([&] { return server.Connected() == 2; }));
  // b sends and never reads nor closes: its end is bounded by the network's drain time.
  ASSERT_EQ(b.connection.SendRaw(std::string(3000, 'x')), client::Status::kOk);

  server.Post([](Server& s) { s.CloseServer(); });
  EXPECT_EQ(a.connection.ReadUntilClosed(3000ms), ShutdownNotice());
  EXPECT_TRUE(a.connection.PeerClosed());
  a.connection.Close();
  EXPECT_TRUE(server.RanOut(5000ms));
  EXPECT_EQ(b.connection.ReadUntilClosed(1000ms), ShutdownNotice());
}

TEST(Close, ClientsThatCloseWhenToldLetTheLoopEndAtOnce) {
  TempDir dir;
  BareServer server(dir);
  ASSERT_TRUE(server.started());
  auto a = Connection::Connect("127.0.0.1", server.port());
  ASSERT_TRUE(a.Ok());
  ASSERT_TRUE(WaitFor([&] { return server.Connected() == 1; }));
  server.Post([](Server& s) { s.Close(); });
  EXPECT_EQ(a.connection.ReadUntilClosed(3000ms), ShutdownNotice());
  a.connection.Close();
  EXPECT_TRUE(server.RanOut(1500ms));
}

// Lowers the open-file limit for the scope; the listener then runs out of descriptors.
class FileLimit {
 public:
  explicit FileLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~FileLimit() { Restore(); }
  void Restore() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// The number the next descriptor opened will get.
rlim_t NextDescriptor() {
  const int probe = dup(0);
  close(probe);
  return static_cast<rlim_t>(probe);
}

TEST(ListenerError, IsReportedAndTheListenerAcceptsAgainAfterwards) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection first = world.Connect();
  // Under UBSan, a type's first dynamic check needs a descriptor: make those checks before the
  // limit is lowered.
  EXPECT_TRUE(world.Events().empty());
  EXPECT_EQ(world.ConnectedCount(), 1);
  {
    // Room for the client's socket, none for the server's side of it.
    FileLimit limit(NextDescriptor() + 1);
    ASSERT_TRUE(limit.ok());
    auto waiting = Connection::Connect("127.0.0.1", world.server().port());
    ASSERT_TRUE(waiting.Ok()) << waiting.error;
    ASSERT_TRUE(WaitFor([&] { return !world.Events().empty(); }));
    EXPECT_EQ(world.Events().front().rfind("error 0 24 ", 0), 0u) << world.Events().front();
    EXPECT_EQ(world.ConnectedCount(), 1);
    limit.Restore();
    // The listener tries again shortly and places the connection that waited.
    EXPECT_TRUE(WaitFor([&] { return world.ConnectedCount() == 2; }));
  }
  EXPECT_TRUE(world.Connected(1));
}

// Descriptors open in this process.
std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(Draining, PastTheBoundTheOldestClosedConnectionGivesItsDescriptorBackAtOnce) {
  NetWorld world;
  ASSERT_TRUE(world.Start());
  constexpr std::size_t kQueries = kMaxDrainingConnections + 150;
  const std::size_t before = OpenDescriptors();
  // Status queries whose senders read the answer and then neither close nor send: each lingers
  // on the server until its peer closes, for two seconds at most, or until it is the oldest of
  // too many.
  std::vector<Connection> queries;
  for (std::size_t i = 0; i < kQueries; ++i) {
    auto c = Connection::Connect("127.0.0.1", world.server().port());
    ASSERT_TRUE(c.Ok()) << c.error;
    ASSERT_EQ(c.connection.SendRaw("top"), client::Status::kOk);
    ASSERT_EQ(c.connection.ReadBytes(3), std::optional<std::string>(StatusReply(0)));
    queries.push_back(std::move(c.connection));
  }
  world.server().Sync();
  // This process holds the clients' sockets and the server's: at most the bound of the latter.
  EXPECT_LE(OpenDescriptors() - before, kQueries + kMaxDrainingConnections + 8);
}

}  // namespace
}  // namespace parlowen::testing::net
