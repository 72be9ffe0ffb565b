#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bus/bus_messages.h"
#include "core/server_metrics.h"
#include "net/transport.h"
#include "session/views.h"

// Everything the server sends. Sending never yields: a send appends the bytes to the slot's output
// queue and starts one write if none is running, so a handler always runs to its end. A send to a
// slot that is not connected is dropped. Fan-outs encode their message once and share the bytes
// among the receivers' queues. Every message queued is counted (ServerMetrics::messages_out), a
// fan-out with one addition for all its receivers. Server thread only.
namespace parlowen {

class Lobby;

void SendToSlot(Outbox out, int slot, std::string_view text);
void SendToSlot(Outbox out, int slot, const Bytes& bytes);
// The fan-outs below (to every playing slot, to the administrators) reach the players of the
// other lobbies too when the lobby is on a bus (session/lobby_bus.h): one bus message each.
//
// Every playing slot, in ascending slot order.
void SendToAllPlaying(Outbox out, std::string_view text);
// Rooms have no members: reaches nobody.
void SendToRoom(Outbox out, int room, std::string_view text);
void SendGlobalNotice(Outbox out, std::string_view text, std::uint8_t number);
// Every playing slot whose access level is above 0, in ascending order.
void SendAdminNotice(Outbox out, std::string_view text, std::uint8_t number);
void SendPlayerNotice(Outbox out, int slot, std::string_view text, std::uint8_t number);
// A fan-out of another lobby, repeated to this lobby's players only, as that lobby made it.
void DeliverFromBus(Lobby& lobby, const RelayedLine& line);
// ALERTMSG to the slot, then CloseSlot(slot): the alert goes out before the connection closes.
void SendAlertAndClose(Outbox out, int slot, std::string_view text);
void SendPlainNotice(Outbox out, int slot, std::string_view text, std::int32_t number);
// Announces "NAME has been booted for (REASON)" (number 15) when the slot is playing, then
// SendAlertAndClose(slot, "You have lost your connection with GAMENAME."). Nothing for slot <= 0.
// A kick of a connected slot is counted under `why` (ServerMetrics::kicks).
void KickSlot(Outbox out, int slot, std::string_view reason, KickReason why);

// "PLAYERDATA" F slot F name F access F guild F rank F MSG_END; composed, sent to nobody.
std::string BuildPlayerData(Roster roster, int slot);

}  // namespace parlowen
