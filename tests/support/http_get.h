#pragma once

// A minimal HTTP/1.1 exchange for the tests of the metrics endpoint: one request on a new
// connection to 127.0.0.1, the whole answer read until the server closes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::testing {

struct HttpAnswer {
  int status = 0;  // 0: no answer (refused, closed early, or too slow)
  std::string head;
  std::string body;
};

// Sends `request` as it is (the test writes the request line and the headers) and reads what comes
// back until the connection closes or `timeout` passes.
HttpAnswer HttpExchange(std::uint16_t port, std::string_view request,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// "METHOD PATH HTTP/1.1" with a Host header and "Connection: close".
HttpAnswer HttpRequest(std::uint16_t port, std::string_view method, std::string_view path);
inline HttpAnswer Scrape(std::uint16_t port) {
  return HttpRequest(port, "GET", "/metrics");
}

// The port of the metrics endpoint a server started with `--metrics 127.0.0.1:0` named on its
// standard error ("Metrics on http://127.0.0.1:PORT/metrics"); nullopt when it has not yet.
std::optional<std::uint16_t> MetricsPortIn(std::string_view errors);

// The value of the sample `series` on the page (the metric name and its labels as the page writes
// them, e.g. parlowen_logins_total{outcome="ok"}); nullopt when it is not there.
std::optional<double> SampleValue(std::string_view page, std::string_view series);

}  // namespace parlowen::testing
