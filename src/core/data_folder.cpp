/*
 * Turns the relative names the server uses into paths below one root, and makes the folders they
 * need. The constructor asks the disk once how the logs and accounts folders are spelled, through
 * FindNameNoCase; from then on Path only joins names, so a folder renamed later goes unnoticed
 * until a new DataFolder is built. Failures come back as values: a missing entry, false or an
 * error code.
 */
#include "core/data_folder.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/text.h"

namespace parlowen {
namespace {

bool IsDirectory(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

std::string FolderSpelling(const std::filesystem::path& root, std::string_view name) {
  return FindNameNoCase(root, name, true).value_or(std::string(name));
}

}  // namespace

// root_ is declared first and so is initialized first; the two lookups read it, since the
// parameter has been moved from.
DataFolder::DataFolder(std::filesystem::path root)
    : root_(std::move(root)),
      logs_(FolderSpelling(root_, kLogsFolder)),
      accounts_(FolderSpelling(root_, kAccountsFolder)) {}

std::filesystem::path DataFolder::Path(std::string_view relative) const {
  const std::size_t slash = relative.find('/');
  const std::string_view first = relative.substr(0, slash);
  const std::string_view rest =
      slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  std::filesystem::path path = root_;
  if (first == kLogsFolder) {
    path /= logs_;
  } else if (first == kAccountsFolder) {
    path /= accounts_;
  } else {
    return root_ / relative;
  }
  // Joining an empty rest would end the path in a slash, so "logs" alone returns the bare folder.
  return rest.empty() ? path : path / rest;
}

bool DataFolder::AppFileExists(std::string_view relative) const {
  std::error_code error;
  return std::filesystem::is_regular_file(Path(relative), error);
}

std::optional<std::string> FindNameNoCase(const std::filesystem::path& folder,
                                          std::string_view name, bool directory) {
  const auto exact = folder / name;
  std::error_code error;
  // IsDirectory is also false for a missing entry, so without the exists test a search for a file
  // would always succeed here.
  if (std::filesystem::exists(exact, error) && IsDirectory(exact) == directory) {
    return std::string(name);
  }
  std::optional<std::string> found;
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (!EqualsNoCase(entry, name) || IsDirectory(it->path()) != directory) continue;
    // Directory order is unspecified; keeping the smallest name makes the choice repeatable: of
    // "Logs" and "LOGS", "LOGS" wins.
    if (!found || entry < *found) found = entry;
  }
  return found;
}

std::error_code MakeFolders(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.empty() || std::filesystem::is_directory(folder, error)) return {};
  const std::filesystem::path parent = folder.parent_path();
  // The root folder is its own parent, which would recurse for ever; a relative path ends at an
  // empty parent.
  if (!parent.empty() && parent != folder) {
    if (std::error_code up = MakeFolders(parent)) return up;
  }
  if (::mkdir(folder.c_str(), kFolderMode) == 0 || errno == EEXIST) {
    // EEXIST: made meanwhile, or a file of that name (the caller's check of it tells).
    return {};
  }
  return std::error_code(errno, std::generic_category());
}

std::filesystem::path ExecutableFolder(const char* argv0) {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) self = std::filesystem::absolute(argv0, error);
  return self.parent_path();
}

}  // namespace parlowen
