#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <functional>

namespace parlowen {

// The signals a server process gets from its operator, its terminal and its service manager.
// SIGTERM, SIGINT and SIGHUP (a terminal that hangs up, such as a dropped ssh session) ask the
// program to stop: from construction on, all three are caught by the set instead of ending the
// process, and the first one runs `on_signal` ("Close", which saves) on a thread that runs `io` (a
// signal that comes before `io` runs waits for it). Later signals, and every signal after
// Cancel(), do nothing until the object is destroyed.
//
// Construction also sets SIGPIPE, SIGUSR1 and SIGUSR2 to be ignored for the whole process, for
// good: a reader of standard output or a control peer that goes away must not end the server, and
// the two user signals, which mean nothing here, must not end it without saving either. SIGQUIT
// keeps its default (an immediate end with a core dump, nothing saved), the operator's way out of
// a server that no longer answers.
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
