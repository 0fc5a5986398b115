// Explaining one exact repository path along canonical `main`: what the path
// is at the current `main` target, which accepted transition last changed it
// (explain_path), and every accepted revision of it (explain_path_history);
// with the pieces the other explain queries share: the acceptance fact of
// one `main` Event, the target of a previous `main` Event, the directory
// refusals, and the opening of an explain query.
//
// An accepted transition is one step of canonical `main`: an acceptance
// Event moved `main` from a before Checkpoint (the previous `main` target,
// or the accepted Run's base for the repository's first acceptance) to its
// target Checkpoint. Paths are compared as exact raw bytes, never
// normalised; a directory is never explained. Every walk is a loop over the
// `main` chain, linear in its length; nothing is written, and the shared
// history lock of the query is held until the answer is returned.
//
// Every explain query keeps one inspection memo for the command
// (checkpoint::CommandInspectionScope): the replay and every comparison and
// lookup of the walk share it, so a Tree or Blob that many Checkpoints share
// is verified once, a Tree on the path is looked into once, and every Tree
// read (by a lookup or a comparison) is read once, whatever the number of
// transitions that hold it. What the history load verified on its
// own threads (every Checkpoint the replay checks) is handed to that memo,
// so the walk reads none of those Trees and Blobs again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/formats.hpp"
#include "base/result.hpp"
#include "diff/entry.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/explain/records.hpp"
#include "ledger/index/protocol.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/coordination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// The first repository format the explain queries read.
inline constexpr std::uint32_t kExplainMinimumFormat = formats::kChangeDecisions;

// What one acceptance Event says, from its Selection view.
// `previous_main_event_id` is absent for the repository's first acceptance.
struct AcceptanceFact {
  history::ActorId decision_actor_id;
  history::ChangeId change_id;
  history::RunId selected_candidate_run_id;
  id::ObjectId target_checkpoint_id;
  std::optional<id::ObjectId> previous_main_event_id;

  friend bool operator==(const AcceptanceFact&, const AcceptanceFact&) = default;
};

// The acceptance fact of `event_id`; InvalidHistory naming it, "canonical
// main revision is not a Change acceptance Event", when it is no
// acceptance; errors of the Selection view pass through.
Result<AcceptanceFact> acceptance_fact(const LedgerSnapshot& snapshot, const id::ObjectId& event_id);

// The target Checkpoint of the previous `main` Event `event_id`;
// InvalidHistory naming it, "canonical main chain references a
// non-acceptance Event", when it is no acceptance.
Result<id::ObjectId> accepted_target(const LedgerSnapshot& snapshot, const id::ObjectId& event_id);

// ExplainUnsupportedPathKind (the Checkpoint, the path, "directory") when
// `entry` is a directory; a file, a symlink and no entry pass.
Result<void> reject_explain_directory(std::string_view path, const id::ObjectId& checkpoint_id,
                                      const std::optional<diff::EntryState>& entry);

// The same refusal for either side of a difference, the before side first,
// each naming the Checkpoint of its side.
Result<void> reject_historical_directory(std::string_view path, const id::ObjectId& before_checkpoint_id,
                                         const id::ObjectId& after_checkpoint_id, const diff::DiffEntry& diff_entry);

// The opening of every explain query: RepositoryUpgradeRequired (format,
// 6) below format 6; InvalidArgument "Explain path {rule}" for a path that
// breaks the repository path rule; then the verified query snapshot, whose
// shared lock the caller holds until it answers (the index connection is
// not read by explain).
Result<IndexQuery> open_explain_query(const repository::Repository& repo, std::string_view path);

// Where canonical `main` stands and what the path is there.
// CanonicalRefNotFound when `main` is unborn; ExplainUnsupportedPathKind
// (the current Checkpoint) when the path is a directory there.
struct ExplainCurrent {
  CanonicalRefView canonical_ref;
  std::optional<diff::EntryState> current_entry;
};
Result<ExplainCurrent> explain_current(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                       std::string_view path);

// The answer without options. `attribution` is absent exactly when no
// accepted transition changed the path; `state` is then "unchanged" or
// "absent" by `current_entry`, and `epistemic` holds the single missing
// fact "path_attribution"; otherwise `epistemic` equals the attribution's.
struct ExplainView {
  std::string path;
  id::ObjectId current_checkpoint_id;
  CanonicalRefView canonical_ref;
  ExplainPathState state = ExplainPathState::Absent;
  std::optional<diff::EntryState> current_entry;
  std::optional<ExplainAttributionView> attribution;
  ExplainEpistemicView epistemic;

  friend bool operator==(const ExplainView&, const ExplainView&) = default;
};

// The newest accepted transition along `main` that changed `path`,
// attributed. The walk stops at it: older transitions are never read.
// InvalidHistory (the walked Event) "accepted Candidate Run {} is missing"
// for every walked acceptance whose Run is missing, changing or not.
Result<ExplainView> explain_path(const repository::Repository& repo, std::string path);

// One accepted revision: a state of the first five, the entry after the
// transition (absent when it deleted the path) and its attribution.
struct AcceptedPathHistoryEntryView {
  ExplainPathState state = ExplainPathState::Added;
  std::optional<diff::EntryState> entry;
  ExplainAttributionView attribution;

  friend bool operator==(const AcceptedPathHistoryEntryView&, const AcceptedPathHistoryEntryView&) = default;
};

struct AcceptedPathHistoryView {
  std::string path;
  id::ObjectId current_checkpoint_id;
  CanonicalRefView canonical_ref;
  std::optional<diff::EntryState> current_entry;
  std::vector<AcceptedPathHistoryEntryView> history;  // oldest first

  friend bool operator==(const AcceptedPathHistoryView&, const AcceptedPathHistoryView&) = default;
};

// Every accepted revision of `path`, oldest first: the whole `main` chain
// is read and every changing transition attributed; any failure fails the
// whole list. The caller holds the snapshot and its lock.
Result<std::vector<AcceptedPathHistoryEntryView>> accepted_path_entries(const repository::Repository& repo,
                                                                        const LedgerSnapshot& snapshot,
                                                                        std::string_view path);

// The answer of `--history`: the opening and current state of explain_path,
// then accepted_path_entries.
Result<AcceptedPathHistoryView> explain_path_history(const repository::Repository& repo, std::string path);

}  // namespace quorl::ledger
