// "newfaccountied" and "delimaccounted": creating and deleting an account before login.
//
// Both carry the authenticity codes as a login does, and both are refused like a login without
// them (the alert, the connection closed) before anything looks at an account, a password or a
// throttle. Both then hash or verify a password on the hash workers. While that runs, the slot is
// held: its further input waits, in stream order, until the answer is back and the reply is sent.
// The answer carries the connection's ticket and is dropped when that connection has gone.
//
// Wrong passwords of deletes count on the lobby's delete throttle, never on the login's, so that
// deleting cannot lock an owner out of his logins. Creates are counted per address (each costs a
// hash and a file, whatever its name), and an address past Lobby::kCreateLimit a minute is
// refused before the name is looked up.
#include <string>

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/text.h"
#include "protocol/account_replies.h"
#include "protocol/handlers.h"
#include "session/accounts.h"
#include "session/chat_panes.h"
#include "session/logging.h"
#include "session/login_throttle.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/account_storage.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

constexpr std::string_view kInvalidName =
    "Invalid name, only letters, numbers, spaces, and _ allowed in names.";
constexpr std::string_view kNameTaken = "Sorry, that account name is already taken!";
constexpr std::string_view kCreated = "Your account has been created!";
constexpr std::string_view kCreateFailed = "Sorry, your account could not be created.";
constexpr std::string_view kDeleted = "Your account has been deleted.";
constexpr std::string_view kDeleteFailed = "Sorry, your account could not be deleted.";
constexpr std::string_view kCreateThrottled =
    "Too many accounts created from your address, please wait a minute.";

// A new account's name: the rule's characters, and after trimming neither blank nor wider than the
// slot's Name field, so that the account can be logged in and saved under its own name.
bool IsValidNewAccountName(std::string_view name) {
  const std::string_view trimmed = TrimView(name);
  return IsValidAccountName(name) && !trimmed.empty() && trimmed.size() <= kNameWidth;
}

// "MM/DD/YYYY HH:MM:SS", local time.
std::string RegisteredNow(const RequestViews& views) {
  const LocalTime now = views.journal.clock().Now();
  return ShortDateText(now) + " " + TimeOfDayText(now);
}

// Runs on the server thread with the writer's outcome of the create; the slot is still held.
void AnswerCreate(const RequestViews& views, const SlotTicket& ticket, const std::string& name,
                  CreateResult result) {
  if (!TicketValid(views.roster, ticket)) return;
  const int slot = ticket.slot;
  switch (result) {
    case CreateResult::kCreated: {
      // The name as the client sent it; the rule keeps it to one line.
      const std::string line = "Account " + name + " has been created.";
      views.journal.panes().AppendChatLine(Pane::Main, line);
      AppendLog(views.journal, line, kPlayerLog);
      SendPlainNotice(views.out, slot, kCreated, kReplyCreate);
      break;
    }
    case CreateResult::kExists:
      SendPlainNotice(views.out, slot, kNameTaken, kReplyCreate);
      break;
    case CreateResult::kFailed:
      SendPlainNotice(views.out, slot, kCreateFailed, kReplyCreate);
      break;
  }
  ReleaseSlot(views.held, ticket);
}

// Runs on the server thread with the verdict on the password and the file it was checked against.
// The checks that another connection may have changed meanwhile are made again: the file must
// still be the account's file, and the one removed is the one verified.
void FinishDelete(const RequestViews& views, const SlotTicket& ticket, const std::string& name,
                  const AccountCheck& check) {
  if (!TicketValid(views.roster, ticket)) return;
  if (AnswerIfThrottled(views.held, views.held.delete_throttle(), ticket, name, kReplyDelete,
                        /*held=*/true)) {
    return;
  }
  const int slot = ticket.slot;
  const AccountId& account = check.account;
  if (check.verdict == AccountCheck::Verdict::kUnreadable) {
    ReportAccountFault("Delete refused: " + check.status.message());
    SendPlainNotice(views.out, slot, kUnreadableAccount, kReplyDelete);
  } else if (!views.held.accounts().StillCurrent(name, check)) {
    SendPlainNotice(views.out, slot, kNoSuchAccount, kReplyDelete);
  } else if (check.verdict != AccountCheck::Verdict::kMatches) {
    CountWrongPassword(views.held, views.held.delete_throttle(), slot, name, "Deletes");
    SendPlainNotice(views.out, slot, kWrongPassword, kReplyDelete);
  } else {
    ClearAccount(views.held, slot);  // the slot has no account bound: nothing is read or filled
    // The removal comes after any save of the account still queued, and the slot stays held
    // until it is answered.
    views.held.accounts().Delete(account, [views, ticket, name, account](Status removed) {
      // A player still in play on this account saves nothing at the end of his connection.
      if (removed) UnbindAccount(views.held, account);
      if (!TicketValid(views.roster, ticket)) return;
      if (removed) {
        AppendLog(views.journal, "Account " + Trim(name) + " has been deleted.", kPlayerLog);
        SendPlainNotice(views.out, ticket.slot, kDeleted, kReplyDelete);
      } else {
        ReportAccountFault("Delete failed: " + removed.message());
        SendPlainNotice(views.out, ticket.slot, kDeleteFailed, kReplyDelete);
      }
      ReleaseSlot(views.held, ticket);
    });
    return;
  }
  ReleaseSlot(views.held, ticket);
}

// The delete once the throttle has let it through (now, or at its guarded turn).
void StartDeleteCheck(const RequestViews& views, const SlotTicket& ticket, const std::string& name,
                      const std::string& password) {
  HoldSlot(views.held, ticket.slot);
  if (!views.held.accounts().Exists(name)) {
    SendPlainNotice(views.out, ticket.slot, kNoSuchAccount, kReplyDelete);
    ReleaseSlot(views.held, ticket);
    return;
  }
  // A player of this account who has just left is saved first: the check reads the saved file,
  // and the file removed is the one he saved.
  AfterSavesOfAccount(views.held, name, [views, ticket, name, password] {
    if (!TicketValid(views.roster, ticket)) return;
    views.held.accounts().Check(
        name, password,
        ThrottledHashClient(views, views.held.delete_throttle(), ticket, name, kReplyDelete),
        [views, ticket, name](AccountCheck check) { FinishDelete(views, ticket, name, check); });
  });
}

// Hash work of a create: wanted while the connection lasts, answered when refused or dropped.
HashClient CreateHashClient(const RequestViews& views, const SlotTicket& ticket) {
  HashClient client = HashClientFor(views.held, ticket);
  client.refused = [views, ticket] {
    AnswerRefusedWork(views.held, nullptr, ticket, {}, kReplyCreate);
  };
  return client;
}

}  // namespace

void HandleCreateAccount(const RequestViews& views, int slot, const Fields& fields) {
  if (SlotHasName(views.roster, slot)) return;
  if (!CarriesCodes(views, fields)) {
    SendAlertAndClose(views.out, slot, kBadCodes);
    return;
  }
  std::string name(fields[wire::login_field::kName]);
  std::string password(fields[wire::login_field::kPassword]);
  if (!IsValidNewAccountName(name)) {
    SendPlainNotice(views.out, slot, kInvalidName, kReplyCreate);
    return;
  }
  const std::string address = SlotAddress(views.roster, slot);
  const std::int64_t now = views.journal.clock().NowMs();
  if (views.held.create_rate().Locked(address, now)) {
    SendPlainNotice(views.out, slot, kCreateThrottled, kReplyCreate);
    return;
  }
  if (views.held.accounts().Exists(name)) {
    SendPlainNotice(views.out, slot, kNameTaken, kReplyCreate);
    return;
  }
  if (views.held.create_rate().Record(address, now)) {
    const std::string line = "Account creation from " + address +
                             " is throttled for a minute after " +
                             std::to_string(views.held.create_rate().limit()) + " accounts.";
    AppendLog(views.journal, line, kAdminLog);
    views.journal.panes().AppendChatLine(Pane::Main, line);
  }
  HoldSlot(views.held, slot);
  const SlotTicket ticket = TicketFor(views.roster, slot);
  // The password is hashed on the workers and the account written only then, with the slot still
  // held; the reply tells what happened to it. The storage refuses a name that exists already or
  // whose create is still under way, so of two creates racing for one name only the first makes
  // the account.
  views.held.accounts().Create(
      Trim(name), std::move(password), RegisteredNow(views), CreateHashClient(views, ticket),
      [views, ticket, name](CreateResult result) { AnswerCreate(views, ticket, name, result); });
}

void HandleDeleteAccount(const RequestViews& views, int slot, const Fields& fields) {
  if (SlotHasName(views.roster, slot)) return;
  if (!CarriesCodes(views, fields)) {
    SendAlertAndClose(views.out, slot, kBadCodes);
    return;
  }
  std::string name(fields[wire::login_field::kName]);
  std::string password(fields[wire::login_field::kPassword]);
  const SlotTicket ticket = TicketFor(views.roster, slot);
  if (!IsValidAccountName(name)) {
    SendPlainNotice(views.out, slot, kNoSuchAccount, kReplyDelete);
    return;
  }
  // Deleting checks a password as a login does, and is throttled as one, on its own counts.
  AdmitRequest(views.held, views.held.delete_throttle(), ticket, name, kReplyDelete,
               [views, ticket, name, password = std::move(password)] {
                 StartDeleteCheck(views, ticket, name, password);
               });
}

}  // namespace parlowen
