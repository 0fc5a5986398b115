// The Checkpoint queries of `checkpoint list`: stored Checkpoints with the
// Workspace captures history records for them.
//
// The set of Checkpoints does not come from history alone. Without a Run
// filter it is every Checkpoint object in the store, ascending by ID, whether
// or not an Event names it. With a Run it is the Checkpoints that the Run's
// Workspace captures produced, ordered by the position of each one's first
// capture in the snapshot's capture list (the causal order of the capture
// Events), ties by ID. Each entry is a full inspection of the Checkpoint
// joined with its capture records in capture-list order; with a Run filter
// only that Run's captures are joined and counted.
//
// Every member gates the repository format first (the history list gate),
// then, for pages, the page limit; a Run filter naming a Run history does not
// hold is RunNotFound in every shape. The complete list reads the
// index-checked snapshot, so its one side effect is a repaired `index.db`;
// the other shapes read the strict list snapshot. Pages inspect and join only
// the page's Checkpoints; summaries copy capture records only when expanded.
// A listed Checkpoint that is missing or corrupt ends the list with its
// inspection error, and a malformed Checkpoint namespace with its listing
// error.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/summary.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// One Checkpoint of the full list.
struct CheckpointListEntryView {
  id::ObjectId checkpoint_id;
  id::ObjectId root_tree_id;
  std::vector<id::ObjectId> parents;  // as stored
  checkpoint::MaterializeStats stats;  // of the whole tree
  // Every capture that produced it, in capture-list order; empty when none.
  std::vector<CheckpointCaptureView> capture_records;

  friend bool operator==(const CheckpointListEntryView&, const CheckpointListEntryView&) = default;
};

// One row of the summary list: the capture records bounded, their items
// present only when expanded.
struct CheckpointSummaryView {
  id::ObjectId checkpoint_id;
  id::ObjectId root_tree_id;
  std::vector<id::ObjectId> parents;
  checkpoint::MaterializeStats stats;
  SummaryCollection<CheckpointCaptureView> capture_records;

  friend bool operator==(const CheckpointSummaryView&, const CheckpointSummaryView&) = default;
};

// Every listed Checkpoint with its capture records.
Result<std::vector<CheckpointListEntryView>> list_checkpoints(const repository::Repository& repo,
                                                              const std::optional<history::RunId>& run);

// One page of the same order. InvalidArgument "list page limit must be
// between 1 and 100" after the format gate.
Result<pagination::ListPage<CheckpointListEntryView>> list_checkpoints_page(
    const repository::Repository& repo, const std::optional<history::RunId>& run,
    const pagination::ListPageRequest& request);

// The summary rows of every listed Checkpoint; `expand_captures` carries the
// capture records themselves.
Result<std::vector<CheckpointSummaryView>> list_checkpoint_summaries(const repository::Repository& repo,
                                                                     const std::optional<history::RunId>& run,
                                                                     bool expand_captures);
Result<pagination::ListPage<CheckpointSummaryView>> list_checkpoint_summaries_page(
    const repository::Repository& repo, const std::optional<history::RunId>& run,
    const pagination::ListPageRequest& request, bool expand_captures);

// The listed Checkpoint IDs in list order (see above): the store's
// Checkpoints, or the Run's captured ones (RunNotFound "Run {} does not
// exist" when `snapshot` holds no such Run).
Result<std::vector<id::ObjectId>> ordered_checkpoint_ids(const repository::Repository& repo,
                                                         const LedgerSnapshot& snapshot,
                                                         const std::optional<history::RunId>& run);

// One summary row per ID of `ids`, in their order, counting (and, expanded,
// copying) the captures of `captures` that produced each, only the Run's when
// filtered. InvalidArgument "Checkpoint capture count exceeds u64" should a
// count overflow.
Result<std::vector<CheckpointSummaryView>> checkpoint_summaries_for_ids(
    const repository::Repository& repo, std::span<const CheckpointCaptureView> captures,
    const std::optional<history::RunId>& run, std::span<const id::ObjectId> ids, bool expand_captures);

}  // namespace quorl::ledger
