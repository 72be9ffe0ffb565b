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
// connection, its queued output flushed first (so an alert sent just before gets out). A playing
// slot's account is saved first (EndConnection). Does nothing for slot 0 or less, and for a slot
// whose connection has already ended (no second line for one connection).
void CloseSlot(Server& server, int slot);

// The connection events of the socket component.
//
// A connection request on the listener (element 0; any other element does nothing): the lowest
// free slot is reset and takes the connection (Network::Accept), then OnSlotConnected. With no
// free slot nothing takes it, and the network closes it at once.
void AcceptOnFreeSlot(Server& server, int element);
// A new connection on the slot: a banned address gets the ALERTMSG and is closed; any other gets
// "Received connection from ADDRESS." on the Main pane, then LoadAccount (which, with the slot
// still nameless, loads nothing and drops no input).
void OnSlotConnected(Server& server, int slot);
// The peer closed the connection (or reset it): the slot leaves the connected state, without a
// log line.
void OnPeerClosed(Server& server, int slot);
// A socket failed: the operator is told (observer().OnSocketError, which never blocks) and the
// slot is freed at once. Element 0 (the listener) is only reported; it keeps listening.
void OnSocketError(Server& server, int element, int number, std::string_view description);

// How a connection ended, for EndConnection.
enum class ConnectionEnd {
  kClosedByServer,  // CloseSlot: the Main-pane line, queued output flushed first
  kPeerClosed,      // no line, closed at once
  kFailed,          // no line (the error was reported), closed at once
};
// The one place every connection of a slot ends, at most once per connection: when the slot is
// playing, its account is saved (SaveAccount) and the front end told (OnPlayerLeft); then the
// connection is closed. Does nothing for a slot without a connection.
void EndConnection(Server& server, int slot, ConnectionEnd how);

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
