// Human text of the checkpoint commands. Pure functions; none fails.
// (`checkpoint create` answers with the new Checkpoint ID alone.)
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "checkpoint/types.hpp"
#include "id/id.hpp"
#include "ledger/lists/checkpoints.hpp"

namespace quorl::cli {

// Four lines: "Checkpoint {id}", "root tree: {id}", "parents: {count}",
// "files: {}  directories: {}  symlinks: {}  bytes: {}" (two spaces between
// the counts).
std::string display_checkpoint_inspection(const checkpoint::CheckpointInspection& inspection);

// "Materialized {checkpoint id} at {destination}", the destination in the
// lossless display form of a path (display_repository_path).
std::string display_materialization(const id::ObjectId& checkpoint_id, std::string_view destination);

// One row per entry joined by "\n" (nothing for no entries): "{id} |
// parents={} | captures={} | files={} | directories={} | symlinks={}", the
// number of capture records, then the tree's counts.
std::string display_checkpoint_list(std::span<const ledger::CheckpointListEntryView> entries);

// The same rows of summary rows, their captures being the collection's total.
std::string display_checkpoint_projection_list(std::span<const ledger::CheckpointSummaryView> rows);

}  // namespace quorl::cli
