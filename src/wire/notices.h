#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Everything the server sends, as plain functions over texts: the notices, the other replies and
// the status reply, framed by wire::Frame with the words and fields of their layouts (messages.h).
namespace parlowen {

// The number of a PlainNotice: which request the reply answers.
inline constexpr std::int32_t kReplyCreate = 1;
inline constexpr std::int32_t kReplyDelete = 2;
inline constexpr std::int32_t kReplyLogin = 3;

// The number of a PlayerNotice, GlobalNotice or AdminNotice: how the client shows the text.
inline constexpr std::uint8_t kNoticeOperator = 0;       // the operator's private message
inline constexpr std::uint8_t kNoticeGlobalChat = 2;     // the global channel
inline constexpr std::uint8_t kNoticeGuild = 4;          // guild refusals
inline constexpr std::uint8_t kNoticeAdminChannel = 11;  // the administrators' channel
inline constexpr std::uint8_t kNoticeChannelOff = 12;    // a channel this player cannot use
inline constexpr std::uint8_t kNoticeGeneral = 15;       // announcements, replies, broadcasts

std::string GlobalNotice(std::string_view text, std::uint8_t number);
std::string AdminNotice(std::string_view text, std::uint8_t number);
std::string PlayerNotice(std::string_view text, std::uint8_t number);
std::string AlertNotice(std::string_view text);
std::string PlainNotice(std::string_view text, std::int32_t number);

// "GLOBALMSG", the shutdown text, MSG_END: no number field.
std::string ShutdownNotice();

// "MAXINFO": the answer to a login that succeeded.
std::string MaxInfoMessage(std::string_view game_name, int max_players, int max_rooms);

// "GAMESLIST": the number of games, then each game's name.
std::string GamesListMessage(const std::vector<std::string>& games);

// "PLAYERSTATSPACKET": the player's name, then his statistics, in the order of the layout's
// fields (wire::kPlayerStats), as the caller has made them texts.
std::string PlayerStatsMessage(const std::array<std::string, 12>& fields);

// "PLAYERDATA": a slot's number, name, access level, guild and guild rank.
std::string PlayerDataMessage(int slot, std::string_view name, int access, std::string_view guild,
                              int rank);

// The status query's reply, exactly 3 characters: a space and the count, padded with spaces on
// the right or cut after the third character (" 2 " for 2, " 12" for 123).
std::string StatusReply(int count_playing);

}  // namespace parlowen
