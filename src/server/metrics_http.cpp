#include "server/metrics_http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "core/text.h"

namespace parlowen {

// The page maker, for the library's callback.
struct MetricsHttpAccess {
  static std::string Page(const MetricsHttp& http) { return http.page_(); }
};

namespace {

constexpr const char* kMetricsPath = "/metrics";
constexpr const char* kPrometheusText = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kPlainText = "text/plain; charset=utf-8";
constexpr int kListenBacklog = 16;

// One answer, queued whole. MHD_NO makes the library close the connection.
MHD_Result Reply(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* type, const char* allow = nullptr) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (allow != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// Runs on the library's thread once a request's headers are in. The answer is queued at once: a
// request body is never read (nothing here takes one), and the library closes a connection whose
// body was left unread once the answer is out.
MHD_Result Answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t*, void**) {
  try {
    if (std::strcmp(url, kMetricsPath) != 0) {
      return Reply(connection, MHD_HTTP_NOT_FOUND, "Not found: only /metrics is served.\n",
                   kPlainText);
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD are served.\n",
                   kPlainText, "GET, HEAD");
    }
    return Reply(connection, MHD_HTTP_OK,
                 MetricsHttpAccess::Page(*static_cast<const MetricsHttp*>(self)), kPrometheusText);
  } catch (const std::exception&) {
    return MHD_NO;  // no memory for the page: this connection closes, the next one is served
  }
}

std::string Why(std::string_view what, const MetricsAddress& address) {
  return "cannot serve metrics on " + MetricsAddressText(address) + ": " + std::string(what);
}

// A listening socket bound to the address; -1 with `error` set when it cannot be had.
int Listen(const MetricsAddress& address, std::string& error, std::uint16_t& port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool v6 = address.host.find(':') != std::string::npos;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    if (::inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr) != 1) {
      error = "not an IPv6 address";
      return -1;
    }
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    if (::inet_pton(AF_INET, address.host.c_str(), &in4->sin_addr) != 1) {
      error = "not an IPv4 address";
      return -1;
    }
    length = sizeof *in4;
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length);
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return fd;
}

}  // namespace

std::optional<MetricsAddress> ParseMetricsAddress(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const auto port = ParseWholeNumberIn(text.substr(colon + 1), 0, 65535);
  if (!port) return std::nullopt;
  MetricsAddress address;
  address.port = static_cast<std::uint16_t>(*port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    address.host = std::string(host.substr(1, host.size() - 2));
    in6_addr probe;
    if (::inet_pton(AF_INET6, address.host.c_str(), &probe) != 1) return std::nullopt;
  } else {
    address.host = std::string(host);
    in_addr probe;
    if (::inet_pton(AF_INET, address.host.c_str(), &probe) != 1) return std::nullopt;
  }
  return address;
}

std::string MetricsAddressText(const MetricsAddress& address) {
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

Status MetricsHttp::Start(const MetricsAddress& address, std::function<std::string()> page,
                          std::unique_ptr<MetricsHttp>& started) {
  std::string error;
  std::uint16_t port = 0;
  const int fd = Listen(address, error, port);
  if (fd < 0) return Status::Error(Why(error, address));
  std::unique_ptr<MetricsHttp> http(new MetricsHttp(std::move(page), port));
  // One thread of the library's own polls every connection; no thread per connection. Without
  // MHD_USE_ERROR_LOG the library writes nothing to standard error: a scraper's faults cost it
  // its connection and nothing else. The library owns the socket from here on (it closes it when
  // it stops, or fails to start).
  http->daemon_ = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &Answer, http.get(),
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(fd), MHD_OPTION_CONNECTION_LIMIT,
      kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxConnectionsPerAddress,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory, MHD_OPTION_CONNECTION_TIMEOUT,
      kIdleTimeoutSeconds, MHD_OPTION_END);
  if (http->daemon_ == nullptr) {
    return Status::Error(Why("the HTTP server could not be started", address));
  }
  started = std::move(http);
  return Status::Ok();
}

MetricsHttp::~MetricsHttp() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

}  // namespace parlowen
