// Human text of Selections: one field on one line, one Selection, and the
// list line of its full and summary forms. Criteria are Actor-written and
// quoted; identifiers print as their text. Pure functions; none fails.
#pragma once

#include <string>

#include "ledger/views/selection.hpp"
#include "render/human_helpers.hpp"

namespace quorl::cli {

// The text of a field item: a criterion quoted, an identifier as its text.
inline std::string selection_item_text(const std::string& criterion) { return quote_metadata(criterion); }
template <class Id>
std::string selection_item_text(const Id& id) {
  return id.to_string();
}

// "{state} [{items joined by ","}]", then " ({reason})" when there is one.
template <class T>
std::string display_selection_field(const ledger::SelectionFieldView<T>& field) {
  std::string items;
  for (const T& item : field.items) {
    if (!items.empty()) items += ',';
    items += selection_item_text(item);
  }
  std::string out = std::string(ledger::as_str(field.state)) + " [" + items + "]";
  if (field.reason) out += " (" + *field.reason + ")";
  return out;
}

// "Selection {}\ndecision object: {}\naccepted: {}\nactor: {}\nchange: {}\n
//  selected candidate: {}\ntarget checkpoint: {}\nprevious main event: {}\n
//  observed candidates: {}\nevaluated candidates: {}\ncriteria: {}\n
//  used Evidence: {}\nused Rationale: {}\nidempotency key: {}": absent
//  values as null, the key quoted.
std::string display_selection(const ledger::SelectionDecisionView& view);

// "{acceptance} | change={} | candidate={} | actor={} | rationale={state}".
std::string display_selection_summary(const ledger::SelectionDecisionView& view);
std::string display_selection_projection_summary(const ledger::SelectionSummaryView& view);

}  // namespace quorl::cli
