// The snapshot codec: the value codec of every type a record holds, each
// record's fields bound once for both directions, and the snapshot's members
// in declaration order.
#include "ledger/replay/snapshot_codec.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/canonical.hpp"
#include "base/overloaded.hpp"
#include "base/thread_pool.hpp"
#include "base/text_format.hpp"
#include "base/unfilled_string.hpp"
#include "error/error.hpp"
#include "history/payload_records.hpp"
#include "history/reader.hpp"
#include "id/position_table.hpp"
#include "ledger/replay/held_map.hpp"
#include "ledger/replay/replay_restore.hpp"

namespace quorl::ledger {

// The snapshot's members, private ones included, bound in declaration order.
// The binding names every member: a member added to LedgerSnapshot breaks
// the build here until the codec writes it or says why it does not.
struct SnapshotAccess {
  // References to the members written after the Events, in declaration
  // order (`Snapshot` is LedgerSnapshot, const or not).
  template <class Snapshot>
  static auto written(Snapshot& snapshot);
  // The replay indexes, read into the snapshot and checked before they are
  // taken (replay_restore.hpp).
  static ReplayIndexes& indexes(LedgerSnapshot& snapshot) { return snapshot.indexes_; }
};

namespace {
std::atomic<bool> g_stored_indexes_ignored{false};
std::atomic<bool> g_stored_id_order_ignored{false};
std::atomic<bool> g_event_stamps_kept{false};
std::atomic<bool> g_events_copy_ignored{false};
std::atomic<bool> g_paged_listing_ignored{false};
}  // namespace

void set_stored_replay_indexes_ignored(bool ignored) {
  g_stored_indexes_ignored.store(ignored, std::memory_order_relaxed);
}

void set_stored_id_order_ignored(bool ignored) { g_stored_id_order_ignored.store(ignored, std::memory_order_relaxed); }

void set_event_stamps_kept(bool kept) { g_event_stamps_kept.store(kept, std::memory_order_relaxed); }

void set_events_copy_ignored(bool ignored) { g_events_copy_ignored.store(ignored, std::memory_order_relaxed); }

void set_paged_listing_ignored(bool ignored) { g_paged_listing_ignored.store(ignored, std::memory_order_relaxed); }

bool lists_decoded_whole(bool events_decoded) {
  return events_decoded || EventMap::held_ignored() || g_stored_indexes_ignored.load(std::memory_order_relaxed) ||
         g_paged_listing_ignored.load(std::memory_order_relaxed);
}


namespace {

using canonical::Writer;
using Reader = history::HistoryReader;

constexpr std::string_view kDomain = "quorl:replay-snapshot:v11";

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
QUORL_RECORD_FIELDS(AcceptanceTarget, target_checkpoint_id, selected)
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
template <class T>
void put(Writer& out, const std::set<T>& values);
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
template <class T>
Result<std::set<T>> get(Reader& in, Tag<std::set<T>>);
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

// A set as its entries in ascending order; reading refuses any other order
// and any entry twice.
template <class T>
void put(Writer& out, const std::set<T>& values) {
  out.u32(static_cast<std::uint32_t>(values.size()));
  for (const T& value : values) put(out, value);
}
template <class T>
Result<std::set<T>> get(Reader& in, Tag<std::set<T>>) {
  const std::uint32_t count = QUORL_TRY(take_count(in, "set"));
  std::set<T> values;
  for (std::uint32_t i = 0; i < count; ++i) {
    T value = QUORL_TRY(take<T>(in));
    if (!values.empty() && !(*values.rbegin() < value)) return fail(malformed("set entries out of order"));
    values.emplace_hint(values.end(), std::move(value));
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

// ---- Skimming ----
//
// skip(in, Tag<T>) reads past a value as get would, with every framing,
// count, code and scalar judged alike, but makes nothing of a stored
// record's or a text's bytes: the record maps of a body whose digest the
// caller proves are kept as their bytes (held_map.hpp), and decoded, with
// every check of get, when first reached.

template <class T>
Result<void> skip(Reader& in, Tag<T>) {
  (void)QUORL_TRY(take<T>(in));
  return Result<void>();
}
template <StoredRecord T>
Result<void> skip(Reader& in, Tag<T>) {
  const std::uint32_t length = QUORL_TRY(in.read_u32("record length"));
  (void)QUORL_TRY(in.read_exact(length, "record"));
  return Result<void>();
}
Result<void> skip(Reader& in, Tag<std::string>) {
  const std::uint32_t length = QUORL_TRY(in.read_u32("text length"));
  (void)QUORL_TRY(in.read_exact(length, "text"));
  return Result<void>();
}
template <class T>
Result<void> skip(Reader& in, Tag<std::optional<T>>) {
  if (!QUORL_TRY(get(in, Tag<bool>{}))) return Result<void>();
  return skip(in, Tag<T>{});
}
template <class T>
Result<void> skip(Reader& in, Tag<std::vector<T>>) {
  const std::uint32_t count = QUORL_TRY(take_count(in, "list"));
  for (std::uint32_t i = 0; i < count; ++i) QUORL_CHECK(skip(in, Tag<T>{}));
  return Result<void>();
}
template <class... Fields>
Result<void> skip_fields(Reader& in, std::tuple<const Fields&...>*) {
  Result<void> done;
  (void)((done = skip(in, Tag<Fields>{}), done.has_value()) && ...);
  return done;
}
template <class R>
  requires kIsRecord<R>
Result<void> skip(Reader& in, Tag<R>) {
  using Fields = decltype(fields(std::declval<const R&>()));
  return skip_fields(in, static_cast<Fields*>(nullptr));
}

// The bytes of a record map's key, which the table reads at a known
// length; 0 for a key of any length.
template <class K>
constexpr std::size_t kKeyBytes = 0;
template <TypedIdentity K>
constexpr std::size_t kKeyBytes<K> = 32;
template <>
constexpr std::size_t kKeyBytes<id::ObjectId> = 33;

// ---- Chunks ----
//
// A member that is a container (a map, a list, the recorded mutations) is
// written as chunks of at most `entries` items each, every chunk a value of
// the container's own encoding (a u32 count and its items in order), so
// that a large member is read on several threads and its chunks joined in
// order into the container a single read would build. Every chunk but the
// last holds exactly `entries` items, the last at least one (an empty
// container is one chunk of none): a container has one encoding for each
// chunk size.

// An error for a member of other chunks than the writer makes.
error::Error misshapen_chunk(std::size_t held, std::size_t expected) {
  return malformed(format("a chunk of {} entries; expected {}", held, expected));
}

// How a member is written in chunks: not at all (one chunk, the value).
template <class T>
struct Chunking {
  static constexpr bool kChunked = false;
  using Chunk = T;
};

// What every container's chunking shares: its items listed in their
// written order, and a chunk written as a count and those items.
template <class Container, class Item>
struct ChunkedContainer {
  static constexpr bool kChunked = true;
  using Items = std::vector<const Item*>;
  static Items items(const Container& values) {
    Items out;
    out.reserve(values.size());
    for (const Item& item : values) out.push_back(&item);
    return out;
  }
  static void put_chunk(Writer& out, const Items& items, std::size_t begin, std::size_t end) {
    out.u32(static_cast<std::uint32_t>(end - begin));
    for (std::size_t i = begin; i < end; ++i) {
      if constexpr (requires { items[i]->second; }) {
        put(out, items[i]->first);
        put(out, items[i]->second);
      } else {
        put(out, *items[i]);
      }
    }
  }
};

template <class K, class V>
struct Chunking<std::map<K, V>> : ChunkedContainer<std::map<K, V>, typename std::map<K, V>::value_type> {
  using Chunk = std::map<K, V>;
  static Result<Chunk> get_chunk(Reader& in) { return take<Chunk>(in); }
  static std::size_t size(const Chunk& chunk) { return chunk.size(); }
  static Result<void> follows(const Chunk& before, const Chunk& chunk) {
    if (!(before.rbegin()->first < chunk.begin()->first)) return fail(malformed("map keys out of order"));
    return ok();
  }
  // Each node moved over whole, at the end, where the hint places it at once.
  static void join(std::map<K, V>& out, std::vector<std::optional<Chunk>>& chunks) {
    out = std::move(*chunks.front());
    for (std::size_t k = 1; k < chunks.size(); ++k)
      while (!chunks[k]->empty()) out.insert(out.end(), chunks[k]->extract(chunks[k]->begin()));
  }
};

template <class T>
struct Chunking<std::set<T>> {
  static constexpr bool kChunked = true;
  using Chunk = std::set<T>;
  using Items = std::vector<const T*>;
  static Items items(const Chunk& values) {
    Items out;
    out.reserve(values.size());
    for (const T& item : values) out.push_back(&item);
    return out;
  }
  static void put_chunk(Writer& out, const Items& items, std::size_t begin, std::size_t end) {
    out.u32(static_cast<std::uint32_t>(end - begin));
    for (std::size_t i = begin; i < end; ++i) put(out, *items[i]);
  }
  static Result<Chunk> get_chunk(Reader& in) { return take<Chunk>(in); }
  static std::size_t size(const Chunk& chunk) { return chunk.size(); }
  static Result<void> follows(const Chunk& before, const Chunk& chunk) {
    if (!(*before.rbegin() < *chunk.begin())) return fail(malformed("set entries out of order"));
    return ok();
  }
  static void join(Chunk& out, std::vector<std::optional<Chunk>>& chunks) {
    out = std::move(*chunks.front());
    for (std::size_t k = 1; k < chunks.size(); ++k)
      while (!chunks[k]->empty()) out.insert(out.end(), chunks[k]->extract(chunks[k]->begin()));
  }
};

template <class T>
struct Chunking<std::vector<T>> : ChunkedContainer<std::vector<T>, T> {
  using Chunk = std::vector<T>;
  static Result<Chunk> get_chunk(Reader& in) { return take<Chunk>(in); }
  static std::size_t size(const Chunk& chunk) { return chunk.size(); }
  static Result<void> follows(const Chunk&, const Chunk&) { return ok(); }
  static void join(std::vector<T>& out, std::vector<std::optional<Chunk>>& chunks) {
    out = std::move(*chunks.front());
    if (chunks.size() == 1) return;
    std::size_t total = 0;
    for (const std::optional<Chunk>& chunk : chunks) total += chunk->size();
    out.reserve(total);
    for (std::size_t k = 1; k < chunks.size(); ++k)
      out.insert(out.end(), std::make_move_iterator(chunks[k]->begin()), std::make_move_iterator(chunks[k]->end()));
  }
};

// The recorded mutations, written in key order, each chunk checked whole
// and then kept as its bytes (actor_mutations.hpp): the table reads an
// entry where it lies when asked for it, and an entry written again is
// those very bytes. Each chunk's entry of the table lists its count of
// entries and its first key, as a record map's does; the key is written
// whole, as an entry begins with it (the Actor's digest, then the key's
// u32 length and bytes), so that a lookup finds its chunk by the keys' own
// order. Where the caller proves each page it reads, the chunks are left
// where they lie and each is read and checked the first time a lookup
// reaches it.
template <>
struct Chunking<ActorMutations> {
  static constexpr bool kChunked = true;
  using Key = ActorMutations::Key;
  using Chunk = ActorMutations::HeldChunk;
  // The entries in key order as runs of held entries and added ones, each
  // run's first position among them all.
  struct Items {
    const ActorMutations* table = nullptr;
    std::vector<ActorMutations::Piece> pieces;
    std::vector<std::size_t> starts;
    std::size_t total = 0;
    std::size_t size() const { return total; }
  };
  static Items items(const ActorMutations& mutations) {
    Items out;
    out.table = &mutations;
    out.pieces = mutations.pieces();
    out.starts.reserve(out.pieces.size());
    for (const ActorMutations::Piece& piece : out.pieces) {
      out.starts.push_back(out.total);
      out.total += piece.size();
    }
    assert(out.total == mutations.size());
    return out;
  }
  // A held chunk not read yet is read for the run it copies alone and let
  // go after it, as a record map's are (Chunking<HeldMap>): the encoder
  // copies every chunk (twice, the first time for its length), and keeping
  // each one read would hold the table's bytes whole. The table reads one
  // again if anything later reaches into it, and each read proves its
  // pages as the first did, so each copy is the same bytes.
  static void put_chunk(Writer& out, const Items& items, std::size_t begin, std::size_t end) {
    out.u32(static_cast<std::uint32_t>(end - begin));
    if (begin == end) return;
    std::size_t p = static_cast<std::size_t>(std::upper_bound(items.starts.begin(), items.starts.end(), begin) -
                                             items.starts.begin()) - 1;
    // The chunk read last, which the next run copies from when it is of the
    // same chunk (one split by an added entry).
    std::unique_ptr<const ActorMutations::HeldChunk> read;
    std::size_t read_segment = 0;
    for (; p < items.pieces.size() && items.starts[p] < end; ++p) {
      const ActorMutations::Piece& piece = items.pieces[p];
      const std::size_t start = items.starts[p];
      const std::size_t from = std::max(begin, start) - start;
      const std::size_t to = std::min(end, start + piece.size()) - start;
      if (piece.added != nullptr) {
        ActorMutations::put_entry(out, piece.added->first, piece.added->second);
        continue;
      }
      const ActorMutations::HeldChunk* chunk = items.table->kept(piece.segment);
      if (chunk == nullptr) {
        if (read == nullptr || read_segment != piece.segment) {
          read = items.table->unkept(piece.segment);
          read_segment = piece.segment;
        }
        chunk = read.get();
      }
      out.raw(ActorMutations::entries(*chunk, piece.from + static_cast<std::uint32_t>(from),
                                      static_cast<std::uint32_t>(to - from)));
    }
  }
  // The chunk's entry of the table besides its length, from the chunk's
  // bytes `chunk`: its count of entries, then its first key as its first
  // entry begins with it, so that the entry reads no held chunk.
  static void put_entry(Writer& out, const Items&, std::string_view chunk, std::size_t begin, std::size_t end) {
    out.u32(static_cast<std::uint32_t>(end - begin));
    if (begin < end) out.raw(ActorMutations::first_key_bytes(chunk));
  }
  // The first keys as their bytes, side by side (FirstKeys), a chunk's
  // compared as its first entry begins.
  using Firsts = ActorMutations::FirstKeys;
  static std::string_view first(const Chunk& chunk) { return ActorMutations::first_key(chunk); }
  static constexpr std::string_view kOutOfOrder = "recorded mutations out of order";
  // A first key as the table lists it, taken with `next`.
  template <class Next>
  static Result<Key> take_first(Next& next) {
    Reader head(QUORL_TRY(next(32 + 4)));
    const digest::Digest actor = QUORL_TRY(head.read_digest("identity"));
    const std::uint32_t length = QUORL_TRY(head.read_u32("text length"));
    QUORL_CHECK(head.finish("chunk key"));
    Reader key(QUORL_TRY(next(length)));
    std::string text(QUORL_TRY(key.read_exact(length, "text")));
    return Key{history::ActorId::from_digest(actor), std::move(text)};
  }
  // The bytes of the first key take_first would take from `bytes` when
  // they hold it whole (the bytes it takes); none when they hold less.
  static std::optional<std::pair<std::string_view, std::size_t>> first_in(std::string_view bytes) {
    if (bytes.size() < 32 + 4) return std::nullopt;
    const auto length = static_cast<std::size_t>(canonical::from_big_endian<4>(bytes.data() + 32));
    if (length > bytes.size() - (32 + 4)) return std::nullopt;
    return std::pair{bytes.substr(0, 32 + 4 + length), 32 + 4 + length};
  }
  // Left where they lie only while held entries are kept as bytes.
  static bool placeable() { return !ActorMutations::held_ignored(); }
  static ActorMutations placed(std::vector<ActorMutations::PlacedChunk> placed, Firsts firsts,
                               std::shared_ptr<const HeldBytes> bytes) {
    return ActorMutations::of_placed(std::move(placed), std::move(firsts), std::move(bytes));
  }
  static Result<Chunk> get_chunk(Reader& in) {
    const std::string_view bytes = QUORL_TRY(in.read_exact(in.remaining(), "recorded mutations"));
    Reader entries(bytes);
    Chunk chunk = QUORL_TRY(ActorMutations::check_chunk(entries));
    QUORL_CHECK(entries.finish("replay snapshot"));
    chunk.bytes = std::string(bytes);
    return chunk;
  }
  static std::size_t size(const Chunk& chunk) { return chunk.count; }
  static Result<void> follows(const Chunk& before, const Chunk& chunk) {
    if (!ActorMutations::follows(before, chunk)) return fail(malformed("recorded mutations out of order"));
    return ok();
  }
  static void join(ActorMutations& out, std::vector<std::optional<Chunk>>& chunks) {
    std::vector<Chunk> held;
    held.reserve(chunks.size());
    for (std::optional<Chunk>& chunk : chunks) held.push_back(std::move(*chunk));
    out = ActorMutations::of_chunks(std::move(held));
  }
};

// A record map read a chunk at a time on first use where the caller proves
// the body's pages (held_map.hpp): the load makes nothing of its chunks but
// their entries of the table, and a chunk's bytes are read, checked (its
// keys in order, every value skimmed) and kept when first reached; or,
// anywhere else, each chunk decoded as a std::map is. Written, a chunk held
// and not changed gives its entries' bytes as they lie, the rest is encoded.
// Each chunk's entry of the table lists its count of entries and its first
// key besides its length, so that a held map knows where each key's chunk
// lies without reading any.
template <class K, class V>
struct Chunking<HeldMap<K, V>> {
  static constexpr bool kChunked = true;
  using Held = HeldMap<K, V>;
  using Map = std::map<K, V>;
  using Key = K;
  using Chunk = Map;
  struct Items {
    std::vector<typename Held::Piece> pieces;
    // Each piece's first position among all the entries.
    std::vector<std::size_t> starts;
    // The entries of the pieces that are not held, in order, and where
    // each such piece's begin among them.
    std::vector<const typename Map::value_type*> listed;
    std::vector<std::size_t> listed_from;
    std::size_t total = 0;
    std::size_t size() const { return total; }
    const Held* map = nullptr;
  };
  static Items items(const Held& values) {
    Items out;
    out.map = &values;
    out.pieces = values.pieces_unread();
    out.starts.reserve(out.pieces.size());
    out.listed_from.reserve(out.pieces.size());
    for (const typename Held::Piece& piece : out.pieces) {
      out.starts.push_back(out.total);
      out.listed_from.push_back(out.listed.size());
      out.total += piece.size;
      if (piece.entries != nullptr)
        for (const auto& entry : *piece.entries) out.listed.push_back(&entry);
    }
    return out;
  }
  // The piece the entry at `position` lies in.
  static std::size_t piece_of(const Items& items, std::size_t position) {
    return static_cast<std::size_t>(std::upper_bound(items.starts.begin(), items.starts.end(), position) -
                                    items.starts.begin()) - 1;
  }
  static void put_chunk(Writer& out, const Items& items, std::size_t begin, std::size_t end) {
    out.u32(static_cast<std::uint32_t>(end - begin));
    if (begin == end) return;
    for (std::size_t p = piece_of(items, begin); p < items.pieces.size() && items.starts[p] < end; ++p) {
      const typename Held::Piece& piece = items.pieces[p];
      const std::size_t start = items.starts[p];
      const std::size_t from = std::max(begin, start) - start;
      const std::size_t to = std::min(end, start + piece.size) - start;
      if (piece.entries == nullptr) {
        // A held chunk not read yet is read for this copy alone and let go
        // after it: the encoder copies each chunk of a long map (twice, the
        // first time for its length), and holding every one read would hold
        // the map's records whole. The map reads it again if anything later
        // reaches into it, and each read proves its pages as the first did.
        if (piece.held != nullptr) {
          out.raw(piece.held->entries(from, to));
        } else {
          out.raw(items.map->unkept(piece.segment)->entries(from, to));
        }
        continue;
      }
      for (std::size_t k = from; k < to; ++k) {
        const auto* entry = items.listed[items.listed_from[p] + k];
        put(out, entry->first);
        put(out, entry->second);
      }
    }
  }
  // The chunk's entry of the table besides its length, from the chunk's
  // bytes `chunk`: its count of entries, then its first key when it has
  // any, the very bytes its first entry begins with (after the chunk's
  // count), as every key of a record map is of a fixed length. So the
  // entry reads no held chunk.
  static_assert(kKeyBytes<K> > 0);
  static void put_entry(Writer& out, const Items&, std::string_view chunk, std::size_t begin, std::size_t end) {
    out.u32(static_cast<std::uint32_t>(end - begin));
    if (begin < end) out.raw(chunk.substr(4, kKeyBytes<K>));
  }
  static Result<Chunk> get_chunk(Reader& in) { return take<Map>(in); }
  static std::size_t size(const Chunk& chunk) { return chunk.size(); }
  static const K& first(const Chunk& chunk) { return chunk.begin()->first; }
  static constexpr std::string_view kOutOfOrder = "map keys out of order";
  static Result<void> follows(const Chunk& before, const Chunk& chunk) {
    if (!(before.rbegin()->first < chunk.begin()->first)) return fail(malformed("map keys out of order"));
    return ok();
  }
  // A placed chunk's bytes checked as the table lists it, with every check
  // a decoding of its keys and the framing of its values makes (held_map.hpp).
  static bool check(std::string bytes, std::uint32_t expected, const K& first_key, const K* below,
                    typename Held::HeldChunk& out) {
    Reader entries(bytes);
    const auto count = take_count(entries, "map");
    if (!count || *count != expected) return false;
    out.keys.reserve(*count);
    out.offsets.reserve(std::size_t{*count} + 1);
    for (std::uint32_t i = 0; i < *count; ++i) {
      out.offsets.push_back(static_cast<std::uint32_t>(entries.position()));
      auto key = take<K>(entries);
      if (!key) return false;
      if (out.keys.empty() ? !(*key == first_key) : !(out.keys.back() < *key)) return false;
      if (!skip(entries, Tag<V>{})) return false;
      out.keys.push_back(std::move(*key));
    }
    if (below != nullptr && !out.keys.empty() && !(out.keys.back() < *below)) return false;
    out.offsets.push_back(static_cast<std::uint32_t>(entries.position()));
    if (!entries.finish("replay snapshot")) return false;
    out.bytes = std::move(bytes);
    return true;
  }
  // A read chunk's map, when first reached; none when its records do not
  // decode (held_map.hpp).
  static std::optional<Map> decode_held(std::string_view bytes) {
    Reader in(bytes);
    auto map = take<Map>(in);
    if (map && in.finish("replay snapshot")) return std::move(*map);
    return std::nullopt;
  }
  static void join(Held& out, std::vector<std::optional<Chunk>>& chunks) {
    Map map = std::move(*chunks.front());
    for (std::size_t k = 1; k < chunks.size(); ++k)
      while (!chunks[k]->empty()) map.insert(map.end(), chunks[k]->extract(chunks[k]->begin()));
    out = Held(std::move(map));
  }
  static Held placed(std::vector<typename Held::PlacedChunk> placed, std::shared_ptr<const HeldBytes> bytes) {
    return Held::of_placed(std::move(placed), std::move(bytes), &check, &decode_held, &list_keys,
                           static_cast<std::uint32_t>(kKeyBytes<K>));
  }
  // Its keys are listed apart too, after every chunk of the body: each
  // chunk's keys one after another, as its entries begin with them.
  static constexpr bool kKeysListed = true;
  // The keys of the chunk `chunk` as they lie in it, appended to `out`;
  // false when it does not frame (nothing the encoder writes).
  static bool put_keys(Writer& out, std::string_view chunk) {
    Reader entries(chunk);
    const auto count = take_count(entries, "map");
    if (!count) return false;
    for (std::uint32_t i = 0; i < *count; ++i) {
      const std::size_t at = entries.position();
      if (!take<K>(entries) || !skip(entries, Tag<V>{})) return false;
      out.raw(chunk.substr(at, kKeyBytes<K>));
    }
    return static_cast<bool>(entries.finish("replay snapshot"));
  }
  // `count` listed keys from their bytes (held_map.hpp).
  static bool list_keys(std::string_view bytes, std::uint32_t count, std::vector<K>& out) {
    Reader in(bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto key = take<K>(in);
      if (!key) return false;
      out.push_back(std::move(*key));
    }
    return static_cast<bool>(in.finish("listed keys"));
  }
};

// Whether a member's chunks are listed in the table with their count of
// entries and first key (a record map; the bytes of such a key are above).
template <class T>
constexpr bool kIndexed = requires { typename Chunking<T>::Key; };
// Whether a member's keys are listed apart after the chunks.
template <class T>
constexpr bool kKeysListed = requires { Chunking<T>::kKeysListed; };

// ---- Events ----
//
// The count of Events; then the index, each Event in `order` as its digest,
// the length of its canonical bytes, its wire code, its Timestamp and its
// count of parents; then every Event's parents as their positions in
// `order`, Event after Event, each in the order the Event lists them
// (kUnlisted for a parent not listed); then the positions of `order` in
// ascending ID order (ties by position), and one byte, 1 when the writer
// found `order` to be the causal order a replay takes (causal_order.hpp),
// 0 otherwise; then the canonical bytes, Event after Event. The index lies
// apart from the bytes so that the reader finds where every Event lies,
// and what the causal order and the legacy cutoff need of it, by reading
// the index alone, not by a walk over all the bytes or a decoding of every
// payload; the positions by ID spare it a sort of every ID, and the byte,
// where the source's digest proves it, the walk of the causal order (the
// argument is the header's). Read back, each Event must hash to its ID and
// agree with its entry (unless the source's digest proves the bytes) and
// appear once; the positions by ID must list the IDs strictly ascending;
// the order is proved causal when the derived state is rebuilt.

// The position written for a parent that `order` does not list.
constexpr std::uint32_t kUnlisted = UINT32_MAX;

// The positions [0, count) of `order` in ascending ID order, ties by
// position. Sorted by the IDs' first eight bytes beside their positions,
// the whole IDs read only where those tie: every ID here is an Event's,
// ordered by its digest, whose first eight bytes read big-endian order it
// first.
template <class Order>
std::vector<std::uint32_t> positions_by_id(const Order& order, std::size_t count) {
  struct Keyed {
    std::uint64_t prefix;
    std::uint32_t position;
  };
  std::vector<Keyed> keyed(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t prefix = 0;
    for (std::size_t b = 0; b < 8; ++b) prefix = (prefix << 8) | order[i].digest[b];
    keyed[i] = {prefix, i};
  }
  std::ranges::sort(keyed, [&](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return std::tie(order[a.position], a.position) < std::tie(order[b.position], b.position);
  });
  std::vector<std::uint32_t> by_id(count);
  for (std::size_t k = 0; k < count; ++k) by_id[k] = keyed[k].position;
  return by_id;
}

static_assert(kTimestampBytes == history::kTimestampCanonicalBytes);

// The directory the Events section lists before its index (paged_listing.hpp).
std::size_t directory_length(std::size_t n) { return blocks_of(n) * 12 + id_blocks_of(n) * 32 + 4 * (kListedShards + 1); }
// The section's bytes before its index: the count, the parents' total, the
// writer's mark of the walk, the directory, then the count and the IDs of
// the Events that are no Operation commits (`u` of them, ascending).
std::uint64_t fixed_head_length(std::size_t n) { return 4 + 4 + 1 + directory_length(n) + 4; }
void put_unwrapped(Writer& out, const std::vector<id::ObjectId>& unwrapped) {
  out.u32(static_cast<std::uint32_t>(unwrapped.size()));
  for (const id::ObjectId& id : unwrapped) out.raw(id.digest);
}
struct Directory {
  std::vector<ListedBlockStart> starts;
  std::vector<id::ObjectId> fences;
  std::array<std::uint32_t, kListedShards + 1> shard_firsts{};
  friend bool operator==(const Directory& a, const Directory& b) {
    return a.fences == b.fences && a.shard_firsts == b.shard_firsts &&
           std::ranges::equal(a.starts, b.starts, [](const ListedBlockStart& x, const ListedBlockStart& y) {
             return x.bytes == y.bytes && x.parents == y.parents;
           });
  }
};
// The directory of `n` Events whose canonical lengths and counts of
// parents by position `length(p)` and `parents(p)` give, and whose IDs in
// ascending order `ascending(k)` gives.
template <class Length, class Parents, class Ascending>
Directory directory_of(std::size_t n, const Length& length, const Parents& parents, const Ascending& ascending) {
  Directory out;
  const std::size_t blocks = blocks_of(n);
  out.starts.reserve(blocks);
  out.fences.reserve(blocks);
  std::uint64_t bytes = 0;
  std::uint64_t links = 0;
  for (std::size_t p = 0; p < n; ++p) {
    if (p % kListedBlock == 0) out.starts.push_back({bytes, static_cast<std::uint32_t>(std::min<std::uint64_t>(links, UINT32_MAX))});
    bytes += length(p);
    links += parents(p);
  }
  std::size_t shard = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const id::ObjectId& id = ascending(k);
    if (k % kIdBlock == 0) out.fences.push_back(id);
    while (shard < id.digest[0]) out.shard_firsts[++shard] = static_cast<std::uint32_t>(k);
  }
  while (shard < kListedShards) out.shard_firsts[++shard] = static_cast<std::uint32_t>(n);
  return out;
}
void put_directory(Writer& out, const Directory& directory) {
  for (const ListedBlockStart& start : directory.starts) {
    out.u64(start.bytes);
    out.u32(start.parents);
  }
  for (const id::ObjectId& fence : directory.fences) out.raw(fence.digest);
  for (const std::uint32_t first : directory.shard_firsts) out.u32(first);
}
void put_be_u32(char* at, std::uint32_t value) {
  for (std::size_t b = 0; b < 4; ++b) at[b] = static_cast<char>(value >> (8 * (3 - b)));
}
// The Timestamp of the entry at `entry`, its nanoseconds in range.
history::Timestamp stamp_at(const char* entry) {
  std::uint64_t seconds = 0;
  for (std::size_t b = 0; b < 8; ++b) seconds = (seconds << 8) | static_cast<std::uint8_t>(entry[kStampAt + b]);
  return {static_cast<std::int64_t>(seconds), be_u32(entry + kStampAt + 8)};
}

void put_events(Writer& out, const LedgerSnapshot& snapshot) {
  const EventOrder& order = snapshot.order;
  // Where each ID is listed first, as the reader's table finds it.
  id::PositionTable positions;
  const auto id_at = [&](std::uint32_t i) -> const id::ObjectId& { return order[i]; };
  positions.reserve(order.size());
  bool listed_once = true;
  for (std::uint32_t i = 0; i < order.size(); ++i)
    if (positions.insert(order[i], i, id_at) != i) listed_once = false;
  // What the walk of the causal order reads, as the reader would list it.
  std::vector<std::uint32_t> parent_offsets{0};
  std::vector<std::uint32_t> parent_positions;
  std::vector<history::Timestamp> stamps;
  std::vector<std::uint32_t> lengths;
  std::vector<std::uint8_t> codes;
  parent_offsets.reserve(order.size() + 1);
  stamps.reserve(order.size());
  lengths.reserve(order.size());
  codes.reserve(order.size());
  Writer index;
  Writer bytes;
  bytes.reserve(order.size() * 400);
  std::uint32_t i = 0;
  for (const EventEntry* entry : snapshot.entries_in_order()) {
    const history::Event& event = entry->second;
    const std::string canonical = event.encode_canonical();
    index.raw(entry->first.digest);
    index.u32(static_cast<std::uint32_t>(canonical.size()));
    index.u8(event.payload().wire_code());
    event.timestamp().encode_into(index);
    index.u32(static_cast<std::uint32_t>(event.parents().size()));
    for (const id::ObjectId& parent : event.parents()) {
      // Most Events extend the one listed just before them: that parent is
      // found by one comparison instead of a probe of the table, which
      // misses the cache for nearly every Event of a long history. Where an
      // ID is listed twice, every parent is written at its first position.
      const bool before = listed_once && i > 0 && order[i - 1] == parent;
      parent_positions.push_back(before ? i - 1 : positions.find(parent, id_at).value_or(kUnlisted));
    }
    parent_offsets.push_back(static_cast<std::uint32_t>(parent_positions.size()));
    stamps.push_back(event.timestamp());
    lengths.push_back(static_cast<std::uint32_t>(canonical.size()));
    codes.push_back(event.payload().wire_code());
    bytes.raw(canonical);
    ++i;
  }
  const std::vector<std::uint32_t> by_id = positions_by_id(order, order.size());
  std::vector<std::uint32_t> ranks(by_id.size());
  for (std::uint32_t rank = 0; rank < by_id.size(); ++rank) ranks[by_id[rank]] = rank;
  const std::size_t n = order.size();
  out.u32(static_cast<std::uint32_t>(n));
  out.u32(static_cast<std::uint32_t>(parent_positions.size()));
  out.u8(listed_once && is_walk_order(parent_offsets, parent_positions, stamps, ranks) ? 1 : 0);
  put_directory(out, directory_of(
                         n, [&](std::size_t p) { return lengths[p]; },
                         [&](std::size_t p) { return parent_offsets[p + 1] - parent_offsets[p]; },
                         [&](std::size_t k) -> const id::ObjectId& { return order[by_id[k]]; }));
  std::vector<id::ObjectId> unwrapped;
  for (const std::uint32_t position : by_id)
    if (codes[position] != history::kOperationCommittedWireCode) unwrapped.push_back(order[position]);
  put_unwrapped(out, unwrapped);
  out.raw(std::move(index).take());
  for (const std::uint32_t position : parent_positions) out.u32(position);
  for (const std::uint32_t position : by_id) out.u32(position);
  for (const std::uint32_t position : by_id) out.raw(order[position].digest);
  out.raw(std::move(bytes).take());
}

// put_events for a snapshot whose order begins with the Events its map
// holds as a checkpoint's listing, in the listing's order, the rest of them
// added since (a refresh after a load from that checkpoint: the covered
// Events, then the tail it replayed), into `out`: the covered Events'
// entries of the index and their bytes copied as they lie in the body they
// were decoded from, instead of each Event decoded and encoded again; only
// the tail is encoded. The section is the one put_events writes: that body
// was written by put_events from the same Events at the same positions, so
// each entry and each Event's bytes are what put_events makes of them (an
// entry is its Event's ID, length, wire code, Timestamp and count of
// parents; the bytes are its canonical encoding), the parents' positions
// are the listing's (read from that body), and the positions by ID and the
// mark of the walk are made over every Event as put_events makes them.
// What is copied is read through the source's page digests, as a held
// Event is decoded from (held_bytes.hpp), and each copied entry is checked
// against the listing (its ID, its length, its count of parents) before
// anything is written. The section goes to `sink` after `start(length)`,
// which begins the body with the section's length, the copied parts read a
// window at a time (the sink's), so that the largest section is never held
// whole. None where the snapshot is not such (nothing started); otherwise
// whether the sink took every byte. Throws CheckpointPageUnproved where a
// page read fails.
std::optional<bool> put_events_copied(const LedgerSnapshot& snapshot, const std::function<bool(std::size_t)>& start,
                                      BodySink& sink) {
  const EventMap& events = snapshot.events;
  const ListedEvents* listed = events.held_listing();
  const HeldBytes* source = events.held_source();
  if (listed == nullptr || source == nullptr || g_events_copy_ignored.load(std::memory_order_relaxed))
    return std::nullopt;
  const EventOrder& order = snapshot.order;
  const std::size_t n = listed->size();
  const std::size_t m = order.size();
  if (n == 0 || events.held_count() != n || events.size() != m || m < n || m >= kUnlisted || !listed->has_parents())
    return std::nullopt;
  // Every list of the listing, read whole (a refresh reads them all).
  const ListedEvents& lists = listed->whole();
  if (lists.parent_offsets.size() != n + 1 || lists.spans.size() != n) return std::nullopt;
  for (std::size_t p = 0; p < n; ++p)
    if (!(listed->id_at(p) == order[p])) return std::nullopt;
  // The covered Events' bytes lie one after another behind the listed
  // section's head, index, parents, positions by ID and ascending IDs.
  const std::size_t parents = lists.parent_positions.size();
  const std::uint64_t index_at = lists.index_offset;
  if (index_at == 0) return std::nullopt;
  const std::uint64_t first = index_at + std::uint64_t{n} * kIndexEntry + 4 * std::uint64_t{parents} +
                              std::uint64_t{n} * (4 + 32);
  std::uint64_t covered_bytes = 0;
  for (std::size_t p = 0; p < n; ++p) {
    if (lists.spans[p].offset != first + covered_bytes) return std::nullopt;
    covered_bytes += lists.spans[p].length;
  }
  // The tail, each Event added and listed once.
  std::vector<const EventEntry*> tail;
  tail.reserve(m - n);
  // The tail's places in ID order, so that a parent in the tail is found
  // by one search: a stale checkpoint's tail may be most of the history.
  std::vector<std::uint32_t> tail_by_id(m - n);
  for (std::uint32_t k = 0; k < tail_by_id.size(); ++k) tail_by_id[k] = k;
  const auto tail_id = [&](std::uint32_t k) -> const id::ObjectId& { return order[n + k]; };
  std::sort(tail_by_id.begin(), tail_by_id.end(),
            [&](std::uint32_t a, std::uint32_t b) { return tail_id(a) < tail_id(b); });
  if (std::adjacent_find(tail_by_id.begin(), tail_by_id.end(), [&](std::uint32_t a, std::uint32_t b) {
        return tail_id(a) == tail_id(b);
      }) != tail_by_id.end())
    return std::nullopt;
  for (std::size_t p = n; p < m; ++p) {
    if (listed->position(order[p])) return std::nullopt;
    const auto found = events.find(order[p]);
    if (found == events.end()) return std::nullopt;
    tail.push_back(&*found);
  }
  // The tail's entries, parents' positions and bytes, encoded.
  std::vector<std::uint32_t> parent_offsets = lists.parent_offsets;
  std::vector<std::uint32_t> parent_positions = lists.parent_positions;
  std::vector<std::uint32_t> tail_lengths;
  parent_offsets.reserve(m + 1);
  tail_lengths.reserve(tail.size());
  Writer tail_index;
  Writer tail_bytes;
  for (std::size_t k = 0; k < tail.size(); ++k) {
    const history::Event& event = tail[k]->second;
    const std::string canonical = event.encode_canonical();
    tail_index.raw(tail[k]->first.digest);
    tail_index.u32(static_cast<std::uint32_t>(canonical.size()));
    tail_index.u8(event.payload().wire_code());
    event.timestamp().encode_into(tail_index);
    tail_index.u32(static_cast<std::uint32_t>(event.parents().size()));
    for (const id::ObjectId& parent : event.parents()) {
      std::optional<std::uint32_t> at = listed->position(parent);
      if (!at) {
        const auto in_tail = std::lower_bound(tail_by_id.begin(), tail_by_id.end(), parent,
                                              [&](std::uint32_t k, const id::ObjectId& id) { return tail_id(k) < id; });
        if (in_tail != tail_by_id.end() && tail_id(*in_tail) == parent) at = static_cast<std::uint32_t>(n + *in_tail);
      }
      parent_positions.push_back(at.value_or(kUnlisted));
    }
    parent_offsets.push_back(static_cast<std::uint32_t>(parent_positions.size()));
    tail_lengths.push_back(static_cast<std::uint32_t>(canonical.size()));
    tail_bytes.raw(canonical);
  }
  std::vector<id::ObjectId> unwrapped;
  const std::uint64_t length_but_unwrapped = fixed_head_length(m) + std::uint64_t{m} * kIndexEntry +
                               4 * std::uint64_t{parent_positions.size()} + std::uint64_t{m} * (4 + 32) +
                               covered_bytes + tail_bytes.size();
  // The covered entries, each checked against the listing it was read into
  // before anything is written, a window at a time; written later from a
  // second read of the same proved pages.
  const std::size_t entries_per_window = std::max<std::size_t>(1, sink.window() / kIndexEntry);
  std::string window;
  std::vector<history::Timestamp> stamps;
  stamps.reserve(m);
  for (std::size_t from = 0; from < n; from += entries_per_window) {
    const std::size_t count = std::min(entries_per_window, n - from);
    window.resize(count * kIndexEntry);
    source->read_into(listed->base + index_at + from * kIndexEntry, window.size(), window.data());
    for (std::size_t p = from; p < from + count; ++p) {
      const char* entry = window.data() + (p - from) * kIndexEntry;
      if (std::memcmp(entry, order[p].digest.data(), order[p].digest.size()) != 0 ||
          be_u32(entry + 32) != lists.spans[p].length ||
          be_u32(entry + kParentCountAt) != lists.parent_offsets[p + 1] - lists.parent_offsets[p])
        return std::nullopt;
      stamps.push_back(stamp_at(entry));
      if (static_cast<std::uint8_t>(entry[36]) != history::kOperationCommittedWireCode) unwrapped.push_back(order[p]);
    }
  }
  for (std::size_t k = 0; k < tail.size(); ++k) {
    stamps.push_back(tail[k]->second.timestamp());
    if (!tail[k]->second.payload().is_operation_committed()) unwrapped.push_back(tail[k]->first);
  }
  std::ranges::sort(unwrapped);
  const std::uint64_t length = length_but_unwrapped + 32 * std::uint64_t{unwrapped.size()};
  // The parents' positions, then the positions by ID and the IDs in that
  // order: the listing's, ascending, merged with the tail's.
  std::string positions = quorl::base::unfilled_string(4 * (parent_positions.size() + m));
  std::string ascending = quorl::base::unfilled_string(std::size_t{32} * m);
  char* at = positions.data();
  for (const std::uint32_t position : parent_positions) {
    put_be_u32(at, position);
    at += 4;
  }
  std::vector<std::uint32_t> ranks(m);
  {
    std::size_t a = 0;
    std::size_t b = 0;
    for (std::uint32_t rank = 0; rank < m; ++rank) {
      std::uint32_t position;
      const id::ObjectId* id;
      if (b == tail_by_id.size() || (a < n && listed->ascending(a) < tail[tail_by_id[b]]->first)) {
        id = &listed->ascending(a);
        position = lists.by_id[a++];
      } else {
        id = &tail[tail_by_id[b]]->first;
        position = static_cast<std::uint32_t>(n + tail_by_id[b++]);
      }
      put_be_u32(at, position);
      at += 4;
      std::memcpy(ascending.data() + std::size_t{32} * rank, id->digest.data(), 32);
      ranks[position] = rank;
    }
  }
  const char walked = is_walk_order(parent_offsets, parent_positions, stamps, ranks) ? 1 : 0;
  const Directory directory = directory_of(
      m, [&](std::size_t p) { return p < n ? lists.spans[p].length : tail_lengths[p - n]; },
      [&](std::size_t p) { return parent_offsets[p + 1] - parent_offsets[p]; },
      [&](std::size_t k) {
        id::ObjectId id{id::ObjectKind::Event, {}};
        std::memcpy(id.digest.data(), ascending.data() + std::size_t{32} * k, 32);
        return id;
      });
  Writer head;
  head.u32(static_cast<std::uint32_t>(m));
  head.u32(static_cast<std::uint32_t>(parent_positions.size()));
  head.u8(static_cast<std::uint8_t>(walked));
  put_directory(head, directory);
  put_unwrapped(head, unwrapped);
  if (!start(static_cast<std::size_t>(length)) || !sink.write(head.data())) return false;
  // `bytes` [offset, offset + length) of the body the listing was read from,
  // handed on a window at a time.
  const auto copy = [&](std::uint64_t offset, std::uint64_t total, std::size_t step) {
    for (std::uint64_t done = 0; done < total;) {
      const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(step, total - done));
      window.resize(part);
      source->read_into(offset + done, part, window.data());
      if (!sink.write(window)) return false;
      done += part;
    }
    return true;
  };
  return copy(listed->base + index_at, std::uint64_t{n} * kIndexEntry, entries_per_window * kIndexEntry) &&
         sink.write(tail_index.data()) && sink.write(positions) && sink.write(ascending) &&
         copy(listed->base + first, covered_bytes, std::max<std::size_t>(1, sink.window())) &&
         sink.write(tail_bytes.data());
}

// An entry of the index, a position by ID and an Event's header at the
// least.
constexpr std::size_t kLeastEvent = kIndexEntry + 4 + 32 + 1 + 16 + history::kTimestampCanonicalBytes + 4;
// The Events one item of the pool checks and decodes.
constexpr std::size_t kEventsPerItem = 128;

// Where one Event's bytes lie in its section.
using EventSpan = ListedEvents::Span;

// What one item made of a run of positions: the Events decoded, each in a
// map node made on the item's thread, and the first failure met (each
// earlier position decoded). The map's nodes are moved into the snapshot's
// map whole, so that its nodes are allocated and filled beside one another
// on the pool, not one by one on the reading thread.
struct DecodedRun {
  std::vector<EventMap::node_type> events;
  std::size_t decoded = 0;
  std::optional<error::Error> failure;
};

// The Events section read in three steps, so that the middle one runs on the
// pool: framed (each Event's ID, wire code, Timestamp and parents' positions
// from the index, and where its bytes lie, as far as the framing holds),
// each run of Events checked against its IDs and entries and decoded, then
// the first failure found and the map built in ID order, without a search,
// its nodes lying in the order every later walk of it takes. The failure
// reported is the one reading the Events one after another in the sequence
// of `order` meets first: at the first position where anything fails, its
// framing, then its hash, then its decoding, then its agreement with its
// entry, then whether an earlier one had its ID. Where the source's digest
// proves the bytes, neither the hash nor the agreement is checked: the
// writer listed each Event's entry from the very Event it encoded.
class EventsReader {
  // How many nodes ahead finish() fetches, and the size of the links a tree
  // node holds before its value (a hint: a wrong one only fetches in vain).
  static constexpr std::size_t kFetchAhead = 16;
  static constexpr std::ptrdiff_t kNodeLinks = 32;

 public:
  // Whether a record proves the frontier of the listing read in place.
  void set_frontier_recorded(bool recorded) { frontier_recorded_ = recorded; }
  // With `ids_proved`, the source's digest proves each Event's bytes are
  // those its writer listed under their ID (BodySource), and they are not
  // hashed again.
  // With `held` (which needs `ids_proved`), the Events are kept as their
  // bytes rather than decoded (event_map.hpp): listed_entries() is then
  // empty, and nothing may read an Event before the caller proved the
  // source's digest.
  EventsReader(std::uint64_t section_length, LedgerSnapshot& snapshot, bool ids_proved, bool held)
      : section_length_(section_length), snapshot_(snapshot), ids_proved_(ids_proved), held_(ids_proved && held) {}

  // With held Events, their bytes left where they lie in `bytes`, the
  // section beginning at `section_at` there: the bytes are passed over, not
  // taken (take_window and decode are not called), and each held Event is
  // its place.
  void place(std::shared_ptr<const HeldBytes> bytes, std::uint64_t section_at) {
    if (!held_) return;
    placed_ = std::move(bytes);
    stamps_from_ = placed_;
    section_at_ = section_at;
  }
  bool placed() const { return placed_ != nullptr; }

  // The number of items the decoding takes, from the count of Events the
  // section declares in its first bytes `head` (4, fewer in a shorter
  // section), judged against the section's bytes. An item past the Events
  // frame() finds decodes none.
  std::size_t items(std::string_view head) {
    Reader in(head);
    auto count = in.read_u32("Event");
    if (!count) {
      framing_failure_ = std::move(count).error();
      return 0;
    }
    if (*count > (section_length_ - head.size()) / kLeastEvent ||
        fixed_head_length(*count) + std::uint64_t{*count} * kLeastEvent > section_length_) {
      framing_failure_ = malformed(format("{} count {} exceeds the bytes left", "Event", *count));
      return 0;
    }
    count_ = *count;
    head_length_ = fixed_head_length(count_);
    runs_ = std::vector<DecodedRun>((count_ + kEventsPerItem - 1) / kEventsPerItem);
    return runs_.size();
  }

  // The bytes between the count and the index: the parents' total, the
  // writer's mark of the walk and the directory; what take_head() takes
  // (none once the count failed).
  std::uint64_t head_rest_length() const { return framing_failure_ ? 0 : head_length_ - 4; }
  void take_head(std::string_view bytes) {
    if (framing_failure_) return;
    if (bytes.size() != head_length_ - 4) {
      framing_failure_ = Reader(std::string_view()).read_exact(head_length_ - 4, "Event directory").error();
      return;
    }
    const std::uint32_t unwrapped = be_u32(bytes.data() + bytes.size() - 4);
    if (unwrapped > count_ || fixed_head_length(count_) + 32 * std::uint64_t{unwrapped} +
                                      std::uint64_t{count_} * kLeastEvent > section_length_) {
      framing_failure_ = malformed(format("{} count {} exceeds the bytes left", "unwrapped Event", unwrapped));
      return;
    }
    unwrapped_length_ = 32 * std::uint64_t{unwrapped};
    head_length_ += unwrapped_length_;
    stored_parent_total_ = be_u32(bytes.data());
    walk_mark_ = static_cast<std::uint8_t>(bytes[4]);
    walk_order_listed_ = walk_mark_ == 1;
    const char* at = bytes.data() + 5;
    const std::size_t blocks = blocks_of(count_);
    stored_directory_.starts.resize(blocks);
    stored_directory_.fences.resize(id_blocks_of(count_));
    for (ListedBlockStart& start : stored_directory_.starts) {
      std::uint64_t bytes_at = 0;
      for (std::size_t b = 0; b < 8; ++b) bytes_at = (bytes_at << 8) | static_cast<std::uint8_t>(at[b]);
      start = {bytes_at, be_u32(at + 8)};
      at += 12;
    }
    for (id::ObjectId& fence : stored_directory_.fences) {
      fence.kind = id::ObjectKind::Event;
      std::memcpy(fence.digest.data(), at, 32);
      at += 32;
    }
    for (std::uint32_t& first : stored_directory_.shard_firsts) {
      first = be_u32(at);
      at += 4;
    }
  }

  // The IDs of the Events that are no Operation commits, ascending, which
  // end the head: what take_unwrapped() takes.
  std::uint64_t unwrapped_length() const { return framing_failure_ ? 0 : unwrapped_length_; }
  void take_unwrapped(std::string_view bytes) {
    if (framing_failure_) return;
    if (bytes.size() != unwrapped_length_) {
      framing_failure_ = Reader(std::string_view()).read_exact(unwrapped_length_, "unwrapped Event").error();
      return;
    }
    stored_unwrapped_.resize(bytes.size() / 32);
    for (std::size_t k = 0; k < stored_unwrapped_.size(); ++k) {
      stored_unwrapped_[k].kind = id::ObjectKind::Event;
      std::memcpy(stored_unwrapped_[k].digest.data(), bytes.data() + 32 * k, 32);
    }
  }

  // Whether the lists may be read in place rather than decoded: the bytes
  // can be read again and their digest proves them, the writer marked the
  // order as the walk's, and nothing switched it off.
  bool pageable() const {
    return placed_ != nullptr && ids_proved_ && count_ > 0 && walk_mark_ == 1 && !framing_failure_ &&
           !g_paged_listing_ignored.load(std::memory_order_relaxed);
  }
  // The lists left in place, read as the directory frames them: false (and
  // every list decoded as before) where the directory frames none.
  bool page() {
    const std::uint64_t lists = std::uint64_t{count_} * (kIndexEntry + 4 + 32) + 4 * std::uint64_t{stored_parent_total_};
    if (head_length_ + lists > section_length_) return false;
    PagedListing::Layout layout;
    layout.base = section_at_;
    layout.index_at = section_at_ + head_length_;
    layout.parents_at = layout.index_at + std::uint64_t{count_} * kIndexEntry;
    layout.by_id_at = layout.parents_at + 4 * std::uint64_t{stored_parent_total_};
    layout.ascending_at = layout.by_id_at + 4 * std::uint64_t{count_};
    layout.bytes_at = layout.ascending_at + 32 * std::uint64_t{count_};
    layout.bytes_length = section_length_ - head_length_ - lists;
    layout.count = count_;
    layout.parent_total = stored_parent_total_;
    layout.starts = stored_directory_.starts;
    layout.fences = stored_directory_.fences;
    layout.shard_firsts = stored_directory_.shard_firsts;
    paged_ = PagedListing::of(placed_, std::move(layout));
    return paged_ != nullptr;
  }
  bool paged() const { return paged_ != nullptr; }

  // The bytes of the index, which follow the count: what frame() takes.
  std::uint64_t index_length() const { return std::uint64_t{kIndexEntry} * count_; }

  // The framing of the index, after items(): the entries, then (once
  // frame_parents() took them) the positions of the parents. Where each
  // Event's bytes lie follows from the index and the section's length
  // alone; the bytes are taken later, a window at a time (take_window). A
  // failure in the index frames no Event: nothing after it can be placed.
  // The index is framed a part at a time, each part whole entries in
  // order (kIndexEntriesAtOnce of them but the last), so that the source
  // never holds the whole index at once; frame_end() after the last.
  static constexpr std::size_t kIndexEntriesAtOnce = std::size_t{1} << 16;
  void frame(std::string_view part) {
    if (framing_failure_) return;
    if (spans_.empty()) {
      // Every list is sized by the count, each item no larger than an
      // Event's least encoding.
      static_assert(sizeof(EventSpan) + sizeof(id::ObjectId) + sizeof(history::Timestamp) +
                        2 * sizeof(std::uint32_t) + 1 <=
                    kLeastEvent);
      // The Timestamps are read where they lie, not kept, when nothing at
      // load may need them but the walk of the causal order the writer
      // marked as taken (listed_causal_order()), and they can be read
      // again from the proved pages where that mark is missing.
      keep_stamps_ = !(ids_proved_ && placed_) || g_event_stamps_kept.load(std::memory_order_relaxed);
      spans_.reserve(count_);
      if (held_ && !placed_) held_bytes_.resize(count_);
      // With room for the Events a start appends after the covered ones,
      // so that appending them does not move the whole order.
      snapshot_.order.reserve(count_ + kDecodedOrderRoom);
      codes_.reserve(count_);
      if (keep_stamps_) stamps_.reserve(count_);
      parent_offsets_.reserve(count_ + 1);
    }
    // Each whole entry taken from its bytes in place. The one field that
    // can refuse whole bytes is the Timestamp's nanoseconds: an entry whose
    // nanoseconds are out of range, and every one after it in the part, is
    // read field by field, so that the failure is the reader's own.
    //
    // The entries are taken a batch at a time: each list grown once by the
    // batch (within the room reserved above) and written in place, which
    // costs a million entries far less than growing four lists an entry at
    // a time; a batch small enough that the places grown are still in the
    // cache when they are written.
    const std::size_t whole = std::min<std::size_t>(part.size() / kIndexEntry, count_ - spans_.size());
    std::uint64_t& parents = framed_parents_;
    const auto nanoseconds_in_range = [&](std::size_t i) {
      return be_u32(part.data() + i * kIndexEntry + kStampAt + 8) < 1'000'000'000;
    };
    for (std::size_t from = 0; from < whole;) {
      std::size_t to = from;
      while (to < whole && to - from < kFramedAtOnce && nanoseconds_in_range(to)) ++to;
      const std::size_t taken = to - from;
      const std::size_t at = spans_.size();
      snapshot_.order.resize(at + taken);
      spans_.resize(at + taken);
      codes_.resize(at + taken);
      parent_offsets_.resize(at + 1 + taken);
      if (keep_stamps_) stamps_.resize(at + taken);
      id::ObjectId* const ids = snapshot_.order.data() + at;
      EventSpan* const spans = spans_.data() + at;
      std::uint8_t* const codes = codes_.data() + at;
      std::uint32_t* const offsets = parent_offsets_.data() + at + 1;
      for (std::size_t k = 0; k < taken; ++k) {
        const char* entry = part.data() + (from + k) * kIndexEntry;
        ids[k].kind = id::ObjectKind::Event;
        std::memcpy(ids[k].digest.data(), entry, ids[k].digest.size());
        spans[k] = {0, be_u32(entry + 32)};
        codes[k] = static_cast<std::uint8_t>(entry[36]);
        if (keep_stamps_) stamps_[at + k] = stamp_at(entry);
        parents += be_u32(entry + kStampAt + history::kTimestampCanonicalBytes);
        offsets[k] = static_cast<std::uint32_t>(std::min<std::uint64_t>(parents, UINT32_MAX));
      }
      from = to;
      if (from < whole && !nanoseconds_in_range(from)) return frame_by_fields(part.substr(from * kIndexEntry));
    }
  }
  static constexpr std::size_t kFramedAtOnce = 2048;
  // The entries of `part` read field by field, from its first on.
  void frame_by_fields(std::string_view part) {
    Reader in(part);
    const auto failed = [&](error::Error failure) {
      framing_failure_ = std::move(failure);
      spans_.clear();
      snapshot_.order.clear();
      codes_.clear();
      stamps_.clear();
      parent_offsets_.assign(1, 0);
    };
    std::uint64_t& parents = framed_parents_;
    for (std::size_t i = 0; i < part.size() / kIndexEntry && spans_.size() < count_; ++i) {
      auto digest = in.read_digest("Event ID");
      if (!digest) return failed(std::move(digest).error());
      auto length = in.read_u32("Event length");
      if (!length) return failed(std::move(length).error());
      auto code = in.read_u8("Event type");
      if (!code) return failed(std::move(code).error());
      auto stamp = history::Timestamp::decode_from(in, "Event timestamp seconds", "Event timestamp nanoseconds");
      if (!stamp) return failed(std::move(stamp).error());
      auto count = in.read_u32("Event parent count");
      if (!count) return failed(std::move(count).error());
      snapshot_.order.push_back(id::ObjectId{id::ObjectKind::Event, *digest});
      spans_.push_back({0, *length});
      codes_.push_back(*code);
      if (keep_stamps_) stamps_.push_back(*stamp);
      parents += *count;
      parent_offsets_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(parents, UINT32_MAX)));
    }
  }
  void frame_end() {
    if (framing_failure_) return;
    const std::uint64_t parents = framed_parents_;
    // The failure the index's own, had an entry been left unframed.
    if (spans_.size() != count_) {
      framing_failure_ = Reader(std::string_view()).read_digest("Event ID").error();
      return;
    }
    // The parents' positions, bounded by the bytes the section has left
    // past them and the positions by ID.
    const std::uint64_t left = section_length_ - std::min<std::uint64_t>(section_length_, head_length_ + index_length());
    const std::uint64_t by_id = (4 + 32) * std::uint64_t{count_};
    if (by_id > left || parents > (left - by_id) / 4 || parents > UINT32_MAX) {
      framing_failure_ =
          Reader(std::string_view()).read_exact(4, by_id > left ? "Event position by ID" : "Event parent position").error();
      spans_.clear();
      snapshot_.order.clear();
      codes_.clear();
      stamps_.clear();
      parent_offsets_.assign(1, 0);
      return;
    }
    parents_length_ = 4 * parents;
    by_id_length_ = 4 * std::uint64_t{count_};
    ascending_length_ = 32 * std::uint64_t{count_};
    // Held Events' IDs are gathered in ID order into a list of them all,
    // made here, on this thread (so that it lies in the heap made present
    // ahead of the load), and filled with zeros on another beside the
    // framing of the parents, which keeps this one busy meanwhile; for a
    // list the gather does not split, the thread would cost more than it
    // spares, and the gather fills it.
    if (placed_ && count_ >= 2 * kLeastGatherSlice) {
      sorted_.ascending.reserve(count_);
      sizing_ = thread_pool::try_start_helper([this] { sorted_.ascending.resize(count_); });
    }
  }

  // The bytes of the parents' positions, which follow the index: what
  // frame_parents() takes.
  std::uint64_t parents_length() const { return parents_length_; }

  void frame_parents(std::string_view positions) {
    take_u32s(positions, parent_positions_);
    // Whether each parent is listed before its child, which the listed
    // causal order needs.
    for (std::uint32_t i = 0; i < spans_.size(); ++i)
      for (std::uint32_t k = parent_offsets_[i]; k < parent_offsets_[i + 1]; ++k)
        if (parent_positions_[k] >= i) parents_earlier_ = false;
    std::uint64_t at = head_length_ + index_length() + positions.size() + by_id_length_ + ascending_length_;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      if (spans_[i].length > section_length_ - at) {
        // The failure a read of the missing bytes meets.
        framing_failure_ = Reader(std::string_view()).read_exact(spans_[i].length, "Event").error();
        spans_.resize(i);
        snapshot_.order.resize(i);
        break;
      }
      spans_[i].offset = static_cast<std::uint32_t>(at);
      at += spans_[i].length;
    }
    trailing_ = !framing_failure_ && at != section_length_;
    // Where each listed ID stands in `order`, so that a decoded Event's
    // parents can be checked against the positions listed for them. An ID
    // listed twice keeps its first position; such a body is refused whole.
    // A source whose digest proves the entries checks none against its
    // Events: finish() then proves every ID listed once (the positions by
    // ID strictly ascending, or the sort), and nothing else needs the table.
    if (ids_proved_) return;
    const std::vector<id::ObjectId>& order = snapshot_.order.own();
    const auto id_at = [&](std::uint32_t i) -> const id::ObjectId& { return order[i]; };
    positions_.reserve(order.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
      if (positions_.insert(order[i], i, id_at) != i) listed_once_ = false;
  }

  // The bytes of the positions by ID and the writer's byte, which follow
  // the parents' positions: what frame_by_id() takes (none when the index
  // failed).
  std::uint64_t by_id_length() const { return by_id_length_; }

  void frame_by_id(std::string_view bytes) {
    if (bytes.size() != by_id_length_ || bytes.empty()) return;
    take_u32s(bytes, stored_by_id_);
  }
  // The bytes of the IDs in ID order, which follow the positions by ID:
  // what frame_ascending() takes, or passes over where the source's digest
  // stands for the writer, whose lists they are (paged_listing.hpp).
  std::uint64_t ascending_length() const { return ascending_length_; }
  void frame_ascending(std::string_view bytes) {
    if (bytes.size() != ascending_length_) return;
    stored_ascending_.assign(bytes.begin(), bytes.end());
    ascending_taken_ = true;
  }
  // Whether the writer's mark of the walk is other than it would have
  // written: neither 0 nor 1, or 0 for an order the walk taken here found
  // to be the walk's. Known once listed_causal_order() ran.
  bool walk_mark_wrong() const { return walk_mark_ > 1 || walk_unmarked_; }

  // Where the bytes of run `run` end in the section; where the framed
  // Events' bytes begin for a run before any, or past them.
  std::uint64_t run_end(std::size_t run) const {
    const std::size_t last = std::min(spans_.size(), (run + 1) * kEventsPerItem);
    if (last == 0) return head_length_ + index_length() + parents_length_ + by_id_length_ + ascending_length_;
    return std::uint64_t{spans_[last - 1].offset} + spans_[last - 1].length;
  }

  // The section's bytes from `from` on, for the runs decoded next (each
  // reads its Events' bytes from there).
  // Held Events keep a copy of the window, which outlives the source's.
  void take_window(std::string_view bytes, std::uint64_t from) {
    window_ = bytes;
    window_from_ = from;
    if (held_ && !bytes.empty()) {
      auto kept = std::make_unique_for_overwrite<char[]>(bytes.size());
      std::memcpy(kept.get(), bytes.data(), bytes.size());
      window_ = std::string_view(kept.get(), bytes.size());
      buffers_.push_back(std::move(kept));
    }
  }

  // The Events of run `item`, up to the first that fails.
  void decode(std::size_t item) {
    DecodedRun& decoded = runs_[item];
    const std::size_t end = std::min(spans_.size(), (item + 1) * kEventsPerItem);
    for (std::size_t i = item * kEventsPerItem; i < end; ++i) {
      const std::string_view bytes = window_.substr(spans_[i].offset - window_from_, spans_[i].length);
      if (held_) {
        held_bytes_[i] = bytes;
        ++decoded.decoded;
        continue;
      }
      if (!ids_proved_ && id::ObjectId::for_payload(id::ObjectKind::Event, bytes) != snapshot_.order[i]) {
        decoded.failure = malformed(format("Event {} does not hash to its ID", snapshot_.order[i]));
        return;
      }
      auto event = history::Event::decode_canonical(bytes);
      if (!event) {
        decoded.failure = std::move(event).error();
        return;
      }
      if (!ids_proved_ && !agrees(static_cast<std::uint32_t>(i), *event)) {
        decoded.failure = malformed(format("Event {} does not match its entry of the index", snapshot_.order[i]));
        return;
      }
      // Each in a node of its own, taken into the snapshot's map as it is:
      // an ID met again is refused by finish() before any is taken.
      EventMap one;
      one.emplace(snapshot_.order[i], std::move(*event));
      decoded.events.push_back(one.extract(one.begin()));
      ++decoded.decoded;
    }
  }

  // What finish() needs of the listed IDs alone, found beside the decoding:
  // every position in ascending ID order, each one's rank, the IDs in that
  // order, and the Event listed twice that fails first. finish() takes them
  // when every Event decoded (they depend on the IDs only), and finds them
  // again over the Events before a failure otherwise. Called once, after
  // frame(), beside decode(); finish() runs once it and every run are done.
  //
  // The positions by ID are the body's: the IDs are gathered along them,
  // each checked to be above the one before, which proves every position
  // listed once and every ID once, with no sort. Where they are not (an
  // ID listed twice, a damaged list, a framing that fell short, or
  // QUORL_TEST_IGNORE_STORED_ID_ORDER), every ID is sorted as the list
  // would have them, and a list other than that order fails finish().
  // `crew`: the crew the gather may be split among, when the caller is the
  // thread it runs on (not one of its items).
  void sort_ids(thread_pool::Crew* crew = nullptr) {
    sizing_.join();
    const std::size_t n = spans_.size();
    const bool stored = stored_by_id_.size() == n && n == count_;
    if (stored && !g_stored_id_order_ignored.load(std::memory_order_relaxed) &&
        gather_ascending(stored_by_id_, sorted_.ascending, crew)) {
      sorted_.by_id = std::move(stored_by_id_);
    } else {
      sorted_.by_id = positions_by_id(snapshot_.order.own(), n);
      sorted_.repeated = first_repeated(sorted_.by_id);
      sorted_.listed_otherwise = !stored || sorted_.by_id != stored_by_id_;
      sorted_.ascending.clear();
    }
    rank_ids(sorted_.by_id, sorted_.ranks, sorted_.ascending);
    sorted_.done = true;
  }

  // The first failure, or the Events put in the map and their IDs in `ids`.
  Result<void> finish(DecodedEventIds& ids) {
    sizing_.join();
    if (paged_) {
      // Left in place: the map, the order and the IDs in ID order all read
      // from the one listing, a block at a time; the Events that are no
      // Operation commits found from it only if a legacy cutoff asks.
      listing_ = ListedEvents::of_paged(paged_, frontier_recorded_);
      ids.ascending = paged_->ascending();
      ids.unwrapped = stored_unwrapped_;
      listed_ = count_;
      snapshot_.order = EventOrder::of_listed(listing_);
      snapshot_.events = EventMap::of_listed(listing_, placed_);
      return ok();
    }
    // The first position whose hash or decoding failed; every one before
    // it was decoded.
    std::size_t decoded_count = spans_.size();
    std::optional<error::Error> decode_failure;
    for (DecodedRun& decoded : runs_)
      if (decoded.failure) {
        decoded_count = static_cast<std::size_t>(&decoded - runs_.data()) * kEventsPerItem + decoded.decoded;
        decode_failure = std::move(decoded.failure);
        break;
      }
    // An ID met twice among those: its later position fails first.
    const std::vector<id::ObjectId>& order = snapshot_.order.own();
    const bool presorted = sorted_.done && decoded_count == spans_.size();
    std::vector<std::uint32_t> by_id =
        presorted ? std::move(sorted_.by_id) : positions_by_id(snapshot_.order.own(), decoded_count);
    const std::optional<std::uint32_t> repeated = presorted ? sorted_.repeated : first_repeated(by_id);
    if (repeated) return fail(malformed(format("Event {} is listed twice", order[*repeated])));
    if (decode_failure) return fail(std::move(*decode_failure));
    if (framing_failure_) return fail(std::move(*framing_failure_));
    if (trailing_) {
      // The failure a reader left with bytes after the last Event's meets.
      Reader rest(std::string_view(" ", 1));
      QUORL_CHECK(rest.finish("replay snapshot"));
    }
    if (sorted_.listed_otherwise) return fail(malformed("the Events' positions by ID are not their order by ID"));
    std::vector<id::ObjectId> ascending;
    if (presorted) {
      ranks_ = std::move(sorted_.ranks);
      ascending = std::move(sorted_.ascending);
    } else {
      rank_ids(by_id, ranks_, ascending);
    }
    // The directory and the IDs in ID order are the lists' own, as the
    // writer lays them out (the IDs passed over where the source's digest
    // stands for it).
    if (stored_parent_total_ != parent_positions_.size() ||
        !(directory_of(
              spans_.size(), [&](std::size_t p) { return spans_[p].length; },
              [&](std::size_t p) { return parent_offsets_[p + 1] - parent_offsets_[p]; },
              [&](std::size_t k) -> const id::ObjectId& { return ascending[k]; }) == stored_directory_))
      return fail(malformed("the Events' directory is not their lists'"));
    if (ascending_taken_)
      for (std::size_t k = 0; k < ascending.size(); ++k)
        if (std::memcmp(stored_ascending_.data() + 32 * k, ascending[k].digest.data(), 32) != 0)
          return fail(malformed("the Events' IDs in ID order are not their order by ID"));
    {
      std::size_t u = 0;
      for (std::size_t k = 0; k < by_id.size(); ++k)
        if (codes_[by_id[k]] != history::kOperationCommittedWireCode &&
            (u >= stored_unwrapped_.size() || !(stored_unwrapped_[u++] == ascending[k])))
          return fail(malformed("the Events' unwrapped IDs are not their own"));
      if (u != stored_unwrapped_.size()) return fail(malformed("the Events' unwrapped IDs are not their own"));
    }
    auto shared = std::make_shared<const AscendingIds>(std::move(ascending));
    ids.ascending = shared;
    if (placed_) {
      // The listing the map and the causal index answer from: the lists
      // read here, with nothing made per Event. The IDs are taken in ID
      // order from `ascending` (the k-th is order[by_id[k]]), read in turn
      // rather than at random places in `order`.
      const std::vector<id::ObjectId>& in_id_order = shared->whole();
      for (std::size_t k = 0; k < by_id.size(); ++k)
        if (codes_[by_id[k]] != history::kOperationCommittedWireCode) ids.unwrapped.push_back(in_id_order[k]);
      listed_ = by_id.size();
      auto listing = std::make_shared<ListedEvents>();
      listing->ascending_ids = std::move(shared);
      listing->by_id = std::move(by_id);
      listing->base = section_at_;
      listing->index_offset = head_length_;
      listing->spans = std::move(spans_);
      if (parents_earlier_ && parent_offsets_.size() == listed_ + 1) {
        listing->parent_offsets = std::move(parent_offsets_);
        listing->parent_positions = std::move(parent_positions_);
      }
      listing_ = listing;
      snapshot_.events = EventMap::of_listed(std::move(listing), std::move(placed_));
      return ok();
    }
    if (held_) {
      std::vector<EventMap::HeldEvent> ascending;
      ascending.reserve(by_id.size());
      for (const std::uint32_t i : by_id) {
        ascending.push_back({order[i], held_bytes_[i]});
        if (codes_[i] != history::kOperationCommittedWireCode) ids.unwrapped.push_back(order[i]);
      }
      snapshot_.events = EventMap::of_held(std::move(ascending), std::move(buffers_));
      held_bytes_ = {};
      listed_ = by_id.size();
      return ok();
    }
    // Taken in ascending ID order, each Event's node goes in at the end.
    // That order visits the nodes, made on several threads, far apart: each
    // node's handle, then the node itself, is fetched ahead of its turn, so
    // that the walk waits on memory once per many nodes, not once per node.
    entries_.assign(by_id.size(), nullptr);
    const auto handle = [&](std::uint32_t i) -> EventMap::node_type& {
      return runs_[i / kEventsPerItem].events[i % kEventsPerItem];
    };
    const std::size_t count = by_id.size();
    for (std::size_t k = 0; k < count; ++k) {
      if (k + 2 * kFetchAhead < count) __builtin_prefetch(&handle(by_id[k + 2 * kFetchAhead]));
      if (k + kFetchAhead < count) {
        // A tree node's links lie just before its key.
        const char* key = reinterpret_cast<const char*>(&handle(by_id[k + kFetchAhead]).key());
        __builtin_prefetch(key, 1);
        __builtin_prefetch(key - kNodeLinks, 1);
      }
      const std::uint32_t i = by_id[k];
      entries_[i] = &*snapshot_.events.insert(snapshot_.events.end(), std::move(handle(i)));
      if (codes_[i] != history::kOperationCommittedWireCode) ids.unwrapped.push_back(order[i]);
    }
    for (DecodedRun& run : runs_) run.events.clear();
    listed_ = count;
    return ok();
  }

  // The entries of the Events read, in the positions of `order`; empty
  // unless finish() succeeded or the Events are held.
  const std::vector<const EventEntry*>& listed_entries() const { return entries_; }

  // The causal order of the Events read, with their parents' positions, as
  // causal_order() finds it, when `order` provably is that order: every
  // parent of each Event listed before it, and each Event the one Kahn's
  // walk takes next (earliest Timestamp, then smallest ID, among the Events
  // whose parents are all taken), that walk the writer's where the source's
  // digest proves its byte (the header's argument) and taken here over the
  // positions the index lists otherwise, so no Event is searched for in
  // the map. None whenever
  // anything else holds: the caller then finds the order from the map, and
  // its failure is the one reported. Called once, after finish() succeeded:
  // the order it gives takes the table of positions.
  std::optional<CausalOrder> listed_causal_order() {
    const std::size_t n = listed_;
    if (!listed_once_ || n != snapshot_.order.size()) return std::nullopt;
    if (listing_) {
      // Every ID listed once (finish()), every parent before its child
      // (given with the listing only then).
      if (!listing_->has_parents()) return std::nullopt;
      if (!(ids_proved_ && walk_order_listed_)) {
        ensure_stamps();
        const ListedEvents& lists = listing_->whole();
        if (!is_walk_order(lists.parent_offsets, lists.parent_positions, stamps_, ranks_)) return std::nullopt;
        walk_unmarked_ = !walk_order_listed_;
      }
      CausalOrder causal;
      causal.listed = listing_;
      return causal;
    }
    if (!parents_earlier_ || parent_offsets_.size() != n + 1) return std::nullopt;
    CausalOrder causal;
    causal.parent_offsets = std::move(parent_offsets_);
    causal.parent_positions = std::move(parent_positions_);
    if (!(ids_proved_ && walk_order_listed_)) {
      ensure_stamps();
      if (!is_walk_order(causal.parent_offsets, causal.parent_positions, stamps_, ranks_)) return std::nullopt;
      walk_unmarked_ = !walk_order_listed_;
    }
    // Held Events are not decoded for their entries: the order is their IDs,
    // copied once with the room the causal index keeps for appends.
    if (entries_.size() == n) {
      causal.entries = entries_;
    } else {
      causal.ids.reserve(n + CausalIndex::kAppendRoom);
      causal.ids.assign(snapshot_.order.begin(), snapshot_.order.end());
    }
    // Every listed ID once, at its position: the table is the order's.
    causal.positions = std::move(positions_);
    return causal;
  }

 private:
  std::uint64_t section_length_;
  std::string_view window_;
  std::uint64_t window_from_ = 0;
  bool trailing_ = false;
  LedgerSnapshot& snapshot_;
  bool ids_proved_;
  bool held_;
  std::shared_ptr<const HeldBytes> placed_;
  std::uint64_t section_at_ = 0;
  // The Events left where they lie, as finish() listed them.
  std::shared_ptr<const ListedEvents> listing_;
  bool frontier_recorded_ = false;
  // Held: each listed Event's bytes, in the copies of the windows.
  std::vector<std::string_view> held_bytes_;
  std::vector<std::unique_ptr<char[]>> buffers_;
  // The Events finish() put in the map.
  std::size_t listed_ = 0;
  std::uint32_t count_ = 0;
  std::vector<EventSpan> spans_;
  std::optional<error::Error> framing_failure_;
  // Whether the entry of the index at `position` is what `event`, decoded
  // from the bytes listed there, gives: its wire code, its Timestamp and
  // each of its parents at the position listed for it (the first where it
  // is listed twice), or unlisted.
  bool agrees(std::uint32_t position, const history::Event& event) const {
    if (codes_[position] != event.payload().wire_code()) return false;
    if (stamps_[position] != event.timestamp()) return false;
    const std::uint32_t first = parent_offsets_[position];
    if (parent_offsets_[position + 1] - first != event.parents().size()) return false;
    const std::vector<id::ObjectId>& order = snapshot_.order.own();
    const auto id_at = [&](std::uint32_t i) -> const id::ObjectId& { return order[i]; };
    for (std::size_t k = 0; k < event.parents().size(); ++k) {
      const std::optional<std::uint32_t> found = positions_.find(event.parents()[k], id_at);
      if (parent_positions_[first + k] != found.value_or(kUnlisted)) return false;
    }
    return true;
  }

  // Every listed position's Timestamp in stamps_, read again from the
  // proved pages of the index where the framing kept none; after finish().
  // Throws CheckpointPageUnproved when a page no longer proves
  // (held_bytes.hpp); every entry was framed from these very bytes, each
  // nanoseconds in range.
  void ensure_stamps() {
    if (keep_stamps_ || stamps_from_ == nullptr) return;
    // Every Event finish() listed (the spans are the listing's by then).
    const std::size_t n = listed_;
    stamps_.clear();
    stamps_.reserve(n);
    const std::uint64_t index_at = section_at_ + head_length_;
    for (std::size_t first = 0; first < n; first += kIndexEntriesAtOnce) {
      const std::size_t entries = std::min(kIndexEntriesAtOnce, n - first);
      const std::string part = stamps_from_->read(index_at + std::uint64_t{kIndexEntry} * first,
                                             static_cast<std::uint32_t>(kIndexEntry * entries));
      for (std::size_t i = 0; i < entries; ++i) stamps_.push_back(stamp_at(part.data() + i * kIndexEntry));
    }
  }

  // The big-endian u32s laid out in `bytes` into `into`.
  static void take_u32s(std::string_view bytes, std::vector<std::uint32_t>& into) {
    into.resize(bytes.size() / 4);
    for (std::size_t k = 0; k < into.size(); ++k) into[k] = be_u32(bytes.data() + 4 * k);
  }
  // The IDs along `by_id` into `ascending`, when every position is listed
  // and each ID is above the one before; false (`ascending` then partly
  // filled) otherwise.
  //
  // The reads are one per ID at a random place in `order`, far larger than
  // any cache: the loop waits on memory, not on its work, so it fetches
  // further ahead than the walks over nodes, and both lines an ID can lie
  // across (33 bytes at a stride of 33 straddle two lines about as often as
  // not), so that many reads are under way at once.
  //
  // Given a crew, the list is gathered a slice per thread, side by side: a
  // thread's reads wait on memory, so several threads keep more of them
  // under way. Each slice is checked within itself as it is gathered, and
  // the first ID of each against the last of the slice before, so that the
  // list is accepted exactly when the walk of one thread would accept it.
  static constexpr std::size_t kGatherAhead = 64;
  static constexpr std::size_t kLeastGatherSlice = std::size_t{1} << 14;
  bool gather_ascending(const std::vector<std::uint32_t>& by_id, std::vector<id::ObjectId>& ascending,
                        thread_pool::Crew* crew = nullptr) const {
    const std::size_t n = by_id.size();
    const std::size_t slices = crew ? std::min(crew->size(), n / kLeastGatherSlice) : 1;
    // Whatever the list holds is written over, every place of it.
    ascending.resize(n);
    if (slices <= 1) return gather_slice(by_id, 0, n, ascending);
    std::vector<unsigned char> gathered(slices, 0);
    const auto slice_from = [&](std::size_t s) { return n / slices * s; };
    crew->run(slices, [&](std::size_t s) {
      gathered[s] = gather_slice(by_id, slice_from(s), s + 1 == slices ? n : slice_from(s + 1), ascending) ? 1 : 0;
    });
    for (std::size_t s = 0; s < slices; ++s)
      if (!gathered[s] || (s > 0 && !id_below(ascending[slice_from(s) - 1], ascending[slice_from(s)]))) return false;
    return true;
  }
  // The IDs along by_id[from, to) into the same places of `ascending`
  // (sized already), each checked to be above the one before it in the
  // slice.
  bool gather_slice(const std::vector<std::uint32_t>& by_id, std::size_t from, std::size_t to,
                    std::vector<id::ObjectId>& ascending) const {
    const std::vector<id::ObjectId>& order = snapshot_.order.own();
    for (std::size_t k = from; k < to; ++k) {
      if (k + kGatherAhead < to && by_id[k + kGatherAhead] < order.size()) {
        const char* ahead = reinterpret_cast<const char*>(&order[by_id[k + kGatherAhead]]);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + sizeof(id::ObjectId) - 1);
      }
      if (by_id[k] >= order.size()) return false;
      const id::ObjectId& next = order[by_id[k]];
      if (k > from && !id_below(ascending[k - 1], next)) return false;
      ascending[k] = next;
    }
    return true;
  }
  // Of one kind (every ID the index lists is an Event's), two IDs are
  // ordered by their digests, compared inline.
  static bool id_below(const id::ObjectId& a, const id::ObjectId& b) {
    return a.kind == b.kind ? digest::compare(a.digest, b.digest) < 0 : a < b;
  }
  // Each position's rank in `by_id` into `ranks`, and the IDs in that order
  // into `ascending`.
  // into `ascending` unless it holds them already. The ranks are read only
  // by the walk of the causal order, and are left empty where the writer's
  // walk stands for it.
  void rank_ids(const std::vector<std::uint32_t>& by_id, std::vector<std::uint32_t>& ranks,
                std::vector<id::ObjectId>& ascending) const {
    const std::vector<id::ObjectId>& order = snapshot_.order.own();
    if (ascending.size() != by_id.size()) {
      ascending.clear();
      ascending.reserve(by_id.size());
      for (const std::uint32_t position : by_id) ascending.push_back(order[position]);
    }
    ranks.clear();
    if (ids_proved_ && walk_order_listed_) return;
    ranks.assign(by_id.size(), 0);
    for (std::uint32_t rank = 0; rank < by_id.size(); ++rank) ranks[by_id[rank]] = rank;
  }
  // Of the IDs listed more than once among `by_id`, the earliest later
  // position.
  std::optional<std::uint32_t> first_repeated(const std::vector<std::uint32_t>& by_id) const {
    const std::vector<id::ObjectId>& order = snapshot_.order.own();
    std::optional<std::uint32_t> repeated;
    for (std::size_t k = 1; k < by_id.size(); ++k)
      if (order[by_id[k - 1]] == order[by_id[k]] && (!repeated || by_id[k] < *repeated)) repeated = by_id[k];
    return repeated;
  }

  std::vector<DecodedRun> runs_;
  struct SortedIds {
    bool done = false;
    std::vector<std::uint32_t> by_id;
    std::optional<std::uint32_t> repeated;
    // Whether the body's positions by ID are other than the sorted ones.
    bool listed_otherwise = false;
    std::vector<std::uint32_t> ranks;
    std::vector<id::ObjectId> ascending;
  } sorted_;
  // The thread sizing sorted_.ascending (frame_end()), joined before the
  // list is read; declared after it, so that it is joined before the list
  // is destroyed.
  thread_pool::Helper sizing_;
  // The positions by ID as the body lists them, and whether its writer
  // found `order` to be the walk's.
  std::vector<std::uint32_t> stored_by_id_;
  std::uint64_t by_id_length_ = 0;
  std::uint64_t head_length_ = 0;
  std::uint64_t ascending_length_ = 0;
  std::uint32_t stored_parent_total_ = 0;
  Directory stored_directory_;
  std::uint64_t unwrapped_length_ = 0;
  std::vector<id::ObjectId> stored_unwrapped_;
  std::string stored_ascending_;
  bool ascending_taken_ = false;
  std::shared_ptr<const PagedListing> paged_;
  std::uint8_t walk_mark_ = 0;
  bool walk_order_listed_ = false;
  bool walk_unmarked_ = false;
  // Per position of `order`, its wire code and Timestamp as the index lists
  // them (an Operation commit's code, or a legacy Event's own).
  std::vector<std::uint8_t> codes_;
  std::vector<history::Timestamp> stamps_;
  // Whether the framing keeps stamps_ (frame()); ensure_stamps() reads them
  // otherwise.
  bool keep_stamps_ = true;
  // Where ensure_stamps() reads them (placed_ is handed to the map).
  std::shared_ptr<const HeldBytes> stamps_from_;
  // Per position, where its parents' positions begin in parent_positions_
  // (one more entry than positions); whether every listed parent stands
  // before its child.
  std::vector<std::uint32_t> parent_offsets_{0};
  std::vector<std::uint32_t> parent_positions_;
  std::uint64_t parents_length_ = 0;
  std::uint64_t framed_parents_ = 0;
  bool parents_earlier_ = true;
  id::PositionTable positions_;
  bool listed_once_ = true;
  // Per position, once finish() built the map: its entry, and the rank of
  // its ID among all the IDs.
  std::vector<const EventEntry*> entries_;
  std::vector<std::uint32_t> ranks_;
};

}  // namespace

// ---- The snapshot ----
//
// The body after its domain tag: the chunk size, a u32 count of sections
// (kSections), per section its count of chunks and a u64 length per chunk,
// then the chunks: the Events' one, then every other member's, in
// declaration order. Each chunk is one value of the value codec, read to
// its end, so that the chunks are read side by side on the pool; the
// failure reported is that of the first section in order, and within it of
// the first chunk.

template <class Snapshot>
auto SnapshotAccess::written(Snapshot& snapshot) {
  auto& [events, order, frontier, actors, changes, runs, leases, intent_reservations, evidence, rationales,
         context_manifests, selections, integrations, relations, tags, workspaces, checkpoint_captures,
         workspace_restores, actor_mutations, repository_mutations, conflict_resolution_events, verification_cache,
         canonical_main, causal, indexes, replayed, fingerprint, ascending, walked_shards] = snapshot;
  // `events` and `order` are written together as the first section, `order`
  // by the Events' sequence; the replay indexes as they were left, each one
  // a section; the memos and the causal index are rebuilt.
  auto& [leases_by_run, intents_by_run, workspaces_by_run, depends_on, unreleased_leases, evidence_by_run,
         acceptances] = indexes;
  (void)events, (void)order, (void)verification_cache, (void)causal, (void)replayed, (void)fingerprint,
      (void)ascending, (void)walked_shards;
  return std::tie(frontier, actors, changes, runs, leases, intent_reservations, evidence, rationales,
                  context_manifests, selections, integrations, relations, tags, workspaces, checkpoint_captures,
                  workspace_restores, actor_mutations, repository_mutations, conflict_resolution_events,
                  canonical_main, leases_by_run, intents_by_run, workspaces_by_run, depends_on, unreleased_leases,
                  evidence_by_run, acceptances);
}

namespace {

using Written = decltype(SnapshotAccess::written(std::declval<LedgerSnapshot&>()));
constexpr std::size_t kMembers = std::tuple_size_v<Written>;
constexpr std::size_t kSections = 1 + kMembers;
template <std::size_t I>
using Member = std::remove_cvref_t<std::tuple_element_t<I, Written>>;

// Whether the member of each section is written in chunks (the Events are
// one section, read in runs of Events).
constexpr std::array<bool, kSections> kChunkedSection = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<bool, kSections>{false, Chunking<Member<I>>::kChunked...};
}(std::make_index_sequence<kMembers>{});

// Whether each section's table lists its chunks' counts and first keys.
constexpr std::array<bool, kSections> kIndexedSection = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<bool, kSections>{false, kIndexed<Member<I>>...};
}(std::make_index_sequence<kMembers>{});

// Calls `f` with the index of member `member` as a constant.
template <class F>
void with_member(std::size_t member, F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((member == I ? f(std::integral_constant<std::size_t, I>{}) : void()), ...);
  }(std::make_index_sequence<kMembers>{});
}

// The number of chunks a container of `items` takes.
std::size_t chunk_count(std::size_t items, std::size_t entries) {
  return items == 0 ? 1 : (items + entries - 1) / entries;
}

}  // namespace

// Every chunk is encoded twice, so that none is held longer than its window
// takes to write: a first pass on the pool finds each chunk's length and
// entry of the table (the table, written before any chunk, needs them) and
// keeps nothing else of it; then, as the body streams, each window of about
// sink.window() bytes of chunks is encoded again on the pool, written in
// order and let go. The two passes give the same bytes because a chunk's
// encoding is a function of the snapshot alone: the listed items are taken
// once and kept for both passes, a held chunk that a record map or the
// recorded mutations copy is the same bytes each time it is read (every
// page proved against the digests the load proved; a read that fails
// throws), and nothing an encoding reads is changed by encoding (put() of
// a const value, the held bytes as they lie). A chunk whose second encoding has another length all the
// same fails the write (false, as a refusing sink does), so that the
// staging file is dropped rather than filled with a body other than its
// table says.
bool encode_snapshot_body(const LedgerSnapshot& snapshot, BodySink& sink, std::uint32_t chunk_entries) {
  assert(chunk_entries > 0);
  const auto written = SnapshotAccess::written(snapshot);
  const bool alone = snapshot.order.size() < 4 * kEventsPerItem;
  // The Events' section, encoded whole unless it is copied from the body
  // the snapshot was decoded from.
  std::string events_chunk;
  const auto write_events = [&] {
    Writer out;
    // Room for a usual history's Events at once (about 400 bytes each): a
    // section grown step by step is copied several times over.
    out.reserve(4 + snapshot.order.size() * 400);
    put_events(out, snapshot);
    events_chunk = std::move(out).take();
  };
  // Per other section: how chunk k is encoded, how many chunks it has, and
  // each one's length as the first pass found it.
  std::array<std::function<void(Writer&, std::size_t)>, kSections> put_chunk;
  std::array<std::size_t, kSections> counts{};
  counts[0] = 1;
  std::array<std::vector<std::uint64_t>, kSections> lengths;
  // The listed items of every container, kept while its chunks are written.
  std::array<std::shared_ptr<void>, kSections> listed;
  // Each record map's entries of the table, beside its chunks' lengths, and
  // how the entry of chunk k is made.
  std::array<std::vector<std::string>, kSections> table_entries;
  std::array<std::function<void(std::size_t, std::string_view)>, kSections> put_table_entry;
  // Each chunk's keys of a map that lists them apart, and how they are
  // taken from the chunk.
  std::array<std::vector<std::string>, kSections> listed_keys;
  std::array<std::function<void(std::size_t, std::string_view)>, kSections> put_listed_keys;
  thread_pool::run(
      kMembers,
      [&](std::size_t member) {
        with_member(member, [&](auto index) {
          constexpr std::size_t I = decltype(index)::value;
          const auto& value = std::get<I>(written);
          using C = Chunking<Member<I>>;
          if constexpr (C::kChunked) {
            auto items = std::make_shared<typename C::Items>(C::items(value));
            counts[I + 1] = chunk_count(items->size(), chunk_entries);
            put_chunk[I + 1] = [items = items.get(), chunk_entries](Writer& out, std::size_t k) {
              const std::size_t begin = k * chunk_entries;
              const std::size_t end = std::min(items->size(), (k + 1) * chunk_entries);
              C::put_chunk(out, *items, begin, end);
            };
            if constexpr (kIndexed<Member<I>>) {
              put_table_entry[I + 1] = [&table_entries, items = items.get(), chunk_entries](std::size_t k,
                                                                                           std::string_view chunk) {
                const std::size_t begin = k * chunk_entries;
                const std::size_t end = std::min(items->size(), (k + 1) * chunk_entries);
                Writer entry;
                C::put_entry(entry, *items, chunk, begin, end);
                assert(kKeyBytes<typename C::Key> == 0 ||
                       entry.data().size() == 4 + (begin < end ? kKeyBytes<typename C::Key> : 0));
                table_entries[I + 1][k] = std::move(entry).take();
              };
              table_entries[I + 1].resize(counts[I + 1]);
            }
            if constexpr (kKeysListed<Member<I>>) {
              put_listed_keys[I + 1] = [&listed_keys](std::size_t k, std::string_view chunk) {
                Writer keys;
                [[maybe_unused]] const bool framed = C::put_keys(keys, chunk);
                assert(framed);
                listed_keys[I + 1][k] = std::move(keys).take();
              };
              listed_keys[I + 1].resize(counts[I + 1]);
            }
            listed[I + 1] = std::move(items);
          } else {
            counts[I + 1] = 1;
            put_chunk[I + 1] = [&value](Writer& out, std::size_t) { put(out, value); };
          }
          lengths[I + 1].resize(counts[I + 1]);
        });
      },
      1, alone ? 1 : 0);
  // Every chunk past the Events, in the order the body holds them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rest_chunks;
  for (std::size_t section = 1; section < kSections; ++section)
    for (std::size_t k = 0; k < counts[section]; ++k)
      rest_chunks.emplace_back(static_cast<std::uint32_t>(section), static_cast<std::uint32_t>(k));
  // The first pass: each chunk's length and entry of the table, the chunk
  // itself encoded into a buffer let go at once. The Events are written
  // here too unless they may be copied: straight into the body, after this
  // pass, since the table needs the other chunks' lengths.
  const bool copied_first = snapshot.events.held_listing() != nullptr;
  const std::size_t events_items = copied_first ? 0 : 1;
  thread_pool::run(
      events_items + rest_chunks.size(),
      [&](std::size_t item) {
        if (item < events_items) return write_events();
        const auto [section, k] = rest_chunks[item - events_items];
        Writer scratch;
        put_chunk[section](scratch, k);
        lengths[section][k] = scratch.size();
        if (put_table_entry[section]) put_table_entry[section](k, scratch.data());
        if (put_listed_keys[section]) put_listed_keys[section](k, scratch.data());
      },
      1, alone ? 1 : 0);

  // The domain, E, the table, then every chunk, the Events' `events_length`
  // bytes long.
  std::uint64_t rest = 0;
  for (std::size_t section = 1; section < kSections; ++section) {
    for (const std::uint64_t length : lengths[section]) rest += length;
    for (const std::string& keys : listed_keys[section]) rest += keys.size();
  }
  const auto head = [&](std::size_t events_length) {
    std::size_t length = kDomain.size() + 8;
    for (std::size_t section = 0; section < kSections; ++section) {
      length += 4 + 8 * counts[section];
      for (const std::string& entry : table_entries[section]) length += entry.size();
    }
    Writer out;
    out.reserve(length);
    out.raw(kDomain);
    out.u32(chunk_entries);
    out.u32(static_cast<std::uint32_t>(kSections));
    for (std::size_t section = 0; section < kSections; ++section) {
      out.u32(static_cast<std::uint32_t>(counts[section]));
      for (std::size_t k = 0; k < counts[section]; ++k) {
        out.u64(section == 0 ? events_length : lengths[section][k]);
        if (!table_entries[section].empty()) out.raw(table_entries[section][k]);
      }
    }
    return std::move(out).take();
  };
  // The body begun with its length, then its domain, E and the table.
  const auto start = [&](std::size_t events_length) {
    const std::string table = head(events_length);
    return sink.begin(table.size() + events_length + rest) && sink.write(table);
  };
  // The second pass: the chunks past the Events a window at a time, each
  // window's encoded side by side, checked against the first pass's
  // lengths, written in order and let go before the next is encoded.
  const std::size_t window = std::max<std::size_t>(sink.window(), 1);
  const auto write_rest = [&] {
    std::vector<std::string> encoded;
    for (std::size_t from = 0; from < rest_chunks.size();) {
      std::size_t to = from;
      for (std::uint64_t bytes = 0; to < rest_chunks.size() && (to == from || bytes < window); ++to)
        bytes += lengths[rest_chunks[to].first][rest_chunks[to].second];
      encoded.assign(to - from, std::string());
      thread_pool::run(
          to - from,
          [&](std::size_t i) {
            const auto [section, k] = rest_chunks[from + i];
            Writer out;
            out.reserve(static_cast<std::size_t>(lengths[section][k]));
            put_chunk[section](out, k);
            encoded[i] = std::move(out).take();
          },
          1, alone ? 1 : 0);
      for (std::size_t i = 0; i < encoded.size(); ++i) {
        const auto [section, k] = rest_chunks[from + i];
        if (encoded[i].size() != lengths[section][k] || !sink.write(encoded[i])) return false;
        std::string().swap(encoded[i]);
      }
      from = to;
    }
    // Then the listed keys, section after section, a window at a time.
    std::string keys;
    for (std::size_t section = 1; section < kSections; ++section)
      for (std::string& chunk_keys : listed_keys[section]) {
        keys += chunk_keys;
        std::string().swap(chunk_keys);
        if (keys.size() >= window) {
          if (!sink.write(keys)) return false;
          keys.clear();
        }
      }
    return keys.empty() || sink.write(keys);
  };
  if (copied_first) {
    if (const std::optional<bool> copied = put_events_copied(snapshot, start, sink)) return *copied && write_rest();
    write_events();
  }
  if (!start(events_chunk.size()) || !sink.write(events_chunk)) return false;
  std::string().swap(events_chunk);
  return write_rest();
}

std::optional<std::string> snapshot_listed_keys(std::size_t section, std::string_view chunk) {
  std::optional<std::string> out;
  if (section == 0 || section >= kSections) return out;
  with_member(section - 1, [&](auto index) {
    constexpr std::size_t I = decltype(index)::value;
    if constexpr (kKeysListed<Member<I>>) {
      Writer keys;
      if (Chunking<Member<I>>::put_keys(keys, chunk)) out = std::move(keys).take();
    }
  });
  return out;
}

namespace {

// A body assembled whole in memory.
class StringSink final : public BodySink {
 public:
  bool begin(std::uint64_t length) override {
    body.reserve(static_cast<std::size_t>(length));
    return true;
  }
  bool write(std::string_view bytes) override {
    body.append(bytes);
    return true;
  }
  std::string body;
};

}  // namespace

std::string encode_snapshot_body(const LedgerSnapshot& snapshot, std::uint32_t chunk_entries) {
  StringSink sink;
  // This sink refuses nothing, so a false is a chunk encoded again at
  // another length, which only a snapshot changed during the call gives: a
  // body other than its table would be a wrong answer, so the process stops.
  if (!encode_snapshot_body(snapshot, sink, chunk_entries)) {
    std::fputs("quorl: a snapshot changed while it was encoded\n", stderr);
    std::abort();
  }
  return std::move(sink.body);
}

namespace {

// One member's chunks as read: the bytes of each, each chunk read (or its
// failure), then the member joined from them (or the failure reported).
template <class T>
struct KeyOf {
  using type = char;
};
template <class T>
  requires kIndexed<T>
struct KeyOf<T> {
  using type = typename Chunking<T>::Key;
};
// How a member's table keeps its chunks' first keys: a list of keys, or
// what its chunking keeps them in.
template <class T>
struct FirstsOf {
  using type = std::vector<typename KeyOf<T>::type>;
};
template <class T>
  requires requires { typename Chunking<T>::Firsts; }
struct FirstsOf<T> {
  using type = typename Chunking<T>::Firsts;
};
// Whether `first` comes after every key of `firsts` (the last of them).
template <class K>
bool comes_after(const std::vector<K>& firsts, const K& first) {
  return firsts.empty() || firsts.back() < first;
}
template <class First>
bool comes_after(const ActorMutations::FirstKeys& firsts, const First& first) {
  return firsts.last_below(first);
}
template <class T>
struct MemberChunks {
  std::vector<std::string_view> bytes;
  std::vector<std::optional<typename Chunking<T>::Chunk>> chunks;
  std::vector<std::optional<error::Error>> failures;
  // A record map's entries of the table: each chunk's count of entries and
  // first key (none for an empty chunk), and where its bytes lie.
  std::vector<std::uint32_t> counts;
  typename FirstsOf<T>::type firsts;
  std::vector<std::uint64_t> offsets;
};
template <class Sequence>
struct EveryMember;
template <std::size_t... I>
struct EveryMember<std::index_sequence<I...>> {
  using Chunks = std::tuple<MemberChunks<Member<I>>...>;
};
using AllMemberChunks = EveryMember<std::make_index_sequence<kMembers>>::Chunks;

// Chunk `k` of member `I` read from its bytes to their end.
template <std::size_t I>
void read_chunk(MemberChunks<Member<I>>& member, std::size_t k) {
  using T = Member<I>;
  Reader in(member.bytes[k]);
  auto value = [&] {
    if constexpr (Chunking<T>::kChunked)
      return Chunking<T>::get_chunk(in);
    else
      return take<T>(in);
  }();
  if (!value) {
    member.failures[k] = std::move(value).error();
    return;
  }
  if (auto done = in.finish("replay snapshot"); !done) {
    member.failures[k] = std::move(done).error();
    return;
  }
  member.chunks[k].emplace(std::move(*value));
}

// Member `I` joined from its chunks into `out`: the failure met first reading
// them in order (a chunk's own, then its count of entries, then the order of
// its first entry after the chunk before), or the container a single chunk
// of every entry gives.
template <std::size_t I>
Result<void> join_chunks(MemberChunks<Member<I>>& member, Member<I>& out, std::size_t entries) {
  using T = Member<I>;
  const std::size_t count = member.chunks.size();
  for (std::size_t k = 0; k < count; ++k) {
    if (member.failures[k]) return fail(std::move(*member.failures[k]));
    if constexpr (kIndexed<T>) {
      const auto& chunk = *member.chunks[k];
      if (Chunking<T>::size(chunk) != member.counts[k] ||
          (member.counts[k] > 0 && !(Chunking<T>::first(chunk) == member.firsts[k])))
        return fail(malformed("a chunk other than its entry of the table"));
    }
    if constexpr (Chunking<T>::kChunked) {
      const std::size_t held = Chunking<T>::size(*member.chunks[k]);
      if (k + 1 < count && held != entries) return fail(misshapen_chunk(held, entries));
      if (k + 1 == count && (held > entries || (held == 0 && count > 1)))
        return fail(misshapen_chunk(held, entries));
      if (k > 0) QUORL_CHECK(Chunking<T>::follows(*member.chunks[k - 1], *member.chunks[k]));
    }
  }
  if constexpr (Chunking<T>::kChunked)
    Chunking<T>::join(out, member.chunks);
  else
    out = std::move(*member.chunks.front());
  decltype(member.chunks)().swap(member.chunks);
  return ok();
}

// The entries of the table of record map `I`'s `chunks` chunks, taken with
// `next`: each one's length, then its count of entries and first key. What
// the table alone tells is checked here: each count against E (every chunk
// but the last holds E, the last at least one unless it is the only one)
// and the first keys ascending.
template <std::size_t I, class Next, class Left, class GiveBack>
Result<void> take_table(MemberChunks<Member<I>>& member, std::uint32_t chunks, std::uint32_t entries,
                        std::vector<std::uint64_t>& lengths, Next& next, const Left& next_left,
                        const GiveBack& give_back, std::uint64_t table_window) {
  using K = typename Chunking<Member<I>>::Key;
  lengths.reserve(chunks);
  member.counts.reserve(chunks);
  member.firsts.reserve(chunks);
  // Keys of one length, and more than one chunk (so each holds entries and
  // so a key): the table is one run of entries of one length, taken at once
  // where the body holds it whole, rather than by a read of the source per
  // field. The checks, and the first that fails, are the same.
  std::string_view table;
  std::size_t table_at = 0;
  if constexpr (kKeyBytes<K> != 0) {
    const std::uint64_t whole = std::uint64_t{chunks} * (12 + kKeyBytes<K>);
    if (chunks > 1 && whole <= next_left()) table = QUORL_TRY(next(whole));
  }
  // Keys of many lengths: the entries are taken from windows of the body
  // (where the source can give back what a window's last entry left), each
  // field a part of the window rather than a call of the source; the parts
  // are the bytes those calls would hand out, so the checks and the first
  // that fails are the same.
  const bool windowed = kKeyBytes<K> == 0 && chunks > 1 && give_back(0);
  std::string_view window;
  std::size_t window_at = 0;
  const auto fetch = [&](std::uint64_t length) -> Result<std::string_view> {
    if (windowed) {
      if (window.size() - window_at < length) {
        if (!give_back(window.size() - window_at)) return fail(malformed("the body could not be read"));
        window = QUORL_TRY(next(std::min(std::max(length, table_window), next_left())));
        window_at = 0;
      }
      const std::string_view part = window.substr(window_at, static_cast<std::size_t>(length));
      window_at += part.size();
      return part;
    }
    if (table.empty()) return next(length);
    const std::string_view part = table.substr(table_at, static_cast<std::size_t>(length));
    table_at += part.size();
    return part;
  };
  // What the last window left, handed back for the sections after.
  const auto give_back_rest = [&]() -> Result<void> {
    if (windowed && !give_back(window.size() - window_at)) return fail(malformed("the body could not be read"));
    window = {};
    window_at = 0;
    return ok();
  };
  // What the table alone tells of chunk `k`'s count, and of its first key
  // after the one before it: each entry, however it is taken, is checked so.
  const auto misshapen = [&](std::uint32_t k, std::uint32_t count) {
    return count > entries || (k + 1 != chunks && count != entries) || (count == 0 && chunks > 1);
  };
  const auto follows = [&](const auto& first) { return comes_after(member.firsts, first); };
  for (std::uint32_t k = 0; k < chunks; ++k) {
    if constexpr (kKeyBytes<K> == 0) {
      // An entry that lies whole in the window and passes every check is
      // taken from it at once; any other is taken field by field below,
      // which meets its failure as it always did.
      if (windowed && window.size() - window_at >= 12) {
        const std::string_view rest = window.substr(window_at);
        const std::uint32_t count = static_cast<std::uint32_t>(canonical::from_big_endian<4>(rest.data() + 8));
        if (count != 0 && !misshapen(k, count)) {
          auto first = Chunking<Member<I>>::first_in(rest.substr(12));
          if (first && follows(first->first)) {
            lengths.push_back(canonical::from_big_endian<8>(rest.data()));
            member.counts.push_back(count);
            member.firsts.push_back(std::move(first->first));
            window_at += 12 + first->second;
            continue;
          }
        }
      }
    }
    Reader in(QUORL_TRY(fetch(12)));
    lengths.push_back(QUORL_TRY(in.read_u64("chunk length")));
    const std::uint32_t count = QUORL_TRY(in.read_u32("chunk entries"));
    if (misshapen(k, count)) return fail(misshapen_chunk(count, entries));
    member.counts.push_back(count);
    if (count == 0) continue;
    K first = QUORL_TRY([&]() -> Result<K> {
      if constexpr (kKeyBytes<K> == 0) {
        return Chunking<Member<I>>::take_first(fetch);
      } else {
        Reader key_bytes(QUORL_TRY(fetch(kKeyBytes<K>)));
        K key = QUORL_TRY(take<K>(key_bytes));
        QUORL_CHECK(key_bytes.finish("chunk key"));
        return key;
      }
    }());
    if (!follows(first)) return fail(malformed(std::string(Chunking<Member<I>>::kOutOfOrder)));
    member.firsts.push_back(std::move(first));
  }
  return give_back_rest();
}

// The most bytes of a table of keys of many lengths taken from the source
// at once (at a million Events the recorded mutations' is about 1 MB).
constexpr std::uint64_t kTableWindow = std::uint64_t{1} << 20;

Result<LedgerSnapshot> decode_members(BodySource& source, DecodedEventIds& ids, const EventsDecoded& events_decoded) {
  const std::uint64_t body_size = source.size();
  std::uint64_t taken = 0;
  // The next `length` bytes of the body, or as many as are left: a Reader
  // over them meets the end where a Reader over the whole body would.
  const auto next = [&](std::uint64_t length) -> Result<std::string_view> {
    const auto count = static_cast<std::size_t>(std::min(length, body_size - taken));
    const std::optional<std::string_view> bytes = source.next(count);
    if (!bytes || bytes->size() != count) return fail(malformed("the body could not be read"));
    taken += count;
    return *bytes;
  };
  // The last `length` bytes next() took handed out again by the next call;
  // false when the source cannot.
  const auto give_back = [&](std::size_t length) {
    if (!source.give_back(length)) return false;
    taken -= length;
    return true;
  };
  // The source told that the call of next() after the work at hand takes
  // the `length` bytes from `at` (as many as are left): it may read them
  // beside that work.
  const auto ahead = [&](std::uint64_t at, std::uint64_t length) {
    if (at <= body_size) source.read_ahead(at, static_cast<std::size_t>(std::min(length, body_size - at)));
  };
  std::uint32_t entries = 0;
  {
    Reader in(QUORL_TRY(next(kDomain.size() + 8)));
    if (QUORL_TRY(in.read_exact(kDomain.size(), "domain")) != kDomain)
      return fail(malformed("not a replay snapshot"));
    entries = QUORL_TRY(in.read_u32("chunk entries"));
    if (entries == 0) return fail(malformed("chunks of no entries"));
    const std::uint32_t count = QUORL_TRY(in.read_u32("section count"));
    if (count != kSections) return fail(malformed(format("{} sections; expected {}", count, kSections)));
  }
  // The table: each section's count of chunks and their lengths (a record
  // map's with their counts and first keys), every count judged against
  // the bytes left before anything is sized by it.
  AllMemberChunks members;
  std::array<std::vector<std::uint64_t>, kSections> lengths;
  for (std::size_t section = 0; section < kSections; ++section) {
    Reader counted(QUORL_TRY(next(4)));
    const std::uint32_t chunks = QUORL_TRY(counted.read_u32("chunk"));
    if (chunks > (body_size - taken) / (kIndexedSection[section] ? 12 : 8))
      return fail(malformed(format("{} count {} exceeds the bytes left", "chunk", chunks)));
    if (chunks == 0 || (!kChunkedSection[section] && chunks != 1))
      return fail(malformed(format("section {} in {} chunks", section, chunks)));
    if (kIndexedSection[section]) {
      Result<void> table = ok();
      with_member(section - 1, [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        if constexpr (kIndexed<Member<I>>)
          table = take_table<I>(std::get<I>(members), chunks, entries, lengths[section], next,
                                [&] { return body_size - taken; }, give_back,
                                std::min<std::uint64_t>(kTableWindow, source.window()));
      });
      QUORL_CHECK(table);
      continue;
    }
    Reader in(QUORL_TRY(next(std::uint64_t{8} * chunks)));
    lengths[section].reserve(chunks);
    for (std::uint32_t k = 0; k < chunks; ++k) lengths[section].push_back(QUORL_TRY(in.read_u64("chunk length")));
  }
  // Where each chunk lies in the body, and where the keys listed apart of
  // each section that lists them begin.
  std::array<std::vector<std::uint64_t>, kSections> offsets;
  std::array<std::uint64_t, kSections> keys_at{};
  {
    std::uint64_t at = taken;
    for (std::size_t section = 0; section < kSections; ++section) {
      offsets[section].reserve(lengths[section].size());
      for (const std::uint64_t length : lengths[section]) {
        if (at > body_size || length > body_size - at)
          return fail(malformed(format("a chunk of {} bytes exceeds the bytes left", length)));
        offsets[section].push_back(at);
        at += length;
      }
    }
    // Then the keys of each map that lists them apart, every entry's.
    for (std::size_t section = 1; section < kSections; ++section) {
      Result<void> room = ok();
      with_member(section - 1, [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        if constexpr (kKeysListed<Member<I>>) {
          using K = typename Chunking<Member<I>>::Key;
          std::uint64_t entries_listed = 0;
          for (const std::uint32_t count : std::get<I>(members).counts) entries_listed += count;
          keys_at[section] = at;
          if (at > body_size || entries_listed > (body_size - at) / kKeyBytes<K>)
            room = fail(malformed("listed keys exceed the bytes left"));
          else
            at += entries_listed * kKeyBytes<K>;
        }
      });
      QUORL_CHECK(room);
    }
    if (at != body_size) return fail(malformed("bytes after the last chunk"));
  }

  LedgerSnapshot snapshot;
  auto written = SnapshotAccess::written(snapshot);
  // The record maps are left where they lie, each chunk read on first use
  // (held_map.hpp), only where the source proves every page it reads and
  // can read them later: a chunk's values are then read without the checks
  // of their records' own decoders, which those digests stand for. Not for
  // a caller that starts work beside the decoding, nor where the replay
  // indexes are found again here.
  const bool stored_indexes = !g_stored_indexes_ignored.load(std::memory_order_relaxed);
  const std::shared_ptr<const HeldBytes> held_records =
      !held_records_ignored() && !events_decoded && stored_indexes && source.digest_proves_event_ids()
          ? source.held_bytes()
          : nullptr;
  std::array<bool, kMembers> placed{};
  for (std::uint32_t member = 0; member < kMembers; ++member) {
    with_member(member, [&](auto index) {
      constexpr std::size_t I = decltype(index)::value;
      if constexpr (kIndexed<Member<I>>) {
        using C = Chunking<Member<I>>;
        const std::vector<std::uint64_t>& chunk_lengths = lengths[I + 1];
        if (held_records == nullptr ||
            std::ranges::any_of(chunk_lengths, [](std::uint64_t length) { return length > UINT32_MAX; }))
          return;
        if constexpr (requires { C::placeable(); })
          if (!C::placeable()) return;
        MemberChunks<Member<I>>& table = std::get<I>(members);
        std::vector<typename Member<I>::PlacedChunk> chunks;
        // Where the first keys are kept apart, they are handed over as kept.
        constexpr bool kFirstsApart = requires { typename C::Firsts; };
        if (table.counts.front() != 0) {
          chunks.reserve(chunk_lengths.size());
          std::uint64_t keys = keys_at[I + 1];
          for (std::size_t k = 0; k < chunk_lengths.size(); ++k) {
            if constexpr (kFirstsApart)
              chunks.push_back({offsets[I + 1][k], static_cast<std::uint32_t>(chunk_lengths[k]), table.counts[k]});
            else
              chunks.push_back({offsets[I + 1][k], static_cast<std::uint32_t>(chunk_lengths[k]), table.counts[k],
                                std::move(table.firsts[k])});
            if constexpr (kKeysListed<Member<I>>) {
              chunks.back().keys_at = keys;
              keys += std::uint64_t{table.counts[k]} * kKeyBytes<typename C::Key>;
            }
          }
        }
        if constexpr (kFirstsApart)
          std::get<I>(written) = C::placed(std::move(chunks), std::move(table.firsts), held_records);
        else
          std::get<I>(written) = C::placed(std::move(chunks), held_records);
        placed[I] = true;
      }
    });
  }
  // Room for the chunks read here, each member's read and joined below;
  // a placed member's are read where they lie, later, and take none.
  for (std::uint32_t member = 0; member < kMembers; ++member) {
    if (placed[member]) continue;
    with_member(member, [&](auto index) {
      constexpr std::size_t I = decltype(index)::value;
      auto& slots = std::get<I>(members);
      slots.bytes.resize(lengths[I + 1].size());
      slots.chunks = decltype(slots.chunks)(slots.bytes.size());
      slots.failures.resize(slots.bytes.size());
    });
  }
  // The other members' chunks in the order of the body, cut into windows
  // of whole chunks that lie side by side, each taken from the source at
  // once and read on the pool before the next is taken: what the source
  // holds at a time is a window, not the body. The placed chunks between
  // them are passed over.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> work;
  std::vector<std::size_t> window_ends;
  {
    std::uint64_t held = 0;
    std::uint64_t end = 0;
    for (std::uint32_t member = 0; member < kMembers; ++member) {
      if (placed[member]) continue;
      for (std::size_t k = 0; k < lengths[member + 1].size(); ++k) {
        const std::uint64_t at = offsets[member + 1][k];
        if (!work.empty() && at != end && (window_ends.empty() || window_ends.back() != work.size())) {
          window_ends.push_back(work.size());
          held = 0;
        }
        work.emplace_back(member, static_cast<std::uint32_t>(k));
        end = at + lengths[member + 1][k];
        held += lengths[member + 1][k];
        if (held >= source.window()) {
          window_ends.push_back(work.size());
          held = 0;
        }
      }
    }
    if (window_ends.empty() || window_ends.back() != work.size()) window_ends.push_back(work.size());
  }
  // Where window `w` of the other members' chunks lies in the body, and its
  // length.
  const auto window_at = [&](std::size_t w) -> std::pair<std::uint64_t, std::uint64_t> {
    const std::size_t from = w == 0 ? 0 : window_ends[w - 1];
    const std::size_t to = window_ends[w];
    if (from == to) return {0, 0};
    std::uint64_t length = 0;
    for (std::size_t item = from; item < to; ++item) length += lengths[work[item].first + 1][work[item].second];
    return {offsets[work[from].first + 1][work[from].second], length};
  };
  // The next window read beside the work on the one before: hinted once
  // window `w` is the next the decoding takes.
  const auto window_ahead = [&](std::size_t w) {
    if (w >= window_ends.size()) return;
    const auto [at, length] = window_at(w);
    if (length != 0) ahead(at, length);
  };
  std::array<std::optional<error::Error>, kSections> failures;
  const bool alone = body_size < 4 * kEventsPerItem * kLeastEvent;
  // What a replay derives besides the members, built once every input is
  // read: the causal index from the Events (their order proved), and the
  // replay indexes as stored, checked against the records; or, with the
  // stored ones ignored, in slices, joined by the thread that takes the
  // last, from the Events, the Leases and the Intent Reservations.
  RestoredState restored(alone || stored_indexes ? 1 : thread_pool::kMaxThreads);
  // The Events are one chunk: its count and index taken first, then the
  // Events' bytes in windows of whole runs.
  const std::uint64_t events_length = lengths[0].front();
  // The Events are held as their bytes only where nothing reads them before
  // the caller proves the digest: not for a caller that starts work on them
  // beside the decoding, nor for replay indexes taken from them here.
  const bool held = !EventMap::held_ignored() && !events_decoded && stored_indexes;
  EventsReader events(events_length, snapshot, source.digest_proves_event_ids(), held);
  events.set_frontier_recorded(source.frontier_recorded());
  events.place(source.digest_proves_event_ids() ? source.held_bytes() : nullptr, taken);
  const std::size_t event_items = events.items(QUORL_TRY(next(std::min<std::uint64_t>(4, events_length))));
  std::uint64_t events_taken = std::min<std::uint64_t>(4, events_length);
  const std::uint64_t head_rest = events.head_rest_length();
  events.take_head(QUORL_TRY(next(head_rest)));
  events_taken += head_rest;
  const std::uint64_t unwrapped_length = events.unwrapped_length();
  events.take_unwrapped(QUORL_TRY(next(unwrapped_length)));
  events_taken += unwrapped_length;
  // Left in place where they can be: nothing of the lists is read now.
  if (!(events.pageable() && events.page())) {
    // Each part of the index read (and proved) beside the framing of the one
    // before, and the positions by ID beside the framing of the parents.
    constexpr std::uint64_t kIndexPart = std::uint64_t{kIndexEntry} * EventsReader::kIndexEntriesAtOnce;
    for (std::uint64_t left = events.index_length(); left > 0;) {
      const std::uint64_t part = std::min(left, kIndexPart);
      const std::string_view bytes = QUORL_TRY(next(part));
      left -= part;
      if (left > 0) ahead(taken, std::min(left, kIndexPart));
      events.frame(bytes);
    }
    events.frame_end();
    events_taken += events.index_length();
    {
      const std::string_view parents = QUORL_TRY(next(events.parents_length()));
      ahead(taken, events.by_id_length());
      events.frame_parents(parents);
    }
    events_taken += events.parents_length();
    events.frame_by_id(QUORL_TRY(next(events.by_id_length())));
    events_taken += events.by_id_length();
    // The IDs in ID order: checked against the gathered ones, or passed
    // over where the source's digest stands for the writer's lists.
    if (source.digest_proves_event_ids()) {
      if (events.ascending_length() != 0 && !source.skip(static_cast<std::size_t>(events.ascending_length())))
        return fail(malformed("the body could not be read"));
      taken += events.ascending_length();
    } else {
      events.frame_ascending(QUORL_TRY(next(events.ascending_length())));
    }
    events_taken += events.ascending_length();
  }
  constexpr std::size_t kLeasesMember = 4;
  constexpr std::size_t kIntentsMember = 5;
  constexpr std::size_t kEvidenceMember = 6;
  constexpr std::size_t kLeasesByRunMember = 20;
  constexpr std::size_t kSelectionsMember = 9;
  constexpr std::size_t kEvidenceByRunMember = 25;
  constexpr std::size_t kAcceptancesMember = 26;
  static_assert(std::is_same_v<Member<kLeasesMember>, decltype(snapshot.leases)> &&
                std::is_same_v<Member<kIntentsMember>, decltype(snapshot.intent_reservations)> &&
                std::is_same_v<Member<kEvidenceMember>, decltype(snapshot.evidence)> &&
                std::is_same_v<Member<kSelectionsMember>, decltype(snapshot.selections)> &&
                std::is_same_v<Member<kLeasesByRunMember>, decltype(ReplayIndexes::leases_by_run)> &&
                std::is_same_v<Member<kEvidenceByRunMember>, decltype(ReplayIndexes::evidence_by_run)> &&
                std::is_same_v<Member<kAcceptancesMember>, decltype(ReplayIndexes::acceptances)>);
  restored.set_leases_placed(placed[kLeasesMember] || placed[kLeasesByRunMember]);
  restored.set_evidence_placed(placed[kEvidenceMember] || placed[kEvidenceByRunMember]);
  restored.set_acceptances_placed(placed[kSelectionsMember] || placed[kAcceptancesMember]);
  // The inputs of the replay indexes, and whether each was read whole.
  bool index_inputs_whole = true;
  const auto prove_order = [&] {
    if (!failures[0]) restored.prove_order(snapshot, events.listed_causal_order());
  };
  std::atomic<std::size_t> slices_left = restored.slices();
  const auto index_slice = [&](std::size_t k) {
    if (!index_inputs_whole) return;
    restored.index_slice(snapshot, events.listed_entries(), k);
    if (slices_left.fetch_sub(1, std::memory_order_acq_rel) == 1) restored.join_indexes(snapshot);
  };
  // Each member is joined by the thread that read the last of its chunks,
  // while the other threads go on reading.
  std::array<std::atomic<std::size_t>, kMembers> unread;
  for (std::size_t member = 0; member < kMembers; ++member) unread[member].store(lengths[member + 1].size());
  std::atomic<bool> index_member_failed = false;
  const auto read_member_chunk = [&](std::size_t item) {
    const auto [member, k] = work[item];
    with_member(member, [&](auto member_index) {
      constexpr std::size_t I = decltype(member_index)::value;
      read_chunk<I>(std::get<I>(members), k);
      if (unread[I].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
      if (auto joined = join_chunks<I>(std::get<I>(members), std::get<I>(written), entries); !joined) {
        failures[I + 1] = std::move(joined).error();
        if constexpr (I == kLeasesMember || I == kIntentsMember || I == kEvidenceMember)
          index_member_failed.store(true, std::memory_order_relaxed);
      }
    });
  };
  const auto finish_events = [&] {
    if (auto read = events.finish(ids); !read) failures[0] = std::move(read).error();
  };
  Result<void> windows_read = ok();
  thread_pool::with_crew(alone ? 1 : 0, [&](thread_pool::Crew& crew) {
    // Held Events left where they lie: their bytes are passed over, and the
    // IDs sorted alone.
    if (events.placed()) {
      const auto rest = static_cast<std::size_t>(events_length - events_taken);
      if (!source.skip(rest)) {
        windows_read = fail(malformed("the body could not be read"));
        return;
      }
      taken += rest;
      events_taken = events_length;
      window_ahead(0);
      if (!events.paged()) events.sort_ids(&crew);
    }
    // The end of the runs the window from run `run` (its bytes from
    // `from`) takes.
    const auto runs_to = [&](std::size_t run, std::uint64_t from) {
      std::size_t to = run;
      while (to < event_items && (to == run || events.run_end(to - 1) - from < source.window())) ++to;
      return to;
    };
    // The runs a window at a time, the sort of the IDs beside the first.
    std::size_t run = 0;
    bool sorted = false;
    while (!events.placed()) {
      const std::size_t to = runs_to(run, events_taken);
      const std::uint64_t end = to > run ? events.run_end(to - 1) : events_taken;
      auto window = next(end - events_taken);
      if (!window) {
        windows_read = fail(std::move(window).error());
        return;
      }
      events.take_window(*window, events_taken);
      events_taken = end;
      // The next window read beside the decoding of this one: the next
      // runs' bytes, or past the last run the first of the other members'.
      if (to < event_items) {
        const std::size_t next_to = runs_to(to, end);
        ahead(taken, events.run_end(next_to - 1) - end);
      } else if (events_taken == events_length) {
        window_ahead(0);
      }
      const std::size_t sort = sorted ? 0 : 1;
      sorted = true;
      crew.run(sort + (to - run), [&](std::size_t item) {
        if (item < sort)
          events.sort_ids();
        else
          events.decode(run + item - sort);
      });
      run = to;
      if (run >= event_items) break;
    }
    // Whatever the framing left of the section, taken so that the source
    // hands out every byte.
    if (auto rest = next(events_length - events_taken); !rest) {
      windows_read = fail(std::move(rest).error());
      return;
    }
    finish_events();
    if (events_decoded && !failures[0]) events_decoded(snapshot.events);
    // The Events' bytes are read: the window they lay in is the source's
    // to reuse.
    std::size_t from = 0;
    for (std::size_t w = 0; w < window_ends.size(); ++w) {
      const std::size_t to = window_ends[w];
      const auto [window_from, length] = window_at(w);
      if (from < to) {
        if (window_from < taken || !source.skip(static_cast<std::size_t>(window_from - taken))) {
          windows_read = fail(malformed("the body could not be read"));
          return;
        }
        taken = window_from;
      }
      auto window = next(length);
      if (!window) {
        windows_read = fail(std::move(window).error());
        return;
      }
      std::size_t at = 0;
      for (std::size_t item = from; item < to; ++item) {
        const auto [member, k] = work[item];
        const auto chunk_length = static_cast<std::size_t>(lengths[member + 1][k]);
        with_member(member, [&](auto member_index) {
          std::get<decltype(member_index)::value>(members).bytes[k] = window->substr(at, chunk_length);
        });
        at += chunk_length;
      }
      window_ahead(w + 1);
      crew.run(to - from, [&](std::size_t item) { read_member_chunk(from + item); });
      from = to;
    }
    // The keys listed apart of each map read here, checked against its
    // entries: a body whose listed keys are not its entries' is none the
    // encoder writes. Those of a map left where it lies are passed over;
    // its chunks, read later, check them.
    for (std::size_t section = 1; section < kSections && windows_read; ++section) {
      with_member(section - 1, [&](auto index) {
        constexpr std::size_t I = decltype(index)::value;
        if constexpr (kKeysListed<Member<I>>) {
          constexpr std::size_t kBytes = kKeyBytes<typename Chunking<Member<I>>::Key>;
          if (placed[I] || failures[I + 1]) return;
          if (keys_at[section] < taken || !source.skip(static_cast<std::size_t>(keys_at[section] - taken))) {
            windows_read = fail(malformed("the body could not be read"));
            return;
          }
          taken = keys_at[section];
          const auto& map = std::get<I>(written);
          auto entry = map.begin();
          std::uint64_t left = std::uint64_t{map.size()} * kBytes;
          const std::uint64_t most = std::max<std::uint64_t>(source.window() / kBytes, 1) * kBytes;
          bool same = true;
          while (left > 0) {
            auto part = next(std::min(left, most));
            if (!part) {
              windows_read = fail(std::move(part).error());
              return;
            }
            left -= part->size();
            for (std::size_t at = 0; same && at < part->size(); at += kBytes, ++entry) {
              Writer key;
              put(key, entry->first);
              same = key.data() == part->substr(at, kBytes);
            }
          }
          if (!same) failures[I + 1] = malformed("listed keys other than the entries'");
        }
      });
    }
    if (!windows_read) return;
    // Whatever placed chunks and listed keys end the body, passed over.
    if (!source.skip(static_cast<std::size_t>(body_size - taken))) {
      windows_read = fail(malformed("the body could not be read"));
      return;
    }
    taken = body_size;
    index_inputs_whole = !failures[0] && !index_member_failed.load(std::memory_order_relaxed);
    if (stored_indexes) {
      // Checked only when every member was read: any failure is reported.
      const bool whole = std::ranges::none_of(failures, [](const auto& failure) { return failure.has_value(); });
      crew.run(1 + (whole ? RestoredState::kStoredChecks : 0), [&](std::size_t item) {
        if (item == 0)
          prove_order();
        else
          restored.check_stored(snapshot, SnapshotAccess::indexes(snapshot), item - 1);
      });
      return;
    }
    crew.run(1 + restored.slices(), [&](std::size_t item) {
      if (item == 0)
        prove_order();
      else
        index_slice(item - 1);
    });
  });
  if (!windows_read) return fail(std::move(windows_read).error());
  for (std::optional<error::Error>& failure : failures)
    if (failure) return fail(std::move(*failure));
  if (events.walk_mark_wrong()) return fail(malformed("the mark of the Events' causal order is not the writer's"));
  if (stored_indexes) restored.keep_stored(std::move(SnapshotAccess::indexes(snapshot)));
  QUORL_CHECK(restored.finish(snapshot, events.listed_entries()));
  ids.frontier_found_standing = snapshot.causal_index().frontier_found_standing();
  return snapshot;
}

}  // namespace

Result<LedgerSnapshot> decode_snapshot_body(std::string_view body) {
  DecodedEventIds ids;
  return decode_snapshot_body(body, ids);
}

namespace {

// A body held whole in memory, handed out as views of itself.
class HeldBody final : public BodySource {
 public:
  explicit HeldBody(std::string_view body) : body_(body) {}
  std::uint64_t size() const override { return body_.size(); }
  std::uint64_t window() const override { return UINT64_MAX; }
  std::optional<std::string_view> next(std::size_t length) override {
    const std::string_view bytes = body_.substr(at_, length);
    at_ += bytes.size();
    last_ = bytes.size();
    return bytes;
  }
  bool give_back(std::size_t length) override {
    if (length > last_) return false;
    at_ -= length;
    last_ -= length;
    return true;
  }

 private:
  std::string_view body_;
  std::size_t at_ = 0;
  std::size_t last_ = 0;
};

}  // namespace

Result<LedgerSnapshot> decode_snapshot_body(std::string_view body, DecodedEventIds& ids,
                                            const EventsDecoded& events_decoded) {
  HeldBody held(body);
  return decode_snapshot_body(held, ids, events_decoded);
}

Result<LedgerSnapshot> decode_snapshot_body(BodySource& body, DecodedEventIds& ids, const EventsDecoded& events_decoded) {
  ids = {};
  Result<LedgerSnapshot> decoded = decode_members(body, ids, events_decoded);
  if (decoded) return decoded;
  ids = {};
  // The reason alone of the codec's own refusals and its readers', the
  // whole message of any other failure (the causal order's).
  const error::Error& failure = decoded.error();
  const auto* reason = failure.field("reason");
  const std::string* text = reason != nullptr ? std::get_if<std::string>(reason) : nullptr;
  const bool own = failure.variant() == error::Variant::UnsupportedObjectFormat && text != nullptr;
  return fail(malformed(format("invalid replay snapshot: {}", own ? *text : failure.message())));
}

}  // namespace quorl::ledger
