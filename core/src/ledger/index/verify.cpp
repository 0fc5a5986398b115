/*
 * Proves that an open index holds what a snapshot says, and opens the installed index under that
 * proof. verify_index_connection runs the whole sequence: database checks, meta rows, provenance
 * rows, integration counts, then each remaining family read back as views and compared with the
 * views built from the snapshot. The first difference or read failure ends it. The open functions
 * choose between this full sequence and, for an index whose stamp describes the snapshot, the meta
 * rows alone. The snapshot is the authority throughout, and the index is only read.
 */
#include "ledger/index/verify.hpp"

#include <string>

#include "integration/conflict_set.hpp"
#include "integration/resolution.hpp"
#include "ledger/index/actor_change_rows.hpp"
#include "ledger/index/candidate_rows.hpp"
#include "ledger/index/coordination_rows.hpp"
#include "ledger/index/evidence_rows.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/open.hpp"
#include "ledger/index/relation_rows.hpp"
#include "ledger/index/run_rows.hpp"
#include "ledger/index/schema.hpp"
#include "ledger/index/schema_check.hpp"
#include "ledger/index/stamp.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/provenance.hpp"
#include "ledger/views/selection.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

// The table name is joined into the SQL text because SQLite binds values, not identifiers. It must
// therefore be a fixed name from the code; the callers here pass literals.
Result<std::int64_t> count_rows(const sql::Connection& connection, std::string_view table) {
  sql::Statement count = QUORL_TRY(connection.prepare("SELECT COUNT(*) FROM " + std::string(table)));
  QUORL_CHECK(count.step_row());
  return count.integer(0);
}

// The rows of `table` must number `expected`.
Result<void> require_count(const sql::Connection& connection, std::string_view table, std::uint64_t expected) {
  const std::int64_t actual = QUORL_TRY(count_rows(connection, table));
  // The sign is tested before the cast, since -1 would otherwise turn into 18446744073709551615
  // and be compared as a huge count.
  if (actual < 0 || static_cast<std::uint64_t>(actual) != expected)
    return fail(connection.reason(std::string(table) + " index row count differs from authoritative history"));
  return {};
}

// One family: the index's rows read back, then the snapshot's views, equal
// element by element.
template <class IndexSide, class SnapshotSide>
Result<void> compare_family(const sql::Connection& connection, IndexSide read_index, SnapshotSide read_snapshot) {
  // The index side is read completely before the snapshot side is built, so a row that cannot be
  // read is reported ahead of any difference. Where both sides are vectors, the comparison depends
  // on order: a reader must return its rows in the order in which the snapshot's view builder
  // lists them.
  const auto indexed = QUORL_TRY(read_index(connection));
  const auto authoritative = QUORL_TRY(read_snapshot());
  if (indexed != authoritative) return fail(connection.reason(std::string(kProjectionMismatch)));
  return {};
}

// Wraps a plain value as a successful Result. compare_family unwraps its snapshot side with
// QUORL_TRY, so builders that cannot fail need this to fit beside those that can.
template <class T>
Result<T> always(T value) {
  return value;
}

}  // namespace

// The count is compared as text, not as a number, so only the exact form that write_meta_rows
// stores will pass: for 7 Events "7" matches, while "07" or "+7" does not, although
// browse_event_count would read both as 7.
Result<void> verify_index_meta(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  const IndexMeta meta = QUORL_TRY(read_index_meta(connection));
  if (meta.schema_version != kIndexSchemaVersionText || meta.event_count != std::to_string(snapshot.events.size()) ||
      meta.event_set_fingerprint != snapshot.event_set_fingerprint())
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
  // Columns are read by position, so each SELECT used with this function must list these five
  // first and in this order. A column that cannot be read is an error, while a readable column
  // with another value gives false, which lets the caller name the record in its message.
  const std::string_view event_id = QUORL_TRY(row.text_view(0));
  const std::int64_t seconds = QUORL_TRY(row.integer(1));
  const std::uint32_t nanoseconds = QUORL_TRY(row.u32(2));
  const std::string_view actor_text = QUORL_TRY(row.text_view(3));
  const std::string_view subject_kind = QUORL_TRY(row.text_view(4));
  return event_id == attachment_event_id.to_string() && seconds == attached_at.seconds &&
         nanoseconds == attached_at.nanoseconds && actor_text == actor.to_string() && subject_kind == subject.name();
}

// Walks the snapshot and looks each record up by its key. This alone would not notice an extra row
// in the table; verify_provenance_index compares the row count first, and the two together leave
// no room for one.
Result<void> verify_rationale_rows(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  sql::Statement select = QUORL_TRY(connection.prepare(
      "SELECT attachment_event_id, attached_seconds, attached_nanoseconds,\n"
      "                        declaring_actor_id, subject_kind, rationale_kind, definition_payload\n"
      "                 FROM rationales WHERE rationale_id = ?1"));
  for (const auto& [rationale_id, record] : snapshot.rationales) {
    const std::string key = rationale_id.to_string();
    // One prepared statement serves the whole loop. SQLite refuses new bindings on a statement
    // that has been stepped and not reset, so the reset must come before the bind from the second
    // record on.
    QUORL_CHECK(select.reset());
    QUORL_CHECK(select.bind(1, sql::Value::text(key)));
    QUORL_CHECK(select.step_row());
    const provenance::Rationale& r = record.rationale;
    const bool attached = QUORL_TRY(attachment_columns_match(select, record.attachment_event_id, record.attached_at,
                                                             r.declaring_actor_id(), r.subject()));
    // Positions 5 and 6 follow the five columns that attachment_columns_match has consumed.
    const std::string_view kind = QUORL_TRY(select.text_view(5));
    const std::string_view payload = QUORL_TRY(select.bytes_view(6));
    // The payload is compared with a fresh canonical encoding of the record, so a definition that
    // differs in a single byte fails even when every separate column agrees.
    if (!attached || kind != r.kind() || payload != r.encode_canonical())
      return fail(connection.reason(format("Rationale {} index row differs from authoritative history", rationale_id)));
  }
  return {};
}

// Works as verify_rationale_rows does, but this table has no kind column in the SELECT, so the
// payload sits at position 5 instead of 6.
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

Result<void> verify_selection_rows(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  // Rows are found by the accepting Event, which is also the key of snapshot.selections. The
  // decision's own ID is therefore an ordinary column here and is compared like the others.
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
    // This column may be NULL, so it is read as an optional: NULL equals only an absent
    // expectation, and an empty text would count as a difference.
    const std::optional<std::string> previous = QUORL_TRY(select.optional_text(7));
    const std::string_view payload = QUORL_TRY(select.bytes_view(8));
    const provenance::SelectionDecision& d = record.selection_decision;
    // The previous main Event is not taken from the record but worked out by selection_view from
    // the snapshot. When the view names none, expected_previous stays empty and the column has to
    // be NULL.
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

// All three counts are checked before any row is looked up. A missing or surplus row is thus
// reported as a count difference of its table, and the lookups that follow only have to show that
// each record of the snapshot has its matching row.
Result<void> verify_provenance_index(const sql::Connection& connection, const LedgerSnapshot& snapshot) {
  QUORL_CHECK(require_count(connection, "rationales", snapshot.rationales.size()));
  QUORL_CHECK(require_count(connection, "context_manifests", snapshot.context_manifests.size()));
  QUORL_CHECK(require_count(connection, "selections", snapshot.selections.size()));
  QUORL_CHECK(verify_rationale_rows(connection, snapshot));
  QUORL_CHECK(verify_context_manifest_rows(connection, snapshot));
  return verify_selection_rows(connection, snapshot);
}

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
  // For example, one integration with 2 sources and a Conflict Set of 3 conflicts, resolved by 2
  // Conflict Resolutions that name 1 rationale each, adds 2 to sources, 1 to conflict_sets, 3 to
  // conflicts, 2 to resolutions and 2 to resolution_rationales.
  for (const auto& [run_id, record] : snapshot.integrations) {
    const integration::IntegrationPlan& plan = record.plan;
    sources += plan.sources().size();
    // The parents are counted from the derived list itself, so the expected number follows
    // whatever rule that derivation applies to the destination and the sources.
    parents += integration::derive_parent_checkpoint_ids(plan.destination_checkpoint_id(), plan.sources()).size();
    // Without an application that names a Conflict Set, the integration adds sources and parents
    // only. Resolutions are counted below this point, so they count only for a run that has a
    // Conflict Set.
    if (!record.application || !record.application->conflict_set_id) continue;
    ++conflict_sets;
    // An object that cannot be loaded ends the verification here, before any table is counted,
    // because the expected numbers would be incomplete.
    const integration::ConflictSet set =
        QUORL_TRY(load_conflict_set(repo, *record.application->conflict_set_id, record.application->event_id));
    conflicts += set.conflicts().size();
    // A Conflict Set that is not yet resolved still counts with its conflicts, but adds no
    // resolutions.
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
  return require_count(connection, "conflict_resolution_rationales", resolution_rationales);
}

// The order matters for what is reported. The database's own checks come first, since every later
// step reads through it. The meta rows come next, so an index of another set of Events fails
// there, before the longer comparisons start. The comparisons that follow can then be taken as
// differences in rows.
Result<void> verify_index_connection(const repository::Repository& repo, const sql::Connection& connection,
                                     const LedgerSnapshot& snapshot) {
  QUORL_CHECK(verify_index_quick_check(connection));
  QUORL_CHECK(verify_index_foreign_keys(connection));
  QUORL_CHECK(verify_index_meta(connection, snapshot));
  QUORL_CHECK(verify_provenance_index(connection, snapshot));
  QUORL_CHECK(verify_integration_index(repo, connection, snapshot));
  QUORL_CHECK(compare_family(connection, read_actor_views, [&] { return always(actor_views(snapshot)); }));
  QUORL_CHECK(compare_family(connection, read_change_views, [&] { return always(change_views(snapshot)); }));
  QUORL_CHECK(compare_family(connection, read_run_views, [&] { return always(run_views(snapshot)); }));
  QUORL_CHECK(compare_family(connection, read_candidate_views, [&] { return candidate_views(snapshot); }));
  QUORL_CHECK(compare_family(connection, read_relation_views, [&] { return always(relation_views(snapshot)); }));
  QUORL_CHECK(compare_family(connection, read_canonical_ref_views, [&] {
    // The snapshot yields at most one canonical ref, while the index side is read as a list.
    // Without a ref the expected list is empty, so any stored row is a difference.
    std::vector<CanonicalRefView> refs;
    if (std::optional<CanonicalRefView> main = canonical_ref_view(snapshot)) refs.push_back(std::move(*main));
    return always(std::move(refs));
  }));
  QUORL_CHECK(compare_family(connection, read_indexed_lease_views, [&] { return indexed_lease_views(snapshot); }));
  QUORL_CHECK(
      compare_family(connection, read_intent_reservation_views, [&] { return intent_reservation_views(snapshot); }));
  QUORL_CHECK(compare_family(connection, read_evidence_views, [&] { return evidence_views(snapshot); }));
  return verify_event_views(connection, snapshot);
}

// Ignores stamps: the whole sequence runs each time. The connection is handed out only after it
// has passed, so the caller reads through the same connection that was verified.
Result<sql::Connection> open_fully_verified_index(const repository::Repository& repo,
                                                  const unix_fs::DirFd& control_dir, const LedgerSnapshot& snapshot) {
  sql::Connection connection = QUORL_TRY(open_index_read_only(repo.control_path, control_dir));
  QUORL_CHECK(verify_index_connection(repo, connection, snapshot));
  return connection;
}

Result<sql::Connection> open_verified_current_index(const repository::Repository& repo,
                                                    const unix_fs::DirFd& control_dir, const LedgerSnapshot& snapshot) {
  std::optional<index_stamp::Stamp> stamp;
  sql::Connection connection = QUORL_TRY(open_index_read_only(repo.control_path, control_dir, &stamp));
  const std::string fingerprint = snapshot.event_set_fingerprint();
  // The stamp must match the repository format, the number of Events and their fingerprint
  // together. With a snapshot of 12 Events, a stamp made for 11 does not describe it, and control
  // falls through to the full sequence, as it does when there is no stamp.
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

Result<void> verify_index(const repository::Repository& repo, const unix_fs::DirFd& control_dir,
                          const LedgerSnapshot& snapshot) {
  // Takes the full path on purpose of the call, not the stamped shortcut, and keeps only the
  // verdict: a failure returns from here, and a connection that passes is closed.
  sql::Connection connection = QUORL_TRY(open_fully_verified_index(repo, control_dir, snapshot));
  (void)connection.close();
  return {};
}

}  // namespace quorl::ledger
