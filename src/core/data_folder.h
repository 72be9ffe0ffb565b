#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace parlowen {

// The program folder: every file and folder the server uses lives below it. Relative names use
// "/" and the one letter case the server writes ("logs/player.txt", "accounts/Bob.ini").
//
// The logs and accounts folders are found in any letter case: when the root holds no "logs"
// folder but a "Logs" one (a folder kept from an older server), every name below "logs/" means
// that folder, so nothing is created beside it. Which spelling is used is decided when the
// DataFolder is made; construct a new one after creating the folders' parent.
// Immutable after construction; safe to copy and to read from any thread.
class DataFolder {
 public:
  explicit DataFolder(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // root / relative, with a leading "logs" or "accounts" part in the spelling found on disk.
  std::filesystem::path Path(std::string_view relative) const;

  // True when a plain file (not a folder) of that relative name exists.
  bool AppFileExists(std::string_view relative) const;

 private:
  std::filesystem::path root_;
  std::string logs_;      // the logs folder's name as it exists, else "logs"
  std::string accounts_;  // the same for "accounts"
};

// The name of an entry of `folder` that equals `name` without regard to letter case: `name`
// itself when it exists, else the first such name in sorted order; nothing when there is none.
// With `directory`, only folders count; otherwise only what is not a folder.
std::optional<std::string> FindNameNoCase(const std::filesystem::path& folder,
                                          std::string_view name, bool directory);

// The mode of every folder the server makes: its owner's and his group's, never other users'
// (less what the umask takes away besides), whatever the umask lets through.
inline constexpr unsigned kFolderMode = 0750;

// Makes `folder` and its missing parents with kFolderMode. A folder that exists already is left
// as it is (also its mode). The error of the first folder that could not be made; none on success.
std::error_code MakeFolders(const std::filesystem::path& folder);

// The folder that holds the running program: the data folder when none is given.
std::filesystem::path ExecutableFolder(const char* argv0);

// Relative names of the server's files.
inline constexpr std::string_view kDataIni = "Data.ini";
inline constexpr std::string_view kNewsIni = "News.ini";
inline constexpr std::string_view kAuthIni = "auth.ini";
inline constexpr std::string_view kGamesIni = "games.ini";
inline constexpr std::string_view kBanList = "banlist.txt";
inline constexpr std::string_view kLogsFolder = "logs";
inline constexpr std::string_view kAccountsFolder = "accounts";
inline constexpr std::string_view kAccountList = "accounts/accountlist.txt";
inline constexpr std::string_view kPlayerLog = "logs/player.txt";
inline constexpr std::string_view kAdminLog = "logs/admin.txt";

}  // namespace parlowen
