#pragma once

#include "net/framing.h"
#include "net/transport.h"
#include "session/lobby.h"
#include "session/views.h"

// What only the session layer's own files use of a Lobby: the transport under the slots, the
// slots' receive state, the start of a hold, and the Lobby behind a view. The handlers and the
// operator's commands reach the connections through the session's functions and views instead.
// Included by src/session alone (tools/check-layers.sh keeps the other folders out) and by the
// tests. Server thread only.
namespace parlowen {

class LobbyInternals {
 public:
  // The connections; the session layer's own functions (slots.h, outgoing.h) use it.
  static Transport& transport(Lobby& lobby) { return lobby.parts_.transport; }
  // The slot's receive state (framing); nullptr outside 1..MAX_PLAYERS.
  static SlotInput* Input(Lobby& lobby, int slot) { return lobby.Input(slot); }
  // The slot is held for the hash workers from now on (HoldSlot): its connection goes on being
  // read, so that a peer that closes is seen at once, and what it sends meanwhile waits in order.
  // More than Lobby::kMaxHeldInput bytes of it is Data Flooding.
  static void StartHold(Lobby& lobby, int slot) { lobby.StartHold(slot); }
  // The Lobby behind a view (views.h), for the session functions that take one.
  static Lobby& Of(const Roster& view) { return *view.lobby_; }
  static Lobby& Of(const Outbox& view) { return *view.lobby_; }
  static Lobby& Of(const Journal& view) { return *view.lobby_; }
  static Lobby& Of(const HeldRequest& view) { return *view.lobby_; }
};

}  // namespace parlowen
