/*
 * Builds the server's outgoing messages as owned strings. Each framed one takes its word from the
 * layout table, turns its numbers into decimal text and hands the fields to wire::Frame in layout
 * order; the status reply alone goes out unframed. The fixed-size messages pass views of temporary
 * strings, which is sound because Frame copies them before the full expression ends.
 */
#include "wire/notices.h"

#include "wire/frame.h"
#include "wire/messages.h"

namespace parlowen {

std::string GlobalNotice(std::string_view text, std::uint8_t number) {
  // to_string promotes the 8-bit number to int, so 11 is sent as the two characters "11", not as
  // one byte.
  return wire::Frame({wire::kGlobalNotice.word, text, std::to_string(number)});
}

std::string AdminNotice(std::string_view text, std::uint8_t number) {
  return wire::Frame({wire::kAdminNotice.word, text, std::to_string(number)});
}

std::string PlayerNotice(std::string_view text, std::uint8_t number) {
  return wire::Frame({wire::kPlayerNotice.word, text, std::to_string(number)});
}

std::string AlertNotice(std::string_view text) {
  return wire::Frame({wire::kAlertNotice.word, text});
}

std::string PlainNotice(std::string_view text, std::int32_t number) {
  return wire::Frame({wire::kPlainNotice.word, text, std::to_string(number)});
}

std::string ShutdownNotice() {
  // Leaving off the number fits the layout, which requires only the first field of a GLOBALMSG.
  return wire::Frame(
      {wire::kGlobalNotice.word, "The server is down, please try to reconnect later."});
}

std::string MaxInfoMessage(std::string_view game_name, int max_players, int max_rooms) {
  return wire::Frame(
      {wire::kMaxInfo.word, game_name, std::to_string(max_players), std::to_string(max_rooms)});
}

std::string GamesListMessage(const std::vector<std::string>& games) {
  std::vector<std::string> fields;
  // Two more than the games, for the word and the count: {"A", "B"} is sent as GAMESLIST, 2, A, B.
  fields.reserve(games.size() + 2);
  fields.emplace_back(wire::kGamesListReply.word);
  fields.push_back(std::to_string(games.size()));
  fields.insert(fields.end(), games.begin(), games.end());
  return wire::Frame(fields);
}

std::string PlayerStatsMessage(const std::array<std::string, 12>& fields) {
  // Stops the build when the layout gains or loses a field and this array does not follow.
  static_assert(wire::detail::kStats.size() == std::tuple_size_v<std::array<std::string, 12>>,
                "the statistics are the fields of their layout");
  std::vector<std::string> all;
  all.reserve(fields.size() + 1);
  all.emplace_back(wire::kPlayerStats.word);
  all.insert(all.end(), fields.begin(), fields.end());
  return wire::Frame(all);
}

std::string PlayerDataMessage(int slot, std::string_view name, int access, std::string_view guild,
                              int rank) {
  return wire::Frame({wire::kPlayerData.word, std::to_string(slot), name, std::to_string(access),
                      guild, std::to_string(rank)});
}

std::string StatusReply(int count_playing) {
  std::string reply = std::string(" ").append(std::to_string(count_playing));
  // One resize both pads and cuts: " 7" grows to " 7 " and " 123" shrinks to " 12". Counts from 0
  // to 99 arrive whole.
  reply.resize(3, ' ');
  return reply;
}

}  // namespace parlowen
