// The receive steps without sockets: cutting, the flood window, the input cap, batches and holding.
#include "net/framing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "session/receive.h"

namespace parlowen {
namespace {

using namespace std::string_literals;

// Pulls the items of SlotInput as the session does (session/receive.cpp) and records them as
// "dN:message" and "dN:kick Reason", N the number of the delivery (counted from 0) that was being
// fed when it happened. The window's counts are judged with the session's limits, so that the
// cases below read as the player sees them.
struct Feeder {
  // Delivers the bytes, then runs the continuations the turns ask for, as the posted events would.
  void Feed(const std::string& bytes) {
    // Deliver returns true when the caller may pull. It returns false when the bytes have to wait
    // behind a hold, an open turn or the rest of an earlier burst; whoever ends that wait then
    // pulls them.
    if (input.Deliver(bytes)) Pull();
    RunContinuations();
    // Counts calls of Feed, even those whose bytes had to wait. A message held over is therefore
    // tagged with the count at the time it is handled, not the one at which it arrived.
    ++delivery;
  }
  // Neither runs continuations nor advances `delivery`, so a test sees just the one turn that the
  // resume starts.
  void Resume() {
    if (input.Resume()) Pull();
  }
  // One turn: takes items until Next has none to give, which happens at a hold, at the end of a
  // batch or when the input is used up.
  void Pull() {
    while (const auto item = input.Next(clock)) {
      switch (item->kind) {
        case InputKind::kDelivery:
          deliveries.emplace_back(item->text);
          break;
        case InputKind::kOverlong:
          log.push_back(Tag() + "kick Data Flooding");
          break;
        case InputKind::kMessage:
          // Logged before the handler runs, so a message that causes a hold is itself in the log.
          log.push_back(Tag() + std::string(item->text));
          // The handler may call Hold or Deliver on the same input while this loop is still in its
          // turn; the Holding tests depend on that.
          if (on_message) on_message(item->text);
          break;
        case InputKind::kCounted:
          // The window is judged here and not at each message, so a kick is logged after the
          // messages of the delivery that went over the limit.
          if (const FloodVerdict verdict = JudgeFloodWindow(input.window(), access > 0);
              verdict != FloodVerdict::kNone) {
            log.push_back(Tag() + "kick " + std::string(FloodReason(verdict)));
          }
          break;
      }
    }
    // Input left over without a hold means that the batch was full, so a continuation is needed.
    // Under a hold none is asked for, because Resume starts the next turn.
    if (!input.held() && input.HasWaitingInput()) {
      ++batches_done;
      continue_asked = true;
    }
  }
  void RunContinuations() {
    while (continue_asked) {
      // Cleared before the turn, since Pull sets it again when yet another batch remains.
      continue_asked = false;
      if (input.Continue()) Pull();
    }
  }
  // A first delivery that opens the flood window and is itself not counted.
  void OpenWindow() {
    // The empty delivery starts the window at the clock's present time. The numbering and the
    // recorded deliveries are then reset, so that a test's own first delivery is number 0.
    Feed("");
    delivery = 0;
    deliveries.clear();
  }
  std::string Tag() const { return "d" + std::to_string(delivery) + ":"; }

  SlotInput input;
  FakeClock clock;
  int access = 0;
  int delivery = 0;
  std::vector<std::string> log;
  std::vector<std::string> deliveries;  // the text of every kDelivery item
  std::function<void(std::string_view)> on_message;
  // Turns that ended with input still waiting, not all batches: a burst of three batches counts 2.
  int batches_done = 0;
  bool continue_asked = false;
};

// One row of the cutting table: the bytes as they arrive, and the log, buffer and message count
// expected once all of them were fed.
struct CutCase {
  const char* name;
  std::vector<std::string> deliveries;
  std::vector<std::string> log;
  std::string rest;  // RecvBuffer afterwards
  int message_count;
};

class CutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutTest, HandlesEveryCompleteMessageOnceInStreamOrder) {
  const CutCase& c = GetParam();
  Feeder f;
  // Without this the first delivery would open the window and go uncounted, and
  // "ThreeInOneAndARest" would read 0 messages instead of 3.
  f.OpenWindow();
  for (const std::string& bytes : c.deliveries) f.Feed(bytes);
  EXPECT_EQ(f.log, c.log);
  EXPECT_EQ(f.input.RecvBuffer(), c.rest);
  EXPECT_EQ(f.input.window().MessageCount, c.message_count);
  EXPECT_EQ(f.deliveries, c.deliveries) << "one kDelivery item for each, with its whole text";
}

// MessageCount counts MSG_END bytes: "\xED\xED" "x\xED\xED" gives 4, though only "x" is handled.
// The literals are split after \xED because a hex escape takes in every hex digit that follows,
// such as the b of the next message. Texts with \0 need the s suffix, or they would end at the
// first NUL.
INSTANTIATE_TEST_SUITE_P(
    Framing, CutTest,
    ::testing::Values(
        CutCase{
            "MessageOverTwoDeliveries", {"say"s, "msg\0hi\0\xED"s}, {"d1:saymsg\0hi\0"s}, "", 1},
        CutCase{"ThreeInOneAndARest",
                {"a\xED"
                 "b\0x\xED"
                 "c\xED"
                 "re"s,
                 "st"},
                {"d0:a", "d0:b\0x"s, "d0:c"},
                "rest",
                3},
        CutCase{"MsgEndAloneCountsAndHandlesNothing", {"\xED"}, {}, "", 1},
        CutCase{"EmptyPiecesCountButAreNotHandled",
                {"\xED\xED"
                 "x\xED\xED"},
                {"d0:x"},
                "",
                4},
        CutCase{"ATextWithoutMsgEndStaysBuffered", {"top"}, {}, "top", 0},
        CutCase{"ATextOverTwoDeliveriesStaysBuffered", {"to", "p"}, {}, "top", 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A delivery of the flood cases: `messages` copies of "m" MSG_END followed by `extra` bytes
// without one, `after_ms` after the previous delivery.
struct Delivery {
  // Each message is two bytes, "m" and MSG_END, so {30, 1000} delivers 1060 bytes.
  int messages = 0;
  std::size_t extra = 0;
  // The small default keeps a case's deliveries inside one window; the cases about the window's
  // length set their own gaps.
  std::int64_t after_ms = 10;
};

struct FloodCase {
  const char* name;
  int access;
  std::vector<Delivery> deliveries;  // the first one opens the window
  std::string kick;                  // expected reason, "" for none
};

class FloodTest : public ::testing::TestWithParam<FloodCase> {};

TEST_P(FloodTest, LimitsAreTestedAfterTheDeliveryWasHandled) {
  const FloodCase& c = GetParam();
  Feeder f;
  f.access = c.access;
  int messages = 0;
  for (const Delivery& d : c.deliveries) {
    f.clock.AdvanceMs(d.after_ms);
    std::string bytes;
    for (int i = 0; i < d.messages; ++i) bytes += "m\xED";
    bytes.append(d.extra, 'x');
    f.Feed(bytes);
    messages += d.messages;
  }
  std::vector<std::string> kicks;
  int handled = 0;
  for (const std::string& line : f.log) {
    if (line.find("kick") != std::string::npos) {
      kicks.push_back(line.substr(line.find(':') + 1));
      // Compares with the total of all deliveries, so in a case that expects a kick, the last
      // delivery has to be the one that causes it.
      EXPECT_EQ(handled, messages) << "kicked before every message was handled";
    } else {
      ++handled;
    }
  }
  if (c.kick.empty()) {
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(kicks.empty()) << kicks.front();
  } else {
    EXPECT_EQ(kicks, std::vector<std::string>{"kick " + c.kick});
  }
}

// The opening delivery is free and the limits are inclusive: 12 + 13 messages pass, 13 + 13 are
// kicked. In the last case the 26 messages come 1200 ms after the start and reopen the window;
// measured from the previous delivery, 600 ms earlier, they would make 36 and be kicked.
INSTANTIATE_TEST_SUITE_P(
    Flood, FloodTest,
    ::testing::Values(
        FloodCase{"TwentySixMessagesArePacketFlooding", 0, {{1}, {13}, {13}}, "Packet Flooding"},
        FloodCase{"TwentyFiveMessagesPass", 0, {{1}, {12}, {13}}, ""},
        FloodCase{
            "ThousandAndOneBytesAreDataFlooding", 0, {{1}, {0, 500}, {0, 501}}, "Data Flooding"},
        FloodCase{"ThousandBytesPass", 0, {{1}, {0, 500}, {0, 500}}, ""},
        FloodCase{"BothLimitsGiveDataFlooding", 0, {{1}, {30, 1000}}, "Data Flooding"},
        FloodCase{"AnAdministratorIsNeverKicked", 1, {{1}, {30, 5000}, {30}}, ""},
        FloodCase{"AFirstDeliveryOf5000BytesOpensTheWindow", 0, {{0, 5000}}, ""},
        FloodCase{"TheOpeningDeliveryIsNotCounted", 0, {{30, 900}, {25, 40}}, ""},
        FloodCase{"TheWindowIsOpenAt999Ms", 0, {{1}, {26, 0, 999}}, "Packet Flooding"},
        FloodCase{"AtOneSecondTheWindowReopens", 0, {{1}, {26, 0, 1000}}, ""},
        FloodCase{"TheWindowRunsFromItsStartNotFromTheLastDelivery",
                  0,
                  {{1}, {10, 0, 600}, {26, 0, 600}},
                  ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The 1001 lone MSG_END bytes count as 1001 bytes and as 1001 messages, and the byte limit names
// the reason. One byte more is enough for the second kick because both counters go on from there
// to 1002.
TEST(FloodWindow, AKickClearsNothingSoTheNextDeliveryIsKickedAgain) {
  Feeder f;
  f.OpenWindow();
  f.Feed(std::string(1001, '\xED'));
  f.Feed("\xED");
  EXPECT_EQ(f.log, (std::vector<std::string>{"d0:kick Data Flooding", "d1:kick Data Flooding"}));
  EXPECT_EQ(f.input.window().ByteCount, 1002);
  EXPECT_EQ(f.input.window().MessageCount, 1002);
}

// The byte counter starts 647 short of its ceiling, so adding 1,000,000 has to clamp.
// CountFloodWindow returns true when the delivery was counted and false when it opened a new
// window; the 10 bytes that do so at 6000, one second after the start, leave the counter at 0.
TEST(FloodWindow, CountersSaturateInsteadOfWrapping) {
  FloodWindow window;
  window.WindowStart = 5000;
  window.ByteCount = 2'147'483'000;
  EXPECT_TRUE(CountFloodWindow(window, 1'000'000, 5001));
  EXPECT_EQ(window.ByteCount, 2'147'483'647);
  EXPECT_FALSE(CountFloodWindow(window, 10, 6000)) << "run out: reopened";
  EXPECT_EQ(window.ByteCount, 0);
  EXPECT_EQ(window.WindowStart, 6000);
}

TEST(InputLimit, RunsWithoutMsgEndUpTo64KiBAreBuffered) {
  struct Case {
    // Length of the run already buffered without a MSG_END; the first run in `bytes` continues it.
    std::size_t tail;
    std::string bytes;
    bool over;
  };
  const std::size_t k = kMaxUnterminatedInput;
  // The limit is on each run between MSG_END bytes, not on the delivery: two runs of k in one
  // delivery pass, while a tail of k - 1 and "ab" make k + 1 and are over, although a MSG_END
  // follows.
  const Case cases[] = {
      {0, std::string(k, 'a'), false},
      {0, std::string(k + 1, 'a'), true},
      {k - 1, "a", false},
      {k, "a", true},
      {k, "\xED", false},       // the tail is ended
      {k - 1, "ab\xED", true},  // one message of k + 1
      {0, "\xED" + std::string(k, 'a') + "\xED" + std::string(k, 'b'), false},
      {0, "\xED" + std::string(k + 1, 'a') + "\xED", true},  // a run in the middle
      {5, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OverInputLimit(c.tail, c.bytes), c.over) << c.tail << " + " << c.bytes.size();
  }
}

TEST(InputLimit, InputPast64KiBIsKickedBeforeItIsBufferedWhateverTheAccess) {
  Feeder f;
  // Access above 0 rules out a kick from the flood window, so the one logged can only come from
  // the overlong input.
  f.access = 5;
  f.Feed(std::string(40'000, 'a'));
  f.Feed(std::string(30'000, 'b') + "\xED");
  EXPECT_EQ(f.log, std::vector<std::string>{"d1:kick Data Flooding"});
  // 40,000 + 30,000 bytes exceed the limit, and the second delivery is refused whole: the buffer
  // still holds just the first.
  EXPECT_EQ(f.input.RecvBuffer(), std::string(40'000, 'a'));
}

// The input buffer holds only what waits: it is given back between messages and after a large
// message, and the messages cut around that stay whole and in order.
TEST(InputBuffer, ShrinksAfterALargeMessageAndStillDeliversWholeMessages) {
  Feeder f;
  f.access = 1;  // no flood kick for the large pieces
  const std::string large = std::string(30'000, 'x') + "y";
  f.Feed(large.substr(0, 20'000));
  f.Feed(large.substr(20'000) + "\xED" + "ab");
  EXPECT_EQ(f.input.RecvBuffer(), "ab");
  EXPECT_LE(f.input.RecvBuffer().capacity(), kKeptInputCapacity);
  f.Feed(
      "c\xED"
      "d\xED");
  EXPECT_EQ(f.input.RecvBuffer(), "");
  // With nothing left over, the buffer is back at the capacity of a new string, so an idle
  // connection keeps no heap memory for it.
  EXPECT_EQ(f.input.RecvBuffer().capacity(), std::string().capacity());
  f.Feed("e");
  f.Feed("f\xED");
  ASSERT_EQ(f.log.size(), 4u);
  EXPECT_EQ(f.log[0], "d1:" + large);
  EXPECT_EQ(std::vector<std::string>(f.log.begin() + 1, f.log.end()),
            (std::vector<std::string>{"d2:abc", "d2:d", "d4:ef"}));
  // The large message, "abc", "d" and "ef". The first piece opened the window, but it completed no
  // message, so none is missing from the count.
  EXPECT_EQ(f.input.window().MessageCount, 4);
}

TEST(InputBuffer, FitKeepsTheBytesAndGivesBackTheExcess) {
  struct Case {
    std::size_t capacity;
    std::size_t size;
    bool shrunk;
  };
  const Case cases[] = {
      {40'000, 0, true},
      {40'000, 100, true},
      {40'000, 20'000, false},  // more than a quarter in use
      {kKeptInputCapacity, 10, false},
  };
  for (const Case& c : cases) {
    std::string buffer;
    buffer.reserve(c.capacity);
    buffer.assign(c.size, 'z');
    // Read back from the string, because reserve may allocate more than was asked for.
    const std::size_t before = buffer.capacity();
    FitInputBuffer(buffer);
    EXPECT_EQ(buffer, std::string(c.size, 'z'));
    EXPECT_EQ(buffer.capacity() < before, c.shrunk) << c.capacity << " / " << c.size;
  }
}

TEST(Holding, HeldInputWaitsAndIsHandledInOrderOnceAfterResume) {
  Feeder f;
  f.OpenWindow();
  const std::int64_t opened = f.input.window().WindowStart;
  f.on_message = [&](std::string_view m) {
    if (m == "login") f.input.Hold();
  };
  f.Feed(
      "a\xED"
      "login\xED"
      "b\xED"
      "c");
  f.Feed(
      "\xED"
      "d\xED");
  EXPECT_EQ(f.log, (std::vector<std::string>{"d0:a", "d0:login"}));
  EXPECT_EQ(f.deliveries.size(), 1u) << "the second delivery has not begun";
  EXPECT_TRUE(f.input.held());
  EXPECT_TRUE(f.input.HasWaitingInput());
  // Only the rest of the first delivery is in the buffer. The second is kept apart until its turn,
  // when its leading MSG_END completes the "c".
  EXPECT_EQ(f.input.RecvBuffer(),
            "b\xED"
            "c");

  f.delivery = 9;  // everything from here on is handled during the resume
  // Stays within the second that began at `opened`; a longer wait would reopen the window and
  // change both its start and its count.
  f.clock.AdvanceMs(300);
  f.Resume();
  EXPECT_EQ(f.log, (std::vector<std::string>{"d0:a", "d0:login", "d9:b", "d9:c", "d9:d"}));
  EXPECT_FALSE(f.input.HasWaitingInput());
  EXPECT_EQ(f.input.RecvBuffer(), "");
  EXPECT_EQ(f.input.window().WindowStart, opened);
  EXPECT_EQ(f.input.window().MessageCount, 5);  // counted when handled: a, login, b, c, d
  EXPECT_EQ(f.deliveries, (std::vector<std::string>{"a\xED"
                                                    "login\xED"
                                                    "b\xED"
                                                    "c",
                                                    "\xED"
                                                    "d\xED"}));
}

// The first resume handles "x", goes on into the second delivery and stops at "h2", leaving "y"
// for another resume. The tags read d2 because both calls of Feed were over by then.
TEST(Holding, AHoldDuringTheResumeStopsItAgain) {
  Feeder f;
  f.on_message = [&](std::string_view m) {
    if (m[0] == 'h') f.input.Hold();
  };
  f.Feed(
      "h1\xED"
      "x\xED");
  f.Feed(
      "h2\xED"
      "y\xED");
  f.Resume();
  EXPECT_EQ(f.log, (std::vector<std::string>{"d0:h1", "d2:x", "d2:h2"}));
  f.Resume();
  EXPECT_EQ(f.log, (std::vector<std::string>{"d0:h1", "d2:x", "d2:h2", "d2:y"}));
}

TEST(Holding, FloodLimitsCountHeldInputWhenItIsHandled) {
  Feeder f;
  f.OpenWindow();
  f.on_message = [&](std::string_view m) {
    if (m == "h") f.input.Hold();
  };
  std::string many;
  for (int i = 0; i < 30; ++i) many += "m\xED";
  f.Feed("h\xED" + many);
  EXPECT_EQ(f.log.size(), 1u);  // the kick waits with the messages
  f.Resume();
  // "h", the 30 messages and the kick: 31 messages in one window are over the limit of 25.
  ASSERT_EQ(f.log.size(), 32u);
  EXPECT_EQ(f.log.back(), "d1:kick Packet Flooding");
}

TEST(Holding, ADeliveryFromInsideAHandlerWaitsForTheCurrentOne) {
  Feeder f;
  f.on_message = [&](std::string_view m) {
    if (m == "a") {
      // Were the nested delivery handled at once, "z" would overtake "b"; it comes after "b"
      // instead, still within the same Feed.
      EXPECT_FALSE(f.input.Deliver("z\xED")) << "it waits for the open turn";
    }
  };
  f.Feed(
      "a\xED"
      "b\xED");
  EXPECT_EQ(f.log, (std::vector<std::string>{"d0:a", "d0:b", "d0:z"}));
}

// DropWaiting lifts the hold and discards "x", which had not reached the buffer, but leaves the
// unfinished "part" readable. Reset clears the buffer and the window as well.
TEST(Holding, AnEndedConnectionKeepsItsBufferButNothingThatWaited) {
  Feeder f;
  f.Feed("part");
  f.input.Hold();
  f.Feed("x\xED");
  f.input.DropWaiting();
  EXPECT_FALSE(f.input.held());
  EXPECT_FALSE(f.input.HasWaitingInput());
  EXPECT_EQ(f.input.RecvBuffer(), "part");
  f.input.Reset();
  EXPECT_EQ(f.input.RecvBuffer(), "");
  EXPECT_EQ(f.input.window().WindowStart, 0);
}

TEST(Holding, ResetForgetsTheHoldAndTheWaitingInput) {
  Feeder f;
  f.input.Hold();
  f.Feed("a\xED");
  f.input.Reset();
  EXPECT_FALSE(f.input.held());
  EXPECT_FALSE(f.input.HasWaitingInput());
  f.Feed("b\xED");
  // Tagged d1 because the discarded "a" used up number 0.
  EXPECT_EQ(f.log, std::vector<std::string>{"d1:b"});
}

}  // namespace
}  // namespace parlowen

namespace parlowen {
namespace {

// Messages "m<first>" .. "m<first + count - 1>", each with its MSG_END.
std::string Numbered(int first, int count) {
  std::string bytes;
  for (int i = first; i < first + count; ++i) bytes += "m" + std::to_string(i) + "\xED";
  return bytes;
}

// The log expected for Numbered with the same arguments, when all of it is handled under one
// delivery number.
std::vector<std::string> NumberedLog(int first, int count, int delivery = 0) {
  std::vector<std::string> log;
  for (int i = first; i < first + count; ++i) {
    log.push_back("d" + std::to_string(delivery) + ":m" + std::to_string(i));
  }
  return log;
}

TEST(Batches, ABurstIsHandledInBatchesInOrderAndLaterInputWaitsForIt) {
  Feeder f;
  // Keeps flood kicks out of the log, which a burst of 150 messages would otherwise cause.
  f.access = 1;
  f.OpenWindow();
  const std::string burst = Numbered(0, 150);  // lives through the turn
  // Deliver and Pull are called directly, because Feed would run the continuations at once and
  // hide the state between two batches. `delivery` stays 0, so "late" is tagged d0 too.
  ASSERT_TRUE(f.input.Deliver(burst));
  f.Pull();
  EXPECT_EQ(f.log, NumberedLog(0, kMessagesPerBatch));
  EXPECT_EQ(f.batches_done, 1);
  EXPECT_TRUE(f.input.HasWaitingInput());
  // A delivery that arrives meanwhile waits behind the rest of the burst.
  EXPECT_FALSE(f.input.Deliver("late\xED"));
  EXPECT_EQ(f.log.size(), std::size_t{kMessagesPerBatch});
  f.RunContinuations();
  std::vector<std::string> expected = NumberedLog(0, 150);
  expected.push_back("d0:late");
  EXPECT_EQ(f.log, expected);
  EXPECT_EQ(f.batches_done, 2) << "three batches, two continuations";
  EXPECT_FALSE(f.input.HasWaitingInput());
  EXPECT_EQ(f.input.window().MessageCount, 151);
}

// The batch limit and the end of the input fall together here; a continuation would find nothing
// to do.
TEST(Batches, ABatchThatEndsTheDeliveryAsksForNoContinuation) {
  Feeder f;
  const std::string burst = Numbered(0, kMessagesPerBatch);  // lives through the turn
  ASSERT_TRUE(f.input.Deliver(burst));
  f.Pull();
  EXPECT_EQ(f.batches_done, 0);
  EXPECT_FALSE(f.input.HasWaitingInput());
}

TEST(Batches, AContinuationWaitsWhileTheSlotIsHeld) {
  Feeder f;
  f.access = 1;
  f.on_message = [&](std::string_view m) {
    if (m == "m70") f.input.Hold();
  };
  const std::string burst = Numbered(0, 100);  // lives through the turn
  ASSERT_TRUE(f.input.Deliver(burst));
  f.Pull();
  // The second batch stops at "m70", and as the slot is then held, Pull asks for no further
  // continuation.
  f.RunContinuations();
  EXPECT_EQ(f.log, NumberedLog(0, 71));
  EXPECT_FALSE(f.input.Continue()) << "a continuation that was already posted does nothing";
  EXPECT_EQ(f.log.size(), 71u);
  // The 29 messages left fit in the one turn that Resume runs.
  f.Resume();
  EXPECT_EQ(f.log, NumberedLog(0, 100));
}

}  // namespace
}  // namespace parlowen
