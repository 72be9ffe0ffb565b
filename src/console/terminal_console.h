#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "console/operator_commands.h"
#include "session/server_observer.h"

namespace asio {
class io_context;
}

namespace parlowen {

class Server;

// The terminal front end of parlowen-server: parses the arguments (server/program_options.h),
// starts the server, prints every chat-pane line on standard output as "[Caption] line", reads
// the commands of console_line.h from standard input (and, with --control PATH, from the peers of
// a ControlSocket, console/control_socket.h, whose answers go to them alone), and runs until the
// server is closed ("close", "closeserver", SIGTERM, SIGINT or SIGHUP, which run "close"). Once the
// server listens it says so in one line on standard error (ListeningLine) and tells a service
// manager it is ready; a close tells the manager it is stopping (server/service_notify.h). The end
// of standard input does not stop the server. Returns the exit status: 0 after a close or after
// answering --help or
// --version, 1 when start-up fails (a live control socket at PATH too), 2 when the arguments are
// wrong (after the error and the usage line on standard error).
int RunTerminalServer(int argc, char** argv);

// The console itself, apart from the process around it: it shows what the server reports and runs
// the operator's lines. `out` gets the pane lines and the answers of help and players, `err` the
// socket errors and the answers to bad commands; each line is flushed as it is written. Every
// method runs on the server thread (the observer calls by the server's contract).
class TerminalConsole final : public ServerObserver, public CommandReplies {
 public:
  // With `io`, pane lines are gathered for kPaneLinesWindow (or until kKeptPaneBytes wait) and
  // written together, one write however many players chat; without, each line is written at
  // once. Everything else is flushed at once, and a line on `out` or `err` first flushes the pane
  // lines before it, as does the console's end.
  TerminalConsole(std::FILE* out, std::FILE* err, asio::io_context* io = nullptr);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void OnPaneLine(Pane pane, std::string_view line) override;
  void OnSocketError(int element, int number, const std::string& description) override;
  void OnServerError(std::string_view line) override;

  // Parses and runs one line of input (without its LF) with RunOperatorCommand. Commands that act
  // on a player name him by slot, as the player list's entries do: a slot that holds no player in
  // play is answered on `err` and nothing happens. After the server has stopped, lines are
  // ignored.
  void ExecuteLine(Server& server, std::string_view line);
  // Writes one line (a LF is added) and flushes.
  void Out(std::string_view line) override;
  void Err(std::string_view line) override;

 private:
  // Writes the pane lines that wait, in one write.
  void FlushPaneLines();
  // What the buffer of waiting pane lines keeps between writes; a larger one is given back, and
  // one that reaches it is written at once.
  static constexpr std::size_t kKeptPaneBytes = 64 * 1024;
  // How long a pane line waits for the ones that follow it: an operator reading along sees no
  // delay, and a busy chat costs the server thread a write per window instead of one per turn.
  static constexpr int kPaneLinesWindowMs = 10;

  std::FILE* out_;
  std::FILE* err_;
  asio::io_context* io_;
  struct Timer;
  std::unique_ptr<Timer> timer_;  // with `io`: armed while pane lines wait
  bool timer_armed_ = false;
  std::string pending_;  // pane lines not yet written
};

}  // namespace parlowen
