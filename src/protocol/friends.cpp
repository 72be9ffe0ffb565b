// "friendsrcool": adds a name to the sender's friend list, section "Friends" of the sender's
// account file: "FriendCount" and the keys "1".."FriendCount", one name each, in the order added.
// Nothing is sent on success; a name already on the list gets the sender the alert and a closed
// connection.

#include <string>
#include <string_view>

#include "core/ini.h"
#include "session/lobby.h"
#include "core/text.h"
#include "session/outgoing.h"
#include "protocol/handlers.h"
#include "protocol/play_util.h"

namespace parlowen {
namespace {

constexpr std::string_view kFriends = "Friends";
constexpr std::string_view kFriendCount = "FriendCount";
constexpr int kMaxFriends = 32767;  // "FriendCount" is a 16-bit signed number

}  // namespace

void HandleFriendsRcool(Lobby& lobby, int slot, const Fields& fields) {
  const PlayerSlot* record = lobby.state().Slot(slot);
  // The file the login verified, never a path built from the name; a slot bound to no file has
  // no list to add to.
  if (record == nullptr || record->AccountFile.empty()) return;
  const std::filesystem::path file = record->AccountFile;
  const std::string_view name = fields[1];

  // An account that never had a friend has no "FriendCount": its list is empty. A count that is
  // not a whole number 0..32767 belongs to a list this server did not write; it is left alone
  // rather than overwritten from key "1" on.
  const std::string stored = ReadIniShort(file, kFriends, kFriendCount);
  int count = 0;
  if (!TrimView(stored).empty()) {
    const auto parsed = ParseWholeNumberIn(stored, 0, kMaxFriends);
    if (!parsed) return;
    count = static_cast<int>(*parsed);
  }

  for (const std::string& friend_name : ReadNumberedKeys(file, kFriends, count)) {
    if (friend_name == name) {
      SendAlertAndClose(lobby, slot, std::string(name) + " is already as friend.");
      return;
    }
  }
  if (count == kMaxFriends) {
    SendPlayerNotice(lobby, slot, "Your friend list is full.", 15);
    return;
  }
  // One replacement of the file: the count and the new key land together or not at all.
  WriteIniValues(file, kFriends,
                 {{std::string(kFriendCount), std::to_string(count + 1)},
                  {std::to_string(count + 1), std::string(name)}});
}

}  // namespace parlowen
