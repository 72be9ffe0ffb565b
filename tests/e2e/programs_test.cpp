// The programs' command lines (--help, --version, a bad flag), the line parlowen-server writes
// once it listens, and its messages to a service manager of type notify.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "server_process.h"
#include "support/temp_dir.h"

namespace parlowen::testing {
namespace {

// Runs the programs as child processes and compares their exit status, standard output and
// standard error with the expected text. Tests of runs that end by themselves go through
// RunProgram, which gathers all three into an Outcome; those written with TEST_P repeat for each
// entry of kPrograms. The tests of a listening server hold a ServerProcess instead, because they
// must read its messages while it runs and then end it by a typed command or a signal.
struct Program {
  const char* name;
  const char* binary;
};

// The server has to stay first, since ServerCommandLineTest picks it as kPrograms[0].
const Program kPrograms[] = {
    {"parlowen-server", PARLOWEN_SERVER_BINARY},
    {"parlowen-client", PARLOWEN_CLIENT_BINARY},
    {"parlowen-ctl", PARLOWEN_CTL_BINARY},
#ifdef PARLOWEN_BENCH_BINARY
    {"parlowen-bench", PARLOWEN_BENCH_BINARY},
#endif
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome RunProgram(const Program& program, const std::vector<std::string>& arguments) {
  ServerProcess process(ServerProcess::Program{program.binary}, arguments);
  // A program that reads its standard input meets the end of it at once instead of waiting for a
  // line.
  process.CloseInput();
  Outcome run;
  // No status, after a timeout or an end by signal, becomes -1, which matches neither the 0 nor
  // the 2 the tests expect. The output is collected after this wait, so it covers the whole run.
  run.status = process.Wait().value_or(-1);
  run.out = process.Output();
  run.err = process.Errors();
  return run;
}

class ProgramCommandLineTest : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramCommandLineTest, HelpAndVersionAnswerOnStandardOutput) {
  const Program& program = GetParam();
  for (const char* help : {"--help", "-h"}) {
    const Outcome run = RunProgram(program, {help});
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_TRUE(run.out.starts_with(std::string("usage: ") + program.name)) << run.out;
    EXPECT_EQ(run.err, "") << help;
  }
  const Outcome run = RunProgram(program, {"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string(program.name) + " " PARLOWEN_VERSION "\n");
  EXPECT_EQ(run.err, "");
}

TEST_P(ProgramCommandLineTest, AnUnknownFlagIsNamedWithStatusTwo) {
  const Program& program = GetParam();
  const Outcome run = RunProgram(program, {"--frobnicate"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.starts_with(std::string(program.name) + ": unknown option '--frobnicate'"))
      << run.err;
  EXPECT_NE(run.err.find("usage: "), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLineTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& p) {
                           // GoogleTest allows no hyphen in a test name, so only the part after it
                           // is kept: "parlowen-server" becomes "server".
                           std::string name = p.param.name;
                           return name.substr(name.find('-') + 1);
                         });

TEST(ServerCommandLineTest, ADataDirWithoutItsFolderIsNamed) {
  // The flag as the last argument, the flag with an empty value, and a folder given without the
  // flag.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--data-dir"}, std::vector<std::string>{"--data-dir", ""},
        std::vector<std::string>{"data"}}) {
    const Outcome run = RunProgram(kPrograms[0], arguments);
    EXPECT_EQ(run.status, 2) << ::testing::PrintToString(arguments);
    EXPECT_NE(run.err.find(arguments[0] == "data" ? "'data'" : "'--data-dir'"), std::string::npos)
        << run.err;
  }
}

// The port in "... listening on 0.0.0.0:PORT, ..."; 0 when the line is not there.
std::uint16_t PortOf(const std::string& errors) {
  const std::string marker = " listening on 0.0.0.0:";
  const std::size_t at = errors.find(marker);
  if (at == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::atoi(errors.c_str() + at + marker.size()));
}

TEST(ListeningLineTest, NamesThePortBoundForPortZeroAndTheDataFolder) {
  TempDir dir;
  dir.Write("Data.ini", DataIni(0));
  ServerProcess server(dir.path());
  ASSERT_TRUE(server.WaitForErrors(", data folder ")) << server.Errors();
  // This search goes on from the previous match, so it waits for the end of that same line; the
  // exact comparison below could otherwise see half of it.
  ASSERT_TRUE(server.WaitForErrors("\n"));
  const std::uint16_t port = PortOf(server.Errors());
  ASSERT_NE(port, 0) << server.Errors();
  EXPECT_EQ(server.Errors(), ListeningLine(port, dir.path()));
  EXPECT_TRUE(WaitListening(port, milliseconds(2000)));
  server.Type("closeserver");
  EXPECT_EQ(server.Wait(), 0);
}

// A socket in the place of a service manager's $NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path) : path_(path.string()) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and its last byte left alone, so the copied path always ends in a NUL.
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }

  // The next message, or "" after `timeout_ms`.
  std::string Receive(int timeout_ms = 5000) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeout_ms) != 1) return "";
    char buffer[4096];
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
    // A datagram arrives whole and apart from the next, so each call returns one message.
    return size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotifyTest, ReadyOnceListeningAndStoppingOnClose) {
#ifndef PARLOWEN_HAVE_SYSTEMD
  GTEST_SKIP() << "built without libsystemd";
#endif
  TempDir dir;
  const std::uint16_t port = FreePort();
  dir.Write("Data.ini", DataIni(port));
  // Bound before the server starts, so that its first message has somewhere to go and waits there
  // until it is read.
  NotifySocket manager(dir / "notify");
  ASSERT_TRUE(manager.bound());
  ::setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
  // The child takes its environment when it starts, so the variable is set just around this line
  // and does not reach servers started later.
  ServerProcess server(dir.path());
  ::unsetenv("NOTIFY_SOCKET");

  const std::string ready = manager.Receive();
  EXPECT_FALSE(Refused(port)) << "READY came before the server listened";
  std::string status = ListeningLine(port, dir.path());
  status.pop_back();  // the line end
  EXPECT_EQ(ready, "READY=1\nSTATUS=" + status);
  server.Signal(SIGTERM);
  EXPECT_EQ(manager.Receive(), "STOPPING=1");
  // Wait gives no status for a process ended by a signal, so 0 shows that the server handled
  // SIGTERM and exited by itself.
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
}  // namespace parlowen::testing
