// How one repository path developed inside one Run: a timeline of the
// path's exact state at the Run's base, at every Workspace capture and path
// restore the Run recorded, at the application and the resolution of an
// Integration Run, and at the Run's end; then the path's current state, the
// Integration derivations behind it and the epistemic facts.
//
// Invariants of a view:
//   - the timeline starts from the base step and is in canonical causal
//     order of the steps' Events; steps of one Event keep the order base,
//     captures, restores, integration_applied, conflicts_resolved, result;
//   - every capture of the Run is a step, also one that left the path alone
//     ("unchanged" or "absent"); a restore is a step when it restored the
//     path itself or an ancestor directory of it (by component);
//   - captures report the difference from their parent Checkpoint; the
//     Integration steps and a result with a Checkpoint the difference from
//     the Run's base; a restore reports no difference;
//   - each step's Evidence is the Run's own on exactly the step's
//     Checkpoint, never on another Checkpoint of the Run nor another Run's;
//   - `current_entry`, `state` and `current_checkpoint_id` are the last
//     step's;
//   - a path that is a directory where a step reads it is refused
//     (ExplainUnsupportedPathKind naming that Checkpoint), the base first.
// Reads the snapshot and the object store only; any failure abandons the
// whole view.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/explain/records.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/integration.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

enum class ExplainRunTimelineKind : std::uint8_t {
  Base = 0,
  Capture = 1,
  Restore = 2,
  IntegrationApplied = 3,
  ConflictsResolved = 4,
  Result = 5,
};
// "base", "capture", "restore", "integration_applied", "conflicts_resolved",
// "result".
std::string_view as_str(ExplainRunTimelineKind kind);

// One step. `capture`, `restore`, `integration_application` and
// `integration_resolution` are present only on steps of their kind.
struct ExplainRunTimelineEntryView {
  ExplainRunTimelineKind kind = ExplainRunTimelineKind::Base;
  id::ObjectId event_id;
  history::Timestamp observed_at;
  std::optional<id::ObjectId> checkpoint_id;        // whose content the step reports
  std::optional<id::ObjectId> basis_checkpoint_id;  // what the step is measured against
  ExplainPathState state = ExplainPathState::Absent;
  std::optional<diff::EntryState> entry;  // absent when the path does not exist
  std::optional<diff::DiffEntry> path_change;
  std::optional<CheckpointCaptureView> capture;
  std::optional<WorkspaceRestoreView> restore;
  std::optional<IntegrationApplicationView> integration_application;
  std::optional<IntegrationResolutionView> integration_resolution;
  std::vector<EvidenceView> evidence;

  friend bool operator==(const ExplainRunTimelineEntryView&, const ExplainRunTimelineEntryView&) = default;
};

struct ExplainRunView {
  std::string path;
  ChangeView change;
  RunView run;
  ActorView actor;
  std::vector<ExplainRunTimelineEntryView> timeline;
  std::vector<ExplainIntegrationDerivationView> derivations;
  ExplainEpistemicView epistemic;
  std::optional<diff::EntryState> current_entry;
  ExplainPathState state = ExplainPathState::Absent;
  std::optional<id::ObjectId> current_checkpoint_id;

  friend bool operator==(const ExplainRunView&, const ExplainRunView&) = default;
};

// The explain opening (format 6, the path rule "Explain path", the verified
// query snapshot under the shared lock), then explain_run_path_from_snapshot.
Result<ExplainRunView> explain_run_path(const repository::Repository& repo, std::string path,
                                        const history::RunId& run);

// The view of `path` (already validated) through `run`. In order:
// RunNotFound; InvalidHistory "explained Run Change is absent from the
// projection", "explained Run Actor is absent from the projection"; the
// base step's refusal of a directory; each step's reads and refusals;
// InvalidHistory "conflicted Integration application is missing its
// Conflict Set" (naming the application Event); the derivations' and the
// epistemic facts' failures.
Result<ExplainRunView> explain_run_path_from_snapshot(const repository::Repository& repo,
                                                      const LedgerSnapshot& snapshot, std::string path,
                                                      const history::RunId& run);

// Copies of the views of `evidence` of exactly `run` on exactly
// `checkpoint`, in input order.
std::vector<EvidenceView> exact_checkpoint_evidence(const std::vector<EvidenceView>& evidence,
                                                    const history::RunId& run, const id::ObjectId& checkpoint);

}  // namespace quorl::ledger
