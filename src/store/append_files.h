#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/posix_file.h"
#include "core/status.h"

namespace parlowen {

// Log files kept open for appending, by path: a line costs one write instead of an open and a
// close. The path is compared with the open descriptor (device and inode) before every line, or,
// in a batch (StartBatch), before a file's first line of the batch: a file moved away, removed or
// replaced, or a log folder replaced, is let go and the path opened anew, so lines go where the
// path points, as an open per line would, give or take one batch of the store writer (about 2 ms).
// One owner thread (the store writer's).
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

  // Starts a batch of lines written together (the store writer's gathering of one window): within
  // it, each file's path is compared with its descriptor once, before its first line, instead of
  // before every line. Until the first call every line is checked.
  void StartBatch() { batch_ = ++batches_; }

  // How many files are open now.
  std::size_t open_files() const { return files_.size(); }

 private:
  struct OpenFile {
    int fd = -1;
    FileIdentity identity;
    std::uint64_t checked_in = 0;  // the batch in which the path last named this file
  };
  // The open descriptor of the file the path names now, opened (or reopened) as needed.
  Status Open(const std::filesystem::path& file, unsigned mode, OpenFile*& open);
  void Close(const std::string& key);

  std::unordered_map<std::string, OpenFile> files_;
  std::uint64_t batch_ = 0;  // 0: no batches, every line is checked
  std::uint64_t batches_ = 0;
};

}  // namespace parlowen
