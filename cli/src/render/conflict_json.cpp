#include "render/conflict_json.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "history/json.hpp"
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

json conflict_set_filters_json(const ledger::ConflictSetFilter& filter) {
  return json{{"run_id", optional_id_json(filter.run_id)}, {"unresolved_only", filter.unresolved_only}};
}

json conflict_set_list_json(std::span<const ledger::ConflictSetView> views, const ledger::ConflictSetFilter& filter) {
  json sets = json::array();
  for (const ledger::ConflictSetView& view : views) sets.push_back(conflict_set_json(view));
  return json{{"conflict_sets", std::move(sets)}, {"filters", conflict_set_filters_json(filter)}};
}

json conflict_set_summary_json(const ledger::ConflictSetSummaryView& view) {
  json out{{"conflict_set_id", view.conflict_set_id.to_string()},
           {"conflicts", bounded_collection_json(view.conflicts, conflict_record_json)},
           {"destination_checkpoint_id", view.destination_checkpoint_id.to_string()},
           {"integration_plan_id", view.integration_plan_id.to_string()},
           {"integration_run_id", view.integration_run_id.to_string()},
           {"parent_checkpoint_ids", id_texts_json(view.parent_checkpoint_ids)},
           {"provisional_root_tree_id", view.provisional_root_tree_id.to_string()},
           {"resolution", view.resolution ? integration_resolution_summary_json(*view.resolution) : json(nullptr)}};
  return with_integration_algorithm(std::move(out), view.algorithm_version);
}

namespace {

// The keys a Conflict Resolution and its summary row share; the caller adds
// "rationale_ids".
template <class View>
json conflict_resolution_common(const View& view) {
  return json{{"actor_id", view.actor_id.to_string()},
              {"conflict_resolution_id", view.conflict_resolution_id.to_string()},
              {"conflict_set_id", view.conflict_set_id.to_string()},
              {"fingerprint", view.fingerprint.to_string()},
              {"integration_run_id", view.integration_run_id.to_string()},
              {"method", std::string(integration::as_str(view.method))},
              {"resolution_event_id", view.resolution_event_id.to_string()},
              {"resolved_at", view.resolved_at},
              {"resolved_entry", exact_entry_json(view.resolved_entry)},
              {"reused_resolution_id", optional_id_json(view.reused_resolution_id)},
              {"selected_source_run_id", optional_id_json(view.selected_source_run_id)}};
}

template <class View>
std::string conflict_resolution_line(const View& view, std::uint64_t rationales) {
  return view.conflict_resolution_id.to_string() + " | conflict=" + view.fingerprint.to_string() +
         " | method=" + std::string(integration::as_str(view.method)) + " | actor=" + view.actor_id.to_string() +
         " | source=" + optional_display(view.selected_source_run_id) +
         " | result=" + display_exact_entry(view.resolved_entry) +
         " | reused=" + optional_display(view.reused_resolution_id) + " | rationales=" + std::to_string(rationales);
}

template <class View>
std::string conflict_set_line(const View& view, std::uint64_t conflicts) {
  return view.conflict_set_id.to_string() + " | run=" + view.integration_run_id.to_string() +
         " | conflicts=" + std::to_string(conflicts) + " | resolved=" + (view.resolution ? "true" : "false") +
         " | provisional=" + view.provisional_root_tree_id.to_string();
}

}  // namespace

json conflict_resolution_json(const ledger::ConflictResolutionView& view) {
  json out = conflict_resolution_common(view);
  out["rationale_ids"] = id_texts_json(view.rationale_ids);
  return out;
}

json conflict_resolution_summary_json(const ledger::ConflictResolutionSummaryView& view) {
  json out = conflict_resolution_common(view);
  out["rationale_ids"] = summary_collection_json(view.rationale_ids);
  return out;
}

json conflict_resolution_filters_json(const ledger::ConflictResolutionFilter& filter) {
  return json{{"actor_id", optional_id_json(filter.actor_id)},
              {"conflict_set_id", optional_id_json(filter.conflict_set_id)},
              {"run_id", optional_id_json(filter.run_id)}};
}

json conflict_resolution_list_json(std::span<const ledger::ConflictResolutionView> views,
                                   const ledger::ConflictResolutionFilter& filter) {
  json resolutions = json::array();
  for (const ledger::ConflictResolutionView& view : views) resolutions.push_back(conflict_resolution_json(view));
  return json{{"filters", conflict_resolution_filters_json(filter)}, {"resolutions", std::move(resolutions)}};
}

std::string display_conflict_set_summary(const ledger::ConflictSetView& view) {
  return conflict_set_line(view, view.conflicts.size());
}

std::string display_conflict_set_projection_summary(const ledger::ConflictSetSummaryView& view) {
  return conflict_set_line(view, view.conflicts.total);
}

std::string display_conflict_resolution_summary(const ledger::ConflictResolutionView& view) {
  return conflict_resolution_line(view, view.rationale_ids.size());
}

std::string display_conflict_resolution_projection_summary(const ledger::ConflictResolutionSummaryView& view) {
  return conflict_resolution_line(view, view.rationale_ids.total);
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
