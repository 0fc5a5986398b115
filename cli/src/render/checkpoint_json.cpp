#include "render/checkpoint_json.hpp"

#include <nlohmann/json.hpp>

#include "render/json_helpers.hpp"
#include "render/workspace_json.hpp"

namespace quorl::cli {

using nlohmann::json;

json capture_stats_json(const checkpoint::CaptureStats& stats) {
  return json{
      {"directories", stats.directories},
      {"file_bytes", stats.file_bytes},
      {"objects_reused", stats.objects_reused},
      {"objects_written", stats.objects_written},
      {"regular_files", stats.regular_files},
      {"symlinks", stats.symlinks},
  };
}

json materialize_stats_json(const checkpoint::MaterializeStats& stats) {
  return json{
      {"directories", stats.directories},
      {"file_bytes", stats.file_bytes},
      {"regular_files", stats.regular_files},
      {"symlinks", stats.symlinks},
  };
}

json capture_outcome_json(const checkpoint::CaptureOutcome& outcome) {
  return json{
      {"checkpoint_id", outcome.checkpoint_id.to_string()},
      {"parent", outcome.parent ? json(outcome.parent->to_string()) : json(nullptr)},
      {"root_tree_id", outcome.root_tree_id.to_string()},
      {"stats", capture_stats_json(outcome.stats)},
  };
}

namespace {

// The keys an inspection, a list entry and a summary row share.
json inspected_json(const id::ObjectId& checkpoint_id, const id::ObjectId& root_tree_id,
                    const std::vector<id::ObjectId>& parents, const checkpoint::MaterializeStats& stats) {
  return json{
      {"checkpoint_id", checkpoint_id.to_string()},
      {"parents", id_texts_json(parents)},
      {"root_tree_id", root_tree_id.to_string()},
      {"stats", materialize_stats_json(stats)},
  };
}

}  // namespace

json checkpoint_inspection_json(const checkpoint::CheckpointInspection& inspection) {
  return inspected_json(inspection.checkpoint_id, inspection.root_tree_id, inspection.parents, inspection.stats);
}

json checkpoint_list_json(std::span<const ledger::CheckpointListEntryView> entries,
                          const std::optional<history::RunId>& run) {
  json checkpoints = json::array();
  for (const ledger::CheckpointListEntryView& entry : entries) {
    json object = inspected_json(entry.checkpoint_id, entry.root_tree_id, entry.parents, entry.stats);
    json records = json::array();
    for (const ledger::CheckpointCaptureView& record : entry.capture_records)
      records.push_back(capture_record_json(record));
    object["capture_records"] = std::move(records);
    checkpoints.push_back(std::move(object));
  }
  return json{{"checkpoints", std::move(checkpoints)}, {"filters", {{"run_id", optional_id_json(run)}}}};
}

json checkpoint_summary_json(const ledger::CheckpointSummaryView& row) {
  json object = inspected_json(row.checkpoint_id, row.root_tree_id, row.parents, row.stats);
  object["capture_records"] = bounded_collection_json(row.capture_records, &capture_record_json);
  return object;
}

json materialization_json(const id::ObjectId& checkpoint_id, std::string_view destination,
                          const checkpoint::MaterializeStats& stats) {
  return json{
      {"checkpoint_id", checkpoint_id.to_string()},
      {"destination", path_json(destination)},
      {"stats", materialize_stats_json(stats)},
  };
}

}  // namespace quorl::cli
