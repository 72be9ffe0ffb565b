#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/file_stamp.h"
#include "store/account_store.h"

namespace parlowen {

// The accounts folder's *.ini files by lower-cased stem. One scan builds it; afterwards an inotify
// watch on the folder keeps it current: its events are read without blocking before every
// look-up, so a file the operator adds, renames or removes is seen by the next look-up, and a lost
// event (queue overflow) or a lost watch (the folder removed or moved) leads to one rescan. Where
// inotify is unavailable the folder's own stat decides when to rescan. Every hit is checked with a
// stat before it is answered, so a stale entry is never reported as a file.
// Server thread only.
class AccountStore::Index {
 public:
  explicit Index(std::filesystem::path folder);
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Brings the index up to date with the folder (cheap when nothing changed).
  void Refresh();
  // The name of an existing file whose stem equals `stem` without regard to letter case, or
  // nothing. `stem` is used as given (the caller trims and validates it).
  std::optional<std::string> Find(std::string_view stem);
  // Records a file this process created or removed (inotify will report it again; both are
  // idempotent).
  void Add(const std::string& file_name);
  void Remove(const std::string& file_name);

  std::size_t size() const { return size_; }

 private:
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
