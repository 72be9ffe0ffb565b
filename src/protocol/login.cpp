// "logination": turning a connected client into a playing one.
//
//   name rule -> version -> authenticity codes -> throttle (and a guarded turn) -> account file
//     -> password (hash workers, slot held) -> not in play -> bind, MAXINFO, load, log
//
// The authenticity codes come before anything that looks at the account: a client without them
// learns nothing about names or passwords, costs no hash and counts towards no throttle. Wrong
// passwords are counted, and a request the throttle refuses (session/login_throttle.h) is
// answered before the account is looked up. The password check runs on the hash workers,
// admitted fairly by client address; a check still queued when its address or account locks is
// dropped unrun and answered. Meanwhile the slot's further input waits in stream order. When the
// verdict is back, the connection must still be the same one, and the checks that other
// connections can change meanwhile (the throttle, the account file, the account being in play)
// are made again, so that two logins of one account racing on two connections give one player,
// and a correct password that arrives once its address is locked out is refused like any other.
// Every answer is counted by its outcome (ServerMetrics::logins); a check whose connection has gone
// is answered to nobody and not counted.
#include <string>

#include "core/data_folder.h"
#include "core/settings.h"
#include "core/text.h"
#include "protocol/account_replies.h"
#include "protocol/handlers.h"
#include "session/accounts.h"
#include "session/lobby.h"
#include "session/logging.h"
#include "session/login_throttle.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/account_storage.h"
#include "store/auth_codes.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

constexpr std::string_view kAccountDuping = "Account duping is not allowed!";
constexpr std::string_view kVersionOutdated = "Version outdated, please visit ";
constexpr std::string_view kAlreadyInPlay = "Multiple account logins is not authorized.";

// What the answer of the hash workers needs from the login message.
struct PendingLogin {
  SlotTicket ticket;
  std::string name;
};

bool VersionAccepted(const Fields& fields) {
  const double major = ReadLeadingNumber(fields[wire::login_field::kMajor]);
  const double minor = ReadLeadingNumber(fields[wire::login_field::kMinor]);
  const double revision = ReadLeadingNumber(fields[wire::login_field::kRevision]);
  return major >= 1 && minor >= 0 && revision >= 0;
}

// The account is in play when a connected slot carries its name, or is bound to its file (the
// file's Name value may differ from the name used to log in, or be cut to the Name field's width),
// or a slot that played it has ended and is not saved yet (also one freed because the disk did
// not answer in time: Lobby::LateSaveOutstanding): a login then would load the file that this
// save is about to replace.
// The slots that can be bound so are those the index lists by the file's name (slot_index.h).
bool AccountInPlay(Lobby& lobby, std::string_view name, const AccountId& account) {
  if (NameLoggedIn(lobby, name) || lobby.LateSaveOutstanding(account)) return true;
  for (const int slot : lobby.state().index().BoundToAccount(account)) {
    const PlayerSlot* record = lobby.state().Slot(slot);
    const bool unsaved = lobby.Ending(slot) && record->Playing();
    if ((SlotConnected(lobby, slot) || unsaved) && record->Account == account) return true;
  }
  return false;
}

void SendMaxInfo(Lobby& lobby, int slot) {
  const Settings& settings = lobby.state().settings();
  SendToSlot(lobby, slot,
             MaxInfoMessage(settings.GameName, settings.MAX_PLAYERS, settings.MAX_ROOMS));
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
  ReportPlayerDetails(lobby, slot);
  lobby.metrics().CountLogin(LoginOutcome::kOk);
}

// Runs on the server thread with the storage's answer to the claim of a verified account. What
// may have changed while the claim was out is looked at again: the connection, and another slot
// of this lobby in play on the account.
void FinishClaim(Lobby& lobby, const PendingLogin& login, const AccountCheck& check,
                 AccountStorage::ClaimResult claimed) {
  using ClaimResult = AccountStorage::ClaimResult;
  const bool held = claimed == ClaimResult::kClaimed;
  if (!TicketValid(lobby, login.ticket)) {
    if (held) lobby.accounts().Unclaim(check);
    return;
  }
  const int slot = login.ticket.slot;
  if (claimed == ClaimResult::kFailed) {
    ReportAccountFault("Login refused: the account's lease could not be taken");
    lobby.metrics().CountLogin(LoginOutcome::kUnreadable);
    SendPlainNotice(lobby, slot, kUnreadableAccount, kReplyLogin);
  } else if (!held || AccountInPlay(lobby, login.name, check.account)) {
    if (held) lobby.accounts().Unclaim(check);
    lobby.metrics().CountLogin(LoginOutcome::kInPlay);
    SendPlainNotice(lobby, slot, kAlreadyInPlay, kReplyLogin);
  } else {
    CompleteLogin(lobby, login, check);
  }
  ReleaseSlot(lobby, login.ticket);
}

// Runs on the server thread with the verdict on the password and the file it was checked against.
void FinishLogin(Lobby& lobby, const PendingLogin& login, const AccountCheck& check) {
  if (!TicketValid(lobby, login.ticket)) return;
  ServerMetrics& metrics = lobby.metrics();
  if (AnswerIfThrottled(lobby, lobby.login_throttle(), login.ticket, login.name, kReplyLogin,
                        /*held=*/true)) {
    metrics.CountLogin(LoginOutcome::kThrottled);
    return;
  }
  const int slot = login.ticket.slot;
  if (check.verdict == AccountCheck::Verdict::kUnreadable) {
    ReportAccountFault("Login refused: " + check.status.message());
    metrics.CountLogin(LoginOutcome::kUnreadable);
    SendPlainNotice(lobby, slot, kUnreadableAccount, kReplyLogin);
  } else if (!lobby.accounts().StillCurrent(login.name, check)) {
    metrics.CountLogin(LoginOutcome::kNoAccount);
    SendPlainNotice(lobby, slot, kNoSuchAccount, kReplyLogin);
  } else if (check.verdict != AccountCheck::Verdict::kMatches) {
    CountWrongPassword(lobby, lobby.login_throttle(), slot, login.name, "Logins");
    metrics.CountLogin(LoginOutcome::kBadPassword);
    SendPlainNotice(lobby, slot, kWrongPassword, kReplyLogin);
  } else if (AccountInPlay(lobby, login.name, check.account)) {
    metrics.CountLogin(LoginOutcome::kInPlay);
    SendPlainNotice(lobby, slot, kAlreadyInPlay, kReplyLogin);
  } else {
    // The storage holds the account for this lobby first (at once for the files; a lease for a
    // database that other lobbies share, answered later).
    lobby.accounts().Claim(check, [&lobby, login, check](AccountStorage::ClaimResult claimed) {
      FinishClaim(lobby, login, check, claimed);
    });
    return;
  }
  ReleaseSlot(lobby, login.ticket);
}

// The login once the throttle has let it through (now, or at its guarded turn).
void StartLoginCheck(Lobby& lobby, const PendingLogin& login, const std::string& password) {
  const SlotTicket& ticket = login.ticket;
  HoldSlot(lobby, ticket.slot);
  if (!lobby.accounts().Exists(login.name)) {
    lobby.metrics().CountLogin(LoginOutcome::kNoAccount);
    SendPlainNotice(lobby, ticket.slot, kNoSuchAccount, kReplyLogin);
    ReleaseSlot(lobby, ticket);
    return;
  }
  // A player of this account who has just left is saved first: the check reads the saved file.
  AfterSavesOfAccount(lobby, login.name, [&lobby, login, password] {
    const SlotTicket& held = login.ticket;
    if (!TicketValid(lobby, held)) return;
    HashClient client =
        ThrottledHashClient(lobby, lobby.login_throttle(), held, login.name, kReplyLogin);
    // A check refused or dropped unrun is answered as throttled or busy: counted as throttled.
    client.refused = [&lobby, held, refused = std::move(client.refused)] {
      if (TicketValid(lobby, held)) lobby.metrics().CountLogin(LoginOutcome::kThrottled);
      refused();
    };
    lobby.accounts().Check(
        login.name, password, std::move(client),
        [&lobby, login](AccountCheck check) { FinishLogin(lobby, login, check); });
  });
}

}  // namespace

bool CarriesCodes(Lobby& lobby, const Fields& fields) {
  namespace f = wire::login_field;
  return lobby.auth().Matches(fields[f::kCode1], fields[f::kCode2], fields[f::kCode3],
                              fields[f::kNumber]);
}

HashClient ThrottledHashClient(Lobby& lobby, LoginThrottle& throttle, const SlotTicket& ticket,
                               const std::string& account, std::int32_t number) {
  HashClient client = HashClientFor(lobby, ticket);
  client.wanted = [&lobby, &throttle, ticket, account] {
    return TicketValid(lobby, ticket) &&
           !throttle.Refused(account, SlotAddress(lobby, ticket.slot), lobby.clock().NowMs());
  };
  client.refused = [&lobby, &throttle, ticket, account, number] {
    AnswerRefusedWork(lobby, &throttle, ticket, account, number);
  };
  return client;
}

void HandleLogin(Lobby& lobby, int slot, const Fields& fields) {
  if (SlotHasName(lobby, slot)) return;
  ServerMetrics& metrics = lobby.metrics();
  const std::string_view name = fields[wire::login_field::kName];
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
  if (!CarriesCodes(lobby, fields)) {
    // The connection closes; what it sent after the login is never handled.
    metrics.CountLogin(LoginOutcome::kWrongCodes);
    SendAlertAndClose(lobby, slot, kBadCodes);
    return;
  }
  const SlotTicket ticket = TicketFor(lobby, slot);
  PendingLogin login{ticket, std::string(name)};
  if (AdmitRequest(lobby, lobby.login_throttle(), ticket, name, kReplyLogin,
                   [&lobby, login, password = std::string(fields[wire::login_field::kPassword])] {
                     StartLoginCheck(lobby, login, password);
                   })) {
    metrics.CountLogin(LoginOutcome::kThrottled);
  }
}

}  // namespace parlowen
