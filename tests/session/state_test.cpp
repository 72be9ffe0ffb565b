#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.h"
#include "session/chat_panes.h"
#include "session/server_state.h"

namespace parlowen {
namespace {

TEST(ServerStateTest, SlotAccessorsAndOutOfRangeNumbers) {
  ServerState state;
  Settings settings;
  settings.MAX_PLAYERS = 3;
  state.Create(settings);
  state.Slot(1)->SetName("ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(state.Slot(1)->Name, "ABCDEFGHIJKLMNOPQRST");
  state.Slot(2)->SetName("Bob");
  EXPECT_EQ(state.Slot(2)->Name.size(), 20u);
  EXPECT_EQ(state.SlotName(2), "Bob");
  state.SetSlotGuild(2, "  Knights ");
  EXPECT_EQ(state.SlotGuild(2), "Knights");
  EXPECT_EQ(state.Slot(2)->Guild, "  Knights ");
  state.SetSlotGuildRank(2, 255);
  EXPECT_EQ(state.SlotGuildRank(2), 255);
  state.SetSlotGuildRank(2, 256);
  state.SetSlotGuildRank(2, -1);
  EXPECT_EQ(state.SlotGuildRank(2), 255);
  for (int bad : {0, -1, 4, 1 << 30}) {
    EXPECT_EQ(state.Slot(bad), nullptr);
    EXPECT_EQ(state.SlotName(bad), "");
    EXPECT_EQ(state.SlotAccess(bad), 0);
    state.SetSlotGuild(bad, "x");
    state.SetSlotGuildRank(bad, 1);
  }
  state.ResetSlot(2);
  EXPECT_EQ(state.SlotName(2), "");
  EXPECT_EQ(state.SlotGuild(2), "");
}

TEST(ChatPanesTest, LinesStartWithCrLfAndTheSharedCountEmptiesTheWrittenPane) {
  ChatPanes panes;
  panes.AppendChatLine(Pane::Main, "first");
  EXPECT_EQ(panes.Text(Pane::Main), "\r\nfirst");
  for (int i = 1; i < kChatLineLimit - 1; ++i) panes.AppendChatLine(Pane::Main, "x");
  EXPECT_EQ(panes.ChatLineCount(), kChatLineLimit - 1);
  panes.AppendChatLine(Pane::Global, "the 2000th");
  EXPECT_EQ(panes.Text(Pane::Global), "");
  EXPECT_EQ(panes.ChatLineCount(), 0);
  EXPECT_TRUE(panes.Text(Pane::Main).starts_with("\r\nfirst"));
  panes.AppendChatLine(Pane::Global, "again");
  EXPECT_EQ(panes.Text(Pane::Global), "\r\nagain");
}

// Alternating lines leave the 2000th line always to the same pane; the other one must not grow
// for good.
TEST(ChatPanesTest, APaneThatNeverTakesTheCountedLineStillStaysBounded) {
  ChatPanes panes;
  const std::string line(1000, 'x');
  std::size_t largest = 0;
  for (int i = 0; i < 20000; ++i) {
    panes.AppendChatLine(i % 2 == 0 ? Pane::Main : Pane::Broadcast, line);
    largest = std::max(largest, panes.Text(Pane::Main).size());
  }
  EXPECT_LE(largest, kPaneTextLimit + line.size() + 2);
  EXPECT_LT(panes.Text(Pane::Main).size(), kPaneTextLimit);
}

TEST(TextTest, NumbersAndNames) {
  EXPECT_EQ(ReadLeadingNumber("  2.5x"), 2.5);
  EXPECT_EQ(ReadLeadingNumber("-1"), -1);
  EXPECT_EQ(ReadLeadingNumber("abc"), 0);
  EXPECT_EQ(ReadLeadingNumber(""), 0);
  EXPECT_EQ(ReadLeadingNumber("."), 0);
  EXPECT_EQ(ParseWholeNumber(" 007 "), 7);
  EXPECT_EQ(ParseWholeNumber("+3"), 3);
  EXPECT_FALSE(ParseWholeNumber("1.0"));
  EXPECT_FALSE(ParseWholeNumber(""));
  EXPECT_TRUE(IsValidAccountName("Bob_the 2nd"));
  EXPECT_TRUE(IsValidAccountName(""));
  for (const char* bad : {"a-b", "a.b", "a,b", "a\\b", "a*", "a?", "\xE9"}) {
    EXPECT_FALSE(IsValidAccountName(bad)) << bad;
  }
  EXPECT_TRUE(IsPrintableText(" ~"));
  EXPECT_FALSE(IsPrintableText("\t"));
  EXPECT_FALSE(IsPrintableText("\x7F"));
}

}  // namespace
}  // namespace parlowen
