// Loading authoritative history: every Event object of an enumerated
// namespace read through the very directories the enumeration saw, the
// format marker's commitment to the legacy Events checked, and the whole set
// replayed into a snapshot.
//
// The retained directories are proved attached before the first read, at
// every change of shard and after the last read; each shard is proved to be
// the enumerated directory right after it is reopened and again after its
// Events were read. A directory swapped during the load is noticed even when
// the objects in it verify.
//
// Reading runs on a small thread pool (Events first, then, while the replay
// runs, the record objects it will ask for); the answer, and the first error when there are
// several, are those of the sequential load in enumeration order: results
// are examined in that order, and the identity checks are made in their
// written order relative to the reads they guard.
//
// Every function here expects the caller to hold the history lock, shared
// or exclusive, except validate_authoritative_history, which takes it.
//
// The module's parts:
//   event_namespace   the strict walk of the Event namespace
//   read_ahead, event_reads  what the replay will read, read on a crew while
//                     it runs, in batches of the causal order handed over
//                     whole (the object directories opened kept from batch
//                     to batch within a share of the descriptor limit), for
//                     a whole history and a causal cut alike; what each
//                     Event type's rule reads first, one overload per type
//   shard_record      the record of Event shards: an unchanged, settled
//                     shard taken from it and the checkpoint, unlisted
//   replay_checkpoint the derived files beside `index.db` (a file of
//                     megabytes read a slice per thread of the pool; written
//                     by staging and rename)
//   checkpoint_load.cpp  the load that starts from the replay checkpoint: it
//                     is read, proved and decoded while a thread walks the
//                     namespace (the header's fixed fields and lengths first,
//                     both digests proved on a thread of their own while the
//                     sections decode on the pool), its Event set and legacy
//                     Events checked from the IDs the decoding gathered;
//                     its refresh, the records of definitions and ancestry,
//                     measure_definitions, the state after a closed Event of
//                     the chain beyond it (a checkpoint covering Events past
//                     that cut passed over from its first bytes, unread)
//   load.cpp          the written load: the heap it will fill made present
//                     once the walk has counted the Events, every Event read
//                     one shard per item of the pool, the legacy cutoff, the
//                     replay to a causal cut that keyed retries and
//                     `operation show` make (a retry's cut taken out of its
//                     spent snapshot by position when its Event was closed:
//                     an early cut's Events moved out, a late cut's later
//                     Events erased), history validation
//   locked_snapshot, integration_checkpoint, workspace_retry  history for
//                     callers that hold the lock; the Checkpoint an
//                     Integration Run's Workspaces start from; the retry check
//                     of Workspace mutations (pre_live_workspace_mutation_replay
//                     in both entry forms, each piece in a file of its own)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "id/id.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/lock/history_lock.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/snapshot.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "store/store.hpp"
#include "unix_fs/identity.hpp"

namespace quorl::repository {
struct Repository;
}

namespace quorl::ledger {

// Objects this process read from the store and verified whole moments
// before a load (the repository check reads every object file first), handed
// to the load so that it does not read them again: objects are immutable, so
// each is exactly what a read by the load would give. Only objects whose
// read verified them belong here; one that failed is left to the load,
// which reads it and reports its own failure. The Events are taken by the
// load where its enumeration lists them (the directory checks are made all
// the same); the other objects (records, Checkpoints) are lent to its
// read-ahead, which copies each one it would read, so the replay meets them
// where it would meet them read. The facts of the Blobs (their length and
// whether they can be a link target) are lent to the Checkpoint inspections
// of its read-ahead, which then read no Blob they hold.
struct VerifiedObjects {
  EventMap events;
  std::unordered_map<id::ObjectId, object::Object> objects;
  std::unordered_map<id::ObjectId, checkpoint::BlobFacts> blobs;
};

// Reads every Event of `ns` (taken over; its directories are closed when
// this returns), checks the legacy Event cutoff, replays. Read errors of the
// object store pass through unchanged; the namespace checks and the replay
// fail with InvalidHistory.
Result<LedgerSnapshot> load_authoritative_history_from_namespace(const repository::Repository& repo,
                                                                 EventObjectNamespace ns,
                                                                 VerifiedObjects* verified = nullptr);

// The two halves of the load, for callers that time or reuse them: every
// Event of `ns` read and verified through its retained directories (the
// first failure in enumeration order reported), and the replay of `events`
// with what it reads (records, the Blobs they name, Checkpoint inspections)
// read ahead on the thread pool while it runs: the snapshot, or the
// failure, of replay_events alone. An Event of `verified` is taken from it
// instead of being read; an object of `verified_objects` is copied instead of
// being read ahead, and a Blob of `verified_blobs` is not read by the
// inspections made ahead.
Result<EventMap> read_namespace_events(const repository::Repository& repo, const EventObjectNamespace& ns,
                                       EventMap* verified = nullptr);
// The same for `ids` only: some of the IDs of `ns`, ascending.
Result<EventMap> read_namespace_events(const repository::Repository& repo, const EventObjectNamespace& ns,
                                       const std::vector<id::ObjectId>& ids, EventMap* verified = nullptr);
// A budget on the canonical bytes of the Events read: each Event's length,
// declared by its verified frame header, is added to a running sum (which
// saturates at the largest 64-bit value) before its payload is decoded, in
// ID order, and a sum above `maximum` fails the read with
// QueryLimitExceeded (`budget`, the sum, the maximum) at that Event, as a
// read one Event after another would meet it. `charged` is the sum of the
// whole read when it succeeds.
struct EventBytesLimit {
  std::uint64_t maximum = 0;
  std::string budget;
};
// The same for `ids` (some of the IDs of `ns`, ascending) without a
// budget, each one's declared length in `lengths`, in the order of `ids`.
Result<EventMap> read_namespace_events(const repository::Repository& repo, const EventObjectNamespace& ns,
                                       const std::vector<id::ObjectId>& ids, std::vector<std::uint64_t>& lengths);
// The same for every Event of `ns` under `limit`.
Result<EventMap> read_namespace_events(const repository::Repository& repo, const EventObjectNamespace& ns,
                                       const EventBytesLimit& limit, std::uint64_t& charged);
Result<LedgerSnapshot> replay_reading_ahead(
    const repository::Repository& repo, EventMap events,
    const std::unordered_map<id::ObjectId, object::Object>* verified_objects = nullptr,
    const std::unordered_map<id::ObjectId, checkpoint::BlobFacts>* verified_blobs = nullptr);

// snapshot_at_cut (replay.hpp) with the record objects its replay reads read
// ahead on the thread pool, as a load reads them: the same snapshot or the
// same failure. A keyed retry whose Event is not the frontier replays to it.
Result<LedgerSnapshot> load_snapshot_at_cut(const repository::Repository& repo, const EventMap& events,
                                            const std::vector<id::ObjectId>& cut);
// The same, its Events taken out of the replayed `snapshot` (which a keyed
// retry discards afterwards) rather than copied, and with what that replay
// read and proved in this process (its record objects, its Checkpoint
// inspections, the Blobs it verified) rather than read again: the objects
// are immutable and were verified under the same lock moments before.
// A cut of one closed Event at or after the replay checkpoint's frontier
// starts from the checkpoint (snapshot_at_cut_from_checkpoint); anything
// else replays the closure whole.
Result<LedgerSnapshot> load_snapshot_at_cut(const repository::Repository& repo, LedgerSnapshot&& snapshot,
                                            const std::vector<id::ObjectId>& cut);

// Loads every Event of `ns`, starting from the replay checkpoint
// (replay_checkpoint.hpp) when it provably stands for the Events it covers:
// its key (projection tag, repository format, format marker) and body digest
// match, every covered Event is listed in `ns` with its file identity
// unchanged (known, in a listed shard, by its inode number), and every
// other Event of `ns`, read and verified through the retained directories,
// extends it as a closed chain (the parents of the
// first are the checkpoint's frontier, those of each next one exactly the
// one before). Only those are replayed, onto the decoded snapshot, with the
// legacy Event cutoff and the finishing checks run as the written load runs
// them. Anything else, and any failure met on the way, takes the written
// load (load_authoritative_history_from_namespace), whose answer, snapshot
// or error, is the one returned: the checkpoint changes what a load costs,
// never what it answers on an undamaged repository. A load whose uncovered
// tail is longer than kRefreshAfter Events (a written load's tail is all of
// its Events) then rewrites the checkpoint, or leaves that rewrite to the
// end of its command (RefreshAfterCommand); a failed rewrite is skipped. A
// load of a history of at most kRefreshAfter Events writes no derived
// record at all (neither of shards nor of Blob frames), so that a read, and
// a write refused after its load, leave the control directory as they found
// it: a write keeps them once its Event is stored (write_refresh.hpp).
//
// A replay started from the checkpoint, and the replay of a write's new
// Event on the snapshot it gives, inspect Checkpoints knowing each regular
// file's Blob by its status (ReplayVerificationCache::prove_blobs_by_status),
// by one statx where the record of Blob frames beside the checkpoint kept
// its frame; such a load records the frames it proved when enough were new,
// once its replay is done, and a write once more after its Event is stored
// (prepare_event).
//
// Damage the checkpoint cannot see: a covered Event file, or an object its
// rules read, whose content changed without any change of its identity; a
// covered Event file of a listed shard changed through its own inode, or
// made anew with the inode number of the one removed (a covered Event
// listed under the number the checkpoint holds is given the identity held
// there, unread: event_namespace.hpp); and
// a Blob of a Checkpoint an uncovered Event names, damaged without a change
// of its file's size. The written load (fsck, index rebuild) finds it, and so
// does every command that reads the Blob's bytes; a load started from the
// checkpoint may not.
Result<LedgerSnapshot> load_history_from_namespace(const repository::Repository& repo, EventObjectNamespace ns);

// The half of those proofs that needs no namespace: the checkpoint's header
// read and proved and keyed here, its body read whole, its digest proved,
// and the body decoded and found to be the snapshot of as many Events as the
// header covers, with their fingerprint, falling into the shards as the
// header's table counts them. A load makes it while the namespace is walked,
// and the rest of the proofs (the groups of the shards it lists among them)
// once the walk is done.
struct DecodedReplayCheckpoint {
  // Its covered Events, a group read where a shard is listed.
  std::shared_ptr<const replay_checkpoint::CoveredGroups> covered;
  LedgerSnapshot snapshot;
  // The covered Events that are not Operation commits, ascending: what the
  // legacy Event cutoff counts of them, found without walking the Event map.
  std::vector<id::ObjectId> unwrapped;
  // The checkpoint's header digest.
  digest::Digest seal{};
  // The file it was read from, as its descriptor stood when opened.
  unix_fs::FileIdentity file;
};
// None at the first proof that fails, or while the checkpoint is ignored.
// With `events_decoded`, the checkpoint's Events are handed to it as they
// are decoded (decode_snapshot_body), once the checkpoint is keyed for this
// repository and program, before its body's digest is proved: work started
// there must stand whether or not the checkpoint is then used.
std::optional<DecodedReplayCheckpoint> decode_replay_checkpoint(const repository::Repository& repo,
                                                                const EventsDecoded& events_decoded = {});
// load_history_from_namespace with that half made already (none: no
// checkpoint to start from).
Result<LedgerSnapshot> load_history_from_namespace(const repository::Repository& repo, EventObjectNamespace ns,
                                                   std::optional<DecodedReplayCheckpoint> decoded);

// The two halves of that start, for a load that checks more between them
// (the bounded agent query load): `start_from_replay_checkpoint` makes every
// proof above, reads the uncovered Events and checks the legacy Event
// cutoff over all of them; none at the first proof or failure that stops
// it, for the caller's written load to answer. `snapshot` is the covered
// Events' replay as decoded, `chain` the others in chain order, and
// `canonical_lengths` (with `with_lengths`) the canonical length of every
// Event of `ns`, in its ID order: the recorded one of each covered Event,
// the one its verified frame header declared of each read one.
struct CheckpointStart {
  LedgerSnapshot snapshot;
  std::vector<id::ObjectId> chain;
  EventMap chain_events;
  std::vector<std::uint64_t> canonical_lengths;
  std::size_t covered = 0;

  // Moves the first `count` Events of the chain into `snapshot` (its
  // Events and order), to be replayed.
  void append_chain(std::size_t count);
};
std::optional<CheckpointStart> start_from_replay_checkpoint(const repository::Repository& repo,
                                                            const EventObjectNamespace& ns, bool with_lengths);
// The same from a checkpoint decoded already (none: no start).
std::optional<CheckpointStart> start_from_replay_checkpoint(const repository::Repository& repo,
                                                            const EventObjectNamespace& ns,
                                                            std::optional<DecodedReplayCheckpoint> decoded,
                                                            bool with_lengths);
// Replays the Events appended to `start.snapshot` and runs the finishing
// checks, then proves the directories of `ns` still attached; none on any
// failure. From here on this process's walks of the Checkpoint graph may
// take the ancestry recorded beside the checkpoint for object files one
// statx finds unchanged, and a walk that read many Checkpoints no record
// held has a new record written (replay_checkpoint.hpp); on a failure, and
// at the start of every written load, that trust is withdrawn and what it
// seeded forgotten.
std::optional<LedgerSnapshot> replay_from_checkpoint(const repository::Repository& repo,
                                                     const EventObjectNamespace& ns, CheckpointStart&& start);
// Withdraws that trust and forgets what it seeded.
void distrust_recorded_ancestry(const repository::Repository& repo);
// The state right after the Event `cut` of the replayed `snapshot`, started
// from the replay checkpoint, when `cut` is closed (its ancestors are every
// Event before it in the causal order), the checkpoint's key and body
// digest match and its covered Events are exactly the first Events of that
// order (the same IDs, so the same bytes), and the Events after them up to
// `cut` form a closed chain on its frontier: those are replayed onto the
// decoded checkpoint with the finishing checks, as a load starting from it
// replays its chain. None on anything else and on any failure; the caller's
// written replay of the closure then answers. `snapshot` is not changed.
std::optional<LedgerSnapshot> snapshot_at_cut_from_checkpoint(const repository::Repository& repo,
                                                               const LedgerSnapshot& snapshot,
                                                               const id::ObjectId& cut);
// The measures of the definition objects `ids` (the canonical lengths their
// verified headers declare, with their files' identities), in their order,
// as ObjectStore::measure_canonical_lengths takes them, the recorded
// definitions beside the checkpoint standing for the headers of files one
// statx finds unchanged since they were recorded.
std::vector<Result<store::ObjectStore::MeasuredLength>> measure_definitions(const repository::Repository& repo,
                                                                            const std::vector<id::ObjectId>& ids);
// Every definition the record beside the checkpoint names, measured now as
// measure_definitions measures it (a statx for a file unchanged since, its
// header read otherwise): those measured successfully, ascending by ID.
// None without a record, or while the checkpoint is ignored. A caller may
// take these before it knows which definitions it needs.
std::vector<replay_checkpoint::RecordedDefinition> measure_recorded_definitions(const repository::Repository& repo);
// measure_definitions of `ids`, those `now` holds (measured moments before:
// objects are immutable) taken as they are, the others read from their
// headers.
std::vector<Result<store::ObjectStore::MeasuredLength>> measure_definitions(
    const repository::Repository& repo, const std::vector<id::ObjectId>& ids,
    const std::vector<replay_checkpoint::RecordedDefinition>& now);
// Writes the checkpoint of `snapshot`, the replay of every Event of `ns`,
// and then the record of its Events' definitions, measured (read only where
// the record before did not stand for them); anything else, and any
// failure, is skipped (the files are derived).
void refresh_replay_checkpoint(const repository::Repository& repo, const EventObjectNamespace& ns,
                               const LedgerSnapshot& snapshot);
// The same when a load that started from a checkpoint of `covered` Events
// (0: none) and replayed `replayed` more is due to refresh it
// (replay_checkpoint::refresh_due, by a reader's bound: a load, even a
// writer's, may still end in a refusal).
// A load that started from a checkpoint leaves that refresh to the end of
// its command while a RefreshAfterCommand lives (below).
void refresh_replay_checkpoint_if_due(const repository::Repository& repo, const EventObjectNamespace& ns,
                                      const LedgerSnapshot& snapshot, std::size_t covered, std::size_t replayed);

// While one lives, a load that started from the checkpoint and found its
// refresh due does not rewrite it under the history lock it holds, where
// every other command would wait for the rewrite (at a million Events it
// takes seconds); it claims the checkpoint in place (an advisory lock on
// its file, taken without waiting) and leaves the refresh to the end of
// this scope, which the program closes once the command has answered and
// let its lock go. There a load of the history as it is then, under no
// lock, started from the checkpoint in place, writes the checkpoint of what
// it replayed when its tail is still due (checkpoint_load.cpp argues why no
// lock is needed). A load that finds the claim held by another process
// skips the refresh: that one is rewriting the checkpoint, and two
// rewrites at once would only cost twice the memory and time. At most one
// refresh is left per command; loads that took the written load refresh
// under their lock as before, and so does every load outside such a
// scope. Best effort, as every refresh: the answers are the same whether it
// runs, fails or is skipped.
//
// Only a tail of at most kLargestDeferredTail Events is left for later. The
// later refresh loads the history again and so replays the tail a second
// time: a tail of a few hundred Events, the steady state, costs that second
// load little beside the rewrite; a tail of thousands (a stale checkpoint, a
// history written by another program) would cost a whole second replay,
// longer than the lock it spares, so such a refresh is made in place under
// the lock, as every refresh once was.
inline constexpr std::size_t kLargestDeferredTail = 4 * replay_checkpoint::kRefreshAfter;
class RefreshAfterCommand {
 public:
  RefreshAfterCommand();
  ~RefreshAfterCommand();
  RefreshAfterCommand(const RefreshAfterCommand&) = delete;
  RefreshAfterCommand& operator=(const RefreshAfterCommand&) = delete;
};
// Whether set_replay_checkpoint_ignored (below) is in force.
bool replay_checkpoint_ignored();

// The namespace enumerated under `limit` on a thread of its own while this
// one decodes the replay checkpoint (decode_replay_checkpoint), for a load
// that starts from it: the walk's failure, when it fails, is the answer, as
// without the checkpoint. `decoded` is none while the checkpoint is ignored,
// for an empty history, and at the first proof that fails. The walk takes
// the shards the record of shards (shard_record.hpp) proves unchanged from
// it, and fills in their Events from that record and the decoded checkpoint
// when the record is this checkpoint's; otherwise the namespace is walked
// again as written. It then writes the record again when it listed a shard
// the next load need not list. A checkpoint whose first bytes declare more
// covered Events than `limit` admits is not decoded beside the walk, which
// most likely refuses the namespace: the walk comes first, and the
// checkpoint is decoded after it only when it answers, so a refusal costs
// the walk alone, not the decoding of a history it will not load.
struct WalkedNamespace {
  EventObjectNamespace ns;
  std::optional<DecodedReplayCheckpoint> decoded;
};
//
// With `locking`, the caller's history lock is taken here, first thing on
// the walk's thread, while this thread decodes the checkpoint: a writer
// that waits for the lock spends the wait on the largest part of its load
// (one that finds the lock free takes it first, lock_history_for_write,
// and loads as without `locking`). `locking` failing is the
// answer. That decoding may run before the lock is held, and it may: it
// reads only the checkpoint, a derived file proved by its own seal and page
// digests, and none of its proofs looks at the Event namespace; every proof
// that does (the covered Events listed, their files' identities, the record
// of shards) is made after the walk, under the lock. So that the load starts
// from the very checkpoint a decoding under the lock would have read, the
// decoding is kept only while the checkpoint's name still leads to the file
// it was read from, with the same identity (unix_fs/identity.hpp); a
// checkpoint replaced, removed or written in place meanwhile (most often by
// the refresh another writer makes after its command, which takes no
// history lock) is decoded again, the lock held. Such a refresh may replace
// it later still, as it may while a decoding under the lock runs: the
// decoding reads on through the descriptor it opened, and the proofs
// against the namespace hold for whichever checkpoint it read. With
// QUORL_TEST_IGNORE_CHECKPOINT_READ_AHEAD=1 in a command's environment the
// lock is taken before anything else, and the answers and stored bytes are
// the same.
using HistoryLocking = std::function<Result<void>()>;
// Whether the replay checkpoint's first bytes declare more covered Events
// than `limit` admits (none admits any number): nothing proved, only a
// sign that a load under that limit will most likely refuse the namespace,
// so that work only a load from the checkpoint would use waits for the walk.
bool checkpoint_declares_past(const repository::Repository& repo, const std::optional<EventLimit>& limit);
Result<WalkedNamespace> walk_namespace_decoding_checkpoint(const repository::Repository& repo,
                                                            const std::optional<EventLimit>& limit,
                                                            const EventsDecoded& events_decoded = {},
                                                            const HistoryLocking& locking = {});
void set_checkpoint_read_ahead_ignored(bool ignored);
// load_history_locked (below) with the lock taken by `locking` as the walk
// above takes it, unless the read ahead is ignored: then first.
Result<LedgerSnapshot> load_history_locking(const repository::Repository& repo, const HistoryLocking& locking);

// Enumerates without a limit and loads (load_history_from_namespace): the
// namespace is walked on a thread of its own while this one decodes the
// replay checkpoint (decode_replay_checkpoint); the walk's failure, when it
// fails, is the answer, as without the checkpoint.
Result<LedgerSnapshot> load_history_locked(const repository::Repository& repo);
// The same with the namespace bounded by `limit`: more Events than its
// maximum is QueryLimitExceeded before any Event is read.
Result<LedgerSnapshot> load_history_locked(const repository::Repository& repo, const std::optional<EventLimit>& limit);
// Enumerates without a limit and takes the written load alone: the replay
// checkpoint is neither read nor written. What fsck and `index rebuild` use.
Result<LedgerSnapshot> load_written_history_locked(const repository::Repository& repo);

// For tests that compare both paths: while set, every load of this process
// takes the written load and neither reads nor writes the checkpoint. The
// program sets it when started with QUORL_TEST_IGNORE_REPLAY_CHECKPOINT=1 in
// its environment. It can only ever force the written load.
void set_replay_checkpoint_ignored(bool ignored);

// One finding of history validation.
struct HistoryValidationIssue {
  std::string reason;
  std::optional<id::ObjectId> event_id;

  friend bool operator==(const HistoryValidationIssue&, const HistoryValidationIssue&) = default;
};

// The repository check of history under a lock the caller holds: the lock
// is proved to be on this repository's control directory, then history is
// enumerated and loaded, with what `verified` holds instead of reading it
// again. A violation of history (InvalidHistory) is the one finding
// returned; any other failure is returned as an error. A format-1
// repository has no history and no findings.
Result<std::vector<HistoryValidationIssue>> validate_authoritative_history_locked(
    const repository::Repository& repo, const HistoryLock& lock, VerifiedObjects* verified = nullptr);

// The same, taking the history lock exclusively for the check; a format-1
// repository takes no lock.
Result<std::vector<HistoryValidationIssue>> validate_authoritative_history(const repository::Repository& repo,
                                                                           VerifiedObjects* verified = nullptr);

}  // namespace quorl::ledger
