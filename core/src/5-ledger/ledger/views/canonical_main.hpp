// The canonical `main` state at one point of history: the ref as the replay
// left it, and for every acceptance Event the Checkpoint it made canonical
// and its position among the acceptances in canonical causal order.
//
// Acceptances are "change_accepted" (older formats) and "change_selected"
// Events, bare or inside an OperationCommitted wrapper, counted alike. A
// history without any acceptance gives no ref and two empty maps: `main` is
// unborn. A plain value; it holds no handle and is valid only while the
// caller holds the history lock it was computed under.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "id/id.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/selection.hpp"

namespace quorl::ledger {

struct CanonicalMainSnapshot {
  std::optional<CanonicalRefView> canonical_ref;
  std::map<id::ObjectId, id::ObjectId> acceptance_checkpoints;   // acceptance Event -> target Checkpoint
  std::map<id::ObjectId, std::uint64_t> acceptance_positions;    // acceptance Event -> 0, 1, 2, ...

  friend bool operator==(const CanonicalMainSnapshot&, const CanonicalMainSnapshot&) = default;
};

// One pass over the acceptance Events in canonical order, each target as its
// Event names it (acceptance_events: from the replay's index of them, no
// Event read); a change_selected Event without its Selection record fails as
// its view would (selection_record_missing), the first in that order.
Result<CanonicalMainSnapshot> canonical_main_snapshot_from_history(const LedgerSnapshot& snapshot);
// The same from the Selection views of `snapshot` already built
// (selection_views), for a caller that keeps them too; it cannot fail.
CanonicalMainSnapshot canonical_main_snapshot_from_selections(const LedgerSnapshot& snapshot,
                                                              const std::vector<SelectionDecisionView>& acceptances);

}  // namespace quorl::ledger
