#include "ledger/index/proven_index.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <utility>
#include <vector>

#include "base/formats.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "ledger/index/delta.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/index/settled_shards.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/load/shard_record.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

std::atomic<bool> g_ignored{false};

const index_proof::ShardProof* find_shard(const index_proof::NamespaceProof& proof, std::uint8_t name) {
  const auto found =
      std::lower_bound(proof.shards.begin(), proof.shards.end(), name,
                       [](const index_proof::ShardProof& shard, std::uint8_t key) { return shard.name < key; });
  return found != proof.shards.end() && found->name == name ? &*found : nullptr;
}

const index_proof::SettledShard* find_settled(const index_proof::SettledShards& settled, std::uint8_t name) {
  const auto found = std::lower_bound(
      settled.shards.begin(), settled.shards.end(), name,
      [](const index_proof::SettledShard& shard, std::uint8_t key) { return shard.name < key; });
  return found != settled.shards.end() && found->name == name ? &*found : nullptr;
}

// The prover of a namespace walk from a recorded proof: a shard the record
// holds without its names, unchanged and settled under the record's time;
// or one it holds names for that `settled` (the record of settled shards of
// this very head) holds, unchanged and settled under its listing's time.
// It refers to both, which outlive the walk it is handed to: the head holds
// the names of a whole shard at most, not worth a copy per read.
ShardProver prover_of(const index_proof::NamespaceProof& proof, const index_proof::SettledShards* settled) {
  return [&proof, settled](std::string_view name, const unix_fs::FileIdentity& status,
                           std::int64_t granularity) -> std::optional<ProvedShard> {
    const std::optional<std::uint8_t> byte = shard_record::shard_byte(name);
    if (!byte) return std::nullopt;
    const index_proof::ShardProof* shard = find_shard(proof, *byte);
    if (shard == nullptr) return std::nullopt;
    if (!shard->names) {
      if (shard->identity != status || !shard_record::settled(shard->identity, proof.taken_at, granularity))
        return std::nullopt;
      return ProvedShard{shard->count, proof.taken_at, nullptr};
    }
    const index_proof::SettledShard* listed = settled != nullptr ? find_settled(*settled, *byte) : nullptr;
    if (listed == nullptr || listed->identity != status ||
        !shard_record::settled(listed->identity, listed->listed_at, granularity))
      return std::nullopt;
    return ProvedShard{shard->count, listed->listed_at, nullptr};
  };
}

// The Event digests of each shard of `ids`, by the shard's byte, each
// shard's ascending. The lists given are ascending already (a walk's IDs, a
// snapshot's keys), so each shard's digests come in order and are only
// sorted when they do not.
std::array<std::vector<id::Digest>, 256> by_shard(const EventIdList& ids) {
  std::array<std::vector<id::Digest>, 256> shards;
  for (const id::ObjectId& id : ids) shards[id.digest[0]].push_back(id.digest);
  for (std::vector<id::Digest>& names : shards)
    if (!std::is_sorted(names.begin(), names.end())) std::sort(names.begin(), names.end());
  return shards;
}

// The digests of the IDs of `ascending` in shard `byte`, but `left_out`.
std::shared_ptr<const std::vector<id::Digest>> shard_names(const EventIdList& ascending, std::uint8_t byte,
                                                           const id::ObjectId* left_out) {
  const std::array<std::size_t, 257> starts = ascending.shard_starts();
  const std::size_t first = starts[byte];
  const std::size_t count = std::max(first, starts[byte + 1]) - first;
  std::vector<id::Digest> names(count);
  if (count != 0) ascending.copy_digests(first, count, reinterpret_cast<char*>(names.data()));
  if (left_out != nullptr) std::erase(names, left_out->digest);
  return std::make_shared<const std::vector<id::Digest>>(std::move(names));
}

// The prover of the shards `wanted` picks that a writer knows as its load
// read them: each whose directory's identity is still the one the load
// found, taken with the snapshot's names of it (but `left_out`, when
// given). None for a snapshot that keeps no identities.
ShardProver known_shards(const LedgerSnapshot& snapshot, const id::ObjectId* left_out,
                         std::function<bool(std::uint8_t)> wanted) {
  const LedgerSnapshot::ShardIdentities* walked = snapshot.walked_shards();
  if (walked == nullptr) return nullptr;
  return [&snapshot, walked, left_out, wanted = std::move(wanted)](
             std::string_view name, const unix_fs::FileIdentity& status, std::int64_t) -> std::optional<ProvedShard> {
    const std::optional<std::uint8_t> byte = shard_record::shard_byte(name);
    if (!byte || !wanted(*byte) || !(*walked)[*byte] || !(*(*walked)[*byte] == status)) return std::nullopt;
    std::shared_ptr<const std::vector<id::Digest>> names = shard_names(snapshot.ascending_event_ids(), *byte, left_out);
    return ProvedShard{names->size(), {}, std::move(names)};
  };
}

// The namespace walked now, when it is the one `proof` recorded and its
// Events come to `event_count`; none otherwise. `known`, when given, is
// asked of a shard the record's own prover does not prove.
std::optional<EventObjectNamespace> namespace_stands(const repository::Repository& repo,
                                                     const index_proof::NamespaceProof& proof,
                                                     const index_proof::SettledShards* settled,
                                                     std::uint64_t event_count, const ShardProver* known = nullptr) {
  const ShardProver recorded_prover = prover_of(proof, settled);
  const ShardProver prover = known == nullptr ? recorded_prover
                                              : ShardProver([&](std::string_view name, const unix_fs::FileIdentity& status,
                                                                std::int64_t granularity) {
                                                  std::optional<ProvedShard> proved =
                                                      recorded_prover(name, status, granularity);
                                                  return proved ? proved : (*known)(name, status, granularity);
                                                });
  // The proof stands on the shards' identities and names alone: the Event
  // files' own identities, one statx each in every listed shard, would cost
  // a read time that grows with the history and decide nothing.
  auto walked = event_namespace_with_limit(repo, std::nullopt, &prover, EventFileIdentities::Skipped);
  if (!walked || walked->shard_states.size() != proof.shards.size()) return std::nullopt;
  const std::array<std::vector<id::Digest>, 256> listed = by_shard(walked->event_ids);
  std::uint64_t total = 0;
  auto recorded = proof.shards.begin();
  for (const auto& [name, state] : walked->shard_states) {
    const std::optional<std::uint8_t> byte = shard_record::shard_byte(name);
    if (!byte || recorded->name != *byte) return std::nullopt;
    if (!state.proved) {
      if (!recorded->names || *recorded->names != listed[*byte]) return std::nullopt;
    } else if (state.count != recorded->count) {
      return std::nullopt;
    }
    total += recorded->count;
    ++recorded;
  }
  if (total != event_count) return std::nullopt;
  return std::move(*walked);
}

// The record of settled shards of `head` after `walked` stood for it: each
// shard the head keeps names for that the walk took from the record found,
// or listed (its names the head's, by namespace_stands) and finds settled
// now. Written only when it would spare the next read a listing; best
// effort, the record is derived.
void record_settled(const unix_fs::DirFd& control_dir, const index_proof::Head& head,
                    const EventObjectNamespace& walked) {
  index_proof::SettledShards record{head.seal, {}};
  bool newly_settled = false;
  auto recorded = head.events->shards.begin();
  for (const auto& [name, state] : walked.shard_states) {
    const index_proof::ShardProof& shard = *recorded++;
    if (!shard.names) continue;
    if (!state.proved) {
      if (!shard_record::settled(state.identity, state.gathered_at, walked.granularity)) continue;
      newly_settled = true;
    }
    record.shards.push_back({shard.name, state.identity, state.gathered_at});
  }
  if (newly_settled) (void)index_proof::write_settled(control_dir, record);
}

}  // namespace

void set_index_reads_ignored(bool ignored) { g_ignored.store(ignored, std::memory_order_relaxed); }
bool index_reads_ignored() { return g_ignored.load(std::memory_order_relaxed); }

bool record_stands_for_opened_index(const index_proof::Head& record, const index_stamp::Stamp& attribute,
                                    const struct stat& status) {
  return attribute == record.stamp && record.identity == unix_fs::FileIdentity::of(status) &&
         index_stamp::identifies(attribute, status);
}

std::optional<ProvenIndex> open_proven_index(const repository::Repository& repo) {
  if (index_reads_ignored() || repo.format < formats::kHistory) return std::nullopt;
  auto lock = lock_repository_control_with(repo, false);
  if (!lock) return std::nullopt;
  const std::optional<index_proof::Head> record = index_proof::read_head(lock->directory());
  if (!record || !record->events) return std::nullopt;
  OpenedIndexFacts facts;
  auto connection = open_index_read_only(repo.control_path, lock->directory(), facts);
  if (!connection || !facts.attribute) return std::nullopt;
  const index_stamp::Stamp& stamp = *facts.attribute;
  if (!record_stands_for_opened_index(*record, stamp, facts.status) || stamp.schema_version != kIndexSchemaVersion ||
      stamp.projection_tag != index_stamp::projection_tag() || stamp.repository_format != repo.format)
    return std::nullopt;
  std::optional<index_proof::SettledShards> settled = index_proof::read_settled(lock->directory());
  if (settled && settled->head != record->seal) settled.reset();
  const std::optional<EventObjectNamespace> walked =
      namespace_stands(repo, *record->events, settled ? &*settled : nullptr, stamp.event_count);
  if (!walked) return std::nullopt;
  // As a load of a history that small writes no record of its shards, a
  // read of one writes nothing: its racy shard holds a few names.
  if (stamp.event_count > replay_checkpoint::kRefreshAfter) record_settled(lock->directory(), *record, *walked);
  return ProvenIndex{std::move(*lock), std::move(*connection), stamp};
}

namespace index_proof {

bool namespace_is_recorded(const repository::Repository& repo, const NamespaceProof& recorded,
                           std::uint64_t event_count) {
  return namespace_stands(repo, recorded, nullptr, event_count).has_value();
}

bool namespace_is_recorded(const repository::Repository& repo, const NamespaceProof& recorded,
                           std::uint64_t event_count, const LedgerSnapshot& snapshot, const id::ObjectId& appended) {
  const ShardProver known = known_shards(snapshot, &appended, [&](std::uint8_t byte) {
    const ShardProof* shard = find_shard(recorded, byte);
    return shard != nullptr && shard->names;
  });
  if (!known) return namespace_is_recorded(repo, recorded, event_count);
  return namespace_stands(repo, recorded, nullptr, event_count, &known).has_value();
}

std::optional<NamespaceProof> prove_namespace(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                              const std::optional<NamespaceProof>& before,
                                              const id::ObjectId* appended) {
  NamespaceProof proof;
  proof.taken_at = checkpoint::stat_cache::now();
  // A shard the record before holds names for was racy when it was
  // written: the previous write's own. The load of this write has mostly
  // listed it since, found it settled, and recorded it (shard_record.hpp),
  // so that listing, under the same rule, spares another here: a write then
  // lists no shard but its own. Without a record before (a build or a
  // rebuild of the index) every shard is listed.
  const std::optional<shard_record::Record> loaded =
      before ? shard_record::read(repo.control_dir) : std::nullopt;
  const ShardProver recorded = before ? prover_of(*before, nullptr) : ShardProver{};
  const ShardProver listed_by_load = loaded ? shard_record::prover(*loaded) : ShardProver{};
  // The shard the writer's own Event went into since its load read it: the
  // snapshot's names of it, which are the load's and that Event.
  const std::shared_ptr<const std::vector<id::Digest>> own =
      appended != nullptr ? shard_names(snapshot.ascending_event_ids(), appended->digest[0], nullptr) : nullptr;
  // Any other shard still as the load read it: the snapshot's names of it.
  const ShardProver known =
      appended != nullptr ? known_shards(snapshot, nullptr, [](std::uint8_t) { return true; }) : nullptr;
  ShardProver prover;
  if (recorded || listed_by_load || own)
    prover = [&](std::string_view name, const unix_fs::FileIdentity& status,
                 std::int64_t granularity) -> std::optional<ProvedShard> {
      if (own && shard_record::shard_byte(name) == appended->digest[0])
        return ProvedShard{own->size(), proof.taken_at, own};
      std::optional<ProvedShard> proved = recorded ? recorded(name, status, granularity) : std::nullopt;
      if (!proved && listed_by_load) proved = listed_by_load(name, status, granularity);
      if (!proved && known) proved = known(name, status, granularity);
      return proved;
    };
  // Nothing here proves a checkpoint: the Event files' identities are not read.
  auto walked = event_namespace_with_limit(repo, std::nullopt, prover ? &prover : nullptr,
                                           EventFileIdentities::Skipped);
  if (!walked) return std::nullopt;
  // A proved shard is checked by its count, a listed one by its names. The
  // snapshot's Event IDs ascend by digest, so each shard's are one range of
  // them, found by its first byte: a write that lists one shard looks at
  // that shard's IDs and no others.
  const EventIdList& ascending = snapshot.ascending_event_ids();
  // Ordered by kind first: when the first and the last are Events, all are.
  if (!ascending.empty() &&
      (ascending.front().kind != id::ObjectKind::Event || ascending.back().kind != id::ObjectKind::Event))
    return std::nullopt;
  // Where each shard's IDs begin, taken without reading the IDs of a list
  // held in the checkpoint's blocks: only a listed shard's are read.
  const std::array<std::size_t, 257> starts = ascending.shard_starts();
  const std::array<std::vector<id::Digest>, 256> listed = by_shard(walked->event_ids);
  std::uint64_t total = 0;
  for (const auto& [name, state] : walked->shard_states) {
    const std::optional<std::uint8_t> byte = shard_record::shard_byte(name);
    if (!byte) return std::nullopt;
    const std::size_t first = starts[*byte];
    const std::size_t last = std::max(first, starts[*byte + 1]);
    ShardProof shard{*byte, state.identity, state.count, std::nullopt};
    if (state.count != last - first) return std::nullopt;
    if (!state.proved) {
      const std::vector<id::Digest>& names = listed[*byte];
      const auto begin = ascending.begin();
      if (!std::equal(names.begin(), names.end(), begin + static_cast<std::ptrdiff_t>(first),
                      begin + static_cast<std::ptrdiff_t>(last),
                      [](const id::Digest& name, const id::ObjectId& id) { return name == id.digest; }))
        return std::nullopt;
      if (!shard_record::settled(state.identity, proof.taken_at, walked->granularity)) shard.names = names;
    }
    total += shard.count;
    proof.shards.push_back(std::move(shard));
  }
  // Every Event of the snapshot lies in a shard found: none is missing from
  // the namespace.
  if (total != snapshot.events.size()) return std::nullopt;
  return proof;
}

std::optional<NamespaceProof> recorded_namespace(const unix_fs::DirFd& control_dir) {
  std::optional<Head> record = read_head(control_dir);
  if (!record) return std::nullopt;
  return std::move(record->events);
}

namespace {

// The record of the committed `index.db` of `snapshot` (record_namespace).
// The next writer's part is `left` when given (the record the update in
// place left, none when it left none), else the record found, each taken
// only when it is of this file. A namespace that cannot be proved leaves
// the record found as it is, or writes the one left without it, for the
// next writer.
void write_record(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                  const LedgerSnapshot& snapshot, const std::optional<NamespaceProof>& before,
                  std::optional<Record>* left, const id::ObjectId* appended = nullptr) {
  auto opened = control_dir.open_regular_with_status(kIndexFileName);
  if (!opened) return;
  const std::optional<index_stamp::Stamp> stamp = index_stamp::read(opened->file);
  if (!stamp || !index_stamp::identifies(*stamp, opened->status) ||
      !index_stamp::describes(*stamp, repo.format, snapshot.events.size(), snapshot.event_set_fingerprint()))
    return;
  Record record{*stamp, unix_fs::FileIdentity::of(opened->status), {}, {}, prove_namespace(repo, snapshot, before, appended), {}};
  if (left != nullptr) {
    // Made by this process from the bytes it committed: its values are the
    // stamp's own, and only whether it is still this file's is asked.
    if (*left && (*left)->stamp == *stamp && (*left)->identity == record.identity) {
      record.table_rows = std::move((*left)->table_rows);
      record.subtrees = std::move((*left)->subtrees);
      record.event_set = std::move((*left)->event_set);
    }
  } else if (std::optional<Record> found = read(control_dir); found && stands_for(*found, *stamp, opened->status)) {
    record.table_rows = std::move(found->table_rows);
    record.subtrees = std::move(found->subtrees);
    record.event_set = std::move(found->event_set);
  }
  if (!record.events && (left == nullptr || record.subtrees.values.empty())) return;
  (void)write(control_dir, record);
}

index_writer::InstalledImageReadAhead* read_ahead_of(const HistoryLock& lock) {
  return dynamic_cast<index_writer::InstalledImageReadAhead*>(lock.attached());
}

}  // namespace

void record_namespace(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                      const LedgerSnapshot& snapshot, const std::optional<NamespaceProof>& before) {
  write_record(repo, control_dir, snapshot, before, nullptr);
}

std::optional<NamespaceProof> recorded_namespace(const HistoryLock& lock) {
  if (index_writer::InstalledImageReadAhead* ahead = read_ahead_of(lock)) return ahead->take_recorded_namespace();
  return recorded_namespace(lock.directory());
}

void record_namespace(const repository::Repository& repo, const HistoryLock& lock, const LedgerSnapshot& snapshot,
                      const std::optional<NamespaceProof>& before, const id::ObjectId* appended) {
  index_writer::InstalledImageReadAhead* ahead = read_ahead_of(lock);
  if (ahead == nullptr) return write_record(repo, lock.directory(), snapshot, before, nullptr, appended);
  std::optional<Record> left = ahead->take_left_record();
  write_record(repo, lock.directory(), snapshot, before, &left, appended);
}

}  // namespace index_proof

}  // namespace quorl::ledger
