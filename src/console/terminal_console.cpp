#include "console/terminal_console.h"

#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>

#include "console/console_line.h"
#include "console/line_reader.h"
#include "console/operator_commands.h"
#include "core/data_folder.h"
#include "core/text.h"
#include "server/server.h"
#include "session/chat_panes.h"
#include "session/lobby.h"
#include "session/slots.h"

namespace parlowen {
namespace {

void WriteLine(std::FILE* file, std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), file);
  std::fflush(file);
}

}  // namespace

void TerminalConsole::Out(std::string_view line) {
  WriteLine(out_, line);
}

void TerminalConsole::Err(std::string_view line) {
  WriteLine(err_, line);
}

void TerminalConsole::OnPaneLine(Pane pane, std::string_view line) {
  // A pane line holds text that players typed: it stays one line of the output whatever it holds.
  std::string out = "[";
  out.append(kPaneCaptions[static_cast<std::size_t>(pane)]).append("] ").append(OneLine(line));
  Out(out);
}

void TerminalConsole::OnSocketError(int, int number, const std::string& description) {
  Err("Error # " + std::to_string(number) + ": " + OneLine(description));
}

int TerminalConsole::EntrySlot(Server& server, int slot) {
  if (SlotPlaying(server.lobby(), slot)) return slot;
  Err("No player in slot " + std::to_string(slot) + ".");
  return 0;
}

void TerminalConsole::PrintPlayers(Server& server) {
  bool any = false;
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    if (!SlotPlaying(server.lobby(), slot)) continue;
    any = true;
    Out(std::to_string(slot) + ": " + OneLine(Trim(server.state().SlotName(slot))) + ", " +
        SlotAddress(server.lobby(), slot) + ", access " +
        std::to_string(server.state().SlotAccess(slot)));
  }
  if (!any) Out("No players in play.");
}

void TerminalConsole::ExecuteLine(Server& server, std::string_view line) {
  if (server.stopped()) return;
  const ParsedLine parsed = ParseConsoleLine(line);
  if (parsed.kind == ParsedLine::Kind::kEmpty) return;
  if (parsed.kind == ParsedLine::Kind::kError) {
    Err(parsed.error);
    return;
  }
  Run(server, parsed.command);
}

void TerminalConsole::Run(Server& server, const ConsoleCommand& c) {
  switch (c.verb) {
    case ConsoleVerb::kHelp: {
      const std::string help = ConsoleHelpText();
      std::fwrite(help.data(), 1, help.size(), out_);
      std::fflush(out_);
      return;
    }
    case ConsoleVerb::kPlayers:
      PrintPlayers(server);
      return;
    case ConsoleVerb::kAdmin:
      OperatorSend(server, Channel::kAdmin, c.text, -1, -1);
      return;
    case ConsoleVerb::kGlobal:
      OperatorSend(server, Channel::kGlobal, c.text, -1, -1);
      return;
    case ConsoleVerb::kBroadcast:
      OperatorSend(server, Channel::kBroadcast, c.text, -1, -1);
      return;
    case ConsoleVerb::kEmote:
      OperatorSend(server, Channel::kEmote, c.text, -1, -1);
      return;
    case ConsoleVerb::kRoom:
      if (c.number < 1 || c.number > server.state().MaxRooms()) {
        Err("No room " + std::to_string(c.number) + ".");
        return;
      }
      // Room N is row N-1 of the room list, as the window selects it.
      OperatorSend(server, Channel::kRoom, c.text, -1, c.number - 1);
      return;
    case ConsoleVerb::kPrivate:
    case ConsoleVerb::kKick:
    case ConsoleVerb::kBan:
    case ConsoleVerb::kPoints:
      RunOnPlayer(server, c);
      return;
    case ConsoleVerb::kClose:
      server.Close();
      return;
    case ConsoleVerb::kCloseServer:
      server.CloseServer();
      return;
  }
}

void TerminalConsole::RunOnPlayer(Server& server, const ConsoleCommand& c) {
  const int slot = EntrySlot(server, c.number);
  if (slot == 0) return;
  switch (c.verb) {
    case ConsoleVerb::kPrivate:
      OperatorSend(server, Channel::kPrivate, c.text, slot, -1);
      return;
    case ConsoleVerb::kKick:
      OperatorKick(server, slot, c.text);
      return;
    case ConsoleVerb::kBan:
      if (c.text.empty()) {
        Err("Nothing banned: the reason is empty (two spaces after the slot ban without one).");
      }
      OperatorBan(server, slot, c.text);
      return;
    case ConsoleVerb::kPoints:
      OperatorAddPoints(server, Trim(server.state().SlotName(slot)), c.text);
      return;
    default:
      return;
  }
}

namespace {

constexpr const char* kUsage = "usage: parlowen-server [--data-dir DIR]";

// The parsed command line; nullopt (after a line on standard error) when it is not understood.
std::optional<std::filesystem::path> DataDirFromArguments(int argc, char** argv) {
  std::filesystem::path data_dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      data_dir = argv[++i];
    } else {
      WriteLine(stderr, kUsage);
      return std::nullopt;
    }
  }
  if (data_dir.empty()) data_dir = ExecutableFolder(argc > 0 ? argv[0] : "parlowen-server");
  return data_dir;
}

// The running process: the server, its console, standard input and the signals, all on one
// io_context run by the calling thread. The work guard keeps the loop alive until the server is
// closed; after that the loop ends once the last notices are written and the sockets are closed.
class TerminalSession {
 public:
  explicit TerminalSession(const std::filesystem::path& data_dir)
      : console_(stdout, stderr),
        server_(io_, Options(data_dir, console_)),
        work_(asio::make_work_guard(io_)),
        signals_(io_, SIGTERM, SIGINT),
        reader_(STDIN_FILENO, [this](std::string line, bool too_long) {
          asio::post(io_, [this, line = std::move(line), too_long] { OnLine(line, too_long); });
        }) {}

  int Run() {
    // Signals that arrive during start-up wait in the set and close the server right after.
    signals_.async_wait([this](const std::error_code& error, int) {
      if (!error) server_.Close();
      AfterCommand();
    });
    if (Status s = server_.Start(); !s) {
      console_.Err("parlowen-server: " + OneLine(s.message()));
      return 1;
    }
    if (!reader_.Start()) console_.Err("parlowen-server: cannot read standard input");
    io_.run();
    reader_.Stop();
    return server_.stopped() ? 0 : 1;
  }

 private:
  static ServerOptions Options(const std::filesystem::path& data_dir, TerminalConsole& console) {
    ServerOptions options;
    options.data_dir = data_dir;
    options.observer = &console;
    return options;
  }

  void OnLine(const std::string& line, bool too_long) {
    if (too_long) {
      if (!server_.stopped()) console_.Err("Line too long: ignored.");
      return;
    }
    console_.ExecuteLine(server_, line);
    AfterCommand();
  }

  // Once the server has stopped, nothing of ours keeps the loop alive any longer.
  void AfterCommand() {
    if (!server_.stopped()) return;
    work_.reset();
    std::error_code ignored;
    signals_.cancel(ignored);  // the set stays installed: a second signal now does nothing
  }

  asio::io_context io_;
  TerminalConsole console_;
  Server server_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::signal_set signals_;
  LineReader reader_;
};

}  // namespace

int RunTerminalServer(int argc, char** argv) {
  const std::optional<std::filesystem::path> data_dir = DataDirFromArguments(argc, argv);
  if (!data_dir) return 1;
  // A reader of standard output that goes away must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  TerminalSession session(*data_dir);
  return session.Run();
}

}  // namespace parlowen
