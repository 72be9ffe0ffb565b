#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/data_folder.h"
#include "core/posix_file.h"
#include "core/status.h"

// The parts of the data files that in-play requests read or extend: an account's statistics, its
// friend list, and the games list. File formats and writes only; what a player is told is the
// caller's. Plain functions; the server thread calls them.
namespace parlowen {

class IniDocument;

// The values of the keys "1" to `count` of one section of an INI file, element i - 1 holding key
// i, each exactly as ReadIniShort reads it (the first section of that name and the first line of
// each key count, names match without regard to letter case, values are trimmed of spaces and
// tabs and cut to kIniShortLimit characters; a missing file, section or key gives an empty text).
// One pass over the file instead of one read of the whole file per key, so that a long friend or
// games list costs time in proportion to its length. `count` below 1 gives no values.
std::vector<std::string> ReadNumberedKeys(const std::filesystem::path& file,
                                          std::string_view section, int count);

// The "Account" values a statistics reply shows, as stored (trimmed, cut to kIniShortLimit); a
// missing key is an empty text. The file is read once, at most kMaxAccountFileBytes; a missing
// file is NotFound and any other failure (a file without an "Account" section included) an error
// naming the file and the cause, never an account without values.
struct StoredStats {
  std::string Points, Location, RealName, Website, Email, Avatar, Registered, Message, Guild,
      GuildAccess, Access;
};
// The same values of an account's document.
StoredStats StatsOfDocument(const IniDocument& doc);
[[nodiscard]] Status ReadStoredStats(const std::filesystem::path& file, StoredStats& stats);

// A name a friend list takes: one that could name an account (the account name rule, not blank
// and at most kNameWidth characters after trimming). Anything else is never stored.
bool IsValidFriendName(std::string_view name);

// Adds a name to the friend list, section "Friends" of the account file that a playing slot holds
// as `identity` (EditAccountFile: read once, never into a file that has gone or was replaced):
// "FriendCount" and the keys "1".."FriendCount", one name each, in the order added. The name is
// compared exactly with the stored ones and stored trimmed (stored values read back trimmed). The
// count and the new key land in one replacement of the file, or not at all.
enum class AddFriendResult {
  kAdded,
  kAlreadyFriend,  // the name is on the list already (compared exactly)
  kFull,           // the list holds kMaxFriends names (or more, from an older server)
  kNotOurList,     // "FriendCount" is not a whole number 0..32767: left alone
  kFailed,         // nothing stored: the file could not be read or written, or is not the
                   // slot's any more; `failure` says why
};
inline constexpr int kMaxFriends = 1000;
// AddFriend's rules on an account's document: changed only when the answer is kAdded.
AddFriendResult AddFriendToDocument(IniDocument& doc, std::string_view name);
AddFriendResult AddFriend(const std::filesystem::path& file, FileIdentity& identity,
                          std::string_view name, Status& failure);

// The games of games.ini, section "Games": "MAX_GAMES" and the keys "1".."MAX_GAMES", read afresh
// for every call so that the operator's edits show at once. No file, no "MAX_GAMES", or a value
// that is not a whole number 0..32767 gives no games.
std::vector<std::string> ReadGamesList(const DataFolder& folder);

}  // namespace parlowen
