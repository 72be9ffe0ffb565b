#include "session/logging.h"

#include <array>

#include "session/lobby.h"
#include "store/event_log.h"

namespace parlowen {

void AppendLog(Lobby& lobby, std::string_view text, std::string_view file_name) {
  lobby.AssertOnServerThread();
  if (lobby.state().LoggingOn == kFalse) return;
  (void)lobby.log().Append(lobby.clock().Now(), text, file_name);
}

Status SaveChatPanes(Lobby& lobby) {
  lobby.AssertOnServerThread();
  std::array<PaneFile, kPaneCount> panes;
  for (int pane = 0; pane < kPaneCount; ++pane) {
    const auto i = static_cast<std::size_t>(pane);
    panes[i] = PaneFile{kPaneFiles[i], lobby.panes().Text(static_cast<Pane>(pane))};
  }
  return SavePaneSnapshot(lobby.folder(), lobby.clock().Now(), panes);
}

}  // namespace parlowen
