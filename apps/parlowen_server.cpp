// parlowen-server: the server without a window. Parses its arguments, builds the server and its
// terminal console, and runs them.
#include "console/terminal_console.h"

int main(int argc, char** argv) {
  return parlowen::RunTerminalServer(argc, argv);
}
