// The INSERT statement of each table but `meta` (whose three rows one
// statement writes, meta.hpp): every column of the table in schema order,
// bound to ?1, ?2, ... in that order. The index builder prepares each text
// once per build (build.hpp).
#pragma once

#include <array>
#include <string_view>

namespace quorl::ledger::index_writer {

// Like the other statements here this is a plain INSERT: a row that breaks a uniqueness constraint
// fails instead of replacing or skipping. SQLite stores NULL for a parameter never bound, and
// bindings survive a reset, so a reused statement must have each column bound again, or cleared,
// for every row.
inline constexpr std::string_view kInsertActors =
    "INSERT INTO actors(actor_id, registration_event_id, registered_seconds, "
    "registered_nanoseconds, actor_type, name, system, model, principal) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?9)";
// Adjacent literals are joined without a separator, so the space before a closing quote is part of
// the SQL. Creation takes ?2 to ?5; the decision's event, time and actor take ?8 to ?11.
inline constexpr std::string_view kInsertChanges =
    "INSERT INTO changes(change_id, created_event_id, created_seconds, created_nanoseconds, "
    "creator_actor_id, intent, status, decision_event_id, decided_seconds, decided_nanoseconds, "
    "decision_actor_id, accepted_candidate_run_id, successor_change_id, decision_reason) VALUES ("
    "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// The start event with its time is at ?2 to ?4 and the terminal one at ?5 to ?7. The change comes
// before the actor (?8, ?9), the reverse of leases.
inline constexpr std::string_view kInsertRuns =
    "INSERT INTO runs(run_id, started_event_id, started_seconds, started_nanoseconds, "
    "terminal_event_id, finished_seconds, finished_nanoseconds, change_id, actor_id, "
    "base_checkpoint_id, mode, status, result_checkpoint_id, reason, candidate) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
// Two time pairs end the row, expiry at ?12 and ?13, release at ?14 and ?15. Binding goes by
// number alone, so swapping the pairs would not make the statement invalid.
inline constexpr std::string_view kInsertLeases =
    "INSERT INTO leases(lease_id, acquisition_event_id, acquired_seconds, acquired_nanoseconds, "
    "latest_event_id, actor_id, change_id, run_id, mode, scope_kind, scope, expires_seconds, "
    "expires_nanoseconds, released_seconds, released_nanoseconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
// The release time follows the latest event at ?6 and ?7, not at the end as in leases, so the
// actor, change and run move to ?8 to ?10.
inline constexpr std::string_view kInsertIntentReservations =
    "INSERT INTO intent_reservations(intent_reservation_id, reservation_event_id, reserved_seconds, "
    "reserved_nanoseconds, latest_event_id, released_seconds, released_nanoseconds, actor_id, "
    "change_id, run_id, status, definition_payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12)";
// The run (?7) and the checkpoint (?8) stand between the change and the evidence type; the payload
// comes last, at ?13.
inline constexpr std::string_view kInsertEvidence =
    "INSERT INTO evidence(evidence_id, attachment_event_id, attached_seconds, attached_nanoseconds, "
    "producer_actor_id, change_id, run_id, checkpoint_id, evidence_type, result, command, "
    "artifact_id, definition_payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
    "?13)";
// The first six positions match context_manifests in role; rationale_kind at ?7 then pushes the
// payload to ?8.
inline constexpr std::string_view kInsertRationales =
    "INSERT INTO rationales(rationale_id, attachment_event_id, attached_seconds, "
    "attached_nanoseconds, declaring_actor_id, subject_kind, rationale_kind, definition_payload) VALUES ("
    "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// With no kind of its own after subject_kind, the payload is at ?7, one earlier than in
// rationales.
inline constexpr std::string_view kInsertContextManifests =
    "INSERT INTO context_manifests(context_manifest_id, attachment_event_id, attached_seconds, "
    "attached_nanoseconds, declaring_actor_id, subject_kind, definition_payload) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7)";
// The acceptance event comes first and the decision's own id second, the reverse of tables such as
// evidence, which put the record's id at ?1 and its event at ?2.
inline constexpr std::string_view kInsertSelections =
    "INSERT INTO selections(acceptance_event_id, selection_decision_id, accepted_seconds, "
    "accepted_nanoseconds, decision_actor_id, change_id, candidate_run_id, target_checkpoint_id, "
    "previous_main_event_id, definition_payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
// Several columns share a name with runs but not a number: mode is ?9 here and ?11 there, status
// ?10 against ?12, result_checkpoint_id ?8 against ?13. Bindings for one cannot be reused for the
// other.
inline constexpr std::string_view kInsertCandidates =
    "INSERT INTO candidates(run_id, candidate_event_id, completed_seconds, completed_nanoseconds, "
    "change_id, actor_id, base_checkpoint_id, result_checkpoint_id, mode, status, "
    "decision_event_id, canonical) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// One execution adds one list element: a run with three pieces of evidence takes three, each with
// its own position.
inline constexpr std::string_view kInsertCandidateEvidence =
    "INSERT INTO candidate_evidence(run_id, position, evidence_id) VALUES (?1, ?2, ?3)";
// The plan id at ?2 moves the start event to ?3 and its time to ?4 and ?5, one later than in runs.
inline constexpr std::string_view kInsertIntegrations =
    "INSERT INTO integrations(run_id, integration_plan_id, started_event_id, started_seconds, "
    "started_nanoseconds, change_id, actor_id, operation, destination_main_event_id, "
    "destination_checkpoint_id, application_event_id, automatic_result_checkpoint_id, "
    "conflict_set_id, resolution_event_id, resolved_result_checkpoint_id, state, "
    "definition_payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
    "?16, ?17)";
// The row holds two run ids: ?1 is the run the list belongs to, ?3 the candidate listed at this
// position. Swapping them would file the source under the wrong run.
inline constexpr std::string_view kInsertIntegrationSources =
    "INSERT INTO integration_sources(run_id, position, candidate_run_id, completion_event_id, "
    "base_checkpoint_id, result_checkpoint_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// Each end of the relation is a kind followed by an id: the subject at ?2 and ?3, the antecedent
// at ?4 and ?5. Exchanging the two pairs would reverse the relation's direction.
inline constexpr std::string_view kInsertRelations =
    "INSERT INTO relations(relation_kind, subject_kind, subject_id, antecedent_kind, antecedent_id, "
    "basis, basis_event_id, recorded_seconds, recorded_nanoseconds, declaring_actor_id, "
    "integration_plan_id, source_position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
    "?12)";
// conflict_count at ?7 is stored apart from the rows of conflicts, and nothing in this statement
// ties the number to them.
inline constexpr std::string_view kInsertConflictSets =
    "INSERT INTO conflict_sets(conflict_set_id, run_id, application_event_id, integration_plan_id, "
    "destination_checkpoint_id, provisional_root_tree_id, conflict_count, definition_payload) VALUES ("
    "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// The position keeps the order of the parents, which a table does not preserve by itself.
inline constexpr std::string_view kInsertIntegrationParents =
    "INSERT INTO integration_parents(run_id, position, parent_checkpoint_id) VALUES (?1, ?2, ?3)";
// Rows belong to a set through ?1 and are ordered within it by ?2; the two counts come last, at ?6
// and ?7.
inline constexpr std::string_view kInsertConflicts =
    "INSERT INTO conflicts(conflict_set_id, position, path, kind, fingerprint, related_path_count, "
    "source_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Two run ids appear here as well, run_id at ?2 and selected_source_run_id at ?10. The resolution
// time is at ?5 and ?6, after three ids and the event.
inline constexpr std::string_view kInsertConflictResolutions =
    "INSERT INTO conflict_resolutions(conflict_resolution_id, run_id, conflict_set_id, "
    "resolution_event_id, resolved_seconds, resolved_nanoseconds, actor_id, fingerprint, method, "
    "selected_source_run_id, reused_resolution_id, definition_payload) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10, ?11, ?12)";
// A resolution with no rationales simply has no row here.
inline constexpr std::string_view kInsertConflictResolutionRationales =
    "INSERT INTO conflict_resolution_rationales(conflict_resolution_id, position, rationale_id) VALUES ("
    "?1, ?2, ?3)";
// The row is led by a name, not an id. The statement only adds: it does not move a name that
// already has a row.
inline constexpr std::string_view kInsertCanonicalRefs =
    "INSERT INTO canonical_refs(name, update_event_id, updated_seconds, updated_nanoseconds, "
    "target_checkpoint_id, accepted_change_id, candidate_run_id, decision_actor_id) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8)";
// The widest row, with 18 values. The event's bytes and topological position come before its type,
// so the time is at ?5 and ?6.
inline constexpr std::string_view kInsertEvents =
    "INSERT INTO events(event_id, event_bytes, topo_position, event_type, seconds, nanoseconds, "
    "actor_id, change_id, run_id, result_checkpoint_id, reason, lease_id, expires_seconds, "
    "expires_nanoseconds, intent_reservation_id, evidence_id, previous_main_event_id, "
    "successor_change_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
    "?16, ?17, ?18)";
// One row for each parent: an event with two parents takes two executions, and one without parents
// takes none.
inline constexpr std::string_view kInsertEventParents =
    "INSERT INTO event_parents(event_id, parent_id) VALUES (?1, ?2)";

// Pairs a table with its statement for the list below, whose order is not that of the constants:
// relations comes before integrations there. A new table needs an entry and a larger array size;
// too many entries do not compile, while a size too large leaves empty pairs at the end.
struct TableInsert {
  // Has to repeat the name written inside the statement, since nothing here compares the two.
  std::string_view table;
  std::string_view statement;
};

// Every statement above with its table, in the order the tables are filled.
inline constexpr std::array<TableInsert, 22> kTableInserts = {{
    {"actors", kInsertActors},
    {"changes", kInsertChanges},
    {"runs", kInsertRuns},
    {"leases", kInsertLeases},
    {"intent_reservations", kInsertIntentReservations},
    {"evidence", kInsertEvidence},
    {"rationales", kInsertRationales},
    {"context_manifests", kInsertContextManifests},
    {"selections", kInsertSelections},
    {"candidates", kInsertCandidates},
    {"candidate_evidence", kInsertCandidateEvidence},
    {"relations", kInsertRelations},
    {"integrations", kInsertIntegrations},
    {"integration_sources", kInsertIntegrationSources},
    {"integration_parents", kInsertIntegrationParents},
    {"conflict_sets", kInsertConflictSets},
    {"conflicts", kInsertConflicts},
    {"conflict_resolutions", kInsertConflictResolutions},
    {"conflict_resolution_rationales", kInsertConflictResolutionRationales},
    {"canonical_refs", kInsertCanonicalRefs},
    {"events", kInsertEvents},
    {"event_parents", kInsertEventParents},
}};

}  // namespace quorl::ledger::index_writer
