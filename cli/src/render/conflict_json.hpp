// Documents and text of Conflict Sets and Conflict Resolutions: the Set
// with its Conflict records, each record with the sources that disagree,
// the Resolutions that settle them, the list documents and the one line per
// row of the lists. Every key is always written (an absent entry or
// resolution is null), except "algorithm", written only for algorithm
// version 2, and a "mutation" a summary row does not carry. None of them
// fails.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "integration/conflict.hpp"
#include "integration/entry.hpp"
#include "ledger/lists/conflicts.hpp"

namespace quorl::cli {

// {"executable", "kind", "object_id"}, or null for no entry.
nlohmann::json exact_entry_json(const std::optional<integration::ExactEntry>& entry);

// {"base_checkpoint_id", "base_entry", "candidate_run_id",
//  "result_checkpoint_id", "result_entry"}.
nlohmann::json conflict_source_json(const integration::ConflictSource& source);

// {"destination_entry", "fingerprint" (64 hex), "kind", "path" (path_json),
//  "related_paths", "sources", "text_regions": [{"base_start", "base_end",
//  "destination_start", "destination_end", "source_start", "source_end"}]}.
nlohmann::json conflict_record_json(const integration::ConflictRecord& record);

// {"conflict_set_id", "conflicts", "destination_checkpoint_id",
//  "integration_plan_id", "integration_run_id", "parent_checkpoint_ids",
//  "provisional_root_tree_id", "resolution" (integration_resolution_json or
//  null)} and "algorithm" for version 2.
nlohmann::json conflict_set_json(const ledger::ConflictSetView& view);

// {"run_id" (or null), "unresolved_only"}.
nlohmann::json conflict_set_filters_json(const ledger::ConflictSetFilter& filter);

// {"conflict_sets": conflict_set_json of each view, in the order given,
//  "filters": conflict_set_filters_json}.
nlohmann::json conflict_set_list_json(std::span<const ledger::ConflictSetView> views,
                                      const ledger::ConflictSetFilter& filter);

// The row of a summary list: the keys of conflict_set_json with "conflicts"
// a bounded collection of conflict_record_json and "resolution" as
// integration_resolution_summary_json.
nlohmann::json conflict_set_summary_json(const ledger::ConflictSetSummaryView& view);

// {"actor_id", "conflict_resolution_id", "conflict_set_id", "fingerprint",
//  "integration_run_id", "method", "rationale_ids", "resolution_event_id",
//  "resolved_at", "resolved_entry" (or null), "reused_resolution_id" (or
//  null), "selected_source_run_id" (or null)}.
nlohmann::json conflict_resolution_json(const ledger::ConflictResolutionView& view);

// The same keys, "rationale_ids" a bounded collection of ID texts.
nlohmann::json conflict_resolution_summary_json(const ledger::ConflictResolutionSummaryView& view);

// {"actor_id", "conflict_set_id", "run_id"}, each null when not given.
nlohmann::json conflict_resolution_filters_json(const ledger::ConflictResolutionFilter& filter);

// {"filters": conflict_resolution_filters_json, "resolutions":
//  conflict_resolution_json of each view, in the order given}.
nlohmann::json conflict_resolution_list_json(std::span<const ledger::ConflictResolutionView> views,
                                             const ledger::ConflictResolutionFilter& filter);

// "absent", or "{kind}:{object}:executable={true|false}".
std::string display_exact_entry(const std::optional<integration::ExactEntry>& entry);

// "Conflict Set {}", "integration run: {}", "integration plan: {}",
// "destination checkpoint: {}", "provisional root tree: {}",
// "conflicts: {}", one line per record "  {fingerprint} | {kind} |
// path={} | current={} | sources={}", and once resolved
// "resolution event: {}", "resolved checkpoint: {}".
std::string display_conflict_set(const ledger::ConflictSetView& view);

// "{set} | run={} | conflicts={} | resolved={true|false} | provisional={}":
// one row of a list. A summary row counts the total of its conflicts
// collection, expanded or not.
std::string display_conflict_set_summary(const ledger::ConflictSetView& view);
std::string display_conflict_set_projection_summary(const ledger::ConflictSetSummaryView& view);

// "{resolution} | conflict={fingerprint} | method={} | actor={} | source={}
// | result={display_exact_entry} | reused={} | rationales={}": one row of a
// list, the absent source and reused Resolution "null". A summary row
// counts the total of its Rationale collection, expanded or not.
std::string display_conflict_resolution_summary(const ledger::ConflictResolutionView& view);
std::string display_conflict_resolution_projection_summary(const ledger::ConflictResolutionSummaryView& view);

}  // namespace quorl::cli
