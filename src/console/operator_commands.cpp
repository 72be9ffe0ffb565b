#include "console/operator_commands.h"

#include "core/server.h"
#include "net/outgoing.h"
#include "store/account_store.h"
#include "store/ban_list.h"

namespace parlowen {
namespace {

constexpr std::uint8_t kAdminNoticeNumber = 11;
constexpr std::uint8_t kPrivateNoticeNumber = 0;
constexpr std::uint8_t kGlobalNoticeNumber = 2;

}  // namespace

void OperatorSend(Server& server, Channel channel, std::string_view text, int slot, int room) {
  server.AssertOnServerThread();
  if (server.stopped()) return;
  switch (channel) {
    case Channel::kNone:
      return;
    case Channel::kAdmin:
      SendAdminNotice(server, text, kAdminNoticeNumber);
      return;
    case Channel::kPrivate:
      // Nothing selected (-1) or the list's own entry at 0: no player slot, nothing is sent.
      if (server.state().IsSlotNumber(slot)) {
        SendPlayerNotice(server, slot, text, kPrivateNoticeNumber);
      }
      return;
    case Channel::kRoom:
      SendToRoom(server, room, text);
      return;
    case Channel::kGlobal:
      SendGlobalNotice(server, text, kGlobalNoticeNumber);
      return;
    case Channel::kBroadcast:
    case Channel::kEmote:
      // The text alone: no message word, no separator, no end mark.
      SendToAllPlaying(server, text);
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
  KickSlot(server, slot, answer);
}

void OperatorBan(Server& server, int slot, std::string_view answer) {
  server.AssertOnServerThread();
  if (server.stopped() || answer.empty() || !server.state().IsSlotNumber(slot)) return;
  BanByServer(server, slot, answer);
}

void OperatorAddPoints(Server& server, std::string_view account_name, std::string_view answer) {
  server.AssertOnServerThread();
  if (server.stopped()) return;
  SetAccountPoints(server, account_name, answer);
}

}  // namespace parlowen
