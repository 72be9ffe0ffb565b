#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/posix_file.h"

// A few threads that the store writer lends the steps of a batch of saves to (flushing and
// renaming the temporary files), so that the file system gets them at once and commits the flushes
// together instead of one after another.
namespace parlowen {

// Runs the pieces of one call at once on up to `in_flight` threads (the caller's own among them)
// and returns when all have run. The threads are started by the first call that has work for
// them and run below the server thread's priority, as the writer does; they hold nothing between
// calls. One caller at a time: the store writer's thread.
class FlushPool {
 public:
  explicit FlushPool(std::size_t in_flight);
  // Waits for the threads to stop (none is ever inside a call then: calls return only once done).
  ~FlushPool();
  FlushPool(const FlushPool&) = delete;
  FlushPool& operator=(const FlushPool&) = delete;

  // task(0) ... task(count - 1), each exactly once, in any order and several at a time; returns
  // once every one has returned. A task must not throw.
  void RunAll(std::size_t count, const std::function<void(std::size_t)>& task);

  std::size_t in_flight() const { return in_flight_; }

  // The nice value of the pool's threads from the next call on (kWorkerNice until set): each
  // takes it when it wakes for a call. Best effort, as SetThisThreadsNice.
  void SetNice(int nice);

 private:
  // Takes pieces of the current call until none is left (the calling thread and the workers).
  void TakePieces(std::unique_lock<std::mutex>& lock);
  void WorkerMain();

  const std::size_t in_flight_;
  std::mutex mu_;
  std::condition_variable work_;  // workers wait for a call
  std::condition_variable done_;  // the caller waits for its last piece
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;     // the next piece to take
  std::size_t running_ = 0;  // pieces taken and not yet returned
  std::uint64_t call_ = 0;   // which call the workers were woken for
  int nice_ = kWorkerNice;   // what the workers take when they wake for a call
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace parlowen
