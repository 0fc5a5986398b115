// The state a full replay derives besides the snapshot's members, rebuilt for
// a snapshot whose members were restored from bytes: the causal index from
// the causal order of its Events, as replay_all builds it, and the replay
// indexes, whose entries each rule adds in causal order, added for the same
// Events in the same order (replay_indexes.cpp).
#include <algorithm>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/replay_restore.hpp"
#include "ledger/replay/replayer.hpp"

namespace quorl::ledger {

Result<void> Replayer::rebuild_derived(LedgerSnapshot& s) {
  const CausalOrder causal = QUORL_TRY(causal_order(s.events));
  return rebuild_derived(s, causal);
}

Result<void> Replayer::rebuild_derived(LedgerSnapshot& s, const CausalOrder& causal) {
  if (!std::ranges::equal(causal.entries, s.order, {}, &EventEntry::first))
    return fail(error::Error::unsupported_object_format("the Events are not listed in their causal order"));
  s.causal_.rebuild(causal);
  if (s.frontier != s.causal_.frontier()) return fail(error::Error::unsupported_object_format("the frontier is not the Events' frontier"));
  s.indexes_ = QUORL_TRY(indexes_of(s, causal.entries));
  s.replayed_ = true;
  s.fingerprint_.reset();
  return ok();
}

Result<void> rebuild_replayed_state(LedgerSnapshot& snapshot) { return Replayer::rebuild_derived(snapshot); }

Result<void> rebuild_replayed_state(LedgerSnapshot& snapshot, const CausalOrder& causal) {
  return Replayer::rebuild_derived(snapshot, causal);
}

}  // namespace quorl::ledger
