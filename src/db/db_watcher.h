#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "db/pg_connection.h"

// A thread with a connection of its own that keeps a copy current: it LISTENs on `channels`, then
// calls `reload` (read the whole of what is copied), and calls `heard` for each notification;
// after a lost connection it connects again (every `retry`) and reloads, so that nothing said while
// it was away is missed. Both callbacks run on the watcher's thread with its connection; they post
// what they read to the thread that owns the copy. A callback that fails (its Status) drops the
// connection, which is made again. The destructor stops the thread (a connection being made
// finishes first, within libpq's connect_timeout); no callback runs after it returns.
namespace parlowen {

class DbWatcher {
 public:
  using Reload = std::function<Status(PgConnection&)>;
  using Heard = std::function<Status(PgConnection&, const PgConnection::Notification&)>;
  DbWatcher(std::string uri, std::vector<std::string> channels, Reload reload, Heard heard,
            std::chrono::milliseconds retry = std::chrono::milliseconds(500));
  ~DbWatcher();
  DbWatcher(const DbWatcher&) = delete;
  DbWatcher& operator=(const DbWatcher&) = delete;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen
