#pragma once

#include <cstdint>
#include <string_view>

#include "net/framing.h"

// The receive policy of a slot: what the session makes of the items SlotInput (net/framing.h)
// hands out. Server thread only.
namespace parlowen {

class Lobby;

// The flood limits: while a window is open (kFloodWindowMs from its start), the deliveries after
// the one that opened it may together bring at most kFloodByteLimit bytes and kFloodMessageLimit
// messages. An administrator (access above 0) is never kicked for either.
inline constexpr std::int32_t kFloodByteLimit = 1000;
inline constexpr std::int32_t kFloodMessageLimit = 25;
// A delivery that is exactly this text is a status query.
inline constexpr std::string_view kStatusQuery = "top";

enum class FloodVerdict { kNone, kDataFlooding, kPacketFlooding };

// The verdict on the counts of an open window: past kFloodByteLimit bytes Data Flooding, else past
// kFloodMessageLimit messages Packet Flooding; kNone for an administrator.
FloodVerdict JudgeFloodWindow(const FloodWindow& window, bool administrator);
// "Data Flooding", "Packet Flooding", or "" for kNone: the kick reasons.
std::string_view FloodReason(FloodVerdict verdict);
// KickSlot with the verdict's reason, counted under its kick reason; nothing for kNone.
void KickForFlooding(Lobby& lobby, int slot, FloodVerdict verdict);

// One delivery (one completed read) of bytes for the slot: answers the status query ("top" as
// the whole delivery: the reply, then CloseSlot), keeps the incomplete rest of the stream in the
// slot's input, hands every complete non-empty message to the lobby's message handler in stream
// order, then judges the flood window on the lobby's clock and kicks with KickSlot ("Data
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
