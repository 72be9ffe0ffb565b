// "friendsrcool": adds a name to the sender's friend list (store/account_sections.h). Nothing is
// sent on success; a name already on the list gets the sender the alert and a closed connection.
// A name that could not be an account name is not stored and not answered, and a full list
// (kMaxFriends names) takes no more, so that no player grows his account file without bound.

#include <string>
#include <string_view>

#include "protocol/handlers.h"
#include "session/accounts.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "store/account_sections.h"
#include "wire/notices.h"

namespace parlowen {

void HandleFriendsRcool(Lobby& lobby, int slot, const Fields& fields) {
  PlayerSlot* record = lobby.state().Slot(slot);
  // The file the login verified, never a path built from the name; a slot bound to no file has
  // no list to add to.
  if (record == nullptr || record->AccountFile.empty()) return;
  const std::string_view name = fields[wire::target_field::kName];
  if (!IsValidFriendName(name)) return;
  Status failure = Status::Ok();
  switch (AddFriend(record->AccountFile, record->AccountIdentity, name, failure)) {
    case AddFriendResult::kAlreadyFriend:
      SendAlertAndClose(lobby, slot, std::string(name) + " is already as friend.");
      return;
    case AddFriendResult::kFull:
      SendPlayerNotice(lobby, slot, "Your friend list is full.", kNoticeGeneral);
      return;
    case AddFriendResult::kFailed:
      ReportAccountFault("Friend not added: " + failure.message());
      return;
    case AddFriendResult::kAdded:
    case AddFriendResult::kNotOurList:
      // Nothing is said on success, and nothing was ever said when the list was left alone.
      return;
  }
}

}  // namespace parlowen
