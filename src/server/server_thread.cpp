/*
 * Keeps one Server and its io_context on a dedicated thread. Start() blocks on a promise that
 * ThreadMain fulfils before it enters the event loop. After that, requests travel as handlers
 * posted to io_, until the stop hook drops the work guard and the loop runs dry.
 */
#include "server/server_thread.h"

#include "server/stop_signals.h"

namespace parlowen {

ServerThread::ServerThread(ServerOptions options, std::function<void()> on_stopped)
    : work_(asio::make_work_guard(io_)),
      data_dir_(options.data_dir),
      server_(std::make_unique<Server>(io_, std::move(options))),
      on_stopped_(std::move(on_stopped)) {}

ServerThread::~ServerThread() {
  if (thread_.joinable()) {
    io_.stop();
    thread_.join();
  }
  // With the thread joined, nothing runs io_ any more, as StopSignals needs for its destruction.
  signals_.reset();
  server_.reset();
}

StartResult ServerThread::Start(bool handle_signals) {
  std::promise<StartResult> started;
  auto result = started.get_future();
  thread_ = std::thread([this, handle_signals, &started] { ThreadMain(handle_signals, started); });
  StartResult outcome = result.get();
  // A failed ThreadMain returns without running io_, so this join leaves the destructor no thread
  // to stop.
  if (!outcome.status) thread_.join();
  return outcome;
}

void ServerThread::ThreadMain(bool handle_signals, std::promise<StartResult>& started) {
  StartResult outcome;
  outcome.status = server_->Start();
  if (!outcome.status) {
    started.set_value(std::move(outcome));
    return;
  }
  outcome.rooms = server_->RoomList();
  outcome.port = server_->ListeningPort();
  if (handle_signals) signals_ = std::make_unique<StopSignals>(io_, [this] { Stop(false); });
  // However the server stops (a posted request, a signal, a command of the control socket), the
  // server thread then ends as soon as the last writes and closes have completed.
  server_->OnStop([this] {
    // The pending signal wait and the work guard would each keep io_.run() from returning.
    if (signals_) signals_->Cancel();
    work_.reset();
  });
  // Handlers posted between this and run() wait in the queue of io_.
  started.set_value(std::move(outcome));
  io_.run();
  if (on_stopped_) on_stopped_();
}

void ServerThread::Post(std::function<void(Server&)> f) {
  asio::post(io_, [this, f = std::move(f)] {
    server_->FinishEndedConnections();
    if (!server_->stopped()) f(*server_);
  });
}

void ServerThread::RequestClose() {
  asio::post(io_, [this] { Stop(false); });
}

void ServerThread::RequestCloseServer() {
  asio::post(io_, [this] { Stop(true); });
}

void ServerThread::ForceStop() {
  io_.stop();
}

void ServerThread::Stop(bool close_server) {
  if (server_->stopped()) return;
  if (close_server) {
    server_->CloseServer();
  } else {
    server_->Close();
  }
}

}  // namespace parlowen
