// thread_pool: a few threads that share one call's independent items.
//
// A pool lives for one call of `run`: it starts its threads, hands out the
// items [0, count) one at a time from a shared counter (the calling thread
// works too), and joins every thread before it returns. Nothing outlives the
// call, so a process that forks afterwards (the crash tests do) never
// inherits a half-held lock or a missing worker.
//
// The one exception is a command process, which never forks without
// executing at once: while its ProcessThreads lives, the threads every
// caller here asks for (the helpers of `run` and `run_waiting`, a crew's,
// and those of try_start_helpers) are threads kept for the process and
// reused from call to call, so that a call costs no thread start and its
// helpers find their allocator arenas already warm (on a virtual machine a
// thread start and the first touch of its memory cost more than many small
// reads). Items are shared out exactly as before; only which thread runs
// which item differs, and no call's answer depends on that.
//
// Items must be independent and report their results, failures included,
// into a slot the caller prepared; the caller reads the slots in item order
// afterwards, so the answer is the one a sequential loop gives whichever
// thread ran which item. When no thread can be started the caller runs every
// item itself. An exception is no result: the first one an item throws is
// thrown again on the calling thread once every item is done (the other
// items still run), and a with_crew body's once its crew is joined, so that
// a failure that abandons the whole command (held_bytes.hpp) reaches the
// command's thread from any item. A Helper's body must not throw.
//
// A call made from inside an item of a call that started threads runs on its
// own thread alone: pools nested inside pools would multiply the threads
// (and the descriptors they hold) past the cores and the bound.
//
// A crew serves a caller with many small sets of items in a row: its threads
// are taken once, for the life of one with_crew call, and each set is
// shared out as run shares out its items, so that a set costs no thread
// start (on a virtual machine, starting and joining a thread can cost more
// than reading a hundred small files).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quorl::thread_pool {

// The most threads one call uses, the caller included.
inline constexpr std::size_t kMaxThreads = 8;

// The threads a call may use: the cores this process may run on, at most
// kMaxThreads, at least 1; 1 inside an item of a call that started threads.
std::size_t available_threads();

// The threads a call may use for items that read about `files` files which
// may have to come from the device (a history's object files, listed and
// read whole): from kFilesAtFullWidth files, kMaxThreads whatever the cores,
// since a thread waiting for its read costs no processor and more reads in
// flight keep the device busy (at a million Event files not in memory, two
// threads on two cores left both idle for most of a load); below it,
// available_threads(), since so few files are nearly always in memory and
// threads past the cores would only take processor time from the rest of
// the machine. 1 inside an item of a call that started threads; the count a
// ScopedThreadCount chose while one lives.
inline constexpr std::size_t kFilesAtFullWidth = 4096;
std::size_t reading_threads(std::size_t files);
// While one lives, available_threads() answers `threads` (1 to kMaxThreads)
// in this process whatever the cores: a test runs one job on one thread and
// on several and compares. Not nested, and made outside any pool.
class ScopedThreadCount {
 public:
  explicit ScopedThreadCount(std::size_t threads);
  ~ScopedThreadCount();
  ScopedThreadCount(const ScopedThreadCount&) = delete;
  ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;
};

// A thread running `body` (its memory prepared first, as
// process_memory::prepare_worker_thread says), or a thread that is not
// joinable when the system cannot start another: the caller then does the
// work itself.
std::thread try_start(std::function<void()> body);

// Up to `count` threads each running `body`: fewer when the system starts
// no more, and then the threads started and the caller do the work.
std::vector<std::thread> try_start_each(std::size_t count, const std::function<void()>& body);

// Runs `item(i)` once for every i in [0, count). At most `threads` threads
// work (0 means available_threads()), and no more than one per
// `min_items_per_thread` items, so that small counts run on the caller alone.
void run(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t min_items_per_thread = 1,
         std::size_t threads = 0);

// The most threads one call of run_waiting uses, the caller included.
inline constexpr std::size_t kMaxWaitingThreads = 32;

// As run, for items that spend their time waiting for a device (flushes),
// not on a processor: up to kMaxWaitingThreads threads whatever the cores,
// since more waiting at once costs no processor and lets a journalling file
// system serve many with one commit. Where run would use one thread (inside
// an item of a call that started threads, or a test that chose one), the
// caller runs every item itself, in order.
void run_waiting(std::size_t count, const std::function<void(std::size_t)>& item,
                 std::size_t min_items_per_thread = 4);

// While one lives (made once, in a command's main, before any other thread
// starts, and destroyed before main returns, once every call here has
// returned and every Helper has been joined), the threads this file hands
// out are kept: each one, once its work is done, waits idle for the next,
// and a caller takes an idle one before it starts another. At most
// kMaxKeptThreads are kept; past them run and run_waiting share their items
// among the threads they have, and a Helper gets a thread of its own, as
// without a ProcessThreads. Its destruction lets the idle threads go
// without waiting for them (the process's exit ends them); calls made
// afterwards start their own threads again, and a later ProcessThreads
// (tests make several) finds the idle ones waiting still. Not nested;
// never made in a process that may fork without executing.
class ProcessThreads {
 public:
  ProcessThreads();
  ~ProcessThreads();
  ProcessThreads(const ProcessThreads&) = delete;
  ProcessThreads& operator=(const ProcessThreads&) = delete;
};

// The most threads a ProcessThreads keeps: a flush of many files beside two
// calls of run at full width (a load walks the Event namespace on a thread
// of its own beside the reads of the thread that started it), or a walk's
// helpers and the flushes of its writes.
inline constexpr std::size_t kMaxKeptThreads = kMaxWaitingThreads + 2 * kMaxThreads;

// A thread that runs one body until it returns: a kept thread while a
// ProcessThreads lives and one is to be had, else a thread of its own.
// join() (and the destructor) waits until the body has returned; nothing
// the body holds is held past that.
class Helper {
 public:
  Helper() = default;
  Helper(Helper&&) noexcept = default;
  Helper& operator=(Helper&& other) noexcept;
  ~Helper() { join(); }

  // True until join(): the body was given a thread.
  bool joinable() const { return own_.joinable() || lent_ != nullptr; }
  void join();

  struct Lent;
  explicit Helper(std::thread own) : own_(std::move(own)) {}
  explicit Helper(std::shared_ptr<Lent> lent) : lent_(std::move(lent)) {}

 private:
  std::thread own_;
  std::shared_ptr<Lent> lent_;
};

// A Helper running `body`, one that is not joinable when no thread is to be
// had: the caller then does the work itself.
Helper try_start_helper(std::function<void()> body);

// Up to `count` Helpers each running `body`: fewer when no more threads are
// to be had, and then those and the caller do the work.
std::vector<Helper> try_start_helpers(std::size_t count, const std::function<void()>& body);

// Threads kept for a series of sets of items; made only by with_crew.
class Crew {
 public:
  // Runs `item(i)` once for every i in [0, count) and returns when all are
  // done, as run does: on the crew's threads and the caller's, at most
  // `threads` of them (0 means all) and no more than one per
  // `min_items_per_thread` items. Called only by the thread with_crew runs
  // `body` on, one set at a time.
  void run(std::size_t count, const std::function<void(std::size_t)>& item, std::size_t min_items_per_thread = 1,
           std::size_t threads = 0);
  // The threads a set can use, the caller's included.
  std::size_t size() const;

  struct Shared;
  explicit Crew(Shared& shared) : shared_(shared) {}

 private:
  Shared& shared_;
};

// Runs `body` on the calling thread with a crew of at most `threads` threads
// (0 means available_threads()), the caller's included, and joins them
// before it returns. With no thread to be had, or inside an item of a call
// that started threads, the crew is the caller alone.
void with_crew(std::size_t threads, const std::function<void(Crew&)>& body);

}  // namespace quorl::thread_pool
