#pragma once

#include <cstdint>
#include <string>

namespace parlowen {

// A local calendar time, as the logs and the snapshot folders show it.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The two clocks the server reads. The monotonic one drives the flood window and cannot wrap; the
// wall clock names log lines and snapshot folders. Injected so that tests can set both.
// Called on the server thread only.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary fixed start, never decreasing.
  virtual std::int64_t NowMs() = 0;
  virtual LocalTime Now() = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t NowMs() override;
  LocalTime Now() override;
};

// A clock that moves only when told to; for tests.
class FakeClock final : public Clock {
 public:
  std::int64_t NowMs() override { return ms_; }
  LocalTime Now() override { return local_; }
  void AdvanceMs(std::int64_t ms) { ms_ += ms; }
  void SetMs(std::int64_t ms) { ms_ = ms; }
  void SetLocal(const LocalTime& t) { local_ = t; }

 private:
  std::int64_t ms_ = 1'000'000;
  LocalTime local_{2026, 12, 21, 14, 5, 9};
};

// "HH:MM:SS", 24-hour.
std::string TimeOfDayText(const LocalTime& t);
// "MM/DD/YYYY".
std::string ShortDateText(const LocalTime& t);

}  // namespace parlowen
