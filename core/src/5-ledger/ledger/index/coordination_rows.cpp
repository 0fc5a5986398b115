/*
 * Reads Leases and Intent Reservations back from the index, each by ID or as a whole ordered
 * table. The read functions join a shared column list with their own WHERE or ORDER BY, step the
 * statement and pass it to lease_row or intent_row, which first fetch all columns by position and
 * then parse them. A Lease is built from its columns alone; an Intent Reservation also decodes a
 * stored definition, which must agree with the row before its contents are used. Nothing is
 * filtered by release or expiry, so callers get ended records too.
 */
#include "ledger/index/coordination_rows.hpp"

#include "intent/intent.hpp"
#include "ledger/index/columns.hpp"
#include "ledger/index/index_error.hpp"

namespace quorl::ledger {

namespace {

Result<lease::LeaseScope> parse_scope(const std::string& path, std::string_view kind, std::string_view scope) {
  // Both ways to fail, an unknown kind and a scope that LeaseScope::make turns down, go through
  // this, so they share one prefix.
  auto refuse = [&](const error::Error& refusal) { return index_reason(path, "invalid Lease scope: " + refusal.message()); };
  // The starting value never decides anything: each branch below sets the kind or returns.
  lease::LeaseScopeKind scope_kind = lease::LeaseScopeKind::Exact;
  if (kind == "exact") {
    scope_kind = lease::LeaseScopeKind::Exact;
  } else if (kind == "prefix") {
    scope_kind = lease::LeaseScopeKind::Prefix;
  } else {
    return fail(refuse(error::Error::invalid_argument(format("unknown Lease scope kind `{}`", kind))));
  }
  auto made = lease::LeaseScope::make(scope_kind, std::string(scope));
  if (!made) return fail(refuse(made.error()));
  return *made;
}

Result<lease::LeaseMode> parse_lease_mode(const std::string& path, std::string_view mode) {
  if (mode == "advisory") return lease::LeaseMode::Advisory;
  if (mode == "exclusive") return lease::LeaseMode::Exclusive;
  return fail(index_error(path, error::Error::invalid_argument(
                                    format("unknown Lease mode `{}`; expected advisory or exclusive", mode))));
}

// The texts are held as views, which own nothing, so they have to be parsed before the statement
// moves on. All columns are fetched before the first parse, so a column that cannot be read is
// reported ahead of a value that does not parse.
Result<IndexedLeaseView> lease_row(const sql::Statement& row) {
  const std::string_view lease_id = QUORL_TRY(row.text_view(0));
  const std::string_view acquisition_event_id = QUORL_TRY(row.text_view(1));
  const std::int64_t acquired_seconds = QUORL_TRY(row.integer(2));
  const std::uint32_t acquired_nanoseconds = QUORL_TRY(row.u32(3));
  const std::string_view latest_event_id = QUORL_TRY(row.text_view(4));
  const std::string_view actor_id = QUORL_TRY(row.text_view(5));
  const std::string_view change_id = QUORL_TRY(row.text_view(6));
  const std::string_view run_id = QUORL_TRY(row.text_view(7));
  const std::string_view mode = QUORL_TRY(row.text_view(8));
  const std::string_view scope_kind = QUORL_TRY(row.text_view(9));
  // Read as bytes, unlike the text columns around it; parse_scope copies it into a std::string
  // before making the scope.
  const std::string_view scope = QUORL_TRY(row.bytes_view(10));
  const std::int64_t expires_seconds = QUORL_TRY(row.integer(11));
  const std::uint32_t expires_nanoseconds = QUORL_TRY(row.u32(12));
  const std::optional<std::int64_t> released_seconds = QUORL_TRY(row.optional_integer(13));
  const std::optional<std::uint32_t> released_nanoseconds = QUORL_TRY(row.optional_u32(14));

  const std::string& path = row.control_path();
  const std::optional<history::Timestamp> released_at = QUORL_TRY(parse_optional_timestamp(
      path, released_seconds, released_nanoseconds, "Lease has a partially null release Timestamp"));
  // Left non-const so that it can be moved into the view below.
  lease::LeaseScope parsed_scope = QUORL_TRY(parse_scope(path, scope_kind, scope));
  const lease::LeaseId lease = QUORL_TRY(parse_lease_id(path, lease_id));
  const history::ActorId actor = QUORL_TRY(parse_actor_id(path, actor_id));
  const history::ChangeId change = QUORL_TRY(parse_change_id(path, change_id));
  const history::RunId run = QUORL_TRY(parse_run_id(path, run_id));
  const lease::LeaseMode parsed_mode = QUORL_TRY(parse_lease_mode(path, mode));
  const history::Timestamp acquired_at = QUORL_TRY(parse_timestamp(path, acquired_seconds, acquired_nanoseconds));
  const history::Timestamp expires_at = QUORL_TRY(parse_timestamp(path, expires_seconds, expires_nanoseconds));
  const id::ObjectId acquisition = QUORL_TRY(parse_object_id(path, acquisition_event_id, id::ObjectKind::Event));
  const id::ObjectId latest = QUORL_TRY(parse_object_id(path, latest_event_id, id::ObjectKind::Event));
  // Filled by position: acquired_at and expires_at share a type, as do acquisition and latest, so
  // a swap would compile and silently exchange them.
  return IndexedLeaseView{lease,       actor,      change,      run,         std::move(parsed_scope), parsed_mode,
                          acquired_at, expires_at, released_at, acquisition, latest};
}

// The definition payload is the source for operation, summary, targets, scopes and tags, while
// actor, Change, status and Timestamps come from the columns. The ID and the Run are in both and
// are compared.
Result<IntentReservationView> intent_row(const sql::Statement& row) {
  const std::string_view reservation_id = QUORL_TRY(row.text_view(0));
  const std::string_view reservation_event_id = QUORL_TRY(row.text_view(1));
  const std::int64_t reserved_seconds = QUORL_TRY(row.integer(2));
  const std::uint32_t reserved_nanoseconds = QUORL_TRY(row.u32(3));
  const std::string_view latest_event_id = QUORL_TRY(row.text_view(4));
  const std::optional<std::int64_t> released_seconds = QUORL_TRY(row.optional_integer(5));
  const std::optional<std::uint32_t> released_nanoseconds = QUORL_TRY(row.optional_u32(6));
  const std::string_view actor_id = QUORL_TRY(row.text_view(7));
  const std::string_view change_id = QUORL_TRY(row.text_view(8));
  const std::string_view run_id = QUORL_TRY(row.text_view(9));
  const std::string_view status = QUORL_TRY(row.text_view(10));
  const std::string_view payload = QUORL_TRY(row.bytes_view(11));

  const std::string& path = row.control_path();
  const intent::IntentReservationId parsed = QUORL_TRY(parse_intent_reservation_id(path, reservation_id));
  auto definition = intent::IntentReservation::decode_canonical(payload);
  if (!definition)
    return fail(index_reason(path, "invalid Intent Reservation definition payload: " + definition.error().message()));
  // A payload can decode well and still belong to another reservation, so its own ID must equal
  // the indexed one before anything is taken from it.
  if (definition->id() != parsed)
    return fail(index_reason(path, "Intent Reservation definition payload does not match its indexed ID"));
  const history::RunId run = QUORL_TRY(parse_run_id(path, run_id));
  if (run != definition->run())
    return fail(index_reason(path, "Intent Reservation definition Run does not match its indexed Run"));
  // Two NULLs mean no release and leave this empty; one NULL alone fails the row.
  const std::optional<history::Timestamp> released_at = QUORL_TRY(parse_optional_timestamp(
      path, released_seconds, released_nanoseconds, "Intent Reservation has a partially null release Timestamp"));
  const history::ActorId actor = QUORL_TRY(parse_actor_id(path, actor_id));
  const history::ChangeId change = QUORL_TRY(parse_change_id(path, change_id));
  const std::optional<IntentReservationStatus> parsed_status = intent_reservation_status_from_str(status);
  if (!parsed_status)
    return fail(index_reason(path, format("unknown Intent Reservation status `{}` in index", status)));
  const history::Timestamp reserved_at = QUORL_TRY(parse_timestamp(path, reserved_seconds, reserved_nanoseconds));
  const id::ObjectId reservation = QUORL_TRY(parse_object_id(path, reservation_event_id, id::ObjectKind::Event));
  const id::ObjectId latest = QUORL_TRY(parse_object_id(path, latest_event_id, id::ObjectKind::Event));
  return IntentReservationView{parsed,
                               actor,
                               change,
                               run,
                               definition->operation(),
                               definition->summary(),
                               intent_target_views(definition->targets()),
                               definition->scopes(),
                               definition->tags(),
                               *parsed_status,
                               reserved_at,
                               released_at,
                               reservation,
                               latest};
}

// lease_row reads these as positions 0 to 14, so the two change together. The closing newline
// separates the table name from the WHERE or ORDER BY that the read functions add.
constexpr std::string_view kLeaseColumns =
    "SELECT lease_id, acquisition_event_id, acquired_seconds, acquired_nanoseconds,\n"
    "                    latest_event_id, actor_id, change_id, run_id, mode, scope_kind, scope,\n"
    "                    expires_seconds, expires_nanoseconds, released_seconds, released_nanoseconds\n"
    "             FROM leases\n";

}  // namespace

Result<std::optional<IndexedLeaseView>> read_indexed_lease_view(const sql::Connection& connection,
                                                                const lease::LeaseId& lease_id) {
  sql::Statement select = QUORL_TRY(connection.prepare(kLeaseColumns, "             WHERE lease_id = ?1"));
  // A named string keeps the bound text alive through the step below, whether or not binding
  // copies it.
  const std::string text = lease_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  // No match is a success with an empty optional.
  if (!QUORL_TRY(select.step())) return std::optional<IndexedLeaseView>();
  return std::optional(QUORL_TRY(lease_row(select)));
}

Result<std::vector<IndexedLeaseView>> read_indexed_lease_views(const sql::Connection& connection) {
  // Leases acquired at (10, 0) and (10, 5) sort by nanoseconds; two acquired at (10, 0) sort by
  // lease_id.
  sql::Statement select = QUORL_TRY(
      connection.prepare(kLeaseColumns, "             ORDER BY acquired_seconds, acquired_nanoseconds, lease_id"));
  // One row that fails to convert ends the read with its error, and the views gathered so far are
  // dropped.
  std::vector<IndexedLeaseView> views;
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(lease_row(select)));
  return views;
}

namespace {

// intent_row reads these as positions 0 to 11, with the definition payload last.
constexpr std::string_view kIntentColumns =
    "SELECT intent_reservation_id, reservation_event_id, reserved_seconds,\n"
    "                    reserved_nanoseconds, latest_event_id, released_seconds,\n"
    "                    released_nanoseconds, actor_id, change_id, run_id, status,\n"
    "                    definition_payload\n"
    "             FROM intent_reservations\n";

}  // namespace

// An absent ID gives an empty optional, whereas a row that is present but disagrees with its
// payload gives an error.
Result<std::optional<IntentReservationView>> read_intent_reservation_view(
    const sql::Connection& connection, const intent::IntentReservationId& reservation_id) {
  sql::Statement select =
      QUORL_TRY(connection.prepare(kIntentColumns, "             WHERE intent_reservation_id = ?1"));
  const std::string text = reservation_id.to_string();
  QUORL_CHECK(select.bind(1, sql::Value::text(text)));
  if (!QUORL_TRY(select.step())) return std::optional<IntentReservationView>();
  return std::optional(QUORL_TRY(intent_row(select)));
}

// Works like read_indexed_lease_views, except that each row also costs a decode of its payload,
// and a single mismatch between payload and row fails the whole list.
Result<std::vector<IntentReservationView>> read_intent_reservation_views(const sql::Connection& connection) {
  sql::Statement select = QUORL_TRY(connection.prepare(
      kIntentColumns, "             ORDER BY reserved_seconds, reserved_nanoseconds, intent_reservation_id"));
  std::vector<IntentReservationView> views;
  while (QUORL_TRY(select.step())) views.push_back(QUORL_TRY(intent_row(select)));
  return views;
}

}  // namespace quorl::ledger
