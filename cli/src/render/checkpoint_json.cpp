#include "render/checkpoint_json.hpp"

#include <nlohmann/json.hpp>

#include "render/json_helpers.hpp"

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

json checkpoint_inspection_json(const checkpoint::CheckpointInspection& inspection) {
  json parents = json::array();
  for (const id::ObjectId& parent : inspection.parents) parents.push_back(parent.to_string());
  return json{
      {"checkpoint_id", inspection.checkpoint_id.to_string()},
      {"parents", std::move(parents)},
      {"root_tree_id", inspection.root_tree_id.to_string()},
      {"stats", materialize_stats_json(inspection.stats)},
  };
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
