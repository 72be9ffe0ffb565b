#pragma once

#include <thread>

#include "core/posix_file.h"

namespace parlowen::testing {

// Whether a thread of this process may take back a priority it has given up to kWorkerNice (the
// privilege, or an RLIMIT_NICE that reaches its nice value); false where it starts at or below
// kWorkerNice already, as nothing would show then.
inline bool MayRaiseAgain() {
  bool may = false;
  std::thread([&may] {
    const int start = ThisThreadsNice();
    may = start < kWorkerNice && SetThisThreadsNice(kWorkerNice) && SetThisThreadsNice(start);
  }).join();
  return may;
}

}  // namespace parlowen::testing
