// The replay frame: full and suffix replays, the per-Event steps, cut
// snapshots and the event-set fingerprint.
#include "ledger/replay/replay.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "base/digest.hpp"
#include "base/digest_streamed.hpp"
#include "base/process_memory.hpp"
#include "base/text_format.hpp"
#include "base/unfilled_string.hpp"
#include "error/error.hpp"
#include "ledger/replay/process_memo.hpp"
#include "ledger/replay/replayer.hpp"
#include "ledger/replay/rules.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

using error::Error;

error::Error invalid_history(std::optional<id::ObjectId> event_id, std::string reason) {
  return Error::invalid_history(event_id, std::move(reason));
}

const history::EventPayload& semantic_payload(const history::Event& event) {
  if (const auto* wrapper = event.payload().get_if<history::OperationCommitted>()) return *wrapper->effect;
  return event.payload();
}

std::string event_set_fingerprint(const EventMap& events) {
  // One contiguous input, so that BLAKE3 hashes whole chunks at a time.
  std::string digests;
  digests.reserve(events.size() * sizeof(id::Digest));
  // The keys alone: a held Event is not decoded for its ID.
  for (auto it = events.begin(); it != events.end(); ++it)
    digests.append(reinterpret_cast<const char*>(it.key().digest.data()), it.key().digest.size());
  return id::encode_hex(digest::domain_hash(kEventSetFingerprintDomain, digests));
}

namespace {

constexpr std::size_t kDigest = sizeof(id::Digest);

std::atomic<bool> g_inserted_rehash_ignored{false};

// The digests of a list of IDs, one after another, copied out a span at a
// time as the hash takes them (side by side for a long list), never joined
// into one buffer of them all: the same digest without memory fresh for
// each ID. `copy(k, n, into)` copies the digests of IDs [k, k + n); a span
// cut across a digest takes that digest's part. The digests a span reaches
// are copied in one call, so that a list read in blocks reads each block
// the span lies in once, not again for the digest cut at either end.
// A `copy` that answers false could not have the digests: the span is
// then none.
template <class Copy>
digest::PayloadSpans digest_spans(Copy copy) {
  const auto copied = [copy](std::size_t k, std::size_t n, char* into) {
    if constexpr (std::is_same_v<std::invoke_result_t<Copy, std::size_t, std::size_t, char*>, bool>) {
      return copy(k, n, into);
    } else {
      copy(k, n, into);
      return true;
    }
  };
  return [copied](std::uint64_t offset, std::size_t length, char* buffer) -> const char* {
    if (length == 0) return buffer;
    const auto k = static_cast<std::size_t>(offset / kDigest);
    const auto within = static_cast<std::size_t>(offset % kDigest);
    const std::size_t count = (within + length + kDigest - 1) / kDigest;
    if (within == 0 && length % kDigest == 0) return copied(k, count, buffer) ? buffer : nullptr;
    std::string whole = base::unfilled_string(count * kDigest);
    if (!copied(k, count, whole.data())) return nullptr;
    std::memcpy(buffer, whole.data() + within, length);
    return buffer;
  };
}

digest::PayloadSpans digests_of(const std::vector<id::ObjectId>& ascending) {
  return digest_spans([&ascending](std::size_t k, std::size_t n, char* into) {
    digests_into(ascending.data() + k, n, into);
  });
}
// A list in runs straight from its runs: the blocks of a checkpoint's list
// it reads are not kept (EventIdList::copy_digests).
digest::PayloadSpans digests_of(const EventIdList& ascending) {
  return digest_spans([&ascending](std::size_t k, std::size_t n, char* into) { ascending.copy_digests(k, n, into); });
}

// Where the digest of `left_out` begins among those of `ascending`; none
// when it is not one of them. A list in runs is searched by its own
// search, which reads one block of a checkpoint's list, not one per step.
std::optional<std::uint64_t> digest_offset(const std::vector<id::ObjectId>& ascending, const id::ObjectId& left_out) {
  const auto at = std::lower_bound(ascending.begin(), ascending.end(), left_out);
  if (at == ascending.end() || *at != left_out) return std::nullopt;
  return std::uint64_t{static_cast<std::size_t>(at - ascending.begin())} * kDigest;
}
std::optional<std::uint64_t> digest_offset(const EventIdList& ascending, const id::ObjectId& left_out) {
  const std::size_t at = ascending.lower_bound(left_out);
  if (at == ascending.size() || ascending[at] != left_out) return std::nullopt;
  return std::uint64_t{at} * kDigest;
}

template <class List>
std::string fingerprint_of(const List& ascending) {
  return id::encode_hex(
      digest::domain_hash_streamed(kEventSetFingerprintDomain, std::uint64_t{ascending.size()} * kDigest, digests_of(ascending))
          .value());
}

template <class List>
std::string fingerprint_without(const List& ascending, const id::ObjectId& left_out) {
  const std::optional<std::uint64_t> cut = digest_offset(ascending, left_out);
  if (!cut) return fingerprint_of(ascending);
  const digest::PayloadSpans all = digests_of(ascending);
  return id::encode_hex(digest::domain_hash_streamed(kEventSetFingerprintDomain, std::uint64_t{ascending.size() - 1} * kDigest,
                                                     digest::spans_without(all, *cut, kDigest))
                            .value());
}

template <class List>
EventSetFingerprints fingerprints(const List& ascending, const id::ObjectId& left_out) {
  const std::optional<std::uint64_t> cut = digest_offset(ascending, left_out);
  if (!cut) {
    std::string all = fingerprint_of(ascending);
    return EventSetFingerprints{all, all};
  }
  const digest::CutDigests both = digest::domain_hash_streamed_with_cut(
                                      kEventSetFingerprintDomain, std::uint64_t{ascending.size()} * kDigest,
                                      digests_of(ascending), *cut, kDigest)
                                      .value();
  return EventSetFingerprints{id::encode_hex(both.whole), id::encode_hex(both.cut)};
}

// The fingerprint of `ascending` from `kept` (see
// LedgerSnapshot::event_set_fingerprint_after).
template <class List>
std::string fingerprint_after(const List& ascending, const id::ObjectId& added, digest::SubtreeValues& kept) {
  const std::uint64_t length = std::uint64_t{ascending.size()} * kDigest;
  const digest::PayloadSpans spans = digests_of(ascending);
  const std::optional<std::uint64_t> at = digest_offset(ascending, added);
  if constexpr (std::is_same_v<List, EventIdList>) {
    // The IDs before `added` came in, read as they lie in the checkpoint:
    // each run of them the new one moved is hashed as it was and proved by
    // the kept value of that run, which the caller proved makes up the
    // fingerprint before, so no page of the checkpoint is proved for them
    // (and a run that is not the kept one sends the hash below, which
    // proves every page it reads).
    if (at && kept.length + kDigest == length && !g_inserted_rehash_ignored.load(std::memory_order_relaxed)) {
      const std::size_t rank = static_cast<std::size_t>(*at / kDigest);
      const digest::PayloadSpans before = digest_spans([&ascending, rank](std::size_t k, std::size_t n, char* into) {
        const std::size_t below = k < rank ? std::min(n, rank - k) : 0;
        if (below != 0 && !ascending.copy_digests_unproved(k, below, into)) return false;
        return below == n || ascending.copy_digests_unproved(k + below + 1, n - below, into + below * kDigest);
      });
      const std::string_view digest(reinterpret_cast<const char*>(added.digest.data()), kDigest);
      if (const std::optional<digest::Digest> made =
              digest::domain_hash_inserted(kEventSetFingerprintDomain, kept, *at, digest, before))
        return id::encode_hex(*made);
    }
  }
  if (at && kept.length + kDigest == length) {
    // Every digest before `added` lies where it lay; from its place on each
    // one moved by a digest's length.
    const digest::ChangedRange moved{*at, length - *at};
    return id::encode_hex(
        digest::domain_hash_rehashed(kEventSetFingerprintDomain, kept, length, std::span(&moved, 1), spans).value());
  }
  return id::encode_hex(digest::domain_hash_streamed(kEventSetFingerprintDomain, length, spans, kept).value());
}

}  // namespace

void set_inserted_rehash_ignored(bool ignored) { g_inserted_rehash_ignored.store(ignored, std::memory_order_relaxed); }

std::string event_id_set_fingerprint_after(const std::vector<id::ObjectId>& ascending, const id::ObjectId& added,
                                           digest::SubtreeValues& kept) {
  return fingerprint_after(ascending, added, kept);
}
std::string event_id_set_fingerprint_after(const EventIdList& ascending, const id::ObjectId& added,
                                           digest::SubtreeValues& kept) {
  return fingerprint_after(ascending, added, kept);
}

bool event_set_values_make_up(const digest::SubtreeValues& kept, std::uint64_t count, const digest::Digest& fingerprint) {
  return count <= UINT64_MAX / kDigest && kept.length == count * kDigest &&
         digest::values_make_up(kEventSetFingerprintDomain, kept, fingerprint);
}

std::string event_id_set_fingerprint(const std::vector<id::ObjectId>& ascending) { return fingerprint_of(ascending); }
std::string event_id_set_fingerprint(const EventIdList& ascending) { return fingerprint_of(ascending); }

std::string event_id_set_fingerprint_without(const std::vector<id::ObjectId>& ascending, const id::ObjectId& left_out) {
  return fingerprint_without(ascending, left_out);
}
std::string event_id_set_fingerprint_without(const EventIdList& ascending, const id::ObjectId& left_out) {
  return fingerprint_without(ascending, left_out);
}

EventSetFingerprints event_id_set_fingerprints(const std::vector<id::ObjectId>& ascending, const id::ObjectId& left_out) {
  return fingerprints(ascending, left_out);
}
EventSetFingerprints event_id_set_fingerprints(const EventIdList& ascending, const id::ObjectId& left_out) {
  return fingerprints(ascending, left_out);
}

namespace {

// Below this many Events a snapshot is freed faster than a thread starts.
constexpr std::size_t kReleasedInBackground = 512;

}  // namespace

LedgerSnapshot::~LedgerSnapshot() {
  // Its members are moved out whole (no node is touched) and freed there;
  // what stays here is empty.
  if (events.size() >= kReleasedInBackground) process_memory::release_moved_in_background(*this);
}

const std::string& LedgerSnapshot::event_set_fingerprint() const {
  static const std::string kNeverReplayed;
  if (!replayed_) return kNeverReplayed;
  if (!fingerprint_)
    fingerprint_ = ascending_ ? event_id_set_fingerprint(*ascending_) : ledger::event_set_fingerprint(events);
  return *fingerprint_;
}

namespace {

// Whether `ascending` can be the keys of `events` in their order: as long,
// with the same first and last keys.
template <class List>
bool may_list(const List& ascending, const EventMap& events) {
  if (ascending.size() != events.size()) return false;
  return events.empty() || (ascending.front() == events.begin().key() && ascending.back() == std::prev(events.end()).key());
}

}  // namespace

const EventIdList& LedgerSnapshot::ascending_event_ids() const {
  if (ascending_) return *ascending_;
  std::vector<id::ObjectId> gathered;
  gathered.reserve(events.size() + 1);
  for (auto it = events.begin(); it != events.end(); ++it) gathered.push_back(it.key());
  // Gathered from the map itself: a snapshot never replayed keeps it too,
  // though it keeps no fingerprint.
  ascending_ = std::move(gathered);
  return *ascending_;
}

std::string LedgerSnapshot::event_set_fingerprint_without(const id::ObjectId& left_out) const {
  const EventIdList& ascending = ascending_event_ids();
  if (!replayed_ || fingerprint_) return event_id_set_fingerprint_without(ascending, left_out);
  EventSetFingerprints both = event_id_set_fingerprints(ascending, left_out);
  fingerprint_ = std::move(both.all);
  return std::move(both.without);
}

const std::string& LedgerSnapshot::event_set_fingerprint_after(const id::ObjectId& added,
                                                              digest::SubtreeValues& kept) const {
  static const std::string kNeverReplayed;
  if (!replayed_) return kNeverReplayed;
  fingerprint_ = fingerprint_after(ascending_event_ids(), added, kept);
  return *fingerprint_;
}

void LedgerSnapshot::keep_event_set_fingerprint_after(const EventIdList& hashed, std::string made) const {
  if (!replayed_ || !ascending_ || &*ascending_ != &hashed) return;
  fingerprint_ = std::move(made);
}

const EventIdList* LedgerSnapshot::kept_event_ids() const {
  return ascending_ ? &*ascending_ : nullptr;
}

void LedgerSnapshot::keep_event_ids(EventIdList ascending) const {
  if (!replayed_ || !may_list(ascending, events)) return;
  ascending_ = std::move(ascending);
}

std::optional<EventIdList> LedgerSnapshot::release_event_ids() {
  std::optional<EventIdList> out = std::move(ascending_);
  ascending_.reset();
  return out;
}

void LedgerSnapshot::keep_event_set_fingerprint_of(const std::vector<id::ObjectId>& ascending) const {
  if (!replayed_ || !may_list(ascending, events)) return;
  fingerprint_ = event_id_set_fingerprint(ascending);
  ascending_ = ascending;
}

std::vector<const EventEntry*> LedgerSnapshot::entries_in_order() const {
  events.decode_held();
  // The causal index holds the positions of a replayed snapshot; one built
  // otherwise has its Events searched for one by one.
  std::optional<std::vector<const EventEntry*>> entries = causal_.entries_in_order(events);
  if (entries && std::ranges::equal(*entries, order, {}, &EventEntry::first)) return std::move(*entries);
  std::vector<const EventEntry*> found;
  found.reserve(order.size());
  for (const id::ObjectId& event_id : order) {
    auto entry = events.find(event_id);
    found.push_back(entry == events.end() ? nullptr : &*entry);
  }
  return found;
}

std::strong_ordering operator<=>(const RelationKey& a, const RelationKey& b) {
  auto endpoint = [](const relation::RelationEndpoint& e) { return std::pair(e.variant(), e.id()); };
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  if (auto c = endpoint(a.subject) <=> endpoint(b.subject); c != 0) return c;
  return endpoint(a.antecedent) <=> endpoint(b.antecedent);
}

Replayer::Replayer(const repository::Repository& repo, LedgerSnapshot& snapshot, ReadAhead* ahead)
    : repo_(repo), s_(snapshot), ahead_(ahead), source_(repo, ahead), format_(repo.format) {
  take_inspections_ahead();
}

void Replayer::take_inspections_ahead() {
  if (ahead_ == nullptr) return;
  // Inspections made ahead prove what the replay would prove: the
  // Checkpoint whole, and its parents.
  ProcessMemo& memo = ProcessMemo::of(repo_.objects);
  for (const checkpoint::CheckpointInspection& inspection : ahead_->inspections) {
    s_.verification_cache.remember_inspection(inspection);
    memo.remember_parents(inspection.checkpoint_id, inspection.parents);
  }
  ahead_->inspections.clear();
}

namespace {

// The causal order visits the Events' map nodes in no order of their
// addresses, so each step of a large replay would begin by waiting on memory:
// the node, then the effect a wrapper holds apart. Both are asked for a few
// steps ahead. Only the processor's cache sees this; nothing is read that the
// step would not read itself.
void prefetch_entries(const std::vector<const EventEntry*>& entries, std::size_t position) {
  constexpr std::size_t kNodeAhead = 8;
  constexpr std::size_t kEffectAhead = 4;
  if (position + kNodeAhead < entries.size()) __builtin_prefetch(entries[position + kNodeAhead]);
  if (position + kEffectAhead < entries.size()) __builtin_prefetch(&semantic_payload(entries[position + kEffectAhead]->second));
}

}  // namespace

Result<void> Replayer::replay_from(std::size_t start) {
  full_ = start == 0;
  if (full_) {
    if (causal_order_ != nullptr)
      s_.causal_.rebuild(*causal_order_);
    else
      s_.causal_.rebuild(s_.events, s_.order.own());
    s_.indexes_ = ReplayIndexes();
    s_.actor_mutations.reserve(s_.order.size());
  } else {
    for (std::size_t p = s_.causal_.size(); p < s_.order.size(); ++p)
      s_.causal_.append(s_.order[p], s_.events.at(s_.order[p]).parents());
  }
  for (std::size_t p = start; p < s_.order.size(); ++p) {
    if (causal_order_ != nullptr) prefetch_entries(causal_order_->entries, p);
    if (feed_ != nullptr && p >= fed_until_) {
      fed_until_ = feed_->deliver(p, *ahead_);
      take_inspections_ahead();
    }
    QUORL_CHECK(replay_event(p));
  }
  QUORL_CHECK(finish());
  s_.replayed_ = true;
  s_.fingerprint_.reset();
  s_.ascending_.reset();
  return ok();
}

Result<void> Replayer::replay_all(const CausalOrder& causal, ReadAheadFeed* feed) {
  causal_order_ = &causal;
  feed_ = ahead_ != nullptr ? feed : nullptr;
  fed_until_ = 0;
  Result<void> replayed = replay_from(0);
  causal_order_ = nullptr;
  feed_ = nullptr;
  return replayed;
}

Result<void> Replayer::replay_event(std::size_t position) {
  const EventEntry& entry =
      causal_order_ != nullptr ? *causal_order_->entries[position] : *s_.events.find(s_.order[position]);
  event_id_ = &entry.first;
  event_ = &entry.second;
  const auto* wrapper = event_->payload().get_if<history::OperationCommitted>();
  envelope_ = wrapper != nullptr ? &wrapper->operation : nullptr;
  if (wrapper != nullptr) QUORL_CHECK(admit_wrapper(*wrapper));
  QUORL_CHECK(apply_semantic(semantic_payload(*event_)));
  if (wrapper != nullptr) QUORL_CHECK(bind_wrapper(*wrapper));
  return ok();
}

Result<void> Replayer::apply_semantic(const history::EventPayload& semantic) {
  return semantic.visit([this](const auto& payload) { return apply(payload); });
}

Result<void> Replayer::apply(const history::OperationCommitted&) {
  // The Event decoder refuses a wrapper inside a wrapper.
  return fail(invalid("OperationCommitted Event effects cannot be nested"));
}

Result<void> Replayer::require_descent(const id::ObjectId& ancestor, std::string_view reason) const {
  if (descends(ancestor)) return ok();
  return fail(invalid(std::string(reason)));
}

Result<void> Replayer::gate(std::uint32_t minimum, std::string_view reason) const {
  if (format_ < minimum) return fail(invalid(std::string(reason)));
  return ok();
}

void Replayer::record_mutation(const history::ActorId& actor, const std::string& key, history::EventType type,
                               const digest::Digest& request_digest) {
  s_.actor_mutations.insert_or_assign(std::pair(actor, key),
                                      MutationRecord{*event_id_, history::code(type), request_digest});
}

namespace {

// The full replay of `events`, with what `ahead` holds and, when given, what
// `feed` reads while it runs.
Result<LedgerSnapshot> replay_in_causal_order(const repository::Repository& repo, EventMap events, ReadAhead* ahead,
                                              ReadAheadFeed* feed) {
  LedgerSnapshot snapshot;
  snapshot.events = std::move(events);
  // Taken from the snapshot's own map, so that the entries are its nodes.
  const CausalOrder causal = QUORL_TRY(causal_order(snapshot.events));
  snapshot.order = order_ids(causal.entries);
  if (feed == nullptr) {
    QUORL_CHECK(Replayer(repo, snapshot, ahead).replay_all(causal));
    return snapshot;
  }
  // The feed reads the Events' nodes on its own threads: it is stopped
  // before they can go, on every way out of here.
  struct Stop {
    ReadAheadFeed& feed;
    ~Stop() { feed.stop(); }
  } stop{*feed};
  feed->start(causal.entries);
  QUORL_CHECK(Replayer(repo, snapshot, ahead).replay_all(causal, feed));
  return snapshot;
}

}  // namespace

Result<LedgerSnapshot> replay_events(const repository::Repository& repo, EventMap events, ReadAhead* ahead) {
  return replay_in_causal_order(repo, std::move(events), ahead, nullptr);
}

Result<LedgerSnapshot> replay_events(const repository::Repository& repo, EventMap events, ReadAheadFeed& feed) {
  ReadAhead ahead;
  return replay_in_causal_order(repo, std::move(events), &ahead, &feed);
}

Result<LedgerSnapshot> apply_replay_suffix(const repository::Repository& repo, LedgerSnapshot snapshot,
                                           std::size_t start, ReadAhead* ahead) {
  QUORL_CHECK(Replayer(repo, snapshot, ahead).replay_from(start));
  return snapshot;
}

namespace {

// The IDs of the causal closure of `cut`, found by the walk whose first
// missing Event is the failure.
Result<std::unordered_set<id::ObjectId>> closure_members(const EventMap& events,
                                                         const std::vector<id::ObjectId>& cut) {
  std::vector<id::ObjectId> stack(cut.begin(), cut.end());
  std::unordered_set<id::ObjectId> visited;
  while (!stack.empty()) {
    const id::ObjectId next = stack.back();
    stack.pop_back();
    if (!visited.insert(next).second) continue;
    auto found = events.find(next);
    if (found == events.end()) return fail(Error::operation_not_found(next));
    stack.insert(stack.end(), found->second.parents().begin(), found->second.parents().end());
  }
  return visited;
}

// The closure's Events taken out of `events` (the rest stay).
Result<EventMap> take_causal_closure(EventMap&& events, const std::vector<id::ObjectId>& cut) {
  const std::unordered_set<id::ObjectId> members = QUORL_TRY(closure_members(events, cut));
  EventMap closure;
  for (auto it = events.begin(); it != events.end();) {
    const auto next = std::next(it);
    if (members.contains(it->first)) closure.insert(closure.end(), events.extract(it));
    it = next;
  }
  return closure;
}

}  // namespace

Result<EventMap> causal_closure(const EventMap& events, const std::vector<id::ObjectId>& cut) {
  const std::unordered_set<id::ObjectId> members = QUORL_TRY(closure_members(events, cut));
  EventMap closure;
  for (const EventEntry& entry : events)
    if (members.contains(entry.first)) closure.emplace_hint(closure.end(), entry);
  return closure;
}

Result<EventMap> take_causal_closure(LedgerSnapshot&& snapshot, const std::vector<id::ObjectId>& cut) {
  const CausalIndex& causal = snapshot.causal_index();
  if (cut.size() == 1 && causal.size() == snapshot.events.size() && snapshot.events.contains(cut.front())) {
    // The parents of a closed Event were the whole frontier of the Events
    // before it, so those are all its ancestors, and none after it is.
    if (const std::optional<std::uint32_t> at = causal.position(cut.front()); at && causal.closed(*at)) {
      const std::size_t kept = std::size_t{*at} + 1;
      if (kept * 2 >= causal.size()) {
        for (std::size_t later = kept; later < causal.size(); ++later)
          snapshot.events.erase(causal.id_at(static_cast<std::uint32_t>(later)));
        return std::move(snapshot.events);
      }
      // An early cut (the retry of an old request) keeps few of many
      // Events: those are moved out, and the rest left to the snapshot,
      // whose release need not be waited for, rather than freed one by one
      // here.
      EventMap closure;
      for (std::size_t p = 0; p < kept; ++p)
        closure.insert(snapshot.events.extract(causal.id_at(static_cast<std::uint32_t>(p))));
      return closure;
    }
  }
  return take_causal_closure(std::move(snapshot.events), cut);
}

Result<LedgerSnapshot> snapshot_at_cut(const repository::Repository& repo, const EventMap& events,
                                       const std::vector<id::ObjectId>& cut) {
  return replay_events(repo, QUORL_TRY(causal_closure(events, cut)));
}

}  // namespace quorl::ledger
