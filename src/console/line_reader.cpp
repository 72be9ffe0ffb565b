/*
 * Splits the bytes of a descriptor into lines on a separate thread and hands them to a handler.
 * Start makes a pipe and the thread; Run polls the descriptor and the pipe together without a
 * timeout, so the byte Stop writes is what ends an idle wait. The unfinished line and its skip
 * flag are local to Run and need no lock.
 */
#include "console/line_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace parlowen {

LineReader::LineReader(int fd, LineHandler on_line) : fd_(fd), on_line_(std::move(on_line)) {}

LineReader::~LineReader() {
  Stop();
}

bool LineReader::Start() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  wake_read_ = fds[0];
  wake_write_ = fds[1];
  thread_ = std::thread([this] { Run(); });
  return true;
}

void LineReader::Stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  // Closed after the join, since Run polls the read end until it returns.
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
  wake_read_ = wake_write_ = -1;
}

void LineReader::Run() {
  std::string line;
  bool skipping = false;  // inside a line that went past kMaxLine
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    if ((fds[0].revents & POLLNVAL) != 0) return;  // no standard input at all
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (n == 0) {  // end of input: a last line without LF still counts
      if (!line.empty() && !skipping) Deliver(line, skipping);
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        Deliver(line, skipping);
      } else if (!skipping) {
        // A line of exactly 65536 bytes is still delivered; one more byte before the LF drops it.
        if (line.size() == kMaxLine) {
          line.clear();
          skipping = true;
          on_line_(std::string(), true);
        } else {
          line += buffer[i];
        }
      }
    }
  }
}

void LineReader::Deliver(std::string& line, bool& skipping) {
  if (!skipping) on_line_(std::move(line), false);
  // A moved-from string has an unspecified value, so it is cleared before the next line.
  line.clear();
  skipping = false;
}

}  // namespace parlowen
