#include "console/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace parlowen {
namespace {

// Feeds the bytes through a pipe and answers what the reader delivered by the end of input:
// each line as "text", an over-long one as "(too long)".
std::vector<std::string> ReadThroughPipe(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::mutex mutex;
  std::vector<std::string> lines;
  LineReader reader(fds[0], [&](std::string line, bool too_long) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(too_long ? "(too long)" : line);
  });
  EXPECT_TRUE(reader.Start());
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  writer.join();
  // The reader ends by itself at the end of input; give it a moment, then stop it.
  for (int tries = 0; tries < 200; ++tries) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!lines.empty() && lines.back() == "last") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.Stop();
  ::close(fds[0]);
  return lines;
}

TEST(LineReaderTest, LinesInOrderOverLongOnesReportedOnceLastLineWithoutLf) {
  const std::string too_long(LineReader::kMaxLine + 10, 'x');
  const std::string exactly(LineReader::kMaxLine, 'y');
  const auto lines =
      ReadThroughPipe("kick 3\n\n  two  spaces \r\n" + too_long + "\n" + exactly + "\nlast");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "kick 3");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "  two  spaces \r");  // the parser removes the CR
  EXPECT_EQ(lines[3], "(too long)");
  EXPECT_EQ(lines[4], exactly);
  EXPECT_EQ(lines[5], "last");
}

TEST(LineReaderTest, StopWakesAReaderThatWaitsForInput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineReader reader(fds[0], [](std::string, bool) {});
  ASSERT_TRUE(reader.Start());
  reader.Stop();  // returns although nothing was ever written
  reader.Stop();
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace parlowen
