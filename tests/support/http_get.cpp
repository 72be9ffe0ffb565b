/*
 * Speaks just enough HTTP over a loopback socket to fetch a page, and picks single values out of
 * text by plain searching. HttpRequest builds the request and hands it to HttpExchange, which
 * sends it, collects bytes until the peer closes or time runs out, and only then splits the
 * answer. The other two functions work on text alone: one finds the port to ask, the other a
 * sample on the page that came back.
 */
#include "support/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace parlowen::testing {

HttpAnswer HttpExchange(std::uint16_t port, std::string_view request,
                        std::chrono::milliseconds timeout) {
  HttpAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return answer;
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse before it has read everything
    sent += static_cast<std::size_t>(n);
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The deadline covers the whole answer, so each poll gets only what is left: after 2 of 5
    // seconds, 3000 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t end = text.find("\r\n\r\n");
  // In "HTTP/1.1 200" the code starts at 9 and ends at 12, hence the least length; an answer cut
  // off inside its headers keeps status 0.
  if (!text.starts_with("HTTP/1.") || end == std::string::npos || text.size() < 12) return answer;
  answer.status = std::atoi(text.substr(9, 3).c_str());
  answer.head = text.substr(0, end);
  answer.body = text.substr(end + 4);
  return answer;
}

HttpAnswer HttpRequest(std::uint16_t port, std::string_view method, std::string_view path) {
  std::string request(method);
  request.append(" ").append(path).append(
      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  return HttpExchange(port, request);
}

std::optional<std::uint16_t> MetricsPortIn(std::string_view errors) {
  constexpr std::string_view kSaid = "Metrics on http://127.0.0.1:";
  const std::size_t said = errors.find(kSaid);
  if (said == std::string_view::npos) return std::nullopt;
  const std::size_t at = said + kSaid.size();
  // Searching for the newline too means that a line still being written counts as not there yet.
  const std::size_t end = errors.find("/metrics\n", at);
  if (end == std::string_view::npos || end == at) return std::nullopt;
  const int port = std::atoi(std::string(errors.substr(at, end - at)).c_str());
  if (port <= 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<double> SampleValue(std::string_view page, std::string_view series) {
  std::size_t at = 0;
  while (at < page.size()) {
    std::size_t end = page.find('\n', at);
    if (end == std::string_view::npos) end = page.size();
    const std::string_view line = page.substr(at, end - at);
    // The space must follow at once, so that asking for "hits" does not match "hits_total 4".
    if (line.size() > series.size() && line.starts_with(series) && line[series.size()] == ' ') {
      return std::strtod(std::string(line.substr(series.size() + 1)).c_str(), nullptr);
    }
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace parlowen::testing
