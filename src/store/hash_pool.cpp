#include "store/hash_pool.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <deque>
#include <unordered_map>

#include "core/posix_file.h"
#include "store/password_hash.h"

namespace parlowen {
namespace {}  // namespace

// Admission, on the server thread: one queue per address, and a ring of the addresses whose turn
// may come (work queued, none running). A worker that frees up takes the first piece of the next
// address in the ring, and that address goes to the back of the ring once its piece is done.
//
// `alive_` is read and cleared only on the server thread (in the delivered handlers and in the
// destructor); the workers merely carry the shared pointer along.
class HashPool::Impl {
 public:
  Impl(asio::io_context& io, int threads, std::size_t waiting_per_address)
      : io_(io),
        threads_(threads < 1 ? 1 : threads),
        waiting_per_address_(waiting_per_address < 1 ? 1 : waiting_per_address),
        pool_(static_cast<std::size_t>(threads_)),
        alive_(std::make_shared<bool>(true)) {
    WarmUpHashing();
  }

  // The crypto library sets itself up on its first hash: it loads its algorithm tables (about
  // 2 MiB of its code and data paged in, and its tables allocated) and seeds its random source.
  // Done here, on the constructing thread at start-up, that one-time cost is paid once before any
  // player connects, lands on that thread's heap rather than a worker's, and is not added to the
  // first login's wait. One hash of one iteration costs microseconds.
  static void WarmUpHashing() {
    static const bool warmed = !HashPassword("", 1).empty();
    (void)warmed;
  }

  ~Impl() {
    *alive_ = false;
    pool_.stop();  // work not yet started is dropped
    pool_.join();  // work running now finishes; its result is dropped by the flag
  }

  void Run(HashClient client, ErasedWork work) {
    std::string address = client.address;
    Queue& queue = queues_[address];
    if (client.refused) {
      if (queue.bounded >= waiting_per_address_) {
        Bump<std::uint64_t>(dropped_, 1);
        Post(io_, alive_, std::move(client.refused));
        if (queue.jobs.empty() && !queue.running) queues_.erase(address);
        return;
      }
      ++queue.bounded;
    }
    queue.jobs.push_back(Job{std::move(client.wanted), std::move(client.refused), std::move(work)});
    Bump<std::size_t>(waiting_, 1);
    if (!queue.running && queue.jobs.size() == 1) ready_.push_back(std::move(address));
    Pump();
  }

  void DropUnwanted() {
    for (auto it = queues_.begin(); it != queues_.end();) {
      Queue& queue = it->second;
      std::erase_if(queue.jobs, [this, &queue](Job& job) {
        if (Wanted(job)) return false;
        DropJob(queue, job);
        return true;
      });
      it = queue.jobs.empty() && !queue.running ? queues_.erase(it) : std::next(it);
    }
    std::erase_if(ready_, [this](const std::string& address) {
      auto it = queues_.find(address);
      return it == queues_.end() || it->second.jobs.empty();
    });
  }

  static void Post(asio::io_context& io, std::shared_ptr<bool> alive, std::function<void()> f) {
    asio::post(io, [alive = std::move(alive), f = std::move(f)] {
      if (*alive) f();
    });
  }

  asio::io_context& io_;
  int threads_;
  std::size_t waiting_per_address_;
  // Written on the server thread only; atomic so that other threads may read them (metrics).
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::size_t> running_{0};
  std::atomic<std::uint64_t> started_{0};
  std::atomic<std::uint64_t> dropped_{0};
  asio::thread_pool pool_;
  std::shared_ptr<bool> alive_;

 private:
  struct Job {
    std::function<bool()> wanted;
    std::function<void()> refused;
    ErasedWork work;
  };
  struct Queue {
    std::deque<Job> jobs;
    std::size_t bounded = 0;  // jobs with a `refused` answer among them
    bool running = false;
  };

  static bool Wanted(const Job& job) { return !job.wanted || job.wanted(); }

  // One writer, any readers: a plain load and store, no read-modify-write.
  template <typename T>
  static void Bump(std::atomic<T>& value, T by) {
    value.store(value.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
  }
  template <typename T>
  static void Drop(std::atomic<T>& value, T by) {
    value.store(value.load(std::memory_order_relaxed) - by, std::memory_order_relaxed);
  }

  // The job leaves its queue unrun: counted, and its client told when it wants to hear.
  void DropJob(Queue& queue, Job& job) {
    Drop<std::size_t>(waiting_, 1);
    Bump<std::uint64_t>(dropped_, 1);
    if (!job.refused) return;
    --queue.bounded;
    Post(io_, alive_, std::move(job.refused));
  }

  // Starts work while workers are free and some address has its turn.
  void Pump() {
    while (running_.load(std::memory_order_relaxed) < static_cast<std::size_t>(threads_) &&
           !ready_.empty()) {
      std::string address = std::move(ready_.front());
      ready_.pop_front();
      auto it = queues_.find(address);
      if (it == queues_.end()) continue;
      Queue& queue = it->second;
      while (!queue.jobs.empty() && !Wanted(queue.jobs.front())) {
        DropJob(queue, queue.jobs.front());
        queue.jobs.pop_front();
      }
      if (queue.jobs.empty()) {
        queues_.erase(it);
        continue;
      }
      Job job = std::move(queue.jobs.front());
      queue.jobs.pop_front();
      if (job.refused) --queue.bounded;
      Drop<std::size_t>(waiting_, 1);
      Bump<std::uint64_t>(started_, 1);
      queue.running = true;
      Bump<std::size_t>(running_, 1);
      Start(std::move(address), std::move(job.work));
    }
  }

  void Start(std::string address, ErasedWork work) {
    asio::post(pool_, [this, &io = io_, alive = alive_, address = std::move(address),
                       work = std::move(work)]() mutable {
      LowerThisThreadsPriority(kWorkerNice);
      std::function<void()> answer = work();
      work = nullptr;  // what it captured goes on this thread, before the answer is posted
      asio::post(io, [this, alive = std::move(alive), address = std::move(address),
                      answer = std::move(answer)]() mutable {
        if (*alive) Finished(address, answer);
      });
    });
  }

  // On the server thread: the address's turn ends, the answer runs, then the next work starts.
  // The answer first: what it decides (a wrong password that locks its address out) is seen by
  // the work queued behind it, which is then dropped unrun rather than started.
  void Finished(const std::string& address, std::function<void()>& answer) {
    Drop<std::size_t>(running_, 1);
    auto it = queues_.find(address);
    if (it != queues_.end()) {
      it->second.running = false;
      if (it->second.jobs.empty()) {
        queues_.erase(it);
      } else {
        ready_.push_back(address);
      }
    }
    answer();
    Pump();
  }

  std::unordered_map<std::string, Queue> queues_;
  std::deque<std::string> ready_;
};

HashPool::HashPool(asio::io_context& io, int threads, std::size_t waiting_per_address)
    : impl_(std::make_unique<Impl>(io, threads, waiting_per_address)) {}

HashPool::~HashPool() = default;

void HashPool::RunErased(HashClient client, ErasedWork work) {
  impl_->Run(std::move(client), std::move(work));
}

void HashPool::Post(std::function<void()> f) {
  Impl::Post(impl_->io_, impl_->alive_, std::move(f));
}

void HashPool::DropUnwanted() {
  impl_->DropUnwanted();
}

int HashPool::threads() const {
  return impl_->threads_;
}

std::size_t HashPool::waiting() const {
  return impl_->waiting_.load(std::memory_order_relaxed);
}

std::size_t HashPool::running() const {
  return impl_->running_.load(std::memory_order_relaxed);
}

std::uint64_t HashPool::started() const {
  return impl_->started_.load(std::memory_order_relaxed);
}

std::uint64_t HashPool::dropped() const {
  return impl_->dropped_.load(std::memory_order_relaxed);
}

}  // namespace parlowen
