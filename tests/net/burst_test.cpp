// A burst of input over real loopback connections: one write of thousands of messages from an
// administrator is handled in batches, so receivers that read at full speed keep up with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "client/connection.h"
#include "support/net_fixture.h"
#include "support/running_server.h"

namespace parlowen::testing::net {
namespace {

using client::Connection;

// Reads everything the connection gets, as fast as it can, until `messages` MSG_END bytes have
// arrived, the server closes it, or 20 seconds have passed; returns the count.
long ReadMessages(Connection& c, long messages) {
  long seen = 0;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (seen < messages && std::chrono::steady_clock::now() < until) {
    const std::string part = c.ReadAvailable(50ms);
    seen += std::count(part.begin(), part.end(), '\xED');
    if (c.PeerClosed()) break;
  }
  return seen;
}

// Writes all of `bytes` to the socket, waiting while it is full.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

TEST(Burst, FiveThousandBroadcastsInOneWriteAllReachAReceiverThatReads) {
  constexpr long kBroadcasts = 5000;
  NetWorld world;
  ASSERT_TRUE(world.Start());
  Connection admin = world.Connect();
  Connection receiver = world.Connect();
  world.Play(1, "Adm", 1);
  world.Play(2, "Rec");

  std::string burst;
  const std::string one = Framed({"broadcastmsg", std::string(200, 'b')});
  for (long i = 0; i < kBroadcasts; ++i) burst += one;
  std::atomic<long> admin_got{0};
  std::atomic<long> receiver_got{0};
  // Both read at full speed while the administrator's one write goes out.
  std::thread admin_reader([&] { admin_got = ReadMessages(admin, kBroadcasts); });
  std::thread receiver_reader([&] { receiver_got = ReadMessages(receiver, kBroadcasts); });
  const bool written = WriteAll(admin.NativeHandle(), burst);
  admin_reader.join();
  receiver_reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(receiver_got.load(), kBroadcasts);
  EXPECT_EQ(admin_got.load(), kBroadcasts);
  EXPECT_TRUE(world.Connected(1));
  EXPECT_TRUE(world.Connected(2));
}

}  // namespace
}  // namespace parlowen::testing::net
