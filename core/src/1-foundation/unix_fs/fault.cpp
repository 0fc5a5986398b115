#include "unix_fs/fault.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

namespace quorl::unix_fs::fault {

namespace detail {
bool armed = false;
std::atomic<std::uint64_t> counts[kOpCount] = {};
std::atomic<bool> reads_watched = false;
bool recording = false;
thread_local constinit bool journal_calls = false;
FilesystemSync filesystem_sync = FilesystemSync::Detect;
std::atomic<bool> deferring_syncs = false;
}  // namespace detail

namespace {
Plan g_plan;
bool g_planned = false;
// Shared, so an observer that replaces or removes itself finishes its call.
std::shared_ptr<ReadObserver> g_observer;
}  // namespace

void arm(const Plan& plan) {
  reset_counts();
  g_plan = plan;
  g_planned = true;
  detail::armed = true;
}

void disarm() {
  g_planned = false;
  detail::armed = detail::recording;
}

void reset_counts() {
  for (auto& count : detail::counts) count.store(0, std::memory_order_relaxed);
}

std::uint64_t calls(Op op) { return detail::counts[static_cast<std::size_t>(op)].load(std::memory_order_relaxed); }

namespace {
// The planned outcome of this call of `op`: 0 to proceed, or an error number.
int planned(Op op) {
  if (!g_planned) return 0;
  if (op != g_plan.op && g_plan.op != Op::Any) return 0;
  if (calls(g_plan.op) != g_plan.nth) return 0;
  if (g_plan.action == Action::Stop) {
    if (detail::recording) detail::journal_step_refused();  // the step never runs
    _exit(g_plan.exit_status);
  }
  return g_plan.error;
}
}  // namespace

void detail::set_recording(bool on) {
  if (on) deferring_syncs = false;
  recording = on;
  armed = g_planned || on;
}

namespace {
// Held by the armed step of one thread at a time; see Step. Recursive, for
// a read observer that a step's own status read calls and that writes.
std::recursive_mutex g_step;
}  // namespace

int detail::begin_armed_step(Op op) {
  g_step.lock();
  count(op);
  if (recording) detail::journal_step(op);
  const int error = planned(op);
  if (error != 0 && recording) detail::journal_step_refused();
  return error;
}

void detail::end_armed_step() { g_step.unlock(); }

bool defer_syncs(bool on) {
  if (on && detail::recording) return false;
  detail::deferring_syncs = on;
  return on;
}

bool syncs_deferred() { return detail::sync_deferred(); }

void assume_filesystem_sync(FilesystemSync answer) { detail::filesystem_sync = answer; }

namespace {

// Steps of several threads (a capture reads on a few) reach the observer
// one at a time, so that an observer written for one thread stays correct.
std::mutex g_observer_call;
// Guards the pointer only, so that an observer may replace or remove itself
// while its call holds g_observer_call.
std::mutex g_observer_pointer;

std::shared_ptr<ReadObserver> current_observer() {
  std::lock_guard guard(g_observer_pointer);
  return g_observer;
}

// The read plan. Set only while no read step runs (a test arms between
// calls); the flags are atomic so that threads started later see them.
ReadPlan g_read_plan;
std::atomic<bool> g_observing = false;
std::atomic<bool> g_reads_armed = false;
std::atomic<std::uint64_t> g_read_counts[kReadStepCount] = {};
std::atomic<std::uint64_t> g_planned_reads = 0;

void watch_reads() {
  detail::reads_watched.store(g_observing.load() || g_reads_armed.load());
}

// Inside an observer's call: its own file-layer steps are neither observed
// nor counted, so it may inspect or change the tree without seeing itself.
thread_local bool t_inside_observer = false;

void notify(ReadStep step, std::string_view name) {
  std::lock_guard call(g_observer_call);
  const std::shared_ptr<ReadObserver> current = current_observer();
  if (!current) return;
  t_inside_observer = true;
  (*current)(step, name);
  t_inside_observer = false;
}

}  // namespace

void observe_reads(ReadObserver observer) {
  std::lock_guard guard(g_observer_pointer);
  g_observer = observer ? std::make_shared<ReadObserver>(std::move(observer)) : nullptr;
  g_observing = g_observer != nullptr;
  watch_reads();
}

void arm_reads(const ReadPlan& plan) {
  for (auto& count : g_read_counts) count.store(0, std::memory_order_relaxed);
  g_planned_reads.store(0, std::memory_order_relaxed);
  g_read_plan = plan;
  g_reads_armed = true;
  watch_reads();
}

void disarm_reads() {
  g_reads_armed = false;
  watch_reads();
}

std::uint64_t read_calls(ReadStep step) {
  return g_read_counts[static_cast<std::size_t>(step)].load(std::memory_order_relaxed);
}

std::uint64_t planned_read_calls() { return g_planned_reads.load(std::memory_order_relaxed); }

int detail::watched_read(ReadStep step, std::string_view name) {
  if (t_inside_observer || journal_calls) return 0;
  if (g_observing.load(std::memory_order_relaxed)) notify(step, name);
  if (!g_reads_armed.load(std::memory_order_acquire)) return 0;
  g_read_counts[static_cast<std::size_t>(step)].fetch_add(1, std::memory_order_relaxed);
  if ((g_read_plan.steps & read_steps({step})) == 0) return 0;
  const std::uint64_t nth = g_planned_reads.fetch_add(1, std::memory_order_relaxed) + 1;
  return nth == g_read_plan.nth ? g_read_plan.error : 0;
}

}  // namespace quorl::unix_fs::fault
