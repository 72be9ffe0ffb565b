#pragma once

#include <functional>
#include <string>
#include <thread>

// Reads lines from a file descriptor (standard input) on a thread of its own, so that the server
// thread never waits for the operator. Works on terminals, pipes, files and /dev/null alike.
namespace parlowen {

class LineReader {
 public:
  // `on_line(line, too_long)` is called on the reader thread for each line, without its LF, in
  // input order. A line that grows past kMaxLine bytes is not kept: it is reported once with
  // too_long set and an empty text, and the rest of it up to its LF is skipped. A last line
  // without LF is delivered at the end of input. After the end of input nothing more is called.
  using LineHandler = std::function<void(std::string line, bool too_long)>;
  static constexpr std::size_t kMaxLine = 64 * 1024;

  LineReader(int fd, LineHandler on_line);
  // Stop()s.
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Starts the thread; false when the wake-up pipe cannot be made (nothing is read then).
  bool Start();
  // Wakes the thread, waits for it to end and closes the pipe; no handler runs after it returns.
  // Safe to call more than once.
  void Stop();

 private:
  void Run();
  void Deliver(std::string& line, bool& skipping);

  int fd_;
  LineHandler on_line_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
};

}  // namespace parlowen
