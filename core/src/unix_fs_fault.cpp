/*
 * Holds one fault plan and decides, for an operation, whether to return an error number, exit the
 * process or return 0 for no fault.
 */
#include "unix_fs_fault.hpp"

#include <unistd.h>

#include <algorithm>
#include <iterator>

namespace quorl::unix_fs::fault {

namespace detail {
bool armed = false;
std::uint64_t counts[kOpCount] = {};
}  // namespace detail

namespace {
Plan g_plan;
}  // namespace

void arm(const Plan& plan) {
  reset_counts();
  g_plan = plan;
  detail::armed = true;
}

void disarm() { detail::armed = false; }

void reset_counts() { std::fill(std::begin(detail::counts), std::end(detail::counts), 0); }

std::uint64_t calls(Op op) { return detail::counts[static_cast<std::size_t>(op)]; }

int detail::trigger(Op op) {
  if (op != g_plan.op && g_plan.op != Op::Any) return 0;
  // With Op::Any the Any slot is the one compared; equality means a count below or past nth does
  // not fire.
  if (calls(g_plan.op) != g_plan.nth) return 0;
  if (g_plan.action == Action::Stop) _exit(g_plan.exit_status);
  return g_plan.error;
}

}  // namespace quorl::unix_fs::fault
