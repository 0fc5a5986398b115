// The full projection of an Integration Run from a replayed snapshot: what
// the query index stores and verifies and what the integration queries show.
//
// A derived Run start (ledger/mutations/integration.hpp) records an
// Integration in the state planned; its application
// (ledger/mutations/integration_apply.hpp) and its resolution
// (ledger/mutations/conflict_resolution.hpp) move it on.
//
// The state is derived, the first rule that applies winning: the Run's
// terminal Event (completed, or failed for any other terminal status);
// "resolved" once a resolution is recorded; "planned" before the
// application; "ready" or "conflicted" by the application's outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "history/envelope.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/ids.hpp"
#include "integration/plan.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/actor_change_run.hpp"

namespace quorl::ledger {

enum class IntegrationState : std::uint8_t {
  Planned = 0,
  Ready = 1,
  Conflicted = 2,
  Resolved = 3,
  Completed = 4,
  Failed = 5
};
// "planned", "ready", "conflicted", "resolved", "completed", "failed".
std::string_view as_str(IntegrationState state);

struct IntegrationApplicationView {
  id::ObjectId event_id;
  history::Timestamp applied_at;
  history::ActorId actor_id;
  // Exactly one of the two is present.
  std::optional<id::ObjectId> result_checkpoint_id;
  std::optional<integration::ConflictSetId> conflict_set_id;
  history::MutationEnvelopeV1 mutation;

  friend bool operator==(const IntegrationApplicationView&, const IntegrationApplicationView&) = default;
};

struct IntegrationRunView {
  RunView run;
  integration::IntegrationPlanId integration_plan_id;
  integration::IntegrationOperation operation = integration::IntegrationOperation::Integrate;
  id::ObjectId destination_main_event_id;
  id::ObjectId destination_checkpoint_id;
  std::vector<integration::IntegrationSource> sources;
  history::Timestamp started_at;
  history::MutationEnvelopeV1 mutation;
  std::optional<IntegrationApplicationView> application;
  // The resolution as the replay records it.
  std::optional<IntegrationResolutionView> resolution;
  IntegrationState state = IntegrationState::Planned;
  std::uint16_t algorithm_version = 0;

  friend bool operator==(const IntegrationRunView&, const IntegrationRunView&) = default;
};

// None for a Run without an Integration record; InvalidHistory (the start
// Event) "Integration Plan {} references missing Run {}" without its Run.
Result<std::optional<IntegrationRunView>> integration_view(const LedgerSnapshot& snapshot,
                                                           const history::RunId& run_id);
// Ascending by (started_at, Run ID).
Result<std::vector<IntegrationRunView>> integration_views(const LedgerSnapshot& snapshot);

}  // namespace quorl::ledger
