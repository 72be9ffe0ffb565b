#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

// Helpers shared by the in-play handlers. Plain functions over texts.
namespace parlowen {

// A stored date: "M/D/YYYY" (month and day of one digit or two) or "YYYY-MM-DD", either optionally
// followed by one space and "H:MM:SS" (the hour of one digit or two, 0..23), or by one space,
// "H:MM:SS", one space and "AM" or "PM" (any letter case; the hour 1..12, 12 AM is midnight), as
// older servers wrote them. Nothing for any other text, or for a day or a time that does not exist.
std::optional<LocalTime> ParseStoredDate(std::string_view text);

// A stored date as a statistics reply shows it: "MM/DD/YYYY", followed by a space and "HH:MM:SS"
// unless the time is midnight; empty when the text is not a stored date.
std::string RegisteredDateText(std::string_view stored);

}  // namespace parlowen
