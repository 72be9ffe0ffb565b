// "friendsrcool": adds a name to the sender's friend list (store/account_sections.h). Nothing is
// sent on success; a name already on the list gets the sender the alert and a closed connection.
// A name that could not be an account name is not stored and not answered, and a full list
// (kMaxFriends names) takes no more, so that no player grows his account file without bound.
//
// The file is read and written on the store writer, never on the server thread. Meanwhile the
// slot is held as for a login: its further input waits in stream order until the outcome is back
// and answered, so each player has at most one add waiting for the disk, and the adds that follow
// count towards the flood window as the messages of a delivery of their own (net/framing.h).

#include <string>
#include <string_view>

#include "protocol/handlers.h"
#include "session/accounts.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "session/slots.h"
#include "store/account_sections.h"
#include "store/account_storage.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

// Runs on the server thread with the writer's outcome. The slot follows its file to the identity
// the add gave it, whatever became of the connection meanwhile, so that its save still goes in.
void FinishAdd(const RequestViews& views, const SlotTicket& ticket, const AccountId& account,
               const std::string& name, AddFriendResult result, const AccountWrite& outcome) {
  PlayerSlot* record = views.roster.state().Slot(ticket.slot);
  if (record->Account == account && record->LoadedVersion == outcome.from) {
    record->LoadedVersion = outcome.now;
  }
  if (result == AddFriendResult::kFailed) {
    ReportAccountFault("Friend not added: " + outcome.status.message());
  }
  if (!TicketValid(views.roster, ticket)) return;
  switch (result) {
    case AddFriendResult::kAlreadyFriend:
      SendAlertAndClose(views.out, ticket.slot, name + " is already as friend.");
      break;
    case AddFriendResult::kFull:
      SendPlayerNotice(views.out, ticket.slot, "Your friend list is full.", kNoticeGeneral);
      break;
    case AddFriendResult::kFailed:
    case AddFriendResult::kAdded:
    case AddFriendResult::kNotOurList:
      // Nothing is said on success, and nothing was ever said when the list was left alone.
      break;
  }
  ReleaseSlot(views.held, ticket);
}

}  // namespace

void HandleFriendsRcool(const RequestViews& views, int slot, const Fields& fields) {
  PlayerSlot* record = views.roster.state().Slot(slot);
  // The file the login verified, never a path built from the name; a slot bound to no file has
  // no list to add to.
  if (record == nullptr || record->Account.empty()) return;
  std::string name(fields[wire::target_field::kName]);
  if (!IsValidFriendName(name)) return;
  HoldSlot(views.held, slot);
  const SlotTicket ticket = TicketFor(views.roster, slot);
  views.held.accounts().AddFriend(record->Account, record->LoadedVersion, name,
                                  [views, ticket, account = record->Account, name](
                                      AddFriendResult result, AccountWrite outcome) {
                                    FinishAdd(views, ticket, account, name, result, outcome);
                                  });
}

}  // namespace parlowen
