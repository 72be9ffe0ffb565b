#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/status.h"

namespace asio {
class io_context;
}

// The message bus between lobbies: one NATS connection (the NATS C client), whose messages and
// connection events are handed to the server thread.
namespace parlowen {

// A subject the bus takes: tokens of printable ASCII without spaces, separated by single dots,
// at most 255 characters. With `wildcards`, a token may be "*" and the last one ">" (subscribe
// only). Names from outside (a lobby's name) are checked with this before they become part of a
// subject, so that none can change what a publish or a subscription means.
bool IsValidSubject(std::string_view subject, bool wildcards = false);

struct BusOptions {
  // Waits between reconnect attempts; the client tries again without end.
  std::chrono::milliseconds reconnect_wait{250};
  // How long Connect waits for the server.
  std::chrono::milliseconds connect_timeout{2000};
  // Messages published while the connection is away are kept up to this many bytes and sent
  // when it is back; past it Publish answers kUnavailable.
  int reconnect_buffer_bytes = 8 << 20;
  // Messages received and not yet handled on the server thread; past it they are dropped (and
  // counted) rather than held without bound while the server thread is behind.
  std::size_t max_waiting_messages = 100000;
  // The same for their bytes together, and the largest message taken at all.
  std::size_t max_waiting_bytes = 64 << 20;
  std::size_t max_message_bytes = 1 << 20;
  // Messages this connection publishes are not sent back to its own subscriptions.
  bool no_echo = false;
  // Publish writes to the socket at once instead of leaving the bytes to the client's flusher
  // thread, which waits about a millisecond to gather more. A write that cannot go out within
  // `write_deadline` counts as a lost connection (kept buffered, and `lost` is told).
  bool send_at_once = false;
  std::chrono::milliseconds write_deadline{0};  // 0: the client's default
  // Told on the server thread when the connection is lost, and when it is back.
  std::function<void()> lost;
  std::function<void()> back;
};

// Threads: construct, call and destroy on the server thread. The client's own threads receive
// and reconnect; every handler given here runs on the server thread from a fresh event, and
// none runs once the bus is destroyed.
class NatsBus {
 public:
  explicit NatsBus(asio::io_context& io);
  ~NatsBus();
  NatsBus(const NatsBus&) = delete;
  NatsBus& operator=(const NatsBus&) = delete;

  // Connects to `url` ("nats://HOST:PORT"). kInvalid for another form or one with credentials
  // (they would stand on the command line); kUnavailable when the server does not answer. Once
  // connected, a lost connection is made again by the client, with `lost` and `back` told.
  Status Connect(std::string_view url, BusOptions options = {});

  // Sends `payload` (any bytes) on `subject`. kInvalid for a subject IsValidSubject refuses;
  // kUnavailable when not connected and the reconnect buffer is full.
  Status Publish(std::string_view subject, std::string_view payload);

  // Calls `handler(subject, payload)` on the server thread for every message on `subject`
  // (wildcards allowed) until the bus is destroyed. The server has it once Flush returns ok.
  using Handler = std::function<void(std::string subject, std::string payload)>;
  Status Subscribe(std::string_view subject, Handler handler);

  // A round trip to the server: everything published and subscribed before has reached it.
  Status Flush(std::chrono::milliseconds timeout);

  // Messages dropped because too many waited for the server thread, or because the client's
  // own queue of a subscription overflowed. Any thread.
  std::uint64_t dropped() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlowen
