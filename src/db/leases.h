#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/status.h"
#include "db/pg_connection.h"

// The leases of accounts in play (table leases): an account plays on one lobby at a time. A lobby
// takes the lease at login, renews all of its leases while it runs, and lets one go once the
// account's save is stored; a lobby that stops renewing (killed, or cut off from the database)
// loses them when they expire. Expiry is on the database's clock, so lobbies need not agree on
// theirs. Plain statements; any thread with its own connection.
namespace parlowen {

// Takes the lease of account `id` for `lobby` until `seconds` from now, unless another lobby holds
// one that has not expired: `taken` says which (a lease this lobby holds is taken again, renewed).
Status TakeLease(PgConnection& conn, std::int64_t id, std::string_view lobby, int seconds,
                 bool& taken);
// Renews every lease of `lobby` to `seconds` from now; `renewed` (when given) gets their count.
Status RenewLeases(PgConnection& conn, std::string_view lobby, int seconds,
                   std::int64_t* renewed = nullptr);
// Lets go of the lease of account `id` when `lobby` holds it.
Status ReleaseLease(PgConnection& conn, std::int64_t id, std::string_view lobby);
// Lets go of every lease of `lobby`: a lobby starting holds no player, so what its name still
// holds was left by an earlier run that stopped without letting go.
Status ReleaseAllLeases(PgConnection& conn, std::string_view lobby);

}  // namespace parlowen
