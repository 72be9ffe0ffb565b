/*
 * Ties three stop signals to one callback through a single asynchronous wait.
 */
#include "server/stop_signals.h"

#include <csignal>

namespace parlowen {
namespace {

void IgnoreStraySignals() {
  for (const int number : {SIGPIPE, SIGUSR1, SIGUSR2}) std::signal(number, SIG_IGN);
}

}  // namespace

StopSignals::StopSignals(asio::io_context& io, std::function<void()> on_signal)
    : set_(io, SIGTERM, SIGINT, SIGHUP), on_signal_(std::move(on_signal)) {
  IgnoreStraySignals();
  // Armed once and not renewed; Cancel() completes it with an error, which skips the callback.
  set_.async_wait([this](const std::error_code& error, int) {
    if (!error) on_signal_();
  });
}

void StopSignals::Cancel() {
  std::error_code ignored;
  set_.cancel(ignored);
}

}  // namespace parlowen
