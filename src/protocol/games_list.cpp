// "gameslist": the list of games from games.ini, section "Games" ("MAX_GAMES" and the keys
// "1".."MAX_GAMES"), read afresh for every request so that the operator's edits show at once.
// Answered with one GAMESLIST message to the requesting slot:
//   "GAMESLIST" F count F name 1 F ... name count F MSG_END

#include <string>
#include <vector>

#include "core/data_folder.h"
#include "core/ini.h"
#include "session/lobby.h"
#include "core/text.h"
#include "net/notices.h"
#include "session/outgoing.h"
#include "protocol/handlers.h"
#include "protocol/play_util.h"

namespace parlowen {
namespace {

constexpr int kMaxGames = 32767;

}  // namespace

void HandleGamesList(Lobby& lobby, int slot, const Fields&) {
  const std::filesystem::path file = lobby.folder().Path(kGamesIni);
  // No games file, no "MAX_GAMES", or a value that is not a whole number 0..32767: the server
  // offers no games, and says so with an empty list rather than leaving the client waiting.
  const auto count = ParseWholeNumberIn(ReadIniShort(file, "Games", "MAX_GAMES"), 0, kMaxGames);
  const int games = count ? static_cast<int>(*count) : 0;

  std::vector<std::string> fields = ReadNumberedKeys(file, "Games", games);
  fields.insert(fields.begin(), {"GAMESLIST", std::to_string(games)});
  SendToSlot(lobby, slot, FrameMessage(fields));
}

}  // namespace parlowen
