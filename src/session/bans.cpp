#include "session/bans.h"
#include "net/notices.h"

#include <string>

#include "core/text.h"
#include "session/lobby.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "store/ban_list.h"

namespace parlowen {
namespace {

// Appends the ban line. A line that could not be written is lost as it always was: the player is
// still banned from this connection (the alert and close follow), and the failure changes no
// reply.
void StoreBan(Lobby& lobby, int target, std::string_view banned_by) {
  (void)lobby.bans().Append({BanAddressPart(SlotAddress(lobby, target)), std::string(banned_by)});
}

}  // namespace

bool AddressBanned(Lobby& lobby, std::string_view address) {
  return lobby.bans().AddressBanned(address);
}

void BanByPlayer(Lobby& lobby, int target, int admin) {
  lobby.AssertOnServerThread();
  if (!SlotConnected(lobby, target)) return;
  const std::string target_name = lobby.state().SlotName(target);
  const std::string admin_name = lobby.state().SlotName(admin);
  StoreBan(lobby, target, admin_name);
  SendGlobalNotice(lobby,
                   target_name + " has been banned from " + lobby.state().settings().GameName +
                       " by " + admin_name + "!",
                   kNoticeGeneral);
  AppendLog(lobby, admin_name + " has banned " + target_name + ".", kAdminLog);
  SendAlertAndClose(lobby, target, "You have been banned by " + admin_name + "!");
}

void BanByServer(Lobby& lobby, int target, std::string_view reason) {
  lobby.AssertOnServerThread();
  if (!SlotConnected(lobby, target)) return;
  const std::string target_name = lobby.state().SlotName(target);
  const std::string& game = lobby.state().settings().GameName;
  StoreBan(lobby, target, "Server");
  if (!TrimView(reason).empty()) {
    const std::string why = std::string(reason);
    SendGlobalNotice(
        lobby,
        target_name + " has been banned from " + game + " by the server! Reason(" + why + ")",
        kNoticeGeneral);
    SendAlertAndClose(lobby, target, "You have been banned by the server!  Reason(" + why + ")");
    AppendLog(lobby, "The server has banned " + target_name + ".  Reason(" + why + ")", kAdminLog);
  } else {
    SendGlobalNotice(lobby, target_name + " has been banned from " + game + " by the server!",
                     kNoticeGeneral);
    SendAlertAndClose(lobby, target, "You have been banned by the server!");
    AppendLog(lobby, "The server has banned " + target_name + ".", kAdminLog);
  }
}

}  // namespace parlowen
