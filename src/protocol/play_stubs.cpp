/*
 * Defines functions with empty bodies for the in-play message words: each returns at once, sends
 * nothing and changes no state. The parameters are unnamed because no body reads them.
 */
#include "protocol/handlers.h"

// Placeholders for the in-play handlers until their own files land; each handler's file removes
// its entries here.
namespace parlowen {

void HandleGuildChangeAccess(Server&, int, const Fields&) {}
void HandleGuildDisown(Server&, int, const Fields&) {}
void HandleGuildLeave(Server&, int, const Fields&) {}
void HandleMakeGuild(Server&, int, const Fields&) {}
void HandleGuildMember(Server&, int, const Fields&) {}
void HandleGuildTrainee(Server&, int, const Fields&) {}

void HandleSayMsg(Server&, int, const Fields&) {}
void HandleEmoteMsg(Server&, int, const Fields&) {}
void HandleBroadcastMsg(Server&, int, const Fields&) {}
void HandleGlobalMsg(Server&, int, const Fields&) {}
void HandleAdminMsg(Server&, int, const Fields&) {}
void HandlePlayerMsg(Server&, int, const Fields&) {}

// Nothing is sent back from here, not even an empty games list.
void HandleRequestNewRoom(Server&, int, const Fields&) {}
void HandleGamesList(Server&, int, const Fields&) {}
void HandleFriendsRcool(Server&, int, const Fields&) {}
void HandlePlayerStatsPacket(Server&, int, const Fields&) {}

// No access level is checked in these bodies; the word table in dispatch.cpp holds the levels,
// from 1 for "kickplayer" to 4 for "bandestroy".
void HandleKickPlayer(Server&, int, const Fields&) {}
void HandleBanList(Server&, int, const Fields&) {}
void HandleBanDestroy(Server&, int, const Fields&) {}
void HandleBanPlayer(Server&, int, const Fields&) {}

}  // namespace parlowen
