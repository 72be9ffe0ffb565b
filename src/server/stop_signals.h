#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <functional>

namespace parlowen {

// SIGTERM and SIGINT, the operator's way of asking a program to stop. From construction on, both
// signals are caught by the set instead of ending the process; the first one runs `on_signal` on
// a thread that runs `io` (a signal that comes before `io` runs waits for it). Later signals, and
// every signal after Cancel(), do nothing until the object is destroyed.
//
// Threads: construct, cancel and destroy on the thread that runs `io`, or while no thread runs
// it; `io` must outlive the object.
class StopSignals {
 public:
  StopSignals(asio::io_context& io, std::function<void()> on_signal);
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Stops waiting: `on_signal` will not run. The wait no longer keeps `io` busy.
  void Cancel();

 private:
  asio::signal_set set_;
  std::function<void()> on_signal_;
};

}  // namespace parlowen
