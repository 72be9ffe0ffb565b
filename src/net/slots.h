#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The slot predicates and look-ups, and the connection identity that asynchronous work carries.
// Server thread only. Slot numbers outside 1..MAX_PLAYERS are answered as "no such slot" (false,
// empty, 0) and never fail.
namespace parlowen {

class Server;

bool SlotConnected(Server& server, int slot);
bool SlotPlaying(Server& server, int slot);
bool SlotHasName(Server& server, int slot);
// Some connected slot carries this name (both trimmed, letter case ignored).
bool NameLoggedIn(Server& server, std::string_view name);
// The lowest playing slot whose trimmed name starts with the trimmed text (case ignored), or 0.
int FindPlayingByPrefix(Server& server, std::string_view text);
int CountPlaying(Server& server);
// The peer's IPv4 address in dotted form; empty for a slot without a connection.
std::string SlotAddress(Server& server, int slot);

// The lowest free slot, or 0 when every slot is taken.
int NextFreeSlot(Server& server);

// Appends "Connection from ADDRESS has been terminated." to the Main pane and closes the slot's
// connection. A playing slot's account is saved first (see network.h, EndConnection). Does nothing
// for slot 0 or less.
void CloseSlot(Server& server, int slot);

// Names one connection of a slot: a result that arrives for a connection that has gone (the slot
// closed, or reused by a newer connection) is recognised by its generation and dropped.
struct SlotTicket {
  int slot = 0;
  std::uint64_t generation = 0;
};
SlotTicket TicketFor(Server& server, int slot);
// True while the ticket's connection is still the slot's connection and still connected.
bool TicketValid(Server& server, const SlotTicket& ticket);

// Pausing a slot while its request waits for the hash workers: from HoldSlot on, the slot's
// further input (bytes already buffered and bytes still arriving) is kept in stream order and not
// cut or handled. ReleaseSlot resumes handling, in order, from a fresh event of the server thread
// (never from inside the caller). Releasing a ticket that is no longer valid does nothing.
void HoldSlot(Server& server, int slot);
void ReleaseSlot(Server& server, const SlotTicket& ticket);

}  // namespace parlowen
