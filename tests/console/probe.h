#pragma once

// What reached a client, found with a probe: the client sends "gameslist", and every byte that
// arrives in front of the GAMESLIST answer (framed messages and unframed text alike) was sent to it
// before the probe was handled, since one connection's output keeps its order.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "wire/frame.h"

namespace parlowen::testing {

// The shutdown notice as it goes over the wire: "GLOBALMSG", the text, no number field.
inline std::string ShutdownNoticeBytes() {
  static constexpr char kBytes[] =
      "GLOBALMSG\0The server is down, please try to reconnect later.\0\xED";
  return std::string(kBytes, sizeof kBytes - 1);
}

struct Drained {
  std::string bytes;    // in arrival order, up to the probe's answer
  bool closed = false;  // the server closed the connection instead of answering
};

inline Drained DrainToProbe(client::Connection& c) {
  Drained got;
  if (c.SendRaw(wire::Frame({"gameslist"})) != client::Status::kOk) {
    got.bytes = c.ReadUntilClosed(std::chrono::milliseconds(3000));
    got.closed = true;
    return got;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string_view buffered = c.Buffered();
    const std::size_t answer = buffered.find(std::string_view("GAMESLIST\0", 10));
    const std::size_t end = answer == std::string::npos ? answer : buffered.find('\xED', answer);
    if (end != std::string::npos) {
      got.bytes = std::string(buffered.substr(0, answer));
      c.ReadBytes(end + 1);
      return got;
    }
    if (c.Receive(std::chrono::milliseconds(100)) == client::Status::kClosed) break;
  }
  got.bytes = std::string(c.Buffered());
  got.closed = c.PeerClosed();
  if (!got.closed) ADD_FAILURE() << "no answer to the probe";
  return got;
}

}  // namespace parlowen::testing
