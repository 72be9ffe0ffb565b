/*
 * Puts notices on the output of one slot or of many. Single-slot sends pass through SendToSlot,
 * which drops text for a slot that is not connected; fan-outs pass through SendToPlaying, which
 * picks its receivers among the playing slots. KickSlot and SendAlertAndClose combine these sends
 * with CloseSlot, and there the order matters.
 */
#include "net/outgoing.h"

#include "core/server.h"
#include "net/network.h"
#include "net/notices.h"
#include "net/slots.h"

namespace parlowen {
namespace {

// Sends one shared body to every playing slot that `wanted` accepts, in ascending slot order;
// the body is made only when somebody receives it.
template <typename Wanted>
void SendToPlaying(Server& server, std::string_view text, Wanted wanted) {
  Bytes body;
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    if (!SlotPlaying(server, slot) || !wanted(slot)) continue;
    // A null body means no receiver has been found yet. With slots 2 and 5 accepted, slot 2 makes
    // the copy and slot 5 is sent the same one.
    if (!body) body = MakeBytes(std::string(text));
    server.net().Send(slot, body);
  }
}

}  // namespace

void SendToSlot(Server& server, int slot, std::string_view text) {
  if (!SlotConnected(server, slot)) return;
  server.net().Send(slot, MakeBytes(std::string(text)));
}

void SendToSlot(Server& server, int slot, const Bytes& bytes) {
  if (!SlotConnected(server, slot)) return;
  server.net().Send(slot, bytes);
}

void SendToAllPlaying(Server& server, std::string_view text) {
  SendToPlaying(server, text, [](int) { return true; });
}

void SendToRoom(Server&, int, std::string_view) {
  // Rooms have no members, so a room message reaches nobody.
}

void SendGlobalNotice(Server& server, std::string_view text, std::uint8_t number) {
  SendToAllPlaying(server, GlobalNotice(text, number));
}

void SendAdminNotice(Server& server, std::string_view text, std::uint8_t number) {
  // The notice is built before the loop, even if no slot turns out to qualify. An access level of
  // exactly 0 is left out.
  SendToPlaying(server, AdminNotice(text, number),
                [&server](int slot) { return server.state().SlotAccess(slot) > 0; });
}

void SendPlayerNotice(Server& server, int slot, std::string_view text, std::uint8_t number) {
  SendToSlot(server, slot, PlayerNotice(text, number));
}

void SendAlertAndClose(Server& server, int slot, std::string_view text) {
  // The alert must be queued before the close: afterwards SlotConnected is false and SendToSlot
  // would drop it.
  SendToSlot(server, slot, AlertNotice(text));
  CloseSlot(server, slot);
}

void SendPlainNotice(Server& server, int slot, std::string_view text, std::int32_t number) {
  SendToSlot(server, slot, PlainNotice(text, number));
}

void KickSlot(Server& server, int slot, std::string_view reason) {
  if (slot <= 0) return;
  if (SlotPlaying(server, slot)) {
    // Announced while the slot still counts as playing, so the kicked player receives this line
    // too, ahead of the alert. A connected slot that is not playing skips it and gets only the
    // alert and the close.
    SendGlobalNotice(
        server,
        server.state().SlotName(slot) + " has been booted for (" + std::string(reason) + ")", 15);
  }
  SendAlertAndClose(
      server, slot,
      "You have lost your connection with " + server.state().settings().GameName + ".");
}

std::string BuildPlayerData(Server& server, int slot) {
  const ServerState& state = server.state();
  return FrameMessage({"PLAYERDATA", std::to_string(slot), state.SlotName(slot),
                       std::to_string(state.SlotAccess(slot)), state.SlotGuild(slot),
                       std::to_string(state.SlotGuildRank(slot))});
}

}  // namespace parlowen
