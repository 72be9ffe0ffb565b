/*
 * Takes intervals from the steady clock, which setting the system time does not move, and labels
 * from local time, formatted at fixed widths.
 */
#include "core/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace parlowen {

std::int64_t SystemClock::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

LocalTime SystemClock::Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm counts years from 1900 and months from 0, so 126 and 11 become 2026 and 12.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string TimeOfDayText(const LocalTime& t) {
  char buffer[16];
  // The remainders hold non-negative fields to two digits, so the text fits the buffer: 14, 5, 9
  // gives "14:05:09".
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.hour % 100, t.minute % 100,
                t.second % 100);
  return buffer;
}

std::string ShortDateText(const LocalTime& t) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", t.month % 100, t.day % 100,
                t.year % 10000);
  return buffer;
}

}  // namespace parlowen
