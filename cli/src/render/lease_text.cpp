/*
 * Renders a lease view as text, either as a labelled block with one field per line or as one row
 * joined by " | ", using the same scope and timestamp helpers for both.
 */
#include "render/lease_text.hpp"

#include "base/text_format.hpp"
#include "render/human_helpers.hpp"

namespace quorl::cli {

std::string display_lease(const ledger::LeaseView& view, const history::Timestamp& evaluated_at) {
  // Placeholders are filled by position, so a new label needs its argument at the same place in
  // the list. released_at goes through the optional helper because it can be absent; evaluated_at
  // comes from the caller, not from the view.
  return format(
      "Lease {}\nstatus: {}\nmode: {}\nactor: {}\nchange: {}\nrun: {}\nscope: {}\nacquired: {}\nexpires: {}\n"
      "released: {}\nacquisition event: {}\nlatest event: {}\nevaluated: {}",
      view.lease_id.to_string(), ledger::as_str(view.status), lease::as_str(view.mode), view.actor_id.to_string(),
      view.change_id.to_string(), view.run_id.to_string(), display_lease_scope(view.scope),
      timestamp_text(view.acquired_at), timestamp_text(view.expires_at), optional_timestamp_text(view.released_at),
      view.acquisition_event_id.to_string(), view.latest_event_id.to_string(), timestamp_text(evaluated_at));
}

std::string display_lease_summary(const ledger::LeaseView& view) {
  return format("{} | {} | {} | run={} | scope={} | expires={}", view.lease_id.to_string(),
                ledger::as_str(view.status), lease::as_str(view.mode), view.run_id.to_string(),
                display_lease_scope(view.scope), timestamp_text(view.expires_at));
}

}  // namespace quorl::cli
