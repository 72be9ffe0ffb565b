// The administration words. Each needs an access level, which the dispatcher checks (dispatch.cpp):
//   "kickplayer" 1, "banplayer" 2, "banlist" 3, "bandestroy" 4.
// Replies to the sender are PLAYERMSG number 15; announcements are GLOBALMSG number 15.

#include <string>
#include <string_view>

#include "core/data_folder.h"
#include "core/server_metrics.h"
#include "protocol/handlers.h"
#include "session/bans.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "session/server_observer.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/ban_store.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

void Reply(const PlayViews& views, int slot, std::string_view text) {
  SendPlayerNotice(views.out, slot, text, kNoticeGeneral);
}

// The target of a kick or a ban, or 0 after the sender's refusal: himself, nobody online, or an
// administrator of a higher level. Equal levels pass.
int FindTarget(const PlayViews& views, int slot, std::string_view name,
               std::string_view self_text) {
  const int target = FindPlayingByPrefix(views.roster, name);
  if (target == slot) {
    Reply(views, slot, self_text);
    return 0;
  }
  if (target < 1) {
    Reply(views, slot, "Player is not online.");
    return 0;
  }
  if (views.roster.state().SlotAccess(target) > views.roster.state().SlotAccess(slot)) {
    Reply(views, slot, "That is a higher access admin then you!");
    return 0;
  }
  return target;
}

}  // namespace

void HandleKickPlayer(const PlayViews& views, int slot, const Fields& fields) {
  const int target =
      FindTarget(views, slot, fields[wire::target_field::kName], "You cannot kick yourself!");
  if (target < 1) return;
  const std::string admin = views.roster.state().SlotName(slot);
  const std::string name = views.roster.state().SlotName(target);
  const std::string& game = views.roster.state().settings().GameName;
  views.journal.metrics().CountKick(KickReason::kAdministrator);
  SendGlobalNotice(views.out, name + " has been kicked from " + game + " by " + admin + "!",
                   kNoticeGeneral);
  AppendLog(views.journal, admin + " has kicked " + name + ".", kAdminLog);
  SendAlertAndClose(views.out, target, "You have been kicked by " + admin + "!");
}

void HandleBanPlayer(const PlayViews& views, int slot, const Fields& fields) {
  const int target =
      FindTarget(views, slot, fields[wire::target_field::kName], "You cannot ban yourself!");
  if (target < 1) return;
  BanByPlayer(views.out, target, slot);
}

void HandleBanList(const PlayViews& views, int slot, const Fields&) {
  // A copy of the list as it stands now: the listing shows exactly the bans made before it.
  std::size_t n = 0;
  for (const BanEntry& entry : views.roster.bans().Entries())
    Reply(views, slot, BanListingLine(++n, entry));
}

void HandleBanDestroy(const PlayViews& views, int slot, const Fields&) {
  // A missing list counts as destroyed. A list that is still there afterwards is not reported as
  // gone.
  views.roster.bans().DestroyBans([views,
                                   ticket = TicketFor(views.roster, slot)](const Status& status) {
    if (status) views.journal.observer().OnBansChanged();
    if (!TicketValid(views.roster, ticket)) return;
    Reply(views, ticket.slot, status ? "Ban list destroyed." : "Ban list could not be destroyed.");
  });
}

}  // namespace parlowen
