// The logs and accounts folders of a data folder kept from an older server, in other letter cases.
#include "core/data_folder.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

namespace fs = std::filesystem;

TEST(DataFolderTest, FindsTheFoldersInTheLetterCaseOnDisk) {
  struct Case {
    std::vector<std::string> folders;  // made before the DataFolder
    std::string logs, accounts;        // what "logs/x" and "accounts/x" then name
  };
  const Case cases[] = {
      {{}, "logs", "accounts"},
      {{"Logs", "Accounts"}, "Logs", "Accounts"},
      {{"LOGS", "accounts"}, "LOGS", "accounts"},
      {{"logs", "Logs"}, "logs", "accounts"},  // the server's own spelling wins
      {{"Logs", "lOgs"}, "Logs", "accounts"},  // else the first in sorted order
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& folder : c.folders) fs::create_directory(dir / folder);
    const DataFolder data(dir.path());
    EXPECT_EQ(data.Path("logs/player.txt"), dir / c.logs / "player.txt") << c.logs;
    EXPECT_EQ(data.Path(kLogsFolder), dir / c.logs) << c.logs;
    EXPECT_EQ(data.Path(kAccountList), dir / c.accounts / "accountlist.txt") << c.accounts;
    EXPECT_EQ(data.Path("Data.ini"), dir / "Data.ini");
    EXPECT_EQ(data.Path("logsx/a"), dir / "logsx/a");
  }
}

// A file named like the folder is not the folder.
TEST(DataFolderTest, AFileOfTheFoldersNameIsNotTheFolder) {
  TempDir dir;
  dir.Write("Accounts", "");
  EXPECT_EQ(DataFolder(dir.path()).Path(kAccountsFolder), dir / "accounts");
  EXPECT_EQ(FindNameNoCase(dir.path(), "ACCOUNTS", false), "Accounts");
  EXPECT_EQ(FindNameNoCase(dir.path(), "accounts", true), std::nullopt);
}

}  // namespace
}  // namespace parlowen::testing
