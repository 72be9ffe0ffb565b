/*
 * Answers questions about slots and carries the operations that hold, release or close them,
 * reaching the Lobby through the view passed in. Asynchronous work takes a ticket with TicketFor,
 * holds the slot, and later calls ReleaseSlot, which resumes input only if the same connection is
 * still there. Single-slot predicates ask the transport and the record, while name searches and
 * counts use the index.
 */
#include "session/slots.h"

#include "core/text.h"
#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/receive.h"

// The predicates read only the transport's connection state, the end marks and the slot record;
// the look-ups and the count read the slot table's sets (slot_index.h), which follow the same.
namespace parlowen {

bool SlotConnected(Roster roster, int slot) {
  Lobby& lobby = LobbyInternals::Of(roster);
  // The number is tested first, so the transport is not asked about a slot outside the table.
  return lobby.state().IsSlotNumber(slot) && LobbyInternals::transport(lobby).Connected(slot) &&
         !lobby.Ending(slot);
}

bool SlotPlaying(Roster roster, int slot) {
  Lobby& lobby = LobbyInternals::Of(roster);
  // SlotConnected has already ruled out numbers outside the table, which is what makes
  // dereferencing Slot(slot) valid here.
  return SlotConnected(lobby, slot) && lobby.state().Slot(slot)->Playing();
}

bool SlotHasName(Roster roster, int slot) {
  Lobby& lobby = LobbyInternals::Of(roster);
  return SlotConnected(lobby, slot) && !TrimView(lobby.state().Slot(slot)->Name).empty();
}

bool NameLoggedIn(Roster roster, std::string_view name) {
  Lobby& lobby = LobbyInternals::Of(roster);
  return lobby.state().index().NameInUse(name);
}

int FindPlayingByPrefix(Roster roster, std::string_view text) {
  Lobby& lobby = LobbyInternals::Of(roster);
  const std::string_view prefix = TrimView(text);
  // The set is in ascending order, so the first match is the lowest slot. With "Anna" in slot 3
  // and "Andy" in slot 7, "an" gives 3 and "and" gives 7; a blank text matches the first playing
  // slot.
  for (const int slot : lobby.state().index().playing().numbers()) {
    const std::string_view name = TrimView(lobby.state().Slot(slot)->Name);
    if (name.size() < prefix.size()) continue;
    if (EqualsNoCase(name.substr(0, prefix.size()), prefix)) return slot;
  }
  return 0;
}

int CountPlaying(Roster roster) {
  Lobby& lobby = LobbyInternals::Of(roster);
  return static_cast<int>(lobby.state().index().playing().size());
}

std::string SlotAddress(Roster roster, int slot) {
  Lobby& lobby = LobbyInternals::Of(roster);
  return lobby.state().IsSlotNumber(slot) ? LobbyInternals::transport(lobby).RemoteAddress(slot)
                                          : std::string();
}

void ReportPlayerDetails(Roster roster, int slot) {
  Lobby& lobby = LobbyInternals::Of(roster);
  if (!SlotPlaying(lobby, slot)) return;
  PlayerDetails details;
  details.slot = slot;
  details.generation = LobbyInternals::transport(lobby).Generation(slot);
  details.name = Trim(lobby.state().SlotName(slot));
  details.address = SlotAddress(lobby, slot);
  details.access = lobby.state().SlotAccess(slot);
  details.guild = Trim(lobby.state().SlotGuild(slot));
  lobby.observer().OnPlayerDetails(details);
}

void CloseSlot(Outbox out, int slot) {
  Lobby& lobby = LobbyInternals::Of(out);
  if (slot <= 0) return;
  lobby.EndConnection(slot, ConnectionEnd::kClosedByServer);
}

SlotTicket TicketFor(Roster roster, int slot) {
  Lobby& lobby = LobbyInternals::Of(roster);
  return SlotTicket{slot, lobby.state().IsSlotNumber(slot)
                              ? LobbyInternals::transport(lobby).Generation(slot)
                              : 0};
}

bool TicketValid(Roster roster, const SlotTicket& ticket) {
  Lobby& lobby = LobbyInternals::Of(roster);
  // The slot number alone is not enough: a newer connection may occupy it, and then the
  // generations differ.
  return SlotConnected(lobby, ticket.slot) &&
         LobbyInternals::transport(lobby).Generation(ticket.slot) == ticket.generation;
}

void HoldSlot(HeldRequest held, int slot) {
  Lobby& lobby = LobbyInternals::Of(held);
  SlotInput* input = LobbyInternals::Input(lobby, slot);
  if (input == nullptr) return;
  input->Hold();
  LobbyInternals::StartHold(lobby, slot);
}

void ReleaseSlot(HeldRequest held, const SlotTicket& ticket) {
  Lobby& lobby = LobbyInternals::Of(held);
  if (!TicketValid(lobby, ticket)) return;
  // The ticket is captured by value because the caller's may be gone when the event runs. It is
  // checked again inside, since the connection can end between the post and the event.
  lobby.Post([&lobby, ticket] {
    if (!TicketValid(lobby, ticket)) return;
    ResumeInput(lobby, ticket.slot);
  });
}

HashClient HashClientFor(HeldRequest held, const SlotTicket& ticket) {
  Lobby& lobby = LobbyInternals::Of(held);
  // The address is read now, but validity is worked out afresh at each call of the function, so it
  // turns false as soon as the connection ends.
  return HashClient{SlotAddress(lobby, ticket.slot),
                    [&lobby, ticket] { return TicketValid(lobby, ticket); }};
}

}  // namespace parlowen
