#include "ledger/views/canonical_main.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "ledger/views/selection.hpp"

namespace quorl::ledger {

Result<CanonicalMainSnapshot> canonical_main_snapshot_from_history(const LedgerSnapshot& snapshot) {
  // Each acceptance's target is its Event's own (a change_selected Event's
  // is its Selection Decision's, as the replay checked), so no view is
  // built; the one way a view could fail, a change_selected Event without
  // its Selection record, is still the answer, first in causal order.
  const std::vector<AcceptanceEvent> in_order = acceptance_events(snapshot);
  for (const AcceptanceEvent& acceptance : in_order)
    if (acceptance.selected && !snapshot.selections.contains(acceptance.event_id))
      return fail(selection_record_missing(acceptance.event_id));
  // The maps filled in ascending key order, each entry put at the end: a
  // long history's acceptances are not searched for one by one.
  std::vector<std::uint32_t> by_id(in_order.size());
  std::iota(by_id.begin(), by_id.end(), 0u);
  std::sort(by_id.begin(), by_id.end(),
            [&](std::uint32_t a, std::uint32_t b) { return in_order[a].event_id < in_order[b].event_id; });
  CanonicalMainSnapshot out;
  for (const std::uint32_t k : by_id) {
    // Each Event is listed once: the index is keyed by it, and a visit
    // meets each Event once.
    const AcceptanceEvent& acceptance = in_order[k];
    out.acceptance_positions.emplace_hint(out.acceptance_positions.end(), acceptance.event_id, k);
    out.acceptance_checkpoints.emplace_hint(out.acceptance_checkpoints.end(), acceptance.event_id,
                                            acceptance.target_checkpoint_id);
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
