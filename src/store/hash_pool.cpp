#include "store/hash_pool.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace parlowen {

// `alive_` is read and cleared only on the server thread (in the delivered handlers and in the
// destructor); the workers merely carry the shared pointer along.
class HashPool::Impl {
 public:
  Impl(asio::io_context& io, int threads)
      : io_(io),
        threads_(threads < 1 ? 1 : threads),
        pool_(static_cast<std::size_t>(threads_)),
        alive_(std::make_shared<bool>(true)) {}

  ~Impl() {
    *alive_ = false;
    pool_.stop();  // work not yet started is dropped
    pool_.join();  // work running now finishes; its result is dropped by the flag
  }

  void Run(std::function<std::string()> work, std::function<void(std::string)> done) {
    asio::post(pool_, [&io = io_, alive = alive_, work = std::move(work),
                       done = std::move(done)]() mutable {
      std::string result = work();
      Deliver(io, std::move(alive), std::move(result), std::move(done));
    });
  }

  static void Deliver(asio::io_context& io, std::shared_ptr<bool> alive, std::string result,
                      std::function<void(std::string)> done) {
    asio::post(io, [alive = std::move(alive), result = std::move(result),
                    done = std::move(done)]() mutable {
      if (*alive) done(std::move(result));
    });
  }

  asio::io_context& io_;
  int threads_;
  asio::thread_pool pool_;
  std::shared_ptr<bool> alive_;
};

HashPool::HashPool(asio::io_context& io, int threads)
    : impl_(std::make_unique<Impl>(io, threads)) {}

HashPool::~HashPool() = default;

void HashPool::Run(std::function<std::string()> work, std::function<void(std::string)> done) {
  impl_->Run(std::move(work), std::move(done));
}

void HashPool::Deliver(std::string result, std::function<void(std::string)> done) {
  Impl::Deliver(impl_->io_, impl_->alive_, std::move(result), std::move(done));
}

int HashPool::threads() const {
  return impl_->threads_;
}

}  // namespace parlowen
