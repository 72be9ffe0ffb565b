#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/account_storage.h"

// The slots that matter for fan-outs and look-ups, kept beside the slot table so that these cost
// what the players cost, never what MAX_PLAYERS does. Server thread only.
namespace parlowen {

struct PlayerSlot;

// A set of slot numbers kept in ascending order (a sorted vector). Insert and erase move the
// numbers above the one changed, a memmove of a few thousand ints at most; a walk is a walk over
// an array.
class SlotSet {
 public:
  // True when the slot was not in the set before.
  bool Insert(int slot);
  // True when the slot was in the set.
  bool Erase(int slot);
  bool Contains(int slot) const;
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  // The slots in ascending order; valid until the set changes.
  const std::vector<int>& numbers() const { return slots_; }

  // Calls f(slot) for the slots of the set in ascending order. f may change the set (a send can
  // end its receiver's connection, which takes the slot out): the walk goes on with the lowest
  // slot above the one just visited, so a slot in the set from the start to its turn is visited
  // once, and no slot twice.
  template <typename F>
  void ForEach(F&& f) const {
    std::size_t i = 0;
    while (i < slots_.size()) {
      const int slot = slots_[i];
      f(slot);
      i = (i < slots_.size() && slots_[i] == slot) ? i + 1 : Above(slot);
    }
  }

 private:
  std::size_t Above(int slot) const;  // the position of the lowest slot above `slot`
  std::vector<int> slots_;
};

// Where a slot's connection is in its life, as the Lobby tells the slot table.
enum class SlotPhase : std::uint8_t {
  kFree,       // no connection: none came yet, or the sweep or the stop has closed it
  kConnected,  // a connection that has not ended (SlotConnected)
  kEnding,     // ended (Lobby::EndConnection), not yet swept: saved if it was playing, then closed
};

// The sets derived from each slot's record and phase. Update(slot) is the one way in: it compares
// what the record and phase give now with what the index holds for the slot and changes only
// that, so it is cheap to call after any change of the record.
//
//   connected  phase kConnected
//   playing    connected and Playing                                   (SlotPlaying)
//   admins     playing and an administrator (wire::IsAdministrator)    (SendAdminNotice)
//   names      connected, by trimmed Name, letter case ignored         (NameLoggedIn)
//   accounts   connected, or ending and Playing (its save is still to come), by a non-empty
//              Account, letter case ignored                            (AccountInPlay, ...)
class SlotIndex {
 public:
  SlotIndex() = default;
  // Not copied: the entries point into the index's own maps.
  SlotIndex(const SlotIndex&) = delete;
  SlotIndex& operator=(const SlotIndex&) = delete;
  // Sizes it for slots 1..max_players, all free and in no set.
  void Create(int max_players);
  void Update(int slot, const PlayerSlot& record, SlotPhase phase);

  const SlotSet& connected() const { return connected_; }
  const SlotSet& playing() const { return playing_; }
  const SlotSet& admins() const { return admins_; }
  // Some connected slot's trimmed name equals the trimmed text, letter case ignored as
  // EqualsNoCase ignores it (the empty name too: a connected slot without a name carries it).
  bool NameInUse(std::string_view name) const;
  // The slots of `accounts` whose Account equals `account` with letter case ignored, in no
  // particular order; the caller compares the ids exactly as it needs. Valid until the next
  // Update.
  std::span<const int> BoundToAccount(const AccountId& account) const;

 private:
  // What the index holds for one slot. The keys are those of the maps' entries, whose addresses
  // stay put while the entries exist; null while the slot is in no entry of that map.
  struct Entry {
    const std::string* name = nullptr;  // counted in names_ under this key
    const std::string* file = nullptr;  // listed in files_ under this key
    bool connected = false;
    bool playing = false;
    bool admin = false;
  };
  void Name(Entry& entry, bool named, std::string key);
  void File(int slot, Entry& entry, bool bound, std::string key);

  std::vector<Entry> entries_;  // index 0 unused
  SlotSet connected_;
  SlotSet playing_;
  SlotSet admins_;
  std::unordered_map<std::string, int> names_;               // connected slots per name key
  std::unordered_map<std::string, std::vector<int>> files_;  // slots per account key
};

}  // namespace parlowen
