// The snapshot codec: the value codec of every type a record holds, each
// record's fields bound once for both directions, and the snapshot's members
// in declaration order.
#include "ledger/replay/snapshot_codec.hpp"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/canonical.hpp"
#include "base/overloaded.hpp"
#include "base/text_format.hpp"
#include "error/error.hpp"
#include "history/payload_records.hpp"
#include "history/reader.hpp"
#include "ledger/replay/replay_restore.hpp"

namespace quorl::ledger {

// The snapshot's members, private ones included, bound in declaration order.
// The binding names every member: a member added to LedgerSnapshot breaks
// the build here until the codec writes it or says why it does not.
struct SnapshotAccess {
  static void encode(const LedgerSnapshot& snapshot, canonical::Writer& out);
  static Result<void> decode(history::HistoryReader& in, LedgerSnapshot& snapshot);
};

namespace {

using canonical::Writer;
using Reader = history::HistoryReader;

constexpr std::string_view kDomain = "quorl:replay-snapshot:v1";

error::Error malformed(std::string reason) { return error::Error::unsupported_object_format(std::move(reason)); }

// ---- Records: each one's fields, bound once ----
//
// fields(record) is the tuple of references to every member in declaration
// order. The structured binding must name exactly as many members as the
// struct has, so a member added to a record fails to compile here.

#define QUORL_RECORD_FIELDS(Record, ...)                  \
  [[maybe_unused]] auto fields(const Record& record) {    \
    const auto& [__VA_ARGS__] = record;                   \
    return std::tie(__VA_ARGS__);                         \
  }                                                       \
  template <>                                             \
  [[maybe_unused]] constexpr bool kIsRecord<Record> = true;

template <class T>
constexpr bool kIsRecord = false;

QUORL_RECORD_FIELDS(MutationRecord, event_id, event_type, request_digest)
QUORL_RECORD_FIELDS(ActorRecord, actor, registration_event_id, registered_at)
QUORL_RECORD_FIELDS(ChangeDecisionRecord, reason, decided_at, status, decision_event_id, decided_by, accepted_run_id,
                    successor_change_id)
QUORL_RECORD_FIELDS(ChangeRecord, change, created_event_id, created_at, run_ids, decision)
QUORL_RECORD_FIELDS(RunTerminal, status, candidate, terminal_event_id, finished_at, result_checkpoint_id, reason)
QUORL_RECORD_FIELDS(RunRecord, run, started_event_id, started_at, terminal)
QUORL_RECORD_FIELDS(LeaseRecord, lease, renewal_event_ids, released_event_id, released_at, acquired_at, expires_at,
                    acquired_event_id, latest_event_id)
QUORL_RECORD_FIELDS(IntentReservationRecord, reservation, reserved_event_id, reserved_at, released_event_id,
                    released_at)
QUORL_RECORD_FIELDS(EvidenceRecord, evidence, attached_event_id, attached_at)
QUORL_RECORD_FIELDS(RationaleRecord, rationale, mutation, attached_at, attachment_event_id)
QUORL_RECORD_FIELDS(ContextManifestRecord, context_manifest, mutation, attached_at, attachment_event_id)
QUORL_RECORD_FIELDS(SelectionRecord, selection_decision, accepted_at)
QUORL_RECORD_FIELDS(CanonicalMain, updated_at, main_event_id, target_checkpoint_id, change_id, run_id, actor_id)
QUORL_RECORD_FIELDS(IntegrationApplicationRecord, mutation, applied_at, result_checkpoint_id, conflict_set_id,
                    event_id, actor_id)
QUORL_RECORD_FIELDS(IntegrationResolutionView, conflict_resolution_ids, mutation, resolved_at, event_id,
                    conflict_set_id, result_checkpoint_id)
QUORL_RECORD_FIELDS(IntegrationRecord, plan, mutation, application, resolution, started_at, integration_plan_id,
                    start_event_id)
QUORL_RECORD_FIELDS(RelationKey, kind, subject, antecedent)
QUORL_RECORD_FIELDS(RelationView, kind, subject, antecedent, basis, basis_event_id, recorded_at, declaring_actor_id,
                    integration_plan_id, source_position)
QUORL_RECORD_FIELDS(TagView, name, tag_event_id, created_at, declaring_actor_id, target_main_event_id,
                    target_checkpoint_id)
QUORL_RECORD_FIELDS(CheckpointCaptureView, capture_event_id, captured_at, actor_id, change_id, run_id, workspace_id,
                    checkpoint_id, parent_checkpoint_id, capture_policy_id, stats, mutation)
QUORL_RECORD_FIELDS(WorkspaceRestoreView, restore_event_id, restored_at, actor_id, change_id, run_id, workspace_id,
                    source_checkpoint_id, capture_policy_id, path, restored_entry, mutation)
QUORL_RECORD_FIELDS(WorkspaceMutationSummary, event_type, recorded_at, mutation)
QUORL_RECORD_FIELDS(WorkspaceHistoryRecord, run_id, capture_policy_id, latest_event_id, latest_mutation,
                    latest_capture)

#undef QUORL_RECORD_FIELDS

// ---- The value codec ----
//
// put(out, value) writes a value; take<T>(in) reads one back, with every
// length and count judged against the bytes left before anything is sized
// by it.

template <class T>
struct Tag {};

template <class T>
Result<T> take(Reader& in) {
  return get(in, Tag<T>{});
}

// Enumerations stored as their wire code, each with its first and last
// enumerator (the codes between them are all taken).
template <class E>
struct CodeRange;
template <class E, E kLow, E kHigh>
struct CodeRangeOf {
  static constexpr auto low = static_cast<std::uint8_t>(kLow);
  static constexpr auto high = static_cast<std::uint8_t>(kHigh);
};
template <>
struct CodeRange<ChangeStatus> : CodeRangeOf<ChangeStatus, ChangeStatus::Open, ChangeStatus::Superseded> {};
template <>
struct CodeRange<RunStatus> : CodeRangeOf<RunStatus, RunStatus::Active, RunStatus::Failed> {};
template <>
struct CodeRange<RelationBasis>
    : CodeRangeOf<RelationBasis, RelationBasis::Declared, RelationBasis::IntegrationPlan> {};
template <>
struct CodeRange<relation::RelationKind>
    : CodeRangeOf<relation::RelationKind, relation::RelationKind::RetryOf, relation::RelationKind::Reverts> {};

// The records of the object store a snapshot holds whole, written as their
// canonical bytes and read back through their strict decoders.
template <class T>
concept StoredRecord = requires(const T& value, std::string_view bytes) {
  { value.encode_canonical() } -> std::same_as<std::string>;
  { T::decode_canonical(bytes) } -> std::same_as<Result<T>>;
};

// The history values with a codec of their own inside a record.
template <class T>
concept EmbeddedValue = OneOf<T, history::MutationEnvelopeV1, history::CaptureRecordStats, history::RestoredPathEntry>;

template <class T>
concept TypedIdentity = requires(const T& value) {
  { value.digest() } -> std::same_as<const id::Digest&>;
  { T::from_digest(id::Digest{}) } -> std::same_as<T>;
};

// A count of items each at least `least` bytes long: never more than the
// bytes left hold. Room is reserved only where an item in memory is no
// larger than its least encoding, so the input's size bounds every
// allocation.
Result<std::uint32_t> take_count(Reader& in, std::string_view label, std::size_t least = 1) {
  const std::uint32_t count = QUORL_TRY(in.read_u32(label));
  if (count > in.remaining() / least)
    return fail(malformed(format("{} count {} exceeds the bytes left", label, count)));
  return count;
}

// -- Scalars

void put(Writer& out, bool value) { out.u8(value ? 1 : 0); }
Result<bool> get(Reader& in, Tag<bool>) {
  const std::uint8_t value = QUORL_TRY(in.read_u8("flag"));
  if (value > 1) return fail(malformed(format("flag is {}; expected 0 or 1", value)));
  return value == 1;
}

void put(Writer& out, std::uint8_t value) { out.u8(value); }
Result<std::uint8_t> get(Reader& in, Tag<std::uint8_t>) { return in.read_u8("byte"); }

void put(Writer& out, std::uint32_t value) { out.u32(value); }
Result<std::uint32_t> get(Reader& in, Tag<std::uint32_t>) { return in.read_u32("number"); }

void put(Writer& out, const std::string& value) { out.bytes(value); }
Result<std::string> get(Reader& in, Tag<std::string>) {
  const std::uint32_t length = QUORL_TRY(in.read_u32("text length"));
  return std::string(QUORL_TRY(in.read_exact(length, "text")));
}

template <class E>
  requires std::is_enum_v<E> && requires { CodeRange<E>::high; }
void put(Writer& out, E value) {
  out.u8(static_cast<std::uint8_t>(value));
}
template <class E>
  requires std::is_enum_v<E> && requires { CodeRange<E>::high; }
Result<E> get(Reader& in, Tag<E>) {
  const std::uint8_t code = QUORL_TRY(in.read_u8("code"));
  if (code < CodeRange<E>::low || code > CodeRange<E>::high) return fail(malformed(format("unknown code {}", code)));
  return static_cast<E>(code);
}

void put(Writer& out, history::EventType value) { out.u8(history::code(value)); }
Result<history::EventType> get(Reader& in, Tag<history::EventType>) {
  return history::event_type_from_code(QUORL_TRY(in.read_u8("Event type")));
}

// -- Identities

void put(Writer& out, const digest::Digest& value) { out.raw(value); }
Result<digest::Digest> get(Reader& in, Tag<digest::Digest>) { return in.read_digest("digest"); }

void put(Writer& out, const id::ObjectId& value) {
  out.u8(id::code(value.kind));
  out.raw(value.digest);
}
Result<id::ObjectId> get(Reader& in, Tag<id::ObjectId>) {
  const id::ObjectKind kind = QUORL_TRY(id::kind_from_code(QUORL_TRY(in.read_u8("object kind"))));
  return id::ObjectId{kind, QUORL_TRY(in.read_digest("object digest"))};
}

template <TypedIdentity T>
void put(Writer& out, const T& value) {
  out.raw(value.digest());
}
template <TypedIdentity T>
Result<T> get(Reader& in, Tag<T>) {
  return T::from_digest(QUORL_TRY(in.read_digest("identity")));
}

void put(Writer& out, const workspace::WorkspaceId& value) { out.raw(value.bytes); }
Result<workspace::WorkspaceId> get(Reader& in, Tag<workspace::WorkspaceId>) {
  return workspace::WorkspaceId{QUORL_TRY(in.read_array<16>("Workspace ID"))};
}

void put(Writer& out, const relation::RelationEndpoint& value) {
  out.u8(static_cast<std::uint8_t>(value.variant()));
  out.raw(value.id().digest);
}
Result<relation::RelationEndpoint> get(Reader& in, Tag<relation::RelationEndpoint>) {
  const std::uint8_t variant = QUORL_TRY(in.read_u8("endpoint variant"));
  const digest::Digest digest = QUORL_TRY(in.read_digest("endpoint"));
  switch (static_cast<relation::RelationEndpoint::Variant>(variant)) {
    case relation::RelationEndpoint::Variant::Change:
      return relation::RelationEndpoint::change(history::ChangeId::from_digest(digest));
    case relation::RelationEndpoint::Variant::Run:
      return relation::RelationEndpoint::run(history::RunId::from_digest(digest));
  }
  return fail(malformed(format("unknown endpoint variant {}", variant)));
}

// -- Values with a codec of their own

void put(Writer& out, const history::Timestamp& value) { value.encode_into(out); }
Result<history::Timestamp> get(Reader& in, Tag<history::Timestamp>) {
  return history::Timestamp::decode_from(in, "Timestamp seconds", "Timestamp nanoseconds");
}

template <EmbeddedValue T>
void put(Writer& out, const T& value) {
  value.encode_into(out);
}
template <EmbeddedValue T>
Result<T> get(Reader& in, Tag<T>) {
  return T::decode_from(in);
}

template <StoredRecord T>
void put(Writer& out, const T& value) {
  out.bytes(value.encode_canonical());
}
template <StoredRecord T>
Result<T> get(Reader& in, Tag<T>) {
  const std::uint32_t length = QUORL_TRY(in.read_u32("record length"));
  return T::decode_canonical(QUORL_TRY(in.read_exact(length, "record")));
}

// -- Compositions

template <class T>
void put(Writer& out, const std::optional<T>& value);
template <class T>
void put(Writer& out, const std::vector<T>& values);
template <class A, class B>
void put(Writer& out, const std::pair<A, B>& value);
template <class K, class V>
void put(Writer& out, const std::map<K, V>& values);
template <class R>
  requires kIsRecord<R>
void put(Writer& out, const R& record);

template <class T>
Result<std::optional<T>> get(Reader& in, Tag<std::optional<T>>);
template <class T>
Result<std::vector<T>> get(Reader& in, Tag<std::vector<T>>);
template <class A, class B>
Result<std::pair<A, B>> get(Reader& in, Tag<std::pair<A, B>>);
template <class K, class V>
Result<std::map<K, V>> get(Reader& in, Tag<std::map<K, V>>);
template <class R>
  requires kIsRecord<R>
Result<R> get(Reader& in, Tag<R>);

template <class T>
void put(Writer& out, const std::optional<T>& value) {
  out.presence(value.has_value());
  if (value) put(out, *value);
}
template <class T>
Result<std::optional<T>> get(Reader& in, Tag<std::optional<T>>) {
  if (!QUORL_TRY(get(in, Tag<bool>{}))) return std::optional<T>();
  return std::optional<T>(QUORL_TRY(take<T>(in)));
}

template <class T>
void put(Writer& out, const std::vector<T>& values) {
  out.u32(static_cast<std::uint32_t>(values.size()));
  for (const T& value : values) put(out, value);
}
template <class T>
Result<std::vector<T>> get(Reader& in, Tag<std::vector<T>>) {
  const std::uint32_t count = QUORL_TRY(take_count(in, "list"));
  std::vector<T> values;
  for (std::uint32_t i = 0; i < count; ++i) values.push_back(QUORL_TRY(take<T>(in)));
  return values;
}

template <class A, class B>
void put(Writer& out, const std::pair<A, B>& value) {
  put(out, value.first);
  put(out, value.second);
}
template <class A, class B>
Result<std::pair<A, B>> get(Reader& in, Tag<std::pair<A, B>>) {
  A first = QUORL_TRY(take<A>(in));
  return std::pair<A, B>(std::move(first), QUORL_TRY(take<B>(in)));
}

// A map as its entries in key order; reading refuses any other order, so
// each map has one encoding.
template <class K, class V>
void put(Writer& out, const std::map<K, V>& values) {
  out.u32(static_cast<std::uint32_t>(values.size()));
  for (const auto& [key, value] : values) {
    put(out, key);
    put(out, value);
  }
}
template <class K, class V>
Result<std::map<K, V>> get(Reader& in, Tag<std::map<K, V>>) {
  const std::uint32_t count = QUORL_TRY(take_count(in, "map"));
  std::map<K, V> values;
  for (std::uint32_t i = 0; i < count; ++i) {
    K key = QUORL_TRY(take<K>(in));
    if (!values.empty() && !(values.rbegin()->first < key)) return fail(malformed("map keys out of order"));
    values.emplace_hint(values.end(), std::move(key), QUORL_TRY(take<V>(in)));
  }
  return values;
}

template <class R>
  requires kIsRecord<R>
void put(Writer& out, const R& record) {
  std::apply([&](const auto&... field) { (put(out, field), ...); }, fields(record));
}

// The fields read in order into slots, then the record built from them
// whole: records hold values that have no empty state.
template <class R, class... Fields>
Result<R> get_fields(Reader& in, std::tuple<const Fields&...>*) {
  std::tuple<std::optional<Fields>...> slots;
  std::optional<error::Error> failure;
  auto read = [&](auto& slot) {
    auto value = take<typename std::remove_cvref_t<decltype(slot)>::value_type>(in);
    if (!value) {
      failure = std::move(value).error();
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  std::apply([&](auto&... slot) { (read(slot) && ...); }, slots);
  if (failure) return fail(std::move(*failure));
  return std::apply([](auto&... slot) { return R{std::move(*slot)...}; }, slots);
}
template <class R>
  requires kIsRecord<R>
Result<R> get(Reader& in, Tag<R>) {
  using Fields = decltype(fields(std::declval<const R&>()));
  return get_fields<R>(in, static_cast<Fields*>(nullptr));
}

// The recorded mutations, kept unordered, in key order.
void put(Writer& out, const ActorMutations& mutations) {
  std::vector<const ActorMutations::value_type*> entries;
  entries.reserve(mutations.size());
  for (const auto& entry : mutations) entries.push_back(&entry);
  std::ranges::sort(entries, {}, &ActorMutations::value_type::first);
  out.u32(static_cast<std::uint32_t>(entries.size()));
  for (const auto* entry : entries) {
    put(out, entry->first);
    put(out, entry->second);
  }
}
Result<ActorMutations> get(Reader& in, Tag<ActorMutations>) {
  using Key = std::pair<history::ActorId, std::string>;
  const std::uint32_t count = QUORL_TRY(take_count(in, "mutation"));
  ActorMutations mutations;
  // The buckets at once rather than rehashed as the table grows: a bucket
  // takes less than the least encoding of an entry (an Actor's digest, a
  // text length, an Event ID, an Event type and a digest), so the bytes
  // left bound it.
  constexpr std::size_t kLeastMutation = 32 + 4 + 33 + 1 + 32;
  mutations.reserve(std::min<std::size_t>(count, in.remaining() / kLeastMutation));
  // The key before, in its node: a node never moves as the table grows.
  const Key* previous = nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    Key key = QUORL_TRY(take<Key>(in));
    if (previous != nullptr && !(*previous < key)) return fail(malformed("recorded mutations out of order"));
    previous = &mutations.emplace(std::move(key), QUORL_TRY(take<MutationRecord>(in))).first->first;
  }
  return mutations;
}

// ---- Events ----
//
// Each Event in `order`: its digest, then its canonical bytes. Read back,
// each must hash to its ID and appear once; the order is proved causal when
// the derived state is rebuilt.

void put_events(Writer& out, const LedgerSnapshot& snapshot) {
  out.u32(static_cast<std::uint32_t>(snapshot.order.size()));
  for (const EventEntry* entry : snapshot.entries_in_order()) {
    out.raw(entry->first.digest);
    out.bytes(entry->second.encode_canonical());
  }
}

// An ID, a length and an Event's header at the least.
constexpr std::size_t kLeastEvent = 32 + 4 + 1 + 16 + 12 + 4;

// The plain reading: each Event checked, decoded and put in the map in the
// sequence of `order`, so that the first failure is the one met first.
Result<void> get_events_in_sequence(Reader& in, LedgerSnapshot& snapshot) {
  static_assert(sizeof(id::ObjectId) <= kLeastEvent);
  const std::uint32_t count = QUORL_TRY(take_count(in, "Event", kLeastEvent));
  snapshot.order.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const id::ObjectId event_id{id::ObjectKind::Event, QUORL_TRY(in.read_digest("Event ID"))};
    const std::uint32_t length = QUORL_TRY(in.read_u32("Event length"));
    const std::string_view bytes = QUORL_TRY(in.read_exact(length, "Event"));
    if (id::ObjectId::for_payload(id::ObjectKind::Event, bytes) != event_id)
      return fail(malformed(format("Event {} does not hash to its ID", event_id)));
    history::Event event = QUORL_TRY(history::Event::decode_canonical(bytes));
    if (!snapshot.events.emplace(event_id, std::move(event)).second)
      return fail(malformed(format("Event {} is listed twice", event_id)));
    snapshot.order.push_back(event_id);
  }
  return ok();
}

// The same Events with the map built in ID order: each one's bytes found
// and checked against its ID in sequence, then the Events decoded in ID
// order and appended at the map's end, so that the map is made without a
// search and its nodes lie in the order every later walk of it takes.
// Any failure is left to the plain reading to report: it says which
// failure comes first.
Result<void> get_events_by_id(Reader& in, LedgerSnapshot& snapshot) {
  const std::uint32_t count = QUORL_TRY(take_count(in, "Event", kLeastEvent));
  // Both lists are sized by the count, each item no larger than an
  // Event's least encoding.
  static_assert(sizeof(std::string_view) + sizeof(std::uint32_t) <= kLeastEvent);
  std::vector<std::string_view> bytes_of;
  bytes_of.reserve(count);
  snapshot.order.reserve(count);
  const auto to_the_plain_reading = [] { return fail(malformed("Events to be read in sequence")); };
  for (std::uint32_t i = 0; i < count; ++i) {
    const id::ObjectId event_id{id::ObjectKind::Event, QUORL_TRY(in.read_digest("Event ID"))};
    const std::uint32_t length = QUORL_TRY(in.read_u32("Event length"));
    const std::string_view bytes = QUORL_TRY(in.read_exact(length, "Event"));
    if (id::ObjectId::for_payload(id::ObjectKind::Event, bytes) != event_id) return to_the_plain_reading();
    snapshot.order.push_back(event_id);
    bytes_of.push_back(bytes);
  }
  std::vector<std::uint32_t> by_id(count);
  for (std::uint32_t i = 0; i < count; ++i) by_id[i] = i;
  std::ranges::sort(by_id, {}, [&](std::uint32_t i) -> const id::ObjectId& { return snapshot.order[i]; });
  for (std::size_t k = 0; k < by_id.size(); ++k) {
    const id::ObjectId& event_id = snapshot.order[by_id[k]];
    if (k > 0 && snapshot.order[by_id[k - 1]] == event_id) return to_the_plain_reading();
    snapshot.events.emplace_hint(snapshot.events.end(), event_id,
                                 QUORL_TRY(history::Event::decode_canonical(bytes_of[by_id[k]])));
  }
  return ok();
}

Result<void> get_events(Reader& in, LedgerSnapshot& snapshot) {
  const Reader start = in;
  if (get_events_by_id(in, snapshot)) return ok();
  in = start;
  snapshot.events.clear();
  snapshot.order.clear();
  return get_events_in_sequence(in, snapshot);
}

}  // namespace

// ---- The snapshot ----

void SnapshotAccess::encode(const LedgerSnapshot& snapshot, Writer& out) {
  const auto& [events, order, frontier, actors, changes, runs, leases, intent_reservations, evidence, rationales,
               context_manifests, selections, integrations, relations, tags, workspaces, checkpoint_captures,
               workspace_restores, actor_mutations, repository_mutations, conflict_resolution_events,
               verification_cache, canonical_main, causal, indexes, replayed, fingerprint] = snapshot;
  // `events` and `order` are written together, `order` by the Events'
  // sequence; the memos and what the replay derives are rebuilt.
  (void)events, (void)order, (void)verification_cache, (void)causal, (void)indexes, (void)replayed,
      (void)fingerprint;
  put_events(out, snapshot);
  put(out, frontier);
  put(out, actors);
  put(out, changes);
  put(out, runs);
  put(out, leases);
  put(out, intent_reservations);
  put(out, evidence);
  put(out, rationales);
  put(out, context_manifests);
  put(out, selections);
  put(out, integrations);
  put(out, relations);
  put(out, tags);
  put(out, workspaces);
  put(out, checkpoint_captures);
  put(out, workspace_restores);
  put(out, actor_mutations);
  put(out, repository_mutations);
  put(out, conflict_resolution_events);
  put(out, canonical_main);
}

Result<void> SnapshotAccess::decode(Reader& in, LedgerSnapshot& snapshot) {
  auto& [events, order, frontier, actors, changes, runs, leases, intent_reservations, evidence, rationales,
         context_manifests, selections, integrations, relations, tags, workspaces, checkpoint_captures,
         workspace_restores, actor_mutations, repository_mutations, conflict_resolution_events, verification_cache,
         canonical_main, causal, indexes, replayed, fingerprint] = snapshot;
  (void)events, (void)order, (void)verification_cache, (void)causal, (void)indexes, (void)replayed,
      (void)fingerprint;
  auto read = [&](auto& member) -> Result<void> {
    member = QUORL_TRY(take<std::remove_cvref_t<decltype(member)>>(in));
    return ok();
  };
  QUORL_CHECK(get_events(in, snapshot));
  QUORL_CHECK(read(frontier));
  QUORL_CHECK(read(actors));
  QUORL_CHECK(read(changes));
  QUORL_CHECK(read(runs));
  QUORL_CHECK(read(leases));
  QUORL_CHECK(read(intent_reservations));
  QUORL_CHECK(read(evidence));
  QUORL_CHECK(read(rationales));
  QUORL_CHECK(read(context_manifests));
  QUORL_CHECK(read(selections));
  QUORL_CHECK(read(integrations));
  QUORL_CHECK(read(relations));
  QUORL_CHECK(read(tags));
  QUORL_CHECK(read(workspaces));
  QUORL_CHECK(read(checkpoint_captures));
  QUORL_CHECK(read(workspace_restores));
  QUORL_CHECK(read(actor_mutations));
  QUORL_CHECK(read(repository_mutations));
  QUORL_CHECK(read(conflict_resolution_events));
  QUORL_CHECK(read(canonical_main));
  return ok();
}

std::string encode_snapshot_body(const LedgerSnapshot& snapshot) {
  Writer out;
  // Room for a usual history's body at once (about 500 bytes per Event):
  // a body grown step by step is copied, and its spent buffers unmapped,
  // several times over.
  out.reserve(kDomain.size() + snapshot.order.size() * 512);
  out.raw(kDomain);
  SnapshotAccess::encode(snapshot, out);
  return std::move(out).take();
}

namespace {

Result<LedgerSnapshot> decode_members(std::string_view body) {
  Reader in(body);
  if (QUORL_TRY(in.read_exact(kDomain.size(), "domain")) != kDomain)
    return fail(malformed("not a replay snapshot"));
  LedgerSnapshot snapshot;
  QUORL_CHECK(SnapshotAccess::decode(in, snapshot));
  QUORL_CHECK(in.finish("replay snapshot"));
  QUORL_CHECK(rebuild_replayed_state(snapshot));
  return snapshot;
}

}  // namespace

Result<LedgerSnapshot> decode_snapshot_body(std::string_view body) {
  Result<LedgerSnapshot> decoded = decode_members(body);
  if (decoded) return decoded;
  // The reason alone of the codec's own refusals and its readers', the
  // whole message of any other failure (the causal order's).
  const error::Error& failure = decoded.error();
  const auto* reason = failure.field("reason");
  const std::string* text = reason != nullptr ? std::get_if<std::string>(reason) : nullptr;
  const bool own = failure.variant() == error::Variant::UnsupportedObjectFormat && text != nullptr;
  return fail(malformed(format("invalid replay snapshot: {}", own ? *text : failure.message())));
}

}  // namespace quorl::ledger
