#include "store/hash_pool.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace parlowen {

class HashPool::Impl {
 public:
  Impl(asio::io_context& io, int threads) : io_(io), threads_(threads) {}
  asio::io_context& io_;
  int threads_;
};

HashPool::HashPool(asio::io_context& io, int threads)
    : impl_(std::make_unique<Impl>(io, threads)) {}
HashPool::~HashPool() = default;

void HashPool::Run(std::function<std::string()> work, std::function<void(std::string)> done) {
  std::string result = work();
  asio::post(impl_->io_, [done = std::move(done), result = std::move(result)] { done(result); });
}

int HashPool::threads() const {
  return impl_->threads_;
}

}  // namespace parlowen
