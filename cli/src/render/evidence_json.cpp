/*
 * Renders Evidence records as JSON, with one shared base for the full record and the summary row.
 * evidence_common writes the keys both have, and each caller then adds "command" under its own
 * rule: the full record always has the key, the summary row only sometimes. The attachment and
 * list documents embed the full record, so a change to it shows in both.
 */
#include "render/evidence_json.hpp"

#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

// Every key of a record and its summary row but the command.
template <class View>
json evidence_common(const View& view) {
  // Compiled once for the full view and once for the summary view, so a member used here must
  // exist in both.
  return json{{"artifact_id", optional_id_json(view.artifact_id)},
              {"attached_at", view.attached_at},
              {"attachment_event_id", view.attachment_event_id.to_string()},
              {"change_id", view.change_id.to_string()},
              {"checkpoint_id", view.checkpoint_id.to_string()},
              {"evidence_id", view.evidence_id.to_string()},
              {"producer_actor_id", view.producer_actor_id.to_string()},
              {"result", view.result},
              {"run_id", view.run_id.to_string()},
              {"type", view.type}};
}

}  // namespace

json evidence_json(const ledger::EvidenceView& view) {
  json out = evidence_common(view);
  out["command"] = optional_json(view.command);
  return out;
}

json evidence_attachment_json(const ledger::EvidenceView& view, const std::optional<store::StoredObject>& artifact) {
  // Stays null unless the condition below holds, which keeps the "artifact" key present in every
  // case.
  json report = nullptr;
  // Needs both the stored object and an artifact id on the record. A stored object passed with a
  // record that names no artifact is left out, and so is the reverse. The id and sizes written are
  // those of the stored object.
  if (artifact && view.artifact_id)
    report = json{{"artifact_id", artifact->id.to_string()},
                  {"canonical_bytes", artifact->canonical_length},
                  {"deduplicated", artifact->already_present},
                  {"stored_bytes", artifact->frame_length}};
  return json{{"artifact", std::move(report)}, {"evidence", evidence_json(view)}};
}

json evidence_summary_json(const ledger::EvidenceSummaryView& view, bool command_expanded) {
  json out = evidence_common(view);
  // A present command is written whether or not the expansion was asked for. The flag matters only
  // when there is none: true gives "command": null, false gives no key at all.
  if (view.command) {
    insert_summary_text(out, "command", *view.command);
  } else if (command_expanded) {
    out["command"] = nullptr;
  }
  return out;
}

// The filter's evidence_type appears under "type", the key the records use. Unset filters are
// null, so all six keys are present.
json evidence_filters_json(const ledger::EvidenceFilter& filter) {
  return json{{"change_id", optional_id_json(filter.change_id)},
              {"checkpoint_id", optional_id_json(filter.checkpoint_id)},
              {"producer_actor_id", optional_id_json(filter.producer_actor_id)},
              {"result", optional_json(filter.result)},
              {"run_id", optional_id_json(filter.run_id)},
              {"type", optional_json(filter.evidence_type)}};
}

json evidence_list_json(std::span<const ledger::EvidenceView> views, const ledger::EvidenceFilter& filter) {
  // An explicit array, so that a list without matches is [] and not null; the filters are written
  // all the same.
  json items = json::array();
  for (const ledger::EvidenceView& view : views) items.push_back(evidence_json(view));
  return json{{"evidence", std::move(items)}, {"filters", evidence_filters_json(filter)}};
}

}  // namespace quorl::cli
