// Replay of Integration Events. Integration (plans, recomputation and
// resolution) comes with its own subsystem; until then its three Event types
// pass their format gate and the wrapper's admission and then end the replay,
// so that a history holding one is refused rather than read without its
// rules. Nothing in this build writes them.
#include "ledger/replay/replayer.hpp"

namespace quorl::ledger {

namespace {

constexpr std::string_view kUnavailable = "Integration replay is not available in this build";

}  // namespace

Result<void> Replayer::apply(const history::IntegrationRunStarted& payload) {
  QUORL_CHECK(gate(payload.kType, "Integration Run start Events require repository format 10"));
  return fail(invalid(std::string(kUnavailable)));
}

Result<void> Replayer::apply(const history::IntegrationApplied& payload) {
  QUORL_CHECK(gate(payload.kType, "Integration application Events require repository format 10"));
  return fail(invalid(std::string(kUnavailable)));
}

Result<void> Replayer::apply(const history::IntegrationConflictsResolved& payload) {
  QUORL_CHECK(gate(payload.kType, "Integration resolution Events require repository format 10"));
  return fail(invalid(std::string(kUnavailable)));
}

}  // namespace quorl::ledger
