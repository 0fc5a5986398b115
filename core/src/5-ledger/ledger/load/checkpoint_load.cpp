// The load that starts from the replay checkpoint when it provably stands
// for the Events it covers, and the refresh of the checkpoint.
#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/encoding.hpp"
#include "base/process_memory.hpp"
#include "base/thread_pool.hpp"
#include "ledger/load/frontier_record.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/read_ahead.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/load/shard_record.hpp"
#include "ledger/load/write_refresh.hpp"
#include "ledger/replay/definitions.hpp"
#include "ledger/replay/process_memo.hpp"
#include "ledger/replay/replay.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

std::atomic<bool> g_checkpoint_ignored{false};

// The refresh a load that started from the checkpoint found due, left for
// the end of its command (RefreshAfterCommand): the repository (its copy
// shares the handles) and the claim on the checkpoint that refresh will
// replace, held until it is done.
struct DeferredRefresh {
  repository::Repository repo;
  std::optional<unix_fs::File> claim;
};

std::mutex g_deferred_mutex;
// How many RefreshAfterCommand scopes live; while none does, a load
// refreshes under its lock.
int g_deferring = 0;
std::optional<DeferredRefresh> g_deferred;

std::optional<digest::Digest> fingerprint_digest(std::string_view hex) {
  auto decoded = encoding::hex_decode_exact(hex, 32);
  if (!decoded) return std::nullopt;
  digest::Digest out;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>((*decoded)[i]);
  return out;
}

// The key of a checkpoint for this repository and program: its header
// fields other than the Events and the body.
bool keyed_here(const repository::Repository& repo, const replay_checkpoint::Header& header) {
  return header.projection_tag == replay_checkpoint::projection_tag() && header.repository_format == repo.format &&
         header.marker_digest == replay_checkpoint::marker_digest(repo.control_dir);
}

// The IDs of `ns` that `covered` does not list, ascending; none unless every
// covered Event is listed in `ns` with an identity equal to the recorded one.
// A shard whose Events `ns` took from this very checkpoint (shard_record::
// complete) holds them as the checkpoint does: its group is not read, and
// its uncovered Events are the record's added ones, so it costs only them.
std::optional<std::vector<id::ObjectId>> uncovered_events(const EventObjectNamespace& ns,
                                                          const replay_checkpoint::CoveredGroups& covered) {
  const AscendingIds& ids = covered.ids();
  if (!ns.identified() || ns.proved_pending || ids.size() > ns.event_ids.size()) return std::nullopt;
  const std::array<bool, 256> taken = shard_record::taken_from(ns, covered);
  std::vector<id::ObjectId> uncovered;
  // The covered Events found, shard by shard: all of them, or a covered
  // Event's shard is not there.
  std::size_t found = 0;
  for (const auto& [name, state] : ns.shard_states) {
    const std::size_t end = state.at + static_cast<std::size_t>(state.count);
    if (state.at == end) continue;
    // A shard taken from the checkpoint is known by its name: its first ID
    // would be read from the checkpoint's list for it alone.
    const std::optional<std::uint8_t> named = state.proved ? shard_record::shard_byte(name) : std::nullopt;
    const std::uint8_t shard = named ? *named : ns.event_ids[state.at].digest[0];
    std::size_t next = covered.first(shard);
    const std::size_t covered_end = next + covered.count(shard);
    if (taken[shard]) {
      for (auto a = std::lower_bound(ns.added.begin(), ns.added.end(), shard,
                                     [](const auto& one, std::uint8_t key) { return one.id.digest[0] < key; });
           a != ns.added.end() && a->id.digest[0] == shard; ++a)
        uncovered.push_back(a->id);
      found += covered.count(shard);
      continue;
    }
    const std::vector<replay_checkpoint::CoveredEvent>* group = nullptr;
    for (std::size_t i = state.at; i < end; ++i) {
      const id::ObjectId& event_id = ns.event_ids[i];
      if (next < covered_end && ids[next].digest == event_id.digest) {
        if (group == nullptr && (group = covered.group(shard)) == nullptr) return std::nullopt;
        const unix_fs::FileIdentity* identity = ns.identity_at(state, i);
        if (identity == nullptr || *identity != (*group)[next - covered.first(shard)].identity) return std::nullopt;
        ++next;
      } else {
        // A covered Event listed before it, or not at all, is not there.
        if (next < covered_end && ids[next].digest < event_id.digest) return std::nullopt;
        uncovered.push_back(event_id);
      }
    }
    if (next != covered_end) return std::nullopt;
    found += covered.count(shard);
  }
  if (found != ids.size()) return std::nullopt;
  return uncovered;
}

// The Events of `events` in the order of a closed chain on `frontier`: the
// parents of the first are exactly `frontier`, those of each next one are
// exactly the one before. None when they are not such a chain.
std::optional<std::vector<id::ObjectId>> closed_chain(const EventMap& events, const std::vector<id::ObjectId>& frontier) {
  std::map<std::vector<id::ObjectId>, id::ObjectId> by_parents;
  for (const auto& [event_id, event] : events)
    if (!by_parents.emplace(event.parents(), event_id).second) return std::nullopt;
  std::vector<id::ObjectId> chain;
  chain.reserve(events.size());
  std::vector<id::ObjectId> parents = frontier;
  while (chain.size() < events.size()) {
    auto found = by_parents.find(parents);
    if (found == by_parents.end()) return std::nullopt;
    chain.push_back(found->second);
    parents = {found->second};
  }
  return chain;
}

// The identities of the files `ns` listed, deferred by its walk: a covered
// Event listed under the device and inode number `covered` (a decoded
// checkpoint's, when there is one) holds for it takes the identity held
// there; every other file is read by its status.
void take_listed_identities(EventObjectNamespace& ns, const replay_checkpoint::CoveredGroups* covered) {
  if (covered == nullptr) {
    ns.take_deferred_identities(nullptr);
    return;
  }
  // A shard's files are asked for in ascending order, so each lookup goes on
  // from where the one before it ended in the shard's group (a listed shard
  // holds thousands at a million Events) rather than searching the group
  // again; one out of order searches it whole. Each finds what find would.
  struct Place {
    const std::vector<replay_checkpoint::CoveredEvent>* group = nullptr;
    int shard = -1;
    std::size_t next = 0;
    id::Digest last{};
  };
  ns.take_deferred_identities([covered, place = Place{}](const id::ObjectId& event_id, std::uint64_t device,
                                                         std::uint64_t inode) mutable
                              -> std::optional<unix_fs::FileIdentity> {
    const id::Digest& digest = event_id.digest;
    if (place.shard != digest[0]) place = Place{covered->group(digest[0]), digest[0], 0, {}};
    if (place.group == nullptr) return std::nullopt;
    const std::vector<replay_checkpoint::CoveredEvent>& group = *place.group;
    const auto before = [](const replay_checkpoint::CoveredEvent& event, const id::Digest& key) {
      return event.digest < key;
    };
    auto at = place.last < digest ? group.begin() + static_cast<std::ptrdiff_t>(place.next) : group.begin();
    // The next few in a stride, then a search of the rest.
    for (int step = 0; step < 4 && at != group.end() && at->digest < digest; ++step) ++at;
    if (at != group.end() && at->digest < digest) at = std::lower_bound(at, group.end(), digest, before);
    place.next = static_cast<std::size_t>(at - group.begin());
    place.last = digest;
    if (at == group.end() || at->digest != digest || at->identity.device != device || at->identity.inode != inode)
      return std::nullopt;
    return at->identity;
  });
}

// The record of Blob frames beside the checkpoint, as a replay started from
// it reads and writes it.
ProvedBlobFrames read_recorded_frames(const repository::Repository& repo) {
  const std::vector<replay_checkpoint::RecordedBlobFrame> recorded = replay_checkpoint::read_blob_frames(repo.control_dir);
  ProvedBlobFrames frames;
  frames.reserve(recorded.size());
  for (const replay_checkpoint::RecordedBlobFrame& entry : recorded)
    frames.emplace(id::ObjectId{id::ObjectKind::Blob, entry.digest},
                   store::KnownBlobFrame{entry.canonical_length, entry.frame_length});
  return frames;
}

void write_recorded_frames(const repository::Repository& repo, const ProvedBlobFrames& frames) {
  std::vector<replay_checkpoint::RecordedBlobFrame> sorted;
  sorted.reserve(frames.size());
  for (const auto& [blob_id, frame] : frames)
    if (blob_id.kind == id::ObjectKind::Blob && frame.frame_length != 0)
      sorted.push_back({blob_id.digest, frame.canonical_length, frame.frame_length});
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.digest < b.digest; });
  (void)replay_checkpoint::write_blob_frames(repo.control_dir, replay_checkpoint::encode_blob_frames(sorted));
}

constexpr BlobFrameRecord kFrameRecord{&read_recorded_frames, &write_recorded_frames};

// Whether a load of `events` Events may write the derived records beside
// the checkpoint (of shards, of Blob frames). A load of a small history
// writes nothing, whether a read or a write that may still be refused: a
// write keeps the checkpoint, and the records, once its Event is stored.
bool keeps_records(std::size_t events) { return events > replay_checkpoint::kRefreshAfter; }

// The half of a start from the checkpoint `stream` that needs no namespace;
// none at the first proof that fails.
std::optional<DecodedReplayCheckpoint> decode_checkpoint(const repository::Repository& repo,
                                                         replay_checkpoint::StreamedCheckpoint& stream,
                                                         const EventsDecoded& events_decoded) {
  replay_checkpoint::Parsed& parsed = stream.parsed();
  replay_checkpoint::Header& header = parsed.header;
  if (!keyed_here(repo, header)) return std::nullopt;
  // The pages the lists of the covered Events fill are made present beside
  // the decoding, not in it.
  if (lists_decoded_whole(static_cast<bool>(events_decoded))) populate_heap_for_checkpoint(parsed.covered_count);
  // The header was proved when the checkpoint was opened; the body is
  // decoded as it is read, each window hashed beside its decoding (the
  // decoder takes any bytes, and the body's reads are bounded by the size of
  // the file alone): nothing decoded is used unless its digest matches. The
  // groups of covered Events are read later, only where a shard is listed.
  // The frontier a record found standing for this very checkpoint is taken
  // as it is; else the decoding finds it by its pass, and a frontier found
  // standing is recorded for the next load of this checkpoint.
  stream.set_frontier_recorded(frontier_record::names(repo.control_dir, parsed.seal));
  DecodedEventIds ids;
  auto decoded = decode_snapshot_body(stream, ids, events_decoded);
  if (!stream.body_proved() || !decoded) return std::nullopt;
  if (ids.frontier_found_standing && keeps_records(parsed.covered_count))
    (void)frontier_record::record(repo.control_dir, parsed.seal);
  const LedgerSnapshot& snapshot = *decoded;
  // The body is the snapshot of exactly the covered Events.
  if (snapshot.events.size() != parsed.covered_count || snapshot.order.size() != parsed.covered_count)
    return std::nullopt;
  // `ids.ascending` holds the keys of `snapshot.events`, in the map's order.
  if (ids.ascending == nullptr || ids.ascending->size() != parsed.covered_count) return std::nullopt;
  // The fingerprint was taken by the writer from the very Events it
  // encoded, and sealed beside the body's digest: a body whose pages are
  // proved decodes to those Events, so their set is not hashed again (the
  // namespace still has to list exactly them, below). Hashed all the same
  // where the body's digest is not to stand for the Events' hashes.
  if (!stream.digest_proves_event_ids() &&
      fingerprint_digest(event_id_set_fingerprint(ids.ascending->whole())) != header.event_set_fingerprint)
    return std::nullopt;
  // And they fall into the shards as the table counts them.
  std::shared_ptr<const replay_checkpoint::CoveredGroups> covered = stream.covered_groups(std::move(ids.ascending));
  if (!covered) return std::nullopt;
  return DecodedReplayCheckpoint{std::move(covered), std::move(*decoded), std::move(ids.unwrapped), parsed.seal,
                                 stream.identity()};
}

// The proofs and reads of a start from `decoded` that need the namespace
// `ns`; none at the first that fails.
std::optional<CheckpointStart> prove_checkpoint(const repository::Repository& repo, const EventObjectNamespace& ns,
                                                DecodedReplayCheckpoint&& decoded, bool with_lengths) {
  const replay_checkpoint::CoveredGroups& covered = *decoded.covered;
  std::optional<std::vector<id::ObjectId>> uncovered = uncovered_events(ns, covered);
  if (!uncovered) return std::nullopt;
  CheckpointStart start;
  start.snapshot = std::move(decoded.snapshot);
  LedgerSnapshot& snapshot = start.snapshot;
  snapshot.verification_cache.prove_blobs_by_status(kFrameRecord);

  std::vector<std::uint64_t> read_lengths;
  auto read = with_lengths ? read_namespace_events(repo, ns, *uncovered, read_lengths)
                           : read_namespace_events(repo, ns, *uncovered);
  if (!read) return std::nullopt;
  std::optional<std::vector<id::ObjectId>> chain = closed_chain(*read, snapshot.frontier);
  if (!chain) return std::nullopt;
  if (repo.legacy_event_cutoff) {
    // The covered Events' share was found as they were decoded.
    std::vector<id::ObjectId> legacy = std::move(decoded.unwrapped);
    for (const auto& [event_id, event] : *read)
      if (!event.payload().is_operation_committed()) legacy.push_back(event_id);
    std::sort(legacy.begin(), legacy.end());
    if (!repo.validate_legacy_event_cutoff(legacy)) return std::nullopt;
  }
  if (with_lengths) {
    // Every covered Event's length is charged: every group is read.
    if (!covered.read_all()) return std::nullopt;
    // Both lists follow the namespace's ID order, so they merge as it is walked.
    start.canonical_lengths.reserve(ns.event_ids.size());
    const AscendingIds& ids = covered.ids();
    std::size_t next_covered = 0;
    std::size_t next_read = 0;
    for (const id::ObjectId& event_id : ns.event_ids) {
      if (next_covered < ids.size() && ids[next_covered].digest == event_id.digest) {
        const std::uint8_t shard = event_id.digest[0];
        start.canonical_lengths.push_back((*covered.group(shard))[next_covered - covered.first(shard)].canonical_length);
        ++next_covered;
      } else {
        start.canonical_lengths.push_back(read_lengths.at(next_read++));
      }
    }
  }
  start.chain = std::move(*chain);
  start.chain_events = std::move(*read);
  start.covered = snapshot.order.size();
  return start;
}

// The entries of `ids` that `measured` (in their order) measured
// successfully, as the record beside the checkpoint keeps them.
std::vector<replay_checkpoint::RecordedDefinition> recorded_definitions(
    const std::vector<id::ObjectId>& ids, const std::vector<Result<store::ObjectStore::MeasuredLength>>& measured) {
  std::vector<replay_checkpoint::RecordedDefinition> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (measured[i]) out.push_back({ids[i], measured[i]->identity, measured[i]->canonical_length});
  return out;
}

// The number of `measured` that measured successfully.
std::size_t measured_count(const std::vector<Result<store::ObjectStore::MeasuredLength>>& measured) {
  return static_cast<std::size_t>(
      std::count_if(measured.begin(), measured.end(), [](const auto& one) { return static_cast<bool>(one); }));
}

// Writes the record of `definitions` (ascending) that a refresh leaves. The
// entries of the record in place are carried over as they are, not proved
// again by a statx each: at a million Events that was most of a refresh,
// the object files' inodes long gone from the cache. Nothing is lost by it,
// since every entry is proved by its own statx wherever it is used, so one
// that no longer stands costs that reader a header read, never an answer.
// A few entries spread over the record are checked first, and when one no
// longer stands (a repository copied, every inode new) every definition is
// measured again as a refresh measured them before; definitions the record
// lacks are measured from their headers. A definition that cannot be
// measured has no entry.
//
// A carried entry is copied as the record in place holds it, its bytes
// never decoded into an entry of their own: the two walks below, over
// `definitions` and the record side by side (both ascending), find the
// entries the record lacks, then lay the new record out from both straight
// into its staging file, so that the refresh holds the record's bytes and
// little else.
void write_definitions_for_refresh(const repository::Repository& repo, const std::vector<id::ObjectId>& definitions) {
  std::optional<replay_checkpoint::DefinitionsInPlace> carried =
      replay_checkpoint::read_definitions_in_place(repo.control_dir);
  if (carried) {
    std::vector<id::ObjectId> ids;
    std::vector<unix_fs::FileIdentity> identities;
    const std::size_t step = std::max<std::size_t>(1, carried->size() / replay_checkpoint::kCarriedDefinitionChecks);
    bool read = true;
    for (std::size_t i = 0; read && i < carried->size(); i += step) {
      const std::optional<replay_checkpoint::RecordedDefinition> entry = carried->sample(i);
      read = entry.has_value();
      if (read) {
        ids.push_back(entry->id);
        identities.push_back(entry->identity);
      }
    }
    const std::vector<bool> unchanged = repo.objects.files_unchanged(ids, identities);
    if (!read || std::find(unchanged.begin(), unchanged.end(), false) != unchanged.end()) carried.reset();
  }
  // The definitions the record lacks, found by a pass beside them (both
  // ascending); the record is carried only when that pass proves it.
  std::vector<id::ObjectId> lacking;
  std::size_t kept = 0;
  if (carried) {
    replay_checkpoint::DefinitionsInPlace::Pass in = carried->pass();
    bool more = in.next();
    for (const id::ObjectId& id : definitions) {
      while (more && in.id() < id) more = in.next();
      if (more && in.id() == id)
        ++kept;
      else
        lacking.push_back(id);
    }
    while (more) more = in.next();
    if (!in.proved()) carried.reset();
  }
  if (!carried) {
    const std::vector<Result<store::ObjectStore::MeasuredLength>> measured = measure_definitions(repo, definitions);
    (void)replay_checkpoint::write_definitions_streamed(
        repo.control_dir, measured_count(measured), [&](replay_checkpoint::DefinitionsSink& out) {
          for (std::size_t i = 0; i < definitions.size(); ++i)
            if (measured[i]) out.add({definitions[i], measured[i]->identity, measured[i]->canonical_length});
          return true;
        });
    return;
  }
  const std::vector<Result<store::ObjectStore::MeasuredLength>> measured =
      repo.objects.measure_canonical_lengths(lacking);
  // A second pass lays the new record out, copying each carried entry from
  // a window read for the copy; it must find what the first found, and be
  // proved itself, or nothing is published.
  (void)replay_checkpoint::write_definitions_streamed(
      repo.control_dir, kept + measured_count(measured), [&](replay_checkpoint::DefinitionsSink& out) {
        replay_checkpoint::DefinitionsInPlace::Pass in = carried->pass();
        bool more = in.next();
        std::size_t next = 0;
        for (const id::ObjectId& id : definitions) {
          while (more && in.id() < id) more = in.next();
          if (more && in.id() == id) {
            out.add_entry(in.entry());
          } else {
            if (next == lacking.size() || lacking[next] != id) return false;
            const Result<store::ObjectStore::MeasuredLength>& one = measured[next++];
            if (one) out.add({id, one->identity, one->canonical_length});
          }
        }
        while (more) more = in.next();
        return in.proved() && next == lacking.size();
      });
}

// Writes the checkpoint of `snapshot`, the replay of every Event of `ns`,
// and the record of shards against it; then the IDs of the definitions its
// Events name, ascending, for the record of definitions
// (write_definitions_for_refresh), which needs nothing else of `snapshot`.
// Best effort: a checkpoint that cannot be made or written is skipped, and
// then none.
using Definitions = std::optional<std::vector<id::ObjectId>>;
Definitions write_checkpoint_of(const repository::Repository& repo, const EventObjectNamespace& ns,
                                const LedgerSnapshot& snapshot) {
  // A walk still waiting on its record has no identity per Event: nothing
  // to write from.
  if (!ns.identified() || ns.proved_pending || snapshot.events.size() != ns.event_ids.size()) return std::nullopt;
  const std::optional<digest::Digest> marker = replay_checkpoint::marker_digest(repo.control_dir);
  if (!marker) return std::nullopt;
  replay_checkpoint::Header header;
  header.projection_tag = replay_checkpoint::projection_tag();
  header.repository_format = repo.format;
  header.marker_digest = *marker;
  // Each covered Event goes with its identity straight into its group in
  // the staging file, in the order of both lists (no list of them is held):
  // the identities a completed walk left to the checkpoint come from its
  // groups; when one cannot be read, the write is dropped and every
  // identity taken from a walk as written. Every Event needs one. The body
  // then goes to the staging file a window at a time as it is encoded,
  // never held whole: at a million Events it is hundreds of megabytes.
  shard_record::Identities taken = shard_record::Identities::None;
  const auto cover = [&](const std::function<bool(const replay_checkpoint::CoveredEvent&)>& add) {
    auto at = snapshot.events.begin();
    bool whole = true;
    taken = shard_record::each_identity(
        ns, [&](const id::ObjectId& event_id, const std::optional<unix_fs::FileIdentity>& identity) {
          if (!whole) return;
          // A verified Event is in its one canonical form (the decoder
          // re-encodes it and compares), so its encoding is as long as its
          // header declared; an Event held from the checkpoint in place is
          // as long as its bytes there, which were that encoding, and is not
          // decoded to learn it.
          whole = at != snapshot.events.end() && at.key() == event_id && identity &&
                  add({event_id.digest, *identity, snapshot.events.canonical_length(at)});
          if (whole) ++at;
        });
    if (taken != shard_record::Identities::Taken || !whole || at != snapshot.events.end()) return false;
    // The namespace lists exactly the snapshot's Events, in their order, so
    // the fingerprint of their set is taken from its list as it lies
    // (runs of the old checkpoint's list and its own), not from a list of
    // the snapshot's keys made for it (at a million Events, 32 MB). The
    // header's fixed fields are laid out last, after the body.
    const std::optional<digest::Digest> fingerprint = fingerprint_digest(event_id_set_fingerprint(ns.event_ids));
    if (!fingerprint) return false;
    header.event_set_fingerprint = *fingerprint;
    return true;
  };
  digest::Digest seal{};
  if (!replay_checkpoint::write_streamed_covering(
          repo.control_dir, header, ns.event_ids.size(), cover,
          [&](BodySink& sink) { return encode_snapshot_body(snapshot, sink); }, &seal)) {
    if (taken == shard_record::Identities::GroupUnproved) {
      Result<EventObjectNamespace> walked = event_namespace_with_limit(repo, std::nullopt);
      if (walked && walked->completed_from == nullptr) return write_checkpoint_of(repo, *walked, snapshot);
    }
    return std::nullopt;
  }
  // The record of shards needs no identity: the checkpoint took every one
  // from this very walk.
  shard_record::record_written(repo.control_dir, ns, seal);
  // What a query load of these Events measures of their definitions, so
  // that it reads a header only where a file changed since.
  return distinct_definitions(snapshot.events);
}

// write_checkpoint_of, skipped when a held Event it encodes lies in a page
// of the checkpoint in place that fails: it comes after the command's
// answer (a write's Event already stored), which used nothing of that page,
// and a checkpoint not written changes no answer. So a refresh never sends
// a command that has published to be run again.
void refresh_checkpoint(const repository::Repository& repo, const EventObjectNamespace& ns,
                        const LedgerSnapshot& snapshot) {
  try {
    if (const Definitions definitions = write_checkpoint_of(repo, ns, snapshot))
      write_definitions_for_refresh(repo, *definitions);
  } catch (const CheckpointPageUnproved&) {
  }
}

// Seeds `memo` with the record, each entry's object file taken by one statx.
void seed_recorded_ancestry(const repository::Repository& repo, ProcessMemo& memo) {
  std::vector<replay_checkpoint::RecordedCheckpoint> recorded = replay_checkpoint::read_ancestry(repo.control_dir);
  if (recorded.empty()) return;
  std::vector<id::ObjectId> ids;
  std::vector<unix_fs::FileIdentity> identities;
  ids.reserve(recorded.size());
  identities.reserve(recorded.size());
  for (const replay_checkpoint::RecordedCheckpoint& checkpoint : recorded) {
    ids.push_back(id::ObjectId{id::ObjectKind::Checkpoint, checkpoint.digest});
    identities.push_back(checkpoint.identity);
  }
  const std::vector<bool> unchanged = repo.objects.files_unchanged(ids, identities);
  memo.seed_recorded(std::move(recorded), unchanged);
}

// Writes the record of the ancestry this process proved once its walks read
// enough Checkpoints that no record held. Best effort, like a refresh.
void record_ancestry_if_due(const repository::Repository& repo) {
  ProcessMemo& memo = ProcessMemo::of(repo.objects);
  if (memo.read_since_recorded() < replay_checkpoint::kRecordAncestryAfter) return;
  // A Checkpoint whose parents came from an inspection would leave every
  // descendant out of the record: its file is read once more for the
  // identity of a file that holds those parents.
  for (const id::ObjectId& checkpoint_id : memo.proven_without_file()) {
    auto read = repo.objects.read_identified(checkpoint_id);
    if (!read) continue;
    const auto* checkpoint = read->object.get<object::Checkpoint>();
    if (checkpoint != nullptr && checkpoint->parents() == memo.checkpoint(checkpoint_id)->parents)
      memo.remember_file(checkpoint_id, read->identity);
  }
  std::vector<replay_checkpoint::RecordedCheckpoint> recorded;
  for (const ProcessMemo::RecordableCheckpoint& checkpoint : memo.recordable()) {
    replay_checkpoint::RecordedCheckpoint entry;
    entry.digest = checkpoint.checkpoint_id.digest;
    entry.identity = *checkpoint.facts->file;
    entry.generation = *checkpoint.facts->generation;
    entry.parents.reserve(checkpoint.facts->parents.size());
    for (const id::ObjectId& parent : checkpoint.facts->parents) entry.parents.push_back(parent.digest);
    recorded.push_back(std::move(entry));
  }
  memo.mark_recorded();
  (void)replay_checkpoint::write_ancestry(repo.control_dir, replay_checkpoint::encode_ancestry(recorded));
}

// apply_replay_suffix for a start from the checkpoint: its walks of the
// Checkpoint graph may take the recorded ancestry. When it fails, whatever
// answers next proves its own.
std::optional<LedgerSnapshot> replay_suffix_from_checkpoint(const repository::Repository& repo, LedgerSnapshot&& start,
                                                            std::size_t covered) {
  ProcessMemo& memo = ProcessMemo::of(repo.objects);
  memo.trust_recorded(&seed_recorded_ancestry);
  ReadAhead ahead = read_ahead_for_suffix(repo, start, covered);
  auto replayed = apply_replay_suffix(repo, std::move(start), covered, &ahead);
  if (!replayed) {
    memo.distrust_recorded();
    return std::nullopt;
  }
  record_ancestry_if_due(repo);
  if (keeps_records(replayed->events.size())) replayed->verification_cache.record_proved_frames(repo);
  return std::move(*replayed);
}

// Whether the refresh that a load started from the checkpoint found due,
// after replaying `replayed` Events past it, is not to be made now: left for
// the end of the command while a RefreshAfterCommand scope lives, or skipped
// because another process holds the claim on the checkpoint in place (it is
// rewriting it). A command leaves one refresh at most. Without a checkpoint
// file to claim (it was removed since), the refresh is left unclaimed. A
// tail longer than kLargestDeferredTail is refreshed in place (load.hpp).
bool refresh_left_for_later(const repository::Repository& repo, std::size_t replayed) {
  std::lock_guard guard(g_deferred_mutex);
  if (g_deferring == 0 || replayed > kLargestDeferredTail) return false;
  if (g_deferred) return true;
  std::optional<unix_fs::File> claim;
  if (auto opened = repo.control_dir.open_regular(replay_checkpoint::kFileName)) {
    const unix_fs::IoResult<bool> locked = opened->try_lock_exclusive();
    if (locked && !*locked) return true;
    if (locked) claim.emplace(std::move(*opened));
  }
  g_deferred.emplace(DeferredRefresh{repo, std::move(claim)});
  return true;
}

// The refresh left for the end of a command, under no lock: a load of the
// history as it is now, started from the checkpoint in place, and the
// checkpoint of what it replayed written when its tail is still due. Why no
// lock is needed: Event files are immutable and each is published whole by
// one rename, so a walk made while writers append lists a set of whole
// Event files; the load proves of that set what any load proves (the
// covered Events listed with their identities, the rest verified and
// extending the frontier as a closed chain), and a set caught between two
// appends in other shards, an Event without its parent, fails that proof
// and nothing is written. The checkpoint written covers exactly the Events
// replayed, keyed by them, and every later load proves it against its own
// walk; the record of shards the walk leaves holds each shard as it was
// listed, with the time taken before the listing, so a shard a writer
// changed since is listed again. Nothing here takes the written load: a
// start that fails, or a tail another refresh has covered meanwhile,
// writes nothing.
void run_deferred_refresh(DeferredRefresh job) {
  if (replay_checkpoint_ignored()) return;
  const repository::Repository& repo = job.repo;
  // The command's own state, let go as it answered, is freed before the
  // refresh loads its own in its place (at a million Events, about 120 MB).
  process_memory::await_releases();
  try {
    Result<WalkedNamespace> walked = walk_namespace_decoding_checkpoint(repo, std::nullopt);
    if (!walked || !walked->decoded) return;
    std::optional<CheckpointStart> start =
        start_from_replay_checkpoint(repo, walked->ns, std::move(walked->decoded), false);
    if (!start || !replay_checkpoint::refresh_due(start->covered, start->chain.size(), false)) return;
    start->append_chain(start->chain.size());
    std::optional<LedgerSnapshot> snapshot = replay_from_checkpoint(repo, walked->ns, std::move(*start));
    if (!snapshot) return;
    const Definitions definitions = write_checkpoint_of(repo, walked->ns, *snapshot);
    // The replayed state and the walk have served the checkpoint, and the
    // record of definitions needs only their IDs: they are let go first (at
    // a million Events, about 100 MB), here rather than on a thread of their
    // own, so that the record's reads reuse what they held.
    {
      const process_memory::ReleaseHere here;
      snapshot.reset();
      const WalkedNamespace done = std::move(*walked);
    }
    if (definitions) write_definitions_for_refresh(repo, *definitions);
  } catch (const CheckpointPageUnproved&) {
    // A page of the checkpoint in place failed: nothing is written, and the
    // next load meets the page itself.
  }
}

}  // namespace

RefreshAfterCommand::RefreshAfterCommand() {
  std::lock_guard guard(g_deferred_mutex);
  ++g_deferring;
}

RefreshAfterCommand::~RefreshAfterCommand() {
  std::optional<DeferredRefresh> job;
  {
    std::lock_guard guard(g_deferred_mutex);
    if (--g_deferring == 0) job.swap(g_deferred);
  }
  if (job) run_deferred_refresh(std::move(*job));
}

void distrust_recorded_ancestry(const repository::Repository& repo) {
  ProcessMemo::of(repo.objects).distrust_recorded();
}

std::vector<Result<store::ObjectStore::MeasuredLength>> measure_definitions(const repository::Repository& repo,
                                                                            const std::vector<id::ObjectId>& ids) {
  std::vector<std::optional<store::ObjectStore::MeasuredLength>> known;
  if (!replay_checkpoint_ignored()) {
    const std::vector<replay_checkpoint::RecordedDefinition> recorded = replay_checkpoint::read_definitions(repo.control_dir);
    if (!recorded.empty()) {
      known.resize(ids.size());
      for (std::size_t i = 0; i < ids.size(); ++i)
        if (const auto* entry = replay_checkpoint::find_definition(recorded, ids[i]))
          known[i] = store::ObjectStore::MeasuredLength{entry->canonical_length, entry->identity};
    }
  }
  return repo.objects.measure_canonical_lengths(ids, known);
}

std::vector<replay_checkpoint::RecordedDefinition> measure_recorded_definitions(const repository::Repository& repo) {
  if (replay_checkpoint_ignored()) return {};
  const std::vector<replay_checkpoint::RecordedDefinition> recorded = replay_checkpoint::read_definitions(repo.control_dir);
  std::vector<id::ObjectId> ids;
  std::vector<std::optional<store::ObjectStore::MeasuredLength>> known;
  ids.reserve(recorded.size());
  known.reserve(recorded.size());
  for (const replay_checkpoint::RecordedDefinition& entry : recorded) {
    ids.push_back(entry.id);
    known.push_back(store::ObjectStore::MeasuredLength{entry.canonical_length, entry.identity});
  }
  return recorded_definitions(ids, repo.objects.measure_canonical_lengths(ids, known));
}

std::vector<Result<store::ObjectStore::MeasuredLength>> measure_definitions(
    const repository::Repository& repo, const std::vector<id::ObjectId>& ids,
    const std::vector<replay_checkpoint::RecordedDefinition>& now) {
  std::vector<std::optional<Result<store::ObjectStore::MeasuredLength>>> found(ids.size());
  std::vector<id::ObjectId> rest;
  std::vector<std::size_t> rest_at;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (const auto* entry = replay_checkpoint::find_definition(now, ids[i])) {
      found[i].emplace(store::ObjectStore::MeasuredLength{entry->canonical_length, entry->identity});
    } else {
      rest.push_back(ids[i]);
      rest_at.push_back(i);
    }
  }
  std::vector<Result<store::ObjectStore::MeasuredLength>> read = repo.objects.measure_canonical_lengths(rest);
  for (std::size_t k = 0; k < rest.size(); ++k) found[rest_at[k]].emplace(std::move(read[k]));
  std::vector<Result<store::ObjectStore::MeasuredLength>> out;
  out.reserve(ids.size());
  for (auto& one : found) out.push_back(std::move(*one));
  return out;
}

void set_replay_checkpoint_ignored(bool ignored) { g_checkpoint_ignored.store(ignored, std::memory_order_relaxed); }

bool replay_checkpoint_ignored() { return g_checkpoint_ignored.load(std::memory_order_relaxed); }

void CheckpointStart::append_chain(std::size_t count) {
  // The order grows only past the room the decoder left it (a chain
  // longer than a load replays before it refreshes the checkpoint), and
  // then once, to its length with room for what a write appends, not by
  // doubling a list of every covered Event.
  const std::size_t first = snapshot.order.size() - covered;
  const std::size_t last = std::min(count, chain.size());
  const std::size_t needed = snapshot.order.size() + (last - first) + CausalIndex::kAppendRoom;
  if (first < last && needed > snapshot.order.capacity()) snapshot.order.reserve(needed);
  for (std::size_t i = first; i < count && i < chain.size(); ++i) {
    snapshot.events.insert(chain_events.extract(chain[i]));
    snapshot.order.push_back(chain[i]);
  }
}

std::optional<DecodedReplayCheckpoint> decode_replay_checkpoint(const repository::Repository& repo,
                                                                const EventsDecoded& events_decoded) {
  if (replay_checkpoint_ignored()) return std::nullopt;
  std::unique_ptr<replay_checkpoint::StreamedCheckpoint> stream =
      replay_checkpoint::StreamedCheckpoint::open(repo.control_dir);
  if (!stream) return std::nullopt;
  return decode_checkpoint(repo, *stream, events_decoded);
}

std::optional<CheckpointStart> start_from_replay_checkpoint(const repository::Repository& repo,
                                                            const EventObjectNamespace& ns,
                                                            std::optional<DecodedReplayCheckpoint> decoded,
                                                            bool with_lengths) {
  if (replay_checkpoint_ignored() || ns.event_ids.empty() || !decoded) return std::nullopt;
  return prove_checkpoint(repo, ns, std::move(*decoded), with_lengths);
}

std::optional<CheckpointStart> start_from_replay_checkpoint(const repository::Repository& repo,
                                                            const EventObjectNamespace& ns, bool with_lengths) {
  if (replay_checkpoint_ignored() || ns.event_ids.empty()) return std::nullopt;
  return start_from_replay_checkpoint(repo, ns, decode_replay_checkpoint(repo), with_lengths);
}

std::optional<LedgerSnapshot> replay_from_checkpoint(const repository::Repository& repo,
                                                     const EventObjectNamespace& ns, CheckpointStart&& start) {
  auto replayed = replay_suffix_from_checkpoint(repo, std::move(start.snapshot), start.covered);
  if (!replayed) return std::nullopt;
  if (!ns.verify_attached()) {
    distrust_recorded_ancestry(repo);
    return std::nullopt;
  }
  return std::move(*replayed);
}

std::optional<LedgerSnapshot> snapshot_at_cut_from_checkpoint(const repository::Repository& repo,
                                                               const LedgerSnapshot& snapshot,
                                                               const id::ObjectId& cut) {
  if (replay_checkpoint_ignored()) return std::nullopt;
  const CausalIndex& causal = snapshot.causal_index();
  if (causal.size() != snapshot.order.size() || causal.size() != snapshot.events.size()) return std::nullopt;
  const std::optional<std::uint32_t> at = causal.position(cut);
  if (!at || !causal.closed(*at)) return std::nullopt;
  // A checkpoint that covers Events after the cut cannot start it (below):
  // known from its first bytes, before the whole is read and decoded.
  const std::optional<std::uint64_t> declared = replay_checkpoint::read_covered_count(repo.control_dir);
  if (!declared || *declared == 0 || *declared > std::uint64_t{*at} + 1) return std::nullopt;
  std::optional<DecodedReplayCheckpoint> decoded = decode_replay_checkpoint(repo);
  if (!decoded) return std::nullopt;
  LedgerSnapshot& start = decoded->snapshot;
  start.verification_cache.prove_blobs_by_status(kFrameRecord);
  const std::size_t covered = start.order.size();
  if (covered == 0 || covered > std::size_t{*at} + 1 ||
      !std::equal(start.order.begin(), start.order.end(), snapshot.order.begin()))
    return std::nullopt;
  // The Events after it up to the cut, a closed chain on its frontier,
  // copied: the caller's snapshot answers the written replay if this fails.
  std::vector<id::ObjectId> parents = start.frontier;
  for (std::size_t p = covered; p <= *at; ++p) {
    const id::ObjectId& event_id = snapshot.order[p];
    const auto found = snapshot.events.find(event_id);
    if (found == snapshot.events.end() || found->second.parents() != parents) return std::nullopt;
    start.events.emplace_hint(start.events.end(), event_id, found->second);
    start.order.push_back(event_id);
    parents = {event_id};
  }
  return replay_suffix_from_checkpoint(repo, std::move(start), covered);
}

void refresh_replay_checkpoint(const repository::Repository& repo, const EventObjectNamespace& ns,
                               const LedgerSnapshot& snapshot) {
  if (!replay_checkpoint_ignored()) refresh_checkpoint(repo, ns, snapshot);
}

void refresh_replay_checkpoint_if_due(const repository::Repository& repo, const EventObjectNamespace& ns,
                                      const LedgerSnapshot& snapshot, std::size_t covered, std::size_t replayed) {
  if (replay_checkpoint_ignored() || !replay_checkpoint::refresh_due(covered, replayed, false)) return;
  // A load that started from a checkpoint has one to claim and to start
  // the later refresh from; the written load's refresh is made here.
  if (covered > 0 && refresh_left_for_later(repo, replayed)) return;
  refresh_checkpoint(repo, ns, snapshot);
}

void refresh_replay_checkpoint_after_write(const repository::Repository& repo, const LedgerSnapshot& snapshot) {
  constexpr std::size_t kLargest = replay_checkpoint::kRefreshAfter * replay_checkpoint::kWriterTailShare;
  if (replay_checkpoint_ignored() || snapshot.events.size() > kLargest) return;
  // What the checkpoint in place declares decides only whether to write;
  // nothing of it is relied on.
  const std::size_t covered =
      static_cast<std::size_t>(replay_checkpoint::read_covered_count(repo.control_dir).value_or(0));
  if (covered > snapshot.events.size() ||
      !replay_checkpoint::refresh_due(covered, snapshot.events.size() - covered, true))
    return;
  Result<EventObjectNamespace> ns = event_namespace_with_limit(repo, std::nullopt);
  if (!ns) return;
  refresh_checkpoint(repo, *ns, snapshot);
}

namespace {

// The identity of each shard `ns` walked, by the shard's byte.
LedgerSnapshot::ShardIdentities walked_shards(const EventObjectNamespace& ns) {
  LedgerSnapshot::ShardIdentities shards;
  for (const auto& [name, state] : ns.shard_states)
    if (const std::optional<std::uint8_t> byte = shard_record::shard_byte(name)) shards[*byte] = state.identity;
  return shards;
}

}  // namespace

Result<LedgerSnapshot> load_history_from_namespace(const repository::Repository& repo, EventObjectNamespace ns,
                                                   std::optional<DecodedReplayCheckpoint> decoded) {
  if (replay_checkpoint_ignored() || ns.event_ids.empty())
    return load_authoritative_history_from_namespace(repo, std::move(ns));
  if (std::optional<CheckpointStart> start = start_from_replay_checkpoint(repo, ns, std::move(decoded), false)) {
    start->append_chain(start->chain.size());
    const std::size_t replayed = start->chain.size();
    const std::size_t covered = start->covered;
    if (std::optional<LedgerSnapshot> snapshot = replay_from_checkpoint(repo, ns, std::move(*start))) {
      // Its Events are the covered ones and every other one `ns` lists:
      // exactly the listed IDs, in their ascending order (with room for the
      // one a write adds, or in the runs a completed walk holds them in).
      // Handed over whole unless a refresh still needs the namespace, which
      // is not kept past this load.
      snapshot->keep_walked_shards(walked_shards(ns));
      if (!replay_checkpoint::refresh_due(covered, replayed, false) || refresh_left_for_later(repo, replayed)) {
        ns.event_ids.reserve(ns.event_ids.size() + 1);
        snapshot->keep_event_ids(std::move(ns.event_ids));
        return std::move(*snapshot);
      }
      // A list in runs is copied by its runs; one held whole, whole.
      EventIdList listed = ns.event_ids;
      listed.reserve(ns.event_ids.size() + 1);
      snapshot->keep_event_ids(std::move(listed));
      refresh_replay_checkpoint_if_due(repo, ns, *snapshot, covered, replayed);
      return std::move(*snapshot);
    }
  }
  // The written load answers, whatever stopped the start from the checkpoint.
  LedgerSnapshot snapshot = QUORL_TRY(load_authoritative_history_from_namespace(repo, ns));
  refresh_replay_checkpoint_if_due(repo, ns, snapshot, 0, snapshot.events.size());
  record_ancestry_if_due(repo);
  return snapshot;
}

Result<LedgerSnapshot> load_history_from_namespace(const repository::Repository& repo, EventObjectNamespace ns) {
  std::optional<DecodedReplayCheckpoint> decoded;
  if (!replay_checkpoint_ignored() && !ns.event_ids.empty()) decoded = decode_replay_checkpoint(repo);
  return load_history_from_namespace(repo, std::move(ns), std::move(decoded));
}

namespace {

std::atomic<bool> g_read_ahead_ignored{false};

// Whether the checkpoint's name still leads to the file `decoded` was read
// from, unchanged. A status that cannot be had proves nothing.
bool still_at_its_name(const repository::Repository& repo, const DecodedReplayCheckpoint& decoded) {
  const auto now = unix_fs::identify(repo.control_dir, replay_checkpoint::kFileName);
  return now && S_ISREG(now->mode) && now->identity == decoded.file;
}

}  // namespace

void set_checkpoint_read_ahead_ignored(bool ignored) { g_read_ahead_ignored.store(ignored); }

bool checkpoint_declares_past(const repository::Repository& repo, const std::optional<EventLimit>& limit) {
  if (!limit) return false;
  const std::optional<std::uint64_t> covered = replay_checkpoint::read_covered_count(repo.control_dir);
  return covered && *covered > limit->maximum;
}

Result<WalkedNamespace> walk_namespace_decoding_checkpoint(const repository::Repository& repo,
                                                            const std::optional<EventLimit>& limit,
                                                            const EventsDecoded& events_decoded,
                                                            const HistoryLocking& locking) {
  if (replay_checkpoint_ignored()) {
    if (locking) QUORL_TRY(locking());
    return WalkedNamespace{QUORL_TRY(event_namespace_with_limit(repo, limit)), {}};
  }
  // The walk takes the shards the record of shards proves unchanged from
  // their counts; they are filled in once the checkpoint they extend is
  // decoded and proved. The identities of the files it lists wait for the
  // checkpoint too, which holds those of the Events it covers
  // (event_namespace.hpp).
  std::optional<shard_record::Record> record;
  const auto walk = [&]() -> Result<EventObjectNamespace> {
    record = shard_record::read(repo.control_dir);
    if (!record) return event_namespace_with_limit(repo, limit, nullptr, EventFileIdentities::Deferred);
    const ShardProver prover = shard_record::prover(*record);
    return event_namespace_with_limit(repo, limit, &prover, EventFileIdentities::Deferred);
  };
  // The checkpoint's proofs that need no namespace (its read, key, body
  // digest and decoding) run here while a thread of its own walks the
  // namespace; the walk's answer is awaited before anything else, so a walk
  // that fails answers as it would alone, and its thread is joined on
  // every way out.
  std::optional<Result<EventObjectNamespace>> walked;
  std::thread walker = checkpoint_declares_past(repo, limit) ? std::thread() : thread_pool::try_start([&] {
    if (locking)
      if (Result<void> locked = locking(); !locked) {
        walked.emplace(fail(std::move(locked).error()));
        return;
      }
    walked.emplace(walk());
  });
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{walker};
  WalkedNamespace out;
  if (!walker.joinable()) {
    // No thread to be had, or a checkpoint past the limit: the lock and the
    // walk first, then the checkpoint, one after the other.
    if (locking) QUORL_TRY(locking());
    out.ns = QUORL_TRY(walk());
    if (!out.ns.event_ids.empty() || out.ns.proved_pending) out.decoded = decode_replay_checkpoint(repo, events_decoded);
  } else {
    out.decoded = decode_replay_checkpoint(repo, events_decoded);
    walker.join();
    out.ns = QUORL_TRY(std::move(*walked));
    // Decoded while the lock may not yet have been held: kept only if it is
    // still the checkpoint.
    if (locking && out.decoded && !still_at_its_name(repo, *out.decoded))
      out.decoded = decode_replay_checkpoint(repo, events_decoded);
  }
  take_listed_identities(out.ns, out.decoded ? out.decoded->covered.get() : nullptr);
  if (out.ns.proved_pending &&
      !(out.decoded && shard_record::complete(out.ns, out.decoded->covered, *record)))
    // Not the record of this checkpoint, or not of these shards: the walk as written answers.
    out.ns = QUORL_TRY(event_namespace_with_limit(repo, limit));
  if (out.ns.event_ids.empty()) {
    out.decoded.reset();
    return out;
  }
  if (out.decoded && keeps_records(out.ns.event_ids.size()))
    shard_record::record_walk(repo.control_dir, out.ns, *out.decoded->covered, record);
  return out;
}

Result<LedgerSnapshot> load_history_locked(const repository::Repository& repo, const std::optional<EventLimit>& limit) {
  if (replay_checkpoint_ignored())
    return load_authoritative_history_from_namespace(repo, QUORL_TRY(event_namespace_with_limit(repo, limit)));
  WalkedNamespace walked = QUORL_TRY(walk_namespace_decoding_checkpoint(repo, limit));
  return load_history_from_namespace(repo, std::move(walked.ns), std::move(walked.decoded));
}

Result<LedgerSnapshot> load_history_locking(const repository::Repository& repo, const HistoryLocking& locking) {
  if (replay_checkpoint_ignored() || g_read_ahead_ignored.load()) {
    QUORL_TRY(locking());
    return load_history_locked(repo);
  }
  WalkedNamespace walked = QUORL_TRY(walk_namespace_decoding_checkpoint(repo, std::nullopt, {}, locking));
  return load_history_from_namespace(repo, std::move(walked.ns), std::move(walked.decoded));
}

Result<LedgerSnapshot> load_written_history_locked(const repository::Repository& repo) {
  EventObjectNamespace ns = QUORL_TRY(event_namespace_with_limit(repo, std::nullopt));
  return load_authoritative_history_from_namespace(repo, std::move(ns));
}

}  // namespace quorl::ledger
