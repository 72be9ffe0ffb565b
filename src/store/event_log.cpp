#include "store/event_log.h"

#include <system_error>

#include "core/chat_panes.h"
#include "core/clock.h"
#include "core/ini.h"
#include "core/posix_file.h"
#include "core/server.h"
#include "core/text.h"

namespace parlowen {

void AppendLog(Server& server, std::string_view text, std::string_view file_name) {
  server.AssertOnServerThread();
  if (server.state().LoggingOn == kFalse) return;
  std::string line = TimeOfDayText(server.clock().Now()) + ": " + OneLine(text) + "\r\n";
  // A missing file is made but never a missing folder: then the line is lost, silently, as is a
  // line the disk has no room for.
  AppendToFile(server.folder().Path(file_name), line, 0644);
}

std::string ReplaceFirst(std::string_view text, std::string_view searched,
                         std::string_view replacement, int width) {
  if (searched.empty() || width < 0) return std::string(text);
  std::size_t at = ToUpper(text).find(ToUpper(searched));
  if (at == std::string::npos || at + static_cast<std::size_t>(width) > text.size()) {
    return std::string(text);
  }
  std::string out(text.substr(0, at));
  out += replacement;
  out += text.substr(at + static_cast<std::size_t>(width));
  return out;
}

namespace {

std::string SeparatorsReplaced(std::string text, std::string_view separator) {
  for (int i = 0; i < 3; ++i) text = ReplaceFirst(text, separator, ".", 1);
  return text;
}

}  // namespace

Status SaveChatPanes(Server& server) {
  server.AssertOnServerThread();
  // One reading of the clock names both folders, so a save at midnight cannot pair one day's
  // date with the next day's time.
  const LocalTime now = server.clock().Now();
  const std::string time_text = SeparatorsReplaced(TimeOfDayText(now), ":");
  const std::string date_text = SeparatorsReplaced(ShortDateText(now), "/");

  const std::filesystem::path folder = server.folder().Path(kLogsFolder) / date_text / time_text;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Status::Error("cannot create " + folder.string() + ": " + error.message());

  Status result = Status::Ok();
  for (int pane = 0; pane < kPaneCount; ++pane) {
    const std::string content = server.panes().Text(static_cast<Pane>(pane)) + "\r\n";
    Status s = ReplaceFileAtomically(folder / kPaneFiles[static_cast<std::size_t>(pane)], content);
    if (!s && result) result = s;  // the other panes are still written
  }
  return result;
}

}  // namespace parlowen
