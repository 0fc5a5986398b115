#include "render/conflict_json.hpp"

#include <string>
#include <vector>

#include "render/human_helpers.hpp"
#include "render/integration_json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

using nlohmann::json;

json exact_entry_json(const std::optional<integration::ExactEntry>& entry) {
  if (!entry) return nullptr;
  return json{{"executable", entry->executable()},
              {"kind", std::string(object::as_str(entry->kind()))},
              {"object_id", entry->object_id().to_string()}};
}

json conflict_source_json(const integration::ConflictSource& source) {
  return json{{"base_checkpoint_id", source.base_checkpoint_id().to_string()},
              {"base_entry", exact_entry_json(source.base_entry())},
              {"candidate_run_id", source.candidate_run_id().to_string()},
              {"result_checkpoint_id", source.result_checkpoint_id().to_string()},
              {"result_entry", exact_entry_json(source.result_entry())}};
}

json conflict_record_json(const integration::ConflictRecord& record) {
  json related = json::array();
  for (const std::string& path : record.related_paths()) related.push_back(path_json(path));
  json sources = json::array();
  for (const integration::ConflictSource& source : record.sources()) sources.push_back(conflict_source_json(source));
  json regions = json::array();
  for (const integration::TextConflictRegion& r : record.text_regions())
    regions.push_back(json{{"base_end", r.base_end()},
                           {"base_start", r.base_start()},
                           {"destination_end", r.destination_end()},
                           {"destination_start", r.destination_start()},
                           {"source_end", r.source_end()},
                           {"source_start", r.source_start()}});
  return json{{"destination_entry", exact_entry_json(record.destination_entry())},
              {"fingerprint", record.fingerprint().to_string()},
              {"kind", std::string(integration::as_str(record.kind()))},
              {"path", path_json(record.path())},
              {"related_paths", std::move(related)},
              {"sources", std::move(sources)},
              {"text_regions", std::move(regions)}};
}

json conflict_set_json(const ledger::ConflictSetView& view) {
  json parents = json::array();
  for (const id::ObjectId& parent : view.parent_checkpoint_ids) parents.push_back(parent.to_string());
  json conflicts = json::array();
  for (const integration::ConflictRecord& record : view.conflicts) conflicts.push_back(conflict_record_json(record));
  json out{{"conflict_set_id", view.conflict_set_id.to_string()},
           {"conflicts", std::move(conflicts)},
           {"destination_checkpoint_id", view.destination_checkpoint_id.to_string()},
           {"integration_plan_id", view.integration_plan_id.to_string()},
           {"integration_run_id", view.integration_run_id.to_string()},
           {"parent_checkpoint_ids", std::move(parents)},
           {"provisional_root_tree_id", view.provisional_root_tree_id.to_string()},
           {"resolution", view.resolution ? integration_resolution_json(*view.resolution) : json(nullptr)}};
  return with_integration_algorithm(std::move(out), view.algorithm_version);
}

std::string display_exact_entry(const std::optional<integration::ExactEntry>& entry) {
  if (!entry) return "absent";
  return std::string(object::as_str(entry->kind())) + ":" + entry->object_id().to_string() +
         ":executable=" + (entry->executable() ? "true" : "false");
}

std::string display_conflict_set(const ledger::ConflictSetView& view) {
  std::vector<std::string> lines{
      "Conflict Set " + view.conflict_set_id.to_string(),
      "integration run: " + view.integration_run_id.to_string(),
      "integration plan: " + view.integration_plan_id.to_string(),
      "destination checkpoint: " + view.destination_checkpoint_id.to_string(),
      "provisional root tree: " + view.provisional_root_tree_id.to_string(),
      "conflicts: " + std::to_string(view.conflicts.size()),
  };
  for (const integration::ConflictRecord& record : view.conflicts)
    lines.push_back("  " + record.fingerprint().to_string() + " | " + std::string(integration::as_str(record.kind())) +
                    " | path=" + display_repository_path(record.path()) +
                    " | current=" + display_exact_entry(record.destination_entry()) +
                    " | sources=" + std::to_string(record.sources().size()));
  if (view.resolution) {
    lines.push_back("resolution event: " + view.resolution->event_id.to_string());
    lines.push_back("resolved checkpoint: " + view.resolution->result_checkpoint_id.to_string());
  }
  return join_lines(lines);
}

}  // namespace quorl::cli
