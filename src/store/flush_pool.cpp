/*
 * Spreads the numbered pieces of a task over the calling thread and its workers, which all draw
 * from one counter under one mutex. RunAll publishes the task, advances call_ to wake the workers,
 * takes pieces itself, then waits for those still running.
 */
#include "store/flush_pool.h"

#include <algorithm>

#include "core/posix_file.h"

namespace parlowen {

FlushPool::FlushPool(std::size_t in_flight) : in_flight_(std::max<std::size_t>(in_flight, 1)) {}

FlushPool::~FlushPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void FlushPool::RunAll(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count <= 1 || in_flight_ == 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (threads_.empty()) {
    threads_.reserve(in_flight_ - 1);
    // Counts from 1 because the caller works too: in_flight_ 4 starts 3 workers.
    for (std::size_t i = 1; i < in_flight_; ++i) threads_.emplace_back([this] { WorkerMain(); });
  }
  task_ = &task;
  count_ = count;
  next_ = 0;
  ++call_;
  work_.notify_all();
  TakePieces(lock);
  // No piece is left to take here, so running_ at zero means all have returned.
  done_.wait(lock, [this] { return running_ == 0; });
  // Workers that wake late find nothing left of this call and do not touch `task` again.
  task_ = nullptr;
  count_ = 0;
  next_ = 0;
}

void FlushPool::SetNice(int nice) {
  std::lock_guard<std::mutex> lock(mu_);
  nice_ = nice;
}

void FlushPool::TakePieces(std::unique_lock<std::mutex>& lock) {
  while (next_ < count_) {
    const std::size_t piece = next_++;
    // Counted before unlocking, so RunAll cannot return while this piece still uses the task.
    ++running_;
    const std::function<void(std::size_t)>& task = *task_;
    lock.unlock();
    task(piece);
    lock.lock();
    --running_;
  }
}

void FlushPool::WorkerMain() {
  std::unique_lock<std::mutex> lock(mu_);
  int applied = nice_;
  (void)SetThisThreadsNice(applied);
  // call_ is already past 0 when a new worker first gets the lock, so it joins that call even if
  // it missed the notify.
  std::uint64_t seen = 0;
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || call_ != seen; });
    if (stopping_) return;
    seen = call_;
    if (applied != nice_) {
      applied = nice_;
      (void)SetThisThreadsNice(applied);
    }
    TakePieces(lock);
    if (running_ == 0) done_.notify_one();
  }
}

}  // namespace parlowen
