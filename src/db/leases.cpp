/*
 * Keeps one row per account in the table leases, each change a single statement, so that taking a
 * lease needs no separate read first. Expiry is set and compared with the database's now().
 */
#include "db/leases.h"

namespace parlowen {

Status TakeLease(PgConnection& conn, std::int64_t id, std::string_view lobby, int seconds,
                 bool& taken) {
  PgResult result;
  Status s = conn.Exec(
      "INSERT INTO leases (account_id, lobby, expires_at)"
      " VALUES ($1, $2, now() + make_interval(secs => $3))"
      " ON CONFLICT (account_id) DO UPDATE SET lobby = excluded.lobby,"
      " expires_at = excluded.expires_at"
      " WHERE leases.lobby = excluded.lobby OR leases.expires_at <= now()"
      " RETURNING 1",
      {id, lobby, seconds}, &result);
  // When another lobby's lease is unexpired, the WHERE stops the update and RETURNING gives no
  // row, so zero rows with an ok status means refused.
  taken = s && result.rows() == 1;
  return s;
}

Status RenewLeases(PgConnection& conn, std::string_view lobby, int seconds, std::int64_t* renewed) {
  PgResult result;
  Status s =
      conn.Exec("UPDATE leases SET expires_at = now() + make_interval(secs => $2) WHERE lobby = $1",
                {lobby, seconds}, &result);
  if (renewed != nullptr) *renewed = s ? result.affected() : 0;
  return s;
}

Status ReleaseLease(PgConnection& conn, std::int64_t id, std::string_view lobby) {
  return conn.Exec("DELETE FROM leases WHERE account_id = $1 AND lobby = $2", {id, lobby});
}

Status ReleaseAllLeases(PgConnection& conn, std::string_view lobby) {
  return conn.Exec("DELETE FROM leases WHERE lobby = $1", {lobby});
}

}  // namespace parlowen
