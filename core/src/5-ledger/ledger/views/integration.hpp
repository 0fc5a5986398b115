// The full projection of an Integration Run from a replayed snapshot: what
// the query index stores and verifies and what the integration queries show.
//
// A derived Run start (ledger/mutations/integration.hpp) records an
// Integration in the state planned; its application
// (ledger/mutations/integration_apply.hpp) names a clean result or a
// Conflict Set, and its resolution (ledger/mutations/conflict_resolution.hpp)
// records the Conflict Resolutions that settle that Conflict Set.
//
// The state is derived, the first rule that applies winning: the Run's
// terminal Event (completed, or failed for any other terminal status);
// "resolved" once a resolution is recorded; "planned" before the
// application; "ready" or "conflicted" by the application's outcome.
//
// A summary is the bounded row of a list: the Run as its summary (the
// reason a preview), the sources and the resolution's identifiers counted,
// and every idempotency envelope left out, unless the caller expands them.
// Summaries copy only what is expanded.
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
#include "ledger/views/summary.hpp"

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

// What a summary carries in full; an unexpanded field is counted or left out.
struct IntegrationExpansions {
  bool run = false;          // the full Run view beside its summary
  bool sources = false;      // every source, not only their count
  bool resolutions = false;  // every Conflict Resolution ID of the resolution
  bool mutation = false;     // the idempotency envelopes

  friend bool operator==(const IntegrationExpansions&, const IntegrationExpansions&) = default;
};

struct IntegrationApplicationSummaryView {
  id::ObjectId event_id;
  history::Timestamp applied_at;
  history::ActorId actor_id;
  std::optional<id::ObjectId> result_checkpoint_id;
  std::optional<integration::ConflictSetId> conflict_set_id;
  std::optional<history::MutationEnvelopeV1> mutation;

  friend bool operator==(const IntegrationApplicationSummaryView&, const IntegrationApplicationSummaryView&) = default;
};

struct IntegrationResolutionSummaryView {
  id::ObjectId event_id;
  history::Timestamp resolved_at;
  history::ActorId actor_id;
  integration::ConflictSetId conflict_set_id;
  id::ObjectId result_checkpoint_id;
  SummaryCollection<integration::ConflictResolutionId> resolution_ids;
  std::optional<history::MutationEnvelopeV1> mutation;

  friend bool operator==(const IntegrationResolutionSummaryView&, const IntegrationResolutionSummaryView&) = default;
};

struct IntegrationSummaryView {
  // The reason a preview; `run.run` holds the full view when expanded.
  RunSummaryView run;
  integration::IntegrationPlanId integration_plan_id;
  integration::IntegrationOperation operation = integration::IntegrationOperation::Integrate;
  id::ObjectId destination_main_event_id;
  id::ObjectId destination_checkpoint_id;
  SummaryCollection<integration::IntegrationSource> sources;
  history::Timestamp started_at;
  std::optional<history::MutationEnvelopeV1> mutation;
  std::optional<IntegrationApplicationSummaryView> application;
  std::optional<IntegrationResolutionSummaryView> resolution;
  IntegrationState state = IntegrationState::Planned;
  std::uint16_t algorithm_version = 0;

  friend bool operator==(const IntegrationSummaryView&, const IntegrationSummaryView&) = default;
};

// The state of `record`, whose Run is `run` (see above).
IntegrationState integration_state(const IntegrationRecord& record, const RunRecord& run);

// None for a Run without an Integration record; InvalidHistory (the start
// Event) "Integration Plan {} references missing Run {}" without its Run.
Result<std::optional<IntegrationRunView>> integration_view(const LedgerSnapshot& snapshot,
                                                           const history::RunId& run_id);
// Ascending by (started_at, Run ID).
Result<std::vector<IntegrationRunView>> integration_views(const LedgerSnapshot& snapshot);

// The summary of an Integration Run the caller took from this snapshot.
// InvalidHistory "Integration Run {} disappeared from projection": naming no
// Event without an Integration record, the start Event without a Run record.
Result<IntegrationSummaryView> integration_summary(const LedgerSnapshot& snapshot, const history::RunId& run_id,
                                                   const IntegrationExpansions& expand);
// Reads only `expand.resolutions` and `expand.mutation`.
IntegrationResolutionSummaryView integration_resolution_summary(const IntegrationResolutionView& resolution,
                                                                const IntegrationExpansions& expand);

}  // namespace quorl::ledger
