#include "session/bans.h"

#include "net/notices.h"

#include <string>

#include "core/text.h"
#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "store/ban_list.h"

namespace parlowen {
namespace {

// Appends the ban line. A ban whose line could not be written whole is not made: nothing is
// announced, logged or sent to the target (who stays connected), the operator gets the cause on
// standard error and the Main pane, and the banning administrator (0 for the operator) is told.
// The observer hears of a stored ban with the player's name and the reason.
bool StoreBan(Lobby& lobby, int target, std::string_view banned_by, int admin,
              std::string_view reason) {
  const std::string address = SlotAddress(lobby, target);
  const BanEntry entry{BanAddressPart(address), std::string(banned_by)};
  const Status stored = lobby.bans().Append(entry);
  if (stored) {
    lobby.metrics().CountBan(admin != 0 ? BanSource::kAdministrator : BanSource::kOperator);
    lobby.observer().OnBanAdded(BanNote{entry.AddressPart, entry.BannedBy,
                                        Trim(lobby.state().SlotName(target)), std::string(reason)});
    return true;
  }
  const std::string line = "The ban of " + lobby.state().SlotName(target) + " (" + address +
                           ") could not be saved: " + stored.message();
  lobby.observer().OnServerError(line);
  lobby.panes().AppendChatLine(Pane::Main, line);
  if (admin != 0) SendPlayerNotice(lobby, admin, "Ban could not be saved.", kNoticeGeneral);
  return false;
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
  if (!StoreBan(lobby, target, admin_name, admin, {})) return;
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
  if (!StoreBan(lobby, target, "Server", 0, reason)) return;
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
