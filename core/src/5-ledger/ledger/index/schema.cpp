/*
 * Holds the SQL that creates the index database as one text and serves it in several cuts: whole,
 * as single statements, as a table part and an index part, or as one index looked up by name. The
 * cuts are views into the literal, so nothing is copied and they stay valid for the life of the
 * program. They rest on how the text is laid out: tables before indexes, a semicolon only at the
 * end of a statement, and single spaces in the head of each CREATE INDEX.
 */
#include "ledger/index/schema.hpp"

#include <array>

namespace quorl::ledger {

// One literal, byte for byte: its length and digest are pinned by the tests.
const std::string_view kIndexSchema = R"sql(
CREATE TABLE meta (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE actors (
    actor_id TEXT PRIMARY KEY NOT NULL,
    registration_event_id TEXT UNIQUE NOT NULL,
    registered_seconds INTEGER NOT NULL,
    registered_nanoseconds INTEGER NOT NULL,
    actor_type TEXT NOT NULL,
    name TEXT NOT NULL,
    system TEXT,
    model TEXT,
    principal TEXT
) STRICT, WITHOUT ROWID;
CREATE TABLE changes (
    change_id TEXT PRIMARY KEY NOT NULL,
    created_event_id TEXT UNIQUE NOT NULL,
    created_seconds INTEGER NOT NULL,
    created_nanoseconds INTEGER NOT NULL,
    creator_actor_id TEXT NOT NULL,
    intent TEXT NOT NULL,
    status TEXT NOT NULL,
    decision_event_id TEXT UNIQUE,
    decided_seconds INTEGER,
    decided_nanoseconds INTEGER,
    decision_actor_id TEXT,
    accepted_candidate_run_id TEXT,
    successor_change_id TEXT,
    decision_reason TEXT
) STRICT, WITHOUT ROWID;
CREATE TABLE runs (
    run_id TEXT PRIMARY KEY NOT NULL,
    started_event_id TEXT UNIQUE NOT NULL,
    started_seconds INTEGER NOT NULL,
    started_nanoseconds INTEGER NOT NULL,
    terminal_event_id TEXT UNIQUE,
    finished_seconds INTEGER,
    finished_nanoseconds INTEGER,
    change_id TEXT NOT NULL,
    actor_id TEXT NOT NULL,
    base_checkpoint_id TEXT NOT NULL,
    mode TEXT NOT NULL,
    status TEXT NOT NULL,
    result_checkpoint_id TEXT,
    reason TEXT,
    candidate INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE leases (
    lease_id TEXT PRIMARY KEY NOT NULL,
    acquisition_event_id TEXT UNIQUE NOT NULL,
    acquired_seconds INTEGER NOT NULL,
    acquired_nanoseconds INTEGER NOT NULL,
    latest_event_id TEXT UNIQUE NOT NULL,
    actor_id TEXT NOT NULL,
    change_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    mode TEXT NOT NULL,
    scope_kind TEXT NOT NULL,
    scope BLOB NOT NULL,
    expires_seconds INTEGER NOT NULL,
    expires_nanoseconds INTEGER NOT NULL,
    released_seconds INTEGER,
    released_nanoseconds INTEGER
) STRICT, WITHOUT ROWID;
CREATE TABLE intent_reservations (
    intent_reservation_id TEXT PRIMARY KEY NOT NULL,
    reservation_event_id TEXT UNIQUE NOT NULL,
    reserved_seconds INTEGER NOT NULL,
    reserved_nanoseconds INTEGER NOT NULL,
    latest_event_id TEXT UNIQUE NOT NULL,
    released_seconds INTEGER,
    released_nanoseconds INTEGER,
    actor_id TEXT NOT NULL,
    change_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    status TEXT NOT NULL,
    definition_payload BLOB NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE evidence (
    evidence_id TEXT PRIMARY KEY NOT NULL,
    attachment_event_id TEXT UNIQUE NOT NULL,
    attached_seconds INTEGER NOT NULL,
    attached_nanoseconds INTEGER NOT NULL,
    producer_actor_id TEXT NOT NULL,
    change_id TEXT NOT NULL,
    run_id TEXT NOT NULL,
    checkpoint_id TEXT NOT NULL,
    evidence_type TEXT NOT NULL,
    result TEXT NOT NULL,
    command TEXT,
    artifact_id TEXT,
    definition_payload BLOB NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE rationales (
    rationale_id TEXT PRIMARY KEY NOT NULL,
    attachment_event_id TEXT UNIQUE NOT NULL,
    attached_seconds INTEGER NOT NULL,
    attached_nanoseconds INTEGER NOT NULL,
    declaring_actor_id TEXT NOT NULL,
    subject_kind TEXT NOT NULL,
    rationale_kind TEXT NOT NULL,
    definition_payload BLOB NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE context_manifests (
    context_manifest_id TEXT PRIMARY KEY NOT NULL,
    attachment_event_id TEXT UNIQUE NOT NULL,
    attached_seconds INTEGER NOT NULL,
    attached_nanoseconds INTEGER NOT NULL,
    declaring_actor_id TEXT NOT NULL,
    subject_kind TEXT NOT NULL,
    definition_payload BLOB NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE selections (
    acceptance_event_id TEXT PRIMARY KEY NOT NULL,
    selection_decision_id TEXT UNIQUE NOT NULL,
    accepted_seconds INTEGER NOT NULL,
    accepted_nanoseconds INTEGER NOT NULL,
    decision_actor_id TEXT NOT NULL,
    change_id TEXT NOT NULL,
    candidate_run_id TEXT NOT NULL,
    target_checkpoint_id TEXT NOT NULL,
    previous_main_event_id TEXT,
    definition_payload BLOB NOT NULL
) STRICT, WITHOUT ROWID;
CREATE TABLE candidates (
    run_id TEXT PRIMARY KEY NOT NULL,
    candidate_event_id TEXT UNIQUE NOT NULL,
    completed_seconds INTEGER NOT NULL,
    completed_nanoseconds INTEGER NOT NULL,
    change_id TEXT NOT NULL,
    actor_id TEXT NOT NULL,
    base_checkpoint_id TEXT NOT NULL,
    result_checkpoint_id TEXT NOT NULL,
    mode TEXT NOT NULL,
    status TEXT NOT NULL,
    decision_event_id TEXT,
    canonical INTEGER NOT NULL,
    FOREIGN KEY(run_id) REFERENCES runs(run_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE candidate_evidence (
    run_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    evidence_id TEXT NOT NULL,
    PRIMARY KEY(run_id, position),
    UNIQUE(run_id, evidence_id),
    FOREIGN KEY(run_id) REFERENCES candidates(run_id),
    FOREIGN KEY(evidence_id) REFERENCES evidence(evidence_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE integrations (
    run_id TEXT PRIMARY KEY NOT NULL,
    integration_plan_id TEXT UNIQUE NOT NULL,
    started_event_id TEXT UNIQUE NOT NULL,
    started_seconds INTEGER NOT NULL,
    started_nanoseconds INTEGER NOT NULL,
    change_id TEXT NOT NULL,
    actor_id TEXT NOT NULL,
    operation TEXT NOT NULL,
    destination_main_event_id TEXT NOT NULL,
    destination_checkpoint_id TEXT NOT NULL,
    application_event_id TEXT UNIQUE,
    automatic_result_checkpoint_id TEXT,
    conflict_set_id TEXT UNIQUE,
    resolution_event_id TEXT UNIQUE,
    resolved_result_checkpoint_id TEXT,
    state TEXT NOT NULL,
    definition_payload BLOB NOT NULL,
    FOREIGN KEY(run_id) REFERENCES runs(run_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE integration_sources (
    run_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    candidate_run_id TEXT NOT NULL,
    completion_event_id TEXT NOT NULL,
    base_checkpoint_id TEXT NOT NULL,
    result_checkpoint_id TEXT NOT NULL,
    PRIMARY KEY(run_id, position),
    UNIQUE(run_id, candidate_run_id),
    FOREIGN KEY(run_id) REFERENCES integrations(run_id),
    FOREIGN KEY(candidate_run_id) REFERENCES runs(run_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE relations (
    relation_kind TEXT NOT NULL,
    subject_kind TEXT NOT NULL,
    subject_id TEXT NOT NULL,
    antecedent_kind TEXT NOT NULL,
    antecedent_id TEXT NOT NULL,
    basis TEXT NOT NULL,
    basis_event_id TEXT NOT NULL,
    recorded_seconds INTEGER NOT NULL,
    recorded_nanoseconds INTEGER NOT NULL,
    declaring_actor_id TEXT,
    integration_plan_id TEXT,
    source_position INTEGER NOT NULL,
    PRIMARY KEY(relation_kind, subject_kind, subject_id, antecedent_kind, antecedent_id),
    UNIQUE(basis_event_id, source_position)
) STRICT, WITHOUT ROWID;
CREATE TABLE conflict_sets (
    conflict_set_id TEXT PRIMARY KEY NOT NULL,
    run_id TEXT UNIQUE NOT NULL,
    application_event_id TEXT UNIQUE NOT NULL,
    integration_plan_id TEXT UNIQUE NOT NULL,
    destination_checkpoint_id TEXT NOT NULL,
    provisional_root_tree_id TEXT NOT NULL,
    conflict_count INTEGER NOT NULL,
    definition_payload BLOB NOT NULL,
    FOREIGN KEY(run_id) REFERENCES integrations(run_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE integration_parents (
    run_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    parent_checkpoint_id TEXT NOT NULL,
    PRIMARY KEY(run_id, position),
    UNIQUE(run_id, parent_checkpoint_id),
    FOREIGN KEY(run_id) REFERENCES integrations(run_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE conflicts (
    conflict_set_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    path BLOB NOT NULL,
    kind TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    related_path_count INTEGER NOT NULL,
    source_count INTEGER NOT NULL,
    PRIMARY KEY(conflict_set_id, position),
    UNIQUE(conflict_set_id, fingerprint),
    FOREIGN KEY(conflict_set_id) REFERENCES conflict_sets(conflict_set_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE conflict_resolutions (
    conflict_resolution_id TEXT PRIMARY KEY NOT NULL,
    run_id TEXT NOT NULL,
    conflict_set_id TEXT NOT NULL,
    resolution_event_id TEXT NOT NULL,
    resolved_seconds INTEGER NOT NULL,
    resolved_nanoseconds INTEGER NOT NULL,
    actor_id TEXT NOT NULL,
    fingerprint BLOB NOT NULL,
    method TEXT NOT NULL,
    selected_source_run_id TEXT,
    reused_resolution_id TEXT,
    definition_payload BLOB NOT NULL,
    FOREIGN KEY(run_id) REFERENCES integrations(run_id),
    FOREIGN KEY(conflict_set_id) REFERENCES conflict_sets(conflict_set_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE conflict_resolution_rationales (
    conflict_resolution_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    rationale_id TEXT NOT NULL,
    PRIMARY KEY(conflict_resolution_id, position),
    UNIQUE(conflict_resolution_id, rationale_id),
    FOREIGN KEY(conflict_resolution_id) REFERENCES conflict_resolutions(conflict_resolution_id),
    FOREIGN KEY(rationale_id) REFERENCES rationales(rationale_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE canonical_refs (
    name TEXT PRIMARY KEY NOT NULL,
    update_event_id TEXT UNIQUE NOT NULL,
    updated_seconds INTEGER NOT NULL,
    updated_nanoseconds INTEGER NOT NULL,
    target_checkpoint_id TEXT NOT NULL,
    accepted_change_id TEXT NOT NULL,
    candidate_run_id TEXT NOT NULL,
    decision_actor_id TEXT NOT NULL,
    FOREIGN KEY(candidate_run_id) REFERENCES candidates(run_id)
) STRICT, WITHOUT ROWID;
CREATE TABLE events (
    event_id TEXT PRIMARY KEY NOT NULL,
    event_bytes BLOB NOT NULL,
    topo_position INTEGER UNIQUE NOT NULL,
    event_type TEXT NOT NULL,
    seconds INTEGER NOT NULL,
    nanoseconds INTEGER NOT NULL,
    actor_id TEXT NOT NULL,
    change_id TEXT,
    run_id TEXT,
    result_checkpoint_id TEXT,
    reason TEXT,
    lease_id TEXT,
    expires_seconds INTEGER,
    expires_nanoseconds INTEGER,
    intent_reservation_id TEXT,
    evidence_id TEXT,
    previous_main_event_id TEXT,
    successor_change_id TEXT
) STRICT, WITHOUT ROWID;
CREATE TABLE event_parents (
    event_id TEXT NOT NULL,
    parent_id TEXT NOT NULL,
    PRIMARY KEY(event_id, parent_id),
    FOREIGN KEY(event_id) REFERENCES events(event_id),
    FOREIGN KEY(parent_id) REFERENCES events(event_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX events_actor ON events(actor_id, topo_position);
CREATE INDEX events_change ON events(change_id, topo_position);
CREATE INDEX events_run ON events(run_id, topo_position);
CREATE INDEX events_type ON events(event_type, topo_position);
CREATE INDEX events_topo_head ON events(topo_position, event_id);
CREATE INDEX events_timestamp ON events(seconds, nanoseconds, event_id);
CREATE INDEX events_actor_timestamp ON events(actor_id, seconds, nanoseconds, event_id);
CREATE INDEX events_change_timestamp ON events(change_id, seconds, nanoseconds, event_id);
CREATE INDEX events_run_timestamp ON events(run_id, seconds, nanoseconds, event_id);
CREATE INDEX events_type_timestamp ON events(event_type, seconds, nanoseconds, event_id);
CREATE INDEX events_selection_timestamp ON events(seconds, nanoseconds, event_id)
WHERE event_type IN ('change_accepted', 'change_selected');
CREATE INDEX events_selection_actor_timestamp ON events(actor_id, seconds, nanoseconds, event_id)
WHERE event_type IN ('change_accepted', 'change_selected');
CREATE INDEX events_selection_change_timestamp ON events(change_id, seconds, nanoseconds, event_id)
WHERE event_type IN ('change_accepted', 'change_selected');
CREATE INDEX events_selection_run_timestamp ON events(run_id, seconds, nanoseconds, event_id)
WHERE event_type IN ('change_accepted', 'change_selected');
CREATE INDEX changes_created_timestamp ON changes(
    created_seconds, created_nanoseconds, change_id
);
CREATE INDEX changes_status ON changes(status, created_seconds, created_nanoseconds, change_id);
CREATE INDEX runs_started_timestamp ON runs(started_seconds, started_nanoseconds, run_id);
CREATE INDEX runs_change ON runs(change_id, started_seconds, started_nanoseconds, run_id);
CREATE INDEX runs_actor ON runs(actor_id, started_seconds, started_nanoseconds, run_id);
CREATE INDEX runs_status ON runs(status, started_seconds, started_nanoseconds, run_id);
CREATE INDEX runs_mode ON runs(mode, started_seconds, started_nanoseconds, run_id);
CREATE INDEX leases_actor ON leases(actor_id, acquired_seconds, acquired_nanoseconds, lease_id);
CREATE INDEX leases_change ON leases(change_id, acquired_seconds, acquired_nanoseconds, lease_id);
CREATE INDEX leases_run ON leases(run_id, acquired_seconds, acquired_nanoseconds, lease_id);
CREATE INDEX leases_mode ON leases(mode, acquired_seconds, acquired_nanoseconds, lease_id);
CREATE INDEX intents_actor ON intent_reservations(
    actor_id, reserved_seconds, reserved_nanoseconds, intent_reservation_id
);
CREATE INDEX intents_change ON intent_reservations(
    change_id, reserved_seconds, reserved_nanoseconds, intent_reservation_id
);
CREATE INDEX intents_run ON intent_reservations(
    run_id, reserved_seconds, reserved_nanoseconds, intent_reservation_id
);
CREATE INDEX intents_status ON intent_reservations(
    status, reserved_seconds, reserved_nanoseconds, intent_reservation_id
);
CREATE INDEX evidence_producer ON evidence(
    producer_actor_id, attached_seconds, attached_nanoseconds, evidence_id
);
CREATE INDEX evidence_attached_timestamp ON evidence(
    attached_seconds, attached_nanoseconds, evidence_id
);
CREATE INDEX evidence_change ON evidence(
    change_id, attached_seconds, attached_nanoseconds, evidence_id
);
CREATE INDEX evidence_run ON evidence(
    run_id, attached_seconds, attached_nanoseconds, evidence_id
);
CREATE INDEX evidence_checkpoint ON evidence(
    checkpoint_id, attached_seconds, attached_nanoseconds, evidence_id
);
CREATE INDEX evidence_type_result ON evidence(
    evidence_type, result, attached_seconds, attached_nanoseconds, evidence_id
);
CREATE INDEX evidence_type_timestamp ON evidence(
    evidence_type, attached_seconds, attached_nanoseconds, evidence_id
);
CREATE INDEX evidence_result_timestamp ON evidence(
    result, attached_seconds, attached_nanoseconds, evidence_id
);
CREATE INDEX rationales_actor ON rationales(
    declaring_actor_id, attached_seconds, attached_nanoseconds, rationale_id
);
CREATE INDEX rationales_kind ON rationales(
    rationale_kind, attached_seconds, attached_nanoseconds, rationale_id
);
CREATE INDEX context_manifests_actor ON context_manifests(
    declaring_actor_id, attached_seconds, attached_nanoseconds, context_manifest_id
);
CREATE INDEX selections_change ON selections(
    change_id, accepted_seconds, accepted_nanoseconds, acceptance_event_id
);
CREATE INDEX selections_candidate ON selections(
    candidate_run_id, accepted_seconds, accepted_nanoseconds, acceptance_event_id
);
CREATE INDEX candidates_change ON candidates(
    change_id, completed_seconds, completed_nanoseconds, run_id
);
CREATE INDEX candidates_actor ON candidates(
    actor_id, completed_seconds, completed_nanoseconds, run_id
);
CREATE INDEX candidates_status ON candidates(
    status, completed_seconds, completed_nanoseconds, run_id
);
CREATE INDEX integrations_change ON integrations(
    change_id, started_seconds, started_nanoseconds, run_id
);
CREATE INDEX integrations_actor ON integrations(
    actor_id, started_seconds, started_nanoseconds, run_id
);
CREATE INDEX integrations_operation_state ON integrations(
    operation, state, started_seconds, started_nanoseconds, run_id
);
CREATE INDEX relations_subject ON relations(
    subject_kind, subject_id, relation_kind, recorded_seconds, recorded_nanoseconds, basis_event_id
);
CREATE INDEX relations_antecedent ON relations(
    antecedent_kind, antecedent_id, relation_kind, recorded_seconds, recorded_nanoseconds,
    basis_event_id
);
CREATE INDEX relations_actor ON relations(
    declaring_actor_id, recorded_seconds, recorded_nanoseconds, basis_event_id
);
CREATE INDEX conflict_resolutions_run ON conflict_resolutions(
    run_id, resolved_seconds, resolved_nanoseconds, conflict_resolution_id
);
CREATE INDEX conflict_resolutions_actor ON conflict_resolutions(
    actor_id, resolved_seconds, resolved_nanoseconds, conflict_resolution_id
);
CREATE INDEX conflicts_path ON conflicts(path, kind, conflict_set_id, position);
)sql"
// The navigation of the list pages read from rows (ledger/lists/indexed.hpp)
// where no index above serves their order: the Candidate, Lease, Intent
// Reservation and Relation orders unfiltered, and the causal order of
// acceptance Events, whole and by each identity the Selection filter
// compares (partial like the Selection indexes above, so they hold the
// acceptance Events only).
R"sql(CREATE INDEX candidates_completed_timestamp ON candidates(
    completed_seconds, completed_nanoseconds, run_id
);
CREATE INDEX leases_acquired_timestamp ON leases(
    acquired_seconds, acquired_nanoseconds, lease_id
);
CREATE INDEX intents_reserved_timestamp ON intent_reservations(
    reserved_seconds, reserved_nanoseconds, intent_reservation_id
);
CREATE INDEX relations_recorded_timestamp ON relations(
    recorded_seconds, recorded_nanoseconds, basis_event_id, source_position
);
CREATE INDEX events_selection_topo ON events(topo_position)
WHERE event_type IN ('change_accepted', 'change_selected');
CREATE INDEX events_selection_change_topo ON events(change_id, topo_position)
WHERE event_type IN ('change_accepted', 'change_selected');
CREATE INDEX events_selection_run_topo ON events(run_id, topo_position)
WHERE event_type IN ('change_accepted', 'change_selected');
CREATE INDEX events_selection_actor_topo ON events(actor_id, topo_position)
WHERE event_type IN ('change_accepted', 'change_selected');
)sql";

namespace {

// The six ASCII whitespace characters, listed rather than asked of the locale, so trimming gives
// the same result everywhere. Other bytes, a NUL or a non-breaking space among them, count as
// content.
constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// Cuts the schema at its semicolons into trimmed statements, in text order. The cut knows no SQL:
// a semicolon inside a string, an SQL comment or a trigger body would split that statement in two,
// so the schema text must not contain one there. The pieces come without their semicolon, which
// SQLite does not need when a single statement is prepared.
std::array<std::string_view, kIndexStatementCount> split_schema() {
  // Value-initialized, so if the text held fewer statements than the constant says, the slots left
  // over would be empty views rather than garbage.
  std::array<std::string_view, kIndexStatementCount> statements{};
  std::size_t count = 0;
  // The schema view is built from a literal by a constexpr constructor, so it is ready before
  // dynamic initialization starts and this function may also run during the start-up of another
  // translation unit.
  std::string_view rest = kIndexSchema;
  // Each pass either removes the text up to and including one semicolon or empties the rest, so
  // the loop ends for any text.
  while (!rest.empty()) {
    // When no semicolon is left this is npos, and substr(0, npos) on the next line then takes all
    // that remains. A last statement written without a semicolon would therefore still be found.
    const std::size_t end = rest.find(';');
    // Trimming drops the newline that stands before each statement. After the last semicolon a
    // lone newline remains; it trims to an empty piece and is not counted as a statement.
    const std::string_view piece = trim_ascii_whitespace(rest.substr(0, end));
    // The npos case needs its own branch because npos + 1 wraps to 0, and substr(0) would return
    // the same rest for ever. Otherwise end + 1 is at most the size, which substr accepts: a
    // semicolon in the last place gives an empty rest.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The count is pinned by the tests; a text with more statements than the
    // constant says keeps the first ones and fails them.
    if (!piece.empty() && count < statements.size()) statements[count++] = piece;
  }
  // Copying the array copies only pointers and lengths; the characters remain in the literal.
  return statements;
}

}  // namespace

// Returns a part of the caller's own text, so the result lives only as long as that text does.
// Whitespace between the first and last other character is kept, which leaves the line breaks and
// indentation inside a statement as they were written.
std::string_view trim_ascii_whitespace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhitespace);
  // Empty text and text of whitespace alone both end here. Going on would call substr with npos as
  // its start, which throws std::out_of_range.
  if (first == std::string_view::npos) return {};
  // Cannot be npos, because the search above has already found one character that is not
  // whitespace; for a single such character both searches give the same position.
  const std::size_t last = text.find_last_not_of(kWhitespace);
  // Both positions are inclusive, hence the + 1. For two spaces, `a b` and a newline, first is 2
  // and last is 4, so three characters are kept.
  return text.substr(first, last - first + 1);
}

// The statements in creation order, from the `meta` table to the events_selection_actor_topo
// index. Running them one after another gives the same schema as running the whole text, and tells
// the caller which statement failed.
std::span<const std::string_view> index_schema_statements() {
  // Split on the first call and kept from then on. The language makes this initialization happen
  // once even when several threads make the first call together, and afterwards the array is only
  // read.
  static const std::array<std::string_view, kIndexStatementCount> statements = split_schema();
  // The span refers to the static array, so callers may keep it; a span over a local array would
  // dangle as soon as the function returned.
  return statements;
}

namespace {

// The tables come first, so the indexes begin at the first CREATE INDEX.
std::size_t first_index_statement() { return kIndexSchema.find("CREATE INDEX "); }

}  // namespace

// Everything before the first CREATE INDEX, semicolons included, so this is a script of many
// statements. Primary keys and UNIQUE constraints are written inside the tables and therefore hold
// as soon as this part has run, even while the named indexes do not exist yet. Where SQLite
// enforces the foreign keys, which are not deferred, parents must be inserted first: a
// `canonical_refs` row needs its `candidates` row, and that one its `runs` row.
std::string_view index_schema_tables() { return kIndexSchema.substr(0, first_index_statement()); }
// The rest of the text, so the two parts joined give the schema again; a table placed after the
// first index would land in this part. Most indexes put the filtered columns first, then the time,
// then an ID. Thus runs_change, on (change_id, started_seconds, started_nanoseconds, run_id),
// yields the Runs of one Change already in start order, with no separate sort. SQLite considers
// the partial indexes only for queries whose own condition implies the WHERE clause on event_type.
std::string_view index_schema_indexes() { return kIndexSchema.substr(first_index_statement()); }

// Finds the complete CREATE INDEX statement for exactly this name, without its semicolon but with
// its WHERE clause if it is partial. This lets one index be created, or compared with the schema,
// by itself. The comparison is case-sensitive, although SQLite's own index names are not.
std::optional<std::string_view> index_schema_index_statement(std::string_view name) {
  // Names the plain form alone. A CREATE UNIQUE INDEX or an IF NOT EXISTS would not be found by
  // name; the schema uses neither and states uniqueness in the tables.
  constexpr std::string_view kPrefix = "CREATE INDEX ";
  // A linear search is enough for so short a list, and since index names are unique within a
  // database, the first match is the only one.
  for (std::string_view statement : index_schema_statements()) {
    // Passes over the tables, so the name of a table such as `evidence` is not answered with that
    // table's statement. An empty slot would be passed over here as well.
    if (!statement.starts_with(kPrefix)) continue;
    // What remains begins with the index name, as in `events_actor ON events(...)`, provided a
    // single space follows INDEX in the schema text.
    const std::string_view rest = statement.substr(kPrefix.size());
    // The space after the name rules out longer names that begin alike. For `events_actor`,
    // position 12 is a space in its own statement but an underscore in events_actor_timestamp. The
    // size is compared first so that the subscript stays inside the text, and an empty name
    // matches nothing because the rest starts with a letter.
    if (rest.starts_with(name) && rest.size() > name.size() && rest[name.size()] == ' ') return statement;
  }
  // Also the answer for the automatic indexes SQLite makes behind UNIQUE constraints: they have
  // names in the database but no statement in this text.
  return std::nullopt;
}

}  // namespace quorl::ledger
