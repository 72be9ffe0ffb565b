#include "net/framing.h"

#include <cstring>
#include <limits>

namespace parlowen {
namespace {

std::int32_t SaturatingAdd(std::int32_t value, std::size_t add) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  const auto current = static_cast<std::size_t>(value < 0 ? 0 : value);
  if (add >= kMax - current) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(current + add);
}

}  // namespace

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

FloodVerdict ApplyFloodWindow(ReceiveState& record, std::size_t count, std::int64_t now_ms,
                              bool administrator) {
  record.ByteCount = SaturatingAdd(record.ByteCount, count);
  const bool open = record.WindowStart != 0 && now_ms < record.WindowStart + kFloodWindowMs;
  if (open) {
    if (!administrator && record.ByteCount > kFloodByteLimit) return FloodVerdict::kDataFlooding;
    if (administrator) return FloodVerdict::kNone;
    if (record.MessageCount > kFloodMessageLimit) return FloodVerdict::kPacketFlooding;
    return FloodVerdict::kNone;
  }
  record.WindowStart = now_ms;
  record.ByteCount = 0;
  record.MessageCount = 0;
  return FloodVerdict::kNone;
}

bool OverInputLimit(std::size_t tail, std::string_view bytes) {
  std::size_t run = tail;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at != end) {
    const void* hit = std::memchr(at, MSG_END, static_cast<std::size_t>(end - at));
    if (hit == nullptr) break;
    const char* found = static_cast<const char*>(hit);
    run += static_cast<std::size_t>(found - at);
    if (run > kMaxUnterminatedInput) return true;
    run = 0;
    at = found + 1;
  }
  return run + static_cast<std::size_t>(end - at) > kMaxUnterminatedInput;
}

void SlotInput::Deliver(ReceiveState& record, std::string_view bytes, InputEvents& events) {
  if (held_ || busy_ || HasWaitingInput()) {
    waiting_.emplace_back(bytes);
    return;
  }
  busy_ = true;
  handled_ = 0;
  Run(record, bytes, events);
  RunWaiting(record, events);
  busy_ = false;
  EndTurn(events);
}

void SlotInput::Resume(ReceiveState& record, InputEvents& events) {
  held_ = false;
  // Released from inside its own handling: the cutting loop simply goes on.
  if (busy_) return;
  Continue(record, events);
}

void SlotInput::Continue(ReceiveState& record, InputEvents& events) {
  if (busy_ || held_) return;
  busy_ = true;
  handled_ = 0;
  if (paused_) {
    paused_ = false;
    if (CutMessages(record, events)) {
      FinishDelivery(record, events);
    } else {
      paused_ = true;
    }
  }
  RunWaiting(record, events);
  busy_ = false;
  EndTurn(events);
}

void SlotInput::EndTurn(InputEvents& events) {
  if (!held_ && HasWaitingInput()) events.OnBatchDone();
}

void SlotInput::Reset() {
  held_ = false;
  paused_ = false;
  paused_count_ = 0;
  handled_ = 0;
  waiting_.clear();
}

void SlotInput::Run(ReceiveState& record, std::string_view bytes, InputEvents& events) {
  if (bytes == kStatusQuery) events.OnStatusQuery();
  // Decided before the buffer grows: RecvBuffer holds no MSG_END between deliveries, so all of it
  // is the unterminated tail.
  if (OverInputLimit(record.RecvBuffer.size(), bytes)) {
    events.OnFlood(FloodVerdict::kDataFlooding);
    return;
  }
  record.RecvBuffer.append(bytes);
  paused_count_ = bytes.size();
  if (!CutMessages(record, events)) {
    paused_ = true;
    return;
  }
  FinishDelivery(record, events);
}

bool SlotInput::CutMessages(ReceiveState& record, InputEvents& events) {
  std::string& buffer = record.RecvBuffer;
  std::size_t offset = 0;
  bool stopped = false;
  for (std::size_t end = buffer.find(MSG_END); end != std::string::npos;) {
    const std::string_view message(buffer.data() + offset, end - offset);
    offset = end + 1;
    record.MessageCount = SaturatingAdd(record.MessageCount, 1);
    if (!message.empty()) events.OnMessage(message);
    ++handled_;
    end = buffer.find(MSG_END, offset);
    // A full batch stops only where another message follows: the delivery's end is not put off.
    if (held_ || (handled_ >= kMessagesPerBatch && end != std::string::npos)) {
      stopped = true;
      break;
    }
  }
  buffer.erase(0, offset);
  return !stopped;
}

void SlotInput::FinishDelivery(ReceiveState& record, InputEvents& events) {
  const FloodVerdict verdict =
      ApplyFloodWindow(record, paused_count_, events.NowMs(), events.Administrator());
  paused_count_ = 0;
  if (verdict != FloodVerdict::kNone) events.OnFlood(verdict);
}

void SlotInput::RunWaiting(ReceiveState& record, InputEvents& events) {
  while (!held_ && !paused_ && handled_ < kMessagesPerBatch && !waiting_.empty()) {
    const std::string bytes = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    Run(record, bytes, events);
  }
}

}  // namespace parlowen
