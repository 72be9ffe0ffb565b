#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/data_folder.h"
#include "core/status.h"
#include "store/ban_store.h"

// banlist.txt: one "ADDRESSPART,BANNEDBY" line per ban, CR LF, in the order made. Owned by the
// composition root; server thread only. Kept in memory and re-read only when the file changed on
// disk.
namespace parlowen {

class BanList : public BanStore {
 public:
  explicit BanList(const DataFolder& folder);
  ~BanList() override;

  // Each of these first creates the file empty when it is missing. The lines are read again only
  // when the file is not the one last read (inode, size or times differ): a stat per question.
  // An empty address part bans nobody.
  bool AddressBanned(std::string_view address) override;
  // Appends "PART,BY" CR LF (CR or LF inside either field becomes a space); the line is in the
  // file when this returns ok. It is written whole or not at all: a line cut short (a full disk)
  // is cut back off, the earlier lines stay whole, and the error is returned.
  [[nodiscard]] Status Append(const BanEntry& entry);
  // Every line in file order: the text up to the first comma, and the rest.
  std::vector<BanEntry> Entries() override;
  // Deletes the file; a missing file is not an error.
  [[nodiscard]] Status Destroy();
  // Lifts ban `number` (1 is the first line, as Entries() counts them): the file is replaced
  // atomically by one without that line, every other line kept byte for byte. With `expected`,
  // the line must still hold that entry (kInvalid otherwise, and nothing changes). kNotFound when
  // there is no such line. On success `lifted` holds the entry that was removed.
  [[nodiscard]] Status Lift(std::size_t number, const BanEntry* expected, BanEntry& lifted);

  // The BanStore changes: Append, Lift and Destroy, each `done` within the call.
  void StoreBan(const BanEntry& entry, Done done) override;
  void LiftBan(std::size_t number, std::optional<BanEntry> expected,
               std::function<void(const Status&, const BanEntry&)> done) override;
  void DestroyBans(Done done) override;

 private:
  class Cache;
  DataFolder folder_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace parlowen
