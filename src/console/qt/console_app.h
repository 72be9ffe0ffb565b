#pragma once

namespace parlowen::window {

class OperatorAsker;

// The whole of parlowen-console: parses the arguments (--data-dir DIR, without it the folder of
// the executable; --no-confirm, for scripts and tests: stopping asks nothing and a start-up
// failure shows no box; --control PATH, the control socket of console/control_socket.h), starts the
// server on its own thread, and on success installs the status light's icons, shows the window once
// the server listens, then the tray icon, and runs until the server has stopped after "Close" or
// "Close Server" (SIGTERM, SIGINT and SIGHUP run "Close" without a question). Once the server
// listens, one line on standard error says so (ListeningLine). Returns the exit status: 0 after a
// close or after answering --help or --version (without a display); 2 (with the error and the usage
// line on standard error) when the arguments are wrong; 1 when start-up fails: one line on standard
// error, shown also in an error box titled "Parlowen [Server]", and the program ends once that box
// is closed. No window is shown then.
int RunConsole(int argc, char** argv);

// RunConsole inside a QApplication that the caller made, with `asker` putting the questions and
// showing the boxes.
int RunConsoleWith(int argc, char** argv, OperatorAsker& asker);

}  // namespace parlowen::window
