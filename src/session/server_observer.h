#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace parlowen {

enum class Pane {
  Main = 0,
  Broadcast = 1,
  Global = 2,
  Room = 3,
  Private = 4,
  Admin = 5,
  Emote = 6
};
inline constexpr int kPaneCount = 7;

// What the server tells its front end (the terminal console or the window). Every call is made on
// the server thread, in the order the changes happen; an implementation that shows them on another
// thread copies what it needs and forwards it (the window does so with queued invocations). It
// never calls back into the server from inside a notification.
class ServerObserver {
 public:
  virtual ~ServerObserver() = default;
  // A line was added to a pane (without the CR LF that precedes it in the pane's text).
  virtual void OnPaneLine(Pane, std::string_view /*line*/) {}
  // The pane was emptied by the line-count rule (right after the line that filled it was added).
  virtual void OnPaneCleared(Pane) {}
  virtual void OnListenerState(bool /*listening*/) {}
  // A slot became playing under this name / stopped being playing (connection ended).
  virtual void OnPlayerInPlay(int /*slot*/, const std::string& /*name*/) {}
  virtual void OnPlayerLeft(int /*slot*/) {}
  // A socket failed: "Error # number: description" for the operator. Never blocks.
  virtual void OnSocketError(int /*element*/, int /*number*/, const std::string& /*description*/) {}
  // A fault the operator must hear of that is not a socket error (a ban that could not be saved,
  // an open-files limit too small for MAX_PLAYERS): one line, without a line end, for standard
  // error. Never blocks. Unless a front end shows it its own way, it goes to standard error.
  virtual void OnServerError(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  }
};

}  // namespace parlowen
