#include "ledger/index/projection.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/overloaded.hpp"
#include "base/thread_pool.hpp"
#include "error/error.hpp"
#include "integration/conflict_set.hpp"
#include "integration/resolution.hpp"
#include "ledger/index/index_error.hpp"
#include "ledger/index/insert_statements.hpp"
#include "ledger/index/meta.hpp"
#include "ledger/index/relation_rows.hpp"
#include "ledger/replay/loaders.hpp"
#include "ledger/replay/rules.hpp"
#include "ledger/views/actor_change_run.hpp"
#include "ledger/views/candidate_evidence.hpp"
#include "ledger/views/coordination.hpp"
#include "ledger/views/event_views.hpp"
#include "ledger/views/integration.hpp"
#include "ledger/views/provenance.hpp"
#include "ledger/views/selection.hpp"
#include "repository/repository.hpp"

namespace quorl::ledger {

namespace {

using index_writer::IndexInsertStatements;
using sql::Value;

template <class Id>
std::optional<std::string> optional_text(const std::optional<Id>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

Value seconds_of(const history::Timestamp& t) { return Value::integer(t.seconds); }
Value nanoseconds_of(const history::Timestamp& t) { return Value::u32(t.nanoseconds); }
Value seconds_of(const std::optional<history::Timestamp>& t) {
  return t ? Value::integer(t->seconds) : Value::null();
}
Value nanoseconds_of(const std::optional<history::Timestamp>& t) {
  return t ? Value::u32(t->nanoseconds) : Value::null();
}
Value flag(bool value) { return Value::integer(value ? 1 : 0); }

// A position or count as SQLite's integer, or InvalidHistory on `event_id`.
Result<std::int64_t> checked(std::size_t value, const id::ObjectId& event_id, std::string_view reason) {
  if (value > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()))
    return fail(invalid_history(event_id, std::string(reason)));
  return static_cast<std::int64_t>(value);
}

// The payload columns of an Event row, filled by its semantic type.
struct EventColumns {
  std::optional<std::string> result_checkpoint_id;
  std::optional<std::string> reason;
  std::optional<std::string> lease_id;
  std::optional<history::Timestamp> expires_at;
  std::optional<std::string> intent_reservation_id;
  std::optional<std::string> evidence_id;
  std::optional<std::string> previous_main_event_id;
  std::optional<std::string> successor_change_id;
};

EventColumns event_columns(const history::EventPayload& semantic) {
  namespace h = history;
  EventColumns c;
  semantic.visit(Overloaded{
                 [&](const OneOf<h::RunCompleted, h::RunCompletedCandidate> auto& p) {
                   c.result_checkpoint_id = p.result_checkpoint_id.to_string();
                 },
                 [&](const h::RunFailed& p) {
                   c.result_checkpoint_id = optional_text(p.result_checkpoint_id);
                   c.reason = p.reason;
                 },
                 [&](const OneOf<h::LeaseAcquired, h::LeaseReleased> auto& p) { c.lease_id = p.lease_id.to_string(); },
                 [&](const h::LeaseRenewed& p) {
                   c.lease_id = p.lease_id.to_string();
                   c.expires_at = p.expires_at;
                 },
                 [&](const OneOf<h::IntentReserved, h::IntentReleased> auto& p) {
                   c.intent_reservation_id = p.intent_reservation_id.to_string();
                 },
                 [&](const h::EvidenceAttached& p) { c.evidence_id = p.evidence_id.to_string(); },
                 [&](const OneOf<h::ChangeAccepted, h::ChangeSelected> auto& p) {
                   c.result_checkpoint_id = p.target_checkpoint_id.to_string();
                   c.previous_main_event_id = optional_text(p.previous_main_event_id);
                 },
                 [&](const h::ChangeRejected& p) { c.reason = p.reason; },
                 [&](const h::ChangeSuperseded& p) {
                   c.reason = p.reason;
                   c.successor_change_id = p.successor_change_id.to_string();
                 },
                 // No payload columns: the row keeps their payload in the
                 // Event bytes alone.
                 [&](const OneOf<h::ActorRegistered, h::ChangeCreated, h::RunStarted, h::CapturePolicySet,
                                 h::WorkspaceCheckpointCaptured, h::WorkspacePathRestored, h::RationaleAttached,
                                 h::ContextManifestAttached, h::IntegrationRunStarted, h::IntegrationApplied,
                                 h::IntegrationConflictsResolved, h::RelationDeclared, h::TagCreated,
                                 h::OperationCommitted> auto&) {},
             });
  return c;
}

class Projection {
 public:
  Projection(const repository::Repository& repo, const LedgerSnapshot& snapshot, IndexInsertStatements& statements)
      : repo_(repo), s_(snapshot), out_(statements) {}

  // The parts of the projection in the order they run, the Events last:
  // each writes only rows of its own, so they may run on several threads
  // (one Projection each) and their rows be put together in this order.
  static constexpr std::size_t kParts = 14;
  Result<void> part(std::size_t i) {
    switch (i) {
      case 0: return write_meta_rows(out_, s_.events.size(), s_.event_set_fingerprint());
      case 1: return actors();
      case 2: return changes();
      case 3: return runs();
      case 4: return leases();
      case 5: return intent_reservations();
      case 6: return evidence();
      case 7: return rationales();
      case 8: return context_manifests();
      case 9: return selections();
      case 10: return candidates();
      case 11: return relations();
      case 12: return integrations();
      default: return canonical_refs();
    }
  }

  Result<void> run() {
    for (std::size_t i = 0; i < kParts; ++i) QUORL_CHECK(part(i));
    const std::vector<const EventEntry*> entries = s_.entries_in_order();
    return events(entries, 0, entries.size());
  }

  // The rows of run(), the Event tables in Event ID order: every `events`
  // row, then every `event_parents` row (whose parents must all be in
  // first). The other tables are written from ordered maps and so already
  // come in key order. An Event of the causal order missing from the map,
  // or one of the map missing from the order, is a failure that run()
  // reports as it should.
  Result<void> run_in_key_order() {
    for (std::size_t i = 0; i < kParts; ++i) QUORL_CHECK(part(i));
    const std::vector<const EventEntry*> entries = s_.entries_in_order();
    std::unordered_map<const EventEntry*, std::size_t> positions;
    positions.reserve(entries.size());
    for (std::size_t position = 0; position < entries.size(); ++position) {
      if (entries[position] == nullptr) return fail(event_view(s_, s_.order[position]).error());
      positions.emplace(entries[position], position);
    }
    if (positions.size() != s_.events.size())
      return fail(index_reason(repo_.control_path, "Event map and causal order differ"));
    for (const EventEntry& entry : s_.events) QUORL_CHECK(event_row(positions.at(&entry), &entry));
    for (const auto& [event_id, event] : s_.events) {
      const std::string event_text = event_id.to_string();
      for (const id::ObjectId& parent : event.parents())
        QUORL_CHECK(exec(index_writer::kInsertEventParents, {Value::text(event_text), Value::text(parent.to_string())}));
    }
    return {};
  }

  // The rows of the Events at positions [begin, end) of `entries`.
  Result<void> events(const std::vector<const EventEntry*>& entries, std::size_t begin, std::size_t end) {
    for (std::size_t position = begin; position < end; ++position) QUORL_CHECK(event_rows(position, entries[position]));
    return {};
  }

  // The rows of the Event `entry` at `position` of the causal order (null:
  // the Event is missing).
  Result<void> event_rows(std::size_t position, const EventEntry* entry) { return event_row(position, entry, true); }

  // The `events` row of the Event, and with `with_parents` its
  // `event_parents` rows after it.
  Result<void> event_row(std::size_t position, const EventEntry* entry, bool with_parents = false) {
    // The view of a missing Event is the failure that reports it.
    if (entry == nullptr) return fail(event_view(s_, s_.order[position]).error());
    const auto& [event_id, event] = *entry;
    const EventView v = QUORL_TRY(event_view(s_, *entry));
    const std::int64_t topo =
        QUORL_TRY(checked(position, event_id, "Event count exceeds SQLite position range"));
    const EventColumns c = event_columns(v.payload);
    const std::string event_text = event_id.to_string();
    QUORL_CHECK(exec(index_writer::kInsertEvents,
                     {Value::text(event_text), Value::bytes(event.encode_canonical()), Value::integer(topo),
                      Value::text(history::as_str(v.event_type)), seconds_of(v.timestamp),
                      nanoseconds_of(v.timestamp), Value::text(v.actor_id.to_string()),
                      Value::optional_text(optional_text(v.change_id)),
                      Value::optional_text(optional_text(v.run_id)), Value::optional_text(c.result_checkpoint_id),
                      Value::optional_text(c.reason), Value::optional_text(c.lease_id), seconds_of(c.expires_at),
                      nanoseconds_of(c.expires_at), Value::optional_text(c.intent_reservation_id),
                      Value::optional_text(c.evidence_id), Value::optional_text(c.previous_main_event_id),
                      Value::optional_text(c.successor_change_id)}));
    if (!with_parents) return {};
    for (const id::ObjectId& parent : v.parents)
      QUORL_CHECK(exec(index_writer::kInsertEventParents, {Value::text(event_text), Value::text(parent.to_string())}));
    return {};
  }

 private:
  Result<void> exec(std::string_view sql, std::initializer_list<Value> values) {
    QUORL_CHECK(out_.execute(sql, values));
    return {};
  }

  Result<void> actors() {
    for (const ActorView& v : actor_views(s_)) QUORL_CHECK(actor_row(v));
    return {};
  }

  Result<void> changes() {
    for (const ChangeView& v : change_views(s_)) QUORL_CHECK(change_row(v));
    return {};
  }

  Result<void> runs() {
    for (const RunView& v : run_views(s_)) QUORL_CHECK(run_row(v));
    return {};
  }

 public:
  // The row of one record of these families: what an appended Event that
  // changes only the records it names writes again (record_touched_rows).
  Result<void> actor_row(const ActorView& v) {
    QUORL_CHECK(exec(index_writer::kInsertActors,
                     {Value::text(v.actor_id.to_string()), Value::text(v.registration_event_id.to_string()),
                      seconds_of(v.registered_at), nanoseconds_of(v.registered_at), Value::text(v.actor_type),
                      Value::text(v.name), Value::optional_text(v.system), Value::optional_text(v.model),
                      Value::optional_text(v.principal)}));
    return {};
  }

  Result<void> change_row(const ChangeView& v) {
    QUORL_CHECK(exec(index_writer::kInsertChanges,
                     {Value::text(v.change_id.to_string()), Value::text(v.created_event_id.to_string()),
                      seconds_of(v.created_at), nanoseconds_of(v.created_at),
                      Value::text(v.created_by_actor_id.to_string()), Value::text(v.intent),
                      Value::text(as_str(v.status)), Value::optional_text(optional_text(v.decision_event_id)),
                      seconds_of(v.decided_at), nanoseconds_of(v.decided_at),
                      Value::optional_text(optional_text(v.decision_actor_id)),
                      Value::optional_text(optional_text(v.accepted_candidate_run_id)),
                      Value::optional_text(optional_text(v.successor_change_id)),
                      Value::optional_text(v.decision_reason)}));
    return {};
  }

  Result<void> run_row(const RunView& v) {
    QUORL_CHECK(exec(index_writer::kInsertRuns,
                     {Value::text(v.run_id.to_string()), Value::text(v.started_event_id.to_string()),
                      seconds_of(v.started_at), nanoseconds_of(v.started_at),
                      Value::optional_text(optional_text(v.terminal_event_id)), seconds_of(v.finished_at),
                      nanoseconds_of(v.finished_at), Value::text(v.change_id.to_string()),
                      Value::text(v.actor_id.to_string()), Value::text(v.base_checkpoint_id.to_string()),
                      Value::text(history::as_str(v.mode)), Value::text(as_str(v.status)),
                      Value::optional_text(optional_text(v.result_checkpoint_id)),
                      Value::optional_text(v.reason), flag(v.candidate)}));
    return {};
  }

  // A Candidate's row and the rows of its Evidence, in their order.
  Result<void> candidate_rows(const CandidateView& v) {
    QUORL_CHECK(exec(index_writer::kInsertCandidates,
                     {Value::text(v.run_id.to_string()), Value::text(v.candidate_event_id.to_string()),
                      seconds_of(v.completed_at), nanoseconds_of(v.completed_at),
                      Value::text(v.change_id.to_string()), Value::text(v.actor_id.to_string()),
                      Value::text(v.base_checkpoint_id.to_string()), Value::text(v.result_checkpoint_id.to_string()),
                      Value::text(history::as_str(v.mode)), Value::text(as_str(v.status)),
                      Value::optional_text(optional_text(v.decision_event_id)), flag(v.canonical)}));
    const std::string run = v.run_id.to_string();
    for (std::size_t i = 0; i < v.evidence_ids.size(); ++i) {
      const std::int64_t position =
          QUORL_TRY(checked(i, v.candidate_event_id, "Candidate Evidence count exceeds SQLite position range"));
      QUORL_CHECK(exec(index_writer::kInsertCandidateEvidence,
                       {Value::text(run), Value::integer(position), Value::text(v.evidence_ids[i].to_string())}));
    }
    return {};
  }

 private:

  Result<void> leases() {
    for (const IndexedLeaseView& v : QUORL_TRY(indexed_lease_views(s_))) QUORL_CHECK(lease_row(v));
    return {};
  }

  Result<void> intent_reservations() {
    for (const IntentReservationView& v : QUORL_TRY(intent_reservation_views(s_))) QUORL_CHECK(intent_reservation_row(v));
    return {};
  }

 public:
  // The rows of one Lease, one Intent Reservation, one piece of provenance
  // and one Relation: what a write that changes only that record writes
  // again (record_touched_rows).
  Result<void> lease_row(const IndexedLeaseView& v) {
    return exec(index_writer::kInsertLeases,
                {Value::text(v.lease_id.to_string()), Value::text(v.acquisition_event_id.to_string()),
                 seconds_of(v.acquired_at), nanoseconds_of(v.acquired_at), Value::text(v.latest_event_id.to_string()),
                 Value::text(v.actor_id.to_string()), Value::text(v.change_id.to_string()),
                 Value::text(v.run_id.to_string()), Value::text(lease::as_str(v.mode)),
                 Value::text(lease::as_str(v.scope.kind)), Value::bytes(v.scope.path), seconds_of(v.expires_at),
                 nanoseconds_of(v.expires_at), seconds_of(v.released_at), nanoseconds_of(v.released_at)});
  }

  Result<void> intent_reservation_row(const IntentReservationView& v) {
    return exec(index_writer::kInsertIntentReservations,
                {Value::text(v.intent_reservation_id.to_string()), Value::text(v.reservation_event_id.to_string()),
                 seconds_of(v.reserved_at), nanoseconds_of(v.reserved_at), Value::text(v.latest_event_id.to_string()),
                 seconds_of(v.released_at), nanoseconds_of(v.released_at), Value::text(v.actor_id.to_string()),
                 Value::text(v.change_id.to_string()), Value::text(v.run_id.to_string()),
                 Value::text(as_str(v.status)),
                 Value::bytes(s_.intent_reservations.at(v.intent_reservation_id).reservation.encode_canonical())});
  }

  Result<void> rationale_row(const RationaleView& v) {
    return exec(index_writer::kInsertRationales,
                {Value::text(v.rationale_id.to_string()), Value::text(v.attachment_event_id.to_string()),
                 seconds_of(v.attached_at), nanoseconds_of(v.attached_at),
                 Value::text(v.declaring_actor_id.to_string()), Value::text(v.subject.name()), Value::text(v.kind),
                 Value::bytes(s_.rationales.at(v.rationale_id).rationale.encode_canonical())});
  }

  Result<void> context_manifest_row(const ContextManifestView& v) {
    return exec(
        index_writer::kInsertContextManifests,
        {Value::text(v.context_manifest_id.to_string()), Value::text(v.attachment_event_id.to_string()),
         seconds_of(v.attached_at), nanoseconds_of(v.attached_at), Value::text(v.declaring_actor_id.to_string()),
         Value::text(v.subject.name()),
         Value::bytes(s_.context_manifests.at(v.context_manifest_id).context_manifest.encode_canonical())});
  }

  Result<void> relation_row(const RelationView& v) {
    return exec(index_writer::kInsertRelations,
                {Value::text(relation::as_str(v.kind)), Value::text(endpoint_kind(v.subject)),
                 Value::text(v.subject.id().to_string()), Value::text(endpoint_kind(v.antecedent)),
                 Value::text(v.antecedent.id().to_string()), Value::text(as_str(v.basis)),
                 Value::text(v.basis_event_id.to_string()), seconds_of(v.recorded_at), nanoseconds_of(v.recorded_at),
                 Value::optional_text(optional_text(v.declaring_actor_id)),
                 Value::optional_text(optional_text(v.integration_plan_id)), Value::u32(v.source_position)});
  }

 private:
  Result<void> evidence() {
    for (const EvidenceView& v : QUORL_TRY(evidence_views(s_))) QUORL_CHECK(evidence_row(v));
    return {};
  }

 public:
  // The row of one Evidence: what its attachment writes again beside the
  // rows of its Run's Candidate.
  Result<void> evidence_row(const EvidenceView& v) {
    return exec(index_writer::kInsertEvidence,
                {Value::text(v.evidence_id.to_string()), Value::text(v.attachment_event_id.to_string()),
                 seconds_of(v.attached_at), nanoseconds_of(v.attached_at),
                 Value::text(v.producer_actor_id.to_string()), Value::text(v.change_id.to_string()),
                 Value::text(v.run_id.to_string()), Value::text(v.checkpoint_id.to_string()), Value::text(v.type),
                 Value::text(v.result), Value::optional_text(v.command),
                 Value::optional_text(optional_text(v.artifact_id)),
                 Value::bytes(s_.evidence.at(v.evidence_id).evidence.encode_canonical())});
  }

 private:
  Result<void> rationales() {
    for (const RationaleView& v : rationale_views(s_)) QUORL_CHECK(rationale_row(v));
    return {};
  }

  Result<void> context_manifests() {
    for (const ContextManifestView& v : context_manifest_views(s_)) QUORL_CHECK(context_manifest_row(v));
    return {};
  }

  Result<void> selections() {
    for (const auto& [event_id, record] : s_.selections) QUORL_CHECK(selection_row(event_id, record));
    return {};
  }

  Result<void> candidates() {
    for (const CandidateView& v : QUORL_TRY(candidate_views(s_))) QUORL_CHECK(candidate_rows(v));
    return {};
  }

  Result<void> relations() {
    for (const RelationView& v : relation_views(s_)) QUORL_CHECK(relation_row(v));
    return {};
  }

  Result<void> integrations() {
    for (const IntegrationRunView& v : QUORL_TRY(integration_views(s_))) QUORL_CHECK(integration_rows(v));
    return {};
  }

 public:
  // The rows of one Integration Run: its own, its sources', its parents',
  // and once applied with conflicts its Conflict Set's, its conflicts' and
  // its Conflict Resolutions' with their rationales.
  Result<void> integration_rows(const IntegrationRunView& v) {
    const IntegrationRecord& record = s_.integrations.at(v.run.run_id);
    const std::string run = v.run.run_id.to_string();
    const auto& application = v.application;
    const auto& resolution = v.resolution;
    QUORL_CHECK(exec(
        index_writer::kInsertIntegrations,
        {Value::text(run), Value::text(v.integration_plan_id.to_string()),
         Value::text(record.start_event_id.to_string()), seconds_of(v.started_at), nanoseconds_of(v.started_at),
         Value::text(v.run.change_id.to_string()), Value::text(v.run.actor_id.to_string()),
         Value::text(integration::as_str(v.operation)), Value::text(v.destination_main_event_id.to_string()),
         Value::text(v.destination_checkpoint_id.to_string()),
         Value::optional_text(application ? std::optional(application->event_id.to_string()) : std::nullopt),
         Value::optional_text(application ? optional_text(application->result_checkpoint_id) : std::nullopt),
         Value::optional_text(application ? optional_text(application->conflict_set_id) : std::nullopt),
         Value::optional_text(resolution ? std::optional(resolution->event_id.to_string()) : std::nullopt),
         Value::optional_text(resolution ? std::optional(resolution->result_checkpoint_id.to_string())
                                         : std::nullopt),
         Value::text(as_str(v.state)), Value::bytes(record.plan.encode_canonical())}));
    for (std::size_t i = 0; i < v.sources.size(); ++i) {
      const integration::IntegrationSource& source = v.sources[i];
      QUORL_CHECK(exec(index_writer::kInsertIntegrationSources,
                       {Value::text(run), Value::integer(static_cast<std::int64_t>(i)),
                        Value::text(source.candidate_run_id().to_string()),
                        Value::text(source.completion_event_id().to_string()),
                        Value::text(source.base_checkpoint_id().to_string()),
                        Value::text(source.result_checkpoint_id().to_string())}));
    }
    const std::vector<id::ObjectId> parents =
        integration::derive_parent_checkpoint_ids(v.destination_checkpoint_id, v.sources);
    for (std::size_t i = 0; i < parents.size(); ++i) {
      const std::int64_t position =
          QUORL_TRY(checked(i, record.start_event_id, "Integration parent count exceeds SQLite position range"));
      QUORL_CHECK(exec(index_writer::kInsertIntegrationParents,
                       {Value::text(run), Value::integer(position), Value::text(parents[i].to_string())}));
    }
    if (application && application->conflict_set_id) QUORL_CHECK(conflicts(v, run));
    return {};
  }

 private:
  Result<void> conflicts(const IntegrationRunView& v, const std::string& run) {
    const IntegrationApplicationView& application = *v.application;
    const integration::ConflictSetId& set_id = *application.conflict_set_id;
    const integration::ConflictSet set = QUORL_TRY(load_conflict_set(repo_, set_id, application.event_id));
    const std::string set_text = set_id.to_string();
    const std::vector<integration::ConflictRecord>& records = set.conflicts();
    const std::int64_t count =
        QUORL_TRY(checked(records.size(), application.event_id, "Conflict count exceeds SQLite range"));
    QUORL_CHECK(exec(index_writer::kInsertConflictSets,
                     {Value::text(set_text), Value::text(run), Value::text(application.event_id.to_string()),
                      Value::text(set.integration_plan_id().to_string()),
                      Value::text(set.destination_checkpoint_id().to_string()),
                      Value::text(set.provisional_root_tree_id().to_string()), Value::integer(count),
                      Value::bytes(set.encode_canonical())}));
    for (std::size_t i = 0; i < records.size(); ++i) {
      const integration::ConflictRecord& r = records[i];
      const std::int64_t related = QUORL_TRY(
          checked(r.related_paths().size(), application.event_id, "related Conflict path count exceeds SQLite range"));
      const std::int64_t sources =
          QUORL_TRY(checked(r.sources().size(), application.event_id, "Conflict source count exceeds SQLite range"));
      QUORL_CHECK(exec(index_writer::kInsertConflicts,
                       {Value::text(set_text), Value::integer(static_cast<std::int64_t>(i)), Value::bytes(r.path()),
                        Value::text(integration::as_str(r.kind())), Value::text(r.fingerprint().to_string()),
                        Value::integer(related), Value::integer(sources)}));
    }
    if (!v.resolution) return {};
    const IntegrationResolutionView& resolution = *v.resolution;
    for (const integration::ConflictResolutionId& resolution_id : resolution.conflict_resolution_ids) {
      const integration::ConflictResolution cr =
          QUORL_TRY(load_conflict_resolution(repo_, resolution_id, resolution.event_id));
      const std::string resolution_text = resolution_id.to_string();
      const digest::Digest& fingerprint = cr.fingerprint().bytes;
      QUORL_CHECK(exec(
          index_writer::kInsertConflictResolutions,
          {Value::text(resolution_text), Value::text(run), Value::text(set_text),
           Value::text(resolution.event_id.to_string()), seconds_of(resolution.resolved_at),
           nanoseconds_of(resolution.resolved_at), Value::text(cr.actor_id().to_string()),
           Value::bytes(std::string_view(reinterpret_cast<const char*>(fingerprint.data()), fingerprint.size())),
           Value::text(integration::as_str(cr.method())),
           Value::optional_text(optional_text(cr.selected_source_run_id())),
           Value::optional_text(optional_text(cr.reused_resolution_id())), Value::bytes(cr.encode_canonical())}));
      const std::vector<provenance::RationaleId>& rationale_ids = cr.rationale_ids();
      for (std::size_t i = 0; i < rationale_ids.size(); ++i) {
        const std::int64_t position = QUORL_TRY(checked(
            i, resolution.event_id, "Conflict Resolution rationale count exceeds SQLite position range"));
        QUORL_CHECK(exec(index_writer::kInsertConflictResolutionRationales,
                         {Value::text(resolution_text), Value::integer(position),
                          Value::text(rationale_ids[i].to_string())}));
      }
    }
    return {};
  }

  Result<void> canonical_refs() {
    const std::optional<CanonicalRefView> main = canonical_ref_view(s_);
    return main ? canonical_ref_row(*main) : Result<void>{};
  }

 public:
  // The row of one Selection and the row of `main`: what an acceptance
  // writes again beside its Change's and Candidates' rows.
  Result<void> selection_row(const id::ObjectId& event_id, const SelectionRecord& record) {
    const std::optional<SelectionDecisionView> view = QUORL_TRY(selection_view(s_, event_id));
    const provenance::SelectionDecision& d = record.selection_decision;
    return exec(index_writer::kInsertSelections,
                {Value::text(event_id.to_string()), Value::text(d.id().to_string()),
                 seconds_of(record.accepted_at), nanoseconds_of(record.accepted_at),
                 Value::text(d.actor().to_string()), Value::text(d.change().to_string()),
                 Value::text(d.selected().to_string()), Value::text(d.target().to_string()),
                 Value::optional_text(view ? optional_text(view->previous_main_event_id) : std::nullopt),
                 Value::bytes(d.encode_canonical())});
  }

  Result<void> canonical_ref_row(const CanonicalRefView& main) {
    return exec(index_writer::kInsertCanonicalRefs,
                {Value::text(main.name), Value::text(main.update_event_id.to_string()),
                 seconds_of(main.updated_at), nanoseconds_of(main.updated_at),
                 Value::text(main.target_checkpoint_id.to_string()),
                 Value::text(main.accepted_change_id.to_string()), Value::text(main.candidate_run_id.to_string()),
                 Value::text(main.decision_actor_id.to_string())});
  }

 private:
  const repository::Repository& repo_;
  const LedgerSnapshot& s_;
  IndexInsertStatements& out_;
};

// The Candidate Run an acceptance Event made canonical; none when
// `event_id` names no acceptance the snapshot holds.
std::optional<history::RunId> accepted_run_of(const LedgerSnapshot& snapshot, const id::ObjectId& event_id) {
  const auto found = snapshot.events.find(event_id);
  if (found == snapshot.events.end()) return std::nullopt;
  const history::EventPayload& semantic = semantic_payload(found->second);
  if (const auto* p = semantic.get_if<history::ChangeAccepted>()) return p->candidate_run_id;
  if (semantic.get_if<history::ChangeSelected>() == nullptr) return std::nullopt;
  const auto selection = snapshot.selections.find(event_id);
  if (selection == snapshot.selections.end()) return std::nullopt;
  return selection->second.selection_decision.selected();
}

}  // namespace

Result<index_writer::RecordedRows> record_event_rows(const repository::Repository& repo,
                                                     const LedgerSnapshot& snapshot, std::size_t first_event) {
  index_writer::RecordedRows out;
  IndexInsertStatements recorder(out);
  Projection projection(repo, snapshot, recorder);
  for (std::size_t position = first_event; position < snapshot.order.size(); ++position) {
    const auto found = snapshot.events.find(snapshot.order[position]);
    QUORL_CHECK(projection.event_rows(position, found != snapshot.events.end() ? &*found : nullptr));
  }
  return out;
}

Result<std::optional<TouchedRows>> record_touched_rows(const repository::Repository& repo,
                                                       const LedgerSnapshot& snapshot,
                                                       const history::Event& appended) {
  namespace h = history;
  std::optional<TouchedRows> out(TouchedRows{});
  IndexInsertStatements recorder(out->rows);
  Projection projection(repo, snapshot, recorder);
  // Each record named, its row as it is now; a record the snapshot lacks
  // leaves the caller to compare every row.
  bool found = true;
  auto actor = [&](const h::ActorId& id) -> Result<void> {
    out->records.push_back({index_writer::kInsertActors, id.to_string()});
    const std::optional<ActorView> v = actor_view(snapshot, id);
    if (!v) found = false;
    return v ? projection.actor_row(*v) : Result<void>{};
  };
  auto change = [&](const h::ChangeId& id) -> Result<void> {
    out->records.push_back({index_writer::kInsertChanges, id.to_string()});
    const std::optional<ChangeView> v = change_view(snapshot, id);
    if (!v) found = false;
    return v ? projection.change_row(*v) : Result<void>{};
  };
  auto run = [&](const h::RunId& id) -> Result<void> {
    out->records.push_back({index_writer::kInsertRuns, id.to_string()});
    const std::optional<RunView> v = run_view(snapshot, id);
    if (!v) found = false;
    return v ? projection.run_row(*v) : Result<void>{};
  };
  // A Candidate's row and its Evidence rows, all keyed by its Run and
  // replaced together; false when the Run is no Candidate (no row). A
  // decided Change's Candidates take their status and decision from it; a
  // Candidate's Evidence rows follow the Evidence of its Run about its
  // result, in the order of their attachment.
  auto candidate = [&](const h::RunId& run_id) -> Result<bool> {
    const std::optional<CandidateView> v = QUORL_TRY(candidate_view(snapshot, run_id));
    if (!v) return false;
    out->records.push_back({index_writer::kInsertCandidates, run_id.to_string()});
    out->records.push_back({index_writer::kInsertCandidateEvidence, run_id.to_string()});
    QUORL_CHECK(projection.candidate_rows(*v));
    return true;
  };
  auto candidates_of = [&](const h::ChangeId& id) -> Result<void> {
    const auto record = snapshot.changes.find(id);
    if (record == snapshot.changes.end()) {
      found = false;
      return {};
    }
    for (const h::RunId& run_id : record->second.run_ids) (void)QUORL_TRY(candidate(run_id));
    return {};
  };
  // An acceptance: its Change's row and Candidates' rows (one accepted and
  // canonical, the others unselected), the row of `main`, which it moves,
  // and the row of the Candidate `main` named before, which is canonical no
  // more. A Selection also gains its own row.
  auto accepted = [&](const h::ChangeId& id, const std::optional<id::ObjectId>& previous_main) -> Result<void> {
    QUORL_CHECK(change(id));
    QUORL_CHECK(candidates_of(id));
    const std::optional<CanonicalRefView> main = canonical_ref_view(snapshot);
    if (!main || main->update_event_id != appended.id()) {
      found = false;
      return {};
    }
    out->records.push_back({index_writer::kInsertCanonicalRefs, main->name});
    QUORL_CHECK(projection.canonical_ref_row(*main));
    if (!previous_main) return {};
    const std::optional<h::RunId> before = accepted_run_of(snapshot, *previous_main);
    const auto record = snapshot.changes.find(id);
    if (!before || record == snapshot.changes.end()) {
      found = false;
      return {};
    }
    const std::vector<h::RunId>& own = record->second.run_ids;
    if (std::find(own.begin(), own.end(), *before) != own.end()) return {};
    if (!QUORL_TRY(candidate(*before))) found = false;
    return {};
  };
  // A Lease, an Intent Reservation, a Rationale, a Context Manifest: the
  // one row of each, keyed by its ID.
  auto lease = [&](const lease::LeaseId& id) -> Result<void> {
    out->records.push_back({index_writer::kInsertLeases, id.to_string()});
    const std::optional<IndexedLeaseView> v = QUORL_TRY(indexed_lease_view(snapshot, id));
    if (!v) found = false;
    return v ? projection.lease_row(*v) : Result<void>{};
  };
  auto intent = [&](const intent::IntentReservationId& id) -> Result<void> {
    out->records.push_back({index_writer::kInsertIntentReservations, id.to_string()});
    const std::optional<IntentReservationView> v = QUORL_TRY(intent_reservation_view(snapshot, id));
    if (!v) found = false;
    return v ? projection.intent_reservation_row(*v) : Result<void>{};
  };
  auto rationale = [&](const provenance::RationaleId& id) -> Result<void> {
    out->records.push_back({index_writer::kInsertRationales, id.to_string()});
    const std::optional<RationaleView> v = rationale_view(snapshot, id);
    if (!v) found = false;
    return v ? projection.rationale_row(*v) : Result<void>{};
  };
  auto manifest = [&](const provenance::ContextManifestId& id) -> Result<void> {
    out->records.push_back({index_writer::kInsertContextManifests, id.to_string()});
    const std::optional<ContextManifestView> v = context_manifest_view(snapshot, id);
    if (!v) found = false;
    return v ? projection.context_manifest_row(*v) : Result<void>{};
  };
  // The one Relation a declaration records, found by its key: its stored
  // row is read by its basis column, as for every Relation of an Event.
  auto declared_relation = [&](const relation::RelationDeclarationV1& declaration) -> Result<void> {
    out->records.push_back({index_writer::kInsertRelations, appended.id().to_string(), "basis_event_id"});
    const auto v =
        snapshot.relations.find(RelationKey{declaration.kind(), declaration.subject(), declaration.antecedent()});
    if (v == snapshot.relations.end() || v->second.basis_event_id != appended.id()) {
      found = false;
      return {};
    }
    return projection.relation_row(v->second);
  };
  // The Relations the appended Event is the basis of (at least one), the
  // stored rows read by that column.
  auto relations_of_event = [&]() -> Result<void> {
    out->records.push_back({index_writer::kInsertRelations, appended.id().to_string(), "basis_event_id"});
    bool any = false;
    for (const auto& [key, v] : snapshot.relations) {
      if (v.basis_event_id != appended.id()) continue;
      any = true;
      QUORL_CHECK(projection.relation_row(v));
    }
    if (!any) found = false;
    return {};
  };
  // Every row of one Integration Run, each table read by its key: the Run
  // for its own, its sources' and its parents', the Conflict Set once it
  // has one for the set's and its conflicts', each Conflict Resolution once
  // resolved for theirs and their rationales'. What its start, application
  // or resolution changes: each adds the rows of a set or of resolutions
  // that the Run had none of before (one application, one resolution).
  auto integration = [&](const h::RunId& id) -> Result<void> {
    const std::optional<IntegrationRunView> v = QUORL_TRY(integration_view(snapshot, id));
    if (!v) {
      found = false;
      return {};
    }
    const std::string run_text = id.to_string();
    out->records.push_back({index_writer::kInsertIntegrations, run_text});
    out->records.push_back({index_writer::kInsertIntegrationSources, run_text});
    out->records.push_back({index_writer::kInsertIntegrationParents, run_text});
    if (v->application && v->application->conflict_set_id) {
      const std::string set_text = v->application->conflict_set_id->to_string();
      out->records.push_back({index_writer::kInsertConflictSets, set_text});
      out->records.push_back({index_writer::kInsertConflicts, set_text});
    }
    if (v->resolution)
      for (const integration::ConflictResolutionId& resolution : v->resolution->conflict_resolution_ids) {
        out->records.push_back({index_writer::kInsertConflictResolutions, resolution.to_string()});
        out->records.push_back({index_writer::kInsertConflictResolutionRationales, resolution.to_string()});
      }
    return projection.integration_rows(*v);
  };
  // A Run ended by this Event: its row (terminal Event, time, status,
  // result, reason, candidate flag), and when it completed as a Candidate
  // the new Candidate's row with the rows of the Evidence its Run already
  // holds about the result, and the row of each Intent Reservation of the
  // Run not released, whose status the end makes "ended". Its Change's row
  // does not follow its Runs' ends (its status moves with its first Run and
  // its decision only), nor do Leases, Evidence, Selections or `main`. An
  // Integration Run's rows take its state from the end too: they are all
  // replaced, as its application replaces them.
  auto ended = [&](const h::RunId& id, bool as_candidate) -> Result<void> {
    const auto record = snapshot.runs.find(id);
    if (record == snapshot.runs.end() || !record->second.terminal ||
        record->second.terminal->terminal_event_id != appended.id()) {
      found = false;
      return {};
    }
    QUORL_CHECK(run(id));
    if (snapshot.integrations.contains(id)) QUORL_CHECK(integration(id));
    // The Run's reservations from the replay's index of them, in the order
    // of their IDs as a walk of every reservation would meet them.
    if (const auto listed = snapshot.replay_indexes().intents_by_run.find(id);
        listed != snapshot.replay_indexes().intents_by_run.end()) {
      std::vector<intent::IntentReservationId> open;
      for (const intent::IntentReservationId& reservation_id : listed->second) {
        const auto reservation = snapshot.intent_reservations.find(reservation_id);
        if (reservation == snapshot.intent_reservations.end() || reservation->second.reservation.run() != id) {
          found = false;
          return {};
        }
        if (!reservation->second.released_event_id) open.push_back(reservation_id);
      }
      std::sort(open.begin(), open.end());
      open.erase(std::unique(open.begin(), open.end()), open.end());
      for (const intent::IntentReservationId& reservation_id : open) QUORL_CHECK(intent(reservation_id));
    }
    if (QUORL_TRY(candidate(id)) != as_candidate) found = false;
    return {};
  };
  // An Evidence attached by this Event: its own row, and when its Run is a
  // Candidate, the Candidate's Evidence rows, which gain it if it is about
  // the result (positions follow attachment times, so every row of the Run
  // is replaced). No other row names an Evidence: a Selection's Evidence
  // lives in its decision's bytes, fixed when it was stored.
  auto attached = [&](const evidence::EvidenceId& id) -> Result<void> {
    out->records.push_back({index_writer::kInsertEvidence, id.to_string()});
    const std::optional<EvidenceView> v = QUORL_TRY(evidence_view(snapshot, id));
    if (!v || v->attachment_event_id != appended.id()) {
      found = false;
      return {};
    }
    QUORL_CHECK(projection.evidence_row(*v));
    (void)QUORL_TRY(candidate(v->run_id));
    return {};
  };
  const h::EventPayload& semantic = semantic_payload(appended);
  if (const auto* p = semantic.get_if<h::ActorRegistered>()) {
    QUORL_CHECK(actor(p->actor_id));
  } else if (const auto* p = semantic.get_if<h::ChangeCreated>()) {
    QUORL_CHECK(change(p->change_id));
  } else if (const auto* p = semantic.get_if<h::RunStarted>()) {
    // The new Run, and its Change, which a first Run makes active.
    QUORL_CHECK(run(p->run_id));
    const auto record = snapshot.runs.find(p->run_id);
    if (record == snapshot.runs.end()) return std::optional<TouchedRows>();
    QUORL_CHECK(change(record->second.run.change()));
  } else if (const auto* p = semantic.get_if<h::ChangeRejected>()) {
    QUORL_CHECK(change(p->change_id));
    QUORL_CHECK(candidates_of(p->change_id));
  } else if (const auto* p = semantic.get_if<h::ChangeSuperseded>()) {
    // The successor's row names none of this: only the superseded Change's
    // row and its Candidates change.
    QUORL_CHECK(change(p->change_id));
    QUORL_CHECK(candidates_of(p->change_id));
  } else if (const auto* p = semantic.get_if<h::ChangeAccepted>()) {
    QUORL_CHECK(accepted(p->change_id, p->previous_main_event_id));
  } else if (const auto* p = semantic.get_if<h::ChangeSelected>()) {
    const auto selection = snapshot.selections.find(appended.id());
    if (selection == snapshot.selections.end()) return std::optional<TouchedRows>();
    QUORL_CHECK(accepted(selection->second.selection_decision.change(), p->previous_main_event_id));
    out->records.push_back({index_writer::kInsertSelections, appended.id().to_string()});
    QUORL_CHECK(projection.selection_row(selection->first, selection->second));
  } else if (const auto* p = semantic.get_if<h::RunCompleted>()) {
    QUORL_CHECK(ended(p->run_id, false));
  } else if (const auto* p = semantic.get_if<h::RunFailed>()) {
    QUORL_CHECK(ended(p->run_id, false));
  } else if (const auto* p = semantic.get_if<h::RunCompletedCandidate>()) {
    QUORL_CHECK(ended(p->run_id, true));
  } else if (const auto* p = semantic.get_if<h::EvidenceAttached>()) {
    QUORL_CHECK(attached(p->evidence_id));
  } else if (const auto* p = semantic.get_if<h::LeaseAcquired>()) {
    // The new Lease's row. Its Run and Change rows hold nothing of their
    // Leases, and no other row is derived from a Lease.
    QUORL_CHECK(lease(p->lease_id));
  } else if (const auto* p = semantic.get_if<h::LeaseRenewed>()) {
    // Its deadline and latest Event: fields of its one row.
    QUORL_CHECK(lease(p->lease_id));
  } else if (const auto* p = semantic.get_if<h::LeaseReleased>()) {
    // Its release and latest Event, the same whether or not the release
    // compensates an earlier Event (a wrapper's compensation is checked,
    // not recorded in a row).
    QUORL_CHECK(lease(p->lease_id));
  } else if (const auto* p = semantic.get_if<h::IntentReserved>()) {
    // The new reservation's row; its status follows its Run, which the
    // reservation does not change.
    QUORL_CHECK(intent(p->intent_reservation_id));
  } else if (const auto* p = semantic.get_if<h::IntentReleased>()) {
    // Its status, release and latest Event, all of its one row.
    QUORL_CHECK(intent(p->intent_reservation_id));
  } else if (const auto* p = semantic.get_if<h::RationaleAttached>()) {
    // The new Rationale's row: its subject is named, not changed.
    QUORL_CHECK(rationale(p->rationale_id));
  } else if (const auto* p = semantic.get_if<h::ContextManifestAttached>()) {
    QUORL_CHECK(manifest(p->context_manifest_id));
  } else if (const auto* p = semantic.get_if<h::RelationDeclared>()) {
    // The one Relation it records; its endpoints' rows hold nothing of it.
    QUORL_CHECK(declared_relation(p->relation));
  } else if (const auto* p = semantic.get_if<h::IntegrationRunStarted>()) {
    // A new Run of its Change, which a first Run makes active (as a Run
    // started), a new Integration, and the Relation from the new Run to
    // each source it records. The sources' Run and Candidate rows hold
    // nothing of it, and `main` does not move.
    QUORL_CHECK(run(p->run_id));
    const auto record = snapshot.runs.find(p->run_id);
    if (record == snapshot.runs.end()) return std::optional<TouchedRows>();
    QUORL_CHECK(change(record->second.run.change()));
    QUORL_CHECK(integration(p->run_id));
    QUORL_CHECK(relations_of_event());
  } else if (const auto* p = semantic.get_if<h::IntegrationApplied>()) {
    // Its application and state, and with conflicts the Conflict Set's rows:
    // all of the Integration's. Its Run stays active and `main` does not
    // move (an accepted decision moves it).
    QUORL_CHECK(integration(p->run_id));
  } else if (const auto* p = semantic.get_if<h::IntegrationConflictsResolved>()) {
    // Its resolution and state, and the rows of its Conflict Resolutions;
    // the Rationales they cite are named, not changed.
    QUORL_CHECK(integration(p->run_id));
  } else if (semantic.get_if<h::TagCreated>() != nullptr || semantic.get_if<h::CapturePolicySet>() != nullptr ||
             semantic.get_if<h::WorkspaceCheckpointCaptured>() != nullptr ||
             semantic.get_if<h::WorkspacePathRestored>() != nullptr) {
    // Their replay changes the Tags, the Workspaces with their captures
    // and restores, and the record of keyed writes, none of which the index
    // holds a row of: no row but the Event's own changes.
  } else {
    return std::optional<TouchedRows>();
  }
  if (!found) return std::optional<TouchedRows>();
  return out;
}

IndexRebuildOutcome index_map_sizes(const LedgerSnapshot& s) {
  IndexRebuildOutcome out;
  out.events_indexed = s.events.size();
  out.actors_indexed = s.actors.size();
  out.changes_indexed = s.changes.size();
  out.runs_indexed = s.runs.size();
  out.leases_indexed = s.leases.size();
  out.intent_reservations_indexed = s.intent_reservations.size();
  out.evidence_indexed = s.evidence.size();
  out.rationales_indexed = s.rationales.size();
  out.context_manifests_indexed = s.context_manifests.size();
  out.selections_indexed = s.selections.size();
  out.integration_runs_indexed = s.integrations.size();
  out.refs_indexed = s.canonical_main ? 1 : 0;
  return out;
}

IndexRebuildOutcome index_counts(const LedgerSnapshot& s) {
  IndexRebuildOutcome out = index_map_sizes(s);
  for (const auto& [run_id, record] : s.runs) out.candidates_indexed += record.is_candidate() ? 1 : 0;
  for (const auto& [run_id, record] : s.integrations) {
    out.integration_sources_indexed += record.plan.sources().size();
    if (record.application && record.application->conflict_set_id) {
      ++out.conflict_sets_indexed;
      if (record.resolution) out.conflict_resolutions_indexed += record.resolution->conflict_resolution_ids.size();
    }
  }
  return out;
}

std::uint64_t candidate_evidence_count(const LedgerSnapshot& s) {
  std::uint64_t count = 0;
  for (const auto& [evidence_id, record] : s.evidence) {
    const auto run = s.runs.find(record.evidence.run());
    if (run != s.runs.end() && run->second.is_candidate() &&
        run->second.terminal->result_checkpoint_id == record.evidence.checkpoint())
      ++count;
  }
  return count;
}

Result<void> project_snapshot(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                              index_writer::IndexInsertStatements& statements) {
  return Projection(repo, snapshot, statements).run();
}

Result<void> project_snapshot_in_key_order(const repository::Repository& repo, const LedgerSnapshot& snapshot,
                                           index_writer::IndexInsertStatements& statements) {
  return Projection(repo, snapshot, statements).run_in_key_order();
}

Result<index_writer::RecordedRows> record_snapshot_rows(const repository::Repository& repo,
                                                        const LedgerSnapshot& snapshot, std::size_t events_per_item,
                                                        std::size_t first_event) {
  events_per_item = std::max<std::size_t>(events_per_item, 1);
  // Everything the parts share is made before they start: nothing is then
  // computed on first use by two threads at once.
  (void)snapshot.event_set_fingerprint();
  const std::vector<const EventEntry*> entries = snapshot.entries_in_order();
  first_event = std::min(first_event, entries.size());
  const std::size_t event_items = (entries.size() - first_event + events_per_item - 1) / events_per_item;
  const std::size_t items = Projection::kParts + event_items;
  std::vector<index_writer::RecordedRows> rows(items);
  std::vector<std::optional<error::Error>> failures(items);
  thread_pool::run(items, [&](std::size_t i) {
    IndexInsertStatements recorder(rows[i]);
    Projection projection(repo, snapshot, recorder);
    Result<void> done = [&]() -> Result<void> {
      if (i < Projection::kParts) return projection.part(i);
      const std::size_t begin = first_event + (i - Projection::kParts) * events_per_item;
      return projection.events(entries, begin, std::min(entries.size(), begin + events_per_item));
    }();
    if (!done) failures[i] = std::move(done).error();
  });
  index_writer::RecordedRows out;
  for (std::size_t i = 0; i < items; ++i) {
    if (failures[i]) return fail(std::move(*failures[i]));
    out.append(std::move(rows[i]));
  }
  return out;
}

}  // namespace quorl::ledger
