/*
 * Checks two ways the server writes logs: AppendLog adds time-stamped lines to a file per log
 * kind, and SaveChatPanes writes the chat panes as a set of files into a folder named after the
 * date and time. Both are called on the server thread, and the tests flush through FileText or
 * wait for the reported outcome before reading what was written. ReplaceFirst has its own table
 * because the folder names follow from it. The failure tests take the logs folder away and check
 * that the server still answers.
 */
#include "store/event_log.h"
#include "session/logging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "store_fixture.h"
#include "support/param_name.h"

namespace parlowen::testing::store {
namespace {

namespace fs = std::filesystem;

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world_.Start()); }

  // SaveChatPanes on the server thread (after `before`), and the outcome the writer reports.
  Status SavePanes(std::function<void(Server&)> before = {}) {
    // The outcome may arrive after Run has returned. The callback refers to this local promise,
    // which stays alive because get() below blocks until the value is set.
    std::promise<Status> saved;
    std::future<Status> outcome = saved.get_future();
    world_.Run([&](Server& s) {
      // Runs in the same call as the save, so lines added by `before` are in the panes when the
      // snapshot is taken.
      if (before) before(s);
      SaveChatPanes(s.lobby(), [&saved](const Status& st) { saved.set_value(st); });
    });
    return outcome.get();
  }

  ServerWorld world_;
};

TEST_F(EventLog, AppendLogWritesTimeStampedLinesOnlyWhileLoggingIsOn) {
  world_.Run([](Server& s) {
    s.state().LoggingOn = false;
    AppendLog(s.lobby(), "not written", kAdminLog);
  });
  EXPECT_FALSE(world_.dir().Exists("logs/admin.txt"));

  world_.Run([&](Server& s) {
    s.state().LoggingOn = true;
    AppendLog(s.lobby(), "Zed has banned Bob.", kAdminLog);
    // Moving the clock between the calls shows that a line carries the time of its own AppendLog
    // call: the first keeps 14:05:09, the later ones get 09:00:01.
    world_.clock().SetLocal({2026, 12, 21, 9, 0, 1});
    AppendLog(s.lobby(), "two\r\nlines?", kAdminLog);
    AppendLog(s.lobby(), "player line", kPlayerLog);
  });
  EXPECT_EQ(world_.FileText("logs/admin.txt"),
            "14:05:09: Zed has banned Bob.\r\n09:00:01: two  lines?\r\n");
  EXPECT_EQ(world_.FileText("logs/player.txt"), "09:00:01: player line\r\n");
}

TEST_F(EventLog, AppendLogWithoutTheFolderWritesNothingAndTheServerGoesOn) {
  fs::remove_all(world_.dir() / "logs");
  world_.Run([](Server& s) { AppendLog(s.lobby(), "lost", kPlayerLog); });
  // AppendLog does not bring the missing folder back, whereas SaveChatPanes makes the folders it
  // needs.
  EXPECT_FALSE(fs::exists(world_.dir() / "logs"));
  // An answer from the server thread shows that it survived the lost line.
  EXPECT_EQ(world_.Run([](Server& s) { return s.state().MaxPlayers(); }), 16);
}

struct ReplaceCase {
  std::string text, searched, replacement;
  // A match whose width reaches beyond the text changes nothing: in "ab:" the colon is at index 2,
  // and a width of 2 would need an index 3.
  int width;
  std::string result;
};

class ReplaceFirstTable : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceFirstTable, ReplacesTheFirstOccurrenceOnly) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceFirst(c.text, c.searched, c.replacement, c.width), c.result);
}

// The first three rows form a chain, each result being the next row's text, until no colon is
// left. The replacement may be longer than the width, and an empty search string leaves the text
// alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceFirstTable,
    ::testing::Values(ReplaceCase{"14:05:09", ":", ".", 1, "14.05:09"},
                      ReplaceCase{"14.05:09", ":", ".", 1, "14.05.09"},
                      ReplaceCase{"14.05.09", ":", ".", 1, "14.05.09"},
                      ReplaceCase{"aXbx", "x", "-", 1, "a-bx"},  // letter case ignored
                      ReplaceCase{"ab:", ":", ".", 2, "ab:"},    // width past the end
                      ReplaceCase{"ab:", ":", "..", 1, "ab.."}, ReplaceCase{"", ":", ".", 1, ""},
                      ReplaceCase{"a:b", "", ".", 1, "a:b"}),
    [](const auto& case_info) {
      return CaseName(case_info.index, case_info.param.text + "_" + case_info.param.searched);
    });

// What the snapshot folder is called: three replacements of each separator.
std::string Separated(std::string text, std::string_view separator) {
  // Each pass takes the leftmost separator still there. "14:05:09" is done after two passes and
  // the third finds nothing; "1/2/3/4/5" has four separators, so its last one stays.
  for (int i = 0; i < 3; ++i) text = ReplaceFirst(text, separator, ".", 1);
  return text;
}

TEST(SnapshotNames, FollowTheReplacementRule) {
  EXPECT_EQ(Separated("14:05:09", ":"), "14.05.09");
  EXPECT_EQ(Separated("2:05:09 PM", ":"), "2.05.09 PM");
  EXPECT_EQ(Separated("12/21/2026", "/"), "12.21.2026");
  EXPECT_EQ(Separated("12/21/23", "/"), "12.21.23");
  EXPECT_EQ(Separated("2026-12-21", "/"), "2026-12-21");
  EXPECT_EQ(Separated("1/2/3/4/5", "/"), "1.2.3.4/5");
}

TEST_F(EventLog, SaveChatPanesWritesEveryPaneIntoTheDateAndTimeFolder) {
  // With logs gone, the save has to make three levels of folders: logs, the date and the time.
  fs::remove_all(world_.dir() / "logs");
  ASSERT_TRUE(SavePanes([](Server& s) {
    s.panes().AppendChatLine(Pane::Main, "Received connection from 127.0.0.1.");
    s.panes().AppendChatLine(Pane::Main, "second");
    s.panes().AppendChatLine(Pane::Global, "Zed: hi");
  }));
  const std::string folder = "logs/12.21.2026/14.05.09/";
  // The first line is the start-up's note on the generated codes.
  EXPECT_EQ(world_.FileText(folder + "Main.txt"),
            "\r\nAuthenticity codes generated in auth.ini.\r\nReceived connection from 127.0.0.1."
            "\r\nsecond\r\n");
  EXPECT_EQ(world_.FileText(folder + "Global.txt"), "\r\nZed: hi\r\n");
  for (const char* empty : {"Broadcast.txt", "Map.txt", "Private.txt", "Admin.txt", "Emote.txt"}) {
    // A pane's file has a line break before each line and one at the end, so a pane without lines
    // gives a single line break.
    EXPECT_EQ(world_.FileText(folder + empty), "\r\n") << empty;
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(world_.dir() / folder)) ++files;
  // Main, Global and the five empty panes make seven, so nothing else may be left in the folder.
  EXPECT_EQ(files, 7u);

  // A second snapshot at the same second replaces the files.
  ASSERT_TRUE(SavePanes([](Server& s) { s.panes().AppendChatLine(Pane::Room, "x"); }));
  // Pane::Room is saved as Map.txt. Had the second save appended, the line break of the first,
  // empty snapshot would still stand in front of this text.
  EXPECT_EQ(world_.FileText(folder + "Map.txt"), "\r\nx\r\n");
}

TEST_F(EventLog, SaveChatPanesReportsAFolderItCannotMake) {
  fs::remove_all(world_.dir() / "logs");
  // A plain file named logs prevents a folder of that name, so the save has to report failure and
  // leave the file's content as it was.
  world_.dir().Write("logs", "a file where the folder belongs");
  EXPECT_FALSE(SavePanes());
  EXPECT_EQ(world_.dir().Read("logs"), "a file where the folder belongs");
  world_.Run([](Server& s) { AppendLog(s.lobby(), "lost", kAdminLog); });
  EXPECT_EQ(world_.Run([](Server& s) { return s.state().MaxPlayers(); }), 16);
}

}  // namespace
}  // namespace parlowen::testing::store
