#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/status.h"

// The server's text logs and the snapshots of the chat panes: file formats and writes only. What
// is logged, and when, is decided above (session/logging.h). Called on the server thread.
namespace parlowen {

class EventLog {
 public:
  explicit EventLog(DataFolder folder) : folder_(std::move(folder)) {}

  // Appends "HH:MM:SS: TEXT" CR LF to the log file (a relative name such as kPlayerLog), `now`
  // naming the time; the line is in the file when it returns (opened, appended, closed). CR or LF
  // inside the text becomes a space, so one event is one line. A missing file is created; a
  // missing log folder makes it write nothing, which the Status reports. A line that does not fit
  // (a full disk) is cut back off whole, so the next line starts on its own line.
  [[nodiscard]] Status Append(const LocalTime& now, std::string_view text,
                              std::string_view file_name);

 private:
  DataFolder folder_;
};

// The text with `width` characters at the first occurrence of `searched` (letter case ignored)
// replaced; the text unchanged when there is none or the width reaches past the end.
std::string ReplaceFirst(std::string_view text, std::string_view searched,
                         std::string_view replacement, int width);

// One pane of a snapshot: its file name and its text.
struct PaneFile {
  std::string_view file_name;
  std::string_view text;
};

// Writes the panes into logs/D/T/ (folders created as needed), D the short date and T the time of
// day of `now`, each with its first three separators ("/" and ":") replaced by "." through
// ReplaceFirst. Each file holds the pane's text and CR LF and replaces an older one atomically. A
// failure is reported; the other panes are still written.
[[nodiscard]] Status SavePaneSnapshot(const DataFolder& folder, const LocalTime& now,
                                      std::span<const PaneFile> panes);

}  // namespace parlowen
