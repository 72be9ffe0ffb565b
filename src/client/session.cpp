#include "client/session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <utility>

#include "client/cli.h"
#include "client/messages.h"
#include "wire/messages.h"
#include "wire/notices.h"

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
    if (decoder_.Pending().size() > kMaxBuffered) {
      // What is complete is printed; the rest is dropped with the connection.
      (void)Print(false);
      err_ << "error: the server sent more than " << (kMaxBuffered >> 20)
           << " MiB without a message end; the connection is closed" << std::endl;
      connection_.Close();
      decoder_ = wire::Decoder();
      out_ << "[closed]" << std::endl;
      closed_ = true;
      login_pending_ = false;
      answers_.clear();
      return;
    }
    const bool gone = bytes.empty() && connection_.PeerClosed();
    const bool printed = Print(gone || Clock::now() - last_data_ >= kQuiet);
    if (gone) {
      out_ << "[closed]" << std::endl;
      closed_ = true;
      login_pending_ = false;
      answers_.clear();
    }
    if ((printed && until_message) || Clock::now() >= deadline) return;
  }
}

// Takes words from the front until one matches. With MAXINFO and PLAINMSG remembered, expecting
// PLAINMSG uses up both, so a later expect of MAXINFO needs a new one.
bool Session::Expect(std::string_view word, Clock::time_point deadline) {
  while (true) {
    while (!seen_.empty()) {
      const bool match = seen_.front() == word;
      seen_.pop_front();
      if (match) return true;
    }
    // Tested only after the queue is empty, so a word that came just before the close or the
    // deadline still matches.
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

// Any message wakes Pump, so the loop goes on until Print or the close clears login_pending_. The
// flag alone decides the result, not the clock: an answer read in the last pump counts.
bool Session::AwaitLogin(Clock::time_point deadline) {
  while (login_pending_ && !closed_ && Clock::now() < deadline) Pump(deadline, true);
  return !login_pending_;
}

bool Session::AwaitAnswer(const std::vector<std::string>& answers, Clock::time_point deadline) {
  answers_ = answers;
  while (!answers_.empty() && !closed_ && Clock::now() < deadline) Pump(deadline, true);
  const bool answered = answers_.empty() || closed_;
  answers_.clear();
  return answered;
}

bool Session::Print(bool flush) {
  bool message = false;
  for (const OutputPiece& piece : CutServerOutput(decoder_, flush)) {
    if (piece.raw && status_pending_) {
      status_pending_ = false;
      const std::size_t first = piece.bytes.find_first_not_of(' ');
      const std::size_t last = piece.bytes.find_last_not_of(' ');
      const std::string count =
          first == std::string::npos ? "" : piece.bytes.substr(first, last - first + 1);
      out_ << "[STATUS] " << Printable(count) << " playing" << std::endl;
      continue;
    }
    out_ << FormatPiece(piece) << std::endl;
    if (piece.raw) continue;
    message = true;
    const wire::Message decoded = wire::Decode(piece.bytes);
    if (decoded.word == wire::kMaxInfo.word) {
      logged_in_ = true;
      login_pending_ = false;
    } else if (decoded.word == wire::kAlertNotice.word) {
      alerted_ = true;
      login_pending_ = false;
    } else if (decoded.word == wire::kPlainNotice.word &&
               decoded.Field(1) == std::to_string(kReplyLogin)) {
      login_pending_ = false;
    }
    if (decoded.word == wire::kAlertNotice.word) answers_.clear();
    for (const std::string& answer : answers_) {
      const std::size_t colon = answer.find(':');
      const bool number_fits =
          colon == std::string::npos || decoded.Field(1) == answer.substr(colon + 1);
      if (decoded.word == answer.substr(0, colon) && number_fits) {
        answers_.clear();
        break;
      }
    }
    seen_.push_back(decoded.word);
    if (seen_.size() > kSeenLimit) seen_.pop_front();
  }
  return message;
}

namespace {

// Whether the server takes the line's message now; the reason on err when it does not.
bool TakenNow(Session& session, const ScriptLine& line) {
  if (line.when == ScriptLine::When::kBeforeLogin && session.LoggedIn()) {
    session.Err() << "error: " << line.command
                  << " not sent: already logged in (the server kicks a player who sends it)"
                  << std::endl;
    return false;
  }
  if (line.when == ScriptLine::When::kInPlay && !session.LoggedIn()) {
    session.Err() << "error: " << line.command
                  << " not sent: log in first (the server ignores it before a login)" << std::endl;
    return false;
  }
  return true;
}

// A false result makes RunLine return kFail in typed runs too, unlike a refused command.
bool SendLine(Session& session, std::string_view bytes, const ClientOptions& options) {
  const Status status = session.Send(bytes, options.timeout);
  if (status == Status::kOk) return true;
  session.Err() << "error: send " << StatusName(status) << ": " << session.LastError() << std::endl;
  return false;
}

}  // namespace

LineResult RunLine(Session& session, std::string_view text, const ClientOptions& options,
                   bool interactive) {
  const LineResult refused = interactive ? LineResult::kGoOn : LineResult::kFail;
  const ScriptLine line = ParseScriptLine(text);
  const auto deadline = Clock::now() + options.timeout;
  switch (line.kind) {
    case ScriptLine::Kind::kSkip:
      return LineResult::kGoOn;
    case ScriptLine::Kind::kHelp:
      session.Out() << CommandHelp() << std::flush;
      return LineResult::kGoOn;
    case ScriptLine::Kind::kQuit:
      return LineResult::kQuit;
    case ScriptLine::Kind::kError:
      session.Err() << "error: " << line.error << std::endl;
      return refused;
    case ScriptLine::Kind::kWait:
      session.Pump(Clock::now() + line.wait);
      return LineResult::kGoOn;
    case ScriptLine::Kind::kExpect:
      if (line.word == "closed") {
        session.ExpectClose();
        while (!session.Closed() && Clock::now() < deadline) session.Pump(deadline);
        if (session.Closed()) return LineResult::kGoOn;
      } else if (session.Expect(line.word, deadline)) {
        return LineResult::kGoOn;
      }
      session.Err() << "error: no " << Escape(line.word) << " message came" << std::endl;
      return refused;
    case ScriptLine::Kind::kStatus:
      // The server answers "top" only when it arrives alone, not run together with what was
      // sent just before it; a pause lets that go first.
      session.Pump(Clock::now() + Session::kQuiet);
      // A close the server has begun (after an alert) stays unexpected.
      if (session.Closed() || session.Alerted()) {
        session.Err() << "error: status not sent: the server is closing the connection"
                      << std::endl;
        return LineResult::kFail;
      }
      session.ExpectClose();
      session.ExpectStatusAnswer();
      if (!SendLine(session, "top", options)) return LineResult::kFail;
      while (!session.Closed() && Clock::now() < deadline) session.Pump(deadline);
      if (session.Closed()) return LineResult::kGoOn;
      session.Err() << "error: no answer to the status query came" << std::endl;
      return refused;
    case ScriptLine::Kind::kLogin: {
      if (!TakenNow(session, line)) return refused;
      const std::optional<LoginCodes>& codes = session.login_codes();
      if (!codes) {
        session.Err() << "error: " << line.command
                      << " not sent: no authenticity codes (start the client with"
                         " --data-dir DIR or --auth FILE)"
                      << std::endl;
        return refused;
      }
      if (line.word != wire::kLogin.word) {  // create or delete
        const auto fields = line.word == wire::kCreateAccount.word
                                ? CreateAccountFields(line.name, line.password, codes->code1,
                                                      codes->code2, codes->code3, codes->number)
                                : DeleteAccountFields(line.name, line.password, codes->code1,
                                                      codes->code2, codes->code3, codes->number);
        if (!SendLine(session, wire::Frame(fields), options)) return LineResult::kFail;
        session.AwaitAnswer(line.answers, deadline);
        return LineResult::kGoOn;
      }
      // Version 1.0.0, the oldest the server takes.
      const std::string bytes =
          wire::Frame(LoginFields(line.name, line.password, "1", "0", "0", codes->code1,
                                  codes->code2, codes->code3, codes->number));
      if (!SendLine(session, bytes, options)) return LineResult::kFail;
      session.LoginSent();
      if (session.AwaitLogin(deadline)) return LineResult::kGoOn;
      session.Err() << "error: no answer to the login came" << std::endl;
      return refused;
    }
    case ScriptLine::Kind::kSend:
      if (!TakenNow(session, line)) return refused;
      if (!SendLine(session, line.bytes, options)) return LineResult::kFail;
      // A request with an answer waits for it, so that what follows (the end of a script, too)
      // comes after it; one that has none, or none that came in time, goes on.
      if (line.answers.empty()) {
        session.Pump(Clock::now());
      } else {
        session.AwaitAnswer(line.answers, deadline);
      }
      return LineResult::kGoOn;
  }
  return LineResult::kGoOn;
}

namespace {

// The exit status once a run has ended: 1 when the server closed the connection unasked.
int EndOfRun(Session& session) {
  if (!session.ClosedUnexpectedly()) return 0;
  session.Err() << "error: the server closed the connection" << std::endl;
  return 1;
}

}  // namespace

int RunScript(Session& session, std::istream& script, const ClientOptions& options) {
  std::string text;
  while (std::getline(script, text)) {
    // A close the server made by itself ends the run at the next line, unless that line is the
    // "expect closed" that asks for it.
    const ScriptLine line = ParseScriptLine(text);
    const bool asks_for_close = line.kind == ScriptLine::Kind::kExpect && line.word == "closed";
    // Skipped lines are let through so that an "expect closed" further down is still reached.
    if (session.ClosedUnexpectedly() && line.kind != ScriptLine::Kind::kSkip && !asks_for_close) {
      return EndOfRun(session);
    }
    const LineResult result = RunLine(session, text, options, false);
    if (result == LineResult::kFail) return 1;
    if (result == LineResult::kQuit) return 0;
  }
  // A close that arrives during this last wait still counts, and turns the exit status to 1 when
  // nothing asked for it.
  session.Pump(Clock::now() + kFinalDrain);
  return EndOfRun(session);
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
// CR, LF and CRLF each end a line: lines pasted into a terminal while the shell was still reading
// reach the client with the CR that the terminal sends for each line end.
int RunInteractive(Session& session, const ClientOptions& options, int input_fd) {
  std::string input;
  bool input_open = true;
  bool after_cr = false;  // the last line ended at a CR, so a LF right after it ends nothing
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
    while ((end = input.find_first_of("\r\n")) != std::string::npos) {
      if (end == 0 && after_cr && input[0] == '\n') {
        after_cr = false;
        input.erase(0, 1);
        continue;
      }
      after_cr = input[end] == '\r';
      const LineResult result =
          RunLine(session, std::string_view(input).substr(0, end), options, true);
      if (result == LineResult::kFail) return 1;
      if (result == LineResult::kQuit) return 0;
      input.erase(0, end + 1);
    }
  }
  if (!input.empty() && !session.Closed()) {
    const LineResult result = RunLine(session, input, options, true);
    if (result == LineResult::kFail) return 1;
    if (result == LineResult::kQuit) return 0;
  }
  session.Pump(Clock::now() + kFinalDrain);
  return EndOfRun(session);
}

int RunSession(Session& session, const ClientOptions& options, int input_fd) {
  if (!options.script.empty()) return RunScript(session, options);
  session.Err() << "connected to " << options.host << ":" << options.port
                << "; type help for the commands" << std::endl;
  return RunInteractive(session, options, input_fd);
}

int RunClient(const ClientOptions& options, std::ostream& out, std::ostream& err, int input_fd) {
  std::optional<LoginCodes> codes;
  if (!options.auth_file.empty()) {
    std::string error;
    // The codes are read before connecting, so an unreadable file ends the client without the
    // server seeing a connection.
    codes = ReadLoginCodes(options.auth_file, &error);
    if (!codes) {
      err << "error: " << error << std::endl;
      return 1;
    }
  }
  ConnectResult connected = Connection::Connect(options.host, options.port, options.timeout);
  if (!connected.Ok()) {
    err << "error: cannot connect to " << options.host << ":" << options.port << ": "
        << connected.error << std::endl;
    return 1;
  }
  Session session(std::move(connected.connection), out, err);
  if (codes) session.SetLoginCodes(std::move(*codes));
  return RunSession(session, options, input_fd);
}

}  // namespace parlowen::client
