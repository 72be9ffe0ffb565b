// A one-connection TCP peer on the loopback interface for the client library's tests, with two
// blocking helpers for its side of the conversation, and a stand-in for standard input.
#ifndef PARLOWEN_TESTS_CLIENT_LOOPBACK_PEER_H_
#define PARLOWEN_TESTS_CLIENT_LOOPBACK_PEER_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "wire/frame.h"

namespace parlowen::client::test_support {

// Listens on an ephemeral loopback port, accepts one client on its own thread and runs `serve`
// with the accepted socket there; the socket is closed when `serve` returns. The destructor joins
// that thread, so whatever `serve` waits for (the client closing, say) must happen before it.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::function<void(asio::ip::tcp::socket&)> serve)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        port_(acceptor_.local_endpoint().port()),
        thread_([this, serve = std::move(serve)] {
          asio::ip::tcp::socket socket(io_);
          std::error_code ec;
          acceptor_.accept(socket, ec);
          accepted_ = true;
          if (!ec) serve(socket);
        }) {}

  ~LoopbackPeer() {
    if (!accepted_) {  // unblock the accept of a test that never connected
      asio::ip::tcp::socket poke(io_);
      std::error_code ec;
      poke.connect(acceptor_.local_endpoint(), ec);
    }
    thread_.join();
  }

  std::uint16_t port() const { return port_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::atomic<bool> accepted_{false};
  std::thread thread_;
};

// Reads from `socket` up to and including the first message end (less when the client closes
// first: then what came, possibly "").
inline std::string ReadOneFrame(asio::ip::tcp::socket& socket) {
  std::string data;
  std::error_code ec;
  asio::read_until(socket, asio::dynamic_buffer(data), MSG_END, ec);
  return data;
}

inline void Write(asio::ip::tcp::socket& socket, std::string_view bytes) {
  std::error_code ec;
  asio::write(socket, asio::buffer(bytes), ec);
}

// A pipe whose read end holds `text` and then ends, as standard input does; the caller closes it.
inline int InputOf(const std::string& text) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  return fds[0];
}

}  // namespace parlowen::client::test_support

#endif  // PARLOWEN_TESTS_CLIENT_LOOPBACK_PEER_H_
