/*
 * Renders Selections in full, embedded, summary and list form. One template writes the thirteen
 * keys they share and takes a callable that decides how the five decision fields look; each public
 * function then adds "mutation" by its own rule, which is why the template leaves it out.
 */
#include "render/selection_json.hpp"

#include "history/json.hpp"

namespace quorl::cli {
namespace {

using nlohmann::json;

// The keys a Selection and its summary row share, each of the five
// decision fields written by `field`; the mutation aside.
template <class View, class Field>
json selection_document(const View& view, Field field) {
  // `field` must be generic, since criteria hold strings and the other four fields hold
  // identifiers.
  return json{{"acceptance_event_id", view.acceptance_event_id.to_string()},
              {"accepted_at", view.accepted_at},
              {"change_id", view.change_id.to_string()},
              {"criteria", field(view.criteria)},
              {"decision_actor_id", view.decision_actor_id.to_string()},
              {"evaluated_candidates", field(view.evaluated_candidates)},
              {"evidence", field(view.evidence)},
              {"observed_candidates", field(view.observed_candidates)},
              {"previous_main_event_id", optional_id_json(view.previous_main_event_id)},
              {"rationales", field(view.rationales)},
              {"selected_candidate_run_id", view.selected_candidate_run_id.to_string()},
              {"selection_decision_id", optional_id_json(view.selection_decision_id)},
              {"target_checkpoint_id", view.target_checkpoint_id.to_string()}};
}

json optional_mutation_json(const std::optional<history::MutationEnvelopeV1>& mutation) {
  return mutation ? mutation_json(*mutation) : json(nullptr);
}

}  // namespace

json selection_json(const ledger::SelectionDecisionView& view) {
  json out = selection_document(view, [](const auto& field) { return selection_field_json(field); });
  out["mutation"] = optional_mutation_json(view.mutation);
  return out;
}

json embedded_selection_json(const ledger::SelectionDecisionView& view) {
  json out = selection_document(view, [](const auto& field) { return selection_field_json(field); });
  // Uses the envelope type's own JSON conversion, where selection_json calls mutation_json; the
  // two forms are not interchangeable.
  out["mutation"] = view.mutation ? json(*view.mutation) : json(nullptr);
  return out;
}

json selection_summary_json(const ledger::SelectionSummaryView& view, bool mutation_expanded) {
  json out = selection_document(view, [](const auto& field) { return selection_field_summary_json(field); });
  // Without expansion the key is missing altogether; with it, a view without a mutation prints
  // null.
  if (mutation_expanded) out["mutation"] = optional_mutation_json(view.mutation);
  return out;
}

json selection_filters_json(const ledger::SelectionFilter& filter) {
  return json{{"candidate_run_id", optional_id_json(filter.candidate_run_id)},
              {"change_id", optional_id_json(filter.change_id)},
              {"decision_actor_id", optional_id_json(filter.decision_actor_id)}};
}

// The filter is only echoed, not applied: `views` must already be the matching ones. No views
// gives "selections": [].
json selection_list_json(std::span<const ledger::SelectionDecisionView> views, const ledger::SelectionFilter& filter) {
  json items = json::array();
  for (const ledger::SelectionDecisionView& view : views) items.push_back(selection_json(view));
  return json{{"filters", selection_filters_json(filter)}, {"selections", std::move(items)}};
}

}  // namespace quorl::cli
