#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session/views.h"
#include "store/hash_pool.h"

// The slot predicates and look-ups, the ends of a connection, and the connection identity that
// asynchronous work carries. Server thread only. Slot numbers outside 1..MAX_PLAYERS are answered
// as "no such slot" (false, empty, 0) and never fail.
namespace parlowen {

class Lobby;

// The slot carries a connection that has not ended (EndConnection marks the end at once).
bool SlotConnected(Roster roster, int slot);
bool SlotPlaying(Roster roster, int slot);
bool SlotHasName(Roster roster, int slot);
// Some connected slot carries this name (both trimmed, letter case ignored). One hash look-up.
bool NameLoggedIn(Roster roster, std::string_view name);
// The lowest playing slot whose trimmed name starts with the trimmed text (case ignored), or 0.
// Walks the playing slots only.
int FindPlayingByPrefix(Roster roster, std::string_view text);
// The playing slots (SlotPlaying); the size of their set.
int CountPlaying(Roster roster);
// The peer's IPv4 address in dotted form; empty for a slot without a connection.
std::string SlotAddress(Roster roster, int slot);

// Tells the observer the playing slot's details (OnPlayerDetails); nothing for a slot that is not
// playing.
void ReportPlayerDetails(Roster roster, int slot);

// Appends "Connection from ADDRESS has been terminated." to the Main pane and ends the slot's
// connection, its queued output flushed first (so an alert sent just before gets out). A playing
// slot's account is saved at the end of the turn (Lobby::EndConnection). Does nothing for slot 0
// or less, and for a slot whose connection has already ended (no second line for one connection).
void CloseSlot(Outbox out, int slot);

// Names one connection of a slot: a result that arrives for a connection that has gone (the slot
// closed, or reused by a newer connection) is recognised by its generation and dropped.
struct SlotTicket {
  int slot = 0;
  std::uint64_t generation = 0;
};
SlotTicket TicketFor(Roster roster, int slot);
// True while the ticket's connection is still the slot's connection and still connected.
bool TicketValid(Roster roster, const SlotTicket& ticket);

// Pausing a slot while its request waits for the hash workers: from HoldSlot on, the slot's
// further input (bytes already buffered and bytes still arriving) is kept in stream order and not
// cut or handled. The connection is still read, so that its end is seen at once and frees the
// slot (and drops its queued hash work) without waiting for an answer; more than
// Lobby::kMaxHeldInput bytes read while held is Data Flooding. ReleaseSlot resumes handling, in
// order, from a fresh event of the server thread (never from inside the caller). Releasing a
// ticket that is no longer valid does nothing.
void HoldSlot(HeldRequest held, int slot);
void ReleaseSlot(HeldRequest held, const SlotTicket& ticket);

// Hash work for the ticket's connection: admitted by the slot's address, and wanted while the
// ticket is valid, so that work queued for a connection that has ended is dropped unrun.
HashClient HashClientFor(HeldRequest held, const SlotTicket& ticket);

}  // namespace parlowen
