// The state a full replay derives besides the snapshot's members, rebuilt for
// a snapshot whose members were restored from bytes: the causal index from
// the causal order of its Events, as replay_all builds it, and the replay
// indexes, whose entries each rule adds in causal order, added for the same
// Events in the same order (replay_indexes.cpp).
#include <algorithm>

#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "ledger/replay/replay_restore.hpp"
#include "ledger/replay/replayer.hpp"

namespace quorl::ledger {

Result<void> Replayer::rebuild_derived(LedgerSnapshot& s) {
  const CausalOrder causal = QUORL_TRY(causal_order(s.events));
  if (!std::ranges::equal(causal.entries, s.order, {}, &EventEntry::first))
    return fail(error::Error::unsupported_object_format("the Events are not listed in their causal order"));
  s.causal_.rebuild(causal);
  if (s.frontier != s.causal_.frontier()) return fail(error::Error::unsupported_object_format("the frontier is not the Events' frontier"));
  s.indexes_ = QUORL_TRY(indexes_of(s, causal.entries));
  s.replayed_ = true;
  s.fingerprint_.reset();
  return ok();
}

Result<void> Replayer::rebuild_derived(LedgerSnapshot& s, const std::vector<const EventEntry*>& listed,
                                       const std::function<std::optional<CausalOrder>()>& listed_order) {
  if (listed.size() != s.order.size()) return rebuild_derived(s);
  // The replay indexes read the records and the Events, the causal index
  // only the order, so the two are built side by side; the indexes, taken
  // in the listed order, are kept only once that order proves causal.
  std::optional<Result<ReplayIndexes>> indexes;
  bool proved = false;
  thread_pool::run(2, [&](std::size_t item) {
    if (item == 0) {
      indexes.emplace(indexes_of(s, listed));
      return;
    }
    const std::optional<CausalOrder> causal = listed_order();
    if (!causal) return;
    s.causal_.rebuild(*causal);
    proved = true;
  });
  if (!proved) return rebuild_derived(s);
  if (s.frontier != s.causal_.frontier()) return fail(error::Error::unsupported_object_format("the frontier is not the Events' frontier"));
  s.indexes_ = QUORL_TRY(std::move(*indexes));
  s.replayed_ = true;
  s.fingerprint_.reset();
  return ok();
}

Result<void> rebuild_replayed_state(LedgerSnapshot& snapshot) { return Replayer::rebuild_derived(snapshot); }

Result<void> rebuild_replayed_state(LedgerSnapshot& snapshot, const std::vector<const EventEntry*>& listed,
                                    const std::function<std::optional<CausalOrder>()>& listed_order) {
  return Replayer::rebuild_derived(snapshot, listed, listed_order);
}

}  // namespace quorl::ledger
