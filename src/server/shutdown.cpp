// The two ways of stopping the server. Both run on the server thread, without yielding: nothing
// else runs between their steps, so no connection can arrive or be served half-way through.
#include "core/server.h"
#include "net/network.h"
#include "net/notices.h"
#include "net/outgoing.h"
#include "net/slots.h"
#include "store/account_store.h"
#include "store/event_log.h"

namespace parlowen {
namespace {

// Queues the shutdown notice on every connected slot; one shared body for all of them.
void NotifyConnectedSlots(Server& server) {
  const Bytes notice = MakeBytes(ShutdownNotice());
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    if (SlotConnected(server, slot)) SendToSlot(server, slot, notice);
  }
}

// Releases every connected slot's socket after its queued output (the notice above) has been
// written. The records stay as they are; no pane line, no log line, no save.
void ReleaseConnectedSlots(Server& server) {
  for (int slot = 1; slot <= server.state().MaxPlayers(); ++slot) {
    if (SlotConnected(server, slot)) server.net().CloseElement(slot, /*flush=*/true);
  }
}

}  // namespace

// "Close": every connected peer is told first, so that no game takes the stop for a lost
// connection; then the accounts of the playing slots are saved while the slots still carry them,
// the sockets are released, and the chat panes are saved last so that the snapshot holds every
// line written up to the stop.
void Server::Close() {
  AssertOnServerThread();
  if (stopped_) return;
  stopped_ = true;
  // A start-up that failed never listened: no player can have come, and nothing is saved.
  if (!net_ || !net_->Listening()) return;
  net_->CloseListener();
  NotifyConnectedSlots(*this);
  SaveAllAccounts(*this);
  ReleaseConnectedSlots(*this);
  SaveChatPanes(*this);
  observer_->OnListenerState(false);
}

// "Close Server": the emergency stop. The listener goes first, then every connected peer gets the
// notice and its connection is closed. No account, no pane and no log line is written.
void Server::CloseServer() {
  AssertOnServerThread();
  if (stopped_) return;
  stopped_ = true;
  if (!net_) return;
  net_->CloseListener();
  NotifyConnectedSlots(*this);
  ReleaseConnectedSlots(*this);
  observer_->OnListenerState(false);
}

}  // namespace parlowen
