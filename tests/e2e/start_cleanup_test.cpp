// Start-up that fails closed: a room table too large to make is refused at once, and the
// temporary files of writes that were killed are cleared away.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "server_process.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

TEST(StartupTest, MaxRoomsBeyond32767StopsStartUpWithOneLineAtOnce) {
  // One past the limit, and the largest signed 32-bit number.
  for (const char* rooms : {"32768", "2147483647"}) {
    SCOPED_TRACE(rooms);
    TempDir dir;
    const std::uint16_t port = FreePort();
    std::string content = DataIni(port);
    const std::size_t at = content.find("MAX_ROOMS=");
    // Replaces "MAX_ROOMS=3" up to its CRLF, so the line end and the other keys stay as they were.
    content.replace(at, content.find("\r\n", at) - at, std::string("MAX_ROOMS=") + rooms);
    dir.Write("Data.ini", content);
    ServerProcess server(dir.path());
    // One second instead of the default five is what tests "at once"; a server still running gives
    // nullopt, which is not 1.
    EXPECT_EQ(server.Wait(milliseconds(1000)), 1);
    EXPECT_EQ(std::count(server.Errors().begin(), server.Errors().end(), '\n'), 1)
        << server.Errors();
    EXPECT_NE(server.Errors().find("MAX_ROOMS"), std::string::npos) << server.Errors();
  }
}

TEST(StartupTest, TemporaryFilesOfKilledWritesAreRemovedAndNothingElse) {
  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port));
  // Each name ends in six characters after its prefix, in the data folder, its subfolders and an
  // old snapshot.
  const std::vector<std::string> left = {
      ".parlowen-tmp.Ab3xYz", "accounts/.parlowen-tmp.000000", "accounts/.new-account.q1W2e3",
      "logs/.parlowen-tmp.zzzzzz", "logs/12.21.2026/14.05.09/.parlowen-tmp.Mn0pQr"};
  // Near misses: "toolong" has seven characters after the prefix and "12345" five, so neither may
  // be taken for a temporary file.
  const std::vector<std::string> kept = {"Data.ini.backup", ".parlowen-tmp.toolong",
                                         "accounts/.parlowen-tmp.12345", "accounts/Bob.ini",
                                         "logs/12.21.2026/14.05.09/Main.txt"};
  for (const std::string& name : left) dir.Write(name, "half a file");
  for (const std::string& name : kept) dir.Write(name, "kept");
  ServerProcess server(dir.path());
  ASSERT_TRUE(WaitListening(port)) << server.Errors();
  // Checked as soon as the port answers, so the clearing must be done before the server listens.
  for (const std::string& name : left) EXPECT_FALSE(dir.Exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(dir.Exists(name)) << name;
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
}  // namespace parlowen::testing
