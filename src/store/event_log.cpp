#include "store/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/chat_panes.h"
#include "core/clock.h"
#include "core/ini.h"
#include "core/server.h"
#include "core/text.h"

namespace parlowen {

void AppendLog(Server& server, std::string_view text, std::string_view file_name) {
  server.AssertOnServerThread();
  if (server.state().LoggingOn == kFalse) return;
  std::string line = TimeOfDayText(server.clock().Now()) + ": " + OneLine(text) + "\r\n";
  // O_CREAT makes a missing file but never a missing folder: then the line is lost, silently.
  const std::filesystem::path file = server.folder().Path(file_name);
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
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
