#include "session/receive.h"

#include <optional>

#include "session/lobby.h"
#include "session/lobby_internal.h"
#include "session/outgoing.h"
#include "session/slots.h"
#include "wire/messages.h"
#include "wire/notices.h"

namespace parlowen {
namespace {

// Pulls the items of the turn the slot's input has opened and answers each, in stream order.
// When the turn stopped for a full batch, the rest waits (the connection unread meanwhile) and
// goes on from a fresh event, after the events that are ready now: other connections' reads and
// writes.
void RunTurn(Lobby& lobby, int slot, SlotInput& input) {
  while (const std::optional<InputItem> item = input.Next(lobby.clock())) {
    switch (item->kind) {
      case InputKind::kDelivery:
        // The query is answered and the steps go on: its text is buffered as any other.
        if (item->text == kStatusQuery) {
          SendToSlot(lobby, slot, StatusReply(CountPlaying(lobby)));
          CloseSlot(lobby, slot);
        }
        break;
      case InputKind::kOverlong:
        KickForFlooding(lobby, slot, FloodVerdict::kDataFlooding);
        break;
      case InputKind::kMessage:
        lobby.HandleMessage(slot, item->text);
        break;
      case InputKind::kCounted:
        KickForFlooding(lobby, slot,
                        JudgeFloodWindow(input.window(),
                                         wire::IsAdministrator(lobby.state().SlotAccess(slot))));
        break;
    }
  }
  if (input.held() || !input.HasWaitingInput()) return;
  LobbyInternals::transport(lobby).PauseReading(slot);
  lobby.Post([&lobby, ticket = TicketFor(lobby, slot)] {
    if (TicketValid(lobby, ticket)) ContinueInput(lobby, ticket.slot);
  });
}

// Goes on with the slot's waiting input (`step`: Resume after a hold, Continue after a batch),
// then reads on once nothing of it waits any more.
void GoOn(Lobby& lobby, int slot, bool (SlotInput::*step)()) {
  lobby.AssertOnServerThread();
  SlotInput* input = LobbyInternals::Input(lobby, slot);
  if (input == nullptr || !SlotConnected(lobby, slot)) return;
  if ((input->*step)()) RunTurn(lobby, slot, *input);
  if (input->held() || input->HasWaitingInput()) return;
  if (!lobby.EndIfPeerClosed(slot)) LobbyInternals::transport(lobby).ResumeReading(slot);
}

}  // namespace

FloodVerdict JudgeFloodWindow(const FloodWindow& window, bool administrator) {
  if (administrator) return FloodVerdict::kNone;
  if (window.ByteCount > kFloodByteLimit) return FloodVerdict::kDataFlooding;
  if (window.MessageCount > kFloodMessageLimit) return FloodVerdict::kPacketFlooding;
  return FloodVerdict::kNone;
}

std::string_view FloodReason(FloodVerdict verdict) {
  switch (verdict) {
    case FloodVerdict::kDataFlooding:
      return "Data Flooding";
    case FloodVerdict::kPacketFlooding:
      return "Packet Flooding";
    case FloodVerdict::kNone:
      break;
  }
  return "";
}

void KickForFlooding(Lobby& lobby, int slot, FloodVerdict verdict) {
  if (verdict == FloodVerdict::kNone) return;
  KickSlot(lobby, slot, FloodReason(verdict),
           verdict == FloodVerdict::kPacketFlooding ? KickReason::kPacketFlooding
                                                    : KickReason::kDataFlooding);
}

void ReceiveData(Lobby& lobby, int slot, std::string_view bytes) {
  lobby.AssertOnServerThread();
  SlotInput* input = LobbyInternals::Input(lobby, slot);
  if (input == nullptr || !SlotConnected(lobby, slot)) return;
  if (input->Deliver(bytes)) RunTurn(lobby, slot, *input);
}

void ResumeInput(Lobby& lobby, int slot) {
  GoOn(lobby, slot, &SlotInput::Resume);
}

void ContinueInput(Lobby& lobby, int slot) {
  GoOn(lobby, slot, &SlotInput::Continue);
}

}  // namespace parlowen
