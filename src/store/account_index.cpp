#include "store/account_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>

#include "core/posix_file.h"
#include "core/text.h"

namespace parlowen {
namespace {

// Only names matter here, so writes to a file are not watched. IN_ONLYDIR makes the watch fail
// when the path is not a directory.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The stem an outside name may stand for, or nothing: blank and invalid names name no file.
std::optional<std::string> StemOf(std::string_view name) {
  if (TrimView(name).empty() || !IsValidAccountName(name)) return std::nullopt;
  return std::string(name);
}

}  // namespace

std::optional<std::string> AccountKeyOfFileName(std::string_view file_name) {
  constexpr std::string_view kExtension = ".ini";
  // A bare ".ini" has no stem and is refused; "Bob.INI" passes and gives the key "bob".
  if (file_name.size() <= kExtension.size()) return std::nullopt;
  std::string_view stem = file_name.substr(0, file_name.size() - kExtension.size());
  if (!EqualsNoCase(file_name.substr(stem.size()), kExtension)) return std::nullopt;
  if (TrimView(stem).empty() || !IsValidAccountName(stem)) return std::nullopt;
  return ToLower(stem);
}

AccountFileIndex::AccountFileIndex(std::filesystem::path folder) : folder_(std::move(folder)) {
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  WatchFolder();
  Rescan();
}

AccountFileIndex::~AccountFileIndex() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

std::optional<std::filesystem::path> AccountFileIndex::FindStem(const std::string& stem) {
  Refresh();
  if (auto found = Find(stem)) return folder_ / *found;
  std::filesystem::path exact = folder_ / (stem + ".ini");
  if (IsRegularFile(exact)) {
    Add(exact.filename().string());
    return exact;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> AccountFileIndex::FindFile(std::string_view name) {
  auto stem = StemOf(TrimView(name));
  return stem ? FindStem(*stem) : std::nullopt;
}

std::optional<std::filesystem::path> AccountFileIndex::FindFileAsGiven(std::string_view name) {
  auto stem = StemOf(name);
  return stem ? FindStem(*stem) : std::nullopt;
}

std::filesystem::path AccountFileIndex::NewFilePath(std::string_view name) const {
  auto stem = StemOf(TrimView(name));
  return stem ? folder_ / (*stem + ".ini") : std::filesystem::path();
}

void AccountFileIndex::WatchFolder() {
  if (inotify_fd_ < 0 || watch_ >= 0) return;
  watch_ = ::inotify_add_watch(inotify_fd_, folder_.c_str(), kWatchMask);
}

void AccountFileIndex::Rescan() {
  files_.clear();
  size_ = 0;
  FolderChangedByStat();  // records the stamp of the folder as scanned
  DIR* dir = ::opendir(folder_.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_REG) {
      Add(entry->d_name);
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      AddIfRegularFile(entry->d_name);
    }
  }
  ::closedir(dir);
}

bool AccountFileIndex::FolderChangedByStat() {
  const FileStamp now = FileStamp::Of(folder_);
  const bool changed = !(now == stamp_);
  stamp_ = now;
  return changed;
}

void AccountFileIndex::Refresh() {
  if (inotify_fd_ < 0) {
    if (FolderChangedByStat()) Rescan();
    return;
  }
  if (watch_ < 0) {
    // The folder went away (or was never there): watch it again once it exists.
    WatchFolder();
    if (watch_ >= 0) Rescan();
    return;
  }
  ReadEvents();
}

void AccountFileIndex::ReadEvents() {
  alignas(inotify_event) char buffer[16384];
  bool rescan = false;
  for (;;) {
    const ssize_t n = ReadSome(inotify_fd_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        rescan = true;
        continue;
      }
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
        if (event->wd == watch_) {
          if (!(event->mask & IN_IGNORED)) ::inotify_rm_watch(inotify_fd_, watch_);
          watch_ = -1;
          rescan = true;
        }
        continue;
      }
      if (event->wd != watch_ || event->len == 0 || (event->mask & IN_ISDIR)) continue;
      std::string name(event->name);  // NUL-padded
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) AddIfRegularFile(name);
      if (event->mask & (IN_DELETE | IN_MOVED_FROM)) Remove(name);
    }
  }
  if (rescan) {
    WatchFolder();
    Rescan();
  }
}

std::optional<std::string> AccountFileIndex::Find(std::string_view stem) {
  auto it = files_.find(ToLower(stem));
  if (it == files_.end()) return std::nullopt;
  std::vector<std::string>& names = it->second;
  // While the watch holds, every change of the folder has an event, and the events queued so far
  // have been read (Refresh): an entry is the folder as it is, with no stat needed.
  const bool watched = inotify_fd_ >= 0 && watch_ >= 0;
  const auto still_file = [&](const std::string& file_name) {
    return watched || IsRegularFile(folder_ / file_name);
  };
  // Of several spellings, the one asked for wins.
  if (names.size() > 1) {
    const std::string exact = std::string(stem) + ".ini";
    auto at = std::find(names.begin(), names.end(), exact);
    if (at != names.end() && still_file(exact)) return exact;
  }
  for (std::size_t i = 0; i < names.size();) {
    if (still_file(names[i])) return names[i];
    // Gone (or no longer a file) without an event we have read: forget it.
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
    --size_;
  }
  files_.erase(it);
  return std::nullopt;
}

void AccountFileIndex::AddIfRegularFile(const std::string& file_name) {
  if (!AccountKeyOfFileName(file_name)) return;
  // A FIFO, a socket or a link to anything but a file is no account file, also when it was
  // renamed over one. What an entry is can change only by a removal or a rename, which has an
  // event of its own.
  if (IsRegularFile(folder_ / file_name)) {
    Add(file_name);
  } else {
    Remove(file_name);
  }
}

void AccountFileIndex::Add(const std::string& file_name) {
  auto key = AccountKeyOfFileName(file_name);
  if (!key) return;
  std::vector<std::string>& names = files_[*key];
  if (std::find(names.begin(), names.end(), file_name) != names.end()) return;
  // Several spellings of one name: the smallest sorts first, so the answer does not depend on
  // the order in which they were seen.
  names.insert(std::lower_bound(names.begin(), names.end(), file_name), file_name);
  ++size_;
}

void AccountFileIndex::Remove(const std::string& file_name) {
  auto key = AccountKeyOfFileName(file_name);
  if (!key) return;
  auto it = files_.find(*key);
  if (it == files_.end()) return;
  auto at = std::find(it->second.begin(), it->second.end(), file_name);
  if (at == it->second.end()) return;
  it->second.erase(at);
  --size_;
  if (it->second.empty()) files_.erase(it);
}

}  // namespace parlowen
