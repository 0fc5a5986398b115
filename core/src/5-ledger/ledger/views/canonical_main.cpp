#include "ledger/views/canonical_main.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ledger/views/selection.hpp"

namespace quorl::ledger {

namespace {

// The maps of `by_id` (ascending ID, each Event once), filled at their ends,
// and the ref as the replay left it.
CanonicalMainSnapshot of_placed(const LedgerSnapshot& snapshot, const std::vector<PlacedAcceptance>& by_id) {
  CanonicalMainSnapshot out;
  out.acceptance_positions.reserve(by_id.size());
  out.acceptance_checkpoints.reserve(by_id.size());
  for (const PlacedAcceptance& placed : by_id) {
    out.acceptance_positions.append_ascending(placed.acceptance.event_id, placed.position);
    out.acceptance_checkpoints.append_ascending(placed.acceptance.event_id, placed.acceptance.target_checkpoint_id);
  }
  out.canonical_ref = canonical_ref_view(snapshot);
  return out;
}

}  // namespace

Result<CanonicalMainSnapshot> canonical_main_snapshot_from_history(const LedgerSnapshot& snapshot) {
  // Each acceptance's target is its Event's own (a change_selected Event's
  // is its Selection Decision's, as the replay checked), so no view is
  // built; the one way a view could fail, a change_selected Event without
  // its Selection record, is still the answer, first in causal order.
  const std::vector<PlacedAcceptance> by_id = acceptances_by_id(snapshot);
  // The replay files a Selection record under each change_selected Event as
  // it files the acceptance, and under no other Event, so in a replayed
  // snapshot the two counts agree and no record is missing: only where they
  // differ is each looked for, which at a long history reads every chunk of
  // the Selection records.
  const std::size_t selected = static_cast<std::size_t>(
      std::count_if(by_id.begin(), by_id.end(), [](const PlacedAcceptance& placed) { return placed.acceptance.selected; }));
  if (selected != snapshot.selections.size()) {
    std::vector<const AcceptanceEvent*> in_order(by_id.size());
    for (const PlacedAcceptance& placed : by_id) in_order[placed.position] = &placed.acceptance;
    for (const AcceptanceEvent* acceptance : in_order)
      if (acceptance->selected && !snapshot.selections.contains(acceptance->event_id))
        return fail(selection_record_missing(acceptance->event_id));
  }
  return of_placed(snapshot, by_id);
}

CanonicalMainSnapshot canonical_main_snapshot_from_selections(const LedgerSnapshot& snapshot,
                                                              const std::vector<SelectionDecisionView>& acceptances) {
  // Each view is of one acceptance Event, listed once.
  std::vector<AcceptanceEvent> in_order;
  in_order.reserve(acceptances.size());
  for (const SelectionDecisionView& view : acceptances)
    in_order.push_back(AcceptanceEvent{view.acceptance_event_id, view.target_checkpoint_id});
  return of_placed(snapshot, placed_by_id(std::move(in_order)));
}

}  // namespace quorl::ledger
