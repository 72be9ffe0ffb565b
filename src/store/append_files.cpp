#include "store/append_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parlowen {

AppendFiles::~AppendFiles() {
  for (auto& [key, open] : files_) ::close(open.fd);
}

void AppendFiles::Close(const std::string& key) {
  auto it = files_.find(key);
  if (it == files_.end()) return;
  ::close(it->second.fd);
  files_.erase(it);
}

Status AppendFiles::Open(const std::filesystem::path& file, unsigned mode, OpenFile*& open) {
  const std::string key = file.string();
  if (auto it = files_.find(key); it != files_.end()) {
    if (batch_ != 0 && it->second.checked_in == batch_) {
      open = &it->second;
      return Status::Ok();
    }
    const FileIdentity now = IdentityOf(file);
    if (now.known && now == it->second.identity) {
      it->second.checked_in = batch_;
      open = &it->second;
      return Status::Ok();
    }
    Close(key);  // moved away, removed or replaced: the path is opened anew below
  }
  // O_NONBLOCK: a FIFO in the log's place without a reader is refused instead of holding the
  // writer thread; for a regular file the flag changes nothing.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                        static_cast<mode_t>(mode));
  if (fd < 0) return Status::Error("cannot open " + key + ": " + std::strerror(errno));
  const FileIdentity identity = IdentityOfOpenFile(fd);
  if (!identity.known) {
    const int error = errno;
    ::close(fd);
    return Status::Error("cannot open " + key + ": " + std::strerror(error));
  }
  OpenFile& made = files_[key];
  made.fd = fd;
  made.identity = identity;
  made.checked_in = batch_;
  open = &made;
  return Status::Ok();
}

Status AppendFiles::Append(const std::filesystem::path& file, std::string_view bytes,
                           unsigned mode) {
  OpenFile* open = nullptr;
  if (Status s = Open(file, mode, open); !s) return s;
  if (Status written = AppendWhole(open->fd, bytes); !written) {
    // The next line opens the path again rather than trusting a descriptor that failed.
    Close(file.string());
    return Status::Error("cannot write " + file.string() + ": " + written.message());
  }
  return Status::Ok();
}

}  // namespace parlowen
