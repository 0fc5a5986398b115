#include "ledger/views/canonical_main.hpp"

#include "ledger/views/selection.hpp"

namespace quorl::ledger {

Result<CanonicalMainSnapshot> canonical_main_snapshot_from_history(const LedgerSnapshot& snapshot) {
  // selection_views walks the canonical order, looking through wrappers.
  const std::vector<SelectionDecisionView> acceptances = QUORL_TRY(selection_views(snapshot));
  return canonical_main_snapshot_from_selections(snapshot, acceptances);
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
