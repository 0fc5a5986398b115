// The derived state of a snapshot restored rather than replayed: what a full
// replay builds besides the members (the causal index, the replay indexes,
// the replayed flag), rebuilt for a snapshot whose members were read back
// from what a full replay's snapshot was written to (the snapshot codec).
//
// Invariant: for the members of a full replay's snapshot, the state rebuilt
// is the one that replay built, so the snapshot answers every question and
// goes on replaying a suffix as the replayed one would.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "ledger/replay/snapshot.hpp"

namespace quorl::ledger {

// Makes `snapshot`, whose members (Events, order, frontier, records) were
// restored, the snapshot the full replay of its Events left: the causal
// index and the replay indexes built from the causal order of its Events as
// that replay builds them, the fingerprint forgotten, the snapshot marked
// replayed. Fails, leaving the derived state unusable, when `order` is not
// the causal order of `events` (the causal order's own failures first),
// when the frontier is not theirs, or when an Event that indexes a record
// has none (UnsupportedObjectFormat).
Result<void> rebuild_replayed_state(LedgerSnapshot& snapshot);
// The same, answering alike, for a caller that holds `listed`, the entries
// of `snapshot.events` in the positions of `order`, and `listed_order`,
// which gives the causal order of the Events with its parents' positions
// (as causal_order() gives it) when it proves `order` to be that order, and
// none otherwise. The replay indexes are taken from `listed` beside that
// proof and the causal index; when there is no proof, everything is
// rebuilt as above.
Result<void> rebuild_replayed_state(LedgerSnapshot& snapshot, const std::vector<const EventEntry*>& listed,
                                    const std::function<std::optional<CausalOrder>()>& listed_order);

}  // namespace quorl::ledger
