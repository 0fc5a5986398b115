/*
 * Builds the history of one path inside one Run by reading Checkpoints, trees and snapshot records
 * into steps, then takes the current state from the last step. explain_run_path opens the query
 * and hands its snapshot to explain_run_path_from_snapshot, which drives a Timeline. The call
 * order matters: base() comes first because later steps rely on its entry and on a non-empty list,
 * and order() must run before result(), which may copy the latest step. The first failed read or
 * refusal is returned at once, so no partial view results.
 */
#include "ledger/explain/run_path.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "checkpoint/tree/inspect.hpp"
#include "diff/checkpoint_diff.hpp"
#include "diff/lookup.hpp"
#include "error/error.hpp"
#include "integration/conflict_set.hpp"
#include "ledger/explain/accepted.hpp"
#include "ledger/explain/derivations.hpp"
#include "ledger/explain/epistemic.hpp"
#include "ledger/explain/integration_epistemic.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/replay/loaders.hpp"

namespace quorl::ledger {

namespace {

using Entry = std::optional<diff::EntryState>;
using Change = std::optional<diff::DiffEntry>;

// The state a step comparing Checkpoints leaves.
ExplainPathState compared_state(const Change& change, const Entry& entry) {
  // A change decides the state, whatever the entry says. Without one the two sides agree: an
  // existing entry is Unchanged, a missing one is Absent. The base step passes no change, so it
  // reports one of these two.
  if (change) return explain_state_of(change->change);
  return entry ? ExplainPathState::Unchanged : ExplainPathState::Absent;
}

Entry entry_of_restore(const history::RestoredPathEntry& restored) {
  return diff::EntryState{std::string(object::as_str(restored.kind)), restored.executable, restored.object};
}

// Builds the steps of one Run in the order they are appended.
class Timeline {
 public:
  // Keeps references and a view, not copies, so the repository, path, Run and Evidence must
  // outlive the use of the Timeline.
  Timeline(const repository::Repository& repo, std::string_view path, const RunView& run,
           const std::vector<EvidenceView>& evidence)
      : repo_(repo), path_(path), run_(run), evidence_(evidence) {}

  Result<void> base() {
    const id::ObjectId& base = run_.base_checkpoint_id;
    Entry entry = QUORL_TRY(diff::checkpoint_path_entry(repo_, base, path_));
    QUORL_CHECK(reject_explain_directory(path_, base, entry));
    // Copied before entry is moved into the step below; application() later compares a provisional
    // tree with it.
    base_entry_ = entry;
    ExplainRunTimelineEntryView step = make(ExplainRunTimelineKind::Base, run_.started_event_id, run_.started_at);
    step.checkpoint_id = base;
    step.state = compared_state(std::nullopt, entry);
    step.entry = std::move(entry);
    step.evidence = exact_checkpoint_evidence(evidence_, run_.run_id, base);
    steps_.push_back(std::move(step));
    return {};
  }

  Result<void> capture(const CheckpointCaptureView& capture) {
    Change change =
        QUORL_TRY(diff::diff_checkpoint_path(repo_, capture.parent_checkpoint_id, capture.checkpoint_id, path_));
    // The change also covers the parent side, which the check of the captured entry below does not
    // see. It has to run before change is moved into the step.
    if (change)
      QUORL_CHECK(reject_historical_directory(path_, capture.parent_checkpoint_id, capture.checkpoint_id, *change));
    Entry entry = QUORL_TRY(diff::checkpoint_path_entry(repo_, capture.checkpoint_id, path_));
    QUORL_CHECK(reject_explain_directory(path_, capture.checkpoint_id, entry));
    ExplainRunTimelineEntryView step =
        make(ExplainRunTimelineKind::Capture, capture.capture_event_id, capture.captured_at);
    step.checkpoint_id = capture.checkpoint_id;
    step.basis_checkpoint_id = capture.parent_checkpoint_id;
    step.state = compared_state(change, entry);
    step.entry = std::move(entry);
    step.path_change = std::move(change);
    step.capture = capture;
    step.evidence = exact_checkpoint_evidence(evidence_, run_.run_id, capture.checkpoint_id);
    steps_.push_back(std::move(step));
    return {};
  }

  // A restore of the path itself or of an ancestor directory of it.
  Result<void> restore(const WorkspaceRestoreView& restore) {
    Entry entry;
    // The caller passes restores whose path covers path_, so equal length means the same path. For
    // src/a.c, a restore of src has length 3 against 7, so the entry is read from the source
    // Checkpoint instead of the record.
    if (restore.path.size() == path_.size()) {
      if (restore.restored_entry) entry = entry_of_restore(*restore.restored_entry);
    } else {
      entry = QUORL_TRY(diff::checkpoint_path_entry(repo_, restore.source_checkpoint_id, path_));
    }
    QUORL_CHECK(reject_explain_directory(path_, restore.source_checkpoint_id, entry));
    ExplainRunTimelineEntryView step =
        make(ExplainRunTimelineKind::Restore, restore.restore_event_id, restore.restored_at);
    step.basis_checkpoint_id = restore.source_checkpoint_id;
    // Nothing is compared here: an existing entry is Modified even if the content was the same
    // before, and a missing one is Deleted. checkpoint_id and evidence stay empty, as the source
    // is given as the basis.
    step.state = entry ? ExplainPathState::Modified : ExplainPathState::Deleted;
    step.entry = std::move(entry);
    step.restore = restore;
    steps_.push_back(std::move(step));
    return {};
  }

  // Appends how the Integration left the path, measured from the Run's base. A result Checkpoint
  // takes precedence; otherwise the Conflict Set's provisional tree supplies the entry; with
  // neither, the history is rejected.
  Result<void> application(const IntegrationApplicationView& application) {
    const id::ObjectId& base = run_.base_checkpoint_id;
    ExplainRunTimelineEntryView step =
        make(ExplainRunTimelineKind::IntegrationApplied, application.event_id, application.applied_at);
    step.basis_checkpoint_id = base;
    Entry entry;
    Change change;
    if (application.result_checkpoint_id) {
      const id::ObjectId& result = *application.result_checkpoint_id;
      entry = QUORL_TRY(diff::checkpoint_path_entry(repo_, result, path_));
      change = QUORL_TRY(diff::diff_checkpoint_path(repo_, base, result, path_));
      QUORL_CHECK(reject_explain_directory(path_, result, entry));
      step.checkpoint_id = result;
      step.evidence = exact_checkpoint_evidence(evidence_, run_.run_id, result);
    } else if (application.conflict_set_id) {
      // This case has a tree but no Checkpoint, so the difference is computed from base_entry_,
      // checkpoint_id and evidence stay empty, and a directory refusal names the base Checkpoint.
      const integration::ConflictSet set =
          QUORL_TRY(load_conflict_set(repo_, *application.conflict_set_id, application.event_id));
      entry = QUORL_TRY(diff::tree_path_entry(repo_, set.provisional_root_tree_id(), path_));
      change = diff::diff_path_states(path_, base_entry_, entry);
      QUORL_CHECK(reject_explain_directory(path_, base, entry));
    } else {
      return std::unexpected(error::Error::invalid_history(
          application.event_id, "conflicted Integration application is missing its Conflict Set"));
    }
    step.state = compared_state(change, entry);
    step.entry = std::move(entry);
    step.path_change = std::move(change);
    step.integration_application = application;
    steps_.push_back(std::move(step));
    return {};
  }

  // Compares the resolved Checkpoint with the Run's base, not with the provisional tree of the
  // application step, so the change covers the application and the resolution together.
  Result<void> resolution(const IntegrationResolutionView& resolution) {
    const id::ObjectId& base = run_.base_checkpoint_id;
    const id::ObjectId& result = resolution.result_checkpoint_id;
    Change change = QUORL_TRY(diff::diff_checkpoint_path(repo_, base, result, path_));
    Entry entry = QUORL_TRY(diff::checkpoint_path_entry(repo_, result, path_));
    QUORL_CHECK(reject_explain_directory(path_, result, entry));
    ExplainRunTimelineEntryView step =
        make(ExplainRunTimelineKind::ConflictsResolved, resolution.event_id, resolution.resolved_at);
    step.checkpoint_id = result;
    step.basis_checkpoint_id = base;
    step.state = compared_state(change, entry);
    step.entry = std::move(entry);
    step.path_change = std::move(change);
    step.integration_resolution = resolution;
    step.evidence = exact_checkpoint_evidence(evidence_, run_.run_id, result);
    steps_.push_back(std::move(step));
    return {};
  }

  // After the steps are in order: the Run's end, when it has one.
  Result<void> result() {
    if (!run_.terminal_event_id) return {};
    // Every terminal Run has its finishing time.
    ExplainRunTimelineEntryView step =
        make(ExplainRunTimelineKind::Result, *run_.terminal_event_id, run_.finished_at.value());
    // The comparison spans the whole Run. If the base lacks the file, a capture adds it and the
    // result lacks it again, there is no change and the state is Absent.
    if (run_.result_checkpoint_id) {
      const id::ObjectId& base = run_.base_checkpoint_id;
      const id::ObjectId& result = *run_.result_checkpoint_id;
      Change change = QUORL_TRY(diff::diff_checkpoint_path(repo_, base, result, path_));
      if (change) QUORL_CHECK(reject_historical_directory(path_, base, result, *change));
      Entry entry = QUORL_TRY(diff::checkpoint_path_entry(repo_, result, path_));
      QUORL_CHECK(reject_explain_directory(path_, result, entry));
      step.checkpoint_id = result;
      step.basis_checkpoint_id = base;
      step.state = compared_state(change, entry);
      step.entry = std::move(entry);
      step.path_change = std::move(change);
      step.evidence = exact_checkpoint_evidence(evidence_, run_.run_id, result);
    } else {
      // Ended without a result: the path stays as the latest step left it.
      step.state = steps_.back().state;
      // back() is the latest step because order() has already run, and it exists because base()
      // appended one. checkpoint_id is not copied, so such a Run ends without a current
      // Checkpoint.
      step.entry = steps_.back().entry;
    }
    steps_.push_back(std::move(step));
    return {};
  }

  // Stable by the canonical position of each step's Event.
  void order(const std::unordered_map<id::ObjectId, std::size_t>& positions) {
    // Every step's Event is in the canonical order.
    std::stable_sort(steps_.begin(), steps_.end(),
                     [&](const ExplainRunTimelineEntryView& a, const ExplainRunTimelineEntryView& b) {
                       // Equal positions compare false both ways, so the stable sort keeps their
                       // append order. at() throws for an Event that is not in the map.
                       return positions.at(a.event_id) < positions.at(b.event_id);
                     });
  }

  // Moves the steps out, so it has to be the last call on a Timeline.
  std::vector<ExplainRunTimelineEntryView> take() { return std::move(steps_); }

 private:
  static ExplainRunTimelineEntryView make(ExplainRunTimelineKind kind, const id::ObjectId& event,
                                          const history::Timestamp& at) {
    ExplainRunTimelineEntryView step;
    step.kind = kind;
    step.event_id = event;
    step.observed_at = at;
    return step;
  }

  const repository::Repository& repo_;
  std::string_view path_;
  const RunView& run_;
  const std::vector<EvidenceView>& evidence_;
  Entry base_entry_;
  std::vector<ExplainRunTimelineEntryView> steps_;
};

}  // namespace

std::string_view as_str(ExplainRunTimelineKind kind) {
  switch (kind) {
    case ExplainRunTimelineKind::Base:
      return "base";
    case ExplainRunTimelineKind::Capture:
      return "capture";
    case ExplainRunTimelineKind::Restore:
      return "restore";
    case ExplainRunTimelineKind::IntegrationApplied:
      return "integration_applied";
    case ExplainRunTimelineKind::ConflictsResolved:
      return "conflicts_resolved";
    case ExplainRunTimelineKind::Result:
      return "result";
  }
  // Reached when kind holds a value outside the enumerators, such as a cast from 9. Without a
  // default label, a compiler can still warn about an enumerator left out of the switch.
  return "base";
}

std::vector<EvidenceView> exact_checkpoint_evidence(const std::vector<EvidenceView>& evidence,
                                                    const history::RunId& run, const id::ObjectId& checkpoint) {
  std::vector<EvidenceView> out;
  for (const EvidenceView& view : evidence)
    if (view.run_id == run && view.checkpoint_id == checkpoint) out.push_back(view);
  return out;
}

Result<ExplainRunView> explain_run_path(const repository::Repository& repo, std::string path,
                                        const history::RunId& run) {
  const checkpoint::CommandInspectionScope inspections(checkpoint::CommandInspectionScope::Blobs::Recorded);
  // query stays alive until the view is built, because its snapshot is passed on by reference.
  // path is moved only after this call has used it.
  const IndexQuery query = QUORL_TRY(open_explain_query(repo, path));
  checkpoint::CommandInspectionScope::take_blob_record(true);
  return explain_run_path_from_snapshot(repo, query.snapshot, std::move(path), run);
}

Result<ExplainRunView> explain_run_path_from_snapshot(const repository::Repository& repo,
                                                      const LedgerSnapshot& snapshot, std::string path,
                                                      const history::RunId& run_id) {
  const auto record = snapshot.runs.find(run_id);
  if (record == snapshot.runs.end()) return std::unexpected(error::Error::run_not_found(run_id));
  const RunView run = run_view_of(run_id, record->second);
  std::optional<ChangeView> change = change_view(snapshot, run.change_id);
  if (!change)
    return std::unexpected(
        error::Error::invalid_history(std::nullopt, "explained Run Change is absent from the projection"));
  std::optional<ActorView> actor = actor_view(snapshot, run.actor_id);
  if (!actor)
    return std::unexpected(
        error::Error::invalid_history(std::nullopt, "explained Run Actor is absent from the projection"));
  const std::vector<EvidenceView> evidence = QUORL_TRY(evidence_views(snapshot));

  Timeline timeline(repo, path, run, evidence);
  QUORL_CHECK(timeline.base());
  // Append order breaks ties between steps of one Event, so captures go in before restores, and
  // restores before the Integration steps.
  for (const CheckpointCaptureView& capture : snapshot.checkpoint_captures)
    if (capture.run_id == run_id) QUORL_CHECK(timeline.capture(capture));
  for (const WorkspaceRestoreView& restore : snapshot.workspace_restores)
    if (restore.run_id == run_id && recorded_path_covers(restore.path, path)) QUORL_CHECK(timeline.restore(restore));
  const std::optional<IntegrationRunView> integration = QUORL_TRY(integration_view(snapshot, run_id));
  if (integration && integration->application) {
    QUORL_CHECK(timeline.application(*integration->application));
    if (integration->resolution) QUORL_CHECK(timeline.resolution(*integration->resolution));
  }

  std::unordered_map<id::ObjectId, std::size_t> positions;
  positions.reserve(snapshot.order.size());
  // emplace keeps the first index if an Event id occurs twice. For an order of e5, e2, e9 the map
  // holds 0, 1 and 2, and a step of e2 sorts before one of e9.
  for (std::size_t i = 0; i < snapshot.order.size(); ++i) positions.emplace(snapshot.order[i], i);
  // This sort lets result() find the latest step; the second one puts the Result step at the
  // position of its own Event, behind earlier appended steps of that Event.
  timeline.order(positions);
  QUORL_CHECK(timeline.result());
  timeline.order(positions);
  std::vector<ExplainRunTimelineEntryView> steps = timeline.take();

  // The base step guarantees that steps is not empty. The values are copied because steps is moved
  // into the view at the end.
  const ExplainRunTimelineEntryView& last = steps.back();
  std::optional<id::ObjectId> current_checkpoint_id = last.checkpoint_id;
  std::optional<diff::EntryState> current_entry = last.entry;
  const ExplainPathState state = last.state;
  const id::ObjectId explained_event = last.event_id;

  std::optional<id::ObjectId> acceptance;
  if (const auto found = snapshot.changes.find(run.change_id); found != snapshot.changes.end()) {
    const std::optional<ChangeDecisionRecord>& decision = found->second.decision;
    // An acceptance counts for this Run when the Change is Accepted and names it. If the Change
    // was accepted through another Run, acceptance stays empty.
    if (decision && decision->status == ChangeStatus::Accepted && decision->accepted_run_id == run_id)
      acceptance = decision->decision_event_id;
  }

  // Needs the Checkpoint and Event of the last step, hence its place after the timeline.
  // current_checkpoint_id can be empty here, for instance when the last step is a restore.
  std::vector<ExplainIntegrationDerivationView> derivations =
      QUORL_TRY(explain_integration_derivations(repo, snapshot, path, run_id, current_checkpoint_id, explained_event));
  ExplainEpistemicView epistemic = QUORL_TRY(build_explain_epistemic(
      snapshot, path, run.change_id, run_id, run.base_checkpoint_id, current_checkpoint_id, acceptance, std::nullopt));
  // Extends epistemic in place from the derivations, so it must run before both are moved into the
  // view.
  extend_integration_epistemic(snapshot, derivations, epistemic);

  return ExplainRunView{.path = std::move(path),
                        .change = std::move(*change),
                        .run = run,
                        .actor = std::move(*actor),
                        .timeline = std::move(steps),
                        .derivations = std::move(derivations),
                        .epistemic = std::move(epistemic),
                        .current_entry = std::move(current_entry),
                        .state = state,
                        .current_checkpoint_id = std::move(current_checkpoint_id)};
}

}  // namespace quorl::ledger
