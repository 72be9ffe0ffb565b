#include "net/framing.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace parlowen {
namespace {

std::int32_t SaturatingAdd(std::int32_t value, std::size_t add) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  const auto current = static_cast<std::size_t>(value < 0 ? 0 : value);
  // Compares with the room left, so the sum is never formed when it would pass the maximum.
  if (add >= kMax - current) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(current + add);
}

}  // namespace

void FitInputBuffer(std::string& buffer) {
  if (buffer.empty()) {
    // Swapped with a new string because clear() would keep the capacity.
    std::string().swap(buffer);
  } else if (buffer.capacity() > kKeptInputCapacity && buffer.capacity() / 4 > buffer.size()) {
    // At capacity 8000, 1500 bytes held lead to a shrink and 2500 do not, as the quarter is 2000.
    buffer.shrink_to_fit();
  }
}

bool CountFloodWindow(FloodWindow& window, std::size_t count, std::int64_t now_ms) {
  window.ByteCount = SaturatingAdd(window.ByteCount, count);
  if (window.WindowStart != 0 && now_ms < window.WindowStart + kFloodWindowMs) return true;
  window.WindowStart = now_ms;
  window.ByteCount = 0;
  window.MessageCount = 0;
  return false;
}

bool OverInputLimit(std::size_t tail, std::string_view bytes) {
  // The kept tail belongs to the first run: 65000 bytes waiting and a MSG_END after 600 more make
  // 65600, over the limit of 65536.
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

bool SlotInput::Deliver(std::string_view bytes) {
  if (held_ || stage_ != Stage::kIdle || !waiting_.empty()) {
    waiting_.emplace_back(bytes);
    return false;
  }
  handled_ = 0;
  delivery_ = bytes;
  stage_ = Stage::kBegin;
  return true;
}

bool SlotInput::Resume() {
  held_ = false;
  return OpenTurn();
}

bool SlotInput::Continue() {
  return !held_ && OpenTurn();
}

bool SlotInput::OpenTurn() {
  if (stage_ != Stage::kIdle && stage_ != Stage::kPaused) return false;
  handled_ = 0;
  if (stage_ == Stage::kPaused) {
    // The stopped delivery goes on from what it left in the buffer.
    from_buffer_ = true;
    offset_ = 0;
    stage_ = Stage::kCutting;
  } else {
    stage_ = Stage::kBetween;
  }
  return true;
}

void SlotInput::Reset() {
  DropWaiting();
  std::string().swap(buffer_);
  window_ = FloodWindow{};
}

void SlotInput::DropWaiting() {
  stage_ = Stage::kIdle;
  held_ = false;
  from_buffer_ = false;
  offset_ = 0;
  uncounted_ = 0;
  part_bytes_ = 0;
  handled_ = 0;
  delivery_ = {};
  std::string().swap(owned_);
  std::vector<std::string>().swap(waiting_);
  buffer_.shrink_to_fit();
}

std::optional<InputItem> SlotInput::Next(Clock& clock) {
  if (stage_ == Stage::kIdle || stage_ == Stage::kPaused) return std::nullopt;
  if (part_bytes_ > 0) {
    // The part before a hold is counted now that its request is answered (a login may have made
    // its sender an administrator meanwhile).
    const std::size_t part = part_bytes_;
    part_bytes_ = 0;
    if (CountFloodWindow(window_, part, clock.NowMs())) return InputItem{InputKind::kCounted, {}};
  }
  while (true) {
    switch (stage_) {
      case Stage::kIdle:
      case Stage::kPaused:
        return std::nullopt;
      case Stage::kBetween:
        if (held_ || handled_ >= kMessagesPerBatch || waiting_.empty()) {
          if (waiting_.empty()) waiting_.shrink_to_fit();
          stage_ = Stage::kIdle;
          return std::nullopt;
        }
        owned_ = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        delivery_ = owned_;
        stage_ = Stage::kBegin;
        break;
      case Stage::kBegin:
        stage_ = Stage::kAdmit;
        return InputItem{InputKind::kDelivery, delivery_};
      case Stage::kAdmit:
        // Decided before the buffer grows: it holds no MSG_END between deliveries, so all of it is
        // the unterminated tail.
        if (OverInputLimit(buffer_.size(), delivery_)) {
          delivery_ = {};
          std::string().swap(owned_);
          stage_ = Stage::kBetween;
          return InputItem{InputKind::kOverlong, {}};
        }
        uncounted_ = delivery_.size();
        offset_ = 0;
        // With nothing waiting from earlier deliveries, the messages are cut straight from the
        // delivered bytes, and only what is left is kept in the buffer.
        from_buffer_ = !buffer_.empty();
        if (from_buffer_) buffer_.append(delivery_);
        stage_ = Stage::kCutting;
        break;
      case Stage::kCutting: {
        if (held_) {
          Stop();
          return std::nullopt;
        }
        std::size_t next = offset_;
        const std::optional<std::string_view> message = wire::NextBody(source(), next);
        if (!message) {
          KeepRest();
          stage_ = Stage::kCount;
          break;
        }
        // A full batch stops only where another message follows: a delivery's end is not put off.
        if (handled_ >= kMessagesPerBatch) {
          Stop();
          return std::nullopt;
        }
        offset_ = next;
        window_.MessageCount = SaturatingAdd(window_.MessageCount, 1);
        ++handled_;
        if (!message->empty()) return InputItem{InputKind::kMessage, *message};
        break;
      }
      case Stage::kCount: {
        stage_ = Stage::kBetween;
        const std::size_t count = uncounted_;
        uncounted_ = 0;
        if (CountFloodWindow(window_, count, clock.NowMs())) {
          return InputItem{InputKind::kCounted, {}};
        }
        break;
      }
    }
  }
}

void SlotInput::Stop() {
  if (held_) {
    // The part handled so far is counted as a delivery of its own when the hold ends.
    const std::size_t part = std::min(offset_, uncounted_);
    uncounted_ -= part;
    part_bytes_ += part;
  }
  KeepRest();
  stage_ = Stage::kPaused;
}

void SlotInput::KeepRest() {
  if (from_buffer_) {
    buffer_.erase(0, offset_);
    FitInputBuffer(buffer_);
  } else {
    buffer_.assign(delivery_.substr(offset_));
  }
  from_buffer_ = false;
  offset_ = 0;
  delivery_ = {};
  std::string().swap(owned_);
}

}  // namespace parlowen
