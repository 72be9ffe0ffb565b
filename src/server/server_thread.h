#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "server/server.h"

namespace parlowen {

class StopSignals;

// What start-up hands back: the outcome and, when it worked, the room list rows and the port the
// listener is bound to.
struct StartResult {
  Status status = Status::Ok();
  std::vector<std::string> rooms;
  std::uint16_t port = 0;
};

// Runs a Server on a thread of its own, as the console window and the tests need it: the thread
// runs the io_context, Start() runs on that thread, and everything else reaches the server by
// posting.
//
// Threads: the methods of this class are called from one controlling thread (the Qt thread);
// the functions given to Post() and Run() run on the server thread. `on_stopped` is called on the
// server thread once the io_context has run out of work after a Close or Close Server (or after
// ForceStop()); it must only forward the news (for example with a queued invocation).
class ServerThread {
 public:
  ServerThread(ServerOptions options, std::function<void()> on_stopped);
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Starts the server thread and Server::Start() on it, and waits for the outcome. On failure the
  // thread has ended and nothing listens. Call once. With `handle_signals`, SIGTERM, SIGINT and
  // SIGHUP run the "Close" shutdown (server/stop_signals.h).
  StartResult Start(bool handle_signals = false);

  // Queues f to run on the server thread; dropped once the server has stopped.
  void Post(std::function<void(Server&)> f);

  // "Close" / "Close Server", posted to the server thread. Either one lets the server thread end
  // when the server has finished its last writes; the first request wins.
  void RequestClose();
  void RequestCloseServer();

  // Ends the server thread at once, even with work pending (the last resort after a close that
  // does not finish).
  void ForceStop();

  // Runs f on the server thread and waits for its result. For tests and start-up only: the caller
  // is blocked meanwhile. The server must be running (started, not stopped).
  template <typename F>
  auto Run(F f) -> std::invoke_result_t<F, Server&> {
    using R = std::invoke_result_t<F, Server&>;
    std::promise<R> done;
    auto result = done.get_future();
    asio::post(io_, [&] {
      server_->FinishEndedConnections();
      if constexpr (std::is_void_v<R>) {
        f(*server_);
        done.set_value();
      } else {
        done.set_value(f(*server_));
      }
    });
    return result.get();
  }

  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The server itself: touch it only from functions given to Post() or Run().
  Server& server() { return *server_; }

 private:
  void Stop(bool close_server);
  void ThreadMain(bool handle_signals, std::promise<StartResult>& started);

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::filesystem::path data_dir_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<StopSignals> signals_;  // server thread only
  std::function<void()> on_stopped_;
  std::thread thread_;
};

}  // namespace parlowen
