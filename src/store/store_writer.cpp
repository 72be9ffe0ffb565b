#include "store/store_writer.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "core/text.h"

namespace parlowen {

StoreWriter::StoreWriter() : thread_([this] { ThreadMain(); }) {}

StoreWriter::~StoreWriter() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    held_ = false;
  }
  work_.notify_one();
  thread_.join();
}

std::string StoreWriter::KeyOf(const std::filesystem::path& file) {
  return ToUpper(file.string());
}

void StoreWriter::Push(std::string key, std::size_t log_bytes, std::function<void()> run) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Job job;
    job.ticket = ++queued_;
    if (!key.empty()) pending_[key] = job.ticket;
    job.key = std::move(key);
    job.log_bytes = log_bytes;
    job.run = std::move(run);
    queued_log_bytes_ += log_bytes;
    queue_.push_back(std::move(job));
    backlog_.store(queued_ - finished_, std::memory_order_relaxed);
    wake = sleeping_;
  }
  // Wakes the writer only when it sleeps with nothing to do: while it gathers or writes, the job
  // is taken up without a system call.
  if (wake) work_.notify_one();
}

void StoreWriter::Queue(const std::filesystem::path& file, std::function<void()> job) {
  Push(file.empty() ? std::string() : KeyOf(file), 0, std::move(job));
}

void StoreWriter::Append(std::filesystem::path file, std::string bytes, unsigned mode,
                         std::function<void(const Status&)> failed) {
  const std::size_t size = bytes.size();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queued_log_bytes_ + size > kMaxQueuedLogBytes) {
      lines_dropped_.store(lines_dropped_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
      return;
    }
  }
  // Only the writer thread reaches logs_, so the job may use it.
  Push({}, size,
       [this, file = std::move(file), bytes = std::move(bytes), mode, failed = std::move(failed)] {
         Status written = logs_.Append(file, bytes, mode);
         if (!written && failed) failed(written);
       });
}

std::uint64_t StoreWriter::LinesDropped() const {
  return lines_dropped_.load(std::memory_order_relaxed);
}

std::uint64_t StoreWriter::Backlog() const {
  return backlog_.load(std::memory_order_relaxed);
}

bool StoreWriter::Pending(const std::filesystem::path& file) const {
  const std::string key = KeyOf(file);
  std::lock_guard<std::mutex> lock(mu_);
  return pending_.contains(key);
}

void StoreWriter::WaitUntilDone(std::unique_lock<std::mutex>& lock, std::uint64_t ticket) {
  if (finished_ >= ticket) return;
  held_ = false;
  hurry_ = true;
  work_.notify_one();
  done_.wait(lock, [&] { return finished_ >= ticket; });
}

void StoreWriter::WaitFor(const std::filesystem::path& file) {
  const std::string key = KeyOf(file);
  std::unique_lock<std::mutex> lock(mu_);
  auto it = pending_.find(key);
  if (it == pending_.end()) return;
  WaitUntilDone(lock, it->second);
}

void StoreWriter::Drain() {
  std::unique_lock<std::mutex> lock(mu_);
  WaitUntilDone(lock, queued_);
}

void StoreWriter::HoldUntilWaited() {
  std::lock_guard<std::mutex> lock(mu_);
  held_ = true;
}

void StoreWriter::ThreadMain() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    sleeping_ = true;
    work_.wait(lock,
               [this] { return (!queue_.empty() && !held_) || (stopping_ && queue_.empty()); });
    sleeping_ = false;
    if (queue_.empty()) return;  // stopping, and everything has run
    // The first job of a quiet spell waits kGatherWindow for those that follow it, so that a
    // stream of log lines costs one wake-up per window instead of one per line. A thread that
    // waits for a job, or the stop, ends the window at once.
    if (!hurry_ && !stopping_) {
      work_.wait_for(lock, kGatherWindow, [this] { return hurry_ || stopping_; });
    }
    hurry_ = false;
    logs_.StartBatch();
    while (!queue_.empty() && !held_) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        job.run();
      } catch (const std::exception& e) {
        // Nothing the writer was handed may stop the writes behind it.
        std::fprintf(stderr, "A file write failed: %s\n", e.what());
        std::fflush(stderr);
      }
      job.run = nullptr;  // what it captured goes before the lock is taken again
      lock.lock();
      finished_ = job.ticket;
      backlog_.store(queued_ - finished_, std::memory_order_relaxed);
      queued_log_bytes_ -= job.log_bytes;
      if (!job.key.empty()) {
        auto it = pending_.find(job.key);
        if (it != pending_.end() && it->second == job.ticket) pending_.erase(it);
      }
      done_.notify_all();
    }
  }
}

}  // namespace parlowen
