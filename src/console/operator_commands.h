#pragma once

#include <string>
#include <string_view>

// The operator's commands, without any window: the terminal console and the Qt window both call
// these (the window by posting them to the server's io_context). Server thread only. A slot number
// is the player list entry's slot; the entry's text is that slot's account name.
namespace parlowen {

class Server;

enum class Channel { kNone, kAdmin, kPrivate, kRoom, kGlobal, kBroadcast, kEmote };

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
