// The load that starts from the replay checkpoint when it provably stands
// for the Events it covers, and the refresh of the checkpoint.
#include <algorithm>
#include <atomic>
#include <map>

#include "base/encoding.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/read_ahead.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/replay/replay.hpp"
#include "ledger/replay/snapshot_codec.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

std::atomic<bool> g_checkpoint_ignored{false};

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
std::optional<std::vector<id::ObjectId>> uncovered_events(const EventObjectNamespace& ns,
                                                          const std::vector<replay_checkpoint::CoveredEvent>& covered) {
  if (ns.event_identities.size() != ns.event_ids.size() || covered.size() > ns.event_ids.size())
    return std::nullopt;
  std::vector<id::ObjectId> uncovered;
  uncovered.reserve(ns.event_ids.size() - covered.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < ns.event_ids.size(); ++i) {
    const id::ObjectId& event_id = ns.event_ids[i];
    if (next < covered.size() && covered[next].digest == event_id.digest) {
      if (!ns.event_identities[i] || *ns.event_identities[i] != covered[next].identity) return std::nullopt;
      ++next;
    } else {
      uncovered.push_back(event_id);
    }
  }
  if (next != covered.size()) return std::nullopt;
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

// The proofs and reads of a start from the checkpoint `bytes`; none at
// the first that fails.
std::optional<CheckpointStart> prove_checkpoint(const repository::Repository& repo, const EventObjectNamespace& ns,
                                                std::string_view bytes, bool with_lengths) {
  std::optional<replay_checkpoint::Parsed> parsed = replay_checkpoint::parse(bytes);
  if (!parsed) return std::nullopt;
  const replay_checkpoint::Header& header = parsed->header;
  if (!keyed_here(repo, header) || replay_checkpoint::body_digest(parsed->body) != header.body_digest)
    return std::nullopt;
  std::optional<std::vector<id::ObjectId>> uncovered = uncovered_events(ns, header.events);
  if (!uncovered) return std::nullopt;

  // The decoded snapshot takes about what a written load of its Events
  // does: its pages are made present beside the decoding, not in it.
  populate_heap_for_events(ns.event_ids.size());
  auto decoded = decode_snapshot_body(parsed->body);
  if (!decoded) return std::nullopt;
  CheckpointStart start;
  start.snapshot = std::move(*decoded);
  LedgerSnapshot& snapshot = start.snapshot;
  // The body is the snapshot of exactly the covered Events.
  if (snapshot.events.size() != header.events.size() || snapshot.order.size() != header.events.size())
    return std::nullopt;
  std::size_t k = 0;
  for (const auto& [event_id, event] : snapshot.events)
    if (event_id.digest != header.events[k++].digest) return std::nullopt;
  if (fingerprint_digest(snapshot.event_set_fingerprint()) != header.event_set_fingerprint) return std::nullopt;

  std::vector<std::uint64_t> read_lengths;
  auto read = with_lengths ? read_namespace_events(repo, ns, *uncovered, read_lengths)
                           : read_namespace_events(repo, ns, *uncovered);
  if (!read) return std::nullopt;
  std::optional<std::vector<id::ObjectId>> chain = closed_chain(*read, snapshot.frontier);
  if (!chain) return std::nullopt;
  if (repo.legacy_event_cutoff) {
    std::vector<id::ObjectId> legacy;
    for (const EventMap* events : {&snapshot.events, &*read})
      for (const auto& [event_id, event] : *events)
        if (!event.payload().is_operation_committed()) legacy.push_back(event_id);
    std::sort(legacy.begin(), legacy.end());
    if (!repo.validate_legacy_event_cutoff(legacy)) return std::nullopt;
  }
  if (with_lengths) {
    // Both lists follow the namespace's ID order, so they merge as it is walked.
    start.canonical_lengths.reserve(ns.event_ids.size());
    std::size_t next_covered = 0;
    std::size_t next_read = 0;
    for (const id::ObjectId& event_id : ns.event_ids) {
      if (next_covered < header.events.size() && header.events[next_covered].digest == event_id.digest)
        start.canonical_lengths.push_back(header.events[next_covered++].canonical_length);
      else
        start.canonical_lengths.push_back(read_lengths.at(next_read++));
    }
  }
  start.chain = std::move(*chain);
  start.chain_events = std::move(*read);
  start.covered = snapshot.order.size();
  return start;
}

// Writes the checkpoint of `snapshot`, the replay of every Event of `ns`.
// Best effort: a checkpoint that cannot be made or written is skipped.
void refresh_checkpoint(const repository::Repository& repo, const EventObjectNamespace& ns,
                        const LedgerSnapshot& snapshot) {
  if (ns.event_identities.size() != ns.event_ids.size() || snapshot.events.size() != ns.event_ids.size()) return;
  const std::optional<digest::Digest> fingerprint = fingerprint_digest(snapshot.event_set_fingerprint());
  const std::optional<digest::Digest> marker = replay_checkpoint::marker_digest(repo.control_dir);
  if (!fingerprint || !marker) return;
  replay_checkpoint::Header header;
  header.projection_tag = replay_checkpoint::projection_tag();
  header.repository_format = repo.format;
  header.marker_digest = *marker;
  header.event_set_fingerprint = *fingerprint;
  header.events.reserve(ns.event_ids.size());
  std::size_t i = 0;
  for (const auto& [event_id, event] : snapshot.events) {
    if (ns.event_ids[i] != event_id || !ns.event_identities[i]) return;
    // A verified Event is in its one canonical form (the decoder re-encodes
    // it and compares), so its encoding is as long as its header declared.
    header.events.push_back({event_id.digest, *ns.event_identities[i], event.encode_canonical().size()});
    ++i;
  }
  const std::string body = encode_snapshot_body(snapshot);
  header.body_length = body.size();
  header.body_digest = replay_checkpoint::body_digest(body);
  (void)replay_checkpoint::write_file(repo.control_dir, header, body);
}

}  // namespace

void set_replay_checkpoint_ignored(bool ignored) { g_checkpoint_ignored.store(ignored, std::memory_order_relaxed); }

bool replay_checkpoint_ignored() { return g_checkpoint_ignored.load(std::memory_order_relaxed); }

void CheckpointStart::append_chain(std::size_t count) {
  for (std::size_t i = snapshot.order.size() - covered; i < count && i < chain.size(); ++i) {
    snapshot.events.insert(chain_events.extract(chain[i]));
    snapshot.order.push_back(chain[i]);
  }
}

std::optional<CheckpointStart> start_from_replay_checkpoint(const repository::Repository& repo,
                                                            const EventObjectNamespace& ns, bool with_lengths) {
  if (replay_checkpoint_ignored() || ns.event_ids.empty()) return std::nullopt;
  std::optional<std::string> bytes = replay_checkpoint::read_file(repo.control_dir);
  if (!bytes) return std::nullopt;
  return prove_checkpoint(repo, ns, *bytes, with_lengths);
}

std::optional<LedgerSnapshot> replay_from_checkpoint(const repository::Repository& repo,
                                                     const EventObjectNamespace& ns, CheckpointStart&& start) {
  auto replayed = apply_replay_suffix(repo, std::move(start.snapshot), start.covered);
  if (!replayed || !ns.verify_attached()) return std::nullopt;
  return std::move(*replayed);
}

void refresh_replay_checkpoint(const repository::Repository& repo, const EventObjectNamespace& ns,
                               const LedgerSnapshot& snapshot) {
  if (!replay_checkpoint_ignored()) refresh_checkpoint(repo, ns, snapshot);
}

Result<LedgerSnapshot> load_history_from_namespace(const repository::Repository& repo, EventObjectNamespace ns) {
  if (replay_checkpoint_ignored() || ns.event_ids.empty())
    return load_authoritative_history_from_namespace(repo, std::move(ns));
  if (std::optional<CheckpointStart> start = start_from_replay_checkpoint(repo, ns, false)) {
    start->append_chain(start->chain.size());
    const std::size_t replayed = start->chain.size();
    if (std::optional<LedgerSnapshot> snapshot = replay_from_checkpoint(repo, ns, std::move(*start))) {
      if (replayed > replay_checkpoint::kRefreshAfter) refresh_checkpoint(repo, ns, *snapshot);
      return std::move(*snapshot);
    }
  }
  // The written load answers, whatever stopped the start from the checkpoint.
  LedgerSnapshot snapshot = QUORL_TRY(load_authoritative_history_from_namespace(repo, ns));
  if (snapshot.events.size() > replay_checkpoint::kRefreshAfter) refresh_checkpoint(repo, ns, snapshot);
  return snapshot;
}

Result<LedgerSnapshot> load_written_history_locked(const repository::Repository& repo) {
  EventObjectNamespace ns = QUORL_TRY(event_namespace_with_limit(repo, std::nullopt));
  return load_authoritative_history_from_namespace(repo, std::move(ns));
}

}  // namespace quorl::ledger
