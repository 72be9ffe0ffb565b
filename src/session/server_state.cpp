/*
 * Holds the slot table, the connection phase of each slot and the room table, and keeps the slot
 * index in step with them. Writers that touch a value the index depends on end in RecordChanged,
 * which hands the record and its phase to the index and then refreshes the gauges when metrics are
 * attached. The guild writers skip that step, since no set is derived from a guild. Until Create
 * has sized the tables, look-ups find nothing.
 */
#include "session/server_state.h"

#include "core/text.h"

namespace parlowen {

void ServerState::Create(const Settings& settings) {
  settings_ = settings;
  // One element more than MAX_PLAYERS lets a slot number serve directly as the index: with 100
  // players there are 101 elements and slot 100 is the last.
  players_.assign(static_cast<std::size_t>(settings.MAX_PLAYERS) + 1, PlayerSlot{});
  phases_.assign(players_.size(), SlotPhase::kFree);
  index_.Create(settings.MAX_PLAYERS);
  rooms_.assign(static_cast<std::size_t>(settings.MAX_ROOMS) + 1, RoomEntry{});
}

PlayerSlot* ServerState::Slot(int slot) {
  return IsSlotNumber(slot) && static_cast<std::size_t>(slot) < players_.size()
             ? &players_[static_cast<std::size_t>(slot)]
             : nullptr;
}

const PlayerSlot* ServerState::Slot(int slot) const {
  return const_cast<ServerState*>(this)->Slot(slot);
}

const RoomEntry* ServerState::Room(int room) const {
  return room >= 1 && static_cast<std::size_t>(room) < rooms_.size()
             ? &rooms_[static_cast<std::size_t>(room)]
             : nullptr;
}

void ServerState::ResetSlot(int slot) {
  // Swapped, not assigned: an assignment keeps the old texts' buffers (a long guild or friend text
  // would keep its memory for good); the swap hands them to `fresh`, which frees them.
  if (PlayerSlot* p = Slot(slot)) {
    PlayerSlot fresh;
    std::swap(*p, fresh);
    // The phase is untouched, so a slot reset while connected stays in the connected set, now
    // under the empty name and bound to no account.
    RecordChanged(slot);
  }
}

void ServerState::SetPlaying(int slot, bool playing) {
  if (PlayerSlot* p = Slot(slot)) {
    p->playing_ = playing;
    RecordChanged(slot);
  }
}

void ServerState::SetPhase(int slot, SlotPhase phase) {
  // phases_ has the same length as players_, so a slot that passes this test is a valid index
  // there too.
  if (!Slot(slot)) return;
  phases_[static_cast<std::size_t>(slot)] = phase;
  RecordChanged(slot);
}

SlotPhase ServerState::Phase(int slot) const {
  return Slot(slot) ? phases_[static_cast<std::size_t>(slot)] : SlotPhase::kFree;
}

void ServerState::RecordChanged(int slot) {
  if (const PlayerSlot* p = Slot(slot)) {
    index_.Update(slot, *p, phases_[static_cast<std::size_t>(slot)]);
    if (metrics_ != nullptr) Publish();
  }
}

void ServerState::PublishTo(ServerMetrics* metrics) {
  metrics_ = metrics;
  // Publishes at once, so the gauges show the present counts without waiting for the next change.
  if (metrics_ != nullptr) Publish();
}

void ServerState::Publish() {
  ServerMetrics::Set(metrics_->players_in_play, index_.playing().size());
  ServerMetrics::Set(metrics_->connections, index_.connected().size());
}

std::string ServerState::SlotName(int slot) const {
  const PlayerSlot* p = Slot(slot);
  return p ? Trim(p->Name) : std::string();
}

std::string ServerState::SlotGuild(int slot) const {
  const PlayerSlot* p = Slot(slot);
  return p ? Trim(p->Guild) : std::string();
}

void ServerState::SetSlotGuild(int slot, std::string_view text) {
  if (PlayerSlot* p = Slot(slot)) p->Guild = std::string(text);
}

int ServerState::SlotGuildRank(int slot) const {
  const PlayerSlot* p = Slot(slot);
  return p ? p->GuildAccess : 0;
}

void ServerState::SetSlotGuildRank(int slot, int rank) {
  PlayerSlot* p = Slot(slot);
  // The range is tested before the narrowing cast; otherwise 256 would be stored as 0.
  if (p && rank >= 0 && rank <= 255) p->GuildAccess = static_cast<std::uint8_t>(rank);
}

int ServerState::SlotAccess(int slot) const {
  const PlayerSlot* p = Slot(slot);
  return p ? p->Access : 0;
}

void ServerState::SetSlotAccess(int slot, std::uint8_t level) {
  if (PlayerSlot* p = Slot(slot)) {
    p->Access = level;
    RecordChanged(slot);
  }
}

}  // namespace parlowen
