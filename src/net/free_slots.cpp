/*
 * Create zeroes both bitmap levels and fills them through Set, which changes a slot's bit and then
 * recomputes its word's summary bit, so Lowest can go from the summary straight to the one word it
 * needs.
 */
#include "net/free_slots.h"

#include <bit>
#include <cstddef>

namespace parlowen {

void FreeSlots::Create(int count) {
  count_ = count < 0 ? 0 : count;
  // The extra word is needed because bit 0 belongs to slot 0: with 64 slots, slot 64 lies in word
  // 1.
  const std::size_t words = static_cast<std::size_t>(count_) / 64 + 1;
  bits_.assign(words, 0);
  summary_.assign(words / 64 + 1, 0);
  for (int slot = 1; slot <= count_; ++slot) Set(slot, true);
}

void FreeSlots::Set(int slot, bool free) {
  if (slot < 1 || slot > count_) return;
  const auto word = static_cast<std::size_t>(slot) / 64;
  const std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned>(slot) % 64);
  if (free) {
    bits_[word] |= bit;
  } else {
    bits_[word] &= ~bit;
  }
  const std::uint64_t word_bit = std::uint64_t{1} << (word % 64);
  if (bits_[word] != 0) {
    summary_[word / 64] |= word_bit;
  } else {
    summary_[word / 64] &= ~word_bit;
  }
}

int FreeSlots::Lowest() const {
  for (std::size_t group = 0; group < summary_.size(); ++group) {
    // std::countr_zero of 0 is 64, which would name a word of the next group.
    if (summary_[group] == 0) continue;
    const std::size_t word =
        group * 64 + static_cast<std::size_t>(std::countr_zero(summary_[group]));
    return static_cast<int>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits_[word])));
  }
  return 0;
}

}  // namespace parlowen
