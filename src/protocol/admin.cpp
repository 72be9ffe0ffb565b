// The administration words. Each needs an access level; a sender below it is not answered but
// kicked with the reason "Admin Cloning":
//   "kickplayer" 1, "banplayer" 2, "banlist" 3, "bandestroy" 4.
// Replies to the sender are PLAYERMSG number 15; announcements are GLOBALMSG number 15.

#include <string>
#include <string_view>

#include "core/data_folder.h"
#include "core/server.h"
#include "net/outgoing.h"
#include "net/slots.h"
#include "protocol/handlers.h"
#include "store/ban_list.h"
#include "store/event_log.h"

namespace parlowen {
namespace {

// True when the sender has the level; otherwise he is kicked and the message must be dropped.
bool HasAccess(Server& server, int slot, int needed) {
  if (server.state().SlotAccess(slot) >= needed) return true;
  KickSlot(server, slot, "Admin Cloning");
  return false;
}

void Reply(Server& server, int slot, std::string_view text) {
  SendPlayerNotice(server, slot, text, 15);
}

// The target of a kick or a ban, or 0 after the sender's refusal: himself, nobody online, or an
// administrator of a higher level. Equal levels pass.
int FindTarget(Server& server, int slot, std::string_view name, std::string_view self_text) {
  const int target = FindPlayingByPrefix(server, name);
  if (target == slot) {
    Reply(server, slot, self_text);
    return 0;
  }
  if (target < 1) {
    Reply(server, slot, "Player is not online.");
    return 0;
  }
  if (server.state().SlotAccess(target) > server.state().SlotAccess(slot)) {
    Reply(server, slot, "That is a higher access admin then you!");
    return 0;
  }
  return target;
}

}  // namespace

void HandleKickPlayer(Server& server, int slot, const Fields& fields) {
  if (!HasAccess(server, slot, 1)) return;
  const int target = FindTarget(server, slot, fields[1], "You cannot kick yourself!");
  if (target < 1) return;
  const std::string admin = server.state().SlotName(slot);
  const std::string name = server.state().SlotName(target);
  const std::string& game = server.state().settings().GameName;
  SendGlobalNotice(server, name + " has been kicked from " + game + " by " + admin + "!", 15);
  AppendLog(server, admin + " has kicked " + name + ".", kAdminLog);
  SendAlertAndClose(server, target, "You have been kicked by " + admin + "!");
}

void HandleBanPlayer(Server& server, int slot, const Fields& fields) {
  if (!HasAccess(server, slot, 2)) return;
  const int target = FindTarget(server, slot, fields[1], "You cannot ban yourself!");
  if (target < 1) return;
  BanByPlayer(server, target, slot);
}

void HandleBanList(Server& server, int slot, const Fields&) {
  if (!HasAccess(server, slot, 3)) return;
  // A copy of the list as it stands now: the listing shows exactly the bans made before it.
  int n = 1;
  for (const BanEntry& entry : server.bans().Entries()) {
    Reply(server, slot,
          std::to_string(n++) + ": Banned IP " + entry.AddressPart + " by " + entry.BannedBy);
  }
}

void HandleBanDestroy(Server& server, int slot, const Fields&) {
  if (!HasAccess(server, slot, 4)) return;
  // A missing list counts as destroyed. A list that is still there afterwards is not reported as
  // gone.
  if (Status status = server.bans().Destroy(); !status) {
    Reply(server, slot, "Ban list could not be destroyed.");
    return;
  }
  Reply(server, slot, "Ban list destroyed.");
}

}  // namespace parlowen
