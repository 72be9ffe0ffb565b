#include "console/operator_commands.h"

#include "net/notices.h"
#include "server/server.h"
#include "session/accounts.h"
#include "session/bans.h"
#include "session/lobby.h"
#include "session/outgoing.h"

namespace parlowen {
void OperatorSend(Server& server, Channel channel, std::string_view text, int slot, int room) {
  server.AssertOnServerThread();
  if (server.stopped()) return;
  switch (channel) {
    case Channel::kNone:
      return;
    case Channel::kAdmin:
      SendAdminNotice(server.lobby(), text, kNoticeAdminChannel);
      return;
    case Channel::kPrivate:
      // Nothing selected (-1) or the list's own entry at 0: no player slot, nothing is sent.
      if (server.state().IsSlotNumber(slot)) {
        SendPlayerNotice(server.lobby(), slot, text, kNoticeOperator);
      }
      return;
    case Channel::kRoom:
      SendToRoom(server.lobby(), room, text);
      return;
    case Channel::kGlobal:
      SendGlobalNotice(server.lobby(), text, kNoticeGlobalChat);
      return;
    case Channel::kBroadcast:
    case Channel::kEmote:
      // The text alone: no message word, no separator, no end mark.
      SendToAllPlaying(server.lobby(), text);
      return;
  }
}

std::string KickQuestion(std::string_view entry_text) {
  return "Why do you want to kick " + std::string(entry_text) + "?";
}

std::string BanQuestion(int selected_index) {
  return "Why do you want to ban " + std::to_string(selected_index) + "?";
}

std::string PointsQuestion() {
  return "What would you like to change the score to?";
}

std::string AboutText() {
  return "Parlowen\r\n"
         "By:\r\n"
         "The Parlowen developers\r\n"
         "\r\n"
         "Thanks to the authors of our networking library\r\n"
         "for connection code.";
}

void OperatorKick(Server& server, int slot, std::string_view answer) {
  server.AssertOnServerThread();
  if (server.stopped() || !server.state().IsSlotNumber(slot)) return;
  KickSlot(server.lobby(), slot, answer);
}

void OperatorBan(Server& server, int slot, std::string_view answer) {
  server.AssertOnServerThread();
  if (server.stopped() || answer.empty() || !server.state().IsSlotNumber(slot)) return;
  BanByServer(server.lobby(), slot, answer);
}

void OperatorAddPoints(Server& server, std::string_view account_name, std::string_view answer) {
  server.AssertOnServerThread();
  if (server.stopped()) return;
  SetAccountPoints(server.lobby(), account_name, answer);
}

}  // namespace parlowen
