#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/db_pool.h"
#include "db/pg_bans.h"
#include "store/ban_store.h"

namespace asio {
class io_context;
}

// The ban list of every lobby on one database (db/pg_bans.h) as this lobby's BanStore. The
// questions read a copy in memory that a BanWatcher keeps current, so a ban made on any lobby
// refuses its address here as soon as the announcement arrives, and a connection costs no query.
// Changes run on the database threads (fail fast: a ban that cannot be stored is not made, and
// says so) and are in the copy from their answer on (a ban's job reads the list again after it).
// While the database is away the copy is the list as last read. Server thread only.
namespace parlowen {

class PgBanStore : public BanStore {
 public:
  // `pool` outlives the store. `bans` is the list as read at start, so that the first connections
  // are checked against it; the watcher connects to `uri` on its own thread.
  PgBanStore(asio::io_context& io, DbPool& pool, std::string uri, std::vector<StoredBan> bans);
  ~PgBanStore() override;

  bool AddressBanned(std::string_view address) override;
  std::vector<BanEntry> Entries() override;
  void StoreBan(const BanEntry& entry, Done done) override;
  void LiftBan(std::size_t number, std::optional<BanEntry> expected,
               std::function<void(const Status&, const BanEntry&)> done) override;
  void DestroyBans(Done done) override;

 private:
  // A list read after a change (the watcher's, or this lobby's own change): the copy.
  void Replace(std::vector<StoredBan> list);

  DbPool& pool_;
  std::vector<StoredBan> copy_;  // in id order
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<BanWatcher> watcher_;  // last: its thread posts into the copy
};

}  // namespace parlowen
