#pragma once

#include <string_view>
#include "session/views.h"

// Bans as connection policy: the check when a connection arrives, and the two ways of banning a
// player in play. The list itself is the store's (store/ban_list.h). Server thread only.
namespace parlowen {

class Lobby;

bool AddressBanned(Lobby& lobby, std::string_view address);
// An administrator's ban: line, announcement, log, alert and close, in that order. Nothing for a
// target slot without a connection (there is no address to ban).
void BanByPlayer(Outbox out, int target, int admin);
// The operator's ban, with an optional reason (blank after trimming = none): line, announcement,
// alert and close, log. Nothing for a target slot without a connection.
void BanByServer(Lobby& lobby, int target, std::string_view reason);

}  // namespace parlowen
