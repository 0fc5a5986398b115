// Crash simulation for tests: run a step of work in a forked child that the
// file layer's fault seam stops at a chosen call, as a process stop or as a
// power cut, or whose read steps fail at a chosen one.
//
// The usual shape: run the protocol once unarmed and read
// fault::calls(op) to learn its N steps; then, for each crash point, run it
// stopped there, check what the crash leaves behind, and retry it in the
// parent to check recovery. Header-only, since the test build compiles only
// *_test.cpp files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "unix_fs/fault.hpp"
#include "unix_fs/power_cut.hpp"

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

// Disarms the seam, reads included, when a test ends, however it ends, so
// that no plan outlives the test that armed it.
struct DisarmOnExit {
  ~DisarmOnExit() {
    disarm();
    disarm_reads();
  }
};

// Stops observing read steps when a test ends, however it ends.
struct StopObservingReads {
  ~StopObservingReads() { observe_reads({}); }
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

// How a crash ends the work in the child.
enum class Crash : std::uint8_t {
  ProcessStop,  // the process ends: everything it wrote stays in the page cache
  PowerCut,     // the machine loses its power: what no sync covered is undone
};

inline const char* to_string(Crash crash) { return crash == Crash::ProcessStop ? "ProcessStop" : "PowerCut"; }

// Parameterized tests print their parameters into the names ctest keeps its
// timings under: by name, not as gtest's dump of the bytes.
inline void PrintTo(Crash crash, std::ostream* out) { *out << to_string(crash); }
inline void PrintTo(FilesystemSync answer, std::ostream* out) { *out << to_string(answer); }

// The crash points of a protocol of `steps` steps, numbered from 1: before
// each step, and for a power cut also right after the protocol returned.
// Durability only grows with time, so that last cut is the one that finds
// least of what the protocol acknowledged: nothing of it may be lost.
inline std::uint64_t crash_points(Crash crash, std::uint64_t steps) {
  return crash == Crash::PowerCut ? steps + 1 : steps;
}

// How the child of crash point `n` of `steps` ends.
inline ChildEnd end_at(std::uint64_t n, std::uint64_t steps) {
  return n <= steps ? ChildEnd::Stopped : ChildEnd::Completed;
}

// Write steps are counted per run. A call that stores objects of fresh
// identity (nonces, clock readings) creates a shard directory only for an
// object that is the first in its shard, so its count can differ between
// runs by a few steps. Sweeps of such calls visit n = 1, 2, ... until the
// run at n reaches its end (Completed: in power-cut mode the cut right after
// it returned), and use this margin over one reference run's count only to
// bound that loop.
inline constexpr std::uint64_t kStepMargin = 32;

namespace detail {

// Forks; the child runs `prepare`, arms a stop at the nth call of `op`, runs
// `body` and ends without running destructors or flushing. The parent waits
// and reports how.
inline ChildEnd fork_stopped_at(Op op, std::uint64_t nth, const std::function<void()>& prepare,
                                const std::function<void()>& body) {
  constexpr int kCompleted = 0;
  constexpr int kThrew = 87;
  static_assert(kStoppedStatus != kCompleted && kStoppedStatus != kThrew);
  std::fflush(nullptr);  // nothing buffered before the fork is written twice
  pid_t pid = ::fork();
  if (pid < 0) return ChildEnd::Other;
  if (pid == 0) {
    prepare();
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

}  // namespace detail

// Forks; the child arms a stop at the nth call of `op`, runs `body` and ends
// without running destructors or flushing. The parent waits and reports how.
inline ChildEnd run_stopped_at(Op op, std::uint64_t nth, const std::function<void()>& body) {
  return detail::fork_stopped_at(op, nth, [] {}, body);
}

// As run_stopped_at for a process stop. For a power cut, the child records
// the effect of every step, and once it has ended (stopped, or done with its
// body) the parent undoes every effect no sync covered, as a power cut at
// that moment would lose it (unix_fs/power_cut.hpp). `roots` are the
// directories the body may change; a change elsewhere, or a cut that cannot
// be made, fails the test and answers Other.
inline ChildEnd run_crashed_at(Crash crash, const std::vector<std::string>& roots, Op op, std::uint64_t nth,
                               const std::function<void()>& body) {
  if (crash == Crash::ProcessStop) return run_stopped_at(op, nth, body);
  auto journal = PowerCutJournal::create(roots);
  if (!journal) {
    ADD_FAILURE() << journal.error().to_string();
    return ChildEnd::Other;
  }
  const ChildEnd end = detail::fork_stopped_at(op, nth, [&] { journal->record(); }, body);
  if (end == ChildEnd::Other) return end;
  if (auto cut = journal->cut_power(); !cut) {
    ADD_FAILURE() << cut.error().to_string();
    return ChildEnd::Other;
  }
  return end;
}

// What a call made and answered with the seam armed.
struct ArmedRun {
  std::string answer;                    // what the body returned
  std::uint64_t planned_read_steps = 0;  // the read steps of the read plan's set it made
  std::uint64_t mutating_steps = 0;      // the mutating steps it made (fault::Op::Any)
  std::uint64_t planned_steps = 0;       // the mutating steps of the plan's operation it made
  bool completed = false;                // the body returned (in a child: and the child ended normally)
};

// Runs `body` in this process with `reads` armed (a plan with nth 0 fails
// nothing and only counts) and, when given, `plan` for the mutating steps;
// disarms both after it.
inline ArmedRun run_armed(const ReadPlan& reads, const std::optional<Plan>& plan,
                          const std::function<std::string()>& body) {
  struct Disarm {
    ~Disarm() {
      disarm_reads();
      disarm();
    }
  } disarm_after;
  reset_counts();
  if (plan) arm(*plan);
  arm_reads(reads);
  ArmedRun run;
  run.answer = body();
  run.planned_read_steps = planned_read_calls();
  run.mutating_steps = calls(Op::Any);
  run.planned_steps = plan ? calls(plan->op) : 0;
  run.completed = true;
  return run;
}

// run_armed in a forked child, which ends without running destructors. A
// child starts from the state its parent had, and its caches go with it:
// a call in a child of a process that made no call makes every step a fresh
// process makes.
inline ArmedRun run_in_child(const ReadPlan& reads, const std::optional<Plan>& plan,
                             const std::function<std::string()>& body) {
  int answer[2];
  if (::pipe(answer) != 0) return {};
  std::fflush(nullptr);  // nothing buffered before the fork is written twice
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(answer[0]);
    ArmedRun run;
    try {
      run = run_armed(reads, plan, body);
    } catch (...) {
      ::_exit(1);
    }
    const std::uint64_t counts[3] = {run.planned_read_steps, run.mutating_steps, run.planned_steps};
    std::string message(reinterpret_cast<const char*>(counts), sizeof counts);
    message += run.answer;
    for (std::string_view rest = message; !rest.empty();) {
      const ssize_t n = ::write(answer[1], rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string message;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(answer[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(buf, static_cast<std::size_t>(n));
  }
  ::close(answer[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ArmedRun run;
  std::uint64_t counts[3] = {0, 0, 0};
  if (message.size() < sizeof counts) return run;
  std::memcpy(counts, message.data(), sizeof counts);
  run.planned_read_steps = counts[0];
  run.mutating_steps = counts[1];
  run.planned_steps = counts[2];
  run.answer = message.substr(sizeof counts);
  run.completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace quorl::unix_fs::fault
