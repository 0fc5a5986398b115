// JSON documents of Selections: one field of a decision, the whole decision,
// the bounded summary row, and the list with the filter it was asked for.
//
// A field is {"items", "reason", "state"}: recorded values, or none with the
// state saying whether the decision declined to state them ("not_recorded")
// or history never held them ("unavailable"). The summary form adds the
// bounded-collection counts. Keys are sorted by the writer; none fails.
#pragma once

#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "ledger/views/selection.hpp"
#include "render/json_helpers.hpp"

namespace quorl::cli {

// The text of a field item: identifiers as their text, criteria as they are.
inline nlohmann::json selection_item_json(const std::string& criterion) { return nlohmann::json(criterion); }
template <class Id>
nlohmann::json selection_item_json(const Id& id) {
  return nlohmann::json(id.to_string());
}

// {"items", "reason": null unless the core gave one, "state"}.
template <class T>
nlohmann::json selection_field_json(const ledger::SelectionFieldView<T>& field) {
  nlohmann::json items = nlohmann::json::array();
  for (const T& item : field.items) items.push_back(selection_item_json(item));
  return nlohmann::json{{"items", std::move(items)}, {"reason", optional_json(field.reason)},
                        {"state", ledger::as_str(field.state)}};
}

// {"items", "reason", "returned", "state", "total", "truncated"}.
template <class T>
nlohmann::json selection_field_summary_json(const ledger::SelectionFieldSummaryView<T>& field) {
  nlohmann::json out = bounded_collection_json(field, [](const T& item) { return selection_item_json(item); });
  out["reason"] = optional_json(field.reason);
  out["state"] = ledger::as_str(field.state);
  return out;
}

// The fourteen keys of one Selection; the Selection Decision ID, the
// previous `main` Event and the mutation are null when absent.
nlohmann::json selection_json(const ledger::SelectionDecisionView& view);

// The same fourteen keys as the view's own form, for a published document
// that embeds the decision (the accepted attribution of `query
// current-origin`): the mutation is the envelope itself, {"actor_id",
// "idempotency_key", "request_digest": [32 integers 0-255]}, or null.
nlohmann::json embedded_selection_json(const ledger::SelectionDecisionView& view);

// The summary row: the eight identifying keys of selection_json, the five
// fields in their bounded form, and "mutation" only when `mutation_expanded`
// (null then for an acceptance without one).
nlohmann::json selection_summary_json(const ledger::SelectionSummaryView& view, bool mutation_expanded);

// {"candidate_run_id", "change_id", "decision_actor_id"}, null where not given.
nlohmann::json selection_filters_json(const ledger::SelectionFilter& filter);

// {"filters", "selections": selection_json of each view in the given order}.
nlohmann::json selection_list_json(std::span<const ledger::SelectionDecisionView> views,
                                   const ledger::SelectionFilter& filter);

}  // namespace quorl::cli
