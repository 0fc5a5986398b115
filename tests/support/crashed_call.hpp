// A call crashed in a forked child, with what it answered: the shape of
// every crash sweep of a keyed call, which must tell a crash before the
// answer (the retry may do the work) from one after it (the retry must
// replay exactly what was answered).
//
// The answer travels through an anonymous in-memory file, written whole by
// the child before it ends and read by the parent once it has ended, so an
// answer of any size neither blocks the child nor comes back cut short.
// Header-only, since the test build compiles only *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fault.hpp"

namespace quorl::unix_fs::fault {

struct CrashedCall {
  ChildEnd end = ChildEnd::Other;
  // What the call answered, empty when it never returned (or returned
  // nothing to acknowledge).
  std::string acknowledged;
};

// Runs `call` in a child crashed as `crash` at the nth step of `op`
// (run_crashed_at, with the same `roots`), and collects its answer.
inline CrashedCall run_crashed_call(Crash crash, const std::vector<std::string>& roots, Op op, std::uint64_t nth,
                                    const std::function<std::string()>& call) {
  CrashedCall crashed;
  const int answer = ::memfd_create("crashed-call-answer", MFD_CLOEXEC);
  if (answer < 0) {
    ADD_FAILURE() << "cannot make the answer's file: errno " << errno;
    return crashed;
  }
  crashed.end = run_crashed_at(crash, roots, op, nth, [&] {
    const std::string text = call();
    for (std::string_view rest = text; !rest.empty();) {
      const ssize_t n = ::write(answer, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);  // ends as Other: an answer lost here must not pass for none
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  });
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(answer, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    crashed.acknowledged.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(answer);
  return crashed;
}

}  // namespace quorl::unix_fs::fault
