// "logination": turning a connected client into a playing one.
//
//   name rule -> version -> account file -> password (hash workers, slot held)
//     -> not in play -> authenticity codes -> bind, MAXINFO, load, log
//
// The password check runs on the hash workers; meanwhile the slot's further input waits in stream
// order. When the verdict is back, the connection must still be the same one, and the checks that
// other connections can change meanwhile (the account file, the account being in play) are made
// again, so that two logins of one account racing on two connections give one player.
#include <string>

#include "core/data_folder.h"
#include "core/ini.h"
#include "core/server.h"
#include "core/server_state.h"
#include "core/text.h"
#include "net/notices.h"
#include "net/outgoing.h"
#include "net/slots.h"
#include "protocol/account_replies.h"
#include "protocol/handlers.h"
#include "store/account_store.h"
#include "store/event_log.h"

namespace parlowen {
namespace {

constexpr std::int32_t kLoginReply = 3;

constexpr std::string_view kAccountDuping = "Account duping is not allowed!";
constexpr std::string_view kVersionOutdated = "Version outdated, please visit ";
constexpr std::string_view kAlreadyInPlay = "Multiple account logins is not authorized.";
constexpr std::string_view kBadCodes = "Script Kiddy Alert!";

// What the answer of the hash workers needs from the login message. The codes stay in memory only
// for the comparison and are never written anywhere.
struct PendingLogin {
  SlotTicket ticket;
  std::string name;
  std::string code1, code2, code3, number;
};

bool VersionAccepted(const Fields& fields) {
  const double major = ReadLeadingNumber(fields[3]);
  const double minor = ReadLeadingNumber(fields[4]);
  const double revision = ReadLeadingNumber(fields[5]);
  return major >= 1 && minor >= 0 && revision >= 0;
}

// The account is in play when a connected slot carries its name, or is bound to its file (the
// file's Name value may differ from the name used to log in, or be cut to the Name field's width).
bool AccountInPlay(Server& server, std::string_view name, const std::filesystem::path& file) {
  if (NameLoggedIn(server, name)) return true;
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    const PlayerSlot* record = server.state().Slot(slot);
    if (SlotConnected(server, slot) && record->AccountFile == file) return true;
  }
  return false;
}

void SendMaxInfo(Server& server, int slot) {
  const Settings& settings = server.state().settings();
  SendToSlot(server, slot,
             FrameMessage({"MAXINFO", settings.GameName, std::to_string(settings.MAX_PLAYERS),
                           std::to_string(settings.MAX_ROOMS)}));
}

// Binds the slot to the verified account file and puts it in play.
void CompleteLogin(Server& server, const PendingLogin& login, const std::filesystem::path& file) {
  const int slot = login.ticket.slot;
  PlayerSlot& record = *server.state().Slot(slot);
  const std::string login_name = Trim(login.name);
  record.SetName(login_name);
  record.Playing = kTrue;
  record.AccountFile = file;
  SendMaxInfo(server, slot);
  LoadAccount(server, slot);
  // An account file without a Name value leaves the slot under the name it logged in with.
  if (TrimView(server.state().Slot(slot)->Name).empty()) {
    server.state().Slot(slot)->SetName(login_name);
  }
  const std::string name = server.state().SlotName(slot);
  const std::string line = name + " has logged in from " + SlotAddress(server, slot) + ".";
  AppendLog(server, line, kPlayerLog);
  server.panes().AppendChatLine(Pane::Main, line);
  server.observer().OnPlayerInPlay(slot, name);
}

// Runs on the server thread with the verdict on the password and the file it was checked against.
void FinishLogin(Server& server, const PendingLogin& login, bool matches,
                 const std::filesystem::path& file) {
  if (!TicketValid(server, login.ticket)) return;
  const int slot = login.ticket.slot;
  const auto current = server.accounts().FindAccountFile(login.name);
  if (file.empty() || !current || *current != file) {
    SendPlainNotice(server, slot, kNoSuchAccount, kLoginReply);
  } else if (!matches) {
    SendPlainNotice(server, slot, kWrongPassword, kLoginReply);
  } else if (AccountInPlay(server, login.name, file)) {
    SendPlainNotice(server, slot, kAlreadyInPlay, kLoginReply);
  } else if (!server.auth().Matches(login.code1, login.code2, login.code3, login.number)) {
    // The connection closes; what it sent after the login is never handled.
    SendAlertAndClose(server, slot, kBadCodes);
    return;
  } else {
    CompleteLogin(server, login, file);
  }
  ReleaseSlot(server, login.ticket);
}

}  // namespace

void HandleLogin(Server& server, int slot, const Fields& fields) {
  if (SlotHasName(server, slot)) return;
  const std::string_view name = fields[1];
  if (!IsValidAccountName(name)) {
    SendPlainNotice(server, slot, kAccountDuping, kLoginReply);
    return;
  }
  if (!VersionAccepted(fields)) {
    const std::string site =
        Trim(ReadIniValue(server.folder().Path(kDataIni), "CONFIG", "WebSite"));
    SendPlainNotice(server, slot, std::string(kVersionOutdated) + site, kLoginReply);
    return;
  }
  if (!server.accounts().AccountFileExists(name)) {
    SendPlainNotice(server, slot, kNoSuchAccount, kLoginReply);
    return;
  }
  HoldSlot(server, slot);
  PendingLogin login{TicketFor(server, slot), std::string(name),      std::string(fields[6]),
                     std::string(fields[7]),  std::string(fields[8]), std::string(fields[9])};
  server.accounts().PasswordMatchesAsync(
      std::string(name), std::string(fields[2]),
      [&server, login = std::move(login)](bool matches, std::filesystem::path file) {
        FinishLogin(server, login, matches, file);
      });
}

}  // namespace parlowen
