#pragma once

#include <string_view>

// ReceiveData: the receive steps of framing.h bound to the server. Server thread only.
namespace parlowen {

class Server;

// One delivery (one completed read) of bytes for the slot: answers the status query ("top" as
// the whole delivery: the reply, then CloseSlot), keeps the incomplete rest of the stream in the
// slot's RecvBuffer, runs HandleMessage for every complete non-empty message in stream order,
// then applies the flood window on server.clock().NowMs() and kicks with KickSlot ("Data
// Flooding", "Packet Flooding"). Input that runs past 64 KiB without a MSG_END is kicked for
// "Data Flooding" before it is buffered. While the slot is held (HoldSlot) the delivery waits
// and is handled after ReleaseSlot. Does nothing for a number outside 1..MAX_PLAYERS.
void ReceiveData(Server& server, int slot, std::string_view bytes);

// Handles, in order, the input that waited while the slot was held; called for ReleaseSlot.
void ResumeInput(Server& server, int slot);

}  // namespace parlowen
