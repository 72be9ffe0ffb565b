#include "store/store_writer.h"

#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <cstdio>
#include <exception>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/posix_file.h"
#include "core/text.h"

namespace parlowen {

StoreWriter::StoreWriter() : thread_([this] { ThreadMain(); }) {}

StoreWriter::StoreWriter(asio::io_context& answers)
    : answers_(&answers), thread_([this] { ThreadMain(); }) {}

StoreWriter::~StoreWriter() {
  *alive_ = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    held_ = false;
    stalled_ = false;
  }
  work_.notify_one();
  thread_.join();
}

std::string StoreWriter::KeyOf(const std::filesystem::path& file) {
  return ToUpper(file.string());
}

namespace {

// What the allocator hands out for `bytes`: its header and a 16-byte granule.
constexpr std::size_t Block(std::size_t bytes) {
  return (bytes + 8 + 15) / 16 * 16;
}

// A queued log line's closure, as Append makes it: one heap block of about this size.
constexpr std::size_t kClosureBytes =
    8 + 2 * sizeof(std::string) + sizeof(unsigned) + sizeof(std::function<void(const Status&)>);

void Report(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

std::size_t StoreWriter::TextCost(const std::string& text) {
  const char* data = text.data();
  const auto* self = reinterpret_cast<const char*>(&text);
  // The object's own size, not the text's: a short text is held inside it.
  if (data >= self && data < self + sizeof(text)) return 0;  // NOLINT(bugprone-sizeof-container)
  return Block(text.capacity() + 1);
}

std::size_t StoreWriter::CostOf(std::size_t texts) {
  // The job in the queue (and its share of the queue's blocks), its closure on the heap, and
  // the texts.
  return sizeof(Job) + 16 + Block(kClosureBytes) + texts;
}

bool StoreWriter::Push(Job job, bool refusable) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (refusable && queued_bytes_ + job.cost > kMaxQueuedBytes) return false;
    job.ticket = ++queued_;
    if (!job.key.empty()) pending_[job.key] = job.ticket;
    queued_bytes_ += job.cost;
    queue_.push_back(std::move(job));
    backlog_.store(queued_ - finished_, std::memory_order_relaxed);
    wake = sleeping_ || gathering_lines_;
  }
  // Wakes the writer only when it sleeps with nothing to do or gathers log lines: while it
  // gathers other jobs or writes, the job is taken up without a system call.
  if (wake) work_.notify_one();
  return true;
}

StoreWriter::Job StoreWriter::RunJob(const std::filesystem::path& file, std::function<void()> run,
                                     std::size_t cost) {
  Job job;
  job.key = file.empty() ? std::string() : KeyOf(file);
  job.cost = cost;
  job.run = std::move(run);
  return job;
}

void StoreWriter::Queue(const std::filesystem::path& file, std::function<void()> job,
                        std::size_t cost) {
  (void)Push(RunJob(file, std::move(job), cost), /*refusable=*/false);
}

bool StoreWriter::TryQueue(const std::filesystem::path& file, std::function<void()> job,
                           std::size_t cost) {
  if (Push(RunJob(file, std::move(job), cost), /*refusable=*/true)) return true;
  std::uint64_t refused = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refused = jobs_refused_.load(std::memory_order_relaxed) + 1;
    jobs_refused_.store(refused, std::memory_order_relaxed);
  }
  Report("A file write was refused: the store writer's backlog is full (" +
         std::to_string(kMaxQueuedBytes >> 20) + " MiB waiting); " + std::to_string(refused) +
         " refused so far.");
  return false;
}

void StoreWriter::AppendLine(std::string_view file, std::string_view bytes, unsigned mode,
                             std::function<void(const Status&)> failed) {
  // What a line costs while it waits: its bytes and its end in the batch's buffers, twice over for
  // the room those buffers grow by, and its report of a failure, if any.
  const std::size_t cost =
      2 * (bytes.size() + sizeof(std::uint32_t)) + (failed ? Block(kClosureBytes) : 0);
  std::string said;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    LogBatch* batch = !queue_.empty() ? queue_.back().lines.get() : nullptr;
    const std::size_t whole = cost + (batch == nullptr ? CostOf(0) : 0);
    if (queued_bytes_ + whole > kMaxQueuedBytes) {
      lines_dropped_.store(lines_dropped_.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
      if (dropped_in_spell_++ == 0) {
        said = "Log lines are being lost: the store writer's backlog is full (" +
               std::to_string(kMaxQueuedBytes >> 20) + " MiB waiting).";
      }
    } else {
      if (dropped_in_spell_ > 0) {
        said = std::to_string(dropped_in_spell_) +
               " log lines were lost while the store writer's backlog was full (" +
               std::to_string(lines_dropped_.load(std::memory_order_relaxed)) +
               " since the start).";
        dropped_in_spell_ = 0;
      }
      if (batch == nullptr) {
        // Lines join the last job while it is a batch of lines: the order of every file's
        // writes stays the order they were handed over in.
        Job job;
        job.lines = std::make_unique<LogBatch>();
        batch = job.lines.get();
        queue_.push_back(std::move(job));
        wake = sleeping_;
      }
      LogBatch::File* into = nullptr;
      for (LogBatch::File& f : batch->files) {
        if (f.name == file && f.mode == mode) {
          into = &f;
          break;
        }
      }
      if (into == nullptr) {
        into = &batch->files.emplace_back();
        into->name = file;
        into->mode = mode;
      }
      into->bytes.append(bytes);
      into->ends.push_back(static_cast<std::uint32_t>(into->bytes.size()));
      if (failed) into->failed.emplace_back(into->ends.size() - 1, std::move(failed));
      ++batch->lines;
      ++queued_lines_;
      Job& job = queue_.back();
      job.ticket = ++queued_;
      job.cost += whole;
      queued_bytes_ += whole;
      backlog_.store(queued_ - finished_, std::memory_order_relaxed);
      if (gathering_lines_ && queued_bytes_ >= kLinesWindowBytes) {
        gathering_lines_ = false;  // one wake is enough
        wake = true;
      }
    }
  }
  if (!said.empty()) Report(said);
  if (wake) work_.notify_one();
}

void StoreWriter::WriteLines(LogBatch& batch) {
  for (LogBatch::File& f : batch.files) {
    if (logs_.Append(f.name, f.bytes, f.mode).ok()) continue;
    // The whole did not go in (nothing of it stays): each line on its own, so that those that
    // fit are written, whole, and each one that is not is reported.
    std::size_t begin = 0;
    std::size_t next_failed = 0;
    for (std::size_t line = 0; line < f.ends.size(); ++line) {
      const std::string_view bytes = std::string_view(f.bytes).substr(begin, f.ends[line] - begin);
      begin = f.ends[line];
      Status written = logs_.Append(f.name, bytes, f.mode);
      while (next_failed < f.failed.size() && f.failed[next_failed].first < line) ++next_failed;
      if (!written && next_failed < f.failed.size() && f.failed[next_failed].first == line) {
        f.failed[next_failed].second(written);
      }
    }
  }
}

void StoreWriter::QueueReplacement(const std::filesystem::path& file, StageReplacementJob stage,
                                   std::size_t cost) {
  Job job;
  job.key = KeyOf(file);
  job.cost = cost;
  job.stage = std::move(stage);
  (void)Push(std::move(job), /*refusable=*/false);
}

void StoreWriter::WriteReplacements(std::vector<Job>& batch) {
  std::vector<StagedReplacement> staged(batch.size());
  std::vector<FinishReplacement> finish(batch.size());
  // The stages run on the writer thread alone: they are its CPU work (reading, checking and
  // writing each file), and eight threads busy with it would take half of a core that the server
  // thread shares, where the flushes and renames of the pool mostly wait for the disk.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    try {
      finish[i] = batch[i].stage(staged[i]);
    } catch (const std::exception& e) {
      staged[i].status = Status::Error(std::string("the write failed: ") + e.what());
      if (!staged[i].temp.empty()) ::unlink(staged[i].temp.c_str());
      staged[i].temp.clear();
    }
  }
  CommitReplacements(staged,
                     [this](std::size_t count, const std::function<void(std::size_t)>& task) {
                       pool_.RunAll(count, task);
                     });
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!finish[i]) continue;
    try {
      finish[i](staged[i].status);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "A file write failed: %s\n", e.what());
      std::fflush(stderr);
    }
  }
}

void StoreWriter::Answer(std::function<void()> answer) {
  if (answers_ == nullptr) return;
  // The io_context outlives the writer; the flag is read on the server thread only.
  asio::post(*answers_, [alive = alive_, answer = std::move(answer)] {
    if (*alive) answer();
  });
}

void StoreWriter::AfterQueued(std::function<void()> then) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
    hurry_ = true;
  }
  Queue({}, std::move(then), CostOf(0));
}

StoreWriter::Counts StoreWriter::counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  const std::size_t batches = std::count_if(queue_.begin(), queue_.end(),
                                            [](const Job& job) { return job.lines != nullptr; });
  return Counts{queue_.size() - batches + queued_lines_, queued_bytes_,
                lines_dropped_.load(std::memory_order_relaxed),
                jobs_refused_.load(std::memory_order_relaxed)};
}

std::uint64_t StoreWriter::LinesDropped() const {
  return lines_dropped_.load(std::memory_order_relaxed);
}

std::uint64_t StoreWriter::JobsRefused() const {
  return jobs_refused_.load(std::memory_order_relaxed);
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

void StoreWriter::Stall() {
  std::lock_guard<std::mutex> lock(mu_);
  stalled_ = true;
}

void StoreWriter::EndStall() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stalled_ = false;
  }
  work_.notify_one();
}

bool StoreWriter::stalled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stalled_;
}

void StoreWriter::CatchUp(bool on) {
  if (on == catching_up_ || (on && !may_raise_) || base_nice_ >= kWorkerNice) return;
  const int nice = on ? base_nice_ : kWorkerNice;
  if (!SetThisThreadsNice(nice)) {
    if (on) may_raise_ = false;  // not allowed here: the writer stays below the server thread
    return;
  }
  catching_up_ = on;
  pool_.SetNice(nice);
}

void StoreWriter::ThreadMain() {
  // The writer's work (saves, log lines) gives way to the server thread's when they share a core,
  // unless it has fallen behind (CatchUp).
  base_nice_ = ThisThreadsNice();
  (void)SetThisThreadsNice(kWorkerNice);
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    sleeping_ = true;
    work_.wait(lock, [this] {
      return (!queue_.empty() && !held_ && !stalled_) || (stopping_ && queue_.empty());
    });
    sleeping_ = false;
    if (queue_.empty()) return;  // stopping, and everything has run
    // The first job of a quiet spell waits kGatherWindow for those that follow it, so that a
    // stream of log lines costs one wake-up per window instead of one per line; log lines alone
    // wait kLinesWindow, until another job comes or they fill kLinesWindowBytes. A thread that
    // waits for a job, or the stop, ends the window at once.
    if (!hurry_ && !stopping_) {
      if (OnlyLinesQueued()) {
        gathering_lines_ = true;
        work_.wait_for(lock, kLinesWindow, [this] {
          return hurry_ || stopping_ || !OnlyLinesQueued() || !gathering_lines_;
        });
        gathering_lines_ = false;
      } else {
        work_.wait_for(lock, kGatherWindow, [this] { return hurry_ || stopping_; });
      }
    }
    hurry_ = false;
    logs_.StartBatch();
    std::vector<Job> batch;
    while (!queue_.empty() && !held_ && !stalled_) {
      if (queue_.size() > kMaxBatch) CatchUp(true);
      batch.clear();
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
      if (batch.front().stage) {
        // The replacements of distinct files queued next to it join it.
        std::unordered_set<std::string> files{batch.front().key};
        while (!queue_.empty() && queue_.front().stage && batch.size() < kMaxBatch &&
               files.insert(queue_.front().key).second) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
      lock.unlock();
      Job& job = batch.front();
      try {
        if (job.stage) {
          WriteReplacements(batch);
        } else if (job.lines) {
          WriteLines(*job.lines);
        } else {
          job.run();
        }
      } catch (const std::exception& e) {
        // Nothing the writer was handed may stop the writes behind it.
        std::fprintf(stderr, "A file write failed: %s\n", e.what());
        std::fflush(stderr);
      }
      std::size_t lines = 0;
      for (Job& done : batch) {
        // What they captured goes before the lock is taken again.
        done.run = nullptr;
        done.stage = nullptr;
        if (done.lines) lines += done.lines->lines;
        done.lines.reset();
      }
      lock.lock();
      queued_lines_ -= lines;
      for (const Job& done : batch) {
        finished_ = done.ticket;
        queued_bytes_ -= done.cost;
        if (!done.key.empty()) {
          auto it = pending_.find(done.key);
          if (it != pending_.end() && it->second == done.ticket) pending_.erase(it);
        }
      }
      backlog_.store(queued_ - finished_, std::memory_order_relaxed);
      done_.notify_all();
    }
    if (queue_.empty()) CatchUp(false);
  }
}

}  // namespace parlowen
