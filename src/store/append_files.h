#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/posix_file.h"
#include "core/status.h"

namespace parlowen {

// Log files kept open for appending, by path: a line costs one stat of the path and one write,
// instead of an open and a close each. Before every line the path is compared with the open
// descriptor (device and inode): a file moved away, removed or replaced, or a log folder replaced,
// is let go and the path opened anew, so every line goes where the path points at that moment,
// as an open per line would. Checking per line costs one stat on the writer thread and never
// sends a line into a file the operator has moved away. One owner thread (the store writer's).
class AppendFiles {
 public:
  AppendFiles() = default;
  ~AppendFiles();
  AppendFiles(const AppendFiles&) = delete;
  AppendFiles& operator=(const AppendFiles&) = delete;

  // Appends `bytes` to the file as AppendToFile does: created with `mode` (less the umask) when
  // missing, never a missing folder; the bytes go in whole or not at all (a write cut short by a
  // full disk or a file-size limit is cut back to where it began, so the next line starts on its
  // own line). Errors: "cannot open <file>: <cause>" or "cannot write <file>: <cause>".
  Status Append(const std::filesystem::path& file, std::string_view bytes, unsigned mode);

  // How many files are open now.
  std::size_t open_files() const { return files_.size(); }

 private:
  struct OpenFile {
    int fd = -1;
    FileIdentity identity;
  };
  // The open descriptor of the file the path names now, opened (or reopened) as needed.
  Status Open(const std::filesystem::path& file, unsigned mode, OpenFile*& open);
  void Close(const std::string& key);

  std::unordered_map<std::string, OpenFile> files_;
};

}  // namespace parlowen
