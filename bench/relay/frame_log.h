// The relay's frame log: every frame fanned out, kept until no client is owed it.
#ifndef PARLOWEN_BENCH_RELAY_FRAME_LOG_H_
#define PARLOWEN_BENCH_RELAY_FRAME_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace parlowen::relay {

// Every frame fanned out, by absolute number, with its bytes at an absolute stream offset. The
// frames before First() and their bytes are released once no client is owed them.
class FrameLog {
 public:
  std::uint64_t First() const { return first_; }
  std::uint64_t End() const { return first_ + frames_.size() - dead_frames_; }
  std::uint64_t EndOffset() const { return base_ + bytes_.size(); }

  // Appends one frame made of `head` (a piece left by the client's last read) and `tail`.
  void Append(const std::string& head, const char* tail, std::size_t tail_size) {
    frames_.push_back(Frame{EndOffset(), static_cast<std::uint32_t>(head.size() + tail_size)});
    bytes_.append(head).append(tail, tail_size);
  }
  std::uint64_t OffsetOf(std::uint64_t frame) const { return At(frame).offset; }
  std::uint32_t SizeOf(std::uint64_t frame) const { return At(frame).size; }
  const char* BytesAt(std::uint64_t offset) const { return bytes_.data() + (offset - base_); }

  // Forgets the frames before `frame`; the storage is compacted once half of it is dead.
  void ReleaseBefore(std::uint64_t frame) {
    if (frame <= first_) return;
    const std::uint64_t offset = frame < End() ? OffsetOf(frame) : EndOffset();
    dead_frames_ += frame - first_;
    first_ = frame;
    dead_bytes_ = offset - base_;
    if (dead_frames_ * 2 > frames_.size()) {
      frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(dead_frames_));
      dead_frames_ = 0;
    }
    if (dead_bytes_ * 2 > bytes_.size()) {
      bytes_.erase(0, dead_bytes_);
      base_ += dead_bytes_;
      dead_bytes_ = 0;
    }
  }

 private:
  struct Frame {
    std::uint64_t offset;
    std::uint32_t size;
  };
  const Frame& At(std::uint64_t frame) const { return frames_[dead_frames_ + (frame - first_)]; }

  std::vector<Frame> frames_;
  std::size_t dead_frames_ = 0;  // entries at the front of frames_ before first_
  std::uint64_t first_ = 0;
  std::string bytes_;
  std::uint64_t base_ = 0;  // stream offset of bytes_[0]
  std::uint64_t dead_bytes_ = 0;
};

}  // namespace parlowen::relay

#endif  // PARLOWEN_BENCH_RELAY_FRAME_LOG_H_
