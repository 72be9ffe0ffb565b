// "gameslist": the list of games from games.ini (store/account_sections.h), answered with one
// GAMESLIST message to the requesting slot:
//   "GAMESLIST" F count F name 1 F ... name count F MSG_END
// A server without games says so with an empty list rather than leaving the client waiting.

#include <string>
#include <vector>

#include "protocol/handlers.h"
#include "session/outgoing.h"
#include "session/server_state.h"
#include "store/account_sections.h"
#include "wire/notices.h"

namespace parlowen {

void HandleGamesList(const PlayViews& views, int slot, const Fields&) {
  SendToSlot(views.out, slot, GamesListMessage(ReadGamesList(views.journal.folder())));
}

}  // namespace parlowen
