#pragma once

#include <functional>
#include <memory>
#include <string>

namespace asio {
class io_context;
}

namespace parlowen {

// The PBKDF2 workers: a small thread pool that runs hashing and verification and nothing else.
// `work` runs on a worker and must touch only what it captured by value; `done` is then posted to
// the server's io_context and runs on the server thread. Construct and call on the server thread.
// Destruction waits for running work and drops results not yet delivered.
class HashPool {
 public:
  HashPool(asio::io_context& io, int threads);
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  void Run(std::function<std::string()> work, std::function<void(std::string)> done);
  // Posts `done(result)` to the server thread without using a worker, for answers that need no
  // hashing; it runs from a fresh event, never inside the caller, and is dropped like a worker's
  // result when the pool has gone.
  void Deliver(std::string result, std::function<void(std::string)> done);
  int threads() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen
