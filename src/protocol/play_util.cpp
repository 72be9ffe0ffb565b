#include "protocol/play_util.h"

#include <optional>

#include "core/text.h"

namespace parlowen {
namespace {

// The digits at text[pos, pos + width) as a number, or -1 when any of them is not a digit.
int DigitsAt(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<LocalTime> ParseStoredDate(std::string_view text) {
  LocalTime t;
  if (text.size() >= 10 && text[2] == '/' && text[5] == '/') {
    t.month = DigitsAt(text, 0, 2);
    t.day = DigitsAt(text, 3, 2);
    t.year = DigitsAt(text, 6, 4);
  } else if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    t.year = DigitsAt(text, 0, 4);
    t.month = DigitsAt(text, 5, 2);
    t.day = DigitsAt(text, 8, 2);
  } else {
    return std::nullopt;
  }
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month)) {
    return std::nullopt;
  }
  if (text.size() == 10) return t;
  if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  t.hour = DigitsAt(text, 11, 2);
  t.minute = DigitsAt(text, 14, 2);
  t.second = DigitsAt(text, 17, 2);
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

std::string RegisteredDateText(std::string_view stored) {
  const auto date = ParseStoredDate(stored);
  if (!date) return {};
  std::string text = ShortDateText(*date);
  if (date->hour != 0 || date->minute != 0 || date->second != 0) text += ' ' + TimeOfDayText(*date);
  return text;
}

}  // namespace parlowen
