#include "db/db_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace parlowen {

class DbWatcher::Impl {
 public:
  Impl(std::string uri, std::vector<std::string> channels, Reload reload, Heard heard,
       std::chrono::milliseconds retry)
      : uri_(std::move(uri)),
        channels_(std::move(channels)),
        reload_(std::move(reload)),
        heard_(std::move(heard)),
        retry_(retry) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~Impl() {
    stopping_ = true;
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

 private:
  // Waits for input on `fd` (or only for the time, with -1) or the stop; false when stopping.
  bool Wait(int fd, std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}};
    (void)::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    return !stopping_;
  }

  // Connected, listening, and reloaded; false when any of it failed.
  bool Listen() {
    if (!conn_.Connect(uri_)) return false;
    for (const std::string& channel : channels_) {
      // Channel names are the program's own identifiers, never outside input.
      if (!conn_.Exec("LISTEN " + channel)) return false;
    }
    return static_cast<bool>(reload_(conn_));
  }

  void Run() {
    while (!stopping_) {
      if (!Listen()) {
        conn_.Close();
        if (!Wait(-1, retry_)) return;
        continue;
      }
      // Notifications that arrived during a statement are already read off the socket into the
      // connection's queue: they are taken before every wait, not only after one.
      std::vector<PgConnection::Notification> notes;
      bool good = true;
      while (good) {
        good = static_cast<bool>(conn_.TakeNotifications(notes));
        for (const auto& note : notes) {
          if (good) good = static_cast<bool>(heard_(conn_, note));
        }
        if (good && notes.empty()) good = Wait(conn_.Socket(), std::chrono::milliseconds(30000));
      }
      conn_.Close();
    }
  }

  const std::string uri_;
  const std::vector<std::string> channels_;
  const Reload reload_;
  const Heard heard_;
  const std::chrono::milliseconds retry_;
  PgConnection conn_;  // the watcher's thread only
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

DbWatcher::DbWatcher(std::string uri, std::vector<std::string> channels, Reload reload, Heard heard,
                     std::chrono::milliseconds retry)
    : impl_(std::make_unique<Impl>(std::move(uri), std::move(channels), std::move(reload),
                                   std::move(heard), retry)) {}

DbWatcher::~DbWatcher() = default;

}  // namespace parlowen
