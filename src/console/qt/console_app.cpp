#include "console/qt/console_app.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "console/qt/console_bridge.h"
#include "console/qt/console_window.h"
#include "console/qt/operator_asker.h"
#include "console/qt/status_light.h"
#include "server/program_options.h"
#include "server/server_thread.h"

namespace parlowen::window {
namespace {

constexpr const char* kNoConfirm = "--no-confirm";

// The arguments without --no-confirm (the window's own flag, which the server's option parser
// does not know), and whether it was there.
std::vector<char*> WithoutNoConfirm(int argc, char** argv, bool& no_confirm) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], kNoConfirm) == 0) {
      no_confirm = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);
  return rest;
}

}  // namespace

int RunConsoleWith(int argc, char** argv, OperatorAsker& asker) {
  QApplication::setQuitOnLastWindowClosed(false);  // the window hides into the tray

  bool no_confirm = false;
  std::vector<char*> args = WithoutNoConfirm(argc, argv, no_confirm);
  const int count = static_cast<int>(args.size()) - 1;
  // The usage line names the program as it was started (argv[0]).
  const std::optional<ProgramOptions> parsed =
      ParseProgramOptions(count, args.data(), "parlowen-console", EmptyDataDir::kExecutableFolder);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", ProgramUsage(count > 0 ? args[0] : "parlowen-console").c_str());
    return 1;
  }
  ServerOptions options;
  options.data_dir = parsed->data_dir;

  ConsoleBridge bridge;
  options.observer = &bridge;
  // exit, not quit: quit would first ask the window to close, which the window turns into "Close".
  QObject::connect(&bridge, &ConsoleBridge::serverStopped, qApp, [] { QApplication::exit(0); });
  ServerThread host(options, [&bridge] { bridge.NotifyServerStopped(); });
  StartResult started = host.Start(/*handle_signals=*/true);
  if (!started.status) {
    const std::string line = "parlowen-console: " + started.status.message();
    std::fprintf(stderr, "%s\n", line.c_str());
    if (!no_confirm) asker.ShowError(nullptr, QString::fromLatin1(kWindowCaption), FromBytes(line));
    return 1;
  }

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
  QApplication app(argc, argv);  // takes Qt's own arguments (-platform, ...) out of argv
  QApplication::setApplicationName(QStringLiteral("parlowen-console"));
  DialogAsker asker;
  return RunConsoleWith(argc, argv, asker);
}

}  // namespace parlowen::window
