#include "console/terminal_console.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "console_world.h"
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
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::string out(static_cast<std::size_t>(end - taken_), '\0');
    std::fseek(file_, taken_, SEEK_SET);
    out.resize(std::fread(out.data(), 1, out.size(), file_));
    std::fseek(file_, end, SEEK_SET);
    taken_ = end;
    return out;
  }

 private:
  std::FILE* file_;
  long taken_ = 0;
};

class TerminalConsoleTest : public ::testing::Test {
 protected:
  // Runs the lines on the server thread; answers what they wrote to standard output and error.
  std::pair<std::string, std::string> Type(std::initializer_list<std::string_view> lines) {
    return world_.server().Run([&](Server& s) {
      for (std::string_view line : lines) console_.ExecuteLine(s, line);
      return std::make_pair(out_.Take(), err_.Take());
    });
  }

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
  EXPECT_EQ(Type({}).first, "[Global] a  [Main] b\n");
}

TEST_F(TerminalConsoleTest, PlayersListsEachPlayingSlot) {
  ASSERT_TRUE(world_.Start({{"Ann", 2}, {"Bob", 0}}, &console_));
  ASSERT_TRUE(world_.ConnectIdle());  // connected, not playing: not listed
  Type({});
  EXPECT_EQ(Type({"players"}).first,
            "1: Ann, 127.0.0.1, access 2\n"
            "2: Bob, 127.0.0.1, access 0\n");
  world_.server().Run([](Server& s) { s.Close(); });
}

TEST_F(TerminalConsoleTest, PlayersWithNobodyInPlay) {
  ASSERT_TRUE(world_.Start({}, &console_));
  Type({});
  EXPECT_EQ(Type({"PLAYERS"}).first, "No players in play.\n");
}

TEST_F(TerminalConsoleTest, CommandsActOnTheSlotsPlayer) {
  ASSERT_TRUE(world_.Start({{"Ann", 0}, {"Bob", 0}}, &console_));
  Type({});
  EXPECT_EQ(Type({"private 2 psst", "Global  hi", "broadcast raw"}).second, "");
  EXPECT_EQ(world_.Drain(0).bytes, Framed({"GLOBALMSG", " hi", "2"}) + "raw");
  EXPECT_EQ(world_.Drain(1).bytes,
            Framed({"PLAYERMSG", "psst", "0"}) + Framed({"GLOBALMSG", " hi", "2"}) + "raw");

  EXPECT_EQ(Type({"points 2 77"}).second, "");
  EXPECT_EQ(ReadIniValue(world_.dir() / "accounts/Bob.ini", "Account", "Points"), "77");

  // "ban 2" carries an empty reason: nobody is banned, and the operator is told why.
  EXPECT_NE(Type({"ban 2"}).second, "");
  EXPECT_EQ(world_.FileText(kBanList), "");
  EXPECT_EQ(Type({"kick 2"}).second, "");
  EXPECT_EQ(world_.Drain(0).bytes, Framed({"GLOBALMSG", "Bob has been booted for ()", "15"}));
  EXPECT_TRUE(world_.Drain(1).closed);
}

TEST_F(TerminalConsoleTest, BadCommandsAndEmptySlotsGetOneLineOnStandardError) {
  ASSERT_TRUE(world_.Start({{"Ann", 0}}, &console_));
  Type({});
  for (std::string_view line : {"shout hi", "kick", "kick two", "kick 5 reason", "ban 0 x",
                                "private 9 x", "points 3 10", "room 4 x", "room 0 x", "close it"}) {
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
  EXPECT_EQ(Type({"closeserver", "global late", "help", "bogus"}),
            std::make_pair(std::string(), std::string()));
  EXPECT_TRUE(world_.server().Run([](Server& s) { return s.stopped(); }));
  EXPECT_EQ(world_[0].ReadUntilClosed(std::chrono::milliseconds(5000)),
            testing::ShutdownNoticeBytes());
}

TEST_F(TerminalConsoleTest, HelpListsTheCommands) {
  ASSERT_TRUE(world_.Start({}, &console_));
  const auto [out, err] = Type({"help"});
  EXPECT_NE(out.find("closeserver"), std::string::npos);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace parlowen
