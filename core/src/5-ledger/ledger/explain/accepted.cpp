/*
 * Explains which accepted transitions of canonical `main` changed one exact path. Both public
 * queries open the index, read the path's entry in the current target, and then walk the
 * acceptances from newest to oldest, comparing the Checkpoints before and after. One query stops
 * at the newest change; the other collects the changes of the whole chain and returns them oldest
 * first. A directory at the path is refused in the current Checkpoint and in the changing
 * transitions the walk reaches.
 */
#include "ledger/explain/accepted.hpp"

#include <algorithm>
#include <utility>

#include "base/text_format.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "diff/checkpoint_diff.hpp"
#include "diff/lookup.hpp"
#include "diff/path.hpp"
#include "error/error.hpp"
#include "ledger/explain/attribution.hpp"
#include "ledger/views/selection.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

constexpr std::string_view kDirectoryKind = "directory";

// An absent entry is not a directory, so a path missing on one side of a change passes the checks
// built on this.
bool is_directory(const std::optional<diff::EntryState>& entry) {
  return entry && entry->kind == kDirectoryKind;
}

// One step of canonical `main` whose exact path changed.
struct ChangingTransition {
  id::ObjectId acceptance_event_id;
  AcceptanceFact fact;
  id::ObjectId before_checkpoint_id;
  diff::DiffEntry change;
};

// Walks `main` from its newest acceptance back to the first, one loop step
// per acceptance, handing `visit` every transition that changed `path`
// (after refusing a directory on either side of it); `visit` answers
// whether the walk goes on. Every walked acceptance must name a Run of the
// snapshot, changing or not.
template <class Visit>
Result<void> walk_main_chain(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                             std::string_view path, Visit&& visit) {
  // A repository without canonical `main` is an error, unlike a `main` that never changed the
  // path: that walk ends normally without having called `visit`.
  if (!snapshot.canonical_main) return std::unexpected(error::Error::canonical_ref_not_found());
  std::optional<id::ObjectId> next = snapshot.canonical_main->main_event_id;
  while (next) {
    const id::ObjectId event = *next;
    AcceptanceFact fact = QUORL_TRY(acceptance_fact(snapshot, event));
    const auto run = snapshot.runs.find(fact.selected_candidate_run_id);
    if (run == snapshot.runs.end()) {
      return std::unexpected(error::Error::invalid_history(
          event, format("accepted Candidate Run {} is missing", fact.selected_candidate_run_id)));
    }
    // The state before is the target of the previous acceptance, or the base of the accepted Run
    // when there is none. Example: E1 accepts C1 from a Run based on C0, then E2 accepts C2; the
    // walk compares C1 with C2, then C0 with C1.
    const id::ObjectId before = fact.previous_main_event_id
                                    ? QUORL_TRY(accepted_target(snapshot, *fact.previous_main_event_id))
                                    : run->second.run.base();
    // Advanced before the comparison: the `continue` below would otherwise repeat the same
    // acceptance forever, and `fact` is moved from when `visit` is called.
    next = fact.previous_main_event_id;
    auto change = QUORL_TRY(diff::diff_checkpoint_path(repo, before, fact.target_checkpoint_id, path));
    if (!change) continue;
    // Applied only to transitions that changed the path and were reached. A directory in an older
    // transition therefore fails the full history, but not a walk that already stopped at a newer
    // change.
    QUORL_CHECK(reject_historical_directory(path, before, fact.target_checkpoint_id, *change));
    const bool go_on =
        QUORL_TRY(visit(ChangingTransition{event, std::move(fact), before, std::move(*change)}));
    if (!go_on) break;
  }
  return {};
}

Result<ExplainAttributionView> attribute(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                         const ExplainRecordIndex& index, const ChangingTransition& transition) {
  const AcceptanceFact& fact = transition.fact;
  // The negated predecessor tells the attribution that this is the first acceptance of `main`,
  // whose state before came from the Run's base.
  return explain_attribution(repo, snapshot, index, transition.acceptance_event_id, !fact.previous_main_event_id,
                             transition.before_checkpoint_id, fact.target_checkpoint_id, transition.change,
                             fact.change_id, fact.selected_candidate_run_id, fact.decision_actor_id);
}

}  // namespace

Result<AcceptanceFact> acceptance_fact(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  auto view = QUORL_TRY(selection_view(snapshot, event_id));
  if (!view) {
    return std::unexpected(
        error::Error::invalid_history(event_id, "canonical main revision is not a Change acceptance Event"));
  }
  return AcceptanceFact{view->decision_actor_id, view->change_id, view->selected_candidate_run_id,
                        view->target_checkpoint_id, view->previous_main_event_id};
}

// Reads the same view as acceptance_fact but words the failure for an Event reached as a
// predecessor. In the walk, a predecessor that is no acceptance is refused here, before its own
// step begins.
Result<id::ObjectId> accepted_target(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  auto view = QUORL_TRY(selection_view(snapshot, event_id));
  if (!view) {
    return std::unexpected(
        error::Error::invalid_history(event_id, "canonical main chain references a non-acceptance Event"));
  }
  return view->target_checkpoint_id;
}

Result<void> reject_explain_directory(std::string_view path, const id::ObjectId& checkpoint_id,
                                      const std::optional<diff::EntryState>& entry) {
  if (is_directory(entry)) {
    return std::unexpected(
        error::Error::explain_unsupported_path_kind(std::string(path), checkpoint_id, std::string(kDirectoryKind)));
  }
  return {};
}

Result<void> reject_historical_directory(std::string_view path, const id::ObjectId& before_checkpoint_id,
                                         const id::ObjectId& after_checkpoint_id, const diff::DiffEntry& diff_entry) {
  QUORL_CHECK(reject_explain_directory(path, before_checkpoint_id, diff_entry.before));
  return reject_explain_directory(path, after_checkpoint_id, diff_entry.after);
}

Result<IndexQuery> open_explain_query(const repository::Repository& repo, std::string_view path) {
  // The format and the path are checked before the index is opened, so a request that cannot be
  // answered costs no index work.
  if (repo.format < kExplainMinimumFormat) {
    return std::unexpected(error::Error::repository_upgrade_required(repo.format, kExplainMinimumFormat));
  }
  QUORL_CHECK(diff::validate_repository_path(path, diff::kExplainPathLabel));
  return query_index(repo);
}

Result<ExplainCurrent> explain_current(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                       std::string_view path) {
  auto canonical_ref = canonical_ref_view(snapshot);
  if (!canonical_ref) return std::unexpected(error::Error::canonical_ref_not_found());
  // An empty entry means the path is absent from the current Checkpoint. That is a valid answer,
  // since an earlier transition may have deleted it.
  auto entry = QUORL_TRY(diff::checkpoint_path_entry(repo, canonical_ref->target_checkpoint_id, path));
  QUORL_CHECK(reject_explain_directory(path, canonical_ref->target_checkpoint_id, entry));
  return ExplainCurrent{std::move(*canonical_ref), std::move(entry)};
}

Result<ExplainView> explain_path(const repository::Repository& repo, std::string path) {
  // Named so that the scope lasts until the function returns and covers the diffs of the walk; an
  // unnamed temporary would end on this line.
  const checkpoint::CommandInspectionScope inspections(checkpoint::CommandInspectionScope::Blobs::Recorded);
  IndexQuery query = QUORL_TRY(open_explain_query(repo, path));
  checkpoint::CommandInspectionScope::take_blob_record(true);
  // A reference into `query`, which must stay alive as long as the snapshot is read.
  const LedgerSnapshot& snapshot = query.snapshot;
  ExplainCurrent current = QUORL_TRY(explain_current(repo, snapshot, path));

  std::optional<ExplainAttributionView> attribution;
  std::optional<ExplainPathState> state;
  QUORL_CHECK(walk_main_chain(repo, snapshot, path, [&](const ChangingTransition& transition) -> Result<bool> {
    // Set together with the attribution: if that fails the whole query fails, so an attribution
    // present after the walk implies a state.
    state = explain_state_of(transition.change.change);
    // The record index is built only once a changing transition is found, and only once, because
    // the walk stops here.
    attribution = QUORL_TRY(attribute(repo, snapshot, ExplainRecordIndex(snapshot), transition));
    return false;
  }));

  // The members are initialised in order, so the target identity is read before the canonical ref
  // that holds it is moved.
  ExplainView view{std::move(path),
                   current.canonical_ref.target_checkpoint_id,
                   std::move(current.canonical_ref),
                   ExplainPathState::Absent,
                   std::move(current.current_entry),
                   std::nullopt,
                   {}};
  if (attribution) {
    // The state comes from the newest change, not from the current entry.
    view.state = *state;
    // Copied before the attribution is moved into the view on the next line.
    view.epistemic = attribution->epistemic;
    view.attribution = std::move(attribution);
  } else {
    // Without any change, a path present now was already in the first Run's base and is Unchanged;
    // one not present is Absent.
    view.state = view.current_entry ? ExplainPathState::Unchanged : ExplainPathState::Absent;
    view.epistemic.missing.push_back(ExplainEpistemicFactView{
        "path_attribution", "no accepted transition changed this exact raw path", std::nullopt, std::nullopt,
        std::nullopt});
  }
  return view;
}

Result<std::vector<AcceptedPathHistoryEntryView>> accepted_path_entries(const repository::Repository& repo,
                                                                        const LedgerSnapshot& snapshot,
                                                                        std::string_view path) {
  // One index for every revision: each attribution then costs the records
  // of its own Run, and the history stays linear in the length of `main`.
  const ExplainRecordIndex index(snapshot);
  std::vector<AcceptedPathHistoryEntryView> entries;
  QUORL_CHECK(walk_main_chain(repo, snapshot, path, [&](const ChangingTransition& transition) -> Result<bool> {
    ExplainAttributionView attribution = QUORL_TRY(attribute(repo, snapshot, index, transition));
    entries.push_back(AcceptedPathHistoryEntryView{explain_state_of(transition.change.change),
                                                   transition.change.after, std::move(attribution)});
    // Goes on to the first acceptance, so an error anywhere in the chain fails the whole history
    // instead of shortening it.
    return true;
  }));
  // The walk collects newest first. Example: with changes in the first and third acceptances, the
  // entries arrive as third, first and are returned as first, third.
  std::reverse(entries.begin(), entries.end());
  return entries;
}

Result<AcceptedPathHistoryView> explain_path_history(const repository::Repository& repo, std::string path) {
  const checkpoint::CommandInspectionScope inspections(checkpoint::CommandInspectionScope::Blobs::Recorded);
  IndexQuery query = QUORL_TRY(open_explain_query(repo, path));
  checkpoint::CommandInspectionScope::take_blob_record(true);
  const LedgerSnapshot& snapshot = query.snapshot;
  ExplainCurrent current = QUORL_TRY(explain_current(repo, snapshot, path));
  // May be empty, which is a valid history. `path` is still only viewed here and is moved into the
  // result afterwards.
  auto history = QUORL_TRY(accepted_path_entries(repo, snapshot, path));
  return AcceptedPathHistoryView{std::move(path), current.canonical_ref.target_checkpoint_id,
                                 std::move(current.canonical_ref), std::move(current.current_entry),
                                 std::move(history)};
}

}  // namespace quorl::ledger
