// Machine documents of the checkpoint commands: the counts of a capture and
// of an expanded tree, a capture's outcome (the domain object of a root
// capture), an inspection ("checkpoint.show"), a materialisation (the
// domain object of "checkpoint.materialize") and the entries and summary
// rows of "checkpoint.list".
//
// The receipt-backed answers (create and materialize) are completed by the
// arm with local_operation_result_json. Identifiers are their canonical
// text; none of these fails.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/lists/checkpoints.hpp"

namespace quorl::cli {

// {"directories", "file_bytes", "objects_reused", "objects_written",
//  "regular_files", "symlinks"}.
nlohmann::json capture_stats_json(const checkpoint::CaptureStats& stats);

// {"directories", "file_bytes", "regular_files", "symlinks"}.
nlohmann::json materialize_stats_json(const checkpoint::MaterializeStats& stats);

// {"checkpoint_id", "parent" (null without one), "root_tree_id", "stats":
//  the capture counts}.
nlohmann::json capture_outcome_json(const checkpoint::CaptureOutcome& outcome);

// {"checkpoint_id", "parents" (stored order, [] for a root Checkpoint),
//  "root_tree_id", "stats": the expanded tree's counts}.
nlohmann::json checkpoint_inspection_json(const checkpoint::CheckpointInspection& inspection);

// {"checkpoint_id", "destination": the path object of the destination's
//  bytes, "stats": the expanded tree's counts}.
nlohmann::json materialization_json(const id::ObjectId& checkpoint_id, std::string_view destination,
                                    const checkpoint::MaterializeStats& stats);

// {"checkpoints": [entry] in list order, "filters": {"run_id": the Run
//  filter or null}}; an entry is {"capture_records": [capture_record_json]
//  in the entry's order, "checkpoint_id", "parents", "root_tree_id",
//  "stats": materialize_stats_json}.
nlohmann::json checkpoint_list_json(std::span<const ledger::CheckpointListEntryView> entries,
                                    const std::optional<history::RunId>& run);

// The entry's keys, "capture_records" being the bounded collection
// {"items": [capture_record_json], "returned", "total", "truncated"}.
nlohmann::json checkpoint_summary_json(const ledger::CheckpointSummaryView& row);

}  // namespace quorl::cli
