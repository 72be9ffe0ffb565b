#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/status.h"
#include "store/append_files.h"
#include "store/flush_pool.h"

namespace asio {
class io_context;
}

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
// handed over in a quiet spell runs within about 2 ms (the writer gathers what follows it), log
// lines handed over alone within about 25 ms, and one that somebody waits for (WaitFor, Drain,
// AfterQueued, the destructor) at once.
//
// Reads that must see a file's queued writes ask Pending(file) first and go on after them
// (AfterQueued on the server's paths, which hold no thread; WaitFor in tools and tests). The file
// is named as the store names it; letter case is ignored, so a path spelled in another case waits
// as well.
//
// Priority: the writer and its flush pool run at kWorkerNice, below the server thread, so that on
// a shared core a batch of saves gives way to the chat. When more than one batch (kMaxBatch) is
// queued, the writes have fallen behind the players (a crowd left at once): the writer and its
// pool then take the nice value the writer started with (the server thread's) until the queue is
// empty, where the process may raise a priority again (the privilege, or an RLIMIT_NICE that
// reaches it). A crowd's files are then written at the disk's pace rather than in what the
// server thread leaves of the core; where the process may not, they stay below it.
class StoreWriter {
 public:
  // `answers` is the server's io_context, to which the jobs post their outcomes (Answer); a writer
  // made without one has nowhere to post them and drops them (tools and tests that want none).
  StoreWriter();
  explicit StoreWriter(asio::io_context& answers);
  // Runs every job still queued (a held test gate is opened), then stops the thread.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Everything waiting for the writer is counted with what it costs in memory (CostOf: the job,
  // its closure and the texts it carries), and what may be refused is refused once the total
  // would pass kMaxQueuedBytes: log lines, and the jobs handed over with TryQueue.
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{16} << 20;
  // What a job of `texts` bytes of heap-held text costs while it waits (job, closure and the
  // allocator's share included); `texts` is the sum of TextCost over what it carries.
  static std::size_t CostOf(std::size_t texts);
  // The heap bytes a string holds beyond its own object (nothing while it fits inside it).
  static std::size_t TextCost(const std::string& text);

  // Queues `job` behind every job queued before it; always taken. For the jobs whose number is
  // bounded by the slots (a save at the end of a connection, a wait for the queued writes): what
  // they carry counts towards the backlog that bounds the others. `file` is what it writes, for
  // WaitFor and Pending; empty for writes nobody reads back. A job that throws is reported on
  // standard error and the next one runs.
  void Queue(const std::filesystem::path& file, std::function<void()> job, std::size_t cost = 0);
  // Queue, unless the backlog would pass kMaxQueuedBytes with it: then the job is dropped unrun,
  // counted (Counts::jobs_refused) and false is returned, so that the caller reports a failure.
  [[nodiscard]] bool TryQueue(const std::filesystem::path& file, std::function<void()> job,
                              std::size_t cost);

  // A replacement of `file` that is written together with the replacements queued right next to
  // it: `stage(staged)` runs on the writer thread, names the file in `staged.file`, writes the
  // temporary file (StageReplacement) and returns what to do once the batch is committed; a
  // failure goes into `staged.status` (not ok: nothing staged). The writer takes up to kMaxBatch
  // replacements of distinct files queued one after another, stages each, commits them together
  // (CommitReplacements: every temporary file flushed, then renamed, kInFlight at a time, then
  // one flush per folder), and then runs each `finish(outcome)` in the order they were queued,
  // before the jobs queued after them. Always taken, as Queue.
  using FinishReplacement = std::function<void(const Status&)>;
  using StageReplacementJob = std::function<FinishReplacement(StagedReplacement&)>;
  static constexpr std::size_t kMaxBatch = 512;
  // The flushes and renames of a batch handed to the file system at once (the writer thread's own
  // included): it commits concurrent flushes together. A few are enough to fill a commit; more
  // only add threads.
  static constexpr std::size_t kInFlight = 8;
  void QueueReplacement(const std::filesystem::path& file, StageReplacementJob stage,
                        std::size_t cost);

  // Appends `bytes` (one log line) to the log file, kept open on the writer thread (AppendFiles:
  // reopened when the path names another file, a full disk cut back). The lines handed over one
  // after another, with no other job between them, wait together in one job: the bytes of each
  // file in one buffer, written with one write per file when the writer comes to them (and line
  // by line only when that write fails, so that every line that fits still goes in whole). A new
  // line wakes the writer only when it sleeps with nothing queued. `failed(status)` runs on the
  // writer thread when the line could not be written. A line that would take the backlog past
  // kMaxQueuedBytes is lost rather than held without bound while the disk does not keep up:
  // counted, and said on standard error (one line when lines start to be lost, one with their
  // number when the backlog takes lines again).
  void AppendLine(std::string_view file, std::string_view bytes, unsigned mode,
                  std::function<void(const Status&)> failed = {});
  void Append(const std::filesystem::path& file, std::string_view bytes, unsigned mode,
              std::function<void(const Status&)> failed = {}) {
    AppendLine(file.native(), bytes, mode, std::move(failed));
  }

  // Posts `answer` to the server thread, where it runs from a fresh event: how a job tells the
  // server what it did. Call it from a job (any thread may); the answer is posted before the job
  // counts as finished, so a wait for the file's writes (AfterQueued) is answered after it. Once
  // the writer has gone (its destructor has started, on the server thread) answers are dropped.
  void Answer(std::function<void()> answer);

  // Runs `then` on the writer thread once every job queued before it has run, without holding a
  // thread meanwhile; the writer goes on with the jobs queued after it once `then` returns. A
  // thread that asks counts as waiting (it opens a HoldUntilWaited gate).
  void AfterQueued(std::function<void()> then);

  // What waits and what was lost, for the operator's status and metrics; any thread.
  struct Counts {
    std::size_t queued_jobs = 0;      // each log line counted as one
    std::size_t queued_bytes = 0;     // their whole cost (CostOf)
    std::uint64_t lines_dropped = 0;  // log lines lost because the backlog was full
    std::uint64_t jobs_refused = 0;   // TryQueue jobs refused for the same reason
  };
  Counts counts() const;
  // Log lines lost because too many were waiting.
  std::uint64_t LinesDropped() const;
  // Writes refused by TryQueue because too many were waiting.
  std::uint64_t JobsRefused() const;
  // Writes handed over and not yet finished (the one running included): the writer's backlog.
  std::uint64_t Backlog() const;
  // LinesDropped(), JobsRefused() and Backlog() take no lock: a reader (metrics, status) never
  // holds up the threads that queue.

  // Whether a job of the file is queued or running now.
  bool Pending(const std::filesystem::path& file) const;
  // Returns once every job of the file queued before the call has run.
  void WaitFor(const std::filesystem::path& file);
  // Returns once every job queued before the call has run.
  void Drain();

  // Test seam: from now on the writer starts no job until a thread waits for it (WaitFor, Drain
  // or AfterQueued; the destructor too), so that a test can hold writes provably in flight.
  void HoldUntilWaited();
  // Test seam: a stalled disk. The writer starts no job until EndStall(), whoever waits; WaitFor
  // and Drain meanwhile wait for EndStall (the destructor ends the stall).
  void Stall();
  void EndStall();
  bool stalled() const;

 private:
  // Log lines handed over together (AppendLine), by file in the order first named.
  struct LogBatch {
    struct File {
      std::string name;
      unsigned mode = 0;
      std::string bytes;
      std::vector<std::uint32_t> ends;  // where each line ends in `bytes`
      std::vector<std::pair<std::size_t, std::function<void(const Status&)>>> failed;  // by line
    };
    std::vector<File> files;
    std::size_t lines = 0;
  };
  struct Job {
    std::uint64_t ticket = 0;  // for a batch of lines: that of its last line
    std::string key;           // the file, letter case folded; empty: nobody waits for it
    std::size_t cost = 0;
    std::function<void()> run;
    std::unique_ptr<LogBatch> lines;  // set instead of `run` for log lines
    StageReplacementJob stage;        // set instead of `run` for a replacement
  };
  // Runs the replacements of a batch (writer thread, lending the commit's steps to pool_): stages,
  // commits, finishes.
  void WriteReplacements(std::vector<Job>& batch);

  static std::string KeyOf(const std::filesystem::path& file);
  // Queues the job (its key, cost and work set; the ticket is given here) under the lock, and
  // wakes the writer when it must be woken; false when `refusable` and the backlog is full.
  bool Push(Job job, bool refusable);
  // A job that runs `run` for `file` (empty: nobody waits for it).
  static Job RunJob(const std::filesystem::path& file, std::function<void()> run, std::size_t cost);
  void WaitUntilDone(std::unique_lock<std::mutex>& lock, std::uint64_t ticket);
  // Writes a batch of lines (writer thread).
  void WriteLines(LogBatch& batch);
  void ThreadMain();
  // Takes the writer's starting nice value (`on`) or kWorkerNice again, with the pool (writer
  // thread).
  void CatchUp(bool on);

  mutable std::mutex mu_;
  std::condition_variable work_;  // the writer waits for jobs
  std::condition_variable done_;  // waiters wait for finished jobs
  std::deque<Job> queue_;
  std::unordered_map<std::string, std::uint64_t> pending_;  // key -> its last queued ticket
  std::uint64_t queued_ = 0;                                // last ticket given
  std::uint64_t finished_ = 0;                              // last ticket run (in order)
  std::size_t queued_bytes_ = 0;
  std::size_t queued_lines_ = 0;        // log lines among them, each batch counted as one job
  std::uint64_t dropped_in_spell_ = 0;  // lines lost since the backlog was last found full
  // Written under mu_, read without it (metrics, status).
  std::atomic<std::uint64_t> lines_dropped_{0};
  std::atomic<std::uint64_t> jobs_refused_{0};
  std::atomic<std::uint64_t> backlog_{0};
  bool held_ = false;
  bool stalled_ = false;
  bool stopping_ = false;
  bool sleeping_ = false;  // the writer waits with nothing queued: a new job must wake it
  bool hurry_ = false;     // a thread waits for a job: the gathering window ends at once
  // The writer gathers a stream of log lines alone: any other job ends the window at once.
  bool gathering_lines_ = false;
  static constexpr std::chrono::milliseconds kGatherWindow{2};
  // Log lines alone wait longer for those that follow them (nobody waits for a log line), so
  // that a busy chat costs the server's core a wake of the writer per kLinesWindow, not per
  // kGatherWindow; a batch that reaches kLinesWindowBytes goes at once.
  static constexpr std::chrono::milliseconds kLinesWindow{25};
  static constexpr std::size_t kLinesWindowBytes = std::size_t{256} << 10;
  // Under the lock: the queue holds one batch of log lines and nothing else.
  bool OnlyLinesQueued() const { return queue_.size() == 1 && queue_.front().lines != nullptr; }
  asio::io_context* answers_ = nullptr;
  // Cleared by the destructor; read by the posted answers on the server thread only.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  AppendFiles logs_;           // writer thread only
  FlushPool pool_{kInFlight};  // writer thread only
  // Writer thread only: the nice value it started with, whether it runs at it now (catching up),
  // and whether it may take it again.
  int base_nice_ = 0;
  bool catching_up_ = false;
  bool may_raise_ = true;
  std::thread thread_;
};

}  // namespace parlowen
