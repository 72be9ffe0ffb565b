#pragma once

namespace parlowen {

// The terminal front end of parlowen-server: parses the arguments (--data-dir DIR), starts the
// server, prints every chat-pane line on standard output as "[Caption] line", and runs until the
// server is closed. Returns the exit status: 0 after a close, 1 when start-up fails.
int RunTerminalServer(int argc, char** argv);

}  // namespace parlowen
