#include "ledger/load/load.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/encoding.hpp"
#include "base/process_memory.hpp"
#include "base/text_format.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/replay/replay.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

namespace {

// Below this many reads per thread the calling thread reads alone.
constexpr std::size_t kReadsPerThread = 32;
// The same, for the read-ahead's crew, whose threads are started already.
constexpr std::size_t kCrewReadsPerThread = 8;
constexpr std::size_t kInspectionsPerThread = 8;
// The Events each thread looks through for the Blobs and Checkpoints their
// records name, at least.
constexpr std::size_t kNamesPerThread = 256;
// What the Event map and the replayed state take of the main heap per
// Event, at least (1.7 to 1.8 KiB in the histories measured): what a load
// has made present ahead of it.
constexpr std::size_t kHeapBytesPerEvent = 1024;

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

// The record object each Event's rule reads first, so that the replay finds
// it read already.
std::optional<id::ObjectId> record_read_by(const history::EventPayload& semantic) {
  if (const auto* p = semantic.get_if<history::ActorRegistered>()) return p->actor_id.id();
  if (const auto* p = semantic.get_if<history::ChangeCreated>()) return p->change_id.id();
  if (const auto* p = semantic.get_if<history::RunStarted>()) return p->run_id.id();
  if (const auto* p = semantic.get_if<history::LeaseAcquired>()) return p->lease_id.id();
  if (const auto* p = semantic.get_if<history::IntentReserved>()) return p->intent_reservation_id.id();
  if (const auto* p = semantic.get_if<history::EvidenceAttached>()) return p->evidence_id.id();
  if (const auto* p = semantic.get_if<history::RationaleAttached>()) return p->rationale_id.id();
  if (const auto* p = semantic.get_if<history::ContextManifestAttached>()) return p->context_manifest_id.id();
  if (const auto* p = semantic.get_if<history::ChangeSelected>()) return p->selection_decision_id.id();
  return std::nullopt;
}

}  // namespace

namespace {

// The object directories a load's read-ahead opened, kept from one set of
// reads to the next: the batches of a history mostly read from the same
// shards, and opening a shard again for each costs two system calls for
// what is often one object. Filled only between sets, by the thread that
// shares them out, so the crew reads it without a lock. At most an eighth
// of the descriptors the process may hold are kept here, so that the store's
// own remembered directories, the crew, the replay and the command have the
// rest.
class ObjectDirectories {
 public:
  ObjectDirectories() : budget_(std::min(kMostKept, unix_fs::descriptor_limit() / 8)) {}

  // The `b3` directory of `kind`, opened on first use; none if it cannot be.
  const std::optional<unix_fs::DirFd>& hashes(const repository::Repository& repo, id::ObjectKind kind) {
    auto [found, added] = hashes_.try_emplace(kind);
    if (added)
      if (auto dir = repo.objects.objects_dir().open_dir(id::as_str(kind)))
        if (auto v1 = dir->open_dir("v1"))
          if (auto b3 = v1->open_dir("b3")) found->second = std::move(*b3);
    return found->second;
  }
  const unix_fs::DirFd* shard(id::ObjectKind kind, std::uint8_t first_byte) const {
    auto found = shards_.find(key(kind, first_byte));
    return found != shards_.end() ? &found->second : nullptr;
  }
  void keep(id::ObjectKind kind, std::uint8_t first_byte, unix_fs::DirFd shard) {
    if (shards_.size() < budget_) shards_.emplace(key(kind, first_byte), std::move(shard));
  }

 private:
  // Every shard of every kind.
  static constexpr std::size_t kMostKept = std::size_t{id::kObjectKindCount} * 256;
  static std::uint32_t key(id::ObjectKind kind, std::uint8_t first_byte) {
    return static_cast<std::uint32_t>(kind) << 8 | first_byte;
  }

  std::size_t budget_;
  std::unordered_map<id::ObjectKind, std::optional<unix_fs::DirFd>> hashes_;
  std::unordered_map<std::uint32_t, unix_fs::DirFd> shards_;
};

// Reads `wanted` (sorted: one kind after another, and within a kind one
// shard after another) on the crew into `ahead`. Each shard of each kind is
// one item, read by one thread, from the shard's directory as `dirs` kept it
// or else opened by that thread and then kept. A kind or shard that cannot
// be opened is left to the replay.
void read_objects_ahead(const repository::Repository& repo, const std::vector<id::ObjectId>& wanted,
                        ReadAhead& ahead, thread_pool::Crew& crew, ObjectDirectories& dirs) {
  struct ShardItem {
    std::size_t begin = 0;
    std::size_t end = 0;
    const unix_fs::DirFd* b3 = nullptr;    // the kind's, shared by its shards' items
    const unix_fs::DirFd* kept = nullptr;  // the shard's, if `dirs` kept it
    std::optional<unix_fs::DirFd> opened;  // the shard's, if this item opened it
  };
  std::vector<ShardItem> items;
  const unix_fs::DirFd* b3 = nullptr;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const id::ObjectId& object_id = wanted[i];
    const bool new_kind = i == 0 || wanted[i - 1].kind != object_id.kind;
    if (new_kind) {
      const std::optional<unix_fs::DirFd>& hashes = dirs.hashes(repo, object_id.kind);
      b3 = hashes ? &*hashes : nullptr;
    }
    if (b3 == nullptr) continue;
    if (new_kind || wanted[i - 1].digest[0] != object_id.digest[0])
      items.push_back(ShardItem{i, i, b3, dirs.shard(object_id.kind, object_id.digest[0]), std::nullopt});
    items.back().end = i + 1;
  }
  std::vector<std::optional<object::Object>> read(wanted.size());
  crew.run(
      items.size(),
      [&](std::size_t n) {
        ShardItem& item = items[n];
        if (item.kept == nullptr) {
          auto opened = item.b3->open_dir(id::encode_hex(wanted[item.begin].digest).substr(0, 2));
          if (!opened) return;
          item.opened = std::move(*opened);
        }
        const unix_fs::DirFd& shard = item.kept != nullptr ? *item.kept : *item.opened;
        for (std::size_t k = item.begin; k < item.end; ++k) {
          const id::ObjectId& object_id = wanted[k];
          const std::string name = id::encode_hex(object_id.digest).substr(2);
          auto decoded = store::ObjectStore::read_from_shard(repo.format, object_id, shard, name,
                                                             repo.objects.object_path(object_id));
          if (decoded) read[k] = std::move(decoded->object);
        }
      },
      1, std::max<std::size_t>(1, wanted.size() / kCrewReadsPerThread));
  for (ShardItem& item : items)
    if (item.opened) dirs.keep(wanted[item.begin].kind, wanted[item.begin].digest[0], std::move(*item.opened));
  ahead.reserve(ahead.size() + wanted.size());
  for (std::size_t k = 0; k < read.size(); ++k)
    if (read[k]) ahead.put(wanted[k], std::move(*read[k]));
}

// Inspects `checkpoints` on the crew into `ahead`, each item of the crew with
// a Tree memo of its own from `memos`, sized as a command's and kept from one
// call to the next: the Checkpoints of one history mostly share their Trees
// and Blobs, and a memo smaller than one Checkpoint's graph would have every
// later inspection verify again all that it could not hold. The Checkpoints
// themselves are read first, once each and shard by shard, and lent to
// every inspection: a Checkpoint is often the parent of others in the same
// list, and would otherwise be read again by each of their inspections. One
// that could not be read here is read by its inspection, which then fails
// and is not kept.
void inspect_ahead(const repository::Repository& repo, const std::vector<id::ObjectId>& checkpoints,
                   ReadAhead& ahead, std::vector<checkpoint::TreeVerificationCache>& memos, thread_pool::Crew& crew,
                   ObjectDirectories& dirs) {
  if (checkpoints.empty()) return;
  std::unordered_map<id::ObjectId, object::Checkpoint> read_checkpoints;
  {
    ReadAhead read;
    read_objects_ahead(repo, checkpoints, read, crew, dirs);
    for (const id::ObjectId& checkpoint_id : checkpoints)
      if (std::optional<object::Object> object = read.take(checkpoint_id))
        if (const auto* checkpoint = object->get<object::Checkpoint>())
          read_checkpoints.emplace(checkpoint_id, *checkpoint);
  }
  const std::size_t chunks = std::min(crew.size(), std::max<std::size_t>(1, checkpoints.size() / kInspectionsPerThread));
  while (memos.size() < chunks) memos.push_back(checkpoint::command_verification_cache());
  std::vector<std::optional<checkpoint::CheckpointInspection>> inspected(checkpoints.size());
  crew.run(chunks, [&](std::size_t chunk) {
    checkpoint::TreeVerificationCache& trees = memos[chunk];
    trees.read_checkpoints = &read_checkpoints;
    for (std::size_t i = chunk; i < checkpoints.size(); i += chunks)
      if (auto r = checkpoint::inspect_checkpoint_with_tree_limit(repo, checkpoints[i], std::nullopt, false, &trees))
        inspected[i] = std::move(r->inspection);
    trees.read_checkpoints = nullptr;
  });
  for (auto& inspection : inspected)
    if (inspection) ahead.inspections.push_back(std::move(*inspection));
}

// The Checkpoints the rule of an Event inspects, as far as the Event and the
// records read ahead name them.
void checkpoints_named_by(const history::EventPayload& semantic, const ReadAhead& ahead,
                          std::vector<id::ObjectId>& out) {
  auto record = [&](const id::ObjectId& id) { return ahead.peek(id); };
  if (const auto* p = semantic.get_if<history::RunStarted>()) {
    if (const auto* o = record(p->run_id.id()); o && o->get<history::Run>()) out.push_back(o->get<history::Run>()->base());
  } else if (const auto* p = semantic.get_if<history::EvidenceAttached>()) {
    if (const auto* o = record(p->evidence_id.id()); o && o->get<evidence::Evidence>())
      out.push_back(o->get<evidence::Evidence>()->checkpoint());
  } else if (const auto* p = semantic.get_if<history::RunCompleted>()) {
    out.push_back(p->result_checkpoint_id);
  } else if (const auto* p = semantic.get_if<history::RunCompletedCandidate>()) {
    out.push_back(p->result_checkpoint_id);
  } else if (const auto* p = semantic.get_if<history::RunFailed>()) {
    if (p->result_checkpoint_id) out.push_back(*p->result_checkpoint_id);
  } else if (const auto* p = semantic.get_if<history::ChangeAccepted>()) {
    out.push_back(p->target_checkpoint_id);
  } else if (const auto* p = semantic.get_if<history::ChangeSelected>()) {
    out.push_back(p->target_checkpoint_id);
  } else if (const auto* p = semantic.get_if<history::WorkspaceCheckpointCaptured>()) {
    out.push_back(p->checkpoint_id);
    out.push_back(p->parent_checkpoint_id);
  }
}

// The Blobs the rule of an Event reads whole, as far as the records read
// ahead name them.
void blobs_named_by(const history::EventPayload& semantic, const ReadAhead& ahead, std::vector<id::ObjectId>& out) {
  if (const auto* p = semantic.get_if<history::EvidenceAttached>()) {
    if (const auto* o = ahead.peek(p->evidence_id.id()); o && o->get<evidence::Evidence>())
      if (const auto& artifact = o->get<evidence::Evidence>()->artifact()) out.push_back(*artifact);
  } else if (const auto* p = semantic.get_if<history::ContextManifestAttached>()) {
    if (const auto* o = ahead.peek(p->context_manifest_id.id()); o && o->get<provenance::ContextManifest>())
      for (const auto& entry : o->get<provenance::ContextManifest>()->entries())
        if (entry.blob_id()) out.push_back(*entry.blob_id());
  }
}

std::vector<id::ObjectId> concatenate(std::vector<std::vector<id::ObjectId>> parts) {
  std::vector<id::ObjectId> all = std::move(parts.front());
  for (std::size_t k = 1; k < parts.size(); ++k) all.insert(all.end(), parts[k].begin(), parts[k].end());
  return all;
}

void unique(std::vector<id::ObjectId>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// What one load has read ahead so far: the Blobs and Checkpoints of later
// batches of Events that earlier batches read or inspected already are left
// out, and the Tree memos and object directories carry over from batch to
// batch.
struct ReadAheadMemo {
  std::unordered_set<id::ObjectId> blobs;
  std::unordered_set<id::ObjectId> checkpoints;
  std::vector<checkpoint::TreeVerificationCache> trees;
  ObjectDirectories dirs;
};

// Keeps of `ids` (sorted, unique) those not in `seen`, and adds them to it.
void keep_unseen(std::vector<id::ObjectId>& ids, std::unordered_set<id::ObjectId>& seen) {
  std::erase_if(ids, [&](const id::ObjectId& id) { return !seen.insert(id).second; });
}

// Reads ahead for the Events of `batch` what their rules read first: their
// records, then the Blobs those records name, then the Checkpoints the
// Events and records name, inspected.
void read_ahead_for(const repository::Repository& repo, std::span<const EventEntry* const> batch, ReadAheadMemo& memo,
                    thread_pool::Crew& crew, ReadAhead& ahead) {
  std::vector<id::ObjectId> records;
  for (const EventEntry* entry : batch)
    if (auto record = record_read_by(semantic_payload(entry->second))) records.push_back(*record);
  unique(records);
  read_objects_ahead(repo, records, ahead, crew, memo.dirs);

  // Looked for by the crew, a run of the batch each, since each look is a
  // search of what was just read; sorted below, so the runs' order is moot.
  const std::size_t runs = std::min(crew.size(), std::max<std::size_t>(1, batch.size() / kNamesPerThread));
  std::vector<std::vector<id::ObjectId>> blobs_of(runs);
  std::vector<std::vector<id::ObjectId>> checkpoints_of(runs);
  crew.run(runs, [&](std::size_t run) {
    for (std::size_t i = batch.size() * run / runs; i < batch.size() * (run + 1) / runs; ++i) {
      blobs_named_by(semantic_payload(batch[i]->second), ahead, blobs_of[run]);
      checkpoints_named_by(semantic_payload(batch[i]->second), ahead, checkpoints_of[run]);
    }
  });
  std::vector<id::ObjectId> blobs = concatenate(std::move(blobs_of));
  std::vector<id::ObjectId> checkpoints = concatenate(std::move(checkpoints_of));
  unique(blobs);
  unique(checkpoints);
  keep_unseen(blobs, memo.blobs);
  keep_unseen(checkpoints, memo.checkpoints);
  read_objects_ahead(repo, blobs, ahead, crew, memo.dirs);
  inspect_ahead(repo, checkpoints, ahead, memo.trees, crew, memo.dirs);
}

// Reads ahead on a thread of its own, which shares out each batch's reads
// among a crew of threads, while the replay runs on the caller's thread:
// the replay waits only where it overtakes the reading. The batches follow
// the causal order; the first are short, so that the replay starts soon,
// and each is twice the one before, up to kLongestBatch, so that each
// batch's reads still fill the crew. Below kShortestHistory Events nothing
// is read ahead: the replay reads those few itself sooner than a thread
// starts.
//
// Nothing read or inspected here changes what the replay finds: it finds
// here only what it would read or prove itself, and a read or inspection
// that fails here is not kept, so the replay makes it again and reports it.
//
// Each batch is handed over whole, under the lock, once it is read: what the
// replay finds ahead is therefore the batches up to the one it is in, and
// never depends on how far the reading got.
class ReadAheadWhileReplaying final : public ReadAheadFeed {
 public:
  static constexpr std::size_t kShortestHistory = 2 * kReadsPerThread;
  static constexpr std::size_t kFirstBatch = 2 * kReadsPerThread;
  static constexpr std::size_t kLongestBatch = 8192;

  explicit ReadAheadWhileReplaying(const repository::Repository& repo) : repo_(repo) {}
  ~ReadAheadWhileReplaying() override { stop(); }

  void start(const std::vector<const EventEntry*>& entries) override {
    if (entries.size() < kShortestHistory) return;
    entries_ = &entries;
    for (std::size_t begin = 0, length = kFirstBatch; begin < entries.size();
         begin += length, length = std::min(2 * length, kLongestBatch))
      batches_.push_back(Batch{begin, std::min(begin + length, entries.size()), {}, false});
    // The replay keeps a core busy; the reading takes the others.
    const std::size_t cores = thread_pool::available_threads();
    threads_ = cores > 1 ? cores - 1 : 1;
    thread_ = thread_pool::try_start([this] { read_all(); });
    if (!thread_.joinable()) read_all();  // no thread to be had: everything is read before the replay
  }

  std::size_t deliver(std::size_t position, ReadAhead& ahead) override {
    std::unique_lock lock(mutex_);
    while (delivered_ < batches_.size() && batches_[delivered_].begin <= position) {
      Batch& batch = batches_[delivered_];
      ready_.wait(lock, [&] { return batch.done; });
      ahead.absorb(std::move(batch.read));
      ++delivered_;
    }
    return delivered_ < batches_.size() ? batches_[delivered_].begin : std::numeric_limits<std::size_t>::max();
  }

  void stop() override {
    stopping_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Batch {
    std::size_t begin = 0;
    std::size_t end = 0;
    ReadAhead read;
    bool done = false;
  };

  void read_all() {
    ReadAheadMemo memo;
    thread_pool::with_crew(threads_, [&](thread_pool::Crew& crew) {
      for (Batch& batch : batches_) {
        ReadAhead read;
        if (!stopping_.load(std::memory_order_relaxed))
          read_ahead_for(repo_, std::span(*entries_).subspan(batch.begin, batch.end - batch.begin), memo, crew, read);
        {
          const std::lock_guard lock(mutex_);
          batch.read = std::move(read);
          batch.done = true;
        }
        ready_.notify_one();
      }
    });
  }

  const repository::Repository& repo_;
  const std::vector<const EventEntry*>* entries_ = nullptr;
  std::size_t threads_ = 1;
  // Fixed by start; each batch's `read` and `done` are under `mutex_`.
  std::vector<Batch> batches_;
  std::size_t delivered_ = 0;  // the replay's own
  std::mutex mutex_;
  std::condition_variable ready_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

Result<LedgerSnapshot> replay_reading_ahead(const repository::Repository& repo, EventMap events) {
  ReadAheadWhileReplaying feed(repo);
  return replay_events(repo, std::move(events), feed);
}

// Every Event of the namespace in ID order, shard by shard.
//
// Each shard is one item of the pool, with the steps the sequential load
// takes for it, in their order: the retained directories proved attached,
// the shard reopened through the retained `b3` and proved to be the
// enumerated one, its Events read and verified, the shard proved again.
// An item stops at its first failure, and the items are examined in shard
// order, so the failure reported is the first the sequential load meets.
Result<EventMap> read_namespace_events(const repository::Repository& repo, const EventObjectNamespace& ns) {
  EventMap events;
  const std::vector<id::ObjectId>& ids = ns.event_ids;
  if (ids.empty()) return events;
  const unix_fs::DirFd& b3 = *ns.b3();
  const std::vector<ShardRun> runs = shard_runs(ids);

  struct ShardRead {
    std::vector<history::Event> events;
    std::optional<Error> failure;
  };
  std::vector<ShardRead> reads(runs.size());
  auto read_shard = [&](std::size_t r) -> Result<void> {
    const ShardRun& run = runs[r];
    ShardRead& read = reads[r];
    QUORL_CHECK(ns.verify_attached());
    auto dir = b3.open_dir(run.name);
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
      const std::string name = id::encode_hex(event_id.digest).substr(2);
      object::Object object = QUORL_TRY(repo.objects.read_pinned(event_id, *dir, name, repo.objects.object_path(event_id)));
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
      1, ids.size() < 2 * kReadsPerThread ? 1 : 0);

  for (std::size_t r = 0; r < runs.size(); ++r) {
    ShardRead& read = reads[r];
    if (read.failure) return fail(std::move(*read.failure));
    // The map's nodes are made here, in ID order by one thread, so that
    // they lie together in memory for the order and the replay that walk them.
    for (std::size_t k = 0; k < read.events.size(); ++k)
      events.emplace_hint(events.end(), ids[runs[r].begin + k], std::move(read.events[k]));
    read.events = {};
  }
  QUORL_CHECK(ns.verify_attached());
  return events;
}

Result<LedgerSnapshot> load_authoritative_history_from_namespace(const repository::Repository& repo,
                                                                 EventObjectNamespace ns) {
  QUORL_CHECK(ns.verify_attached());
  process_memory::populate_heap_ahead(ns.event_ids.size() * kHeapBytesPerEvent);
  EventMap events = QUORL_TRY(read_namespace_events(repo, ns));
  std::vector<id::ObjectId> legacy;
  for (const auto& [event_id, event] : events)
    if (!event.payload().is_operation_committed()) legacy.push_back(event_id);
  QUORL_CHECK(repo.validate_legacy_event_cutoff(legacy));
  LedgerSnapshot snapshot = QUORL_TRY(replay_reading_ahead(repo, std::move(events)));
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

Result<LedgerSnapshot> load_history_locked(const repository::Repository& repo, const std::optional<EventLimit>& limit) {
  EventObjectNamespace ns = QUORL_TRY(event_namespace_with_limit(repo, limit));
  return load_authoritative_history_from_namespace(repo, std::move(ns));
}

Result<std::vector<HistoryValidationIssue>> validate_authoritative_history_locked(const repository::Repository& repo,
                                                                                   const HistoryLock& lock) {
  QUORL_CHECK(verify_locked_repository_control(repo, lock.directory()));
  if (repo.format == 1) return std::vector<HistoryValidationIssue>{};
  auto loaded = load_history_locked(repo);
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

Result<std::vector<HistoryValidationIssue>> validate_authoritative_history(const repository::Repository& repo) {
  if (repo.format == 1) return std::vector<HistoryValidationIssue>{};
  const HistoryLock lock = QUORL_TRY(lock_repository_control_with(repo, true));
  return validate_authoritative_history_locked(repo, lock);
}

}  // namespace quorl::ledger
