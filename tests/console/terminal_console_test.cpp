#include "console/terminal_console.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstdio>

#include "console_world.h"
#include "core/data_folder.h"
#include "core/ini.h"

namespace parlowen {
namespace {

using testing::ConsoleWorld;
using testing::Framed;

// A temporary file for one of the console's outputs, read back on the server thread (where the
// console writes it).
class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  std::FILE* file() { return file_; }
  // What was written since the last Take().
  std::string Take() {
    // The stream is both written and read, and C requires a flush or a seek when changing from
    // writing to reading.
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::string out(static_cast<std::size_t>(end - taken_), '\0');
    std::fseek(file_, taken_, SEEK_SET);
    // A short read shrinks the text to the bytes really read instead of leaving NULs at its tail.
    out.resize(std::fread(out.data(), 1, out.size(), file_));
    // Changing back from reading to writing needs a seek too, and the console's next output must
    // land at the end.
    std::fseek(file_, end, SEEK_SET);
    taken_ = end;
    return out;
  }

 private:
  std::FILE* file_;
  // Offset up to which output was already handed out: with 10 taken and 25 written, the next
  // Take() returns 15 bytes.
  long taken_ = 0;
};

class TerminalConsoleTest : public ::testing::Test {
 protected:
  // Runs the lines on the server thread; answers what they wrote to standard output and error.
  // The answers of points and access come once the store writer has written the file.
  std::pair<std::string, std::string> Type(std::initializer_list<std::string_view> lines) {
    world_.server().Run([&](Server& s) {
      for (std::string_view line : lines) console_.ExecuteLine(s, line);
    });
    world_.server().Settle();
    return world_.server().Run([&](Server&) { return std::make_pair(out_.Take(), err_.Take()); });
  }

  // Member order matters: console_ is built from the files of both captures, and world_ is given a
  // pointer to console_. Destruction runs backwards, so the world goes first and the files are
  // closed last.
  Capture out_;
  Capture err_;
  TerminalConsole console_{out_.file(), err_.file()};
  ConsoleWorld world_;
};

TEST_F(TerminalConsoleTest, PaneLinesGoOutWithTheirCaption) {
  ASSERT_TRUE(world_.Start({{"Ann", 0}}, &console_));
  const auto [out, err] = Type({});
  EXPECT_NE(out.find("[Main] Received connection from 127.0.0.1.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Main] Ann has logged in from 127.0.0.1.\n"), std::string::npos) << out;
  EXPECT_EQ(err, "");
  // A line that holds a line break stays one line of the output.
  world_.server().Run([](Server& s) { s.panes().AppendChatLine(Pane::Global, "a\r\n[Main] b"); });
  // CR and LF each become one space, hence the two spaces, and the "[Main]" inside the text cannot
  // pass for a caption at the start of a line.
  EXPECT_EQ(Type({}).first, "[Global] a  [Main] b\n");
}

TEST_F(TerminalConsoleTest, PlayersListsEachPlayingSlot) {
  ASSERT_TRUE(world_.Start({{"Ann", 2}, {"Bob", 0}}, &console_));
  ASSERT_TRUE(world_.ConnectIdle());  // connected, not playing: not listed
  Type({});
  world_.server().Run([](Server& s) { s.state().SetSlotGuild(1, "Knights"); });
  // Slots count from 1 but the world's clients from 0: Ann is slot 1 here and client 0 in calls
  // such as Drain(0).
  EXPECT_EQ(Type({"players"}).first,
            "1: Ann, 127.0.0.1, access 2, guild Knights\n"
            "2: Bob, 127.0.0.1, access 0, no guild\n");
  world_.server().Run([](Server& s) { s.Close(); });
}

// The attack: a guild name (or any text of a player) that holds terminal escapes would retitle or
// clear the operator's terminal. Every byte that is not printable comes out as an escape.
TEST_F(TerminalConsoleTest, WhatPlayersSentIsPrintedWithoutControlBytes) {
  ASSERT_TRUE(world_.Start({{"Ann", 0}}, &console_));
  Type({});
  const std::string hostile =
      "\x1b]0;owned\x07\x1b[2J\x9b"
      "1m\x7f";
  world_.server().Run([&hostile](Server& s) {
    s.state().SetSlotGuild(1, hostile);
    s.panes().AppendChatLine(Pane::Global, "Ann: " + hostile);
  });
  const auto [out, err] = Type({"players"});
  EXPECT_EQ(out,
            "[Global] Ann: \\x1B]0;owned\\x07\\x1B[2J\\x9B1m\\x7F\n"
            "1: Ann, 127.0.0.1, access 0, guild \\x1B]0;owned\\x07\\x1B[2J\\x9B1m\\x7F\n");
  EXPECT_EQ(err, "");
  world_.server().Run([](Server& s) { s.Close(); });
}

TEST_F(TerminalConsoleTest, PlayersWithNobodyInPlay) {
  ASSERT_TRUE(world_.Start({}, &console_));
  Type({});
  // The command word is matched in any letter case.
  EXPECT_EQ(Type({"PLAYERS"}).first, "No players in play.\n");
}

TEST_F(TerminalConsoleTest, CommandsActOnTheSlotsPlayer) {
  ASSERT_TRUE(world_.Start({{"Ann", 0}, {"Bob", 0}}, &console_));
  Type({});
  // Each command that acts answers one line: what it did, and to whom.
  EXPECT_EQ(Type({"private 2 psst", "Global  hi", "broadcast raw"}),
            std::make_pair(std::string("[Private] (private to Bob) Server: psst\n"
                                       "sent to 1 player\n"
                                       "[Global] (global) Server:  hi\n"
                                       "sent to 2 players\n"
                                       "[Broadcast] (broadcast) Server: raw\n"
                                       "sent to 2 players\n"),
                           std::string()));
  // Ann has no PLAYERMSG because the private line went to slot 2 only. Just one space separates a
  // command from its text, so "Global  hi" sends " hi" with its second space, and broadcast text
  // goes out without framing.
  EXPECT_EQ(world_.Drain(0).bytes, Framed({"GLOBALMSG", " hi", "2"}) + "raw");
  EXPECT_EQ(world_.Drain(1).bytes,
            Framed({"PLAYERMSG", "psst", "0"}) + Framed({"GLOBALMSG", " hi", "2"}) + "raw");
  // Both players have access 0, so the admin line reaches nobody, yet it still shows on its pane.
  EXPECT_EQ(Type({"admin hi"}).first, "[Admin] (admin) Server: hi\nsent to 0 players\n");
  EXPECT_EQ(Type({"room 1 hi"}).first, "[Room] (room 1) Server: hi\nsent to 0 players\n");

  EXPECT_EQ(Type({"points 2 77"}), std::make_pair(std::string("points 2 Bob 77\n"), std::string()));
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Bob.ini", "Account", "Points"), "77");
  // A score that is no whole number in range is refused, and the file keeps the last score.
  for (const char* line : {"points 2 lots", "points 2 10001", "points 2"}) {
    const auto [out, err] = Type({line});
    EXPECT_EQ(out, "") << line;
    EXPECT_NE(err.find("is not a whole number from -10000 to 10000."), std::string::npos) << err;
  }
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Bob.ini", "Account", "Points"), "77");

  // This command takes an account name, not a slot: "bob" finds Bob.ini, and the answer repeats
  // the name as typed.
  EXPECT_EQ(Type({"access bob 2"}), std::make_pair(std::string("access bob 2\n"), std::string()));
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Bob.ini", "Account", "Access"), "2");
  // Bob is playing, so his slot's level must change along with his file.
  EXPECT_EQ(world_.server().Run([](Server& s) { return s.state().SlotAccess(2); }), 2);

  // "ban 2" carries an empty reason: nobody is banned, and the operator is told why.
  EXPECT_NE(Type({"ban 2"}).second, "");
  EXPECT_EQ(world_.FileText(kBanList), "");
  auto [kicked, kick_err] = Type({"kick 2"});
  // Pane lines come before the answer, so only the end of the output is compared. Unlike a ban, a
  // kick needs no reason; the notice then shows empty parentheses.
  EXPECT_TRUE(kicked.ends_with("\nkicked 2 Bob\n")) << kicked;
  EXPECT_EQ(kick_err, "");
  EXPECT_EQ(world_.Drain(0).bytes, Framed({"GLOBALMSG", "Bob has been booted for ()", "15"}));
  EXPECT_TRUE(world_.Drain(1).closed);
  auto [banned, ban_err] = Type({"ban 1 cheat"});
  EXPECT_TRUE(banned.ends_with("\nbanned 1 Ann\n")) << banned;
  EXPECT_EQ(ban_err, "");
}

TEST_F(TerminalConsoleTest, BansListsAndUnbanLifts) {
  ASSERT_TRUE(world_.Start({}, &console_));
  Type({});
  EXPECT_EQ(Type({"bans"}).first, "No bans.\n");
  // The list is written while the server runs, so "bans" has to show what the file holds now.
  // Entries are numbered from 1 in file order.
  world_.dir().Write("banlist.txt", "10.0.0.,Ann\r\n127.0.0.,Server\r\n192.168.1.,Bob\r\n");
  EXPECT_EQ(Type({"bans"}).first,
            "1: Banned IP 10.0.0. by Ann\n"
            "2: Banned IP 127.0.0. by Server\n"
            "3: Banned IP 192.168.1. by Bob\n");
  EXPECT_EQ(
      Type({"unban 2"}),
      std::make_pair(std::string("unbanned 2: Banned IP 127.0.0. by Server\n"), std::string()));
  EXPECT_EQ(world_.FileText(kBanList), "10.0.0.,Ann\r\n192.168.1.,Bob\r\n");
  EXPECT_NE(world_.FileText(kAdminLog).find("The server has lifted the ban on 127.0.0. (banned by "
                                            "Server).\r\n"),
            std::string::npos);
  // Number 3 was valid before the unban above; with two entries left it is past the end.
  for (const char* line : {"unban 3", "unban 0", "unban -1"}) {
    const auto [out, err] = Type({line});
    EXPECT_EQ(out, "") << line;
    // Adding 6 skips "unban ", so "unban -1" leaves "-1" for the expected message.
    EXPECT_EQ(err, std::string("There is no ban ") + (line + 6) + " (the list has 2).\n");
  }
  EXPECT_EQ(world_.FileText(kBanList), "10.0.0.,Ann\r\n192.168.1.,Bob\r\n");
}

TEST_F(TerminalConsoleTest, AccessNamesAnAccountWhetherOrNotItPlays) {
  testing::WriteAccountFile(world_.dir(), "Big Zed", "pw", 0);
  ASSERT_TRUE(world_.Start({}, &console_));
  Type({});
  // The name may hold spaces: the last word is the level and everything between it and the command
  // is the name.
  EXPECT_EQ(Type({"ACCESS Big Zed 255"}),
            std::make_pair(std::string("access Big Zed 255\n"), std::string()));
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Big Zed.ini", "Account", "Access"), "255");
  for (const char* line : {"access Big Zed 256", "access Big Zed x", "access Nobody 1"}) {
    const auto [out, err] = Type({line});
    EXPECT_EQ(out, "") << line;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << line << ": " << err;
  }
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Big Zed.ini", "Account", "Access"), "255");
  // A refused change for an unknown name must not create an account file as a side effect.
  EXPECT_FALSE(world_.dir().Exists("accounts/Nobody.ini"));
}

TEST_F(TerminalConsoleTest, BadCommandsAndEmptySlotsGetOneLineOnStandardError) {
  ASSERT_TRUE(world_.Start({{"Ann", 0}}, &console_));
  Type({});
  // Covers unknown words, missing or surplus arguments, non-numbers, empty slots and numbers out
  // of range. "close it" must not count as "close"; the stopped() check at the end would show it.
  for (std::string_view line :
       {"shout hi", "kick", "kick two", "kick 5 reason", "ban 0 x", "private 9 x", "points 3 10",
        "room 4 x", "room 0 x", "close it", "access", "access Ann", "unban", "unban x", "unban 1 2",
        "bans all"}) {
    const auto [out, err] = Type({line});
    EXPECT_EQ(out, "") << line;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << line << ": " << err;
  }
  EXPECT_EQ(Type({"", "  "}), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(world_.Drain(0).bytes, "");
  EXPECT_FALSE(world_.server().Run([](Server& s) { return s.stopped(); }));
}

TEST_F(TerminalConsoleTest, CloseServerStopsAndLaterLinesAreIgnored) {
  ASSERT_TRUE(world_.Start({{"Ann", 0}}, &console_));
  Type({});
  // All four lines run in one call, so the last three reach a console whose server has just
  // stopped. Even "bogus" gets no error then.
  EXPECT_EQ(Type({"closeserver", "global late", "help", "bogus"}),
            std::make_pair(std::string("stopping without saving\n"), std::string()));
  EXPECT_TRUE(world_.server().Run([](Server& s) { return s.stopped(); }));
  EXPECT_EQ(world_[0].ReadUntilClosed(std::chrono::milliseconds(5000)),
            testing::ShutdownNoticeBytes());
}

TEST_F(TerminalConsoleTest, HelpListsTheCommands) {
  ASSERT_TRUE(world_.Start({}, &console_));
  // Start-up output was not discarded here, so the words are searched for rather than the whole
  // text compared.
  const auto [out, err] = Type({"help"});
  for (const char* word : {"closeserver", "access NAME LEVEL", "bans", "unban N"}) {
    EXPECT_NE(out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(err, "");
}

// With a loop, pane lines wait a little for the ones that follow them and go out together; a line
// on standard output or error writes them first, so the order stays, and so does the console's
// end: nothing waiting is lost.
TEST(TerminalConsoleLoop, PaneLinesGoOutTogetherInOrderAndNoneIsLostAtTheEnd) {
  asio::io_context io;
  Capture out;
  Capture err;
  {
    TerminalConsole console(out.file(), err.file(), &io);
    console.OnPaneLine(Pane::Main, "one");
    console.OnPaneLine(Pane::Global, "two");
    EXPECT_EQ(out.Take(), "") << "written before the window ended";
    std::string together;
    for (int i = 0; i < 500 && together.empty(); ++i) {
      io.run_for(std::chrono::milliseconds(10));
      together = out.Take();
    }
    EXPECT_EQ(together, "[Main] one\n[Global] two\n");
    console.OnPaneLine(Pane::Main, "three");
    console.Err("an error");
    EXPECT_EQ(out.Take(), "[Main] three\n") << "the pane line goes before the error";
    EXPECT_EQ(err.Take(), "an error\n");
    console.OnPaneLine(Pane::Main, "last");
  }
  EXPECT_EQ(out.Take(), "[Main] last\n");
  io.restart();
  io.run_for(std::chrono::milliseconds(20));  // the cancelled wait ends without the console
}

}  // namespace
}  // namespace parlowen
