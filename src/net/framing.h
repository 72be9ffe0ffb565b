#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/frame.h"

// The receive side of a slot as plain functions over bytes and a clock: cutting the stream into
// messages at MSG_END, the flood window, the cap on input without a MSG_END, and the holding of a
// slot's input while one of its requests waits. No sockets and no Server: ReceiveData (receive.h)
// binds these to the server. Single-threaded; the caller owns every object passed in.
namespace parlowen {

// A window lasts this long from WindowStart; the deliveries after the one that opened it may
// together bring at most kFloodByteLimit bytes and kFloodMessageLimit messages.
inline constexpr std::int64_t kFloodWindowMs = 1000;
inline constexpr std::int32_t kFloodByteLimit = 1000;
inline constexpr std::int32_t kFloodMessageLimit = 25;
// Input that runs longer than this without a MSG_END gets the slot kicked for "Data Flooding",
// whatever its access level.
inline constexpr std::size_t kMaxUnterminatedInput = 64 * 1024;
// At most this many messages are handled in one turn (one Deliver or Continue); the rest of a
// burst waits and is handled from later events, so other connections are served in between.
inline constexpr int kMessagesPerBatch = 64;
// A delivery that is exactly this text is a status query.
inline constexpr std::string_view kStatusQuery = "top";

// The receive fields of a connection's record: what waits without a MSG_END, and the flood
// window's counters.
struct ReceiveState {
  std::string RecvBuffer;
  std::int32_t MessageCount = 0;
  std::int32_t ByteCount = 0;
  std::int64_t WindowStart = 0;  // monotonic milliseconds; 0 = no window opened yet
};

// Input buffer capacity kept while it still holds bytes; see FitInputBuffer.
inline constexpr std::size_t kKeptInputCapacity = 1024;

// Gives back an input buffer's memory: all of it once the buffer is empty, and the excess once it
// holds less than a quarter of a capacity past kKeptInputCapacity. So a connection between
// messages keeps no input buffer, and one large message does not pin its size for good.
void FitInputBuffer(std::string& buffer);

enum class FloodVerdict { kNone, kDataFlooding, kPacketFlooding };

// "Data Flooding", "Packet Flooding", or "" for kNone: the kick reasons.
std::string_view FloodReason(FloodVerdict verdict);

// The flood steps that follow the cutting of one delivery of `count` bytes, at `now_ms` on the
// monotonic clock: ByteCount grows by `count`; while the window is open (now < WindowStart +
// 1000) a player who is not an `administrator` past 1000 bytes is Data Flooding, else past 25
// messages Packet Flooding, and an administrator is never either; once the window has run out, it
// reopens at `now_ms` with both counters cleared (that delivery is not counted). A WindowStart of 0
// means no window has opened yet. The counters saturate instead of wrapping. A verdict clears
// nothing.
FloodVerdict ApplyFloodWindow(ReceiveState& record, std::size_t count, std::int64_t now_ms,
                              bool administrator);

// True when `bytes`, appended to input that ends in `tail` bytes without a MSG_END, holds a run
// of more than kMaxUnterminatedInput bytes without a MSG_END (the tail counts toward its first).
bool OverInputLimit(std::size_t tail, std::string_view bytes);

// What the receive steps ask of their surroundings.
class InputEvents {
 public:
  virtual ~InputEvents() = default;
  // The delivery was exactly "top": answer it and close the slot. The steps then go on.
  virtual void OnStatusQuery() = 0;
  // One complete, non-empty message, without its MSG_END, in stream order. The text lies in the
  // delivered bytes or in the record's RecvBuffer: it is valid until this call returns, and the
  // handler must not change RecvBuffer.
  virtual void OnMessage(std::string_view message) = 0;
  // The slot passed a limit: kick it with FloodReason(verdict).
  virtual void OnFlood(FloodVerdict verdict) = 0;
  virtual std::int64_t NowMs() = 0;
  // The slot's player is an administrator (access above 0) now: never kicked for flooding.
  virtual bool Administrator() = 0;
  // A turn handled kMessagesPerBatch messages and more wait: call Continue() from a fresh event
  // (and read no more of the connection until the waiting input is done).
  virtual void OnBatchDone() = 0;
};

// The receive state of one connection beyond the four fields of its record (RecvBuffer,
// MessageCount, ByteCount, WindowStart).
//
// Deliver() runs the steps for one delivery: the status query test, the input cap, the append to
// RecvBuffer, the cutting (every MSG_END adds 1 to MessageCount, every non-empty piece goes to
// OnMessage), then ApplyFloodWindow and OnFlood when a limit is passed.
//
// Batches: one turn handles at most kMessagesPerBatch messages. A turn that stops for that reason
// keeps the rest as a hold does and calls OnBatchDone; Continue() goes on from there.
//
// Holding: after Hold() (typically called from inside OnMessage), the cutting stops after the
// current message; the rest of that delivery waits in RecvBuffer and later deliveries wait
// whole, in order. A hold ends a part of its delivery: the bytes handled up to it take the flood
// steps on Resume, as a delivery of their own, so the messages after a request that waited (a
// login, a friend add) count towards the window that the first part opened, however the client
// packed them into reads. Resume() clears the hold and goes on exactly where it stopped: the paused
// delivery's remaining messages, then the flood steps of its remaining bytes, then each waiting
// delivery in turn, until done or held again. So a slot's input is handled once and in stream
// order, and held input counts toward the flood window when it is handled (its clock is read
// then).
//
//        Deliver / Resume           OnMessage calls Hold()
//   idle ----------------> cutting ---------------------> held --(Resume)--> cutting
//     ^                    |     | a batch is full
//     |  all cut, flood    |     +-----------> waiting --(Continue)--> cutting
//     +--- steps done -----+
class SlotInput {
 public:
  void Deliver(ReceiveState& record, std::string_view bytes, InputEvents& events);
  void Hold() { held_ = true; }
  void Resume(ReceiveState& record, InputEvents& events);
  // Handles the next batch of waiting input; nothing while held (the Resume goes on then).
  void Continue(ReceiveState& record, InputEvents& events);
  // Forgets the hold and every waiting delivery; for a new connection on the slot.
  void Reset();

  bool held() const { return held_; }
  // Deliveries (or the rest of one) not yet handled.
  bool HasWaitingInput() const { return paused_ || !waiting_.empty(); }

 private:
  void Run(ReceiveState& record, std::string_view bytes, InputEvents& events);
  // Cuts and handles the messages of `text` from its start, counting them in `record`; returns how
  // many of its bytes were handled, and sets `stopped` when a hold or a full batch ended the turn
  // before the last MSG_END. The handlers must not change `text` meanwhile.
  std::size_t Cut(std::string_view text, ReceiveState& record, InputEvents& events, bool& stopped);
  // Cuts and handles messages from RecvBuffer, then fits it; false when a hold or a full batch
  // stopped it. `used`: the bytes of RecvBuffer handled.
  bool CutMessages(ReceiveState& record, InputEvents& events, std::size_t& used);
  // A hold ended a part of the delivery after `used` bytes: that part takes the flood steps when
  // the slot is resumed, before the rest is cut.
  void EndPart(std::size_t used);
  void FinishDelivery(ReceiveState& record, InputEvents& events);
  void RunWaiting(ReceiveState& record, InputEvents& events);
  // Asks for a Continue when the turn stopped for a full batch.
  void EndTurn(InputEvents& events);

  bool held_ = false;
  bool busy_ = false;    // inside Run or Resume: a nested delivery waits instead
  bool paused_ = false;  // a delivery stopped by a hold; its remaining messages are in RecvBuffer
  std::size_t paused_count_ = 0;
  std::size_t part_bytes_ = 0;  // bytes of a part ended by a hold, to count when resumed
  int handled_ = 0;             // messages handled in this turn
  std::vector<std::string> waiting_;
};

}  // namespace parlowen
