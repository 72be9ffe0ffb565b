#pragma once

// The narrow views of the lobby that the protocol's handlers get instead of the Lobby itself, one
// per kind of work: the player records (Roster), sending and kicking (Outbox), the logs, panes and
// counts (Journal), and what the account messages need to hold a slot for an answer and reach the
// account store (HeldRequest). Each is a copyable handle (a handler's callbacks keep copies); the
// session's functions that a handler may call take the view they need (slots.h, outgoing.h,
// logging.h, accounts.h, login_throttle.h, bans.h), and the session's own code passes its Lobby,
// from which each view is made implicitly, on purpose. Only the session reaches the Lobby behind a
// view (lobby_internal.h). Server thread only; a view is valid while its Lobby lives.
namespace parlowen {

class AccountStorage;
class AddressRate;
struct AccountId;
class AuthCodes;
class BanStore;
class ChatPanes;
class Clock;
class DataFolder;
class Lobby;
class LoginThrottle;
class ServerObserver;
class ServerState;
struct ServerMetrics;

// The player records: the slot table with its sets and the settings (ServerState), the ban list,
// and the predicates and look-ups of slots.h.
class Roster {
 public:
  Roster(Lobby& lobby) : lobby_(&lobby) {}
  ServerState& state() const;
  BanStore& bans() const;

 private:
  friend class LobbyInternals;
  Lobby* lobby_;
};

// Sending and kicking: the functions of outgoing.h, CloseSlot and BanByPlayer.
class Outbox {
 public:
  Outbox(Lobby& lobby) : lobby_(&lobby) {}

 private:
  friend class LobbyInternals;
  Lobby* lobby_;
};

// What is written down and shown: the log files (AppendLog), the chat panes, the front end, the
// counters, the clock that names the lines, and the data folder's files.
class Journal {
 public:
  Journal(Lobby& lobby) : lobby_(&lobby) {}
  ChatPanes& panes() const;
  ServerObserver& observer() const;
  ServerMetrics& metrics() const;
  Clock& clock() const;
  const DataFolder& folder() const;

 private:
  friend class LobbyInternals;
  Lobby* lobby_;
};

// What an account message (create, delete, login, a friend add, statistics) needs while it waits
// for an answer: the slot held and released by ticket (slots.h), the account store and the
// authenticity codes, the throttles, the loads and binds of accounts.h, and whether an account's
// last slot is still ending.
class HeldRequest {
 public:
  HeldRequest(Lobby& lobby) : lobby_(&lobby) {}
  AccountStorage& accounts() const;
  const AuthCodes& auth() const;
  LoginThrottle& login_throttle() const;
  LoginThrottle& delete_throttle() const;
  AddressRate& create_rate() const;
  // Lobby::Ending and Lobby::LateSaveOutstanding.
  bool Ending(int slot) const;
  bool LateSaveOutstanding(const AccountId& account) const;

 private:
  friend class LobbyInternals;
  Lobby* lobby_;
};

// The views of the in-play families (chat, guilds, rooms, the games list, the administrators'
// words) and of the account families (create, delete, login, friends, statistics).
struct PlayViews {
  Roster roster;
  Outbox out;
  Journal journal;
};
struct RequestViews : PlayViews {
  HeldRequest held;
};

}  // namespace parlowen
