// Whether another process waits in flock, known from the kernel and not
// from timing: /proc/locks lists every blocked request ("->") with the
// waiter's pid. A test that must see a child wait for a lock before it lets
// the holder go on asks waits_in_flock, so nothing sleeps. Header-only,
// since the test build compiles only *_test.cpp files.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <fstream>
#include <functional>
#include <string>

namespace quorl::test {

// Whether the kernel lists a blocked flock request of `pid` now.
inline bool flock_request_blocked(pid_t pid) {
  const std::string needle = " " + std::to_string(pid) + " ";
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
        line.find(needle) != std::string::npos)
      return true;
  return false;
}

// Returns once the kernel lists a blocked flock request of `pid`; false,
// without waiting on, once `gave_up` answers true (the child got its lock,
// or ended, instead of waiting).
inline bool waits_in_flock(pid_t pid, const std::function<bool()>& gave_up = {}) {
  for (long attempt = 0; attempt < 50'000'000; ++attempt) {
    if (flock_request_blocked(pid)) return true;
    if (gave_up && gave_up()) return flock_request_blocked(pid);
    ::sched_yield();
  }
  return false;
}

}  // namespace quorl::test
