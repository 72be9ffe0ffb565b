// The running side of parlowen-client: a Session prints everything the server sends as it comes,
// and the Run* functions carry out typed or scripted lines (the commands of client/cli.h) on it.
//
// Output goes to the session's `out` stream: one line per message or unframed piece, formatted by
// FormatPiece() (the answer to a status query as "[STATUS] N playing"), and "[closed]" once the
// server has closed the connection. Error lines, each starting with "error: ", go to its `err`
// stream; a command refused before it is sent says so there. Nothing prints the authenticity
// codes. Both are std::cout and std::cerr in the
// program; tests give string streams.
//
// Nothing here throws on I/O failure or starts a thread. A Session and the functions given it
// must be used from one thread at a time; distinct Sessions are independent.
#ifndef PARLOWEN_CLIENT_SESSION_H_
#define PARLOWEN_CLIENT_SESSION_H_

#include <chrono>
#include <deque>
#include <iostream>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/connection.h"
#include "client/login_codes.h"
#include "client/options.h"
#include "wire/frame.h"

namespace parlowen::client {

// One connection's printing and expecting. It remembers the words of the messages printed that no
// Expect has taken yet (the newest 10000), so that an expect also finds a message printed before
// it ran.
class Session {
 public:
  using Clock = std::chrono::steady_clock;

  // Output that stops without a frame end for this long is printed as unframed text.
  static constexpr Duration kQuiet{100};

  // Owns `connection` from now on (it may also be one that is not open: then sends fail and
  // nothing is read). Borrows `out` and `err`, which must outlive the session.
  explicit Session(Connection connection, std::ostream& out = std::cout,
                   std::ostream& err = std::cerr);

  // Reads and prints until `deadline`, or, with `until_message`, until a message has been printed
  // (unframed text does not count). Returns at once, from now on, once the server has closed.
  void Pump(Clock::time_point deadline, bool until_message = false);

  // True when a message with `word` arrives (or has been printed and not yet taken) by
  // `deadline`. The remembered messages in front of it are forgotten, and on false all of them.
  // False at once when the server has closed and no remembered message matches.
  bool Expect(std::string_view word, Clock::time_point deadline);

  // Connection::SendRaw of `bytes`; prints nothing.
  Status Send(std::string_view bytes, Duration timeout);
  // The connection's text of its last failure.
  const std::string& LastError() const;
  // The socket, only to wait for readiness (see Connection::NativeHandle); -1 when not open.
  int Fd() const;
  // True once Pump has seen the server close the connection and printed "[closed]".
  bool Closed() const;
  // Closed(), without a status query, quit or "expect closed" that asked for the close.
  bool ClosedUnexpectedly() const { return closed_ && !close_expected_; }
  // From now on a close by the server is expected.
  void ExpectClose() { close_expected_ = true; }
  // True once an ALERTMSG has come: the server closes the connection after it.
  bool Alerted() const { return alerted_; }
  // The next unframed text is the answer to a status query.
  void ExpectStatusAnswer() { status_pending_ = true; }

  // The codes a login sends; without them a login is refused before it is sent.
  void SetLoginCodes(LoginCodes codes) { codes_ = std::move(codes); }
  const std::optional<LoginCodes>& login_codes() const { return codes_; }
  // True once a MAXINFO has come: the server now takes only the in-play messages.
  bool LoggedIn() const { return logged_in_; }
  // Marks a login as sent; AwaitLogin then waits for its answer.
  void LoginSent() { login_pending_ = true; }
  // Pumps until the login sent has its answer (MAXINFO, the PLAINMSG of a refused login, an
  // ALERTMSG or the close) or `deadline` passes; true when the answer came.
  bool AwaitLogin(Clock::time_point deadline);
  // Pumps until a message of `answers` ("WORD" or "WORD:N", N the notice number) is printed, an
  // ALERTMSG comes, the server closes, or `deadline` passes; true unless the deadline passed.
  bool AwaitAnswer(const std::vector<std::string>& answers, Clock::time_point deadline);

  // What the session holds of the server's output at most: more than this without a message end
  // (no reply of the server is so long) is said on err and ends the connection.
  static constexpr std::size_t kMaxBuffered = kMaxBufferedBytes;

  // The streams given to the constructor, where the Run* functions write their lines too.
  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }

 private:
  // Prints what the decoder holds; true when a message was among it.
  bool Print(bool flush);

  Connection connection_;
  std::ostream& out_;
  std::ostream& err_;
  wire::Decoder decoder_;
  std::deque<std::string> seen_;
  Clock::time_point last_data_ = Clock::now();
  bool closed_ = false;
  bool close_expected_ = false;
  bool alerted_ = false;
  bool status_pending_ = false;
  bool logged_in_ = false;
  bool login_pending_ = false;
  std::vector<std::string> answers_;  // awaited by AwaitAnswer; empty once one came
  std::optional<LoginCodes> codes_;
};

// What a line asks of the run after it.
enum class LineResult { kGoOn, kQuit, kFail };

// Carries out one line (ParseScriptLine): a request that has an answer (ScriptLine::answers)
// waits for it up to options.timeout and then goes on, any other send is followed by one look
// for what has already arrived; a login waits for its answer up to options.timeout; a status query
// waits until the server has been quiet for kQuiet (the server answers "top" only when it arrives
// alone), sends it and waits up to the timeout for the answer and the close; wait pumps for its
// time; expect waits up to the timeout; help prints CommandHelp() on out; quit ends the run. A line
// not understood, a command the server would not take now (create, delete or login after a login,
// an in-play command before one, a login without codes), a login or status query without answer and
// an expect that fails each print one error line on err and give kFail when not `interactive`,
// kGoOn when it is. A failed send, and a status query after an ALERTMSG (the server is closing),
// print an error line and give kFail always.
LineResult RunLine(Session& session, std::string_view text, const ClientOptions& options,
                   bool interactive);

// Runs the lines of `script` in order (a trailing CR on each is ignored) and, when all have run,
// keeps printing for 200 ms. Returns the exit status: 0, or 1 at once when a line fails (the
// lines after it do not run) or the server has closed the connection unexpectedly (then with the
// line "error: the server closed the connection" on err). quit ends the run with 0. Reads
// `script` only.
int RunScript(Session& session, std::istream& script, const ClientOptions& options);

// The same with the lines of the file options.script; 1 with "error: cannot read FILE" on err
// when it cannot be opened.
int RunScript(Session& session, const ClientOptions& options);

// Reads lines from the file descriptor `input_fd` (standard input unless given; not closed here) as
// they come, while printing server output as it arrives, until the input ends, quit, or the server
// closes (or waiting on the two fails). A last line without a newline runs at the end. Lines that
// fail are reported and the run goes on; a failed send ends it. Then keeps printing for 200 ms.
// Returns the exit status: 0, or 1 after a failed send or an unexpected close.
int RunInteractive(Session& session, const ClientOptions& options, int input_fd = 0);

// What the program runs once connected: RunScript when options.script is set; otherwise prints
// "connected to HOST:PORT; type help for the commands" on err and runs RunInteractive on
// `input_fd`. Returns the exit status.
int RunSession(Session& session, const ClientOptions& options, int input_fd = 0);

// The whole client after its arguments: reads the codes of options.auth_file when given, connects
// and runs RunSession on a Session over `out` and `err`. 1, with an error line on err, when the
// codes cannot be read or the connection fails.
int RunClient(const ClientOptions& options, std::ostream& out = std::cout,
              std::ostream& err = std::cerr, int input_fd = 0);

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_SESSION_H_
