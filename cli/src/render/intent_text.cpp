/*
 * Formats reservations and overlaps as single text lines. One private template joins each list
 * with commas, using a renderer chosen by the caller, and the overlap row and the warning share
 * the same reason text. Free text passes through quote_metadata before it is placed between the "
 * | " separators.
 */
#include "render/intent_text.hpp"

#include "render/human_helpers.hpp"

namespace quorl::cli {

namespace {

// The items of `items`, each through `show`, joined with ",".
template <class T, class Show>
std::string joined(const std::vector<T>& items, Show show) {
  std::string out;
  for (const T& item : items) {
    // The comma depends on the text so far, not on an index, so `show` should return non-empty
    // text. Items a and b give "a,b", and an empty list gives an empty string.
    if (!out.empty()) out += ',';
    out += show(item);
  }
  return out;
}

}  // namespace

std::string intent_reasons_text(const std::vector<ledger::IntentOverlapReason>& reasons) {
  return joined(reasons, [](ledger::IntentOverlapReason r) { return std::string(ledger::as_str(r)); });
}

std::string display_intent_reservation_summary(const ledger::IntentReservationView& view) {
  const std::string targets =
      joined(view.targets, [](const ledger::IntentTargetView& t) { return quote_metadata(t.value); });
  const std::string scopes = joined(view.path_scopes, display_lease_scope);
  const std::string tags = joined(view.tags, [](const std::string& t) { return quote_metadata(t); });
  // The brackets are written even around an empty list, so a reservation without tags shows
  // "tags=[]" and the columns stay in place.
  return view.intent_reservation_id.to_string() + " | " + std::string(ledger::as_str(view.status)) +
         " | operation=" + quote_metadata(view.operation) + " | run=" + view.run_id.to_string() + " | targets=[" +
         targets + "] | scopes=[" + scopes + "] | tags=[" + tags + "] | summary=" + quote_metadata(view.summary);
}

std::string display_intent_overlap_summary(const ledger::IntentOverlapView& overlap) {
  return overlap.first.intent_reservation_id.to_string() + " <> " + overlap.second.intent_reservation_id.to_string() +
         " | reasons=" + intent_reasons_text(overlap.reasons);
}

std::string intent_overlap_warning(const ledger::IntentReservationOverlapView& overlap) {
  // Unlike the row functions, this one ends its own line, so a caller should print it without
  // adding a newline.
  return "warning: intent overlap with " + overlap.reservation.intent_reservation_id.to_string() +
         " | reasons=" + intent_reasons_text(overlap.reasons) + "\n";
}

}  // namespace quorl::cli
