#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/status.h"
#include "store/append_files.h"

// The store's writer thread: the file writes that the server thread hands over and does not wait
// for (account saves with their flush and rename, log lines, pane snapshots).
namespace parlowen {

// One thread that runs the queued writes, one at a time, in the order they were queued, so the
// writes of each file land in the order they were handed over. Owned by the composition root,
// which makes it before the stores and the hash workers and destroys it after them.
//
// Threads: every method may be called from any thread but the writer's own. A job runs on the
// writer thread and must touch only what it captured by value (or the writer's own log files).
// Queueing never waits on the disk: it takes a lock held only to move a job in or out. A job
// handed over in a quiet spell runs within about 2 ms (the writer gathers what follows it), one
// that somebody waits for (WaitFor, Drain, the destructor) at once.
//
// Reads that must see a file's queued writes ask WaitFor(file) (hash workers, rare operator
// paths) or Pending(file) first. The file is named as the store names it; letter case is ignored,
// so a path spelled in another case waits as well.
class StoreWriter {
 public:
  StoreWriter();
  // Runs every job still queued (a held test gate is opened), then stops the thread.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Queues `job` behind every job queued before it. `file` is what it writes, for WaitFor and
  // Pending; empty for writes nobody reads back (snapshots). A job that throws is reported on
  // standard error and the next one runs.
  void Queue(const std::filesystem::path& file, std::function<void()> job);

  // Appends `bytes` (one log line) to the log file, kept open on the writer thread
  // (AppendFiles: one write per line, reopened when the path names another file, a full disk cut
  // back). `failed(status)` runs on the writer thread when the line could not be written. Lines
  // beyond kMaxQueuedLogBytes waiting at once are lost (and counted) rather than held without
  // bound while the disk does not keep up.
  void Append(std::filesystem::path file, std::string bytes, unsigned mode,
              std::function<void(const Status&)> failed = {});
  static constexpr std::size_t kMaxQueuedLogBytes = std::size_t{16} << 20;
  // Log lines lost because too many were waiting.
  std::uint64_t LinesDropped() const;
  // Writes handed over and not yet finished (the one running included): the writer's backlog.
  std::uint64_t Backlog() const;
  // LinesDropped() and Backlog() take no lock: a reader (metrics, status) never holds up the
  // threads that queue.

  // Whether a job of the file is queued or running now.
  bool Pending(const std::filesystem::path& file) const;
  // Returns once every job of the file queued before the call has run.
  void WaitFor(const std::filesystem::path& file);
  // Returns once every job queued before the call has run.
  void Drain();

  // Test seam: from now on the writer starts no job until a thread waits for it (WaitFor or
  // Drain; the destructor too), so that a test can hold writes provably in flight.
  void HoldUntilWaited();

 private:
  struct Job {
    std::uint64_t ticket = 0;
    std::string key;  // the file, letter case folded; empty: nobody waits for it
    std::size_t log_bytes = 0;
    std::function<void()> run;
  };

  static std::string KeyOf(const std::filesystem::path& file);
  void Push(std::string key, std::size_t log_bytes, std::function<void()> run);
  void WaitUntilDone(std::unique_lock<std::mutex>& lock, std::uint64_t ticket);
  void ThreadMain();

  mutable std::mutex mu_;
  std::condition_variable work_;  // the writer waits for jobs
  std::condition_variable done_;  // waiters wait for finished jobs
  std::deque<Job> queue_;
  std::unordered_map<std::string, std::uint64_t> pending_;  // key -> its last queued ticket
  std::uint64_t queued_ = 0;                                // last ticket given
  std::uint64_t finished_ = 0;                              // last ticket run (in order)
  std::size_t queued_log_bytes_ = 0;
  // Written under mu_, read without it.
  std::atomic<std::uint64_t> lines_dropped_{0};
  std::atomic<std::uint64_t> backlog_{0};
  bool held_ = false;
  bool stopping_ = false;
  bool sleeping_ = false;  // the writer waits with nothing queued: a new job must wake it
  bool hurry_ = false;     // a thread waits for a job: the gathering window ends at once
  static constexpr std::chrono::milliseconds kGatherWindow{2};
  AppendFiles logs_;  // writer thread only
  std::thread thread_;
};

}  // namespace parlowen
