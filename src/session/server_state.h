#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/constants.h"
#include "core/posix_file.h"
#include "core/server_metrics.h"
#include "core/settings.h"
#include "session/slot_index.h"
#include "store/account_fields.h"
#include "store/account_storage.h"

// The server's live state: settings, the player slot table with its sets (slot_index.h) and the
// room table. Owned by the Lobby and touched only on the server thread; everything reaches it by
// slot or room number and keeps no pointers into it across events.
namespace parlowen {

// One player connection's record: the account's fields (loaded at login, saved at the end) and
// what only play gives it; the receive state of its connection is the Lobby's (SlotInput). Reset to
// this initial state when the slot is handed to a new connection; otherwise it keeps its values
// after the connection ends.
struct PlayerSlot : AccountFields {
  // In play from the login on; kept when the connection ends, until the slot is reset. Only
  // ServerState::SetPlaying writes it, so that the table's sets follow.
  bool Playing() const { return playing_; }

  bool Muted = false;
  // The account the login verified (store/account_storage.h); the load and the save after the
  // login use it, never an account found again by name. Empty while no account is bound.
  AccountId Account;
  // What was loaded from it: the save writes only into the account as it was loaded, never into
  // one that replaced it. Not known once the account has been deleted through the server
  // ("delimaccounted"), so an account made anew under that name is never written either.
  AccountVersion LoadedVersion;

 private:
  friend class ServerState;
  bool playing_ = false;
};

struct RoomEntry {
  std::string Name = std::string(kRoomNameWidth, ' ');
};

class ServerState {
 public:
  ServerState() = default;

  // Sizes the tables once: slots 1..MAX_PLAYERS and rooms 1..MAX_ROOMS, all in their initial state.
  void Create(const Settings& settings);

  const Settings& settings() const { return settings_; }
  int MaxPlayers() const { return settings_.MAX_PLAYERS; }
  int MaxRooms() const { return settings_.MAX_ROOMS; }
  bool IsSlotNumber(int slot) const { return slot >= 1 && slot <= settings_.MAX_PLAYERS; }

  // The slot's record, or nullptr for a number outside 1..MAX_PLAYERS.
  PlayerSlot* Slot(int slot);
  const PlayerSlot* Slot(int slot) const;
  const RoomEntry* Room(int room) const;

  // The slot's record back to its initial state (not playing, no name, no file); its phase stays.
  void ResetSlot(int slot);

  // The sets of the table (slot_index.h), always in line with the records and phases as long as
  // every change goes through the functions below. Callers that write a record's Name, Access or
  // Account themselves call RecordChanged(slot) once they are done; Playing and the phase
  // cannot be written otherwise.
  void SetPlaying(int slot, bool playing);
  // Where the slot's connection is, as the Lobby alone tells it: connected at OnConnected, ending
  // at EndConnection, free once the sweep or the stop has closed it. kFree outside the table.
  void SetPhase(int slot, SlotPhase phase);
  SlotPhase Phase(int slot) const;
  void RecordChanged(int slot);
  const SlotIndex& index() const { return index_; }
  // From now on every change of the sets is mirrored in the gauges players_in_play and
  // connections; nullptr stops that. `metrics` outlives the state.
  void PublishTo(ServerMetrics* metrics);

  // Slot accessors. Outside 1..MAX_PLAYERS the readers answer an empty text or 0 and the writers
  // do nothing.
  std::string SlotName(int slot) const;
  std::string SlotGuild(int slot) const;
  void SetSlotGuild(int slot, std::string_view text);
  int SlotGuildRank(int slot) const;
  // Stores the rank when it lies in 0..255; any other rank leaves the field unchanged.
  void SetSlotGuildRank(int slot, int rank);
  int SlotAccess(int slot) const;
  // Writes Access and keeps the administrators' set (RecordChanged).
  void SetSlotAccess(int slot, std::uint8_t level);

  bool LoggingOn = false;

 private:
  void Publish();

  Settings settings_;
  std::vector<PlayerSlot> players_;  // index 0 unused
  std::vector<SlotPhase> phases_;    // index 0 unused
  SlotIndex index_;
  ServerMetrics* metrics_ = nullptr;
  std::vector<RoomEntry> rooms_;  // index 0 unused
};

}  // namespace parlowen
