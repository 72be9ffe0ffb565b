/*
 * Answers questions about slots and carries each connection from acceptance to its end. The
 * predicates build on SlotConnected, which checks the slot number before anything else is read.
 * Closes by the server, by the peer and after socket errors meet in EndConnection, while tickets
 * let late results recognise a connection that has since been replaced.
 */
#include "net/slots.h"

#include "core/server.h"
#include "core/text.h"
#include "net/network.h"
#include "net/outgoing.h"
#include "store/account_store.h"
#include "store/ban_list.h"

// The predicates read only the element's state and the slot record. They need a started server
// (the network exists from Start() on).
namespace parlowen {
namespace {

constexpr std::string_view kBannedAlert =
    "You have been banned from Parlowen, and can no longer play until it is lifted.";

const PlayerSlot* Record(Server& server, int slot) {
  return server.state().Slot(slot);
}

}  // namespace

bool SlotConnected(Server& server, int slot) {
  // The range test comes first so that State is not asked about a number outside the table.
  return server.state().IsSlotNumber(slot) && server.net().State(slot) == 7;
}

bool SlotPlaying(Server& server, int slot) {
  // Record is dereferenced without a null check; this relies on SlotConnected having accepted the
  // number first.
  return SlotConnected(server, slot) && Record(server, slot)->Playing == kTrue;
}

bool SlotHasName(Server& server, int slot) {
  return SlotConnected(server, slot) && !TrimView(Record(server, slot)->Name).empty();
}

bool NameLoggedIn(Server& server, std::string_view name) {
  const std::string_view wanted = TrimView(name);
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    if (SlotConnected(server, slot) && EqualsNoCase(TrimView(Record(server, slot)->Name), wanted)) {
      return true;
    }
  }
  return false;
}

int FindPlayingByPrefix(Server& server, std::string_view text) {
  const std::string_view prefix = TrimView(text);
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    if (!SlotPlaying(server, slot)) continue;
    const std::string_view name = TrimView(Record(server, slot)->Name);
    // Names shorter than the prefix cannot match. For the text "ann", the name "Annabel" passes (7
    // against 3) and its first three letters are then compared without regard to case.
    if (name.size() < prefix.size()) continue;
    if (EqualsNoCase(name.substr(0, prefix.size()), prefix)) return slot;
  }
  return 0;
}

int CountPlaying(Server& server) {
  int count = 0;
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    if (SlotPlaying(server, slot)) ++count;
  }
  return count;
}

std::string SlotAddress(Server& server, int slot) {
  return server.state().IsSlotNumber(slot) ? server.net().RemoteHostIP(slot) : std::string();
}

int NextFreeSlot(Server& server) {
  const int slot = server.net().LowestFreeSlot();
  return server.state().IsSlotNumber(slot) ? slot : 0;
}

void CloseSlot(Server& server, int slot) {
  if (slot <= 0) return;
  EndConnection(server, slot, ConnectionEnd::kClosedByServer);
}

void AcceptOnFreeSlot(Server& server, int element) {
  if (element != 0) return;
  const int slot = NextFreeSlot(server);
  if (slot == 0) return;
  // Clear the old connection first, then the record, then accept, so the new connection does not
  // start with its predecessor's data. If Accept fails, the slot stays reset and OnSlotConnected
  // is not run.
  server.net().CloseElement(slot, false);
  server.state().ResetSlot(slot);
  if (!server.net().Accept(slot)) return;
  OnSlotConnected(server, slot);
}

void OnSlotConnected(Server& server, int slot) {
  if (slot <= 0) return;
  const std::string address = SlotAddress(server, slot);
  // Checked before the pane line and LoadAccount, so a banned address gets no "Received
  // connection" line, though its close still writes the "terminated" one.
  if (AddressBanned(server, address)) {
    SendAlertAndClose(server, slot, kBannedAlert);
    return;
  }
  server.panes().AppendChatLine(Pane::Main, "Received connection from " + address + ".");
  LoadAccount(server, slot);
}

void OnPeerClosed(Server& server, int slot) {
  EndConnection(server, slot, ConnectionEnd::kPeerClosed);
}

void OnSocketError(Server& server, int element, int number, std::string_view description) {
  server.observer().OnSocketError(element, number, std::string(description));
  // Element 0 stops at the report, since it has no slot to free.
  if (element >= 1) EndConnection(server, element, ConnectionEnd::kFailed);
}

void EndConnection(Server& server, int slot, ConnectionEnd how) {
  // This guard makes a second end harmless: once the slot has left the connected state, a later
  // call saves, reports and logs nothing.
  if (!SlotConnected(server, slot)) return;
  // Must run before CloseElement, because SlotPlaying is false once the slot is no longer
  // connected and the account would not be saved.
  if (SlotPlaying(server, slot)) {
    // A failed write is lost, as every failed write is; the slot is freed regardless.
    (void)SaveAccount(server, slot);
    server.observer().OnPlayerLeft(slot);
  }
  const bool by_server = how == ConnectionEnd::kClosedByServer;
  if (by_server) {
    // Written before the close because SlotAddress needs the connection to still be there.
    server.panes().AppendChatLine(
        Pane::Main, "Connection from " + SlotAddress(server, slot) + " has been terminated.");
  }
  // The same flag chooses the flush: true lets a queued alert go out first, false closes without
  // waiting.
  server.net().CloseElement(slot, by_server);
}

SlotTicket TicketFor(Server& server, int slot) {
  // A number outside the table gets generation 0; TicketValid rejects such a ticket by its slot
  // number anyway.
  return SlotTicket{slot, server.state().IsSlotNumber(slot) ? server.net().Generation(slot) : 0};
}

bool TicketValid(Server& server, const SlotTicket& ticket) {
  // Being connected is not enough, as the slot may have been reused: a ticket for slot 3 with
  // generation 8 fails once slot 3 reports generation 9.
  return SlotConnected(server, ticket.slot) &&
         server.net().Generation(ticket.slot) == ticket.generation;
}

void HoldSlot(Server& server, int slot) {
  if (server.state().IsSlotNumber(slot)) server.net().Hold(slot);
}

void ReleaseSlot(Server& server, const SlotTicket& ticket) {
  // Takes a ticket where HoldSlot takes a bare number, because the release may come long after the
  // hold and must not resume a newer connection on the same slot.
  if (TicketValid(server, ticket)) server.net().Release(ticket.slot, ticket.generation);
}

}  // namespace parlowen
