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

// One to `max_width` digits at text[pos] as a number, moving pos past them; -1 when there is none.
int NumberAt(std::string_view text, std::size_t& pos, std::size_t max_width) {
  int value = 0;
  std::size_t width = 0;
  while (width < max_width && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos++] - '0');
    ++width;
  }
  return width == 0 ? -1 : value;
}

// Moves pos past `c` when it stands there.
bool SkipChar(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<LocalTime> ParseStoredDate(std::string_view text) {
  LocalTime t;
  std::size_t pos = 0;
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    t.year = DigitsAt(text, 0, 4);
    t.month = DigitsAt(text, 5, 2);
    t.day = DigitsAt(text, 8, 2);
    pos = 10;
  } else {
    // M/D/YYYY, the month and the day with one digit or two.
    t.month = NumberAt(text, pos, 2);
    if (!SkipChar(text, pos, '/')) return std::nullopt;
    t.day = NumberAt(text, pos, 2);
    if (!SkipChar(text, pos, '/')) return std::nullopt;
    t.year = DigitsAt(text, pos, 4);
    pos += 4;
  }
  if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > DaysInMonth(t.year, t.month)) {
    return std::nullopt;
  }
  if (pos == text.size()) return t;
  // " H:MM:SS", the hour with one digit or two, then optionally " AM" or " PM".
  if (!SkipChar(text, pos, ' ')) return std::nullopt;
  t.hour = NumberAt(text, pos, 2);
  if (!SkipChar(text, pos, ':')) return std::nullopt;
  t.minute = DigitsAt(text, pos, 2);
  pos += 2;
  if (!SkipChar(text, pos, ':')) return std::nullopt;
  t.second = DigitsAt(text, pos, 2);
  pos += 2;
  if (pos < text.size()) {
    const std::string_view suffix = text.substr(pos);
    const bool am = EqualsNoCase(suffix, " AM");
    if (!am && !EqualsNoCase(suffix, " PM")) return std::nullopt;
    if (t.hour < 1 || t.hour > 12) return std::nullopt;
    t.hour = t.hour % 12 + (am ? 0 : 12);
    pos = text.size();
  }
  if (pos != text.size() || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 59) {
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
