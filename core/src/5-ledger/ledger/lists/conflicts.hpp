// The Conflict Set and Conflict Resolution queries: `conflict-set show`,
// `conflict-set list`, `conflict-resolution list`, and the show of one
// Conflict Resolution that checks a reuse declaration.
//
// Neither family has records of its own: an Integration record's
// application names at most one Conflict Set, and its resolution lists the
// Conflict Resolutions it recorded. The views join those facts with the
// immutable objects read through the store while the history lock is held.
//
// Orders, the one of every shape of each family: Conflict Sets ascending by
// Conflict Set ID (equal IDs in Run ID order); Conflict Resolutions oldest
// resolution first, by (resolution Timestamp, Conflict Resolution ID).
//
// Gates and sources are those of the Integration Run queries
// (integrations.hpp): format first, then the page limit; the shows and the
// complete full lists read the index-checked snapshot, the summary lists and
// pages the strict list snapshot. Pages load objects for their own rows
// only. A load failure passes through unchanged; no query returns a partial
// list.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "history/timestamp.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "integration/conflict.hpp"
#include "integration/entry.hpp"
#include "integration/ids.hpp"
#include "integration/resolution.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/integration.hpp"
#include "ledger/views/summary.hpp"
#include "pagination/pagination.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// ---- Conflict Sets ----

struct ConflictSetView {
  integration::ConflictSetId conflict_set_id;
  integration::IntegrationPlanId integration_plan_id;
  history::RunId integration_run_id;
  id::ObjectId destination_checkpoint_id;
  std::vector<id::ObjectId> parent_checkpoint_ids;
  id::ObjectId provisional_root_tree_id;
  std::vector<integration::ConflictRecord> conflicts;
  // The Integration Run's resolution; none while unresolved.
  std::optional<IntegrationResolutionView> resolution;
  std::uint16_t algorithm_version = 0;

  friend bool operator==(const ConflictSetView&, const ConflictSetView&) = default;
};

// The same, the records counted unless expanded; the parents always whole.
struct ConflictSetSummaryView {
  integration::ConflictSetId conflict_set_id;
  integration::IntegrationPlanId integration_plan_id;
  history::RunId integration_run_id;
  id::ObjectId destination_checkpoint_id;
  std::vector<id::ObjectId> parent_checkpoint_ids;
  id::ObjectId provisional_root_tree_id;
  SummaryCollection<integration::ConflictRecord> conflicts;
  std::optional<IntegrationResolutionSummaryView> resolution;
  std::uint16_t algorithm_version = 0;

  friend bool operator==(const ConflictSetSummaryView&, const ConflictSetSummaryView&) = default;
};

struct ConflictSetExpansions {
  bool conflicts = false;
  bool resolutions = false;
  bool mutation = false;

  friend bool operator==(const ConflictSetExpansions&, const ConflictSetExpansions&) = default;
};

// `run_id`: the producing Integration Run; `unresolved_only`: only Conflict
// Sets whose Integration Run has no resolution yet.
struct ConflictSetFilter {
  std::optional<history::RunId> run_id = std::nullopt;
  bool unresolved_only = false;

  friend bool operator==(const ConflictSetFilter&, const ConflictSetFilter&) = default;
};

// One listed Conflict Set and the Integration Run whose application
// produced it.
using ConflictSetRecordKey = std::pair<integration::ConflictSetId, history::RunId>;

// ConflictSetNotFound "Integration Conflict Set {} does not exist" unless an
// application produced it (the first in Run ID order answers).
Result<ConflictSetView> show_conflict_set(const repository::Repository& repo,
                                          const integration::ConflictSetId& conflict_set_id);
Result<std::vector<ConflictSetView>> list_conflict_sets(const repository::Repository& repo,
                                                        const ConflictSetFilter& filter);
Result<pagination::ListPage<ConflictSetView>> list_conflict_sets_page(const repository::Repository& repo,
                                                                      const ConflictSetFilter& filter,
                                                                      const pagination::ListPageRequest& request);
Result<std::vector<ConflictSetSummaryView>> list_conflict_set_summaries(const repository::Repository& repo,
                                                                        const ConflictSetFilter& filter,
                                                                        const ConflictSetExpansions& expand);
Result<pagination::ListPage<ConflictSetSummaryView>> list_conflict_set_summaries_page(
    const repository::Repository& repo, const ConflictSetFilter& filter, const pagination::ListPageRequest& request,
    const ConflictSetExpansions& expand);

std::vector<ConflictSetRecordKey> ordered_conflict_set_records(const LedgerSnapshot& snapshot,
                                                               const ConflictSetFilter& filter);

// The Conflict Set object loaded (the failure naming the Integration Run's
// start Event) and joined with `record`, the Integration of `run_id`.
Result<ConflictSetView> conflict_set_view_for_integration(const repository::Repository& repo,
                                                          const integration::ConflictSetId& conflict_set_id,
                                                          const history::RunId& run_id,
                                                          const IntegrationRecord& record);
Result<ConflictSetSummaryView> conflict_set_summary_for_integration(const repository::Repository& repo,
                                                                    const integration::ConflictSetId& conflict_set_id,
                                                                    const history::RunId& run_id,
                                                                    const IntegrationRecord& record,
                                                                    const ConflictSetExpansions& expand);

// ---- Conflict Resolutions ----

struct ConflictResolutionView {
  integration::ConflictResolutionId conflict_resolution_id;
  integration::ConflictSetId conflict_set_id;
  history::RunId integration_run_id;
  integration::ConflictFingerprint fingerprint;
  history::ActorId actor_id;
  integration::ResolutionMethod method = integration::ResolutionMethod::Current;
  std::optional<history::RunId> selected_source_run_id;
  std::optional<integration::ExactEntry> resolved_entry;
  std::optional<integration::ConflictResolutionId> reused_resolution_id;
  std::vector<provenance::RationaleId> rationale_ids;
  id::ObjectId resolution_event_id;
  history::Timestamp resolved_at;

  friend bool operator==(const ConflictResolutionView&, const ConflictResolutionView&) = default;
};

// The same, the Rationale IDs counted unless expanded.
struct ConflictResolutionSummaryView {
  integration::ConflictResolutionId conflict_resolution_id;
  integration::ConflictSetId conflict_set_id;
  history::RunId integration_run_id;
  integration::ConflictFingerprint fingerprint;
  history::ActorId actor_id;
  integration::ResolutionMethod method = integration::ResolutionMethod::Current;
  std::optional<history::RunId> selected_source_run_id;
  std::optional<integration::ExactEntry> resolved_entry;
  std::optional<integration::ConflictResolutionId> reused_resolution_id;
  SummaryCollection<provenance::RationaleId> rationale_ids;
  id::ObjectId resolution_event_id;
  history::Timestamp resolved_at;

  friend bool operator==(const ConflictResolutionSummaryView&, const ConflictResolutionSummaryView&) = default;
};

// `run_id`: the Integration Run; `conflict_set_id`: the resolved Conflict
// Set; `actor_id`: the Actor recorded for the resolution.
struct ConflictResolutionFilter {
  std::optional<history::RunId> run_id = std::nullopt;
  std::optional<integration::ConflictSetId> conflict_set_id = std::nullopt;
  std::optional<history::ActorId> actor_id = std::nullopt;

  friend bool operator==(const ConflictResolutionFilter&, const ConflictResolutionFilter&) = default;
};

using ConflictResolutionRecordKey = std::pair<integration::ConflictResolutionId, history::RunId>;

// ConflictResolutionNotFound "Integration Conflict Resolution {} does not
// exist" unless a recorded resolution lists it.
Result<ConflictResolutionView> show_conflict_resolution(const repository::Repository& repo,
                                                        const integration::ConflictResolutionId& resolution_id);
Result<std::vector<ConflictResolutionView>> list_conflict_resolutions(const repository::Repository& repo,
                                                                      const ConflictResolutionFilter& filter);
Result<pagination::ListPage<ConflictResolutionView>> list_conflict_resolutions_page(
    const repository::Repository& repo, const ConflictResolutionFilter& filter,
    const pagination::ListPageRequest& request);
// `expand_rationales`: each row lists its Rationale IDs, not only counts them.
Result<std::vector<ConflictResolutionSummaryView>> list_conflict_resolution_summaries(
    const repository::Repository& repo, const ConflictResolutionFilter& filter, bool expand_rationales);
Result<pagination::ListPage<ConflictResolutionSummaryView>> list_conflict_resolution_summaries_page(
    const repository::Repository& repo, const ConflictResolutionFilter& filter,
    const pagination::ListPageRequest& request, bool expand_rationales);

std::vector<ConflictResolutionRecordKey> ordered_conflict_resolution_records(const LedgerSnapshot& snapshot,
                                                                             const ConflictResolutionFilter& filter);

// The Conflict Resolution object loaded (the failure naming the resolution
// Event) and joined with `resolution`, the resolution of `run_id`.
Result<ConflictResolutionView> conflict_resolution_view_from_record(
    const repository::Repository& repo, const integration::ConflictResolutionId& resolution_id,
    const history::RunId& run_id, const IntegrationResolutionView& resolution);
Result<ConflictResolutionSummaryView> conflict_resolution_summary_from_record(
    const repository::Repository& repo, const integration::ConflictResolutionId& resolution_id,
    const history::RunId& run_id, const IntegrationResolutionView& resolution, bool expand_rationales);

}  // namespace quorl::ledger
