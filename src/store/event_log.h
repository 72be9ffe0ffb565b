#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/status.h"

// The server's text logs and the snapshots of the chat panes: file formats and writes only. What
// is logged, and when, is decided above (session/logging.h).
namespace parlowen {

class StoreWriter;

// One pane of a snapshot: its file name and its text.
struct PaneFile {
  std::string_view file_name;
  std::string_view text;
};

// The logs and snapshots of one data folder. Called on the server thread; the writes themselves
// run on the store writer (store/store_writer.h), in the order they were handed over, and the
// server thread never waits for them. `writer` outlives the EventLog.
class EventLog {
 public:
  EventLog(DataFolder folder, StoreWriter& writer) : folder_(std::move(folder)), writer_(writer) {}

  // Hands "HH:MM:SS: TEXT" CR LF to the writer for the log file (a relative name such as
  // kPlayerLog), `now` naming the time. CR or LF inside the text becomes a space, so one event is
  // one line. A missing file is created; with the log folder missing the line is lost; a line that
  // does not fit (a full disk) is cut back off whole, so the next line starts on its own line
  // (AppendFiles). A line that is lost is lost silently, except one the writer's full backlog
  // refuses (StoreWriter::Append counts and reports those).
  void Append(const LocalTime& now, std::string_view text, std::string_view file_name);

  // Hands a snapshot of the panes to the writer: SavePaneSnapshot below, with the panes' texts
  // copied now. `done(status)` runs on the writer thread once the files are written (or not), or
  // here, at once, when the writer's backlog is full (StoreWriter::TryQueue: nothing is written).
  void SaveSnapshot(const LocalTime& now, std::span<const PaneFile> panes,
                    std::function<void(const Status&)> done);

 private:
  // The path of a log, built once: the folder's spelling is fixed when the EventLog is made.
  const std::string& PathOf(std::string_view file_name);

  DataFolder folder_;
  StoreWriter& writer_;
  std::vector<std::pair<std::string, std::string>> paths_;  // file name -> path, few of them
  std::string line_;                                        // the line being handed over
};

// The text with `width` characters at the first occurrence of `searched` (letter case ignored)
// replaced; the text unchanged when there is none or the width reaches past the end.
std::string ReplaceFirst(std::string_view text, std::string_view searched,
                         std::string_view replacement, int width);

// Writes the panes into logs/D/T/ (folders created as needed), D the short date and T the time of
// day of `now`, each with its first three separators ("/" and ":") replaced by "." through
// ReplaceFirst. Each file holds the pane's text and CR LF and replaces an older one atomically. A
// failure is reported; the other panes are still written.
[[nodiscard]] Status SavePaneSnapshot(const DataFolder& folder, const LocalTime& now,
                                      std::span<const PaneFile> panes);

}  // namespace parlowen
