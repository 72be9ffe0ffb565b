/*
 * Tests the client's Connection over real loopback sockets. Each peer plays a short script on its
 * own thread and closes its socket when the script returns, while the test body is the client.
 * What arrives is held in the connection's buffer until a read takes it, which is why timeouts,
 * closing and the size cap are checked by what can still be read afterwards. A script that waits
 * in ReadOneFrame needs a message end or a close from the client, or the peer's destructor would
 * never finish joining.
 */
#include "client/connection.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "loopback_peer.h"

namespace parlowen::client {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using asio::ip::tcp;
using test_support::LoopbackPeer;
using test_support::ReadOneFrame;
using test_support::Write;
using wire::Message;

// Uses EXPECT because ASSERT cannot return from a function with a result. After a failure the
// caller gets a connection that is not open.
Connection ConnectTo(const LoopbackPeer& peer) {
  ConnectResult result = Connection::Connect("127.0.0.1", peer.port(), 2s);
  EXPECT_TRUE(result.Ok()) << result.error;
  return std::move(result.connection);
}

TEST(ConnectionTest, SendReadMessageAndWaitClosedAgainstAnEchoPeer) {
  LoopbackPeer peer([](tcp::socket& socket) {
    const std::string frame = ReadOneFrame(socket);
    // The echo comes back in two writes, split inside the message.
    Write(socket, frame.substr(0, 3));
    std::this_thread::sleep_for(20ms);
    Write(socket, frame.substr(3));
  });
  Connection connection = ConnectTo(peer);
  ASSERT_TRUE(connection.IsOpen());
  EXPECT_GE(connection.NativeHandle(), 0);
  ASSERT_EQ(connection.Send({"saymsg", "hello", ""}), Status::kOk);

  const std::optional<wire::Message> echo = connection.ReadMessage(2s);
  ASSERT_TRUE(echo.has_value());
  // The empty last field must survive the round trip: it is a field of its own, not a sign of the
  // message's end.
  EXPECT_EQ(*echo, (Message{"saymsg", {"hello", ""}, true}));
  EXPECT_TRUE(connection.WaitClosed(2s));
  EXPECT_TRUE(connection.PeerClosed());
  EXPECT_EQ(connection.ReadMessage(10ms), std::nullopt);
}

TEST(ConnectionTest, UnframedTextBeforeAndBetweenFrames) {
  LoopbackPeer peer([](tcp::socket& socket) {
    Write(socket, "hello"s +
                      "GLOBALMSG\0a\0"
                      "15\0\xED"s +
                      " 2 ");
    std::this_thread::sleep_for(20ms);
    Write(socket,
          "PLAINMSG\0b\0"
          "3\0\xED"
          "tail"s);
  });
  Connection connection = ConnectTo(peer);
  // Nothing on the wire marks where loose text stops, so it is taken by exact length: 5 bytes here
  // and 3 for " 2 " below.
  EXPECT_EQ(connection.ReadBytes(5, 2s), "hello");
  EXPECT_EQ(connection.ReadMessage(2s), (Message{"GLOBALMSG", {"a", "15"}, true}));
  EXPECT_EQ(connection.ReadBytes(3, 2s), " 2 ");
  EXPECT_EQ(connection.ReadFrame(2s),
            "PLAINMSG\0b\0"
            "3\0"s);
  EXPECT_EQ(connection.ReadUntilClosed(2s), "tail");
  EXPECT_TRUE(connection.PeerClosed());
}

TEST(ConnectionTest, ReadUntilSkipsOtherWords) {
  LoopbackPeer peer([](tcp::socket& socket) {
    Write(socket,
          "GLOBALMSG\0a\0"
          "2\0\xED"
          "ADMINMSG\0b\0"
          "11\0\xED"s);
    Write(socket,
          "MAXINFO\0Parlowen\0"
          "500\0"
          "300\0\xED"s);
    ReadOneFrame(socket);  // hold the connection open until the client is done
  });
  Connection connection = ConnectTo(peer);
  const std::optional<wire::Message> info = connection.ReadUntil("MAXINFO", 2s);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->fields, (std::vector<std::string>{"Parlowen", "500", "300"}));
  // The first call consumed the messages up to and including MAXINFO, so this one finds nothing
  // and has to run into its timeout.
  EXPECT_EQ(connection.ReadUntil("MAXINFO", 50ms), std::nullopt);
  // Ends the peer's ReadOneFrame, so that its thread can be joined.
  EXPECT_EQ(connection.Send({"done"}), Status::kOk);
}

TEST(ConnectionTest, TimeoutsLeaveTheConnectionUsable) {
  LoopbackPeer peer([](tcp::socket& socket) {
    Write(socket, "ALERT");  // a partial frame
    ReadOneFrame(socket);
    Write(socket, "MSG\0x\0\xED"s);
    ReadOneFrame(socket);
  });
  Connection connection = ConnectTo(peer);
  // The read gives up, but "ALERT" stays buffered; it is the WaitClosed below that discards it.
  EXPECT_EQ(connection.ReadMessage(50ms), std::nullopt);
  EXPECT_FALSE(connection.WaitClosed(20ms));
  EXPECT_FALSE(connection.PeerClosed());
  EXPECT_EQ(connection.Receive(10ms), Status::kTimedOut);
  // WaitClosed dropped what was buffered; the rest of the frame still ends a message.
  ASSERT_EQ(connection.SendRaw("go\xED"), Status::kOk);
  EXPECT_EQ(connection.ReadFrame(2s), "MSG\0x\0"s);
  EXPECT_EQ(connection.ReadAvailable(20ms), "");
  EXPECT_EQ(connection.SendRaw("end\xED"), Status::kOk);
}

TEST(ConnectionTest, SendToAGonePeerReportsClosedWithoutASignal) {
  LoopbackPeer peer([](tcp::socket&) {});
  Connection connection = ConnectTo(peer);
  ASSERT_TRUE(connection.WaitClosed(2s));
  Status status = Status::kOk;
  const std::string block(64 * 1024, 'x');
  // The first sends can still succeed, since the system accepts bytes before it learns that the
  // peer is gone. Up to 50 blocks of 64 KiB give the error time to show. A SIGPIPE would end the
  // whole test program here.
  for (int i = 0; i < 50 && status == Status::kOk; ++i) status = connection.SendRaw(block, 1s);
  EXPECT_EQ(status, Status::kClosed);
  EXPECT_FALSE(connection.LastError().empty());
}

TEST(ConnectionTest, FailuresAreStatusValues) {
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    // Port 0 lets the system pick a free port; the acceptor goes at the end of the block, so
    // nothing listens there when Connect tries it.
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = probe.local_endpoint().port();
  }
  const ConnectResult refused = Connection::Connect("127.0.0.1", closed_port, 1s);
  EXPECT_FALSE(refused.Ok());
  EXPECT_FALSE(refused.error.empty());
  EXPECT_FALSE(refused.connection.IsOpen());

  Connection never_opened;
  EXPECT_EQ(never_opened.Send({"saymsg", "x"}), Status::kFailed);
  EXPECT_EQ(never_opened.ReadMessage(10ms), std::nullopt);
  EXPECT_FALSE(never_opened.WaitClosed(10ms));
  EXPECT_EQ(never_opened.NativeHandle(), -1);
}

TEST(ConnectionTest, CloseKeepsBufferedBytesReadable) {
  LoopbackPeer peer([](tcp::socket& socket) {
    Write(socket,
          "PLAINMSG\0x\0"
          "1\0\xED"
          "PLAINMSG\0y\0"
          "1\0\xED"s);
    ReadOneFrame(socket);
  });
  Connection connection = ConnectTo(peer);
  // Each message takes 14 bytes: 8 for the word, 1 for each of the two fields, 3 zero bytes and
  // the end. Both, 28 bytes, must be in the buffer before Close, as nothing can be received after
  // it.
  while (connection.Buffered().size() < 28 && connection.Receive(2s) == Status::kOk) {
  }
  ASSERT_TRUE(connection.ReadMessage(2s).has_value());
  connection.Close();
  // Closing twice must do no harm.
  connection.Close();
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(connection.ReadFrame(10ms),
            "PLAINMSG\0y\0"
            "1\0"s);
  EXPECT_EQ(connection.SendRaw("x"), Status::kFailed);
}

// A peer that sends without end and never a message end: a read gives up at the cap instead of
// buffering on.
TEST(ConnectionTest, WhatIsHeldUnreadIsCapped) {
  LoopbackPeer peer([](tcp::socket& socket) {
    const std::string chunk(1 << 20, 'A');
    std::error_code ec;
    // The bound ends the script even if the client never stopped reading.
    for (std::size_t sent = 0; !ec && sent <= 2 * kMaxBufferedBytes; sent += chunk.size()) {
      asio::write(socket, asio::buffer(chunk), ec);
    }
  });
  Connection c = ConnectTo(peer);
  EXPECT_EQ(c.ReadFrame(20s), std::nullopt);
  EXPECT_NE(c.LastError().find("MiB received and not taken"), std::string::npos) << c.LastError();
  EXPECT_LT(c.Buffered().size(), kMaxBufferedBytes + (1 << 20));
  // The peer may be stuck in a write that nobody reads. Closing makes that write fail, so its
  // thread can end and be joined.
  c.Close();
}

}  // namespace
}  // namespace parlowen::client
