#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "db/db_watcher.h"
#include "db/pg_connection.h"
#include "store/ban_store.h"

// The ban list in the database (table bans), shared by every lobby on it, and the watcher that
// keeps a lobby's copy current: each change to the table is announced on the channel
// "parlowen_bans" (a trigger), and the watcher reads the list again when it hears one. So the
// check on connect reads memory, never the database.
namespace parlowen {

struct StoredBan {
  std::int64_t id = 0;  // the ban's row; the list is in id order, the order the bans were made
  BanEntry entry;
  bool operator==(const StoredBan&) const = default;
};

// Stores the ban; `id` (when given) gets its row.
Status InsertBan(PgConnection& conn, const BanEntry& entry, std::int64_t* id = nullptr);
Status SelectBans(PgConnection& conn, std::vector<StoredBan>& bans);
// Deletes ban `id` when it still holds `entry`; kNotFound otherwise (lifted or changed meanwhile).
Status DeleteBan(PgConnection& conn, const StoredBan& ban);
Status DeleteAllBans(PgConnection& conn);

// A DbWatcher of the ban list: the whole list after connecting, and again after every
// announcement. `changed(list)` is called on the watcher's thread with each list read; the caller
// posts it to its own thread. No call comes after the destructor returns.
class BanWatcher {
 public:
  using Changed = std::function<void(std::vector<StoredBan>)>;
  BanWatcher(std::string uri, Changed changed,
             std::chrono::milliseconds retry = std::chrono::milliseconds(500));
  ~BanWatcher() = default;
  BanWatcher(const BanWatcher&) = delete;
  BanWatcher& operator=(const BanWatcher&) = delete;

 private:
  DbWatcher watcher_;
};

}  // namespace parlowen
