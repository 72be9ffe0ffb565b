#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

// What the server needs of a ban list, wherever it is kept: the file banlist.txt (BanList) or a
// database that several lobbies share (db/pg_ban_store.h). Server thread only.
//
// The questions read what the store holds in memory and never wait. A change reports its outcome
// to `done` on the server thread once it is stored or has failed: within the call for a store
// that writes at once (the file, whose line is in it when `done` runs), from a later event for
// one that does not (the database). Nothing that depends on a change (an announcement, a close)
// may happen before its `done`.
namespace parlowen {

struct BanEntry {
  std::string AddressPart;
  std::string BannedBy;
  bool operator==(const BanEntry&) const = default;
};

// The address up to and including its last "."; empty when it holds none.
std::string BanAddressPart(std::string_view address);

// Line `number` of a listing of the bans, counted from 1 in file order (every line, also one
// with an empty address part): "3: Banned IP 10.0.0. by Ann".
std::string BanListingLine(std::size_t number, const BanEntry& entry);

class BanStore {
 public:
  virtual ~BanStore() = default;

  // Whether the address's part (BanAddressPart) is banned. An empty part bans nobody.
  virtual bool AddressBanned(std::string_view address) = 0;
  // Every ban, numbered from 1 in this order by listings ("banlist", "bans").
  virtual std::vector<BanEntry> Entries() = 0;

  using Done = std::function<void(const Status&)>;
  virtual void StoreBan(const BanEntry& entry, Done done) = 0;
  // Lifts ban `number` of Entries(); with `expected`, only while that ban still holds it
  // (kInvalid otherwise, and nothing changes); kNotFound for no such ban. `done` gets the ban
  // lifted.
  virtual void LiftBan(std::size_t number, std::optional<BanEntry> expected,
                       std::function<void(const Status&, const BanEntry&)> done) = 0;
  // Every ban gone; none there is not an error.
  virtual void DestroyBans(Done done) = 0;
};

}  // namespace parlowen
