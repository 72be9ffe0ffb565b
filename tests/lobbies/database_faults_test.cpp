// The real parlowen-server on a real PostgreSQL: what it does when the database is not there at
// start, and the lines it writes about it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server_process.h"
#include "support/temp_dir.h"
#include "support/throwaway_postgres.h"

namespace parlowen::testing {
namespace {

long CountLines(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

TEST(DatabaseFaults, ADatabaseThatCannotBeReachedStopsTheStartWithOneLine) {
  ThrowawayPostgres& pg = ThrowawayPostgres::Shared();
  ASSERT_TRUE(pg.ok()) << pg.error();
  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port));
  // A socket folder where no server listens, and a database that does not exist on one that does.
  TempDir nowhere;
  for (const std::string& uri :
       {"postgresql:///parlowen?host=" + nowhere.path().string(), pg.Uri("no_such_database")}) {
    ServerProcess server(dir.path(), {"--database", uri, "--lobby", "a"});
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.Wait(milliseconds(30000)), 1) << uri;
    const std::string errors = server.Errors();
    EXPECT_EQ(CountLines(errors), 1) << errors;
    EXPECT_EQ(errors.rfind("parlowen-server: cannot connect to the database: ", 0), 0u) << errors;
    EXPECT_TRUE(Refused(port));
  }
}

}  // namespace
}  // namespace parlowen::testing

namespace parlowen::testing {
namespace {

// --export-accounts writes the database's accounts as files and exits; a second run finds them
// there and leaves them alone.
TEST(AccountTransferCommand, ExportWritesTheFilesAndASecondRunLeavesThem) {
  ThrowawayPostgres& pg = ThrowawayPostgres::Shared();
  ASSERT_TRUE(pg.ok()) << pg.error();
  const std::string uri = pg.FreshDatabase();
  TempDir files;
  files.Write("accounts/Ann.ini", "[Account]\r\nName=Ann\r\nPassword=x\r\n[Extra]\r\nK=V\r\n");
  ServerProcess import(files.path(), {"--database", uri, "--import-accounts"});
  ASSERT_EQ(import.Wait(milliseconds(60000)), 0) << import.Errors();
  TempDir out;
  for (const char* expected :
       {"Exported 1 accounts; 0 left alone", "Exported 0 accounts; 1 left"}) {
    ServerProcess exported(out.path(),
                           {"--database", uri, "--export-accounts", out.path().string()});
    ASSERT_EQ(exported.Wait(milliseconds(60000)), 0) << exported.Errors();
    EXPECT_NE(exported.Output().find(expected), std::string::npos) << exported.Output();
  }
  EXPECT_EQ(out.Read("accounts/Ann.ini"),
            "[Account]\r\nName=Ann\r\nPassword=x\r\n[Extra]\r\nK=V\r\n");
}

}  // namespace
}  // namespace parlowen::testing
