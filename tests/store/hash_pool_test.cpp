#include "store/hash_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

TEST(HashPool, PostRunsFromALaterEventNotInsideTheCall) {
  asio::io_context io;
  HashPool pool(io, 1);
  bool done = false;
  pool.Post([&done] { done = true; });
  EXPECT_FALSE(done);
  io.run_one_for(std::chrono::seconds(5));
  EXPECT_TRUE(done);
}

// A verdict comes back as the worker made it: a false one is not an empty text, nor a missing
// stored form one.
TEST(HashPool, ResultsKeepTheirType) {
  asio::io_context io;
  HashPool pool(io, 1);
  std::optional<bool> verdict;
  std::optional<std::optional<std::string>> stored;
  pool.Run([] { return false; }, [&verdict](bool v) { verdict = v; });
  pool.Run([]() -> std::optional<std::string> { return std::nullopt; },
           [&stored](std::optional<std::string> s) { stored = std::move(s); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(verdict && stored) && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(verdict, std::optional<bool>(false));
  ASSERT_TRUE(stored.has_value());
  EXPECT_FALSE(stored->has_value());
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
  pool->Post([&delivered] { delivered = true; });
  started.get_future().wait();
  pool.reset();
  EXPECT_TRUE(finished);
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(delivered);
}

// Runs the io_context until `done` holds (at most a few seconds).
template <typename F>
bool RunIoUntil(asio::io_context& io, F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(std::chrono::milliseconds(2));
  }
  return done();
}

// One address floods; others are served in turn, at most one piece of each address running at a
// time, and a piece nobody wants any more is dropped unrun.
TEST(HashPool, AddressesTakeTurnsOnePieceEachAndUnwantedWorkIsDropped) {
  asio::io_context io;
  HashPool pool(io, 2);
  std::mutex mu;
  std::vector<std::string> order;
  int running_of_flood = 0;
  int most_running_of_flood = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto piece = [&](std::string name, bool flood, bool block) {
    return [&, name, flood, block] {
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(name);
        if (flood) most_running_of_flood = std::max(most_running_of_flood, ++running_of_flood);
      }
      if (block) released.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard<std::mutex> lock(mu);
      if (flood) --running_of_flood;
      return name;
    };
  };
  int done = 0;
  auto count = [&done](std::string) { ++done; };
  bool wanted_f3 = true;
  // f1 holds one worker; the flood's other pieces wait for it although a worker is free.
  pool.Run({"10.0.0.1", {}}, piece("f1", true, true), count);
  // The order below is the order pieces start in, so f1 must have started before anything
  // else is handed over: a worker thread may be slow to wake on a busy machine.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!order.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 2; i <= 5; ++i) {
    HashClient client{"10.0.0.1", {}};
    if (i == 3) client.wanted = [&wanted_f3] { return wanted_f3; };
    pool.Run(client, piece("f" + std::to_string(i), true, false), count);
  }
  EXPECT_EQ(pool.waiting(), 4u);
  pool.Run({"10.0.0.2", {}}, piece("a1", false, false), count);  // the free worker takes it
  ASSERT_TRUE(RunIoUntil(io, [&] { return done == 1; }));
  pool.Run({"10.0.0.2", {}}, piece("a2", false, false), count);
  pool.Run({"10.0.0.3", {}}, piece("b1", false, false), count);
  wanted_f3 = false;  // its connection ended while it waited
  release.set_value();
  // Seven pieces ran: f1, f2, f4, f5, a1, a2, b1.
  ASSERT_TRUE(RunIoUntil(io, [&] { return done == 7; }));
  io.restart();
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(done, 7);
  EXPECT_EQ(pool.waiting(), 0u);
  EXPECT_EQ(pool.started(), 7u);
  EXPECT_EQ(pool.dropped(), 1u);
  EXPECT_EQ(most_running_of_flood, 1);
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(order.size(), 7u);
  // f1 started first, and a1 took the other worker at once.
  EXPECT_EQ(order[0], "f1");
  EXPECT_EQ(order[1], "a1");
  // a2 and b1 both came after the flood's four pieces: each ran before the second flood piece.
  auto at = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  EXPECT_LT(at("a2"), at("f4"));
  EXPECT_LT(at("b1"), at("f4"));
  EXPECT_EQ(at("f3"), static_cast<long>(order.size()));  // never ran
  EXPECT_LT(at("f2"), at("f4"));
  EXPECT_LT(at("f4"), at("f5"));
}

TEST(HashPool, DropUnwantedEmptiesTheQueuesOfEndedClients) {
  asio::io_context io;
  HashPool pool(io, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int done = 0;
  pool.Run(
      [released] {
        released.wait();
        return std::string();
      },
      [&done](std::string) { ++done; });
  bool alive = true;
  for (int i = 0; i < 10; ++i) {
    pool.Run(
        {"10.0.0." + std::to_string(i % 3), [&alive] { return alive; }},
        [] { return std::string(); }, [&done](std::string) { ++done; });
  }
  EXPECT_EQ(pool.waiting(), 10u);
  alive = false;
  pool.DropUnwanted();
  EXPECT_EQ(pool.waiting(), 0u);
  EXPECT_EQ(pool.dropped(), 10u);
  // The pool goes on serving after the drop.
  alive = true;
  pool.Run(
      {"10.0.0.1", [&alive] { return alive; }}, [] { return std::string(); },
      [&done](std::string) { ++done; });
  release.set_value();
  ASSERT_TRUE(RunIoUntil(io, [&] { return done == 2; }));
  EXPECT_EQ(pool.started(), 2u);
}

// The handler tests run with start-up's bound (as many as an address may have connections before
// login), which no single address can pass; the refusal past a bound is shown here.
TEST(HashPool, PiecesOfAnAddressPastItsBoundAreRefused) {
  asio::io_context io;
  HashPool pool(io, 1, 2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool.Run(
      [released] {
        released.wait();
        return std::string();
      },
      [](std::string) {});
  int done = 0;
  int refused = 0;
  for (int i = 0; i < 3; ++i) {
    pool.Run(
        {"10.0.0.1", [] { return true; }, [&refused] { ++refused; }}, [] { return std::string(); },
        [&done](std::string) { ++done; });
  }
  EXPECT_EQ(pool.waiting(), 2u);
  EXPECT_EQ(pool.dropped(), 1u);
  release.set_value();
  ASSERT_TRUE(RunIoUntil(io, [&] { return done == 2 && refused == 1; }));
}

}  // namespace
}  // namespace parlowen
