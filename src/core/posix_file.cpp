#include "core/posix_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace parlowen {
namespace {

std::string ErrnoText(int error) {
  return std::strerror(error);
}

// Closes `fd`; returns the first failure's text, `cause` when there already was one.
std::string CloseKeepingCause(int fd, std::string cause) {
  // close may be the first call to report a failed write, so its error counts, but it must not
  // hide an earlier cause.
  if (::close(fd) != 0 && cause.empty()) cause = ErrnoText(errno);
  return cause;
}

FileIdentity IdentityOfStat(const struct stat& st) {
  return FileIdentity{true, static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino)};
}

}  // namespace

Status WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing sets no errno; it is reported as an I/O error.
    if (n <= 0) return Status::Error(ErrnoText(n < 0 ? errno : EIO));
    // After a short write the loop goes on with the rest: of 10 bytes with 4 taken, the next call
    // gets 6. Unlike in AppendWhole, bytes already written stay when a later write fails.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

Status AppendWhole(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of nothing sets no errno; it is reported as an I/O error.
      std::string cause = ErrnoText(n < 0 ? errno : EIO);
      // This descriptor alone appends, so the part that went in is the file's last `written`
      // bytes.
      struct stat st {};
      // With 100 bytes in the file and 12 of 30 appended before the failure, fstat reports 112 and
      // the cut goes back to 100. The cause was fetched above because these calls may overwrite
      // errno.
      if (written > 0 && (::fstat(fd, &st) != 0 ||
                          ::ftruncate(fd, st.st_size - static_cast<off_t>(written)) != 0)) {
        cause += "; cannot cut it back: " + ErrnoText(errno);
      }
      return Status::Error(cause);
    }
    written += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ReadResult ReadWholeFile(const std::filesystem::path& file, std::string& out,
                         std::size_t max_bytes) {
  out.clear();
  const std::string name = file.string();
  auto cannot_read = [&name](int error) {
    return ReadResult{ReadOutcome::kReadError,
                      Status::Error("cannot read " + name + ": " + ErrnoText(error)),
                      {}};
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below like any other
  // entry that is not a regular file. For a regular file the flag changes nothing.
  // O_NOATIME: reading does not write the file's inode (the first read after each change of the
  // file would, where atime is kept relative); refused for a file of another owner, which is then
  // opened without it.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(file.c_str(), kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(file.c_str(), kFlags);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return {ReadOutcome::kMissing,
              Status::NotFound("cannot read " + name + ": " + ErrnoText(errno)),
              {}};
    }
    return cannot_read(errno);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return cannot_read(error);
  }
  const auto too_large = [&] {
    ::close(fd);
    out.clear();
    return ReadResult{
        ReadOutcome::kTooLarge,
        Status::Error(name + " is larger than " + std::to_string(max_bytes) + " bytes"),
        {}};
  };
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {ReadOutcome::kNotRegularFile, Status::Invalid(name + " is not a regular file"), {}};
  }
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return too_large();
  out.reserve(static_cast<std::size_t>(st.st_size));
  // Read to the end rather than to the size seen by fstat: the file may grow meanwhile.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ReadSome(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      out.clear();
      return cannot_read(error);
    }
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) return too_large();
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ReadResult read;
  read.identity = IdentityOfStat(st);
  return read;
}

FileIdentity IdentityOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return IdentityOfStat(st);
}

FileIdentity IdentityOfOpenFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return IdentityOfStat(st);
}

bool IsRegularFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status AppendToFile(const std::filesystem::path& file, std::string_view bytes, unsigned mode) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return Status::Error("cannot open " + file.string() + ": " + ErrnoText(errno));
  std::string cause;
  if (Status written = AppendWhole(fd, bytes); !written) cause = written.message();
  cause = CloseKeepingCause(fd, std::move(cause));
  if (!cause.empty()) return Status::Error("cannot write " + file.string() + ": " + cause);
  return Status::Ok();
}

int ThisThreadsNice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  return errno == 0 ? nice : 0;
}

bool SetThisThreadsNice(int nice) {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0;
}

void LowerThisThreadsPriority(int nice) {
  static thread_local const bool lowered = SetThisThreadsNice(nice);
  (void)lowered;
}

std::uint64_t RaiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // A refused raise leaves `limit` as read, so the return value is still the limit in force.
    // With soft 1024 and hard 4096, success gives 4096.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::uint64_t>(limit.rlim_cur);
}

void ReserveDescriptorTable(int any, std::uint64_t count) {
  if (count == 0 || count > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return;
  const int last = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  if (last >= 0) ::close(last);
}

int RemoveTemporaryFiles(const std::filesystem::path& folder,
                         std::initializer_list<std::string_view> prefixes) {
  const auto temporary = [&prefixes](std::string_view name) {
    for (std::string_view prefix : prefixes) {
      // The exact length rules out longer names that merely begin alike: a prefix of 14 characters
      // accepts only names of 20.
      if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
      const std::string_view rest = name.substr(prefix.size());
      if (std::all_of(rest.begin(), rest.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
          })) {
        return true;
      }
    }
    return false;
  };
  int removed = 0;
  std::error_code error;
  // The error_code forms do not throw: a folder that cannot be opened gives 0, and a failure while
  // listing ends the loop with the count so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& path = it->path();
    std::error_code ignored;
    if (!temporary(path.filename().native()) || !it->is_regular_file(ignored)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  return removed;
}

Status WriteTemporaryFile(std::string& path_template, std::string_view content, unsigned mode,
                          FileIdentity* written, bool flush) {
  const int fd = ::mkstemp(path_template.data());
  if (fd < 0) return Status::Error("cannot create a file: " + ErrnoText(errno));
  std::string cause;
  struct stat st {};
  // The new file's mode is mkstemp's (0600 less the umask): changed only when it is not `mode`.
  if (::fstat(fd, &st) != 0 ||
      ((st.st_mode & 07777) != mode && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)) {
    cause = ErrnoText(errno);
  } else if (Status all = WriteAll(fd, content); !all) {
    cause = all.message();
  } else if (flush ? ::fsync(fd) != 0 : ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    cause = ErrnoText(errno);
  }
  cause = CloseKeepingCause(fd, std::move(cause));
  if (!cause.empty()) {
    ::unlink(path_template.c_str());
    return Status::Error("cannot write a file: " + cause);
  }
  if (written != nullptr) *written = IdentityOfStat(st);
  return Status::Ok();
}

namespace {

// The mode bits a replacement of `file` takes: the existing file's, else `new_file_mode`.
unsigned ReplacementMode(const std::filesystem::path& file, unsigned new_file_mode) {
  struct stat existing {};
  return ::stat(file.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : new_file_mode;
}

std::string TemporaryTemplate(const std::filesystem::path& file) {
  return (file.parent_path() / kTemporaryPrefix).string() + "XXXXXX";
}

// Renames the flushed temporary file over `file`; the temporary file is removed on failure.
Status RenameOver(const std::string& temp, const std::filesystem::path& file) {
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Status::Error("cannot write " + file.string() + ": " + ErrnoText(error));
  }
  return Status::Ok();
}

}  // namespace

Status ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                             unsigned new_file_mode, FileIdentity* written) {
  std::string temp = TemporaryTemplate(file);
  FileIdentity identity;
  if (Status s = WriteTemporaryFile(temp, content, ReplacementMode(file, new_file_mode), &identity);
      !s) {
    return Status::Error("cannot write " + file.string() + ": " + s.message());
  }
  if (Status s = RenameOver(temp, file); !s) return s;
  if (written != nullptr) *written = identity;
  return Status::Ok();
}

Status StageReplacement(StagedReplacement& staged, std::string_view content, unsigned new_file_mode,
                        FileIdentity* written) {
  std::string temp = TemporaryTemplate(staged.file);
  if (Status s = WriteTemporaryFile(temp, content, ReplacementMode(staged.file, new_file_mode),
                                    written, /*flush=*/false);
      !s) {
    return Status::Error("cannot write " + staged.file.string() + ": " + s.message());
  }
  staged.temp = std::move(temp);
  return Status::Ok();
}

void CommitReplacements(std::span<StagedReplacement> batch, const RunEach& run_each) {
  std::vector<StagedReplacement*> staged;
  staged.reserve(batch.size());
  for (StagedReplacement& one : batch) {
    if (!one.temp.empty() && one.status) staged.push_back(&one);
  }
  // Each step runs for every replacement, possibly several at a time: each touches its own only.
  const auto for_each = [&staged, &run_each](const std::function<void(StagedReplacement&)>& step) {
    const std::function<void(std::size_t)> task = [&staged, &step](std::size_t i) {
      if (!staged[i]->temp.empty() && staged[i]->status) step(*staged[i]);
    };
    if (run_each) {
      run_each(staged.size(), task);
    } else {
      for (std::size_t i = 0; i < staged.size(); ++i) task(i);
    }
  };
  // Every temporary file on the disk first (their writes were started when they were staged, so
  // that the disk writes them together and each flush finds little left to wait for), then the
  // renames: no file is replaced by one that is not whole on the disk. Each file is flushed on
  // its own, the flushes handed over at once, which the file system commits together; a flush of
  // the whole file system would also wait for whatever else is being written on it.
  for_each([](StagedReplacement& one) {
    const int fd = ::open(one.temp.c_str(), O_RDONLY | O_CLOEXEC);
    std::string cause;
    if (fd < 0) {
      cause = ErrnoText(errno);
    } else {
      if (::fsync(fd) != 0) cause = ErrnoText(errno);
      cause = CloseKeepingCause(fd, std::move(cause));
    }
    if (!cause.empty()) {
      ::unlink(one.temp.c_str());
      one.temp.clear();
      one.status = Status::Error("cannot write " + one.file.string() + ": " + cause);
    }
  });
  // The renames at once as well: a rename over a file frees the file it replaces, which may wait
  // for the file system's journal.
  for_each([](StagedReplacement& one) {
    one.status = RenameOver(one.temp, one.file);
    one.temp.clear();
  });
  std::vector<std::filesystem::path> folders;
  for (const StagedReplacement* one : staged) {
    std::filesystem::path folder = one->file.parent_path();
    if (one->status && std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  }
  // The renames on the disk, one flush per folder for the whole batch. A folder that cannot be
  // flushed leaves its files whole (old or new) after a crash, as a replacement without it does.
  for (const std::filesystem::path& folder : folders) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::fsync(fd);
    ::close(fd);
  }
}

}  // namespace parlowen
