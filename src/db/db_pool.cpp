/*
 * Runs database jobs on a fixed set of threads and posts their answers back to the io_context.
 * Queue picks a worker by key and pushes the job; the worker runs it on its own connection,
 * connecting again as the job's patience allows, and Deliver posts the outcome. Each worker's
 * mutex guards its queue, counters and stop flag, while one atomic counts the backlog of the whole
 * pool. Drain compares tickets with finished counts.
 */
#include "db/db_pool.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace parlowen {

// One thread, its connection (touched by that thread only) and its queue.
class DbPool::Worker {
 public:
  struct Job {
    DbPatience patience;
    std::function<Status(PgConnection&)> work;
    std::function<void(Status)> deliver;
  };

  Worker(DbPool& pool, std::string uri) : pool_(pool), uri_(std::move(uri)) {
    thread_ = std::thread([this] { ThreadMain(); });
  }

  // Setting the flag under the mutex means the thread cannot miss it between testing and sleeping.
  // The wake ends an idle wait and a retry wait alike, then join waits for the running job.
  ~Worker() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void Push(Job job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
      // Jobs finish in push order, so a count serves as a ticket: after three pushes the ticket is
      // 3, reached when finished_ is 3.
      ++queued_;
    }
    wake_.notify_all();
  }

  // The ticket of the last job queued, and a wait until the thread has finished it.
  std::uint64_t LastTicket() {
    std::lock_guard lock(mu_);
    return queued_;
  }
  bool WaitFinished(std::uint64_t ticket, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return done_.wait_until(lock, deadline, [&] { return finished_ >= ticket || stopping_; }) &&
           finished_ >= ticket;
  }

 private:
  void ThreadMain() {
    std::unique_lock lock(mu_);
    while (true) {
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      // RunJob locks mu_ itself between attempts, so holding it here would deadlock, and Push
      // would block for the whole job.
      lock.unlock();
      Status outcome = RunJob(job);
      pool_.Deliver(std::move(job.deliver), std::move(outcome));
      lock.lock();
      // Counted after Deliver, so that when Drain sees the job finished its answer is already
      // posted.
      ++finished_;
      done_.notify_all();
    }
  }

  Status RunJob(const Job& job) {
    std::chrono::milliseconds retry = pool_.options_.retry_first;
    bool second_try = false;
    while (true) {
      Status connected = conn_.Connected() ? Status::Ok() : conn_.Connect(uri_);
      if (connected) {
        Status outcome = job.work(conn_);
        if (outcome || conn_.Connected()) return outcome;
        // Lost during the job. A connection that went stale while idle is found this way too,
        // so even a job that does not wait gets one more try on a fresh connection.
        if (job.patience == DbPatience::kFailFast && second_try) return outcome;
        second_try = true;
        if (job.patience == DbPatience::kFailFast) continue;
        connected = std::move(outcome);
      }
      if (job.patience == DbPatience::kFailFast) return connected;
      // Wait the database out, unless the pool is going.
      std::unique_lock lock(mu_);
      if (wake_.wait_for(lock, retry, [&] { return stopping_; })) return connected;
      // With the default options the waits run 50, 100, 200, 400, 800, 1600 and then 2000 ms.
      retry = std::min(retry * 2, pool_.options_.retry_last);
    }
  }

  DbPool& pool_;
  const std::string uri_;
  PgConnection conn_;  // this worker's thread only
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job> jobs_;
  std::uint64_t queued_ = 0;
  std::uint64_t finished_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

DbPool::DbPool(asio::io_context& io, std::string uri, DbPoolOptions options)
    : io_(io), options_(options), alive_(std::make_shared<bool>(true)) {
  const int threads = options_.threads < 1 ? 1 : options_.threads;
  for (int i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>(*this, uri));
}

DbPool::~DbPool() {
  *alive_ = false;
  workers_.clear();  // each finishes its running job; the rest are dropped
}

void DbPool::Deliver(std::function<void(Status)> deliver, Status outcome) {
  backlog_.fetch_sub(1, std::memory_order_relaxed);
  asio::post(
      io_, [alive = alive_, deliver = std::move(deliver), outcome = std::move(outcome)]() mutable {
        if (*alive) deliver(std::move(outcome));
      });
}

void DbPool::Queue(std::string_view key, DbPatience patience,
                   std::function<Status(PgConnection&)> work, std::function<void(Status)> deliver) {
  if (backlog_.load(std::memory_order_relaxed) >= options_.max_backlog) {
    // Deliver takes one off the backlog, so one is added first to keep the count balanced for a
    // job that never reached a worker.
    backlog_.fetch_add(1, std::memory_order_relaxed);
    Deliver(std::move(deliver),
            Status::Error("too many database jobs are waiting", StatusCode::kUnavailable));
    return;
  }
  std::size_t index = 0;
  if (key.empty()) {
    index = next_++ % workers_.size();
  } else {
    index = std::hash<std::string_view>{}(key) % workers_.size();
  }
  backlog_.fetch_add(1, std::memory_order_relaxed);
  workers_[index]->Push(Worker::Job{patience, std::move(work), std::move(deliver)});
}

bool DbPool::Drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool all = true;
  for (auto& worker : workers_) {
    // The wait stands left of && so that every worker is waited for even after one has timed out;
    // all share one deadline.
    all = worker->WaitFinished(worker->LastTicket(), deadline) && all;
  }
  return all;
}

}  // namespace parlowen
