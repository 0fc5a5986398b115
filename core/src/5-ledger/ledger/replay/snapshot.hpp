// ledger::LedgerSnapshot: the whole state of a repository's history as one
// in-memory value, built by replaying every Event in causal order.
//
// There is no other persistent state: every command that reads or writes
// history loads the Events, replays them into a snapshot and drops it when it
// ends. The snapshot is a plain value owned by one caller; it is built
// empty, filled by a full replay, extended in place by appending one Event,
// or built fresh for the causal closure of some Events. It is never copied.
//
// Invariants after every replay:
//   - `order` lists every key of `events` once, each Event after its parents;
//   - `frontier` is the ascending list of the keys of `events` that are no
//     Event's parent (empty for an empty history);
//   - the event-set fingerprint is the lowercase hex BLAKE3 of
//     "quorl:index:event-set:v1", 0x00 and the 32 digest bytes of every key
//     of `events` in ascending order; it is empty text only for a snapshot
//     that was never replayed;
//   - every record map equals what a replay of `order` from position 0 over
//     an empty snapshot produces;
//   - each key of `actor_mutations` and `repository_mutations` was used by
//     exactly one Event.
// The memos (`verification_cache`, the causal index and the finishing
// indexes) change costs, never a result. Only the replay and the append
// write the members; everyone else reads them.
//
// The keys of `events` in ascending order are a memo of the same kind as
// the fingerprint, so that a write of one Event asks no question of the
// whole set by walking a map whose nodes lie far apart: a load that started
// from the replay checkpoint keeps the IDs its walk of the namespace listed
// (exactly its Events, once every proof of the start held), an append puts
// its own ID in place and keeps the list across its replay, and the
// fingerprint, the proof of each shard's Events and the facts of the index
// are taken from it. Every replay drops it; a list that cannot be the keys
// (another length, another first or last ID) is never kept. Nothing of it
// is stored: a crash leaves nothing behind, and the written load (fsck,
// `index rebuild`, QUORL_TEST_IGNORE_REPLAY_CHECKPOINT) keeps none, so
// every question is asked of the map itself there.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/digest_streamed.hpp"
#include "history/event.hpp"
#include "id/id.hpp"
#include "id/typed_id.hpp"
#include "ledger/replay/causal_order.hpp"
#include "ledger/replay/event_order.hpp"
#include "ledger/replay/descent.hpp"
#include "ledger/replay/event_id_list.hpp"
#include "ledger/replay/held_map.hpp"
#include "ledger/replay/records.hpp"
#include "ledger/replay/verification_cache.hpp"
#include "unix_fs/identity.hpp"

namespace quorl::ledger {

// The domain of an Event set's fingerprint: the ascending IDs' digests, one
// after another, hashed under it.
inline constexpr std::string_view kEventSetFingerprintDomain = "quorl:index:event-set:v1";

// The BLAKE3 fingerprint of a set of Event IDs, as lowercase hex.
std::string event_set_fingerprint(const EventMap& events);
// The same of the Events whose IDs are `ascending`, each once, in ascending
// order (the keys of an EventMap, gathered without walking it).
std::string event_id_set_fingerprint(const std::vector<id::ObjectId>& ascending);
std::string event_id_set_fingerprint(const EventIdList& ascending);
// The same of `ascending` without `left_out` (of all of them when it is not
// one of them).
std::string event_id_set_fingerprint_without(const std::vector<id::ObjectId>& ascending, const id::ObjectId& left_out);
std::string event_id_set_fingerprint_without(const EventIdList& ascending, const id::ObjectId& left_out);
// Both, the IDs before `left_out` hashed once for the two: a write's set
// after its Event and before it.
struct EventSetFingerprints {
  std::string all;
  std::string without;
};
EventSetFingerprints event_id_set_fingerprints(const std::vector<id::ObjectId>& ascending, const id::ObjectId& left_out);
EventSetFingerprints event_id_set_fingerprints(const EventIdList& ascending, const id::ObjectId& left_out);
// The fingerprint of `ascending`, made from `kept`, the subtree values of
// the fingerprint of the same set without `added` (one of them: the Event
// an append put in), by hashing again only the runs from the place of
// `added` on (digest::domain_hash_rehashed); `kept` then holds the values of
// `ascending`. Exact only when `kept` are the values of exactly that set:
// the caller proves them (event_set_values_make_up, against a fingerprint
// it knows to be that set's). Values that are not whole for a set one ID
// smaller (none, a set too small for subtrees) are not used: every ID is
// hashed, and the values kept. A list in runs over a checkpoint's IDs
// reads the IDs the new one moved as they lie, unproved, and proves each
// run of them by its kept value instead (digest::domain_hash_inserted);
// where one is not, the runs are hashed again from proved pages.
// QUORL_TEST_IGNORE_INSERTED_REHASH (set_inserted_rehash_ignored) always
// takes the proved pages.
std::string event_id_set_fingerprint_after(const std::vector<id::ObjectId>& ascending, const id::ObjectId& added,
                                           digest::SubtreeValues& kept);
std::string event_id_set_fingerprint_after(const EventIdList& ascending, const id::ObjectId& added,
                                           digest::SubtreeValues& kept);
void set_inserted_rehash_ignored(bool ignored);
// Whether `kept` are the whole subtree values of the fingerprint of a set
// of `count` IDs and join to `fingerprint`: then they are that
// fingerprint's own (digest::values_make_up).
bool event_set_values_make_up(const digest::SubtreeValues& kept, std::uint64_t count, const digest::Digest& fingerprint);

// An acceptance Event as the replay applied it: the Checkpoint it made
// canonical, and whether it is a change_selected Event (whose Selection
// record holds the rest of its view).
struct AcceptanceTarget {
  id::ObjectId target_checkpoint_id;
  bool selected = false;

  friend bool operator==(const AcceptanceTarget&, const AcceptanceTarget&) = default;
};

// Derived lookups that spare the replay whole-map scans: the finishing checks
// after a suffix replay look only at the records the suffix touched, and a
// Lease conflict test only at the Leases that can still be active. Rebuilt
// by every full replay; they never change an answer.
struct ReplayIndexes {
  HeldMap<history::RunId, std::vector<lease::LeaseId>> leases_by_run;
  std::map<history::RunId, std::vector<intent::IntentReservationId>> intents_by_run;
  std::map<history::RunId, std::vector<workspace::WorkspaceId>> workspaces_by_run;
  // The depends_on antecedents of each Change.
  std::map<history::ChangeId, std::vector<history::ChangeId>> depends_on;
  // Leases without a release, by their current deadline.
  std::set<std::pair<history::Timestamp, lease::LeaseId>> unreleased_leases;
  // The Evidence attached about each Run's work, in the order attached: a
  // Candidate's Evidence is found without a walk of every attestation.
  HeldMap<history::RunId, std::vector<evidence::EvidenceId>> evidence_by_run;
  // Every acceptance Event (change_accepted or change_selected, bare or
  // wrapped) by its ID: canonical main's history is read without a visit of
  // every Event. Their order is the causal index's.
  HeldMap<id::ObjectId, AcceptanceTarget> acceptances;
};

// What the Events of one stretch of the causal order add to ReplayIndexes,
// in that order, found from the Events and the records alone; then joined,
// stretch after stretch, into the indexes (Replayer::join_index_slices).
// Taken on several threads from a restored snapshot.
struct ReplayIndexSlice {
  struct Lease {
    history::RunId run;
    lease::LeaseId lease;
  };
  struct Intent {
    history::RunId run;
    intent::IntentReservationId intent;
  };
  // A Workspace Event: only the first of each Workspace makes an entry.
  struct Workspace {
    history::RunId run;
    workspace::WorkspaceId workspace;
  };
  struct DependsOn {
    history::ChangeId from;
    history::ChangeId to;
  };
  struct Evidence {
    history::RunId run;
    evidence::EvidenceId evidence;
  };
  struct Acceptance {
    id::ObjectId event;
    AcceptanceTarget target;
  };
  std::vector<std::variant<Lease, Intent, Workspace, DependsOn, Evidence, Acceptance>> entries;
  // The first Event of the stretch that indexes a record it has none of;
  // the entries stop before it.
  std::optional<error::Error> failure;
};

class LedgerSnapshot {
 public:
  LedgerSnapshot() = default;
  LedgerSnapshot(LedgerSnapshot&&) = default;
  LedgerSnapshot& operator=(LedgerSnapshot&&) = default;
  LedgerSnapshot(const LedgerSnapshot&) = delete;
  LedgerSnapshot& operator=(const LedgerSnapshot&) = delete;
  // A snapshot of a long history is freed on a thread of its own in a
  // short command (process_memory::release_in_background).
  ~LedgerSnapshot();

  EventMap events;
  EventOrder order;
  std::vector<id::ObjectId> frontier;
  std::map<history::ActorId, ActorRecord> actors;
  HeldMap<history::ChangeId, ChangeRecord> changes;
  HeldMap<history::RunId, RunRecord> runs;
  HeldMap<lease::LeaseId, LeaseRecord> leases;
  std::map<intent::IntentReservationId, IntentReservationRecord> intent_reservations;
  HeldMap<evidence::EvidenceId, EvidenceRecord> evidence;
  std::map<provenance::RationaleId, RationaleRecord> rationales;
  std::map<provenance::ContextManifestId, ContextManifestRecord> context_manifests;
  HeldMap<id::ObjectId, SelectionRecord> selections;
  std::map<history::RunId, IntegrationRecord> integrations;
  std::map<RelationKey, RelationView> relations;
  std::map<std::string, TagView> tags;
  std::map<workspace::WorkspaceId, WorkspaceHistoryRecord> workspaces;
  std::vector<CheckpointCaptureView> checkpoint_captures;
  std::vector<WorkspaceRestoreView> workspace_restores;
  ActorMutations actor_mutations;
  std::map<std::string, MutationRecord> repository_mutations;
  std::map<integration::ConflictResolutionId, id::ObjectId> conflict_resolution_events;
  ReplayVerificationCache verification_cache;
  // Absent while `main` is unborn.
  std::optional<CanonicalMain> canonical_main;

  // The fingerprint of `events`: empty text for a snapshot never replayed.
  // Computed when first asked after a replay and kept until the next.
  const std::string& event_set_fingerprint() const;
  // Computes the fingerprint from `ascending`, the keys of `events` in
  // ascending order as a caller knows them without walking the map (a load
  // that proved which listed Events its snapshot holds), and keeps it as
  // event_set_fingerprint() would. A list of another length, or with other
  // first and last IDs, is ignored, as is a snapshot never replayed: the
  // fingerprint is then computed when asked.
  void keep_event_set_fingerprint_of(const std::vector<id::ObjectId>& ascending) const;
  // The fingerprint of `events` without `left_out` (of all of them when it
  // is not one of them), from the keys ascending_event_ids() gives. When the
  // fingerprint of all of them is still to be taken after a replay, the two
  // are hashed in one pass over the keys before `left_out`, and that one is
  // kept as event_set_fingerprint() keeps it.
  std::string event_set_fingerprint_without(const id::ObjectId& left_out) const;
  // The fingerprint of `events` made from `kept` by
  // event_id_set_fingerprint_after over the keys ascending_event_ids()
  // gives (`added` the one Event an append put in), and kept as
  // event_set_fingerprint() keeps it. Empty text for a snapshot never
  // replayed.
  const std::string& event_set_fingerprint_after(const id::ObjectId& added, digest::SubtreeValues& kept) const;
  // Keeps `made` as event_set_fingerprint() keeps its own: the fingerprint
  // a caller made by event_id_set_fingerprint_after over `hashed`, the list
  // kept_event_ids() gives, from values it proved to be those of the set
  // without the one Event an append put in (a hash run beside other work,
  // kept once it is known to stand). Ignored unless `hashed` is the kept
  // list itself and the snapshot was replayed.
  void keep_event_set_fingerprint_after(const EventIdList& hashed, std::string made) const;

  // The keys of `events` in ascending order, for the questions a write asks
  // of the whole set (its fingerprint, the Events of each shard, the rows
  // of the index), perhaps in runs of a checkpoint's covered list (a load
  // completed from one keeps it so; an append puts its Event in as a run of
  // its own): the list a caller kept (below) when there is one, else
  // gathered by one walk of the map and kept. Kept lists are dropped with
  // the fingerprint by every replay; a caller that changes `events` without
  // a replay asks nothing of them until it replays, as for the fingerprint.
  const EventIdList& ascending_event_ids() const;
  // The kept list; null when none is kept (nothing is walked).
  const EventIdList* kept_event_ids() const;
  // Keeps `ascending`, the keys of `events` in ascending order as a caller
  // knows them without walking the map (a load that proved which listed
  // Events its snapshot holds; an append that adds one ID to the list of the
  // state before it), and takes the fingerprint from it when next asked. A
  // list of another length, or with other first and last IDs, is ignored,
  // as is a snapshot never replayed.
  void keep_event_ids(EventIdList ascending) const;
  // The kept list, moved out (none when none was kept), for an append that
  // gives it back with its Event added once it replayed.
  std::optional<EventIdList> release_event_ids();

  // The identity of each Event shard's directory, by its byte, as the walk
  // the snapshot's Events were loaded from found it (none for a shard it did
  // not find): what lets a writer, which walked under the exclusive lock it
  // still holds, know by one status that a shard still is as its load read
  // it, and take the snapshot's names of it for a listing. Kept by the load
  // that started from the replay checkpoint, carried across an append's
  // replay (the shard an append changes no longer has its identity, which
  // its status then shows); none for any other snapshot. A memo like the
  // kept keys: nothing of it is stored.
  using ShardIdentities = std::array<std::optional<unix_fs::FileIdentity>, 256>;
  const ShardIdentities* walked_shards() const { return walked_shards_.get(); }
  void keep_walked_shards(ShardIdentities shards) const {
    walked_shards_ = std::make_shared<const ShardIdentities>(std::move(shards));
  }

  // The Event map with the index of its causal order.
  EventGraph graph() const { return EventGraph{events, &causal_}; }
  const CausalIndex& causal_index() const { return causal_; }
  // The entries of `events` in the positions of `order`, for a walk of every
  // Event in causal order without a search of the map per Event. An ID of
  // `order` missing from `events` has a null entry.
  std::vector<const EventEntry*> entries_in_order() const;
  const ReplayIndexes& replay_indexes() const { return indexes_; }
  // Whether a replay (or the restore of a replayed snapshot) made the
  // derived state: the replay indexes then hold what the rules filed for
  // every Event. A snapshot never replayed has none.
  bool replayed() const { return replayed_; }

 private:
  friend class Replayer;
  friend struct SnapshotAccess;

  CausalIndex causal_;
  ReplayIndexes indexes_;
  // Whether a replay has run: the fingerprint of no Events is not empty text.
  bool replayed_ = false;
  mutable std::optional<std::string> fingerprint_;
  mutable std::optional<EventIdList> ascending_;
  mutable std::shared_ptr<const ShardIdentities> walked_shards_;
};

}  // namespace quorl::ledger
