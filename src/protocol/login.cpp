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

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/server_metrics.h"
#include "core/settings.h"
#include "core/text.h"
#include "protocol/account_replies.h"
#include "protocol/handlers.h"
#include "session/accounts.h"
#include "session/chat_panes.h"
#include "session/logging.h"
#include "session/login_throttle.h"
#include "session/outgoing.h"
#include "session/server_observer.h"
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
bool AccountInPlay(const RequestViews& views, std::string_view name, const AccountId& account) {
  if (NameLoggedIn(views.roster, name) || views.held.LateSaveOutstanding(account)) return true;
  for (const int slot : views.roster.state().index().BoundToAccount(account)) {
    const PlayerSlot* record = views.roster.state().Slot(slot);
    const bool unsaved = views.held.Ending(slot) && record->Playing();
    if ((SlotConnected(views.roster, slot) || unsaved) && record->Account == account) return true;
  }
  return false;
}

void SendMaxInfo(const RequestViews& views, int slot) {
  const Settings& settings = views.roster.state().settings();
  SendToSlot(views.out, slot,
             MaxInfoMessage(settings.GameName, settings.MAX_PLAYERS, settings.MAX_ROOMS));
}

// Binds the slot to the verified account file and puts it in play; the account is loaded from the
// bytes that were verified.
void CompleteLogin(const RequestViews& views, const PendingLogin& login,
                   const AccountCheck& check) {
  const int slot = login.ticket.slot;
  PlayerSlot& record = *views.roster.state().Slot(slot);
  const std::string login_name = Trim(login.name);
  record.SetName(login_name);
  // An account file without a Name value leaves the slot under the name it logged in with.
  LoadVerifiedAccount(views.held, slot, check);
  views.roster.state().SetPlaying(slot, true);
  SendMaxInfo(views, slot);
  const std::string name = views.roster.state().SlotName(slot);
  const std::string line = name + " has logged in from " + SlotAddress(views.roster, slot) + ".";
  AppendLog(views.journal, line, kPlayerLog);
  views.journal.panes().AppendChatLine(Pane::Main, line);
  views.journal.observer().OnPlayerInPlay(slot, name);
  ReportPlayerDetails(views.roster, slot);
  views.journal.metrics().CountLogin(LoginOutcome::kOk);
}

// Runs on the server thread with the storage's answer to the claim of a verified account. What
// may have changed while the claim was out is looked at again: the connection, and another slot
// of this lobby in play on the account.
void FinishClaim(const RequestViews& views, const PendingLogin& login, const AccountCheck& check,
                 AccountStorage::ClaimResult claimed) {
  using ClaimResult = AccountStorage::ClaimResult;
  const bool held = claimed == ClaimResult::kClaimed;
  if (!TicketValid(views.roster, login.ticket)) {
    if (held) views.held.accounts().Unclaim(check);
    return;
  }
  const int slot = login.ticket.slot;
  if (claimed == ClaimResult::kFailed) {
    ReportAccountFault("Login refused: the account's lease could not be taken");
    views.journal.metrics().CountLogin(LoginOutcome::kUnreadable);
    SendPlainNotice(views.out, slot, kUnreadableAccount, kReplyLogin);
  } else if (!held || AccountInPlay(views, login.name, check.account)) {
    if (held) views.held.accounts().Unclaim(check);
    views.journal.metrics().CountLogin(LoginOutcome::kInPlay);
    SendPlainNotice(views.out, slot, kAlreadyInPlay, kReplyLogin);
  } else {
    CompleteLogin(views, login, check);
  }
  ReleaseSlot(views.held, login.ticket);
}

// Runs on the server thread with the verdict on the password and the file it was checked against.
void FinishLogin(const RequestViews& views, const PendingLogin& login, const AccountCheck& check) {
  if (!TicketValid(views.roster, login.ticket)) return;
  ServerMetrics& metrics = views.journal.metrics();
  if (AnswerIfThrottled(views.held, views.held.login_throttle(), login.ticket, login.name,
                        kReplyLogin,
                        /*held=*/true)) {
    metrics.CountLogin(LoginOutcome::kThrottled);
    return;
  }
  const int slot = login.ticket.slot;
  if (check.verdict == AccountCheck::Verdict::kUnreadable) {
    ReportAccountFault("Login refused: " + check.status.message());
    metrics.CountLogin(LoginOutcome::kUnreadable);
    SendPlainNotice(views.out, slot, kUnreadableAccount, kReplyLogin);
  } else if (!views.held.accounts().StillCurrent(login.name, check)) {
    metrics.CountLogin(LoginOutcome::kNoAccount);
    SendPlainNotice(views.out, slot, kNoSuchAccount, kReplyLogin);
  } else if (check.verdict != AccountCheck::Verdict::kMatches) {
    CountWrongPassword(views.held, views.held.login_throttle(), slot, login.name, "Logins");
    metrics.CountLogin(LoginOutcome::kBadPassword);
    SendPlainNotice(views.out, slot, kWrongPassword, kReplyLogin);
  } else if (AccountInPlay(views, login.name, check.account)) {
    metrics.CountLogin(LoginOutcome::kInPlay);
    SendPlainNotice(views.out, slot, kAlreadyInPlay, kReplyLogin);
  } else {
    // The storage holds the account for this lobby first (at once for the files; a lease for a
    // database that other lobbies share, answered later).
    views.held.accounts().Claim(check, [views, login, check](AccountStorage::ClaimResult claimed) {
      FinishClaim(views, login, check, claimed);
    });
    return;
  }
  ReleaseSlot(views.held, login.ticket);
}

// The login once the throttle has let it through (now, or at its guarded turn).
void StartLoginCheck(const RequestViews& views, const PendingLogin& login,
                     const std::string& password) {
  const SlotTicket& ticket = login.ticket;
  HoldSlot(views.held, ticket.slot);
  if (!views.held.accounts().Exists(login.name)) {
    views.journal.metrics().CountLogin(LoginOutcome::kNoAccount);
    SendPlainNotice(views.out, ticket.slot, kNoSuchAccount, kReplyLogin);
    ReleaseSlot(views.held, ticket);
    return;
  }
  // A player of this account who has just left is saved first: the check reads the saved file.
  AfterSavesOfAccount(views.held, login.name, [views, login, password] {
    const SlotTicket& held = login.ticket;
    if (!TicketValid(views.roster, held)) return;
    HashClient client =
        ThrottledHashClient(views, views.held.login_throttle(), held, login.name, kReplyLogin);
    // A check refused or dropped unrun is answered as throttled or busy: counted as throttled.
    client.refused = [views, held, refused = std::move(client.refused)] {
      if (TicketValid(views.roster, held))
        views.journal.metrics().CountLogin(LoginOutcome::kThrottled);
      refused();
    };
    views.held.accounts().Check(
        login.name, password, std::move(client),
        [views, login](AccountCheck check) { FinishLogin(views, login, check); });
  });
}

}  // namespace

bool CarriesCodes(const RequestViews& views, const Fields& fields) {
  namespace f = wire::login_field;
  return views.held.auth().Matches(fields[f::kCode1], fields[f::kCode2], fields[f::kCode3],
                                   fields[f::kNumber]);
}

HashClient ThrottledHashClient(const RequestViews& views, LoginThrottle& throttle,
                               const SlotTicket& ticket, const std::string& account,
                               std::int32_t number) {
  HashClient client = HashClientFor(views.held, ticket);
  client.wanted = [views, &throttle, ticket, account] {
    return TicketValid(views.roster, ticket) &&
           !throttle.Refused(account, SlotAddress(views.roster, ticket.slot),
                             views.journal.clock().NowMs());
  };
  client.refused = [views, &throttle, ticket, account, number] {
    AnswerRefusedWork(views.held, &throttle, ticket, account, number);
  };
  return client;
}

void HandleLogin(const RequestViews& views, int slot, const Fields& fields) {
  if (SlotHasName(views.roster, slot)) return;
  ServerMetrics& metrics = views.journal.metrics();
  const std::string_view name = fields[wire::login_field::kName];
  if (!IsValidAccountName(name)) {
    metrics.CountLogin(LoginOutcome::kBadName);
    SendPlainNotice(views.out, slot, kAccountDuping, kReplyLogin);
    return;
  }
  if (!VersionAccepted(fields)) {
    metrics.CountLogin(LoginOutcome::kOutdated);
    const std::string site = ReadWebSite(views.journal.folder());
    SendPlainNotice(views.out, slot, std::string(kVersionOutdated) + site, kReplyLogin);
    return;
  }
  if (!CarriesCodes(views, fields)) {
    // The connection closes; what it sent after the login is never handled.
    metrics.CountLogin(LoginOutcome::kWrongCodes);
    SendAlertAndClose(views.out, slot, kBadCodes);
    return;
  }
  const SlotTicket ticket = TicketFor(views.roster, slot);
  PendingLogin login{ticket, std::string(name)};
  if (AdmitRequest(views.held, views.held.login_throttle(), ticket, name, kReplyLogin,
                   [views, login, password = std::string(fields[wire::login_field::kPassword])] {
                     StartLoginCheck(views, login, password);
                   })) {
    metrics.CountLogin(LoginOutcome::kThrottled);
  }
}

}  // namespace parlowen
