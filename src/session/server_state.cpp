#include "session/server_state.h"

#include "core/text.h"

namespace parlowen {

void ServerState::Create(const Settings& settings) {
  settings_ = settings;
  players_.assign(static_cast<std::size_t>(settings.MAX_PLAYERS) + 1, PlayerSlot{});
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
  // Swapped, not assigned: an assignment keeps the old texts' buffers (a RecvBuffer that once held
  // 64 KiB would keep them for good); the swap hands them to `fresh`, which frees them.
  if (PlayerSlot* p = Slot(slot)) {
    PlayerSlot fresh;
    std::swap(*p, fresh);
  }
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
  if (p && rank >= 0 && rank <= 255) p->GuildAccess = static_cast<std::uint8_t>(rank);
}

int ServerState::SlotAccess(int slot) const {
  const PlayerSlot* p = Slot(slot);
  return p ? p->Access : 0;
}

}  // namespace parlowen
