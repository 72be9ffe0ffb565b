#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "console_world.h"
#include "core/data_folder.h"
#include "core/ini.h"
#include "session/slots.h"
#include "store/file_account_store.h"

namespace parlowen {
namespace {

using testing::ConsoleWorld;

const std::string kNoticeBytes = testing::ShutdownNoticeBytes();

constexpr std::string_view kSnapshot = "logs/12.21.2026/14.05.09";  // FakeClock's date and time

bool ConnectionRefused(ConsoleWorld& world) {
  return !world.Connect().Ok();
}

TEST(ShutdownTest, CloseNotifiesEveryConnectionSavesAccountsAndPanes) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 1}, {"Bob", 0}}));
  ASSERT_TRUE(world.ConnectIdle());
  ASSERT_EQ(ReadIniValue(world.dir() / "accounts/Bob.ini", "Account", "Points"), "");
  world.server().Run([](Server& s) { s.Close(); });

  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(world[i].ReadUntilClosed(std::chrono::milliseconds(5000)), kNoticeBytes) << i;
    EXPECT_TRUE(world[i].PeerClosed()) << i;
  }
  // Both playing accounts were saved: their keys are written, the plain password hashed.
  for (const char* name : {"Ann", "Bob"}) {
    const auto file = world.dir() / (std::string("accounts/") + name + ".ini");
    EXPECT_EQ(ReadIniValue(file, "Account", "Points"), "0") << name;
    EXPECT_NE(ReadIniValue(file, "Account", "Password"), "pw") << name;
  }
  // The snapshot: seven files, each pane starting with CR LF, the Room pane as Map.txt.
  const std::string folder(kSnapshot);
  for (const char* file : {"Main.txt", "Broadcast.txt", "Global.txt", "Map.txt", "Private.txt",
                           "Admin.txt", "Emote.txt"}) {
    ASSERT_TRUE(world.dir().Exists(folder + "/" + file)) << file;
    EXPECT_EQ(world.dir().Read(folder + "/" + file).rfind("\r\n", 0), 0u) << file;
  }
  EXPECT_NE(world.dir().Read(folder + "/Main.txt").find("Bob has logged in from 127.0.0.1."),
            std::string::npos);
  EXPECT_TRUE(world.server().Run([](Server& s) { return s.stopped(); }));
  EXPECT_TRUE(ConnectionRefused(world));
}

TEST(ShutdownTest, CloseRunsOnceAndCloseServerAfterItDoesNothing) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 0}}));
  world.server().Run([](Server& s) { s.Close(); });
  EXPECT_EQ(world[0].ReadUntilClosed(std::chrono::milliseconds(5000)), kNoticeBytes);
  // A second snapshot would go to a folder of the new time.
  world.server().Run([&](Server& s) {
    world.clock().SetLocal({2026, 12, 21, 14, 5, 10});
    s.Close();
    s.CloseServer();
  });
  EXPECT_TRUE(world.dir().Exists(std::string(kSnapshot) + "/Main.txt"));
  EXPECT_FALSE(world.dir().Exists("logs/12.21.2026/14.05.10"));
}

TEST(ShutdownTest, CloseServerNotifiesEveryConnectionAndWritesNothing) {
  ConsoleWorld world;
  ASSERT_TRUE(world.Start({{"Ann", 1}, {"Bob", 0}}));
  ASSERT_TRUE(world.ConnectIdle());
  const std::string before = world.FolderImage();

  world.server().Run([](Server& s) {
    s.CloseServer();
    s.CloseServer();
    s.Close();  // after Close Server, Close does nothing either
  });

  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(world[i].ReadUntilClosed(std::chrono::milliseconds(5000)), kNoticeBytes) << i;
    EXPECT_TRUE(world[i].PeerClosed()) << i;
  }
  EXPECT_TRUE(world.server().Run([](Server& s) { return s.stopped(); }));
  EXPECT_TRUE(ConnectionRefused(world));
  EXPECT_EQ(world.FolderImage(), before);
}

// The port is taken, so start-up fails after the sockets were made.
TEST(ShutdownTest, CloseAfterAFailedStartSavesNothing) {
  testing::TempDir dir;
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0));
  ServerOptions options;
  options.data_dir = dir.path();
  options.port_override = holder.local_endpoint().port();
  Server server(io, options);
  ASSERT_FALSE(server.Start().ok());
  server.Close();
  EXPECT_TRUE(server.stopped());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "logs"));
}

// Without anything else holding the io_context, it runs out of work once the server has closed:
// the listener and every connection are gone, so the process around it can end.
class ShutdownLoopTest : public ::testing::TestWithParam<bool> {};

TEST_P(ShutdownLoopTest, IoContextRunsOutOfWork) {
  const bool close_server = GetParam();
  testing::TempDir dir;
  dir.Write("Data.ini",
            "[CONFIG]\r\nGameName=Parlowen\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=8\r\nMAX_ROOMS=2\r\n"
            "MAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\nMAX_POINTS=10000\r\n");
  asio::io_context io;
  ServerOptions options;
  options.data_dir = dir.path();
  Server server(io, options);
  std::promise<std::uint16_t> port;
  auto port_future = port.get_future();
  std::thread thread([&] {
    port.set_value(server.Start() ? server.ListeningPort() : 0);
    io.run();
  });
  const std::uint16_t listening = port_future.get();
  ASSERT_NE(listening, 0);
  // One peer that reads to the end; for Close also one that never reads nor closes, which the
  // server gives two seconds.
  auto reader = client::Connection::Connect("127.0.0.1", listening);
  auto silent =
      close_server ? client::ConnectResult{} : client::Connection::Connect("127.0.0.1", listening);
  ASSERT_TRUE(reader.Ok() && (close_server || silent.Ok()));
  const int peers = close_server ? 1 : 2;
  for (int tries = 0; tries < 500; ++tries) {
    std::promise<int> count;
    auto f = count.get_future();
    asio::post(io, [&] { count.set_value(ConsoleWorld::CountConnected(server)); });
    if (f.get() == peers) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  asio::post(io, [&] { close_server ? server.CloseServer() : server.Close(); });
  EXPECT_EQ(reader.connection.ReadUntilClosed(std::chrono::milliseconds(5000)), kNoticeBytes);
  reader.connection.Close();
  auto ended = std::async(std::launch::async, [&] { thread.join(); });
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  if (ended.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.stop();
    ended.wait();
  }
  EXPECT_TRUE(server.stopped());
}

INSTANTIATE_TEST_SUITE_P(BothWays, ShutdownLoopTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "CloseServer" : "Close";
                         });

}  // namespace
}  // namespace parlowen
