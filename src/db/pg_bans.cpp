#include "db/pg_bans.h"

namespace parlowen {

Status InsertBan(PgConnection& conn, const BanEntry& entry, std::int64_t* id) {
  PgResult row;
  Status s = conn.Exec("INSERT INTO bans (address_part, banned_by) VALUES ($1, $2) RETURNING id",
                       {entry.AddressPart, entry.BannedBy}, &row);
  if (s && id != nullptr) *id = row.Number(0, 0).value_or(0);
  return s;
}

Status SelectBans(PgConnection& conn, std::vector<StoredBan>& bans) {
  PgResult rows;
  if (Status s = conn.Exec("SELECT id, address_part, banned_by FROM bans ORDER BY id", {}, &rows);
      !s) {
    return s;
  }
  bans.clear();
  for (int r = 0; r < rows.rows(); ++r) {
    bans.push_back(StoredBan{rows.Number(r, 0).value_or(0),
                             BanEntry{std::string(rows.Text(r, 1)), std::string(rows.Text(r, 2))}});
  }
  return Status::Ok();
}

Status DeleteBan(PgConnection& conn, const StoredBan& ban) {
  PgResult result;
  if (Status s =
          conn.Exec("DELETE FROM bans WHERE id = $1 AND address_part = $2 AND banned_by = $3",
                    {ban.id, ban.entry.AddressPart, ban.entry.BannedBy}, &result);
      !s) {
    return s;
  }
  if (result.affected() == 0) return Status::NotFound("the ban has been lifted or changed");
  return Status::Ok();
}

Status DeleteAllBans(PgConnection& conn) {
  return conn.Exec("DELETE FROM bans");
}

BanWatcher::BanWatcher(std::string uri, Changed changed, std::chrono::milliseconds retry)
    : watcher_(
          std::move(uri), {"parlowen_bans"},
          [changed](PgConnection& conn) {
            std::vector<StoredBan> bans;
            Status read = SelectBans(conn, bans);
            if (read) changed(std::move(bans));
            return read;
          },
          // Every announcement reads the whole list again.
          [changed](PgConnection& conn, const PgConnection::Notification&) {
            std::vector<StoredBan> bans;
            Status read = SelectBans(conn, bans);
            if (read) changed(std::move(bans));
            return read;
          },
          retry) {}

}  // namespace parlowen
