#include "session/bans.h"

#include "wire/notices.h"

#include <functional>
#include <string>

#include "core/text.h"
#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "store/ban_store.h"

namespace parlowen {
namespace {

// Stores the ban, then runs `then` with the target's connection (which the store's answer may
// find gone) once the ban is stored. A ban that could not be stored whole is not made: nothing is
// announced, logged or sent to the target (who stays connected), the operator gets the cause on
// standard error and the Main pane, and the banning administrator (0 for the operator) is told,
// while he is still connected. The observer hears of a stored ban with the player's name and the
// reason.
void StoreBan(Lobby& lobby, int target, std::string_view banned_by, int admin,
              std::string_view reason, std::function<void(const SlotTicket&)> then) {
  const std::string address = SlotAddress(lobby, target);
  const BanEntry entry{BanAddressPart(address), std::string(banned_by)};
  const std::string target_name = lobby.state().SlotName(target);
  const SlotTicket target_ticket = TicketFor(lobby, target);
  const SlotTicket admin_ticket = TicketFor(lobby, admin);
  lobby.bans().StoreBan(entry, [&lobby, entry, address, target_name, target_ticket, admin,
                                admin_ticket, reason = std::string(reason),
                                then = std::move(then)](const Status& stored) {
    if (stored) {
      lobby.metrics().CountBan(admin != 0 ? BanSource::kAdministrator : BanSource::kOperator);
      lobby.observer().OnBanAdded(
          BanNote{entry.AddressPart, entry.BannedBy, Trim(target_name), reason});
      then(target_ticket);
      return;
    }
    const std::string line =
        "The ban of " + target_name + " (" + address + ") could not be saved: " + stored.message();
    lobby.observer().OnServerError(line);
    lobby.panes().AppendChatLine(Pane::Main, line);
    if (admin != 0 && TicketValid(lobby, admin_ticket)) {
      SendPlayerNotice(lobby, admin, "Ban could not be saved.", kNoticeGeneral);
    }
  });
}

}  // namespace

bool AddressBanned(Lobby& lobby, std::string_view address) {
  return lobby.bans().AddressBanned(address);
}

void BanByPlayer(Outbox out, int target, int admin) {
  Lobby& lobby = LobbyInternals::Of(out);
  lobby.AssertOnServerThread();
  if (!SlotConnected(lobby, target)) return;
  const std::string target_name = lobby.state().SlotName(target);
  const std::string admin_name = lobby.state().SlotName(admin);
  StoreBan(lobby, target, admin_name, admin, {},
           [&lobby, target_name, admin_name](const SlotTicket& banned) {
             SendGlobalNotice(lobby,
                              target_name + " has been banned from " +
                                  lobby.state().settings().GameName + " by " + admin_name + "!",
                              kNoticeGeneral);
             AppendLog(lobby, admin_name + " has banned " + target_name + ".", kAdminLog);
             if (TicketValid(lobby, banned)) {
               SendAlertAndClose(lobby, banned.slot, "You have been banned by " + admin_name + "!");
             }
           });
}

void BanByServer(Lobby& lobby, int target, std::string_view reason) {
  lobby.AssertOnServerThread();
  if (!SlotConnected(lobby, target)) return;
  const std::string target_name = lobby.state().SlotName(target);
  StoreBan(lobby, target, "Server", 0, reason,
           [&lobby, target_name, why = std::string(reason)](const SlotTicket& banned) {
             const std::string& game = lobby.state().settings().GameName;
             auto alert = [&](const std::string& text) {
               if (TicketValid(lobby, banned)) SendAlertAndClose(lobby, banned.slot, text);
             };
             if (!TrimView(why).empty()) {
               SendGlobalNotice(lobby,
                                target_name + " has been banned from " + game +
                                    " by the server! Reason(" + why + ")",
                                kNoticeGeneral);
               alert("You have been banned by the server!  Reason(" + why + ")");
               AppendLog(lobby, "The server has banned " + target_name + ".  Reason(" + why + ")",
                         kAdminLog);
             } else {
               SendGlobalNotice(lobby,
                                target_name + " has been banned from " + game + " by the server!",
                                kNoticeGeneral);
               alert("You have been banned by the server!");
               AppendLog(lobby, "The server has banned " + target_name + ".", kAdminLog);
             }
           });
}

}  // namespace parlowen
