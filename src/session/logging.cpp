/*
 * Writes the lobby's event log lines, saves the text of its chat panes through the same log, and
 * prints messages for the operator on standard error.
 */
#include "session/logging.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "store/event_log.h"

namespace parlowen {

void AppendLog(Journal journal, std::string_view text, std::string_view file_name) {
  Lobby& lobby = LobbyInternals::Of(journal);
  lobby.AssertOnServerThread();
  if (!lobby.state().LoggingOn) return;
  // Comes after the LoggingOn test, so a line that is not logged is not charged either.
  lobby.ChargeLogLine();
  lobby.log().Append(lobby.clock().Now(), text, file_name);
}

void SaveChatPanes(Lobby& lobby, std::function<void(const Status&)> done) {
  lobby.AssertOnServerThread();
  std::array<PaneFile, kPaneCount> panes;
  for (int pane = 0; pane < kPaneCount; ++pane) {
    const auto i = static_cast<std::size_t>(pane);
    panes[i] = PaneFile{kPaneFiles[i], lobby.panes().Text(static_cast<Pane>(pane))};
  }
  // Without a callback, a failed save is reported on standard error and a successful one passes
  // silently; a caller's own callback replaces that report.
  if (!done) {
    done = [](const Status& saved) {
      if (!saved) ReportToOperator("The chat panes were not saved: " + saved.message());
    };
  }
  lobby.log().SaveSnapshot(lobby.clock().Now(), panes, std::move(done));
}

void ReportToOperator(std::string_view line) {
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace parlowen
