#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
// the server's io_context and runs on the server thread. Construct and call on the server thread;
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
  // refused.
  void Run(HashClient client, std::function<std::string()> work,
           std::function<void(std::string)> done);
  // Work for nobody in particular: its own queue, always wanted.
  void Run(std::function<std::string()> work, std::function<void(std::string)> done);
  // Posts `done(result)` to the server thread without using a worker, for answers that need no
  // hashing; it runs from a fresh event, never inside the caller, and is dropped like a worker's
  // result when the pool has gone.
  void Deliver(std::string result, std::function<void(std::string)> done);
  // A way back to the server thread for other threads of the store (the store writer): the
  // function returned may be called on any thread, also once the pool has gone, and runs what it
  // is given on the server thread from a fresh event, unless the pool has gone by then (it is then
  // dropped, as results are). Call ServerPoster() itself on the server thread.
  using ServerPost = std::function<void(std::function<void()>)>;
  ServerPost ServerPoster() const;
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
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen
