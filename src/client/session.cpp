#include "client/session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <utility>

#include "client/cli.h"

namespace parlowen::client {
namespace {

using Clock = Session::Clock;

// How long the client keeps printing after the last line before it ends.
constexpr Duration kFinalDrain{200};
// Enough for any script; a long interactive session forgets the oldest.
constexpr std::size_t kSeenLimit = 10000;

}  // namespace

Session::Session(Connection connection, std::ostream& out, std::ostream& err)
    : connection_(std::move(connection)), out_(out), err_(err) {}

void Session::Pump(Clock::time_point deadline, bool until_message) {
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
      out_ << "closed" << std::endl;
      closed_ = true;
    }
    if ((printed && until_message) || Clock::now() >= deadline) return;
  }
}

bool Session::Expect(std::string_view word, Clock::time_point deadline) {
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

Status Session::Send(std::string_view bytes, Duration timeout) {
  return connection_.SendRaw(bytes, timeout);
}

const std::string& Session::LastError() const {
  return connection_.LastError();
}

int Session::Fd() const {
  return connection_.NativeHandle();
}

bool Session::Closed() const {
  return closed_;
}

bool Session::Print(bool flush) {
  bool message = false;
  for (const OutputPiece& piece : CutServerOutput(decoder_, flush)) {
    out_ << FormatPiece(piece) << std::endl;
    if (piece.raw) continue;
    message = true;
    seen_.push_back(Decode(piece.bytes).word);
    if (seen_.size() > kSeenLimit) seen_.pop_front();
  }
  return message;
}

bool RunLine(Session& session, std::string_view text, const ClientOptions& options,
             bool interactive) {
  const ScriptLine line = ParseScriptLine(text);
  switch (line.kind) {
    case ScriptLine::Kind::kSkip:
      return true;
    case ScriptLine::Kind::kHelp:
      session.Out() << LineSyntaxHelp() << std::flush;
      return true;
    case ScriptLine::Kind::kError:
      session.Err() << "error: " << line.error << std::endl;
      return interactive;
    case ScriptLine::Kind::kWait:
      session.Pump(Clock::now() + line.wait);
      return true;
    case ScriptLine::Kind::kExpect:
      if (session.Expect(line.word, Clock::now() + options.timeout)) return true;
      session.Err() << "error: no " << Escape(line.word) << " message came" << std::endl;
      return interactive;
    case ScriptLine::Kind::kSend: {
      const Status status = session.Send(line.bytes, options.timeout);
      if (status == Status::kOk) {
        session.Pump(Clock::now());
        return true;
      }
      session.Err() << "error: send " << StatusName(status) << ": " << session.LastError()
                    << std::endl;
      return false;
    }
  }
  return true;
}

int RunScript(Session& session, std::istream& script, const ClientOptions& options) {
  std::string text;
  while (std::getline(script, text)) {
    if (!RunLine(session, text, options, false)) return 1;
  }
  session.Pump(Clock::now() + kFinalDrain);
  return 0;
}

int RunScript(Session& session, const ClientOptions& options) {
  std::ifstream file(options.script, std::ios::binary);
  if (!file) {
    session.Err() << "error: cannot read " << options.script << std::endl;
    return 1;
  }
  return RunScript(session, file, options);
}

// Waits on the input and the socket together, so server output prints while the user types.
int RunInteractive(Session& session, const ClientOptions& options, int input_fd) {
  std::string input;
  bool input_open = true;
  while (input_open && !session.Closed()) {
    pollfd fds[2] = {{input_fd, POLLIN, 0}, {session.Fd(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(Session::kQuiet.count())) < 0 && errno != EINTR) break;
    session.Pump(Clock::now());
    if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
    char chunk[4096];
    const ssize_t n = ::read(input_fd, chunk, sizeof chunk);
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

int RunSession(Session& session, const ClientOptions& options) {
  if (!options.script.empty()) return RunScript(session, options);
  session.Err() << "connected to " << options.host << ":" << options.port
                << "; type help for the line syntax" << std::endl;
  return RunInteractive(session, options, STDIN_FILENO);
}

}  // namespace parlowen::client
