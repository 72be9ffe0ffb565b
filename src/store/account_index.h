#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/file_stamp.h"

namespace parlowen {

// The accounts folder's *.ini files by lower-cased stem. One scan builds it; afterwards an inotify
// watch on the folder keeps it current: its events are read without blocking before every
// look-up, so a file the operator adds, renames or removes is seen by the next look-up, and a lost
// event (queue overflow) or a lost watch (the folder removed or moved) leads to one rescan. A name
// enters the index once it is known to be a regular file (by its directory entry, or one stat);
// while the watch holds, a hit is answered from memory. Where inotify is unavailable, or the
// watch is lost, the folder's own stat decides when to rescan and every hit is checked with a stat
// before it is answered, so a stale entry is never reported as a file.
// Server thread only.
class AccountFileIndex {
 public:
  // `folder` is the accounts folder.
  explicit AccountFileIndex(std::filesystem::path folder);
  ~AccountFileIndex();
  AccountFileIndex(const AccountFileIndex&) = delete;
  AccountFileIndex& operator=(const AccountFileIndex&) = delete;

  // The existing account file of the name (trimmed, letter case ignored), or nothing. A name that
  // is blank or not a valid account name (IsValidAccountName) never names a file. The index
  // answers from memory and checks its hit with one stat; the name's own spelling is tried only
  // when the index knows no file, which covers a folder the index cannot watch.
  std::optional<std::filesystem::path> FindFile(std::string_view name);
  // FindFile without the trimming: " Bob" names the file " Bob.ini", not "Bob.ini".
  std::optional<std::filesystem::path> FindFileAsGiven(std::string_view name);
  // Where a new account of this (trimmed) name is written: accounts/NAME.ini as given. Empty for a
  // blank or invalid name.
  std::filesystem::path NewFilePath(std::string_view name) const;
  const std::filesystem::path& folder() const { return folder_; }

  // Brings the index up to date with the folder (cheap when nothing changed).
  void Refresh();
  // The name of an existing file whose stem equals `stem` without regard to letter case, or
  // nothing. `stem` is used as given (the caller trims and validates it).
  std::optional<std::string> Find(std::string_view stem);
  // Records a regular file this process created, or one it removed (inotify will report it
  // again; both are idempotent).
  void Add(const std::string& file_name);
  void Remove(const std::string& file_name);

  std::size_t size() const { return size_; }

 private:
  std::optional<std::filesystem::path> FindStem(const std::string& stem);
  // Add when a stat shows the account file name to be a regular file; Remove otherwise.
  void AddIfRegularFile(const std::string& file_name);
  void Rescan();
  void WatchFolder();
  void ReadEvents();
  bool FolderChangedByStat();

  std::filesystem::path folder_;
  std::unordered_map<std::string, std::vector<std::string>> files_;  // key -> file names
  std::size_t size_ = 0;
  int inotify_fd_ = -1;
  int watch_ = -1;
  // The folder's identity and times at the last scan (the fallback without inotify).
  FileStamp stamp_;
};

// The index key of an account file name: the lower-cased stem of "STEM.ini" (extension in any
// letter case) when STEM is a non-blank valid account name; nothing for any other file name.
std::optional<std::string> AccountKeyOfFileName(std::string_view file_name);

}  // namespace parlowen
