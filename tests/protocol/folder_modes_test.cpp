// The folders the server makes are its owner's and his group's, whatever the umask lets through:
// under umask 000 no other local user may plant a file in them (an administrator's account).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/data_folder.h"
#include "server/server.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace parlowen {
namespace {

unsigned ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Sets the process's umask for the test's life.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(FolderModes, TheServersFoldersAreNeverOpenToOtherUsers) {
  const Umask open_to_all(0);
  testing::TempDir dir;
  EXPECT_EQ(MakeFolders(dir / "a/b/c").value(), 0);
  for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(dir / folder), 0750u) << folder;

  testing::RunningServer server(dir);
  ASSERT_TRUE(server.Start().ok());
  server.Run([](Server& s) { s.Close(); });
  server.Flush();
  for (const char* folder : {"logs", "accounts"}) EXPECT_EQ(ModeOf(dir / folder), 0750u) << folder;
  int snapshots = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "logs")) {
    if (!entry.is_directory()) continue;
    ++snapshots;
    EXPECT_EQ(ModeOf(entry.path()), 0750u) << entry.path();
  }
  EXPECT_EQ(snapshots, 2);  // the day's folder and the time's
}

}  // namespace
}  // namespace parlowen
