// "logination": turning a connected client into a playing one.
//
//   name rule -> version -> authenticity codes -> throttle -> account file
//     -> password (hash workers, slot held) -> not in play -> bind, MAXINFO, load, log
//
// The authenticity codes come before anything that looks at the account: a client without them
// learns nothing about names or passwords and costs no hash. Wrong passwords are counted, and
// an account or address with too many of them is throttled (session/login_throttle.h) before the
// account is looked up. The password check runs on the hash workers, admitted fairly by client
// address; meanwhile the slot's further input waits in stream order. When the verdict is back,
// the connection must still be the same one, and the checks that other connections can change
// meanwhile (the throttle, the account file, the account being in play) are made again, so that
// two logins of one account racing on two connections give one player, and a correct password
// that arrives once the account is throttled is refused like any other. Every answer is counted
// by its outcome (ServerMetrics::logins); a check whose connection has gone is answered to nobody
// and not counted.
#include <string>

#include "core/data_folder.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/notices.h"
#include "protocol/account_replies.h"
#include "protocol/handlers.h"
#include "session/accounts.h"
#include "session/lobby.h"
#include "session/logging.h"
#include "session/login_throttle.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/account_store.h"
#include "store/auth_codes.h"

namespace parlowen {
namespace {

constexpr std::string_view kAccountDuping = "Account duping is not allowed!";
constexpr std::string_view kVersionOutdated = "Version outdated, please visit ";
constexpr std::string_view kAlreadyInPlay = "Multiple account logins is not authorized.";
constexpr std::string_view kBadCodes = "Script Kiddy Alert!";

// What the answer of the hash workers needs from the login message.
struct PendingLogin {
  SlotTicket ticket;
  std::string name;
};

bool VersionAccepted(const Fields& fields) {
  const double major = ReadLeadingNumber(fields[3]);
  const double minor = ReadLeadingNumber(fields[4]);
  const double revision = ReadLeadingNumber(fields[5]);
  return major >= 1 && minor >= 0 && revision >= 0;
}

// The account is in play when a connected slot carries its name, or is bound to its file (the
// file's Name value may differ from the name used to log in, or be cut to the Name field's width),
// or a slot that played it has ended and is not saved yet: a login then would load the file that
// this save is about to replace.
// The slots that can be bound so are those the index lists by the file's name (slot_index.h).
bool AccountInPlay(Lobby& lobby, std::string_view name, const std::filesystem::path& file) {
  if (NameLoggedIn(lobby, name)) return true;
  for (const int slot : lobby.state().index().BoundToFileName(file)) {
    const PlayerSlot* record = lobby.state().Slot(slot);
    const bool unsaved = lobby.Ending(slot) && record->Playing();
    if ((SlotConnected(lobby, slot) || unsaved) && record->AccountFile == file) return true;
  }
  return false;
}

void SendMaxInfo(Lobby& lobby, int slot) {
  const Settings& settings = lobby.state().settings();
  SendToSlot(lobby, slot,
             FrameMessage({"MAXINFO", settings.GameName, std::to_string(settings.MAX_PLAYERS),
                           std::to_string(settings.MAX_ROOMS)}));
}

// Binds the slot to the verified account file and puts it in play; the account is loaded from the
// bytes that were verified.
void CompleteLogin(Lobby& lobby, const PendingLogin& login, const AccountCheck& check) {
  const int slot = login.ticket.slot;
  PlayerSlot& record = *lobby.state().Slot(slot);
  const std::string login_name = Trim(login.name);
  record.SetName(login_name);
  // An account file without a Name value leaves the slot under the name it logged in with.
  LoadVerifiedAccount(lobby, slot, check);
  lobby.state().SetPlaying(slot, true);
  SendMaxInfo(lobby, slot);
  const std::string name = lobby.state().SlotName(slot);
  const std::string line = name + " has logged in from " + SlotAddress(lobby, slot) + ".";
  AppendLog(lobby, line, kPlayerLog);
  lobby.panes().AppendChatLine(Pane::Main, line);
  lobby.observer().OnPlayerInPlay(slot, name);
  lobby.metrics().CountLogin(LoginOutcome::kOk);
}

// Runs on the server thread with the verdict on the password and the file it was checked against.
void FinishLogin(Lobby& lobby, const PendingLogin& login, const AccountCheck& check) {
  if (!TicketValid(lobby, login.ticket)) return;
  ServerMetrics& metrics = lobby.metrics();
  if (AnswerIfThrottled(lobby, login.ticket, login.name, kReplyLogin, /*held=*/true)) {
    metrics.CountLogin(LoginOutcome::kThrottled);
    return;
  }
  const int slot = login.ticket.slot;
  const std::filesystem::path& file = check.file;
  if (check.verdict == AccountCheck::Verdict::kUnreadable) {
    ReportAccountFault("Login refused: " + check.status.message());
    metrics.CountLogin(LoginOutcome::kUnreadable);
    SendPlainNotice(lobby, slot, kUnreadableAccount, kReplyLogin);
  } else if (!StillTheCheckedFile(lobby, login.name, check)) {
    metrics.CountLogin(LoginOutcome::kNoAccount);
    SendPlainNotice(lobby, slot, kNoSuchAccount, kReplyLogin);
  } else if (check.verdict != AccountCheck::Verdict::kMatches) {
    CountWrongPassword(lobby, slot, login.name);
    metrics.CountLogin(LoginOutcome::kBadPassword);
    SendPlainNotice(lobby, slot, kWrongPassword, kReplyLogin);
  } else if (AccountInPlay(lobby, login.name, file)) {
    metrics.CountLogin(LoginOutcome::kInPlay);
    SendPlainNotice(lobby, slot, kAlreadyInPlay, kReplyLogin);
  } else {
    CompleteLogin(lobby, login, check);
  }
  ReleaseSlot(lobby, login.ticket);
}

}  // namespace

void HandleLogin(Lobby& lobby, int slot, const Fields& fields) {
  if (SlotHasName(lobby, slot)) return;
  ServerMetrics& metrics = lobby.metrics();
  const std::string_view name = fields[1];
  if (!IsValidAccountName(name)) {
    metrics.CountLogin(LoginOutcome::kBadName);
    SendPlainNotice(lobby, slot, kAccountDuping, kReplyLogin);
    return;
  }
  if (!VersionAccepted(fields)) {
    metrics.CountLogin(LoginOutcome::kOutdated);
    const std::string site = ReadWebSite(lobby.folder());
    SendPlainNotice(lobby, slot, std::string(kVersionOutdated) + site, kReplyLogin);
    return;
  }
  if (!lobby.auth().Matches(fields[6], fields[7], fields[8], fields[9])) {
    // The connection closes; what it sent after the login is never handled.
    metrics.CountLogin(LoginOutcome::kWrongCodes);
    SendAlertAndClose(lobby, slot, kBadCodes);
    return;
  }
  const SlotTicket ticket = TicketFor(lobby, slot);
  if (AnswerIfThrottled(lobby, ticket, name, kReplyLogin, /*held=*/false)) {
    metrics.CountLogin(LoginOutcome::kThrottled);
    return;
  }
  if (!lobby.accounts().AccountFileExists(name)) {
    metrics.CountLogin(LoginOutcome::kNoAccount);
    SendPlainNotice(lobby, slot, kNoSuchAccount, kReplyLogin);
    return;
  }
  HoldSlot(lobby, slot);
  PendingLogin login{ticket, std::string(name)};
  lobby.accounts().PasswordMatchesAsync(
      std::string(name), std::string(fields[2]), HashClientFor(lobby, ticket),
      [&lobby, login = std::move(login)](AccountCheck check) { FinishLogin(lobby, login, check); });
}

}  // namespace parlowen
