#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Everything the server sends. Sending never yields: a send appends the bytes to the slot's output
// queue and starts one write if none is running, so a handler always runs to its end. A send to a
// slot that is not connected is dropped. Fan-outs encode their message once and share the bytes
// among the receivers' queues. Server thread only.
namespace parlowen {

class Server;

// A shared, immutable message body.
using Bytes = std::shared_ptr<const std::string>;
inline Bytes MakeBytes(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

void SendToSlot(Server& server, int slot, std::string_view text);
void SendToSlot(Server& server, int slot, const Bytes& bytes);
// Every playing slot, in ascending slot order.
void SendToAllPlaying(Server& server, std::string_view text);
// Rooms have no members: reaches nobody.
void SendToRoom(Server& server, int room, std::string_view text);
void SendGlobalNotice(Server& server, std::string_view text, std::uint8_t number);
// Every playing slot whose access level is above 0, in ascending order.
void SendAdminNotice(Server& server, std::string_view text, std::uint8_t number);
void SendPlayerNotice(Server& server, int slot, std::string_view text, std::uint8_t number);
// ALERTMSG to the slot, then CloseSlot(slot).
void SendAlertAndClose(Server& server, int slot, std::string_view text);
void SendPlainNotice(Server& server, int slot, std::string_view text, std::int32_t number);
// Announces "NAME has been booted for (REASON)" (number 15) when the slot is playing, then
// SendAlertAndClose(slot, "You have lost your connection with GAMENAME."). Nothing for slot <= 0.
void KickSlot(Server& server, int slot, std::string_view reason);

// "PLAYERDATA" F slot F name F access F guild F rank F MSG_END; composed, sent to nobody.
std::string BuildPlayerData(Server& server, int slot);

}  // namespace parlowen
