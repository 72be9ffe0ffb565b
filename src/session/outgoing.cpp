/*
 * Hands messages for one slot or a set of slots to the lobby's transport, and passes fan-outs on
 * to its bus. The notice functions wrap their text in a wire format and go through SendToSlot or
 * SendToSet, which keep the message count. A fan-out serves the local slots first, then relays its
 * unwrapped text and number; DeliverFromBus is the receiving end and wraps them again where the
 * form calls for it. KickSlot joins both kinds of sending: an announcement to the playing slots,
 * then an alert to the one being closed.
 */
#include "session/outgoing.h"

#include <cassert>

#include "session/lobby.h"
#include "session/lobby_bus.h"
#include "session/lobby_internal.h"
#include "session/slots.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

// Sends one shared body to every slot of the set (the playing slots or the administrators among
// them), in ascending slot order; the body is made only when somebody receives it. A send that
// ends its receiver's connection (its output past the cap) takes it out of the set meanwhile,
// which the walk allows for.
void SendToSet(Lobby& lobby, const SlotSet& receivers, std::string_view text) {
  if (receivers.empty()) return;
  const Bytes body = MakeBytes(std::string(text));
  std::uint64_t sent = 0;
  receivers.ForEach([&lobby, &body, &sent](int slot) {
    assert(SlotPlaying(lobby, slot));
    LobbyInternals::transport(lobby).Send(slot, body);
    ++sent;
  });
  // Added after the walk because the set can shrink during it, so a count taken beforehand could
  // be too high.
  ServerMetrics::Add(lobby.metrics().messages_out, sent);
}

// Does nothing when the lobby has no bus. The text travels with its form and number, so the
// receiving lobby can build the notice itself.
void Relay(Lobby& lobby, RelayForm form, std::uint8_t number, std::string_view text) {
  if (LobbyBus* bus = lobby.bus()) bus->Relay(form, number, text);
}

}  // namespace

// Asks for a connected slot, not a playing one. The check comes before the counter, so a dropped
// message is not counted.
void SendToSlot(Outbox out, int slot, std::string_view text) {
  Lobby& lobby = LobbyInternals::Of(out);
  if (!SlotConnected(lobby, slot)) return;
  ServerMetrics::Add(lobby.metrics().messages_out);
  LobbyInternals::transport(lobby).Send(slot, MakeBytes(std::string(text)));
}

void SendToSlot(Outbox out, int slot, const Bytes& bytes) {
  Lobby& lobby = LobbyInternals::Of(out);
  if (!SlotConnected(lobby, slot)) return;
  ServerMetrics::Add(lobby.metrics().messages_out);
  LobbyInternals::transport(lobby).Send(slot, bytes);
}

void SendToAllPlaying(Outbox out, std::string_view text) {
  Lobby& lobby = LobbyInternals::Of(out);
  SendToSet(lobby, lobby.state().index().playing(), text);
  Relay(lobby, RelayForm::kBareText, 0, text);
}

void SendToRoom(Outbox, int, std::string_view) {
  // Rooms have no members, so a room message reaches nobody.
}

void SendGlobalNotice(Outbox out, std::string_view text, std::uint8_t number) {
  Lobby& lobby = LobbyInternals::Of(out);
  SendToSet(lobby, lobby.state().index().playing(), GlobalNotice(text, number));
  Relay(lobby, RelayForm::kGlobalNotice, number, text);
}

void SendAdminNotice(Outbox out, std::string_view text, std::uint8_t number) {
  Lobby& lobby = LobbyInternals::Of(out);
  SendToSet(lobby, lobby.state().index().admins(), AdminNotice(text, number));
  Relay(lobby, RelayForm::kAdminNotice, number, text);
}

// Calls SendToSet directly, since SendGlobalNotice and its siblings would put the line on the bus
// again. The switch has no default: a new RelayForm sends nothing until it gets a case here.
void DeliverFromBus(Lobby& lobby, const RelayedLine& line) {
  const SlotIndex& index = lobby.state().index();
  switch (line.form) {
    case RelayForm::kGlobalNotice:
      SendToSet(lobby, index.playing(), GlobalNotice(line.text, line.number));
      return;
    case RelayForm::kAdminNotice:
      SendToSet(lobby, index.admins(), AdminNotice(line.text, line.number));
      return;
    case RelayForm::kBareText:
      SendToSet(lobby, index.playing(), line.text);
      return;
  }
}

void SendPlayerNotice(Outbox out, int slot, std::string_view text, std::uint8_t number) {
  Lobby& lobby = LobbyInternals::Of(out);
  SendToSlot(lobby, slot, PlayerNotice(text, number));
}

void SendAlertAndClose(Outbox out, int slot, std::string_view text) {
  Lobby& lobby = LobbyInternals::Of(out);
  // Queued before the close, because SendToSlot drops what it is given once the slot is not
  // connected.
  SendToSlot(lobby, slot, AlertNotice(text));
  CloseSlot(lobby, slot);
}

void SendPlainNotice(Outbox out, int slot, std::string_view text, std::int32_t number) {
  Lobby& lobby = LobbyInternals::Of(out);
  SendToSlot(lobby, slot, PlainNotice(text, number));
}

// Counting and announcing come before the close because both depend on the slot's present state. A
// slot that is connected but not playing is counted and alerted without an announcement. A playing
// one is still in the playing set, so the kicked player is among the announcement's receivers.
void KickSlot(Outbox out, int slot, std::string_view reason, KickReason why) {
  Lobby& lobby = LobbyInternals::Of(out);
  if (slot <= 0) return;
  if (SlotConnected(lobby, slot)) lobby.metrics().CountKick(why);
  if (SlotPlaying(lobby, slot)) {
    SendGlobalNotice(
        lobby, lobby.state().SlotName(slot) + " has been booted for (" + std::string(reason) + ")",
        kNoticeGeneral);
  }
  SendAlertAndClose(
      lobby, slot, "You have lost your connection with " + lobby.state().settings().GameName + ".");
}

// The slot is not checked here: the message carries whatever ServerState returns for it.
std::string BuildPlayerData(Roster roster, int slot) {
  Lobby& lobby = LobbyInternals::Of(roster);
  const ServerState& state = lobby.state();
  return PlayerDataMessage(slot, state.SlotName(slot), state.SlotAccess(slot),
                           state.SlotGuild(slot), state.SlotGuildRank(slot));
}

}  // namespace parlowen
