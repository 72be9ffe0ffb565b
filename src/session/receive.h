#pragma once

#include <string_view>

// ReceiveData: the receive steps of net/framing.h bound to a slot of the lobby. Server thread only.
namespace parlowen {

class Lobby;

// One delivery (one completed read) of bytes for the slot: answers the status query ("top" as
// the whole delivery: the reply, then CloseSlot), keeps the incomplete rest of the stream in the
// slot's RecvBuffer, hands every complete non-empty message to the lobby's message handler in
// stream order, then applies the flood window on the lobby's clock and kicks with KickSlot ("Data
// Flooding", "Packet Flooding"). Input that runs past 64 KiB without a MSG_END is kicked for
// "Data Flooding" before it is buffered. While the slot is held (HoldSlot) the delivery waits and
// is handled after ReleaseSlot. A delivery of more than kMessagesPerBatch messages is handled in
// batches, in order, the rest from posted events (ContinueInput) with the connection unread
// meanwhile. Does nothing for a slot that is not connected.
void ReceiveData(Lobby& lobby, int slot, std::string_view bytes);

// Handles, in order, the input that waited while the slot was held, then reads on unless it is
// held again; called for ReleaseSlot.
void ResumeInput(Lobby& lobby, int slot);

// Handles the next batch of a burst (at most kMessagesPerBatch messages of net/framing.h), then
// reads on once nothing waits. Posted by the receive steps when a batch is full; nothing while the
// slot is held.
void ContinueInput(Lobby& lobby, int slot);

}  // namespace parlowen
