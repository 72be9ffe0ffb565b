#pragma once

#include <string>
#include <string_view>

#include "console/console_line.h"

// The operator's commands, without any window: the terminal console and the Qt window both run
// them through RunOperatorCommand (the window by posting the command to the server's io_context).
// Server thread only. A slot number is the player list entry's slot; the entry's text is that
// slot's account name.
namespace parlowen {

class Server;

enum class Channel { kNone, kAdmin, kPrivate, kRoom, kGlobal, kBroadcast, kEmote };

// Where a command's answers go: Out the answers of help and players, Err the reason a command did
// nothing (a slot without a player in play, a room that does not exist, an empty ban reason).
// Each call is one line (help: its lines) without the last line end. Called on the server thread.
class CommandReplies {
 public:
  virtual void Out(std::string_view line) = 0;
  virtual void Err(std::string_view line) = 0;

 protected:
  ~CommandReplies() = default;
};

// Runs one command, as the commands of console_line.h describe it; nothing once the server has
// stopped. "room N" names room N (row N-1 of the room list), 1 to MAX_ROOMS. For private, kick,
// ban and points the slot is checked first:
// - without an entry name (a typed line), SLOT must hold a player in play, else Err says so;
// - with one (a player list entry), -1 ("nothing selected") and a slot that no longer carries the
//   entry's player, in any letter case, act on no slot; points sets the score of the entry's
//   account whether or not he still plays.
// Answers go to `replies`; with none they are dropped. close and closeserver stop the server.
void RunOperatorCommand(Server& server, const ConsoleCommand& command,
                        CommandReplies* replies = nullptr);

// Send with one option selected (kNone: nothing happens). `slot` is the selected player entry
// (Private), `room` the selected room row (Room); -1 when nothing is selected.
void OperatorSend(Server& server, Channel channel, std::string_view text, int slot, int room);

// The questions the console asks before Kick, Ban and Add Points.
std::string KickQuestion(std::string_view entry_text);
std::string BanQuestion(int selected_index);
std::string PointsQuestion();
std::string AboutText();

// Kick of the entry's slot with the answer as the reason (an empty answer still kicks).
void OperatorKick(Server& server, int slot, std::string_view answer);
// Ban of the entry's slot: an empty answer bans nobody; an answer of spaces bans without a reason.
void OperatorBan(Server& server, int slot, std::string_view answer);
// Add Points: sets the score of the entry's account (file and playing slot) to the answer.
void OperatorAddPoints(Server& server, std::string_view account_name, std::string_view answer);

}  // namespace parlowen
