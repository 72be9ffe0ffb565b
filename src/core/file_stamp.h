#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace parlowen {

// What identifies one version of a file or folder: a cache compares two stamps to learn whether
// the entry was replaced, written or removed since it last read it. One stat, no reading.
struct FileStamp {
  bool exists = false;
  bool is_directory = false;
  unsigned long long dev = 0, ino = 0;
  long long size = 0, mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
  bool operator==(const FileStamp&) const = default;

  static FileStamp Of(const std::filesystem::path& path) {
    FileStamp s;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.is_directory = S_ISDIR(st.st_mode);
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime_sec = st.st_mtim.tv_sec;
    s.mtime_nsec = st.st_mtim.tv_nsec;
    s.ctime_sec = st.st_ctim.tv_sec;
    s.ctime_nsec = st.st_ctim.tv_nsec;
    return s;
  }
};

}  // namespace parlowen
