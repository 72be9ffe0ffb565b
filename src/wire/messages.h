#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// Every message word of the lobby protocol, in both directions, with its fields and what the
// server asks of its sender, shared by the server's dispatcher and the client's commands.
//
// Field indexes count from the message word (field 0), as wire::Fields reads them, so
// fields[login_field::kPassword] is the password of a "logination". The names of a layout's fields
// are those of fields 1.. in order. Plain constants: safe from any thread.
namespace parlowen::wire {

// Access levels: a player's Access, 0 to 255. Each level also has every right of those below it.
inline constexpr int kAccessPlayer = 0;
// An administrator: "kickplayer", broadcast and global chat, the administrators' channel, and no
// kick for flooding.
inline constexpr int kAccessAdministrator = 1;
inline constexpr int kAccessBan = 2;         // "banplayer"
inline constexpr int kAccessBanList = 3;     // "banlist"
inline constexpr int kAccessBanDestroy = 4;  // "bandestroy"

// Whether a player of this access level is an administrator; the one test of it.
constexpr bool IsAdministrator(int access) {
  return access >= kAccessAdministrator;
}

enum class Direction { kToServer, kToClient };

// When the server takes a message: only before a login (a slot in play that sends it is kicked),
// only in play (before a login it is ignored), or, for what the server sends, any time.
enum class LoginState { kAny, kBeforeLogin, kInPlay };

// One message word and its fields. A layout with `repeats_last` ends in a field that repeats as
// often as the message needs (the games list); `required` fields are always there, the rest may be
// left off at the end (the shutdown notice is a GLOBALMSG without its number).
struct Layout {
  std::string_view word;
  Direction direction;
  LoginState when;
  int needs_access;
  std::span<const std::string_view> fields;
  std::size_t required;
  bool repeats_last = false;
};

// Field 0 of every message: its word.
inline constexpr std::size_t kWordField = 0;

// The fields of "newfaccountied", "delimaccounted" and "logination": a login's.
namespace login_field {
inline constexpr std::size_t kName = 1;
inline constexpr std::size_t kPassword = 2;
inline constexpr std::size_t kMajor = 3;  // the client's version, three numbers
inline constexpr std::size_t kMinor = 4;
inline constexpr std::size_t kRevision = 5;
inline constexpr std::size_t kCode1 = 6;  // the four authenticity values
inline constexpr std::size_t kCode2 = 7;
inline constexpr std::size_t kCode3 = 8;
inline constexpr std::size_t kNumber = 9;
}  // namespace login_field

// The chat words' text: "saymsg", "emotemsg", "broadcastmsg", "globalmsg", "adminmsg".
namespace text_field {
inline constexpr std::size_t kText = 1;
}  // namespace text_field

// The words about one player ("kickplayer", "guildmember", ...): his name first. Some have a
// second field: the text of "playermsg", the guild of "makeguild", the rank of
// "guildchangeaccess".
namespace target_field {
inline constexpr std::size_t kName = 1;
inline constexpr std::size_t kText = 2;
inline constexpr std::size_t kGuild = 2;
inline constexpr std::size_t kRank = 2;
}  // namespace target_field

namespace detail {
inline constexpr std::array<std::string_view, 0> kNone = {};
inline constexpr std::array<std::string_view, 9> kLogin = {
    "Name", "Password", "Major", "Minor", "Revision", "Code1", "Code2", "Code3", "Number"};
inline constexpr std::array<std::string_view, 1> kText = {"Text"};
inline constexpr std::array<std::string_view, 1> kName = {"Name"};
inline constexpr std::array<std::string_view, 2> kNameText = {"Name", "Text"};
inline constexpr std::array<std::string_view, 2> kNameGuild = {"Name", "Guild"};
inline constexpr std::array<std::string_view, 2> kNameRank = {"Name", "Rank"};
inline constexpr std::array<std::string_view, 2> kNotice = {"Text", "Number"};
inline constexpr std::array<std::string_view, 3> kMaxInfo = {"GameName", "MAX_PLAYERS",
                                                             "MAX_ROOMS"};
inline constexpr std::array<std::string_view, 2> kGamesList = {"Count", "Game"};
inline constexpr std::array<std::string_view, 12> kStats = {
    "Name",   "Points",     "Location", "RealName", "Website",     "Email",
    "Avatar", "Registered", "Message",  "Guild",    "GuildAccess", "Access"};
inline constexpr std::array<std::string_view, 5> kPlayerData = {"Slot", "Name", "Access", "Guild",
                                                                "Rank"};

static_assert(kLogin[login_field::kPassword - 1] == "Password");
static_assert(kLogin[login_field::kNumber - 1] == "Number");
static_assert(kText[text_field::kText - 1] == "Text");
static_assert(kNameText[target_field::kText - 1] == "Text");
static_assert(kNameGuild[target_field::kGuild - 1] == "Guild");
static_assert(kNameRank[target_field::kRank - 1] == "Rank");

constexpr Layout In(std::string_view word, LoginState when, std::span<const std::string_view> f,
                    int access = kAccessPlayer) {
  return {word, Direction::kToServer, when, access, f, 0};
}
constexpr Layout Out(std::string_view word, std::span<const std::string_view> f,
                     std::size_t required, bool repeats_last = false) {
  return {word, Direction::kToClient, LoginState::kAny, kAccessPlayer, f, required, repeats_last};
}
constexpr LoginState kBefore = LoginState::kBeforeLogin;
constexpr LoginState kPlay = LoginState::kInPlay;
}  // namespace detail

// To the server. A field the message leaves off reads as empty, so `required` is 0.
inline constexpr Layout kCreateAccount =
    detail::In("newfaccountied", detail::kBefore, detail::kLogin);
inline constexpr Layout kDeleteAccount =
    detail::In("delimaccounted", detail::kBefore, detail::kLogin);
inline constexpr Layout kLogin = detail::In("logination", detail::kBefore, detail::kLogin);

inline constexpr Layout kGuildChangeAccess =
    detail::In("guildchangeaccess", detail::kPlay, detail::kNameRank);
inline constexpr Layout kGuildDisown = detail::In("guilddisown", detail::kPlay, detail::kName);
inline constexpr Layout kGuildLeave = detail::In("guildleave", detail::kPlay, detail::kNone);
inline constexpr Layout kMakeGuild = detail::In("makeguild", detail::kPlay, detail::kNameGuild);
inline constexpr Layout kGuildMember = detail::In("guildmember", detail::kPlay, detail::kName);
inline constexpr Layout kGuildTrainee = detail::In("guildtrainee", detail::kPlay, detail::kName);
inline constexpr Layout kSayMsg = detail::In("saymsg", detail::kPlay, detail::kText);
inline constexpr Layout kEmoteMsg = detail::In("emotemsg", detail::kPlay, detail::kText);
inline constexpr Layout kBroadcastMsg = detail::In("broadcastmsg", detail::kPlay, detail::kText);
inline constexpr Layout kGlobalMsg = detail::In("globalmsg", detail::kPlay, detail::kText);
inline constexpr Layout kAdminMsg = detail::In("adminmsg", detail::kPlay, detail::kText);
inline constexpr Layout kPlayerMsg = detail::In("playermsg", detail::kPlay, detail::kNameText);
inline constexpr Layout kRequestNewRoom =
    detail::In("requestnewroom", detail::kPlay, detail::kNone);
inline constexpr Layout kGamesList = detail::In("gameslist", detail::kPlay, detail::kNone);
inline constexpr Layout kFriendsRcool = detail::In("friendsrcool", detail::kPlay, detail::kName);
inline constexpr Layout kPlayerStatsPacket =
    detail::In("playerstatspacket", detail::kPlay, detail::kName);
inline constexpr Layout kKickPlayer =
    detail::In("kickplayer", detail::kPlay, detail::kName, kAccessAdministrator);
inline constexpr Layout kBanList =
    detail::In("banlist", detail::kPlay, detail::kNone, kAccessBanList);
inline constexpr Layout kBanDestroy =
    detail::In("bandestroy", detail::kPlay, detail::kNone, kAccessBanDestroy);
inline constexpr Layout kBanPlayer =
    detail::In("banplayer", detail::kPlay, detail::kName, kAccessBan);

// From the server. The notice numbers are listed in notices.h.
inline constexpr Layout kGlobalNotice = detail::Out("GLOBALMSG", detail::kNotice, 1);
inline constexpr Layout kAdminNotice = detail::Out("ADMINMSG", detail::kNotice, 2);
inline constexpr Layout kPlayerNotice = detail::Out("PLAYERMSG", detail::kNotice, 2);
inline constexpr Layout kAlertNotice = detail::Out("ALERTMSG", detail::kText, 1);
inline constexpr Layout kPlainNotice = detail::Out("PLAINMSG", detail::kNotice, 2);
inline constexpr Layout kMaxInfo = detail::Out("MAXINFO", detail::kMaxInfo, 3);
inline constexpr Layout kGamesListReply = detail::Out("GAMESLIST", detail::kGamesList, 1, true);
inline constexpr Layout kPlayerStats = detail::Out("PLAYERSTATSPACKET", detail::kStats, 12);
inline constexpr Layout kPlayerData = detail::Out("PLAYERDATA", detail::kPlayerData, 5);

// Every layout: the words to the server first, in the order above, then those from it.
inline constexpr std::array kLayouts = {
    &kCreateAccount,  &kDeleteAccount, &kLogin,        &kGuildChangeAccess, &kGuildDisown,
    &kGuildLeave,     &kMakeGuild,     &kGuildMember,  &kGuildTrainee,      &kSayMsg,
    &kEmoteMsg,       &kBroadcastMsg,  &kGlobalMsg,    &kAdminMsg,          &kPlayerMsg,
    &kRequestNewRoom, &kGamesList,     &kFriendsRcool, &kPlayerStatsPacket, &kKickPlayer,
    &kBanList,        &kBanDestroy,    &kBanPlayer,    &kGlobalNotice,      &kAdminNotice,
    &kPlayerNotice,   &kAlertNotice,   &kPlainNotice,  &kMaxInfo,           &kGamesListReply,
    &kPlayerStats,    &kPlayerData,
};

// The layout of `word` (exactly as spelled in the table) in that direction, or nullptr.
constexpr const Layout* FindLayout(std::string_view word, Direction direction) {
  for (const Layout* layout : kLayouts) {
    if (layout->direction == direction && layout->word == word) return layout;
  }
  return nullptr;
}

// Whether `table` (entries with a member `layout`, a `const Layout&`) has one entry for each
// layout of `direction` and no other entry: for the tables keyed by layouts (the dispatcher's
// words, the client's commands), checked at compile time.
template <typename Table>
constexpr bool KeysEveryWordOnce(const Table& table, Direction direction) {
  std::size_t words = 0;
  for (const Layout* layout : kLayouts) {
    if (layout->direction != direction) continue;
    ++words;
    std::size_t entries = 0;
    // By word, not by address: a sanitized build does not fold the addresses of two objects.
    for (const auto& entry : table) {
      const Layout& keyed = entry.layout;
      entries += keyed.direction == direction && keyed.word == layout->word ? 1 : 0;
    }
    if (entries != 1) return false;
  }
  return words == table.size();
}

}  // namespace parlowen::wire
