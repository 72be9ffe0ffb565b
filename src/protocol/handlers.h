#pragma once

#include "wire/frame.h"
#include "wire/messages.h"

// The handlers of the client message words, one file per family:
//   account.cpp   "newfaccountied", "delimaccounted"          (slots not playing)
//   login.cpp     "logination"                                 (slots not playing)
//   guild.cpp     the six guild words
//   chat.cpp      "saymsg", "emotemsg", "broadcastmsg", "globalmsg", "adminmsg", "playermsg"
//   rooms.cpp     "requestnewroom"
//   games_list.cpp, friends.cpp, player_stats.cpp
//   admin.cpp     "kickplayer", "banlist", "bandestroy", "banplayer"
// The word table that maps each word to its handler is in dispatch.cpp. Every handler runs on the
// server thread with the sender's slot and the message's fields; a missing field reads as empty.
// Handlers read the fields by the names of wire/messages.h (wire::login_field::kName, ...).
namespace parlowen {

class Lobby;

using wire::Fields;

using Handler = void (*)(Lobby&, int slot, const Fields&);

void HandleCreateAccount(Lobby&, int slot, const Fields&);
void HandleDeleteAccount(Lobby&, int slot, const Fields&);
void HandleLogin(Lobby&, int slot, const Fields&);

void HandleGuildChangeAccess(Lobby&, int slot, const Fields&);
void HandleGuildDisown(Lobby&, int slot, const Fields&);
void HandleGuildLeave(Lobby&, int slot, const Fields&);
void HandleMakeGuild(Lobby&, int slot, const Fields&);
void HandleGuildMember(Lobby&, int slot, const Fields&);
void HandleGuildTrainee(Lobby&, int slot, const Fields&);

void HandleSayMsg(Lobby&, int slot, const Fields&);
void HandleEmoteMsg(Lobby&, int slot, const Fields&);
void HandleBroadcastMsg(Lobby&, int slot, const Fields&);
void HandleGlobalMsg(Lobby&, int slot, const Fields&);
void HandleAdminMsg(Lobby&, int slot, const Fields&);
void HandlePlayerMsg(Lobby&, int slot, const Fields&);

void HandleRequestNewRoom(Lobby&, int slot, const Fields&);
void HandleGamesList(Lobby&, int slot, const Fields&);
void HandleFriendsRcool(Lobby&, int slot, const Fields&);
void HandlePlayerStatsPacket(Lobby&, int slot, const Fields&);

void HandleKickPlayer(Lobby&, int slot, const Fields&);
void HandleBanList(Lobby&, int slot, const Fields&);
void HandleBanDestroy(Lobby&, int slot, const Fields&);
void HandleBanPlayer(Lobby&, int slot, const Fields&);

}  // namespace parlowen
