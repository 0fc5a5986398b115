#include "ledger/explain/checkpoint_path.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "checkpoint/tree/inspect.hpp"
#include "diff/lookup.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "ledger/index/protocol.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// The Runs tied to `checkpoint` by a capture, a result, or an Integration
// output; in identity order.
std::set<history::RunId> associated_runs(const LedgerSnapshot& snapshot,
                                         const std::vector<CheckpointCaptureView>& captures,
                                         const id::ObjectId& checkpoint) {
  std::set<history::RunId> runs;
  for (const CheckpointCaptureView& capture : captures) runs.insert(capture.run_id);
  for (const auto& [run_id, record] : snapshot.runs)
    if (record.terminal && record.terminal->result_checkpoint_id == checkpoint) runs.insert(run_id);
  for (const auto& [run_id, record] : snapshot.integrations) {
    const bool clean_output = record.application && record.application->result_checkpoint_id == checkpoint;
    const bool resolved_output = record.resolution && record.resolution->result_checkpoint_id == checkpoint;
    if (clean_output || resolved_output) runs.insert(run_id);
  }
  return runs;
}

// The state history assigns to the Checkpoint when no accepted revision
// targets it: the latest step of an associated Run that reports it.
std::optional<ExplainPathState> latest_run_step_state(const LedgerSnapshot& snapshot,
                                                      const std::vector<ExplainRunView>& runs,
                                                      const id::ObjectId& checkpoint) {
  std::unordered_map<id::ObjectId, std::size_t> positions;
  positions.reserve(snapshot.order.size());
  for (std::size_t i = 0; i < snapshot.order.size(); ++i) positions.emplace(snapshot.order[i], i);
  std::optional<ExplainPathState> state;
  std::size_t latest = 0;
  for (const ExplainRunView& run : runs) {
    for (const ExplainRunTimelineEntryView& step : run.timeline) {
      if (step.checkpoint_id != checkpoint) continue;
      // Every step's Event is in the canonical order; a later step of equal
      // position wins.
      const std::size_t at = positions.at(step.event_id);
      if (!state || at >= latest) {
        state = step.state;
        latest = at;
      }
    }
  }
  return state;
}

void append_all(std::vector<ExplainEpistemicFactView>& to, const std::vector<ExplainEpistemicFactView>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

Result<ExplainCheckpointView> explain_path_at_checkpoint(const repository::Repository& repo, std::string path,
                                                         const id::ObjectId& checkpoint) {
  using Scope = checkpoint::CommandInspectionScope;
  const Scope inspections(Scope::Blobs::Recorded);
  if (repo.format < kExplainMinimumFormat)
    return std::unexpected(error::Error::repository_upgrade_required(repo.format, kExplainMinimumFormat));
  QUORL_CHECK(diff::validate_repository_path(path, diff::kExplainPathLabel));
  // Verified before the query snapshot, so an unknown Checkpoint never
  // makes the index be opened or rebuilt; into the command's memo, so that
  // the explanation's own looks at it verify nothing again. The history
  // load between never takes the record of Blobs read whole.
  Scope::take_blob_record(true);
  QUORL_CHECK(checkpoint::inspect_checkpoint(repo, checkpoint));
  Scope::take_blob_record(false);
  const IndexQuery query = QUORL_TRY(open_explain_query(repo, path));
  Scope::take_blob_record(true);
  const LedgerSnapshot& snapshot = query.snapshot;

  std::optional<diff::EntryState> entry = QUORL_TRY(diff::checkpoint_path_entry(repo, checkpoint, path));
  QUORL_CHECK(reject_explain_directory(path, checkpoint, entry));

  std::vector<CheckpointCaptureView> captures;
  for (const CheckpointCaptureView& capture : snapshot.checkpoint_captures)
    if (capture.checkpoint_id == checkpoint) captures.push_back(capture);

  std::vector<ExplainRunView> runs;
  for (const history::RunId& run : associated_runs(snapshot, captures, checkpoint)) {
    ExplainRunView view = QUORL_TRY(explain_run_path_from_snapshot(repo, snapshot, path, run));
    runs.push_back(std::move(view));
  }
  std::stable_sort(runs.begin(), runs.end(), [](const ExplainRunView& a, const ExplainRunView& b) {
    if (a.run.started_at != b.run.started_at) return a.run.started_at < b.run.started_at;
    return a.run.run_id < b.run.run_id;
  });

  std::vector<AcceptedPathHistoryEntryView> acceptances;
  if (snapshot.canonical_main) {
    std::vector<AcceptedPathHistoryEntryView> entries = QUORL_TRY(accepted_path_entries(repo, snapshot, path));
    for (AcceptedPathHistoryEntryView& accepted : entries)
      if (accepted.attribution.checkpoint_id == checkpoint) acceptances.push_back(std::move(accepted));
  }
  std::vector<CheckpointAcceptanceView> acceptance_events =
      QUORL_TRY(checkpoint_acceptance_events(snapshot, checkpoint));

  ExplainPathState state = entry ? ExplainPathState::Unchanged : ExplainPathState::Absent;
  if (!acceptances.empty())
    state = acceptances.back().state;
  else if (const std::optional<ExplainPathState> produced = latest_run_step_state(snapshot, runs, checkpoint))
    state = *produced;

  ExplainEpistemicView epistemic;
  for (const ExplainRunView& run : runs) {
    append_all(epistemic.observed, run.epistemic.observed);
    append_all(epistemic.declared, run.epistemic.declared);
    append_all(epistemic.attested, run.epistemic.attested);
    append_all(epistemic.decided, run.epistemic.decided);
    append_all(epistemic.derived, run.epistemic.derived);
    append_all(epistemic.missing, run.epistemic.missing);
  }
  epistemic.derived.push_back({.kind = "checkpoint_path_state",
                               .summary = "resolved exact raw path state from immutable Checkpoint Trees",
                               .object_id = checkpoint,
                               .event_id = std::nullopt,
                               .causal_stage = std::nullopt});

  return ExplainCheckpointView{.path = std::move(path),
                               .checkpoint_id = checkpoint,
                               .state = state,
                               .entry = std::move(entry),
                               .capture_records = std::move(captures),
                               .runs = std::move(runs),
                               .acceptances = std::move(acceptances),
                               .acceptance_events = std::move(acceptance_events),
                               .epistemic = std::move(epistemic)};
}

Result<std::vector<CheckpointAcceptanceView>> checkpoint_acceptance_events(const LedgerSnapshot& snapshot,
                                                                           const id::ObjectId& checkpoint) {
  std::vector<CheckpointAcceptanceView> out;
  for (const id::ObjectId& event_id : snapshot.order) {
    const auto event = snapshot.events.find(event_id);
    if (event == snapshot.events.end())
      return std::unexpected(
          error::Error::invalid_history(event_id, "authoritative Event order references a missing Event"));
    std::optional<SelectionDecisionView> selection = QUORL_TRY(selection_view(snapshot, event_id));
    if (!selection || selection->target_checkpoint_id != checkpoint) continue;
    std::optional<ChangeView> change = change_view(snapshot, selection->change_id);
    if (!change)
      return std::unexpected(error::Error::invalid_history(event_id, "accepted Change is missing from projection"));
    std::optional<RunView> run = run_view(snapshot, selection->selected_candidate_run_id);
    if (!run)
      return std::unexpected(
          error::Error::invalid_history(event_id, "accepted Candidate Run is missing from projection"));
    std::optional<ActorView> decision_actor = actor_view(snapshot, selection->decision_actor_id);
    if (!decision_actor)
      return std::unexpected(
          error::Error::invalid_history(event_id, "Change acceptance decision Actor is missing from projection"));
    out.push_back(CheckpointAcceptanceView{.acceptance_event_id = event_id,
                                           .accepted_at = event->second.timestamp(),
                                           .target_checkpoint_id = selection->target_checkpoint_id,
                                           .previous_main_event_id = selection->previous_main_event_id,
                                           .change = std::move(*change),
                                           .run = std::move(*run),
                                           .decision_actor = std::move(*decision_actor),
                                           .selection = std::move(*selection)});
  }
  return out;
}

}  // namespace quorl::ledger
