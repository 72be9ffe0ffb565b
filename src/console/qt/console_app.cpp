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

int RunConsole(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own arguments (-platform, ...) out of argv
  QApplication::setApplicationName(QStringLiteral("parlowen-console"));
  QApplication::setQuitOnLastWindowClosed(false);  // the window hides into the tray

  // The usage line names the program as it was started (argv[0]).
  const std::optional<ProgramOptions> parsed =
      ParseProgramOptions(argc, argv, "parlowen-console", EmptyDataDir::kExecutableFolder);
  if (!parsed) {
    std::fprintf(stderr, "%s\n", ProgramUsage(argv[0]).c_str());
    return 1;
  }
  if (parsed->help) {
    std::fputs(ProgramHelp(argv[0]).c_str(), stdout);
    return 0;
  }
  ServerOptions options;
  options.data_dir = parsed->data_dir;
  options.hash_threads = parsed->hash_threads;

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

  InstallLightIcons(host.data_dir());
  DialogAsker asker;
  ConsoleWindow window(host, bridge, asker);
  window.SetRooms(started.rooms);
  window.show();
  window.AddTrayIcon();
  return app.exec();
}

}  // namespace parlowen::window
