#include "render/candidate_json.hpp"

#include "history/json.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

// Every key of a Candidate and its summary row but the Evidence.
template <class View>
json candidate_common(const View& view) {
  return json{{"actor_id", view.actor_id.to_string()},
              {"base_checkpoint_id", view.base_checkpoint_id.to_string()},
              {"canonical", view.canonical},
              {"candidate_event_id", view.candidate_event_id.to_string()},
              {"change_id", view.change_id.to_string()},
              {"completed_at", view.completed_at},
              {"decision_event_id", optional_id_json(view.decision_event_id)},
              {"mode", view.mode},
              {"result_checkpoint_id", view.result_checkpoint_id.to_string()},
              {"run_id", view.run_id.to_string()},
              {"status", ledger::as_str(view.status)}};
}

}  // namespace

json candidate_json(const ledger::CandidateView& view) {
  json out = candidate_common(view);
  json ids = json::array();
  for (const evidence::EvidenceId& id : view.evidence_ids) ids.push_back(id.to_string());
  out["evidence_ids"] = std::move(ids);
  return out;
}

json candidate_summary_json(const ledger::CandidateSummaryView& view) {
  json out = candidate_common(view);
  out["evidence_ids"] = summary_collection_json(view.evidence_ids);
  return out;
}

json candidate_filters_json(const ledger::CandidateFilter& filter) {
  return json{{"actor_id", optional_id_json(filter.actor_id)},
              {"change_id", optional_id_json(filter.change_id)},
              {"status", filter.status ? json(ledger::as_str(*filter.status)) : json(nullptr)}};
}

json candidate_list_json(std::span<const ledger::CandidateView> views, const ledger::CandidateFilter& filter) {
  json items = json::array();
  for (const ledger::CandidateView& view : views) items.push_back(candidate_json(view));
  return json{{"candidates", std::move(items)}, {"filters", candidate_filters_json(filter)}};
}

}  // namespace quorl::cli
