// Documents and text of Conflict Sets: the Set with its Conflict records,
// each record with the sources that disagree. Every key is always written
// (an absent entry or resolution is null), except "algorithm", written only
// for algorithm version 2. None of them fails.
#pragma once

#include <optional>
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

// "absent", or "{kind}:{object}:executable={true|false}".
std::string display_exact_entry(const std::optional<integration::ExactEntry>& entry);

// "Conflict Set {}", "integration run: {}", "integration plan: {}",
// "destination checkpoint: {}", "provisional root tree: {}",
// "conflicts: {}", one line per record "  {fingerprint} | {kind} |
// path={} | current={} | sources={}", and once resolved
// "resolution event: {}", "resolved checkpoint: {}".
std::string display_conflict_set(const ledger::ConflictSetView& view);

}  // namespace quorl::cli
