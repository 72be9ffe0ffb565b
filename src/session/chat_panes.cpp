/*
 * Appends console lines to their pane, reports them to the observer, and keeps the stored text
 * bounded.
 */
#include "session/chat_panes.h"

namespace parlowen {

void ChatPanes::AppendChatLine(Pane pane, std::string_view text, bool newline_first) {
  std::string& pane_text = texts_[static_cast<int>(pane)];
  if (newline_first) pane_text += "\r\n";
  pane_text += text;
  if (observer_) observer_->OnPaneLine(pane, text);
  ++chat_line_count_;
  const bool count_reached = chat_line_count_ >= kChatLineLimit;
  if (count_reached) chat_line_count_ = 0;
  if (count_reached || pane_text.size() > kPaneTextLimit) {
    // The line just added goes too, though the observer has already had it; clear() alone could
    // keep the memory.
    pane_text.clear();
    pane_text.shrink_to_fit();
    if (observer_) observer_->OnPaneCleared(pane);
  }
}

}  // namespace parlowen
