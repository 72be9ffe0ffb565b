#pragma once

#include <cstdint>
#include <vector>

// Which slots of the table are free, for placing a new connection on the lowest free one.
namespace parlowen {

// A two-level bitmap: one bit per slot, and one summary bit per 64-slot word that holds a free
// slot. The lowest free slot is found with find-first-set over the summary (one word per 4096
// slots, 8 words at the largest table), then over one word: never a walk of the table. Slot 0 is
// never free. Not thread-safe; the network's thread only.
class FreeSlots {
 public:
  // Slots 1..count, all free. Once, before use.
  void Create(int count);
  // Marks the slot free or taken; slots outside 1..count are ignored.
  void Set(int slot, bool free);
  // The lowest free slot, or 0 when every slot is taken.
  int Lowest() const;

 private:
  int count_ = 0;
  std::vector<std::uint64_t> bits_;     // bit s % 64 of bits_[s / 64]: slot s is free
  std::vector<std::uint64_t> summary_;  // bit w % 64 of summary_[w / 64]: bits_[w] != 0
};

}  // namespace parlowen
