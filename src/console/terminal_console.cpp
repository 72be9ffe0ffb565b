#include "console/terminal_console.h"

#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>

#include "console/console_line.h"
#include "console/control_socket.h"
#include "console/line_reader.h"
#include "console/operator_commands.h"
#include "core/text.h"
#include "server/account_transfer_command.h"
#include "server/program_options.h"
#include "server/server.h"
#include "server/service_notify.h"
#include "server/stop_signals.h"
#include "session/chat_panes.h"

namespace parlowen {
namespace {

// Writes the line and a LF. Players' texts reach the terminal in pane lines and answers: their
// control bytes go out escaped (EscapeControlBytes). A LF is kept, so that a multi-line answer
// (help) stays several lines; pane lines and players' names and guilds have theirs replaced by
// spaces before they get here.
// Appends the text as one line: CR and LF become spaces (OneLine), then the control bytes are
// escaped as EscapeControlBytes does.
void AppendOneLineEscaped(std::string& out, std::string_view text) {
  AppendControlBytesEscaped(out, OneLine(text));
}

void PutLine(std::FILE* file, std::string_view line) {
  std::string out = EscapeControlBytes(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), file);
}

// Writes the bytes with as few system calls as the file takes: one, when it has a descriptor
// (whatever was buffered in the stream goes first).
void WriteAll(std::FILE* file, std::string_view bytes) {
  std::fflush(file);
  const int fd = ::fileno(file);
  while (fd >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a reader that went away, a full disk: the lines are lost
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd < 0) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
  }
}

}  // namespace

struct TerminalConsole::Timer {
  explicit Timer(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
};

TerminalConsole::TerminalConsole(std::FILE* out, std::FILE* err, asio::io_context* io)
    : out_(out), err_(err), io_(io), timer_(io ? std::make_unique<Timer>(*io) : nullptr) {}

TerminalConsole::~TerminalConsole() {
  // The timer's wait ends as cancelled, and its handler touches nothing of this object then.
  FlushPaneLines();
}

void TerminalConsole::FlushPaneLines() {
  if (timer_armed_) {
    timer_armed_ = false;
    timer_->timer.cancel();
  }
  if (pending_.empty()) return;
  WriteAll(out_, pending_);
  pending_.clear();
  if (pending_.capacity() > kKeptPaneBytes) pending_.shrink_to_fit();
}

void TerminalConsole::Out(std::string_view line) {
  FlushPaneLines();
  PutLine(out_, line);
  std::fflush(out_);
}

void TerminalConsole::Err(std::string_view line) {
  FlushPaneLines();
  std::fflush(out_);
  PutLine(err_, line);
  std::fflush(err_);
}

void TerminalConsole::OnPaneLine(Pane pane, std::string_view line) {
  // A pane line holds text that players typed: it stays one line of the output whatever it holds.
  pending_.push_back('[');
  pending_.append(kPaneCaptions[static_cast<std::size_t>(pane)]).append("] ");
  AppendOneLineEscaped(pending_, line);
  pending_.push_back('\n');
  if (io_ == nullptr || pending_.size() >= kKeptPaneBytes) {
    FlushPaneLines();
  } else if (!timer_armed_) {
    timer_armed_ = true;
    timer_->timer.expires_after(std::chrono::milliseconds(kPaneLinesWindowMs));
    timer_->timer.async_wait([this](const std::error_code& error) {
      if (error) return;  // cancelled: flushed already, or the console has gone
      timer_armed_ = false;
      FlushPaneLines();
    });
  }
}

void TerminalConsole::OnSocketError(int, int number, const std::string& description) {
  Err("Error # " + std::to_string(number) + ": " + OneLine(description));
}

void TerminalConsole::OnServerError(std::string_view line) {
  Err(OneLine(line));
}

void TerminalConsole::ExecuteLine(Server& server, std::string_view line) {
  if (server.stopped()) return;
  RunConsoleLine(server, line, this);
}

namespace {

constexpr const char* kProgram = "parlowen-server";
constexpr const char* kSummary =
    "The Parlowen game-lobby server without a window: the chat panes on standard output, operator\n"
    "commands on standard input (type help) and on the --control socket (parlowen-ctl).\n"
    "SIGTERM, SIGINT and SIGHUP run \"close\".";

// The running process: the server, its console, standard input, the control socket and the
// signals, all on one io_context run by the calling thread. The work guard keeps the loop alive
// until the server is closed; after that the loop ends once the last notices are written and the
// sockets are closed.
class TerminalSession {
 public:
  explicit TerminalSession(const ProgramOptions& program)
      : console_(stdout, stderr, &io_),
        server_(io_, Options(program, console_)),
        work_(asio::make_work_guard(io_)),
        signals_(io_,
                 [this] {
                   server_.Close();
                   AfterCommand();
                 }),
        reader_(STDIN_FILENO, [this](std::string line, bool too_long) {
          asio::post(io_, [this, line = std::move(line), too_long] { OnLine(line, too_long); });
        }) {
    if (!program.control.empty()) {
      control_path_ = program.control;
      control_ = std::make_unique<ControlSocket>(io_, server_, [this] { AfterCommand(); });
    }
  }

  int Run() {
    // The control socket first: a server that already runs on it stops this one before anything
    // in the data folder is touched.
    if (control_) {
      if (Status s = control_->Open(control_path_); !s) {
        console_.Err("parlowen-server: " + OneLine(s.message()));
        return 1;
      }
    }
    if (Status s = server_.Start(); !s) {
      console_.Err("parlowen-server: " + OneLine(s.message()));
      return 1;
    }
    if (control_) control_->Accept();
    const std::string listening = ListeningLine(server_.options().listen_address,
                                                server_.ListeningPort(), server_.folder().root());
    if (server_.MetricsPort() != 0) {
      console_.Err(MetricsLine(*server_.options().metrics, server_.MetricsPort()));
    }
    console_.Err(listening);
    NotifyServiceReady(listening);
    if (!reader_.Start()) console_.Err("parlowen-server: cannot read standard input");
    io_.run();
    reader_.Stop();
    return server_.stopped() ? 0 : 1;
  }

 private:
  static ServerOptions Options(const ProgramOptions& program, TerminalConsole& console) {
    ServerOptions options;
    options.data_dir = program.data_dir;
    options.hash_threads = program.hash_threads;
    options.metrics = program.metrics;
    options.database = program.database;
    options.lease_seconds = program.lease_seconds;
    options.bus_url = program.bus;
    options.lobby_name = program.lobby;
    options.observer = &console;
    return options;
  }

  void OnLine(const std::string& line, bool too_long) {
    server_.FinishEndedConnections();
    if (too_long) {
      if (!server_.stopped()) console_.Err("Line too long: ignored.");
      return;
    }
    console_.ExecuteLine(server_, line);
    AfterCommand();
  }

  // Once the server has stopped, nothing of ours keeps the loop alive any longer.
  void AfterCommand() {
    if (!server_.stopped() || !work_.owns_work()) return;
    NotifyServiceStopping();
    work_.reset();
    signals_.Cancel();  // the set stays installed: a second signal now does nothing
  }

  asio::io_context io_;
  TerminalConsole console_;
  Server server_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  StopSignals signals_;  // a signal during start-up waits, and closes the server right after
  LineReader reader_;
  std::filesystem::path control_path_;
  std::unique_ptr<ControlSocket> control_;  // with --control; lets go when the server stops
};

}  // namespace

int RunTerminalServer(int argc, char** argv) {
  int status = 0;
  const std::optional<ProgramOptions> options =
      ReadCommandLine(argc, argv, kProgram, kSummary, EmptyDataDir::kRejected, status);
  if (!options) return status;
  if (WantsAccountTransfer(*options)) return RunAccountTransfer(*options, kProgram, stdout, stderr);
  // A reader of standard output that goes away must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  TerminalSession session(*options);
  return session.Run();
}

}  // namespace parlowen
