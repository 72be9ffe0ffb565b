#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "wire/frame.h"

// The receive side of a connection as plain code over bytes and a clock: cutting the stream into
// messages at MSG_END, counting the flood window, the cap on input without a MSG_END, batches,
// and the holding of a connection's input while one of its requests waits. No sockets and no
// players: what the counts and the deliveries mean (the flood limits, the status query, the kicks)
// is the session's (session/receive.h), which pulls the messages out with SlotInput::Next.
// Single-threaded; the caller owns every object passed in.
namespace parlowen {

// A window lasts this long from WindowStart; the deliveries after the one that opened it are
// counted in it.
inline constexpr std::int64_t kFloodWindowMs = 1000;
// Input that runs longer than this without a MSG_END is refused before it is buffered.
inline constexpr std::size_t kMaxUnterminatedInput = 64 * 1024;
// At most this many messages are handed out in one turn; the rest of a burst waits for the next
// turn (SlotInput::Continue), so other connections are served in between.
inline constexpr int kMessagesPerBatch = 64;
// Input buffer capacity kept while it still holds bytes; see FitInputBuffer.
inline constexpr std::size_t kKeptInputCapacity = 1024;

// The flood window's counts of one connection.
struct FloodWindow {
  std::int32_t MessageCount = 0;  // every MSG_END cut since the window opened
  std::int32_t ByteCount = 0;     // the bytes of the deliveries counted in it
  std::int64_t WindowStart = 0;   // monotonic milliseconds; 0 = no window opened yet
};

// Counts one delivery of `count` bytes at `now_ms`: while the window is open (now < WindowStart +
// kFloodWindowMs) ByteCount grows by `count` and the answer is true, so that the caller compares
// the counts with its limits; once the window has run out, or none has opened yet, it reopens at
// `now_ms` with both counts cleared (that delivery is not counted) and the answer is false. The
// counts saturate instead of wrapping.
bool CountFloodWindow(FloodWindow& window, std::size_t count, std::int64_t now_ms);

// Gives back an input buffer's memory: all of it once the buffer is empty, and the excess once it
// holds less than a quarter of a capacity past kKeptInputCapacity. So a connection between
// messages keeps no input buffer, and one large message does not pin its size for good.
void FitInputBuffer(std::string& buffer);

// True when `bytes`, appended to input that ends in `tail` bytes without a MSG_END, holds a run
// of more than kMaxUnterminatedInput bytes without a MSG_END (the tail counts toward its first).
bool OverInputLimit(std::size_t tail, std::string_view bytes);

// What SlotInput::Next hands out, in stream order.
enum class InputKind {
  kDelivery,  // a delivery's handling begins; `text` is the whole delivery
  kOverlong,  // that delivery would make a run past kMaxUnterminatedInput: dropped, nothing kept
  kMessage,   // one complete, non-empty message without its MSG_END
  kCounted,   // a delivery (or the part before a hold) was counted into an open window: window()
};
struct InputItem {
  InputKind kind;
  // kDelivery and kMessage: valid until the next call of Next, Deliver or Reset.
  std::string_view text;
};

// The receive state of one connection: what waits without a MSG_END (RecvBuffer), the flood
// window, the deliveries that wait their turn, and the hold.
//
// Turns: Deliver(), Continue() and Resume() open a turn, in which Next() hands out the items of
// the waiting input one by one; it answers nothing once the turn is over. For each delivery:
// kDelivery; kOverlong when it is refused (and nothing else of it); else every piece cut at a
// MSG_END (each counted in MessageCount; the non-empty ones handed out as kMessage), then its bytes
// are counted with CountFloodWindow (kCounted when the window was open). The caller pulls until
// Next answers nothing:
//
//   if (input.Deliver(bytes)) {
//     while (auto item = input.Next(clock)) { ... }
//     if (!input.held() && input.HasWaitingInput()) { /* Continue() from a later event */ }
//   }
//
// A turn ends when everything is handled, at a hold, or after kMessagesPerBatch messages where
// another one follows (a delivery's end is not put off). Then the rest of the delivery waits in
// RecvBuffer, and later deliveries wait whole, in order, until Resume() (after a hold) or
// Continue() (after a full batch) goes on exactly where it stopped. So a connection's input is
// handled once and in stream order, and held input counts toward the flood window when it is
// handled (the clock is read then). A hold ends a part of its delivery: the bytes handled up to it
// are counted first thing on Resume, as a delivery of their own, so the messages after a request
// that waited (a login, a friend add) count towards the window that the first part opened,
// however the client packed them into reads.
//
//        Deliver / Resume        Hold() between two Next()
//   idle ----------------> turn ------------------------> held --(Resume)--> turn
//     ^                    |   | a batch is full
//     |  Next answers      |   +-------------> waiting --(Continue)--> turn
//     +----- nothing ------+
class SlotInput {
 public:
  // Takes one delivery. When no turn is open, nothing waits and the input is not held, it opens a
  // turn with it and answers true; `bytes` must then stay valid until Next() has answered nothing
  // (what is left of them is copied before that). Otherwise the bytes are copied and wait their
  // turn, and the answer is false.
  bool Deliver(std::string_view bytes);
  // The next item of the open turn, nothing once it is over. `clock` is read to count a delivery.
  std::optional<InputItem> Next(Clock& clock);

  // From now on the current turn ends after the item just handed out.
  void Hold() { held_ = true; }
  // Ends the hold and opens a turn for what waits (true); inside an open turn (released from
  // inside its own handling) that turn simply goes on (false).
  bool Resume();
  // Opens a turn for the next batch of waiting input (true); nothing while held (Resume goes on
  // then) or while a turn is open (false).
  bool Continue();
  // Everything back to the initial state, the memory given back; for a new connection.
  void Reset();
  // Forgets the hold, the turn and every waiting delivery, and gives back the spare memory of
  // RecvBuffer, whose bytes and the window's counts stay (the connection has ended).
  void DropWaiting();

  bool held() const { return held_; }
  // Deliveries (or the rest of one) not yet handled.
  bool HasWaitingInput() const { return stage_ == Stage::kPaused || !waiting_.empty(); }
  const FloodWindow& window() const { return window_; }
  // The bytes that wait without a MSG_END (and, while the input waits, what is left of the
  // delivery that stopped).
  const std::string& RecvBuffer() const { return buffer_; }

 private:
  enum class Stage {
    kIdle,     // no turn
    kBetween,  // a turn, between two deliveries
    kBegin,    // a turn; delivery_ is next, its kDelivery item not yet handed out
    kAdmit,    // a turn; delivery_ has been announced, the cap test and the append come next
    kCutting,  // a turn; messages are cut from source()
    kCount,    // a turn; the delivery is cut, its bytes are counted next
    kPaused,   // no turn; a delivery stopped by a hold or a full batch, its rest in buffer_
  };
  bool OpenTurn();
  std::string_view source() const { return from_buffer_ ? std::string_view(buffer_) : delivery_; }
  // The cutting stopped at offset_: the rest is kept in buffer_, the turn ends; a hold ends a part.
  void Stop();
  // What is left of source() from offset_ on becomes the whole of buffer_.
  void KeepRest();

  Stage stage_ = Stage::kIdle;
  bool held_ = false;
  bool from_buffer_ = false;    // the cutting reads buffer_ (else delivery_)
  std::size_t offset_ = 0;      // how far source() has been cut
  std::size_t uncounted_ = 0;   // bytes of the current delivery not yet counted
  std::size_t part_bytes_ = 0;  // bytes of a part ended by a hold, counted when resumed
  int handled_ = 0;             // messages cut in this turn
  std::string_view delivery_;   // the delivery being handled: the caller's bytes or owned_
  std::string owned_;           // a waiting delivery taken out for its turn
  std::string buffer_;
  FloodWindow window_;
  std::vector<std::string> waiting_;
};

}  // namespace parlowen
