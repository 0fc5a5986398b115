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
  // Each Event is listed once: the index is keyed by it, and a visit meets
  // each Event once.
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

CanonicalMainSnapshot canonical_main_snapshot_from_selections(const LedgerSnapshot& snapshot,
                                                              const std::vector<SelectionDecisionView>& acceptances) {
  // Each view is of one acceptance Event, listed once.
  std::vector<std::uint32_t> by_id(acceptances.size());
  std::iota(by_id.begin(), by_id.end(), 0u);
  std::sort(by_id.begin(), by_id.end(), [&](std::uint32_t a, std::uint32_t b) {
    return acceptances[a].acceptance_event_id < acceptances[b].acceptance_event_id;
  });
  CanonicalMainSnapshot out;
  out.acceptance_positions.reserve(by_id.size());
  out.acceptance_checkpoints.reserve(by_id.size());
  for (const std::uint32_t k : by_id) {
    out.acceptance_positions.append_ascending(acceptances[k].acceptance_event_id, k);
    out.acceptance_checkpoints.append_ascending(acceptances[k].acceptance_event_id, acceptances[k].target_checkpoint_id);
  }
  out.canonical_ref = canonical_ref_view(snapshot);
  return out;
}

}  // namespace quorl::ledger
