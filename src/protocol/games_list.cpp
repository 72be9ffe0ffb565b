// "gameslist": the list of games from games.ini (store/account_sections.h), answered with one
// GAMESLIST message to the requesting slot:
//   "GAMESLIST" F count F name 1 F ... name count F MSG_END
// A server without games says so with an empty list rather than leaving the client waiting.

#include <string>
#include <vector>

#include "net/notices.h"
#include "protocol/handlers.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "store/account_sections.h"

namespace parlowen {

void HandleGamesList(const PlayViews& views, int slot, const Fields&) {
  std::vector<std::string> fields = ReadGamesList(views.journal.folder());
  const std::string count = std::to_string(fields.size());
  fields.insert(fields.begin(), {"GAMESLIST", count});
  SendToSlot(views.out, slot, FrameMessage(fields));
}

}  // namespace parlowen
