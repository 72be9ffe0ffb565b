// "friendsrcool": adds a name to the sender's friend list (store/account_sections.h). Nothing is
// sent on success; a name already on the list gets the sender the alert and a closed connection.

#include <string>
#include <string_view>

#include "net/notices.h"
#include "protocol/handlers.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "store/account_sections.h"

namespace parlowen {

void HandleFriendsRcool(Lobby& lobby, int slot, const Fields& fields) {
  const PlayerSlot* record = lobby.state().Slot(slot);
  // The file the login verified, never a path built from the name; a slot bound to no file has
  // no list to add to.
  if (record == nullptr || record->AccountFile.empty()) return;
  const std::string_view name = fields[1];
  switch (AddFriend(record->AccountFile, name)) {
    case AddFriendResult::kAlreadyFriend:
      SendAlertAndClose(lobby, slot, std::string(name) + " is already as friend.");
      return;
    case AddFriendResult::kFull:
      SendPlayerNotice(lobby, slot, "Your friend list is full.", kNoticeGeneral);
      return;
    case AddFriendResult::kAdded:
    case AddFriendResult::kNotOurList:
    case AddFriendResult::kFailed:
      // Nothing is said on success, and nothing was ever said when the list was left alone.
      return;
  }
}

}  // namespace parlowen
