#include "client/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "client/cli.h"
#include "client/messages.h"
#include "loopback_peer.h"

namespace parlowen::client {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using asio::ip::tcp;
using test_support::InputOf;
using test_support::LoopbackPeer;
using test_support::ReadOneFrame;
using test_support::Write;

const std::string kMaxInfo =
    "MAXINFO\0Parlowen\0"
    "500\0"
    "300\0\xED"s;

// Options with the given expect (and send) timeout: long enough for a message from the peer on a
// loaded machine, short enough that a failing expect does not hold the tests up.
ClientOptions QuickOptions(Duration timeout = 500ms) {
  ClientOptions options;
  options.timeout = timeout;
  return options;
}

Connection ConnectTo(const LoopbackPeer& peer) {
  ConnectResult result = Connection::Connect("127.0.0.1", peer.port(), 2s);
  EXPECT_TRUE(result.Ok()) << result.error;
  return std::move(result.connection);
}

// Everything the client sends until it closes.
std::string ReadAll(tcp::socket& socket) {
  std::string data;
  std::error_code ec;
  asio::read(socket, asio::dynamic_buffer(data), ec);
  return data;
}

TEST(SessionTest, ScriptSendsItsLinesAndPrintsWhatComes) {
  LoopbackPeer peer([](tcp::socket& socket) {
    Write(socket, "hello " + kMaxInfo);
    EXPECT_EQ(ReadOneFrame(socket), "saymsg\0hi\0\xED"s);
    Write(socket,
          "PLAINMSG\0hi\0"
          "1\0\xED"s);
    EXPECT_EQ(ReadOneFrame(socket), "bye\0\xED"s);
  });
  std::ostringstream out, err;
  Session session(ConnectTo(peer), out, err);
  std::istringstream script(
      "# say hello\r\nexpect MAXINFO\nraw saymsg | hi\n\nexpect PLAINMSG\nraw bye\nexpect closed");

  EXPECT_EQ(RunScript(session, script, QuickOptions(5s)), 0);
  EXPECT_EQ(out.str(),
            "[TEXT] hello \n"
            "[MAXINFO] logged in to Parlowen (at most 500 players, 300 rooms)\n"
            "[PLAINMSG 1] hi\n"
            "[closed]\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(session.Closed());
}

// An expect takes the messages in front of the one it finds, so a later expect of those fails,
// and the script stops there.
TEST(SessionTest, ScriptStopsAtAnExpectOfAMessageAlreadyTaken) {
  LoopbackPeer peer([](tcp::socket& socket) {
    Write(socket,
          "PLAINMSG\0a\0"
          "1\0\xED"
          "GLOBALMSG\0b\0"
          "2\0\xED"s);
    EXPECT_EQ(ReadAll(socket), "");  // the line after the failed expect is not sent
  });
  std::ostringstream out, err;
  Session session(ConnectTo(peer), out, err);
  std::istringstream script("expect GLOBALMSG\nexpect PLAINMSG\nraw saymsg | not sent\n");

  EXPECT_EQ(RunScript(session, script, QuickOptions()), 1);
  EXPECT_EQ(out.str(),
            "[PLAINMSG 1] a\n"
            "[GLOBALMSG 2] b\n");
  EXPECT_EQ(err.str(), "error: no PLAINMSG message came\n");
}

// A line not understood and a failed send stop a script with one error line; the lines after
// them do not run (help would print). No server is needed: the connection is not open.
TEST(SessionTest, ScriptStopsAtALineNotUnderstoodOrAFailedSend) {
  struct Case {
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {"wait soon\nhelp\n", "error: " + ParseScriptLine("wait soon").error + "\n"},
      {"raw saymsg | hi\nhelp\n", "error: send failed: not connected\n"},
      {"sya hi\nhelp\n", "error: " + ParseScriptLine("sya hi").error + "\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    Session session(Connection(), out, err);
    std::istringstream script(c.script);
    EXPECT_EQ(RunScript(session, script, QuickOptions()), 1) << c.script;
    EXPECT_EQ(out.str(), "") << c.script;
    EXPECT_EQ(err.str(), c.error) << c.script;
  }
}

TEST(SessionTest, ScriptFileThatCannotBeReadIsStatus1) {
  std::ostringstream out, err;
  Session session(Connection(), out, err);
  ClientOptions options = QuickOptions();
  options.script = "/nonexistent/parlowen/script.txt";
  EXPECT_EQ(RunScript(session, options), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "error: cannot read /nonexistent/parlowen/script.txt\n");
}

// Typed lines: errors are reported and the run goes on, help prints, and the last line runs at
// the end of the input even without a newline.
TEST(SessionTest, InteractiveGoesOnAfterErrorsAndRunsTheLastLine) {
  LoopbackPeer peer([](tcp::socket& socket) {
    Write(socket, kMaxInfo);
    EXPECT_EQ(ReadOneFrame(socket), "saymsg\0hi\0\xED"s);
    Write(socket,
          "PLAINMSG\0hi\0"
          "1\0\xED"s);
    EXPECT_EQ(ReadAll(socket), "bye\0\xED"s);
  });
  std::ostringstream out, err;
  Session session(ConnectTo(peer), out, err);
  const int input =
      InputOf("wait soon\nexpect NOSUCH\nraw saymsg | hi\nexpect PLAINMSG\nhelp\nraw bye");

  EXPECT_EQ(RunInteractive(session, QuickOptions(), input), 0);
  ::close(input);
  EXPECT_EQ(out.str(),
            "[MAXINFO] logged in to Parlowen (at most 500 players, 300 rooms)\n"
            "[PLAINMSG 1] hi\n" +
                std::string(CommandHelp()));
  EXPECT_EQ(err.str(), "error: " + ParseScriptLine("wait soon").error +
                           "\n"
                           "error: no NOSUCH message came\n");
  EXPECT_FALSE(session.Closed());
}

// Lines pasted into a terminal come with a CR at each end (the terminal sends CR for Enter, and
// lines that arrive while the shell still reads keep it): CR, LF and CRLF each end one line, and
// none of them becomes part of a field.
TEST(SessionTest, InteractiveEndsALineAtCrAtLfAndAtCrLf) {
  LoopbackPeer peer([](tcp::socket& socket) {
    EXPECT_EQ(ReadAll(socket),
              "saymsg\0one\0\xED"
              "saymsg\0two\0\xED"
              "saymsg\0three\0\xED"
              "bye\0\xED"s);
  });
  std::ostringstream out, err;
  Session session(ConnectTo(peer), out, err);
  const int input =
      InputOf("raw saymsg | one\rraw saymsg | two\r\nraw saymsg | three\n\rraw bye\r");
  EXPECT_EQ(RunInteractive(session, QuickOptions(), input), 0);
  ::close(input);
  EXPECT_EQ(err.str(), "");
}

TEST(SessionTest, InteractiveStopsAtAFailedSend) {
  std::ostringstream out, err;
  Session session(Connection(), out, err);
  const int input = InputOf("raw saymsg | hi\nhelp\n");
  EXPECT_EQ(RunInteractive(session, QuickOptions(), input), 1);
  ::close(input);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "error: send failed: not connected\n");
}

// A close the script did not ask for (here after an alert) ends it with status 1; "expect
// closed", a status query and quit are the asked-for ends.
TEST(SessionTest, ScriptEndsWithStatus1WhenTheServerClosesUnasked) {
  struct Case {
    const char* script;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"wait 10000\nraw not sent\n", 1, "[ALERTMSG] bye\n[closed]\n"},
      {"expect closed\n", 0, "[ALERTMSG] bye\n[closed]\n"},
  };
  for (const Case& c : cases) {
    LoopbackPeer peer([](tcp::socket& socket) { Write(socket, "ALERTMSG\0bye\0\xED"s); });
    std::ostringstream out, err;
    Session session(ConnectTo(peer), out, err);
    std::istringstream script(c.script);
    EXPECT_EQ(RunScript(session, script, QuickOptions(5s)), c.status) << c.script;
    EXPECT_EQ(out.str(), c.out) << c.script;
    EXPECT_EQ(err.str(), c.status ? "error: the server closed the connection\n" : "") << c.script;
  }
}

TEST(SessionTest, StatusPrintsTheCountAndQuitEndsTheScript) {
  LoopbackPeer peer([](tcp::socket& socket) {
    std::string query(3, '\0');
    std::error_code ec;
    asio::read(socket, asio::buffer(query), ec);
    EXPECT_EQ(query, "top");
    Write(socket, " 2 ");
  });
  std::ostringstream out, err;
  Session session(ConnectTo(peer), out, err);
  std::istringstream script("status\nquit\nraw not sent\n");
  EXPECT_EQ(RunScript(session, script, QuickOptions(5s)), 0);
  EXPECT_EQ(out.str(), "[STATUS] 2 playing\n[closed]\n");
  EXPECT_EQ(err.str(), "");
}

// A login sends the name, the password, version 1.0.0 and the codes, and waits for its answer;
// after it the commands of a client that has not logged in are refused, before it the in-play
// ones, and neither is sent. The codes are never printed.
TEST(SessionTest, LoginSendsTheCodesAndTheClientKnowsWhatTheServerTakes) {
  const LoginCodes codes{std::string(129, 'a'), std::string(129, 'b'), std::string(129, 'c'),
                         std::string(129, '7')};
  LoopbackPeer peer([&](tcp::socket& socket) {
    EXPECT_EQ(ReadOneFrame(socket),
              wire::Frame(LoginFields("Ann", "pw", "1", "0", "0", codes.code1, codes.code2,
                                      codes.code3, codes.number)));
    Write(socket, kMaxInfo);
    EXPECT_EQ(ReadOneFrame(socket), "saymsg\0hi\0\xED"s);
    EXPECT_EQ(ReadAll(socket), "");
  });
  std::ostringstream out, err;
  Session session(ConnectTo(peer), out, err);
  session.SetLoginCodes(codes);
  const int input = InputOf("say early\nlogin Ann pw\ncreate Bob pw\nlogin Ann pw\nsay hi\n");
  EXPECT_EQ(RunInteractive(session, QuickOptions(5s), input), 0);
  ::close(input);
  EXPECT_EQ(out.str(), "[MAXINFO] logged in to Parlowen (at most 500 players, 300 rooms)\n");
  EXPECT_EQ(err.str(),
            "error: say not sent: log in first (the server ignores it before a login)\n"
            "error: create not sent: already logged in (the server kicks a player who sends it)\n"
            "error: login not sent: already logged in (the server kicks a player who sends it)\n");
  for (const std::string& secret : {codes.code1, codes.code2, codes.code3, codes.number}) {
    EXPECT_EQ(out.str().find(secret.substr(0, 20)), std::string::npos);
    EXPECT_EQ(err.str().find(secret.substr(0, 20)), std::string::npos);
  }
}

TEST(SessionTest, LoginWithoutCodesIsNotSent) {
  LoopbackPeer peer([](tcp::socket& socket) { EXPECT_EQ(ReadAll(socket), ""); });
  std::ostringstream out, err;
  Session session(ConnectTo(peer), out, err);
  std::istringstream script("login Ann pw\n");
  EXPECT_EQ(RunScript(session, script, QuickOptions()), 1);
  EXPECT_EQ(err.str(),
            "error: login not sent: no authenticity codes (start the client with --data-dir DIR "
            "or --auth FILE)\n");
}

// A request that has an answer waits for it before the next line runs: the last request of a
// script still prints its answer, even when the server takes a while. Create and delete carry the
// codes as a login does.
TEST(SessionTest, AScriptWaitsForTheAnswerOfEachRequest) {
  const LoginCodes codes{std::string(129, 'a'), std::string(129, 'b'), std::string(129, 'c'),
                         std::string(129, '7')};
  LoopbackPeer peer([&](tcp::socket& socket) {
    EXPECT_EQ(ReadOneFrame(socket),
              wire::Frame(CreateAccountFields("Ann", "pw", codes.code1, codes.code2, codes.code3,
                                              codes.number)));
    std::this_thread::sleep_for(300ms);
    Write(socket,
          "PLAINMSG\0Your account has been created!\0"
          "1\0\xED"s);
    EXPECT_EQ(ReadOneFrame(socket),
              wire::Frame(LoginFields("Ann", "pw", "1", "0", "0", codes.code1, codes.code2,
                                      codes.code3, codes.number)));
    Write(socket, kMaxInfo);
    EXPECT_EQ(ReadOneFrame(socket), "playerstatspacket\0Ann\0\xED"s);
    std::this_thread::sleep_for(300ms);
    Write(socket,
          "PLAYERSTATSPACKET\0Ann\0"
          "5\0\0\0\0\0\0\0\0\0\0"
          "0\0\xED"s);
    EXPECT_EQ(ReadAll(socket), "");
  });
  std::ostringstream out, err;
  Session session(ConnectTo(peer), out, err);
  session.SetLoginCodes(codes);
  std::istringstream script("create Ann pw\nlogin Ann pw\nstats Ann\nquit\n");
  EXPECT_EQ(RunScript(session, script, QuickOptions(5s)), 0);
  EXPECT_EQ(out.str(),
            "[PLAINMSG 1] Your account has been created!\n"
            "[MAXINFO] logged in to Parlowen (at most 500 players, 300 rooms)\n"
            "[PLAYERSTATSPACKET] Ann: Points=5, Location=, RealName=, Website=, Email=, Avatar=, "
            "Registered=, Message=, Guild=, GuildAccess=, Access=0\n");
  EXPECT_EQ(err.str(), "");
}

// A peer that sends without end and never a message end: the client holds a bounded amount,
// says so, and ends the connection.
TEST(SessionTest, AServerThatSendsWithoutEndIsCutOffAtTheCap) {
  LoopbackPeer peer([](tcp::socket& socket) {
    const std::string chunk(1 << 20, 'A');
    std::error_code ec;
    for (std::size_t sent = 0; !ec && sent <= 2 * Session::kMaxBuffered; sent += chunk.size()) {
      asio::write(socket, asio::buffer(chunk), ec);
    }
  });
  std::ostringstream out, err;
  Session session(ConnectTo(peer), out, err);
  std::istringstream script("wait 20000\n");
  EXPECT_EQ(RunScript(session, script, QuickOptions(5s)), 1);
  EXPECT_NE(err.str().find("error: the server sent more than 32 MiB without a message end; the "
                           "connection is closed"),
            std::string::npos)
      << err.str();
  EXPECT_LT(out.str().size(), std::size_t{1} << 20);
  EXPECT_TRUE(session.Closed());
}

}  // namespace
}  // namespace parlowen::client
