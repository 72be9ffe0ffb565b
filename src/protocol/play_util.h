#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

// Helpers shared by the in-play handlers. Plain functions; the server thread calls them.
namespace parlowen {

// The values of the keys "1" to `count` of one section of an INI file, element i - 1 holding key
// i, each exactly as ReadIniShort reads it (the first section of that name and the first line of
// each key count, names match without regard to letter case, values are trimmed of spaces and
// tabs and cut to kIniShortLimit characters; a missing file, section or key gives an empty text).
// One pass over the file instead of one read of the whole file per key, so that a long friend or
// games list costs time in proportion to its length. `count` below 1 gives no values.
std::vector<std::string> ReadNumberedKeys(const std::filesystem::path& file,
                                          std::string_view section, int count);

// A stored date: "MM/DD/YYYY" or "YYYY-MM-DD", either optionally followed by one space and
// "HH:MM:SS". Nothing for any other text, or for a day or a time of day that does not exist.
std::optional<LocalTime> ParseStoredDate(std::string_view text);

// A stored date as a statistics reply shows it: "MM/DD/YYYY", followed by a space and "HH:MM:SS"
// unless the time is midnight; empty when the text is not a stored date.
std::string RegisteredDateText(std::string_view stored);

}  // namespace parlowen
