#include "session/receive.h"

#include "net/framing.h"
#include "net/notices.h"
#include "session/lobby.h"
#include "session/outgoing.h"
#include "session/slots.h"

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
  void OnFlood(FloodVerdict verdict) override { KickSlot(lobby_, slot_, FloodReason(verdict)); }
  std::int64_t NowMs() override { return lobby_.clock().NowMs(); }
  bool Administrator() override { return lobby_.state().SlotAccess(slot_) > 0; }

 private:
  Lobby& lobby_;
  int slot_;
};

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
  lobby.AssertOnServerThread();
  PlayerSlot* record = lobby.state().Slot(slot);
  SlotInput* input = lobby.Input(slot);
  if (record == nullptr || input == nullptr || !SlotConnected(lobby, slot)) return;
  SlotInputEvents events(lobby, slot);
  input->Resume(*record, events);
  if (!input->held()) lobby.transport().ResumeReading(slot);
}

}  // namespace parlowen
