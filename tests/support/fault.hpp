// Crash simulation for tests: run a step of work in a forked child that the
// file layer's fault seam stops at a chosen call.
//
// The usual shape: run the protocol once unarmed and read
// fault::calls(op) to learn its N steps; then, for each n in 1..N, run it
// stopped at step n, check what a crash there leaves behind, and retry it in
// the parent to check recovery. Header-only, since the test build compiles
// only *_test.cpp files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "unix_fs/fault.hpp"

namespace quorl::unix_fs::fault {

enum class ChildEnd {
  Stopped,    // the seam ended the child at the planned call
  Completed,  // the body returned: it made fewer calls than planned
  Other,      // the child failed otherwise (signal, exception, other status)
};

inline const char* to_string(ChildEnd end) {
  switch (end) {
    case ChildEnd::Stopped: return "stopped";
    case ChildEnd::Completed: return "completed";
    case ChildEnd::Other: return "other";
  }
  return "?";
}

// Disarms the seam when a test ends, however it ends, so that no plan
// outlives the test that armed it.
struct DisarmOnExit {
  ~DisarmOnExit() { disarm(); }
};

// Decides for one scope whether one flush of the whole file system is
// trusted to make a tree durable (DirFd::sync_filesystem_is_reliable),
// whatever file system holds the test's files.
class ScopedFilesystemSync {
 public:
  explicit ScopedFilesystemSync(FilesystemSync answer) { assume_filesystem_sync(answer); }
  ~ScopedFilesystemSync() { assume_filesystem_sync(FilesystemSync::Detect); }
  ScopedFilesystemSync(const ScopedFilesystemSync&) = delete;
  ScopedFilesystemSync& operator=(const ScopedFilesystemSync&) = delete;
};

inline const char* to_string(FilesystemSync answer) {
  switch (answer) {
    case FilesystemSync::Detect: return "Detect";
    case FilesystemSync::Reliable: return "Reliable";
    case FilesystemSync::Unreliable: return "Unreliable";
  }
  return "?";
}

// Forks; the child arms a stop at the nth call of `op`, runs `body` and ends
// without running destructors or flushing. The parent waits and reports how.
inline ChildEnd run_stopped_at(Op op, std::uint64_t nth, const std::function<void()>& body) {
  constexpr int kCompleted = 0;
  constexpr int kThrew = 87;
  static_assert(kStoppedStatus != kCompleted && kStoppedStatus != kThrew);
  std::fflush(nullptr);  // nothing buffered before the fork is written twice
  pid_t pid = ::fork();
  if (pid < 0) return ChildEnd::Other;
  if (pid == 0) {
    arm({.op = op, .nth = nth, .action = Action::Stop});
    try {
      body();
    } catch (...) {
      ::_exit(kThrew);
    }
    ::_exit(kCompleted);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ChildEnd::Other;
  }
  if (!WIFEXITED(status)) return ChildEnd::Other;
  if (WEXITSTATUS(status) == kStoppedStatus) return ChildEnd::Stopped;
  if (WEXITSTATUS(status) == kCompleted) return ChildEnd::Completed;
  return ChildEnd::Other;
}

}  // namespace quorl::unix_fs::fault
