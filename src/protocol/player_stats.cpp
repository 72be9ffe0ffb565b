// "playerstatspacket": one player's statistics from the "Account" section of his account file,
// answered with one PLAYERSTATSPACKET message to the requesting slot:
//   "PLAYERSTATSPACKET" F name F Points F Location F RealName F Website F Email F Avatar F
//   Registered F Message F Guild F GuildAccess F Access F MSG_END
// The name is field 1 as received; Points and Access are sent as decimal whole numbers, Registered
// in the short date format with the time of day unless it is midnight, the rest as stored.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/text.h"
#include "protocol/handlers.h"
#include "protocol/play_util.h"
#include "session/accounts.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/account_sections.h"
#include "store/account_storage.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

// A stored number in the range of its field, in decimal: a missing value is 0 (an account that
// never had one), a value that is no whole number of that range is sent as an empty field.
std::string NumberText(std::string_view stored, std::int64_t lo, std::int64_t hi) {
  if (TrimView(stored).empty()) return "0";
  const auto value = ParseWholeNumberIn(stored, lo, hi);
  return value ? std::to_string(*value) : std::string();
}

// Sends the statistics read to the slot. An account that could not be read gets no reply: no
// statistics are made up from nothing.
void SendStats(const RequestViews& views, int slot, std::string_view name, const StatsRead& read) {
  if (!read.status) {
    if (read.status.code() != StatusCode::kNotFound) {
      ReportAccountFault("Statistics not sent: " + read.status.message());
    }
    return;
  }
  const StoredStats& stats = read.stats;
  const std::string message = PlayerStatsMessage({
      std::string(name),
      NumberText(stats.Points, std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::max()),
      stats.Location,
      stats.RealName,
      stats.Website,
      stats.Email,
      stats.Avatar,
      RegisteredDateText(stats.Registered),
      stats.Message,
      stats.Guild,
      stats.GuildAccess,
      NumberText(stats.Access, std::numeric_limits<std::int16_t>::min(),
                 std::numeric_limits<std::int16_t>::max()),
  });
  SendToSlot(views.out, slot, message);
}

}  // namespace

void HandlePlayerStatsPacket(const RequestViews& views, int slot, const Fields& fields) {
  const std::string_view name = fields[wire::target_field::kName];
  if (!IsValidAccountName(name)) return;
  // Found by the account index, letter case ignored; the request never names a path. A name
  // without an account is not answered, as a name that cannot be an account is not.
  const auto account = views.held.accounts().Find(name);
  if (!account) return;
  if (auto now = views.held.accounts().ReadStatsNow(*account)) {
    SendStats(views, slot, name, *now);
    return;
  }
  // The account's save is still being written (its player has just left), or the storage answers
  // later: the reply waits for it, and so does the slot's further input, so that replies keep
  // their order.
  const SlotTicket ticket = TicketFor(views.roster, slot);
  HoldSlot(views.held, slot);
  views.held.accounts().ReadStats(*account, HashClientFor(views.held, ticket),
                                  [views, ticket, name = std::string(name)](StatsRead read) {
                                    if (!TicketValid(views.roster, ticket)) return;
                                    SendStats(views, ticket.slot, name, read);
                                    ReleaseSlot(views.held, ticket);
                                  });
}

}  // namespace parlowen
