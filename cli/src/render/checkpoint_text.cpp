#include "render/checkpoint_text.hpp"

#include "base/text_format.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

std::string display_checkpoint_inspection(const checkpoint::CheckpointInspection& inspection) {
  const checkpoint::MaterializeStats& stats = inspection.stats;
  return quorl::format("Checkpoint {}\nroot tree: {}\nparents: {}\nfiles: {}  directories: {}  symlinks: {}  bytes: {}",
                       inspection.checkpoint_id, inspection.root_tree_id,
                       inspection.parents.size(), stats.regular_files, stats.directories, stats.symlinks,
                       stats.file_bytes);
}

namespace {

std::string checkpoint_row(const id::ObjectId& checkpoint_id, std::size_t parents, std::uint64_t captures,
                           const checkpoint::MaterializeStats& stats) {
  return quorl::format("{} | parents={} | captures={} | files={} | directories={} | symlinks={}", checkpoint_id,
                       parents, captures, stats.regular_files, stats.directories, stats.symlinks);
}

template <class Row, class Captures>
std::string joined_rows(std::span<const Row> rows, Captures captures) {
  std::string text;
  for (const Row& row : rows) {
    if (!text.empty()) text += "\n";
    text += checkpoint_row(row.checkpoint_id, row.parents.size(), captures(row), row.stats);
  }
  return text;
}

}  // namespace

std::string display_checkpoint_list(std::span<const ledger::CheckpointListEntryView> entries) {
  return joined_rows(entries, [](const ledger::CheckpointListEntryView& entry) -> std::uint64_t {
    return entry.capture_records.size();
  });
}

std::string display_checkpoint_projection_list(std::span<const ledger::CheckpointSummaryView> rows) {
  return joined_rows(rows, [](const ledger::CheckpointSummaryView& row) { return row.capture_records.total; });
}

std::string display_materialization(const id::ObjectId& checkpoint_id, std::string_view destination) {
  return quorl::format("Materialized {} at {}", checkpoint_id, display_repository_path(destination));
}

}  // namespace quorl::cli
