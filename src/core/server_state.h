#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The server's live state: settings, the player slot table and the room table. Owned by the
// Server object and touched only on the server thread; everything reaches it by slot or room
// number and keeps no pointers into it across events.
namespace parlowen {

inline constexpr char FIELD_SEP = '\0';
inline constexpr char MSG_END = '\xED';

inline constexpr std::int16_t kTrue = -1;  // flags stored in records: true = -1, false = 0
inline constexpr std::int16_t kFalse = 0;

inline constexpr std::size_t kNameWidth = 20;
inline constexpr std::size_t kRoomNameWidth = 40;

// The settings read from Data.ini at start-up; never changed while the server runs.
struct Settings {
  std::string GameName = "Parlowen";
  std::int32_t Port = 16246;
  std::int32_t MAX_PLAYERS = 500;
  std::int32_t MAX_ROOMS = 300;
  std::int32_t MAX_ROOM_MEMBERS = 50;
  std::int32_t MAX_GUILDS = 20;
  std::int32_t MAX_GUILD_MEMBERS = 25;
  std::int32_t MAX_POINTS = 10000;
};

// One player connection's record. Reset to this initial state when the slot is handed to a new
// connection; otherwise it keeps its values after the connection ends.
struct PlayerSlot {
  std::string Name = std::string(kNameWidth, ' ');  // always exactly 20 characters
  std::string Password;
  std::int16_t Playing = kFalse;
  std::string Location;
  std::string Website;
  std::string Email;
  std::string Message;
  std::int16_t Muted = kFalse;
  std::string Guild;
  std::uint8_t GuildAccess = 0;
  std::uint8_t Access = 0;
  std::int16_t Points = 0;
  std::string RecvBuffer;
  std::int32_t MessageCount = 0;
  std::int32_t ByteCount = 0;
  std::int64_t WindowStart = 0;  // monotonic milliseconds; 0 = no window opened yet
  // The account file the login verified; the load and the save after the login use it, never a
  // file found again by name. Empty while no account is bound.
  std::filesystem::path AccountFile;

  void SetName(std::string_view name) { Name = PadName(name); }
  static std::string PadName(std::string_view name);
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

  void ResetSlot(int slot);

  // Slot accessors. Outside 1..MAX_PLAYERS the readers answer an empty text or 0 and the writers
  // do nothing.
  std::string SlotName(int slot) const;
  std::string SlotGuild(int slot) const;
  void SetSlotGuild(int slot, std::string_view text);
  int SlotGuildRank(int slot) const;
  // Stores the rank when it lies in 0..255; any other rank leaves the field unchanged.
  void SetSlotGuildRank(int slot, int rank);
  int SlotAccess(int slot) const;

  std::int16_t LoggingOn = kFalse;

 private:
  Settings settings_;
  std::vector<PlayerSlot> players_;  // index 0 unused
  std::vector<RoomEntry> rooms_;     // index 0 unused
};

}  // namespace parlowen
