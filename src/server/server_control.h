#pragma once

#include <cstdint>

// The server as a whole, as the operator's commands see it: whether it has stopped, its two
// stops, and the figures of the "status" answer. Server implements it. Server thread only.
namespace parlowen {

class ServerControl {
 public:
  // "Close" and "Close Server" (server.h); each runs at most once, and after either stopped() is
  // true.
  virtual void Close() = 0;
  virtual void CloseServer() = 0;
  virtual bool stopped() const = 0;
  // Milliseconds on the monotonic clock since the start began.
  virtual std::int64_t UptimeMs() = 0;
  // The port the listener is bound to.
  virtual std::uint16_t ListeningPort() const = 0;

 protected:
  ServerControl() = default;
  ServerControl(const ServerControl&) = default;
  ServerControl& operator=(const ServerControl&) = default;
  ~ServerControl() = default;
};

}  // namespace parlowen
