// parlowen-console: the server with its console window and tray icon.
#include "console/qt/console_app.h"

int main(int argc, char** argv) {
  return parlowen::window::RunConsole(argc, argv);
}
