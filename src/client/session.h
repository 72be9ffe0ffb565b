// The running side of parlowen-client: a Session prints everything the server sends as it comes,
// and the Run* functions carry out typed or scripted lines (the syntax of client/cli.h) on it.
//
// Output goes to the session's `out` stream: one line per message or unframed piece, formatted by
// FormatPiece(), and "closed" once the server has closed the connection. Error lines, each
// starting with "error: ", go to its `err` stream. Both are std::cout and std::cerr in the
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
#include <ostream>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "client/framing.h"
#include "client/options.h"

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
  // True once Pump has seen the server close the connection and printed "closed".
  bool Closed() const;

  // The streams given to the constructor, where the Run* functions write their lines too.
  std::ostream& Out() { return out_; }
  std::ostream& Err() { return err_; }

 private:
  // Prints what the decoder holds; true when a message was among it.
  bool Print(bool flush);

  Connection connection_;
  std::ostream& out_;
  std::ostream& err_;
  Decoder decoder_;
  std::deque<std::string> seen_;
  Clock::time_point last_data_ = Clock::now();
  bool closed_ = false;
};

// Carries out one line of the client syntax (ParseScriptLine): a send is followed by one look for
// what has already arrived; wait pumps for its time; expect waits up to options.timeout; help
// prints LineSyntaxHelp() on out. A line not understood, an expect that fails and a send that
// fails each print one error line on err. Returns false when the run must stop with status 1:
// after a failed send always, after the other two errors only when not `interactive`.
bool RunLine(Session& session, std::string_view text, const ClientOptions& options,
             bool interactive);

// Runs the lines of `script` in order (a trailing CR on each is ignored) and, when all have run,
// keeps printing for 200 ms. Returns the exit status: 0, or 1 at once when a line fails (the
// lines after it do not run). Reads `script` only.
int RunScript(Session& session, std::istream& script, const ClientOptions& options);

// The same with the lines of the file options.script; 1 with "error: cannot read FILE" on err
// when it cannot be opened.
int RunScript(Session& session, const ClientOptions& options);

// Reads lines from the file descriptor `input_fd` (standard input unless given; not closed here) as
// they come, while printing server output as it arrives, until the input ends or the server
// closes (or waiting on the two fails). A last line without a newline runs at the end. Lines that
// are not understood and failed expects are reported and the run goes on; a failed send ends it.
// Then keeps printing for 200 ms. Returns the exit status: 0, or 1 after a failed send.
int RunInteractive(Session& session, const ClientOptions& options, int input_fd = 0);

// What the program runs once connected: RunScript when options.script is set; otherwise prints
// "connected to HOST:PORT; type help for the line syntax" on err and runs RunInteractive on
// standard input. Returns the exit status.
int RunSession(Session& session, const ClientOptions& options);

}  // namespace parlowen::client

#endif  // PARLOWEN_CLIENT_SESSION_H_
