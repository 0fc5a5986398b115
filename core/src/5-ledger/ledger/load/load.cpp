#include "ledger/load/load.hpp"

#include <limits>
#include <memory>

#include "base/encoding.hpp"
#include "base/formats.hpp"
#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "ledger/load/read_ahead.hpp"
#include "ledger/replay/replay.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

// The Events of one shard: a run of consecutive IDs.
struct ShardRun {
  std::string name;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::vector<ShardRun> shard_runs(const std::vector<id::ObjectId>& ids) {
  std::vector<ShardRun> runs;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i == 0 || ids[i].digest[0] != ids[i - 1].digest[0]) {
      const auto first = static_cast<char>(ids[i].digest[0]);
      runs.push_back(ShardRun{encoding::hex_lower(std::string_view(&first, 1)), i, i});
    }
    runs.back().end = i + 1;
  }
  return runs;
}

}  // namespace

Result<LedgerSnapshot> replay_reading_ahead(
    const repository::Repository& repo, EventMap events,
    const std::unordered_map<id::ObjectId, object::Object>* verified_objects,
    const std::unordered_map<id::ObjectId, checkpoint::BlobFacts>* verified_blobs) {
  const std::unique_ptr<ReadAheadFeed> feed = read_ahead_while_replaying(repo, verified_objects, verified_blobs);
  return replay_events(repo, std::move(events), *feed);
}

namespace {

std::uint64_t saturating_add(std::uint64_t sum, std::uint64_t more) {
  return more > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                 : sum + more;
}

// Every Event of the namespace in ID order, shard by shard.
//
// Each shard is one item of the pool, with the steps the sequential load
// takes for it, in their order: the retained directories proved attached,
// the shard reopened through the retained `b3` and proved to be the
// enumerated one, its Events read and verified, the shard proved again.
// An item stops at its first failure, and the items are examined in shard
// order, so the failure reported is the first the sequential load meets.
// An Event `verified` holds is not read: its place is kept, and its node is
// moved over from `verified` when the map is made.
//
// Under a `limit`, each item records the lengths its reads declared and
// stops once its own sum passes the maximum (the sum up to there in ID
// order is at least as large, so that stop is never the failure
// reported); the running sum is charged from those records in ID order
// while the items are examined, each shard's before its failure, as the
// reads were made. With `lengths` (and no `verified`), the same records
// are handed back, one per ID, when every read succeeded.
Result<EventMap> read_events(const repository::Repository& repo, const EventObjectNamespace& ns,
                             const std::vector<id::ObjectId>& ids, EventMap* verified, const EventBytesLimit* limit,
                             std::uint64_t* charged, std::vector<std::uint64_t>* lengths = nullptr) {
  EventMap events;
  if (ids.empty()) return events;
  const unix_fs::DirFd& b3 = *ns.b3();
  const std::vector<ShardRun> runs = shard_runs(ids);

  struct ShardRead {
    std::vector<std::optional<history::Event>> events;
    std::vector<std::uint64_t> lengths;
    std::optional<Error> failure;
  };
  std::vector<ShardRead> reads(runs.size());
  auto read_shard = [&](std::size_t r) -> Result<void> {
    const ShardRun& run = runs[r];
    ShardRead& read = reads[r];
    std::uint64_t shard_bytes = 0;
    store::AdmitCanonicalLength admit;
    if (limit != nullptr || lengths != nullptr)
      admit = [&](std::uint64_t length) -> Result<void> {
        read.lengths.push_back(length);
        if (limit == nullptr) return {};
        shard_bytes = saturating_add(shard_bytes, length);
        if (shard_bytes > limit->maximum)
          return fail(Error::query_limit_exceeded(limit->budget, shard_bytes, limit->maximum));
        return {};
      };
    QUORL_CHECK(ns.verify_attached());
    auto dir = b3.open_dir(run.name);
    // Out of descriptors or memory is no damage of history, as in the walk.
    if (!dir && unix_fs::is_resource_exhaustion(dir.error()))
      return fail(Error::io("reopen enumerated Event shard", ns.shard_path(run.name), std::move(dir).error()));
    if (!dir)
      return fail(Error::invalid_history(ids[run.begin],
                                         format("cannot reopen enumerated Event shard: {}", dir.error().to_string())));
    // One status of the open shard serves both of its checks.
    std::optional<struct stat> status;
    if (auto read_status = dir->stat()) status = *read_status;
    const struct stat* shard_status = status ? &*status : nullptr;
    QUORL_CHECK(ns.verify_shard(b3, run.name, *dir, shard_status));
    read.events.reserve(run.end - run.begin);
    for (std::size_t i = run.begin; i < run.end; ++i) {
      const id::ObjectId& event_id = ids[i];
      if (verified != nullptr && verified->contains(event_id)) {
        read.events.emplace_back();
        continue;
      }
      const std::string name = id::encode_hex(event_id.digest).substr(2);
      object::Object object =
          QUORL_TRY(repo.objects.read_pinned(event_id, *dir, name, repo.objects.object_path(event_id), admit));
      const id::ObjectKind kind = object.kind();
      std::optional<history::Event> event = std::move(object).take<history::Event>();
      if (!event)
        return fail(Error::invalid_history(event_id, format("Event namespace resolved to {}", id::as_str(kind))));
      read.events.push_back(std::move(*event));
    }
    return ns.verify_shard(b3, run.name, *dir, shard_status);
  };
  thread_pool::run(
      runs.size(),
      [&](std::size_t r) {
        if (auto done = read_shard(r); !done) reads[r].failure = std::move(done).error();
      },
      1, ids.size() < 2 * kReadsPerThread ? 1 : thread_pool::reading_threads(ids.size()));

  for (std::size_t r = 0; r < runs.size(); ++r) {
    ShardRead& read = reads[r];
    if (limit != nullptr)
      for (const std::uint64_t length : read.lengths) {
        *charged = saturating_add(*charged, length);
        if (*charged > limit->maximum)
          return fail(Error::query_limit_exceeded(limit->budget, *charged, limit->maximum));
      }
    if (read.failure) return fail(std::move(*read.failure));
    if (lengths != nullptr) lengths->insert(lengths->end(), read.lengths.begin(), read.lengths.end());
    // The map's nodes are made here, in ID order by one thread, so that
    // they lie together in memory for the order and the replay that walk them.
    for (std::size_t k = 0; k < read.events.size(); ++k) {
      const id::ObjectId& event_id = ids[runs[r].begin + k];
      if (read.events[k])
        events.emplace_hint(events.end(), event_id, std::move(*read.events[k]));
      else
        events.insert(events.end(), verified->extract(event_id));
    }
    read.events = {};
  }
  QUORL_CHECK(ns.verify_attached());
  return events;
}

}  // namespace

Result<EventMap> read_namespace_events(const repository::Repository& repo, const EventObjectNamespace& ns,
                                       EventMap* verified) {
  std::vector<id::ObjectId> joined;
  return read_events(repo, ns, ns.event_ids.as_vector(joined), verified, nullptr, nullptr);
}

Result<EventMap> read_namespace_events(const repository::Repository& repo, const EventObjectNamespace& ns,
                                       const std::vector<id::ObjectId>& ids, EventMap* verified) {
  return read_events(repo, ns, ids, verified, nullptr, nullptr);
}

Result<EventMap> read_namespace_events(const repository::Repository& repo, const EventObjectNamespace& ns,
                                       const std::vector<id::ObjectId>& ids, std::vector<std::uint64_t>& lengths) {
  lengths.clear();
  lengths.reserve(ids.size());
  return read_events(repo, ns, ids, nullptr, nullptr, nullptr, &lengths);
}

Result<EventMap> read_namespace_events(const repository::Repository& repo, const EventObjectNamespace& ns,
                                       const EventBytesLimit& limit, std::uint64_t& charged) {
  charged = 0;
  std::vector<id::ObjectId> joined;
  return read_events(repo, ns, ns.event_ids.as_vector(joined), nullptr, &limit, &charged);
}

Result<LedgerSnapshot> load_authoritative_history_from_namespace(const repository::Repository& repo,
                                                                 EventObjectNamespace ns, VerifiedObjects* verified) {
  // Nothing a record beside the checkpoint says stands in for this load's reads.
  distrust_recorded_ancestry(repo);
  QUORL_CHECK(ns.verify_attached());
  populate_heap_for_events(ns.event_ids.size());
  EventMap events = QUORL_TRY(read_namespace_events(repo, ns, verified != nullptr ? &verified->events : nullptr));
  std::vector<id::ObjectId> legacy;
  for (const auto& [event_id, event] : events)
    if (!event.payload().is_operation_committed()) legacy.push_back(event_id);
  QUORL_CHECK(repo.validate_legacy_event_cutoff(legacy));
  LedgerSnapshot snapshot =
      QUORL_TRY(replay_reading_ahead(repo, std::move(events), verified != nullptr ? &verified->objects : nullptr,
                                     verified != nullptr ? &verified->blobs : nullptr));
  // The directories stayed in place until the replay had read everything it needed.
  QUORL_CHECK(ns.verify_attached());
  return snapshot;
}

namespace {

// Moves the object of each record of `records` (a map of the snapshot, keyed
// by the object's typed ID) into `ahead`.
template <class Records, class ObjectOf>
void put_records(Records& records, ReadAhead& ahead, ObjectOf object_of) {
  for (auto& [key, record] : records) ahead.put(key.id(), object::Object(std::move(object_of(record))));
}

// What the replay of `snapshot` read and proved, for a replay of some of its
// Events in the same process: the record objects it read, each exactly the
// verified object the store gave it (a record is kept as it was read, and
// the replay of those Events reads the same IDs), and its Checkpoint
// inspections. The snapshot's records are left moved from.
ReadAhead take_proven(LedgerSnapshot& snapshot) {
  ReadAhead ahead;
  put_records(snapshot.actors, ahead, [](ActorRecord& r) -> auto& { return r.actor; });
  put_records(snapshot.changes, ahead, [](ChangeRecord& r) -> auto& { return r.change; });
  put_records(snapshot.runs, ahead, [](RunRecord& r) -> auto& { return r.run; });
  put_records(snapshot.leases, ahead, [](LeaseRecord& r) -> auto& { return r.lease; });
  put_records(snapshot.intent_reservations, ahead, [](IntentReservationRecord& r) -> auto& { return r.reservation; });
  put_records(snapshot.evidence, ahead, [](EvidenceRecord& r) -> auto& { return r.evidence; });
  put_records(snapshot.rationales, ahead, [](RationaleRecord& r) -> auto& { return r.rationale; });
  put_records(snapshot.context_manifests, ahead, [](ContextManifestRecord& r) -> auto& { return r.context_manifest; });
  // Selections are kept by their Event; the decision's own ID names it.
  for (auto& [event_id, record] : snapshot.selections) {
    const id::ObjectId decision_id = record.selection_decision.id();
    ahead.put(decision_id, object::Object(std::move(record.selection_decision)));
  }
  auto& inspections = snapshot.verification_cache.inspections;
  ahead.inspections.reserve(inspections.size());
  for (auto& [checkpoint_id, inspection] : inspections) ahead.inspections.push_back(std::move(inspection));
  inspections.clear();
  return ahead;
}

}  // namespace

Result<LedgerSnapshot> load_snapshot_at_cut(const repository::Repository& repo, const EventMap& events,
                                            const std::vector<id::ObjectId>& cut) {
  return replay_reading_ahead(repo, QUORL_TRY(causal_closure(events, cut)));
}

Result<LedgerSnapshot> load_snapshot_at_cut(const repository::Repository& repo, LedgerSnapshot&& snapshot,
                                            const std::vector<id::ObjectId>& cut) {
  if (cut.size() == 1)
    if (std::optional<LedgerSnapshot> started = snapshot_at_cut_from_checkpoint(repo, snapshot, cut.front()))
      return std::move(*started);
  // Nothing is read ahead for the closure: its records, its Blobs and its
  // Checkpoints are all among what the whole replay read and proved, and
  // the replay reads itself whatever a bounded memo could not keep.
  ReadAhead proven = take_proven(snapshot);
  EventMap closure = QUORL_TRY(take_causal_closure(std::move(snapshot), cut));
  return replay_events(repo, std::move(closure), &proven);
}

Result<LedgerSnapshot> load_history_locked(const repository::Repository& repo) {
  return load_history_locked(repo, std::nullopt);
}

Result<std::vector<HistoryValidationIssue>> validate_authoritative_history_locked(const repository::Repository& repo,
                                                                                   const HistoryLock& lock,
                                                                                   VerifiedObjects* verified) {
  QUORL_CHECK(verify_locked_repository_control(repo, lock.directory()));
  if (repo.format < formats::kHistory) return std::vector<HistoryValidationIssue>{};
  // The written load always: a check proves every Event file, never a replay
  // checkpoint's word for them.
  auto loaded = [&]() -> Result<LedgerSnapshot> {
    // No proof reads the Event files' identities here: their statx is skipped.
    EventObjectNamespace ns =
        QUORL_TRY(event_namespace_with_limit(repo, std::nullopt, nullptr, EventFileIdentities::Skipped));
    return load_authoritative_history_from_namespace(repo, std::move(ns), verified);
  }();
  if (loaded) return std::vector<HistoryValidationIssue>{};
  const Error& e = loaded.error();
  if (e.variant() != error::Variant::InvalidHistory) return fail(std::move(loaded).error());
  std::optional<id::ObjectId> event_id;
  std::string reason;
  // The error holds the Event's identity as its text, which parses back.
  if (const auto* field = e.field("event_id")) {
    if (const auto& text = std::get<std::optional<error::Rendered>>(*field)) {
      if (auto parsed = id::ObjectId::parse(text->text)) event_id = *parsed;
    }
  }
  if (const auto* field = e.field("reason")) reason = std::get<std::string>(*field);
  return std::vector<HistoryValidationIssue>{HistoryValidationIssue{std::move(reason), event_id}};
}

Result<std::vector<HistoryValidationIssue>> validate_authoritative_history(const repository::Repository& repo,
                                                                           VerifiedObjects* verified) {
  if (repo.format < formats::kHistory) return std::vector<HistoryValidationIssue>{};
  const HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, true));
  return validate_authoritative_history_locked(repo, lock, verified);
}

}  // namespace quorl::ledger
