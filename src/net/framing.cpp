#include "net/framing.h"

#include <algorithm>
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

void FitInputBuffer(std::string& buffer) {
  if (buffer.empty()) {
    std::string().swap(buffer);
  } else if (buffer.capacity() > kKeptInputCapacity && buffer.capacity() / 4 > buffer.size()) {
    buffer.shrink_to_fit();
  }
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
  if (part_bytes_ > 0) {
    // The part before the hold takes its flood steps now that its request is answered (a login
    // may have made its sender an administrator meanwhile).
    const std::size_t part = part_bytes_;
    part_bytes_ = 0;
    const FloodVerdict verdict =
        ApplyFloodWindow(record, part, events.NowMs(), events.Administrator());
    if (verdict != FloodVerdict::kNone) events.OnFlood(verdict);
  }
  if (paused_) {
    paused_ = false;
    std::size_t used = 0;
    if (CutMessages(record, events, used)) {
      FinishDelivery(record, events);
    } else {
      paused_ = true;
      if (held_) EndPart(used);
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
  part_bytes_ = 0;
  handled_ = 0;
  std::vector<std::string>().swap(waiting_);
}

void SlotInput::Run(ReceiveState& record, std::string_view bytes, InputEvents& events) {
  if (bytes == kStatusQuery) events.OnStatusQuery();
  // Decided before the buffer grows: RecvBuffer holds no MSG_END between deliveries, so all of it
  // is the unterminated tail.
  if (OverInputLimit(record.RecvBuffer.size(), bytes)) {
    events.OnFlood(FloodVerdict::kDataFlooding);
    return;
  }
  paused_count_ = bytes.size();
  bool stopped = false;
  std::size_t used = 0;
  if (record.RecvBuffer.empty()) {
    // Nothing waits from earlier deliveries: the messages are cut straight from the delivered
    // bytes, and only what is left (a tail without MSG_END, or what a hold or a full batch put
    // off) is kept in RecvBuffer.
    used = Cut(bytes, record, events, stopped);
    record.RecvBuffer.assign(bytes.substr(used));
  } else {
    record.RecvBuffer.append(bytes);
    stopped = !CutMessages(record, events, used);
  }
  if (stopped) {
    paused_ = true;
    if (held_) EndPart(used);
    return;
  }
  FinishDelivery(record, events);
}

std::size_t SlotInput::Cut(std::string_view text, ReceiveState& record, InputEvents& events,
                           bool& stopped) {
  std::size_t offset = 0;
  stopped = false;
  while (const std::optional<std::string_view> message = wire::NextBody(text, offset)) {
    record.MessageCount = SaturatingAdd(record.MessageCount, 1);
    if (!message->empty()) events.OnMessage(*message);
    ++handled_;
    // A full batch stops only where another message follows: the delivery's end is not put off.
    if (held_ || (handled_ >= kMessagesPerBatch && wire::HoldsBody(text, offset))) {
      stopped = true;
      break;
    }
  }
  return offset;
}

bool SlotInput::CutMessages(ReceiveState& record, InputEvents& events, std::size_t& used) {
  std::string& buffer = record.RecvBuffer;
  bool stopped = false;
  used = Cut(buffer, record, events, stopped);
  buffer.erase(0, used);
  FitInputBuffer(buffer);
  return !stopped;
}

void SlotInput::EndPart(std::size_t used) {
  const std::size_t part = std::min(used, paused_count_);
  paused_count_ -= part;
  part_bytes_ += part;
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
  if (waiting_.empty()) waiting_.shrink_to_fit();
}

}  // namespace parlowen
