#pragma once

#include "session/views.h"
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
//
// A handler gets the views of the lobby its family uses (session/views.h), never the Lobby: the
// in-play families (guild, chat, rooms, games list, admin) read and change player records, send
// and kick, and write logs and panes (PlayViews: roster, out, journal); the account families
// (create, delete, login, friends, statistics) also hold the slot for an answer and reach the
// account store (RequestViews: those and held). A handler's callbacks keep copies of its views.
namespace parlowen {

using wire::Fields;

using PlayHandler = void (*)(const PlayViews&, int slot, const Fields&);
using RequestHandler = void (*)(const RequestViews&, int slot, const Fields&);

void HandleCreateAccount(const RequestViews&, int slot, const Fields&);
void HandleDeleteAccount(const RequestViews&, int slot, const Fields&);
void HandleLogin(const RequestViews&, int slot, const Fields&);

void HandleGuildChangeAccess(const PlayViews&, int slot, const Fields&);
void HandleGuildDisown(const PlayViews&, int slot, const Fields&);
void HandleGuildLeave(const PlayViews&, int slot, const Fields&);
void HandleMakeGuild(const PlayViews&, int slot, const Fields&);
void HandleGuildMember(const PlayViews&, int slot, const Fields&);
void HandleGuildTrainee(const PlayViews&, int slot, const Fields&);

void HandleSayMsg(const PlayViews&, int slot, const Fields&);
void HandleEmoteMsg(const PlayViews&, int slot, const Fields&);
void HandleBroadcastMsg(const PlayViews&, int slot, const Fields&);
void HandleGlobalMsg(const PlayViews&, int slot, const Fields&);
void HandleAdminMsg(const PlayViews&, int slot, const Fields&);
void HandlePlayerMsg(const PlayViews&, int slot, const Fields&);

void HandleRequestNewRoom(const PlayViews&, int slot, const Fields&);
void HandleGamesList(const PlayViews&, int slot, const Fields&);
void HandleFriendsRcool(const RequestViews&, int slot, const Fields&);
void HandlePlayerStatsPacket(const RequestViews&, int slot, const Fields&);

void HandleKickPlayer(const PlayViews&, int slot, const Fields&);
void HandleBanList(const PlayViews&, int slot, const Fields&);
void HandleBanDestroy(const PlayViews&, int slot, const Fields&);
void HandleBanPlayer(const PlayViews&, int slot, const Fields&);

}  // namespace parlowen
