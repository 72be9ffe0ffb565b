#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/server_observer.h"

namespace parlowen {

inline constexpr std::array<std::string_view, kPaneCount> kPaneCaptions = {
    "Main", "Broadcast", "Global", "Room", "Private", "Admin", "Emote"};
// Snapshot file of each pane; the Room pane is saved as Map.txt.
inline constexpr std::array<std::string_view, kPaneCount> kPaneFiles = {
    "Main.txt", "Broadcast.txt", "Global.txt", "Map.txt", "Private.txt", "Admin.txt", "Emote.txt"};

inline constexpr std::int32_t kChatLineLimit = 2000;
// The line-count rule empties whichever pane takes the 2000th line, so a pane that seldom takes it
// could grow for good; a pane whose text passes this size is emptied the same way.
inline constexpr std::size_t kPaneTextLimit = 4 * 1024 * 1024;

// The seven chat panes of the console as server state: their texts and the one line counter they
// share. Owned by the Lobby; server thread only. Front ends only show what the observer reports.
class ChatPanes {
 public:
  void SetObserver(ServerObserver* observer) { observer_ = observer; }

  // Adds a line: the pane's text becomes its text, CR LF (when newline_first) and the line. When
  // the shared count reaches 2000, the pane just written is emptied and the count restarts at 0.
  // A pane whose text passes kPaneTextLimit is emptied too (the count goes on).
  void AppendChatLine(Pane pane, std::string_view text, bool newline_first = true);

  const std::string& Text(Pane pane) const { return texts_[static_cast<int>(pane)]; }
  std::int32_t ChatLineCount() const { return chat_line_count_; }

 private:
  std::array<std::string, kPaneCount> texts_;
  std::int32_t chat_line_count_ = 0;
  ServerObserver* observer_ = nullptr;
};

}  // namespace parlowen
