// The two ways of stopping the server. Both run on the server thread, without yielding: nothing
// else runs between their steps, so no connection can arrive or be served half-way through.
#include "net/network.h"
#include "server/server.h"
#include "session/accounts.h"
#include "session/lobby.h"
#include "session/logging.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "store/store_writer.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

// Queues the shutdown notice on every connected slot; one shared body for all of them.
void NotifyConnectedSlots(Lobby& lobby) {
  const Bytes notice = MakeBytes(ShutdownNotice());
  lobby.state().index().connected().ForEach(
      [&lobby, &notice](int slot) { SendToSlot(lobby, slot, notice); });
}

// Releases every connected slot's socket after its queued output (the notice above) has been
// written. The records stay as they are; no pane line, no log line, no save.
void ReleaseConnectedSlots(Lobby& lobby) {
  lobby.state().index().connected().ForEach([&lobby](int slot) { lobby.ReleaseConnection(slot); });
}

}  // namespace

// "Close": every connected peer is told first, so that no game takes the stop for a lost
// connection; then the accounts of the playing slots are saved while the slots still carry them,
// the sockets are released, and the chat panes are saved last so that the snapshot holds every
// line written up to the stop. Connections that ended earlier in this turn are finished (saved and
// closed) first, as they would have been at the end of the turn. Last, the server thread waits
// until the store writer has written everything handed to it, so that no save is lost when the
// process exits.
void Server::Close() {
  AssertOnServerThread();
  if (stopped_) return;
  stopped_ = true;
  // A start-up that failed never listened: no player can have come, and nothing is saved.
  if (!net_ || !net_->Listening()) {
    RunStopHooks();
    return;
  }
  lobby().SweepEnded();
  net_->CloseListener();
  lobby().StopIdleSweep();
  NotifyConnectedSlots(lobby());
  SaveAllAccounts(lobby());
  ReleaseConnectedSlots(lobby());
  // A snapshot that cannot be written is said on standard error; the stop goes on.
  SaveChatPanes(lobby());
  writer().Drain();
  parts_->DrainDatabase();
  lobby().CancelSaveWaits();
  observer_->OnListenerState(false);
  RunStopHooks();
}

// "Close Server": the emergency stop. The listener goes first, then every connected peer gets the
// notice and its connection is closed. No account, no pane and no log line is written (but the
// connections that ended before the stop are finished as they would have been). Writes handed to
// the store writer before the stop are not waited for here; they are finished when the writer is
// destroyed with the server.
void Server::CloseServer() {
  AssertOnServerThread();
  if (stopped_) return;
  stopped_ = true;
  if (!net_) {
    RunStopHooks();
    return;
  }
  lobby().SweepEnded();
  net_->CloseListener();
  lobby().StopIdleSweep();
  NotifyConnectedSlots(lobby());
  ReleaseConnectedSlots(lobby());
  lobby().CancelSaveWaits();
  observer_->OnListenerState(false);
  RunStopHooks();
}

}  // namespace parlowen
