// The administration words. Each needs an access level, which the dispatcher checks (dispatch.cpp):
//   "kickplayer" 1, "banplayer" 2, "banlist" 3, "bandestroy" 4.
// Replies to the sender are PLAYERMSG number 15; announcements are GLOBALMSG number 15.

#include <string>
#include <string_view>

#include "core/data_folder.h"
#include "protocol/handlers.h"
#include "session/bans.h"
#include "session/lobby.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "store/ban_store.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

void Reply(Lobby& lobby, int slot, std::string_view text) {
  SendPlayerNotice(lobby, slot, text, kNoticeGeneral);
}

// The target of a kick or a ban, or 0 after the sender's refusal: himself, nobody online, or an
// administrator of a higher level. Equal levels pass.
int FindTarget(Lobby& lobby, int slot, std::string_view name, std::string_view self_text) {
  const int target = FindPlayingByPrefix(lobby, name);
  if (target == slot) {
    Reply(lobby, slot, self_text);
    return 0;
  }
  if (target < 1) {
    Reply(lobby, slot, "Player is not online.");
    return 0;
  }
  if (lobby.state().SlotAccess(target) > lobby.state().SlotAccess(slot)) {
    Reply(lobby, slot, "That is a higher access admin then you!");
    return 0;
  }
  return target;
}

}  // namespace

void HandleKickPlayer(Lobby& lobby, int slot, const Fields& fields) {
  const int target =
      FindTarget(lobby, slot, fields[wire::target_field::kName], "You cannot kick yourself!");
  if (target < 1) return;
  const std::string admin = lobby.state().SlotName(slot);
  const std::string name = lobby.state().SlotName(target);
  const std::string& game = lobby.state().settings().GameName;
  lobby.metrics().CountKick(KickReason::kAdministrator);
  SendGlobalNotice(lobby, name + " has been kicked from " + game + " by " + admin + "!",
                   kNoticeGeneral);
  AppendLog(lobby, admin + " has kicked " + name + ".", kAdminLog);
  SendAlertAndClose(lobby, target, "You have been kicked by " + admin + "!");
}

void HandleBanPlayer(Lobby& lobby, int slot, const Fields& fields) {
  const int target =
      FindTarget(lobby, slot, fields[wire::target_field::kName], "You cannot ban yourself!");
  if (target < 1) return;
  BanByPlayer(lobby, target, slot);
}

void HandleBanList(Lobby& lobby, int slot, const Fields&) {
  // A copy of the list as it stands now: the listing shows exactly the bans made before it.
  std::size_t n = 0;
  for (const BanEntry& entry : lobby.bans().Entries())
    Reply(lobby, slot, BanListingLine(++n, entry));
}

void HandleBanDestroy(Lobby& lobby, int slot, const Fields&) {
  // A missing list counts as destroyed. A list that is still there afterwards is not reported as
  // gone.
  lobby.bans().DestroyBans([&lobby, ticket = TicketFor(lobby, slot)](const Status& status) {
    if (status) lobby.observer().OnBansChanged();
    if (!TicketValid(lobby, ticket)) return;
    Reply(lobby, ticket.slot, status ? "Ban list destroyed." : "Ban list could not be destroyed.");
  });
}

}  // namespace parlowen
