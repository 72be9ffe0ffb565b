// The process's descriptor table is sized for every connection the network may hold when it
// starts listening. Growing it later, in a process with several threads, holds the thread that
// opens the next socket until every other core has passed a scheduling point (a read-copy-update
// grace period): 10-30 ms of the server thread in the middle of a crowd of logins, on a machine
// with many cores.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <fstream>
#include <string>

#include "core/posix_file.h"
#include "net/network.h"

namespace parlowen {
namespace {

// The size of this process's descriptor table ("FDSize" in /proc/self/status); 0 if unread.
std::uint64_t DescriptorTableSize() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("FDSize:", 0) == 0) return std::stoull(line.substr(7));
  }
  return 0;
}

class NoEvents final : public TransportEvents {
 public:
  void OnConnected(int) override {}
  void OnDelivered(int, std::string_view) override {}
  void OnEnded(int, TransportEnd, int, std::string_view) override {}
};

// Listens with `slots` slots under `limit`; returns the table's size afterwards.
std::uint64_t TableAfterListening(int slots, std::uint64_t limit) {
  asio::io_context io;
  NoEvents events;
  Network net(io);
  net.SetEvents(events);
  net.SetDescriptorLimit(limit);
  net.CreateElements(slots);
  EXPECT_TRUE(net.Listen("127.0.0.1", 0).ok());
  return DescriptorTableSize();
}

TEST(DescriptorTable, ListeningSizesItForEverySlotUnderTheLimit) {
  constexpr int kSlots = 4000;
  const std::uint64_t limit = RaiseOpenFilesLimit();
  if (limit != 0 && limit < 2 * kSlots + 1024) GTEST_SKIP() << "open-files limit " << limit;

  // The limit caps it (the kernel rounds a table up to a power of two). The table never shrinks,
  // so this is seen only in a process whose earlier tests left it small.
  if (DescriptorTableSize() < 2048) {
    const std::uint64_t capped = TableAfterListening(30000, 2048);
    EXPECT_GE(capped, 2048U);
    EXPECT_LT(capped, 4096U);
  }
  // Every slot, and as many connections again that were released to finish their saves.
  EXPECT_GE(TableAfterListening(kSlots, limit), 2 * kSlots + kMaxDrainingConnections);
}

}  // namespace
}  // namespace parlowen
