#pragma once

#include <filesystem>
#include <string_view>

namespace parlowen {

// The program folder: every file and folder the server uses lives below it. Relative names use
// "/" and the one letter case the server writes ("logs/player.txt", "accounts/Bob.ini").
// Immutable after construction; safe to copy and to read from any thread.
class DataFolder {
 public:
  explicit DataFolder(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path Path(std::string_view relative) const { return root_ / relative; }

  // True when a plain file (not a folder) of that relative name exists.
  bool AppFileExists(std::string_view relative) const;

 private:
  std::filesystem::path root_;
};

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
