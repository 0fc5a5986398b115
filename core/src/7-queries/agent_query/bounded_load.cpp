#include "agent_query/bounded_load.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/encoding.hpp"
#include "base/overloaded.hpp"
#include "base/thread_pool.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/event_payload.hpp"
#include "ledger/load/event_namespace.hpp"
#include "ledger/load/load.hpp"
#include "ledger/load/replay_checkpoint.hpp"
#include "ledger/replay/definitions.hpp"
#include "ledger/replay/replay.hpp"
#include "object/typed/typed_object.hpp"
#include "repository/repository.hpp"
#include "unix_fs/unix_fs.hpp"

namespace quorl::agent_query {

using error::Error;

namespace {

std::uint64_t saturating_add(std::uint64_t sum, std::uint64_t more) {
  return more > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                 : sum + more;
}

// `ids` with every ID after its first place removed, the rest in their
// order. An open-addressing table of positions (IDs are digests, so their
// first bytes spread evenly) spares a node allocation per ID: a load of a
// long history dedups thousands of them on its way to the first answer.
void keep_first_occurrences(std::vector<id::ObjectId>& ids) {
  if (ids.size() < 2) return;
  const std::size_t slots = std::bit_ceil(ids.size() * 2);
  const std::size_t mask = slots - 1;
  std::vector<std::uint32_t> table(slots, 0);  // position + 1; 0 is free
  const std::hash<id::ObjectId> hash;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    bool seen = false;
    for (std::size_t slot = hash(ids[i]) & mask;; slot = (slot + 1) & mask) {
      if (table[slot] == 0) {
        table[slot] = static_cast<std::uint32_t>(kept + 1);
        break;
      }
      if (ids[table[slot] - 1] == ids[i]) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    if (kept != i) ids[kept] = ids[i];
    ++kept;
  }
  ids.resize(kept);
}

// The definitions of every Event of `events`, in ID order, repeats kept.
// The walk waits on memory, one node and payload after another, so a long
// map is cut where evenly spread digests fall (IDs are digests) and its
// slices are walked on the pool, then joined in order.
std::vector<id::ObjectId> gathered_definitions(const ledger::EventMap& events) {
  constexpr std::size_t kSlices = 16;
  constexpr std::size_t kSlicedFrom = 4096;
  std::vector<id::ObjectId> gathered;
  gathered.reserve(events.size() + events.size() / 4);
  if (events.size() < kSlicedFrom) {
    for (const auto& [event_id, event] : events) ledger::append_definitions(event.payload(), gathered);
    return gathered;
  }
  std::array<ledger::EventMap::const_iterator, kSlices + 1> bounds;
  bounds.front() = events.begin();
  bounds.back() = events.end();
  for (std::size_t s = 1; s < kSlices; ++s) {
    id::ObjectId probe{id::ObjectKind::Event, {}};
    probe.digest[0] = static_cast<std::uint8_t>(s * 256 / kSlices);
    bounds[s] = events.lower_bound(probe);
  }
  std::array<std::vector<id::ObjectId>, kSlices> slices;
  thread_pool::run(kSlices, [&](std::size_t s) {
    slices[s].reserve((events.size() / kSlices) * 5 / 4);
    for (auto it = bounds[s]; it != bounds[s + 1]; ++it) ledger::append_definitions(it->second.payload(), slices[s]);
  });
  for (const std::vector<id::ObjectId>& slice : slices) gathered.insert(gathered.end(), slice.begin(), slice.end());
  return gathered;
}

// The distinct definitions replaying `events` reads, in admission order.
std::vector<id::ObjectId> ordered_definitions(const ledger::EventMap& events) {
  std::vector<id::ObjectId> ordered = gathered_definitions(events);
  keep_first_occurrences(ordered);
  return ordered;
}

// The canonical lengths of Results of measures, in their order.
std::vector<Result<std::uint64_t>> lengths_of(std::vector<Result<store::ObjectStore::MeasuredLength>> measured) {
  std::vector<Result<std::uint64_t>> lengths;
  lengths.reserve(measured.size());
  for (Result<store::ObjectStore::MeasuredLength>& one : measured) {
    if (one)
      lengths.emplace_back(one->canonical_length);
    else
      lengths.push_back(fail(std::move(one).error()));
  }
  return lengths;
}

// The admission of `ordered`, the distinct definitions of some Events in
// admission order: `known(i)` is the length of ordered[i] when this process
// read its header successfully moments before (objects are immutable); the
// others are read here, on the pool. The headers are examined in order
// afterwards, so the answer and the first failure are those of reading one
// header after another.
template <class Known>
Result<std::pair<std::uint64_t, std::uint64_t>> admit_ordered(const repository::Repository& repo,
                                                              const std::vector<id::ObjectId>& ordered,
                                                              const ReplayDefinitionBounds& bounds,
                                                              const Known& known) {
  const std::size_t admitted = static_cast<std::size_t>(std::min<std::uint64_t>(ordered.size(), bounds.definitions));
  // Each header read once: those measured already are taken, the rest read.
  std::vector<std::optional<Result<std::uint64_t>>> lengths(admitted);
  std::vector<id::ObjectId> unread;
  std::vector<std::size_t> unread_at;
  for (std::size_t i = 0; i < admitted; ++i) {
    if (const std::optional<std::uint64_t> length = known(i)) {
      lengths[i].emplace(*length);
      continue;
    }
    unread.push_back(ordered[i]);
    unread_at.push_back(i);
  }
  if (!unread.empty()) {
    std::vector<Result<std::uint64_t>> read = lengths_of(ledger::measure_definitions(repo, unread));
    for (std::size_t k = 0; k < unread.size(); ++k) lengths[unread_at[k]].emplace(std::move(read[k]));
  }
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (i >= bounds.definitions)
      return fail(Error::query_limit_exceeded(kReplayDefinitionsBound, bounds.definitions + 1, bounds.definitions));
    Result<std::uint64_t>& length = *lengths[i];
    if (!length) return fail(std::move(length).error());
    bytes = saturating_add(bytes, *length);
    if (bytes > bounds.canonical_bytes)
      return fail(Error::query_limit_exceeded(kReplayDefinitionBytesBound, bytes, bounds.canonical_bytes));
  }
  return std::pair<std::uint64_t, std::uint64_t>(ordered.size(), bytes);
}

// The definition headers of the replay checkpoint's Events, read on a thread
// of their own (itself sharing them out on the pool) while the rest of the
// checkpoint's body is decoded and the namespace walked. Only the lengths
// read successfully are taken; whatever failed is read again by the
// admission, which reports it. Joined before the admission reads what it
// found, and on every way out.
class DefinitionsReadAhead {
 public:
  // The definitions recorded beside the checkpoint are measured from the
  // start, on a thread of their own, before it is known which are needed;
  // not for a load that will most likely be refused (`measure_recorded`
  // false), where start() measures each definition itself if it comes.
  DefinitionsReadAhead(const repository::Repository& repo, std::uint64_t most, bool measure_recorded)
      : repo_(repo), most_(most) {
    if (measure_recorded)
      recorded_ = thread_pool::try_start([this] { recorded_now_ = ledger::measure_recorded_definitions(repo_); });
  }
  ~DefinitionsReadAhead() {
    if (thread_.joinable()) thread_.join();
    if (recorded_.joinable()) recorded_.join();
  }
  DefinitionsReadAhead(const DefinitionsReadAhead&) = delete;
  DefinitionsReadAhead& operator=(const DefinitionsReadAhead&) = delete;

  // Starts the reads of the definitions of `events`, as many as the count
  // budget admits; once. The map is only read here: it is moved away after.
  void start(const ledger::EventMap& events) {
    if (started_) return;
    started_ = true;
    events_ = events.size();
    ordered_ = ordered_definitions(events);
    const std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(ordered_.size(), most_));
    thread_ = thread_pool::try_start([this, most] {
      const bool whole = most == ordered_.size();
      std::vector<id::ObjectId> first;
      if (!whole) first.assign(ordered_.begin(), ordered_.begin() + static_cast<std::ptrdiff_t>(most));
      const std::vector<id::ObjectId>& wanted = whole ? ordered_ : first;
      if (recorded_.joinable()) {
        recorded_.join();
        lengths_ = lengths_of(ledger::measure_definitions(repo_, wanted, recorded_now_));
      } else {
        lengths_ = lengths_of(ledger::measure_definitions(repo_, wanted));
      }
    });
  }

  // The admission of `events`, once the reads are done: the Events handed to
  // start() themselves when `unchanged` (nothing was added to that map since)
  // and it holds as many, so that their definitions are not gathered again.
  Result<std::pair<std::uint64_t, std::uint64_t>> admit(const ledger::EventMap& events, bool unchanged,
                                                        const ReplayDefinitionBounds& bounds) {
    if (thread_.joinable()) thread_.join();
    if (started_ && unchanged && events.size() == events_)
      return admit_ordered(repo_, ordered_, bounds, [&](std::size_t i) -> std::optional<std::uint64_t> {
        if (i < lengths_.size() && lengths_[i]) return *lengths_[i];
        return std::nullopt;
      });
    MeasuredDefinitions measured;
    for (std::size_t i = 0; i < lengths_.size(); ++i)
      if (lengths_[i]) measured.emplace(ordered_[i], *lengths_[i]);
    return admit_query_replay_definitions(repo_, events, bounds, &measured);
  }

 private:
  const repository::Repository& repo_;
  std::uint64_t most_;
  bool started_ = false;
  std::size_t events_ = 0;
  std::thread thread_;
  std::vector<id::ObjectId> ordered_;
  // Of the first entries of `ordered_`; empty when no thread could start.
  std::vector<Result<std::uint64_t>> lengths_;
  // Written by `recorded_`, read once it is joined.
  std::vector<ledger::replay_checkpoint::RecordedDefinition> recorded_now_;
  std::thread recorded_;
};

using Loaded = std::pair<ledger::LedgerSnapshot, AgentQueryHistoryValidation>;

// The IDs, ascending, of the Events `ns` lists but chain[kept..]: `ns`'s own
// list when every chain Event is kept, else the list with those taken out,
// made in `storage`.
const std::vector<id::ObjectId>& kept_event_ids(const ledger::EventObjectNamespace& ns,
                                                const std::vector<id::ObjectId>& chain, std::size_t kept,
                                                std::vector<id::ObjectId>& storage) {
  if (kept >= chain.size()) return ns.event_ids.as_vector(storage);
  std::vector<id::ObjectId> unkept(chain.begin() + static_cast<std::ptrdiff_t>(kept), chain.end());
  std::sort(unkept.begin(), unkept.end());
  storage.clear();
  storage.reserve(ns.event_ids.size());
  std::set_difference(ns.event_ids.begin(), ns.event_ids.end(), unkept.begin(), unkept.end(),
                      std::back_inserter(storage));
  return storage;
}

AgentQueryHistoryValidation validation_of(std::uint64_t graph_events, std::uint64_t graph_bytes,
                                          std::uint64_t replayed, std::uint64_t definition_count,
                                          std::uint64_t definition_bytes, const GraphBounds& graph,
                                          const ReplayDefinitionBounds& definitions) {
  return AgentQueryHistoryValidation{std::string(kRequestedCausalCutCoverage),
                                     graph_events,
                                     graph_bytes,
                                     replayed,
                                     definition_count,
                                     definition_bytes,
                                     definitions.definitions,
                                     definitions.canonical_bytes,
                                     0,
                                     graph.events,
                                     graph.canonical_bytes};
}

// The load started from the replay checkpoint (load.hpp), with the answer
// of the written load below: none whenever that load must answer itself.
//
// The graph budget is charged from the recorded lengths of the covered
// Events and the declared lengths of the Events read, in ID order, after
// every uncovered Event was read: the sum at which the written load's
// one-by-one read would stop is the same, and no Event before that place
// failed to read. A cut is taken only when its closure is the covered
// Events and a prefix of the chain (the cut is the covered frontier or one
// chain Event); the fingerprint is then the one check left that can fail.
// Any other cut, any failed check, and any failure of the admission or the
// replay leave the answer to the written load, so that its error and its
// order are the ones reported.
std::optional<Result<Loaded>> load_from_checkpoint(const repository::Repository& repo,
                                                   const ledger::EventObjectNamespace& ns,
                                                   std::optional<ledger::DecodedReplayCheckpoint> decoded,
                                                   const std::optional<AgentQuerySnapshot>& frozen,
                                                   const GraphBounds& graph,
                                                   const ReplayDefinitionBounds& definitions,
                                                   DefinitionsReadAhead& ahead) {
  std::optional<ledger::CheckpointStart> start =
      ledger::start_from_replay_checkpoint(repo, ns, std::move(decoded), true);
  if (!start) return std::nullopt;
  std::uint64_t graph_bytes = 0;
  for (const std::uint64_t length : start->canonical_lengths) {
    graph_bytes = saturating_add(graph_bytes, length);
    if (graph_bytes > graph.canonical_bytes)
      return Result<Loaded>(
          fail(Error::query_limit_exceeded(kGraphCanonicalBytesBound, graph_bytes, graph.canonical_bytes)));
  }

  std::size_t kept_chain = start->chain.size();
  if (frozen) {
    const std::vector<id::ObjectId>& cut = frozen->causal_cut;
    if (cut == start->snapshot.frontier) {
      kept_chain = 0;
    } else {
      if (cut.size() != 1) return std::nullopt;
      auto at = std::find(start->chain.begin(), start->chain.end(), cut.front());
      if (at == start->chain.end()) return std::nullopt;
      kept_chain = static_cast<std::size_t>(at - start->chain.begin()) + 1;
    }
  }
  start->append_chain(kept_chain);
  // The proof made the covered Events and the chain exactly the Events the
  // namespace lists, so the kept ones are those listed but the chain's after
  // the kept: their IDs, ascending, without a walk of the map.
  std::vector<id::ObjectId> unkept_ids;
  const std::vector<id::ObjectId>& kept_ids = kept_event_ids(ns, start->chain, kept_chain, unkept_ids);
  const bool ids_known = kept_ids.size() == start->snapshot.events.size();
  if (frozen && (ids_known ? ledger::event_id_set_fingerprint(kept_ids)
                           : ledger::event_set_fingerprint(start->snapshot.events)) != frozen->event_set_fingerprint)
    return std::nullopt;

  const std::uint64_t replayed = start->snapshot.events.size();
  auto admitted = ahead.admit(start->snapshot.events, kept_chain == 0, definitions);
  if (!admitted) return std::nullopt;
  const bool whole = kept_chain == start->chain.size();
  const std::size_t new_events = kept_chain;
  const std::size_t covered = start->covered;
  std::optional<ledger::LedgerSnapshot> snapshot = ledger::replay_from_checkpoint(repo, ns, std::move(*start));
  if (!snapshot) return std::nullopt;
  if (ids_known) snapshot->keep_event_set_fingerprint_of(kept_ids);
  if (whole) ledger::refresh_replay_checkpoint_if_due(repo, ns, *snapshot, covered, new_events);
  AgentQueryHistoryValidation validation = validation_of(ns.event_ids.size(), graph_bytes, replayed, admitted->first,
                                                         admitted->second, graph, definitions);
  return Result<Loaded>(Loaded(std::move(*snapshot), std::move(validation)));
}

}  // namespace

Result<std::pair<std::uint64_t, std::uint64_t>> admit_query_replay_definitions(
    const repository::Repository& repo, const ledger::EventMap& events, const ReplayDefinitionBounds& bounds,
    const MeasuredDefinitions* measured) {
  const std::vector<id::ObjectId> ordered = ordered_definitions(events);
  return admit_ordered(repo, ordered, bounds, [&](std::size_t i) -> std::optional<std::uint64_t> {
    if (measured == nullptr) return std::nullopt;
    if (const auto found = measured->find(ordered[i]); found != measured->end()) return found->second;
    return std::nullopt;
  });
}

Result<std::pair<ledger::LedgerSnapshot, AgentQueryHistoryValidation>> load_agent_query_history_v2(
    const repository::Repository& repo, const std::optional<AgentQuerySnapshot>& frozen, const GraphBounds& graph,
    const ReplayDefinitionBounds& definitions) {
  // The replay checkpoint is decoded while the namespace is walked, and the
  // definition headers of its Events read while the rest of it is decoded.
  const ledger::EventLimit limit{graph.events, std::string(kGraphEventsBound)};
  DefinitionsReadAhead ahead(repo, definitions.definitions, !ledger::checkpoint_declares_past(repo, limit));
  ledger::WalkedNamespace walked = QUORL_TRY(ledger::walk_namespace_decoding_checkpoint(
      repo, limit,
      [&](const ledger::EventMap& events) { ahead.start(events); }));
  const ledger::EventObjectNamespace& ns = walked.ns;
  QUORL_CHECK(ns.verify_attached());
  if (std::optional<Result<Loaded>> loaded =
          load_from_checkpoint(repo, ns, std::move(walked.decoded), frozen, graph, definitions, ahead))
    return std::move(*loaded);
  std::uint64_t graph_bytes = 0;
  ledger::EventMap events = QUORL_TRY(ledger::read_namespace_events(
      repo, ns, ledger::EventBytesLimit{graph.canonical_bytes, std::string(kGraphCanonicalBytesBound)}, graph_bytes));
  const std::uint64_t graph_events = events.size();

  std::vector<id::ObjectId> legacy;
  for (const auto& [event_id, event] : events)
    if (!event.payload().is_operation_committed()) legacy.push_back(event_id);
  QUORL_CHECK(repo.validate_legacy_event_cutoff(legacy));
  // The whole graph is ordered first, so that its failures come before the
  // cut's; the replay orders the kept Events again, which can no longer
  // fail and gives the same order: Kahn's order by a fixed priority,
  // restricted to a set closed under parents, is that set's own order.
  QUORL_CHECK(ledger::topological_order(events));

  if (frozen) {
    std::vector<id::ObjectId> stack(frozen->causal_cut.begin(), frozen->causal_cut.end());
    std::set<id::ObjectId> closure;
    while (!stack.empty()) {
      const id::ObjectId event_id = stack.back();
      stack.pop_back();
      auto found = events.find(event_id);
      if (found == events.end())
        return fail(Error::query_cursor_invalid(format("causal-cut Event {} is not retained", event_id)));
      if (!closure.insert(event_id).second) continue;
      stack.insert(stack.end(), found->second.parents().begin(), found->second.parents().end());
    }
    for (auto it = events.begin(); it != events.end();) it = closure.contains(it->first) ? std::next(it) : events.erase(it);
    if (ledger::event_set_fingerprint(events) != frozen->event_set_fingerprint)
      return fail(Error::query_cursor_invalid("causal-cut fingerprint does not match the retained Event closure"));
    std::unordered_set<id::ObjectId> parents;
    for (const auto& [event_id, event] : events) parents.insert(event.parents().begin(), event.parents().end());
    std::vector<id::ObjectId> tips;
    for (const auto& [event_id, event] : events)
      if (!parents.contains(event_id)) tips.push_back(event_id);
    if (tips != frozen->causal_cut)
      return fail(Error::query_cursor_invalid("causal cut must be a sorted minimal Event frontier"));
  }

  const std::uint64_t replayed = events.size();
  const auto [definition_count, definition_bytes] =
      QUORL_TRY(admit_query_replay_definitions(repo, events, definitions));
  ledger::LedgerSnapshot snapshot = QUORL_TRY(ledger::replay_reading_ahead(repo, std::move(events)));
  // A replay of the whole graph is what the next load starts from.
  if (replayed == graph_events) ledger::refresh_replay_checkpoint_if_due(repo, ns, snapshot, 0, replayed);
  return Loaded(std::move(snapshot), validation_of(graph_events, graph_bytes, replayed, definition_count,
                                                   definition_bytes, graph, definitions));
}

}  // namespace quorl::agent_query
