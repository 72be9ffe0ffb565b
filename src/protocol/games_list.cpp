// "gameslist": the list of games from games.ini (store/account_sections.h), answered with one
// GAMESLIST message to the requesting slot:
//   "GAMESLIST" F count F name 1 F ... name count F MSG_END
// A server without games says so with an empty list rather than leaving the client waiting.

#include <string>
#include <vector>

#include "protocol/handlers.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "store/account_sections.h"
#include "wire/notices.h"

namespace parlowen {

void HandleGamesList(Lobby& lobby, int slot, const Fields&) {
  std::vector<std::string> fields = ReadGamesList(lobby.folder());
  const std::string count = std::to_string(fields.size());
  fields.insert(fields.begin(), {std::string(wire::kGamesListReply.word), count});
  SendToSlot(lobby, slot, wire::Frame(fields));
}

}  // namespace parlowen
