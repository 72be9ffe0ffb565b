// parlowen-client: talk to a lobby server by hand or from a script.
//
//   parlowen-client [--host H] [--port P] [--script FILE] [--timeout S]
//
// Without --script, lines are read from standard input as they come and the server's output is
// printed as it arrives; the program ends when the input ends or the server closes. With
// --script, the file's lines run in order; "expect WORD" fails the run (exit status 1) when no
// such message comes within the timeout. The line syntax is the client library's (type help).
// Exit status: 0 at the end, 1 when connecting, sending or an expect fails or a script line is
// not understood, 2 on bad arguments.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "client/cli.h"
#include "client/connection.h"

namespace {

using namespace parlowen::client;
using Clock = std::chrono::steady_clock;

// Output that stops without a frame end for this long is printed as unframed text.
constexpr Duration kQuiet{100};
// How long the client keeps printing after the last line before it ends.
constexpr Duration kFinalDrain{200};

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 16246;
  std::string script;
  Duration timeout{5000};
};

// Prints everything the server sends, as it comes, and remembers the words of the messages that
// no expect has asked for yet, so that an expect also finds a message printed before it ran.
class Session {
 public:
  explicit Session(Connection connection) : connection_(std::move(connection)) {}

  // Reads and prints until `deadline`, or until a message has been printed when
  // `until_message`.
  void Pump(Clock::time_point deadline, bool until_message = false) {
    while (!closed_) {
      const auto left = std::max(Duration(0), std::chrono::ceil<Duration>(deadline - Clock::now()));
      std::string bytes = connection_.ReadAvailable(std::min(left, kQuiet));
      if (!bytes.empty()) {
        decoder_.Feed(bytes);
        last_data_ = Clock::now();
      }
      const bool gone = bytes.empty() && connection_.PeerClosed();
      const bool printed = Print(gone || Clock::now() - last_data_ >= kQuiet);
      if (gone) {
        std::cout << "closed" << std::endl;
        closed_ = true;
      }
      if ((printed && until_message) || Clock::now() >= deadline) return;
    }
  }

  // True when a message with `word` arrives by `deadline`; the remembered messages in front of
  // it are forgotten.
  bool Expect(std::string_view word, Clock::time_point deadline) {
    while (true) {
      while (!seen_.empty()) {
        const bool match = seen_.front() == word;
        seen_.pop_front();
        if (match) return true;
      }
      if (closed_ || Clock::now() >= deadline) return false;
      Pump(deadline, true);
    }
  }

  Status Send(std::string_view bytes, Duration timeout) {
    return connection_.SendRaw(bytes, timeout);
  }
  const std::string& LastError() const { return connection_.LastError(); }
  int Fd() const { return connection_.NativeHandle(); }
  bool Closed() const { return closed_; }

 private:
  // Enough for any script; a long interactive session forgets the oldest.
  static constexpr std::size_t kSeenLimit = 10000;

  // Prints what the decoder holds; true when a message was among it.
  bool Print(bool flush) {
    bool message = false;
    for (const OutputPiece& piece : CutServerOutput(decoder_, flush)) {
      std::cout << FormatPiece(piece) << std::endl;
      if (piece.raw) continue;
      message = true;
      seen_.push_back(Decode(piece.bytes).word);
      if (seen_.size() > kSeenLimit) seen_.pop_front();
    }
    return message;
  }

  Connection connection_;
  Decoder decoder_;
  std::deque<std::string> seen_;
  Clock::time_point last_data_ = Clock::now();
  bool closed_ = false;
};

// Runs one line. False when the run must stop with status 1.
bool RunLine(Session& session, std::string_view text, const Options& options, bool interactive) {
  const ScriptLine line = ParseScriptLine(text);
  switch (line.kind) {
    case ScriptLine::Kind::kSkip:
      return true;
    case ScriptLine::Kind::kHelp:
      std::cout << LineSyntaxHelp() << std::flush;
      return true;
    case ScriptLine::Kind::kError:
      std::cerr << "error: " << line.error << std::endl;
      return interactive;
    case ScriptLine::Kind::kWait:
      session.Pump(Clock::now() + line.wait);
      return true;
    case ScriptLine::Kind::kExpect:
      if (session.Expect(line.word, Clock::now() + options.timeout)) return true;
      std::cerr << "error: no " << Escape(line.word) << " message came" << std::endl;
      return interactive;
    case ScriptLine::Kind::kSend: {
      const Status status = session.Send(line.bytes, options.timeout);
      if (status == Status::kOk) {
        session.Pump(Clock::now());
        return true;
      }
      std::cerr << "error: send " << StatusName(status) << ": " << session.LastError() << std::endl;
      return false;
    }
  }
  return true;
}

int RunScript(Session& session, const Options& options) {
  std::ifstream file(options.script, std::ios::binary);
  if (!file) {
    std::cerr << "error: cannot read " << options.script << std::endl;
    return 1;
  }
  std::string text;
  while (std::getline(file, text)) {
    if (!RunLine(session, text, options, false)) return 1;
  }
  session.Pump(Clock::now() + kFinalDrain);
  return 0;
}

// Waits on standard input and the socket together, so server output prints while the user types.
int RunInteractive(Session& session, const Options& options) {
  std::string input;
  bool input_open = true;
  while (input_open && !session.Closed()) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {session.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(kQuiet.count())) < 0 && errno != EINTR) break;
    session.Pump(Clock::now());
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) input_open = false;
    if (n > 0) input.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = input.find('\n')) != std::string::npos) {
      if (!RunLine(session, std::string_view(input).substr(0, end), options, true)) return 1;
      input.erase(0, end + 1);
    }
  }
  if (!input.empty() && !RunLine(session, input, options, true)) return 1;
  session.Pump(Clock::now() + kFinalDrain);
  return 0;
}

bool ParseNumber(std::string_view text, double& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Options> ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h" || i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    double number = 0;
    if (flag == "--host") {
      options.host = value;
    } else if (flag == "--port" && ParseNumber(value, number) && number >= 1 && number <= 65535 &&
               number == static_cast<int>(number)) {
      options.port = static_cast<std::uint16_t>(number);
    } else if (flag == "--script") {
      options.script = value;
    } else if (flag == "--timeout" && ParseNumber(value, number) && number > 0 && number < 86400) {
      options.timeout = Duration(static_cast<long long>(number * 1000));
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseArguments(argc, argv);
  if (!options) {
    std::cerr << "usage: parlowen-client [--host H] [--port P] [--script FILE] [--timeout S]\n"
              << LineSyntaxHelp();
    return 2;
  }
  ConnectResult connected = Connection::Connect(options->host, options->port, options->timeout);
  if (!connected.Ok()) {
    std::cerr << "error: cannot connect to " << options->host << ":" << options->port << ": "
              << connected.error << std::endl;
    return 1;
  }
  Session session(std::move(connected.connection));
  if (!options->script.empty()) return RunScript(session, *options);
  std::cerr << "connected to " << options->host << ":" << options->port
            << "; type help for the line syntax" << std::endl;
  return RunInteractive(session, *options);
}
