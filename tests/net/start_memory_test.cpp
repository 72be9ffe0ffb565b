// Start-up when memory runs out: a table that cannot be had stops the start with one line, as a
// bad setting does, instead of ending the process. A program of its own, since it replaces the
// global operator new: while armed, every request of 4 MiB or more fails.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <cstdlib>
#include <new>

#include "server/server.h"
#include "support/temp_dir.h"

namespace {

std::atomic<bool> big_allocations_fail{false};
constexpr std::size_t kBig = std::size_t{4} << 20;

}  // namespace

// Every form of new and delete is replaced, so that allocation and release always meet (also
// under AddressSanitizer, which checks the pairs).
void* operator new(std::size_t size) {
  if (big_allocations_fail && size >= kBig) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
// GCC cannot see that these deletes pair with the news above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace parlowen::testing {
namespace {

TEST(StartWithoutMemory, AFullSlotTableThatCannotBeHadIsOneLineAndNothingListens) {
  TempDir dir;
  dir.Write("Data.ini",
            "[CONFIG]\r\nGameName=Parlowen\r\nWebSite=\r\nPort=0\r\n[MAX]\r\nMAX_PLAYERS=32767\r\n"
            "MAX_ROOMS=32767\r\nMAX_ROOM_MEMBERS=50\r\nMAX_GUILDS=20\r\nMAX_GUILD_MEMBERS=25\r\n"
            "MAX_POINTS=10000\r\n");
  asio::io_context io;
  ServerOptions options;
  options.data_dir = dir.path();
  options.port_override = 0;
  options.listen_address = "127.0.0.1";
  options.hash_threads = 1;
  Server server(io, options);
  big_allocations_fail = true;
  const Status started = server.Start();
  big_allocations_fail = false;
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.message(), "not enough memory to start the server");
  EXPECT_EQ(server.ListeningPort(), 0);
}

}  // namespace
}  // namespace parlowen::testing
