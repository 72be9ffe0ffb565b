#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace asio {
class io_context;
}

namespace parlowen {

// Whom a piece of hash work is for. Work is admitted round-robin by `address` (the client's
// address), with at most one piece of each address on the workers at a time, so that one address
// that floods requests delays another address's work by at most one piece. `wanted` is asked on
// the server thread just before the work would start, and by DropUnwanted(); when it answers
// false the work is dropped unrun and its `done` is never called. An empty `wanted` always wants.
//
// A client with a `refused` answer is bounded: at most the pool's `waiting_per_address` pieces
// of its address wait at a time, and a piece past that is not queued. `refused` then runs instead
// of `done`, from a fresh event of the server thread, and so it does for a piece dropped unrun, so
// that whoever waits for the work hears of it. A client without one (work the store does for
// itself) is not bounded and is dropped silently.
struct HashClient {
  std::string address;
  std::function<bool()> wanted;
  std::function<void()> refused = {};
};

// The PBKDF2 workers: a small thread pool that runs hashing and verification and nothing else.
// `work` runs on a worker and must touch only what it captured by value; `done` is then posted to
// the server's io_context with work's result and runs on the server thread (both are moved across
// threads, never called on the other one). Construct and call on the server thread;
// no call waits for a worker. Destruction waits for running work and drops results not yet
// delivered and work not yet started.
class HashPool {
 public:
  // Pieces of one address, with a `refused` answer, that may wait at once (running ones aside),
  // unless the constructor is given another bound (at least 1).
  static constexpr std::size_t kDefaultWaitingPerAddress = 4;

  HashPool(asio::io_context& io, int threads,
           std::size_t waiting_per_address = kDefaultWaitingPerAddress);
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // Queues the work under its client's address (see HashClient); past the address's bound it is
  // refused. `work()` runs on a worker and returns a typed result (a verdict, a stored form), which
  // `done(result)` receives on the server thread.
  template <typename Work, typename Done>
  void Run(HashClient client, Work work, Done done) {
    RunErased(std::move(client), Erase(std::move(work), std::move(done)));
  }
  // Work for nobody in particular: its own queue, always wanted.
  template <typename Work, typename Done>
  void Run(Work work, Done done) {
    RunErased(HashClient{}, Erase(std::move(work), std::move(done)));
  }
  // Runs `f` on the server thread without using a worker, for answers that need no hashing; it
  // runs from a fresh event, never inside the caller, and is dropped like a worker's result when
  // the pool has gone.
  void Post(std::function<void()> f);
  // Drops every queued piece whose client no longer wants it (a connection that has ended).
  void DropUnwanted();

  // The counts below are kept by the server thread and may be read from any thread (a moment's
  // value; the reader never holds the pool up).
  int threads() const;
  // Pieces queued and not yet started.
  std::size_t waiting() const;
  // Pieces on the workers now.
  std::size_t running() const;
  // Pieces started on a worker, and pieces dropped unrun or refused, since construction.
  std::uint64_t started() const;
  std::uint64_t dropped() const;

 private:
  // A piece of work as the workers see it: run on a worker, it returns what then runs on the
  // server thread (the typed result handed to its `done`).
  using ErasedWork = std::function<std::function<void()>()>;
  template <typename Work, typename Done>
  static ErasedWork Erase(Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    return [work = std::move(work), done = std::move(done)]() mutable -> std::function<void()> {
      return
          [result = Result(work()), done = std::move(done)]() mutable { done(std::move(result)); };
    };
  }
  void RunErased(HashClient client, ErasedWork work);

  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen
