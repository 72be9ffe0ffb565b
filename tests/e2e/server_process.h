#pragma once

// The real parlowen-server as a child process, with pipes on its standard input, output and error,
// for the end-to-end tests.
//
//   ServerProcess server(dir.path());
//   ASSERT_TRUE(WaitListening(port));
//   server.Type("players");
//   ASSERT_TRUE(server.WaitForOutput("1: Ann"));
//   server.Type("close");
//   EXPECT_EQ(server.Wait(), 0);

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::testing {

using std::chrono::milliseconds;

class ServerProcess {
 public:
  // Starts the binary with --data-dir `data_dir` and the extra arguments after it.
  explicit ServerProcess(const std::filesystem::path& data_dir,
                         std::vector<std::string> extra_arguments = {});
  // Starts `binary` (any of the programs) with these arguments.
  struct Program {
    std::string binary;
  };
  ServerProcess(const Program& program, const std::vector<std::string>& arguments);
  // A process still running is killed (SIGKILL) and reaped.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes the line and a LF to the server's standard input.
  bool Type(std::string_view line);
  // Ends the server's standard input.
  void CloseInput();
  void Signal(int signal);

  // Waits until `needle` appears in standard output after the previous match; true when it did
  // within `timeout`.
  bool WaitForOutput(std::string_view needle, milliseconds timeout = milliseconds(5000));
  // The same for standard error.
  bool WaitForErrors(std::string_view needle, milliseconds timeout = milliseconds(5000));
  // Everything written so far.
  const std::string& Output();
  const std::string& Errors();

  // The exit status once the process has ended; nullopt when it is still running after `timeout`
  // or was ended by a signal.
  std::optional<int> Wait(milliseconds timeout = milliseconds(5000));

 private:
  // Moves what the pipes hold into the buffers, waiting up to `wait_ms` for something to arrive.
  void Pump(int wait_ms);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::string errors_;
  bool WaitFor(const std::string& text, std::size_t& matched, std::string_view needle,
               milliseconds timeout);

  std::size_t matched_output_ = 0;  // WaitForOutput searches from here
  std::size_t matched_errors_ = 0;
  std::optional<int> status_;
  bool exited_ = false;
};

// A TCP port that was free a moment ago (bound to port 0, then released).
std::uint16_t FreePort();
// Connects to 127.0.0.1:port until a connection succeeds (then closes it); false after `timeout`.
bool WaitListening(std::uint16_t port, milliseconds timeout = milliseconds(5000));
// True when a connection to 127.0.0.1:port is refused now.
bool Refused(std::uint16_t port);

// A Data.ini with the nine keys, the given port and the given MAX_PLAYERS.
std::string DataIni(std::uint16_t port, int max_players = 16);

}  // namespace parlowen::testing
