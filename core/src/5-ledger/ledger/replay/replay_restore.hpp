// The derived state of a snapshot restored rather than replayed: what a full
// replay builds besides the members (the causal index, the replay indexes,
// the replayed flag), rebuilt for a snapshot whose members were read back
// from what a full replay's snapshot was written to (the snapshot codec).
//
// Invariant: for the members of a full replay's snapshot, the state rebuilt
// is the one that replay built, so the snapshot answers every question and
// goes on replaying a suffix as the replayed one would.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "error/error.hpp"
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
// The same, answering alike, built in halves by a caller that reads the
// members on several threads: the causal index once the order is proved
// and the replay indexes once their inputs are read, each beside the rest
// of the reading, then finish(). `listed` holds the entries of
// `snapshot.events` in the positions of `order`, or nothing where the
// replay indexes are not taken from the Events (stored ones kept) and the
// Events are held as bytes.
class RestoredState {
 public:
  // The replay indexes are taken in `slices` stretches of the order (at
  // least 1), each on a thread of its own when the caller has them.
  explicit RestoredState(std::size_t slices) : slices_(std::max<std::size_t>(slices, 1)) {}

  std::size_t slices() const { return slices_.size(); }

  // The causal index from `listed_order`, the causal order of the Events
  // with its parents' positions (as causal_order() gives it) when it proves
  // `order` to be that order, and none otherwise. Writes the causal index
  // alone; reads only the order given, whose lists it takes.
  void prove_order(LedgerSnapshot& snapshot, std::optional<CausalOrder>&& listed_order);
  // What the `k`th stretch of `listed` adds to the replay indexes, taken in
  // that order. Reads the Events, the Lease, Intent Reservation and
  // Evidence records only, so that it may run once those are read, beside
  // the reading of the others; one call per slice, the slices on any threads at once.
  void index_slice(const LedgerSnapshot& snapshot, const std::vector<const EventEntry*>& listed, std::size_t k);
  // The replay indexes the slices make, joined in order: once every slice
  // was taken, on one thread.
  void join_indexes(const LedgerSnapshot& snapshot);
  // With the order proved: the frontier checked against the causal index,
  // then the indexes (taken now when they were not joined) kept, their
  // failure returned. Without the proof, everything is rebuilt as
  // rebuild_replayed_state(snapshot) does, and its failure is returned: the
  // answer is that of the whole rebuild either way.
  Result<void> finish(LedgerSnapshot& snapshot, const std::vector<const EventEntry*>& listed);

  // The replay indexes as the body stored them, taken in place of the
  // slices. Each check compares one stored index with the records it
  // derives from, by one walk of each and no search: the Leases by Run and
  // the unreleased Leases with the Lease records, the Intent Reservations
  // by Run with theirs, the Workspaces by Run with the Workspace records
  // (each stored Run one of the Runs, found by its key, which Runs held as
  // their bytes answer without decoding one), the depends_on antecedents with the
  // depends_on Relations between Changes (each list ascending), the
  // Evidence by Run with the Evidence records, the change_selected
  // acceptances with the Selection records (each other acceptance one of
  // the Events); a stored list is never
  // empty. The `kStoredChecks` calls run on any threads at once, each
  // reading the records and `stored` alone.
  static constexpr std::size_t kStoredChecks = 6;
  void check_stored(const LedgerSnapshot& snapshot, const ReplayIndexes& stored, std::size_t k);
  // Whether the Leases and their index by Run are left where they lie in
  // the body, each chunk read where it is first reached (held_map.hpp):
  // the check of the Leases by Run and the unreleased Leases against the
  // Lease records, which walks every Lease, is then not made. It rests
  // where the records themselves rest (snapshot_codec.hpp): the writer
  // encoded both from one replayed snapshot, in which the replay made each
  // index entry beside its record, and every page read of either is proved
  // against the digests the load proved with the header; a chunk whose
  // proved bytes are not its entry of the table, or do not frame, throws
  // where it is read. Any other source decodes both at load and checks them.
  void set_leases_placed(bool placed) { leases_placed_ = placed; }
  // The same of the Evidence and their index by Run.
  void set_evidence_placed(bool placed) { evidence_placed_ = placed; }
  // The same of the Selections and the acceptances.
  void set_acceptances_placed(bool placed) { acceptances_placed_ = placed; }
  // After every check: `stored` kept as the indexes finish() takes, or the
  // first check's failure (UnsupportedObjectFormat) returned by it.
  void keep_stored(ReplayIndexes&& stored);

 private:
  bool causal_rebuilt_ = false;
  bool leases_placed_ = false;
  bool evidence_placed_ = false;
  bool acceptances_placed_ = false;
  std::vector<ReplayIndexSlice> slices_;
  std::optional<Result<ReplayIndexes>> indexes_;
  std::array<std::optional<error::Error>, kStoredChecks> stored_failures_;
};

}  // namespace quorl::ledger
