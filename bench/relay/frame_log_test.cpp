// The relay's frame log must hand back every frame's bytes unchanged, in order, while frames
// that no client is owed any more are released and the storage is compacted under them.
#include "frame_log.h"

#include <gtest/gtest.h>

#include <string>

namespace parlowen::relay {
namespace {

std::string FrameAt(const FrameLog& log, std::uint64_t frame) {
  return std::string(log.BytesAt(log.OffsetOf(frame)), log.SizeOf(frame));
}

std::string Numbered(std::uint64_t n) {
  return "frame " + std::to_string(n) + "\xED";
}

TEST(FrameLogTest, AFrameJoinsTheLastReadsPieceToTheNewBytes) {
  FrameLog log;
  const std::string tail = "lo\xED";
  log.Append("hel", tail.data(), tail.size());
  log.Append("", tail.data(), tail.size());
  ASSERT_EQ(log.End(), 2u);
  EXPECT_EQ(FrameAt(log, 0), "hello\xED");
  EXPECT_EQ(FrameAt(log, 1), "lo\xED");
  EXPECT_EQ(log.OffsetOf(1), 6u);
  EXPECT_EQ(log.EndOffset(), 9u);
}

// A slow reader holds frames back while the others move on: frames stay readable by their
// absolute numbers and offsets across every compaction, and nothing before First() is kept.
TEST(FrameLogTest, FramesKeepTheirNumbersAndBytesWhileTheFrontIsReleased) {
  FrameLog log;
  std::uint64_t next_expected = 0;
  std::uint64_t total_bytes = 0;
  for (std::uint64_t n = 0; n < 5000; ++n) {
    const std::string frame = Numbered(n);
    log.Append("", frame.data(), frame.size());
    total_bytes += frame.size();
    if (n % 7 == 6) {
      // The slowest client reads up to a few frames short of the end.
      const std::uint64_t slowest = n - 3;
      for (std::uint64_t f = next_expected; f < slowest; ++f) {
        ASSERT_EQ(FrameAt(log, f), Numbered(f)) << "frame " << f;
      }
      log.ReleaseBefore(slowest);
      next_expected = slowest;
      ASSERT_EQ(log.First(), slowest);
      ASSERT_EQ(log.End(), n + 1);
    }
  }
  EXPECT_EQ(log.EndOffset(), total_bytes);
  for (std::uint64_t f = log.First(); f < log.End(); ++f) EXPECT_EQ(FrameAt(log, f), Numbered(f));
  log.ReleaseBefore(log.End());
  EXPECT_EQ(log.First(), log.End());
  EXPECT_EQ(log.EndOffset(), total_bytes);
  const std::string more = Numbered(5000);
  log.Append("", more.data(), more.size());
  EXPECT_EQ(FrameAt(log, 5000), more);
  EXPECT_EQ(log.OffsetOf(5000), total_bytes);
}

TEST(FrameLogTest, ReleasingAnOlderPointAgainChangesNothing) {
  FrameLog log;
  for (std::uint64_t n = 0; n < 10; ++n) {
    const std::string frame = Numbered(n);
    log.Append("", frame.data(), frame.size());
  }
  log.ReleaseBefore(8);
  log.ReleaseBefore(3);
  EXPECT_EQ(log.First(), 8u);
  EXPECT_EQ(FrameAt(log, 8), Numbered(8));
  EXPECT_EQ(FrameAt(log, 9), Numbered(9));
}

}  // namespace
}  // namespace parlowen::relay
