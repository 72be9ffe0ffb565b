#include "store/hash_pool.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace parlowen {
namespace {

TEST(HashPool, WorkRunsOnAWorkerAndTheResultOnTheServerThread) {
  asio::io_context io;
  HashPool pool(io, 2);
  EXPECT_EQ(pool.threads(), 2);
  const auto server_thread = std::this_thread::get_id();
  std::thread::id work_thread;
  std::thread::id done_thread;
  std::string result;
  pool.Run(
      [&work_thread] {
        work_thread = std::this_thread::get_id();
        return std::string("hashed");
      },
      [&](std::string r) {
        done_thread = std::this_thread::get_id();
        result = std::move(r);
      });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (result.empty() && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, "hashed");
  EXPECT_NE(work_thread, server_thread);
  EXPECT_EQ(done_thread, server_thread);
}

TEST(HashPool, DeliverRunsFromALaterEventNotInsideTheCall) {
  asio::io_context io;
  HashPool pool(io, 1);
  bool done = false;
  pool.Deliver("x", [&done](std::string) { done = true; });
  EXPECT_FALSE(done);
  io.run_one_for(std::chrono::seconds(5));
  EXPECT_TRUE(done);
}

// Results of a pool that has gone are dropped; its destruction waits for the running work.
TEST(HashPool, ResultsForADestroyedPoolAreDropped) {
  asio::io_context io;
  auto pool = std::make_unique<HashPool>(io, 1);
  std::promise<void> started;
  std::atomic<bool> finished = false;
  bool delivered = false;
  pool->Run(
      [&] {
        started.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
        return std::string("late");
      },
      [&delivered](std::string) { delivered = true; });
  for (int i = 0; i < 100; ++i) {
    pool->Run([] { return std::string("queued"); },
              [&delivered](std::string) { delivered = true; });
  }
  pool->Deliver("direct", [&delivered](std::string) { delivered = true; });
  started.get_future().wait();
  pool.reset();
  EXPECT_TRUE(finished);
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace parlowen
