// The drift of one Run: the paths it changed between its base Checkpoint and
// one Checkpoint associated with it (its result, one of its Workspace
// captures, or its base), each matched against every path scope the Run
// declared through its Leases and Intent Reservations.
//
// One call reads one frozen data set (the full agent-query load, under the
// shared history lock) and the immutable objects of the two Checkpoints; it
// writes nothing and keeps nothing. The report names the snapshot it was
// computed from, so two calls over the same history and arguments give the
// same report, and an answer is always one consistent cut of history however
// many Events are recorded meanwhile.
//
// Work is bounded before it is done: the detail limit before anything is
// loaded, the history and tip counts by the load, the changed paths and tree
// entries by the diff, and the comparisons (changed paths x declared scopes)
// before the first comparison. Lists are cut to the detail limit and say so;
// every total and summary count stays exact. Once the report holds its
// copies, the data set is freed on a thread of its own.
#pragma once

#include <cstdint>
#include <optional>

#include "agent_query/data.hpp"
#include "base/result.hpp"
#include "drift/report.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::drift {

// The first failure, in this order: QueryLimitExceeded ("detail_limit", the
// limit, 1,000) for a limit of 0 or above 1,000, before anything is read;
// the load's failures unchanged; then those of analyse_run_drift.
Result<RunDriftReport> query_run_drift(const repository::Repository& repo, const history::RunId& run_id,
                                       const std::optional<id::ObjectId>& checkpoint_id, std::uint16_t detail_limit);

// The analysis over a data set already loaded; the objects are read from
// `repo`. In order: QueryLimitExceeded "snapshot_causal_tips" (above 128
// tips); RunNotFound; DriftCheckpointNotAssociated for a requested
// Checkpoint that is neither the Run's result, one of its captures nor its
// base; the diff's failures (its bounds "run_drift_changed_paths" and
// "run_drift_tree_entries", and the store's errors unchanged);
// QueryLimitExceeded "run_drift_comparison_work" above 4,000,000
// comparisons. `detail_limit` must already lie in 1..=1,000.
Result<RunDriftReport> analyse_run_drift(const repository::Repository& repo, const agent_query::AgentQueryData& data,
                                         const history::RunId& run_id,
                                         const std::optional<id::ObjectId>& checkpoint_id,
                                         std::uint16_t detail_limit);

}  // namespace quorl::drift
