#include "session/receive.h"

#include "net/framing.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "wire/messages.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

class SlotInputEvents final : public InputEvents {
 public:
  SlotInputEvents(Lobby& lobby, int slot) : lobby_(lobby), slot_(slot) {}

  void OnStatusQuery() override {
    SendToSlot(lobby_, slot_, StatusReply(CountPlaying(lobby_)));
    CloseSlot(lobby_, slot_);
  }
  void OnMessage(std::string_view message) override { lobby_.HandleMessage(slot_, message); }
  void OnFlood(FloodVerdict verdict) override {
    KickSlot(lobby_, slot_, FloodReason(verdict),
             verdict == FloodVerdict::kPacketFlooding ? KickReason::kPacketFlooding
                                                      : KickReason::kDataFlooding);
  }
  std::int64_t NowMs() override { return lobby_.clock().NowMs(); }
  bool Administrator() override { return wire::IsAdministrator(lobby_.state().SlotAccess(slot_)); }
  // The rest of a burst waits (the connection unread meanwhile) and goes on from a fresh event,
  // after the events that are ready now: other connections' reads and writes.
  void OnBatchDone() override {
    lobby_.transport().PauseReading(slot_);
    lobby_.Post([&lobby = lobby_, ticket = TicketFor(lobby_, slot_)] {
      if (TicketValid(lobby, ticket)) ContinueInput(lobby, ticket.slot);
    });
  }

 private:
  Lobby& lobby_;
  int slot_;
};

// Goes on with the slot's waiting input (`step`: Resume after a hold, Continue after a batch),
// then reads on once nothing of it waits any more.
void GoOn(Lobby& lobby, int slot, void (SlotInput::*step)(ReceiveState&, InputEvents&)) {
  lobby.AssertOnServerThread();
  PlayerSlot* record = lobby.state().Slot(slot);
  SlotInput* input = lobby.Input(slot);
  if (record == nullptr || input == nullptr || !SlotConnected(lobby, slot)) return;
  SlotInputEvents events(lobby, slot);
  (input->*step)(*record, events);
  if (input->held() || input->HasWaitingInput()) return;
  if (!lobby.EndIfPeerClosed(slot)) lobby.transport().ResumeReading(slot);
}

}  // namespace

void ReceiveData(Lobby& lobby, int slot, std::string_view bytes) {
  lobby.AssertOnServerThread();
  PlayerSlot* record = lobby.state().Slot(slot);
  SlotInput* input = lobby.Input(slot);
  if (record == nullptr || input == nullptr || !SlotConnected(lobby, slot)) return;
  SlotInputEvents events(lobby, slot);
  input->Deliver(*record, bytes, events);
}

void ResumeInput(Lobby& lobby, int slot) {
  GoOn(lobby, slot, &SlotInput::Resume);
}

void ContinueInput(Lobby& lobby, int slot) {
  GoOn(lobby, slot, &SlotInput::Continue);
}

}  // namespace parlowen
