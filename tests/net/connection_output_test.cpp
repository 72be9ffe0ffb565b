// The output record of one connection over a real loopback pair: what counts as unsent while
// gather sends go out whole or only in part, and when the one body let past the cap stops
// counting.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <string>

#include "net/connection.h"

namespace parlowen::net_detail {
namespace {

using asio::ip::tcp;

class ConnectionOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Small buffers, so that a send of a large body ends part-way through it.
    peer_.open(tcp::v4());
    peer_.set_option(asio::socket_base::receive_buffer_size(16384));
    peer_.connect(acceptor.local_endpoint());
    Socket accepted(io_);
    acceptor.accept(accepted);
    accepted.set_option(asio::socket_base::send_buffer_size(16384));
    accepted.non_blocking(true);
    connection_ = std::make_unique<Connection>(std::move(accepted));
  }

  // Reads what has arrived at the peer, without waiting once nothing more comes.
  std::string ReadAtPeer() {
    std::string got;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(peer_.native_handle(), buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Sends the write in progress until it is all out, reading at the peer whenever the socket is
  // full; returns what the peer got.
  std::string SendAll() {
    std::string got;
    for (int turn = 0; turn < 100000; ++turn) {
      std::error_code error;
      const SendProgress progress = SendSome(*connection_, error);
      EXPECT_NE(progress, SendProgress::kFailed) << error.message();
      if (progress != SendProgress::kSocketFull) break;
      got += ReadAtPeer();
    }
    EndWrite(*connection_);
    return got + EndAndReadRest();
  }

  // Ends the connection's sending side and reads everything up to the end at the peer.
  std::string EndAndReadRest() {
    ::shutdown(connection_->socket.native_handle(), SHUT_WR);
    std::string rest;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(peer_.native_handle(), buffer, sizeof(buffer), 0)) > 0;) {
      rest.append(buffer, static_cast<std::size_t>(n));
    }
    return rest;
  }

  asio::io_context io_;
  tcp::socket peer_{io_};
  std::unique_ptr<Connection> connection_;
};

TEST_F(ConnectionOutputTest, SendsThatGoOutWholeSettleTheCountInOrder) {
  Connection& c = *connection_;
  std::string expected;
  for (int i = 0; i < 3 * static_cast<int>(kMaxGather) + 5; ++i) {
    const std::string text = "body " + std::to_string(i) + "\n";
    ASSERT_TRUE(QueueOutput(c, MakeBytes(text)));
    expected += text;
  }
  EXPECT_EQ(c.unsent, expected.size());
  ASSERT_TRUE(BeginWrite(c));
  std::error_code error;
  EXPECT_EQ(SendSome(c, error), SendProgress::kAllSent);
  EXPECT_EQ(c.unsent, 0u);
  EXPECT_EQ(c.head, c.writing.size());
  EndWrite(c);
  EXPECT_EQ(EndAndReadRest(), expected);
}

TEST_F(ConnectionOutputTest, TheBodyPastTheCapCountsUntilItsLastByteIsOutWhateverTheSendsTake) {
  Connection& c = *connection_;
  // More than the socket takes at once, so that the sends end part-way through bodies.
  const std::string large(kMaxUnsentOutput + 4096, 'x');
  const std::string small = "after\n";
  ASSERT_TRUE(QueueOutput(c, MakeBytes(small)));
  ASSERT_TRUE(BeginWrite(c));
  ASSERT_TRUE(QueueOutput(c, MakeBytes(large)));  // let past the cap: nothing waits behind
  EXPECT_TRUE(c.whole);
  ASSERT_TRUE(QueueOutput(c, MakeBytes(small)));   // the cap counts only what is not the large one
  EXPECT_FALSE(QueueOutput(c, MakeBytes(large)));  // a second one is refused
  EXPECT_EQ(c.unsent, large.size() + 2 * small.size());

  std::error_code error;
  EXPECT_EQ(SendSome(c, error), SendProgress::kAllSent);  // the first write is one small body
  EndWrite(c);
  EXPECT_EQ(c.unsent, large.size() + small.size());
  EXPECT_EQ(ReadAtPeer(), small);

  ASSERT_TRUE(BeginWrite(c));
  ASSERT_EQ(SendSome(c, error), SendProgress::kSocketFull);
  EXPECT_TRUE(c.whole);
  EXPECT_GT(c.unsent, small.size());
  EXPECT_EQ(SendAll(), large + small);
  EXPECT_FALSE(c.whole);
  EXPECT_EQ(c.unsent, 0u);
}

}  // namespace
}  // namespace parlowen::net_detail
