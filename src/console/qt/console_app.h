#pragma once

namespace parlowen::window {

// The whole of parlowen-console: parses the arguments (--data-dir DIR; without it the folder of
// the executable), starts the server on its own thread, and on success installs the status
// light's icons, shows the window once the server listens, then the tray icon, and runs until
// the server has stopped after "Close" or "Close Server" (SIGTERM and SIGINT run "Close").
// Once the server listens, one line on standard error says so (ListeningLine). Returns the exit
// status: 0 after a close or after answering --help or --version (without a display); 1 (with
// one line on standard error, and no window shown) when start-up fails; 2 (with the error and the
// usage line on standard error) when the arguments are wrong.
int RunConsole(int argc, char** argv);

}  // namespace parlowen::window
