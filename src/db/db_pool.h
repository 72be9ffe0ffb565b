#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/status.h"
#include "db/pg_connection.h"

namespace asio {
class io_context;
}

namespace parlowen {

// What a job does when the database is away.
enum class DbPatience {
  // Answers kUnavailable at once (a login: fail closed, the player hears an error). A connection
  // found lost when the job starts is made again once first.
  kFailFast,
  // Waits until the database is back and then runs (a save: in order, not lost).
  kWaitOut,
};

struct DbPoolOptions {
  int threads = 2;
  // Jobs queued and not finished, over every thread; one past it is answered kUnavailable.
  std::size_t max_backlog = 100000;
  // Waits between attempts to connect while a kWaitOut job waits, doubling up to the last.
  std::chrono::milliseconds retry_first{50};
  std::chrono::milliseconds retry_last{2000};
};

// The database threads: each has its own connection and runs its jobs one at a time in the order
// queued. A job's key picks its thread, so jobs of one key (an account's name, lower-cased) run in
// the order they were queued; jobs of different keys may run side by side.
//
// `work` runs on a database thread with that thread's connection and must touch only what it
// captured by value. It may run more than once: when the connection is lost during it, the
// connection is made again and the work runs again, so each job is one transaction or otherwise
// safe to repeat. `done(status, result)` is posted to the io_context and runs on the server
// thread from a fresh event; a job answered without running (a full backlog, the database away
// for a kFailFast job) gets a default `T`.
//
// Construct, Run and destroy on the server thread. The destructor finishes the job running on
// each thread, drops the rest and every answer not yet delivered: call Drain first to keep them.
class DbPool {
 public:
  DbPool(asio::io_context& io, std::string uri, DbPoolOptions options = {});
  ~DbPool();
  DbPool(const DbPool&) = delete;
  DbPool& operator=(const DbPool&) = delete;

  template <typename T>
  void Run(std::string_view key, DbPatience patience, std::function<Status(PgConnection&, T&)> work,
           std::function<void(Status, T)> done) {
    auto out = std::make_shared<T>();
    Queue(
        key, patience,
        [work = std::move(work), out](PgConnection& conn) {
          *out = T{};
          return work(conn, *out);
        },
        [done = std::move(done), out](Status status) { done(std::move(status), std::move(*out)); });
  }

  // Waits until every job queued before the call has finished, at most `limit`; true when they
  // all have. Their answers are posted, not yet run.
  bool Drain(std::chrono::milliseconds limit);

  // Jobs queued and not yet finished; any thread may read it.
  std::size_t Backlog() const { return backlog_.load(std::memory_order_relaxed); }

 private:
  class Worker;
  // From a database thread: the job is no longer in the backlog, and its answer goes to the
  // server thread.
  void Deliver(std::function<void(Status)> deliver, Status outcome);
  void Queue(std::string_view key, DbPatience patience, std::function<Status(PgConnection&)> work,
             std::function<void(Status)> deliver);

  asio::io_context& io_;
  DbPoolOptions options_;
  std::shared_ptr<bool> alive_;  // read and cleared on the server thread only
  std::atomic<std::size_t> backlog_{0};
  std::size_t next_ = 0;  // the thread of the next job without a key
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace parlowen
