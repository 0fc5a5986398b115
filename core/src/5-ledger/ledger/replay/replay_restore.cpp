// The state a full replay derives besides the snapshot's members, rebuilt for
// a snapshot whose members were restored from bytes: the causal index from
// the causal order of its Events, as replay_all builds it, and the replay
// indexes, whose entries each rule adds in causal order, added for the same
// Events in the same order (replay_indexes.cpp).
#include <algorithm>
#include <span>
#include <utility>

#include "base/text_format.hpp"
#include "error/error.hpp"
#include "ledger/replay/replay_restore.hpp"
#include "ledger/replay/replayer.hpp"

namespace quorl::ledger {

Result<void> Replayer::rebuild_derived(LedgerSnapshot& s) {
  const CausalOrder causal = QUORL_TRY(causal_order(s.events));
  if (!std::ranges::equal(causal.entries, s.order, {}, &EventEntry::first))
    return fail(error::Error::unsupported_object_format("the Events are not listed in their causal order"));
  s.causal_.rebuild(causal);
  return finish_restored(s, indexes_of(s, causal.entries));
}

void Replayer::rebuild_causal(LedgerSnapshot& s, CausalOrder&& causal) {
  // A checkpoint's listing is indexed from the frontier restored with it
  // (causal_order.hpp); finish_restored then compares the two as for any
  // other index.
  if (causal.listed)
    s.causal_.restore(std::move(causal.listed), s.frontier);
  else
    s.causal_.rebuild(std::move(causal));
}

Result<void> Replayer::finish_restored(LedgerSnapshot& s, Result<ReplayIndexes> indexes) {
  if (s.frontier != s.causal_.frontier()) return fail(error::Error::unsupported_object_format("the frontier is not the Events' frontier"));
  s.indexes_ = QUORL_TRY(std::move(indexes));
  s.replayed_ = true;
  s.fingerprint_.reset();
  s.ascending_.reset();
  return ok();
}

Result<void> rebuild_replayed_state(LedgerSnapshot& snapshot) { return Replayer::rebuild_derived(snapshot); }

void RestoredState::prove_order(LedgerSnapshot& snapshot, std::optional<CausalOrder>&& listed_order) {
  if (!listed_order) return;
  Replayer::rebuild_causal(snapshot, std::move(*listed_order));
  causal_rebuilt_ = true;
}

void RestoredState::index_slice(const LedgerSnapshot& snapshot, const std::vector<const EventEntry*>& listed,
                                std::size_t k) {
  const std::size_t n = listed.size();
  const std::size_t count = slices_.size();
  const std::span<const EventEntry* const> all(listed);
  slices_[k] = Replayer::index_slice(snapshot, all.subspan(k * n / count, (k + 1) * n / count - k * n / count));
}

void RestoredState::join_indexes(const LedgerSnapshot& snapshot) {
  indexes_.emplace(Replayer::join_index_slices(snapshot, slices_));
}

Result<void> RestoredState::finish(LedgerSnapshot& snapshot, const std::vector<const EventEntry*>& listed) {
  // The order was proved only for Events read whole; the entries are
  // needed only to take the indexes from them.
  if (!causal_rebuilt_ || (!indexes_ && listed.size() != snapshot.order.size()))
    return Replayer::rebuild_derived(snapshot);
  if (!indexes_) {
    for (std::size_t k = 0; k < slices_.size(); ++k) index_slice(snapshot, listed, k);
    join_indexes(snapshot);
  }
  return Replayer::finish_restored(snapshot, std::move(*indexes_));
}

}  // namespace quorl::ledger
