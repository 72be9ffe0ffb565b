/*
 * Joins a slot's SlotInput to the server. Both entry points look up the slot's record and input,
 * then pass them an event adapter through which the input calls back into message handling, the
 * status reply and kicks.
 */
#include "net/receive.h"

#include "core/server.h"
#include "net/framing.h"
#include "net/network.h"
#include "net/notices.h"
#include "net/outgoing.h"
#include "net/slots.h"
#include "protocol/dispatch.h"

namespace parlowen {
namespace {

// Lives on the stack for a single Deliver or Resume call and holds a plain reference to the
// server, so it must not be kept longer. OnStatusQuery and OnFlood can end the connection while
// that call is still running.
class ServerInputEvents final : public InputEvents {
 public:
  ServerInputEvents(Server& server, int slot) : server_(server), slot_(slot) {}

  void OnStatusQuery() override {
    // Counts playing slots only; connections still without a player in play are left out.
    SendToSlot(server_, slot_, StatusReply(CountPlaying(server_)));
    CloseSlot(server_, slot_);
  }
  void OnMessage(std::string_view message) override { HandleMessage(server_, slot_, message); }
  void OnFlood(FloodVerdict verdict) override { KickSlot(server_, slot_, FloodReason(verdict)); }
  std::int64_t NowMs() override { return server_.clock().NowMs(); }

 private:
  Server& server_;
  int slot_;
};

}  // namespace

void ReceiveData(Server& server, int slot, std::string_view bytes) {
  server.AssertOnServerThread();
  PlayerSlot* record = server.state().Slot(slot);
  SlotInput* input = server.net().Input(slot);
  if (record == nullptr || input == nullptr) return;
  ServerInputEvents events(server, slot);
  input->Deliver(*record, bytes, events);
}

void ResumeInput(Server& server, int slot) {
  server.AssertOnServerThread();
  PlayerSlot* record = server.state().Slot(slot);
  SlotInput* input = server.net().Input(slot);
  if (record == nullptr || input == nullptr) return;
  ServerInputEvents events(server, slot);
  input->Resume(*record, events);
}

}  // namespace parlowen
