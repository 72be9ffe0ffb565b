// The programs under test run as child processes; these helpers start them, read their CPU time
// and memory from /proc, and stop them.
#ifndef PARLOWEN_BENCH_CHILD_PROCESS_H_
#define PARLOWEN_BENCH_CHILD_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace parlowen::bench {

class ChildProcess {
 public:
  // Starts argv[0] with the arguments, standard input from /dev/null and standard output and
  // error appended to `log_file`. nullptr (and `error` set) when it could not be started.
  static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv,
                                             const std::string& log_file, std::string& error);
  ~ChildProcess();  // Stop()
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // False once the process has ended (it is reaped then).
  bool Running();
  // Its exit status (128 + N for signal N) once Running() has seen it end; -1 before.
  int ExitStatus() const { return exit_status_; }
  // CPU time of all its threads so far, in nanoseconds (/proc/PID/task/*/schedstat; falls back to
  // the clock ticks of /proc/PID/stat). -1 when the process has gone.
  std::int64_t CpuNs() const;
  // CPU time of its main thread alone (/proc/PID/task/PID/schedstat), in nanoseconds; -1 when the
  // process has gone. parlowen-server runs its io_context there: this is the server thread.
  std::int64_t MainThreadCpuNs() const;
  // VmRSS and VmHWM of /proc/PID/status in KiB; -1 when unreadable.
  std::int64_t RssKiB() const;
  std::int64_t PeakRssKiB() const;
  // The number of its open file descriptors (the entries of /proc/PID/fd); -1 when unreadable.
  std::int64_t OpenDescriptors() const;
  // SIGTERM and up to `grace_ms` for it to end, then SIGKILL; reaps it. Safe to call twice. The
  // default kills at once: a server that is told to close saves every playing account, work that
  // would run on into the next measurement.
  void Stop(int grace_ms = 0);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
  int exit_status_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound to 0, read, closed); 0 when no
// socket could be bound.
int FreePort();

// Connects to 127.0.0.1:port every 200 µs until it succeeds or `timeout_ms` passes; returns the
// nanoseconds waited, or -1 on timeout. The probe connection is closed at once.
std::int64_t WaitListening(int port, int timeout_ms, ChildProcess* child = nullptr);

// The folder of the running executable.
std::string ExecutableFolder();

}  // namespace parlowen::bench

#endif  // PARLOWEN_BENCH_CHILD_PROCESS_H_
