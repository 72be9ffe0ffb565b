#pragma once

#include <cstdint>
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

// A playing slot as a front end's player list shows it. `generation` names the connection (as a
// SlotTicket does), so that a command chosen on this row acts only while the same player is there.
struct PlayerDetails {
  int slot = 0;
  std::uint64_t generation = 0;
  std::string name;     // trimmed
  std::string address;  // dotted IPv4
  int access = 0;
  std::string guild;  // trimmed; empty for none
};

// A ban that was stored: the line's two fields, and what the server knew when it banned.
struct BanNote {
  std::string address_part;
  std::string banned_by;
  std::string player;  // the banned player's name
  std::string reason;  // the operator's reason as typed; empty for an administrator's ban
};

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
  // A playing slot's details: right after OnPlayerInPlay, and again whenever its access level,
  // guild or account fields change while it plays.
  virtual void OnPlayerDetails(const PlayerDetails&) {}
  // A ban line was stored (it is in banlist.txt when this is called).
  virtual void OnBanAdded(const BanNote&) {}
  // The ban list changed in another way: a line lifted, or the list destroyed.
  virtual void OnBansChanged() {}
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
