/*
 * Checks an open index database against the history replayed into a LedgerSnapshot and returns the
 * first difference found as a failure. The full check goes from structure and meta rows to row
 * counts, then to rows looked up by key and families compared as whole vectors, and last to the
 * Event views; Conflict Sets and Conflict Resolutions are loaded from the repository on the way,
 * because the snapshot names them only by ID. The functions that open the installed index can take
 * a short cut: a stamp proven for the file and describing the same Events reduces the work to the
 * meta rows.
 */
#include "ledger/index/verify.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "integration/conflict_set.hpp"
#include "integration/resolution.hpp"
#include "base/thread_pool.hpp"
#include "ledger/index/actor_change_rows.hpp"
#include "ledger/index/build.hpp"
#include "ledger/index/candidate_rows.hpp"
#include "ledger/index/coordination_rows.hpp"
#include "ledger/index/evidence_rows.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/proof_record.hpp"
#include "ledger/index/proven_index.hpp"
#include "ledger/index/relation_rows.hpp"
#include "ledger/index/run_rows.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/index/schema_check.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/integration.hpp"
#include "ledger/views/provenance.hpp"
#include "ledger/views/selection.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// The table name is pasted into the SQL because a bound parameter can stand for a value but not
// for a table. Callers must therefore pass a fixed name, as require_count's callers here do with
// literals.
Result<std::int64_t> count_rows(const sql::Connection& connection, std::string_view table) {
  sql::Statement count = QUORL_TRY(connection.prepare("SELECT COUNT(*) FROM " + std::string(table)));
  QUORL_CHECK(count.step_row());
  return count.integer(0);
}

// The rows of `table` must number `expected`.
Result<void> require_count(const sql::Connection& connection, std::string_view table, std::uint64_t expected) {
  // The sign is tested before the cast: a count of -1 would otherwise turn into
  // 18446744073709551615 and be compared as a huge but valid number.
  const std::int64_t actual = QUORL_TRY(count_rows(connection, table));
  if (actual < 0 || static_cast<std::uint64_t>(actual) != expected)
    return fail(connection.reason(std::string(table) + " index row count differs from authoritative history"));
  return {};
}

// One family: the index's rows read back, then the snapshot's views, equal
// element by element.
template <class IndexSide, class SnapshotSide>
Result<void> compare_family(const sql::Connection& connection, IndexSide read_index, SnapshotSide read_snapshot) {
  // The index is read first, and the snapshot side is computed only if that read succeeded. A
  // failure on either side is returned as it is, so the mismatch reason means that both sides were
  // read and differ. The comparison covers length and order too, so the two readers must deliver
  // their elements in the same order.
  const auto indexed = QUORL_TRY(read_index(connection));
  const auto authoritative = QUORL_TRY(read_snapshot());
  if (indexed != authoritative) return fail(connection.reason(std::string(kProjectionMismatch)));
  return {};
}

// Wraps a plain value in a Result, so that view functions that cannot fail fit compare_family,
// which unwraps both of its sides the same way.
template <class T>
Result<T> always(T value) {
  return value;
}

}  // namespace

// Takes the count and the fingerprint from the snapshot; the overload below does the comparison
// and can be used by a caller that has these two values but no snapshot.
Result<void> verify_index_meta(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  return verify_index_meta(connection, snapshot.events.size(), snapshot.event_set_fingerprint());
}

// The meta values are compared as text, so the stored count must be spelled exactly as
// std::to_string spells it: for 12 Events the row must hold "12", and "012" is a mismatch even
// though it is the same number.
Result<void> verify_index_meta(const sql::Connection& connection, std::uint64_t event_count,
                               std::string_view fingerprint) {
  const IndexMeta meta = QUORL_TRY(read_index_meta(connection));
  if (meta.schema_version != kIndexSchemaVersionText || meta.event_count != std::to_string(event_count) ||
      meta.event_set_fingerprint != fingerprint)
    return fail(connection.reason(std::string(kMetaMismatch)));
  return {};
}

namespace {

// One provenance row by its key: the listed columns must hold `expected`.
struct ExpectedRow {
  std::string attachment_event_id;
  history::Timestamp attached_at;
  std::string declaring_actor_id;
  std::string subject_kind;
  std::string payload;
};

// The five leading columns of a Rationale or Context Manifest row (its
// attachment Event, Timestamp, declaring Actor and subject kind) against the
// record.
Result<bool> attachment_columns_match(const sql::Statement& row, const id::ObjectId& attachment_event_id,
                                      const history::Timestamp& attached_at, const history::ActorId& actor,
                                      const provenance::ProvenanceSubject& subject) {
  // Columns 0 to 4 are read by position, so a SELECT whose row is passed here must list these five
  // first and in this order. A false result means that the columns were read and differ, while a
  // failed Result means that one could not be read; the callers turn only the former into a
  // "differs" reason.
  const std::string_view event_id = QUORL_TRY(row.text_view(0));
  const std::int64_t seconds = QUORL_TRY(row.integer(1));
  const std::uint32_t nanoseconds = QUORL_TRY(row.u32(2));
  const std::string_view actor_text = QUORL_TRY(row.text_view(3));
  const std::string_view subject_kind = QUORL_TRY(row.text_view(4));
  return event_id == attachment_event_id.to_string() && seconds == attached_at.seconds &&
         nanoseconds == attached_at.nanoseconds && actor_text == actor.to_string() && subject_kind == subject.name();
}

// Looks up one row for each Rationale of the snapshot with a single statement that is bound again
// for each key. It finds missing and changed rows but cannot see surplus ones, which is why
// verify_provenance_index compares the row counts first.
Result<void> verify_rationale_rows(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  sql::Statement select = QUORL_TRY(connection.prepare(
      "SELECT attachment_event_id, attached_seconds, attached_nanoseconds,\n"
      "                        declaring_actor_id, subject_kind, rationale_kind, definition_payload\n"
      "                 FROM rationales WHERE rationale_id = ?1"));
  for (const auto& [rationale_id, record] : snapshot.rationales) {
    const std::string key = rationale_id.to_string();
    // The statement still stands on the row of the previous key, so it is reset before a new key
    // is bound. The string views taken from that row are no longer in use by then.
    QUORL_CHECK(select.reset());
    QUORL_CHECK(select.bind(1, sql::Value::text(key)));
    QUORL_CHECK(select.step_row());
    const provenance::Rationale& r = record.rationale;
    const bool attached = QUORL_TRY(attachment_columns_match(select, record.attachment_event_id, record.attached_at,
                                                             r.declaring_actor_id(), r.subject()));
    const std::string_view kind = QUORL_TRY(select.text_view(5));
    const std::string_view payload = QUORL_TRY(select.bytes_view(6));
    // The payload is the canonical encoding of the whole definition. The separate columns are
    // still compared one by one, because they are copies that could differ from the record while
    // the payload is right.
    if (!attached || kind != r.kind() || payload != r.encode_canonical())
      return fail(connection.reason(format("Rationale {} index row differs from authoritative history", rationale_id)));
  }
  return {};
}

// Works like verify_rationale_rows, but this table is read without a kind column, so the payload
// is column 5 here and not column 6.
Result<void> verify_context_manifest_rows(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  sql::Statement select =
      QUORL_TRY(connection.prepare("SELECT attachment_event_id, attached_seconds, attached_nanoseconds,\n"
                                   "                        declaring_actor_id, subject_kind, definition_payload\n"
                                   "                 FROM context_manifests WHERE context_manifest_id = ?1"));
  for (const auto& [manifest_id, record] : snapshot.context_manifests) {
    const std::string key = manifest_id.to_string();
    QUORL_CHECK(select.reset());
    QUORL_CHECK(select.bind(1, sql::Value::text(key)));
    QUORL_CHECK(select.step_row());
    const provenance::ContextManifest& m = record.context_manifest;
    const bool attached = QUORL_TRY(attachment_columns_match(select, record.attachment_event_id, record.attached_at,
                                                             m.declaring_actor_id(), m.subject()));
    const std::string_view payload = QUORL_TRY(select.bytes_view(5));
    if (!attached || payload != m.encode_canonical())
      return fail(
          connection.reason(format("Context Manifest {} index row differs from authoritative history", manifest_id)));
  }
  return {};
}

// Selections are looked up by the Event that accepted them and not by the decision's own ID; that
// ID is one of the compared columns instead. The accepting Event and the time come from the
// record, the rest from the decision or from its view.
Result<void> verify_selection_rows(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  sql::Statement select = QUORL_TRY(connection.prepare(
      "SELECT selection_decision_id, accepted_seconds, accepted_nanoseconds,\n"
      "                            decision_actor_id, change_id, candidate_run_id,\n"
      "                            target_checkpoint_id, previous_main_event_id, definition_payload\n"
      "                     FROM selections WHERE acceptance_event_id = ?1"));
  for (const auto& [event_id, record] : snapshot.selections) {
    const std::string key = event_id.to_string();
    QUORL_CHECK(select.reset());
    QUORL_CHECK(select.bind(1, sql::Value::text(key)));
    QUORL_CHECK(select.step_row());
    const std::string_view decision_id = QUORL_TRY(select.text_view(0));
    const std::int64_t seconds = QUORL_TRY(select.integer(1));
    const std::uint32_t nanoseconds = QUORL_TRY(select.u32(2));
    const std::string_view actor = QUORL_TRY(select.text_view(3));
    const std::string_view change = QUORL_TRY(select.text_view(4));
    const std::string_view run = QUORL_TRY(select.text_view(5));
    const std::string_view target = QUORL_TRY(select.text_view(6));
    // This column may be null, so it is read as an optional. An empty optional equals only another
    // empty one: a null where history has a previous main Event is a mismatch, and so is an ID
    // where history has none.
    const std::optional<std::string> previous = QUORL_TRY(select.optional_text(7));
    const std::string_view payload = QUORL_TRY(select.bytes_view(8));
    const provenance::SelectionDecision& d = record.selection_decision;
    // The previous main Event is taken from the view that selection_view derives from the
    // snapshot. If there is no view, or the view has no such Event, the expected value stays empty
    // and the column must be null.
    const std::optional<SelectionDecisionView> view = QUORL_TRY(selection_view(snapshot, event_id));
    std::optional<std::string> expected_previous;
    if (view && view->previous_main_event_id) expected_previous = view->previous_main_event_id->to_string();
    if (decision_id != d.id().to_string() || seconds != record.accepted_at.seconds ||
        nanoseconds != record.accepted_at.nanoseconds || actor != d.actor().to_string() ||
        change != d.change().to_string() || run != d.selected().to_string() || target != d.target().to_string() ||
        previous != expected_previous || payload != d.encode_canonical())
      return fail(connection.reason(
          format("Selection Decision at Event {} index row differs from authoritative history", event_id)));
  }
  return {};
}

}  // namespace

// Counts come before lookups because the two together prove equality. With 3 Rationales in history
// and 4 rows in the table, all three lookups could match and only the count would show the fourth
// row; with equal counts and every distinct key found, there is no room for a surplus row.
Result<void> verify_provenance_index(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  QUORL_CHECK(require_count(connection, "rationales", snapshot.rationales.size()));
  QUORL_CHECK(require_count(connection, "context_manifests", snapshot.context_manifests.size()));
  QUORL_CHECK(require_count(connection, "selections", snapshot.selections.size()));
  QUORL_CHECK(verify_rationale_rows(connection, snapshot));
  QUORL_CHECK(verify_context_manifest_rows(connection, snapshot));
  return verify_selection_rows(connection, snapshot);
}

namespace {

// The statements of the integration rows, by key; a statement's lines are
// joined by one line feed each.
constexpr std::string_view kIntegrationRow =
    "SELECT integration_plan_id, started_event_id, started_seconds,\n"
    "                        started_nanoseconds, change_id, actor_id, operation,\n"
    "                        destination_main_event_id, destination_checkpoint_id, state,\n"
    "                        definition_payload\n"
    "                 FROM integrations WHERE run_id = ?1";
// Reads the same table row as the statement above, but only the columns that depend on how far the
// run has come. These may be null and are read as optional text, which keeps them apart from the
// columns that must hold a value.
constexpr std::string_view kIntegrationOutcome =
    "SELECT application_event_id, automatic_result_checkpoint_id,\n"
    "                        conflict_set_id, resolution_event_id, resolved_result_checkpoint_id\n"
    "                 FROM integrations WHERE run_id = ?1";
// The rows are compared with a vector built in plan order, so ORDER BY position is part of the
// check: without it the database could return equal rows in another order and they would be
// reported as a mismatch.
constexpr std::string_view kIntegrationSources =
    "SELECT position, candidate_run_id, completion_event_id, base_checkpoint_id,\n"
    "                        result_checkpoint_id\n"
    "                 FROM integration_sources WHERE run_id = ?1 ORDER BY position";
constexpr std::string_view kIntegrationParents =
    "SELECT position, parent_checkpoint_id FROM integration_parents\n"
    "                 WHERE run_id = ?1 ORDER BY position";
// Both keys are needed: a Conflict Set filed under another run gives no row here, although its own
// ID is present in the table.
constexpr std::string_view kConflictSetRow =
    "SELECT application_event_id, integration_plan_id,\n"
    "                        destination_checkpoint_id, provisional_root_tree_id,\n"
    "                        conflict_count, definition_payload\n"
    "                 FROM conflict_sets WHERE conflict_set_id = ?1 AND run_id = ?2";
// Only the numbers of related paths and of sources are selected here, so this statement cannot
// tell two lists of equal length apart. The definition payload is compared separately, through the
// row of the Conflict Set.
constexpr std::string_view kConflictRows =
    "SELECT position, path, kind, fingerprint, related_path_count, source_count\n"
    "                 FROM conflicts WHERE conflict_set_id = ?1 ORDER BY position";
constexpr std::string_view kConflictResolutionRow =
    "SELECT run_id, conflict_set_id, resolution_event_id, resolved_seconds,\n"
    "                            resolved_nanoseconds, actor_id, fingerprint, method,\n"
    "                            selected_source_run_id, reused_resolution_id, definition_payload\n"
    "                     FROM conflict_resolutions WHERE conflict_resolution_id = ?1";
// This table is the only place where the rationale links are read one by one; the position column
// makes their order part of the comparison.
constexpr std::string_view kResolutionRationaleRows =
    "SELECT position, rationale_id FROM conflict_resolution_rationales\n"
    "                     WHERE conflict_resolution_id = ?1 ORDER BY position";

// A statement prepared for one use, its key parameters bound.
Result<sql::Statement> keyed(const sql::Connection& connection, std::string_view sql,
                             std::initializer_list<std::string> keys) {
  sql::Statement statement = QUORL_TRY(connection.prepare(sql));
  // SQL parameters are numbered from 1, so the index is raised before each bind: keys {a, b} go to
  // ?1 and ?2. The order of the list must follow the numbering in the statement's text.
  int index = 0;
  for (const std::string& key : keys) QUORL_CHECK(statement.bind(++index, sql::Value::text(key)));
  return statement;
}

// Every row of `statement`, each read by `read` (a database failure ends
// the read before anything is compared).
template <class Row, class Read>
Result<std::vector<Row>> rows_of(sql::Statement& statement, Read read) {
  // Row must own its text, as the std::string members of the row types used here do, because
  // stepping to the next row ends the life of views into the current one. A query without rows
  // gives an empty vector, which is equal only to an empty expectation.
  std::vector<Row> rows;
  while (QUORL_TRY(statement.step())) rows.push_back(QUORL_TRY(read(statement)));
  return rows;
}

// The text of an optional identifier; none for none.
template <class Id>
std::optional<std::string> text_of(const std::optional<Id>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

// The result borrows the digest's storage and is valid only while the digest lives; the caller
// here uses it inside a single comparison. It gives the raw bytes and not a text form, to match a
// column that is read with bytes_view.
std::string_view bytes_of(const digest::Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

using PositionedText = std::pair<std::int64_t, std::string>;

// Expects the position in column 0 and the text in column 1, the shape shared by the queries for
// integration parents and resolution rationales.
Result<PositionedText> read_positioned_text(const sql::Statement& row) {
  const std::int64_t position = QUORL_TRY(row.integer(0));
  return PositionedText{position, QUORL_TRY(row.text(1))};
}

// Builds the expected side for rows read by read_positioned_text, with positions counted from
// zero. Items a and b become (0, a) and (1, b), so rows numbered 1 and 2 do not match even if
// their texts are right, and neither do rows with a gap.
template <class T, class Text>
std::vector<PositionedText> positioned(const std::vector<T>& items, Text text) {
  std::vector<PositionedText> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.emplace_back(static_cast<std::int64_t>(i), text(items[i]));
  return out;
}

// The resolution view supplies the run's link to the set, the Event and the time; the content of
// each Conflict Resolution is loaded from the repository by its ID. A load that fails ends the
// check with that failure and not with an index mismatch.
Result<void> verify_conflict_resolution_rows(const repository::Repository& repo, const sql::Connection& connection,
                                             const history::RunId& run_id, const IntegrationResolutionView& resolution) {
  const std::string run = run_id.to_string();
  const std::string set = resolution.conflict_set_id.to_string();
  for (const integration::ConflictResolutionId& resolution_id : resolution.conflict_resolution_ids) {
    const integration::ConflictResolution cr =
        QUORL_TRY(load_conflict_resolution(repo, resolution_id, resolution.event_id));
    const std::string key = resolution_id.to_string();
    {
      // The inner scope ends this statement, and the views into its row, before the rationale rows
      // are queried. The object's own copy of the expected values stays available through cr.
      sql::Statement row = QUORL_TRY(keyed(connection, kConflictResolutionRow, {key}));
      QUORL_CHECK(row.step_row());
      const std::string_view row_run = QUORL_TRY(row.text_view(0));
      const std::string_view row_set = QUORL_TRY(row.text_view(1));
      const std::string_view event = QUORL_TRY(row.text_view(2));
      const std::int64_t seconds = QUORL_TRY(row.integer(3));
      const std::uint32_t nanoseconds = QUORL_TRY(row.u32(4));
      const std::string_view actor = QUORL_TRY(row.text_view(5));
      const std::string_view fingerprint = QUORL_TRY(row.bytes_view(6));
      const std::string_view method = QUORL_TRY(row.text_view(7));
      // The selected source run and the reused resolution may be absent. text_of maps an absent ID
      // to an empty optional, so a null column matches exactly that case and an empty text does
      // not.
      const std::optional<std::string> selected = QUORL_TRY(row.optional_text(8));
      const std::optional<std::string> reused = QUORL_TRY(row.optional_text(9));
      const std::string_view payload = QUORL_TRY(row.bytes_view(10));
      if (row_run != run || row_set != set || event != resolution.event_id.to_string() ||
          seconds != resolution.resolved_at.seconds || nanoseconds != resolution.resolved_at.nanoseconds ||
          actor != cr.actor_id().to_string() || fingerprint != bytes_of(cr.fingerprint().bytes) ||
          method != integration::as_str(cr.method()) || selected != text_of(cr.selected_source_run_id()) ||
          reused != text_of(cr.reused_resolution_id()) || payload != cr.encode_canonical())
        return fail(connection.reason(format("Conflict Resolution {} index row differs from authority", resolution_id)));
    }
    // The rationale links lie in a table of their own, one row for each. They are compared as a
    // whole list, so a missing, added or reordered link is found for this resolution.
    sql::Statement rationales = QUORL_TRY(keyed(connection, kResolutionRationaleRows, {key}));
    const std::vector<PositionedText> found = QUORL_TRY(rows_of<PositionedText>(rationales, read_positioned_text));
    if (found != positioned(cr.rationale_ids(), [](const provenance::RationaleId& id) { return id.to_string(); }))
      return fail(connection.reason(
          format("Conflict Resolution {} rationale index rows differ from authority", resolution_id)));
  }
  return {};
}

// The caller must have checked that the record has an application and that this application names
// a Conflict Set: both optionals are dereferenced at once without a test.
// verify_integration_run_rows returns before the call when either is absent.
Result<void> verify_conflict_set_rows(const repository::Repository& repo, const sql::Connection& connection,
                                      const history::RunId& run_id, const IntegrationRecord& record) {
  const IntegrationApplicationRecord& application = *record.application;
  const integration::ConflictSetId& set_id = *application.conflict_set_id;
  const integration::ConflictSet set = QUORL_TRY(load_conflict_set(repo, set_id, application.event_id));
  const std::string key = set_id.to_string();
  {
    sql::Statement row = QUORL_TRY(keyed(connection, kConflictSetRow, {key, run_id.to_string()}));
    QUORL_CHECK(row.step_row());
    const std::string_view event = QUORL_TRY(row.text_view(0));
    const std::string_view plan = QUORL_TRY(row.text_view(1));
    const std::string_view destination = QUORL_TRY(row.text_view(2));
    const std::string_view root = QUORL_TRY(row.text_view(3));
    // The stored count is compared with the size of the loaded set, after a test that it is not
    // negative. The conflict rows themselves are read and compared further down, so a right count
    // with wrong rows is still found.
    const std::int64_t count = QUORL_TRY(row.integer(4));
    const std::string_view payload = QUORL_TRY(row.bytes_view(5));
    if (event != application.event_id.to_string() || plan != set.integration_plan_id().to_string() ||
        destination != set.destination_checkpoint_id().to_string() ||
        root != set.provisional_root_tree_id().to_string() || count < 0 ||
        static_cast<std::uint64_t>(count) != set.conflicts().size() || payload != set.encode_canonical())
      return fail(connection.reason(format("Conflict Set {} index row differs from authority", set_id)));
  }
  using ConflictRow = std::tuple<std::int64_t, std::string, std::string, std::string, std::int64_t, std::int64_t>;
  sql::Statement rows = QUORL_TRY(keyed(connection, kConflictRows, {key}));
  const std::vector<ConflictRow> found =
      QUORL_TRY(rows_of<ConflictRow>(rows, [](const sql::Statement& r) -> Result<ConflictRow> {
        const std::int64_t position = QUORL_TRY(r.integer(0));
        // The path is read as bytes and compared byte for byte with the record's path, whereas the
        // kind and the fingerprint are read as text. The fingerprint is therefore expected in its
        // to_string form here, unlike the raw bytes stored for a Conflict Resolution.
        std::string path = QUORL_TRY(r.bytes(1));
        std::string kind = QUORL_TRY(r.text(2));
        std::string fingerprint = QUORL_TRY(r.text(3));
        const std::int64_t related = QUORL_TRY(r.integer(4));
        const std::int64_t sources = QUORL_TRY(r.integer(5));
        return ConflictRow{position, std::move(path), std::move(kind), std::move(fingerprint), related, sources};
      }));
  std::vector<ConflictRow> expected;
  const std::vector<integration::ConflictRecord>& conflicts = set.conflicts();
  for (std::size_t i = 0; i < conflicts.size(); ++i) {
    const integration::ConflictRecord& c = conflicts[i];
    expected.emplace_back(static_cast<std::int64_t>(i), c.path(), std::string(integration::as_str(c.kind())),
                          c.fingerprint().to_string(), static_cast<std::int64_t>(c.related_paths().size()),
                          static_cast<std::int64_t>(c.sources().size()));
  }
  if (found != expected)
    return fail(connection.reason(format("Conflict Set {} conflict index rows differ from authority", set_id)));
  // A conflict that has not been resolved has no further rows to look up. Resolution rows that
  // exist all the same are caught by the table totals in verify_integration_index.
  if (!record.resolution) return {};
  return verify_conflict_resolution_rows(repo, connection, run_id, *record.resolution);
}

// The rows of one Integration Run: its definition, its outcome, its sources
// and parents, then those of its Conflict Set and Conflict Resolutions.
Result<void> verify_integration_run_rows(const repository::Repository& repo, const sql::Connection& connection,
                                         const LedgerSnapshot& snapshot, const history::RunId& run_id,
                                         const IntegrationRecord& record) {
  // The state column has no counterpart in the record, so it is taken from the derived view. The
  // record comes from the same snapshot, which is why an absent view is reported as invalid
  // history and not as a fault of the index.
  const std::optional<IntegrationRunView> view = QUORL_TRY(integration_view(snapshot, run_id));
  if (!view)
    return fail(invalid_history(record.start_event_id, "Integration disappeared while verifying its index projection"));
  const integration::IntegrationPlan& plan = record.plan;
  const std::string key = run_id.to_string();
  {
    sql::Statement row = QUORL_TRY(keyed(connection, kIntegrationRow, {key}));
    QUORL_CHECK(row.step_row());
    const std::string_view plan_id = QUORL_TRY(row.text_view(0));
    const std::string_view started = QUORL_TRY(row.text_view(1));
    const std::int64_t seconds = QUORL_TRY(row.integer(2));
    const std::uint32_t nanoseconds = QUORL_TRY(row.u32(3));
    const std::string_view change = QUORL_TRY(row.text_view(4));
    const std::string_view actor = QUORL_TRY(row.text_view(5));
    const std::string_view operation = QUORL_TRY(row.text_view(6));
    const std::string_view main_event = QUORL_TRY(row.text_view(7));
    const std::string_view destination = QUORL_TRY(row.text_view(8));
    const std::string_view state = QUORL_TRY(row.text_view(9));
    const std::string_view payload = QUORL_TRY(row.bytes_view(10));
    if (plan_id != record.integration_plan_id.to_string() || started != record.start_event_id.to_string() ||
        seconds != record.started_at.seconds || nanoseconds != record.started_at.nanoseconds ||
        change != plan.change_id().to_string() || actor != plan.actor_id().to_string() ||
        operation != integration::as_str(plan.operation()) ||
        main_event != plan.destination_main_event_id().to_string() ||
        destination != plan.destination_checkpoint_id().to_string() || state != as_str(view->state) ||
        payload != plan.encode_canonical())
      return fail(connection.reason(format("Integration Run {} index row differs from authoritative history", run_id)));
  }
  {
    // Each stage of the run fills more of the five columns. A run that was not applied must have
    // five nulls; one applied with conflicts that are still open has its application Event and
    // Conflict Set, but the last two columns, which belong to the resolution, must be null.
    const auto& application = record.application;
    const auto& resolution = record.resolution;
    sql::Statement row = QUORL_TRY(keyed(connection, kIntegrationOutcome, {key}));
    QUORL_CHECK(row.step_row());
    std::array<std::optional<std::string>, 5> found;
    for (int column = 0; column < 5; ++column) found[column] = QUORL_TRY(row.optional_text(column));
    const std::array<std::optional<std::string>, 5> expected = {
        application ? std::optional(application->event_id.to_string()) : std::nullopt,
        application ? text_of(application->result_checkpoint_id) : std::nullopt,
        application ? text_of(application->conflict_set_id) : std::nullopt,
        resolution ? std::optional(resolution->event_id.to_string()) : std::nullopt,
        resolution ? std::optional(resolution->result_checkpoint_id.to_string()) : std::nullopt};
    if (found != expected)
      return fail(connection.reason(
          format("Integration Run {} outcome index row differs from authoritative history", run_id)));
  }
  {
    using SourceRow = std::tuple<std::int64_t, std::string, std::string, std::string, std::string>;
    sql::Statement rows = QUORL_TRY(keyed(connection, kIntegrationSources, {key}));
    const std::vector<SourceRow> found =
        QUORL_TRY(rows_of<SourceRow>(rows, [](const sql::Statement& r) -> Result<SourceRow> {
          const std::int64_t position = QUORL_TRY(r.integer(0));
          std::array<std::string, 4> ids;
          // Column 0 is the position, so the four IDs start at column 1: column 1 goes to ids[0]
          // and column 4 to ids[3]. The order must stay that of the SELECT and of the expected
          // tuple below.
          for (int column = 0; column < 4; ++column) ids[column] = QUORL_TRY(r.text(column + 1));
          return SourceRow{position, std::move(ids[0]), std::move(ids[1]), std::move(ids[2]), std::move(ids[3])};
        }));
    std::vector<SourceRow> expected;
    const std::vector<integration::IntegrationSource>& sources = plan.sources();
    for (std::size_t i = 0; i < sources.size(); ++i)
      expected.emplace_back(static_cast<std::int64_t>(i), sources[i].candidate_run_id().to_string(),
                            sources[i].completion_event_id().to_string(), sources[i].base_checkpoint_id().to_string(),
                            sources[i].result_checkpoint_id().to_string());
    if (found != expected)
      return fail(connection.reason(
          format("Integration Run {} source index rows differ from authoritative history", run_id)));
  }
  {
    sql::Statement rows = QUORL_TRY(keyed(connection, kIntegrationParents, {key}));
    const std::vector<PositionedText> found = QUORL_TRY(rows_of<PositionedText>(rows, read_positioned_text));
    // The parents are derived from the destination and the sources by the same function that pass
    // 1 of verify_integration_index uses for counting, so the expected total and the expected rows
    // cannot follow different rules.
    const std::vector<id::ObjectId> parents =
        integration::derive_parent_checkpoint_ids(plan.destination_checkpoint_id(), plan.sources());
    if (found != positioned(parents, [](const id::ObjectId& id) { return id.to_string(); }))
      return fail(connection.reason(
          format("Integration Run {} parent index rows differ from authoritative history", run_id)));
  }
  // This test establishes what verify_conflict_set_rows relies on. A run without a conflict ends
  // here without a query for leftover conflict rows, since the totals have already been compared.
  if (!record.application || !record.application->conflict_set_id) return {};
  return verify_conflict_set_rows(repo, connection, run_id, record);
}

}  // namespace

Result<void> verify_integration_index(const repository::Repository& repo, const sql::Connection& connection,
                                      const LedgerSnapshot& snapshot) {
  // Pass 1: what each table must hold, the Conflict Sets and Conflict
  // Resolutions read from the store to count their records.
  std::uint64_t sources = 0;
  std::uint64_t parents = 0;
  std::uint64_t conflict_sets = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t resolutions = 0;
  std::uint64_t resolution_rationales = 0;
  // The totals run over all Integration Runs, because the tables hold the rows of all of them
  // together. Two runs with 2 and 3 sources require 5 rows in integration_sources; a sixth row
  // under an unknown run would not be met by any lookup by key, but it breaks the total.
  for (const auto& [run_id, record] : snapshot.integrations) {
    const integration::IntegrationPlan& plan = record.plan;
    sources += plan.sources().size();
    parents += integration::derive_parent_checkpoint_ids(plan.destination_checkpoint_id(), plan.sources()).size();
    // Sources and parents are added before this exit, since a run has them whether or not it met a
    // conflict. Moving the test up would make the expected totals too small for runs without one.
    if (!record.application || !record.application->conflict_set_id) continue;
    ++conflict_sets;
    const integration::ConflictSet set =
        QUORL_TRY(load_conflict_set(repo, *record.application->conflict_set_id, record.application->event_id));
    conflicts += set.conflicts().size();
    // The set and its conflicts are already counted at this point; only the resolutions and their
    // rationale links depend on a resolution being recorded.
    if (!record.resolution) continue;
    for (const integration::ConflictResolutionId& resolution_id : record.resolution->conflict_resolution_ids) {
      const integration::ConflictResolution resolution =
          QUORL_TRY(load_conflict_resolution(repo, resolution_id, record.resolution->event_id));
      ++resolutions;
      resolution_rationales += resolution.rationale_ids().size();
    }
  }
  // Pass 2: the counts, before any row is read.
  QUORL_CHECK(require_count(connection, "integrations", snapshot.integrations.size()));
  QUORL_CHECK(require_count(connection, "integration_sources", sources));
  QUORL_CHECK(require_count(connection, "integration_parents", parents));
  QUORL_CHECK(require_count(connection, "conflict_sets", conflict_sets));
  QUORL_CHECK(require_count(connection, "conflicts", conflicts));
  QUORL_CHECK(require_count(connection, "conflict_resolutions", resolutions));
  QUORL_CHECK(require_count(connection, "conflict_resolution_rationales", resolution_rationales));
  // Pass 3: the rows of each Integration Run, in Run ID order, its objects
  // read again.
  for (const auto& [run_id, record] : snapshot.integrations)
    QUORL_CHECK(verify_integration_run_rows(repo, connection, snapshot, run_id, record));
  return {};
}

namespace {

// Steps 1 to 6 of verify_index_connection.
Result<void> verify_all_but_event_rows(const repository::Repository& repo, const sql::Connection& connection,
                                       const LedgerSnapshot& snapshot);

}  // namespace

Result<void> verify_index_connection(const repository::Repository& repo, const sql::Connection& connection,
                                     const LedgerSnapshot& snapshot) {
  // The first failure ends the check, so the Event views are read only once everything else
  // agrees. verify_build_connection can run the same two halves side by side.
  QUORL_CHECK(verify_all_but_event_rows(repo, connection, snapshot));
  return verify_event_views(connection, snapshot);
}

Result<void> verify_build_connection(const repository::Repository& repo, const sql::Connection& build,
                                     const LedgerSnapshot& snapshot) {
  // Made before the threads start: nothing the two read is then computed
  // on first use by both at once.
  (void)snapshot.event_set_fingerprint();
  // With fewer than two threads the same check runs in sequence on the build connection. The
  // result means the same; only the time taken differs.
  if (thread_pool::available_threads() < 2) return verify_index_connection(repo, build, snapshot);
  // Opened here, before the threads start: opening it asks the build
  // database where its bytes lie, which the first thread then reads.
  std::optional<sql::Connection> reader = index_writer::open_build_reader(build);
  // The second connection is optional. Without it there is nothing the other thread could read
  // through, so both halves run in sequence on the build connection.
  if (!reader) return verify_index_connection(repo, build, snapshot);
  // Both results start empty and each is filled by one item only, so the two threads do not write
  // to the same object. They are dereferenced after run, which must therefore return only when
  // both items are done.
  std::optional<Result<void>> steps;
  std::optional<Result<void>> event_rows;
  // Item 0 works on the build connection and item 1 on the reader, so neither connection is used
  // by both threads. The snapshot is shared and only read, which is why its fingerprint was asked
  // for beforehand.
  thread_pool::run(2, [&](std::size_t item) {
    if (item == 0)
      steps.emplace(verify_all_but_event_rows(repo, build, snapshot));
    else
      event_rows.emplace(verify_event_views(*reader, snapshot));
  });
  // The halves are reported in the order of the sequential check: if both fail, the caller gets
  // the failure of the first half, however the threads were timed.
  QUORL_CHECK(std::move(*steps));
  return std::move(*event_rows);
}

namespace {

Result<void> verify_all_but_event_rows(const repository::Repository& repo, const sql::Connection& connection,
                                       const LedgerSnapshot& snapshot) {
  // The order decides which reason a caller sees, because the first failure ends the sequence.
  // Structural checks come before the meta rows, and these before any comparison with history, so
  // damage or an index of other Events is named as such and not as some differing row.
  QUORL_CHECK(verify_index_quick_check(connection));
  QUORL_CHECK(verify_index_foreign_keys(connection));
  QUORL_CHECK(verify_index_meta(connection, snapshot));
  QUORL_CHECK(verify_provenance_index(connection, snapshot));
  QUORL_CHECK(verify_integration_index(repo, connection, snapshot));
  // View functions that return a plain value go through always, while those that return a Result,
  // such as candidate_views, are passed on directly. The lambda delays the work on the snapshot
  // until the index side has been read.
  QUORL_CHECK(compare_family(connection, read_actor_views, [&] { return always(actor_views(snapshot)); }));
  QUORL_CHECK(compare_family(connection, read_change_views, [&] { return always(change_views(snapshot)); }));
  QUORL_CHECK(compare_family(connection, read_run_views, [&] { return always(run_views(snapshot)); }));
  QUORL_CHECK(compare_family(connection, read_candidate_views, [&] { return candidate_views(snapshot); }));
  QUORL_CHECK(compare_family(connection, read_relation_views, [&] { return always(relation_views(snapshot)); }));
  // History has at most one canonical ref view, but the index side is a list. The single view is
  // put into a vector; without one the vector stays empty, and the index must then hold no ref
  // either.
  QUORL_CHECK(compare_family(connection, read_canonical_ref_views, [&] {
    std::vector<CanonicalRefView> refs;
    if (std::optional<CanonicalRefView> main = canonical_ref_view(snapshot)) refs.push_back(std::move(*main));
    return always(std::move(refs));
  }));
  QUORL_CHECK(compare_family(connection, read_indexed_lease_views, [&] { return indexed_lease_views(snapshot); }));
  QUORL_CHECK(
      compare_family(connection, read_intent_reservation_views, [&] { return intent_reservation_views(snapshot); }));
  return compare_family(connection, read_evidence_views, [&] { return evidence_views(snapshot); });
}

}  // namespace

// Asks for no stamp and consults no proof record, so the full comparison runs whatever the file
// claims about itself. The connection is handed out only after it has passed.
Result<sql::Connection> open_fully_verified_index(const repository::Repository& repo,
                                                  const unix_fs::DirFd& control_dir, const LedgerSnapshot& snapshot) {
  sql::Connection connection = QUORL_TRY(open_index_read_only(repo.control_path, control_dir));
  QUORL_CHECK(verify_index_connection(repo, connection, snapshot));
  return connection;
}

namespace {

// `index.db` opened read-only with the stamp its bytes prove. The proof
// record, when it stands for the very descriptor opened (the attribute byte
// for byte its stamp, the identity its own, status-change time included,
// proven_index.hpp), proves the same thing as hashing every byte: the file
// has not been written, truncated or re-attributed since the writer that
// stamped and committed it under the exclusive lock took that identity. So
// the pass over the whole file (gigabytes at a million Events) is skipped;
// on any doubt (no record, one of another file, a failed open) the bytes
// are hashed as before, and QUORL_TEST_IGNORE_INDEX_READS always hashes.
// Damage the record cannot see is only a change made behind the kernel's
// back, the proven index's damage contract; the answer of every query that
// opens the index here comes from the replayed snapshot either way, and
// `index rebuild` and `fsck` verify every row.
Result<sql::Connection> open_stamped_index(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                                           std::optional<index_stamp::Stamp>& stamp) {
  // The short way is tried only when index reads are not being ignored. When it does not apply,
  // control falls out of this block, which also drops the first connection, and the index is
  // opened again below.
  if (!index_reads_ignored()) {
    OpenedIndexFacts facts;
    // A failed open is not returned from here. The second open, at the end of the function,
    // decides the outcome and supplies the reason.
    auto connection = open_index_read_only(repo.control_path, control_dir, facts);
    if (connection && facts.attribute) {
      const std::optional<index_proof::Head> record = index_proof::read_head(control_dir);
      if (record && record_stands_for_opened_index(*record, *facts.attribute, facts.status)) {
        // The stamp is handed out only after the record has been found to stand for this opened
        // file. On the other ways out of the block the caller's stamp is left untouched, so an
        // attribute that is present but not borne out is not passed on.
        stamp = facts.attribute;
        return std::move(*connection);
      }
    }
  }
  return open_index_read_only(repo.control_path, control_dir, &stamp);
}

}  // namespace

Result<sql::Connection> open_verified_current_index(const repository::Repository& repo,
                                                    const unix_fs::DirFd& control_dir, const LedgerSnapshot& snapshot) {
  std::optional<index_stamp::Stamp> stamp;
  sql::Connection connection = QUORL_TRY(open_stamped_index(repo, control_dir, stamp));
  const std::string fingerprint = snapshot.event_set_fingerprint();
  // Two separate proofs meet here. The stamp from the open says that the bytes are the stamped
  // image, and describes says that this image belongs to this program, this repository format and
  // these Events. A proven stamp for 10 Events is of no use when the snapshot holds 11, and the
  // full check follows.
  if (stamp && index_stamp::describes(*stamp, repo.format, snapshot.events.size(), fingerprint)) {
    // The bytes are the image this program built and verified for exactly
    // these Events: the schema was checked at opening, the meta rows are
    // read again, and the row-by-row comparison would find nothing.
    QUORL_CHECK(verify_index_meta(connection, snapshot));
    return connection;
  }
  QUORL_CHECK(verify_index_connection(repo, connection, snapshot));
  return connection;
}

// Unlike open_verified_current_index, this does not consult the proof record: the stamp is asked
// for directly at opening, so it rests on the bytes of the file. When index reads are ignored,
// even a stamp is not used and the rows are compared in full.
Result<void> verify_installed_index(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                                    const LedgerSnapshot& snapshot) {
  if (index_reads_ignored()) return verify_index(repo, control_dir, snapshot);
  std::optional<index_stamp::Stamp> stamp;
  sql::Connection connection = QUORL_TRY(open_index_read_only(repo.control_path, control_dir, &stamp));
  // A missing stamp and a stamp for other Events are treated alike: neither is an error in itself,
  // and both lead to the full comparison, which then decides.
  if (stamp && index_stamp::describes(*stamp, repo.format, snapshot.events.size(), snapshot.event_set_fingerprint()))
    QUORL_CHECK(verify_index_meta(connection, snapshot));
  else
    QUORL_CHECK(verify_index_connection(repo, connection, snapshot));
  (void)connection.close();
  return {};
}

// The connection serves only the check and is not returned. Success means that the full comparison
// passed, without any reliance on a stamp.
Result<void> verify_index(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                          const LedgerSnapshot& snapshot) {
  sql::Connection connection = QUORL_TRY(open_fully_verified_index(repo, control_dir, snapshot));
  (void)connection.close();
  return {};
}

}  // namespace quorl::ledger
