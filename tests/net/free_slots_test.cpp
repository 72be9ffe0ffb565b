// The free-slot bitmap the network places new connections with: the lowest free slot, whatever
// the order in which slots were taken and freed, at the edges of its 64-slot words and of its
// summary words.

#include "net/free_slots.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace parlowen {
namespace {

TEST(FreeSlots, TheLowestFreeSlotAfterTakesAndFreesInAnyOrder) {
  for (const int count : {1, 63, 64, 65, 4095, 4096, 4097, 32767}) {
    FreeSlots free;
    free.Create(count);
    std::set<int> expected;
    for (int slot = 1; slot <= count; ++slot) expected.insert(slot);
    const auto lowest = [&] { return expected.empty() ? 0 : *expected.begin(); };
    ASSERT_EQ(free.Lowest(), 1) << count;

    // Take every slot, lowest first as the network does, then free and take at random.
    for (int slot = 1; slot <= count; ++slot) {
      ASSERT_EQ(free.Lowest(), slot);
      free.Set(slot, false);
      expected.erase(slot);
    }
    EXPECT_EQ(free.Lowest(), 0) << "full table of " << count;
    std::mt19937 random(static_cast<unsigned>(count));
    std::uniform_int_distribution<int> any(1, count);
    for (int step = 0; step < 4000; ++step) {
      const int slot = any(random);
      const bool make_free = (random() & 1) != 0;
      free.Set(slot, make_free);
      if (make_free) {
        expected.insert(slot);
      } else {
        expected.erase(slot);
      }
      ASSERT_EQ(free.Lowest(), lowest()) << count << " after step " << step;
      if (step % 3 == 0 && !expected.empty()) {  // a connection arrives
        const int taken = free.Lowest();
        free.Set(taken, false);
        expected.erase(taken);
      }
    }
    free.Set(0, true);          // the listener's element is never free
    free.Set(count + 1, true);  // nor one past the table
    ASSERT_EQ(free.Lowest(), lowest()) << count;
  }
}

}  // namespace
}  // namespace parlowen
