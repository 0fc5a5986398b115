// What one repository path is at one exact Checkpoint, and everything
// history ties to that Checkpoint: the Workspace captures that produced
// it, every Run that captured it or ended with it (each explained through
// its own timeline, run_path.hpp), the accepted revisions of the path that
// made it canonical, and every acceptance that targeted it.
//
// The state reported is the one history assigns to the Checkpoint, not a
// comparison with canonical `main`: the newest accepted revision of the
// path targeting it, else the latest step of an associated Run that
// produced it, else "unchanged" or "absent" by the path's own entry.
//
// A Run whose only tie to the Checkpoint is its base is not associated.
// The Checkpoint is read and verified before the query snapshot is opened,
// so an unknown Checkpoint never makes the index be opened or rebuilt.
// Reads only; any failure abandons the whole view.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "diff/entry.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "ledger/explain/accepted.hpp"
#include "ledger/explain/records.hpp"
#include "ledger/explain/run_path.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// One acceptance whose target is the Checkpoint.
struct CheckpointAcceptanceView {
  id::ObjectId acceptance_event_id;
  history::Timestamp accepted_at;  // the Event's
  id::ObjectId target_checkpoint_id;
  std::optional<id::ObjectId> previous_main_event_id;
  ChangeView change;
  RunView run;
  ActorView decision_actor;
  SelectionDecisionView selection;

  friend bool operator==(const CheckpointAcceptanceView&, const CheckpointAcceptanceView&) = default;
};

struct ExplainCheckpointView {
  std::string path;
  id::ObjectId checkpoint_id;
  ExplainPathState state = ExplainPathState::Absent;
  std::optional<diff::EntryState> entry;  // absent when the path does not exist there
  // Every capture of exactly this Checkpoint, in the snapshot's order.
  std::vector<CheckpointCaptureView> capture_records;
  // Ascending by (the Run's start, Run ID).
  std::vector<ExplainRunView> runs;
  // The accepted revisions of the path targeting this Checkpoint, oldest first.
  std::vector<AcceptedPathHistoryEntryView> acceptances;
  // Every acceptance targeting this Checkpoint, in canonical Event order.
  std::vector<CheckpointAcceptanceView> acceptance_events;
  // The facts of every associated Run in Run order, duplicates kept, then
  // "checkpoint_path_state" at the end of `derived`.
  ExplainEpistemicView epistemic;

  friend bool operator==(const ExplainCheckpointView&, const ExplainCheckpointView&) = default;
};

// In order: RepositoryUpgradeRequired (format, 6); the path rule ("Explain
// path"); the Checkpoint read and verified (its failures unchanged); the
// verified query snapshot; ExplainUnsupportedPathKind (the Checkpoint) for
// a directory; each associated Run's explanation; the accepted revisions;
// the acceptance events.
Result<ExplainCheckpointView> explain_path_at_checkpoint(const repository::Repository& repo, std::string path,
                                                         const id::ObjectId& checkpoint);

// The acceptances targeting `checkpoint`, in canonical Event order.
// InvalidHistory: "authoritative Event order references a missing Event",
// "accepted Change is missing from projection", "accepted Candidate Run is
// missing from projection", "Change acceptance decision Actor is missing
// from projection" (each naming the Event); the Selection view's failures.
Result<std::vector<CheckpointAcceptanceView>> checkpoint_acceptance_events(const LedgerSnapshot& snapshot,
                                                                           const id::ObjectId& checkpoint);

}  // namespace quorl::ledger
