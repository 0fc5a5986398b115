// The Event rows of an index against the snapshot's Events (see verify.hpp).
// Phase 1 reads the causal order through `events_topo_head`; phase 2 merges
// three ascending streams, the `events` rows and the `event_parents` rows
// (both read from their tables, bypassing every index) and the snapshot's
// Event map, holding one row of each at a time.
#include <optional>
#include <string>
#include <type_traits>

#include "history/event.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/verify.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/views/event_views.hpp"

namespace quorl::ledger {

namespace {

using history::EventPayload;
using history::EventType;

// Serves two paths: types that leave all six payload columns null, and a type value that no case
// of payload_by_rule handles.
constexpr std::string_view kForeignPayload = "Event index row has payload fields that do not belong to its type";

// The typed columns of one `events` row, parsed.
struct EventRow {
  // The one field that is not optional: actor_id is read as required text, so a null there fails
  // before an EventRow exists.
  history::ActorId actor;
  std::optional<history::ChangeId> change{};
  std::optional<history::RunId> run{};
  std::optional<id::ObjectId> result{};
  std::optional<std::string> reason{};
  std::optional<lease::LeaseId> lease{};
  std::optional<history::Timestamp> expires{};
  std::optional<intent::IntentReservationId> intent{};
  std::optional<evidence::EvidenceId> evidence{};
  // This field and `successor` have no PayloadColumn bit, so ColumnRule cannot forbid them.
  // verify_event_row checks them against the type before it asks for the payload; another such
  // column would need a bit or a check there.
  std::optional<id::ObjectId> previous_main{};
  std::optional<history::ChangeId> successor{};
};

// The payload columns, one bit each, for the rules of what must be NULL.
enum PayloadColumn : unsigned {
  // Each value must stay a distinct power of two, because the masks are combined with | and tested
  // with &. kRun is left out of kAllSix (1+2+4+8+16+32 = 63) because a Run ID is also a field of
  // the Event view, where the comparison with the snapshot judges it; the types that must not
  // carry one add kRun themselves.
  kResult = 1,
  kReason = 2,
  kLease = 4,
  kExpires = 8,
  kIntent = 16,
  kEvidence = 32,
  kRun = 64,
  kAllSix = kResult | kReason | kLease | kExpires | kIntent | kEvidence,
};

// A row with a result and a Run ID gives 1 + 64 = 65. RunCompleted forbids 2+4+8+16+32 = 62, and
// 65 & 62 is 0, so that row passes; a reason as well makes 67, and 67 & 62 is 2, which fails. Only
// presence counts here, so an empty reason string sets its bit too.
unsigned present_columns(const EventRow& row) {
  return (row.result ? kResult : 0u) | (row.reason ? kReason : 0u) | (row.lease ? kLease : 0u) |
         (row.expires ? kExpires : 0u) | (row.intent ? kIntent : 0u) | (row.evidence ? kEvidence : 0u) |
         (row.run ? kRun : 0u);
}

// The payload of the decoded Event, for the types whose payload the row
// keeps in its bytes: the semantic type must be the named one, and one of
// the reader's own.
struct PayloadFamily {
  std::string_view type_reason;
  std::string_view payload_reason;
  // An initializer_list only refers to its array. The array lives as long as the family object it
  // initializes, which holds here because the families are namespace constants; a family copied
  // out of a function's local would be left with a dangling list.
  std::initializer_list<EventType> types;
};

constexpr PayloadFamily kWorkspaceFamily{
    "indexed Workspace Event type differs from its authoritative Event",
    "indexed Workspace Event payload has the wrong authoritative type",
    {EventType::CapturePolicySet, EventType::WorkspaceCheckpointCaptured, EventType::WorkspacePathRestored}};
// ChangeSelected is listed here although it also fills typed columns: its payload comes from the
// bytes like the others, and payload_by_rule then compares the columns with it.
constexpr PayloadFamily kProvenanceFamily{
    "indexed provenance Event type differs from its authoritative Event",
    "indexed provenance Event payload has the wrong authoritative type",
    {EventType::RationaleAttached, EventType::ContextManifestAttached, EventType::ChangeSelected}};
constexpr PayloadFamily kIntegrationFamily{
    "indexed Integration Event type differs from its authoritative Event",
    "indexed Integration Event payload has the wrong authoritative type",
    {EventType::IntegrationRunStarted, EventType::IntegrationApplied, EventType::IntegrationConflictsResolved}};

// `named` is the type from the row's column and `event` the Event decoded from the row's bytes.
// verify_event_row has already matched those two, so on that path the payload test is the one that
// decides. The payload is returned as a copy and does not depend on the decoded Event's lifetime.
Result<EventPayload> read_family_payload(const std::string& path, const PayloadFamily& family,
                                         const history::Event& event, EventType named) {
  if (event.event_type() != named) return fail(index_reason(path, std::string(family.type_reason)));
  const EventPayload& semantic = semantic_payload(event);
  for (const EventType type : family.types)
    if (semantic.event_type() == type) return semantic;
  return fail(index_reason(path, std::string(family.payload_reason)));
}

// Turns a row's null pattern into one mask at construction, then answers questions about it. It
// keeps a reference to `path`, so it must not outlive the string; payload_by_rule uses it as a
// local only.
class ColumnRule {
 public:
  ColumnRule(const std::string& path, const EventRow& row) : path_(path), present_(present_columns(row)) {}

  // Fails if at least one of the named columns is present. The reason is the same whichever column
  // it was, so it describes the group and not the single column.
  Result<void> forbid(unsigned columns, std::string_view reason) const {
    if ((present_ & columns) != 0) return fail(index_reason(path_, std::string(reason)));
    return {};
  }
  // Only null is refused here. The value was parsed before the rule runs, so malformed text has
  // already failed with its own reason.
  template <class T>
  Result<T> require(const std::optional<T>& value, std::string_view reason) const {
    if (!value) return fail(index_reason(path_, std::string(reason)));
    return *value;
  }

 private:
  const std::string& path_;
  unsigned present_;
};

// The column rule of the row's type, and the payload view it gives.
Result<EventPayload> payload_by_rule(const std::string& path, EventType type, const EventRow& row,
                                     const history::Event& event) {
  // In the cases below forbid runs before require, so a row with both a foreign column and a
  // missing one reports the foreign one. Columns that a type may carry but need not are passed on
  // as they are, and the comparison with the snapshot's view decides whether they are right.
  const ColumnRule rule(path, row);
  constexpr std::string_view kNoRun = "Run Event has no Run ID";
  // There is no default on purpose of the checks below: each case returns, and a compiler that
  // warns about unhandled enumerators can point at a newly added Event type.
  switch (type) {
    case EventType::ActorRegistered:
      QUORL_CHECK(rule.forbid(kAllSix, kForeignPayload));
      return EventPayload(history::ActorRegistered{row.actor});
    case EventType::ChangeCreated:
      QUORL_CHECK(rule.forbid(kAllSix, kForeignPayload));
      return EventPayload(history::ChangeCreated{QUORL_TRY(rule.require(row.change, "Change Event has no Change ID"))});
    case EventType::RunStarted:
      QUORL_CHECK(rule.forbid(kAllSix, kForeignPayload));
      return EventPayload(history::RunStarted{QUORL_TRY(rule.require(row.run, kNoRun))});
    case EventType::RunCompleted: {
      // The mask leaves out kResult, which this type requires. The reason speaks of a failure
      // reason, but a lease, expiration, intent or evidence column gives the same answer.
      QUORL_CHECK(rule.forbid(kReason | kLease | kExpires | kIntent | kEvidence,
                              "completed Run Event has an unexpected failure reason"));
      const history::RunId run = QUORL_TRY(rule.require(row.run, kNoRun));
      return EventPayload(history::RunCompleted{
          run, QUORL_TRY(rule.require(row.result, "completed Run Event has no result Checkpoint"))});
    }
    case EventType::RunFailed:
      QUORL_CHECK(
          rule.forbid(kLease | kExpires | kIntent | kEvidence, "failed Run Event has unexpected Lease payload fields"));
      // Result and reason may each be null: a failed Run can have both, one or neither here. A
      // wrong combination shows up when the finished view is compared with the snapshot's.
      return EventPayload(history::RunFailed{QUORL_TRY(rule.require(row.run, kNoRun)), row.result, row.reason});
    case EventType::LeaseAcquired:
      // The expiration is forbidden even for an acquisition; LeaseRenewed is the one type whose
      // mask lets it through.
      QUORL_CHECK(rule.forbid(kResult | kReason | kExpires | kIntent | kEvidence,
                              "Lease acquisition Event has unexpected payload fields"));
      return EventPayload(
          history::LeaseAcquired{QUORL_TRY(rule.require(row.lease, "Lease acquisition Event has no Lease ID"))});
    case EventType::LeaseRenewed: {
      QUORL_CHECK(
          rule.forbid(kResult | kReason | kIntent | kEvidence, "Lease renewal Event has unexpected payload fields"));
      const lease::LeaseId lease = QUORL_TRY(rule.require(row.lease, "Lease renewal Event has no Lease ID"));
      return EventPayload(
          history::LeaseRenewed{lease, QUORL_TRY(rule.require(row.expires, "Lease renewal Event has no expiration"))});
    }
    case EventType::LeaseReleased:
      QUORL_CHECK(rule.forbid(kResult | kReason | kExpires | kIntent | kEvidence,
                              "Lease release Event has unexpected payload fields"));
      return EventPayload(
          history::LeaseReleased{QUORL_TRY(rule.require(row.lease, "Lease release Event has no Lease ID"))});
    case EventType::IntentReserved:
      QUORL_CHECK(rule.forbid(kResult | kReason | kLease | kExpires | kEvidence,
                              "Intent reservation Event has unexpected payload fields"));
      return EventPayload(history::IntentReserved{
          QUORL_TRY(rule.require(row.intent, "Intent reservation Event has no Intent Reservation ID"))});
    case EventType::IntentReleased:
      QUORL_CHECK(rule.forbid(kResult | kReason | kLease | kExpires | kEvidence,
                              "Intent release Event has unexpected payload fields"));
      return EventPayload(history::IntentReleased{
          QUORL_TRY(rule.require(row.intent, "Intent release Event has no Intent Reservation ID"))});
    case EventType::EvidenceAttached:
      QUORL_CHECK(rule.forbid(kResult | kReason | kLease | kExpires | kIntent,
                              "Evidence attachment Event has unexpected payload fields"));
      return EventPayload(history::EvidenceAttached{
          QUORL_TRY(rule.require(row.evidence, "Evidence attachment Event has no Evidence ID"))});
    case EventType::RunCompletedCandidate: {
      QUORL_CHECK(rule.forbid(kReason | kLease | kExpires | kIntent | kEvidence,
                              "Candidate completion Event has unexpected payload fields"));
      const history::RunId run = QUORL_TRY(rule.require(row.run, "Candidate Event has no Run ID"));
      return EventPayload(history::RunCompletedCandidate{
          run, QUORL_TRY(rule.require(row.result, "Candidate completion Event has no result Checkpoint"))});
    }
    case EventType::ChangeAccepted: {
      QUORL_CHECK(rule.forbid(kReason | kLease | kExpires | kIntent | kEvidence,
                              "Change acceptance Event has unexpected payload fields"));
      const history::ChangeId change = QUORL_TRY(rule.require(row.change, "Change acceptance Event has no Change ID"));
      const history::RunId run = QUORL_TRY(rule.require(row.run, "Change acceptance Event has no Candidate Run ID"));
      const id::ObjectId target =
          QUORL_TRY(rule.require(row.result, "Change acceptance Event has no target Checkpoint"));
      // `previous_main` goes in without require, so null is accepted at this point and must then
      // agree with the snapshot's payload.
      return EventPayload(history::ChangeAccepted{row.actor, change, run, target, row.previous_main});
    }
    // This type and ChangeSuperseded are the ones that also forbid a Run ID. The reason stays
    // allowed and optional, so it is missing from both masks.
    case EventType::ChangeRejected:
      QUORL_CHECK(rule.forbid(kResult | kLease | kExpires | kIntent | kEvidence | kRun,
                              "Change rejection Event has unexpected payload fields"));
      return EventPayload(history::ChangeRejected{
          row.actor, QUORL_TRY(rule.require(row.change, "Change rejection Event has no Change ID")), row.reason});
    case EventType::ChangeSuperseded: {
      QUORL_CHECK(rule.forbid(kResult | kLease | kExpires | kIntent | kEvidence | kRun,
                              "Change supersession Event has unexpected payload fields"));
      const history::ChangeId change =
          QUORL_TRY(rule.require(row.change, "Change supersession Event has no Change ID"));
      const history::ChangeId successor =
          QUORL_TRY(rule.require(row.successor, "Change supersession Event has no successor Change ID"));
      return EventPayload(history::ChangeSuperseded{row.actor, change, successor, row.reason});
    }
    case EventType::ChangeSelected: {
      QUORL_CHECK(rule.forbid(kReason | kLease | kExpires | kIntent | kEvidence,
                              "Selection Decision Event has unexpected payload fields"));
      EventPayload payload = QUORL_TRY(read_family_payload(path, kProvenanceFamily, event, type));
      const auto& selected = *payload.get_if<history::ChangeSelected>();
      // The payload was taken from the bytes, so without this comparison wrong values in these two
      // columns would go unnoticed: the view built later holds the payload and not the columns. A
      // null column differs from any present value.
      if (row.result != selected.target_checkpoint_id || row.previous_main != selected.previous_main_event_id)
        return fail(index_reason(path, "Selection Decision Event payload disagrees with indexed canonical fields"));
      return payload;
    }
    case EventType::CapturePolicySet:
    case EventType::WorkspaceCheckpointCaptured:
    case EventType::WorkspacePathRestored:
      QUORL_CHECK(rule.forbid(kAllSix, kForeignPayload));
      return read_family_payload(path, kWorkspaceFamily, event, type);
    case EventType::RationaleAttached:
    case EventType::ContextManifestAttached:
      QUORL_CHECK(rule.forbid(kAllSix, kForeignPayload));
      return read_family_payload(path, kProvenanceFamily, event, type);
    case EventType::IntegrationRunStarted:
    case EventType::IntegrationApplied:
    case EventType::IntegrationConflictsResolved:
      QUORL_CHECK(rule.forbid(kAllSix, kForeignPayload));
      return read_family_payload(path, kIntegrationFamily, event, type);
    // These types have no family test and no column that must be present. The decoded payload is
    // returned directly, and the view comparison in verify_event_row is what checks it.
    case EventType::RelationDeclared:
    case EventType::TagCreated:
      QUORL_CHECK(rule.forbid(kAllSix, kForeignPayload));
      return semantic_payload(event);
  }
  // Reached only when `type` holds a value that matches no case above.
  return fail(index_reason(path, std::string(kForeignPayload)));
}

// The rows of `event_parents` in (event_id, parent_id) order with one row
// of look-ahead.
class ParentRows {
 public:
  // Loads the first row before handing the object out. consume and exhausted both read `next_`,
  // and without this step a full table would look empty to them.
  static Result<ParentRows> open(const sql::Connection& connection) {
    ParentRows rows(QUORL_TRY(
        connection.prepare("SELECT event_id, parent_id FROM event_parents NOT INDEXED ORDER BY event_id, parent_id")));
    QUORL_CHECK(rows.advance());
    return rows;
  }

  // The rows of `event_id`: exactly `parents`, in order.
  Result<void> consume(const id::ObjectId& event_id, const std::vector<id::ObjectId>& parents) {
    const std::string& path = select_.control_path();
    for (const id::ObjectId& parent : parents) {
      if (!next_ || next_->first != event_id || next_->second != parent)
        return fail(index_reason(path, "index Event parent rows differ from authority"));
      QUORL_CHECK(advance());
    }
    // An equal ID is a parent too many for this Event; a smaller one belongs to an ID that the
    // ascending walk has passed, so no Event will claim it. When the Event does have parents, such
    // a smaller row is met in the loop above and gets the other reason.
    if (next_ && next_->first <= event_id)
      return fail(index_reason(path, "index contains extra or orphan Event parent rows"));
    return {};
  }
  // Asked after the last Event: rows whose child ID sorts above every Event are never reached by
  // consume and remain here as look-ahead.
  bool exhausted() const { return !next_; }

 private:
  explicit ParentRows(sql::Statement select) : select_(std::move(select)) {}

  Result<void> advance() {
    // At the end of the rows the look-ahead becomes empty, which consume reads as "no more rows"
    // and exhausted as success.
    if (!QUORL_TRY(select_.step())) {
      next_.reset();
      return {};
    }
    const std::string& path = select_.control_path();
    // Both columns are parsed into IDs of their own at once, since text obtained from a statement
    // does not survive its next step.
    const id::ObjectId child = QUORL_TRY(parse_object_id(path, QUORL_TRY(select_.text_view(0)), id::ObjectKind::Event));
    const id::ObjectId parent =
        QUORL_TRY(parse_object_id(path, QUORL_TRY(select_.text_view(1)), id::ObjectKind::Event));
    next_.emplace(child, parent);
    return {};
  }

  sql::Statement select_;
  std::optional<std::pair<id::ObjectId, id::ObjectId>> next_;
};

// Walks the index and `snapshot.order` together, so a gap, a duplicate or a swap shows at the
// first place that disagrees. Positions 0, 1, 3 fail at i = 2, and positions 0, 0 fail at i = 1.
Result<void> verify_topological_head(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  const std::string& path = connection.control_path();
  // INDEXED BY makes SQLite refuse the statement if that index is absent or cannot serve the
  // query, where a plain query would quietly fall back to the table and leave the index untested.
  sql::Statement head = QUORL_TRY(connection.prepare(
      "SELECT topo_position, event_id FROM events INDEXED BY events_topo_head ORDER BY topo_position, event_id"));
  for (std::size_t i = 0; i < snapshot.order.size(); ++i) {
    if (!QUORL_TRY(head.step())) return fail(index_reason(path, "index is missing an authoritative Event row"));
    const std::int64_t position = QUORL_TRY(head.integer(0));
    const std::string_view event_id = QUORL_TRY(head.text_view(1));
    // The sign is tested before the cast, since a negative value would turn into a very large
    // unsigned one.
    if (position < 0 || static_cast<std::uint64_t>(position) != i)
      return fail(index_reason(path, "index Event topological position differs from authority"));
    if (QUORL_TRY(parse_object_id(path, event_id, id::ObjectKind::Event)) != snapshot.order[i])
      return fail(index_reason(path, "index Event topological position differs from authority"));
  }
  // One step beyond the expected count finds surplus rows. With an empty snapshot the loop does
  // not run, and this step alone requires the table to be empty.
  if (QUORL_TRY(head.step())) return fail(index_reason(path, "index contains an extra Event row"));
  return {};
}

// Keeps null and malformed apart: null is a successful empty optional, while present text that
// does not parse is an error. An empty string counts as present and is parsed. `Id` must be named
// by the caller, because it cannot be deduced from the arguments.
template <class Id, class Parse>
Result<std::optional<Id>> parse_present(const std::optional<std::string>& text, Parse parse) {
  if (!text) return std::optional<Id>();
  return std::optional<Id>(QUORL_TRY(parse(*text)));
}

// Checks one row and moves both other streams past it: `authority` by one Event, `parents` by that
// Event's rows. A failure can leave them part way, so the caller must stop at the first one.
Result<void> verify_event_row(const sql::Statement& row, const LedgerSnapshot& snapshot,
                              EventMap::const_iterator& authority, ParentRows& parents) {
  // The numbers 0 to 16 are positions in the select list of verify_event_views, and the two must
  // change together. The views point into the row and stay usable because `row` is const here and
  // is not stepped until this function returns; consume steps a different statement.
  const std::string_view event_id_text = QUORL_TRY(row.text_view(0));
  const std::string_view bytes = QUORL_TRY(row.bytes_view(1));
  const std::string_view type_text = QUORL_TRY(row.text_view(2));
  const std::int64_t seconds = QUORL_TRY(row.integer(3));
  const std::uint32_t nanoseconds = QUORL_TRY(row.u32(4));
  const std::string_view actor_text = QUORL_TRY(row.text_view(5));
  const std::optional<std::string> change_text = QUORL_TRY(row.optional_text(6));
  const std::optional<std::string> run_text = QUORL_TRY(row.optional_text(7));
  const std::optional<std::string> result_text = QUORL_TRY(row.optional_text(8));
  std::optional<std::string> reason = QUORL_TRY(row.optional_text(9));
  const std::optional<std::string> lease_text = QUORL_TRY(row.optional_text(10));
  const std::optional<std::int64_t> expires_seconds = QUORL_TRY(row.optional_integer(11));
  const std::optional<std::uint32_t> expires_nanoseconds = QUORL_TRY(row.optional_u32(12));
  const std::optional<std::string> intent_text = QUORL_TRY(row.optional_text(13));
  const std::optional<std::string> evidence_text = QUORL_TRY(row.optional_text(14));
  const std::optional<std::string> previous_text = QUORL_TRY(row.optional_text(15));
  const std::optional<std::string> successor_text = QUORL_TRY(row.optional_text(16));

  const std::string& path = row.control_path();
  const id::ObjectId event_id = QUORL_TRY(parse_object_id(path, event_id_text, id::ObjectKind::Event));
  // The end is tested first because the next line dereferences the iterator.
  if (authority == snapshot.events.end()) return fail(index_reason(path, "index contains an extra Event row"));
  // Both sides ascend by ID, so a row missing in the middle appears as a mismatch: with Events A,
  // B, C and rows A, C, the row C meets B.
  if (authority->first != event_id) return fail(index_reason(path, "index Event identity differs from authority"));
  const history::Event& authoritative = authority->second;
  // Advancing the iterator does not disturb `authoritative`, which refers to the map's element and
  // not to the iterator.
  ++authority;
  const EventType type = QUORL_TRY(parse_event_type(path, type_text));
  auto decoded = history::Event::decode_canonical(bytes);
  if (!decoded) return fail(index_reason(path, "invalid canonical Event bytes: " + decoded.error().message()));
  // Ties the bytes to the row's own ID and type columns. This must come before payload_by_rule,
  // which takes some payloads from the decoded Event and relies on its type being the row's.
  if (decoded->id() != event_id || decoded->event_type() != type)
    return fail(index_reason(path, "canonical Event bytes do not match indexed Event identity or type"));

  // The returned lambda captures `kind` by value because the parameter is gone once the outer
  // lambda returns; `path` outlives both and can be held by reference.
  auto object = [&](id::ObjectKind kind) {
    return [&path, kind](std::string_view t) { return parse_object_id(path, t, kind); };
  };
  EventRow parsed{QUORL_TRY(parse_actor_id(path, actor_text))};
  parsed.change = QUORL_TRY(
      parse_present<history::ChangeId>(change_text, [&](std::string_view t) { return parse_change_id(path, t); }));
  parsed.run =
      QUORL_TRY(parse_present<history::RunId>(run_text, [&](std::string_view t) { return parse_run_id(path, t); }));
  parsed.result = QUORL_TRY(parse_present<id::ObjectId>(result_text, object(id::ObjectKind::Checkpoint)));
  // Free text with nothing to parse, so it is moved; the local `reason` must not be read after
  // this.
  parsed.reason = std::move(reason);
  parsed.lease =
      QUORL_TRY(parse_present<lease::LeaseId>(lease_text, [&](std::string_view t) { return parse_lease_id(path, t); }));
  parsed.intent = QUORL_TRY(parse_present<intent::IntentReservationId>(
      intent_text, [&](std::string_view t) { return parse_intent_reservation_id(path, t); }));
  parsed.evidence = QUORL_TRY(parse_present<evidence::EvidenceId>(
      evidence_text, [&](std::string_view t) { return parse_evidence_id(path, t); }));
  parsed.previous_main = QUORL_TRY(parse_present<id::ObjectId>(previous_text, object(id::ObjectKind::Event)));
  parsed.successor = QUORL_TRY(
      parse_present<history::ChangeId>(successor_text, [&](std::string_view t) { return parse_change_id(path, t); }));

  // Applies to every type, since these columns have no bit in the mask. Both tests run before the
  // payload rule, so their reasons win over a foreign payload column in the same row.
  if (parsed.previous_main && type != EventType::ChangeAccepted && type != EventType::ChangeSelected)
    return fail(index_reason(path, "non-acceptance Event has a previous main revision"));
  if (parsed.successor && type != EventType::ChangeSuperseded)
    return fail(index_reason(path, "non-supersession Event has a successor Change"));
  // One optional value is stored in two columns. The reason passed covers a row where just one of
  // them is null, such as seconds 100 with no nanoseconds.
  parsed.expires = QUORL_TRY(parse_optional_timestamp(path, expires_seconds, expires_nanoseconds,
                                                      "Event has a partially null Lease expiration Timestamp"));
  EventPayload payload = QUORL_TRY(payload_by_rule(path, type, parsed, *decoded));
  // Compares the parent rows with the snapshot's list. An Event without parents still needs the
  // call, since it proves that no row claims one for it.
  QUORL_CHECK(parents.consume(event_id, authoritative.parents()));
  const history::Timestamp timestamp = QUORL_TRY(parse_timestamp(path, seconds, nanoseconds));

  // The parents can be taken from the snapshot because consume has just proved the rows equal to
  // them; the other fields come from the row or its decoded bytes.
  const EventView indexed{event_id,     type,          timestamp,  authoritative.parents(),
                          parsed.actor, parsed.change, parsed.run, std::move(payload)};
  // The last word on what the column rules leave open: the actor, the timestamp, a Change or Run
  // ID that the type does not demand, and optional payload values such as the reason of a failed
  // Run.
  if (indexed != QUORL_TRY(event_view(snapshot, event_id)))
    return fail(index_reason(path, "index Event row differs from authoritative Events"));
  return {};
}

}  // namespace

Result<void> verify_event_views(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  QUORL_CHECK(verify_topological_head(connection, snapshot));
  const std::string& path = connection.control_path();
  // The text order of event_id has to agree with the order of the snapshot's Event map, or the
  // merge would report a mismatch on sound rows. The parent rows are ordered by the same ID for
  // the same reason.
  sql::Statement rows = QUORL_TRY(connection.prepare(
      "SELECT event_id, event_bytes, event_type, seconds, nanoseconds, actor_id, change_id, run_id,\n"
      "                    result_checkpoint_id, reason, lease_id, expires_seconds, expires_nanoseconds,\n"
      "                    intent_reservation_id, evidence_id, previous_main_event_id,\n"
      "                    successor_change_id\n"
      "             FROM events NOT INDEXED ORDER BY event_id"));
  ParentRows parents = QUORL_TRY(ParentRows::open(connection));
  auto authority = snapshot.events.begin();
  while (QUORL_TRY(rows.step())) QUORL_CHECK(verify_event_row(rows, snapshot, authority, parents));
  // The rows ran out first, so the Events left over have IDs above the last row's; a gap further
  // down was already reported as an identity mismatch.
  if (authority != snapshot.events.end())
    return fail(index_reason(path, "index is missing an authoritative Event row"));
  // Also covers a table of parents beside no Events at all, where the loop never calls consume.
  if (!parents.exhausted()) return fail(index_reason(path, "index contains orphan Event parent rows"));
  return {};
}

}  // namespace quorl::ledger
