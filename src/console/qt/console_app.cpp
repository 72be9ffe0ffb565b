#include "console/qt/console_app.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "console/control_socket.h"
#include "console/qt/console_bridge.h"
#include "console/qt/console_window.h"
#include "console/qt/operator_asker.h"
#include "console/qt/status_light.h"
#include "server/account_transfer_command.h"
#include "server/program_options.h"
#include "server/server_thread.h"

namespace parlowen::window {
namespace {

constexpr const char* kProgram = "parlowen-console";
constexpr const char* kSummary =
    "The Parlowen game-lobby server with its console window and tray icon. Qt's own options\n"
    "(-platform NAME, ...) are taken as well. SIGTERM, SIGINT and SIGHUP run \"Close\".";
constexpr const char* kNoConfirm = "--no-confirm";
constexpr OwnOptions kOwnOptions{
    " [--no-confirm] [Qt options]",
    "  --no-confirm      stopping asks nothing, and a start-up failure shows no box (for\n"
    "                    scripts)\n"};

// The arguments without --no-confirm (the window's own flag, which the server's option parser
// does not know), and whether it was there.
std::vector<char*> WithoutNoConfirm(int argc, char** argv, bool& no_confirm) {
  // no_confirm is only ever set to true, so the caller must start it at false. Index 0 is the
  // program's name and is kept whatever it says. For example {"p", "--no-confirm", "--data-dir",
  // "d"} becomes {"p", "--data-dir", "d", nullptr}. The pointers still refer to argv's own
  // strings.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], kNoConfirm) == 0) {
      no_confirm = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  // Ends the list with a null pointer as argv itself ends; callers take 1 off the size for it,
  // which gives a count of 3 in the example above.
  rest.push_back(nullptr);
  return rest;
}

}  // namespace

int RunConsoleWith(int argc, char** argv, OperatorAsker& asker) {
  QApplication::setQuitOnLastWindowClosed(false);  // the window hides into the tray

  bool no_confirm = false;
  std::vector<char*> args = WithoutNoConfirm(argc, argv, no_confirm);
  const int count = static_cast<int>(args.size()) - 1;
  int status = 0;
  const std::optional<ProgramOptions> parsed = ReadCommandLine(
      count, args.data(), kProgram, kSummary, EmptyDataDir::kExecutableFolder, status, kOwnOptions);
  if (!parsed) return status;
  if (WantsAccountTransfer(*parsed)) return RunAccountTransfer(*parsed, kProgram, stdout, stderr);
  ServerOptions options;
  options.data_dir = parsed->data_dir;
  options.hash_threads = parsed->hash_threads;
  options.metrics = parsed->metrics;
  options.database = parsed->database;
  options.lease_seconds = parsed->lease_seconds;
  options.bus_url = parsed->bus;
  options.lobby_name = parsed->lobby;

  ConsoleBridge bridge;
  options.observer = &bridge;
  // exit, not quit: quit would first ask the window to close, which the window turns into "Close".
  QObject::connect(&bridge, &ConsoleBridge::serverStopped, qApp, [] { QApplication::exit(0); });
  ServerThread host(options, [&bridge] { bridge.NotifyServerStopped(); });
  auto fail = [&](const Status& why) {
    const std::string line = "parlowen-console: " + why.message();
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!no_confirm) asker.ShowError(nullptr, QString::fromLatin1(kWindowCaption), FromBytes(line));
    return 1;
  };
  // Bound before the server starts (a live one refuses the start); it takes peers on the server
  // thread once the server runs, and lets go when the server stops, before this returns.
  std::unique_ptr<ControlSocket> control;
  if (!parsed->control.empty()) {
    control = std::make_unique<ControlSocket>(host.server().io(), host.server());
    if (Status s = control->Open(parsed->control); !s) return fail(s);
  }
  StartResult started = host.Start(/*handle_signals=*/true);
  if (!started.status) return fail(started.status);
  if (control) host.Run([&control](Server&) { control->Accept(); });

  if (options.metrics) {
    const std::uint16_t metrics_port =
        host.Run([](Server& server) { return server.MetricsPort(); });
    std::fprintf(stderr, "%s\n", MetricsLine(*options.metrics, metrics_port).c_str());
  }
  std::fprintf(stderr, "%s\n",
               ListeningLine(options.listen_address, started.port, host.data_dir()).c_str());
  InstallLightIcons(host.data_dir());
  const int max_players = host.Run([](Server& server) { return server.state().MaxPlayers(); });
  ConsoleWindow window(host, bridge, asker);
  window.SetConfirmStop(!no_confirm);
  window.SetRooms(started.rooms);
  window.ShowServer(max_players, started.port);
  window.show();
  window.AddTrayIcon();
  return QApplication::exec();
}

int RunConsole(int argc, char** argv) {
  // --help and --version are answered before anything needs a display.
  {
    bool no_confirm = false;
    std::vector<char*> args = WithoutNoConfirm(argc, argv, no_confirm);
    const int count = static_cast<int>(args.size()) - 1;
    if (std::optional<ProgramOptions> early =
            ParseProgramOptions(count, args.data(), kProgram, EmptyDataDir::kExecutableFolder);
        early && (early->help || early->version)) {
      int status = 0;
      (void)ReadCommandLine(count, args.data(), kProgram, kSummary, EmptyDataDir::kExecutableFolder,
                            status, kOwnOptions);
      return status;
    }
  }
  QApplication app(argc, argv);  // takes Qt's own arguments (-platform, ...) out of argv
  QApplication::setApplicationName(QStringLiteral("parlowen-console"));
  DialogAsker asker;
  return RunConsoleWith(argc, argv, asker);
}

}  // namespace parlowen::window
