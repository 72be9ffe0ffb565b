// Start-up of the real parlowen-server: the files of a first start, a second start, the settings
// that stop it, a port in use, and a full slot table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "server_process.h"
#include "support/param_name.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

constexpr std::uint16_t kDefaultPort = 16246;

const char* const kDefaultDataIni =
    "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=16246\r\n[MAX]\r\nMAX_PLAYERS=500\r\n"
    "MAX_ROOMS=300\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
    "MAX_POINTS=10000\r\n";

// A listening socket on the port, as another program holding it; -1 when it cannot be had.
int HoldPort(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The text without its line that says the open-files limit is too low for MAX_PLAYERS, if any.
std::string WithoutOpenFilesLine(std::string text) {
  const std::size_t at = text.find("The open-files limit (");
  if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
  return text;
}

long CountLines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// Time from the start of the process to the first accepted connection, in milliseconds; -1 when
// it did not listen within five seconds.
long MillisecondsToListening(ServerProcess& server, std::uint16_t port) {
  const auto start = std::chrono::steady_clock::now();
  if (!server.started() || !WaitListening(port, milliseconds(5000))) return -1;
  return static_cast<long>(
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count());
}

TEST(StartupTest, FirstStartCreatesTheFilesAndASecondLeavesThem) {
  const int probe = HoldPort(kDefaultPort);
  if (probe < 0) GTEST_SKIP() << "the default port " << kDefaultPort << " is taken here";
  ::close(probe);
  TempDir dir;
  std::string data_ini, news_ini, auth_ini;
  {
    ServerProcess server(dir.path());
    const long ms = MillisecondsToListening(server, kDefaultPort);
    ASSERT_GE(ms, 0) << server.Errors();
    std::printf("first start: listening after %ld ms\n", ms);
    EXPECT_TRUE(server.WaitForOutput("[Main] Authenticity codes generated in auth.ini.\n"));
    for (const char* folder : {"logs", "accounts"}) {
      EXPECT_TRUE(std::filesystem::is_directory(dir / folder)) << folder;
    }
    EXPECT_EQ(dir.Read("accounts/accountlist.txt"), "");
    data_ini = dir.Read("Data.ini");
    EXPECT_EQ(data_ini, kDefaultDataIni);
    news_ini = dir.Read("News.ini");
    EXPECT_NE(news_ini.find("ServerNews="), std::string::npos);
    auth_ini = dir.Read("auth.ini");
    EXPECT_NE(auth_ini.find("Code3="), std::string::npos);
    server.Type("closeserver");
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(server.Errors(), ListeningLine(kDefaultPort, dir.path()));
  }
  dir.Write("accounts/accountlist.txt", "kept\r\n");
  {
    ServerProcess server(dir.path());
    ASSERT_GE(MillisecondsToListening(server, kDefaultPort), 0) << server.Errors();
    server.Type("closeserver");
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(server.Output().find("Authenticity codes generated"), std::string::npos);
  }
  EXPECT_EQ(dir.Read("Data.ini"), data_ini);
  EXPECT_EQ(dir.Read("News.ini"), news_ini);
  EXPECT_EQ(dir.Read("auth.ini"), auth_ini);
  EXPECT_EQ(dir.Read("accounts/accountlist.txt"), "kept\r\n");
}

struct BadSetting {
  const char* key;
  const char* value;  // nullptr: the key is left out
};

class BadSettingTest : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadSettingTest, StopsStartUpWithOneLine) {
  const BadSetting& p = GetParam();
  TempDir dir;
  const std::uint16_t port = FreePort();
  std::string content = DataIni(port);
  const std::string line = std::string(p.key) + "=";
  const std::size_t at = content.find(line);
  const std::size_t end = content.find("\r\n", at);
  content.replace(at, end - at + 2, p.value ? line + p.value + "\r\n" : "");
  dir.Write("Data.ini", content);

  ServerProcess server(dir.path());
  ASSERT_TRUE(server.started());
  EXPECT_EQ(server.Wait(), 1);
  const std::string errors = server.Errors();
  EXPECT_EQ(CountLines(errors), 1) << errors;
  EXPECT_NE(errors.find(p.key), std::string::npos) << errors;
  EXPECT_TRUE(Refused(port));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettingTest,
    ::testing::Values(BadSetting{"MAX_GUILDS", nullptr}, BadSetting{"MAX_PLAYERS", ""},
                      BadSetting{"MAX_PLAYERS", "abc"}, BadSetting{"MAX_ROOMS", "2.5"},
                      BadSetting{"MAX_PLAYERS", "0"}, BadSetting{"MAX_PLAYERS", "32768"},
                      BadSetting{"MAX_ROOMS", "0"}, BadSetting{"Port", "65536"},
                      BadSetting{"Port", "-1"}, BadSetting{"MAX_POINTS", "99999999999"}),
    [](const auto& case_info) {
      return CaseName(case_info.index,
                      std::string(case_info.param.key) + "_" +
                          (case_info.param.value ? case_info.param.value : "missing"));
    });

// --help shows every option and exits; --hash-threads is taken, and a bad count is refused with
// the usage line before anything starts.
TEST(StartupTest, HelpAndHashThreads) {
  TempDir dir;
  {
    ServerProcess help(dir.path(), {"--help"});
    ASSERT_TRUE(help.started());
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_NE(help.Output().find("usage: parlowen-server [--data-dir DIR] [--hash-threads N] "
                                 "[--control PATH] [--metrics HOST:PORT] [--bus nats://HOST:PORT] "
                                 "[--database URI [--lease-seconds N]] [--lobby NAME] "
                                 "[--import-accounts | --export-accounts DIR]\n"),
              std::string::npos);
    EXPECT_NE(help.Output().find("--hash-threads N  threads that hash"), std::string::npos);
    EXPECT_FALSE(dir.Exists("Data.ini"));
  }
  {
    ServerProcess bad(dir.path(), {"--hash-threads", "0"});
    EXPECT_EQ(bad.Wait(), 2);
    EXPECT_NE(bad.Errors().find("usage: parlowen-server"), std::string::npos);
  }
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port));
  ServerProcess server(dir.path(), {"--hash-threads", "3"});
  ASSERT_TRUE(WaitListening(port));
  server.Type("close");
  EXPECT_EQ(server.Wait(), 0);
}

TEST(StartupTest, PortInUseStopsStartUp) {
  TempDir dir;
  std::uint16_t port = 0;
  int held = -1;
  for (int tries = 0; tries < 10 && held < 0; ++tries) held = HoldPort(port = FreePort());
  ASSERT_GE(held, 0);
  dir.Write("Data.ini", DataIni(port));
  ServerProcess server(dir.path());
  EXPECT_EQ(server.Wait(), 1);
  EXPECT_EQ(CountLines(server.Errors()), 1) << server.Errors();
  ::close(held);
}

TEST(StartupTest, FullSlotTableListensQuicklyAndSurvivesTheEndOfInput) {
  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port, 32767));
  ServerProcess server(dir.path());
  server.CloseInput();  // the end of standard input does not stop the server
  const long ms = MillisecondsToListening(server, port);
  ASSERT_GE(ms, 0) << server.Errors();
  std::printf("MAX_PLAYERS=32767: listening after %ld ms\n", ms);
  ::testing::Test::RecordProperty("listening_ms", static_cast<int>(ms));
  EXPECT_LT(ms, 5000);
  EXPECT_TRUE(WaitListening(port));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  // The listening line and, where the open-files limit is lower than 32767 slots need, the line
  // that says so.
  EXPECT_EQ(WithoutOpenFilesLine(server.Errors()), ListeningLine(port, dir.path()));
}

}  // namespace
}  // namespace parlowen::testing
