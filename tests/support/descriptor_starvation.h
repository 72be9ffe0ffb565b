#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace parlowen::testing {

// Under AddressSanitizer the sanitizer's own runtime needs descriptors of the process (it reads
// /proc/self/maps, for one) and ends the process when it finds none, so a test that starves the
// process is skipped there: SKIP_WHERE_STARVATION_ENDS_THE_PROCESS() at its start.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WHERE_STARVATION_ENDS_THE_PROCESS() \
  GTEST_SKIP() << "the sanitizer's runtime cannot run without descriptors"
#else
#define SKIP_WHERE_STARVATION_ENDS_THE_PROCESS() static_cast<void>(0)
#endif

// While it lives, this process can open no descriptor (open, socket, accept and dup fail with
// EMFILE), as a server that has run out of them: the soft open-files limit is lowered to just
// above the highest descriptor in use, and every free one below it is taken. Descriptors open
// already (sockets of connections, the pipes of a capture) keep working. The taken descriptors and
// the previous limit are given back at the end. Also for root.
class DescriptorStarvation {
 public:
  DescriptorStarvation() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(HighestOpen()) + 1;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
  }
  ~DescriptorStarvation() {
    for (int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorStarvation(const DescriptorStarvation&) = delete;
  DescriptorStarvation& operator=(const DescriptorStarvation&) = delete;

 private:
  static int HighestOpen() {
    int highest = 2;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 1023;
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd != ::dirfd(dir) && fd > highest) highest = fd;
    }
    ::closedir(dir);
    return highest;
  }

  rlimit saved_{};
  std::vector<int> taken_;
};

}  // namespace parlowen::testing
