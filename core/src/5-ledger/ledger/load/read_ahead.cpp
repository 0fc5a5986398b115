#include "ledger/load/read_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/process_memory.hpp"
#include "base/thread_pool.hpp"
#include "checkpoint/tree/inspect.hpp"
#include "error/error.hpp"
#include "ledger/load/event_reads.hpp"
#include "ledger/replay/held_bytes.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"
#include "unix_fs/os_path.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::ledger {

namespace {

// What the Event map and the replayed state take of the main heap per
// Event, at least (1.7 to 1.8 KiB in the histories measured): what a load
// has made present ahead of it.
constexpr std::size_t kHeapBytesPerEvent = 1024;
// What a load started from a replay checkpoint fills of the main heap per
// covered Event, beyond what the command held before: about 120 bytes in
// the histories measured (the causal order and the ascending IDs, the
// namespace's IDs, and the places, codes and parents' offsets of the
// listing). A little less is made present ahead, so that no page it makes
// present goes unused.
constexpr std::size_t kHeapBytesPerCoveredEvent = 112;

// kReadsPerThread for the crew, whose threads are started already.
constexpr std::size_t kCrewReadsPerThread = 8;
constexpr std::size_t kInspectionsPerThread = 8;
// The Events each thread looks through for the Blobs and Checkpoints their
// records name, at least.
constexpr std::size_t kNamesPerThread = 256;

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
  // An open that ran out of descriptors or memory is `exhausted` and not
  // remembered: the next set of reads tries again.
  const std::optional<unix_fs::DirFd>& hashes(const repository::Repository& repo, id::ObjectKind kind,
                                              std::optional<error::Error>& exhausted) {
    auto [found, added] = hashes_.try_emplace(kind);
    if (!added) return found->second;
    std::string path = repo.objects.objects_path();
    std::optional<unix_fs::DirFd> dir;
    for (std::string_view component : {id::as_str(kind), std::string_view("v1"), std::string_view("b3")}) {
      path = unix_fs::join_path(path, component);
      auto next = (dir ? *dir : repo.objects.objects_dir()).open_dir(component);
      if (!next) {
        if (!unix_fs::is_resource_exhaustion(next.error())) return found->second;
        exhausted = error::Error::io("open object namespace", path, std::move(next).error());
        hashes_.erase(found);
        return kNone;
      }
      dir = std::move(*next);
    }
    found->second = std::move(dir);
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
  static inline const std::optional<unix_fs::DirFd> kNone;
  static std::uint32_t key(id::ObjectKind kind, std::uint8_t first_byte) {
    return static_cast<std::uint32_t>(kind) << 8 | first_byte;
  }

  std::size_t budget_;
  std::unordered_map<id::ObjectKind, std::optional<unix_fs::DirFd>> hashes_;
  std::unordered_map<std::uint32_t, unix_fs::DirFd> shards_;
};

using VerifiedObjectMap = std::unordered_map<id::ObjectId, object::Object>;
using VerifiedBlobMap = std::unordered_map<id::ObjectId, checkpoint::BlobFacts>;

// Reads `wanted` (sorted: one kind after another, and within a kind one
// shard after another) on the crew into `ahead`. Each shard of each kind is
// one item, read by one thread, from the shard's directory as `dirs` kept it
// or else opened by that thread and then kept. A kind or shard that cannot
// be opened is left to the replay; but an open or read that ran out of
// descriptors or memory is put in `ahead` as the failure of each object it
// was for. An object of `verified` is copied from there, not read.
void read_objects_ahead(const repository::Repository& repo, const std::vector<id::ObjectId>& wanted,
                        ReadAhead& ahead, thread_pool::Crew& crew, ObjectDirectories& dirs,
                        const VerifiedObjectMap* verified) {
  struct ShardItem {
    std::size_t begin = 0;
    std::size_t end = 0;
    const unix_fs::DirFd* b3 = nullptr;    // the kind's, shared by its shards' items
    const unix_fs::DirFd* kept = nullptr;  // the shard's, if `dirs` kept it
    std::optional<unix_fs::DirFd> opened;  // the shard's, if this item opened it
  };
  std::vector<ShardItem> items;
  std::vector<std::optional<error::Error>> exhausted(wanted.size());
  std::vector<std::optional<object::Object>> read(wanted.size());
  const unix_fs::DirFd* b3 = nullptr;
  std::optional<error::Error> kind_exhausted;
  // The last object left to be read: the items hold runs of those.
  const id::ObjectId* previous = nullptr;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const id::ObjectId& object_id = wanted[i];
    if (verified != nullptr) {
      if (const auto found = verified->find(object_id); found != verified->end()) {
        read[i] = found->second;
        continue;
      }
    }
    const bool new_kind = previous == nullptr || previous->kind != object_id.kind;
    const bool new_shard = new_kind || previous->digest[0] != object_id.digest[0];
    previous = &object_id;
    if (new_kind) {
      kind_exhausted.reset();
      const std::optional<unix_fs::DirFd>& hashes = dirs.hashes(repo, object_id.kind, kind_exhausted);
      b3 = hashes ? &*hashes : nullptr;
    }
    if (kind_exhausted) exhausted[i] = *kind_exhausted;
    if (b3 == nullptr) continue;
    if (new_shard) items.push_back(ShardItem{i, i, b3, dirs.shard(object_id.kind, object_id.digest[0]), std::nullopt});
    items.back().end = i + 1;
  }
  crew.run(
      items.size(),
      [&](std::size_t n) {
        ShardItem& item = items[n];
        if (item.kept == nullptr) {
          const std::string shard_name = id::encode_hex(wanted[item.begin].digest).substr(0, 2);
          auto opened = item.b3->open_dir(shard_name);
          if (!opened) {
            if (unix_fs::is_resource_exhaustion(opened.error())) {
              const std::string object_path = repo.objects.object_path(wanted[item.begin]);
              const error::Error failure = error::Error::io(
                  "open object namespace", object_path.substr(0, object_path.rfind('/')), opened.error());
              for (std::size_t k = item.begin; k < item.end; ++k) exhausted[k] = failure;
            }
            return;
          }
          item.opened = std::move(*opened);
        }
        const unix_fs::DirFd& shard = item.kept != nullptr ? *item.kept : *item.opened;
        for (std::size_t k = item.begin; k < item.end; ++k) {
          if (read[k]) continue;  // copied from the verified objects
          const id::ObjectId& object_id = wanted[k];
          const std::string name = id::encode_hex(object_id.digest).substr(2);
          auto decoded = store::ObjectStore::read_from_shard(repo.format, object_id, shard, name,
                                                             repo.objects.object_path(object_id));
          if (decoded)
            read[k] = std::move(decoded->object);
          else if (unix_fs::is_resource_exhaustion(decoded.error()))
            exhausted[k] = std::move(decoded).error();
        }
      },
      1, std::max<std::size_t>(1, wanted.size() / kCrewReadsPerThread));
  for (ShardItem& item : items)
    if (item.opened) dirs.keep(wanted[item.begin].kind, wanted[item.begin].digest[0], std::move(*item.opened));
  ahead.reserve(ahead.size() + wanted.size());
  for (std::size_t k = 0; k < read.size(); ++k) {
    if (read[k])
      ahead.put(wanted[k], std::move(*read[k]));
    else if (exhausted[k])
      ahead.put_failure(wanted[k], std::move(*exhausted[k]));
  }
}

void inspect_listed_ahead(const repository::Repository& repo, const std::vector<id::ObjectId>& checkpoints,
                          std::unordered_map<id::ObjectId, object::Checkpoint>& read_checkpoints, ReadAhead& ahead,
                          std::vector<checkpoint::TreeVerificationCache>& memos, thread_pool::Crew& crew,
                          const VerifiedBlobMap* verified_blobs);

// Inspects `checkpoints` on the crew into `ahead`, each item of the crew with
// a Tree memo of its own from `memos`, sized as a command's and kept from one
// call to the next: the Checkpoints of one history mostly share their Trees
// and Blobs, and a memo smaller than one Checkpoint's graph would have every
// later inspection verify again all that it could not hold. The Checkpoints
// themselves are read first, once each and shard by shard, and lent to
// every inspection: a Checkpoint is often the parent of others in the same
// list, and would otherwise be read again by each of their inspections. One
// that could not be read here is read by its inspection, which then fails
// and is not kept. The facts of the Blobs of `verified_blobs` are lent to
// every inspection, which reads none of those.
void inspect_ahead(const repository::Repository& repo, const std::vector<id::ObjectId>& checkpoints,
                   ReadAhead& ahead, std::vector<checkpoint::TreeVerificationCache>& memos, thread_pool::Crew& crew,
                   ObjectDirectories& dirs, const VerifiedObjectMap* verified, const VerifiedBlobMap* verified_blobs) {
  if (checkpoints.empty()) return;
  std::unordered_map<id::ObjectId, object::Checkpoint> read_checkpoints;
  {
    ReadAhead read;
    read_objects_ahead(repo, checkpoints, read, crew, dirs, verified);
    for (const id::ObjectId& checkpoint_id : checkpoints)
      if (std::optional<object::Object> object = read.take(checkpoint_id))
        if (const auto* checkpoint = object->get<object::Checkpoint>())
          read_checkpoints.emplace(checkpoint_id, *checkpoint);
  }
  // What the command's own memo has verified is left to the replay, which
  // inspects it through that memo without reading its Trees and Blobs again.
  std::vector<id::ObjectId> unverified;
  if (const checkpoint::TreeVerificationCache* command = checkpoint::CommandInspectionScope::current()) {
    for (const id::ObjectId& checkpoint_id : checkpoints) {
      const auto read = read_checkpoints.find(checkpoint_id);
      if (read == read_checkpoints.end() || !command->verified_trees.contains(read->second.root()))
        unverified.push_back(checkpoint_id);
    }
    if (unverified.empty()) return;
  }
  const std::vector<id::ObjectId>& checkpoints_to_inspect =
      checkpoint::CommandInspectionScope::current() != nullptr ? unverified : checkpoints;
  inspect_listed_ahead(repo, checkpoints_to_inspect, read_checkpoints, ahead, memos, crew, verified_blobs);
}

// Inspects `checkpoints` on the crew into `ahead`, as inspect_ahead does,
// with the Checkpoints it has read lent to every inspection.
void inspect_listed_ahead(const repository::Repository& repo, const std::vector<id::ObjectId>& checkpoints,
                          std::unordered_map<id::ObjectId, object::Checkpoint>& read_checkpoints, ReadAhead& ahead,
                          std::vector<checkpoint::TreeVerificationCache>& memos, thread_pool::Crew& crew,
                          const VerifiedBlobMap* verified_blobs) {
  const std::size_t chunks = std::min(crew.size(), std::max<std::size_t>(1, checkpoints.size() / kInspectionsPerThread));
  const std::size_t had = memos.size();
  while (memos.size() < chunks) memos.push_back(checkpoint::command_verification_cache());
  std::vector<std::optional<checkpoint::CheckpointInspection>> inspected(checkpoints.size());
  // A command that knows Blobs by their status has its history's known so too.
  const checkpoint::TreeVerificationCache* command = checkpoint::CommandInspectionScope::current();
  const bool blobs_by_status = command != nullptr && command->blobs_by_status;
  const auto inspect = [&](checkpoint::TreeVerificationCache& trees, std::size_t i) {
    trees.read_checkpoints = &read_checkpoints;
    trees.proven_blobs = verified_blobs;
    trees.blobs_by_status = blobs_by_status;
    if (auto r = checkpoint::inspect_checkpoint_with_tree_limit(repo, checkpoints[i], std::nullopt, false, &trees))
      inspected[i] = std::move(r->inspection);
    trees.read_checkpoints = nullptr;
    trees.proven_blobs = nullptr;
  };
  // The Checkpoints of one history mostly share their Trees and Blobs: a
  // memo made empty for this call would verify all of the shared part again
  // beside the others. So the first Checkpoint is inspected alone, and each
  // new memo starts as a copy of what that verified (facts of immutable
  // objects, each proven whole in this process). Memos kept from an earlier
  // call hold the shared part already.
  bool first_done = false;
  if (chunks > 1 && had < chunks) {
    inspect(memos[0], 0);
    first_done = true;
    for (std::size_t chunk = std::max<std::size_t>(had, 1); chunk < chunks; ++chunk) {
      memos[chunk].verified_trees = memos[0].verified_trees;
      memos[chunk].blob_facts = memos[0].blob_facts;
    }
  }
  crew.run(chunks, [&](std::size_t chunk) {
    for (std::size_t i = chunk; i < checkpoints.size(); i += chunks)
      if (i != 0 || !first_done) inspect(memos[chunk], i);
  });
  for (auto& inspection : inspected)
    if (inspection) ahead.inspections.push_back(std::move(*inspection));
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
  // Copied instead of read, and lent to the inspections (load.hpp's
  // VerifiedObjects); not owned.
  const VerifiedObjectMap* verified = nullptr;
  const VerifiedBlobMap* verified_blobs = nullptr;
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
  read_objects_ahead(repo, records, ahead, crew, memo.dirs, memo.verified);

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
  read_objects_ahead(repo, blobs, ahead, crew, memo.dirs, memo.verified);
  inspect_ahead(repo, checkpoints, ahead, memo.trees, crew, memo.dirs, memo.verified, memo.verified_blobs);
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
// that fails here is not kept, so the replay makes it again and reports it,
// but for a read that ran out of descriptors or memory, which the replay
// meets where it reads that object.
//
// Each batch is handed over whole, under the lock, once it is read: what the
// replay finds ahead is therefore the batches up to the one it is in, and
// never depends on how far the reading got.
class ReadAheadWhileReplaying final : public ReadAheadFeed {
 public:
  static constexpr std::size_t kShortestHistory = 2 * kReadsPerThread;
  static constexpr std::size_t kFirstBatch = 2 * kReadsPerThread;
  static constexpr std::size_t kLongestBatch = 8192;

  ReadAheadWhileReplaying(const repository::Repository& repo, const VerifiedObjectMap* verified,
                          const VerifiedBlobMap* verified_blobs)
      : repo_(repo), verified_(verified), verified_blobs_(verified_blobs) {}
  ~ReadAheadWhileReplaying() override { stop(); }

  void start(const std::vector<const EventEntry*>& entries) override {
    if (entries.size() < kShortestHistory) return;
    entries_ = &entries;
    for (std::size_t begin = 0, length = kFirstBatch; begin < entries.size();
         begin += length, length = std::min(2 * length, kLongestBatch))
      batches_.push_back(Batch{begin, std::min(begin + length, entries.size()), {}, false});
    // The replay keeps a thread busy; the reading takes the others, as many
    // as reads of files that may come from the device are given.
    const std::size_t width = thread_pool::reading_threads(entries.size());
    threads_ = width > 1 ? width - 1 : 1;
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
    // What the crew verified goes to the command's memo, on the thread that
    // owns it, once no crew thread can touch the crew's memos: the rest of
    // the command (an explanation inspecting the Checkpoints of every
    // transition) then verifies none of it again.
    if (checkpoint::TreeVerificationCache* command = checkpoint::CommandInspectionScope::current())
      for (const checkpoint::TreeVerificationCache& trees : crew_memos_) command->absorb(trees);
    crew_memos_.clear();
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
    memo.verified = verified_;
    memo.verified_blobs = verified_blobs_;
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
    crew_memos_ = std::move(memo.trees);
  }

  const repository::Repository& repo_;
  const VerifiedObjectMap* verified_;
  const VerifiedBlobMap* verified_blobs_;
  const std::vector<const EventEntry*>* entries_ = nullptr;
  std::size_t threads_ = 1;
  // Fixed by start; each batch's `read` and `done` are under `mutex_`.
  std::vector<Batch> batches_;
  std::size_t delivered_ = 0;  // the replay's own
  std::mutex mutex_;
  std::condition_variable ready_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // The crew's Tree memos once the reading is done, for stop().
  std::vector<checkpoint::TreeVerificationCache> crew_memos_;
};

}  // namespace

ReadAhead read_ahead_for_suffix(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                std::size_t start) {
  ReadAhead ahead;
  if (start >= snapshot.order.size() || snapshot.order.size() - start < kShortestSuffix) return ahead;
  std::vector<const EventEntry*> entries;
  entries.reserve(snapshot.order.size() - start);
  for (std::size_t p = start; p < snapshot.order.size(); ++p) {
    const auto found = snapshot.events.find(snapshot.order[p]);
    if (found == snapshot.events.end()) return ahead;  // the replay reports it
    entries.push_back(&*found);
  }
  std::vector<id::ObjectId> records;
  for (const EventEntry* entry : entries)
    if (auto record = record_read_by(semantic_payload(entry->second))) records.push_back(*record);
  unique(records);
  thread_pool::with_crew(thread_pool::reading_threads(entries.size()), [&](thread_pool::Crew& crew) {
    ObjectDirectories dirs;
    read_objects_ahead(repo, records, ahead, crew, dirs, nullptr);
    std::vector<id::ObjectId> blobs;
    for (const EventEntry* entry : entries) blobs_named_by(semantic_payload(entry->second), ahead, blobs);
    unique(blobs);
    read_objects_ahead(repo, blobs, ahead, crew, dirs, nullptr);
    crew.run(
        entries.size(),
        [&](std::size_t i) {
          // A chunk that fails its proof is the replay's to meet, where it
          // reads it; nothing is kept of a failed read.
          try {
            reach_records_of(semantic_payload(entries[i]->second), snapshot);
          } catch (const CheckpointPageUnproved&) {
          }
        },
        kReadsPerThread);
  });
  return ahead;
}

std::unique_ptr<ReadAheadFeed> read_ahead_while_replaying(const repository::Repository& repo,
                                                         const VerifiedObjectMap* verified,
                                                         const VerifiedBlobMap* verified_blobs) {
  return std::make_unique<ReadAheadWhileReplaying>(repo, verified, verified_blobs);
}

void populate_heap_for_events(std::size_t events) {
  process_memory::populate_heap_ahead(events * kHeapBytesPerEvent);
}

void populate_heap_for_checkpoint(std::size_t covered_events) {
  // The count is the checkpoint header's: saturated rather than wrapped.
  process_memory::populate_heap_ahead(std::min(covered_events, SIZE_MAX / kHeapBytesPerCoveredEvent) *
                                      kHeapBytesPerCoveredEvent);
}

}  // namespace quorl::ledger
