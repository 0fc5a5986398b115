#include "ledger/views/canonical_main.hpp"

#include "ledger/views/selection.hpp"

namespace quorl::ledger {

Result<CanonicalMainSnapshot> canonical_main_snapshot_from_history(const LedgerSnapshot& snapshot) {
  // Each acceptance's target is its Event's own (a change_selected Event's
  // is its Selection Decision's, as the replay checked), so no view is
  // built; the one way a view could fail, a change_selected Event without
  // its Selection record, is still the answer, first in causal order.
  CanonicalMainSnapshot out;
  for (const AcceptanceEvent& acceptance : acceptance_events(snapshot)) {
    if (acceptance.selected && !snapshot.selections.contains(acceptance.event_id))
      return fail(selection_record_missing(acceptance.event_id));
    out.acceptance_positions.emplace(acceptance.event_id, out.acceptance_checkpoints.size());
    out.acceptance_checkpoints.emplace(acceptance.event_id, acceptance.target_checkpoint_id);
  }
  out.canonical_ref = canonical_ref_view(snapshot);
  return out;
}

CanonicalMainSnapshot canonical_main_snapshot_from_selections(const LedgerSnapshot& snapshot,
                                                              const std::vector<SelectionDecisionView>& acceptances) {
  CanonicalMainSnapshot out;
  for (const SelectionDecisionView& view : acceptances) {
    out.acceptance_positions.emplace(view.acceptance_event_id, out.acceptance_checkpoints.size());
    out.acceptance_checkpoints.emplace(view.acceptance_event_id, view.target_checkpoint_id);
  }
  out.canonical_ref = canonical_ref_view(snapshot);
  return out;
}

}  // namespace quorl::ledger
