#include "console/operator_commands.h"

#include "core/text.h"
#include "net/notices.h"
#include "server/server.h"
#include "session/accounts.h"
#include "session/bans.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "session/slots.h"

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

namespace {

// The answers of one command run; with no CommandReplies they go nowhere.
class Replies {
 public:
  explicit Replies(CommandReplies* to) : to_(to) {}
  void Out(std::string_view line) const {
    if (to_) to_->Out(line);
  }
  void Err(std::string_view line) const {
    if (to_) to_->Err(line);
  }

 private:
  CommandReplies* to_;
};

// The "players" answer: one line per playing slot, "SLOT: NAME, ADDRESS, access ACCESS".
void ListPlayers(Server& server, const Replies& replies) {
  bool any = false;
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    if (!SlotPlaying(server.lobby(), slot)) continue;
    any = true;
    replies.Out(std::to_string(slot) + ": " + OneLine(Trim(server.state().SlotName(slot))) + ", " +
                SlotAddress(server.lobby(), slot) + ", access " +
                std::to_string(server.state().SlotAccess(slot)));
  }
  if (!any) replies.Out("No players in play.");
}

// The slot the command acts on, or a number that is no player slot (0 or -1). A typed SLOT must
// hold a player in play (else Err says so). An entry's slot must still carry the entry's player:
// he may have left, and another taken the slot, while the operator was answering a question.
int TargetSlot(Server& server, const ConsoleCommand& c, const Replies& replies) {
  const int slot = c.number;
  if (c.entry_name) {
    if (slot <= 0) return slot;
    if (!SlotPlaying(server.lobby(), slot) ||
        !EqualsNoCase(server.state().SlotName(slot), *c.entry_name)) {
      return 0;
    }
    return slot;
  }
  if (SlotPlaying(server.lobby(), slot)) return slot;
  replies.Err("No player in slot " + std::to_string(slot) + ".");
  return 0;
}

// private, kick, ban and points.
void RunOnPlayer(Server& server, const ConsoleCommand& c, const Replies& replies) {
  if (c.verb == ConsoleVerb::kPoints && c.entry_name) {
    OperatorAddPoints(server, *c.entry_name, c.text);
    return;
  }
  const int slot = TargetSlot(server, c, replies);
  if (slot <= 0) return;
  switch (c.verb) {
    case ConsoleVerb::kPrivate:
      OperatorSend(server, Channel::kPrivate, c.text, slot, -1);
      return;
    case ConsoleVerb::kKick:
      OperatorKick(server, slot, c.text);
      return;
    case ConsoleVerb::kBan:
      if (c.text.empty()) {
        replies.Err(
            "Nothing banned: the reason is empty (two spaces after the slot ban without one).");
      }
      OperatorBan(server, slot, c.text);
      return;
    case ConsoleVerb::kPoints:
      OperatorAddPoints(server, Trim(server.state().SlotName(slot)), c.text);
      return;
    default:
      return;
  }
}

}  // namespace

void RunOperatorCommand(Server& server, const ConsoleCommand& c, CommandReplies* to) {
  server.AssertOnServerThread();
  if (server.stopped()) return;
  const Replies replies(to);
  switch (c.verb) {
    case ConsoleVerb::kHelp: {
      std::string help = ConsoleHelpText();
      if (!help.empty() && help.back() == '\n') help.pop_back();
      replies.Out(help);
      return;
    }
    case ConsoleVerb::kPlayers:
      ListPlayers(server, replies);
      return;
    case ConsoleVerb::kAdmin:
      OperatorSend(server, Channel::kAdmin, c.text, -1, -1);
      return;
    case ConsoleVerb::kGlobal:
      OperatorSend(server, Channel::kGlobal, c.text, -1, -1);
      return;
    case ConsoleVerb::kBroadcast:
      OperatorSend(server, Channel::kBroadcast, c.text, -1, -1);
      return;
    case ConsoleVerb::kEmote:
      OperatorSend(server, Channel::kEmote, c.text, -1, -1);
      return;
    case ConsoleVerb::kRoom:
      if (c.number < 1 || c.number > server.state().MaxRooms()) {
        replies.Err("No room " + std::to_string(c.number) + ".");
        return;
      }
      OperatorSend(server, Channel::kRoom, c.text, -1, c.number - 1);
      return;
    case ConsoleVerb::kPrivate:
    case ConsoleVerb::kKick:
    case ConsoleVerb::kBan:
    case ConsoleVerb::kPoints:
      RunOnPlayer(server, c, replies);
      return;
    case ConsoleVerb::kClose:
      server.Close();
      return;
    case ConsoleVerb::kCloseServer:
      server.CloseServer();
      return;
  }
}

}  // namespace parlowen
