// "newfaccountied" and "delimaccounted": creating and deleting an account before login.
//
// Both hash or verify a password on the hash workers. While that runs, the slot is held: its
// further input waits, in stream order, until the answer is back and the reply is sent. The answer
// carries the connection's ticket and is dropped when that connection has gone.
#include <string>

#include "core/clock.h"
#include "core/data_folder.h"
#include "core/server.h"
#include "core/server_state.h"
#include "core/text.h"
#include "net/outgoing.h"
#include "net/slots.h"
#include "protocol/account_replies.h"
#include "protocol/handlers.h"
#include "store/account_store.h"
#include "store/event_log.h"

namespace parlowen {
namespace {

constexpr std::int32_t kCreateReply = 1;
constexpr std::int32_t kDeleteReply = 2;

constexpr std::string_view kInvalidName =
    "Invalid name, only letters, numbers, spaces, and _ allowed in names.";
constexpr std::string_view kNameTaken = "Sorry, that account name is already taken!";
constexpr std::string_view kCreated = "Your account has been created!";
constexpr std::string_view kCreateFailed = "Sorry, your account could not be created.";
constexpr std::string_view kDeleted = "Your account has been deleted.";
constexpr std::string_view kDeleteFailed = "Sorry, your account could not be deleted.";

// A new account's name: the rule's characters, and after trimming neither blank nor wider than the
// slot's Name field, so that the account can be logged in and saved under its own name.
bool IsValidNewAccountName(std::string_view name) {
  const std::string_view trimmed = TrimView(name);
  return IsValidAccountName(name) && !trimmed.empty() && trimmed.size() <= kNameWidth;
}

// "MM/DD/YYYY HH:MM:SS", local time.
std::string RegisteredNow(Server& server) {
  const LocalTime now = server.clock().Now();
  return ShortDateText(now) + " " + TimeOfDayText(now);
}

// Runs on the server thread with the new password's stored form. The file is written only now,
// and the reply tells what happened to it; CreateAccountFile refuses a name that exists already,
// so of two creates racing for one name only the first makes the account.
void FinishCreate(Server& server, const SlotTicket& ticket, const std::string& name,
                  const std::string& stored_password) {
  if (!TicketValid(server, ticket)) return;
  const int slot = ticket.slot;
  if (stored_password.empty()) {  // no hash could be made: nothing is written
    SendPlainNotice(server, slot, kCreateFailed, kCreateReply);
    ReleaseSlot(server, ticket);
    return;
  }
  switch (server.accounts().CreateAccountFile(Trim(name), stored_password, RegisteredNow(server))) {
    case AccountStore::CreateResult::kCreated: {
      // The name as the client sent it; the rule keeps it to one line.
      const std::string line = "Account " + name + " has been created.";
      server.panes().AppendChatLine(Pane::Main, line);
      AppendLog(server, line, kPlayerLog);
      SendPlainNotice(server, slot, kCreated, kCreateReply);
      break;
    }
    case AccountStore::CreateResult::kExists:
      SendPlainNotice(server, slot, kNameTaken, kCreateReply);
      break;
    case AccountStore::CreateResult::kFailed:
      SendPlainNotice(server, slot, kCreateFailed, kCreateReply);
      break;
  }
  ReleaseSlot(server, ticket);
}

// Runs on the server thread with the verdict on the password and the file it was checked against.
// The checks that another connection may have changed meanwhile are made again: the file must
// still be the account's file, and the one removed is the one verified.
void FinishDelete(Server& server, const SlotTicket& ticket, const std::string& name, bool matches,
                  const std::filesystem::path& file) {
  if (!TicketValid(server, ticket)) return;
  const int slot = ticket.slot;
  const auto current = server.accounts().FindAccountFile(name);
  if (file.empty() || !current || *current != file) {
    SendPlainNotice(server, slot, kNoSuchAccount, kDeleteReply);
  } else if (!matches) {
    SendPlainNotice(server, slot, kWrongPassword, kDeleteReply);
  } else {
    LoadAccount(server, slot);  // the slot has no account bound: nothing is filled
    if (server.accounts().RemoveAccountFile(file)) {
      AppendLog(server, "Account " + Trim(name) + " has been deleted.", kPlayerLog);
      SendPlainNotice(server, slot, kDeleted, kDeleteReply);
    } else {
      SendPlainNotice(server, slot, kDeleteFailed, kDeleteReply);
    }
  }
  ReleaseSlot(server, ticket);
}

}  // namespace

void HandleCreateAccount(Server& server, int slot, const Fields& fields) {
  if (SlotHasName(server, slot)) return;
  std::string name(fields[1]);
  std::string password(fields[2]);
  if (!IsValidNewAccountName(name)) {
    SendPlainNotice(server, slot, kInvalidName, kCreateReply);
    return;
  }
  if (server.accounts().AccountFileExists(name)) {
    SendPlainNotice(server, slot, kNameTaken, kCreateReply);
    return;
  }
  HoldSlot(server, slot);
  const SlotTicket ticket = TicketFor(server, slot);
  server.accounts().HashPasswordAsync(
      std::move(password), [&server, ticket, name = std::move(name)](std::string stored) {
        FinishCreate(server, ticket, name, stored);
      });
}

void HandleDeleteAccount(Server& server, int slot, const Fields& fields) {
  if (SlotHasName(server, slot)) return;
  std::string name(fields[1]);
  std::string password(fields[2]);
  if (!IsValidAccountName(name) || !server.accounts().AccountFileExists(name)) {
    SendPlainNotice(server, slot, kNoSuchAccount, kDeleteReply);
    return;
  }
  HoldSlot(server, slot);
  const SlotTicket ticket = TicketFor(server, slot);
  server.accounts().PasswordMatchesAsync(
      name, std::move(password), [&server, ticket, name](bool matches, std::filesystem::path file) {
        FinishDelete(server, ticket, name, matches, file);
      });
}

}  // namespace parlowen
