#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/status.h"

struct MHD_Daemon;

// The metrics endpoint: "GET /metrics" over HTTP, served by the HTTP library's own thread.
namespace parlowen {

// Where the endpoint listens: an IPv4 address in dotted form or an IPv6 address (without its
// brackets), and a port (0: any free one).
struct MetricsAddress {
  std::string host;
  std::uint16_t port = 0;
};

// Parses "HOST:PORT": HOST an IPv4 address in dotted form ("127.0.0.1") or an IPv6 address in
// brackets ("[::1]"), PORT a whole number 0..65535. Names are not looked up. nullopt for anything
// else.
std::optional<MetricsAddress> ParseMetricsAddress(std::string_view text);

// "HOST:PORT" as ParseMetricsAddress reads it (an IPv6 host in brackets).
std::string MetricsAddressText(const MetricsAddress& address);

// Serves "GET /metrics" (and HEAD) with the text `page()` makes, as "text/plain; version=0.0.4";
// any other path is 404, any other method on /metrics 405. Nothing else is served.
//
// Threads: the library runs one thread of its own, which calls `page` for each request; `page`
// must be safe to call there, at any time until the endpoint is destroyed, and must not wait for
// the server thread. What one scraper can make it hold is bounded: kMaxConnections connections
// (kMaxConnectionsPerAddress from one address), kRequestMemory bytes of request per connection
// (a larger request is refused), and a connection idle for kIdleTimeoutSeconds is closed.
// Construct and destroy on one thread; destruction stops the thread, closes every connection and
// the listening socket, and returns once `page` is no longer running.
class MetricsHttp {
 public:
  static constexpr unsigned kMaxConnections = 16;
  static constexpr unsigned kMaxConnectionsPerAddress = 4;
  static constexpr std::size_t kRequestMemory = 16 * 1024;
  static constexpr unsigned kIdleTimeoutSeconds = 10;

  // Listens on `address` and starts serving; on failure nothing listens and the Status says why in
  // one line.
  static Status Start(const MetricsAddress& address, std::function<std::string()> page,
                      std::unique_ptr<MetricsHttp>& started);
  ~MetricsHttp();
  MetricsHttp(const MetricsHttp&) = delete;
  MetricsHttp& operator=(const MetricsHttp&) = delete;

  // The port it listens on (the real one when 0 was asked for).
  std::uint16_t port() const { return port_; }

 private:
  MetricsHttp(std::function<std::string()> page, std::uint16_t port)
      : page_(std::move(page)), port_(port) {}

  std::function<std::string()> page_;
  std::uint16_t port_;
  MHD_Daemon* daemon_ = nullptr;

  friend struct MetricsHttpAccess;
};

}  // namespace parlowen
