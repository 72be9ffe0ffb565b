// The store writer's pool for the steps of a batch: every piece once, several at once, the next
// call only after the last piece of this one.
#include "store/flush_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/posix_file.h"
#include "support/thread_priority.h"

namespace parlowen::testing::store {
namespace {

// Calls one after another on one pool, of fewer pieces than its threads and of many more: each
// runs every piece exactly once, never more than `in_flight` at a time, and as many as that at
// once when it has them (each of the first pieces waits until that many have started, so a pool
// that ran them in turn would time out here instead). The pool's own threads run below the
// server thread's priority.
TEST(FlushPool, RunsEveryPieceOnceAndUpToItsThreadsAtOnce) {
  constexpr std::size_t kInFlight = 4;
  FlushPool pool(kInFlight);
  const std::thread::id caller = std::this_thread::get_id();
  for (const std::size_t count : {0u, 1u, 3u, 4u, 100u, 2u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(count);
    std::mutex mu;
    std::condition_variable started_cv;
    std::size_t started = 0;
    std::size_t running = 0;
    std::size_t most = 0;
    bool timed_out = false;
    int not_lowered = 0;
    const std::size_t together = std::min(count, kInFlight);
    pool.RunAll(count, [&](std::size_t i) {
      ++runs[i];
      const bool lowered =
          ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())) >= kWorkerNice;
      std::unique_lock<std::mutex> lock(mu);
      if (std::this_thread::get_id() != caller && !lowered) ++not_lowered;
      ++started;
      most = std::max(most, ++running);
      started_cv.notify_all();
      if (started <= together && !started_cv.wait_for(lock, std::chrono::seconds(10),
                                                      [&] { return started >= together; })) {
        timed_out = true;
      }
      --running;
    });
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(not_lowered, 0);
    EXPECT_EQ(running, 0u);  // RunAll returned after the last piece
    EXPECT_EQ(most, together);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i], 1) << i;
  }
}

// The writer lends its own priority to the pool while it catches up: after SetNice, the pool's
// threads run the pieces of the next call at that nice value.
TEST(FlushPool, ItsThreadsTakeTheNiceValueSetForTheNextCall) {
  if (!MayRaiseAgain()) GTEST_SKIP() << "this process may not raise a thread's priority again";
  const int start = ThisThreadsNice();
  FlushPool pool(4);
  const std::thread::id caller = std::this_thread::get_id();
  const auto nice_of_workers = [&] {
    std::mutex mu;
    std::condition_variable ran_cv;
    std::set<int> seen;
    pool.RunAll(16, [&](std::size_t) {
      std::unique_lock<std::mutex> lock(mu);
      if (std::this_thread::get_id() != caller) {
        seen.insert(ThisThreadsNice());
        ran_cv.notify_all();
      } else {
        // The caller's pieces wait for a worker's, so that every call has one to show.
        ran_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty(); });
      }
    });
    return seen;
  };
  pool.SetNice(start);
  EXPECT_EQ(nice_of_workers(), std::set<int>{start});
  pool.SetNice(kWorkerNice);
  EXPECT_EQ(nice_of_workers(), std::set<int>{kWorkerNice});
}

}  // namespace
}  // namespace parlowen::testing::store
