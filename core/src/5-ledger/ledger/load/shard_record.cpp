#include "ledger/load/shard_record.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>

#include "base/canonical.hpp"
#include "base/proved_cursor.hpp"
#include "base/encoding.hpp"
#include "checkpoint/stat_cache/stat_cache.hpp"
#include "repository/paths.hpp"
#include "unix_fs/publish.hpp"

namespace quorl::ledger::shard_record {

namespace {

constexpr std::size_t kDigestLength = 32;
constexpr long kNanosecondsPerSecond = 1'000'000'000;

std::atomic<bool> g_ignored{false};

using Cursor = base::ProvedCursor;

struct timespec time_of(std::int64_t seconds, std::uint32_t nanoseconds) {
  struct timespec at {};
  at.tv_sec = static_cast<time_t>(seconds);
  at.tv_nsec = static_cast<long>(nanoseconds);
  return at;
}

std::string shard_name(std::uint8_t byte) {
  const auto c = static_cast<char>(byte);
  return encoding::hex_lower(std::string_view(&c, 1));
}

const Shard* find_shard(const Record& record, std::uint8_t name) {
  const auto found = std::lower_bound(record.shards.begin(), record.shards.end(), name,
                                      [](const Shard& shard, std::uint8_t key) { return shard.name < key; });
  return found != record.shards.end() && found->name == name ? &*found : nullptr;
}

}  // namespace

bool settled(const unix_fs::FileIdentity& identity, const struct timespec& gathered_at, std::int64_t granularity) {
  const struct timespec now = checkpoint::stat_cache::now();
  if (now.tv_sec < gathered_at.tv_sec || (now.tv_sec == gathered_at.tv_sec && now.tv_nsec < gathered_at.tv_nsec))
    return false;
  return checkpoint::stat_cache::RacyBound(gathered_at, granularity)
      .settled(time_of(identity.mtime_sec, identity.mtime_nsec), time_of(identity.ctime_sec, identity.ctime_nsec));
}

std::optional<std::uint8_t> shard_byte(std::string_view name) {
  std::uint8_t byte = 0;
  if (name.size() != 2 || encoding::hex_decode_exact_into(name, &byte, 1)) return std::nullopt;
  if (shard_name(byte) != name) return std::nullopt;
  return byte;
}

bool operator==(const Shard& a, const Shard& b) {
  return a.name == b.name && a.identity == b.identity && a.gathered_at.tv_sec == b.gathered_at.tv_sec &&
         a.gathered_at.tv_nsec == b.gathered_at.tv_nsec && a.count == b.count;
}

std::string encode(const Record& record) {
  canonical::Writer out;
  out.reserve(kFixedLength + record.shards.size() * kShardLength + 4 + record.added.size() * kAddedLength +
              kDigestLength);
  out.raw(kMagic).u32(kLayoutVersion).raw(record.checkpoint_seal).u32(static_cast<std::uint32_t>(record.shards.size()));
  for (const Shard& shard : record.shards) {
    out.u8(shard.name);
    replay_checkpoint::put_identity(out, shard.identity);
    out.i64(shard.gathered_at.tv_sec).u32(static_cast<std::uint32_t>(shard.gathered_at.tv_nsec)).u64(shard.count);
  }
  out.u32(static_cast<std::uint32_t>(record.added.size()));
  for (const Added& added : record.added) {
    out.raw(added.digest);
    replay_checkpoint::put_identity(out, added.identity);
  }
  const digest::Digest sealed = digest::domain_hash(kDigestDomain, out.data());
  out.raw(sealed);
  return std::move(out).take();
}

std::optional<Record> parse(std::string_view bytes) {
  if (bytes.size() < kFixedLength + 4 + kDigestLength || !bytes.starts_with(kMagic)) return std::nullopt;
  const std::size_t sealed_length = bytes.size() - kDigestLength;
  if (Cursor(bytes.substr(sealed_length)).array<kDigestLength>() !=
      digest::domain_hash(kDigestDomain, bytes.substr(0, sealed_length)))
    return std::nullopt;
  Cursor in(bytes.substr(kMagic.size()));
  if (in.be(4) != kLayoutVersion) return std::nullopt;
  Record record;
  record.checkpoint_seal = in.array<kDigestLength>();
  // Every count is proved against the bytes there before anything is sized by it.
  const std::uint64_t shards = in.be(4);
  if (shards > (sealed_length - kFixedLength - 4) / kShardLength) return std::nullopt;
  const std::size_t after_shards = kFixedLength + static_cast<std::size_t>(shards) * kShardLength;
  record.shards.reserve(static_cast<std::size_t>(shards));
  for (std::uint64_t i = 0; i < shards; ++i) {
    Shard shard;
    shard.name = static_cast<std::uint8_t>(in.be(1));
    shard.identity = replay_checkpoint::identity_from(in.raw(replay_checkpoint::kIdentityLength));
    const auto seconds = static_cast<std::int64_t>(in.be(8));
    const auto nanoseconds = static_cast<std::uint32_t>(in.be(4));
    shard.count = in.be(8);
    if (nanoseconds >= kNanosecondsPerSecond || shard.identity.mtime_nsec >= kNanosecondsPerSecond ||
        shard.identity.ctime_nsec >= kNanosecondsPerSecond)
      return std::nullopt;
    shard.gathered_at = time_of(seconds, nanoseconds);
    if (!record.shards.empty() && !(record.shards.back().name < shard.name)) return std::nullopt;
    record.shards.push_back(shard);
  }
  const std::uint64_t added = in.be(4);
  if (sealed_length - after_shards - 4 != added * kAddedLength) return std::nullopt;
  record.added.reserve(static_cast<std::size_t>(added));
  for (std::uint64_t i = 0; i < added; ++i) {
    Added entry;
    entry.digest = in.array<kDigestLength>();
    entry.identity = replay_checkpoint::identity_from(in.raw(replay_checkpoint::kIdentityLength));
    if (!record.added.empty() && !(record.added.back().digest < entry.digest)) return std::nullopt;
    if (find_shard(record, entry.digest[0]) == nullptr) return std::nullopt;
    record.added.push_back(entry);
  }
  return record;
}

std::optional<Record> read(const unix_fs::DirFd& control_dir) {
  if (ignored()) return std::nullopt;
  const std::optional<std::string> bytes = control_dir.read_whole_regular(kFileName);
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

bool write(const unix_fs::DirFd& control_dir, const Record& record) {
  if (ignored()) return false;
  auto tmp = control_dir.open_dir(repository::kTmpDirName);
  if (!tmp) return false;
  return unix_fs::replace_derived_file(*tmp, kStagingPrefix, control_dir, kFileName, {encode(record)},
                                       replay_checkpoint::kFileMode, false);
}

void set_ignored(bool ignore) { g_ignored.store(ignore, std::memory_order_relaxed); }
bool ignored() { return g_ignored.load(std::memory_order_relaxed); }

ShardProver prover(const Record& record) {
  auto shared = std::make_shared<const Record>(record);
  return [shared](std::string_view name, const unix_fs::FileIdentity& status,
                  std::int64_t granularity) -> std::optional<ProvedShard> {
    const std::optional<std::uint8_t> byte = shard_byte(name);
    if (!byte) return std::nullopt;
    const Shard* shard = find_shard(*shared, *byte);
    if (shard == nullptr || shard->identity != status || !settled(shard->identity, shard->gathered_at, granularity))
      return std::nullopt;
    return ProvedShard{shard->count, shard->gathered_at, nullptr};
  };
}

std::array<bool, replay_checkpoint::kGroupCount> taken_from(const EventObjectNamespace& ns,
                                                            const replay_checkpoint::CoveredGroups& covered) {
  std::array<bool, replay_checkpoint::kGroupCount> taken{};
  if (ns.completed_from == nullptr || ns.completed_from->seal() != covered.seal()) return taken;
  for (const auto& [name, state] : ns.shard_states)
    if (const std::optional<std::uint8_t> byte = shard_byte(name); byte && state.proved) taken[*byte] = true;
  return taken;
}

Identities each_identity(
    const EventObjectNamespace& ns,
    const std::function<void(const id::ObjectId&, const std::optional<unix_fs::FileIdentity>&)>& take) {
  if (ns.proved_pending || !ns.identified()) return Identities::None;
  const std::array<bool, replay_checkpoint::kGroupCount> taken =
      ns.completed_from == nullptr ? std::array<bool, replay_checkpoint::kGroupCount>{}
                                   : taken_from(ns, *ns.completed_from);
  // The group of the shard walked, read for this walk alone and let go at
  // the next shard's (CoveredGroups::group_unkept): the caller keeps the
  // identities, and the groups kept too would hold them twice.
  std::optional<std::vector<replay_checkpoint::CoveredEvent>> group;
  int group_shard = -1;
  for (const auto& [name, state] : ns.shard_states) {
    const std::size_t end = state.at + static_cast<std::size_t>(state.count);
    // Walked, not indexed: a completed list is in runs.
    auto id_at = ns.event_ids.begin() + static_cast<std::ptrdiff_t>(state.at);
    for (std::size_t i = state.at; i < end; ++i, ++id_at) {
      const id::ObjectId& event_id = *id_at;
      if (const unix_fs::FileIdentity* identity = ns.identity_at(state, i, event_id)) {
        take(event_id, *identity);
        continue;
      }
      if (!state.proved || !taken[event_id.digest[0]]) {
        take(event_id, std::nullopt);
        continue;
      }
      // A covered Event of a shard taken from the checkpoint: its group's.
      if (group_shard != event_id.digest[0]) {
        group.reset();
        group = ns.completed_from->group_unkept(event_id.digest[0]);
        group_shard = event_id.digest[0];
      }
      const replay_checkpoint::CoveredEvent* event =
          group ? replay_checkpoint::CoveredGroups::find_in(*group, event_id.digest) : nullptr;
      if (event == nullptr) return Identities::GroupUnproved;
      take(event_id, event->identity);
    }
  }
  return Identities::Taken;
}

bool complete(EventObjectNamespace& ns, const std::shared_ptr<const replay_checkpoint::CoveredGroups>& covered,
              const Record& record) {
  if (!ns.proved_pending) return true;
  if (covered == nullptr || record.checkpoint_seal != covered->seal() || !ns.identified()) return false;
  const AscendingIds& covered_ids = covered->ids();
  std::size_t total = ns.event_ids.size();
  for (const auto& [name, state] : ns.shard_states)
    if (state.proved) total += static_cast<std::size_t>(state.count);
  // The completed list is held in runs, never joined: the covered Events of
  // a taken shard are named where the checkpoint's list holds them, and the
  // list's own IDs are the listed shards' (the walk's, kept where it put
  // them) followed by the record's added ones. `ns` is left as it was
  // until every shard comes to its count.
  using Run = EventIdList::Run;
  using Source = EventIdList::Source;
  const std::size_t listed_ids = ns.event_ids.size();
  std::vector<id::ObjectId> extra;
  std::vector<Run> runs;
  std::vector<EventObjectNamespace::AddedEvent> added;
  std::size_t listed = 0;
  // Where each added Event falls among the covered ones is a search of the
  // checkpoint's list, read in place a block at a time: the blocks read side
  // by side first.
  if (covered_ids.paged()) {
    std::vector<id::ObjectId> keys;
    keys.reserve(record.added.size());
    for (const Added& one : record.added) keys.push_back(id::ObjectId{id::ObjectKind::Event, one.digest});
    covered_ids.read_ahead(keys);
  }
  for (const auto& [name, state] : ns.shard_states) {
    if (!state.proved) {
      runs.push_back(Run{Source::Own, state.at, static_cast<std::size_t>(state.count)});
      listed += static_cast<std::size_t>(state.count);
      continue;
    }
    const std::optional<std::uint8_t> byte = shard_byte(name);
    if (!byte) return false;
    // The shard's covered Events (the body's, which the checkpoint's table
    // counts per shard) and its added ones, both ascending, merged. Only an
    // added one carries an identity here: a covered one's is the
    // checkpoint's group's, read only by whoever needs it (each_identity).
    // The covered Events between two added ones go in as one run: a shard
    // of a large history holds thousands of covered Events and a few added.
    std::size_t c = covered->first(*byte);
    const std::size_t covered_end = c + covered->count(*byte);
    auto a = std::lower_bound(record.added.begin(), record.added.end(), *byte,
                              [](const Added& one, std::uint8_t key) { return one.digest[0] < key; });
    std::size_t in_shard = 0;
    for (; a != record.added.end() && a->digest[0] == *byte; ++a) {
      // The list's own search (one block of a list read in place), within
      // the shard's covered Events.
      const std::size_t next =
          std::clamp(covered_ids.lower_bound(id::ObjectId{id::ObjectKind::Event, a->digest}), c, covered_end);
      if (next != covered_end && covered_ids[next].digest == a->digest) return false;
      if (in_shard + (next - c) + 1 > state.count) return false;
      runs.push_back(Run{Source::Shared, c, next - c});
      in_shard += next - c;
      c = next;
      extra.push_back(id::ObjectId{id::ObjectKind::Event, a->digest});
      runs.push_back(Run{Source::Own, listed_ids + extra.size() - 1, 1});
      ++in_shard;
      added.push_back({extra.back(), a->identity});
    }
    if (in_shard + (covered_end - c) != state.count) return false;
    runs.push_back(Run{Source::Shared, c, covered_end - c});
    in_shard += covered_end - c;
  }
  if (listed != listed_ids || listed + std::accumulate(runs.begin(), runs.end(), std::size_t{0}, [](std::size_t n, const Run& run) {
        return run.source == Source::Shared ? n + run.count : n;
      }) + extra.size() != total)
    return false;
  std::vector<id::ObjectId> own = std::move(ns.event_ids.vector());
  own.insert(own.end(), extra.begin(), extra.end());
  EventIdList ids = EventIdList::of_runs(covered->shared_ids(), std::move(own), runs);
  // Where each shard's Events now begin; a listed shard's identities stay
  // where the walk put them.
  std::size_t at = 0;
  for (auto& [name, state] : ns.shard_states) {
    state.at = at;
    at += static_cast<std::size_t>(state.count);
  }
  ns.event_ids = std::move(ids);
  ns.added = std::move(added);
  ns.completed_from = covered;
  ns.proved_pending = false;
  return true;
}

namespace {

// Whether a shard `ns` listed may now be recorded as it was listed.
bool settled_listing(const EventObjectNamespace& ns, const EventObjectNamespace::ShardState& state) {
  return !state.proved && settled(state.identity, state.gathered_at, ns.granularity);
}

// The entry of a shard of `ns` in the record.
Shard shard_of(std::uint8_t byte, const EventObjectNamespace::ShardState& state) {
  return Shard{byte, state.identity, state.gathered_at, state.count};
}

}  // namespace

void record_walk(const unix_fs::DirFd& control_dir, const EventObjectNamespace& ns,
                 const replay_checkpoint::CoveredGroups& covered, const std::optional<Record>& before) {
  if (ignored() || ns.proved_pending || !ns.identified()) return;
  const digest::Digest& seal = covered.seal();
  const bool before_stands = before && before->checkpoint_seal == seal;
  // Most loads list nothing the record could newly stand for: they stop here.
  if (before_stands && std::none_of(ns.shard_states.begin(), ns.shard_states.end(),
                                    [&](const auto& entry) { return settled_listing(ns, entry.second); }))
    return;
  // A shard may be recorded only when its covered Events were all listed
  // with the identities the checkpoint holds (or taken from it by the
  // record), and every other Event in it has an identity to record. A
  // shard taken from this very checkpoint is so by its completion: only
  // its added Events are looked at.
  const std::array<bool, replay_checkpoint::kGroupCount> taken = taken_from(ns, covered);
  const AscendingIds& covered_ids = covered.ids();
  Record record;
  record.checkpoint_seal = seal;
  bool spares_a_listing = false;
  for (const auto& [name, state] : ns.shard_states) {
    const std::optional<std::uint8_t> byte = shard_byte(name);
    if (!byte) continue;
    if (!state.proved && !settled_listing(ns, state)) continue;
    const std::size_t recorded_added = record.added.size();
    bool consistent = true;
    if (taken[*byte]) {
      for (auto a = std::lower_bound(ns.added.begin(), ns.added.end(), *byte,
                                     [](const auto& one, std::uint8_t key) { return one.id.digest[0] < key; });
           a != ns.added.end() && a->id.digest[0] == *byte; ++a)
        record.added.push_back(Added{a->id.digest, a->identity});
    } else {
      std::size_t c = covered.first(*byte);
      const std::size_t covered_end = c + covered.count(*byte);
      const std::vector<replay_checkpoint::CoveredEvent>* group = nullptr;
      const std::size_t end = state.at + static_cast<std::size_t>(state.count);
      for (std::size_t i = state.at; consistent && i < end; ++i) {
        const id::Digest& digest = ns.event_ids[i].digest;
        if (c < covered_end && covered_ids[c].digest < digest) consistent = false;  // a covered Event not listed
        const unix_fs::FileIdentity* identity = ns.identity_at(state, i);
        if (consistent && c < covered_end && covered_ids[c].digest == digest) {
          if (group == nullptr) group = covered.group(*byte);
          consistent = group != nullptr && identity != nullptr && *identity == (*group)[c - covered.first(*byte)].identity;
          ++c;
        } else if (consistent) {
          consistent = identity != nullptr;
          if (consistent) record.added.push_back(Added{digest, *identity});
        }
      }
      consistent = consistent && c == covered_end;
    }
    if (!consistent) {
      record.added.resize(recorded_added);
      continue;
    }
    if (!state.proved) spares_a_listing = true;
    record.shards.push_back(shard_of(*byte, state));
  }
  if (before_stands && !spares_a_listing) return;
  if (before && *before == record) return;
  (void)write(control_dir, record);
}

void record_written(const unix_fs::DirFd& control_dir, const EventObjectNamespace& ns, const digest::Digest& seal) {
  if (ignored() || ns.proved_pending) return;
  Record record;
  record.checkpoint_seal = seal;
  for (const auto& [name, state] : ns.shard_states) {
    const std::optional<std::uint8_t> byte = shard_byte(name);
    if (byte && (state.proved || settled_listing(ns, state))) record.shards.push_back(shard_of(*byte, state));
  }
  (void)write(control_dir, record);
}

}  // namespace quorl::ledger::shard_record
