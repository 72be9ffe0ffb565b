/*
 * Derives the sets and look-up maps from a slot's record and phase, touching only what differs
 * from the slot's Entry. Update computes the wanted memberships, Follow applies them to the sorted
 * sets, and Name and File move the slot between map keys. The Entry remembers the keys under which
 * the slot was last filed, so the old ones can be withdrawn after the record itself has changed.
 */
#include "session/slot_index.h"

#include <algorithm>

#include "core/text.h"
#include "session/server_state.h"
#include "wire/messages.h"

namespace parlowen {
namespace {

// Sets or clears one membership; the set follows the flag.
void Follow(SlotSet& set, bool& member, bool wanted, int slot) {
  if (member == wanted) return;
  member = wanted;
  if (wanted) {
    set.Insert(slot);
  } else {
    set.Erase(slot);
  }
}

std::string AccountKey(const AccountId& account) {
  return ToLower(account.text);
}

}  // namespace

bool SlotSet::Insert(int slot) {
  const auto at = std::lower_bound(slots_.begin(), slots_.end(), slot);
  if (at != slots_.end() && *at == slot) return false;
  slots_.insert(at, slot);
  return true;
}

bool SlotSet::Erase(int slot) {
  const auto at = std::lower_bound(slots_.begin(), slots_.end(), slot);
  if (at == slots_.end() || *at != slot) return false;
  slots_.erase(at);
  return true;
}

bool SlotSet::Contains(int slot) const {
  return std::binary_search(slots_.begin(), slots_.end(), slot);
}

std::size_t SlotSet::Above(int slot) const {
  // Works whether or not the slot is still present: in {2, 5, 9} Above(5) is 2, and once 5 has
  // been erased it is 1; both are the position of 9.
  return static_cast<std::size_t>(std::upper_bound(slots_.begin(), slots_.end(), slot) -
                                  slots_.begin());
}

void SlotIndex::Create(int max_players) {
  entries_.assign(static_cast<std::size_t>(std::max(max_players, 0)) + 1, Entry{});
  connected_ = SlotSet{};
  playing_ = SlotSet{};
  admins_ = SlotSet{};
  names_.clear();
  files_.clear();
}

void SlotIndex::Update(int slot, const PlayerSlot& record, SlotPhase phase) {
  if (slot < 1 || static_cast<std::size_t>(slot) >= entries_.size()) return;
  Entry& entry = entries_[static_cast<std::size_t>(slot)];
  const bool connected = phase == SlotPhase::kConnected;
  // Playing() stays true after a connection ends, so the phase has to be tested as well.
  const bool playing = connected && record.Playing();
  Follow(connected_, entry.connected, connected, slot);
  Follow(playing_, entry.playing, playing, slot);
  Follow(admins_, entry.admin, playing && wire::IsAdministrator(record.Access), slot);
  Name(entry, connected, connected ? ToLower(TrimView(record.Name)) : std::string());
  // An ending slot that was playing stays listed under its account until its phase moves on,
  // though its name is given up at once.
  const bool unsaved = phase == SlotPhase::kEnding && record.Playing();
  const bool bound = (connected || unsaved) && !record.Account.empty();
  File(slot, entry, bound, bound ? AccountKey(record.Account) : std::string());
}

void SlotIndex::Name(Entry& entry, bool named, std::string key) {
  if (named && entry.name != nullptr && *entry.name == key) return;
  if (entry.name != nullptr) {
    const auto it = names_.find(*entry.name);
    // The key is shared by count: with two slots named "bob" the first to leave lowers it to 1 and
    // the entry stays, so the other slot's pointer remains good. At 0 the erase destroys the
    // string entry.name points to, hence the reset below.
    if (--it->second == 0) names_.erase(it);
    entry.name = nullptr;
  }
  if (!named) return;
  const auto it = names_.try_emplace(std::move(key), 0).first;
  ++it->second;
  // Growth of an unordered_map rehashes but does not move its elements, so this address holds
  // until the entry is erased.
  entry.name = &it->first;
}

void SlotIndex::File(int slot, Entry& entry, bool bound, std::string key) {
  if (bound && entry.file != nullptr && *entry.file == key) return;
  if (entry.file != nullptr) {
    const auto it = files_.find(*entry.file);
    std::erase(it->second, slot);
    if (it->second.empty()) files_.erase(it);
    entry.file = nullptr;
  }
  if (!bound) return;
  const auto it = files_.try_emplace(std::move(key)).first;
  it->second.push_back(slot);
  entry.file = &it->first;
}

bool SlotIndex::NameInUse(std::string_view name) const {
  return names_.contains(ToLower(TrimView(name)));
}

std::span<const int> SlotIndex::BoundToAccount(const AccountId& account) const {
  const auto it = files_.find(AccountKey(account));
  if (it == files_.end()) return {};
  return it->second;
}

}  // namespace parlowen
