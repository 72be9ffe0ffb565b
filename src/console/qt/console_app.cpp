#include "console/qt/console_app.h"

#include <QApplication>
#include <cstdio>
#include <optional>

#include "console/qt/console_bridge.h"
#include "console/qt/console_window.h"
#include "console/qt/operator_asker.h"
#include "console/qt/status_light.h"
#include "server/program_options.h"
#include "server/server_thread.h"

namespace parlowen::window {

namespace {

constexpr const char* kProgram = "parlowen-console";
constexpr const char* kSummary =
    "The Parlowen game-lobby server with its console window and tray icon. Qt's own options\n"
    "(-platform NAME, ...) are taken as well. SIGTERM and SIGINT run \"Close\".";

}  // namespace

int RunConsole(int argc, char** argv) {
  // --help and --version are answered before anything needs a display.
  if (std::optional<ProgramOptions> early =
          ParseProgramOptions(argc, argv, kProgram, EmptyDataDir::kExecutableFolder);
      early && (early->help || early->version)) {
    int status = 0;
    (void)ReadCommandLine(argc, argv, kProgram, kSummary, EmptyDataDir::kExecutableFolder, status);
    return status;
  }
  QApplication app(argc, argv);  // takes Qt's own arguments (-platform, ...) out of argv
  QApplication::setApplicationName(QStringLiteral("parlowen-console"));
  QApplication::setQuitOnLastWindowClosed(false);  // the window hides into the tray

  int status = 0;
  const std::optional<ProgramOptions> parsed =
      ReadCommandLine(argc, argv, kProgram, kSummary, EmptyDataDir::kExecutableFolder, status);
  if (!parsed) return status;
  ServerOptions options;
  options.data_dir = parsed->data_dir;

  ConsoleBridge bridge;
  options.observer = &bridge;
  // exit, not quit: quit would first ask the window to close, which the window turns into "Close".
  QObject::connect(&bridge, &ConsoleBridge::serverStopped, &app, [] { QApplication::exit(0); });
  ServerThread host(options, [&bridge] { bridge.NotifyServerStopped(); });
  StartResult started = host.Start(/*handle_signals=*/true);
  if (!started.status) {
    std::fprintf(stderr, "parlowen-console: %s\n", started.status.message().c_str());
    return 1;
  }

  std::fprintf(stderr, "%s\n",
               ListeningLine(options.listen_address, started.port, host.data_dir()).c_str());
  InstallLightIcons(host.data_dir());
  DialogAsker asker;
  ConsoleWindow window(host, bridge, asker);
  window.SetRooms(started.rooms);
  window.show();
  window.AddTrayIcon();
  return app.exec();
}

}  // namespace parlowen::window
