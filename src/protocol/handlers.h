#pragma once

#include "protocol/fields.h"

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
namespace parlowen {

class Server;

using Handler = void (*)(Server&, int slot, const Fields&);

void HandleCreateAccount(Server&, int slot, const Fields&);
void HandleDeleteAccount(Server&, int slot, const Fields&);
void HandleLogin(Server&, int slot, const Fields&);

void HandleGuildChangeAccess(Server&, int slot, const Fields&);
void HandleGuildDisown(Server&, int slot, const Fields&);
void HandleGuildLeave(Server&, int slot, const Fields&);
void HandleMakeGuild(Server&, int slot, const Fields&);
void HandleGuildMember(Server&, int slot, const Fields&);
void HandleGuildTrainee(Server&, int slot, const Fields&);

void HandleSayMsg(Server&, int slot, const Fields&);
void HandleEmoteMsg(Server&, int slot, const Fields&);
void HandleBroadcastMsg(Server&, int slot, const Fields&);
void HandleGlobalMsg(Server&, int slot, const Fields&);
void HandleAdminMsg(Server&, int slot, const Fields&);
void HandlePlayerMsg(Server&, int slot, const Fields&);

void HandleRequestNewRoom(Server&, int slot, const Fields&);
void HandleGamesList(Server&, int slot, const Fields&);
void HandleFriendsRcool(Server&, int slot, const Fields&);
void HandlePlayerStatsPacket(Server&, int slot, const Fields&);

void HandleKickPlayer(Server&, int slot, const Fields&);
void HandleBanList(Server&, int slot, const Fields&);
void HandleBanDestroy(Server&, int slot, const Fields&);
void HandleBanPlayer(Server&, int slot, const Fields&);

}  // namespace parlowen
